/*
 * Converts between a register's raw word and its stored value. InitWert resets a value stamped
 * with the clock's time, and SetValueFromRaw scales a raw word into the real or integer field.
 * WriteRawOf maps a value to write back into a raw word, refusing one that would not come back as
 * an int32.
 */
#include "server/driver/model/wert.h"

#include <cmath>
#include <stdexcept>

#include "platform/clock.h"

namespace driver {

void InitWert(TWert& w) {
  w = TWert{};
  w.TimeStamp = platform::ToFileTime(platform::DefaultClock().Now());
}

namespace {

bool FitsInt32(double rounded) { return rounded >= double(INT32_MIN) && rounded <= double(INT32_MAX); }

double ValueOfRaw(const TWert& w, int32_t raw) { return w.bCalc ? raw * w.Faktor + w.Offset : double(raw); }

}  // namespace

int32_t RoundToInt32(double v) {
  // std::nearbyint rounds halves to even in the default rounding mode.
  double r = std::nearbyint(v);
  if (!FitsInt32(r)) throw std::range_error("Range check error");
  return int32_t(r);
}

void SetValueFromRaw(TWert& w, int32_t raw) {
  if (w.bCalc) {
    w.WertReal = ValueOfRaw(w, raw);
    if (!w.bFloat) w.WertInt = RoundToInt32(w.WertReal);
  } else if (w.bFloat) {
    w.WertReal = raw;
  } else {
    w.WertInt = raw;
  }
}

std::optional<int32_t> WriteRawOf(const TWert& w, double value, int32_t maxRaw) {
  double x = value;
  if (w.bCalc) x = (x - w.Offset) / w.Faktor;
  x = std::nearbyint(x);
  if (!(x >= 0 && x <= maxRaw)) return std::nullopt;  // NaN and infinities fail here too
  const int32_t raw = int32_t(x);
  // With Faktor 40000, raw 55000 gives 2.2e9, past INT32_MAX, so a non-float register refuses the
  // value while a float one accepts it.
  if (!w.bFloat && !FitsInt32(std::nearbyint(ValueOfRaw(w, raw)))) return std::nullopt;
  return raw;
}

}  // namespace driver
