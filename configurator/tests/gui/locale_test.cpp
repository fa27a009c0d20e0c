// The configurator in its users' German locale, started as the program starts: every number it
// reads and writes (project file, grid cells, dialogs, its log) is the same as under C.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <string>

#include "configurator/channel_grid.h"
#include "configurator/tests/gui/gui_fixture.h"
#include "configurator/windows/channel_grid_widget.h"
#include "configurator/windows/qt_text.h"
#include "configurator/windows/zfm_dialog.h"
#include "support/error_log.h"

namespace configurator::windows {
namespace {

using testing::OnModal;
using testing::Type;

// Netz1 with one station whose channels carry the factors 0.1 and 0.01 and the offsets -0.25
// and 2.5, and stop bits 1.5.
const char* const kKanalAA = "KANAL=AA,Stell,%, 1.00000000000000E-0001,-2.50000000000000E-0001,2\r\n";
const char* const kKanalAE = "KANAL=AE,Druck,bar, 1.00000000000000E-0002, 2.50000000000000E+0000,1";
const std::string kProject = std::string(
    "[ZENTRALFUNKMODEM]\r\nTYP=Netz1,MoP-Modem,2\r\nOption=0,0\r\nRS232=COM1,9600,None,8,1.5\r\nMODUS=1\r\n\r\n"
    "[UNTERSTATIONEN]\r\nTYP=Pumpe,RM-Kompakt,0,3,0,0\r\n\r\n"
    "[KONFIGURATOR]\r\nPumpe=11\r\n\r\n"
    "[ADR003+]\r\nInfo=9,2,0,1,0,1\r\nOption=0,0\r\n[ADR003]\r\n") + kKanalAA + kKanalAE;

class GermanLocaleTest : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "Data");
    dir.Write("Data/Netz1.INI", kProject);
    // The reader's trace of every number it takes goes to the log.
    dir.Write("SAVE_ERR", "");
    dir.Write("DEBUG", "512");
    support::StartErrorLog(support::LogBuild::Configurator, dir.Path());
  }
  void TearDown() override { support::StopErrorLog(); }

  void OpenNetz1() {
    window->mnuLastActive->trigger();
    ASSERT_TRUE(window->tvFML->isVisible()) << ::testing::PrintToString(boxes.Texts());
    QList<QTreeWidgetItem*> found = window->tvFML->findItems(QStringLiteral("Pumpe"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    QTest::mouseClick(window->tvFML->viewport(), Qt::LeftButton, {}, window->tvFML->visualItemRect(found[0]).center());
    ASSERT_TRUE(window->sgKanal->isVisible());
  }
  // Clicks into a cell of the grid and types text over what it holds.
  void TypeIntoCell(int row, int col, const char* text) {
    TChannelGridWidget* grid = window->sgKanal;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, col)).center());
    ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr) << "the cell is edited in place";
    Type(Qt::Key_A, Qt::ControlModifier);
    Type(Q(text));
  }
  const std::vector<TWert>& Channels() { return Project().CurrentNode->Station()->Channels; }
};

TEST_F(GermanLocaleTest, ProjectNumbersAreReadAndWrittenAsTheFileHasThem) {
  Open("[ALLGEMEIN]\r\nLETZE AKTIVE KONFIGURATION=" + dir / "Data/Netz1" + "\r\n");
  // What the test runs in: a user's German environment, which Qt's own numbers follow.
  ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(",")) << "de_DE.UTF-8 is not installed (scripts/setup.sh makes it)";
  ASSERT_STREQ(std::setlocale(LC_COLLATE, nullptr), "de_DE.UTF-8");

  OpenNetz1();
  ASSERT_EQ(Channels().size(), 2u);
  EXPECT_EQ(Channels()[0].Faktor, 0.1);
  EXPECT_EQ(Channels()[0].Offset, -0.25);
  EXPECT_EQ(Channels()[1].Faktor, 0.01);
  EXPECT_EQ(Channels()[1].Offset, 2.5);
  const TChannelGrid& cells = window->Logic().Grid;
  EXPECT_EQ(cells.Cell(3, 1), "0.1");
  EXPECT_EQ(cells.Cell(4, 1), "-0.25");
  EXPECT_EQ(cells.Cell(3, 2), "0.01");
  EXPECT_EQ(cells.Cell(4, 2), "2.5");
  EXPECT_EQ(window->sgKanal->item(0, 2)->text(), "0.1");
  const std::string log = dir.Read("Problem2.TXT");
  EXPECT_NE(log.find(">Get_RealParameter=0.100 (-999999.000..999999.000)<"), std::string::npos) << log;
  EXPECT_NE(log.find(">Get_RealParameter=-0.250 (-999999.000..999999.000)<"), std::string::npos) << log;

  TypeIntoCell(0, 1, "kPa");
  Type(Qt::Key_Tab);
  TypeIntoCell(1, 3, "-0.25");
  Type(Qt::Key_Tab);
  EXPECT_EQ(Channels()[1].Offset, -0.25);
  EXPECT_TRUE(boxes.boxes.empty()) << ::testing::PrintToString(boxes.Texts());

  // The central modem's stop bits 1.5 are kept by its dialog.
  bool shown = false;
  OnModal<TfrmZFM>([&](TfrmZFM* d) {
    shown = true;
    EXPECT_EQ(d->cbSettings[3]->Text(), "1.5");
    Type(Qt::Key_Return);
  });
  Type(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(shown);
  EXPECT_EQ(Project().Tree.Root()->CentralModem()->StopBits, serial::sbOne5StopBits);

  window->MainTimer();  // the next tick enables Save
  Type(Qt::Key_F2);
  EXPECT_EQ(boxes.boxes.size(), 1u) << "the question before the file is overwritten";
  EXPECT_EQ(dir.Read("Data/Netz1.INI"),
            "[ZENTRALFUNKMODEM]\r\nTYP=Netz1,MoP-Modem,2\r\nOption=0,0\r\nRS232=COM1,9600,None,8,1.5\r\nMODUS=1\r\n\r\n"
            "[UNTERSTATIONEN]\r\nTYP=Pumpe,RM-Kompakt,0,3,0,0\r\n\r\n"
            "[KONFIGURATOR]\r\nPumpe=11\r\n\r\n"
            "[ADR003+]\r\nInfo=9,2,0,1,0,1\r\nOption=0,0\r\n[ADR003]\r\n"
            "KANAL=AA,Stell,kPa, 1.00000000000000E-0001,-2.50000000000000E-0001,2\r\n"
            "KANAL=AE,Druck,bar, 1.00000000000000E-0002,-2.50000000000000E-0001,1\r\n");

  // Read back, the numbers are those written.
  OpenNetz1();
  EXPECT_EQ(Channels()[0].Faktor, 0.1);
  EXPECT_EQ(Channels()[0].Offset, -0.25);
  EXPECT_EQ(Channels()[1].Faktor, 0.01);
  EXPECT_EQ(Channels()[1].Offset, -0.25);
}

}  // namespace
}  // namespace configurator::windows
