#include "platform/com/rpc/call_bounds.h"

#include <algorithm>

namespace platform::com::rpc {

std::optional<CallBounds::Excess> CallBounds::Begin(const std::string& connection) {
  std::lock_guard lock(mutex_);
  const size_t mine = ++open_[connection];
  mark_ = std::max(mark_, ++all_);
  const bool named = ended_.count(connection) > 0;
  if (named) ++ending_;
  std::optional<Excess> excess;
  // Twice the bound told: a call ends here a moment after its client saw it end and may open
  // the next.
  if (mine > 2 * per_connection_) {
    if (!named) excess = Excess{connection, mine, false};
  } else if (all_ - ending_ > total_) {
    // The calls of connections being ended go with them: they make no room for more.
    for (const auto& [c, n] : open_) {
      if (!ended_.count(c) && (!excess || n > excess->calls)) excess = Excess{c, n, true};
    }
  }
  if (excess) {
    ended_.insert(excess->connection);
    ending_ += excess->calls;
  }
  return excess;
}

bool CallBounds::End(const std::string& connection) {
  std::lock_guard lock(mutex_);
  --all_;
  if (ended_.count(connection)) --ending_;
  bool ended_now = false;  // the last call of a connection named to be ended
  auto it = open_.find(connection);
  if (it != open_.end() && --it->second == 0) {
    open_.erase(it);
    ended_now = ended_.erase(connection) > 0;
  }
  if (!ended_now && (mark_ < per_connection_ || all_ > mark_ / 2)) return false;
  mark_ = all_;
  return true;
}

size_t CallBounds::Open() const {
  std::lock_guard lock(mutex_);
  return all_;
}

}  // namespace platform::com::rpc
