// ostrel-host against clients that send what no sound client would: invented format names by
// the thousand, browse filters of megabytes, a burst of refreshes from a client that is then
// killed, a client stopped in the middle of a large write, and peers of the TLS port that speak
// no TLS. Other clients must be served all the same, and the host must end when told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/service/tests/program.h"
#include "host/tests/installed_host.h"
#include "host/tests/raw_client.h"
#include "platform/com/class_registry.h"
#include "platform/com/data_object.h"
#include "platform/com/opc_da.h"
#include "platform/com/rpc/channel.h"
#include "platform/com/rpc/client.h"
#include "platform/com/rpc/remote_config.h"
#include "platform/com/testing/recording_sink.h"
#include "platform/com/testing/test_pki.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;
namespace com = platform::com;
namespace pb = qar::com;
using Stub = RawClient::Stub;

class JunkRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    in_.WriteIni();
    in_.Write("DEMO", "");  // no line work needed
    ASSERT_EQ(in_.Run({"-REGSERVER"}).exit_code, 0);
    ASSERT_TRUE(in_.Spawn({}));
    auto running = com::FindRunningServer(kOstrelClsid);
    ASSERT_TRUE(running);
    target_ = running->endpoint;
  }
  void TearDown() override { EXPECT_EQ(in_.Terminate(), 0); }

  InstalledHost in_;
  std::string target_;
};

// More invented names than the process's format table could ever hold, and long ones, from
// several clients: a client that comes afterwards still advises the format of its stream.
TEST_F(JunkRequests, InventedFormatNamesLeaveStreamAdviseWorking) {
  constexpr int kClients = 4, kNamesEach = 4200;
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawClient raw(target_);
      pb::DAdviseRequest req;
      req.set_group(raw.AddGroup());
      req.set_aspect(com::DVASPECT_CONTENT);
      req.set_lindex(-1);
      req.set_tymed(com::TYMED_HGLOBAL);
      req.set_sink(1);
      for (int i = 0; i < kNamesEach; ++i) {
        // A few names of a megabyte among the short ones.
        req.set_format(i % 1000 == 0 ? std::string(1 << 20, char('a' + c)) + std::to_string(i)
                                     : "INVENTED-" + std::to_string(c) + "-" + std::to_string(i));
        pb::AdviseReply rep;
        const bool answered = raw.Call(&Stub::DAdvise, req, &rep).ok();
        (answered && rep.hr() == com::DV_E_FORMATETC ? refused : other)++;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused, kClients * kNamesEach);
  EXPECT_EQ(other, 0);

  // A fresh client of the client library, as a DA 1.0 client would advise.
  com::Apartment apartment;
  com::rpc::ActivationOptions o;
  o.apartment = &apartment;
  o.start_timeout_ms = 30000;
  std::shared_ptr<com::IUnknown> unk;
  std::string error;
  ASSERT_EQ(com::rpc::CreateServerByName(kOstrelProgId, o, &unk, &error), com::S_OK) << error;
  com::OPCHANDLE handle;
  com::DWORD rate;
  std::shared_ptr<com::IUnknown> group;
  ASSERT_EQ(com::Query<com::IOPCServer>(unk)->AddGroup("", com::TRUE, 100, 7, nullptr, nullptr, 0, &handle, &rate,
                                                       com::IID_IDataObject, &group),
            com::S_OK);
  com::OPCITEMDEF def;
  def.szItemID = "ZFM1.Turm.Temp";
  def.hClient = 5;
  std::vector<com::OPCITEMRESULT> results;
  std::vector<com::HRESULT> errors;
  ASSERT_EQ(com::Query<com::IOPCItemMgt>(group)->AddItems(1, &def, &results, &errors), com::S_OK);
  com::FORMATETC f;
  f.cfFormat = com::RegisterClipboardFormat(com::kOpcStmFormatDataTime);
  auto sink = std::make_shared<com::testing::RecordingSink>();
  com::DWORD connection;
  ASSERT_EQ(com::Query<com::IDataObject>(group)->DAdvise(&f, com::ADVF_PRIMEFIRST, sink, &connection), com::S_OK);
  EXPECT_TRUE(apartment.RunUntil(
      [&] { return std::any_of(sink->events.begin(), sink->events.end(), [](auto& e) { return e.kind == "stream"; }); },
      60s));
}

// Clients that browse with filters of megabytes, again and again, while another client adds
// items: the other client's call is answered (within its generous deadline) while they go on.
TEST_F(JunkRequests, LongBrowseFiltersLeaveOtherClientsServed) {
  const std::string stars(8 << 20, '*');
  std::string alternating;
  for (size_t i = 0; i < (8u << 20); i += 2) alternating += "*E";
  const struct Row {
    std::string filter;
    com::HRESULT hr;
  } rows[] = {
      {stars, com::S_OK},                                  // one "*": every item
      {"ZFM1.Pumpe.E1" + stars, com::S_OK},                // E1, E10..E19
      {std::string(8 << 20, '?'), com::E_INVALIDARG},      // longer than any item ID
      {alternating, com::E_INVALIDARG},                    // as many "E" as that
      {"[" + std::string(1 << 20, 'a'), com::OPC_E_INVALIDFILTER},  // never closed
  };
  constexpr int kBrowsers = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, wrong{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.emplace_back([&, b] {
      RawClient raw(target_);
      for (int i = b; !stop; ++i) {
        const Row& row = rows[size_t(i) % std::size(rows)];
        pb::BrowseRequest req;
        req.set_browse_type(com::OPC_FLAT);
        req.set_filter(row.filter);
        pb::StringsReply rep;
        ++sent;
        // Each browse gives up after a while, as an impatient client would; the host must
        // not go on with it.
        const grpc::Status st = raw.Call(&Stub::BrowseOPCItemIDs, req, &rep, 20s);
        if (stop) break;
        if (!st.ok() || rep.hr() != row.hr) ++wrong;
        if (row.hr == com::S_OK && !stop && st.ok() && rep.strings_size() == 0) ++wrong;
      }
    });
  }
  // The other client comes once every browser has sent a browse.
  while (sent < kBrowsers * 2) std::this_thread::yield();
  RawClient other(target_);
  const pb::ItemsRequest items = RawClient::ActiveItems(other.AddGroup(), 20, "ZFM1.Pumpe.E");
  pb::ItemResultsReply added;
  const grpc::Status st = other.Call(&Stub::AddItems, items, &added);
  stop = true;
  for (auto& t : browsers) t.join();
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(added.hr(), com::S_OK);
  EXPECT_EQ(added.results_size(), 20);
  EXPECT_EQ(wrong, 0);
}

// A client process makes a group of 100 000 items, sends refreshes of it from the device until
// they are refused (the group holds only so many) and is killed with them pending. Another
// client's refresh of a few items is still answered, and SIGTERM still ends the host.
class DeadClientRefreshes : public JunkRequests {
 protected:
  void TearDown() override {
    if (flood_ > 0) {
      kill(flood_, SIGKILL);
      waitpid(flood_, nullptr, 0);
    }
    if (!terminated_) JunkRequests::TearDown();
  }
  pid_t flood_ = -1;
  bool terminated_ = false;
};

TEST_F(DeadClientRefreshes, AnotherClientsRefreshIsAnsweredAndTheHostEnds) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string program = REFRESH_FLOOD;
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer looks at every earlier report (the transport library's, suppressed) for
  // each new one: a group of 100 000 items would keep it busy for minutes. The bound on waiting
  // refreshes does not depend on the group's size.
  const std::string group_size = "1000";
#else
  const std::string group_size = "100000";
#endif
  std::vector<std::string> args = {program, target_, group_size, "5000"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  flood_ = fork();
  ASSERT_GE(flood_, 0);
  if (flood_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // Its one line comes once it has sent its refreshes; then it is killed with them pending.
  FILE* said = fdopen(out[0], "r");
  ASSERT_NE(said, nullptr);
  int accepted = -1, refused = -1, other = -1;
  const int fields = std::fscanf(said, "accepted %d refused %d other %d", &accepted, &refused, &other);
  std::fclose(said);
  ASSERT_EQ(kill(flood_, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(flood_, &status, 0), flood_);
  flood_ = -1;
  ASSERT_EQ(fields, 3) << "the flooding client ended early with status " << status;
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);  // beyond the bound of one group
  EXPECT_LE(refused, 1);  // it stops at the first
  EXPECT_EQ(other, 0);

  RawClient raw(target_);
  const uint32_t group = raw.AddGroup();
  ASSERT_NE(group, 0u);
  const pb::ItemsRequest items = RawClient::ActiveItems(group, 5, "ZFM1.Pumpe.E");
  pb::ItemResultsReply added;
  ASSERT_TRUE(raw.Call(&Stub::AddItems, items, &added).ok());
  ASSERT_EQ(added.hr(), com::S_OK);
  ASSERT_TRUE(raw.AdviseData(group));
  constexpr uint32_t kTransaction = 77;
  pb::RefreshRequest refresh;
  refresh.set_group(group);
  refresh.set_source(com::OPC_DS_DEVICE);
  refresh.set_transaction_id(kTransaction);
  pb::AsyncReply rep;
  ASSERT_TRUE(raw.Call(&Stub::Refresh2, refresh, &rep).ok());
  ASSERT_EQ(rep.hr(), com::S_OK);
  // Its completion: a data change of the five items with the refresh's transaction.
  auto answered = std::async(std::launch::async, [&] {
    for (pb::Event e; raw.reader->Read(&e);) {
      if (e.has_data_change() && e.data_change().transaction_id() == kTransaction)
        return e.data_change().client_handles_size();
    }
    return -1;
  });
  if (answered.wait_for(120s) != std::future_status::ready) raw.stream.TryCancel();
  EXPECT_EQ(answered.get(), 5);

  terminated_ = true;
  EXPECT_EQ(in_.Terminate(), 0);  // waits for the host's end
}

// A client stopped (a frozen process, or a computer gone from the network) while a large write
// to it was on its way: SIGTERM ends the host all the same, the client still stopped.
class StoppedClient : public JunkRequests {
 protected:
  void TearDown() override {
    if (!terminated_) JunkRequests::TearDown();
  }
  bool terminated_ = false;
};

TEST_F(StoppedClient, SigtermEndsTheHostAllTheSame) {
#ifdef __SANITIZE_THREAD__
  // Each event of 30 000 items takes ThreadSanitizer seconds to build and free on a loaded
  // machine, and the stop waits for the one being built. Two of 5000 are still more than the
  // socket holds.
  const std::string items = "5000";
#else
  const std::string items = "30000";
#endif
  Program reader(REFRESH_READER, {}, {target_, items});
  ASSERT_EQ(reader.FirstLine(120s), "reading");
  ScopedStop stopped(static_cast<uint32_t>(reader.Pid()));
  ASSERT_TRUE(stopped.Stopped());
  terminated_ = true;
  EXPECT_EQ(in_.Terminate(), 0);  // waits a minute for the host's end
}

// The host with remote access on the loopback address, against peers of its TLS port that
// speak no TLS at all: they connect and say nothing.
class TlsPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.Ok()) << "openssl could not make the test authorities";
    ASSERT_TRUE(pki_.Issue("plant"));
    dir_.Write("remote.ini",
               "[Remote]\r\nAddress=127.0.0.1\r\nServerPort=0\r\nCertificate=plant.crt\r\nKey=plant.key\r\n"
               "Authority=ca.crt\r\n");
    in_.WriteIni();
    in_.Write("DEMO", "");
    ASSERT_EQ(in_.Run({"-REGSERVER"}).exit_code, 0);
    ASSERT_TRUE(in_.Spawn({}));
    auto running = com::FindRunningServer(kOstrelClsid);
    ASSERT_TRUE(running);
    ASSERT_NE(running->remote_port, 0);
    pid_ = running->pid;
    port_ = running->remote_port;
  }
  void TearDown() override { EXPECT_EQ(in_.Terminate(), 0); }

  // A plain TCP connection to the TLS port; -1 when none was made.
  int Plain() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // A client with a certificate of the authority: whether its session and a GetStatus in it
  // are answered, each within `limit`.
  bool Served(std::chrono::seconds limit) const {
    platform::com::rpc::RemoteConfig c;
    c.tls = {pki_.Certificate("plant"), pki_.Key("plant"), pki_.Authority()};
    platform::com::rpc::TlsMaterial tls;
    std::string error;
    if (!platform::com::rpc::LoadTlsMaterial(c, &tls, &error)) return false;
    RawClient raw("ipv4:127.0.0.1:" + std::to_string(port_), platform::com::rpc::ClientTlsCredentials(tls), "plant",
                  limit);
    pb::GetStatusReply status;
    return !raw.session.empty() && raw.Call(&Stub::GetStatus, pb::Empty(), &status, limit).ok();
  }
  // The descriptors the host has open.
  size_t HostDescriptors() const {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
  }

  platform::testing::TempDir dir_;
  com::testing::TestPki pki_{dir_.Path()};
  platform::testing::ScopedEnv remote_{"QAR_REMOTE_CONFIG", (dir_ / "remote.ini").c_str()};
  InstalledHost in_;
  uint32_t pid_ = 0;
  uint16_t port_ = 0;
};

// Plain connections by the hundred take every descriptor the host has, and are closed: a client
// with a valid certificate is served again.
TEST_F(TlsPort, AfterPlainConnectionsTookEveryDescriptorAValidClientIsServed) {
  const rlimit low{256, 256};
  ASSERT_EQ(prlimit(pid_t(pid_), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> flood;
  for (int i = 0; i < 300; ++i) flood.push_back(Plain());
  // Held until the host has taken what it can.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (HostDescriptors() < 150 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(HostDescriptors(), 150u);
  for (int fd : flood)
    if (fd >= 0) close(fd);
  bool served = false;
  for (const auto end = std::chrono::steady_clock::now() + 60s; !served && std::chrono::steady_clock::now() < end;)
    served = Served(10s);
  EXPECT_TRUE(served);
}

// A peer that connects and never begins its handshake gives its descriptor back soon, not after
// the minutes the transport would wait.
TEST_F(TlsPort, APeerThatNeverBeginsItsHandshakeIsClosed) {
  const int fd = Plain();
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 60000), 1);  // the close, or a minute
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
  EXPECT_TRUE(Served(60s));
}

}  // namespace
}  // namespace host::testing
