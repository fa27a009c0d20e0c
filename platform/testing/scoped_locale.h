// For tests: the process's locale, as a program that called setlocale has it, for the lifetime
// of the object (the users' own is German, whose decimal separator is a comma).
#pragma once

#include <clocale>
#include <string>

namespace platform::testing {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name = "de_DE.UTF-8", int category = LC_ALL)
      : category_(category), before_(std::setlocale(category, nullptr)) {
    set_ = std::setlocale(category, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(category_, before_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False where the machine lacks the locale (the test then has nothing to show).
  bool Set() const { return set_; }

 private:
  int category_;
  std::string before_;
  bool set_ = false;
};

}  // namespace platform::testing
