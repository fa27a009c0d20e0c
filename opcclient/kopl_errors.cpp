/*
 * Turns result codes into the library's exceptions and message texts. OpcCheck hands a failing
 * code to RaiseOpcError, which raises EOPCException when the code has an OPC text and EOleSysError
 * otherwise. OleCheck skips the OPC text and always raises EOleSysError for a failing code.
 */
#include "opcclient/kopl_errors.h"

namespace kopl {

namespace {

std::string OleText(HRESULT code) {
  std::string text = platform::com::HResultText(code);
  return text.empty() ? "OLE error " + platform::com::HResultHex(code) : text;
}

}  // namespace

// The reason, when given, follows the system text after a CR LF, so one message carries both; an
// empty reason adds nothing.
EOleSysError::EOleSysError(HRESULT code, const std::string& reason)
    : Exception(reason.empty() ? OleText(code) : OleText(code) + "\r\n" + reason), code_(code) {}

EReadError::EReadError(int line, const std::string& what)
    : Exception("Error in line " + std::to_string(line) + ": " + what), line_(line) {}

std::string OpcErrorText(HRESULT code) { return platform::com::OpcErrorText(code); }

std::string ItemErrorText(HRESULT code) {
  std::string text = OpcErrorText(code);
  return text.empty() ? "unknown error : " + std::to_string(code) : text;
}

void RaiseOpcError(HRESULT code) {
  std::string text = OpcErrorText(code);
  if (!text.empty()) throw EOPCException(text);
  throw EOleSysError(code);
}

void OpcCheck(HRESULT code) {
  if (platform::com::FAILED(code)) RaiseOpcError(code);
}

void OleCheck(HRESULT code) {
  if (platform::com::FAILED(code)) throw EOleSysError(code);
}

}  // namespace kopl
