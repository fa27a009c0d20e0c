/*
 * Checks how error codes become user texts. Each text is the built-in English one, or a
 * translation from the language file named by CONFIG.CFG's SPRACHE key in ServerDir, followed by
 * "\r(code=N)". The tests also cover the Err/Msg form and the driver exceptions, which carry the
 * code, the text and the failed item's name.
 */
#include "server/driver/error_codes.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "server/driver/driver_context.h"

namespace driver {
namespace {

using platform::testing::TempDir;

// A driver context on a folder of the test's own; the texts are looked up in its server folder.
class ErrorTextTest : public ::testing::Test {
 protected:
  void Language(const std::string& lines) {
    dir.Write("CONFIG.CFG", "[ALLGEMEIN]\r\nSPRACHE=deutsch.lng\r\n");
    dir.Write("deutsch.lng", "[OPC-SERVER]\r\n" + lines);
  }
  std::string GetErrorText(int32_t code) const { return driver::GetErrorText(ServerDir, code); }
  std::string GetErrorMsg(int32_t code) const { return driver::GetErrorMsg(ServerDir, code); }
  void SetFailItemName(std::string_view name) { ctx.SetFailItemName(name); }
  std::string FailItemName() const { return ctx.FailItemName(); }

  TempDir dir;
  TDriverContext ctx{dir.Path()};
  // This is a reference into the context, so a row can point lookups at another folder.
  std::string& ServerDir = ctx.ServerDir;
};

TEST_F(ErrorTextTest, BuiltInTexts) {
  struct Row {
    int32_t code;
    const char* want;
  } rows[] = {
      {-13, "FML: configfile not found!\r(code=-13)"},
      {-99, "Unknown Error\r(code=-99)"},
      {-2, "Unknown Error\r(code=-2)"},
      {-14, "Unknown Error\r(code=-14)"},
      {-3, "INI_file: missiong or incorrect text in section Zentralfunkmodem at key MODUS !\r(code=-3)"},
      {-41, "MoP: Thread Initialisierungsfehler!\r(code=-41)"},
  };
  // A code with no built-in text, such as -99, -2 or -14, still yields "Unknown Error" with its
  // code.
  for (const auto& r : rows) EXPECT_EQ(GetErrorText(r.code), r.want) << r.code;
}

TEST_F(ErrorTextTest, LanguageFileTranslates) {
  // "#13" becomes a carriage return, and the two %s of -3 are filled with section and key.
  Language("T-16=Unbekannter Kanaltyp#13in der Konfiguration\r\nT-3=Abschnitt %s, Schluessel %s fehlt\r\n");
  EXPECT_EQ(GetErrorText(-16), "Unbekannter Kanaltyp\rin der Konfiguration\r(code=-16)");
  EXPECT_EQ(GetErrorText(-3), "Abschnitt Zentralfunkmodem, Schluessel MODUS fehlt\r(code=-3)");
  EXPECT_EQ(GetErrorText(-13), "FML: configfile not found!\r(code=-13)");  // no key: built-in
}

TEST_F(ErrorTextTest, MissingPiecesFallBack) {
  struct Row {
    const char* name;
    const char* config;  // nullptr: no CONFIG.CFG
  } rows[] = {{"no CONFIG.CFG", nullptr},
              {"no SPRACHE", "[ALLGEMEIN]\r\nOTHER=1\r\n"},
              {"no language file", "[ALLGEMEIN]\r\nSPRACHE=missing.lng\r\n"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir other;
    // Each row uses a fresh folder, so only the piece that row lacks decides the fallback.
    ServerDir = other.Path();
    if (r.config) other.Write("CONFIG.CFG", r.config);
    EXPECT_EQ(GetErrorText(-13), "FML: configfile not found!\r(code=-13)");
  }
}

// A -3 translation whose placeholders cannot take the two strings is dropped for the built-in
// text.
TEST_F(ErrorTextTest, UnformattableTranslationOfMinus3FallsBackToBuiltIn) {
  Language("T-3=Fehler %d in %s\r\n");
  EXPECT_EQ(GetErrorText(-3),
            "INI_file: missiong or incorrect text in section Zentralfunkmodem at key MODUS !\r(code=-3)");
}

TEST_F(ErrorTextTest, ErrorMsg) {
  // After "-$" comes the code's magnitude as two hex digits, so -13 gives 0D.
  EXPECT_EQ(GetErrorMsg(-13), "Err= -$0D\rMsg= FML: configfile not found!\r(code=-13)");
  // rfind at position 0 checks the prefix only.
  EXPECT_EQ(GetErrorMsg(-4).rfind("Err= -$04\r", 0), 0u);
}

TEST_F(ErrorTextTest, ExceptionsCarryCodeTextAndFailedItem) {
  try {
    // EFML is caught as ECustomFunk, so the code and the message belong to the common base.
    throw EFML(ctx, kErrIniText);
  } catch (const ECustomFunk& e) {
    EXPECT_EQ(e.Code, -3);
    EXPECT_STREQ(e.what(),
                 "INI_file: missiong or incorrect text in section Zentralfunkmodem at key MODUS !\r(code=-3)");
  }
  SetFailItemName("ZFM1.Pumpe.Druck");
  try {
    throw ENamespace(ctx, kErrNsItem);
  } catch (const ECustomFunk& e) {
    EXPECT_EQ(e.Code, -20);
    EXPECT_STREQ(e.what(), "NS: Error creating Item!\r(code=-20)\rZFM1.Pumpe.Druck");
  }
}

// The failing-item text reaches the user through C strings (an exception's message, a box), which
// a NUL would end: it carries one as the log shows it.
TEST_F(ErrorTextTest, FailedItemShowsANulAsTheLogDoes) {
  // The explicit length of 17 keeps the embedded NUL, which the stored name shows as {0}.
  SetFailItemName(std::string_view("\"A\0b\" (NS: 1:1-0)", 17));
  EXPECT_EQ(FailItemName(), "\"A{0}b\" (NS: 1:1-0)");
  try {
    throw ENamespace(ctx, kErrNsItem);
  } catch (const ECustomFunk& e) {
    EXPECT_STREQ(e.what(), "NS: Error creating Item!\r(code=-20)\r\"A{0}b\" (NS: 1:1-0)");
  }
}

}  // namespace
}  // namespace driver
