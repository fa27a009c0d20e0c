// ostrel-host (installed in a folder of its own, the real server library in DEMO mode) against
// clients that hold it up or take what it has, each figure for an older host program first when
// one is given, then for the built one:
// 1. SIGTERM until the host has ended, behind a client with a group of 30 000 items at the
//    fastest rate that reads a refresh after another and is stopped (SIGSTOP) 2 s before;
// 2. with remote access on 127.0.0.1 and the host's limit of open files at 1024: 1100 plain TCP
//    connections to its TLS port, held until the host took what it could, closed; then the
//    time until a client with a valid certificate has its first GetStatus answered;
// 3. the host's RSS before, during and 30 s after one connection of its Unix socket opened
//    20 000 GetStatus calls that it never let the host answer (a receive window of 0);
// 4. the time from removing the host's runtime folder until a new client's activation is
//    served.
// "never" is a figure that did not come within 60 s.
// Run: build/bench/bench_host_hostile [older ostrel-host] [parts, 1 to 4; all without]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/service/tests/program.h"
#include "host/tests/installed_host.h"
#include "host/tests/raw_client.h"
#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/com/opc_da.h"
#include "platform/com/rpc/channel.h"
#include "platform/com/rpc/client.h"
#include "platform/com/rpc/remote_config.h"
#include "platform/com/testing/raw_http2.h"
#include "platform/com/testing/test_pki.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace com = platform::com;
namespace pb = qar::com;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using host::testing::InstalledHost;
using host::testing::RawClient;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Figure(double ms) {
  char text[64];
  if (ms < 0) return "never";
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// A host of its own in DEMO mode, the given program in place of the built one ("" keeps it).
struct Host {
  platform::testing::TempDir registry;
  std::unique_ptr<InstalledHost> in;
  uint32_t pid = 0;

  explicit Host(const std::string& program) {
    setenv("QAR_REGISTRY", (registry / "registry").c_str(), 1);
    in = std::make_unique<InstalledHost>();
    if (!program.empty()) platform::testing::PlaceFile(program, in->Folder() + "ostrel-host");
    in->WriteIni();
    in->Write("DEMO", "");
    if (in->Run({"-REGSERVER"}).exit_code != 0 || !in->Spawn({})) {
      std::fprintf(stderr, "the host did not start\n");
      std::exit(1);
    }
    pid = *in->RunningPid();
  }
  com::RunningServer Running() const { return *com::FindRunningServer(host::testing::kOstrelClsid); }
  std::string SocketPath() const { return Running().endpoint.substr(5); }
  double RssMb() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
  }
};

// 1.
double StopBehindStoppedClient(const std::string& program) {
  Host h(program);
  host::testing::Program reader(REFRESH_READER, {}, {h.Running().endpoint, "30000"});
  if (reader.FirstLine(120s) != "reading") return -2;
  host::testing::ScopedStop stopped(static_cast<uint32_t>(reader.Pid()));
  std::this_thread::sleep_for(2s);
  const auto t0 = Steady::now();
  const int code = h.in->Terminate();  // SIGKILL after a minute
  return code == -1 ? -1 : Ms(Steady::now() - t0);
}

// 2.
double TlsAfterFlood(const std::string& program) {
  platform::testing::TempDir dir;
  com::testing::TestPki pki(dir.Path());
  if (!pki.Ok() || !pki.Issue("plant")) return -2;
  dir.Write("remote.ini", "[Remote]\r\nAddress=127.0.0.1\r\nServerPort=0\r\nCertificate=plant.crt\r\nKey=plant.key\r\n"
                          "Authority=ca.crt\r\n");
  setenv("QAR_REMOTE_CONFIG", (dir / "remote.ini").c_str(), 1);
  Host h(program);
  unsetenv("QAR_REMOTE_CONFIG");
  const uint16_t port = h.Running().remote_port;
  const rlimit limit{1024, 1024};
  prlimit(pid_t(h.pid), RLIMIT_NOFILE, &limit, nullptr);
  std::vector<int> flood;
  for (int i = 0; i < 1100; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      flood.push_back(fd);
    } else if (fd >= 0) {
      close(fd);
    }
  }
  auto descriptors = [&] {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(h.pid) + "/fd", ec);
    return ec ? 0 : std::distance(it, std::filesystem::directory_iterator());
  };
  for (const auto end = Steady::now() + 10s; descriptors() < 900 && Steady::now() < end;)
    std::this_thread::sleep_for(10ms);
  for (int fd : flood) close(fd);
  com::rpc::RemoteConfig c;
  c.tls = {pki.Certificate("plant"), pki.Key("plant"), pki.Authority()};
  com::rpc::TlsMaterial tls;
  std::string error;
  com::rpc::LoadTlsMaterial(c, &tls, &error);
  const auto t0 = Steady::now();
  while (Steady::now() - t0 < 60s) {
    RawClient raw("ipv4:127.0.0.1:" + std::to_string(port), com::rpc::ClientTlsCredentials(tls), "plant", 10s);
    pb::GetStatusReply status;
    if (!raw.session.empty() && raw.Call(&RawClient::Stub::GetStatus, pb::Empty(), &status, 10s).ok())
      return Ms(Steady::now() - t0);
  }
  return -1;
}

// 3.
struct Rss {
  double before = 0, during = 0, after = 0;
};
Rss UnreadStreams(const std::string& program) {
  Host h(program);
  Rss rss;
  RawClient session(h.Running().endpoint);
  std::this_thread::sleep_for(2s);
  rss.before = h.RssMb();
  {
    com::testing::RawHttp2 raw(h.SocketPath());
    raw.Greet();
    for (int i = 0; i < 20000 && raw.Call("/qar.com.OpcServer/GetStatus", "", session.session); ++i) {
    }
    std::this_thread::sleep_for(5s);
    rss.during = h.RssMb();
  }
  std::this_thread::sleep_for(30s);
  rss.after = h.RssMb();
  return rss;
}

// 4.
double ServedAfterTheFolderWasRemoved(const std::string& program) {
  Host h(program);
  std::filesystem::remove_all(std::filesystem::path(h.SocketPath()).parent_path());
  const auto t0 = Steady::now();
  while (Steady::now() - t0 < 60s) {
    com::Apartment apartment;
    com::rpc::ActivationOptions o;
    o.apartment = &apartment;
    o.start_timeout_ms = 5000;
    std::shared_ptr<com::IUnknown> unk;
    std::string error;
    com::OPCSERVERSTATUS status;
    if (com::SUCCEEDED(com::rpc::CreateServerByName(host::testing::kOstrelProgId, o, &unk, &error)) &&
        com::Query<com::IOPCServer>(unk)->GetStatus(&status) == com::S_OK) {
      return Ms(Steady::now() - t0);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  setrlimit(RLIMIT_NOFILE, &own);
  std::vector<std::string> programs = {""};
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].find('/') != std::string::npos) {
    programs.insert(programs.begin(), args[0]);
    args.erase(args.begin());
  }
  auto wanted = [&](const std::string& n) { return args.empty() || std::count(args.begin(), args.end(), n); };
  auto side_by_side = [&](const std::string& what, const std::function<std::string(const std::string&)>& measure) {
    std::string line = what + ": ";
    for (size_t i = 0; i < programs.size(); ++i) {
      if (i) line += " -> ";
      line += measure(programs[i]);
      std::fflush(stdout);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  if (programs.size() > 1) std::printf("older host %s -> the built one\n", programs[0].c_str());
  if (wanted("1")) {
    side_by_side("1. SIGTERM until the host ended, behind a stopped client of 30 000 items",
                 [](const std::string& p) { return Figure(StopBehindStoppedClient(p)); });
  }
  if (wanted("2")) {
    side_by_side("2. first GetStatus of a valid TLS client after a plain TCP flood took every descriptor",
                 [](const std::string& p) { return Figure(TlsAfterFlood(p)); });
  }
  if (wanted("3")) {
    side_by_side("3. host RSS before / during / 30 s after 20 000 unanswered calls on one connection",
                 [](const std::string& p) {
                   const Rss r = UnreadStreams(p);
                   char text[96];
                   std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f MB", r.before, r.during, r.after);
                   return std::string(text);
                 });
  }
  if (wanted("4")) {
    side_by_side("4. removal of the runtime folder until a new client is served",
                 [](const std::string& p) { return Figure(ServedAfterTheFolderWasRemoved(p)); });
  }
  return 0;
}
