// The station window's decisions without a window: channels from the configuration file, the
// LEDs, gauges and labels after data changes, the pending-quality timer and the clicks.
#include "visualisation/station_core.h"

#include <gtest/gtest.h>

#include <functional>

#include "visualisation/tests/lumaro_fixture.h"

namespace lumaro::testing {
namespace {

using com::Variant;
using com::WORD;

// Shorthands for the qualities the tests send; kBad uses the not-connected code as a bad quality.
constexpr WORD kGood = com::OPC_QUALITY_GOOD;
constexpr WORD kBad = com::OPC_QUALITY_NOT_CONNECTED;

class StationCoreTest : public LumaroTest {
 protected:
  TMemIni ini;
  std::unique_ptr<TStationCore> core;

  // Opens the station window's core for station Pumpe (address 7) of the text.
  void Open(const std::string& text, bool logging = false) {
    ini.LoadFromText(text);
    // Every core here is for Pumpe at address 7, so every test's channel lines belong in section
    // [ADR007].
    core = std::make_unique<TStationCore>(context, ini, StationParams{"Pumpe", "PT100", 7, "Zentrale", kServerProgId},
                                          logging);
    core->Init();
  }
  void OpenTwoStations(bool logging = false) {
    // Know must come before Open, because prepare only runs when Init activates the server.
    Know(TwoStationItems());
    Open(kTwoStations, logging);
  }
  // A configuration whose station 7 has these channel lines; every channel is known.
  void OpenWithChannels(const std::vector<std::string>& kanal) {
    // A bare configuration of the central modem and station 7; each item id is taken from field 1
    // of its line, e.g. "BA,Motor,,0,0,0" adds "Zentrale.Pumpe.Motor".
    std::string text = "[ZENTRALFUNKMODEM]\r\nTYP=Zentrale,Z,1\r\n[ADR007]\r\n";
    std::vector<std::string> ids = TwoStationItems();
    for (const std::string& k : kanal) {
      text += "KANAL=" + k + "\r\n";
      ids.push_back("Zentrale.Pumpe." + SplitFields(k)[1]);
    }
    Know(ids);
    Open(text);
  }
  // servers.back() is the latest activation, which belongs to the current core even after earlier
  // opens or a reconnect added servers.
  kopl::testing::ScriptedGroup& Remote(const char* group) { return *servers.back()->Group(group); }
  void Send(const char* group, const std::string& reg, Variant v, WORD quality = kGood) {
    Remote(group).SendData(0, {"Zentrale.Pumpe." + reg}, {v}, quality);
    Run();
  }
  // Rows 0-15 are the input LEDs, 16-31 the output LEDs and 32-39 the receive-power bar; -1 is a
  // row the core does not draw.
  int Led(int row) const { return core->LedColours()[size_t(row)]; }
};

// kTwoStations gives Pumpe one channel of each kind; BINPUT gets one item per KANAL line and
// STATUS the eight station registers, and the log columns are four status columns followed by the
// channels in file order.
TEST_F(StationCoreTest, BuildsTheChannelsOfItsSectionAndResetsTheDisplay) {
  OpenTwoStations();
  EXPECT_TRUE(core->Active());
  EXPECT_FALSE(core->ClosesItself());
  EXPECT_EQ(core->Caption(), "Station - Pumpe (PT100)");
  EXPECT_EQ(core->InputCount(), 1u);
  EXPECT_EQ(core->OutputCount(), 1u);
  EXPECT_EQ(core->AnalogCount(), 1u);
  EXPECT_EQ(core->Output(0).ItemID(), "Zentrale.Pumpe.Motor");
  EXPECT_EQ(Remote("BINPUT").items.size(), 3u);
  EXPECT_EQ(Remote("STATUS").items.size(), 8u);
  EXPECT_EQ(core->LogColumns(), (std::vector<std::string>{"RS_STATUS", "RS_KOM_OK", "RS_KOM_FAIL", "RM_RECPOWER",
                                                          "Druck", "Motor", "Taster"}));

  for (int row = 0; row < 16; ++row) EXPECT_EQ(Led(row), 4) << row;  // every input LED, valid and off
  EXPECT_EQ(Led(16), 6);                                             // the one output
  EXPECT_EQ(Led(17), -1);                                            // the rest is the picture's
  // Off bar LEDs do not share one colour number: each bar position has its own.
  const int bar_off[] = {6, 6, 6, 2, 4, 4, 4, 4};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Led(32 + k), bar_off[k]) << k;
  EXPECT_EQ(Led(40), -1);  // not driven

  EXPECT_TRUE(core->AnalogPictureShown());
  EXPECT_FALSE(core->OutputBlockCopied());
  EXPECT_TRUE(core->Analog(1).visible);
  EXPECT_EQ(core->Analog(1).caption, "Druck");
  EXPECT_EQ(core->Analog(1).unit, "bar");
  EXPECT_EQ(core->Analog(1).panel, "");
  EXPECT_FALSE(core->Analog(2).visible);
  EXPECT_EQ(core->Label(SLStatus).text, "unbekannt");
  EXPECT_EQ(core->ActiveText(), "Aktiv");
  EXPECT_EQ(core->ConnectionText(), "verbunden");
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(StationCoreTest, ChannelLimitsAndPictureBlocks) {
  auto many = [](const char* kind, int n) {
    std::vector<std::string> lines;
    // The name field is the kind plus a count, e.g. many("BA", 2) gives "BA,BA1,,0,0,0" and
    // "BA,BA2,,0,0,0".
    for (int i = 1; i <= n; ++i) lines.push_back(std::string(kind) + "," + kind + std::to_string(i) + ",,0,0,0");
    return lines;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    size_t outputs, inputs, analogs;
    bool block, analog_picture;
  } cases[] = {
      {"20 outputs: 16 of them", many("BA", 20), 16, 0, 0, true, false},
      {"8 outputs: no block", many("BA", 8), 8, 0, 0, false, false},
      {"three analog inputs", many("AE", 3), 0, 0, 3, false, true},
      {"five analog inputs: 4 of them", many("AE", 5), 0, 0, 4, false, true},
      {"9 outputs and an analog input", join(many("BA", 9), many("AE", 1)), 9, 0, 1, true, false},
      {"17 inputs are all channels", many("BE", 17), 0, 17, 0, false, false},
      {"other kinds make no channel", join(many("AA", 2), many("RE", 1)), 0, 0, 0, false, false},
  };
  // From the cases: outputs stop at 16 and analog inputs at 4, inputs are not capped, the output
  // block is copied only past 8 outputs, and the analog picture only when analog inputs come
  // without that block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWithChannels(c.lines);
    EXPECT_TRUE(core->Active());
    EXPECT_EQ(core->OutputCount(), c.outputs);
    EXPECT_EQ(core->InputCount(), c.inputs);
    EXPECT_EQ(core->AnalogCount(), c.analogs);
    EXPECT_EQ(core->OutputBlockCopied(), c.block);
    EXPECT_EQ(core->AnalogPictureShown(), c.analog_picture);
    // Analog gauges are numbered from 1, so gauge n is visible exactly when at least n analog
    // inputs exist.
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(core->Analog(n).visible, size_t(n) <= c.analogs) << n;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Led(16 + k) >= 0, size_t(k) < c.outputs) << k;
    // Every line's item is added, channel or not.
    EXPECT_EQ(Remote("BINPUT").items.size(), c.lines.size());
  }
}

// The log index 4 + 17 is the four status columns, then Motor at 4 and E1 to E17 at 5 to 21; E17
// has no LED row of its own, while E16 lights row 15.
TEST_F(StationCoreTest, InputsPastTheSixteenthAreLoggedButNeverDrawn) {
  std::vector<std::string> lines = {"BA,Motor,,0,0,0"};
  for (int i = 1; i <= 17; ++i) lines.push_back("BE,E" + std::to_string(i) + ",,0,0,0");
  OpenWithChannels(lines);
  Send("BINPUT", "E17", Variant::I4(1));
  EXPECT_EQ(Led(16), 6);  // output 1's LED, untouched
  EXPECT_EQ(core->LogValues()[4 + 17], Variant::I4(1));
  Send("BINPUT", "E16", Variant::I4(1));
  EXPECT_EQ(Led(15), 5);
}

TEST_F(StationCoreTest, EmptyNamesAndEmptyUnits) {
  // An empty unit on an analog input is shown as "%"; the unnamed input line makes no channel but
  // still holds log column 5.
  OpenWithChannels({"AE,Pegel,,0,0,1", "BE,,,0,0,0", "BE,Taster,,0,0,0"});
  EXPECT_EQ(core->Analog(1).unit, "%");
  EXPECT_EQ(core->InputCount(), 1u);
  EXPECT_EQ(core->LogColumns()[5], "");  // the unnamed line made no channel
  EXPECT_EQ(core->LogColumns()[6], "Taster");
}

TEST_F(StationCoreTest, ChannelsNamedAsTheServerNamesItsItems) {
  // "&Frei" is the server's writable item "Frei"; "#" is a register without an item.
  Know({"Zentrale.Pumpe.Frei", "Zentrale.Pumpe.Taster"});
  // This text has no central-modem section and the core still becomes active; the "#" line adds
  // neither an item nor a channel, which is why BINPUT has two items while the log keeps an empty
  // column for it.
  Open("[ADR007]\r\nKANAL=AE,&Frei,,1,0,0\r\nKANAL=AE,#,,1,0,0\r\nKANAL=BE,Taster,,0,0,0\r\n");
  EXPECT_TRUE(core->Active());
  EXPECT_TRUE(messages.boxes.empty());
  ASSERT_EQ(core->AnalogCount(), 1u);
  EXPECT_EQ(core->AnalogInput(0).ItemID(), "Zentrale.Pumpe.Frei");
  EXPECT_EQ(core->Analog(1).caption, "Frei");
  EXPECT_EQ(core->InputCount(), 1u);
  EXPECT_EQ(Remote("BINPUT").items.size(), 2u);
  EXPECT_EQ(core->LogColumns(), (std::vector<std::string>{"RS_STATUS", "RS_KOM_OK", "RS_KOM_FAIL", "RM_RECPOWER",
                                                          "Frei", "", "Taster"}));
}

// The build stops at the first unknown item: Danach is known but never added, so only Taster's
// item and channel exist, and the inactive display is not reset, leaving row 0 undrawn.
TEST_F(StationCoreTest, AnUnknownChannelDeactivatesTheWindowAndStopsTheBuild) {
  Know({"Zentrale.Pumpe.Taster", "Zentrale.Pumpe.Danach"});
  Open(
      "[ZENTRALFUNKMODEM]\r\nTYP=Zentrale,Z,1\r\n[ADR007]\r\n"
      "KANAL=BE,Taster,,0,0,0\r\nKANAL=BE,Fehlt,,0,0,0\r\nKANAL=BE,Danach,,0,0,0\r\n");
  EXPECT_FALSE(core->Active());
  EXPECT_EQ(core->ActiveText(), "Inaktiv");
  EXPECT_EQ(core->InputCount(), 1u);
  EXPECT_EQ(Remote("BINPUT").items.size(), 1u);
  EXPECT_EQ(messages.Texts(), (std::vector<std::string>{
                                  "IOKanal \"Fehlt\" konnte nicht gefunden werden!\n\rDie Konfig-Datei ist fehlerhaft!",
                                  "Die Stationsanzeige wird wegen eines Fehler deaktiviert!"}));
  EXPECT_EQ(core->Label(SLStatus).text, "n/v");  // status items still come, here unknown
  EXPECT_EQ(Led(0), -1);                         // no reset of an inactive display
}

TEST_F(StationCoreTest, DecimalsThatAreNoNumberDeactivateToo) {
  // A decimals field that is no number fails the same way as an unknown item and gets the same
  // box.
  OpenWithChannels({"BE,Taster,,0,0,x"});
  EXPECT_FALSE(core->Active());
  EXPECT_EQ(messages.Texts()[0],
            "IOKanal \"Taster\" konnte nicht gefunden werden!\n\rDie Konfig-Datei ist fehlerhaft!");
}

// When activation fails the core both deactivates and asks to close itself, and the clock was
// never told to wait.
TEST_F(StationCoreTest, WithoutAConnectionTheWindowClosesItself) {
  activation_result = com::E_FAIL;
  Open(kTwoStations);
  EXPECT_FALSE(core->Active());
  EXPECT_TRUE(core->ClosesItself());
  EXPECT_EQ(core->ConnectionText(), "nicht verbunden");
  EXPECT_EQ(
      messages.Texts(),
      (std::vector<std::string>{"Es kann keine Verbindung zum OPC-Server \"Qar.OPC_DA_Server_RM\" hergestellt werden!",
                                "Die Stationsanzeige wird wegen eines Fehler deaktiviert!"}));
  EXPECT_EQ(clock.TickMs(), 0u);  // no connect delay without a server object
}

TEST_F(StationCoreTest, TheConnectDelayGoesThroughTheClock) {
  OpenTwoStations();
  // The 300 ms connect delay goes through the manual clock, so the test never sleeps.
  EXPECT_EQ(clock.TickMs(), 300u);
}

// Druck's line has decimals 2 and 0.1 as its fourth field: 2.5 shows as "2.50" and drives the
// gauge to 2.5 / 0.1 = 25.
TEST_F(StationCoreTest, BinaryAndAnalogChannelsFollowTheirValues) {
  OpenTwoStations();
  Send("BINPUT", "Taster", Variant::I4(1));
  EXPECT_EQ(Led(0), 5);
  Send("BINPUT", "Motor", Variant::I4(1));
  EXPECT_EQ(Led(16), 7);
  Send("BINPUT", "Druck", Variant::R8(2.5));
  EXPECT_EQ(core->Analog(1).panel, "2.50");
  EXPECT_EQ(core->Analog(1).panel_colour, LabelColour::Good);
  EXPECT_EQ(core->Analog(1).gauge, 25);  // 2.5 / 0.1
  EXPECT_FALSE(core->Analog(1).gauge_bad);
  EXPECT_EQ(core->LogValues()[4], Variant::R8(2.5));
}

// A bad quality is not shown at once: the channel goes into a pending list and the timer starts. A
// good change before the tick takes it out again; after a tick the channel shows invalid, keeps
// its last good value, and further bad changes add no new entry.
TEST_F(StationCoreTest, BadQualityShowsOnlyAfterATimerTick) {
  OpenTwoStations();
  Send("BINPUT", "Motor", Variant::I4(1));
  Send("BINPUT", "Druck", Variant::R8(2.5));

  // Bad, then good within the tick: never invalid.
  Send("BINPUT", "Motor", Variant::I4(0), kBad);
  EXPECT_EQ(Led(16), 7);
  EXPECT_TRUE(core->TimerRunning());
  EXPECT_EQ(core->PendingCount(), 1u);
  Send("BINPUT", "Motor", Variant::I4(1));
  EXPECT_EQ(core->PendingCount(), 0u);
  core->TimerTick();
  EXPECT_EQ(Led(16), 7);
  EXPECT_FALSE(core->TimerRunning());

  // Bad through a tick: invalid; the value of the bad change is not taken.
  Send("BINPUT", "Motor", Variant::I4(0), kBad);
  Send("BINPUT", "Druck", Variant::R8(9.0), kBad);
  EXPECT_EQ(core->PendingCount(), 2u);
  core->TimerTick();
  EXPECT_EQ(Led(16), 0);
  EXPECT_EQ(core->Analog(1).panel, "2.50");
  EXPECT_EQ(core->Analog(1).panel_colour, LabelColour::Bad);
  EXPECT_TRUE(core->Analog(1).gauge_bad);
  EXPECT_EQ(core->PendingCount(), 0u);
  EXPECT_FALSE(core->TimerRunning());
  EXPECT_EQ(core->LogValues()[4], Variant::R8(2.5));  // channels log good values only

  // Still bad: stays invalid without a new entry; good: valid again.
  Send("BINPUT", "Motor", Variant::I4(0), kBad);
  EXPECT_EQ(core->PendingCount(), 0u);
  Send("BINPUT", "Motor", Variant::I4(0));
  EXPECT_EQ(Led(16), 6);
}

// The number of lit bar LEDs follows the value, e.g. 10 and 12.9 both light 3 and 29 lights all 8;
// a bad quality keeps the same lit count but draws it invalid, at once and without the pending
// timer.
TEST_F(StationCoreTest, ReceivePowerDrivesTheBar) {
  struct Case {
    const char* name;
    Variant value;
    WORD quality;
    int lit;  // bar LEDs on, from the first
    bool valid;
  } cases[] = {
      {"0", Variant::I4(0), kGood, 0, true},
      {"1", Variant::I4(1), kGood, 1, true},
      {"10", Variant::I4(10), kGood, 3, true},
      {"28", Variant::I4(28), kGood, 7, true},
      {"29", Variant::I4(29), kGood, 8, true},
      {"12.9", Variant::R8(12.9), kGood, 3, true},
      {"bad quality", Variant::I4(29), kBad, 8, false},
  };
  OpenTwoStations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send("STATUS", "RM_RECPOWER", c.value, c.quality);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Led(32 + k), LedColourNumber(32 + k, c.valid, k < c.lit)) << k;
    EXPECT_EQ(core->Label(SLRecPower).colour, c.valid ? LabelColour::Good : LabelColour::Bad);
  }
}

// Status labels take text and colour straight from each change; RS_RESPTIME has no log column, and
// RS_KOM_OK, never sent, stays an empty Variant in column 1.
TEST_F(StationCoreTest, StatusLabelsAndTheirLogColumns) {
  OpenTwoStations();
  Send("STATUS", "RS_STATUS", Variant::R8(1.0));
  EXPECT_EQ(core->Label(SLStatus).text, "1");
  EXPECT_EQ(core->Label(SLStatus).colour, LabelColour::Good);
  Send("STATUS", "RS_RESPTIME", Variant::R8(0.25), kBad);
  EXPECT_EQ(core->Label(SLResponse).text, "0.25");
  EXPECT_EQ(core->Label(SLResponse).colour, LabelColour::Bad);
  Send("STATUS", "RS_KOM_FAIL", Variant::I4(3), kBad);  // status values are logged whatever their quality
  EXPECT_EQ(core->LogValues()[0], Variant::R8(1.0));
  EXPECT_EQ(core->LogValues()[2], Variant::I4(3));
  EXPECT_EQ(core->LogValues()[1], Variant());
}

// The hit test works per axis: (42,199) is 5 px off on both axes and hits, while (43,204) is 6 px
// off on one axis and misses, which a round test could not give both. Each case reopens, so the
// write list starts empty.
TEST_F(StationCoreTest, ClicksSwitchOutputsOnly) {
  struct Case {
    const char* name;
    int x, y;
    bool writes;
  } cases[] = {
      {"output 1 centre", 37, 204, true},          {"five pixels off", 42, 199, true},
      {"six pixels beside", 43, 204, false},       {"an input", 37, 112, false},
      {"output 2 has no channel", 55, 204, false}, {"a bar LED", 442, 204, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenTwoStations();
    core->Click(c.x, c.y);
    auto& writes = Remote("BINPUT").writes;
    ASSERT_EQ(writes.size(), c.writes ? 1u : 0u);
    if (c.writes) {
      EXPECT_EQ(writes[0].values, std::vector<Variant>{Variant::I4(1)});
      EXPECT_EQ(Led(16), 7);  // shown before the server confirms
    }
  }
}

// With Motor shown on, a click writes 0 and shows the LED off at once.
TEST_F(StationCoreTest, AClickWritesTheOppositeOfWhatIsShown) {
  OpenTwoStations();
  Send("BINPUT", "Motor", Variant::I4(1));
  core->Click(37, 204);
  ASSERT_EQ(Remote("BINPUT").writes.size(), 1u);
  EXPECT_EQ(Remote("BINPUT").writes[0].values, std::vector<Variant>{Variant::I4(0)});
  EXPECT_EQ(Led(16), 6);
}

// while_writing runs inside the scripted server's write call, so it records the LED and the
// OnChanged count at that moment; a refused call or a refused item puts the LED back to off and
// shows one box.
TEST_F(StationCoreTest, AClickedOutputShowsItsNewValueWhileTheWriteIsUnderWayAndGoesBackWhenItFails) {
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> refuse;
    int led_after;  // 7 on, 6 off
    bool error_box;
  } cases[] = {
      {"write taken", [](ScriptedServer&) {}, 7, false},
      {"write call refused", [](ScriptedServer& s) { s.fail["AsyncWrite2"] = com::E_FAIL; }, 6, true},
      {"the item's write refused",
       [](ScriptedServer& s) { s.known["Zentrale.Pumpe.Motor"].write_error = com::OPC_E_BADRIGHTS; }, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.boxes.clear();
    OpenTwoStations();
    ScriptedServer& server = *servers.back();
    c.refuse(server);
    int shown_at_once = 0;
    core->OnChanged = [&] { ++shown_at_once; };
    int led_while_writing = -1;
    int shown_while_writing = -1;
    server.while_writing = [&] {
      led_while_writing = Led(16);
      shown_while_writing = shown_at_once;
    };
    core->Click(37, 204);
    EXPECT_EQ(led_while_writing, 7) << "the LED waits for the write";
    EXPECT_GE(shown_while_writing, 1) << "the window was not told to show it before the call";
    EXPECT_EQ(Led(16), c.led_after);
    EXPECT_EQ(messages.boxes.size(), c.error_box ? 1u : 0u);
    if (c.error_box) {
      EXPECT_EQ(messages.boxes[0].text, "Konnte auf \"Zentrale.Pumpe.Motor\" nicht schreiben!");
    }
  }
}

// The server takes the write, then the station's output refuses the value: the LED shows the
// output's state again, and the box says why with the client library's text.
TEST_F(StationCoreTest, AWriteRefusedWhenItCompletesShowsTheOutputAsItWasAndWhy) {
  // The call itself succeeds; the refusal comes later in OnWriteComplete with S_FALSE and
  // OPC_E_RANGE for Motor, and Run delivers it.
  OpenTwoStations();
  Send("BINPUT", "Motor", Variant::I4(0));
  core->Click(37, 204);
  ASSERT_EQ(Led(16), 7);
  ASSERT_TRUE(messages.boxes.empty());
  kopl::testing::ScriptedGroup& g = Remote("BINPUT");
  ASSERT_EQ(g.writes.size(), 1u);
  // The callback must carry the client handle the core registered for Motor, or the core could not
  // match the refusal to its channel.
  const com::OPCHANDLE motor = g.ClientOf("Zentrale.Pumpe.Motor");
  const com::HRESULT refused = com::OPC_E_RANGE;
  g.Callback()->OnWriteComplete(g.writes[0].transaction, g.client, com::S_FALSE, 1, &motor, &refused);
  Run();
  EXPECT_EQ(Led(16), 6);
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0].text,
            "Konnte auf \"Zentrale.Pumpe.Motor\" nicht schreiben!\r\nThe value was out of range.");
}

TEST_F(StationCoreTest, NoSwitchingWhileInactiveOrDisconnected) {
  Know({"Zentrale.Pumpe.Motor"});
  // Fehlt is unknown, so this core is inactive and a click on the output sends nothing.
  Open("[ADR007]\r\nKANAL=BA,Motor,,0,0,0\r\nKANAL=BE,Fehlt,,0,0,0\r\n");
  core->Click(37, 204);
  EXPECT_TRUE(Remote("BINPUT").writes.empty());

  messages.boxes.clear();
  OpenTwoStations();
  // Run delivers the shutdown; afterwards a click sends nothing, shows no box and leaves the off
  // LED as it was.
  servers.back()->ShutdownSink()->ShutdownRequest("stop");
  Run();
  EXPECT_EQ(core->ConnectionText(), "nicht verbunden");
  core->Click(37, 204);
  EXPECT_TRUE(messages.boxes.empty()) << messages.Texts()[0];
  EXPECT_EQ(Led(16), 6);
}

TEST_F(StationCoreTest, LoggingModeWritesTheStationsFile) {
  OpenTwoStations(true);
  // At most one row per second: the Motor change 400 ms in, in the same second as the first row,
  // adds no row of its own and appears in the row written at 22:13:21.
  Send("STATUS", "RS_STATUS", Variant::I4(1));
  clock.Advance(std::chrono::milliseconds(400));
  Send("BINPUT", "Motor", Variant::I4(1));
  clock.Advance(std::chrono::milliseconds(600));
  Send("BINPUT", "Druck", Variant::R8(2.5));
  const std::string day = "231114";  // the test clock's day
  EXPECT_EQ(program.Read("Log/Stationslog-Pumpe-" + day + ".csv"),
            "Zeitstempel,RS_STATUS,RS_KOM_OK,RS_KOM_FAIL,RM_RECPOWER,Druck,Motor,Taster\r\n"
            "14.11.2023 22:13:20,1,,,,,,\r\n"
            "14.11.2023 22:13:21,1,,,,2.5,1,\r\n");
}

// A server that stalls: the window shows the loss while it lasts and carries on by itself
// afterwards; the log's first line after the gap has empty status columns, as after a restart.
TEST_F(StationCoreTest, AfterAStallTheWindowCarriesOnAndTheLogShowsTheGapAsAfterARestart) {
  OpenTwoStations(true);
  Send("STATUS", "RS_STATUS", Variant::I4(1));
  Send("BINPUT", "Motor", Variant::I4(1));
  ASSERT_EQ(core->Label(SLStatus).colour, LabelColour::Good);

  // The connection text changes at once; the status label only turns bad once Run delivers the
  // queued change.
  servers.back()->SetConnection(com::ConnectionState::kNotAnswering);
  EXPECT_EQ(core->ConnectionText(), "nicht verbunden");
  Run();
  EXPECT_EQ(core->Label(SLStatus).colour, LabelColour::Bad);
  core->Click(37, 204);  // an output of a server that does not answer: nothing goes out
  EXPECT_TRUE(Remote("BINPUT").writes.empty());
  EXPECT_TRUE(messages.boxes.empty());

  // After the 20 s gap the groups are made anew, and the first row at 22:13:40 holds only Motor's
  // 0; RS_STATUS, sent later in that same second, adds no row, so its column stays empty.
  clock.Advance(std::chrono::seconds(20));
  servers.back()->SetConnection(com::ConnectionState::kAnswering);
  Run();
  EXPECT_EQ(core->ConnectionText(), "verbunden");
  EXPECT_EQ(Remote("BINPUT").items.size(), 3u);  // the groups anew, with every item
  Send("BINPUT", "Motor", Variant::I4(0));
  Send("STATUS", "RS_STATUS", Variant::I4(1));
  EXPECT_EQ(Led(16), 6);
  EXPECT_EQ(program.Read("Log/Stationslog-Pumpe-231114.csv"),
            "Zeitstempel,RS_STATUS,RS_KOM_OK,RS_KOM_FAIL,RM_RECPOWER,Druck,Motor,Taster\r\n"
            "14.11.2023 22:13:20,1,,,,,,\r\n"
            "14.11.2023 22:13:40,,,,,,0,\r\n");
}

// A connection that broke, or a server that shut down, is made anew when the server runs again.
TEST_F(StationCoreTest, AfterItsServerRanAgainTheWindowCarriesOn) {
  // Both ways of losing the server leave exactly one registered wait; ServerBack hands it a fresh
  // server, which becomes servers.back(), so the next Send goes to the new connection's group.
  struct Row {
    const char* name;
    std::function<void(ScriptedServer&)> goes;
  } rows[] = {
      {"connection broken", [](ScriptedServer& s) { s.SetConnection(com::ConnectionState::kEnded); }},
      {"shutdown request", [](ScriptedServer& s) { s.ShutdownSink()->ShutdownRequest("restart"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OpenTwoStations();
    r.goes(*servers.back());
    Run();
    EXPECT_EQ(core->ConnectionText(), "nicht verbunden");
    ASSERT_EQ(waits.size(), 1u);
    ServerBack();
    EXPECT_EQ(core->ConnectionText(), "verbunden");
    Send("BINPUT", "Motor", Variant::I4(1));
    EXPECT_EQ(Led(16), 7);
    EXPECT_TRUE(messages.boxes.empty()) << messages.Texts()[0];
  }
}

}  // namespace
}  // namespace lumaro::testing
