/*
 * Turns a negative error code into message text. The text comes from a translation in the language
 * file named by SPRACHE in CONFIG.CFG, or else from a built-in English text. GetErrorText fills
 * the two placeholders of code -3 and appends the code, GetErrorMsg puts a hex form of the code in
 * front of that, and ECustomFunk adds the context's FailItemName. Reading a translation switches
 * the support library's current INI file and section, and leaves them on the language file's
 * OPC-SERVER section.
 */
#include "server/driver/error_codes.h"

#include <optional>

#include "server/driver/driver_context.h"
#include "support/ini_reader.h"
#include "support/log_text.h"

namespace driver {

namespace {

// Any code without a case gives "Unknown Error", including -2 and -14, which do have ErrorCode
// names.
const char* BuiltInText(int32_t code) {
  switch (code) {
    case -3: return "INI_file: missiong or incorrect text in section %s at key %s !";
    case -4: return "Channel could not be created!";
    case -10: return "FML: general error creating FML,RS232!";
    case -11: return "FML: FML could not be created!";
    case -12: return "FML: error at appending station!";
    case -13: return "FML: configfile not found!";
    case -15: return "Too much float channels!";
    case -16: return "Unknown channeltyp in configfile!";
    case -20: return "NS: Error creating Item!";
    case -21: return "NS: Error at BuildChannels!";
    case -22: return "NS: Error at BuildProperty!";
    case -23: return "Name: Error at createNode ZFM handle!";
    case -24: return "Name: Error at createNode ZFM parameter!";
    case -25: return "Name: Error at createNode ZFM exception!";
    case -26: return "Name: Error at creating ZFM!";
    case -27: return "Error before creating names, Abbort!";
    case -30: return "Error creating RS232 port!";
    case -31: return "Error initialisation RS232 port!";
    case -32: return "No connection to RS232-port!";
    case -33: return "Open of RS232 port failed!";
    case -40: return "Modbus: Initialisierungsfehler!";
    case -41: return "MoP: Thread Initialisierungsfehler!";
    default: return "Unknown Error";
  }
}

// Fills "%s" placeholders in turn ("%%" is a percent sign); nullopt for any other directive
// or for more placeholders than arguments.
std::optional<std::string> FormatText(const std::string& format, const std::string (&args)[2]) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // A lone '%' at the end of the format is refused just like an unknown directive.
    if (i + 1 >= format.size()) return std::nullopt;
    char d = format[++i];
    if (d == '%') {
      out += '%';
    } else if ((d == 's' || d == 'S') && next < 2) {
      out += args[next++];
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string TranslatedText(const std::string& serverDir, int32_t code) {
  // SPRACHE in the ALLGEMEIN section holds a file name relative to the server folder, and that
  // file's OPC-SERVER section is then opened.
  support::Set_INI_File(serverDir + "CONFIG.CFG");
  support::Set_INI_Section("ALLGEMEIN");
  std::string language = support::Read_Parameter("SPRACHE");
  support::Set_INI_File(serverDir + language);
  support::Set_INI_Section("OPC-SERVER");
  // Without a name the file would be the server folder itself, which no text comes from.
  std::string text = language.empty() ? std::string() : support::Read_Parameter("T" + std::to_string(code));
  // Each "#13" in a translation becomes a carriage return: "a#13b" becomes "a" CR "b".
  for (size_t p; (p = text.find("#13")) != std::string::npos;) text.replace(p, 3, "\r");
  return text;
}

std::string MessageFor(const TDriverContext& ctx, int32_t code) {
  // The message is built before the exception's base is constructed, so it must not depend on the
  // exception object.
  std::string message = GetErrorText(ctx.ServerDir, code);
  std::string item = ctx.FailItemName();
  if (!item.empty()) message += "\r" + item;
  return message;
}

}  // namespace

std::string GetErrorText(const std::string& serverDir, int32_t code) {
  std::string text = TranslatedText(serverDir, code);
  if (text.empty()) text = BuiltInText(code);
  // Only this code's texts carry placeholders; they give "section Zentralfunkmodem at key MODUS".
  if (code == kErrIniText) {
    static const std::string args[2] = {"Zentralfunkmodem", "MODUS"};
    // A translation that does not format must not hide the configuration error behind a
    // formatting failure: the built-in text stands in for it.
    auto formatted = FormatText(text, args);
    // The built-in text of -3 has exactly two "%s", so formatting it always succeeds and the
    // dereference holds.
    text = formatted ? *formatted : *FormatText(BuiltInText(code), args);
  }
  // For -13 without a translation, the result is "FML: configfile not found!" CR "(code=-13)".
  return text + "\r(code=" + std::to_string(code) + ")";
}

std::string GetErrorMsg(const std::string& serverDir, int32_t code) {
  // Only the low byte of the negated code is shown: for -13 the byte is 13, written as two hex
  // digits after "-$".
  return "Err= -$" + support::Hex2(uint32_t(-int64_t(code)) & 0xFF) + "\rMsg= " + GetErrorText(serverDir, code);
}

// Code is kept beside the text so that CreateFML can return it as its result.
ECustomFunk::ECustomFunk(const TDriverContext& ctx, int32_t code)
    : std::runtime_error(MessageFor(ctx, code)), Code(code) {}

}  // namespace driver
