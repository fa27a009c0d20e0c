// The server component: connect and disconnect, their order and events, the error path,
// status, shutdown requests and the two builds.
#include <gtest/gtest.h>

#include "opcclient/tests/kopl_fixture.h"

namespace kopl::testing {
namespace {

using ConnectionTest = KoplTest;
using platform::com::ConnectionState;

// Know lists the item IDs the scripted server accepts. The two lambdas record how many groups and
// items the server holds at the moment each event fires, so the expected strings prove that the
// groups and items are in place before OnConnect runs and already gone when OnDisconnect runs.
TEST_F(ConnectionTest, ConnectAddsGroupsAndItemsBeforeOnConnectAndDisconnectUndoesThem) {
  Know({"A.B.C", "A.B.D"});
  auto s = MakeServer();
  s->SetClientName("Inspector");
  TKoplGroup& g = s->OPCGroups().Add("G1");
  g.OPCItems().Add("A.B.C");
  g.OPCItems().Add("A.B.D");
  std::vector<std::string> events;
  s->OnConnect = [&](TKoplServer* sender) {
    EXPECT_EQ(sender, s.get());
    events.push_back("connect groups=" + std::to_string(fake->LiveGroups()) + " items=" +
                     std::to_string(fake->Group("G1")->items.size()));
  };
  s->OnDisconnect = [&](TKoplServer*) { events.push_back("disconnect groups=" + std::to_string(fake->LiveGroups())); };

  s->SetActive(true);
  EXPECT_TRUE(s->Active());
  EXPECT_EQ(fake->client_name, "Inspector");
  // While connected, exactly one shutdown sink is registered with the server; the disconnect below
  // takes it back to zero.
  EXPECT_EQ(fake->ShutdownSinks(), 1u);
  // The browser points back to its component only while it is connected; after SetActive(false) it
  // is cleared to null.
  EXPECT_EQ(s->Browser().OPCServer(), s.get());
  // Both items go in one call after the group was added.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetClientName Inspector", "AddGroup G1", "AddItems A.B.C A.B.D"}));
  EXPECT_TRUE(g.OPCItems()[0].Added());

  s->SetActive(false);
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(events, (std::vector<std::string>{"connect groups=1 items=2", "disconnect groups=0"}));
  // Disconnecting removes the items before their group: the next-to-last call removes both items
  // at once and the last call removes the group by its server handle.
  EXPECT_EQ(fake->calls.back(), "RemoveGroup 100");
  EXPECT_EQ(fake->calls[fake->calls.size() - 2], "RemoveItems 2");
  EXPECT_EQ(fake->ShutdownSinks(), 0u);
  EXPECT_EQ(s->Browser().OPCServer(), nullptr);
  // After the disconnect the items and the group count as not added, so a later connect adds them
  // again.
  EXPECT_FALSE(g.OPCItems()[0].Added());
  EXPECT_FALSE(g.Connected());
}

// Setting Active, the server name and the computer name to the values the component already holds
// changes nothing. The fixture's activations counter stays at 1 and no OnDisconnect fires.
TEST_F(ConnectionTest, RepeatedSettingsDoNothing) {
  auto s = MakeServer();
  int disconnects = 0;
  s->OnDisconnect = [&](TKoplServer*) { ++disconnects; };
  s->SetActive(true);
  s->SetActive(true);
  s->SetServerName(kScriptedProgId);
  s->SetComputerName("");
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(s->Active());
}

// Each row changes one connection setting on a connected component. The change disconnects it once
// and leaves it inactive, and the unchanged activation count shows that no new connect is tried.
TEST_F(ConnectionTest, ChangingServerOrComputerDisconnectsWithoutReconnecting) {
  struct Row {
    const char* name;
    std::function<void(TKoplServer&)> change;
  } rows[] = {
      {"server name", [](TKoplServer& s) { s.SetServerName("Other.Server"); }},
      {"computer name", [](TKoplServer& s) { s.SetComputerName("elsewhere"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto s = MakeServer();
    int disconnects = 0;
    s->OnDisconnect = [&](TKoplServer*) { ++disconnects; };
    s->SetActive(true);
    int before = activations;
    r.change(*s);
    EXPECT_FALSE(s->Active());
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(activations, before);
  }
}

// Slept() is the fixture's running total of time spent sleeping, so the difference across
// SetActive is the connect delay. An explorer waits 300 only when a group holds items, while the
// visualisation build waits 300 even with an empty group.
TEST_F(ConnectionTest, ConnectDelayIsSpentOnlyWhereTheBuildAsksForIt) {
  struct Row {
    const char* name;
    KoplBuild build;
    bool items;
    uint32_t slept;
  } rows[] = {
      {"explorer, groups hold items", KoplBuild::Explorer, true, 300},
      {"explorer, no items", KoplBuild::Explorer, false, 0},
      {"visualisation, no items", KoplBuild::Visualisation, false, 300},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Know({"X"});
    auto s = MakeServer(r.build);
    TKoplGroup& g = s->OPCGroups().Add("G");
    if (r.items) g.OPCItems().Add("X");
    uint32_t before = Slept();
    s->SetActive(true);
    EXPECT_EQ(Slept() - before, r.slept);
    s->SetActive(false);
  }
}

// Each row connects twice. With no OnError handler the error is raised as EOPCException with the
// row's text; with a handler that clears raise, the same text arrives once and nothing is thrown.
// Neither attempt leaves the component active or a group on the server.
TEST_F(ConnectionTest, ConnectionErrorsGoThroughOnErrorOrRaise) {
  struct Row {
    const char* name;
    std::string server_name;
    bool null_object;
    const char* text;
  } rows[] = {
      {"unknown name", "No.Such.Server", false, "first define servername"},
      {"blank name", "", false, "first define servername"},
      {"no server object", kScriptedProgId, true, "Unable to connect to OPC server Test.Scripted.1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // activation_gives_nothing makes the fixture's activation succeed but return no server object,
    // which gives the "Unable to connect" text naming the ProgID.
    activation_gives_nothing = r.null_object;
    auto s = MakeServer();
    s->SetServerName(r.server_name);
    s->OPCGroups().Add("G");
    try {
      s->SetActive(true);
      ADD_FAILURE() << "no exception";
    } catch (const EOPCException& e) {
      EXPECT_EQ(std::string(e.what()), r.text);
    }
    EXPECT_FALSE(s->Active());

    std::vector<std::string> errors;
    s->OnError = [&](TKoplServer*, const std::string& text, bool& raise) {
      errors.push_back(text);
      raise = false;
    };
    s->SetActive(true);
    EXPECT_EQ(errors, std::vector<std::string>{r.text});
    EXPECT_FALSE(s->Active());
    EXPECT_EQ(fake->LiveGroups(), 0u);
  }
}

// Failures of the activation itself bypass OnError. The handler here would swallow any error, yet
// every attempt below throws and called stays false.
TEST_F(ConnectionTest, ActivationFailuresRaiseWithoutOnError) {
  auto s = MakeServer();
  bool called = false;
  s->OnError = [&](TKoplServer*, const std::string&, bool& raise) {
    called = true;
    raise = false;
  };
  // A failing activation result is raised as EOleSysError carrying that same code.
  activation_result = REGDB_E_CLASSNOTREG;
  try {
    s->SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
  }
  // The reason the activation gives goes into the message, on a line of its own.
  activation_result = E_ACCESSDENIED;
  activation_error = "computer plant7 does not accept this computer's certificate";
  try {
    s->SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(std::string(e.what()), "Access is denied.\r\ncomputer plant7 does not accept this computer's certificate");
  }
  // An object that is no OPC server.
  activation_result = S_OK;
  // An activation that returns an object of another interface makes the cast fail with
  // EIntfCastError.
  activation_object = std::make_shared<platform::com::StringListEnum>(std::vector<std::string>{});
  EXPECT_THROW(s->SetActive(true), EIntfCastError);
  EXPECT_FALSE(called);
  EXPECT_FALSE(s->Active());
}

// The server name may be given as the class ID in text form. The computer name is trimmed, so one
// made of blanks activates on "" and " plant7 " activates on "plant7".
TEST_F(ConnectionTest, ServerNamedByClassTextAndComputerNameTrimmed) {
  auto s = MakeServer();
  s->SetServerName(platform::com::GuidToString(kScriptedClsid));
  s->SetComputerName("  ");
  s->SetActive(true);
  EXPECT_TRUE(s->Active());
  EXPECT_EQ(activated_on, "");
  // Changing the computer name disconnects, so the SetActive(true) that follows connects again on
  // the new computer.
  s->SetComputerName(" plant7 ");
  s->SetActive(true);
  EXPECT_EQ(activated_on, "plant7");
}

// With create_server removed from the services, an unknown class ID goes to the transport's
// activation, and that activation reports the class as not registered.
TEST_F(ConnectionTest, UnregisteredClassFailsInTheTransportActivation) {
  SetServices([] {
    KoplServices sv = Services();
    sv.create_server = nullptr;
    return sv;
  }());
  auto s = MakeServer();
  s->SetServerName("{0BADC0DE-0000-0000-0000-000000000001}");
  try {
    s->SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
  }
}

// ShutdownRequest only posts and returns S_OK at once. Nothing happens until Run drains the queue;
// then OnServerShutdown fires before OnDisconnect, and the component ends up inactive.
TEST_F(ConnectionTest, ShutdownRequestRunsFromTheLoopThenDisconnects) {
  auto s = MakeServer();
  std::vector<std::string> events;
  s->OnServerShutdown = [&](TKoplServer*, const std::string& reason) { events.push_back("shutdown '" + reason + "'"); };
  s->OnDisconnect = [&](TKoplServer*) { events.push_back("disconnect"); };
  s->SetActive(true);
  EXPECT_EQ(fake->ShutdownSink()->ShutdownRequest("maintenance"), S_OK);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(s->Active());
  Run();
  EXPECT_EQ(events, (std::vector<std::string>{"shutdown ''", "disconnect"}));
  EXPECT_FALSE(s->Active());
}

// A server that stops answering keeps its connection: the component counts as lost (and says
// so once) until the server answers again, and then makes its groups anew, so that every value
// comes again.
TEST_F(ConnectionTest, AServerThatStopsAnsweringIsLostUntilItAnswersAndThenTheGroupsAreMadeAnew) {
  Know({"V"});
  auto s = MakeServer();
  TKoplGroup& g = s->OPCGroups().Add("G");
  g.OPCItems().Add("V");
  g.OPCItems().Add("Unknown");  // refused at the connect: not asked for again when carrying on
  std::vector<std::string> events;
  s->OnConnect = [&](TKoplServer*) { events.push_back("connect"); };
  s->OnDisconnect = [&](TKoplServer*) { events.push_back(s->Active() ? "disconnect, still active" : "disconnect"); };
  s->SetActive(true);
  // The refused item leaves one entry in shown at the connect. The event, call and shown lists are
  // then cleared, so that only what the connection changes below is checked.
  ASSERT_EQ(shown.size(), 1u);
  events.clear();
  fake->calls.clear();
  shown.clear();

  // Switching the scripted connection to not answering marks the component lost right away. The
  // OnDisconnect, which fires while Active is still true, waits for Run, and no call goes to the
  // server.
  fake->SetConnection(ConnectionState::kNotAnswering);
  EXPECT_TRUE(s->Lost());  // at once, before the loop tells the program
  Run();
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect, still active"}));
  EXPECT_TRUE(g.Connected());  // kept for when the server answers
  EXPECT_TRUE(fake->calls.empty());

  fake->SetConnection(ConnectionState::kAnswering);
  Run();
  EXPECT_FALSE(s->Lost());
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect, still active", "connect"}));
  // When the server answers again, the kept group is removed and made anew. Only the one added
  // item is removed, and only V is asked for again. There is no new activation and no wait for the
  // server.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"RemoveItems 1", "RemoveGroup 100", "AddGroup G", "AddItems V"}));
  EXPECT_TRUE(g.OPCItems()[0].Added());
  // shown stays empty, so the refused item is not reported a second time.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(awaits, 0);
}

// A connection that ends without a shutdown request is made anew once the server runs again,
// with the same groups and items; the component never starts the server for it.
TEST_F(ConnectionTest, AConnectionThatEndsIsMadeAnewOnceTheServerRunsAgain) {
  Know({"V"});
  auto s = MakeServer();
  TKoplGroup& g = s->OPCGroups().Add("G");
  g.OPCItems().Add("V");
  std::vector<std::string> events;
  s->OnConnect = [&](TKoplServer*) { events.push_back("connect"); };
  s->OnDisconnect = [&](TKoplServer*) { events.push_back(s->Active() ? "disconnect, still active" : "disconnect"); };
  s->SetActive(true);
  events.clear();

  // An ended connection drops the server object and the group's connection and starts one wait for
  // the server, all without a new activation; OnDisconnect fires while Active is still true.
  fake->SetConnection(ConnectionState::kEnded);
  Run();
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect, still active"}));
  EXPECT_TRUE(s->Lost());
  EXPECT_EQ(s->ServerRef(), nullptr);
  EXPECT_FALSE(g.Connected());
  EXPECT_EQ(awaits, 1);
  EXPECT_EQ(activations, 1);

  // The new server object is given the same known items. ServerBack hands it over the way the wait
  // would, and Run handles the message that this posts.
  auto again = std::make_shared<ScriptedServer>();
  again->known = fake->known;
  const uint32_t slept = Slept();
  ServerBack(again);
  Run();
  EXPECT_FALSE(s->Lost());
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect, still active", "connect"}));
  EXPECT_EQ(again->calls, (std::vector<std::string>{"AddGroup G", "AddItems V"}));
  EXPECT_EQ(again->ShutdownSinks(), 1u);
  EXPECT_TRUE(g.OPCItems()[0].Added());
  // The wait is released once its server object has been taken.
  EXPECT_TRUE(wait.expired());
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(Slept(), slept);  // a server that runs has its address space: no connect delay
}

TEST_F(ConnectionTest, DisconnectingEndsTheWaitForTheServer) {
  auto s = MakeServer();
  s->SetActive(true);
  fake->SetConnection(ConnectionState::kEnded);
  Run();
  // The ended connection has started a wait, which the disconnect must end.
  ASSERT_FALSE(wait.expired());
  s->SetActive(false);
  EXPECT_TRUE(wait.expired());
  EXPECT_FALSE(s->Lost());
  // A server object that the ended wait made after all is not taken.
  auto again = std::make_shared<ScriptedServer>();
  // on_back delivers a server object the way the wait would, but after the disconnect; the
  // component must neither take it nor register a shutdown sink with it.
  on_back(std::static_pointer_cast<IOPCServer>(again));
  Run();
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(again->ShutdownSinks(), 0u);
}

// The visualisation client logs unattended: after its server's shutdown request it waits for
// the server to run again; the explorer disconnects.
TEST_F(ConnectionTest, AfterAShutdownRequestOnlyTheVisualisationBuildWaitsForTheServer) {
  struct Row {
    const char* name;
    KoplBuild build;
    bool active;
    int awaits;
  } rows[] = {{"explorer", KoplBuild::Explorer, false, 0}, {"visualisation", KoplBuild::Visualisation, true, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh scripted server and a zeroed wait count, so that the second row does
    // not see the first row's state.
    fake = std::make_shared<ScriptedServer>();
    awaits = 0;
    auto s = MakeServer(r.build);
    std::vector<std::string> events;
    s->OnServerShutdown = [&](TKoplServer*, const std::string&) { events.push_back("shutdown"); };
    s->OnDisconnect = [&](TKoplServer*) { events.push_back("disconnect"); };
    s->SetActive(true);
    fake->ShutdownSink()->ShutdownRequest("");
    Run();
    EXPECT_EQ(events, (std::vector<std::string>{"shutdown", "disconnect"}));
    EXPECT_EQ(s->Active(), r.active);
    EXPECT_EQ(s->Lost(), r.active);
    EXPECT_EQ(awaits, r.awaits);
  }
}

// The shutdown requested inside OnDatachange is not handled within that handler or within the same
// Run. The first Run only finishes the data change, and the second Run reaches the shutdown, which
// then disconnects.
TEST_F(ConnectionTest, ShutdownDuringAnEventIsHandledAfterIt) {
  Know({"V"});
  auto s = MakeServer();
  s->OPCGroups().Add("G").OPCItems().Add("V");
  s->SetActive(true);
  std::vector<std::string> events;
  s->OnDatachange = [&](TKoplServer*, TKoplItemList&) {
    events.push_back("data begin");
    fake->ShutdownSink()->ShutdownRequest("");
    events.push_back("data end");
  };
  s->OnServerShutdown = [&](TKoplServer*, const std::string&) { events.push_back("shutdown"); };
  fake->Group("G")->SendData(0, {"V"}, {Variant::I4(1)});
  Run();
  EXPECT_EQ(events, (std::vector<std::string>{"data begin", "data end"}));
  Run();
  EXPECT_EQ(events.back(), "shutdown");
  EXPECT_FALSE(s->Active());
}

// Without a connection, both GetServerStatus and GetErrorString report "not connected to server"
// through OnError and return zeroed or empty results.
TEST_F(ConnectionTest, ServerStatusAndErrorStrings) {
  auto s = MakeServer();
  std::vector<std::string> errors;
  s->OnError = [&](TKoplServer*, const std::string& text, bool& raise) {
    errors.push_back(text);
    raise = false;
  };
  tServerStateRec none = s->GetServerStatus();
  EXPECT_EQ(none.ServerState, 0);
  EXPECT_EQ(none.StartTime, 0);
  EXPECT_EQ(s->GetErrorString(OPC_E_BADTYPE), "");
  EXPECT_EQ(errors, (std::vector<std::string>{"not connected to server", "not connected to server"}));

  fake->status.ftStartTime = platform::U64ToFileTime(platform::kFileTimeUnixEpoch);  // 1970-01-01 00:00 UTC
  fake->status.dwServerState = OPC_STATUS_RUNNING;
  fake->status.wMajorVersion = 2;
  fake->status.wBuildNumber = 17;
  fake->status.szVendorInfo = "Qar \xC3\xA4";  // UTF-8 on the wire
  fake->error_texts[OPC_E_BADTYPE] = "no such type here";
  s->SetActive(true);
  s->OPCGroups().Add("G");
  tServerStateRec st = s->GetServerStatus();
  // The start time was set to the Unix epoch and comes back as the day count 25569.
  EXPECT_DOUBLE_EQ(st.StartTime, 25569.0);
  EXPECT_EQ(st.CurrentTime, 0);  // a zero FILETIME is no time
  EXPECT_EQ(st.ServerState, 1);
  EXPECT_EQ(ServerStateText(st.ServerState), "running");
  // GroupCount counts the component's groups: one after the Add above.
  EXPECT_EQ(st.GroupCount, 1u);
  EXPECT_EQ(st.MajorVersion, 2);
  EXPECT_EQ(st.BuildNumber, 17);
  EXPECT_EQ(st.VendorInfo, "Qar \xE4");  // Windows-1252 in the library
  // The programs ask once a second: what the connection's watch found out, never a call that
  // could wait on a server that hangs.
  EXPECT_EQ(fake->CountCalls("GetStatus"), 0u);
  // Error texts come from the server by code, and a code the server has no text for gives "".
  EXPECT_EQ(s->GetErrorString(OPC_E_BADTYPE), "no such type here");
  EXPECT_EQ(s->GetErrorString(OPC_E_RANGE), "");

  // A failing GetStatus on the server reaches GetServerStatus as an EOPCException that carries the
  // code's text.
  fake->fail["GetStatus"] = OPC_E_NOTFOUND;
  try {
    s->GetServerStatus();
    ADD_FAILURE() << "no exception";
  } catch (const EOPCException& e) {
    EXPECT_EQ(std::string(e.what()), "The server could not locate the requested object.");
  }
}

// Freeing a connected component takes its groups and its shutdown sink off the server without
// firing OnDisconnect, and it drops the data change that was queued before the free.
TEST_F(ConnectionTest, FreeingAConnectedComponentRemovesItsGroupsSilently) {
  Know({"V"});
  auto s = MakeServer();
  s->OPCGroups().Add("G").OPCItems().Add("V");
  bool disconnected = false;
  bool data = false;
  s->OnDisconnect = [&](TKoplServer*) { disconnected = true; };
  s->OnDatachange = [&](TKoplServer*, TKoplItemList&) { data = true; };
  s->SetActive(true);
  // The data callback is kept past the component's end so that the server can be made to call it
  // afterwards.
  auto callback = fake->Group("G")->Callback();
  fake->Group("G")->SendData(0, {"V"}, {Variant::I4(5)});
  s.reset();
  Run();  // the queued change belongs to a freed component: dropped
  EXPECT_FALSE(disconnected);
  EXPECT_FALSE(data);
  EXPECT_EQ(fake->LiveGroups(), 0u);
  EXPECT_EQ(fake->ShutdownSinks(), 0u);
  // A server that still calls a sink it was given gets S_OK and reaches nothing.
  std::vector<OPCHANDLE> h{0};
  std::vector<Variant> v{Variant::I4(1)};
  std::vector<WORD> q{OPC_QUALITY_GOOD};
  std::vector<FILETIME> t(1);
  std::vector<HRESULT> e{S_OK};
  EXPECT_EQ(callback->OnDataChange(0, 0, S_OK, S_OK, 1, h.data(), v.data(), q.data(), t.data(), e.data()), S_OK);
  // Run returns what it handled: zero shows that the late callback posted nothing.
  EXPECT_EQ(Run(), 0u);
}

// The builds differ in version text, data-change message number and connect delay. 1026 is WM_USER
// + 2 (0x400 + 2), and 5634 is WM_OPC_DATACHANGE_VISUALISATION (0x1602).
TEST_F(ConnectionTest, TheTwoBuildsDiffer) {
  auto explorer = MakeServer(KoplBuild::Explorer);
  auto visual = MakeServer(KoplBuild::Visualisation);
  EXPECT_EQ(explorer->Version(), "1.40");
  EXPECT_EQ(visual->Version(), "1.43");
  // The version is fixed by the build, so SetVersion leaves it unchanged.
  explorer->SetVersion("9.99");
  EXPECT_EQ(explorer->Version(), "1.40");
  EXPECT_EQ(explorer->DataChangeMessage(), 1026u);
  EXPECT_EQ(visual->DataChangeMessage(), 5634u);
  EXPECT_EQ(explorer->ConnectDelay(), 300);
  // The program's build is the default.
  SetServices([] {
    KoplServices sv = Services();
    sv.build = KoplBuild::Visualisation;
    return sv;
  }());
  // A default-constructed component takes its build from the services set just before.
  EXPECT_EQ(TKoplServer().Version(), "1.43");
}

}  // namespace
}  // namespace kopl::testing
