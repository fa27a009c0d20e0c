/*
 * The client side of the transport. It connects to a server process, presents the remote OPC
 * server and its groups as local COM-style objects, and runs the server's callbacks on the
 * client's apartment. A Connection owns the channel, a reader thread for the event stream, and a
 * watch thread that polls the server's status. Proxies send every call through Connection::Invoke
 * with the session named in the greeting. Shared holds what the threads and proxies share: sinks
 * by number, data changes waiting for the apartment, the last status and the watchers.
 * CreateServer, ConnectServer and CreateServerByName return a ServerProxy, and AwaitServer retries
 * in the background until a server runs.
 */
#include "platform/com/rpc/client.h"

#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/connection_state.h"
#include "platform/com/data_object.h"
#include "platform/com/opc_common.h"
#include "platform/com/opc_da.h"
#include "platform/com/rpc/channel.h"
#include "platform/com/rpc/local_activation.h"
#include "platform/com/rpc/opc.grpc.pb.h"
#include "platform/com/rpc/pending_change.h"
#include "platform/com/rpc/wire.h"

namespace platform::com::rpc {

namespace pb = qar::com;

namespace {

// Metadata key under which each call carries the session named in the server's greeting.
constexpr char kSessionKey[] = "qar-session";

// Part of AdviseKey, so a connection-point cookie and a data-object cookie with the same number
// stay apart.
enum class SinkKind { kPoint, kDataObject };

// What the reader thread and the proxies share: the sinks by number and whether the
// connection still lives. The reader thread never holds the Connection itself.
struct Shared : std::enable_shared_from_this<Shared> {
  // An advised sink: the client's object and, for a sink on a group, that group's server handle,
  // so that ForgetGroup can drop it together with the group.
  struct Sink {
    std::shared_ptr<IUnknown> object;
    bool on_group = false;
    OPCHANDLE group = 0;
  };
  // (kind, on_group, group, cookie) of an advise -> sink number
  using AdviseKey = std::tuple<int, bool, OPCHANDLE, DWORD>;

  explicit Shared(Apartment* a) : apartment(a) {}

  // Not owned. Every sink callback, sink release and state notice is posted here.
  Apartment* const apartment;
  std::mutex mutex;
  std::condition_variable cv;
  // Set false once the connection ends; nothing sets it back.
  bool alive = true;
  // Die posts the release of the sinks only on its first run.
  bool release_posted = false;
  // Set by the first Connected event; later greetings are ignored.
  bool hello_received = false;
  // Set by the reader thread when the event stream has ended; Open's wait stops on it.
  bool stream_ended = false;
  pb::Connected hello;
  std::map<uint32_t, Sink> sinks;
  std::map<AdviseKey, uint32_t> advised;
  // Sink numbers count up from 1, so 0 can stand for unknown in Unadvised.
  uint32_t next_sink = 1;
  // By sink: the data change posted last, while it still waits for the loop and nothing else
  // for that sink was posted after it. Later ordinary changes merge into it.
  std::map<uint32_t, std::shared_ptr<PendingChange>> open;
  // Whether the server answers the watch now, and what its status was when it last did.
  bool answering = true;
  // The watch has had at least one answer; WatchedStatus waits for this.
  bool status_known = false;
  HRESULT status_hr = S_OK;
  pb::ServerStatus status;
  // Told on the apartment of each change of the connection's state; of its end only when the
  // client did not let go of it.
  std::vector<std::function<void(ConnectionState)>> watchers;

  bool Alive() {
    std::lock_guard lock(mutex);
    return alive;
  }
  bool Answering() {
    std::lock_guard lock(mutex);
    return alive && answering;
  }
  ConnectionState StateNow() {
    std::lock_guard lock(mutex);
    // kEnded takes precedence: an ended connection reports kEnded whatever the watch saw last.
    return !alive ? ConnectionState::kEnded : answering ? ConnectionState::kAnswering : ConnectionState::kNotAnswering;
  }
  // The connection is gone: calls fail from now on. The sinks are let go on the apartment,
  // after the callbacks that arrived before the end (a shutdown request among them) have run,
  // and then those who watch the connection are told.
  void Die() {
    bool post = false;
    std::vector<std::function<void(ConnectionState)>> told;
    {
      std::lock_guard lock(mutex);
      alive = false;
      // Decided once: a second Die finds release_posted set and posts nothing, so watchers hear of
      // the end once at most. An empty connection posts nothing at all.
      post = !release_posted && (!sinks.empty() || !watchers.empty());
      release_posted = true;
      // Watchers are taken out only when a post follows. After this, Watch sees alive false and
      // posts kEnded itself.
      if (post) told.swap(watchers);
    }
    // Wakes Open and WatchedStatus, which wait on cv for the end among other things.
    cv.notify_all();
    // A connection that nobody advised or watches leaves the apartment alone: it may be gone.
    if (!post) return;
    // A weak pointer: the release does nothing if Shared is gone by the time the apartment runs
    // it.
    std::weak_ptr<Shared> weak = weak_from_this();
    apartment->Post([weak] {
      auto self = weak.lock();
      if (!self) return;
      // Declared before the lock, so the sink objects swapped into it are released after the mutex
      // is unlocked. DropSink and ForgetGroup use the same order.
      std::map<uint32_t, Sink> dropped;
      std::lock_guard lock(self->mutex);
      dropped.swap(self->sinks);
      self->advised.clear();
      self->open.clear();
    });
    for (auto& w : told) apartment->Post([w = std::move(w)] { w(ConnectionState::kEnded); });
  }
  // The watch found the server answering, or not, from now on: those who watch are told of a
  // change.
  void SetAnswering(bool now) {
    std::vector<std::function<void(ConnectionState)>> told;
    {
      std::lock_guard lock(mutex);
      // No change, or the connection has already ended: nobody is told, and an ended connection
      // stays kEnded.
      if (!alive || answering == now) return;
      answering = now;
      // Copied, not taken: watchers go on being told of later changes.
      told = watchers;
    }
    // Wakes WatchedStatus, which stops waiting when the server stops answering.
    cv.notify_all();
    const ConnectionState state = now ? ConnectionState::kAnswering : ConnectionState::kNotAnswering;
    for (auto& w : told) apartment->Post([w = std::move(w), state] { w(state); });
  }
  // The server answered the watch's status call.
  void Answered(HRESULT hr, const pb::ServerStatus& s) {
    {
      std::lock_guard lock(mutex);
      // The status is stored before SetAnswering, so a waiter woken by that change already sees
      // it.
      status_hr = hr;
      status = s;
      status_known = true;
    }
    SetAnswering(true);
    // Notifies again because SetAnswering returns without notifying when the server was already
    // answering, and a waiter still needs status_known.
    cv.notify_all();
  }
  // The status the watch got last; only a fresh connection waits, for its first answer (which the
  // watch gives up on within kNoAnswerMs).
  HRESULT WatchedStatus(pb::ServerStatus* out) {
    std::unique_lock lock(mutex);
    // No time limit here. The wait ends on an answer, on NotAnswering after kNoAnswerMs, or on
    // Die.
    cv.wait(lock, [&] { return status_known || !answering || !alive; });
    if (!alive) return RPC_E_DISCONNECTED;
    if (!answering) return RPC_E_TIMEOUT;
    *out = status;
    return status_hr;
  }
  // on_change runs on the apartment at each change from now on (kEnded at once when it has).
  void Watch(std::function<void(ConnectionState)> on_change) {
    {
      std::lock_guard lock(mutex);
      if (alive) {
        watchers.push_back(std::move(on_change));
        return;
      }
    }
    // Posted rather than called, so on_change runs on the apartment in this case too.
    apartment->Post([on_change = std::move(on_change)] { on_change(ConnectionState::kEnded); });
  }
  // The client lets go of the connection: nobody is to be told of it any more.
  void ForgetWatchers() {
    std::lock_guard lock(mutex);
    watchers.clear();
  }

  // ---- merging of waiting data changes ----
  bool TryMerge(uint32_t sink, const PendingChange& change) {
    std::lock_guard lock(mutex);
    auto it = open.find(sink);
    // Merges only into the change still open for this sink, and only when Takes accepts it. False
    // tells the caller to post a new one.
    if (it == open.end() || !it->second->Takes(change)) return false;
    it->second->Merge(change);
    return true;
  }
  void Open(uint32_t sink, std::shared_ptr<PendingChange> change) {
    std::lock_guard lock(mutex);
    // Replaces any change open for the sink before.
    open[sink] = std::move(change);
  }
  // Nothing merges into the sink's waiting change any more: it is being delivered, or
  // something else for that sink comes after it.
  void Close(uint32_t sink, const std::shared_ptr<PendingChange>& only = nullptr) {
    std::lock_guard lock(mutex);
    auto it = open.find(sink);
    // With `only`, this closes just that change. A delivery that runs late therefore does not
    // close a newer change opened for the sink meanwhile.
    if (it != open.end() && (!only || it->second == only)) open.erase(it);
  }
  uint32_t AddSink(std::shared_ptr<IUnknown> object, bool on_group, OPCHANDLE group) {
    std::lock_guard lock(mutex);
    // The number is taken before the server is asked to advise, because the request carries it and
    // events are routed by it.
    uint32_t id = next_sink++;
    sinks[id] = {std::move(object), on_group, group};
    return id;
  }
  void DropSink(uint32_t id) {
    Sink dropped;
    std::lock_guard lock(mutex);
    auto it = sinks.find(id);
    // An unknown number is ignored. Dropping a sink also drops its open change, so nothing merges
    // for it any more.
    if (it == sinks.end()) return;
    dropped = std::move(it->second);
    sinks.erase(it);
    open.erase(id);
  }
  std::shared_ptr<IUnknown> FindSink(uint32_t id) {
    std::lock_guard lock(mutex);
    auto it = sinks.find(id);
    return it == sinks.end() ? nullptr : it->second.object;
  }
  void Advised(const AdviseKey& key, uint32_t id) {
    std::lock_guard lock(mutex);
    advised[key] = id;
  }
  // The sink number of an advise, forgotten; 0 when unknown.
  uint32_t Unadvised(const AdviseKey& key) {
    std::lock_guard lock(mutex);
    auto it = advised.find(key);
    if (it == advised.end()) return 0;
    uint32_t id = it->second;
    advised.erase(it);
    return id;
  }
  void ForgetGroup(OPCHANDLE group) {
    std::vector<Sink> dropped;
    std::lock_guard lock(mutex);
    // Removes the advises and sinks of this group, of either kind, with their open changes. Sinks
    // of the server object have on_group false and stay.
    std::erase_if(advised, [group](const auto& kv) { return std::get<1>(kv.first) && std::get<2>(kv.first) == group; });
    for (auto it = sinks.begin(); it != sinks.end();) {
      if (it->second.on_group && it->second.group == group) {
        dropped.push_back(std::move(it->second));
        open.erase(it->first);
        it = sinks.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// Null for an empty vector, otherwise the first element, so callbacks get null, not whatever
// data() returns, when there are no items.
template <class T>
const T* Ptr(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

// Runs a callback on the apartment if its sink is still advised by then; false when the sink
// is not advised now, and nothing was posted.
template <class I, class Fn>
bool Deliver(const std::shared_ptr<Shared>& shared, uint32_t sink_id, Fn fn) {
  std::shared_ptr<IUnknown> object = shared->FindSink(sink_id);
  std::shared_ptr<I> sink = Query<I>(object);
  if (!sink) return false;
  std::weak_ptr<Shared> weak = shared;
  shared->apartment->Post([weak, sink_id, sink, fn = std::move(fn)] {
    auto s = weak.lock();
    if (!s || Query<I>(s->FindSink(sink_id)) != sink) return;  // unadvised meanwhile
    fn(*sink);
  });
  return true;
}

// An ordinary data change: merged into the one of its sink that still waits for the loop, or
// posted as the one that waits, so that a held-up loop finds at most one change per sink.
void DeliverChange(const std::shared_ptr<Shared>& shared, uint32_t sink_id, PendingChange change) {
  // A merged change rides on the post already made for the sink, so nothing more is posted.
  if (shared->TryMerge(sink_id, change)) return;
  auto pending = std::make_shared<PendingChange>(std::move(change));
  // Open before the post: the loop may run it at once, and what merges must go into it.
  shared->Open(sink_id, pending);
  std::weak_ptr<Shared> weak = shared;
  // Run first inside the delivery. From then on, a new change for the sink opens a new post
  // instead of merging into one that is already being delivered.
  auto take = [weak, sink_id, pending] {
    if (auto s = weak.lock()) s->Close(sink_id, pending);
  };
  bool posted;
  // A change built by FromStream goes to an IAdviseSink as a block in its clipboard format; other
  // changes go to IOPCDataCallback.
  if (pending->IsStream()) {
    posted = Deliver<IAdviseSink>(shared, sink_id, [take, pending](IAdviseSink& cb) {
      take();
      FORMATETC fmt;
      fmt.cfFormat = RegisterClipboardFormat(pending->Format());
      STGMEDIUM medium;
      medium.hGlobal = pending->StreamBlock();
      cb.OnDataChange(&fmt, &medium);
    });
  } else {
    posted = Deliver<IOPCDataCallback>(shared, sink_id, [take, pending](IOPCDataCallback& cb) {
      take();
      const PendingChange& c = *pending;
      // Transaction 0 marks an ordinary data change, as merged changes always are.
      cb.OnDataChange(0, c.Group(), c.MasterQuality(), c.MasterError(), static_cast<DWORD>(c.Handles().size()),
                      Ptr(c.Handles()), Ptr(c.Values()), Ptr(c.Qualities()), Ptr(c.Stamps()), Ptr(c.Errors()));
    });
  }
  // Nothing was posted, because the sink is gone or lacks the interface. The change opened above
  // is closed so that nothing merges into it.
  if (!posted) shared->Close(sink_id, pending);
}

// The decoded arrays are kept beside the message and held by a shared_ptr, so the posted callback
// can pass pointers into them when it runs.
struct DecodedDataChange {
  pb::DataChange msg;
  std::vector<OPCHANDLE> handles;
  std::vector<Variant> values;
  std::vector<WORD> qualities;
  std::vector<FILETIME> stamps;
  std::vector<HRESULT> errors;
};

// Each of the five arrays must have one entry per client handle. A mismatch or a value that does
// not decode rejects the whole message, and the event is dropped; *d may then be left partly
// filled.
bool Decode(const pb::DataChange& m, DecodedDataChange* d) {
  size_t n = m.client_handles_size();
  if (static_cast<size_t>(m.values_size()) != n || static_cast<size_t>(m.qualities_size()) != n ||
      static_cast<size_t>(m.time_stamps_size()) != n || static_cast<size_t>(m.errors_size()) != n) {
    return false;
  }
  d->msg = m;
  d->handles.assign(m.client_handles().begin(), m.client_handles().end());
  for (const pb::Value& v : m.values()) {
    Variant x;
    if (!wire::DecodeValue(v, &x)) return false;
    d->values.push_back(std::move(x));
  }
  // Qualities travel as 32-bit numbers and are narrowed to WORD.
  for (uint32_t q : m.qualities()) d->qualities.push_back(wire::Narrow16(q));
  for (uint64_t t : m.time_stamps()) d->stamps.push_back(wire::DecodeTime(t));
  d->errors.assign(m.errors().begin(), m.errors().end());
  return true;
}

// Runs on the reader thread for each event, in arrival order. Callbacks are posted, never run
// here, and unknown kinds are ignored.
void HandleEvent(const std::shared_ptr<Shared>& shared, const pb::Event& e) {
  switch (e.kind_case()) {
    case pb::Event::kConnected: {
      std::lock_guard lock(shared->mutex);
      // Only the first greeting is kept, so the session and interfaces that Open reads from it do
      // not change.
      if (!shared->hello_received) {
        shared->hello = e.connected();
        shared->hello_received = true;
      }
      shared->cv.notify_all();
      return;
    }
    case pb::Event::kDataChange:
    case pb::Event::kReadComplete: {
      auto d = std::make_shared<DecodedDataChange>();
      bool read = e.kind_case() == pb::Event::kReadComplete;
      if (!Decode(read ? e.read_complete() : e.data_change(), d.get())) return;
      // Only ordinary changes (transaction 0) merge. A change carrying a transaction id, such as
      // one answering a refresh, is delivered on its own with that id.
      if (!read && d->msg.transaction_id() == 0) {
        DeliverChange(shared, e.sink(),
                      PendingChange::FromCallback(d->msg.group(), std::move(d->handles), std::move(d->values),
                                                  std::move(d->qualities), std::move(d->stamps), std::move(d->errors)));
        return;
      }
      // The sink's open change is closed first, so a later ordinary change is not merged into a
      // change that comes before this event; the order per sink is kept.
      shared->Close(e.sink());
      Deliver<IOPCDataCallback>(shared, e.sink(), [d, read](IOPCDataCallback& cb) {
        auto n = static_cast<DWORD>(d->handles.size());
        if (read) {
          cb.OnReadComplete(d->msg.transaction_id(), d->msg.group(), d->msg.master_quality(), d->msg.master_error(), n,
                            Ptr(d->handles), Ptr(d->values), Ptr(d->qualities), Ptr(d->stamps), Ptr(d->errors));
        } else {
          cb.OnDataChange(d->msg.transaction_id(), d->msg.group(), d->msg.master_quality(), d->msg.master_error(), n,
                          Ptr(d->handles), Ptr(d->values), Ptr(d->qualities), Ptr(d->stamps), Ptr(d->errors));
        }
      });
      return;
    }
    case pb::Event::kWriteComplete: {
      const pb::WriteComplete& w = e.write_complete();
      // Handles and errors of different lengths: the event is dropped.
      if (w.client_handles_size() != w.errors_size()) return;
      std::vector<OPCHANDLE> handles(w.client_handles().begin(), w.client_handles().end());
      std::vector<HRESULT> errors(w.errors().begin(), w.errors().end());
      shared->Close(e.sink());
      Deliver<IOPCDataCallback>(shared, e.sink(), [w, handles, errors](IOPCDataCallback& cb) {
        cb.OnWriteComplete(w.transaction_id(), w.group(), w.master_error(), static_cast<DWORD>(handles.size()),
                           Ptr(handles), Ptr(errors));
      });
      return;
    }
    case pb::Event::kCancelComplete: {
      pb::CancelComplete c = e.cancel_complete();
      shared->Close(e.sink());
      Deliver<IOPCDataCallback>(shared, e.sink(),
                                [c](IOPCDataCallback& cb) { cb.OnCancelComplete(c.transaction_id(), c.group()); });
      return;
    }
    case pb::Event::kShutdown: {
      std::string reason = e.shutdown().reason();
      Deliver<IOPCShutdown>(shared, e.sink(), [reason](IOPCShutdown& cb) { cb.ShutdownRequest(reason); });
      return;
    }
    case pb::Event::kStreamData: {
      const std::vector<uint8_t> block(e.stream_data().block().begin(), e.stream_data().block().end());
      // A block that PendingChange can read is merged like an ordinary change. Any other block is
      // delivered as it came, after the open change is closed.
      if (std::optional<PendingChange> change = PendingChange::FromStream(e.stream_data().format(), block)) {
        DeliverChange(shared, e.sink(), std::move(*change));
        return;
      }
      shared->Close(e.sink());
      FORMATETC fmt;
      fmt.cfFormat = RegisterClipboardFormat(e.stream_data().format());
      STGMEDIUM medium;
      medium.hGlobal = block;
      Deliver<IAdviseSink>(shared, e.sink(), [fmt, medium](IAdviseSink& cb) { cb.OnDataChange(&fmt, &medium); });
      return;
    }
    default:
      return;
  }
}

// How a call that did not go through counts: the code the caller gets, and whether the
// connection has ended with it.
struct CallFailure {
  HRESULT hr;
  bool ends_connection;
};
// Only UNAVAILABLE, CANCELLED, FAILED_PRECONDITION and ABORTED end the connection.
// RESOURCE_EXHAUSTED becomes E_OUTOFMEMORY and any other code E_FAIL, and the connection stays
// open.
CallFailure Failure(const grpc::Status& st) {
  switch (st.error_code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      // Slow, or hung: the watch tells which, and calls fail at once while it does not answer.
      return {RPC_E_TIMEOUT, false};
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return {E_OUTOFMEMORY, false};
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::ABORTED:
      return {RPC_E_DISCONNECTED, true};
    default:
      return {E_FAIL, false};
  }
}

// One client connection: channel, session, the event stream's reader thread, and the watch: a
// thread that asks the server for its status every kWatchIntervalMs, counts it as not answering
// while an answer is kNoAnswerMs late (and gives up the calls under way then), and as answering
// again once an answer comes.
class Connection {
 public:
  // Nothing is sent until Open.
  Connection(std::shared_ptr<grpc::Channel> channel, Apartment* apartment, uint32_t call_timeout_ms)
      : channel_(std::move(channel)), stub_(pb::OpcServer::NewStub(channel_)),
        shared_(std::make_shared<Shared>(apartment)), call_timeout_ms_(call_timeout_ms) {}

  // The order matters. Watchers are forgotten first, so nobody hears of this end. The watch is
  // stopped and joined. Cancelling the stream makes the reader's Read return so its thread can be
  // joined. Die then marks the connection ended and posts the release of any sinks.
  ~Connection() {
    shared_->ForgetWatchers();
    StopWatch();
    stream_ctx_.TryCancel();
    if (reader_thread_.joinable()) reader_thread_.join();
    shared_->Die();
  }

  // Opens the event stream and waits (real time, bounded) for the server's greeting; then the
  // watch starts.
  HRESULT Open(const CLSID& clsid, std::chrono::milliseconds wait, std::string* error) {
    pb::ConnectRequest req;
    req.set_clsid(wire::EncodeGuid(clsid));
    // The reader thread gets the raw reader and Shared, never the Connection; reader_ stays owned
    // here until after the thread is joined.
    reader_ = stub_->Connect(&stream_ctx_, req);
    std::shared_ptr<Shared> shared = shared_;
    grpc::ClientReader<pb::Event>* reader = reader_.get();
    reader_thread_ = std::thread([shared, reader] {
      pb::Event e;
      while (reader->Read(&e)) HandleEvent(shared, e);
      // Finish collects the stream's status, which is not looked at: however the stream ends, the
      // connection dies.
      reader->Finish();
      {
        std::lock_guard lock(shared->mutex);
        // Set before Die, so Open's wait can tell a refused stream from a timeout.
        shared->stream_ended = true;
      }
      shared->Die();
    });
    std::unique_lock lock(shared_->mutex);
    // Wakes on the greeting or on the end of the stream; otherwise it gives up after `wait`.
    shared_->cv.wait_for(lock, wait, [&] { return shared_->hello_received || shared_->stream_ended; });
    if (shared_->hello_received) {
      session_ = shared_->hello.session();
      lock.unlock();
      // The watch starts only once the session is known, because its status calls carry it.
      watch_thread_ = std::thread([this] { WatchLoop(); });
      return S_OK;
    }
    lock.unlock();
    *error = shared_->stream_ended ? "the server refused the connection" : "the server did not answer in time";
    return shared_->stream_ended ? RPC_E_DISCONNECTED : RPC_E_TIMEOUT;
  }

  const pb::Connected& Hello() const { return shared_->hello; }
  const std::shared_ptr<Shared>& State() const { return shared_; }

  // One call: the transport's failures become HRESULTs; on success the reply's own hr. While
  // the server does not answer, the call fails at once without being sent.
  template <class Req, class Rep>
  HRESULT Invoke(grpc::Status (pb::OpcServer::Stub::*method)(grpc::ClientContext*, const Req&, Rep*), const Req& req,
                 Rep* rep) {
    // Each call carries the session and a deadline of call_timeout_ms from now. Example: with
    // 5000, a call that gets no reply within 5 s fails with DEADLINE_EXCEEDED, which Failure turns
    // into RPC_E_TIMEOUT.
    if (!shared_->Alive()) return RPC_E_DISCONNECTED;
    grpc::ClientContext ctx;
    ctx.AddMetadata(kSessionKey, session_);
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(call_timeout_ms_));
    // Refused before sending while the watch finds the server not answering. The result is
    // RPC_E_DISCONNECTED instead if the connection has ended meanwhile.
    if (!Begin(&ctx)) return shared_->Alive() ? RPC_E_TIMEOUT : RPC_E_DISCONNECTED;
    grpc::Status st = (stub_.get()->*method)(&ctx, req, rep);
    const bool given_up = End(&ctx);
    // A reply that arrived counts, even if the watch gave the call up meanwhile.
    if (st.ok()) return rep->hr();
    // The watch cancelled this call. The CANCELLED status it caused must not end the connection
    // the way Failure would, so it is reported as a timeout.
    if (given_up) return RPC_E_TIMEOUT;
    const CallFailure failure = Failure(st);
    if (failure.ends_connection) Lose();
    return failure.hr;
  }

 private:
  // The connection has ended: later calls fail at once, and the event stream is let go.
  void Lose() {
    // Die comes first, so that calls fail at once; cancelling the stream ends the reader's Read.
    shared_->Die();
    stream_ctx_.TryCancel();
  }

  // A call under way, unless the server does not answer now.
  bool Begin(grpc::ClientContext* ctx) {
    std::lock_guard lock(calls_mutex_);
    if (!shared_->Answering()) return false;
    // Keyed by the context's address, which lives on Invoke's stack until End erases the entry.
    calls_[ctx] = false;
    return true;
  }
  // The call is over; true when the watch gave it up.
  bool End(grpc::ClientContext* ctx) {
    std::lock_guard lock(calls_mutex_);
    auto it = calls_.find(ctx);
    // End follows only a successful Begin, so the entry exists.
    const bool given_up = it->second;
    calls_.erase(it);
    return given_up;
  }
  // The server does not answer: no caller waits for it any longer, and no call goes out until
  // it answers again.
  void NotAnswering() {
    std::lock_guard lock(calls_mutex_);
    // Set under calls_mutex_, so no Begin can slip in between the change and the cancelling. Each
    // call either sees not answering in Begin or is cancelled here.
    shared_->SetAnswering(false);
    for (auto& [ctx, given_up] : calls_) {
      ctx->TryCancel();
      given_up = true;
    }
  }

  // One status call at a time. Each round waits kNoAnswerMs for the answer; if it is late, the
  // server counts as not answering, and the loop waits for the call to finish anyway. Example:
  // with call_timeout_ms 5000, no answer by 3 s means not answering. An answer at 4 s means
  // answering again. Nothing by 5 s means DEADLINE_EXCEEDED, and the watch asks again at once.
  void WatchLoop() {
    // The watch's status calls complete on a queue of its own, which only this thread reads.
    grpc::CompletionQueue queue;
    for (;;) {
      grpc::ClientContext ctx;
      ctx.AddMetadata(kSessionKey, session_);
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(call_timeout_ms_));
      pb::GetStatusReply reply;
      grpc::Status status;
      auto call = stub_->PrepareAsyncGetStatus(&ctx, pb::Empty(), &queue);
      call->StartCall();
      // The completion is tagged with ctx's address; only this one call is on the queue at a time.
      call->Finish(&reply, &status, &ctx);
      bool stopping;
      {
        std::lock_guard lock(watch_mutex_);
        // Published under watch_mutex_ so StopWatch can cancel this call. A stop requested before
        // this point is seen here instead, and the call is cancelled.
        asking_ = &ctx;
        stopping = watch_stop_;
      }
      if (stopping) ctx.TryCancel();
      void* tag = nullptr;
      bool ok = false;
      const auto late = std::chrono::system_clock::now() + std::chrono::milliseconds(kNoAnswerMs);
      if (queue.AsyncNext(&tag, &ok, late) == grpc::CompletionQueue::TIMEOUT) {
        NotAnswering();
        queue.Next(&tag, &ok);  // the answer, however late; or the cancel of a stop
      }
      {
        std::lock_guard lock(watch_mutex_);
        asking_ = nullptr;
        stopping = watch_stop_;
      }
      if (stopping) break;
      HRESULT hr = reply.hr();
      // A failed status call is sorted like any other call: one that ends the connection ends the
      // watch too.
      if (!status.ok()) {
        const CallFailure failure = Failure(status);
        if (failure.ends_connection) {
          Lose();
          break;
        }
        if (failure.hr == RPC_E_TIMEOUT) continue;  // still no answer: ask again
        hr = failure.hr;  // it answered, with a failure of its own
      }
      // Any completed answer counts as answering, even one carrying a failure of the server's own.
      shared_->Answered(hr, reply.status());
      std::unique_lock lock(watch_mutex_);
      // Sleeps for the interval, woken early by StopWatch.
      if (watch_cv_.wait_for(lock, std::chrono::milliseconds(kWatchIntervalMs), [&] { return watch_stop_; })) break;
    }
    // After Shutdown the queue is drained until Next returns false, as gRPC requires before a
    // completion queue is destroyed.
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
  }

  void StopWatch() {
    {
      std::lock_guard lock(watch_mutex_);
      // When the watch never started (Open failed), setting the flag is all that happens; no
      // thread is joined.
      watch_stop_ = true;
      // Under the lock: the watch's thread takes its call back under it before the call ends.
      if (asking_) asking_->TryCancel();
    }
    watch_cv_.notify_all();
    if (watch_thread_.joinable()) watch_thread_.join();
  }

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pb::OpcServer::Stub> stub_;
  std::shared_ptr<Shared> shared_;
  uint32_t call_timeout_ms_;
  // Context of the event stream; TryCancel on it ends the reader thread's Read.
  grpc::ClientContext stream_ctx_;
  std::unique_ptr<grpc::ClientReader<pb::Event>> reader_;
  std::thread reader_thread_;
  std::string session_;
  // The calls under way, and whether the watch gave each up.
  std::mutex calls_mutex_;
  // Shared between callers of Invoke and the watch thread, which marks every entry when it gives
  // the calls up.
  std::map<grpc::ClientContext*, bool> calls_;
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  grpc::ClientContext* asking_ = nullptr;  // the watch's status call under way
  std::thread watch_thread_;
};

using Stub = pb::OpcServer::Stub;

std::vector<IID> DecodeIids(const google::protobuf::RepeatedPtrField<std::string>& in) {
  std::vector<IID> out;
  for (const std::string& b : in) {
    GUID g;
    // An entry that does not decode as a GUID is skipped, not refused.
    if (wire::DecodeGuid(b, &g)) out.push_back(g);
  }
  return out;
}

bool Contains(const std::vector<IID>& v, const IID& iid) { return std::find(v.begin(), v.end(), iid) != v.end(); }

template <class Reply>
void TakeErrors(const Reply& rep, DWORD count, std::vector<HRESULT>* out) {
  // Null means there are no per-item errors to fill, as with Refresh2.
  if (!out) return;
  out->assign(rep.errors().begin(), rep.errors().end());
  if (out->size() != count) out->assign(count, E_FAIL);  // a reply that does not fit the request
}

// A connection point of a remote object.
class PointProxy final : public IConnectionPoint, public std::enable_shared_from_this<PointProxy> {
 public:
  // A connection point of the server object or of one group (on_group with its handle), for one
  // interface. FindPoint makes a new one each time it is asked.
  PointProxy(std::shared_ptr<Connection> conn, bool on_group, OPCHANDLE group, const IID& iid)
      : conn_(std::move(conn)), on_group_(on_group), group_(group), iid_(iid) {}

  HRESULT QueryInterface(const IID& riid, std::shared_ptr<IUnknown>* ppv) override {
    return AnswerQuery(this, riid, ppv, {IID_IConnectionPoint});
  }
  HRESULT GetConnectionInterface(IID* pIID) override {
    if (!pIID) return E_POINTER;
    *pIID = iid_;
    return S_OK;
  }
  // The sink must offer iid_ before anything is sent. It gets a number first, which the request
  // carries so that events can be routed to it. On failure the number is dropped again; on success
  // the server's cookie is mapped to it for Unadvise.
  HRESULT Advise(const std::shared_ptr<IUnknown>& pUnkSink, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    std::shared_ptr<IUnknown> typed;
    if (FAILED(pUnkSink->QueryInterface(iid_, &typed)) || !typed) return CONNECT_E_CANNOTCONNECT;
    auto& shared = conn_->State();
    uint32_t id = shared->AddSink(pUnkSink, on_group_, group_);
    pb::AdviseRequest req;
    req.set_on_group(on_group_);
    req.set_group(group_);
    req.set_iid(wire::EncodeGuid(iid_));
    req.set_sink(id);
    pb::AdviseReply rep;
    HRESULT hr = conn_->Invoke(&Stub::Advise, req, &rep);
    if (FAILED(hr)) {
      shared->DropSink(id);
      return hr;
    }
    shared->Advised({static_cast<int>(SinkKind::kPoint), on_group_, group_, rep.cookie()}, id);
    *pdwCookie = rep.cookie();
    return hr;
  }
  HRESULT Unadvise(DWORD dwCookie) override {
    pb::UnadviseRequest req;
    req.set_on_group(on_group_);
    req.set_group(group_);
    req.set_cookie(dwCookie);
    pb::HResultReply rep;
    HRESULT hr = conn_->Invoke(&Stub::Unadvise, req, &rep);
    // The local sink is forgotten whatever the server answered, so a failed or disconnected
    // Unadvise still stops its callbacks.
    if (uint32_t id = conn_->State()->Unadvised({static_cast<int>(SinkKind::kPoint), on_group_, group_, dwCookie})) {
      conn_->State()->DropSink(id);
    }
    return hr;
  }

 private:
  std::shared_ptr<Connection> conn_;
  bool on_group_;
  OPCHANDLE group_;
  IID iid_;
};

// What server and group proxies share: the interfaces and connection points the remote
// object offers.
class RemoteObject {
 public:
  const std::shared_ptr<Connection>& Conn() const { return conn_; }

 protected:
  // The interfaces and connection points are those the server listed. QueryInterface and
  // FindConnectionPoint answer from these lists without a call.
  RemoteObject(std::shared_ptr<Connection> conn, std::vector<IID> iids, std::vector<IID> points, bool on_group,
               OPCHANDLE group)
      : conn_(std::move(conn)), iids_(std::move(iids)), points_(std::move(points)), on_group_(on_group),
        group_(group) {}

  template <class Self>
  HRESULT Answer(Self* self, const IID& riid, std::shared_ptr<IUnknown>* ppv) {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && !Contains(iids_, riid)) {
      ppv->reset();
      return E_NOINTERFACE;
    }
    *ppv = std::shared_ptr<IUnknown>(self->shared_from_this(), static_cast<IUnknown*>(self));
    return S_OK;
  }

  HRESULT FindPoint(const IID& riid, std::shared_ptr<IConnectionPoint>* ppCP) {
    if (!ppCP) return E_POINTER;
    ppCP->reset();
    if (!Contains(points_, riid)) return CONNECT_E_NOCONNECTION;
    *ppCP = std::make_shared<PointProxy>(conn_, on_group_, group_, riid);
    return S_OK;
  }

  std::shared_ptr<Connection> conn_;
  std::vector<IID> iids_;
  std::vector<IID> points_;
  bool on_group_;
  OPCHANDLE group_;
};

// A null array is accepted only with a count of 0.
HRESULT CheckArray(DWORD count, const void* array) { return count && !array ? E_INVALIDARG : S_OK; }

class GroupProxy final : public RemoteObject,
                         public IOPCItemMgt,
                         public IOPCGroupStateMgt,
                         public IOPCSyncIO,
                         public IOPCAsyncIO2,
                         public IOPCAsyncIO,
                         public IDataObject,
                         public IConnectionPointContainer,
                         public std::enable_shared_from_this<GroupProxy> {
 public:
  // A group of the remote server, known by its server handle. Each method checks its arguments,
  // sends one call and decodes the reply. A reply whose arrays do not match the count gives
  // E_FAIL, or E_FAIL for each item in the case of error lists.
  GroupProxy(std::shared_ptr<Connection> conn, OPCHANDLE handle, std::vector<IID> iids, std::vector<IID> points)
      : RemoteObject(std::move(conn), std::move(iids), std::move(points), true, handle) {}

  HRESULT QueryInterface(const IID& riid, std::shared_ptr<IUnknown>* ppv) override { return Answer(this, riid, ppv); }
  HRESULT FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>* ppCP) override {
    return FindPoint(riid, ppCP);
  }

  // IOPCItemMgt
  HRESULT AddItems(DWORD dwCount, const OPCITEMDEF* pItemArray, std::vector<OPCITEMRESULT>* ppAddResults,
                   std::vector<HRESULT>* ppErrors) override {
    return Items(&Stub::AddItems, dwCount, pItemArray, FALSE, ppAddResults, ppErrors);
  }
  HRESULT ValidateItems(DWORD dwCount, const OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                        std::vector<OPCITEMRESULT>* ppValidationResults, std::vector<HRESULT>* ppErrors) override {
    return Items(&Stub::ValidateItems, dwCount, pItemArray, bBlobUpdate, ppValidationResults, ppErrors);
  }
  HRESULT RemoveItems(DWORD dwCount, const OPCHANDLE* phServer, std::vector<HRESULT>* ppErrors) override {
    pb::HandlesRequest req;
    if (HRESULT hr = HandlesReq(dwCount, phServer, ppErrors, &req); FAILED(hr)) return hr;
    return HandlesCall(&Stub::RemoveItems, req, dwCount, ppErrors);
  }
  HRESULT SetActiveState(DWORD dwCount, const OPCHANDLE* phServer, BOOL bActive,
                         std::vector<HRESULT>* ppErrors) override {
    pb::HandlesRequest req;
    if (HRESULT hr = HandlesReq(dwCount, phServer, ppErrors, &req); FAILED(hr)) return hr;
    req.set_active(bActive != 0);
    return HandlesCall(&Stub::SetActiveState, req, dwCount, ppErrors);
  }
  HRESULT SetDatatypes(DWORD dwCount, const OPCHANDLE* phServer, const VARTYPE* pRequestedDatatypes,
                       std::vector<HRESULT>* ppErrors) override {
    pb::HandlesRequest req;
    if (HRESULT hr = HandlesReq(dwCount, phServer, ppErrors, &req); FAILED(hr)) return hr;
    if (FAILED(CheckArray(dwCount, pRequestedDatatypes))) return E_INVALIDARG;
    for (DWORD i = 0; i < dwCount; ++i) req.add_data_types(pRequestedDatatypes[i]);
    return HandlesCall(&Stub::SetDatatypes, req, dwCount, ppErrors);
  }

  // IOPCGroupStateMgt
  HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, std::string* ppName, LONG* pTimeBias, float* pPercentDeadband,
                   LCID* pLCID, OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override {
    // Every out pointer is required, because each one is filled.
    if (!pUpdateRate || !pActive || !ppName || !pTimeBias || !pPercentDeadband || !pLCID || !phClientGroup ||
        !phServerGroup) {
      return E_INVALIDARG;
    }
    pb::GroupRequest req;
    req.set_group(group_);
    pb::GroupStateReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetState, req, &rep);
    if (FAILED(hr)) return hr;
    *pUpdateRate = rep.update_rate();
    *pActive = rep.active() ? TRUE : FALSE;
    *ppName = rep.name();
    *pTimeBias = rep.time_bias();
    *pPercentDeadband = rep.percent_deadband();
    *pLCID = rep.lcid();
    *phClientGroup = rep.client_group();
    *phServerGroup = rep.server_group();
    return hr;
  }
  HRESULT SetState(const DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, const BOOL* pActive,
                   const LONG* pTimeBias, const float* pPercentDeadband, const LCID* pLCID,
                   const OPCHANDLE* phClientGroup) override {
    pb::SetStateRequest req;
    req.set_group(group_);
    if (pRequestedUpdateRate) req.set_requested_update_rate(*pRequestedUpdateRate);
    if (pActive) req.set_active(*pActive != 0);
    if (pTimeBias) req.set_time_bias(*pTimeBias);
    if (pPercentDeadband) req.set_percent_deadband(*pPercentDeadband);
    if (pLCID) req.set_lcid(*pLCID);
    if (phClientGroup) req.set_client_group(*phClientGroup);
    pb::SetStateReply rep;
    HRESULT hr = conn_->Invoke(&Stub::SetState, req, &rep);
    // The revised rate is written only on success, and only when asked for.
    if (SUCCEEDED(hr) && pRevisedUpdateRate) *pRevisedUpdateRate = rep.revised_update_rate();
    return hr;
  }
  HRESULT SetName(const std::string& szName) override {
    pb::SetNameRequest req;
    req.set_group(group_);
    req.set_name(szName);
    pb::HResultReply rep;
    return conn_->Invoke(&Stub::SetName, req, &rep);
  }

  // IOPCSyncIO
  HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, const OPCHANDLE* phServer,
               std::vector<OPCITEMSTATE>* ppItemValues, std::vector<HRESULT>* ppErrors) override {
    if (!ppItemValues || !ppErrors || FAILED(CheckArray(dwCount, phServer))) return E_INVALIDARG;
    pb::ReadRequest req;
    req.set_group(group_);
    req.set_source(dwSource);
    req.set_count(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) req.add_server_handles(phServer[i]);
    pb::ItemStatesReply rep;
    HRESULT hr = conn_->Invoke(&Stub::SyncRead, req, &rep);
    // The out vectors are cleared after the call. On failure they are empty, or partly filled if a
    // state does not decode.
    ppItemValues->clear();
    ppErrors->clear();
    if (FAILED(hr)) return hr;
    // The reply must carry exactly one state and one error per handle asked for.
    if (rep.states_size() != static_cast<int>(dwCount) || rep.errors_size() != static_cast<int>(dwCount)) return E_FAIL;
    for (const pb::ItemState& st : rep.states()) {
      OPCITEMSTATE s;
      if (!wire::DecodeItemState(st, &s)) return E_FAIL;
      ppItemValues->push_back(std::move(s));
    }
    TakeErrors(rep, dwCount, ppErrors);
    return hr;
  }
  HRESULT Write(DWORD dwCount, const OPCHANDLE* phServer, const Variant* pItemValues,
                std::vector<HRESULT>* ppErrors) override {
    pb::WriteRequest req;
    if (HRESULT hr = WriteReq(dwCount, phServer, pItemValues, ppErrors, &req); FAILED(hr)) return hr;
    pb::ErrorsReply rep;
    HRESULT hr = conn_->Invoke(&Stub::SyncWrite, req, &rep);
    if (FAILED(hr)) return hr;
    TakeErrors(rep, dwCount, ppErrors);
    return hr;
  }

  // IOPCAsyncIO2
  HRESULT Read(DWORD dwCount, const OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
               std::vector<HRESULT>* ppErrors) override {
    if (!pdwCancelID || !ppErrors || FAILED(CheckArray(dwCount, phServer))) return E_INVALIDARG;
    pb::ReadRequest req;
    req.set_group(group_);
    req.set_count(dwCount);
    // The completion comes back as a ReadComplete event, and its transaction id is passed to
    // OnReadComplete.
    req.set_transaction_id(dwTransactionID);
    for (DWORD i = 0; i < dwCount; ++i) req.add_server_handles(phServer[i]);
    return AsyncCall(&Stub::AsyncRead2, req, dwCount, pdwCancelID, ppErrors);
  }
  HRESULT Write(DWORD dwCount, const OPCHANDLE* phServer, const Variant* pItemValues, DWORD dwTransactionID,
                DWORD* pdwCancelID, std::vector<HRESULT>* ppErrors) override {
    if (!pdwCancelID) return E_INVALIDARG;
    pb::WriteRequest req;
    if (HRESULT hr = WriteReq(dwCount, phServer, pItemValues, ppErrors, &req); FAILED(hr)) return hr;
    req.set_transaction_id(dwTransactionID);
    return AsyncCall(&Stub::AsyncWrite2, req, dwCount, pdwCancelID, ppErrors);
  }
  HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override {
    if (!pdwCancelID) return E_INVALIDARG;
    pb::RefreshRequest req;
    req.set_group(group_);
    req.set_source(dwSource);
    req.set_transaction_id(dwTransactionID);
    // Refresh2 has no per-item errors, so the count is 0 and there is no errors vector.
    return AsyncCall(&Stub::Refresh2, req, 0, pdwCancelID, nullptr);
  }
  HRESULT Cancel2(DWORD dwCancelID) override {
    pb::CancelRequest req;
    req.set_group(group_);
    req.set_cancel_id(dwCancelID);
    pb::HResultReply rep;
    return conn_->Invoke(&Stub::Cancel2, req, &rep);
  }

  // IOPCAsyncIO
  HRESULT Write(DWORD dwConnection, DWORD dwCount, const OPCHANDLE* phServer, const Variant* pItemValues,
                DWORD* pTransactionID, std::vector<HRESULT>* ppErrors) override {
    if (!pTransactionID) return E_INVALIDARG;
    pb::WriteRequest req;
    if (HRESULT hr = WriteReq(dwCount, phServer, pItemValues, ppErrors, &req); FAILED(hr)) return hr;
    // The old interface names its advise connection. The transaction id it gives back arrives
    // through AsyncCall's id.
    req.set_connection(dwConnection);
    return AsyncCall(&Stub::AsyncWrite, req, dwCount, pTransactionID, ppErrors);
  }

  // IDataObject
  HRESULT DAdvise(const FORMATETC* pformatetc, DWORD advf, const std::shared_ptr<IAdviseSink>& pAdvSink,
                  DWORD* pdwConnection) override {
    if (!pformatetc || !pAdvSink || !pdwConnection) return E_INVALIDARG;
    *pdwConnection = 0;
    // The format travels by name, and a number with no registered name gives DV_E_FORMATETC. The
    // receiving side registers the name again before calling the sink.
    std::optional<std::string> format = GetClipboardFormatName(pformatetc->cfFormat);
    if (!format) return DV_E_FORMATETC;
    auto& shared = conn_->State();
    // Registered as a group sink, so RemoveGroup forgets it along with the group.
    uint32_t id = shared->AddSink(pAdvSink, true, group_);
    pb::DAdviseRequest req;
    req.set_group(group_);
    req.set_format(*format);
    req.set_aspect(pformatetc->dwAspect);
    req.set_lindex(pformatetc->lindex);
    req.set_tymed(pformatetc->tymed);
    req.set_advf(advf);
    req.set_sink(id);
    pb::AdviseReply rep;
    HRESULT hr = conn_->Invoke(&Stub::DAdvise, req, &rep);
    if (FAILED(hr)) {
      shared->DropSink(id);
      return hr;
    }
    shared->Advised({static_cast<int>(SinkKind::kDataObject), true, group_, rep.cookie()}, id);
    *pdwConnection = rep.cookie();
    return hr;
  }
  HRESULT DUnadvise(DWORD dwConnection) override {
    pb::UnadviseRequest req;
    req.set_on_group(true);
    req.set_group(group_);
    req.set_cookie(dwConnection);
    pb::HResultReply rep;
    HRESULT hr = conn_->Invoke(&Stub::DUnadvise, req, &rep);
    // As with Unadvise, the sink is forgotten locally whatever the server answered.
    if (uint32_t id = conn_->State()->Unadvised({static_cast<int>(SinkKind::kDataObject), true, group_, dwConnection})) {
      conn_->State()->DropSink(id);
    }
    return hr;
  }

 private:
  // Shared by AddItems, which passes FALSE for blob_update, and ValidateItems.
  HRESULT Items(grpc::Status (Stub::*method)(grpc::ClientContext*, const pb::ItemsRequest&, pb::ItemResultsReply*),
                DWORD dwCount, const OPCITEMDEF* defs, BOOL blob_update, std::vector<OPCITEMRESULT>* results,
                std::vector<HRESULT>* errors) {
    if (!results || !errors || FAILED(CheckArray(dwCount, defs))) return E_INVALIDARG;
    pb::ItemsRequest req;
    req.set_group(group_);
    req.set_count(dwCount);
    req.set_blob_update(blob_update != 0);
    for (DWORD i = 0; i < dwCount; ++i) wire::EncodeItemDef(defs[i], req.add_items());
    pb::ItemResultsReply rep;
    HRESULT hr = conn_->Invoke(method, req, &rep);
    results->clear();
    errors->clear();
    if (FAILED(hr)) return hr;
    if (rep.results_size() != static_cast<int>(dwCount)) return E_FAIL;
    for (const pb::ItemResult& r : rep.results()) results->push_back(wire::DecodeItemResult(r));
    TakeErrors(rep, dwCount, errors);
    return hr;
  }

  HRESULT HandlesReq(DWORD dwCount, const OPCHANDLE* phServer, std::vector<HRESULT>* ppErrors,
                     pb::HandlesRequest* req) {
    if (!ppErrors || FAILED(CheckArray(dwCount, phServer))) return E_INVALIDARG;
    req->set_group(group_);
    req->set_count(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) req->add_server_handles(phServer[i]);
    return S_OK;
  }

  HRESULT HandlesCall(grpc::Status (Stub::*method)(grpc::ClientContext*, const pb::HandlesRequest&, pb::ErrorsReply*),
                      const pb::HandlesRequest& req, DWORD count, std::vector<HRESULT>* errors) {
    pb::ErrorsReply rep;
    HRESULT hr = conn_->Invoke(method, req, &rep);
    errors->clear();
    if (FAILED(hr)) return hr;
    TakeErrors(rep, count, errors);
    return hr;
  }

  HRESULT WriteReq(DWORD dwCount, const OPCHANDLE* phServer, const Variant* values, std::vector<HRESULT>* ppErrors,
                   pb::WriteRequest* req) {
    // One value that is not Valid() refuses the whole write before anything is sent.
    if (!ppErrors || FAILED(CheckArray(dwCount, phServer)) || FAILED(CheckArray(dwCount, values))) return E_INVALIDARG;
    ppErrors->clear();
    req->set_group(group_);
    req->set_count(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
      if (!values[i].Valid()) return E_INVALIDARG;
      req->add_server_handles(phServer[i]);
      wire::EncodeValue(values[i], req->add_values());
    }
    return S_OK;
  }

  // *id is written only on success. It is the cancel id, or for IOPCAsyncIO the transaction id.
  template <class Req>
  HRESULT AsyncCall(grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, pb::AsyncReply*), const Req& req,
                    DWORD count, DWORD* id, std::vector<HRESULT>* errors) {
    pb::AsyncReply rep;
    HRESULT hr = conn_->Invoke(method, req, &rep);
    if (errors) errors->clear();
    if (FAILED(hr)) return hr;
    *id = rep.id();
    TakeErrors(rep, count, errors);
    return hr;
  }
};

// The version numbers travel as 32-bit values and are narrowed to WORD.
void DecodeStatus(const pb::ServerStatus& s, OPCSERVERSTATUS* out) {
  OPCSERVERSTATUS& o = *out;
  o.ftStartTime = wire::DecodeTime(s.start_time());
  o.ftCurrentTime = wire::DecodeTime(s.current_time());
  o.ftLastUpdateTime = wire::DecodeTime(s.last_update_time());
  o.dwServerState = static_cast<OPCSERVERSTATE>(s.server_state());
  o.dwGroupCount = s.group_count();
  o.dwBandWidth = s.band_width();
  o.wMajorVersion = wire::Narrow16(s.major_version());
  o.wMinorVersion = wire::Narrow16(s.minor_version());
  o.wBuildNumber = wire::Narrow16(s.build_number());
  o.szVendorInfo = s.vendor_info();
}

class ServerProxy final : public RemoteObject,
                          public IOPCServer,
                          public IOPCCommon,
                          public IOPCItemProperties,
                          public IOPCBrowseServerAddressSpace,
                          public IConnectionPointContainer,
                          public IConnectionState,
                          public std::enable_shared_from_this<ServerProxy> {
 public:
  // The remote server object, and the object every connection returns. Its interface list comes
  // from the greeting, and it adds IConnectionState, which it serves locally.
  ServerProxy(std::shared_ptr<Connection> conn, std::vector<IID> iids, std::vector<IID> points)
      : RemoteObject(std::move(conn), std::move(iids), std::move(points), false, 0) {}

  HRESULT QueryInterface(const IID& riid, std::shared_ptr<IUnknown>* ppv) override {
    // The proxy's own interface, whatever the server offers.
    if (riid == IID_IConnectionState) return AnswerQuery(this, riid, ppv, {IID_IConnectionState});
    return Answer(this, riid, ppv);
  }

  // IConnectionState
  ConnectionState State() override { return conn_->State()->StateNow(); }
  void Watch(std::function<void(ConnectionState)> on_change) override { conn_->State()->Watch(std::move(on_change)); }
  // No call is made; this returns the watch's last status and waits only for a fresh connection's
  // first one.
  HRESULT WatchedStatus(OPCSERVERSTATUS* ppServerStatus) override {
    if (!ppServerStatus) return E_INVALIDARG;
    pb::ServerStatus s;
    HRESULT hr = conn_->State()->WatchedStatus(&s);
    if (FAILED(hr)) return hr;
    DecodeStatus(s, ppServerStatus);
    return hr;
  }

  HRESULT FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>* ppCP) override {
    return FindPoint(riid, ppCP);
  }

  // IOPCServer
  HRESULT AddGroup(const std::string& szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                   const LONG* pTimeBias, const float* pPercentDeadband, LCID dwLCID, OPCHANDLE* phServerGroup,
                   DWORD* pRevisedUpdateRate, const IID& riid, std::shared_ptr<IUnknown>* ppUnk) override {
    if (!phServerGroup || !pRevisedUpdateRate || !ppUnk) return E_INVALIDARG;
    ppUnk->reset();
    pb::AddGroupRequest req;
    req.set_name(szName);
    req.set_active(bActive != 0);
    req.set_requested_update_rate(dwRequestedUpdateRate);
    req.set_client_group(hClientGroup);
    if (pTimeBias) req.set_time_bias(*pTimeBias);
    if (pPercentDeadband) req.set_percent_deadband(*pPercentDeadband);
    req.set_lcid(dwLCID);
    pb::AddGroupReply rep;
    HRESULT hr = conn_->Invoke(&Stub::AddGroup, req, &rep);
    if (FAILED(hr)) return hr;
    // The group proxy offers what the server listed for the group, and the riid asked for is
    // checked against that list locally.
    auto group = std::make_shared<GroupProxy>(conn_, rep.server_group(), DecodeIids(rep.interfaces()),
                                              DecodeIids(rep.connection_points()));
    std::shared_ptr<IUnknown> asked;
    if (FAILED(group->QueryInterface(riid, &asked))) {
      // The group exists on the server but not with the interface asked for: undo it.
      pb::RemoveGroupRequest rm;
      rm.set_server_group(rep.server_group());
      rm.set_force(true);
      pb::HResultReply ignored;
      // The removal is forced, and its result is ignored; the caller gets E_NOINTERFACE either
      // way.
      conn_->Invoke(&Stub::RemoveGroup, rm, &ignored);
      return E_NOINTERFACE;
    }
    *phServerGroup = rep.server_group();
    *pRevisedUpdateRate = rep.revised_update_rate();
    *ppUnk = std::move(asked);
    return hr;
  }
  HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, std::string* ppString) override {
    if (!ppString) return E_INVALIDARG;
    pb::GetErrorStringRequest req;
    req.set_error(dwError);
    req.set_locale(dwLocale);
    pb::TextReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetErrorString, req, &rep);
    if (SUCCEEDED(hr)) *ppString = rep.text();
    return hr;
  }
  HRESULT GetStatus(OPCSERVERSTATUS* ppServerStatus) override {
    if (!ppServerStatus) return E_INVALIDARG;
    pb::GetStatusReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetStatus, pb::Empty(), &rep);
    if (FAILED(hr)) return hr;
    DecodeStatus(rep.status(), ppServerStatus);
    return hr;
  }
  HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override {
    pb::RemoveGroupRequest req;
    req.set_server_group(hServerGroup);
    req.set_force(bForce != 0);
    pb::HResultReply rep;
    HRESULT hr = conn_->Invoke(&Stub::RemoveGroup, req, &rep);
    // Only after the server has removed the group are its sinks and advises forgotten here.
    if (SUCCEEDED(hr)) conn_->State()->ForgetGroup(hServerGroup);
    return hr;
  }

  // IOPCCommon
  HRESULT SetLocaleID(LCID dwLcid) override {
    pb::LocaleRequest req;
    req.set_lcid(dwLcid);
    pb::HResultReply rep;
    return conn_->Invoke(&Stub::SetLocaleID, req, &rep);
  }
  HRESULT GetLocaleID(LCID* pdwLcid) override {
    if (!pdwLcid) return E_INVALIDARG;
    pb::LocalesReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetLocaleID, pb::Empty(), &rep);
    // The first locale of the reply, or 0 when the reply has none.
    if (SUCCEEDED(hr)) *pdwLcid = rep.lcids_size() ? rep.lcids(0) : 0;
    return hr;
  }
  HRESULT QueryAvailableLocaleIDs(std::vector<LCID>* pdwLcid) override {
    if (!pdwLcid) return E_INVALIDARG;
    pb::LocalesReply rep;
    HRESULT hr = conn_->Invoke(&Stub::QueryAvailableLocaleIDs, pb::Empty(), &rep);
    if (SUCCEEDED(hr)) pdwLcid->assign(rep.lcids().begin(), rep.lcids().end());
    return hr;
  }
  HRESULT GetErrorString(HRESULT dwError, std::string* ppString) override {
    if (!ppString) return E_INVALIDARG;
    pb::GetErrorStringRequest req;
    req.set_error(dwError);
    req.set_common(true);
    pb::TextReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetErrorString, req, &rep);
    if (SUCCEEDED(hr)) *ppString = rep.text();
    return hr;
  }
  HRESULT SetClientName(const std::string& szName) override {
    pb::TextRequest req;
    req.set_text(szName);
    pb::HResultReply rep;
    return conn_->Invoke(&Stub::SetClientName, req, &rep);
  }

  // IOPCItemProperties
  HRESULT QueryAvailableProperties(const std::string& szItemID, DWORD* pdwCount, std::vector<DWORD>* ppPropertyIDs,
                                   std::vector<std::string>* ppDescriptions,
                                   std::vector<VARTYPE>* ppvtDataTypes) override {
    if (!pdwCount || !ppPropertyIDs || !ppDescriptions || !ppvtDataTypes) return E_INVALIDARG;
    pb::TextRequest req;
    req.set_text(szItemID);
    pb::PropertiesReply rep;
    HRESULT hr = conn_->Invoke(&Stub::QueryAvailableProperties, req, &rep);
    *pdwCount = 0;
    ppPropertyIDs->clear();
    ppDescriptions->clear();
    ppvtDataTypes->clear();
    if (FAILED(hr)) return hr;
    auto n = static_cast<int>(rep.count());
    if (rep.property_ids_size() != n || rep.descriptions_size() != n || rep.data_types_size() != n) return E_FAIL;
    *pdwCount = rep.count();
    ppPropertyIDs->assign(rep.property_ids().begin(), rep.property_ids().end());
    ppDescriptions->assign(rep.descriptions().begin(), rep.descriptions().end());
    for (uint32_t t : rep.data_types()) ppvtDataTypes->push_back(wire::Narrow16(t));
    return hr;
  }
  HRESULT GetItemProperties(const std::string& szItemID, DWORD dwCount, const DWORD* pdwPropertyIDs,
                            std::vector<Variant>* ppvData, std::vector<HRESULT>* ppErrors) override {
    if (!ppvData || !ppErrors || FAILED(CheckArray(dwCount, pdwPropertyIDs))) return E_INVALIDARG;
    pb::GetItemPropertiesRequest req;
    req.set_item_id(szItemID);
    req.set_count(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) req.add_property_ids(pdwPropertyIDs[i]);
    pb::ValuesReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetItemProperties, req, &rep);
    ppvData->clear();
    ppErrors->clear();
    if (FAILED(hr)) return hr;
    if (rep.values_size() != static_cast<int>(dwCount)) return E_FAIL;
    for (const pb::Value& v : rep.values()) {
      Variant x;
      if (!wire::DecodeValue(v, &x)) return E_FAIL;
      ppvData->push_back(std::move(x));
    }
    TakeErrors(rep, dwCount, ppErrors);
    return hr;
  }

  // IOPCBrowseServerAddressSpace
  HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override {
    if (!pNameSpaceType) return E_INVALIDARG;
    pb::OrganizationReply rep;
    HRESULT hr = conn_->Invoke(&Stub::QueryOrganization, pb::Empty(), &rep);
    if (SUCCEEDED(hr)) *pNameSpaceType = static_cast<OPCNAMESPACETYPE>(rep.organization());
    return hr;
  }
  HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, const std::string& szString) override {
    pb::BrowsePositionRequest req;
    req.set_direction(dwBrowseDirection);
    req.set_name(szString);
    pb::HResultReply rep;
    return conn_->Invoke(&Stub::ChangeBrowsePosition, req, &rep);
  }
  HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, const std::string& szFilterCriteria,
                           VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                           std::shared_ptr<IEnumString>* ppIEnumString) override {
    if (!ppIEnumString) return E_INVALIDARG;
    ppIEnumString->reset();
    pb::BrowseRequest req;
    req.set_browse_type(dwBrowseFilterType);
    req.set_filter(szFilterCriteria);
    req.set_data_type(vtDataTypeFilter);
    req.set_access_rights(dwAccessRightsFilter);
    pb::StringsReply rep;
    HRESULT hr = conn_->Invoke(&Stub::BrowseOPCItemIDs, req, &rep);
    // An enumerator is made only when the reply says there is one. Otherwise *ppIEnumString stays
    // null, with the server's hr.
    if (SUCCEEDED(hr) && rep.has_enumerator()) {
      *ppIEnumString = std::make_shared<StringListEnum>(std::vector<std::string>(rep.strings().begin(), rep.strings().end()));
    }
    return hr;
  }
  HRESULT GetItemID(const std::string& szItemDataID, std::string* szItemID) override {
    if (!szItemID) return E_INVALIDARG;
    pb::TextRequest req;
    req.set_text(szItemDataID);
    pb::TextReply rep;
    HRESULT hr = conn_->Invoke(&Stub::GetItemID, req, &rep);
    if (SUCCEEDED(hr)) *szItemID = rep.text();
    return hr;
  }
};

HRESULT Connect(const std::string& target, const CLSID& clsid, const ActivationOptions& options,
                std::chrono::milliseconds wait, bool fail_fast, const RemoteSecurity* security,
                std::shared_ptr<IUnknown>* out, std::string* error) {
  // With fail_fast, a channel that is not ready within `wait` fails before any stream opens.
  // Callbacks go to the main apartment unless options name one. The proxy is handed back as
  // IOPCServer.
  auto channel = MakeChannel(target, security);
  if (fail_fast && !ChannelReady(channel.get(), wait)) {
    *error = "nothing answers at " + target;
    return RPC_E_DISCONNECTED;
  }
  Apartment* apartment = options.apartment ? options.apartment : &MainApartment();
  auto conn = std::make_shared<Connection>(channel, apartment, options.call_timeout_ms);
  if (HRESULT hr = conn->Open(clsid, wait, error); FAILED(hr)) {
    *error = *error + " (" + target + ")";
    return hr;
  }
  const pb::Connected& hello = conn->Hello();
  auto proxy = std::make_shared<ServerProxy>(conn, DecodeIids(hello.interfaces()), DecodeIids(hello.connection_points()));
  *out = std::static_pointer_cast<IOPCServer>(proxy);
  return S_OK;
}

// Activation on another computer: its OPC service starts (or finds) the server and names the
// port where it takes calls from other computers; the connection then goes there directly.
HRESULT CreateRemoteServer(const CLSID& clsid, const ActivationOptions& options, std::shared_ptr<IUnknown>* out,
                           std::string* error) {
  HostPort service;
  RemoteSecurity security;
  if (HRESULT hr = PrepareRemote(options.remote_config_file, options.computer_name, &service, &security, error);
      FAILED(hr)) {
    return hr;
  }
  auto stub = pb::OpcService::NewStub(MakeChannel(service.Target(), &security));
  grpc::ClientContext ctx;
  // The service may have to start the server and wait for it.
  ctx.set_deadline(std::chrono::system_clock::now() +
                   std::chrono::milliseconds(options.start_timeout_ms + options.call_timeout_ms));
  pb::ClassRequest req;
  req.set_clsid(wire::EncodeGuid(clsid));
  // The service is asked to find a running server only, unless the caller lets a program be
  // started.
  req.set_running_only(!options.start_program);
  pb::ActivateReply rep;
  grpc::Status st = stub->Activate(&ctx, req, &rep);
  if (!st.ok()) return RemoteFailure(st, security.computer_name, service.Text(), error);
  if (FAILED(rep.hr())) {
    *error = "computer " + security.computer_name + ": " + rep.error();
    return rep.hr();
  }
  // Port 0 and values above 65535 are no usable TCP port.
  if (rep.port() == 0 || rep.port() > 0xFFFF) {
    *error = "computer " + security.computer_name + " named no port for server " + GuidToString(clsid);
    return RPC_S_SERVER_UNAVAILABLE;
  }
  // Same host as the service, at the port it named. The same security is used, so the server's
  // certificate must name the same computer.
  HostPort server{service.host, static_cast<uint16_t>(rep.port())};
  // Not fail_fast, because a server the service just started may not take connections yet.
  return Connect(server.Target(), clsid, options, std::chrono::milliseconds(options.start_timeout_ms), false,
                 &security, out, error);
}

}  // namespace

// An empty name means this computer. Otherwise the names must match ignoring case, or one must
// have a dot and the other not, with the full one's first label equal to the short one. Example:
// "plant1" matches "PLANT1.site.local"; "plant1.a" and "plant1.b" do not match, since both are
// full.
bool NamesThisComputer(const std::string& computer_name, const std::string& host_name) {
  const std::string name = TrimComputerName(computer_name);
  if (name.empty()) return true;
  if (host_name.empty()) return false;
  if (strcasecmp(name.c_str(), host_name.c_str()) == 0) return true;
  // A short name and the full name that begins with it are one computer, whichever is whose.
  const bool name_full = name.find('.') != std::string::npos;
  const bool host_full = host_name.find('.') != std::string::npos;
  if (name_full == host_full) return false;
  const std::string& full = name_full ? name : host_name;
  const std::string& short_name = name_full ? host_name : name;
  return strcasecmp(full.substr(0, full.find('.')).c_str(), short_name.c_str()) == 0;
}

bool IsLocalComputer(const std::string& computer_name) {
  char host[256] = {};
  // sizeof host - 1 keeps the last byte 0 in case a long name is cut without a terminator. When
  // the host name cannot be read, only an empty name counts as local.
  if (gethostname(host, sizeof host - 1) != 0) return TrimComputerName(computer_name).empty();
  return NamesThisComputer(computer_name, host);
}

HRESULT ConnectServer(const std::string& target, const CLSID& clsid, const ActivationOptions& options,
                      std::shared_ptr<IUnknown>* out, std::string* error_text) {
  // Connects to a given endpoint directly, with no activation and no fail-fast check.
  if (!out) return E_POINTER;
  out->reset();
  std::string error;
  HRESULT hr = Connect(target, clsid, options, std::chrono::milliseconds(options.start_timeout_ms), false, nullptr,
                       out, &error);
  if (FAILED(hr) && error_text) *error_text = error;
  return hr;
}

HRESULT CreateServer(const CLSID& clsid, const ActivationOptions& options, std::shared_ptr<IUnknown>* out,
                     std::string* error_text) {
  if (!out) return E_POINTER;
  out->reset();
  std::string error;
  HRESULT hr;
  // A remote computer goes through its OPC service. This computer uses the registry's record of a
  // running server, or starts one when start_program allows.
  if (!IsLocalComputer(options.computer_name)) {
    hr = CreateRemoteServer(clsid, options, out, &error);
  } else {
    platform::Registry reg(options.registry_file);
    // A dead server's endpoint refuses at once; a live one may be slow on a loaded machine.
    const auto wait = std::chrono::milliseconds(options.start_timeout_ms);
    platform::Clock& clock = options.clock ? *options.clock : platform::DefaultClock();
    if (!options.start_program) {
      // Without start_program only a server already running is used; finding none gives
      // RPC_E_DISCONNECTED.
      std::optional<RunningServer> running = FindRunningServer(clsid, reg);
      if (running) {
        hr = Connect(running->endpoint, clsid, options, wait, true, nullptr, out, &error);
      } else {
        error = "server " + GuidToString(clsid) + " does not run";
        hr = RPC_E_DISCONNECTED;
      }
    } else {
      ForgetStartFailure(clsid, reg);  // a program started now tells its own
      hr = FindOrStartServer(clsid, reg, clock, options.start_timeout_ms,
                             [&](const RunningServer& running, std::string* why) {
                               // Whatever keeps this one from serving, a fresh program may do better.
                               return SUCCEEDED(Connect(running.endpoint, clsid, options, wait, true, nullptr, out, why))
                                          ? S_OK
                                          : RPC_E_DISCONNECTED;
                             },
                             &error);
      // On a start failure, the failure recorded for the class is added to the text.
      if (hr == CO_E_SERVER_EXEC_FAILURE) error = WithStartFailure(clsid, error, reg);
    }
  }
  if (FAILED(hr)) {
    // On any failure *out is null, even when a connection was made along the way.
    out->reset();
    if (error_text) *error_text = error;
  }
  return hr;
}

HRESULT CreateServerByName(const std::string& name, const ActivationOptions& options, std::shared_ptr<IUnknown>* out,
                           std::string* error_text) {
  if (!out) return E_POINTER;
  out->reset();
  CLSID clsid;
  platform::Registry reg(options.registry_file);
  // CLSIDFromString decides whether the name is a ProgID from the registry or a class text.
  if (HRESULT hr = CLSIDFromString(name, &clsid, reg); FAILED(hr)) {
    if (error_text) *error_text = "\"" + name + "\" is neither a registered ProgID nor a class text";
    return hr;
  }
  return CreateServer(clsid, options, out, error_text);
}

namespace {

// A wait for a server to run again: its thread tries until it succeeds or the wait is ended.
// The thread is joined when the wait goes; each attempt is short, so that takes a moment.
class ServerWait {
 public:
  ServerWait(const CLSID& clsid, ActivationOptions options, std::function<void(std::shared_ptr<IUnknown>)> on_back)
      : thread_([this, clsid, options = std::move(options), on_back = std::move(on_back)] {
          Run(clsid, options, on_back);
        }) {}
  ~ServerWait() {
    {
      std::lock_guard lock(state_->mutex);
      // ended is set under the lock before the join, so a result posted earlier still runs
      // nothing: the post checks ended.
      state_->ended = true;
    }
    state_->cv.notify_all();
    thread_.join();
  }
  ServerWait(const ServerWait&) = delete;
  ServerWait& operator=(const ServerWait&) = delete;

 private:
  // What the posted result still asks for after the wait has gone.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
  };

  void Run(const CLSID& clsid, const ActivationOptions& options,
           const std::function<void(std::shared_ptr<IUnknown>)>& on_back) {
    Apartment* apartment = options.apartment ? options.apartment : &MainApartment();
    for (;;) {
      std::shared_ptr<IUnknown> object;
      if (SUCCEEDED(CreateServer(clsid, options, &object))) {
        // Held across the post, so the destructor cannot mark ended between this check and the
        // post.
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;  // the connection nobody took leaves the apartment alone
        // The post holds State by shared_ptr, so State outlives the ServerWait. on_back is skipped
        // if the wait ended before the apartment ran it.
        apartment->Post([state = state_, object, on_back] {
          bool ended;
          {
            std::lock_guard l(state->mutex);
            ended = state->ended;
          }
          if (!ended) on_back(object);
        });
        return;
      }
      std::unique_lock lock(state_->mutex);
      // Waits kAwaitIntervalMs between attempts; the destructor cuts the wait short.
      if (state_->cv.wait_for(lock, std::chrono::milliseconds(kAwaitIntervalMs), [&] { return state_->ended; })) return;
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace

std::shared_ptr<void> AwaitServer(const CLSID& clsid, const ActivationOptions& options,
                                  std::function<void(std::shared_ptr<IUnknown>)> on_back) {
  // The returned handle is opaque: dropping it ends the wait and joins its thread. Waiting never
  // starts a program.
  ActivationOptions o = options;
  o.start_program = false;
  // A server that runs answers at once; one that takes connections but does not answer is not
  // waited for longer than until the next attempt.
  o.start_timeout_ms = std::min<uint32_t>(o.start_timeout_ms, kAwaitIntervalMs);
  return std::make_shared<ServerWait>(clsid, std::move(o), std::move(on_back));
}

}  // namespace platform::com::rpc
