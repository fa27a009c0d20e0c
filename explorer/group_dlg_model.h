// The group properties dialog's logic: the texts it shows for a group's state, and the
// checks and conversions of "&Ok".
#pragma once

#include <stdexcept>
#include <string>

#include "opcclient/kopl_types.h"

namespace explorer {

// A text that is no number where a number is needed.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TEditGroupTexts {
  std::string Name;
  std::string UpdateRate = "1000";
  std::string DeadBand = "0";
  bool Active = false;
};

// The fields for a state: rate in decimal, dead band "%.2f" with "." (the explorer's one number
// format, whatever the locale).
TEditGroupTexts GroupDialogTexts(const kopl::tGroupStateRec& state);

enum class TEditGroupResult { Ok, BlankName };

// "&Ok": a name of blanks is refused (nothing changes); else the name as typed, the rate as
// an integer, the dead band as a number with "." and the check box go into state; locale and
// time bias stay. EConvertError for a number that does not convert, and state is then
// unchanged.
TEditGroupResult AcceptGroupDialog(const TEditGroupTexts& texts, kopl::tGroupStateRec& state);

// A signed decimal 32-bit integer, blanks around it allowed.
int32_t StrToInt(const std::string& text);
// A number with "." (and an optional exponent), blanks around allowed; a "," makes it none.
double StrToFloat(const std::string& text);

}  // namespace explorer
