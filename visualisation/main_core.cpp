/*
 * Drives the visualisation's main window with no drawing code of its own. It reads ostrel.ini,
 * connects a kopl server, lists the outstations and subscribes the central modem's status
 * registers. It keeps panel texts, label states and station windows for the window to show, and
 * reports every change through OnChanged. Start must follow construction. Server callbacks then
 * reach DataChange and ConnectionLost, and both pass each item to StatusChanged, which updates
 * labels_.
 */
#include "visualisation/main_core.h"

#include <exception>

#include "opcclient/kopl_group.h"
#include "opcclient/kopl_item.h"
#include "platform/files.h"
#include "support/error_log.h"

namespace lumaro {

// Each name is joined to the central's name, as in "<name>.RS_STATUS", to form the item ids
// AddStatusItems subscribes.
const std::array<const char*, kMainLabels> kMainStatusRegisters = {"RS_STATUS", "RS_DCF_TIME", "RM_RECPOWER"};

TOVMainCore::TOVMainCore(const Context& context) : context_(context) {
  server_ = std::make_unique<kopl::TKoplServer>(kopl::KoplBuild::Visualisation);
  server_->SetName("KoplServer");
  server_->SetApartment(context_.Apartment());
  server_->SetClock(&context_.Clock());
  // Both callbacks capture this, so they must not outlive the core; the destructor deals with the
  // server first.
  server_->OnDatachange = [this](kopl::TKoplServer*, kopl::TKoplItemList& items) { DataChange(items); };
  server_->OnDisconnect = [this](kopl::TKoplServer*) { ConnectionLost(); };
}

TOVMainCore::~TOVMainCore() {
  // Cleared first so a disconnect raised while the server is destroyed does not reach
  // ConnectionLost on a core being torn down.
  server_->OnDisconnect = nullptr;
  server_.reset();
}

void TOVMainCore::FatalError(const std::string& text) { ShowError(context_, text); }

bool TOVMainCore::Start() {
  // A file named datenloggen in the current folder, in any case, turns on logging mode, which also
  // makes every station's window while loading.
  logging_ = !platform::FindFileNoCase(context_.current_dir + "datenloggen").empty();
  caption_ = logging_ ? "Lumaro - Loggend" : "Lumaro";

  ini_.LoadFromFile(context_.program_dir + "ostrel.ini");
  // A missing TYP under ZENTRALFUNKMODEM is taken as an unreadable file.
  if (!ini_.ValueExists("ZENTRALFUNKMODEM", "TYP")) {
    FatalError("Die INI-Datei (ostrel.ini) des OPC-Servers konnte nicht gelesen werden!");
    return false;
  }
  panels_[1] = ActiveStateText(true);
  version_ = kVersionText;

  const ZentraleLine zentrale = ParseZentrale(ini_.ReadString("ZENTRALFUNKMODEM", "TYP"));
  zentrale_name_ = zentrale.name;
  zentrale_type_ = zentrale.type_name;
  std::vector<std::string> servers;
  // The found servers are only checked for being there; the connection uses kServerProgId.
  kopl::GetOPCServers(servers);
  if (servers.empty()) {
    FatalError("Es konnte kein Zentralfunkmodem gefunden werden!");
    return false;
  }
  // A failed connect shows an error but does not end Start; the Active check below decides the
  // mode.
  try {
    server_->SetServerName(kServerProgId);
    server_->SetActive(true);
  } catch (const std::exception&) {
    ShowError(context_, NoConnectionText(server_->ServerName()));
  }

  if (server_->Active()) {
    button_enabled_ = true;
    LoadStations();
    AddStatusItems();
  } else {
    button_enabled_ = false;
    stations_.clear();
    selected_ = -1;
    ShowError(context_, "Die Zentralfunkmodem-Anzeige wird wegen eines Fehlers deaktiviert!");
    panels_[1] = ActiveStateText(false);
  }
  // Start returns true even without a connection; only an unreadable ini file or an empty server
  // list returns false.
  StatusTimer();
  return true;
}

void TOVMainCore::LoadStations() {
  for (const IniLine& line : ini_.SectionLines("UNTERSTATIONEN")) {
    StationLine parsed;
    try {
      parsed = ParseStationLine(line.value);
    } catch (const BadIniLine& e) {
      ShowError(context_, e.what());
      // A bad line ends the list, and stations read before it remain.
      break;
    }
    auto station = std::make_unique<RStation>();
    station->name = parsed.name;
    station->type_name = parsed.type_name;
    station->address = parsed.address;
    stations_.push_back(std::move(station));
    // The first station loaded becomes the selection.
    if (selected_ < 0) selected_ = 0;
    // In logging mode every station logs from the start, shown or not.
    if (logging_ && CreateStationWindow) {
      RStation& s = *stations_.back();
      s.window = CreateStationWindow(s, {s.name, s.type_name, s.address, zentrale_name_, server_->ServerName()});
    }
  }
}

void TOVMainCore::AddStatusItems() {
  std::vector<std::string> ids;
  for (const char* reg : kMainStatusRegisters) ids.push_back(zentrale_name_ + "." + reg);
  lumaro::AddStatusItems(*server_, ids, labels_, status_targets_);
}

void TOVMainCore::StatusTimer() {
  // The no-connection text stands unless an active server that is not lost reports its state.
  std::string text = ServerStatusText(false, 0);
  if (server_->Active() && !server_->Lost()) {
    try {
      text = ServerStatusText(true, server_->GetServerStatus().ServerState);
    } catch (const std::exception& e) {
      // A server that stopped answering: said once a second on the bar, not in a box.
      support::LogMessage(std::string("Lumaro: Serverstatus: ") + e.what());
    }
  }
  panels_[2] = text;
  Changed();
}

void TOVMainCore::ShowStation() {
  if (selected_ < 0 || size_t(selected_) >= stations_.size()) return;
  RStation& s = *stations_[size_t(selected_)];
  // A station's window is made on first show, unless logging mode already made it.
  if (!s.window && CreateStationWindow)
    s.window = CreateStationWindow(s, {s.name, s.type_name, s.address, zentrale_name_, server_->ServerName()});
  if (s.window) s.window->ShowWindow();
}

void TOVMainCore::DataChange(kopl::TKoplItemList& items) {
  for (kopl::TKoplItem* item : items) StatusChanged(*item, kopl::IsQualityGood(item->Quality()));
  Changed();
}

void TOVMainCore::ConnectionLost() {
  ForEachItem(*server_, [this](const kopl::TKoplItem& item) { StatusChanged(item, false); });
  Changed();
}

void TOVMainCore::StatusChanged(const kopl::TKoplItem& item, bool good) {
  if (!item.Data) return;
  // item.Data holds a TItemTarget, and items whose target is no TStatusTarget are skipped.
  auto* status = dynamic_cast<TStatusTarget*>(static_cast<TItemTarget*>(item.Data));
  if (!status) return;
  LabelState& label = labels_[size_t(status->index)];
  label.colour = good ? LabelColour::Good : LabelColour::Bad;
  int64_t number = 0;
  switch (status->index) {
    case ZLStatus:
      // A value that is not an integer shows as modem status 0 and as DCF state -1.
      label.text = ModemStatusText(ValueAsInt(item.Value(), number) ? number : 0);
      break;
    case ZLDCFStatus:
      label.text = DcfStateText(ValueAsInt(item.Value(), number) ? number : -1);
      break;
    default:
      label.text = ValueText(item.Value(), context_.format);
      break;
  }
}

void TOVMainCore::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace lumaro
