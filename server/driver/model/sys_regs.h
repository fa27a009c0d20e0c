// The fixed names of the system registers (group 0) and of the radio-modem parameters
// (group 5) of the central modem and of the outstations.
#pragma once

#include <cstdint>
#include <string>

namespace driver {

class TFuMo;

// System registers (group 0) of an outstation.
inline constexpr int32_t kRsKomOk = 0;     // RS_KOM_OK: good answers
inline constexpr int32_t kRsKomOkInp = 1;  // RS_KOM_OK_INP: good answers to input polls
inline constexpr int32_t kRsKomFail = 2;   // RS_KOM_FAIL: requests in a row without an answer
inline constexpr int32_t kRsRespTime = 3;  // RS_RESPTIME: ms from the send to the answer
inline constexpr int32_t kRsStatus = 4;    // RS_STATUS: the station's status word
// Registers 5..12 carry the input words (DIN), then the output words (DOUT), 16 bits to a word.
inline constexpr int32_t kRsFirstWord = 5;
inline constexpr int32_t kRsWordCount = 8;
inline constexpr int32_t kRsLastWord = kRsFirstWord + kRsWordCount - 1;

// System registers (group 0) of the central modem.
inline constexpr int32_t kRsZfmStatus = 0;  // RS_STATUS: the modem status of the driver
inline constexpr int32_t kRsDcfTime = 1;    // RS_DCF_TIME: the modem's clock time
inline constexpr int32_t kRsDcfPcRef = 2;   // RS_DCF_PCREF: this computer's time at that reading

// Radio-modem parameters (group 5), the central modem's and an outstation's alike.
inline constexpr int32_t kRmFunkLayer = 0;
inline constexpr int32_t kRmId = 6;
inline constexpr int32_t kRmVersion = 7;
inline constexpr int32_t kRmDcfTime1 = 53;  // RM_DCF_TIME1..3 of the central modem

// Name of one register, "" past the group's end. "#" is a placeholder without an OPC item,
// a leading "&" marks a writable item, a leading "\xA7" (the section sign) a floating
// register of the central modem. modus is the operating mode 0..2.
std::string SysRegName(const TFuMo& station, int32_t stationIndex, int32_t group, int32_t index,
                       int32_t modus);

}  // namespace driver
