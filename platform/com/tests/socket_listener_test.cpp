// The accept loop of a server's socket: when this process has no file descriptor left it waits,
// says so once, and takes the waiting connections as soon as descriptors are free; it ends the
// connections it handed over that are still open, and only those; and it makes its socket file
// anew when the file is removed.
#include "platform/com/rpc/socket_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace platform::com::rpc {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool Eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SocketListenerTest, WithoutFreeDescriptorsConnectionsWaitAndAreTakenOnceSomeAreFree) {
  platform::testing::TempDir dir;
  const std::string path = dir / "s.sock";
  std::string error;
  auto listener = SocketListener::OpenUnix(path, 0600, &error);
  ASSERT_TRUE(listener) << error;
  std::mutex mutex;
  std::vector<int> taken;
  std::vector<std::string> log, lost;
  listener->Start(
      [&](int fd) {
        std::lock_guard lock(mutex);
        taken.push_back(fd);
      },
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        log.push_back(line);
      },
      [&](const std::string& why) {
        std::lock_guard lock(mutex);
        lost.push_back(why);
      });
  constexpr int kClients = 5;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

  // Every descriptor of the process in use, under a soft limit just above what is open now.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit low = own;
  low.rlim_cur = static_cast<rlim_t>(probe + 40);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fill;
  for (int fd; (fd = dup(0)) >= 0;) fill.push_back(fd);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  for (int c : clients) ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return !log.empty();
  }));

  for (int fd : fill) close(fd);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return taken.size() == kClients;
  }));
  listener->Stop();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  std::lock_guard lock(mutex);
  ASSERT_EQ(log.size(), 1u);  // not a line per attempt
  EXPECT_NE(log[0].find("no file descriptor is free"), std::string::npos) << log[0];
  EXPECT_TRUE(lost.empty());
  for (int fd : taken) close(fd);
  for (int c : clients) close(c);
}

// A listener of the test's own and the connections it hands over.
struct Listening {
  std::unique_ptr<SocketListener> listener;
  std::mutex mutex;
  std::vector<int> taken;
  std::vector<std::string> log, lost;

  void Start(SocketListener::Renew renew = nullptr) {
    listener->Start(
        [this](int fd) {
          std::lock_guard lock(mutex);
          taken.push_back(fd);
        },
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          log.push_back(line);
        },
        [this](const std::string& why) {
          std::lock_guard lock(mutex);
          lost.push_back(why);
        },
        std::move(renew));
  }
  // The descriptor of the next connection handed over.
  int Next(size_t n) {
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return taken.size() >= n;
    }));
    std::lock_guard lock(mutex);
    return taken.size() >= n ? taken[n - 1] : -1;
  }
  ~Listening() {
    if (listener) listener->Stop();
    for (int fd : taken) close(fd);
  }
};

int ConnectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer has ended the connection (the end is there to read).
bool Ended(int fd) {
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// The transport closes a connection's descriptor, and the process gets the same number for
// another socket: ending the connections must leave that one alone.
TEST(SocketListenerTest, EndsTheConnectionsItHandedOverThatAreStillOpenAndOnlyThose) {
  platform::testing::TempDir dir;
  Listening l;
  std::string error;
  l.listener = SocketListener::OpenUnix(dir / "s.sock", 0600, &error);
  ASSERT_TRUE(l.listener) << error;
  l.Start();
  const int open_client = ConnectUnix(dir / "s.sock");
  const int open_taken = l.Next(1);
  const int closed_client = ConnectUnix(dir / "s.sock");
  const int closed_taken = l.Next(2);
  ASSERT_GE(open_taken, 0);
  ASSERT_GE(closed_taken, 0);
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  ASSERT_EQ(dup2(other[0], closed_taken), closed_taken);  // closes it and reuses its number
  close(other[0]);

  l.listener->EndConnections();
  EXPECT_TRUE(Eventually([&] { return Ended(open_client); }));
  EXPECT_EQ(send(closed_taken, "x", 1, MSG_NOSIGNAL), 1);  // still a socket that writes
  char c;
  EXPECT_EQ(recv(other[1], &c, 1, 0), 1);
  close(other[1]);
  close(open_client);
  close(closed_client);
}

// A connection is found by the peer text the transport gives its calls: on a Unix socket the
// descriptor, on TCP the peer's address and port.
TEST(SocketListenerTest, EndsOneConnectionByItsPeerText) {
  platform::testing::TempDir dir;
  struct Row {
    const char* label;
    bool tcp;
  } rows[] = {{"Unix socket", false}, {"TCP", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Listening l;
    std::string error;
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &loopback.sin_addr);
    l.listener = row.tcp ? SocketListener::OpenTcp(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback, &error)
                         : SocketListener::OpenUnix(dir / "p.sock", 0600, &error);
    ASSERT_TRUE(l.listener) << error;
    l.Start();
    auto connect_one = [&] {
      if (!row.tcp) return ConnectUnix(dir / "p.sock");
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = loopback;
      to.sin_port = htons(l.listener->Port());
      return connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? fd : -1;
    };
    const int first = connect_one(), second = connect_one();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const int second_taken = l.Next(2);
    std::string peer = "fd:" + std::to_string(second_taken);
    if (row.tcp) {
      sockaddr_in own{};
      socklen_t length = sizeof own;
      ASSERT_EQ(getsockname(second, reinterpret_cast<sockaddr*>(&own), &length), 0);
      peer = "ipv4:127.0.0.1:" + std::to_string(ntohs(own.sin_port));
    }
    EXPECT_TRUE(l.listener->EndConnection(peer));
    EXPECT_TRUE(Eventually([&] { return Ended(second); }));
    EXPECT_FALSE(Ended(first));
    EXPECT_FALSE(l.listener->EndConnection("fd:9999"));
    close(first);
    close(second);
    unlink((dir / "p.sock").c_str());
  }
}

// The socket file removed under the listener: made anew when the owner takes the path over
// again, else the owner hears that the socket is lost.
TEST(SocketListenerTest, ARemovedSocketFileIsMadeAnewOrTheSocketIsLost) {
  struct Row {
    const char* label;
    bool renew_given, renew_says;
    bool serves_again;
  } rows[] = {
      {"the owner takes the path over", true, true, true},
      {"the owner may not", true, false, false},
      {"no owner to ask", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    platform::testing::TempDir dir;
    const std::string path = dir / "r.sock";
    Listening l;
    std::string error;
    l.listener = SocketListener::OpenUnix(path, 0600, &error);
    ASSERT_TRUE(l.listener) << error;
    SocketListener::Renew renew;
    if (row.renew_given) {
      renew = [&row](std::string* why) {
        *why = "another server serves there now";
        return row.renew_says;
      };
    }
    l.Start(renew);
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (row.serves_again) {
      int client = -1;
      EXPECT_TRUE(Eventually([&] { return (client = ConnectUnix(path)) >= 0; }));
      EXPECT_GE(l.Next(1), 0);
      close(client);
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      std::lock_guard lock(l.mutex);
      ASSERT_EQ(l.log.size(), 1u);
      EXPECT_NE(l.log[0].find("a new one serves"), std::string::npos) << l.log[0];
      EXPECT_TRUE(l.lost.empty());
    } else {
      EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(l.mutex);
        return !l.lost.empty();
      }));
      std::lock_guard lock(l.mutex);
      ASSERT_EQ(l.lost.size(), 1u);
      EXPECT_NE(l.lost[0].find(path + " is gone"), std::string::npos) << l.lost[0];
    }
  }
}

}  // namespace
}  // namespace platform::com::rpc
