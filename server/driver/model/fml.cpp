/*
 * Owns the stations in index order. Add links each station to the list's AnswerTime so that stored
 * answers are stamped with it. Items throws for a bad index, Find returns nullptr, and GetWert
 * falls back to a spare record.
 */
#include "server/driver/model/fml.h"

#include <stdexcept>
#include <utility>

#include "server/driver/utilities.h"
#include "support/error_log.h"
#include "support/log_text.h"

namespace driver {

TFML::~TFML() {
  if (support::TestDbgFlag(4)) WriteLog("FML: Destroy");
  // A line per station needs both debug flags 1 and 4.
  const bool each = support::TestDbgFlag(1) && support::TestDbgFlag(4);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (each) WriteLog("FML: Destroy, Nr(Anz)=" + support::IntStr(int32_t(i + 1)) + "(" +
                       support::IntStr(Count()) + ")");
    // Frees the stations one by one in index order, before the vector itself goes.
    items_[i].reset();
  }
}

int32_t TFML::Add(std::unique_ptr<TFuMo> station) {
  // The station keeps a pointer into this list, valid while the list lives.
  station->answer_time_ = &AnswerTime;
  items_.push_back(std::move(station));
  // The index is the station's position in the list: the first Add returns 0.
  return Count() - 1;
}

TFuMo& TFML::Items(int32_t index) {
  TFuMo* s = Find(index);
  if (!s) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return *s;
}

const TFuMo* TFML::Find(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[size_t(index)].get();
}

// The non-const overload reuses the const lookup and removes its const.
TFuMo* TFML::Find(int32_t index) { return const_cast<TFuMo*>(std::as_const(*this).Find(index)); }

TWert& TFML::GetWert(int32_t station, int32_t group, int32_t index) {
  TFuMo* s = Find(station);
  // A missing station gives the list's spare_; a missing group or index in an existing station
  // gives that station's SpareWert.
  return s ? s->GetWert(group, index) : spare_;
}

std::string AdrText(const TFML* fml, int32_t stationIndex) {
  const TFuMo* s = fml ? fml->Find(stationIndex) : nullptr;
  if (!s) return {};
  // The text is cut to at most 40 characters.
  return ("(ADR" + support::IntStr(s->Adr1) + ")").substr(0, 40);
}

}  // namespace driver
