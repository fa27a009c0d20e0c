/*
 * Converts a group's state record into the dialog's text fields and back. GroupDialogTexts formats
 * the rate and the dead band. AcceptGroupDialog parses both texts with StrToInt and StrToFloat
 * before it writes anything, so a text that does not convert throws and leaves state as it was.
 */
#include "explorer/group_dlg_model.h"

#include <cerrno>
#include <charconv>
#include <cmath>

#include "explorer/inspec_model.h"

namespace explorer {

namespace {

// Strips only spaces and tabs at both ends, so " 12\t" gives "12"; a text made only of these gives
// "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

TEditGroupTexts GroupDialogTexts(const kopl::tGroupStateRec& state) {
  TEditGroupTexts t;
  t.UpdateRate = std::to_string(state.UpdateRate);
  t.Name = state.Name;
  t.DeadBand = FormatDeadBand(state.DeadBand);
  t.Active = state.Active;
  return t;
}

int32_t StrToInt(const std::string& text) {
  std::string t = Trim(text);
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  // from_chars does not accept a leading '+', so it is skipped here: "+5" gives 5, while a lone
  // "+" leaves an empty range and fails.
  if (begin != end && *begin == '+') ++begin;
  int32_t value = 0;
  auto r = std::from_chars(begin, end, value);
  // The r.ptr check refuses trailing text such as "12a"; a value beyond int32_t range fails
  // through r.ec.
  if (t.empty() || r.ec != std::errc() || r.ptr != end) {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

double StrToFloat(const std::string& text) {
  std::string t = Trim(text);
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  if (begin != end && *begin == '+') ++begin;
  double value = 0;
  auto r = std::from_chars(begin, end, value, std::chars_format::general);
  // isfinite refuses "inf" and "nan", which the general format would otherwise accept.
  if (t.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) {
    throw EConvertError("'" + text + "' is not a valid floating point value");
  }
  return value;
}

TEditGroupResult AcceptGroupDialog(const TEditGroupTexts& texts, kopl::tGroupStateRec& state) {
  // The name is checked before the numbers, so a blank name gives BlankName even when the numbers
  // are also bad.
  if (Trim(texts.Name).empty()) return TEditGroupResult::BlankName;
  const int32_t rate = StrToInt(texts.UpdateRate);
  const double dead_band = StrToFloat(texts.DeadBand);
  state.UpdateRate = rate;
  state.Name = texts.Name;
  state.DeadBand = float(dead_band);
  state.Active = texts.Active;
  return TEditGroupResult::Ok;
}

}  // namespace explorer
