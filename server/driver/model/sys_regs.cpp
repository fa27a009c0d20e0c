/*
 * Names a register of group 0 or 5 by picking one of five tables, by central modem or outstation,
 * by group and, for outstation parameters, by bit 8 of Info[0], together with a count that depends
 * on the mode; an index at or past the count gives "", a listed index its name, any other "#".
 */
#include "server/driver/model/sys_regs.h"

#include <utility>

#include "server/driver/model/fumo.h"

namespace driver {

namespace {

using Entry = std::pair<int32_t, const char*>;

// Names of the listed indexes; every other index below count is "#".
template <size_t N>
std::string Lookup(const Entry (&table)[N], int32_t index, int32_t count) {
  // The count cuts before the table: the central system table lists three, but mode 0 or 1 passes
  // 1, so index 1 gives "".
  if (index < 0 || index >= count) return {};
  for (const auto& [i, name] : table)
    if (i == index) return name;
  return "#";
}

// With counts 15, 44 and 56 by mode, the entries from 44 on exist only in mode 2.
constexpr Entry kCentralParams[] = {
    {kRmFunkLayer, "RM_FUNKLAYER"}, {kRmId, "RM_ID"},     {kRmVersion, "RM_VERSION"}, {8, "RM_SNR"},
    {14, "RM_RECPOWER"},            {16, "&RM_STATNR"},   {32, "&RM_ZVZ"},            {33, "&RM_QVZ"},
    // Time-slot mode with the radio clock only:
    {44, "RM_ZEITSCHLITZE"}, {49, "RM_DCF_STATUS"}, {50, "RM_DCF_SYNCTIME"},
    {kRmDcfTime1, "RM_DCF_TIME1"}, {kRmDcfTime1 + 1, "RM_DCF_TIME2"}, {kRmDcfTime1 + 2, "RM_DCF_TIME3"},
};

constexpr Entry kCentralSystem[] = {
    {kRsZfmStatus, "RS_STATUS"}, {kRsDcfTime, "\xA7RS_DCF_TIME"}, {kRsDcfPcRef, "\xA7RS_DCF_PCREF"}};

constexpr Entry kStationSystem[] = {
    {kRsKomOk, "&RS_KOM_OK"},     {kRsKomOkInp, "&RS_KOM_OK_INP"}, {kRsKomFail, "RS_KOM_FAIL"},
    {kRsRespTime, "RS_RESPTIME"}, {kRsStatus, "&RS_STATUS"},
};

constexpr Entry kStationParamsLong[] = {
    {kRmFunkLayer, "RM_FUNKLAYER"}, {kRmId, "RM_ID"},         {kRmVersion, "RM_VERSION"},  {12, "RM_SENDPOWER"},
    {13, "RM_DEFPOWER"},            {14, "RM_RECPOWER"},      {16, "&RM_STATNR"},          {17, "&RM_OP_MODE"},
    {32, "&RM_Z_TIMEOUT"},          {33, "&RM_Q_TIMEOUT"},    {36, "&RM_MOP_TIMEOUT"},
};

constexpr Entry kStationParams[] = {
    {kRmFunkLayer, "RM_FUNKLAYER"}, {1, "&RM_T_TIMEOUT"},     {2, "&RM_X_TIMEOUT"},        {kRmId, "RM_ID"},
    {kRmVersion, "RM_VERSION"},     {8, "RM_SNR"},            {10, "RM_FUNKKANAL"},        {11, "RM_DEFKANAL"},
    {12, "RM_SENDPOWER"},           {13, "RM_DEFPOWER"},      {14, "RM_RECPOWER"},         {16, "&RM_STATNR"},
    {18, "&RM_PINCFG"},             {19, "&RM_AbtastZeitMW"}, {30, "RM_ANZDIGIN"},         {31, "RM_ANZANAIN"},
    {32, "RM_ANZDIGOUT"},           {33, "RM_ANZANAOUT"},     {34, "RM_ANZCOUNTER"},       {35, "RM_ANZTIMER"},
};

// 13 registers: 0 to 4 named, 5 to 12 the words.
constexpr int32_t kStationSystemCount = kRsLastWord + 1;  // the words are "#" until channels name them
// Mode 0 shows indexes 0 to 7 only: RM_FUNKLAYER, RM_ID and RM_VERSION, plus the two timeouts of
// the short table.
constexpr int32_t kModus0StationParams = 8;

}  // namespace

std::string SysRegName(const TFuMo& station, int32_t stationIndex, int32_t group, int32_t index,
                       int32_t modus) {
  if (stationIndex == 0) {
    if (group == kGroupSystem) return Lookup(kCentralSystem, index, modus == 2 ? 3 : 1);
    if (group == kGroupRM) return Lookup(kCentralParams, index, modus == 0 ? 15 : modus == 1 ? 44 : 56);
    return {};
  }
  if (group == kGroupSystem) return Lookup(kStationSystem, index, kStationSystemCount);
  if (group != kGroupRM) return {};
  // Info[0] with the bit 8, e.g. 9, picks the long table and 37 registers beyond mode 0.
  if (station.Info[0] & 8)
    return Lookup(kStationParamsLong, index, modus == 0 ? kModus0StationParams : 37);
  return Lookup(kStationParams, index, modus == 0 ? kModus0StationParams : 36);
}

}  // namespace driver
