// The calls (HTTP/2 streams) open on a server's client connections, counted from the moment
// the transport takes one up until it is done, by connection and in all. A call whose answer the
// client never lets the server send (it reads nothing, or grants no room) keeps its memory in
// the server until its connection ends, so both counts are bounded: a connection with far more
// calls open than it was told it may have at once (a client that ignores the bound, or never
// took notice of it), and, beyond the server's bound, the connection with the most calls open,
// are to be ended. Thread-safe. Internal to the transport.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform::com::rpc {

class CallBounds {
 public:
  // per_connection: the calls a connection is told it may have open at once; total: the calls
  // all connections together may have open.
  CallBounds(size_t per_connection, size_t total) : per_connection_(per_connection), total_(total) {}

  // A connection to end, with the calls it has open and whether the server's bound (not its
  // own) was passed.
  struct Excess {
    std::string connection;
    size_t calls = 0;
    bool server_bound = false;
  };
  // A call of the connection begins. The connection to end now, if any; one already named is
  // not named again while its calls are still open.
  std::optional<Excess> Begin(const std::string& connection);
  // A call of the connection is done. True when the memory that calls freed should go back to
  // the system: a connection named to be ended has no call open any more, or the calls open
  // have halved since it last went back, from at least a connection's worth (so many ending at
  // once return it a few times, not each time).
  bool End(const std::string& connection);

  size_t Open() const;

 private:
  const size_t per_connection_, total_;
  mutable std::mutex mutex_;
  std::map<std::string, size_t> open_;  // by connection
  std::set<std::string> ended_;         // named to be ended, with calls still open
  size_t ending_ = 0;                   // the calls open on those
  size_t all_ = 0;
  size_t mark_ = 0;  // the calls open when the memory was last returned, or the most since
};

}  // namespace platform::com::rpc
