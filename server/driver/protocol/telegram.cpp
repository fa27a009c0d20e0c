/*
 * Builds the request telegram of the current Anfrage. ErzeugeTel turns a central-modem query into
 * a station request for station 0 that reads all its RM registers and writes at most its first
 * pending RM register. A mode message is just a fixed text. A station request is laid out as 0x60,
 * the station's address path, the Get address word and count byte, the Put address word and count
 * byte, and then the Put words that BuildPutData appends from pending write values under the
 * register lock.
 */
#include <mutex>
#include <shared_mutex>
#include <string>

#include "server/driver/driver_context.h"
#include "server/driver/model/fml.h"
#include "server/driver/model/sys_regs.h"
#include "server/driver/protocol/custom_funk.h"
#include "server/driver/protocol/frame3964.h"
#include "server/driver/utilities.h"
#include "support/error_log.h"

namespace driver {

void TCustomFunk::ErzeugeTel() {
  TAnfrage& a = Anfrage;
  a.Tel.clear();
  a.Antwort.clear();
  const bool query = a.AF == kAfZfmQuery;
  if (query) {
    TFuMo& zfm = ctx_.FML->Items(0);
    // Setting AF to kAfStation lets the station branch below build the query like any other
    // request. US 0 is the central modem.
    a.AF = kAfStation;
    a.US = 0;
    a.TOindex = 0;
    a.GetKl = 3;
    a.GetStart = 0;
    a.GetAnz = zfm.RegCount(kGroupRM);
    a.PutKl = 3;
    a.PutStart = 0;
    a.PutAnz = 0;
    std::shared_lock lock(ctx_.RegisterLock);
    // Only one RM write goes out per query; any others stay pending for later queries.
    if (const int32_t i = FirstPendingWrite(zfm, kGroupRM); i >= 0) {
      a.PutStart = i;
      a.PutAnz = 1;
    }
  }
  if (a.AF == kAfModeMessage) {
    a.Tel = "*W1";
    return;
  }
  if (a.AF != kAfStation) return;

  if (a.PutAnz > kMaxPutWords) {
    // The count goes out as one byte and the telegram holds 255 bytes: a longer Put range
    // would send data the station cannot match to its registers. The rest stays pending.
    WriteLog(" CF: ErzeugeTel FM" + S(a.US) + ": PutAnz " + S(a.PutAnz) + " > " + S(kMaxPutWords));
    a.PutAnz = kMaxPutWords;
  }
  a.Tel += char(0x60);
  a.Tel += ctx_.FML->Items(a.US).GetAdrPath();
  // The address is the class's base plus the start. A start of -1 addresses the word just below
  // the base, which BuildPutData treats as the status word.
  a.Tel += WordToStr2(uint16_t(RegBase.at(size_t(a.GetKl)) + a.GetStart));
  a.Tel += char(a.GetAnz);
  a.Tel += WordToStr2(uint16_t(RegBase.at(size_t(a.PutKl)) + a.PutStart));
  a.Tel += char(a.PutAnz);
  BuildPutData(a);
  // The copy is taken after the Put data has been appended, so it holds the exact telegram that
  // went out.
  if (query) ZfmAnfrage = a;
  if (IsDbgFlag(3))
    WriteLog(" CF: ErzeugeTel FM" + S(a.US) + ": Get:" + S(a.GetKl) + "." + S(a.GetStart) + "-" + S(a.GetAnz) +
             ", Put:" + S(a.PutKl) + "." + S(a.PutStart) + "-" + S(a.PutAnz));
}

void TCustomFunk::BuildPutData(TAnfrage& a) {
  TFuMo& st = ctx_.FML->Items(a.US);
  const TClassLayout l = ClassLayout(st, a.PutKl);
  const bool trace = IsDbgFlag(3);
  // Writer, not reader: the output word registers take the word being sent.
  std::unique_lock lock(ctx_.RegisterLock);
  for (int32_t i = a.PutStart; i < a.PutStart + a.PutAnz; ++i) {
    // Indexes below 0 are the status word.
    int32_t w = 0;  // the status word is always written as 0
    if (i >= 0 && i < l.words) {
      // Word i packs binary registers 16i to 16i+15, cut off at the class's bit count. For
      // example, with only output 3 set, word 0 is 0x0008.
      for (int32_t bit = 0; bit < 16 && 16 * i + bit < l.bits; ++bit)
        if (GetRawWriteValue(a.US, l.bin, 16 * i + bit) != 0) w |= 1 << bit;
      // The packed word is mirrored into the system registers after the input words (firstWord),
      // up to kRsWordCount of them. It is marked pending so that a confirmed answer can commit it
      // like any other write.
      if (l.firstWord + i < kRsWordCount) {
        TWert& word = st.GetWert(kGroupSystem, l.firstWord + i + kRsFirstWord);
        word.WriteWert = w;
        word.bWritePending = true;
      }
      if (trace) WriteLog(" CF: Build " + S(a.US) + ": " + S(l.bin) + "." + S(16 * i) + "ff=" + S(w));
    } else if (i >= l.words) {
      w = GetRawWriteValue(a.US, l.ana, i - l.words);
      if (trace) WriteLog(" CF: Build " + S(a.US) + ": " + S(l.ana) + "." + S(i - l.words) + "=" + S(w));
    }
    // Each word goes out high byte first, so a value of 200 is sent as 00 C8.
    a.Tel += WordToStr2(uint16_t(w));
  }
}

}  // namespace driver
