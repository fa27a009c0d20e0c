/*
 * A scripted OPC DA server and its groups, driven by tables a test fills in beforehand and read
 * back afterwards. Most calls first append a line to the server's call log, then consult the
 * server's failure map, and only then act, so a test can make any named method fail before it
 * changes state. Groups keep a reference to their server and read its known-item table, its
 * interface flags and its item-handle counter from there. Writes are recorded per group, and data
 * is pushed back to the client through whatever callback sink was advised.
 */
#include "opcclient/tests/scripted_server.h"

#include <algorithm>

namespace kopl::testing {

namespace {

// Keeps only the interfaces whose flag is set, so the ScriptedServer offers_* flags take effect at
// the moment QueryInterface runs.
std::vector<IID> Offered(std::initializer_list<std::pair<bool, IID>> list) {
  std::vector<IID> out;
  for (const auto& [on, iid] : list) {
    if (on) out.push_back(iid);
  }
  return out;
}

// Shared QueryInterface body. IUnknown is always granted. The returned pointer uses the aliasing
// constructor, so it shares ownership with `self`; `self` must therefore already be owned by a
// shared_ptr.
template <class Self>
HRESULT Answer(Self* self, const IID& riid, std::shared_ptr<IUnknown>* ppv, const std::vector<IID>& offered) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && std::find(offered.begin(), offered.end(), riid) == offered.end()) {
    ppv->reset();
    return E_NOINTERFACE;
  }
  *ppv = std::shared_ptr<IUnknown>(self->shared_from_this(), static_cast<IUnknown*>(self));
  return S_OK;
}

}  // namespace

// ---- ScriptedGroup ----

std::shared_ptr<IOPCDataCallback> ScriptedGroup::Callback() const {
  // Uses the first advised sink, or null when none is advised. SendData dereferences the result,
  // so a sink must have been advised before any data is sent.
  auto sinks = point_->Sinks();
  return sinks.empty() ? nullptr : sinks.front();
}

// Looks up the client handle the client gave when it added this ID. An ID that was never added
// yields the all-ones handle.
OPCHANDLE ScriptedGroup::ClientOf(const std::string& item_id) const {
  for (const auto& [h, item] : items) {
    if (item.id == item_id) return item.client;
  }
  return 0xFFFFFFFF;
}

// Builds one change notification for the whole batch. Every item gets the same quality, S_OK, and
// a fixed stamp one day past the epoch constant, counted in 100-nanosecond units.
void ScriptedGroup::SendData(DWORD transaction, const std::vector<std::string>& ids, const std::vector<Variant>& values,
                             WORD quality) {
  std::vector<OPCHANDLE> handles;
  for (const std::string& id : ids) handles.push_back(ClientOf(id));
  std::vector<WORD> qualities(ids.size(), quality);
  // 10'000'000 ticks per second times 86400 seconds is one day.
  std::vector<FILETIME> stamps(ids.size(), platform::U64ToFileTime(platform::kFileTimeUnixEpoch + 10'000'000ull * 86400));
  std::vector<HRESULT> errors(ids.size(), S_OK);
  Callback()->OnDataChange(transaction, client, S_OK, S_OK, DWORD(ids.size()), handles.data(), values.data(),
                           qualities.data(), stamps.data(), errors.data());
}

// Every flag except the item-management one comes from the server, so the server and all its
// groups change together when a test toggles one.
HRESULT ScriptedGroup::QueryInterface(const IID& riid, std::shared_ptr<IUnknown>* ppv) {
  const ScriptedServer& s = server_;
  return Answer(this, riid, ppv,
                Offered({{true, IID_IOPCItemMgt},
                         {s.offers_state, IID_IOPCGroupStateMgt},
                         {s.offers_sync, IID_IOPCSyncIO},
                         {s.offers_async2, IID_IOPCAsyncIO2},
                         {s.offers_async1, IID_IOPCAsyncIO},
                         {s.offers_data_object, IID_IDataObject},
                         {s.connection_points, IID_IConnectionPointContainer}}));
}

// Only the data-callback point exists. A scripted "AdviseData" failure is returned from here,
// before the client can advise.
HRESULT ScriptedGroup::FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>* ppCP) {
  if (riid != IID_IOPCDataCallback) return CONNECT_E_NOCONNECTION;
  if (HRESULT hr = server_.Failure("AdviseData")) return hr;
  *ppCP = point_;
  return S_OK;
}

// Shared by AddItems and ValidateItems. An unknown ID marks its own slot with OPC_E_UNKNOWNITEMID
// and turns the whole call into S_FALSE. Known IDs report their scripted type and access rights.
HRESULT ScriptedGroup::ItemCall(const char* name, DWORD count, const OPCITEMDEF* defs, bool add,
                                std::vector<OPCITEMRESULT>* results, std::vector<HRESULT>* errors) {
  std::string line = name;
  for (DWORD i = 0; i < count; ++i) line += " " + defs[i].szItemID;
  server_.Log(line);
  // A scripted failure returns before the result vectors are sized, so the caller gets no per-item
  // output.
  if (HRESULT hr = server_.Failure(name)) return hr;
  results->assign(count, OPCITEMRESULT{});
  errors->assign(count, S_OK);
  HRESULT call = S_OK;
  for (DWORD i = 0; i < count; ++i) {
    auto known = server_.known.find(defs[i].szItemID);
    if (known == server_.known.end()) {
      (*errors)[i] = OPC_E_UNKNOWNITEMID;
      call = S_FALSE;
      continue;
    }
    OPCITEMRESULT& r = (*results)[i];
    r.vtCanonicalDataType = known->second.canonical;
    r.dwAccessRights = known->second.rights;
    // Validation stops here. Only an add gives out a handle and stores the item.
    if (!add) continue;
    // The counter lives on the server, so handles stay distinct across all of its groups.
    r.hServer = server_.next_item_++;
    items[r.hServer] = {defs[i].szItemID, defs[i].szAccessPath, defs[i].hClient, defs[i].bActive != 0,
                        defs[i].vtRequestedDataType};
  }
  return call;
}

HRESULT ScriptedGroup::AddItems(DWORD dwCount, const OPCITEMDEF* pItemArray, std::vector<OPCITEMRESULT>* ppAddResults,
                                std::vector<HRESULT>* ppErrors) {
  return ItemCall("AddItems", dwCount, pItemArray, true, ppAddResults, ppErrors);
}

HRESULT ScriptedGroup::ValidateItems(DWORD dwCount, const OPCITEMDEF* pItemArray, BOOL,
                                     std::vector<OPCITEMRESULT>* ppValidationResults, std::vector<HRESULT>* ppErrors) {
  return ItemCall("ValidateItems", dwCount, pItemArray, false, ppValidationResults, ppErrors);
}

// Shared loop for the calls that take server handles. A handle this group does not hold gets
// OPC_E_INVALIDHANDLE. Any failed slot makes the call S_FALSE.
HRESULT ScriptedGroup::PerHandle(const char* name, DWORD count, const OPCHANDLE* handles,
                                 std::vector<HRESULT>* errors, const std::function<HRESULT(ScriptedItem&)>& each) {
  server_.Log(std::string(name) + " " + std::to_string(count));
  if (HRESULT hr = server_.Failure(name)) return hr;
  errors->assign(count, S_OK);
  HRESULT call = S_OK;
  for (DWORD i = 0; i < count; ++i) {
    auto it = items.find(handles[i]);
    HRESULT e = it == items.end() ? OPC_E_INVALIDHANDLE : each(it->second);
    (*errors)[i] = e;
    if (FAILED(e)) call = S_FALSE;
  }
  return call;
}

HRESULT ScriptedGroup::RemoveItems(DWORD dwCount, const OPCHANDLE* phServer, std::vector<HRESULT>* ppErrors) {
  std::vector<OPCHANDLE> gone;
  // The error for each item comes from its scripted remove_error.
  HRESULT hr = PerHandle("RemoveItems", dwCount, phServer, ppErrors, [&](ScriptedItem& item) {
    HRESULT e = server_.known.count(item.id) ? server_.known[item.id].remove_error : S_OK;
    return e;
  });
  // S_FALSE counts as success here, so a per-item error does not keep that item. Only a scripted
  // failure of the whole call leaves every item in place.
  for (DWORD i = 0; i < dwCount && SUCCEEDED(hr); ++i) items.erase(phServer[i]);
  return hr;
}

HRESULT ScriptedGroup::SetActiveState(DWORD dwCount, const OPCHANDLE* phServer, BOOL bActive,
                                      std::vector<HRESULT>* ppErrors) {
  return PerHandle("SetActiveState", dwCount, phServer, ppErrors, [&](ScriptedItem& item) {
    item.active = bActive != 0;
    return S_OK;
  });
}

HRESULT ScriptedGroup::SetDatatypes(DWORD dwCount, const OPCHANDLE* phServer, const VARTYPE* pRequestedDatatypes,
                                    std::vector<HRESULT>* ppErrors) {
  size_t i = 0;
  // `i` advances only when the lambda runs, that is, once per handle found.
  return PerHandle("SetDatatypes", dwCount, phServer, ppErrors, [&](ScriptedItem& item) {
    VARTYPE vt = pRequestedDatatypes[i++];
    // A request for VT_ERROR is refused per item, which lets a test provoke an item-level failure.
    if (vt == VT_ERROR) return OPC_E_BADTYPE;
    item.requested = vt;
    return S_OK;
  });
}

// Logs the group name, so a test can tell which group's state was read.
HRESULT ScriptedGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, std::string* ppName, LONG* pTimeBias,
                                float* pPercentDeadband, LCID* pLCID, OPCHANDLE* phClientGroup,
                                OPCHANDLE* phServerGroup) {
  server_.Log("GetState " + name);
  if (HRESULT hr = server_.Failure("GetState")) return hr;
  *pUpdateRate = rate;
  *pActive = active ? 1 : 0;
  *ppName = name;
  *pTimeBias = time_bias;
  *pPercentDeadband = dead_band;
  *pLCID = lcid;
  *phClientGroup = client;
  *phServerGroup = handle;
  return S_OK;
}

HRESULT ScriptedGroup::SetState(const DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, const BOOL* pActive,
                                const LONG* pTimeBias, const float* pPercentDeadband, const LCID* pLCID,
                                const OPCHANDLE* phClientGroup) {
  // Counted before the failure check, so failed attempts count too.
  ++set_state_calls;
  server_.Log("SetState " + name);
  if (HRESULT hr = server_.Failure("SetState")) return hr;
  // A null pointer leaves that field unchanged. The requested rate goes through the server's
  // revise function; for example, a request of 250 that revise turns into 500 stores 500.
  if (pRequestedUpdateRate) rate = server_.revise(*pRequestedUpdateRate);
  if (pActive) active = *pActive != 0;
  if (pTimeBias) time_bias = *pTimeBias;
  if (pPercentDeadband) dead_band = *pPercentDeadband;
  if (pLCID) lcid = *pLCID;
  if (phClientGroup) client = *phClientGroup;
  if (pRevisedUpdateRate) *pRevisedUpdateRate = rate;
  // In that example the revised rate differs from the request, so the call reports
  // OPC_S_UNSUPPORTEDRATE while still succeeding.
  return pRequestedUpdateRate && rate != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

HRESULT ScriptedGroup::SetName(const std::string& szName) {
  server_.Log("SetName " + szName);
  if (HRESULT hr = server_.Failure("SetName")) return hr;
  name = szName;
  return S_OK;
}

// Shared by the three write flavours. The hook runs before the failure check, so a test can act in
// the middle of a write even when that write is scripted to fail. Each slot's error is its item's
// scripted write_error, or OPC_E_INVALIDHANDLE for a handle the group does not hold.
HRESULT ScriptedGroup::Writes(const char* method, DWORD count, const OPCHANDLE* handles, const Variant* values,
                              std::vector<HRESULT>* errors, ScriptedWrite w) {
  server_.Log(std::string(method) + " " + std::to_string(count));
  if (server_.while_writing) server_.while_writing();
  if (HRESULT hr = server_.Failure(method)) return hr;
  errors->assign(count, S_OK);
  HRESULT call = S_OK;
  for (DWORD i = 0; i < count; ++i) {
    auto it = items.find(handles[i]);
    HRESULT e = it == items.end() ? OPC_E_INVALIDHANDLE : server_.known[it->second.id].write_error;
    (*errors)[i] = e;
    if (FAILED(e)) call = S_FALSE;
    // Every handle and value is recorded whatever its error, and the record is kept even when the
    // call returns S_FALSE.
    w.handles.push_back(handles[i]);
    w.values.push_back(values[i]);
  }
  writes.push_back(std::move(w));
  return call;
}

HRESULT ScriptedGroup::Write(DWORD dwCount, const OPCHANDLE* phServer, const Variant* pItemValues,
                             std::vector<HRESULT>* ppErrors) {
  return Writes("SyncWrite", dwCount, phServer, pItemValues, ppErrors, {});
}

HRESULT ScriptedGroup::Write(DWORD dwCount, const OPCHANDLE* phServer, const Variant* pItemValues,
                             DWORD dwTransactionID, DWORD* pdwCancelID, std::vector<HRESULT>* ppErrors) {
  *pdwCancelID = 900 + DWORD(writes.size());
  // Marked asynchronous and carries the client's transaction ID. There is no connection number.
  return Writes("AsyncWrite2", dwCount, phServer, pItemValues, ppErrors, {true, dwTransactionID, 0, {}, {}});
}

HRESULT ScriptedGroup::Write(DWORD dwConnection, DWORD dwCount, const OPCHANDLE* phServer, const Variant* pItemValues,
                             DWORD* pTransactionID, std::vector<HRESULT>* ppErrors) {
  // As a DA 1.0 server has it: the completion goes to the connection the write names.
  if (!write_sink_ || dwConnection != write_connection_) return CONNECT_E_NOCONNECTION;
  *pTransactionID = 700 + DWORD(writes.size());
  // Recorded with the connection number and no transaction ID; the transaction ID is handed out
  // above.
  return Writes("AsyncWrite1", dwCount, phServer, pItemValues, ppErrors, {true, 0, dwConnection, {}, {}});
}

HRESULT ScriptedGroup::DAdvise(const FORMATETC* pformatetc, DWORD advf, const std::shared_ptr<IAdviseSink>& pAdvSink,
                               DWORD* pdwConnection) {
  // Logs the format's registered name, or "?" if it has none, together with the advise flags.
  server_.Log("DAdvise " + GetClipboardFormatName(pformatetc->cfFormat).value_or("?") + " " + std::to_string(advf));
  if (HRESULT hr = server_.Failure("DAdvise")) return hr;
  // The write-complete format gets its own sink and connection number. Any other format becomes
  // the data stream sink. A repeated DAdvise replaces the earlier sink of that kind.
  if (pformatetc->cfFormat == RegisterClipboardFormat(kOpcStmFormatWriteComplete)) {
    write_sink_ = pAdvSink;
    write_connection_ = 32;
    *pdwConnection = write_connection_;
    return S_OK;
  }
  stream_sink_ = pAdvSink;
  stream_connection_ = 31;
  *pdwConnection = stream_connection_;
  return S_OK;
}

// Not subject to the failure map. The write connection is checked first, then the stream
// connection.
HRESULT ScriptedGroup::DUnadvise(DWORD dwConnection) {
  server_.Log("DUnadvise " + std::to_string(dwConnection));
  if (write_sink_ && dwConnection == write_connection_) {
    write_sink_.reset();
    return S_OK;
  }
  // An unknown connection number, or one whose sink is already gone, is refused.
  if (dwConnection != stream_connection_ || !stream_sink_) return OLE_E_ADVISENOTSUPPORTED;
  stream_sink_.reset();
  return S_OK;
}

// ---- ScriptedServer ----

ScriptedGroup* ScriptedServer::Group(const std::string& name) {
  // Removed groups stay in `groups` with a flag set. This lookup skips them, so a removed group's
  // name can be added again.
  for (auto& g : groups) {
    if (g->name == name && !g->removed) return g.get();
  }
  return nullptr;
}

size_t ScriptedServer::LiveGroups() const {
  return size_t(std::count_if(groups.begin(), groups.end(), [](const auto& g) { return !g->removed; }));
}

std::shared_ptr<IOPCShutdown> ScriptedServer::ShutdownSink() const {
  auto sinks = shutdown_point_->Sinks();
  return sinks.empty() ? nullptr : sinks.front();
}

// Returns S_OK when nothing is scripted. Because S_OK is zero, the `if (HRESULT hr =
// Failure(...))` guards pass through. Any nonzero code, including a success code such as S_FALSE,
// is returned as it stands.
HRESULT ScriptedServer::Failure(const char* method) const {
  auto it = fail.find(method);
  return it == fail.end() ? S_OK : it->second;
}

// Matches by prefix over the call log. "AddGroup" counts every AddGroup line whatever the group
// name.
size_t ScriptedServer::CountCalls(const std::string& prefix) const {
  return size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

// IOPCServer and IConnectionState are always offered. The rest follow the flags.
HRESULT ScriptedServer::QueryInterface(const IID& riid, std::shared_ptr<IUnknown>* ppv) {
  return Answer(this, riid, ppv,
                Offered({{true, IID_IOPCServer},
                         {offers_common, IID_IOPCCommon},
                         {offers_item_properties, IID_IOPCItemProperties},
                         {offers_browse, IID_IOPCBrowseServerAddressSpace},
                         {connection_points, IID_IConnectionPointContainer},
                         {true, IID_IConnectionState}}));
}

void ScriptedServer::SetConnection(ConnectionState state) {
  connection = state;
  // Iterates over a copy, so a watcher may add or remove watchers while being notified.
  for (auto& w : std::vector<std::function<void(ConnectionState)>>(connection_watchers_)) w(state);
}

// Only the shutdown point exists, and it is not subject to the failure map.
HRESULT ScriptedServer::FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>* ppCP) {
  if (riid != IID_IOPCShutdown) return CONNECT_E_NOCONNECTION;
  *ppCP = shutdown_point_;
  return S_OK;
}

HRESULT ScriptedServer::AddGroup(const std::string& szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                 OPCHANDLE hClientGroup, const LONG* pTimeBias, const float* pPercentDeadband,
                                 LCID dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, const IID& riid,
                                 std::shared_ptr<IUnknown>* ppUnk) {
  Log("AddGroup " + szName);
  if (HRESULT hr = Failure("AddGroup")) return hr;
  // Duplicate names are checked only against live groups.
  if (Group(szName)) return OPC_E_DUPLICATENAME;
  auto g = std::make_shared<ScriptedGroup>(*this);
  g->name = szName;
  g->active = bActive != 0;
  g->rate = revise(dwRequestedUpdateRate);
  g->client = hClientGroup;
  g->handle = next_group_++;
  g->time_bias = pTimeBias ? *pTimeBias : 0;
  g->dead_band = pPercentDeadband ? *pPercentDeadband : 0;
  g->lcid = dwLCID;
  // The group is stored and its handles written out before the interface is asked for. If that
  // query fails, the group still counts as live.
  groups.push_back(g);
  *phServerGroup = g->handle;
  *pRevisedUpdateRate = g->rate;
  std::shared_ptr<IUnknown> unk;
  HRESULT hr = g->QueryInterface(riid, &unk);
  if (FAILED(hr)) return hr;
  *ppUnk = unk;
  // Same rule as SetState: a revised rate reports OPC_S_UNSUPPORTEDRATE.
  return g->rate == dwRequestedUpdateRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
}

// Only texts a test scripted are known. Any other code is E_INVALIDARG.
HRESULT ScriptedServer::GetErrorString(HRESULT dwError, LCID, std::string* ppString) {
  auto it = error_texts.find(dwError);
  if (it == error_texts.end()) return E_INVALIDARG;
  *ppString = it->second;
  return S_OK;
}

// Logged entry point. WatchedStatus does the work.
HRESULT ScriptedServer::GetStatus(OPCSERVERSTATUS* ppServerStatus) {
  Log("GetStatus");
  return WatchedStatus(ppServerStatus);
}

// Reads status without logging, but it honours the same "GetStatus" failure. The group count
// always comes from the live groups rather than from the scripted status.
HRESULT ScriptedServer::WatchedStatus(OPCSERVERSTATUS* ppServerStatus) {
  if (HRESULT hr = Failure("GetStatus")) return hr;
  *ppServerStatus = status;
  ppServerStatus->dwGroupCount = DWORD(LiveGroups());
  return S_OK;
}

// Not subject to the failure map. The force flag only shows in the log line. Removing a handle
// twice fails the second time.
HRESULT ScriptedServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
  Log("RemoveGroup " + std::to_string(hServerGroup) + (bForce ? " force" : ""));
  for (auto& g : groups) {
    if (g->handle == hServerGroup && !g->removed) {
      g->removed = true;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT ScriptedServer::SetClientName(const std::string& szName) {
  Log("SetClientName " + szName);
  client_name = szName;
  return S_OK;
}

HRESULT ScriptedServer::QueryAvailableProperties(const std::string& szItemID, DWORD* pdwCount,
                                                 std::vector<DWORD>* ppPropertyIDs,
                                                 std::vector<std::string>* ppDescriptions,
                                                 std::vector<VARTYPE>* ppvtDataTypes) {
  Log("QueryAvailableProperties " + szItemID);
  if (HRESULT hr = Failure("QueryAvailableProperties")) return hr;
  ppPropertyIDs->clear();
  ppDescriptions->clear();
  ppvtDataTypes->clear();
  // operator[] makes an unscripted item read as having no properties. The call then succeeds with
  // a count of zero.
  for (const Property& p : properties[szItemID]) {
    ppPropertyIDs->push_back(p.id);
    ppDescriptions->push_back(p.description);
    ppvtDataTypes->push_back(p.vt);
  }
  *pdwCount = DWORD(ppPropertyIDs->size());
  return S_OK;
}

HRESULT ScriptedServer::GetItemProperties(const std::string& szItemID, DWORD dwCount, const DWORD* pdwPropertyIDs,
                                          std::vector<Variant>* ppvData, std::vector<HRESULT>* ppErrors) {
  Log("GetItemProperties " + szItemID + " " + std::to_string(dwCount));
  if (HRESULT hr = Failure("GetItemProperties")) return hr;
  ppvData->assign(dwCount, Variant());
  // Each ID starts as OPC_E_INVALID_PID. Any scripted property with a matching ID sets the slot's
  // error, and its value only on success. If several match, the last one wins.
  ppErrors->assign(dwCount, OPC_E_INVALID_PID);
  HRESULT call = S_OK;
  for (DWORD i = 0; i < dwCount; ++i) {
    for (const Property& p : properties[szItemID]) {
      if (p.id != pdwPropertyIDs[i]) continue;
      (*ppErrors)[i] = p.error;
      if (SUCCEEDED(p.error)) (*ppvData)[i] = p.value;
    }
    if (FAILED((*ppErrors)[i])) call = S_FALSE;
  }
  return call;
}

HRESULT ScriptedServer::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) {
  Log("QueryOrganization");
  if (HRESULT hr = Failure("QueryOrganization")) return hr;
  *pNameSpaceType = flat ? OPC_NS_FLAT : OPC_NS_HIERARCHIAL;
  return S_OK;
}

// Joins the browse position with dots; it is empty at the root.
std::string ScriptedServer::PathText() const {
  std::string out;
  for (const std::string& p : position) out += (out.empty() ? "" : ".") + p;
  return out;
}

HRESULT ScriptedServer::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, const std::string& szString) {
  Log("ChangeBrowsePosition " + std::to_string(dwBrowseDirection) + " " + szString);
  if (HRESULT hr = Failure("ChangeBrowsePosition")) return hr;
  // A flat space cannot be moved in at all.
  if (flat) return E_FAIL;
  switch (dwBrowseDirection) {
    case OPC_BROWSE_UP:
      // Moving up at the root stays at the root.
      if (!position.empty()) position.pop_back();
      return S_OK;
    case OPC_BROWSE_DOWN: {
      // Only a listed child may be entered. With position {"ZFM1"}, going down to "Pumpe" needs
      // "Pumpe" in branches["ZFM1"], after which the path reads "ZFM1.Pumpe".
      const auto& children = branches[PathText()];
      if (std::find(children.begin(), children.end(), szString) == children.end()) return E_INVALIDARG;
      position.push_back(szString);
      return S_OK;
    }
    case OPC_BROWSE_TO:
      // Goes to the root whatever string is passed.
      position.clear();
      return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT ScriptedServer::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, const std::string& szFilterCriteria,
                                         VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                         std::shared_ptr<IEnumString>* ppIEnumString) {
  // Arguments are recorded before the failure check, so a test sees them even for a failed call.
  // The data-type and access-rights filters are only recorded, never applied.
  last_browse = {std::to_string(dwBrowseFilterType), szFilterCriteria, std::to_string(vtDataTypeFilter),
                 std::to_string(dwAccessRightsFilter)};
  Log("BrowseOPCItemIDs " + std::to_string(dwBrowseFilterType));
  if (HRESULT hr = Failure("BrowseOPCItemIDs")) return hr;
  std::vector<std::string> out;
  // The flat listing gives every leaf under every path, qualified by that path.
  if (dwBrowseFilterType == OPC_FLAT) {
    for (const auto& [path, names] : leaves) {
      for (const std::string& n : names) out.push_back(path.empty() ? n : path + "." + n);
    }
  } else {
    out = dwBrowseFilterType == OPC_BRANCH ? branches[PathText()] : leaves[PathText()];
  }
  if (!szFilterCriteria.empty()) {
    // The criterion is matched as a plain substring, not as a wildcard pattern.
    std::erase_if(out, [&](const std::string& s) { return s.find(szFilterCriteria) == std::string::npos; });
  }
  *ppIEnumString = std::make_shared<StringListEnum>(std::move(out));
  return S_OK;
}

// Not logged. Qualifies the name by the current position; at "ZFM1.Pumpe", "Druck" becomes
// "ZFM1.Pumpe.Druck".
HRESULT ScriptedServer::GetItemID(const std::string& szItemDataID, std::string* szItemID) {
  if (HRESULT hr = Failure("GetItemID")) return hr;
  std::string path = PathText();
  *szItemID = path.empty() ? szItemDataID : path + "." + szItemDataID;
  return S_OK;
}

}  // namespace kopl::testing
