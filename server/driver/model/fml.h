// The station list of the server: entry 0 is the central radio modem, entries 1..n the
// outstations in the order of their configuration lines. An entry's index is its station
// number in the OPC item handles, which carry it in 8 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "server/driver/model/fumo.h"

namespace driver {

// Item handles hold the station index in 8 bits and the register index in 15: stations 1..255
// below the central modem, registers 0..32767 in a group.
inline constexpr int32_t kMaxOutstations = 255;
inline constexpr int32_t kMaxGroupRegisters = 32768;

class TFML {
 public:
  TFML() = default;
  ~TFML();  // frees every station from index 0 upwards
  TFML(const TFML&) = delete;
  TFML& operator=(const TFML&) = delete;

  int32_t Count() const { return int32_t(items_.size()); }
  // Appends the station and returns its index.
  int32_t Add(std::unique_ptr<TFuMo> station);
  // The station; an index outside the list throws std::out_of_range.
  TFuMo& Items(int32_t index);
  // The station, or nullptr for an index outside the list (indexes that come from outside).
  TFuMo* Find(int32_t index);
  const TFuMo* Find(int32_t index) const;
  // The record, or a spare one that belongs to no register when the station, group or index
  // does not exist.
  TWert& GetWert(int32_t station, int32_t group, int32_t index);

  // Time of the answer being stored: every store of an answer value into a station of the list
  // stamps its record with it. 0 until the driver sets it at its first answer, so the station
  // states restored while loading carry no time. Driver thread only.
  platform::FILETIME AnswerTime{};

 private:
  std::vector<std::unique_ptr<TFuMo>> items_;
  TWert spare_;
};

// "(ADR" + Adr1 + ")" for trace lines; "" without a list or for an index outside it.
std::string AdrText(const TFML* fml, int32_t stationIndex);

// Estimate of a station's answer time-out in ms for one time-out index, stored negative in
// Timeout[t]; 6000 (and a log line) without a list, for a station or an index outside it, or
// when the estimate overflows. Driver thread only.
int32_t Timeoutbestimmung(TFML* fml, int32_t stationIndex, int32_t t);

}  // namespace driver
