// The main window's decisions without a window: start-up from the configuration file, the
// connection, the station list, the central modem's status and the station windows.
#include "visualisation/main_core.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "visualisation/tests/lumaro_fixture.h"

namespace lumaro::testing {
namespace {

using com::Variant;

// Stands in for a station window and only counts ShowWindow calls, so a test can tell a window
// that was merely made from one that was also shown.
class FakeWindow final : public IStationWindow {
 public:
  void ShowWindow() override { ++shown; }
  int shown = 0;
};

class MainCoreTest : public LumaroTest {
 protected:
  std::unique_ptr<TOVMainCore> core;
  // Owns every window the factory below hands out; the core is given only the raw pointer.
  std::vector<std::unique_ptr<FakeWindow>> windows;
  // The parameters of each factory call, in call order, so tests can check both how many windows
  // the core asked for and what it passed.
  std::vector<StationParams> made;

  void SetUp() override {
    LumaroTest::SetUp();
    core = std::make_unique<TOVMainCore>(context);
    // The factory is installed before any Start, because in logging mode Start already makes every
    // station window through it.
    core->CreateStationWindow = [this](RStation&, const StationParams& p) -> IStationWindow* {
      made.push_back(p);
      windows.push_back(std::make_unique<FakeWindow>());
      return windows.back().get();
    };
  }
  // Precondition: Start has connected at least once, or servers is empty and front() has no
  // element; the main core's group for the central modem's status is named STATUS.
  kopl::testing::ScriptedGroup& Status() { return *servers.front()->Group("STATUS"); }
  // Pushes one data change through the group's callback, then runs the apartment so the queued
  // change reaches the core before the test reads labels or panels.
  void Send(const std::string& id, Variant v, com::WORD quality = com::OPC_QUALITY_GOOD) {
    Status().SendData(0, {id}, {v}, quality);
    Run();
  }
};

// kTwoStations lists Pumpe before Brunnen, so Station(1) is Brunnen and the first station starts
// selected; the STATUS group holds exactly the central modem's three items RS_STATUS, RS_DCF_TIME
// and RM_RECPOWER.
TEST_F(MainCoreTest, StartsWithTheStationsOfTheFile) {
  WriteIni(kTwoStations);
  Know(TwoStationItems());
  ASSERT_TRUE(core->Start());
  EXPECT_EQ(core->Caption(), "Lumaro");
  EXPECT_EQ(core->Panel(1), "Aktiv");
  EXPECT_EQ(core->Version(), "V 061121");
  EXPECT_EQ(core->ZentraleName(), "Zentrale");
  EXPECT_EQ(core->ZentraleType(), "ZFM-100");
  EXPECT_EQ(core->Server().ServerName(), "Qar.OPC_DA_Server_RM");
  EXPECT_TRUE(core->ButtonEnabled());
  ASSERT_EQ(core->StationCount(), 2u);
  EXPECT_EQ(core->Station(1).name, "Brunnen");
  EXPECT_EQ(core->Station(1).type_name, "PT200");
  EXPECT_EQ(core->Station(1).address, 12);
  EXPECT_EQ(core->Selected(), 0);
  EXPECT_TRUE(made.empty());  // windows come when asked for
  EXPECT_EQ(Status().items.size(), 3u);
  EXPECT_EQ(core->Label(ZLStatus).text, "unbekannt");
  EXPECT_EQ(core->Panel(2), "verbunden");
  EXPECT_TRUE(messages.boxes.empty());
}

// Each case starts afresh: boxes and servers are cleared, the file is removed and rewritten only
// when the case has one, and a new core is made, so nothing from one case feeds the next.
TEST_F(MainCoreTest, FatalStarts) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no file
    bool registered;
    const char* text;
  } cases[] = {
      {"no file", nullptr, true, "Die INI-Datei (ostrel.ini) des OPC-Servers konnte nicht gelesen werden!"},
      {"no TYP key", "[ZENTRALFUNKMODEM]\r\nMODUS=1\r\n", true,
       "Die INI-Datei (ostrel.ini) des OPC-Servers konnte nicht gelesen werden!"},
      {"no OPC server registered", kTwoStations, false, "Es konnte kein Zentralfunkmodem gefunden werden!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.boxes.clear();
    servers.clear();
    platform::Registry reg;
    // Only the unregistered case takes the registration away; the end of the loop puts it back, so
    // later cases and TearDown find it as SetUp left it.
    if (!c.registered) com::UnregisterServer(ServerRegistrationForTests(), reg);
    // std::filesystem::remove returns false rather than throwing when the file is absent, so the
    // first case needs no check.
    std::filesystem::remove(program / "Ostrel.INI");
    if (c.ini) WriteIni(c.ini);
    core = std::make_unique<TOVMainCore>(context);
    EXPECT_FALSE(core->Start());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.text});
    // No scripted server was made, which shows each fatal start ends before any activation is
    // tried.
    EXPECT_TRUE(servers.empty());  // never connected
    if (!c.registered) {
      ASSERT_TRUE(com::RegisterServer(ServerRegistrationForTests(), reg));
    }
  }
}

TEST_F(MainCoreTest, AServerThatCannotBeReachedLeavesTheWindowInactive) {
  WriteIni(kTwoStations);
  // With a failed activation result the fixture's create_server returns before making a server;
  // Start still returns true, and only the window turns inactive after two boxes, shown in this
  // order.
  activation_result = com::E_FAIL;
  ASSERT_TRUE(core->Start());
  EXPECT_EQ(
      messages.Texts(),
      (std::vector<std::string>{"Es kann keine Verbindung zum OPC-Server \"Qar.OPC_DA_Server_RM\" hergestellt werden!",
                                "Die Zentralfunkmodem-Anzeige wird wegen eines Fehlers deaktiviert!"}));
  EXPECT_FALSE(core->ButtonEnabled());
  EXPECT_EQ(core->StationCount(), 0u);
  EXPECT_EQ(core->Panel(1), "Inaktiv");
  EXPECT_EQ(core->Panel(2), "nicht verbunden");
  EXPECT_EQ(core->Label(ZLStatus).text, "");
}

// An empty station section leaves nothing to select, so Selected is -1; the button stays enabled
// and ShowStation must then make no window.
TEST_F(MainCoreTest, EmptyStationSectionKeepsTheButton) {
  WriteIni("[ZENTRALFUNKMODEM]\r\nTYP=Zentrale,Z,1\r\n\r\n[UNTERSTATIONEN]\r\n");
  ASSERT_TRUE(core->Start());
  EXPECT_EQ(core->StationCount(), 0u);
  EXPECT_EQ(core->Selected(), -1);
  EXPECT_TRUE(core->ButtonEnabled());
  core->ShowStation();  // nothing selected: nothing happens
  EXPECT_TRUE(made.empty());
}

// The loading stops at the "x7" line, so Brunnen after it is dropped too and one station remains;
// the status subscription still follows.
TEST_F(MainCoreTest, AStationLineWithoutADecimalAddressEndsTheLoading) {
  WriteIni(
      "[ZENTRALFUNKMODEM]\r\nTYP=Zentrale,Z,1\r\n[UNTERSTATIONEN]\r\n"
      "TYP=Pumpe,PT100,0,7,0,0\r\nTYP=Kaputt,PT100,0,x7,0,0\r\nTYP=Brunnen,PT200,0,12,0,0\r\n");
  Know(TwoStationItems());
  ASSERT_TRUE(core->Start());
  EXPECT_EQ(core->StationCount(), 1u);
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{"Die Stationsadresse \"x7\" der Station \"Kaputt\" ist keine Zahl!"});
  EXPECT_EQ(Status().items.size(), 3u);  // the rest of the start goes on
}

TEST_F(MainCoreTest, LoggingModeMakesEveryStationWindowAtOnce) {
  WriteIni(kTwoStations);
  // An empty file named DatenLoggen in the current folder is what switches logging on here.
  current.Write("DatenLoggen", "");
  ASSERT_TRUE(core->Start());
  EXPECT_TRUE(core->Logging());
  EXPECT_EQ(core->Caption(), "Lumaro - Loggend");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].station_name, "Brunnen");
  EXPECT_EQ(made[1].address, 12);
  EXPECT_EQ(made[1].zentrale_name, "Zentrale");
  EXPECT_EQ(made[1].prog_id, "Qar.OPC_DA_Server_RM");
  EXPECT_EQ(windows[0]->shown, 0);  // made, not shown
}

TEST_F(MainCoreTest, ShowStationMakesItsWindowOnceAndShowsIt) {
  WriteIni(kTwoStations);
  ASSERT_TRUE(core->Start());
  // Two ShowStation calls make one window and show it twice; clearing the stored pointer
  // afterwards makes the next call ask the factory again.
  core->Select(1);
  core->ShowStation();
  core->ShowStation();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].station_name, "Brunnen");
  EXPECT_EQ(made[0].type_name, "PT200");
  EXPECT_EQ(windows[0]->shown, 2);
  core->Station(1).window = nullptr;  // the window went
  core->ShowStation();
  EXPECT_EQ(made.size(), 2u);
}

TEST_F(MainCoreTest, AWindowThatClosedItselfIsNotShown) {
  WriteIni(kTwoStations);
  ASSERT_TRUE(core->Start());
  // The factory returns nullptr, as for a window that closed itself while being made; the core
  // keeps that nullptr for the selected station 0.
  core->CreateStationWindow = [](RStation&, const StationParams&) -> IStationWindow* { return nullptr; };
  core->ShowStation();
  EXPECT_EQ(core->Station(0).window, nullptr);
}

// All cases share one core and one connection; each case names the label it checks, so an earlier
// case's value on another label does not matter. An RS_STATUS of 7 has no text of its own and
// reads "unbekannt" while the colour still follows the good quality; a real -4 is read like the
// integer.
TEST_F(MainCoreTest, CentralModemStatusLabels) {
  struct Case {
    const char* name;
    const char* reg;
    Variant value;
    com::WORD quality;
    int label;
    const char* text;
    LabelColour colour;
  } cases[] = {
      {"status ok", "RS_STATUS", Variant::I4(1), com::OPC_QUALITY_GOOD, ZLStatus, "Ok", LabelColour::Good},
      {"status 7 is unknown, still good", "RS_STATUS", Variant::I4(7), com::OPC_QUALITY_GOOD, ZLStatus, "unbekannt",
       LabelColour::Good},
      {"status as a real", "RS_STATUS", Variant::R8(-4), com::OPC_QUALITY_GOOD, ZLStatus, "Simulationsmodus",
       LabelColour::Good},
      {"bad quality is red", "RS_STATUS", Variant::I4(-1), com::OPC_QUALITY_NOT_CONNECTED, ZLStatus, "Keine Verbindung",
       LabelColour::Bad},
      {"DCF state", "RS_DCF_TIME", Variant::I4(3), com::OPC_QUALITY_GOOD, ZLDCFStatus, "Asynchron", LabelColour::Good},
      {"DCF without a value", "RS_DCF_TIME", Variant(), com::OPC_QUALITY_BAD, ZLDCFStatus, "Sucht", LabelColour::Bad},
      {"receive power", "RM_RECPOWER", Variant::R8(17.5), com::OPC_QUALITY_GOOD, ZLRecPower, "17.5", LabelColour::Good},
  };
  WriteIni(kTwoStations);
  Know(TwoStationItems());
  ASSERT_TRUE(core->Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(std::string("Zentrale.") + c.reg, c.value, c.quality);
    EXPECT_EQ(core->Label(c.label).text, c.text);
    EXPECT_EQ(core->Label(c.label).colour, c.colour);
  }
}

TEST_F(MainCoreTest, StatusItemsTheServerLacksShowNotAvailable) {
  WriteIni(kTwoStations);
  // Only RS_STATUS is known to the scripted server, so the other two central items show "n/v" and
  // raise no box.
  Know({"Zentrale.RS_STATUS"});
  ASSERT_TRUE(core->Start());
  EXPECT_EQ(core->Label(ZLStatus).text, "unbekannt");
  EXPECT_EQ(core->Label(ZLDCFStatus).text, "n/v");
  EXPECT_EQ(core->Label(ZLRecPower).text, "n/v");
  EXPECT_TRUE(messages.boxes.empty());
}

// The steps run in order against the one server; each changes the scripted server, then
// StatusTimer polls it and the second panel is read.
TEST_F(MainCoreTest, StatusTimerFollowsTheServer) {
  WriteIni(kTwoStations);
  ASSERT_TRUE(core->Start());
  ScriptedServer& s = *servers.front();
  struct Step {
    const char* name;
    std::function<void()> act;
    const char* text;
  } steps[] = {
      {"test mode", [&] { s.status.dwServerState = com::OPC_STATUS_TEST; }, "Testmodus"},
      {"no config", [&] { s.status.dwServerState = com::OPC_STATUS_NOCONFIG; }, "nicht konfiguriert"},
      {"status query fails", [&] { s.fail["GetStatus"] = com::E_FAIL; }, "nicht verbunden"},
      {"server does not answer",
       [&] {
         // Clearing the failure lets GetStatus work again, so only the connection state decides
         // this step.
         s.fail.clear();
         s.SetConnection(com::ConnectionState::kNotAnswering);
       },
       "nicht verbunden"},
      {"server answers again",
       [&] {
         s.status.dwServerState = com::OPC_STATUS_RUNNING;
         s.SetConnection(com::ConnectionState::kAnswering);
         // The running state and the answering connection are set first, and Run delivers the
         // reconnect before the poll.
         Run();
       },
       "verbunden"},
      {"shut down",
       [&] {
         s.fail.clear();
         // Run hands the queued shutdown to the core before StatusTimer polls.
         s.ShutdownSink()->ShutdownRequest("stop");
         Run();
       },
       "nicht verbunden"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    core->StatusTimer();
    EXPECT_EQ(core->Panel(2), step.text);
  }
  EXPECT_TRUE(messages.boxes.empty());
}

}  // namespace
}  // namespace lumaro::testing
