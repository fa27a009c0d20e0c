// A listening socket of a server (its Unix-domain socket, or its TCP port for other computers)
// and its accept loop, which hands each client connection to the transport. It outlasts
// running out of file descriptors: while none is free it waits and tries again (said once in
// the error log, not at every try), and it takes a connection only while enough descriptors
// stay free for the server's own files, closing the others at once.
//
// It can end the connections it handed over, which the transport has no call for: a server's
// stop must not wait for a client that stopped reading, nor a connection that misbehaves stay.
// A Unix socket whose file is removed (a tmp cleaner, a logout) is noticed within a second and
// made anew at the same path. Internal to the transport.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::com::rpc {

class SocketListener {
 public:
  using Log = std::function<void(const std::string&)>;
  // Before a Unix socket is made anew: makes its folder ready again and takes the path over;
  // false, with why, when this server must not serve there any more.
  using Renew = std::function<bool(std::string* why)>;
  // Descriptors a connection leaves free (of the soft limit): the server's files, its log, its
  // registry record.
  static constexpr size_t kReservedDescriptors = 64;

  // Binds path (mode set before anyone can connect) and listens; nullptr with a text on failure.
  static std::unique_ptr<SocketListener> OpenUnix(const std::string& path, mode_t mode, std::string* error);
  // Listens on a TCP address (port 0: any free one); nullptr with a text on failure.
  static std::unique_ptr<SocketListener> OpenTcp(const sockaddr* address, socklen_t length, std::string* error);
  ~SocketListener();  // Stop()
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;

  // The TCP port it listens on; 0 for a Unix socket.
  uint16_t Port() const { return port_; }

  // Accepts on a thread of its own; take gets each connection's descriptor (non-blocking, the
  // transport's from then on). When the socket cannot take connections any more, lost is told
  // why, once, and the loop ends; so it is when a Unix socket's file is gone and renew (none:
  // not to be made anew) says no or the new one cannot be made.
  void Start(std::function<void(int fd)> take, Log log, Log lost, Renew renew = nullptr);
  // Ends the loop and closes the socket (the file stays; its owner removes it). The connections
  // it handed over stay.
  void Stop();

  // Ends (shuts down both ways) every connection it handed over that is still open; the
  // transport then finds each closed, whatever it was waiting for.
  void EndConnections();
  // Ends the open connection that the transport names peer (a call's peer text); false when it
  // is none of this listener's.
  bool EndConnection(const std::string& peer);

 private:
  // A connection handed over: the socket's identity, so that a descriptor number the transport
  // has closed and the process reused is never taken for it, and the transport's peer text.
  struct Taken {
    dev_t device = 0;
    ino_t inode = 0;
    std::string peer;
  };

  SocketListener(int fd, int wake_read, int wake_write, std::string name, uint16_t port);
  void Loop();
  // Accepts what waits; false when the loop is to end.
  bool AcceptWaiting(bool* short_told, int* pause_ms);
  // Whether the socket file is still this listener's; if not, makes it anew. False when this
  // server serves no more at the path (lost has been told).
  bool KeepFile();
  // Waits up to ms for Stop; true when stopping.
  bool Pause(int ms);
  bool StillOpen(int fd, const Taken& t) const;

  int fd_;
  const int wake_read_, wake_write_;
  const std::string name_;  // the path, or the address and port, for texts
  const uint16_t port_;
  mode_t mode_ = 0;         // of a Unix socket's file
  dev_t file_device_ = 0;   // the identity of that file
  ino_t file_inode_ = 0;
  std::function<void(int)> take_;
  Log log_, lost_;
  Renew renew_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex taken_mutex_;
  std::vector<Taken> taken_;  // by descriptor
};

}  // namespace platform::com::rpc
