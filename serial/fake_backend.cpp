/*
 * Simulates a serial device for tests on a manual clock. The test scripts the far end through the
 * Receive calls and SetModemStatus, and DeliverDue moves due arrivals into the input queue and
 * raises event bits. Writes queue as Outgoing records that PutOnLine lays back to back at the
 * current LineRate. FinishSent retires them into written_ and calls the write handler once their
 * time has passed. Reads and drains never sleep on the clock; they advance it to the next arrival
 * or write end within their wait. One mutex guards all state, and Wake rouses both
 * condition-variable waiters and the eventfd that WaitEvent polls.
 */
#include "serial/fake_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>

#include "serial/stop_event.h"

namespace serial {

namespace {
constexpr int kFakeHandleBase = 1000;  // handles a test can tell from real descriptors
}

// epoch_ is the zero of every microsecond time on the line, so line_free_us_ and the Outgoing
// start and end times are relative to it.
FakeComBackend::FakeComBackend(platform::ManualClock* clock)
    : clock_(clock ? clock : &own_clock_), epoch_(clock_->TickMs()), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FakeComBackend::~FakeComBackend() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

uint32_t FakeComBackend::Now() const { return clock_->TickMs(); }

uint64_t FakeComBackend::NowUs() const { return uint64_t(Now() - epoch_) * 1000; }

// Rounds up, so a write counts as finished only once its last bit has passed; for example, endUs
// 1500 ends at epoch_ + 2.
uint32_t FakeComBackend::EndTick(const Outgoing& o) const { return epoch_ + uint32_t((o.endUs + 999) / 1000); }

// Each write not yet placed starts when the line is free or now, whichever is later, and keeps the
// rate it was placed with. At 9600 baud 8N1, ten bytes take (200,000,000 + 19199) / 19200 = 10417
// us.
void FakeComBackend::PutOnLine() {
  for (Outgoing& o : outgoing_) {
    if (o.onLine) continue;
    o.onLine = true;
    o.rate = rate_;
    o.startUs = std::max(line_free_us_, NowUs());
    o.endUs = o.startUs + o.rate.TimeUs(o.bytes.size());
    line_free_us_ = o.endUs;
  }
}

// Writes held back by BlockOutput count in full. A write on the line counts what its rate has not
// yet carried; without a rate, CharsIn is unbounded and the whole write counts as gone.
size_t FakeComBackend::Unsent() const {
  const uint64_t now = NowUs();
  size_t n = 0;
  for (const Outgoing& o : outgoing_) {
    uint64_t gone = 0;
    if (o.onLine && now >= o.endUs) gone = o.bytes.size();
    else if (o.onLine && now > o.startUs) gone = std::min<uint64_t>(o.bytes.size(), o.rate.CharsIn(now - o.startUs));
    n += o.bytes.size() - size_t(gone);
  }
  return n;
}

// Retires finished writes in order. The handler is copied under the lock and called with the lock
// released, so it can call back into the fake, for example to script a reply. The return value
// tells callers to look at the state again.
bool FakeComBackend::FinishSent(std::unique_lock<std::mutex>& lock) {
  bool finished = false;
  while (!outgoing_.empty() && outgoing_.front().onLine && int32_t(Now() - EndTick(outgoing_.front())) >= 0) {
    std::string bytes = std::move(outgoing_.front().bytes);
    outgoing_.pop_front();
    written_ += bytes;
    if (outgoing_.empty()) Raise(kEvTxEmpty);
    WriteHandler handler = write_handler_;
    finished = true;
    lock.unlock();
    Wake();
    if (handler) handler(*this, bytes);
    lock.lock();
  }
  return finished;
}

// Only the front write matters, since writes on the line end in order. Ticks are compared as
// signed differences so that the comparison survives a wrap of the tick counter.
bool FakeComBackend::NextEvent(uint32_t& tick) const {
  bool any = false;
  auto take = [&](uint32_t t) {
    if (!any || int32_t(t - tick) < 0) tick = t;
    any = true;
  };
  if (!arrivals_.empty()) take(arrivals_.front().at);
  if (!outgoing_.empty() && outgoing_.front().onLine) take(EndTick(outgoing_.front()));
  return any;
}

// Example: with a 50 ms wait and the next event 30 ms ahead, the clock moves 30 ms and 20 ms of
// the wait are left. An event beyond the wait, or no event at all, leaves the clock alone and
// returns false.
bool FakeComBackend::AdvanceToNextEvent(uint32_t& waitMs) {
  uint32_t tick;
  if (!NextEvent(tick)) return false;
  const int32_t ahead = int32_t(tick - Now());
  const uint32_t until = ahead > 0 ? uint32_t(ahead) : 0;
  if (waitMs != kWaitForever && until > waitMs) return false;
  clock_->Advance(std::chrono::milliseconds(until));
  if (waitMs != kWaitForever) waitMs -= until;
  return true;
}

int FakeComBackend::Failure(FakeOp op) const {
  auto it = failures_.find(op);
  return it == failures_.end() ? 0 : it->second;
}

// Writing to the eventfd raises its counter, which WaitEvent's poll sees; the condition variable
// only wakes ReadSome and Drain.
void FakeComBackend::Wake() {
  cv_.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

// Callers hold mutex_; bits collect until WaitEvent takes the masked ones.
void FakeComBackend::Raise(uint32_t events) { pending_events_ |= events; }

void FakeComBackend::Schedule(Arrival a) {
  {
    std::lock_guard lock(mutex_);
    // The upper bound puts an arrival after any others due at the same tick, so arrivals at one
    // tick keep the order they were scheduled in. DeliverDue then lands arrivals with a zero delay
    // at once.
    auto pos = std::upper_bound(arrivals_.begin(), arrivals_.end(), a.at,
                                [this](uint32_t at, const Arrival& x) { return int32_t(at - x.at) < 0; });
    arrivals_.insert(pos, std::move(a));
    DeliverDue();
  }
  Wake();
}

void FakeComBackend::DeliverDue() {
  const uint32_t now = Now();
  // Due arrivals are dropped while the device is closed or lost.
  while (!arrivals_.empty() && int32_t(now - arrivals_.front().at) >= 0) {
    Arrival a = std::move(arrivals_.front());
    arrivals_.pop_front();
    if (!open_ || lost_) continue;  // nobody listens
    errors_ |= a.flags;
    if (a.isBreak) Raise(kEvBreak);
    if (a.flags & (kCeFrame | kCeRxParity | kCeOverrun | kCeRxOver)) Raise(kEvErr);
    if (a.bytes.empty()) continue;
    // Bytes received with a frame or parity error become ErrorChar when kDcbErrorChar is set; an
    // EvtChar of 0 never raises kEvRxFlag.
    const bool replace = (a.flags & (kCeFrame | kCeRxParity)) && (dcb_.Flags & kDcbErrorChar);
    for (char c : a.bytes) {
      queue_.push_back(replace ? char(dcb_.ErrorChar) : c);
      if (uint8_t(c) == dcb_.EvtChar && dcb_.EvtChar != 0) Raise(kEvRxFlag);
    }
    Raise(kEvRxChar);
    // Raised at 80 percent of the input size; for example, an input size of 100 with 80 bytes
    // queued gives 400 >= 400.
    if (input_size_ && queue_.size() * 5 >= size_t(input_size_) * 4) Raise(kEvRx80Full);
  }
}

// --- the other end ---

void FakeComBackend::Receive(std::string_view bytes, uint32_t afterMs) {
  Schedule({Now() + afterMs, std::string(bytes), 0, false});
}

void FakeComBackend::ReceiveWithError(uint8_t byte, uint32_t ceFlag, uint32_t afterMs) {
  Schedule({Now() + afterMs, std::string(1, char(byte)), ceFlag, false});
}

// A break carries no bytes, only kCeBreak and the break event.
void FakeComBackend::ReceiveBreak(uint32_t afterMs) { Schedule({Now() + afterMs, {}, kCeBreak, true}); }

// Due now, so the flags reach errors_ at once; only the four receive-error flags also raise
// kEvErr.
void FakeComBackend::RaiseErrors(uint32_t ceFlags) { Schedule({Now(), {}, ceFlags, false}); }

void FakeComBackend::SetModemStatus(uint32_t status) {
  {
    std::lock_guard lock(mutex_);
    // CTS, DSR and RLSD raise their events on either edge, but a ring only raises kEvRing when it
    // ends.
    const uint32_t changed = modem_ ^ status;
    if (changed & kMsCtsOn) Raise(kEvCts);
    if (changed & kMsDsrOn) Raise(kEvDsr);
    if (changed & kMsRlsdOn) Raise(kEvRlsd);
    if ((modem_ & kMsRingOn) && !(status & kMsRingOn)) Raise(kEvRing);  // the ring's trailing edge
    modem_ = status;
  }
  Wake();
}

void FakeComBackend::SetWriteHandler(WriteHandler handler) {
  std::lock_guard lock(mutex_);
  write_handler_ = std::move(handler);
}

// Writes made while output is blocked stay unplaced and fully unsent; unblocking places them from
// the current time.
void FakeComBackend::BlockOutput(bool blocked) {
  {
    std::lock_guard lock(mutex_);
    output_blocked_ = blocked;
    if (!blocked) PutOnLine();
  }
  Wake();
}

void FakeComBackend::HoldEvents(bool held) {
  {
    std::lock_guard lock(mutex_);
    events_held_ = held;
  }
  Wake();
}

void FakeComBackend::HoldReads(bool held) {
  {
    std::lock_guard lock(mutex_);
    reads_held_ = held;
  }
  Wake();
}

int FakeComBackend::WaitingReads() const { return Locked([&] { return waiting_reads_; }); }

// The device counts as lost only when it was open. Pending input, scheduled arrivals and unsent
// writes are discarded and never reach written_. Open fails with ENOENT until Plug.
void FakeComBackend::Unplug() {
  {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    if (open_) lost_ = true;
    queue_.clear();
    arrivals_.clear();
    outgoing_.clear();
  }
  Wake();
}

void FakeComBackend::Plug() {
  std::lock_guard lock(mutex_);
  plugged_ = true;
}

void FakeComBackend::FailWith(FakeOp op, int error) {
  std::lock_guard lock(mutex_);
  // An error of 0 removes the injected failure for that operation.
  if (error)
    failures_[op] = error;
  else
    failures_.erase(op);
}

// --- inspection ---

std::string FakeComBackend::Written() const { return Locked([&] { return written_; }); }
std::string FakeComBackend::TakeWritten() {
  std::lock_guard lock(mutex_);
  return std::exchange(written_, {});
}
TDeviceControl FakeComBackend::State() const { return Locked([&] { return dcb_; }); }
int FakeComBackend::StateCount() const { return Locked([&] { return state_count_; }); }
uint32_t FakeComBackend::InputQueueSize() const { return Locked([&] { return input_size_; }); }
uint32_t FakeComBackend::OutputQueueSize() const { return Locked([&] { return output_size_; }); }
bool FakeComBackend::Dtr() const { return Locked([&] { return dtr_; }); }
bool FakeComBackend::Rts() const { return Locked([&] { return rts_; }); }
int FakeComBackend::OpenCount() const { return Locked([&] { return open_count_; }); }
std::string FakeComBackend::OpenedPath() const { return Locked([&] { return path_; }); }
std::vector<uint32_t> FakeComBackend::Purges() const { return Locked([&] { return purges_; }); }
uint32_t FakeComBackend::EventMask() const { return Locked([&] { return event_mask_; }); }
size_t FakeComBackend::Queued() const { return Locked([&] { return queue_.size(); }); }
bool FakeComBackend::IsOpen() const { return Locked([&] { return open_; }); }
// Each open gets a new handle above kFakeHandleBase; -1 means closed.
int FakeComBackend::Handle() const { return Locked([&] { return open_ ? kFakeHandleBase + open_count_ : -1; }); }

// --- ComBackend ---

int FakeComBackend::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  // An injected failure wins over the plug and busy checks. dcb_, the queue sizes and DTR/RTS are
  // not reset here, so a reopen keeps them unless they are applied again.
  if (int e = Failure(FakeOp::Open)) return e;
  if (!plugged_) return ENOENT;
  if (open_) return EBUSY;  // exclusive use
  open_ = true;
  lost_ = false;
  ++open_count_;
  path_ = path;
  queue_.clear();
  outgoing_.clear();
  line_free_us_ = 0;
  errors_ = 0;
  pending_events_ = 0;
  event_mask_ = 0;
  return 0;
}

void FakeComBackend::Close() {
  {
    std::lock_guard lock(mutex_);
    // Clearing open_ and waking lets blocked reads and drains return EBADF.
    open_ = false;
    lost_ = false;
    queue_.clear();
    outgoing_.clear();
  }
  Wake();
}

int FakeComBackend::SetState(const TDeviceControl& dcb) {
  std::lock_guard lock(mutex_);
  if (int e = Failure(FakeOp::SetState)) return e;
  if (lost_) return EIO;
  dcb_ = dcb;
  // The new rate only times writes placed after this call.
  rate_ = LineRateOf(dcb);
  ++state_count_;
  return 0;
}

int FakeComBackend::SetupQueues(uint32_t inputSize, uint32_t outputSize) {
  std::lock_guard lock(mutex_);
  if (int e = Failure(FakeOp::SetupQueues)) return e;
  if (lost_) return EIO;  // as a hung-up tty answers
  input_size_ = inputSize;
  output_size_ = outputSize;
  return 0;
}

// Waits in real time and does not move the manual clock. It returns false once the abort is set,
// and true once done holds.
bool FakeComBackend::WaitUntil(std::unique_lock<std::mutex>& lock, const TStopEvent* abort,
                               const std::function<bool()>& done) {
  while (!done()) {
    // An eventfd cannot wake a condition variable: the abort is looked at every few ms.
    if (abort && abort->IsSet()) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(2));
  }
  return true;
}

IoResult FakeComBackend::ReadSome(uint8_t* buffer, size_t n, uint32_t waitMs, const TStopEvent* abort) {
  std::unique_lock lock(mutex_);
  if (int e = Failure(FakeOp::Read)) return {IoStatus::Error, 0, e};
  // Checks run in order: a closed or lost device fails first, then finished writes are retired
  // (their handler may schedule a reply), then due arrivals are delivered.
  for (;;) {
    if (!open_) return {IoStatus::Error, 0, EBADF};
    if (lost_) return {IoStatus::Lost, 0, EIO};
    if (FinishSent(lock)) continue;  // its handler may have changed the device
    DeliverDue();
    // A wait of 0 returns whatever is queued, possibly nothing.
    if (!queue_.empty() || waitMs == 0 || (abort && abort->IsSet())) break;
    if (reads_held_) {
      ++waiting_reads_;
      const bool released = WaitUntil(lock, abort, [&] { return !reads_held_; });
      --waiting_reads_;
      if (!released) break;
      continue;
    }
    if (AdvanceToNextEvent(waitMs)) continue;
    // Example: with a 100 ms wait and the next arrival 150 ms ahead, the clock moves 100 ms and
    // the read returns empty.
    if (waitMs != kWaitForever) {
      clock_->Advance(std::chrono::milliseconds(waitMs));
      DeliverDue();
      break;
    }
    // No time-out and nothing scripted: the test has to send something.
    const size_t arrived = arrivals_.size();
    if (!WaitUntil(lock, abort, [&] {
          return !queue_.empty() || arrivals_.size() != arrived || (!outgoing_.empty() && outgoing_.front().onLine) ||
                 !open_ || lost_ || reads_held_;
        }))
      break;
  }
  const size_t k = std::min(n, queue_.size());
  std::copy_n(queue_.begin(), k, buffer);
  queue_.erase(0, k);
  return {IoStatus::Ok, k, 0};
}

// The wait and abort are ignored: the whole buffer is always accepted and reported as written.
IoResult FakeComBackend::WriteSome(const uint8_t* buffer, size_t n, uint32_t, const TStopEvent*) {
  std::unique_lock lock(mutex_);
  if (int e = Failure(FakeOp::Write)) return {IoStatus::Error, 0, e};
  if (!open_) return {IoStatus::Error, 0, EBADF};
  if (lost_) return {IoStatus::Lost, 0, EIO};
  Outgoing o;
  o.bytes.assign(reinterpret_cast<const char*>(buffer), n);
  outgoing_.push_back(std::move(o));
  if (!output_blocked_) PutOnLine();
  FinishSent(lock);  // a line without a rate carries it at once
  return {IoStatus::Ok, n, 0};
}

// Ok carries the number of bytes still unsent: 0 when all have left, otherwise whatever remains
// once the wait runs out or the abort is set.
IoResult FakeComBackend::Drain(uint32_t waitMs, const TStopEvent* abort) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!open_) return {IoStatus::Error, 0, EBADF};
    if (lost_) return {IoStatus::Lost, 0, EIO};
    if (FinishSent(lock)) continue;
    DeliverDue();
    if (outgoing_.empty()) return {IoStatus::Ok, 0, 0};
    if (abort && abort->IsSet()) return {IoStatus::Ok, Unsent(), 0};
    // A front write held back by BlockOutput has no end time, so a finite wait is used up in full.
    if (outgoing_.front().onLine && AdvanceToNextEvent(waitMs)) continue;
    if (waitMs != kWaitForever) {
      clock_->Advance(std::chrono::milliseconds(waitMs));
      DeliverDue();
      return {IoStatus::Ok, Unsent(), 0};
    }
    // Held back without a time-out: until the line carries again.
    if (!WaitUntil(lock, abort, [&] { return !output_blocked_ || !open_ || lost_; }))
      return {IoStatus::Ok, Unsent(), 0};
  }
}

int FakeComBackend::ClearError(uint32_t& errors, uint32_t& inQueue, uint32_t& outQueue) {
  std::lock_guard lock(mutex_);
  if (int e = Failure(FakeOp::ClearError)) return e;
  if (lost_) return EIO;  // as a hung-up tty answers
  DeliverDue();
  // Reading clears the accumulated line errors; outQueue counts the bytes not yet carried.
  errors = std::exchange(errors_, 0);
  inQueue = uint32_t(queue_.size());
  outQueue = uint32_t(Unsent());
  return 0;
}

int FakeComBackend::GetModemStatus(uint32_t& status) {
  std::lock_guard lock(mutex_);
  if (int e = Failure(FakeOp::GetModemStatus)) return e;
  if (lost_) return EIO;  // as a hung-up tty answers
  status = modem_;
  return 0;
}

int FakeComBackend::Escape(uint32_t function) {
  std::lock_guard lock(mutex_);
  if (int e = Failure(FakeOp::Escape)) return e;
  if (lost_) return EIO;  // as a hung-up tty answers
  switch (function) {
    case kSetDtr: dtr_ = true; break;
    case kClrDtr: dtr_ = false; break;
    case kSetRts: rts_ = true; break;
    case kClrRts: rts_ = false; break;
    // Any other escape function gives EINVAL and changes nothing.
    default: return EINVAL;
  }
  return 0;
}

int FakeComBackend::Purge(uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (int e = Failure(FakeOp::Purge)) return e;
  if (lost_) return EIO;  // as a hung-up tty answers
  purges_.push_back(flags);
  // Arrivals due now are delivered first, so an input purge discards them too.
  DeliverDue();
  if (flags & (kPurgeRxClear | kPurgeRxAbort)) queue_.clear();
  if ((flags & (kPurgeTxClear | kPurgeTxAbort)) && !outgoing_.empty()) {
    // What has left the line stays written; the rest never goes, nor reaches the write handler.
    const size_t unsent = Unsent();
    std::string all;
    for (const Outgoing& o : outgoing_) all += o.bytes;
    written_ += all.substr(0, all.size() - unsent);
    outgoing_.clear();
    line_free_us_ = NowUs();
  }
  return 0;
}

int FakeComBackend::SetEventMask(uint32_t mask) {
  {
    std::lock_guard lock(mutex_);
    if (int e = Failure(FakeOp::SetEventMask)) return e;
    if (lost_) return EIO;
    event_mask_ = mask;
    // Events raised under the old mask are dropped, and the wake makes a waiting WaitEvent use the
    // new mask.
    pending_events_ = 0;
  }
  Wake();
  return 0;
}

WaitEventResult FakeComBackend::WaitEvent(const TStopEvent& stop, uint32_t& events) {
  events = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      DeliverDue();
      if (open_ && !lost_ && !events_held_) {
        // Only masked bits are consumed; others stay pending until a new mask clears them. Nothing
        // is reported while the device is closed, lost or its events are held.
        events = pending_events_ & event_mask_;
        pending_events_ &= ~event_mask_;
        if (events) return WaitEventResult::Event;
      }
    }
    pollfd fds[2] = {{stop.Fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // WaitEvent never moves the clock itself; an interrupted poll just looks again, and the stop
    // fd wins over a wake.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return WaitEventResult::Failed;
    if (fds[0].revents) return WaitEventResult::Stopped;
    uint64_t count;
    // Reading the eventfd resets its counter, so the next poll blocks until the next Wake.
    [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
  }
}

}  // namespace serial
