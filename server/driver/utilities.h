// Small shared pieces of the server's driver: the server folder from the registry, the locked
// log wrapper, the all-bits debug flag test, the telegrams' CRC-16 and the BCD and word
// conversions. The trace file QAR_LOG.TXT is written through the driver's context
// (TDriverContext::WriteDebugLog), since it lies in the server folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace driver {

inline constexpr const char* kServerClsid = "{5D2C8E71-0B4F-4A96-9E3D-71C4A2B8F605}";
inline constexpr const char* kProgramName = "Velto_OPC-Server_V070226";

// The folder of the host program that the registry names for the server's class id, with a
// trailing "/"; "" when the registry entry is missing.
std::string GetServerPath();
// LogMessage under the log lock: every "FML:", "CF:", "NS:", "SOXpS" line goes through it.
void WriteLog(std::string_view text);
// Every bit of mask set in the debug flag word (TestDbgFlag needs any bit).
bool IsDbgFlag(int32_t mask);
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
// A number in decimal for the driver's log and trace lines, whole (IntStr stops at 10 characters).
inline std::string S(int32_t v) { return std::to_string(v); }
uint16_t CalcCRC16(std::string_view bytes);
std::string WordToStr2(uint16_t w);  // high byte first
int32_t BCDToInt(int32_t v);

// Remembers the file last refused as no regular file of its own, so that a refusal is logged
// once, and again after the file has been opened in between. Any thread.
class TRefusedFile {
 public:
  // refused: why platform::OpenRegularFile refused path ("" when it did not); fd: what it
  // returned. True when the refusal is to be logged.
  bool Note(const std::string& path, const std::string& refused, int fd);

 private:
  std::mutex mutex_;
  std::string path_;
};

}  // namespace driver
