/*
 * Keeps the inspector window's state: a list of group names (nodes_) that mirrors the server's
 * group collection, the selected node, one TItemRow per item of the selected group, and the texts
 * of the group-state panel. ShowRows builds the rows from SelectedGroup and binds each one to its
 * item through the item's Data pointer. DataChange follows that pointer to update a row and tells
 * the view which row changed by its Index. All rows are cleared only through DropRows, which first
 * nulls Data on every item of every group. Several commands restore the rows or the tree in their
 * catch blocks before rethrowing.
 */
#include "explorer/inspec_model.h"

#include <algorithm>
#include <charconv>

#include "explorer/protocol_file.h"
#include "opcclient/kopl_errors.h"
#include "platform/filetime.h"

namespace explorer {

namespace {

// The item already holds what a data change brought.
bool HasData(const kopl::TKoplItem& item) {
  // A nonzero timestamp or a non-empty value means a data change has already arrived, so the new
  // row can show it at once.
  return item.TimeStamp() != 0 || item.Value().vt() != platform::com::VT_EMPTY;
}

}  // namespace

std::string FormatDeadBand(float dead_band) {
  char buf[64];
  // to_chars never uses the locale, so 0.5f gives "0.50"; even the largest float's fixed form,
  // about 43 characters, fits the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, double(dead_band), std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

TInspecModel::TInspecModel(kopl::TKoplServer& server, TExplorerDialogs& dialogs, platform::MessageService& messages,
                           platform::Clock& clock)
    : server_(server), dialogs_(dialogs), messages_(messages), clock_(clock) {}

TInspecModel::~TInspecModel() { DropRows(); }

kopl::TKoplGroup* TInspecModel::SelectedGroup() {
  // Also null when the node's name no longer matches any group, since the lookup goes by name.
  if (selected_ < 0 || size_t(selected_) >= nodes_.size()) return nullptr;
  return server_.OPCGroups().Find(nodes_[size_t(selected_)]);
}

TItemRow* TInspecModel::RowAt(int index) {
  if (index < 0 || size_t(index) >= rows_.size()) return nullptr;
  return rows_[size_t(index)].get();
}

void TInspecModel::DropRows() {
  // Only the rows set an item's Data, so every live item that holds one points at a row. The
  // rows' own item references are not followed: the items may already be gone.
  if (!rows_.empty()) {
    kopl::TKoplGroups& groups = server_.OPCGroups();
    for (int32_t g = 0; g < groups.Count(); ++g) {
      kopl::TKoplItems& items = groups[g].OPCItems();
      for (int32_t i = 0; i < items.Count(); ++i) items[i].Data = nullptr;
    }
  }
  rows_.clear();
}

void TInspecModel::AddRow(kopl::TKoplItem& item) {
  auto row = std::make_unique<TItemRow>();
  FillItemRow(*row, item);
  if (HasData(item)) {
    UpdateItemRow(*row, item);
    if (!server_.Active() || server_.Lost()) row->Quality = QualityText(0);  // no longer current
  }
  row->Item = &item;
  // Index is the row's position when it is appended; RemoveItem renumbers the rows after a removed
  // one, so Index keeps matching the position.
  row->Index = int(rows_.size());
  // Each row lives on the heap behind a unique_ptr, so this pointer stays valid when rows_ grows.
  item.Data = row.get();
  rows_.push_back(std::move(row));
}

void TInspecModel::ShowRows() {
  DropRows();
  if (kopl::TKoplGroup* group = SelectedGroup()) {
    kopl::TKoplItems& items = group->OPCItems();
    for (int32_t i = 0; i < items.Count(); ++i) AddRow(items[i]);
  }
  // The view is reset once after all rows are added, and also when no group is selected and the
  // list stays empty.
  View().RowsReset();
}

void TInspecModel::ClearGroupState() {
  group_state_ = TGroupStateTexts{};
  View().GroupStateChanged();
}

void TInspecModel::FormShow() {
  if (shown_) return;  // showing the sheet again keeps what the user built
  shown_ = true;
  DropRows();
  nodes_.clear();
  selected_ = -1;
  View().RowsReset();
  View().GroupsChanged();
  ClearGroupState();
  AddDefaultGroup("Default");
}

void TInspecModel::AddDefaultGroup(const std::string& name) {
  server_.OPCGroups().Add(name);
  nodes_.push_back(name);
  SelectNode(int(nodes_.size()) - 1);
}

void TInspecModel::SelectNode(int index) {
  // An out-of-range index selects nothing instead of failing; the view hears about the node change
  // before the rows are rebuilt.
  selected_ = index >= 0 && size_t(index) < nodes_.size() ? index : -1;
  View().GroupsChanged();
  ShowRows();
}

void TInspecModel::RebuildTree() {
  DropRows();
  nodes_.clear();
  selected_ = -1;
  kopl::TKoplGroups& groups = server_.OPCGroups();
  // Nodes follow the collection's order, so right after a rebuild node g names group g.
  for (int32_t g = 0; g < groups.Count(); ++g) nodes_.push_back(groups[g].Name());
  if (!nodes_.empty()) {
    SelectNode(0);
  } else {
    View().GroupsChanged();
    View().RowsReset();
  }
  // Runs after the selection is set, so the panel shows the first group or is cleared.
  ShowGroupState();
}

void TInspecModel::ShowGroupState() {
  // While the server is not active the panel is emptied, even when a group is selected.
  kopl::TKoplGroup* group = server_.Active() ? SelectedGroup() : nullptr;
  if (!group) return ClearGroupState();
  // Shown once a second: from the group, which holds what its server confirmed, so that a
  // server that hangs cannot hold the window.
  group_state_.Name = group->Name();
  group_state_.UpdateRate = std::to_string(group->UpdateRate());
  group_state_.DeadBand = FormatDeadBand(group->DeadBand());
  group_state_.Active = group->IsActive() ? "active" : "not active";
  View().GroupStateChanged();
}

void TInspecModel::DataChange(const kopl::TKoplItemList& items) {
  for (kopl::TKoplItem* item : items) {
    // Items outside the shown group have a null Data, because DropRows cleared it, so their
    // changes are skipped.
    auto* row = static_cast<TItemRow*>(item->Data);
    if (!row) continue;
    UpdateItemRow(*row, *item);
    View().RowChanged(row->Index);
  }
}

void TInspecModel::ConnectionLost() {
  for (auto& row : rows_) {
    if (row->Quality == "-") continue;  // shows no value yet
    row->Quality = QualityText(0);
    View().RowChanged(row->Index);
  }
}

void TInspecModel::AddGroup() {
  // The dialog starts from the server's group defaults, which change only when the user confirms.
  kopl::TdDefaultGroup& defaults = server_.OPCGroupDefault();
  kopl::tGroupStateRec state;
  state.UpdateRate = defaults.UpdateRate;
  state.Active = defaults.IsActive;
  state.LocaleId = defaults.LocaleId;
  state.DeadBand = defaults.DeadBand;
  state.TimeBias = defaults.TimeBias;
  if (!dialogs_.EditGroup(state)) return;
  // The next dialog starts from what was entered now.
  defaults.UpdateRate = state.UpdateRate;
  defaults.IsActive = state.Active;
  defaults.LocaleId = state.LocaleId;
  defaults.DeadBand = state.DeadBand;
  defaults.TimeBias = state.TimeBias;
  try {
    server_.OPCGroups().Add(state.Name);
  } catch (...) {
    // A group that the server refused still joined the collection: it gets its node, so the
    // tree keeps showing every group there is.
    if (server_.OPCGroups().Find(state.Name) && std::find(nodes_.begin(), nodes_.end(), state.Name) == nodes_.end()) {
      nodes_.push_back(state.Name);
      SelectNode(int(nodes_.size()) - 1);
    }
    throw;
  }
  // A node is added only once the server accepted the group; a refused one is handled in the catch
  // above.
  nodes_.push_back(state.Name);
  SelectNode(int(nodes_.size()) - 1);
}

void TInspecModel::RemoveGroup() {
  if (selected_ < 0) return;
  const int removed = selected_;
  // The rows go before Remove can free the items they point at.
  DropRows();
  View().RowsReset();
  try {
    server_.OPCGroups().Remove(nodes_[size_t(removed)]);
  } catch (...) {
    // The group is still there after a failure, so its rows are rebuilt and their Data set again.
    ShowRows();
    throw;
  }
  nodes_.erase(nodes_.begin() + removed);
  // Like any tree, the selection passes to the neighbour, whose items then show.
  SelectNode(nodes_.empty() ? -1 : std::min(removed, int(nodes_.size()) - 1));
}

void TInspecModel::RemoveAllGroups() {
  DropRows();
  View().RowsReset();
  try {
    server_.OPCGroups().Clear();
  } catch (...) {
    // A failed Clear may leave some groups behind, so the tree is rebuilt from the groups that
    // remain.
    RebuildTree();
    throw;
  }
  nodes_.clear();
  selected_ = -1;
  // No ShowRows is needed: the rows were already dropped and the view reset, and no node is
  // selected.
  View().GroupsChanged();
}

void TInspecModel::GroupProperties() {
  if (selected_ < 0) {
    messages_.Show(platform::MessageKind::Plain, "First select Group", platform::MessageButtons::Ok);
    return;
  }
  kopl::TKoplGroup* group = SelectedGroup();
  if (!group) {
    messages_.Show(platform::MessageKind::Plain, "ERROR", platform::MessageButtons::Ok);
    return;
  }
  kopl::tGroupStateRec state;
  state.Name = group->Name();
  state.UpdateRate = group->UpdateRate();
  state.Active = group->IsActive();
  state.LocaleId = group->LocaleId();
  state.DeadBand = group->DeadBand();
  state.TimeBias = group->TimeBias();
  // The node index is saved because the selection can change while the modal dialog is open.
  const int node = selected_;
  if (!dialogs_.EditGroup(state)) return;
  // The dialog is modal: the group may have gone meanwhile (a server shutdown keeps groups,
  // so only a freed group counts).
  if (SelectedGroup() != group) return;
  // The node is renamed right after the group, so SelectedGroup, which looks up by name, still
  // finds it for the later setters.
  group->SetName(state.Name);
  nodes_[size_t(node)] = state.Name;
  View().GroupsChanged();
  group->SetUpdateRate(state.UpdateRate);
  group->SetIsActive(state.Active);
  group->SetLocaleId(state.LocaleId);
  group->SetDeadBand(state.DeadBand);
  group->SetTimeBias(state.TimeBias);
}

void TInspecModel::AddItemsFromBrowser() {
  std::vector<std::string> ids;
  if (!dialogs_.BrowseItems(server_.Browser(), ids, false)) return;
  // The ids go to the group that is selected after the browse dialog closes; with none, nothing is
  // added.
  AddItems(SelectedGroup(), ids);
}

void TInspecModel::AddItems(kopl::TKoplGroup* group, const std::vector<std::string>& ids) {
  if (!group) return;
  kopl::TKoplItems& items = group->OPCItems();
  for (const std::string& id : ids) {
    // Set before each Add, so every item added here starts active, whatever the default held
    // before.
    group->DefaultItem().IsActive = true;
    // The count is taken first so the catch can tell whether a failed Add still appended an item.
    const int32_t before = items.Count();
    try {
      items.Add(id);
    } catch (...) {
      // The server refused the item, but it stays in the group: its row shows it.
      if (items.Count() > before && group == SelectedGroup()) {
        AddRow(items[items.Count() - 1]);
        View().RowAdded(RowCount() - 1);
      }
      throw;
    }
    // Only items of the group on show get rows now; items added to another group get rows when
    // that group is selected.
    if (group == SelectedGroup()) {
      AddRow(items[items.Count() - 1]);
      View().RowAdded(RowCount() - 1);
    }
  }
}

void TInspecModel::AddItemsToGroup(const std::string& group_name, const std::vector<std::string>& ids) {
  AddItems(server_.OPCGroups().Find(group_name), ids);
}

bool TInspecModel::ItemMenuEnabled() { return SelectedGroup() != nullptr; }

bool TInspecModel::ItemActiveChecked(int row) {
  // With no group selected, every row reads as unchecked.
  TItemRow* r = SelectedGroup() ? RowAt(row) : nullptr;
  return r && r->Item->IsActive();
}

void TInspecModel::ToggleActive(int row, bool checked) {
  TItemRow* r = RowAt(row);
  if (!r) return;
  // Both the static and the live texts are read again, since the flag change can affect either.
  auto refresh = [&] {
    FillItemRow(*r, *r->Item);
    UpdateItemRow(*r, *r->Item);
    View().RowChanged(row);
  };
  try {
    // checked is the mark before the click, so the item takes the opposite flag.
    r->Item->SetIsActive(!checked);
  } catch (...) {
    refresh();  // the flag may have changed even though the server refused
    throw;
  }
  refresh();
}

void TInspecModel::RemoveItem(int row) {
  TItemRow* r = RowAt(row);
  if (!r) return;
  kopl::TKoplItem* item = r->Item;
  // Data is cleared and the row erased before Delete frees the item, so no data change can reach a
  // freed row.
  item->Data = nullptr;
  rows_.erase(rows_.begin() + row);
  // Removing row 1 of 4 renumbers the old rows 2 and 3 as 1 and 2.
  for (size_t i = size_t(row); i < rows_.size(); ++i) rows_[i]->Index = int(i);
  View().RowRemoved(row);
  item->Collection().Delete(*item);
}

void TInspecModel::RemoveAllItems() {
  kopl::TKoplGroup* group = SelectedGroup();
  if (!group) return;
  // The rows are dropped before Clear frees the items they point at.
  DropRows();
  try {
    group->OPCItems().Clear();
  } catch (...) {
    ShowRows();
    throw;
  }
  // Runs only on success; on failure ShowRows resets the view itself.
  View().RowsReset();
}

void TInspecModel::WriteValue(int row, bool async) {
  TItemRow* r = RowAt(row);
  if (!r) return;
  std::string text;
  if (!dialogs_.InputQuery(async ? "Async Write new Value" : "Sync Write new Value", "new Value", text)) return;
  // After a removal the same index can hold another row or none, so the pointer is compared.
  if (RowAt(row) != r) return;  // the rows changed while the box was open
  // The typed text is sent as a string value and is not parsed into the item's type here.
  kopl::Variant value = kopl::Variant::Str(kopl::ToOpcText(text));
  if (async) {
    r->Item->WriteAsync(value);
  } else {
    r->Item->WriteSync(value);
  }
}

std::string TInspecModel::WriteProtocol() {
  std::vector<const TItemRowTexts*> rows;
  for (const auto& r : rows_) rows.push_back(r.get());
  // The file name comes from the injected clock's current time.
  const std::string name = ProtocolFileName(kopl::FileTimeToDateTime(platform::ToFileTime(clock_.Now())));
  WriteProtocolFile(name, ProtocolText(rows));
  return name;
}

}  // namespace explorer
