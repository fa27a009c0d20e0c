// The main window's logic against the scripted server: connecting, the status timer, the
// connection's events, the session commands and the settings file.
#include <gtest/gtest.h>

#include "explorer/tests/explorer_fixture.h"
#include "opcclient/kopl_errors.h"
#include "platform/com/class_registry.h"
#include "platform/registry.h"

namespace explorer::testing {
namespace {

using Names = std::vector<std::string>;
using kopl::Variant;
namespace com = platform::com;

// Braced class-id spelling of the scripted server, so the connect test can reach it by class id as
// well as by ProgID.
const char* const kClsidText = "{3C1F0B7A-9E55-4D21-8A6E-112233445566}";  // the scripted server's class

class MainModelTest : public ExplorerTest {
 protected:
  // Counts the model's OnChanged calls.
  int changes = 0;
  // Counts the model's OnShowInspector calls; the open tests expect one call per session that was
  // actually loaded.
  int inspector_shown = 0;
  void SetUp() override {
    ExplorerTest::SetUp();
    Know({"A.Level", "A.Temp"});
    main->OnChanged = [this] { ++changes; };
    main->OnShowInspector = [this] { ++inspector_shown; };
    // Every test starts from a shown form, so the settings file has been read and the status timer
    // is on.
    main->FormShow();
  }
  // The settings file as written to the test folder, CRLF line ends included.
  std::string Ini() { return dir.Read("Feddra.ini"); }
  // The set-up of a session: one group with two items.
  void BuildSession() {
    ConnectScripted();
    // A group is added only when none is selected, so calling BuildSession twice in one test does
    // not add a second "Default".
    if (!Inspector().SelectedGroup()) {
      Server().OPCGroups().Add("Default");
      // The tree is rebuilt so that the new group becomes visible to the inspector before
      // SelectedGroup is asked for it.
      Inspector().RebuildTree();
    }
    Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level", "A.Temp"});
  }
};

TEST_F(MainModelTest, StartsNotConnectedWithTheLastServerInTheLine) {
  // Written before MakeMain, so the new model reads this LAST value when its form is shown.
  dir.Write("Feddra.ini", "[SERVER]\r\nLAST=Vendor.Server.1\r\n");
  auto again = MakeMain();
  again->FormShow();
  EXPECT_EQ(again->ServerText(), "Vendor.Server.1");
  EXPECT_EQ(again->Status().Server, "not connected");
  EXPECT_EQ(again->ErrorInfo(), "");
  EXPECT_TRUE(again->TimerEnabled());
  // The first tick finds no connection: the panel stays empty and the timer goes off.
  again->TimerTick();
  EXPECT_FALSE(again->TimerEnabled());
  EXPECT_EQ(again->Status().State, "");
}

// An empty or whitespace-only server line stops before any activation, and no settings file is
// written.
TEST_F(MainModelTest, BlankServerLineOnlyAsksForAServer) {
  for (const char* text : {"", "   "}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    // Cleared on each round, so Texts holds only this round's message.
    messages.boxes.clear();
    main->SetServerText(text);
    main->Connect();
    EXPECT_EQ(messages.Texts(), Names{"first select OPC Server"});
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(dir.Exists("Feddra.ini"));
  }
}

// The same server is reached once by ProgID and once by class id; each successful connect records
// the name exactly as typed.
TEST_F(MainModelTest, ConnectsByProgIdOrClassIdAndRemembersTheServer) {
  for (const char* name : {kopl::testing::kScriptedProgId, kClsidText}) {
    SCOPED_TRACE(name);
    // Disconnecting first makes the second round a fresh connect rather than a call on an active
    // server.
    main->Disconnect();
    main->SetServerText(name);
    main->Connect();
    EXPECT_TRUE(Server().Active());
    EXPECT_EQ(Server().ServerName(), name);
    EXPECT_TRUE(main->TimerEnabled());
    EXPECT_EQ(main->Settings().LastServer(), name);
  }
  // Only one LAST key survives, holding the name of the second connect.
  EXPECT_EQ(Ini(), std::string("[SERVER]\r\nLAST=") + kClsidText + "\r\n");
}

// A name the registry does not know sets the error line but is still recorded as the last server.
TEST_F(MainModelTest, ConnectionErrorsGoToTheErrorLine) {
  main->SetServerText("Nobody.Knows.Me");
  main->Connect();
  EXPECT_FALSE(Server().Active());
  EXPECT_EQ(main->ErrorInfo(), "first define servername");
  EXPECT_EQ(main->Settings().LastServer(), "Nobody.Knows.Me");

  // The next connect command empties the line first.
  activation_gives_nothing = true;
  main->SetServerText(kopl::testing::kScriptedProgId);
  main->Connect();
  EXPECT_EQ(main->ErrorInfo(), std::string("Unable to connect to OPC server ") + kopl::testing::kScriptedProgId);

  // A failed activation raises past the error line and records nothing.
  activation_gives_nothing = false;
  // Activation itself fails: Connect throws, the error line stays empty because each connect
  // empties it first, and the last server keeps the ProgID from the round before.
  activation_result = com::RPC_S_SERVER_UNAVAILABLE;
  main->SetServerText(kClsidText);
  EXPECT_THROW(main->Connect(), kopl::EOleSysError);
  EXPECT_EQ(main->ErrorInfo(), "");
  EXPECT_EQ(main->Settings().LastServer(), kopl::testing::kScriptedProgId);
}

// The fake server's status record is filled in before connecting, so the first tick formats these
// fields.
TEST_F(MainModelTest, TimerShowsTheServerStatus) {
  fake->status.dwServerState = com::OPC_STATUS_RUNNING;
  fake->status.szVendorInfo = "Scripted vendor";
  fake->status.ftStartTime = platform::ToFileTime(std::chrono::system_clock::time_point{std::chrono::seconds{1796738587}});
  ConnectScripted();
  main->TimerTick();
  EXPECT_TRUE(main->TimerEnabled());
  EXPECT_EQ(main->Status().Server, kopl::testing::kScriptedProgId);
  EXPECT_EQ(main->Status().State, "running");
  EXPECT_EQ(main->Status().Info, "Scripted vendor");
  EXPECT_EQ(main->Status().StartTime, "08.12.2026 14:03:07");
  EXPECT_EQ(main->Status().UpdateTime, "");  // the server gave no time
  // After connecting, the inspector's selected group is "Default".
  EXPECT_EQ(Inspector().GroupState().Name, "Default");
}

// A failing GetStatus makes the tick disconnect, stop the timer and empty the explorer tree.
TEST_F(MainModelTest, FailingStatusPollDisconnects) {
  ConnectScripted();
  fake->fail["GetStatus"] = com::E_FAIL;
  main->TimerTick();
  EXPECT_FALSE(Server().Active());
  EXPECT_FALSE(main->TimerEnabled());
  EXPECT_EQ(main->Status().Server, "not connected");
  EXPECT_TRUE(Explorer().Tree().Empty());
}

// While the server does not answer, the status timer runs on and shows the loss, the rows show
// their values as no longer current, and the program carries on once the server answers.
TEST_F(MainModelTest, AServerThatStopsAnsweringShowsAsLostAndTheProgramCarriesOn) {
  // Root branch "A" with two leaves gives the explorer a non-empty tree to lose.
  fake->branches[""] = {"A"};
  fake->leaves["A"] = {"Level", "Temp"};
  BuildSession();
  // Only A.Level gets a value; A.Temp stays without one, which is why its row later shows "-".
  SendData("Default", {"A.Level"}, {Variant::I4(3)});
  main->TimerTick();
  ASSERT_EQ(Inspector().Row(0).Quality, "good");
  ASSERT_EQ(main->Status().State, "running");

  ASSERT_FALSE(Explorer().Tree().Empty());
  // The connection state changes in the fake, but the program only learns of it when Run delivers
  // the event.
  fake->SetConnection(com::ConnectionState::kNotAnswering);
  main->TimerTick();  // before the loop told the program: nothing is asked of a server that does not answer
  EXPECT_TRUE(Server().Active());
  EXPECT_TRUE(main->TimerEnabled());
  EXPECT_EQ(main->Status().Server, "not connected");
  // Delivering the event marks row values bad and empties the tree, while the server object stays
  // active.
  Run();
  EXPECT_EQ(Inspector().Row(0).Quality, "bad");
  EXPECT_EQ(Inspector().Row(1).Quality, "-");  // never had a value
  EXPECT_TRUE(Explorer().Tree().Empty());
  main->TimerTick();
  EXPECT_TRUE(main->TimerEnabled());
  EXPECT_EQ(main->Status().Server, "not connected");

  // Once the server answers again, Run lets the program rebuild the tree and resume.
  fake->SetConnection(com::ConnectionState::kAnswering);
  Run();
  EXPECT_FALSE(Explorer().Tree().Empty());
  main->TimerTick();
  EXPECT_EQ(main->Status().State, "running");
  SendData("Default", {"A.Level"}, {Variant::I4(4)});
  EXPECT_EQ(Inspector().Row(0).Quality, "good");
  EXPECT_EQ(Inspector().Row(0).Value, "4");
}

TEST_F(MainModelTest, AWriteWhileTheConnectionIsLostSaysItFailed) {
  BuildSession();
  // An ended connection, delivered by Run before the write is attempted.
  fake->SetConnection(com::ConnectionState::kEnded);
  Run();
  // The value prompt answers "1" and confirms, so WriteValue proceeds to the write itself.
  dialogs.input_query = [](const std::string&, const std::string&, std::string& v) {
    v = "1";
    return true;
  };
  // Synchronous and asynchronous writes must report the same CRLF-separated line: a header, then
  // the item id and the reason.
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    Inspector().WriteValue(0, async);
    EXPECT_EQ(main->ErrorInfo(), "cannot write Items:\r\nA.Level- not connected to server\r\n");
  }
}

TEST_F(MainModelTest, ServerShutdownEmptiesThePanelAndSaysSo) {
  ConnectScripted();
  main->TimerTick();
  // The fake server asks the client to shut down; Run delivers the request to the model.
  fake->ShutdownSink()->ShutdownRequest("maintenance");
  Run();
  EXPECT_FALSE(Server().Active());
  EXPECT_FALSE(main->TimerEnabled());
  EXPECT_EQ(main->ErrorInfo(), "Disconnect from Server");
  EXPECT_EQ(main->Status().Server, "not connected");
  EXPECT_EQ(main->Status().Info, "");
}

// Each row maps the per-item error reported by a write completion to the text shown in the error
// line.
TEST_F(MainModelTest, AsynchronousWriteOutcomeInTheErrorLine) {
  struct Row {
    com::HRESULT item_error;
    const char* line;
  } rows[] = {{com::S_OK, "Async write values OK"},
              {com::OPC_E_RANGE, "Async write values ERROR\r\nA.Level- The value was out of range."},
              {com::OPC_E_BADRIGHTS,
               "Async write values ERROR\r\nA.Level- The Items AccessRights do not allow the operation."}};
  BuildSession();
  kopl::TKoplGroup* g = Inspector().SelectedGroup();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // The client handle of the first item, so the completion names A.Level.
    std::vector<com::OPCHANDLE> handles{g->OPCItems()[0].ClientHandle()};
    std::vector<com::HRESULT> errors{r.item_error};
    // OPC DA completion arguments: transaction 1, the group's handle, master result S_OK, one
    // item, and its handle and error arrays.
    fake->Group("Default")->Callback()->OnWriteComplete(1, com::OPCHANDLE(g->ID()), com::S_OK, 1, handles.data(),
                                                        errors.data());
    Run();
    EXPECT_EQ(main->ErrorInfo(), r.line);
  }
}

// The computer chosen in the server dialog is kept even when the dialog is cancelled; only OK
// replaces the server text, and it is replaced by the class id rather than the ProgID.
TEST_F(MainModelTest, ServerSelectionTakesTheComputerEvenOnCancel) {
  struct Row {
    const char* name;
    bool ok;
    const char* line;
  } rows[] = {{"OK", true, "{0000-CLSID}"}, {"Cancel", false, "before"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reset on each round, so the dialog is asked with "old" both times.
    Server().SetComputerName("old");
    main->SetServerText("before");
    dialogs.asked.clear();
    dialogs.select_server = [&](std::string& computer, std::string& prog_id, std::string& clsid) {
      computer = "plant-pc";
      prog_id = "Vendor.Server.1";
      clsid = "{0000-CLSID}";
      return r.ok;
    };
    main->RemoteSelect();
    EXPECT_EQ(dialogs.asked, Names{"SelectServer old"});
    EXPECT_EQ(main->ServerText(), r.line);
    EXPECT_EQ(Server().ComputerName(), "plant-pc");
  }
}

TEST_F(MainModelTest, ServerListIsFilledOnceThereAreServers) {
  platform::Registry reg;
  com::ServerRegistration scripted;
  scripted.clsid = kopl::testing::kScriptedClsid;
  scripted.prog_id = kopl::testing::kScriptedProgId;
  // Removes the scripted server's registration, so the first drop-down finds no server.
  ASSERT_TRUE(com::UnregisterServer(scripted, reg));
  main->ServerComboDropDown();
  EXPECT_TRUE(main->ServerList().empty());
  // The drop-down with no servers leaves the message helper's wait depth back at zero.
  EXPECT_EQ(messages.waitDepth, 0);

  scripted.readable_name = "Scripted";
  // The command is never run; a registry entry is enough for the server to be listed.
  scripted.command = "/nonexistent/scripted";
  ASSERT_TRUE(com::RegisterServer(scripted, reg));
  main->ServerComboDropDown();
  EXPECT_EQ(main->ServerList(), Names{kopl::testing::kScriptedProgId});

  // Later drop-downs keep the list.
  com::ServerRegistration other = scripted;
  // A second server with its own class id and ProgID; the list, filled once, does not pick it up.
  other.clsid = *com::GuidFromString("{11111111-0000-0000-0000-000000000001}");
  other.prog_id = "Vendor.Other.1";
  ASSERT_TRUE(com::RegisterServer(other, reg));
  main->ServerComboDropDown();
  EXPECT_EQ(main->ServerList().size(), 1u);
}

TEST_F(MainModelTest, NewSessionLeavesNothing) {
  BuildSession();
  // The computer name is emptied before the new session is started.
  Server().SetComputerName("");
  main->NewSession();
  EXPECT_FALSE(Server().Active());
  EXPECT_EQ(Server().OPCGroups().Count(), 0);
  EXPECT_EQ(Server().ServerName(), "");
  EXPECT_EQ(main->ServerText(), "");
  EXPECT_TRUE(Inspector().GroupNodes().empty());
  EXPECT_EQ(Inspector().RowCount(), 0);
  // The fake server holds no live groups afterwards, so the groups were removed on the server side
  // as well.
  EXPECT_EQ(fake->LiveGroups(), 0u);
}

TEST_F(MainModelTest, SaveAndOpenGiveTheSameSetUp) {
  BuildSession();
  dialogs.save_file = [&](std::string& f) {
    EXPECT_EQ(f, "");  // preset from the open dialog, which has not run
    f = dir / "plant.opc";
    return true;
  };
  main->Save();
  EXPECT_EQ(main->Settings().LastFile(), dir / "plant.opc");
  // rfind at position 0 tests that the saved file begins with this object header.
  EXPECT_EQ(dir.Read("plant.opc").rfind("object OPCServer: TKoplServer\r\n", 0), 0u);

  main->NewSession();
  dialogs.open_file = [&](std::string& f) {
    f = dir / "plant.opc";
    return true;
  };
  main->Open();
  EXPECT_TRUE(Server().Active());  // the file said Active = True
  EXPECT_EQ(main->ServerText(), kopl::testing::kScriptedProgId);
  EXPECT_EQ(Inspector().GroupNodes(), Names{"Default"});
  ASSERT_EQ(Inspector().RowCount(), 2);
  EXPECT_EQ(Inspector().Row(1).ItemId, "A.Temp");
  EXPECT_TRUE(Inspector().Row(0).Item->Added());
  EXPECT_EQ(Slept(), 300u);  // the connect delay, because the groups hold items

  // The next save starts from the opened file's name.
  dialogs.asked.clear();
  // With no dialog script, the dialog only records its preset name in asked.
  dialogs.save_file = nullptr;
  main->Save();
  EXPECT_EQ(dialogs.asked, Names{"Save " + (dir / "plant.opc")});
}

// A group that holds dead band 0 while new groups take 0.5: saving, opening and saving again
// writes the same file.
TEST_F(MainModelTest, SaveOpenSaveWritesTheSameFileAfterTheGroupDefaultsChanged) {
  // G2 and G3 are created with dead band 0.5, which also becomes the default for new groups; G2 is
  // then set back to 0. Opening must restore G2's own 0 rather than the default, or the second
  // save would differ.
  BuildSession();
  auto enter = [&](const std::string& name, float dead_band) {
    dialogs.edit_group = [=](kopl::tGroupStateRec& s) {
      s.Name = name;
      s.DeadBand = dead_band;
      return true;
    };
  };
  enter("G2", 0.5f);
  Inspector().AddGroup();
  enter("G3", 0.5f);
  Inspector().AddGroup();  // the defaults now hold 0.5
  // Node 1 is G2, after "Default".
  Inspector().SelectNode(1);
  enter("G2", 0);
  Inspector().GroupProperties();
  ASSERT_EQ(Server().OPCGroups().Find("G2")->DeadBand(), 0);
  auto save_as = [&](const std::string& name) {
    // name is captured by copy because the stored dialog function outlives save_as's parameter.
    dialogs.save_file = [&, name](std::string& f) {
      f = dir / name;
      return true;
    };
    main->Save();
  };
  save_as("s4.opc");
  dialogs.open_file = [&](std::string& f) {
    f = dir / "s4.opc";
    return true;
  };
  main->Open();
  EXPECT_EQ(Server().OPCGroups().Find("G2")->DeadBand(), 0);
  save_as("s5.opc");
  EXPECT_EQ(dir.Read("s5.opc"), dir.Read("s4.opc"));
}

// The folder does not exist, so Save throws and no last file is recorded.
TEST_F(MainModelTest, SaveThatFailsRecordsNoFile) {
  dialogs.save_file = [&](std::string& f) {
    f = dir / "missing/plant.opc";
    return true;
  };
  EXPECT_THROW(main->Save(), kopl::EFileStreamError);
  EXPECT_EQ(main->Settings().LastFile(), "");
}

// OpenLastSaved with no recorded file only clears the session; after a save it reopens that file
// and shows the inspector once.
TEST_F(MainModelTest, OpenLastSaved) {
  // Nothing recorded: only an empty session.
  BuildSession();
  main->OpenLastSaved();
  EXPECT_EQ(Server().OPCGroups().Count(), 0);
  EXPECT_FALSE(Server().Active());
  EXPECT_EQ(inspector_shown, 0);

  BuildSession();
  dialogs.save_file = [&](std::string& f) {
    f = dir / "last.opc";
    return true;
  };
  main->Save();
  main->NewSession();
  main->OpenLastSaved();
  EXPECT_TRUE(Server().Active());
  EXPECT_EQ(Inspector().RowCount(), 2);
  EXPECT_EQ(inspector_shown, 1);
}

// Close writes the last configuration only while connected; with no file, LoadLastConfig throws.
TEST_F(MainModelTest, LastConfigIsWrittenOnCloseOnlyWhileConnected) {
  main->Close();
  EXPECT_FALSE(dir.Exists(kLastConfigFile));
  EXPECT_THROW(main->LoadLastConfig(), kopl::EFileStreamError);

  BuildSession();
  main->Close();
  ASSERT_TRUE(dir.Exists(kLastConfigFile));
  const std::string saved = dir.Read(kLastConfigFile);

  // Closing again while disconnected leaves the file as it is.
  main->Disconnect();
  // With all groups removed, a write on close would change the file, so an unchanged file shows
  // that nothing was written.
  Inspector().RemoveAllGroups();
  main->Close();
  EXPECT_EQ(dir.Read(kLastConfigFile), saved);

  main->LoadLastConfig();
  EXPECT_TRUE(Server().Active());
  EXPECT_EQ(Inspector().RowCount(), 2);
  EXPECT_EQ(main->ServerText(), kopl::testing::kScriptedProgId);
  EXPECT_EQ(inspector_shown, 1);
}

TEST_F(MainModelTest, CloseSwallowsAFailedSave) {
  TMainModel::Options o;
  // Options built by hand so that the last configuration points into a folder that does not exist.
  o.settings_path = dir / "Feddra.ini";
  o.last_config = dir / "missing/Feddra_LastConfig.opc";
  o.apartment = &apartment;
  o.clock = &clock;
  main = std::make_unique<TMainModel>(dialogs, messages, o);
  ConnectScripted();
  // Close is expected to complete even though writing the last configuration fails.
  EXPECT_NO_THROW(main->Close());
}

// Opening first clears the old session: after a failure the server is inactive, only the groups
// read before the error remain, and no last file is recorded.
TEST_F(MainModelTest, BrokenSessionFilesRaiseAfterTheOldSetUpIsGone) {
  // A settings-style file, which is no session file at all.
  dir.Write("other.txt", "[SERVER]\r\nLAST=x\r\n");
  dir.Write("broken.opc",
            "object OPCServer: TKoplServer\r\n"
            "  OPCGroups = <\r\n"
            "    item\r\n"
            "      Name = 'Read before the error'\r\n"
            "    end>\r\n"
            "  NoSuchProperty = 1\r\n"
            "end\r\n");
  struct Row {
    const char* file;
    Names groups;
  } rows[] = {{"other.txt", {}}, {"broken.opc", {"Read before the error"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    BuildSession();
    dialogs.open_file = [&](std::string& f) {
      f = dir / r.file;
      return true;
    };
    EXPECT_THROW(main->Open(), kopl::Exception);
    EXPECT_FALSE(Server().Active());
    EXPECT_EQ(Inspector().GroupNodes(), r.groups);
    EXPECT_EQ(main->Settings().LastFile(), "");
  }
}

TEST_F(MainModelTest, ItemsToInspectorGoToThePickedGroup) {
  // Creates "Default" with no items, so it is the only group offered.
  Inspector().AddItemsToGroup("Default", {});
  Names offered;
  dialogs.select_group = [&](const Names& names) {
    offered = names;
    return std::string("Default");
  };
  main->AddItemsToInspector({"A.Level"});
  EXPECT_EQ(offered, Names{"Default"});
  EXPECT_EQ(Inspector().RowCount(), 1);
  // With no selection script the group dialog acts as cancelled, and nothing is added.
  dialogs.select_group = nullptr;  // Cancel
  main->AddItemsToInspector({"A.Temp"});
  EXPECT_EQ(Inspector().RowCount(), 1);
}

TEST_F(MainModelTest, InfoBoxHasFourLinesSeparatedByCarriageReturns) {
  main->Info();
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0].kind, platform::MessageKind::Plain);
  EXPECT_EQ(messages.boxes[0].buttons, platform::MessageButtons::Ok);
  const std::string& text = messages.boxes[0].text;
  // Four lines joined by three carriage returns and no line feeds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The third line is followed by an empty fourth line, hence the two closing carriage returns.
  EXPECT_NE(text.find("\r23.01.06\r\r"), std::string::npos);
}

// Setting LastFile again replaces only its own key; [FILE] comes before [SERVER], and a settings
// file that does not exist reads as empty.
TEST_F(MainModelTest, SettingsFileKeepsBothKeys) {
  main->Settings().SetLastFile("/home/user/plant.opc");
  main->Settings().SetLastServer("Vendor.Server.1");
  main->Settings().SetLastFile("/home/user/other.opc");
  EXPECT_EQ(Ini(), "[FILE]\r\nLAST=/home/user/other.opc\r\n[SERVER]\r\nLAST=Vendor.Server.1\r\n");
  EXPECT_EQ(TExplorerSettings(dir / "none.ini").LastFile(), "");
}

}  // namespace
}  // namespace explorer::testing
