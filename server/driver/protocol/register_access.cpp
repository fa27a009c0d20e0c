#include <algorithm>
#include <cmath>
#include <mutex>

#include "server/driver/driver_context.h"
#include "server/driver/model/fml.h"
#include "server/driver/model/sys_regs.h"
#include "server/driver/protocol/custom_funk.h"

namespace driver {

namespace {

// The telegram's form of a register's value: scaling undone, rounded half to even; anything
// that is no 16-bit word (negative, NaN and a zero factor included) is 0, never cut to one.
int32_t RawOf(const TWert& w) {
  if (!w.bFloat && !w.bCalc) return w.WertInt;
  double x = w.bFloat ? w.WertReal : double(w.WertInt);
  if (w.bCalc) x = (x - w.Offset) / w.Faktor;
  x = std::nearbyint(x);
  if (!(x >= 0 && x <= 65535)) return 0;
  return int32_t(x);
}

}  // namespace

TClassLayout ClassLayout(const TFuMo& st, int32_t kl) {
  TClassLayout l;
  l.bin = BinGroup.at(size_t(kl));
  l.ana = AnaGroup.at(size_t(kl));
  l.bits = st.RegCount(l.bin);
  l.words = BitWordCount(l.bits);
  l.firstWord = l.bin == kGroupBA ? BitWordCount(st.RegCount(kGroupBE)) : 0;
  return l;
}

TPart PartOf(int32_t count, int32_t done, int32_t max) {
  if (count <= max || max <= 0) return {0, count, 0};
  const int32_t parts = (count + max - 1) / max;
  const int32_t size = (count + parts - 1) / parts;
  if (done < 0 || done >= count || done % size != 0) done = 0;
  TPart p{done, std::min(size, count - done), done + size};
  if (p.next >= count) p.next = 0;
  return p;
}

TRange ClassRangeOf(const TFuMo& st, int32_t kl) {
  const TClassLayout l = ClassLayout(st, kl);
  return {0, l.words + st.RegCount(l.ana)};
}

TRange GetRangeOf(const TFuMo& st, int32_t kl, int32_t sysRegCount) {
  TRange r = ClassRangeOf(st, kl);
  if (kl == 1) {
    r.first = -1;
    ++r.count;
  }
  if (kl == 3) {
    while (r.count > sysRegCount) {
      ++r.first;
      --r.count;
    }
  }
  return r;
}

int32_t FirstPendingWrite(const TFuMo& st, int32_t group) {
  const auto& records = st.Groups.at(size_t(group));
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].bWritePending) return int32_t(i);
  return -1;
}

int32_t TCustomFunk::GetRawValue(int32_t us, int32_t group, int32_t index) const {
  return RawOf(ctx_.FML->GetWert(us, group, index));
}

int32_t TCustomFunk::GetRawWriteValue(int32_t us, int32_t group, int32_t index) const {
  const TWert& w = ctx_.FML->GetWert(us, group, index);
  if (!w.bWritePending) return RawOf(w);
  // Writes are checked when they come, so this is a word the register holds; anything else
  // goes out as 0, never cut to the bits that happen to fit.
  return WriteRawOf(w, w.WriteWert, MaxRaw(group)).value_or(0);
}

void TCustomFunk::CommitWrite(int32_t us, int32_t group, int32_t index) {
  TWert& w = ctx_.FML->GetWert(us, group, index);
  if (!w.bWritePending) return;
  // The output holds the word that went out: its value is what that word stands for, which
  // rounding may have made differ from the value written.
  const int32_t raw = GetRawWriteValue(us, group, index);
  SetValueFromRaw(w, raw);
  w.bWritePending = false;
  if (ctx_.Options.PERMANENTDATEN) w.Raw = raw;
  w.Quality = kQualityGood;
  w.TimeStamp = ctx_.FML->AnswerTime;
}

void TCustomFunk::SetQuality(int32_t us, int32_t group, int32_t quality, int32_t index) {
  ctx_.FML->GetWert(us, group, index).Quality = quality;
}

void TCustomFunk::SetZFMStatus(int32_t status) {
  ZFMok = status > 0;
  std::unique_lock lock(ctx_.RegisterLock);
  ctx_.FML->Items(0).SetWertInt(kGroupSystem, kRsZfmStatus, status, kQualityGood);
}

}  // namespace driver
