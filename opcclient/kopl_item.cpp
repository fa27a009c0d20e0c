/*
 * Keeps a group's items and carries their changes to the server through the group's IOPCItemMgt
 * interface. A TKoplItem setter stores the property and calls ChangeOnServer, which wraps the item
 * in a one-item TKoplItemList and routes it to the collection's add, remove, activate, validate or
 * datatype call. Those calls write each item's result into ItemErrorCode, and ErrorReport turns
 * the nonzero codes into text that is raised or shown. The collection owns every item and keeps a
 * client-handle table so that handles coming back from the server find their item; an item's
 * destructor takes itself out of that table.
 */
#include "opcclient/kopl_item.h"

#include <array>

#include "opcclient/kopl_group.h"
#include "opcclient/kopl_server.h"

namespace kopl {

namespace com = platform::com;

namespace {

// Indexed by the OPCADatatype value: DatatypeName reads position size_t(type) and DatatypeFromName
// returns OPCADatatype(i), so each name's position must stay equal to its enumerator. The same
// value is also sent to the server as the VARTYPE.
constexpr std::array<std::string_view, kDatatypeCount> kDatatypeNames = {
    "vtEMPTY",   "vtNULL",     "vtI2",     "vtI4",      "vtR4",       "vtR8",          "vtCY",    "vtDATE",
    "vtBSTR",    "vtDISPATCH", "vtERROR",  "vtBOOL",    "vtVARIANT",  "vtUNKNOWN",     "vtDECIMAL", "vtundef",
    "vtI1",      "vtUI1",      "vtUI2",    "vtUI4",     "vtI8",       "vtUI8",         "vtINT",   "vtUINT",
    "vtVOID",    "vtHRESULT",  "vtPTR",    "vtSAFEARRAY", "vtCARRAY", "vtUSERDEFINED", "vtLPSTR", "vtLPWSTR",
};

// Also true for an empty string, since find_first_not_of finds nothing there.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Folds only ASCII A to Z, so any other bytes must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The server calls receive -1 for true and 0 for false.
com::BOOL OpcBool(bool b) { return b ? -1 : 0; }

// Per-item code of a call: the server's entry, else the call's own result when the server
// sent fewer entries than items.
HRESULT CodeOf(const std::vector<HRESULT>& errors, size_t i, HRESULT call) {
  // Example: two entries for three items gives the third item the call's own failure, or E_FAIL
  // when the call itself succeeded.
  return i < errors.size() ? errors[i] : (com::FAILED(call) ? call : com::E_FAIL);
}

std::vector<com::OPCHANDLE> ServerHandles(const TKoplItemList& list) {
  std::vector<com::OPCHANDLE> handles;
  // Dereferences each item's optional server handle, so every item must be added; HandleCall runs
  // CheckAdded before calling this.
  for (TKoplItem* item : list) handles.push_back(*item->ServerHandle());
  return handles;
}

}  // namespace

std::string_view DatatypeName(OPCADatatype type) {
  size_t i = size_t(type);
  // An out-of-range value gives an empty view instead of throwing.
  return i < kDatatypeNames.size() ? kDatatypeNames[i] : std::string_view();
}

std::optional<OPCADatatype> DatatypeFromName(std::string_view name) {
  for (size_t i = 0; i < kDatatypeNames.size(); ++i) {
    // Case-insensitive, so "VTi4" finds vtI4; an unknown name gives nullopt.
    if (SameIgnoringCase(kDatatypeNames[i], name)) return OPCADatatype(i);
  }
  return std::nullopt;
}

// ---- TKoplItemList ----

TKoplItemList::TKoplItemList(TKoplItems& collection) {
  // Only pointers are kept. Items added to the collection later do not invalidate them, because
  // the vector holds unique_ptrs and the items themselves never move.
  for (int32_t i = 0; i < collection.Count(); ++i) items_.push_back(&collection[i]);
}

TKoplItemList TKoplItemList::CreateForItem(TKoplItem& item) {
  TKoplItemList list;
  list.Add(&item);
  return list;
}

void TKoplItemList::CheckAdded() const {
  for (TKoplItem* item : items_) {
    if (!item->Added()) throw EOPCException("item " + item->ItemID() + " not exists on OPCServer");
  }
}

std::string TKoplItemList::ErrorReport(const std::string& title) const {
  std::string text = title + "\r\n";
  int failed = 0;
  for (TKoplItem* item : items_) {
    if (item->ItemErrorCode == 0) continue;
    // Every failed item is counted, but only the first 26 get a line; with 30 failures the text
    // has the title and 26 lines. The count only decides between the text and "".
    if (++failed > 26) continue;
    text += item->ItemID() + "- " + ItemErrorText(item->ItemErrorCode) + "\r\n";
  }
  return failed ? text : "";
}

void TKoplItemList::ReportErrors(const std::string& title, bool raise_mode) const {
  std::string text = ErrorReport(title);
  if (text.empty()) return;
  if (raise_mode) throw EOPCException(text);
  ShowMessage(text);
}

// ---- TKoplItems ----

TKoplItems::TKoplItems(TKoplGroup& group) : group_(group) {}

// Pops from the back, so items die in reverse order of creation. Each item's destructor erases its
// own entry from handles_, which still exists here because members outlive the destructor body.
TKoplItems::~TKoplItems() {
  while (!items_.empty()) items_.pop_back();
}

TKoplItem& TKoplItems::AddItem() {
  // IDs come from a counter that only grows, so a deleted item's client handle is not given to a
  // later item of this collection.
  items_.push_back(std::make_unique<TKoplItem>(*this, next_id_++));
  TKoplItem& item = *items_.back();
  handles_[item.ClientHandle()] = &item;
  return item;
}

TKoplItem& TKoplItems::Add(const std::string& item_id) {
  TKoplItem& item = AddItem();
  // SetItemID validates on the server while designing; ChangeOnServer(kAdd) then adds the item, or
  // does nothing in batch mode, while inactive or while loading.
  item.SetItemID(item_id);
  item.ChangeOnServer(TKoplItem::kAdd);
  return item;
}

void TKoplItems::Delete(TKoplItem& item) {
  std::exception_ptr failure;
  // Cleared first so that the removal's report shows this attempt's code and not an older one.
  item.ItemErrorCode = 0;
  try {
    item.ChangeOnServer(TKoplItem::kRemove);
  } catch (...) {
    failure = std::current_exception();  // the item goes all the same
  }
  // Erasing the unique_ptr runs the item's destructor. When the removal went out, HandleCall has
  // already reset the server handle, so the destructor's own removal is skipped.
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == &item) {
      items_.erase(it);
      break;
    }
  }
  // Rethrown only after the item is gone, so a raising removal never leaves the item in the
  // collection.
  if (failure) std::rethrow_exception(failure);
}

TKoplItem* TKoplItems::FindHandle(com::OPCHANDLE handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

// add_flag false only validates: no server handle is stored and refused_ is left alone, but the
// canonical type and access rights are still taken. While designing, adding returns false but
// validation goes ahead.
bool TKoplItems::AddToServer(TKoplItemList& list, bool add_flag) {
  TKoplServer& server = group_.Server();
  if (server.Designing() && add_flag) return false;
  if (list.Count() == 0) return false;
  for (TKoplItem* item : list) {
    // Raises before any call, so a list with one added item sends nothing for any of them.
    if (item->Added()) throw EOPCException("item " + item->ItemID() + " already exists on OPCServer");
  }
  const std::shared_ptr<com::IOPCItemMgt>& mgt = group_.GroupRef();
  // Without the group's interface nothing is sent and the item codes stay as they were.
  if (!mgt) return false;

  std::vector<com::OPCITEMDEF> defs;
  defs.reserve(size_t(list.Count()));
  for (TKoplItem* item : list) {
    com::OPCITEMDEF d;
    d.szAccessPath = ToOpcText(item->AccessPath());
    d.szItemID = ToOpcText(item->ItemID());
    d.bActive = OpcBool(item->IsActive());
    d.hClient = item->ClientHandle();
    d.vtRequestedDataType = com::VARTYPE(item->RequestDatatype());
    defs.push_back(std::move(d));
  }
  std::vector<com::OPCITEMRESULT> results;
  std::vector<HRESULT> errors;
  HRESULT hr = add_flag ? mgt->AddItems(com::DWORD(defs.size()), defs.data(), &results, &errors)
                        : mgt->ValidateItems(com::DWORD(defs.size()), defs.data(), com::FALSE, &results, &errors);
  // A failing call result raises here before any item code is written; success codes such as
  // S_FALSE go on to the per-item loop.
  OpcCheck(hr);
  int failed = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    TKoplItem& item = list[int32_t(i)];
    HRESULT code = CodeOf(errors, i, hr);
    // An item with a success code but no result entry falls to the failure branch and gets E_FAIL.
    if (com::SUCCEEDED(code) && i < results.size()) {
      if (add_flag) item.server_handle_ = results[i].hServer;
      item.canonical_datatype_ = results[i].vtCanonicalDataType;
      item.access_rights_ = results[i].dwAccessRights;
      item.ItemErrorCode = 0;
      if (add_flag) item.refused_ = false;
    } else {
      item.ItemErrorCode = com::FAILED(code) ? code : com::E_FAIL;
      if (add_flag) item.refused_ = true;
      ++failed;
    }
  }
  return failed == 0;
}

bool TKoplItems::HandleCall(TKoplItemList& list, bool remove, const HandleCallFn& call,
                            const std::function<void(TKoplItem&)>& on_success) {
  // While designing, or for an empty list, nothing is sent and the result is false.
  if (group_.Server().Designing() || list.Count() == 0) return false;
  list.CheckAdded();
  const std::shared_ptr<com::IOPCItemMgt>& mgt = group_.GroupRef();
  if (!mgt) return false;
  std::vector<com::OPCHANDLE> handles = ServerHandles(list);
  std::vector<HRESULT> errors;
  HRESULT hr = call(*mgt, handles, &errors);
  // A failed removal is reported per item; the other calls raise.
  if (!remove) OpcCheck(hr);
  int failed = 0;
  for (size_t i = 0; i < handles.size(); ++i) {
    TKoplItem& item = list[int32_t(i)];
    // For removal a missing entry takes the call's own result, even a success; the other calls use
    // CodeOf, which gives E_FAIL for a missing entry after a successful call.
    HRESULT code = remove ? (i < errors.size() ? errors[i] : hr) : CodeOf(errors, i, hr);
    if (remove) item.server_handle_.reset();  // gone from our side whatever the server says
    if (com::SUCCEEDED(code)) {
      item.ItemErrorCode = 0;
      // Runs only for items the server accepted; SetActiveOnServer uses it to store the new
      // activity on just those items.
      if (on_success) on_success(item);
    } else {
      item.ItemErrorCode = code;
      ++failed;
    }
  }
  return failed == 0;
}

bool TKoplItems::RemoveFromServer(TKoplItemList& list) {
  return HandleCall(list, true, [](com::IOPCItemMgt& mgt, const std::vector<com::OPCHANDLE>& h, std::vector<HRESULT>* e) {
    return mgt.RemoveItems(com::DWORD(h.size()), h.data(), e);
  });
}

bool TKoplItems::SetActiveOnServer(TKoplItemList& list, bool active) {
  return HandleCall(
      list, false,
      [active](com::IOPCItemMgt& mgt, const std::vector<com::OPCHANDLE>& h, std::vector<HRESULT>* e) {
        return mgt.SetActiveState(com::DWORD(h.size()), h.data(), OpcBool(active), e);
      },
      [active](TKoplItem& item) { item.is_active_ = active; });
}

bool TKoplItems::SetDatatypesOnServer(TKoplItemList& list) {
  std::vector<com::VARTYPE> types;
  // Built in list order, matching the handles HandleCall builds from the same list. The lambda
  // holds the vector by reference, which stays valid because HandleCall runs before this function
  // returns.
  for (TKoplItem* item : list) types.push_back(com::VARTYPE(item->RequestDatatype()));
  return HandleCall(list, false, [&types](com::IOPCItemMgt& mgt, const std::vector<com::OPCHANDLE>& h,
                                          std::vector<HRESULT>* e) {
    return mgt.SetDatatypes(com::DWORD(h.size()), h.data(), types.data(), e);
  });
}

void TKoplItems::AddAllToServer() {
  // Carrying on after a loss, the groups come back as they stood: what the server refused
  // before stays out, rather than be refused in a box at every return of the server.
  const bool carrying_on = group_.Server().CarryingOn();
  TKoplItemList list;
  for (auto& item : items_) {
    // Items already added are skipped, so a second call adds only the rest.
    if (!item->Added() && !(carrying_on && item->refused_)) list.Add(item.get());
  }
  try {
    // While designing the items are only validated, not added.
    AddToServer(list, !group_.Server().Designing());
  } catch (...) {
    // The report shows before the exception passes on, so failed items are seen either way;
    // raise_mode false shows the text instead of throwing, so the original exception goes on.
    list.ReportErrors("cannot add Items:", false);
    throw;
  }
  list.ReportErrors("cannot add Items:", false);
}

void TKoplItems::RemoveAllFromServer() {
  TKoplItemList list;
  for (auto& item : items_) {
    if (item->Added()) list.Add(item.get());
  }
  // The result is dropped; the outcome stays in each item's ItemErrorCode.
  RemoveFromServer(list);
}

void TKoplItems::Clear() {
  RemoveAllFromServer();
  while (!items_.empty()) items_.pop_back();
}

// ---- TKoplItem ----

TKoplItem::TKoplItem(TKoplItems& collection, int32_t id)
    : collection_(collection), group_(collection.Owner()), id_(id) {
  // A new item takes the group's default activity, requested datatype and access path; its ID
  // stays empty.
  const TdDefaultItem& d = group_.DefaultItem();
  is_active_ = d.IsActive;
  request_datatype_ = d.RequestDataType;
  access_path_ = d.AccessPath;
}

TKoplItem::~TKoplItem() {
  // Needed for every item, added or not, because AddItem enters each item in handles_ at creation.
  collection_.handles_.erase(ClientHandle());
  // The collection removes an added item from the server before it frees it; this covers an
  // item freed with its collection while still added.
  if (Added()) {
    try {
      ChangeOnServer(kRemove);
    } catch (const std::exception& e) {
      // A destructor must not throw, so a failed removal goes to HandleException.
      HandleException(e);
    }
  }
}

int32_t TKoplItem::Index() const {
  // A linear search; a loop over all items that calls Index is quadratic.
  for (int32_t i = 0; i < collection_.Count(); ++i) {
    if (&collection_[i] == this) return i;
  }
  return -1;
}

// An ID of only whitespace counts as empty.
std::string TKoplItem::GetDisplayName() const { return Blank(item_id_) ? "TKoplItem" : item_id_; }

void TKoplItem::SetItemID(const std::string& value) {
  if (Added()) throw EOPCException("not possible if connected to OPC Server");
  item_id_ = value;
  // Only while designing is the new ID checked on the server, through ValidateItems, without
  // adding it.
  if (group_.Server().Designing()) ChangeOnServer(kValidate);
}

void TKoplItem::SetAccessPath(const std::string& value) {
  if (Added()) throw EOPCException("not possible if connected to OPC Server");
  access_path_ = value;
  if (group_.Server().Designing()) ChangeOnServer(kValidate);
}

void TKoplItem::SetIsActive(bool value) {
  // An unchanged value returns before any server call.
  if (value == is_active_) return;
  is_active_ = value;
  if (!group_.Server().Designing()) ChangeOnServer(kSetActive, value);
}

void TKoplItem::SetRequestDatatype(OPCADatatype value) {
  if (value == request_datatype_) return;
  request_datatype_ = value;
  if (!group_.Server().Designing()) ChangeOnServer(kSetDatatype);
}

void TKoplItem::ChangeOnServer(Operation operation, bool value) {
  TKoplServer& server = group_.Server();
  // While a session is read the setters only store; the connect after it adds everything.
  if (server.BatchMode() || !server.Active() || server.Loading()) return;
  TKoplItemList list = TKoplItemList::CreateForItem(*this);
  try {
    switch (operation) {
      case kRemove:
        // An item that is not added is not sent, since HandleCall would raise in CheckAdded.
        if (Added()) collection_.RemoveFromServer(list);
        break;
      case kAdd:
        collection_.AddToServer(list, true);
        break;
      case kSetActive:
        collection_.SetActiveOnServer(list, value);
        break;
      case kValidate:
        collection_.ValidateOnServer(list);
        break;
      case kSetDatatype:
        collection_.SetDatatypesOnServer(list);
        break;
    }
  } catch (...) {
    // On an exception the per-item codes are reported first; when any item has a code, raise mode
    // throws EOPCException from here in place of the exception that was caught.
    list.ReportErrors("OPC Command:", true);
    throw;
  }
  // A call that returned false without raising still reaches the report, which raises only when
  // some item carries a code.
  list.ReportErrors("OPC Command:", true);
}

void TKoplItem::WriteAsync(const Variant& new_value) {
  // Stored before the connection check, so WriteValue holds the new value even when the write
  // cannot go out.
  WriteValue = new_value;
  if (!group_.Connected()) return NotConnectedToWrite();
  TKoplItemList list = TKoplItemList::CreateForItem(*this);
  // A false result with no item code set produces neither a report nor an exception.
  if (!group_.AsyncWriteItems(&list)) list.ReportErrors("cannot write Items:", true);
}

void TKoplItem::WriteSync(const Variant& new_value) {
  WriteValue = new_value;
  if (!group_.Connected()) return NotConnectedToWrite();
  TKoplItemList list = TKoplItemList::CreateForItem(*this);
  if (!group_.SyncWriteItems(&list)) list.ReportErrors("cannot write Items:", true);
}

void TKoplItem::NotConnectedToWrite() {
  // Without its group on a server the write cannot go out: it fails aloud, never quietly.
  group_.Server().DoError("cannot write Items:\r\n" + ItemID() + "- not connected to server\r\n");
}

}  // namespace kopl
