#include "platform/com/rpc/socket_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace platform::com::rpc {

namespace {

// How often a Unix socket's file is looked at.
constexpr auto kFileWatch = std::chrono::seconds(1);

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The descriptors below which a connection may lie: the soft limit less what stays free.
size_t DescriptorBound() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const size_t soft = static_cast<size_t>(limit.rlim_cur);
  return soft - std::min(SocketListener::kReservedDescriptors, soft / 4);
}

size_t SoftLimit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<size_t>(limit.rlim_cur) : 0;
}

bool ShortOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// A connection's descriptor is the transport library's from the moment it is made: that library
// reads, writes and closes it where ThreadSanitizer does not look. So this code makes and
// examines it only by bare system calls, which the sanitizer does not watch either; a making
// it had seen, with the close unseen, would later look raced with whatever file of this process
// gets the same number.
int AcceptQuietly(int fd, sockaddr_storage* peer, socklen_t* length) {
  *length = sizeof *peer;
  return static_cast<int>(
      syscall(SYS_accept4, fd, reinterpret_cast<sockaddr*>(peer), length, SOCK_NONBLOCK | SOCK_CLOEXEC));
}
bool StatQuietly(int fd, struct stat* st) { return syscall(SYS_fstat, fd, st) == 0; }

// The transport's text for a connection's peer: "fd:<n>" for a connection handed over on a
// Unix socket, "ipv4:<address>:<port>" or "ipv6:[<address>]:<port>" for TCP (an IPv4 address
// mapped into IPv6 as IPv4).
std::string PeerText(int fd, const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return "ipv4:" + std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    const std::string port = std::to_string(ntohs(a.sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
      return "ipv4:" + std::string(text) + ":" + port;
    }
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    std::string host = text;
    if (a.sin6_scope_id != 0) host += "%25" + std::to_string(a.sin6_scope_id);
    return "ipv6:[" + host + "]:" + port;
  }
  return "fd:" + std::to_string(fd);
}

// A Unix socket bound at path with mode, listening; -1 with a text on failure (errno kept).
int BindUnix(const std::string& path, mode_t mode, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "the socket path " + path + " is too long";
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("cannot make a socket");
    return -1;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    *error = Errno("cannot bind " + path);
  } else if (chmod(path.c_str(), mode) != 0) {
    *error = Errno("cannot set the mode of " + path);
  } else if (listen(fd, SOMAXCONN) != 0) {
    *error = Errno("cannot listen on " + path);
  } else {
    return fd;
  }
  const int kept = errno;
  close(fd);
  errno = kept;
  return -1;
}

bool WakePipe(int wake[2], std::string* error) {
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  *error = Errno("cannot make a pipe");
  return false;
}

}  // namespace

std::unique_ptr<SocketListener> SocketListener::OpenUnix(const std::string& path, mode_t mode, std::string* error) {
  const int fd = BindUnix(path, mode, error);
  if (fd < 0) return nullptr;
  struct stat st {};
  int wake[2];
  if (stat(path.c_str(), &st) != 0) {
    *error = Errno("cannot examine " + path);
  } else if (WakePipe(wake, error)) {
    std::unique_ptr<SocketListener> l(new SocketListener(fd, wake[0], wake[1], path, 0));
    l->mode_ = mode;
    l->file_device_ = st.st_dev;
    l->file_inode_ = st.st_ino;
    return l;
  }
  close(fd);
  return nullptr;
}

std::unique_ptr<SocketListener> SocketListener::OpenTcp(const sockaddr* address, socklen_t length,
                                                        std::string* error) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("cannot make a socket");
    return nullptr;
  }
  // A restarted server gets its port back while connections of the last one linger; no second
  // process may take the port meanwhile (no SO_REUSEPORT).
  const int on = 1;
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  int wake[2];
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || bind(fd, address, length) != 0 ||
      listen(fd, SOMAXCONN) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
    *error = std::strerror(errno);
  } else if (WakePipe(wake, error)) {
    const uint16_t port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return std::unique_ptr<SocketListener>(
        new SocketListener(fd, wake[0], wake[1], "TCP port " + std::to_string(port), port));
  }
  close(fd);
  return nullptr;
}

SocketListener::SocketListener(int fd, int wake_read, int wake_write, std::string name, uint16_t port)
    : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), name_(std::move(name)), port_(port) {}

SocketListener::~SocketListener() {
  Stop();
  close(fd_);
  close(wake_read_);
  close(wake_write_);
}

void SocketListener::Start(std::function<void(int fd)> take, Log log, Log lost, Renew renew) {
  take_ = std::move(take);
  log_ = std::move(log);
  lost_ = std::move(lost);
  renew_ = std::move(renew);
  thread_ = std::thread([this] { Loop(); });
}

void SocketListener::Stop() {
  if (stopping_.exchange(true)) return;
  const char c = 0;
  (void)!write(wake_write_, &c, 1);
  if (thread_.joinable()) thread_.join();
}

bool SocketListener::Pause(int ms) {
  pollfd wake{wake_read_, POLLIN, 0};
  poll(&wake, 1, ms);
  return stopping_;
}

bool SocketListener::StillOpen(int fd, const Taken& t) const {
  struct stat st {};
  return t.inode != 0 && StatQuietly(fd, &st) && S_ISSOCK(st.st_mode) && st.st_dev == t.device &&
         st.st_ino == t.inode;
}

void SocketListener::EndConnections() {
  std::lock_guard lock(taken_mutex_);
  for (size_t fd = 0; fd < taken_.size(); ++fd) {
    if (StillOpen(static_cast<int>(fd), taken_[fd])) shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
}

bool SocketListener::EndConnection(const std::string& peer) {
  std::lock_guard lock(taken_mutex_);
  for (size_t fd = 0; fd < taken_.size(); ++fd) {
    if (taken_[fd].peer == peer && StillOpen(static_cast<int>(fd), taken_[fd])) {
      shutdown(static_cast<int>(fd), SHUT_RDWR);
      return true;
    }
  }
  return false;
}

void SocketListener::Loop() {
  // One line for each time connections could not be taken, until one is taken again.
  bool short_told = false;
  int pause_ms = 1;
  auto watched = std::chrono::steady_clock::now();
  while (!stopping_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int timeout = file_inode_ ? static_cast<int>(std::chrono::milliseconds(kFileWatch).count()) : -1;
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (lost_) lost_(Errno("cannot wait for client connections on " + name_));
      return;
    }
    if (stopping_ || fds[1].revents) return;
    if (file_inode_ && std::chrono::steady_clock::now() - watched >= kFileWatch) {
      watched = std::chrono::steady_clock::now();
      if (!KeepFile()) return;
      continue;  // the socket may be another one now
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      if (lost_) lost_("the socket " + name_ + " takes no client connections any more");
      return;
    }
    if ((fds[0].revents & POLLIN) && !AcceptWaiting(&short_told, &pause_ms)) return;
  }
}

bool SocketListener::AcceptWaiting(bool* short_told, int* pause_ms) {
  auto tell_short = [&](const std::string& text) {
    if (!*short_told && log_) log_(text);
    *short_told = true;
  };
  // A stop is looked at between connections too: clients that keep connecting must not hold it up.
  while (!stopping_) {
    sockaddr_storage peer{};
    socklen_t peer_length;
    const int c = AcceptQuietly(fd_, &peer, &peer_length);
    if (c >= 0) {
      const size_t bound = DescriptorBound();
      if (static_cast<size_t>(c) >= bound) {
        close(c);
        tell_short("file descriptors run short: client connections are refused while " + std::to_string(c + 1) +
                   " of " + std::to_string(SoftLimit()) + " are in use (the server keeps " +
                   std::to_string(SoftLimit() - bound) + " for its own files)");
        continue;
      }
      *short_told = false;
      *pause_ms = 1;
      struct stat st {};
      StatQuietly(c, &st);
      {
        std::lock_guard lock(taken_mutex_);
        if (taken_.size() <= static_cast<size_t>(c)) taken_.resize(static_cast<size_t>(c) + 1);
        taken_[static_cast<size_t>(c)] = {st.st_dev, st.st_ino, PeerText(c, peer)};
      }
      take_(c);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (ShortOfDescriptors(errno)) {
      // The waiting connections stay queued on the socket; they are taken once descriptors
      // are free again.
      tell_short(Errno("no file descriptor is free for a client connection") + "; connections wait until one is");
      if (Pause(*pause_ms)) return false;
      *pause_ms = std::min(*pause_ms * 2, 50);
      return true;
    }
    if (lost_) lost_(Errno("cannot take client connections on " + name_));
    return false;
  }
  return false;
}

bool SocketListener::KeepFile() {
  struct stat st {};
  if (stat(name_.c_str(), &st) == 0 && st.st_dev == file_device_ && st.st_ino == file_inode_) return true;
  std::string why;
  if (!renew_) {
    why = "the socket file " + name_ + " is gone";
  } else if (renew_(&why)) {
    const int fd = BindUnix(name_, mode_, &why);
    if (fd < 0 && ShortOfDescriptors(errno)) return true;  // tried again at the next look
    if (fd >= 0 && stat(name_.c_str(), &st) == 0) {
      close(fd_);
      fd_ = fd;
      file_device_ = st.st_dev;
      file_inode_ = st.st_ino;
      if (log_) log_("the socket file " + name_ + " was gone; a new one serves");
      return true;
    }
    if (fd >= 0) {
      why = Errno("cannot examine " + name_);
      close(fd);
    }
    why = "the socket file " + name_ + " is gone and cannot be made anew: " + why;
  } else {
    why = "the socket file " + name_ + " is gone, and " + why;
  }
  if (lost_) lost_(why);
  return false;
}

}  // namespace platform::com::rpc
