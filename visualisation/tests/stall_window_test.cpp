// The windows against ostrel-host when it stalls (SIGSTOP): their timers go on and what the user
// clicks is handled while the host stays stopped, and they carry on by themselves once it
// answers again (SIGCONT). Waits are for the host and the windows' own timers, and bounded.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <optional>

#include "host/tests/installed_host.h"
#include "opcclient/kopl.h"
#include "opcclient/qt/qt_apartment.h"
#include "platform/testing/recording_messages.h"
#include "platform/testing/temp_dir.h"
#include "tools/testing/simulator_process.h"
#include "visualisation/led_table.h"
#include "visualisation/qt/main_window.h"
#include "visualisation/qt/station_window.h"

namespace lumaro::testing {
namespace {

namespace com = platform::com;
constexpr int kLimitMs = 60000;

class StalledHostWindowTest : public ::testing::Test {
 protected:
  host::testing::InstalledHost in;
  std::unique_ptr<radiosim::testing::SimulatorProcess> sim;
  platform::testing::TempDir current;
  platform::testing::RecordingMessages messages;
  com::Apartment apartment;
  Context context;
  std::unique_ptr<TOVMain> window;

  void SetUp() override {
    in.WriteIni();  // central modem ZFM1; Pumpe with AE Druck, BA A0..A9; Turm
    ASSERT_EQ(in.Run({"-REGSERVER"}).exit_code, 0);
    sim = std::make_unique<radiosim::testing::SimulatorProcess>(in.Folder(),
                                                                std::vector<std::string>{"--radio-delay", "0"});
    ASSERT_TRUE(sim->Start()) << sim->Error();
    kopl::KoplServices services;  // the transport's own activation
    services.build = kopl::KoplBuild::Visualisation;
    kopl::SetServices(std::move(services));
    kopl::AttachApartmentToQt(apartment);
    context.messages = &messages;
    context.apartment = &apartment;
    context.program_dir = in.Folder();
    context.current_dir = current.Path();
    context.format = NumberFormat{'.', ','};
  }
  void TearDown() override {
    window.reset();
    kopl::DetachApartmentFromQt(apartment);
    kopl::SetServices({});
  }
  template <class W>
  W* Child(QWidget& parent, const char* name) {
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string Text(QWidget& parent, const char* label) { return Child<QLabel>(parent, label)->text().toStdString(); }
};

TEST_F(StalledHostWindowTest, ClicksDuringAStallAreHandledAndTheWindowsCarryOn) {
  window = std::make_unique<TOVMain>(context);
  window->show();
  ASSERT_TRUE(window->Start());
  QTest::mouseClick(Child<QPushButton>(*window, "BStationAnzeigen"), Qt::LeftButton);
  ASSERT_EQ(window->StationWindows().size(), 1u);
  TStation& station = *window->StationWindows()[0];
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(station, "SLKomOK") != "unbekannt"; }, kLimitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*window, "SBZentralePanel2") == "verbunden"; }, kLimitMs));
  int ticks = 0;
  QObject::connect(&window->StatusTimer(), &QTimer::timeout, [&] { ++ticks; });
  const auto pid = in.RunningPid();
  ASSERT_TRUE(pid);

  std::optional<host::testing::ScopedStop> stop(std::in_place, *pid);
  ASSERT_TRUE(stop->Stopped()) << "the host does not stop";
  // The status timer goes on ticking while the host is stopped, and the windows show the loss.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return ticks >= 2 && Text(*window, "SBZentralePanel2") == "nicht verbunden" &&
               Text(station, "SBStationPanel2") == "nicht verbunden";
      },
      kLimitMs));
  // A click on the station list opens it, the host still stopped.
  auto* list = Child<QComboBox>(*window, "CBStationen");
  QTest::mouseClick(list, Qt::LeftButton);
  EXPECT_TRUE(list->view()->isVisible());
  list->hidePopup();
  // A click on an output of the stalled host switches nothing and asks nobody.
  const QColor before = station.Picture().Rendered().pixelColor(kLeds[16].x, kLeds[16].y);
  QTest::mouseClick(Child<QWidget>(station, "ImageStation"), Qt::LeftButton, {}, QPoint(kLeds[16].x, kLeds[16].y));
  EXPECT_EQ(station.Picture().Rendered().pixelColor(kLeds[16].x, kLeds[16].y), before);
  EXPECT_TRUE(messages.boxes.empty()) << messages.Texts()[0];
  EXPECT_TRUE(stop->Stopped());

  stop.reset();  // SIGCONT
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Text(*window, "SBZentralePanel2") == "verbunden" && Text(station, "SBStationPanel2") == "verbunden";
      },
      kLimitMs))
      << "the windows did not carry on after the stall";
  ASSERT_EQ(sim->Command("jump Pumpe 0 432").rfind("ok", 0), 0u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return station.Core().Analog(1).panel == "43.2"; }, kLimitMs));
  EXPECT_TRUE(messages.boxes.empty()) << messages.Texts()[0];
}

}  // namespace
}  // namespace lumaro::testing
