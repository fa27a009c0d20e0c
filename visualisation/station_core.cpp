/*
 * Runs a station window's state without the window itself. Init connects the server, BuildChannels
 * makes one channel per configured line in the "BINPUT" group, and BuildStatusItems adds the
 * station's status registers. The server's callbacks then reach ItemChanged, which sends each item
 * to a channel or a status label depending on what its Data points at. A bad quality puts a
 * channel on pending_, and the next TimerTick marks it invalid. Channel and status updates both
 * fill log_values_, DataChange passes it to the log, and ConnectionLost empties it. Every change
 * ends in Changed.
 */
#include "visualisation/station_core.h"

#include <algorithm>
#include <exception>

#include "opcclient/kopl_group.h"
#include "opcclient/kopl_item.h"

namespace lumaro {

namespace com = platform::com;

// The order matches StationLabel, because StatusChanged checks the index against SLStatus and
// SLRecPower. Changing one order without the other puts a register under the wrong label.
const std::array<const char*, kStationLabels> kStationStatusRegisters = {
    "RS_STATUS", "RM_STATNR", "RM_RECPOWER", "RM_SENDPOWER", "RS_KOM_OK", "RS_KOM_FAIL", "RS_RESPTIME", "RM_SNR"};

namespace {

// The log's first four columns, filled from the status items of the same names.
constexpr std::array<const char*, 4> kStatusColumns = {"RS_STATUS", "RS_KOM_OK", "RS_KOM_FAIL", "RM_RECPOWER"};

// For example, "Z.Pumpe.RS_KOM_OK" gives "RS_KOM_OK". An id without a dot is returned whole.
std::string LastComponent(const std::string& item_id) {
  size_t dot = item_id.rfind('.');
  return dot == std::string::npos ? item_id : item_id.substr(dot + 1);
}

}  // namespace

TStationCore::TStationCore(const Context& context, const TMemIni& ini, StationParams params, bool logging)
    : context_(context), ini_(ini), params_(std::move(params)), logging_(logging) {
  server_ = std::make_unique<kopl::TKoplServer>(kopl::KoplBuild::Visualisation);
  server_->SetName("sOPCServer");
  server_->SetApartment(context_.Apartment());
  server_->SetClock(&context_.Clock());
  // The handlers capture this, so the server must not outlive the core. The destructor resets it
  // first.
  server_->OnDatachange = [this](kopl::TKoplServer*, kopl::TKoplItemList& items) { DataChange(items); };
  server_->OnDisconnect = [this](kopl::TKoplServer*) { ConnectionLost(); };
  server_->OnWriteError = [this](kopl::TKoplServer*, kopl::TKoplItemList& items) { WriteRefused(items); };
  server_->OnConnect = [this](kopl::TKoplServer*) { Changed(); };
  // A value of -1 leaves the picture's own drawing for that LED.
  led_colour_.fill(-1);
  if (logging_)
    log_ = std::make_unique<TStationLog>(context_.LogDir(), params_.station_name, context_.format, context_.Clock());
}

TStationCore::~TStationCore() {
  // The connection goes first: its items point at the channels.
  server_->OnDisconnect = nullptr;
  // OnDisconnect is cleared first so a disconnect during teardown cannot run ConnectionLost.
  server_.reset();
}

void TStationCore::Init() {
  caption_ += " - " + params_.station_name + " (" + params_.type_name + ")";
  active_ = true;
  // Only an exception from SetServerName or SetActive clears active_. closes_itself_ reads the
  // server's state afterwards.
  try {
    server_->SetServerName(params_.prog_id);
    server_->SetActive(true);
  } catch (const std::exception&) {
    active_ = false;
    ShowError(context_, NoConnectionText(server_->ServerName()));
  }
  closes_itself_ = !server_->Active();

  // The channels are built even without a connection. BuildStatusItems returns early when the
  // server is not active.
  BuildChannels();
  BuildStatusItems();

  if (active_) {
    // For example, 10 outputs copy the output block. With 8 or fewer outputs, the analog picture
    // shows if there is at least one analog input.
    if (outputs_.size() > 8) {
      output_block_copied_ = true;
    } else if (!analogs_.empty()) {
      analog_picture_shown_ = true;
    }
    ResetDisplay();
  } else {
    ShowError(context_, "Die Stationsanzeige wird wegen eines Fehler deaktiviert!");
  }
  Changed();
}

void TStationCore::BuildChannels() {
  // The log columns are the 4 status columns, then one column per configuration line. With 3
  // lines, the lines get columns 4, 5 and 6. A line that makes no channel keeps an empty name.
  const std::vector<IniLine>& lines = ini_.SectionLines(ChannelSectionName(params_.address));
  log_columns_.assign(kStatusColumns.begin(), kStatusColumns.end());
  log_columns_.resize(kStatusColumns.size() + lines.size());
  log_values_.assign(log_columns_.size(), com::Variant());

  server_->OPCGroupDefault().UpdateRate = 1000;
  kopl::TKoplGroup* group = nullptr;
  try {
    group = &server_->OPCGroups().Add("BINPUT");
  } catch (const std::exception&) {
    active_ = false;  // the deactivation message follows
    return;
  }

  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = SplitFields(lines[i].value);
    const std::string name = fields.size() > 1 ? fields[1] : "";
    // The column comes from the line index, so skipped lines still hold their place.
    const int32_t column = int32_t(kStatusColumns.size() + i);
    try {
      // A line that does not parse is skipped quietly. An exception from parsing or from Add stops
      // the build.
      std::optional<ChannelLine> line = ParseChannelLine(lines[i].value);
      if (!line) continue;
      const std::string item_id = params_.zentrale_name + "." + params_.station_name + "." + line->name;
      // The item is added before its kind is checked, so a BA past 16 or an AE past 4 still gets
      // an item but no channel.
      kopl::TKoplItem& item = group->OPCItems().Add(item_id);
      auto make = [&](int32_t position) {
        log_columns_[size_t(column)] = line->name;
        return std::make_unique<TOPCKanal>(context_, item_id, column, line->unit, line->decimals, line->offset,
                                           line->factor, position, *group, item);
      };
      if (line->kind == "BA" && outputs_.size() < 16) {
        // Outputs take positions kFirstOutputLed + 0..15, which are their LED rows.
        outputs_.push_back(make(kFirstOutputLed + int32_t(outputs_.size())));
      } else if (line->kind == "BE") {
        inputs_.push_back(make(int32_t(inputs_.size())));
      } else if (line->kind == "AE" && analogs_.size() < kAnalogInputs) {
        const int n = int(analogs_.size()) + 1;
        // Analog input n gets position -n. Redraw turns this back into analog_[n-1].
        analogs_.push_back(make(-n));
        AnalogState& a = analog_[size_t(n - 1)];
        a.visible = true;
        a.caption = line->name;
        a.unit = line->unit;
        a.panel = "0";
      }
    } catch (const std::exception&) {
      active_ = false;
      ShowError(context_, "IOKanal \"" + name + "\" konnte nicht gefunden werden!\n\rDie Konfig-Datei ist fehlerhaft!");
      // The lines after the faulty one get no channels.
      break;
    }
  }
}

void TStationCore::BuildStatusItems() {
  if (!server_->Active()) return;
  std::vector<std::string> ids;
  for (const char* reg : kStationStatusRegisters)
    ids.push_back(params_.zentrale_name + "." + params_.station_name + "." + reg);
  AddStatusItems(*server_, ids, labels_, status_targets_);
}

void TStationCore::ResetDisplay() {
  // Every LED is drawn valid and off. All 16 input rows are drawn whatever the input count, but
  // only the output rows that have a channel.
  for (int row = kFirstInputLed; row < kFirstInputLed + 16; ++row) DrawLed(row, true, false);
  for (size_t i = 0; i < outputs_.size(); ++i) DrawLed(kFirstOutputLed + int(i), true, false);
  for (int k = 0; k < kBarLeds; ++k) DrawLed(kFirstBarLed + k, true, false);
  for (int n = 1; n <= kAnalogInputs; ++n) {
    AnalogState& a = analog_[size_t(n - 1)];
    a.panel.clear();
    a.gauge = 0;
    // For example, 3 analog inputs leave the fourth gauge hidden.
    a.visible = size_t(n) <= analogs_.size();
  }
}

void TStationCore::DataChange(kopl::TKoplItemList& items) {
  // All items are applied before the log gets one line with every value of this change.
  for (kopl::TKoplItem* item : items) ItemChanged(*item, kopl::IsQualityGood(item->Quality()));
  if (log_) log_->DataChanged(log_columns_, log_values_);
  Changed();
}

void TStationCore::WriteRefused(kopl::TKoplItemList& items) {
  for (kopl::TKoplItem* item : items) {
    // Items with error code 0 or without Data are skipped. Only channels go back to their value;
    // status targets are left as they are.
    if (item->ItemErrorCode == 0 || !item->Data) continue;
    if (auto* channel = dynamic_cast<TOPCKanal*>(static_cast<TItemTarget*>(item->Data))) {
      channel->WriteRefused([this, channel] {
        Redraw(*channel);
        Changed();
      });
    }
  }
}

void TStationCore::ConnectionLost() {
  // Every item is handled as bad quality. Channels become pending and start the timer, and the
  // status labels turn Bad.
  ForEachItem(*server_, [this](const kopl::TKoplItem& item) { ItemChanged(item, false); });
  // The next line shows only what came after the gap, its status columns empty until their
  // items report.
  log_values_.assign(log_values_.size(), com::Variant());
  Changed();
}

void TStationCore::ItemChanged(const kopl::TKoplItem& item, bool good) {
  if (!item.Data) return;
  // Data holds a TItemTarget pointer, so the dynamic_cast works out which kind of target it is.
  auto* target = static_cast<TItemTarget*>(item.Data);
  if (auto* channel = dynamic_cast<TOPCKanal*>(target)) {
    ChannelChanged(*channel, item, good);
  } else if (auto* status = dynamic_cast<TStatusTarget*>(target)) {
    StatusChanged(status->index, item, good);
  }
}

void TStationCore::ChannelChanged(TOPCKanal& channel, const kopl::TKoplItem& item, bool good) {
  if (good) {
    // A good quality ends the wait, so TimerTick can no longer make this channel invalid.
    if (channel.Pending()) {
      channel.SetPending(false);
      pending_.erase(std::remove(pending_.begin(), pending_.end(), &channel), pending_.end());
    }
    channel.SetFromItem(item);
    // The log takes only good values. During a bad spell it keeps the last good one.
    log_values_[size_t(channel.LogColumn())] = item.Value();
  } else if (!channel.Pending()) {
    channel.SetPending(true);
    pending_.push_back(&channel);
    // The timer is turned on only when the list goes from empty to one entry.
    if (pending_.size() == 1) timer_ = true;
  }
  // A bad report redraws too, but the channel stays valid until its tick, so the old value still
  // shows.
  Redraw(channel);
}

void TStationCore::StatusChanged(int index, const kopl::TKoplItem& item, bool good) {
  LabelState& label = labels_[size_t(index)];
  label.colour = good ? LabelColour::Good : LabelColour::Bad;
  int64_t number = 0;
  // SLStatus shows as an integer when the value converts; every other label uses ValueText.
  if (index == SLStatus && ValueAsInt(item.Value(), number)) {
    label.text = std::to_string(number);
  } else {
    label.text = ValueText(item.Value(), context_.format);
  }
  if (index == SLRecPower) {
    double power = 0;
    const bool known = ValueAsDouble(item.Value(), power);
    // Bar LED k lights when the power is at least kBarThresholds[k]. A power that is not a number
    // lights none, and a bad quality draws them all invalid.
    for (int k = 0; k < kBarLeds; ++k) DrawLed(kFirstBarLed + k, good, known && power >= kBarThresholds[size_t(k)]);
  }
  const std::string reg = LastComponent(item.ItemID());
  for (size_t c = 0; c < kStatusColumns.size(); ++c) {
    // For example, an id ending "RS_KOM_OK" fills log column 1.
    if (reg == kStatusColumns[c]) log_values_[c] = item.Value();
  }
}

bool TStationCore::IsInput(const TOPCKanal& channel) const {
  return std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& k) { return k.get() == &channel; });
}

void TStationCore::Redraw(TOPCKanal& channel) {
  const int32_t position = channel.Position();
  // An invalid analog channel keeps its panel text and gauge reading; only the colours turn bad.
  if (position < 0) {
    AnalogState& a = analog_[size_t(-position - 1)];
    if (channel.Valid()) {
      double v = 0;
      a.panel = ValueAsDouble(channel.GetValue(), v) ? FormatDecimals(v, channel.Decimals(), context_.format)
                                                     : ValueText(channel.GetValue(), context_.format);
      a.panel_colour = LabelColour::Good;
      a.gauge = channel.ScaledValue();
      a.gauge_bad = false;
    } else {
      a.panel_colour = LabelColour::Bad;
      a.gauge_bad = true;
    }
    return;
  }
  // Inputs past the 16th have no LED.
  if (IsInput(channel) && position >= 16) return;
  DrawLed(position, channel.Valid(), channel.AsBool());
}

void TStationCore::DrawLed(int row, bool valid, bool on) { led_colour_[size_t(row)] = LedColourNumber(row, valid, on); }

void TStationCore::TimerTick() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Each pending channel leaves the list on its first tick, after being marked invalid and
    // redrawn.
    if ((*it)->TimerTick()) {
      Redraw(**it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // The timer stops once no channel is waiting.
  if (pending_.empty()) timer_ = false;
  Changed();
}

void TStationCore::Click(int x, int y) {
  if (!active_) return;
  const int row = LedAt(x, y);
  // Only clicks on an existing output LED count, and only while connected. For example, with 10
  // outputs only rows kFirstOutputLed to kFirstOutputLed + 9 switch.
  if (row < kFirstOutputLed || row >= kFirstOutputLed + int(outputs_.size()) || !Connected()) return;
  TOPCKanal& channel = *outputs_[size_t(row - kFirstOutputLed)];
  // The click toggles by the scaled value, so any nonzero value writes 0. The callback redraws
  // before the write blocks and again if the write is rolled back.
  channel.WriteBool(!channel.AsBool(), [this, &channel] {
    Redraw(channel);
    Changed();
  });
}

void TStationCore::Changed() {
  // Nothing happens when no observer is set.
  if (OnChanged) OnChanged();
}

}  // namespace lumaro
