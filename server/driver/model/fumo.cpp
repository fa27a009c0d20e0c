/*
 * Register storage and store rules of one station. Stored answer values are stamped through the
 * AnswerTime pointer set by TFML::Add, and lookups outside the groups fall back to SpareWert.
 */
#include "server/driver/model/fumo.h"

#include <stdexcept>

namespace driver {

namespace {

void CheckGroup(int32_t group) {
  // Thrown for a group outside 0..5, which RegCount and AddWert rely on.
  if (group < 0 || group >= kGroupCount) throw std::out_of_range("Range check error");
}

}  // namespace

// Quality and time stamp of a stored answer value: a waiting write keeps its 0x14.
void TFuMo::Stamp(TWert& w, int32_t quality) const {
  if (!w.bWritePending) w.Quality = quality;
  // A station of no list gets a zero time stamp.
  w.TimeStamp = answer_time_ ? *answer_time_ : platform::FILETIME{};
}

TFuMo::TFuMo() = default;

int32_t TFuMo::RegCount(int32_t group) const {
  // A negative group counts as empty instead of throwing.
  if (group < 0) return 0;
  CheckGroup(group);
  return int32_t(Groups[size_t(group)].size());
}

void TFuMo::AddWert(int32_t group, const TWert& w) {
  CheckGroup(group);
  Groups[size_t(group)].push_back(w);
}

TWert& TFuMo::GetWert(int32_t group, int32_t index) {
  if (group < 0 || group >= kGroupCount || index < 0 || size_t(index) >= Groups[size_t(group)].size())
    return SpareWert;
  return Groups[size_t(group)][size_t(index)];
}

void TFuMo::SetWertInt(int32_t group, int32_t index, int32_t raw, int32_t quality) {
  TWert& w = GetWert(group, index);
  w.Raw = raw;
  SetValueFromRaw(w, raw);
  Stamp(w, quality);
}

void TFuMo::SetWertReal(int32_t group, int32_t index, double x, int32_t quality) {
  TWert& w = GetWert(group, index);
  // Raw is cleared, because this value did not come from a raw word.
  w.Raw = 0;
  if (w.bCalc) {
    // With Faktor 0.1 and Offset 5, x=100 stores 15; a non-float register also gets the rounded
    // integer, and a value outside 32 bits throws.
    w.WertReal = x * w.Faktor + w.Offset;
    if (!w.bFloat) w.WertInt = RoundToInt32(w.WertReal);
  } else if (w.bFloat) {
    w.WertReal = x;
  } else {
    // Neither calculated nor float: only the rounded integer is kept.
    w.WertInt = RoundToInt32(x);
  }
  Stamp(w, quality);
}

void TFuMo::SetWriteRaw(int32_t group, int32_t index, int32_t raw, int32_t quality) {
  TWert& w = GetWert(group, index);
  // Raw 200 with Faktor 0.5 and Offset 1 gives the write value 101.
  w.WriteWert = w.bCalc ? raw * w.Faktor + w.Offset : double(raw);
  w.Quality = quality;
  // The pending mark makes Stamp keep this quality when answers arrive.
  w.bWritePending = true;
}

int32_t TFuMo::Hops() const {
  // Position (from 1) of the first zero byte minus 1, at least 1.
  auto zero = AdrPath.find('\0');
  // The path bytes 3,7,0,0 have their first zero at position 2, which is 2 hops; a leading zero or
  // no zero at all gives 1.
  int32_t hops = zero == std::string::npos ? -1 : int32_t(zero);
  return hops < 1 ? 1 : hops;
}

}  // namespace driver
