/*
 * Holds one connection to an OPC server together with its groups, and turns server events into the
 * program's callbacks. Connect creates the server object, Attach takes its interfaces and starts a
 * connection watch, and then the groups connect. Watches, waits and sinks do not act directly:
 * they post messages to the component's window, and Dispatch handles them, checking a connection
 * or wait number so that a message from an earlier connection or wait is dropped. On a lost
 * connection ServerGone disconnects and waits for the server object to come back, and CarryOn then
 * rebuilds the groups.
 */
#include "opcclient/kopl_server.h"

#include <algorithm>

#include "opcclient/kopl_browser.h"
#include "opcclient/kopl_group.h"
#include "opcclient/kopl_sinks.h"
#include "platform/com/connection_point.h"

namespace kopl {

namespace com = platform::com;

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// The build decides the version text and which message carries data changes; when none is given,
// the services' build is used.
TKoplServer::TKoplServer(std::optional<KoplBuild> build)
    : build_(build.value_or(Services().build)),
      browser_(std::make_unique<TKoplBrowser>()),
      groups_(std::make_unique<TKoplGroups>(*this)),
      version_(build_ == KoplBuild::Explorer ? "1.40" : "1.43"),
      apartment_(&com::MainApartment()) {}

TKoplServer::~TKoplServer() {
  window_.reset();
  // Cleared before SetActive(false), so the disconnect below calls no program handler.
  OnDisconnect = nullptr;
  try {
    SetActive(false);
  } catch (const std::exception& e) {
    HandleException(e);
  }
  browser_.reset();
  groups_.reset();
  // A copy is iterated so that changes to notified_ during a notification cannot invalidate the
  // loop.
  for (TKoplBrowser* b : std::vector<TKoplBrowser*>(notified_)) b->Notification(this);
}

// While loading, SetActive only records the wanted state; here that state is acted on.
void TKoplServer::Loaded() {
  loading_ = false;
  // A designing component leaves batch mode once loaded, so later item changes go to the server at
  // once.
  if (designing_) batch_mode_ = false;
  if (active_) {
    // Cleared first because SetActive returns at once when the value already matches.
    active_ = false;
    SetActive(true);
  } else if (server_) {
    // The text said Active = False while a connection was open: close it, so that Active
    // and the connection agree again.
    DisconnectAll();
    if (OnDisconnect) OnDisconnect(this);
  }
}

void TKoplServer::SetServerName(const std::string& value) {
  if (value == server_name_) return;
  // Outside loading, a new server or computer name disconnects first; it takes effect on the next
  // activation.
  if (!loading_) SetActive(false);
  server_name_ = value;
}

void TKoplServer::SetComputerName(const std::string& value) {
  if (value == computer_name_) return;
  if (!loading_) SetActive(false);
  computer_name_ = value;
}

void TKoplServer::SetActive(bool value) {
  if (loading_) {
    active_ = value;
    return;
  }
  if (value == active_) return;
  // Connect sets active_ itself, and only once a server object is attached.
  if (value) return Connect();
  // Cleared before the disconnect, so Lost() reports false and OnDisconnect sees an inactive
  // server.
  active_ = false;
  lost_ = false;
  DisconnectAll();
  if (OnDisconnect) OnDisconnect(this);
  active_ = false;
}

void TKoplServer::Connect() {
  const bool visualisation = build_ == KoplBuild::Visualisation;
  if (visualisation) WindowHandle();
  // Any earlier connection is dropped first, so a reconnect starts without the old watch, wait and
  // sinks.
  DisconnectAll();
  lost_ = false;
  CLSID clsid;
  // DoError raises unless OnError clears its flag; then Connect returns with active_ still false.
  if (!ServerNameToCLSID(server_name_, clsid)) return DoError("first define servername");
  clsid_ = clsid;

  std::shared_ptr<com::IUnknown> object;
  std::string why;
  // Surrounding whitespace of the computer name is trimmed before use.
  HRESULT hr = CreateServerObject(clsid, Trim(computer_name_), *apartment_, &object, &why);
  if (com::FAILED(hr)) {
    if (!why.empty()) LogLine("OPC: " + server_name_ + ": " + why);
    throw EOleSysError(hr, why);  // the reason goes to the user too, not only to the log
  }
  std::shared_ptr<com::IOPCServer> server;
  // A success without an object passes this block and ends at the DoError below, after the delay.
  if (object) {
    server = com::Query<com::IOPCServer>(object);
    if (!server) throw EIntfCastError();
  }
  // A freshly started server needs time to build its address space before items come.
  if ((visualisation || GroupsHoldItems()) && connect_delay_ > 0) Clock().SleepMs(uint32_t(connect_delay_));
  if (!server) return DoError("Unable to connect to OPC server " + server_name_);

  // Set before the groups connect, because item operations return early on an inactive server (see
  // ChangeOnServer).
  active_ = true;
  Attach(std::move(server));
  groups_->ConnectAll();
  if (OnConnect) OnConnect(this);
  active_ = true;
}

void TKoplServer::Attach(std::shared_ptr<com::IOPCServer> server) {
  server_ = std::move(server);
  WatchConnection();
  browser_->SetOPCServer(this);
  shutdown_sink_ = TKoplShutdownEvent::Create(*this);
  common_ = com::Query<com::IOPCCommon>(server_);
  item_props_ = com::Query<com::IOPCItemProperties>(server_);
  // The client name is sent only when the server offers IOPCCommon and the name is not blank.
  if (common_ && !Trim(client_name_).empty()) common_->SetClientName(ToOpcText(client_name_));
}

void TKoplServer::WatchConnection() {
  // A new token for each connection. DisconnectAll resets it, and the watch callback, which holds
  // only a weak_ptr, then posts nothing.
  connection_token_ = std::make_shared<char>();
  // The number travels with each posted state, and Dispatch drops a message whose number is not
  // the current one.
  const uintptr_t number = ++connection_number_;
  connection_state_ = com::Query<com::IConnectionState>(server_);
  if (!connection_state_) return;
  connection_state_->Watch([this, token = std::weak_ptr<char>(connection_token_), number](com::ConnectionState state) {
    if (token.expired()) return;
    PostMessage(state == com::ConnectionState::kEnded          ? WM_OPC_CONNECTIONLOST
                : state == com::ConnectionState::kNotAnswering ? WM_OPC_NOANSWER
                                                               : WM_OPC_ANSWERING,
                number);
  });
}

bool TKoplServer::Lost() const {
  if (!active_) return false;
  // Lost while active when Lose was called or the watch sees any state other than answering; an
  // inactive server is never lost.
  return lost_ || (connection_state_ && connection_state_->State() != com::ConnectionState::kAnswering);
}

void TKoplServer::Lose(const std::string& why) {
  LogLine("OPC: " + server_name_ + ": " + why);
  // The reason is logged every time, but OnDisconnect fires only on the first loss, until CarryOn
  // clears lost_.
  if (lost_) return;
  lost_ = true;
  if (OnDisconnect) OnDisconnect(this);
}

void TKoplServer::ServerGone(const std::string& why) {
  // active_ stays true here, which Dispatch requires before it accepts the server object that the
  // wait brings back.
  DisconnectAll();
  Lose(why);
  AwaitServer();
}

void TKoplServer::AwaitServer() {
  // Each wait gets a new number, so a WM_OPC_SERVERBACK from an older wait fails the check in
  // Dispatch.
  const uintptr_t number = ++wait_number_;
  server_wait_ = AwaitServerObject(clsid_, Trim(computer_name_), *apartment_,
                                   [this, number](std::shared_ptr<com::IUnknown> object) {
                                     // The object is only kept here; Dispatch uses it once the
                                     // posted message arrives.
                                     back_ = std::move(object);
                                     PostMessage(WM_OPC_SERVERBACK, number);
                                   });
}

void TKoplServer::CarryOn() {
  // Made anew, the groups bring every item's value again, also those that did not change.
  carrying_on_ = true;
  try {
    groups_->DisconnectAll();
    groups_->ConnectAll();
  } catch (...) {
    // Cleared on failure too; lost_ stays set, so the next answering message tries CarryOn again.
    carrying_on_ = false;
    throw;
  }
  carrying_on_ = false;
  lost_ = false;
  LogLine("OPC: " + server_name_ + ": the server answers again");
  if (OnConnect) OnConnect(this);
}

void TKoplServer::DisconnectAll() {
  // Resetting the token silences the old watch before its interface is dropped.
  connection_token_.reset();
  connection_state_.reset();
  server_wait_.reset();
  back_.reset();
  if (shutdown_sink_) {
    shutdown_sink_->Detach();
    shutdown_sink_.reset();
  }
  common_.reset();
  item_props_.reset();
  groups_->DisconnectAll();
  if (browser_->OPCServer()) browser_->SetOPCServer(nullptr);
  // Released last, after the sinks, interfaces, groups and browser have let go of the connection.
  server_.reset();
}

tServerStateRec TKoplServer::GetServerStatus() {
  tServerStateRec r;
  // With no server, CheckConnected raises through DoError, or, when OnError suppresses that, an
  // empty record comes back.
  if (!CheckConnected()) return r;
  com::OPCSERVERSTATUS status;
  // Asked once a second by the programs: from the connection's watch where there is one, so
  // that a server that hangs cannot hold the window.
  OpcCheck(connection_state_ ? connection_state_->WatchedStatus(&status) : server_->GetStatus(&status));
  r.StartTime = FileTimeToDateTime(status.ftStartTime);
  r.CurrentTime = FileTimeToDateTime(status.ftCurrentTime);
  r.LastUpdateTime = FileTimeToDateTime(status.ftLastUpdateTime);
  r.ServerState = int32_t(status.dwServerState);
  r.GroupCount = status.dwGroupCount;
  r.BandWidth = status.dwBandWidth;
  r.MajorVersion = status.wMajorVersion;
  r.MinorVersion = status.wMinorVersion;
  r.BuildNumber = status.wBuildNumber;
  r.VendorInfo = FromOpcText(status.szVendorInfo);
  return r;
}

std::string TKoplServer::GetErrorString(HRESULT code) {
  if (!CheckConnected()) return "";
  std::string text;
  // A failing lookup gives an empty text instead of an exception.
  if (com::FAILED(server_->GetErrorString(code, 0, &text))) return "";
  return FromOpcText(text);
}

void TKoplServer::DoError(const std::string& text) {
  bool raise = true;
  // A handler that sets raise to false turns the error into a plain return, and callers go on with
  // their own fallback, such as CheckConnected returning false.
  if (OnError) OnError(this, text, raise);
  if (raise) throw EOPCException(text);
}

bool TKoplServer::CheckConnected() {
  if (server_) return true;
  DoError("not connected to server");
  return false;
}

std::shared_ptr<com::IOPCServer> TKoplServer::GetServerIntf() {
  if (!CheckConnected()) return nullptr;
  return server_;
}

std::shared_ptr<com::IOPCCommon> TKoplServer::GetCommonIntf() {
  if (!CheckConnected()) return nullptr;
  // When Attach got no IOPCCommon, the query is repeated on each call and nullptr comes back.
  if (!common_) common_ = com::Query<com::IOPCCommon>(server_);
  return common_;
}

std::shared_ptr<com::IOPCItemProperties> TKoplServer::GetItemPropertiesIntf() {
  if (!CheckConnected()) return nullptr;
  if (!item_props_) item_props_ = com::Query<com::IOPCItemProperties>(server_);
  return item_props_;
}

bool TKoplServer::SupportsConnectionPoints() {
  return server_ && com::Query<com::IConnectionPointContainer>(server_) != nullptr;
}

TKoplWindow& TKoplServer::WindowHandle() {
  // Created on first use; every message posted to the window reaches Dispatch.
  if (!window_) window_ = std::make_unique<TKoplWindow>(*apartment_, [this](TKoplMessage& m) { Dispatch(m); });
  return *window_;
}

bool TKoplServer::GroupsHoldItems() {
  for (int32_t i = 0; i < groups_->Count(); ++i) {
    if (groups_->GetItem(i).OPCItems().Count() > 0) return true;
  }
  return false;
}

uint32_t TKoplServer::DataChangeMessage() const {
  return build_ == KoplBuild::Explorer ? WM_OPC_DATACHANGE : WM_OPC_DATACHANGE_VISUALISATION;
}

void TKoplServer::PostMessage(uint32_t msg, uintptr_t wParam, std::unique_ptr<TKoplPostedItems> items) {
  WindowHandle().Post(msg, wParam, std::move(items));
}

void TKoplServer::CountUnknownHandle(const TKoplGroup& group, com::OPCHANDLE handle) {
  // Only the first unknown handle is logged; later ones are only counted.
  if (unknown_handles_++ == 0) {
    LogLine("OPC: server reported client handle " + std::to_string(handle) + " that is no item of group \"" +
            group.Name() + "\"; such handles are ignored");
  }
}

void TKoplServer::FreeNotification(TKoplBrowser* browser) {
  // Duplicates are ignored, so each browser is notified once.
  if (std::find(notified_.begin(), notified_.end(), browser) == notified_.end()) notified_.push_back(browser);
}

void TKoplServer::RemoveFreeNotification(TKoplBrowser* browser) {
  notified_.erase(std::remove(notified_.begin(), notified_.end(), browser), notified_.end());
}

TKoplItemList TKoplServer::Resolve(const TKoplPostedItems* items) {
  TKoplItemList list;
  if (!items) return list;
  // The group is looked up again by its ID, so a group freed since the post yields an empty list;
  // handles that name no item are dropped.
  TKoplGroup* group = groups_->FindItemID(items->group_id);
  if (!group) return list;
  for (com::OPCHANDLE h : items->handles) {
    if (TKoplItem* item = group->OPCItems().FindHandle(h)) list.Add(item);
  }
  return list;
}

void TKoplServer::Dispatch(TKoplMessage& m) {
  if (m.msg == WM_OPC_SHUTDOWN) {
    // The callback runs before the connection is dropped.
    if (OnServerShutdown) OnServerShutdown(this, "");
    // The visualisation build keeps the component active and waits for the server to return;
    // otherwise the component is deactivated.
    if (build_ == KoplBuild::Visualisation && server_) {
      ServerGone("the server shuts down");
    } else {
      SetActive(false);
    }
  } else if (m.msg == DataChangeMessage()) {
    // A data change for a group that no longer exists is dropped before any callback.
    if (!groups_->FindItemID(int32_t(m.wParam))) return;
    TKoplItemList list = Resolve(m.items.get());
    if (OnDatachange) OnDatachange(this, list);
    if (build_ == KoplBuild::Visualisation && AttachedDisplayCount() > 0) {
      for (TKoplItem* item : list) {
        // Displays are refreshed after OnDatachange, in list order, with each item's current
        // value.
        for (TKoplGUIItem* display : item->AttachedObjects()) display->SetValueToControl(item->Value());
      }
    }
  } else if (m.msg == WM_OPC_WRITEERROR) {
    TKoplItemList list = Resolve(m.items.get());
    // Without an OnWriteError handler, the failed items raise from Dispatch under "cannot write
    // Items:".
    if (OnWriteError) {
      OnWriteError(this, list);
    } else {
      list.ReportErrors("cannot write Items:", true);
    }
  } else if (m.msg == WM_OPC_WRITECOMPLETE) {
    TKoplItemList list = Resolve(m.items.get());
    if (OnWriteComplete) OnWriteComplete(this, list);
  } else if (m.msg == WM_OPC_CONNECTIONLOST || m.msg == WM_OPC_NOANSWER || m.msg == WM_OPC_ANSWERING) {
    // Disconnected meanwhile (and maybe connected anew): that connection is no longer held.
    if (!server_ || m.wParam != connection_number_) return;
    // A lost connection disconnects and waits; not answering only marks the server lost; answering
    // again rebuilds the groups only after a loss.
    if (m.msg == WM_OPC_CONNECTIONLOST) {
      ServerGone("the connection to the server is lost");
    } else if (m.msg == WM_OPC_NOANSWER) {
      Lose("the server does not answer");
    } else if (lost_) {
      CarryOn();
    }
  } else if (m.msg == WM_OPC_SERVERBACK) {
    // A wait ended meanwhile made nothing that is still wanted.
    if (m.wParam != wait_number_ || !back_ || server_ || !active_) return;
    std::shared_ptr<com::IOPCServer> server = com::Query<com::IOPCServer>(back_);
    // Both are released before the check below, so an object without IOPCServer ends the wait and
    // nothing more is tried.
    server_wait_.reset();
    back_.reset();
    if (!server) return;
    // Attach comes before CarryOn, so the groups reconnect on the new server's interfaces.
    Attach(std::move(server));
    CarryOn();
  }
}

}  // namespace kopl
