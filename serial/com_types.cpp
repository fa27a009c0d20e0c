/*
 * Derives line timing from a device-control record and converts between event sets and the event
 * mask; kMaskBits maps each TComEvent ordinal to its mask bit, which does not follow ordinal
 * order.
 */
#include "serial/com_types.h"

#include <cstdint>

namespace serial {

namespace {
// Mask bit of each event, by ordinal.
constexpr uint32_t kMaskBits[kComEventCount] = {kEvRxChar, kEvTxEmpty, kEvRxFlag, kEvRing, kEvBreak,
                                                kEvCts,    kEvDsr,     kEvErr,    kEvRlsd, kEvRx80Full};
}  // namespace

LineRate LineRateOf(const TDeviceControl& dcb) {
  // Example: eight data bits, no parity and one stop bit give 2 * (1 + 8) + 2 = 20 half bits,
  // which is ten bits per character.
  const uint32_t stopHalves = dcb.StopBits == 0 ? 2 : dcb.StopBits == 1 ? 3 : 4;
  return {dcb.BaudRate, 2 * (1 + dcb.ByteSize + (dcb.Parity != 0 ? 1u : 0u)) + stopHalves};
}

uint32_t LineRate::TimeMs(uint64_t chars) const {
  const uint64_t ms = (TimeUs(chars) + 999) / 1000;
  return ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(ms);
}

uint64_t LineRate::CharsIn(uint64_t us) const {
  // With no rate or framing the line carries any amount at once; the 128-bit product keeps us * 2
  // * baud from overflowing.
  if (!baud || !halfBits) return UINT64_MAX;
  return uint64_t((unsigned __int128)us * 2 * baud / (uint64_t(halfBits) * 1'000'000));
}

uint32_t EventMaskBit(TComEvent event) { return unsigned(event) < kComEventCount ? kMaskBits[event] : 0; }

uint32_t EventsToMask(TComEvents events) {
  uint32_t mask = 0;
  for (int e = 0; e < kComEventCount; ++e)
    if (events.Contains(TComEvent(e))) mask |= kMaskBits[e];
  return mask;
}

TComEvents MaskToEvents(uint32_t mask) {
  TComEvents events;
  for (int e = 0; e < kComEventCount; ++e)
    if (mask & kMaskBits[e]) events.Include(TComEvent(e));
  return events;
}

}  // namespace serial
