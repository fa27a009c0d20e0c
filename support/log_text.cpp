/*
 * Formats numbers, flags, hex values and local date-times as fixed-width text for log lines, and
 * reads hex text back into an integer. Hex output and hex parsing share one digit table. Decimal
 * output is cut to 10 characters and real output to 20.
 */
#include "support/log_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace support {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Fills the places from the right, four bits at a time, so bits beyond the width are dropped:
// HexN(0x1234, 2) gives "34".
std::string HexN(uint32_t v, int digits) {
  std::string s(size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = kHexDigits[v & 0xF];
  return s;
}
}  // namespace

// Both texts are five characters long, so columns stay aligned whichever one is written.
std::string BoolToText(bool b) { return b ? "TRUE " : "FALSE"; }

std::string IntStr(int32_t v) { return std::to_string(v).substr(0, 10); }

// Pads to at least two characters: 7 gives "07", while -3 stays "-3" because its text already has
// two characters.
std::string IntStr2(int32_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s.substr(0, 10);
}

std::string RealStr(int decimals, double v) {
  // The C library writes "nan" or "-nan" after the sign bit, which says nothing here.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // "." whatever locale the program runs in (printf would follow LC_NUMERIC); no more decimals
  // than the 20 characters can show.
  char buf[400];
  // The 400-byte buffer holds the longest fixed-notation text of any finite double plus 20
  // decimals. The result is then cut to its leading 20 characters, so very large values lose their
  // tail.
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals, 0, 20)).ptr;
  return std::string(buf, size_t(end - buf)).substr(0, 20);
}

std::string Hex2(uint32_t v) { return HexN(v, 2); }
std::string Hex4(uint32_t v) { return HexN(v, 4); }
std::string Hex6(uint32_t v) { return HexN(v, 6); }

// Lowercase letters are raised to uppercase. Any character that is not a hex digit counts as 0, so
// "1g" gives 16. Only the first 10 characters are read.
int32_t HexToInt(std::string_view text) {
  int32_t value = 0;
  for (char c : text.substr(0, 10)) {
    char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    int digit = 0;
    for (int i = 0; i < 16; ++i)
      if (kHexDigits[i] == u) digit = i;
    // Overflow is caught before it happens: "80000000" overflows on its last digit and throws.
    if (__builtin_mul_overflow(value, 16, &value) || __builtin_add_overflow(value, digit, &value))
      throw EIntOverflow();
  }
  return value;
}

// Floors the time to whole seconds and writes the local time as day.month.year hour:minute:second.
std::string DateTimeText(std::chrono::system_clock::time_point t) {
  auto secs_since = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  time_t secs = time_t(secs_since);
  tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

}  // namespace support
