// Two computers on one: "plant-a" (127.0.0.2) and "plant-b" (127.0.0.3), each with its own
// registry, remote-access file and OPC service program. This test process is a client on
// plant-a using the client library as the programs do: it lists plant-b's servers by
// category, has plant-b's service start the test server program there, reads and writes
// through it, is refused without a valid certificate, and connects again after the network
// dropped a call. Last, plant-b's server is ostrel-host, installed and registered there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "host/service/tests/program.h"
#include "host/service/tests/registration.h"
#include "host/service/tests/tcp_relay.h"
#include "host/tests/installed_host.h"
#include "opcclient/kopl.h"
#include "platform/clock.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/fake_opc_server.h"
#include "platform/com/testing/test_pki.h"
#include "platform/testing/temp_dir.h"
#include "tools/testing/simulator_process.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;
namespace com = platform::com;

constexpr char kHostA[] = "127.0.0.2";
constexpr char kHostB[] = "127.0.0.3";
constexpr char kFakeClsidText[] = "{7A3E51C2-44D0-4F6B-9B1D-2C558E016A33}";
const com::CLSID kLocalClsid = *com::GuidFromString("{33333333-0000-0000-0000-000000000001}");
const com::CLSID kAlarmsClsid = *com::GuidFromString("{33333333-0000-0000-0000-000000000002}");

uint16_t FreePort(const char* host) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host, &a.sin_addr);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

class TwoComputersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.Ok()) << "openssl could not make the test authorities";
    for (const char* name : {"plant-a", "plant-b"}) ASSERT_TRUE(pki_.Issue(name));
    ASSERT_TRUE(pki_.Issue("intruder", /*rogue=*/true));
    port_a_ = FreePort(kHostA);
    port_b_ = FreePort(kHostB);
    server_port_b_ = FreePort(kHostB);
    ASSERT_TRUE(port_a_ && port_b_ && server_port_b_);

    RegisterClass(Registry("a"), kLocalClsid, "Vendor.Local.1", "Local server", {com::CATID_OPCDAServer20},
             "/nonexistent/server");
    RegisterClass(Registry("b"), com::testing::kFakeClsid, "Qar.Fake.1", "Fake server",
             {com::CATID_OPCDAServer10, com::CATID_OPCDAServer20}, QAR_TEST_SERVER);
    RegisterClass(Registry("b"), kAlarmsClsid, "Vendor.Alarms.1", "Alarms", {com::CATID_OPCAEServer10},
             "/nonexistent/server");
    WriteConfig("a", "plant-a", kHostA, port_a_, 0, PlantB(kHostB));
    WriteConfig("b", "plant-b", kHostB, port_b_, server_port_b_, "");

    service_a_ = StartService("a");
    service_b_ = StartService("b");

    // This process is the client on plant-a.
    setenv("QAR_REGISTRY", Registry("a").c_str(), 1);
    setenv("QAR_REMOTE_CONFIG", Config("a").c_str(), 1);
    kopl::KoplServices services;
    services.log = [this](const std::string& line) { logged_.push_back(line); };
    kopl::SetServices(std::move(services));
  }

  void TearDown() override {
    s_.reset();
    // A server program that plant-b's service started lives in a session of its own.
    for (const com::CLSID& clsid : {com::testing::kFakeClsid, kOstrelClsid}) {
      if (auto running = com::FindRunningServer(clsid, platform::Registry(Registry("b")))) {
        kill(static_cast<pid_t>(running->pid), SIGTERM);
        AwaitExit(running->pid);
      }
    }
  }

  std::string Registry(const std::string& computer) const { return dir_ / (computer + "-registry"); }
  std::string Config(const std::string& computer) const { return dir_ / (computer + "-remote.ini"); }
  std::string PlantB(const std::string& host) const {
    return "plant-b=" + std::string(host) + ":" + std::to_string(port_b_) + "\r\n";
  }

  void WriteConfig(const std::string& computer, const std::string& certificate, const std::string& address,
                   uint16_t service_port, uint16_t server_port, const std::string& computers) {
    dir_.Write(computer + "-remote.ini", "[Remote]\r\nAddress=" + address + "\r\nServicePort=" +
                                             std::to_string(service_port) + "\r\nServerPort=" +
                                             std::to_string(server_port) + "\r\nCertificate=" + certificate +
                                             ".crt\r\nKey=" + certificate + ".key\r\nAuthority=ca.crt\r\n[Computers]\r\n" +
                                             "plant-a=" + kHostA + ":" + std::to_string(port_a_) + "\r\n" + computers);
  }

  std::unique_ptr<Program> StartService(const std::string& computer) {
    // The runtime folder, as the login makes it: the servers it starts put their sockets there.
    std::filesystem::create_directory(dir_ / (computer + "-run"));
    auto p = std::make_unique<Program>(
        QAR_OPC_SERVICE, std::vector<std::pair<std::string, std::string>>{
                             {"QAR_REGISTRY", Registry(computer)},
                             {"QAR_REMOTE_CONFIG", Config(computer)},
                             {"QAR_SOCKET_DIR", dir_ / (computer + "-sockets")},
                             {"XDG_RUNTIME_DIR", dir_ / (computer + "-run")},
                             {"QAR_TICK_MS", "20"}});  // the server it starts sends data changes
    EXPECT_EQ(p->FirstLine().rfind("qar-opcservice: serving on", 0), 0u);
    return p;
  }

  // A connection as the explorer makes it; its data changes as "item=value", the last quality
  // of each item, its completed writes and shutdown requests as events.
  kopl::TKoplServer& Connection(const std::string& computer, const std::string& server,
                                const std::vector<std::string>& items = {"Zentrale.Status",
                                                                         "Zentrale.Station1.BA1"}) {
    s_ = std::make_unique<kopl::TKoplServer>(kopl::KoplBuild::Explorer);
    s_->SetApartment(apartment_);
    s_->SetClock(&clock_);
    s_->SetComputerName(computer);
    s_->SetServerName(server);
    s_->OnDatachange = [this](kopl::TKoplServer*, kopl::TKoplItemList& list) {
      for (kopl::TKoplItem* i : list) {
        changes_.push_back(i->ItemID() + "=" + i->GetValueStr());
        qualities_[i->ItemID()] = i->Quality();
      }
    };
    s_->OnWriteComplete = [this](kopl::TKoplServer*, kopl::TKoplItemList& list) {
      for (kopl::TKoplItem* i : list) events_.push_back("written " + i->ItemID());
    };
    s_->OnServerShutdown = [this](kopl::TKoplServer*, const std::string&) { events_.push_back("shutdown"); };
    kopl::TKoplGroup& g = s_->OPCGroups().Add("Station1");
    g.SetUpdateRate(50);
    for (const std::string& item : items) g.OPCItems().Add(item);
    return *s_;
  }

  bool AwaitChange(const std::string& change) { return AwaitIn(changes_, change); }
  bool AwaitEvent(const std::string& event) { return AwaitIn(events_, event); }
  bool AwaitIn(const std::vector<std::string>& seen, const std::string& what) {
    return apartment_.RunUntil([&] { return std::find(seen.begin(), seen.end(), what) != seen.end(); }, 20s);
  }

  static std::string Entries(kopl::TKoplServerBrowser& b) {
    std::string out;
    for (int i = 0; i < b.GetCount(); ++i) {
      out += b[i].ComputerName + ":" + b[i].ProgID + "=" + std::to_string(b[i].ServerType) + " ";
    }
    return out;
  }

  platform::testing::TempDir dir_;
  com::testing::TestPki pki_{dir_.Path()};
  uint16_t port_a_ = 0, port_b_ = 0, server_port_b_ = 0;
  std::unique_ptr<Program> service_a_, service_b_;
  com::Apartment apartment_;
  platform::ManualClock clock_;
  std::unique_ptr<kopl::TKoplServer> s_;
  std::vector<std::string> changes_;
  std::map<std::string, int32_t> qualities_;
  std::vector<std::string> events_;
  std::vector<std::string> logged_;
};

TEST_F(TwoComputersTest, EachComputerListsItsOwnServersByCategory) {
  struct Row {
    const char* computer;
    std::string entries;
  } rows[] = {
      {"plant-b", "plant-b:Qar.Fake.1=3 plant-b:Vendor.Alarms.1=4 "},
      {"", ":Vendor.Local.1=1 "},
      // By name, plant-a answers through its own service (this test host has another name),
      // from the same registry as the direct look.
      {"PLANT-A", "PLANT-A:Vendor.Local.1=1 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.computer);
    kopl::TKoplServerBrowser b;
    b.ComputerName = row.computer;
    b.Search();
    EXPECT_EQ(Entries(b), row.entries);
  }
}

TEST_F(TwoComputersTest, ConnectsByClsidAndComputerNameThenReadsAndWrites) {
  kopl::TKoplServer& s = Connection("plant-b", kFakeClsidText);
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  ASSERT_TRUE(AwaitChange("Zentrale.Station1.BA1=0"));
  kopl::TKoplItem& output = s.OPCGroups()[0].OPCItems()[1];
  output.WriteSync(com::Variant::I4(1));
  EXPECT_TRUE(AwaitChange("Zentrale.Station1.BA1=1"));
  // The server runs on plant-b, started there by its service.
  auto running = com::FindRunningServer(com::testing::kFakeClsid, platform::Registry(Registry("b")));
  ASSERT_TRUE(running);
  EXPECT_NE(running->remote_port, 0);
  EXPECT_FALSE(com::FindRunningServer(com::testing::kFakeClsid, platform::Registry(Registry("a"))));
}

TEST_F(TwoComputersTest, AProgIdIsResolvedOnTheClientsComputer) {
  // plant-a does not know plant-b's ProgID ...
  kopl::TKoplServer& s = Connection("plant-b", "Qar.Fake.1");
  EXPECT_THROW(s.SetActive(true), kopl::EOPCException);
  EXPECT_FALSE(s.Active());
  // ... until it is registered here too, for the same class.
  RegisterClass(Registry("a"), com::testing::kFakeClsid, "Qar.Fake.1", "Fake server", {}, "");
  s.SetActive(true);
  EXPECT_TRUE(s.Active());
  EXPECT_TRUE(AwaitChange("Zentrale.Station1.BA1=0"));
}

TEST_F(TwoComputersTest, AClientWithoutAValidCertificateIsRefused) {
  WriteConfig("a", "intruder", kHostA, port_a_, 0, PlantB(kHostB));
  kopl::TKoplServerBrowser b;
  b.ComputerName = "plant-b";
  try {
    b.Search();
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), com::E_ACCESSDENIED);
  }
  kopl::TKoplServer& s = Connection("plant-b", kFakeClsidText);
  try {
    s.SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), com::E_ACCESSDENIED);
    // The user reads why, not only that access was denied.
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("plant-b"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(s.Active());
  ASSERT_FALSE(logged_.empty());
  EXPECT_NE(logged_.back().find("plant-b"), std::string::npos) << logged_.back();
  // Nothing was started on plant-b.
  EXPECT_FALSE(com::FindRunningServer(com::testing::kFakeClsid, platform::Registry(Registry("b"))));
}

TEST_F(TwoComputersTest, ASecondServiceOnTheSameConfigurationStopsAndSaysSo) {
  Program second(QAR_OPC_SERVICE, {{"QAR_REGISTRY", Registry("b")},
                                   {"QAR_REMOTE_CONFIG", Config("b")},
                                   {"QAR_SOCKET_DIR", dir_ / "b-sockets"}});
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.ExitCode(), 1);
  EXPECT_NE(second.Errors().find(std::string(kHostB) + ":" + std::to_string(port_b_) + " (is the port free"),
            std::string::npos)
      << second.Errors();
  // The first one still answers.
  kopl::TKoplServerBrowser b;
  b.ComputerName = "plant-b";
  b.Search();
  EXPECT_NE(Entries(b).find("Qar.Fake.1"), std::string::npos) << Entries(b);
}

TEST_F(TwoComputersTest, ADroppedCallGivesTheDisconnectionAndTheClientConnectsAgain) {
  // plant-a reaches plant-b through a piece of network that can fail.
  const char* relay_host = "127.0.0.4";
  TcpRelay relay(relay_host, kHostB, {port_b_, server_port_b_});
  ASSERT_TRUE(relay.Ok());
  WriteConfig("a", "plant-a", kHostA, port_a_, 0, PlantB(relay_host));

  kopl::TKoplServer& s = Connection("plant-b", kFakeClsidText);
  kopl::TKoplGroup& group = s.OPCGroups()[0];
  group.SetIsActive(false);  // no data changes: the next bytes on the wire are the write's
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  kopl::TKoplItem& output = group.OPCItems()[1];

  relay.CutOnNextRequest();
  try {
    output.WriteSync(com::Variant::I4(1));
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), com::RPC_E_DISCONNECTED);
  }
  EXPECT_EQ(relay.Cuts(), 1);

  s.SetActive(false);
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  group.SetIsActive(true);
  output.WriteSync(com::Variant::I4(1));
  EXPECT_TRUE(AwaitChange("Zentrale.Station1.BA1=1"));
}

// plant-b's server is ostrel-host in a server folder there, registered in plant-b's registry and
// polling the simulator's network; plant-b's service starts it for the client on plant-a.
TEST_F(TwoComputersTest, TheHostOnTheOtherComputerServesReadsWritesAndSaysWhenItStops) {
  InstalledHost folder;
  folder.WriteIni();
  Program registration(folder.Program(), {{"QAR_REGISTRY", Registry("b")}}, {"-REGSERVER"});
  ASSERT_EQ(registration.ExitCode(), 0) << registration.Errors();
  radiosim::testing::SimulatorProcess sim(folder.Folder(), {"--radio-delay", "0"});
  ASSERT_TRUE(sim.Start()) << sim.Error();

  kopl::TKoplServerBrowser b;
  b.ComputerName = "plant-b";
  b.Search();
  // Listed by the ProgID its class names, that of the version.
  std::string clsid;
  for (int i = 0; i < b.GetCount(); ++i) {
    if (b[i].ProgID == std::string(kOstrelProgId) + ".1" && b[i].ServerType == (kopl::svr_DA10 | kopl::svr_DA20))
      clsid = b[i].CLSID;
  }
  ASSERT_EQ(clsid, com::GuidToString(kOstrelClsid)) << Entries(b);

  kopl::TKoplServer& s = Connection("plant-b", clsid, {"ZFM1.Pumpe.Druck", "ZFM1.Pumpe.A3"});
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  ASSERT_TRUE(apartment_.RunUntil([&] { return qualities_["ZFM1.Pumpe.Druck"] == com::OPC_QUALITY_GOOD; }, 20s))
      << "no good pressure value";
  s.OPCGroups()[0].OPCItems()[1].WriteAsync(com::Variant::I4(1));
  ASSERT_TRUE(AwaitEvent("written ZFM1.Pumpe.A3"));
  ASSERT_TRUE(AwaitChange("ZFM1.Pumpe.A3=1")) << "the station never confirmed the output";
  EXPECT_EQ(sim.Registers("Pumpe", 2).at(0) & 8, 8);

  auto running = com::FindRunningServer(kOstrelClsid, platform::Registry(Registry("b")));
  ASSERT_TRUE(running);
  EXPECT_NE(running->remote_port, 0);
  EXPECT_EQ(running->endpoint.rfind("unix:" + dir_ / "b-run/qar/", 0), 0u) << running->endpoint;
  kill(static_cast<pid_t>(running->pid), SIGTERM);
  EXPECT_TRUE(AwaitEvent("shutdown"));
  EXPECT_TRUE(AwaitExit(running->pid));
  EXPECT_FALSE(com::FindRunningServer(kOstrelClsid, platform::Registry(Registry("b"))));
}

// plant-b's host cannot open its serial port (the simulator does not run): the client on plant-a
// reads the host's own reason in its message, not only that the server did not start.
TEST_F(TwoComputersTest, AHostThatCannotStartOnTheOtherComputerSaysWhyToTheClient) {
  InstalledHost folder;
  folder.WriteIni();
  Program registration(folder.Program(), {{"QAR_REGISTRY", Registry("b")}}, {"-REGSERVER"});
  ASSERT_EQ(registration.ExitCode(), 0) << registration.Errors();
  kopl::TKoplServer& s = Connection("plant-b", com::GuidToString(kOstrelClsid));
  try {
    s.SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), com::CO_E_SERVER_EXEC_FAILURE);
    EXPECT_NE(std::string(e.what()).find("OPC-Server could not be started!"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(s.Active());
}

// A program that cannot use its certificate stops with a clear error instead of listening
// without protection.
TEST(CertificateTroubleTest, ServiceAndServerStopAndSaySo) {
  platform::testing::TempDir dir;
  const char kPem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  dir.Write("ca.crt", kPem);
  dir.Write("me.crt", kPem);
  dir.Write("me.key", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
  dir.Write("notes.txt", "remember to make a key");
  struct Row {
    const char* label;
    const char* certificate;
    const char* key;
    std::string text;  // part of what the program says
  } rows[] = {
      {"certificate missing", "gone.crt", "me.key", "cannot read " + dir / "gone.crt"},
      {"key is no key", "me.crt", "notes.txt", dir / "notes.txt" + " (Key in [Remote]"},
  };
  for (const char* program : {QAR_OPC_SERVICE, QAR_TEST_SERVER}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(program) + ": " + row.label);
      dir.Write("remote.ini", std::string("[Remote]\r\nAddress=127.0.0.1\r\nServicePort=1\r\nCertificate=") +
                                  row.certificate + "\r\nKey=" + row.key + "\r\nAuthority=ca.crt\r\n");
      Program p(program, {{"QAR_REMOTE_CONFIG", dir / "remote.ini"},
                          {"QAR_REGISTRY", dir / "registry"},
                          {"QAR_SOCKET_DIR", dir / "sockets"}});
      ASSERT_TRUE(p.Started());
      EXPECT_EQ(p.ExitCode(), 1);
      EXPECT_NE(p.Errors().find(row.text), std::string::npos) << p.Errors();
      EXPECT_FALSE(com::FindRunningServer(com::testing::kFakeClsid, platform::Registry(dir / "registry")));
    }
  }
}

TEST(RemoteAccessOffTest, TheServiceSaysWhyItDoesNotStart) {
  platform::testing::TempDir dir;
  Program p(QAR_OPC_SERVICE, {{"QAR_REMOTE_CONFIG", dir / "remote.ini"}});
  EXPECT_EQ(p.ExitCode(), 1);
  EXPECT_NE(p.Errors().find("remote access is off: " + dir / "remote.ini" + " does not exist"), std::string::npos)
      << p.Errors();
}

}  // namespace
}  // namespace host::testing
