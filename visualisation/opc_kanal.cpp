/*
 * Keeps one station channel's value and validity and writes new values through the channel's OPC
 * group. The constructor makes the channel its item's Data and resets it. After that, good reports
 * go through SetFromItem and bad ones through TimerTick. WriteValue takes the new value at once
 * and puts the old one back if the write fails. WriteRefused takes the item's value again when the
 * server turns a write down.
 */
#include "visualisation/opc_kanal.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "opcclient/kopl_errors.h"

namespace lumaro {

namespace com = platform::com;

TOPCKanal::TOPCKanal(const Context& context, std::string item_id, int32_t log_column, std::string unit,
                     int32_t decimals, double offset, double factor, int32_t position, kopl::TKoplGroup& group,
                     kopl::TKoplItem& item)
    : context_(context),
      item_id_(std::move(item_id)),
      item_(item),
      group_(group),
      position_(position),
      factor_(factor == 0 ? 1.0 : factor),
      offset_(offset),
      decimals_(decimals),
      unit_(std::move(unit)),
      log_column_(log_column) {
  item_.Data = static_cast<TItemTarget*>(this);
  Reset();
}

void TOPCKanal::Reset() {
  valid_ = true;
  pending_ = false;
  ticks_ = 0;
  value_ = com::Variant::I4(0);
}

void TOPCKanal::SetFromItem(const kopl::TKoplItem& item) {
  value_ = item.Value();
  ticks_ = 0;
  valid_ = true;
}

int32_t TOPCKanal::ScaledValue() const {
  double v = 0;
  if (!ValueAsDouble(value_, v)) return 0;
  // For example, a value of 123.4 with offset 0 and factor 0.1 gives 1234. A result of -5 is
  // clamped to 0, and 5000 is clamped to 4095.
  double scaled = (v - offset_) / factor_;
  if (std::isnan(scaled)) return 0;
  scaled = std::clamp(scaled, 0.0, 4095.0);
  return int32_t(std::lround(scaled));
}

bool TOPCKanal::TimerTick() {
  // The ticks_ counter goes 0, 1, 2 and stops there. Only the first tick after a reset marks the
  // channel invalid and returns true, and SetFromItem and WriteValue set ticks_ back to 0.
  if (ticks_ <= 1) {
    ++ticks_;
    if (ticks_ == 1) {
      valid_ = false;
      return true;
    }
  }
  return false;
}

void TOPCKanal::WriteValue(const com::Variant& v, const std::function<void()>& shown) {
  // The old value is kept so the channel can go back to it if the write fails.
  const com::Variant old = value_;
  value_ = v;
  ticks_ = 0;
  if (shown) shown();
  bool written = false;
  try {
    item_.WriteValue = v;
    kopl::TKoplItemList list = kopl::TKoplItemList::CreateForItem(item_);
    written = group_.AsyncWriteItems(&list);
  } catch (const std::exception&) {
    written = false;
  }
  // Both a false return from AsyncWriteItems and an exception count as a failed write.
  if (!written) {
    // A write the server never got must not show as switched.
    value_ = old;
    if (shown) shown();
    ShowError(context_, CannotWriteText());
  }
}

void TOPCKanal::WriteRefused(const std::function<void()>& shown) {
  // The value comes from the item, not from the value shown before the write.
  value_ = item_.Value();
  if (shown) shown();
  ShowError(context_, CannotWriteText() + "\r\n" + kopl::ItemErrorText(item_.ItemErrorCode));
}

std::string TOPCKanal::CannotWriteText() const { return "Konnte auf \"" + item_id_ + "\" nicht schreiben!"; }

}  // namespace lumaro
