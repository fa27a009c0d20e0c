#include "server/driver/driver_context.h"

#include <utility>

namespace driver {

TDriverContext::TDriverContext(std::string serverDir) : ServerDir(std::move(serverDir)) {}

std::string TDriverContext::FailItemName() const {
  std::lock_guard lock(fail_item_mutex_);
  return fail_item_name_;
}

void TDriverContext::SetFailItemName(std::string_view name) {
  // The text reaches the user through C strings (an exception's message, a box), which a NUL
  // would end: it is written as the log writes it.
  std::string text;
  for (char c : name.substr(0, 255)) text += c == '\0' ? std::string("{0}") : std::string(1, c);
  std::lock_guard lock(fail_item_mutex_);
  fail_item_name_ = std::move(text);
}

void TDriverContext::RecordFatalError(int32_t code) {
  std::lock_guard lock(fail_item_mutex_);
  FatalErrorCode = code;
  if (first_fatal_.Code == 0 && code != 0) first_fatal_ = {code, fail_item_name_};
}

TFatalError TDriverContext::FirstFatalError() const {
  std::lock_guard lock(fail_item_mutex_);
  return first_fatal_;
}

}  // namespace driver
