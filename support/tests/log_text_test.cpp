/*
 * Checks the log-text helpers. It covers fixed-width number texts that lose digits rather than
 * grow, and RealStr's handling of NaN, infinity, length and locale. It also covers HexToInt, which
 * reads at most ten characters and reports overflow as EIntOverflow.
 */
#include "support/log_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/testing/scoped_locale.h"

namespace support {
namespace {

// Hex2, Hex4 and Hex6 keep the lowest two, four or six digits, so 0x1AB gives "AB". IntStr keeps
// the first ten characters, which drops the last digit of -2147483647.
TEST(LogText, NumberTexts) {
  struct Row {
    std::string got, want;
  } rows[] = {
      {IntStr2(5), "05"},          {IntStr2(123), "123"},        {IntStr2(-5), "-5"},
      {IntStr(-2147483647), "-214748364"},  // longer results lose their end
      {IntStr(42), "42"},          {Hex2(0x1AB), "AB"},          {Hex4(0xABCDE), "BCDE"},
      {Hex6(0x12345678), "345678"}, {Hex2(0), "00"},             {RealStr(3, 1.5), "1.500"},
      {RealStr(0, 2.4), "2"},      {RealStr(2, -0.126), "-0.13"}, {BoolToText(true), "TRUE "},
      {BoolToText(false), "FALSE"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(LogText, RealStrOfWhatIsNoNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double v;
    const char* want;
  } rows[] = {{nan, "NAN"}, {std::copysign(nan, -1.0), "NAN"}, {inf, "INF"}, {-inf, "-INF"}};
  for (const auto& r : rows) EXPECT_EQ(RealStr(3, r.v), r.want);
}

// 1e30 with two decimals needs more than thirty characters, and only the first twenty remain.
TEST(LogText, RealStrIsCutAtTwentyCharacters) { EXPECT_EQ(RealStr(2, 1e30).size(), 20u); }

// A program may have set a locale whose decimal separator is a comma; log texts keep ".".
TEST(LogText, RealStrWritesAPointUnderAnyLocale) {
  platform::testing::ScopedLocale german;
  if (!german.Set()) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  EXPECT_EQ(RealStr(3, 0.01), "0.010");
  EXPECT_EQ(RealStr(3, -0.25), "-0.250");
  EXPECT_EQ(RealStr(1, 1234567.25), "1234567.2");  // no thousands separator either
}

// Characters past the tenth are ignored, and a blank is read as 0, so "ff ff" reads as F, F, 0, F,
// F.
TEST(LogText, HexToInt) {
  struct Row {
    const char* text;
    int32_t want;
  } rows[] = {
      {"1f", 31}, {"G1", 1}, {"", 0}, {"7FFFFFFF", 0x7FFFFFFF}, {"00000000FF", 255},
      {"0000000001F", 1},  // only the first ten characters count
      {"ff ff", 0xFF0FF},  // a blank counts as digit 0
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(HexToInt(r.text), r.want);
  }
}

TEST(LogText, HexToIntOverflows) {
  // Every text whose value exceeds 0x7FFFFFFF throws, a full ten-digit one included.
  for (const char* text : {"80000000", "FFFFFFFF", "100000000", "123456789A"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(HexToInt(text), EIntOverflow);
  }
}

}  // namespace
}  // namespace support
