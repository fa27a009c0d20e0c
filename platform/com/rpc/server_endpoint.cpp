/*
 * Serves one OPC server class to clients over gRPC, on a per-user Unix socket and, when remote
 * access is configured, on a TLS TCP port. Impl::Start takes a lock file beside the socket, opens
 * both listeners itself, builds a transport server that only receives connections handed to it,
 * and can record the server in the registry. A client's Connect stream becomes a Session whose
 * first event carries its token; each unary call names that token in its metadata and runs through
 * Dispatch, either at once or on the worker pool. Server-object callbacks reach the session
 * through RemoteSink as queued events, limited per client and by a budget shared by all sessions,
 * and a client that falls too far behind is cut off. Stop closes the listeners, lets the streams
 * drain until the grace runs out, shuts the transport down, ends every session, and then gives up
 * the socket and the lock.
 */
#include "platform/com/rpc/server_endpoint.h"

#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com/call_cancel.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/data_object.h"
#include "platform/com/opc_common.h"
#include "platform/com/opc_da.h"
#include "platform/com/rpc/call_bounds.h"
#include "platform/com/rpc/channel.h"
#include "platform/com/rpc/event_queue.h"
#include "platform/com/rpc/freed_memory.h"
#include "platform/com/rpc/opc.grpc.pb.h"
#include "platform/com/rpc/request_guard.h"
#include "platform/com/rpc/socket_listener.h"
#include "platform/com/rpc/wire.h"
#include "platform/com/rpc/worker_pool.h"
#include "platform/runtime_dir.h"

namespace platform::com::rpc {

namespace pb = qar::com;

namespace {

// The client-metadata key under which each unary call carries the token that Connect sent in the
// session's first event; FindSession looks calls up by it.
constexpr char kSessionKey[] = "qar-session";

// Probed by Describe for the Connected event. Only those the server object actually answers appear
// in the reply, in this order.
const IID* const kServerIids[] = {&IID_IOPCServer, &IID_IOPCCommon, &IID_IOPCItemProperties,
                                  &IID_IOPCBrowseServerAddressSpace, &IID_IConnectionPointContainer};
// Probed by Describe for the reply to AddGroup, against the group object the server returned.
const IID* const kGroupIids[] = {&IID_IOPCItemMgt,  &IID_IOPCGroupStateMgt, &IID_IOPCSyncIO,
                                 &IID_IOPCAsyncIO2, &IID_IOPCAsyncIO,       &IID_IDataObject,
                                 &IID_IConnectionPointContainer};
// The connection points Describe looks for. They are also the only interfaces IsSinkInterface
// accepts, so these are exactly the points a client can advise on.
const IID* const kPointIids[] = {&IID_IOPCShutdown, &IID_IOPCDataCallback};

// The interfaces and connection points an object offers, for the client's proxy.
template <class Msg>
void Describe(IUnknown* obj, std::span<const IID* const> iids, Msg* reply) {
  // An interface is listed only when QueryInterface succeeds and also gives a non-null pointer. An
  // object without IConnectionPointContainer lists no connection points at all.
  for (const IID* iid : iids) {
    std::shared_ptr<IUnknown> unk;
    if (SUCCEEDED(obj->QueryInterface(*iid, &unk)) && unk) reply->add_interfaces(wire::EncodeGuid(*iid));
  }
  std::shared_ptr<IConnectionPointContainer> cpc;
  if (FAILED(QueryInterface(obj, &cpc))) return;
  for (const IID* iid : kPointIids) {
    std::shared_ptr<IConnectionPoint> cp;
    if (SUCCEEDED(cpc->FindConnectionPoint(*iid, &cp)) && cp) reply->add_connection_points(wire::EncodeGuid(*iid));
  }
}

// The session token is two new GUIDs joined as text. It keys sessions_ and is the only thing a
// unary call uses to name its session.
std::string RandomToken() {
  GUID a = NewGuid(), b = NewGuid();
  return GuidToString(a) + GuidToString(b);
}

// Reads errno when it is called, so it must come right after the failing system call, before
// anything else can change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

class Session;

// The stream of one client connection. Owned by gRPC until OnDone.
class EventStream final : public grpc::ServerWriteReactor<pb::Event> {
 public:
  // Holds the session through a shared_ptr, so the Session outlives every callback of the stream.
  // on_end runs from OnDone, once the stream has let go of the session.
  EventStream(std::shared_ptr<Session> session, std::function<void(std::shared_ptr<Session>)> on_end)
      : session_(std::move(session)), on_end_(std::move(on_end)) {}
  void OnWriteDone(bool ok) override;
  void OnCancel() override;
  void OnDone() override;

 private:
  std::shared_ptr<Session> session_;
  std::function<void(std::shared_ptr<Session>)> on_end_;
};

// A record of one advise made for the client, kept so End can undo it. DoAdvise fills point and
// DoDAdvise fills data; the other pointer stays null. With on_group false the advise was made on
// the server object, and TakeAdvise ignores group.
struct AdviseRecord {
  bool on_group = false;
  OPCHANDLE group = 0;
  std::shared_ptr<IConnectionPoint> point;  // connection-point advise
  std::shared_ptr<IDataObject> data;        // data-object advise
  // The value that Advise or DAdvise returned. Together with on_group, group and the kind of
  // record, it is what TakeAdvise matches on.
  DWORD cookie = 0;
};

// What a session has of its server: the bounds of its events, the budget every session of
// the server shares, whom to ask for room in that budget (true when `bytes` fit now), and the
// error log.
struct SessionHost {
  // Bounds for this one client's EventQueue: how many events and how many bytes may wait. Both are
  // passed to the queue in the Session constructor.
  size_t max_events = 0;
  size_t max_bytes = 0;
  EventBudget* budget = nullptr;
  std::function<bool(size_t bytes)> make_room;
  std::function<void(const std::string&)> log;
};

// One client connection: its server object, its groups and advises, its outgoing events.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // queue_ is built from members of host_. That works only because host_ is declared before queue_
  // in the fields below; reordering those fields would read host_ before it exists. host.budget
  // must not be null, because it is dereferenced here.
  Session(std::string token, std::shared_ptr<IUnknown> server, SessionHost host)
      : token_(std::move(token)), server_(std::move(server)), host_(std::move(host)),
        queue_(host_.max_events, host_.max_bytes, *host_.budget) {}

  const std::string& Token() const { return token_; }
  // Written under event_mutex_ by Attach but read here without a lock. That holds only because
  // Connect calls Attach before it publishes the session in sessions_.
  const std::string& Peer() const { return peer_; }  // set by Attach, before anyone shares it

  // Null once End has taken the server object. The handlers then answer E_NOINTERFACE through
  // ServerAs.
  std::shared_ptr<IUnknown> Server() {
    std::lock_guard lock(mutex_);
    return server_;
  }
  // Only handles that this session's own AddGroup stored resolve here, and none do after End. This
  // is what keeps one client away from another client's groups.
  std::shared_ptr<IUnknown> Group(OPCHANDLE h) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(h);
    return it == groups_.end() ? nullptr : it->second;
  }
  // false when the session has ended meanwhile: the caller undoes what it made.
  bool AddGroup(OPCHANDLE h, std::shared_ptr<IUnknown> group) {
    std::lock_guard lock(mutex_);
    // ended_ is set by End under this same mutex. A group added after End has run is refused, not
    // leaked, and DoAddGroup then removes it from the server.
    if (ended_) return false;
    groups_[h] = std::move(group);
    return true;
  }
  // Called only after the server has removed the group. The group's advise records are dropped
  // here without Unadvise being called on them.
  void ForgetGroup(OPCHANDLE h) {
    std::lock_guard lock(mutex_);
    groups_.erase(h);
    std::erase_if(advises_, [h](const AdviseRecord& a) { return a.on_group && a.group == h; });
  }
  bool AddAdvise(AdviseRecord a) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    advises_.push_back(std::move(a));
    return true;
  }
  // Takes the record of (on_group, group, cookie, data-object or not) out; false when none.
  bool TakeAdvise(bool on_group, OPCHANDLE group, DWORD cookie, bool data, AdviseRecord* out) {
    std::lock_guard lock(mutex_);
    for (auto it = advises_.begin(); it != advises_.end(); ++it) {
      // With on_group false the group field is not compared. The data flag keeps connection-point
      // records and data-object records apart, so DoUnadvise cannot take a DAdvise record that has
      // the same cookie, and the reverse.
      if (it->on_group == on_group && (!on_group || it->group == group) && it->cookie == cookie &&
          (it->data != nullptr) == data) {
        *out = std::move(*it);
        advises_.erase(it);
        return true;
      }
    }
    return false;
  }

  // Undoes the client's advises, removes its groups and lets go of its server object. Once.
  void End() {
    // Everything is swapped out under mutex_, and Unadvise and RemoveGroup run only after the lock
    // is released. The calls into the server objects therefore never run with mutex_ held. Because
    // ended_ is set in the same locked step, any AddGroup or AddAdvise racing with End returns
    // false, and its caller undoes what it made.
    std::vector<AdviseRecord> advises;
    std::map<OPCHANDLE, std::shared_ptr<IUnknown>> groups;
    std::shared_ptr<IUnknown> server;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      advises.swap(advises_);
      groups.swap(groups_);
      server.swap(server_);
    }
    for (AdviseRecord& a : advises) {
      if (a.point) a.point->Unadvise(a.cookie);
      if (a.data) a.data->DUnadvise(a.cookie);
    }
    // Groups go through IOPCServer::RemoveGroup with force TRUE. If the object lacks IOPCServer,
    // the groups are only released when the local map goes out of scope.
    std::shared_ptr<IOPCServer> opc;
    if (server && SUCCEEDED(QueryInterface(server.get(), &opc))) {
      for (auto& [handle, group] : groups) opc->RemoveGroup(handle, TRUE);
    }
  }

  // Connect calls this before the session is shared. Passing a null ctx leaves the peer text
  // empty.
  void Attach(EventStream* stream, grpc::CallbackServerContext* ctx) {
    std::lock_guard lock(event_mutex_);
    stream_ = stream;
    ctx_ = ctx;
    peer_ = ctx ? ctx->peer() : std::string();
  }

  // Queues an event; dropped once the stream is closing. A client that lets more pile up than
  // its bounds allow is cut off. An event that would take all clients together past the
  // server's bound first makes room: the clients furthest behind are cut off, this one too
  // when it is among them; when no room can be made, this client is cut off rather than
  // left waiting for an event that never comes.
  void Push(pb::Event event) {
    // The size is measured once, outside the lock. The loop retries the same event after Room has
    // made space in the shared budget.
    const size_t bytes = MemoryOf(event);
    for (;;) {
      pb::Event* next = nullptr;
      EventStream* stream = nullptr;
      EventQueue::Fit fit;
      {
        std::lock_guard lock(event_mutex_);
        // closed_ covers a cancelled, failed, cut-off or detached stream, and finishing_ means
        // Close wants the stream ended. In either case, and after Detach, the event is silently
        // dropped.
        if (closed_ || finishing_ || !stream_) return;
        fit = queue_.Push(event, bytes);
        // Only a push that finds no write in flight starts one. Any other event just waits in the
        // queue, and WriteDone picks it up. The event being written stays at the front until
        // WriteDone pops it, because StartWrite keeps the pointer.
        if (fit == EventQueue::Fit::kFits && !writing_) {
          writing_ = true;
          next = queue_.Front();
          stream = stream_;
        }
      }
      if (fit == EventQueue::Fit::kFits) {
        // StartWrite is called outside event_mutex_, because its completion comes back into
        // WriteDone, which takes that lock.
        if (next) stream->StartWrite(next);
        return;
      }
      // Room returns true only when the shared budget was the problem and MakeRoom freed enough,
      // so the push is tried again. Otherwise this client has already been cut off, and the event
      // goes nowhere.
      if (!Room(fit, bytes)) return;
    }
  }

  // Whether an event of at least `bytes` would be queued now. A client whose bound it would
  // pass is cut off here, before the event is built; room in the server's bound is made as
  // for Push.
  bool Admits(size_t bytes) {
    // Uses queue_.Check, which adds nothing to the queue. RemoteSink calls this with a lower bound
    // of the event's size before it builds the message, so a full or cut-off client costs no
    // encoding work.
    for (;;) {
      EventQueue::Fit fit;
      {
        std::lock_guard lock(event_mutex_);
        if (closed_ || finishing_ || !stream_) return false;
        fit = queue_.Check(bytes);
      }
      if (fit == EventQueue::Fit::kFits) return true;
      if (!Room(fit, bytes)) return false;
    }
  }

  // The memory its waiting events take, and whether more than the one being written waits.
  size_t WaitingBytes(bool* behind) {
    // Only the front event can be in flight, so a client with one event waiting is not counted as
    // behind. CutOffTheFurthestBehind never picks such a client.
    std::lock_guard lock(event_mutex_);
    *behind = queue_.Count() > 1;
    return queue_.Bytes();
  }

  // Ends the session of a client that does not read its events: what waits is freed at once,
  // the stream is cancelled (which also ends the write that waits for the client), and the
  // client's advises and groups go, so nothing is polled for it any more. Said once in the
  // error log.
  void CutOff(const std::string& why) {
    // cut_ makes this run once per session. It does nothing after Detach has cleared stream_,
    // because the stream is already gone then.
    grpc::CallbackServerContext* ctx = nullptr;
    size_t count, bytes;
    bool finish = false;
    {
      std::lock_guard lock(event_mutex_);
      if (cut_ || !stream_) return;
      cut_ = closed_ = true;
      // The count and bytes are read before Drop, so the log line reports what was waiting. Drop
      // keeps the front event while a write is in flight, since StartWrite still holds a pointer
      // to it.
      count = queue_.Count();
      bytes = queue_.Bytes();
      queue_.Drop(/*keep_front=*/writing_);
      // Unless a Finish has already been decided, cancelling_ is raised so that TakeFinish defers
      // any Finish that WriteDone or Close would start during TryCancel. With no write in flight,
      // this cut-off takes on the finish itself.
      if (!finished_) {
        ctx = ctx_;
        cancelling_ = true;
        if (!writing_) finished_ = finish = true;
      }
    }
    if (host_.log) {
      // The size is rounded up to whole KiB: 1 byte shows as 1 KiB, 1024 bytes as 1 KiB, and 1025
      // bytes as 2 KiB.
      host_.log("the OPC client at " + peer_ + " does not read its events (" + std::to_string(count) + " waiting, " +
                std::to_string((bytes + 1023) / 1024) + " KiB): " + why + "; its connection is ended");
    }
    // TryCancel runs outside the lock on a context that is still valid: no Finish could have run,
    // because it was either already decided or is being deferred. The cancel also ends a write
    // that is blocked on the client.
    if (ctx) ctx->TryCancel();
    // EndCancelling finishes the stream if this cut-off or a deferred call asked for it. End then
    // undoes advises and groups so the server stops producing events for the client, and the freed
    // memory is handed back.
    EndCancelling(finish);
    End();
    ReturnFreedMemory();
  }

  void WriteDone(bool ok) {
    pb::Event* next = nullptr;
    bool finish = false;
    grpc::Status status;
    EventStream* stream;
    {
      std::lock_guard lock(event_mutex_);
      // The front event is the one just written, so it is popped whatever the outcome. A failed
      // write (ok false) means the client is gone, and nothing more is sent.
      stream = stream_;
      queue_.Pop();
      if (!ok) closed_ = true;
      // While more events wait on an open stream, writing_ stays true and the next write starts
      // outside the lock. Otherwise the writing ends, and the stream is finished if Close, a
      // cancel or a cut-off has asked for it.
      if (!closed_ && !queue_.Empty()) {
        next = queue_.Front();
      } else {
        writing_ = false;
        // finished_ makes Finish happen at most once, whichever of WriteDone, Close, CutOff or
        // EndCancelling gets there first.
        if ((closed_ || finishing_) && !finished_) finished_ = finish = true;
        finish = TakeFinish(finish);
        if (finish) status = Status();
      }
    }
    if (next) stream->StartWrite(next);
    if (finish) stream->Finish(status);
  }

  // OnCancel passes true, and no more events are sent. Stop passes false: finishing_ refuses new
  // events, but the queued ones are still written, and WriteDone finishes the stream when the
  // queue runs dry.
  void Close(bool cancelled) {
    EventStream* stream;
    bool finish = false;
    grpc::Status status;
    {
      std::lock_guard lock(event_mutex_);
      stream = stream_;
      if (cancelled) closed_ = true;
      finishing_ = true;
      // With a write in flight, the finish is left to WriteDone. Without a stream, as after
      // Detach, there is nothing to finish.
      if (!writing_ && !finished_ && stream_) finished_ = finish = true;
      finish = TakeFinish(finish);
      if (finish) status = Status();
    }
    if (finish) stream->Finish(status);
  }

  // Runs from OnDone, just before the EventStream deletes itself. Clearing stream_ and ctx_ makes
  // later Push, Admits and CutOff calls harmless no-ops. The front event can go too, since no
  // write is in flight any more.
  void Detach() {
    bool cut;
    {
      std::lock_guard lock(event_mutex_);
      stream_ = nullptr;
      ctx_ = nullptr;
      closed_ = true;
      queue_.Drop(false);
      cut = cut_;
    }
    if (cut) ReturnFreedMemory();  // the event its last write held is gone now too
  }

 private:
  // Lock not held: cutting off other clients takes their locks. Whether to try again; if not,
  // this client has been cut off.
  bool Room(EventQueue::Fit fit, size_t bytes) {
    // Only a shared-budget overflow is worth making room for. A client that passes its own bound
    // is cut off in every case.
    if (fit == EventQueue::Fit::kOverTotal && host_.make_room(bytes)) return true;
    CutOff(fit == EventQueue::Fit::kOverClient ? "the events waiting for it reached the bound of one client"
                                               : "the events waiting for all clients reached the bound of the server");
    return false;
  }
  // Lock held. While a cut-off cancels the stream, its finish waits: the stream must not end
  // (and take its context with it) under the cancel.
  bool TakeFinish(bool finish) {
    // When cancelling_ is set, the finish is remembered in finish_deferred_ and carried out by
    // EndCancelling after TryCancel has returned.
    if (finish && cancelling_) {
      finish_deferred_ = true;
      return false;
    }
    return finish;
  }
  // Combines the finish this cut-off decided with one deferred by WriteDone or Close. The stream
  // is finished outside the lock, and not at all if Detach has already cleared it.
  void EndCancelling(bool finish) {
    EventStream* stream;
    grpc::Status status;
    {
      std::lock_guard lock(event_mutex_);
      cancelling_ = false;
      finish = finish || finish_deferred_;
      finish_deferred_ = false;
      stream = stream_;
      if (finish) status = Status();
    }
    if (finish && stream) stream->Finish(status);
  }
  // Lock held: a cut-off or a cancel may change what it reads at any time.
  grpc::Status Status() const {
    // cut_ is tested first because CutOff sets closed_ as well; a cut-off client is told why
    // instead of getting a plain CANCELLED.
    if (cut_) return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "client does not read its events");
    return closed_ ? grpc::Status::CANCELLED : grpc::Status::OK;
  }

  const std::string token_;
  // Guards server_, groups_, advises_ and ended_. event_mutex_ guards the event fields below. No
  // shown path holds both at once: CutOff calls End only after it has released event_mutex_.
  std::mutex mutex_;
  std::shared_ptr<IUnknown> server_;
  std::map<OPCHANDLE, std::shared_ptr<IUnknown>> groups_;
  std::vector<AdviseRecord> advises_;
  bool ended_ = false;

  const SessionHost host_;
  std::mutex event_mutex_;
  // Valid until OnDone deletes it; Detach clears it first.
  EventStream* stream_ = nullptr;
  grpc::CallbackServerContext* ctx_ = nullptr;  // until OnDone
  std::string peer_;
  EventQueue queue_;  // front: the event being written
  // writing_: a StartWrite is in flight. closed_: nothing more is written. finishing_: Close wants
  // the stream ended once it drains. finished_: a Finish is decided. cut_: the client was cut off.
  bool writing_ = false, closed_ = false, finishing_ = false, finished_ = false, cut_ = false;
  bool cancelling_ = false, finish_deferred_ = false;
};

// Completions of the transport are forwarded to the session, which decides under its lock what to
// write or finish next.
void EventStream::OnWriteDone(bool ok) { session_->WriteDone(ok); }
void EventStream::OnCancel() { session_->Close(/*cancelled=*/true); }
// Detach comes first, so nothing touches this stream again. EndSession then unlists and ends the
// session. The session_ member keeps the Session alive until the delete.
void EventStream::OnDone() {
  session_->Detach();
  on_end_(session_);
  delete this;
}

// The sinks a server object calls: each turns its callback into an event on the session.
class RemoteSink : public IOPCDataCallback,
                   public IOPCShutdown,
                   public IAdviseSink,
                   public std::enable_shared_from_this<RemoteSink> {
 public:
  // The session is held weakly: a sink kept by a server object does not keep an ended session
  // alive. Once the session is gone, every callback returns S_OK and sends nothing. sink is the
  // client's number for this sink, put on each event.
  RemoteSink(const IID& iid, std::weak_ptr<Session> session, uint32_t sink)
      : iid_(iid), session_(std::move(session)), sink_(sink) {}

  // A sink answers only for the one interface it was made for, plus whatever AnswerQuery grants on
  // its own.
  HRESULT QueryInterface(const IID& riid, std::shared_ptr<IUnknown>* ppv) override {
    return AnswerQuery(this, riid, ppv, {iid_});
  }

  HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
                       DWORD dwCount, const OPCHANDLE* phClientItems, const Variant* pvValues,
                       const WORD* pwQualities, const FILETIME* pftTimeStamps, const HRESULT* pErrors) override {
    // A client that would not take the event is skipped before the values are encoded. The server
    // object still gets S_OK, so its own work goes on unaffected.
    if (!Admits(DataChangeFloor(dwCount))) return S_OK;
    pb::Event e;
    FillDataChange(e.mutable_data_change(), dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount, phClientItems,
                   pvValues, pwQualities, pftTimeStamps, pErrors);
    return Send(std::move(e));
  }
  HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
                         DWORD dwCount, const OPCHANDLE* phClientItems, const Variant* pvValues,
                         const WORD* pwQualities, const FILETIME* pftTimeStamps, const HRESULT* pErrors) override {
    if (!Admits(DataChangeFloor(dwCount))) return S_OK;
    pb::Event e;
    FillDataChange(e.mutable_read_complete(), dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount,
                   phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
    return Send(std::move(e));
  }
  HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                          const OPCHANDLE* pClienthandles, const HRESULT* pErrors) override {
    // A write completion is not checked with Admits first. Push then applies the same bounds once
    // the event is built.
    if (dwCount && (!pClienthandles || !pErrors)) return E_INVALIDARG;
    pb::Event e;
    auto* w = e.mutable_write_complete();
    w->set_transaction_id(dwTransid);
    w->set_group(hGroup);
    w->set_master_error(hrMastererr);
    for (DWORD i = 0; i < dwCount; ++i) {
      w->add_client_handles(pClienthandles[i]);
      w->add_errors(pErrors[i]);
    }
    return Send(std::move(e));
  }
  HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override {
    pb::Event e;
    e.mutable_cancel_complete()->set_transaction_id(dwTransid);
    e.mutable_cancel_complete()->set_group(hGroup);
    return Send(std::move(e));
  }
  HRESULT ShutdownRequest(const std::string& szReason) override {
    pb::Event e;
    e.mutable_shutdown()->set_reason(szReason);
    return Send(std::move(e));
  }
  // The IAdviseSink data change. A format number without a registered name, or a block too big for
  // the client's bounds, sends nothing.
  void OnDataChange(const FORMATETC* pFormatetc, const STGMEDIUM* pStgmed) override {
    if (!pFormatetc || !pStgmed) return;
    std::optional<std::string> name = GetClipboardFormatName(pFormatetc->cfFormat);
    if (!name || !Admits(pStgmed->hGlobal.size())) return;
    pb::Event e;
    e.mutable_stream_data()->set_format(*name);
    e.mutable_stream_data()->set_block(std::string(pStgmed->hGlobal.begin(), pStgmed->hGlobal.end()));
    Send(std::move(e));
  }
  // The other IAdviseSink notifications are not forwarded to the client.
  void OnViewChange(DWORD, LONG) override {}
  void OnRename() override {}
  void OnSave() override {}
  void OnClose() override {}

 private:
  // False both when the session has ended and when the session refuses the size, so the callback
  // skips building the event in either case.
  bool Admits(size_t bytes) {
    auto s = session_.lock();
    return s && s->Admits(bytes);
  }
  // The sink number is stamped here, on every event, so the client can route the event to its own
  // sink.
  HRESULT Send(pb::Event e) {
    if (auto s = session_.lock()) {
      e.set_sink(sink_);
      s->Push(std::move(e));
    }
    return S_OK;
  }
  static void FillDataChange(pb::DataChange* d, DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                             HRESULT hrMastererror, DWORD dwCount, const OPCHANDLE* phClientItems,
                             const Variant* pvValues, const WORD* pwQualities, const FILETIME* pftTimeStamps,
                             const HRESULT* pErrors) {
    d->set_transaction_id(dwTransid);
    d->set_group(hGroup);
    d->set_master_quality(hrMasterquality);
    d->set_master_error(hrMastererror);
    // With a non-zero count and any item array missing, only the header fields are filled. The
    // event is still sent, but without items.
    if (dwCount && (!phClientItems || !pvValues || !pwQualities || !pftTimeStamps || !pErrors)) return;
    for (DWORD i = 0; i < dwCount; ++i) {
      d->add_client_handles(phClientItems[i]);
      wire::EncodeValue(pvValues[i], d->add_values());
      d->add_qualities(pwQualities[i]);
      d->add_time_stamps(wire::EncodeTime(pftTimeStamps[i]));
      d->add_errors(pErrors[i]);
    }
  }

  const IID iid_;
  std::weak_ptr<Session> session_;
  const uint32_t sink_;
};

// Only these two sink interfaces get a RemoteSink. DoAdvise refuses any other IID with
// CONNECT_E_CANNOTCONNECT, even when the object has a connection point for it.
bool IsSinkInterface(const IID& iid) {
  return iid == IID_IOPCDataCallback || iid == IID_IOPCShutdown;
}

// Copied in the order the server object returned them, one entry per item.
template <class Reply>
void CopyErrors(const std::vector<HRESULT>& errors, Reply* rep) {
  for (HRESULT e : errors) rep->add_errors(e);
}

// Stops at the first value that does not decode, leaving out partly filled. WriteArgs turns false
// into E_INVALIDARG, so a partial list is never passed on.
bool DecodeValues(const google::protobuf::RepeatedPtrField<pb::Value>& in, std::vector<Variant>* out) {
  out->clear();
  out->reserve(in.size());
  for (const pb::Value& v : in) {
    Variant d;
    if (!wire::DecodeValue(v, &d)) return false;
    out->push_back(std::move(d));
  }
  return true;
}

// An empty field gives a null pointer, so with a count of 0 the server objects see null rather
// than a pointer into an empty field.
const OPCHANDLE* Handles(const google::protobuf::RepeatedField<uint32_t>& h) { return h.empty() ? nullptr : h.data(); }

// Counts every call the transport takes up (a stream of a client connection, whatever its
// method) from its start until it is done: its interceptor lives as long as the call.
class CallCounter final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  using Hook = std::function<void(const std::string& peer)>;
  CallCounter(Hook begun, Hook ended) : begun_(std::move(begun)), ended_(std::move(ended)) {}
  // A new Counted is made for each call and owned by the transport. The peer text is captured
  // here, so begun_ and ended_ always see the same text for one call.
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    return new Counted(this, info->server_context()->peer());
  }

 private:
  class Counted final : public grpc::experimental::Interceptor {
   public:
    // Counting starts when the interceptor is made and stops when the transport destroys it at the
    // end of the call.
    Counted(const CallCounter* counter, std::string peer) : counter_(counter), peer_(std::move(peer)) {
      counter_->begun_(peer_);
    }
    ~Counted() override { counter_->ended_(peer_); }
    // Passes every hook through unchanged; only the interceptor's lifetime matters.
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }

   private:
    const CallCounter* const counter_;
    const std::string peer_;
  };
  const Hook begun_, ended_;
};

// The transport library stays set up until the process ends. Its last shutdown joins its
// executor, and that thread goes on polling a connection whose client stopped reading until the
// blocked write gives up, which held up a server's stop for many seconds.
void KeepTransportLibraryUp() {
  // A function-local static: grpc_init runs once, on the first call from any thread, and no
  // matching shutdown is ever called.
  static const bool kept = (grpc_init(), true);
  (void)kept;
}

}  // namespace

// ---------------------------------------------------------------------------------------

class ServerEndpoint::Impl final : public pb::OpcServer::CallbackService {
 public:
  // Without an error_log, each line goes to stderr. The pool, budget and call bounds all take
  // their limits from the options given here.
  Impl(const CLSID& clsid, Factory factory, const ServeOptions& options)
      : clsid_(clsid), factory_(std::move(factory)), options_(options),
        pool_(options.worker_threads, options.max_queued_calls), budget_(options.max_queued_event_bytes_total),
        calls_(options.max_calls_per_connection, options.max_calls),
        log_(options.error_log ? options.error_log : [](const std::string& line) {
          std::fprintf(stderr, "%s\n", line.c_str());
        }) {}

  // Stop returns at once if it has already run, so an explicit Stop followed by destruction stops
  // only once.
  ~Impl() override { Stop(std::chrono::milliseconds(2000)); }

  HRESULT Start(std::string* error) {
    KeepTransportLibraryUp();
    socket_dir_ = options_.socket_dir.empty() ? DefaultSocketDir() : options_.socket_dir;
    while (socket_dir_.size() > 1 && socket_dir_.back() == '/') socket_dir_.pop_back();
    if (!EnsurePrivateDir(socket_dir_, options_.group_access, error)) return E_ACCESSDENIED;
    // The name comes from 36 characters of the class GUID's text, starting after its first
    // character. So each class has exactly one socket path per directory, and the lock file sits
    // beside it.
    socket_path_ = socket_dir_ + "/" + GuidToString(clsid_).substr(1, 36) + ".sock";
    // sun_path must also hold the terminating NUL, so the path has to be strictly shorter than the
    // array.
    if (socket_path_.size() >= sizeof(sockaddr_un{}.sun_path)) {
      *error = "the socket path " + socket_path_ + " is too long";
      return E_INVALIDARG;
    }
    // The remote address is resolved and the TLS material is checked before the lock is taken. A
    // bad address or certificate then fails without touching any socket file.
    sockaddr_storage remote_address{};
    socklen_t remote_length = 0;
    if (options_.remote &&
        !ListenAddress({options_.remote->address, options_.remote->port}, &remote_address, &remote_length, error)) {
      return E_FAIL;
    }
    if (options_.remote && !TlsMaterialServes(options_.remote->tls)) {
      *error = "cannot serve on " + socket_path_ + " with the configured certificate (do certificate and key belong "
               "together?)";
      return E_FAIL;
    }
    // Without the lock, another server may own the socket, so nothing at the path is removed.
    if (!TakeLock(error)) return E_ACCESSDENIED;
    // We hold the lock, so a socket file here is a dead server's.
    unlink(socket_path_.c_str());
    own_socket_ = true;
    // The target local clients connect to, and the one recorded in the registry.
    target_ = "unix:" + socket_path_;
    // The sockets and their accepting are ours, not the transport library's: it would give up
    // listening for good the first time file descriptors ran out, and could not end a
    // connection.
    auto give_up = [this](HRESULT hr) {
      listener_.reset();
      remote_listener_.reset();
      unlink(socket_path_.c_str());
      own_socket_ = false;  // the stop at the end must not take the next server's socket
      ReleaseLock();
      return hr;
    };
    // Mode 0660 lets the group in when group_access is set; otherwise only the user (0600).
    listener_ = SocketListener::OpenUnix(socket_path_, options_.group_access ? 0660 : 0600, error);
    if (!listener_) return give_up(E_ACCESSDENIED);
    if (options_.remote) {
      std::string why;
      remote_listener_ =
          SocketListener::OpenTcp(reinterpret_cast<const sockaddr*>(&remote_address), remote_length, &why);
      if (!remote_listener_) {
        *error = "cannot listen on " + HostPort{options_.remote->address, options_.remote->port}.Text() +
                 " (is the port free, and the address one of this computer's?): " + why;
        return give_up(E_FAIL);
      }
    }
    // The builder adds no listening port of its own. Every connection reaches the server through
    // AddInsecureChannelFromFd or the TLS acceptor.
    grpc::ServerBuilder builder;
    // Clients ping to find a hung server within seconds.
    PermitClientPings(builder);
    // Clients that heed this wait for room; the others are ended (CallBegun).
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, static_cast<int>(options_.max_calls_per_connection));
    LimitHandshakes(builder);
    // The acceptor brings TLS to the remote connections, which are handed to it one by one through
    // HandOver.
    if (options_.remote) remote_acceptor_ = AddTlsAcceptor(builder, options_.remote->tls);
    builder.RegisterService(this);
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
    // CallBegun and CallEnded see every call, streams included, and keep the per-connection and
    // total call counts in calls_.
    interceptors.push_back(std::make_unique<CallCounter>([this](const std::string& peer) { CallBegun(peer); },
                                                         [this](const std::string& peer) { CallEnded(peer); }));
    interceptors.push_back(std::make_unique<MalformedRequestAnswer>());
    builder.experimental().SetInterceptorCreators(std::move(interceptors));
    // 64 << 20 is 67,108,864 bytes, or 64 MiB, in each direction.
    builder.SetMaxReceiveMessageSize(64 << 20);
    builder.SetMaxSendMessageSize(64 << 20);
    server_ = builder.BuildAndStart();
    if (!server_) {
      *error = "cannot serve on " + socket_path_;
      return give_up(E_FAIL);
    }
    peer_lines_ = SendPeerLinesTo(log_);
    // Local connections join the server without TLS. Only the Unix listener gets RenewSocket, so
    // only its socket file can be made again after it disappears.
    listener_->Start([server = server_.get()](int fd) { grpc::AddInsecureChannelFromFd(server, fd); }, log_,
                     [this](const std::string& why) { ListenerLost(why); },
                     [this](std::string* why) { return RenewSocket(why); });
    if (remote_listener_) {
      // Read after listening, so with ServerPort 0 the port is the real one and can be recorded in
      // the registry.
      remote_port_ = remote_listener_->Port();
      remote_listener_->Start([acceptor = remote_acceptor_.get()](int fd) { HandOver(acceptor, fd); }, log_,
                              [this](const std::string& why) { ListenerLost(why); });
    }
    if (options_.record_in_registry) {
      platform::Registry reg(options_.registry_file);
      // The record holds the local target, this process's id and the remote port (0 without remote
      // access). If recording fails, the server stops again with no grace.
      if (!RecordRunningServer(clsid_, {target_, static_cast<uint32_t>(getpid()), remote_port_}, reg)) {
        *error = "cannot record the server in the registry " + options_.registry_file;
        Stop(std::chrono::milliseconds(0));
        return E_FAIL;
      }
    }
    return S_OK;
  }

  void Stop(std::chrono::milliseconds grace) {
    {
      // stopped_ makes a second Stop return at once. It also makes Connect refuse new sessions
      // from here on.
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    // One deadline covers both the drain wait and the transport shutdown, so the whole stop takes
    // about the grace at most.
    const auto cut_at = std::chrono::steady_clock::now() + grace;
    // No new connections from here on.
    if (listener_) listener_->Stop();
    if (remote_listener_) remote_listener_->Stop();
    // The record is removed only if the transport was built. A failure earlier in Start may never
    // have written one.
    if (options_.record_in_registry && server_) {
      platform::Registry reg(options_.registry_file);
      ForgetRunningServer(clsid_, static_cast<uint32_t>(getpid()), reg);
    }
    // Close with false lets each stream write out what is queued before it finishes. New events
    // are refused from now on.
    for (auto& s : SessionsNow()) s->Close(/*cancelled=*/false);
    {
      // Each stream ends once its queued events are out. The server's shutdown would wait for
      // the clients' idle connections up to its deadline, so it is only asked once they ended.
      std::unique_lock lock(mutex_);
      // EndSession removes a session and notifies, so the wait ends as soon as the last stream is
      // done, or when the deadline comes.
      sessions_ended_.wait_until(lock, cut_at, [this] { return sessions_.empty(); });
    }
    if (server_) {
      // Calls in progress end now; what is still connected when the grace is over is cut.
      using std::chrono::milliseconds;
      // The time left is clamped at zero, so a grace already spent cuts the connections at once.
      const auto left = std::chrono::duration_cast<milliseconds>(cut_at - std::chrono::steady_clock::now());
      ShutDown(*server_, milliseconds(0), {listener_.get(), remote_listener_.get()}, std::max(left, milliseconds(0)));
      server_.reset();
    }
    remote_acceptor_.reset();
    listener_.reset();
    remote_listener_.reset();
    if (peer_lines_) StopPeerLines(peer_lines_);
    // The pool stops only after the transport, which is what submits calls to it.
    pool_.Stop();
    // Sessions whose streams never ended are ended here. End runs once per session, so those
    // already ended by EndSession are skipped.
    for (auto& s : SessionsNow()) s->End();
    {
      std::lock_guard lock(mutex_);
      sessions_.clear();
    }
    if (own_socket_) unlink(socket_path_.c_str());  // before the lock goes: never another server's
    ReleaseLock();
  }

  size_t ClientCount() {
    // Counts sessions with a live stream, as listed in sessions_. session_count_ may differ: it
    // also counts sessions that are still being set up.
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }
  size_t QueuedEventBytes() const { return budget_.Used(); }

  const std::string& Target() const { return target_; }
  const std::string& SocketPath() const { return socket_path_; }
  uint16_t RemotePort() const { return remote_port_; }

  // ---- connection ----

  grpc::ServerWriteReactor<pb::Event>* Connect(grpc::CallbackServerContext* ctx,
                                               const pb::ConnectRequest* req) override {
    GUID asked;
    const std::string peer = ctx->peer();
    std::shared_ptr<IUnknown> server;
    std::string refusal;
    grpc::StatusCode code = grpc::StatusCode::OK;
    // A missing or different class GUID is refused before any limit is charged.
    if (!wire::DecodeGuid(req->clsid(), &asked) || asked != clsid_) {
      code = grpc::StatusCode::NOT_FOUND, refusal = "this server does not serve that class";
    } else {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        code = grpc::StatusCode::UNAVAILABLE, refusal = "the server is stopping";
      } else if (session_count_ >= options_.max_sessions) {
        code = grpc::StatusCode::RESOURCE_EXHAUSTED, refusal = "the server has as many sessions as it takes";
      } else if (per_connection_[peer] >= options_.max_sessions_per_connection) {
        code = grpc::StatusCode::RESOURCE_EXHAUSTED, refusal = "the connection has as many sessions as it may";
      } else {
        ++session_count_;
        ++per_connection_[peer];
        // trim_mark_ follows the highest session count since memory was last returned; Release
        // compares against it.
        trim_mark_ = std::max(trim_mark_, session_count_);
      }
    }
    if (code == grpc::StatusCode::OK) {
      // The factory runs outside mutex_. If it gives no object, Release gives back the place
      // charged above.
      server = factory_();
      if (!server) {
        code = grpc::StatusCode::UNAVAILABLE, refusal = "the server could not create its object";
        Release(peer);
      }
    }
    if (code != grpc::StatusCode::OK) {
      // A refused Connect gets a stream that finishes at once with the status and deletes itself
      // when the transport is done with it.
      class Refusal final : public grpc::ServerWriteReactor<pb::Event> {
       public:
        explicit Refusal(grpc::Status s) { Finish(s); }
        void OnDone() override { delete this; }
      };
      return new Refusal(grpc::Status(code, refusal));
    }
    SessionHost host;
    host.max_events = options_.max_queued_events;
    host.max_bytes = options_.max_queued_event_bytes;
    host.budget = &budget_;
    host.make_room = [this](size_t bytes) { return MakeRoom(bytes); };
    host.log = log_;
    auto session = std::make_shared<Session>(RandomToken(), server, std::move(host));
    // The EventStream is owned by the transport until OnDone, which calls EndSession through this
    // lambda.
    auto* stream = new EventStream(session, [this](std::shared_ptr<Session> s) { EndSession(std::move(s)); });
    // Attach comes before the session is listed, so Peer is already set when any other thread can
    // find the session.
    session->Attach(stream, ctx);
    {
      std::lock_guard lock(mutex_);
      sessions_[session->Token()] = session;
    }
    pb::Event first;
    auto* c = first.mutable_connected();
    c->set_session(session->Token());
    Describe(server.get(), kServerIids, c);
    // The Connected event is the first one queued. No advise can exist before the client has the
    // token, so the token always reaches the client ahead of any sink event.
    session->Push(std::move(first));
    return stream;
  }

  // ---- unary calls ----

#define QAR_UNARY(Method, Req, Rep)                                                                    \
  grpc::ServerUnaryReactor* Method(grpc::CallbackServerContext* ctx, const pb::Req* req, pb::Rep* rep) \
      override {                                                                                       \
    return Dispatch(ctx, ItemCount(*req), [this, req, rep](Session& s) { Do##Method(s, *req, rep); });\
  }

  // Each line declares one unary method that hands the request's item count and the matching Do
  // handler to Dispatch. req and rep stay valid until the reactor finishes.
  QAR_UNARY(Advise, AdviseRequest, AdviseReply)
  QAR_UNARY(Unadvise, UnadviseRequest, HResultReply)
  QAR_UNARY(AddGroup, AddGroupRequest, AddGroupReply)
  QAR_UNARY(RemoveGroup, RemoveGroupRequest, HResultReply)
  QAR_UNARY(GetStatus, Empty, GetStatusReply)
  QAR_UNARY(GetErrorString, GetErrorStringRequest, TextReply)
  QAR_UNARY(SetLocaleID, LocaleRequest, HResultReply)
  QAR_UNARY(GetLocaleID, Empty, LocalesReply)
  QAR_UNARY(QueryAvailableLocaleIDs, Empty, LocalesReply)
  QAR_UNARY(SetClientName, TextRequest, HResultReply)
  QAR_UNARY(QueryOrganization, Empty, OrganizationReply)
  QAR_UNARY(ChangeBrowsePosition, BrowsePositionRequest, HResultReply)
  QAR_UNARY(BrowseOPCItemIDs, BrowseRequest, StringsReply)
  QAR_UNARY(GetItemID, TextRequest, TextReply)
  QAR_UNARY(QueryAvailableProperties, TextRequest, PropertiesReply)
  QAR_UNARY(GetItemProperties, GetItemPropertiesRequest, ValuesReply)
  QAR_UNARY(AddItems, ItemsRequest, ItemResultsReply)
  QAR_UNARY(ValidateItems, ItemsRequest, ItemResultsReply)
  QAR_UNARY(RemoveItems, HandlesRequest, ErrorsReply)
  QAR_UNARY(SetActiveState, HandlesRequest, ErrorsReply)
  QAR_UNARY(SetDatatypes, HandlesRequest, ErrorsReply)
  QAR_UNARY(GetState, GroupRequest, GroupStateReply)
  QAR_UNARY(SetState, SetStateRequest, SetStateReply)
  QAR_UNARY(SetName, SetNameRequest, HResultReply)
  QAR_UNARY(SyncRead, ReadRequest, ItemStatesReply)
  QAR_UNARY(SyncWrite, WriteRequest, ErrorsReply)
  QAR_UNARY(AsyncRead2, ReadRequest, AsyncReply)
  QAR_UNARY(AsyncWrite2, WriteRequest, AsyncReply)
  QAR_UNARY(Refresh2, RefreshRequest, AsyncReply)
  QAR_UNARY(Cancel2, CancelRequest, HResultReply)
  QAR_UNARY(AsyncWrite, WriteRequest, AsyncReply)
  QAR_UNARY(DAdvise, DAdviseRequest, AdviseReply)
  QAR_UNARY(DUnadvise, UnadviseRequest, HResultReply)
#undef QAR_UNARY

 private:
  // A client connection with too many calls open is ended: their memory goes with it.
  void CallBegun(const std::string& peer) {
    // calls_.Begin gives an excess only when this call takes the connection, or all connections
    // together, past their bound.
    std::optional<CallBounds::Excess> excess = calls_.Begin(peer);
    if (!excess) return;
    // EndConnection succeeds only on a connection that the listener itself accepted, so the Unix
    // listener and the TCP listener are both asked.
    const bool ended = (listener_ && listener_->EndConnection(excess->connection)) ||
                       (remote_listener_ && remote_listener_->EndConnection(excess->connection));
    log_("the OPC client at " + excess->connection + " has " + std::to_string(excess->calls) + " calls open (" +
         (excess->server_bound ? "the calls of all clients reached the bound of the server"
                               : "far more than its connection may have") +
         "): " + (ended ? "its connection is ended" : "its connection is not this server's to end"));
  }
  void CallEnded(const std::string& peer) {
    // Memory is returned only when calls_.End reports it is worth doing.
    if (calls_.End(peer)) ReturnFreedMemory();
  }

  // Only one server serves a class for a user: the lock beside the socket. Taken anew when its
  // file was removed with the socket's, unless another server has taken it meanwhile.
  bool TakeLock(std::string* error) {
    // A lock held on an inode that is no longer at the path guards nothing. The held descriptor is
    // kept only when its device and inode match the file now at the path.
    const std::string lock_path = socket_path_ + ".lock";
    struct stat held {}, there {};
    if (lock_fd_ >= 0 && fstat(lock_fd_, &held) == 0 && stat(lock_path.c_str(), &there) == 0 &&
        held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
      return true;
    }
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = Errno("cannot open the lock file " + lock_path);
      return false;
    }
    // Non-blocking: a lock held by a live server fails at once instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = "another process already serves " + GuidToString(clsid_) + " (" + lock_path + " is locked)";
      close(fd);
      return false;
    }
    // The old descriptor is closed only after the new lock is held, so this server is never
    // without a lock in between.
    ReleaseLock();
    lock_fd_ = fd;
    return true;
  }

  // The socket file is gone or another's (a tmp cleaner, a logout): its folder is made again and
  // the path taken over, for a new socket there.
  bool RenewSocket(std::string* why) {
    // own_socket_ is cleared first. If the directory or the lock cannot be had again, Stop will
    // not unlink a path that may now be another server's.
    own_socket_ = false;
    if (!EnsurePrivateDir(socket_dir_, options_.group_access, why) || !TakeLock(why)) return false;
    unlink(socket_path_.c_str());  // we hold the lock: whatever is there is no live server's
    own_socket_ = true;
    return true;
  }

  // The socket takes no connections any more: clients must not be sent here, so the record
  // goes now, and the owner hears of it.
  void ListenerLost(const std::string& why) {
    // The record goes before the log line and the owner's callback, so clients are no longer sent
    // to a socket that takes no connections.
    if (options_.record_in_registry) {
      platform::Registry reg(options_.registry_file);
      ForgetRunningServer(clsid_, static_cast<uint32_t>(getpid()), reg);
    }
    log_(why + "; this server is no longer recorded as running");
    if (options_.serving_lost) options_.serving_lost(why);
  }

  // A copy taken under the lock. Callers then call into the sessions without mutex_ held, which
  // CutOff and End need, since they take other locks and call into server objects.
  std::vector<std::shared_ptr<Session>> SessionsNow() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Session>> out;
    for (auto& [token, s] : sessions_) out.push_back(s);
    return out;
  }

  // A call without the key, or with a token that is not listed (never issued, or already ended),
  // gives null, and Dispatch answers FAILED_PRECONDITION.
  std::shared_ptr<Session> FindSession(grpc::CallbackServerContext* ctx) {
    const auto& md = ctx->client_metadata();
    auto it = md.find(kSessionKey);
    if (it == md.end()) return nullptr;
    std::string token(it->second.data(), it->second.size());
    std::lock_guard lock(mutex_);
    auto s = sessions_.find(token);
    return s == sessions_.end() ? nullptr : s->second;
  }

  // The session ends with its stream. Its clean-up runs here and now: the server objects
  // never keep a call waiting for long, so it needs no turn in the pool behind other calls.
  void EndSession(std::shared_ptr<Session> s) {
    {
      std::lock_guard lock(mutex_);
      sessions_.erase(s->Token());
    }
    sessions_ended_.notify_all();
    try {
      s->End();
    } catch (...) {
      // The object failed while letting go of the client; nothing is left to tell.
    }
    // The peer text is the one Attach took, so it matches the per_connection_ entry that Connect
    // counted.
    if (Release(s->Peer())) ReturnFreedMemory();
  }

  // Gives back a session's place in the bounds; true when the sessions have halved since the
  // memory was last returned (so many ending at once return it a few times, not each time).
  bool Release(const std::string& peer) {
    // Example: with trim_mark_ at 8, ending sessions leave counts 7, 6 and 5, which return false.
    // At 4 the count is no longer above 8 / 2, so it returns true and the mark becomes 4. Later
    // true returns come at 2, 1 and 0.
    std::lock_guard lock(mutex_);
    --session_count_;
    auto it = per_connection_.find(peer);
    if (it != per_connection_.end() && --it->second == 0) per_connection_.erase(it);
    if (session_count_ > trim_mark_ / 2) return false;
    trim_mark_ = session_count_;
    return true;
  }

  // Until `bytes` more fit into the budget, the client furthest behind (most memory waiting,
  // more than one event) is cut off. False when no client is behind and they still do not fit.
  bool MakeRoom(size_t bytes) {
    // Each cut-off drops the victim's queued events except an event in flight, so the loop repeats
    // until the bytes fit or no client is left behind.
    while (!budget_.Fits(bytes)) {
      if (!CutOffTheFurthestBehind()) return false;
    }
    return true;
  }
  // Picks the session with the most bytes waiting among those with more than one event. A tie
  // keeps the first in token order. The session asking for room can be picked itself.
  bool CutOffTheFurthestBehind() {
    std::shared_ptr<Session> worst;
    size_t most = 0;
    for (auto& s : SessionsNow()) {
      bool behind = false;
      size_t bytes = s->WaitingBytes(&behind);
      if (behind && bytes > most) most = bytes, worst = s;
    }
    if (!worst) return false;
    worst->CutOff("the events waiting for all clients reached the bound of the server");
    return true;
  }

  // Short calls run at once on the transport's thread: the hop to a worker costs more than
  // they do. Calls with many items, and browsing (its answer may be the whole address
  // space), take their turn in the pool.
  static constexpr size_t kShortCallItems = 16;
  template <class Req>
  static size_t ItemCount(const Req&) {
    return 0;
  }
  static size_t ItemCount(const pb::ItemsRequest& r) { return r.items_size(); }
  static size_t ItemCount(const pb::HandlesRequest& r) { return r.server_handles_size(); }
  static size_t ItemCount(const pb::ReadRequest& r) { return r.server_handles_size(); }
  static size_t ItemCount(const pb::WriteRequest& r) { return r.server_handles_size(); }
  static size_t ItemCount(const pb::GetItemPropertiesRequest& r) { return r.property_ids_size(); }
  static size_t ItemCount(const pb::BrowseRequest&) { return SIZE_MAX; }

  template <class Fn>
  grpc::ServerUnaryReactor* Dispatch(grpc::CallbackServerContext* ctx, size_t items, Fn fn) {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    std::shared_ptr<Session> s = FindSession(ctx);
    if (!s) {
      reactor->Finish(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "unknown session"));
      return reactor;
    }
    // The lambda holds the session, so a session ended while the call waits in the pool stays
    // alive until the call has run.
    auto run = [s, ctx, reactor, fn = std::move(fn)] {
      // A call whose client went while it waited for a worker is not run; one that runs can
      // see the client go (CoTestCancel) and stop.
      if (ctx->IsCancelled()) {
        reactor->Finish(grpc::Status(grpc::StatusCode::CANCELLED, "the client has gone"));
        return;
      }
      // A server object that throws fails this call only, never the server.
      try {
        // Inside the scope, a server object can notice that the client has gone through
        // CoTestCancel and stop early.
        CallCancelScope scope([ctx] { return ctx->IsCancelled(); });
        fn(*s);
      } catch (...) {
        reactor->Finish(grpc::Status(grpc::StatusCode::INTERNAL, "the server object failed"));
        return;
      }
      reactor->Finish(grpc::Status::OK);
    };
    if (items <= kShortCallItems) {
      run();
    } else if (!pool_.Submit(std::move(run))) {
      reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "server busy"));
    }
    return reactor;
  }

  template <class I>
  static std::shared_ptr<I> ServerAs(Session& s) {
    std::shared_ptr<I> out;
    auto server = s.Server();
    if (server) QueryInterface(server.get(), &out);
    return out;
  }

  // The group's interface I; sets *hr when the group is unknown or lacks I.
  template <class I>
  static std::shared_ptr<I> GroupAs(Session& s, OPCHANDLE h, HRESULT* hr) {
    std::shared_ptr<IUnknown> group = s.Group(h);
    if (!group) {
      *hr = E_INVALIDARG;
      return nullptr;
    }
    std::shared_ptr<I> out;
    *hr = QueryInterface(group.get(), &out);
    return out;
  }

  // ---- connection points ----

  void DoAdvise(Session& s, const pb::AdviseRequest& req, pb::AdviseReply* rep) {
    GUID iid;
    if (!wire::DecodeGuid(req.iid(), &iid)) return rep->set_hr(E_INVALIDARG);
    std::shared_ptr<IUnknown> obj = req.on_group() ? s.Group(req.group()) : s.Server();
    if (!obj) return rep->set_hr(E_INVALIDARG);
    std::shared_ptr<IConnectionPointContainer> cpc;
    if (HRESULT hr = QueryInterface(obj.get(), &cpc); FAILED(hr)) return rep->set_hr(hr);
    std::shared_ptr<IConnectionPoint> cp;
    // A point that is found but null is reported as CONNECT_E_NOCONNECTION, as if it were missing.
    if (HRESULT hr = cpc->FindConnectionPoint(iid, &cp); FAILED(hr) || !cp) {
      return rep->set_hr(FAILED(hr) ? hr : CONNECT_E_NOCONNECTION);
    }
    if (!IsSinkInterface(iid)) return rep->set_hr(CONNECT_E_CANNOTCONNECT);
    // The sink is given the session weakly and the client's own sink number, which comes back on
    // each of its events.
    auto sink = std::make_shared<RemoteSink>(iid, s.weak_from_this(), req.sink());
    DWORD cookie = 0;
    // RemoteSink has several IUnknown bases, so it goes through IOPCShutdown to name one of them.
    HRESULT hr = cp->Advise(std::static_pointer_cast<IUnknown>(std::static_pointer_cast<IOPCShutdown>(sink)), &cookie);
    // If the session ended while Advise ran, the advise is undone and the client gets
    // RPC_E_DISCONNECTED. The cookie is returned in every case.
    if (SUCCEEDED(hr) && !s.AddAdvise({req.on_group(), req.group(), cp, nullptr, cookie})) {
      cp->Unadvise(cookie);
      hr = RPC_E_DISCONNECTED;
    }
    rep->set_hr(hr);
    rep->set_cookie(cookie);
  }

  void DoUnadvise(Session& s, const pb::UnadviseRequest& req, pb::HResultReply* rep) {
    AdviseRecord a;
    // Only this session's own records can be taken, so a cookie of another client's advise is
    // answered CONNECT_E_NOCONNECTION.
    if (!s.TakeAdvise(req.on_group(), req.group(), req.cookie(), false, &a)) return rep->set_hr(CONNECT_E_NOCONNECTION);
    rep->set_hr(a.point->Unadvise(a.cookie));
  }

  void DoDAdvise(Session& s, const pb::DAdviseRequest& req, pb::AdviseReply* rep) {
    HRESULT hr;
    auto data = GroupAs<IDataObject>(s, req.group(), &hr);
    if (!data) return rep->set_hr(hr);
    FORMATETC fmt;
    // Looked up, not registered: a name that the process does not know is no format it sends.
    fmt.cfFormat = FindClipboardFormat(req.format());
    if (!fmt.cfFormat) return rep->set_hr(DV_E_FORMATETC);
    fmt.dwAspect = req.aspect();
    fmt.lindex = req.lindex();
    fmt.tymed = req.tymed();
    auto sink = std::make_shared<RemoteSink>(IID_IAdviseSink, s.weak_from_this(), req.sink());
    DWORD connection = 0;
    hr = data->DAdvise(&fmt, req.advf(), std::static_pointer_cast<IAdviseSink>(sink), &connection);
    // Data-object advises exist only on groups, so the record is always marked on_group. That is
    // also why DoDUnadvise searches with on_group true.
    if (SUCCEEDED(hr) && !s.AddAdvise({true, req.group(), nullptr, data, connection})) {
      data->DUnadvise(connection);
      hr = RPC_E_DISCONNECTED;
    }
    rep->set_hr(hr);
    rep->set_cookie(connection);
  }

  void DoDUnadvise(Session& s, const pb::UnadviseRequest& req, pb::HResultReply* rep) {
    AdviseRecord a;
    if (!s.TakeAdvise(true, req.group(), req.cookie(), true, &a)) return rep->set_hr(OLE_E_ADVISENOTSUPPORTED);
    rep->set_hr(a.data->DUnadvise(a.cookie));
  }

  // ---- IOPCServer, IOPCCommon ----

  void DoAddGroup(Session& s, const pb::AddGroupRequest& req, pb::AddGroupReply* rep) {
    auto server = ServerAs<IOPCServer>(s);
    if (!server) return rep->set_hr(E_NOINTERFACE);
    LONG time_bias = req.time_bias();
    float deadband = req.percent_deadband();
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    std::shared_ptr<IUnknown> group;
    // An unset time bias or deadband is passed as null, leaving the default to the server object.
    HRESULT hr = server->AddGroup(req.name(), req.active() ? TRUE : FALSE, req.requested_update_rate(),
                                  req.client_group(), req.has_time_bias() ? &time_bias : nullptr,
                                  req.has_percent_deadband() ? &deadband : nullptr, req.lcid(), &handle, &revised,
                                  IID_IUnknown, &group);
    // A success without a group object is turned into E_FAIL, because nothing could be stored or
    // described.
    if (SUCCEEDED(hr) && !group) hr = E_FAIL;
    // As with advises, a group made after the session ended is removed again at once.
    if (SUCCEEDED(hr) && !s.AddGroup(handle, group)) {
      server->RemoveGroup(handle, TRUE);
      hr = RPC_E_DISCONNECTED;
    }
    rep->set_hr(hr);
    if (FAILED(hr)) return;
    rep->set_server_group(handle);
    rep->set_revised_update_rate(revised);
    Describe(group.get(), kGroupIids, rep);
  }

  void DoRemoveGroup(Session& s, const pb::RemoveGroupRequest& req, pb::HResultReply* rep) {
    // Only the client's own groups: another client's handle is unknown here.
    if (!s.Group(req.server_group())) return rep->set_hr(E_INVALIDARG);
    auto server = ServerAs<IOPCServer>(s);
    if (!server) return rep->set_hr(E_NOINTERFACE);
    // The group is forgotten only when the server removed it. A failed removal stays reachable for
    // another try.
    HRESULT hr = server->RemoveGroup(req.server_group(), req.force() ? TRUE : FALSE);
    if (SUCCEEDED(hr)) s.ForgetGroup(req.server_group());
    rep->set_hr(hr);
  }

  void DoGetStatus(Session& s, const pb::Empty&, pb::GetStatusReply* rep) {
    auto server = ServerAs<IOPCServer>(s);
    if (!server) return rep->set_hr(E_NOINTERFACE);
    OPCSERVERSTATUS st;
    HRESULT hr = server->GetStatus(&st);
    rep->set_hr(hr);
    if (FAILED(hr)) return;
    auto* o = rep->mutable_status();
    o->set_start_time(wire::EncodeTime(st.ftStartTime));
    o->set_current_time(wire::EncodeTime(st.ftCurrentTime));
    o->set_last_update_time(wire::EncodeTime(st.ftLastUpdateTime));
    o->set_server_state(st.dwServerState);
    o->set_group_count(st.dwGroupCount);
    o->set_band_width(st.dwBandWidth);
    o->set_major_version(st.wMajorVersion);
    o->set_minor_version(st.wMinorVersion);
    o->set_build_number(st.wBuildNumber);
    o->set_vendor_info(st.szVendorInfo);
  }

  void DoGetErrorString(Session& s, const pb::GetErrorStringRequest& req, pb::TextReply* rep) {
    std::string text;
    HRESULT hr;
    // common selects IOPCCommon, which takes no locale; otherwise the IOPCServer form with the
    // request's locale.
    if (req.common()) {
      auto common = ServerAs<IOPCCommon>(s);
      hr = common ? common->GetErrorString(req.error(), &text) : E_NOINTERFACE;
    } else {
      auto server = ServerAs<IOPCServer>(s);
      hr = server ? server->GetErrorString(req.error(), req.locale(), &text) : E_NOINTERFACE;
    }
    rep->set_hr(hr);
    rep->set_text(text);
  }

  void DoSetLocaleID(Session& s, const pb::LocaleRequest& req, pb::HResultReply* rep) {
    auto common = ServerAs<IOPCCommon>(s);
    rep->set_hr(common ? common->SetLocaleID(req.lcid()) : E_NOINTERFACE);
  }

  void DoGetLocaleID(Session& s, const pb::Empty&, pb::LocalesReply* rep) {
    auto common = ServerAs<IOPCCommon>(s);
    LCID lcid = 0;
    rep->set_hr(common ? common->GetLocaleID(&lcid) : E_NOINTERFACE);
    // One locale id is always added, 0 when the call failed or the interface is missing.
    rep->add_lcids(lcid);
  }

  void DoQueryAvailableLocaleIDs(Session& s, const pb::Empty&, pb::LocalesReply* rep) {
    auto common = ServerAs<IOPCCommon>(s);
    std::vector<LCID> lcids;
    rep->set_hr(common ? common->QueryAvailableLocaleIDs(&lcids) : E_NOINTERFACE);
    for (LCID l : lcids) rep->add_lcids(l);
  }

  void DoSetClientName(Session& s, const pb::TextRequest& req, pb::HResultReply* rep) {
    auto common = ServerAs<IOPCCommon>(s);
    rep->set_hr(common ? common->SetClientName(req.text()) : E_NOINTERFACE);
  }

  // ---- browsing, properties ----

  void DoQueryOrganization(Session& s, const pb::Empty&, pb::OrganizationReply* rep) {
    auto browse = ServerAs<IOPCBrowseServerAddressSpace>(s);
    OPCNAMESPACETYPE org = OPC_NS_FLAT;
    rep->set_hr(browse ? browse->QueryOrganization(&org) : E_NOINTERFACE);
    // The organization is set even on failure, where it stays OPC_NS_FLAT.
    rep->set_organization(org);
  }

  void DoChangeBrowsePosition(Session& s, const pb::BrowsePositionRequest& req, pb::HResultReply* rep) {
    auto browse = ServerAs<IOPCBrowseServerAddressSpace>(s);
    if (!browse) return rep->set_hr(E_NOINTERFACE);
    rep->set_hr(browse->ChangeBrowsePosition(static_cast<OPCBROWSEDIRECTION>(req.direction()), req.name()));
  }

  void DoBrowseOPCItemIDs(Session& s, const pb::BrowseRequest& req, pb::StringsReply* rep) {
    auto browse = ServerAs<IOPCBrowseServerAddressSpace>(s);
    if (!browse) return rep->set_hr(E_NOINTERFACE);
    std::shared_ptr<IEnumString> e;
    HRESULT hr = browse->BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(req.browse_type()), req.filter(),
                                          wire::Narrow16(req.data_type()), req.access_rights(), &e);
    rep->set_hr(hr);
    if (SUCCEEDED(hr) && e) {
      // has_enumerator lets the client tell a null enumerator from an empty one.
      rep->set_has_enumerator(true);
      for (std::string& name : ReadAll<std::string>(e.get())) rep->add_strings(std::move(name));
    }
  }

  void DoGetItemID(Session& s, const pb::TextRequest& req, pb::TextReply* rep) {
    auto browse = ServerAs<IOPCBrowseServerAddressSpace>(s);
    std::string id;
    rep->set_hr(browse ? browse->GetItemID(req.text(), &id) : E_NOINTERFACE);
    rep->set_text(id);
  }

  void DoQueryAvailableProperties(Session& s, const pb::TextRequest& req, pb::PropertiesReply* rep) {
    auto props = ServerAs<IOPCItemProperties>(s);
    if (!props) return rep->set_hr(E_NOINTERFACE);
    DWORD count = 0;
    std::vector<DWORD> ids;
    std::vector<std::string> descriptions;
    std::vector<VARTYPE> types;
    HRESULT hr = props->QueryAvailableProperties(req.text(), &count, &ids, &descriptions, &types);
    rep->set_hr(hr);
    if (FAILED(hr)) return;
    // Lists that disagree with the count the object reported turn the success into E_FAIL, and
    // nothing is copied.
    if (ids.size() != count || descriptions.size() != count || types.size() != count) return rep->set_hr(E_FAIL);
    rep->set_count(count);
    for (DWORD i = 0; i < count; ++i) {
      rep->add_property_ids(ids[i]);
      rep->add_descriptions(descriptions[i]);
      rep->add_data_types(types[i]);
    }
  }

  void DoGetItemProperties(Session& s, const pb::GetItemPropertiesRequest& req, pb::ValuesReply* rep) {
    auto props = ServerAs<IOPCItemProperties>(s);
    if (!props) return rep->set_hr(E_NOINTERFACE);
    // The count must equal the number of ids sent, since the server object reads count entries
    // from that array.
    if (req.count() != static_cast<uint32_t>(req.property_ids_size())) return rep->set_hr(E_INVALIDARG);
    std::vector<Variant> values;
    std::vector<HRESULT> errors;
    HRESULT hr = props->GetItemProperties(req.item_id(), req.count(), Handles(req.property_ids()), &values, &errors);
    rep->set_hr(hr);
    if (FAILED(hr)) return;
    for (const Variant& v : values) wire::EncodeValue(v, rep->add_values());
    CopyErrors(errors, rep);
  }

  // ---- groups ----

  void DoAddItems(Session& s, const pb::ItemsRequest& req, pb::ItemResultsReply* rep) { Items(s, req, rep, true); }
  void DoValidateItems(Session& s, const pb::ItemsRequest& req, pb::ItemResultsReply* rep) {
    Items(s, req, rep, false);
  }

  void Items(Session& s, const pb::ItemsRequest& req, pb::ItemResultsReply* rep, bool add) {
    HRESULT hr;
    auto mgt = GroupAs<IOPCItemMgt>(s, req.group(), &hr);
    if (!mgt) return rep->set_hr(hr);
    // The stated count must match the items sent, for the same reason.
    if (req.count() != static_cast<uint32_t>(req.items_size())) return rep->set_hr(E_INVALIDARG);
    std::vector<OPCITEMDEF> defs;
    defs.reserve(req.items_size());
    for (const pb::ItemDef& d : req.items()) defs.push_back(wire::DecodeItemDef(d));
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    // No items gives a null array, as Handles does for handles.
    const OPCITEMDEF* arr = defs.empty() ? nullptr : defs.data();
    hr = add ? mgt->AddItems(req.count(), arr, &results, &errors)
             : mgt->ValidateItems(req.count(), arr, req.blob_update() ? TRUE : FALSE, &results, &errors);
    rep->set_hr(hr);
    if (FAILED(hr)) return;
    for (const OPCITEMRESULT& r : results) wire::EncodeItemResult(r, rep->add_results());
    CopyErrors(errors, rep);
  }

  void DoRemoveItems(Session& s, const pb::HandlesRequest& req, pb::ErrorsReply* rep) {
    HRESULT hr;
    auto mgt = GroupAs<IOPCItemMgt>(s, req.group(), &hr);
    if (!mgt) return rep->set_hr(hr);
    if (req.count() != static_cast<uint32_t>(req.server_handles_size())) return rep->set_hr(E_INVALIDARG);
    std::vector<HRESULT> errors;
    rep->set_hr(mgt->RemoveItems(req.count(), Handles(req.server_handles()), &errors));
    CopyErrors(errors, rep);
  }

  void DoSetActiveState(Session& s, const pb::HandlesRequest& req, pb::ErrorsReply* rep) {
    HRESULT hr;
    auto mgt = GroupAs<IOPCItemMgt>(s, req.group(), &hr);
    if (!mgt) return rep->set_hr(hr);
    if (req.count() != static_cast<uint32_t>(req.server_handles_size())) return rep->set_hr(E_INVALIDARG);
    std::vector<HRESULT> errors;
    rep->set_hr(mgt->SetActiveState(req.count(), Handles(req.server_handles()), req.active() ? TRUE : FALSE, &errors));
    CopyErrors(errors, rep);
  }

  void DoSetDatatypes(Session& s, const pb::HandlesRequest& req, pb::ErrorsReply* rep) {
    HRESULT hr;
    auto mgt = GroupAs<IOPCItemMgt>(s, req.group(), &hr);
    if (!mgt) return rep->set_hr(hr);
    if (req.count() != static_cast<uint32_t>(req.server_handles_size()) ||
        req.count() != static_cast<uint32_t>(req.data_types_size())) {
      return rep->set_hr(E_INVALIDARG);
    }
    std::vector<VARTYPE> types;
    // Each type arrives as 32 bits and is narrowed to the 16-bit VARTYPE by wire::Narrow16.
    for (uint32_t t : req.data_types()) types.push_back(wire::Narrow16(t));
    std::vector<HRESULT> errors;
    rep->set_hr(mgt->SetDatatypes(req.count(), Handles(req.server_handles()), types.empty() ? nullptr : types.data(),
                                  &errors));
    CopyErrors(errors, rep);
  }

  void DoGetState(Session& s, const pb::GroupRequest& req, pb::GroupStateReply* rep) {
    HRESULT hr;
    auto state = GroupAs<IOPCGroupStateMgt>(s, req.group(), &hr);
    if (!state) return rep->set_hr(hr);
    DWORD rate = 0;
    BOOL active = FALSE;
    std::string name;
    LONG bias = 0;
    float deadband = 0;
    LCID lcid = 0;
    OPCHANDLE client = 0, server = 0;
    // The reply fields are filled even when GetState fails, then with the zero values set above.
    rep->set_hr(state->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &server));
    rep->set_update_rate(rate);
    rep->set_active(active != 0);
    rep->set_name(name);
    rep->set_time_bias(bias);
    rep->set_percent_deadband(deadband);
    rep->set_lcid(lcid);
    rep->set_client_group(client);
    rep->set_server_group(server);
  }

  void DoSetState(Session& s, const pb::SetStateRequest& req, pb::SetStateReply* rep) {
    HRESULT hr;
    auto state = GroupAs<IOPCGroupStateMgt>(s, req.group(), &hr);
    if (!state) return rep->set_hr(hr);
    DWORD rate = req.requested_update_rate();
    BOOL active = req.active() ? TRUE : FALSE;
    LONG bias = req.time_bias();
    float deadband = req.percent_deadband();
    LCID lcid = req.lcid();
    OPCHANDLE client = req.client_group();
    DWORD revised = 0;
    // Each field the client did not set is passed as null, so the group leaves it unchanged.
    rep->set_hr(state->SetState(req.has_requested_update_rate() ? &rate : nullptr, &revised,
                                req.has_active() ? &active : nullptr, req.has_time_bias() ? &bias : nullptr,
                                req.has_percent_deadband() ? &deadband : nullptr, req.has_lcid() ? &lcid : nullptr,
                                req.has_client_group() ? &client : nullptr));
    rep->set_revised_update_rate(revised);
  }

  void DoSetName(Session& s, const pb::SetNameRequest& req, pb::HResultReply* rep) {
    HRESULT hr;
    auto state = GroupAs<IOPCGroupStateMgt>(s, req.group(), &hr);
    rep->set_hr(state ? state->SetName(req.name()) : hr);
  }

  void DoSyncRead(Session& s, const pb::ReadRequest& req, pb::ItemStatesReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCSyncIO>(s, req.group(), &hr);
    if (!io) return rep->set_hr(hr);
    if (req.count() != static_cast<uint32_t>(req.server_handles_size())) return rep->set_hr(E_INVALIDARG);
    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    hr = io->Read(static_cast<OPCDATASOURCE>(req.source()), req.count(), Handles(req.server_handles()), &states,
                  &errors);
    rep->set_hr(hr);
    if (FAILED(hr)) return;
    for (const OPCITEMSTATE& st : states) wire::EncodeItemState(st, rep->add_states());
    CopyErrors(errors, rep);
  }

  // Checks a write's counts and decodes its values; false (E_INVALIDARG set) when they disagree.
  template <class Reply>
  static bool WriteArgs(const pb::WriteRequest& req, std::vector<Variant>* values, Reply* rep) {
    // Both lists must have exactly count entries and every value must decode; otherwise the reply
    // is E_INVALIDARG and the write is not passed to the group.
    if (req.count() != static_cast<uint32_t>(req.server_handles_size()) ||
        req.count() != static_cast<uint32_t>(req.values_size()) || !DecodeValues(req.values(), values)) {
      rep->set_hr(E_INVALIDARG);
      return false;
    }
    return true;
  }

  void DoSyncWrite(Session& s, const pb::WriteRequest& req, pb::ErrorsReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCSyncIO>(s, req.group(), &hr);
    if (!io) return rep->set_hr(hr);
    std::vector<Variant> values;
    if (!WriteArgs(req, &values, rep)) return;
    std::vector<HRESULT> errors;
    rep->set_hr(io->Write(req.count(), Handles(req.server_handles()), values.empty() ? nullptr : values.data(), &errors));
    CopyErrors(errors, rep);
  }

  void DoAsyncRead2(Session& s, const pb::ReadRequest& req, pb::AsyncReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCAsyncIO2>(s, req.group(), &hr);
    if (!io) return rep->set_hr(hr);
    if (req.count() != static_cast<uint32_t>(req.server_handles_size())) return rep->set_hr(E_INVALIDARG);
    DWORD cancel = 0;
    std::vector<HRESULT> errors;
    rep->set_hr(io->Read(req.count(), Handles(req.server_handles()), req.transaction_id(), &cancel, &errors));
    // The id returned is what the client later passes to Cancel2.
    rep->set_id(cancel);
    CopyErrors(errors, rep);
  }

  void DoAsyncWrite2(Session& s, const pb::WriteRequest& req, pb::AsyncReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCAsyncIO2>(s, req.group(), &hr);
    if (!io) return rep->set_hr(hr);
    std::vector<Variant> values;
    if (!WriteArgs(req, &values, rep)) return;
    DWORD cancel = 0;
    std::vector<HRESULT> errors;
    rep->set_hr(io->Write(req.count(), Handles(req.server_handles()), values.empty() ? nullptr : values.data(),
                          req.transaction_id(), &cancel, &errors));
    rep->set_id(cancel);
    CopyErrors(errors, rep);
  }

  void DoRefresh2(Session& s, const pb::RefreshRequest& req, pb::AsyncReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCAsyncIO2>(s, req.group(), &hr);
    if (!io) return rep->set_hr(hr);
    DWORD cancel = 0;
    rep->set_hr(io->Refresh2(static_cast<OPCDATASOURCE>(req.source()), req.transaction_id(), &cancel));
    rep->set_id(cancel);
  }

  void DoCancel2(Session& s, const pb::CancelRequest& req, pb::HResultReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCAsyncIO2>(s, req.group(), &hr);
    rep->set_hr(io ? io->Cancel2(req.cancel_id()) : hr);
  }

  void DoAsyncWrite(Session& s, const pb::WriteRequest& req, pb::AsyncReply* rep) {
    HRESULT hr;
    auto io = GroupAs<IOPCAsyncIO>(s, req.group(), &hr);
    if (!io) return rep->set_hr(hr);
    std::vector<Variant> values;
    if (!WriteArgs(req, &values, rep)) return;
    DWORD transaction = 0;
    std::vector<HRESULT> errors;
    // The old interface's connection id comes straight from the request. The id returned is the
    // transaction the completion will carry.
    rep->set_hr(io->Write(req.connection(), req.count(), Handles(req.server_handles()),
                          values.empty() ? nullptr : values.data(), &transaction, &errors));
    rep->set_id(transaction);
    CopyErrors(errors, rep);
  }

  void ReleaseLock() {
    // Closing the descriptor releases the flock, so another server can then take the class.
    if (lock_fd_ >= 0) {
      close(lock_fd_);
      lock_fd_ = -1;
    }
  }

  const CLSID clsid_;
  Factory factory_;
  ServeOptions options_;
  WorkerPool pool_;
  EventBudget budget_;
  CallBounds calls_;
  const std::function<void(const std::string&)> log_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<SocketListener> listener_;
  // Calls from other computers: their TCP port, and where its connections go in.
  std::unique_ptr<SocketListener> remote_listener_;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> remote_acceptor_;
  // 0 means nothing is taken; Stop hands it back to StopPeerLines.
  int peer_lines_ = 0;  // the error log takes the transport library's lines about peers
  std::string socket_dir_;
  std::string socket_path_;
  std::string target_;
  uint16_t remote_port_ = 0;
  // -1 when no lock is held. TakeLock and ReleaseLock are the only places it changes.
  int lock_fd_ = -1;
  // True only while the file at socket_path_ is this server's. Stop and give_up unlink only then.
  bool own_socket_ = false;
  // Guards stopped_, sessions_, per_connection_, session_count_ and trim_mark_, and
  // sessions_ended_ waits on it.
  std::mutex mutex_;
  bool stopped_ = false;
  // Sessions with a live stream, keyed by token. A session enters after Attach and leaves in
  // EndSession or at the end of Stop.
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  // Sessions by connection (the transport's peer text) and in all, counted from the start of
  // Connect; the count when the memory was last returned, or the highest since.
  std::map<std::string, size_t> per_connection_;
  size_t session_count_ = 0;
  size_t trim_mark_ = 0;
  std::condition_variable sessions_ended_;
};

// ---------------------------------------------------------------------------------------

ServerEndpoint::ServerEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Stop is once-only, so the Impl's own destructor does nothing more afterwards.
ServerEndpoint::~ServerEndpoint() { Stop(); }

// *out is reset first, so every failure leaves it null. A missing factory fails before anything is
// opened.
HRESULT ServerEndpoint::Start(const CLSID& clsid, Factory factory, const ServeOptions& options,
                              std::unique_ptr<ServerEndpoint>* out, std::string* error_text) {
  if (!out) return E_POINTER;
  out->reset();
  if (!factory) return E_INVALIDARG;
  std::string error;
  ServeOptions settled = options;
  // The remote-config file is read only when no remote listening was given directly. A failure to
  // read it is reported as E_ACCESSDENIED.
  if (!settled.remote && !settled.remote_config_file.empty() &&
      !ConfigureRemoteAccess(&settled, &error, settled.remote_config_file)) {
    if (error_text) *error_text = error;
    return E_ACCESSDENIED;
  }
  auto impl = std::make_unique<Impl>(clsid, std::move(factory), settled);
  HRESULT hr = impl->Start(&error);
  if (FAILED(hr)) {
    if (error_text) *error_text = error;
    return hr;
  }
  // The endpoint is handed out only once its Impl has started.
  out->reset(new ServerEndpoint(std::move(impl)));
  return S_OK;
}

const std::string& ServerEndpoint::Target() const { return impl_->Target(); }
const std::string& ServerEndpoint::SocketPath() const { return impl_->SocketPath(); }
size_t ServerEndpoint::ClientCount() const { return impl_->ClientCount(); }
size_t ServerEndpoint::QueuedEventBytes() const { return impl_->QueuedEventBytes(); }
uint16_t ServerEndpoint::RemotePort() const { return impl_->RemotePort(); }
void ServerEndpoint::Stop(std::chrono::milliseconds grace) { impl_->Stop(grace); }

bool ConfigureRemoteAccess(ServeOptions* options, std::string* error, const std::string& config_file) {
  // remote is cleared first, so a failure or a config that does not listen leaves no remote
  // access.
  options->remote.reset();
  RemoteConfig config;
  if (!LoadRemoteConfig(config_file, &config, error)) return false;
  // A missing file or an empty Address counts as success, with remote access left off.
  if (!config.Listens()) return true;
  RemoteListen remote;
  if (!LoadTlsMaterial(config, &remote.tls, error)) return false;
  remote.address = config.address;
  // The servers' port, not the service port: 0 lets the system choose, and RemotePort then reports
  // the one it chose.
  remote.port = config.server_port;
  options->remote = std::move(remote);
  return true;
}

// Without a configured directory, sockets go to the user's runtime directory.
std::string DefaultSocketDir() { return UserRuntimeDir(); }

}  // namespace platform::com::rpc
