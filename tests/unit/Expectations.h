// Expectations the unit tests share.
#pragma once

#include "FakePlatform.h"
#include "KeyRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace Fake {

// The keys a reader holds, as a row names them: none, one, or several.
struct Held {
  KeyRules::KeySet Keys;
  Held() = default;
  Held(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t key : keys)
      Keys.set(key);
  }
  Held(std::uint16_t key) : Held({key}) {} // NOLINT(google-explicit-constructor): rows name a key
};

// True when the run ended with the fatal I/O error report for code on standard error, and
// nothing else there: "Exception EInOutError in module <name> at <address>." CR LF, "I/O error
// <code>." CR LF, CR LF. The module name is as the OEM code page has it.
inline ::testing::AssertionResult
EndedWithIOErrorReport(std::uint32_t code, const std::string& module = "KelvaneTempClear.exe") {
  const std::string& report = Fake::Sys.Error.Written;
  const std::string start = "Exception EInOutError in module " + module + " at ";
  const std::string end = ".\r\nI/O error " + std::to_string(code) + ".\r\n\r\n";
  const std::size_t addressDigits = sizeof(void*) * 2;
  const bool matches =
      report.size() == start.size() + addressDigits + end.size() &&
      report.compare(0, start.size(), start) == 0 &&
      report.find_first_not_of("0123456789ABCDEF", start.size()) == start.size() + addressDigits &&
      report.compare(report.size() - end.size(), end.size(), end) == 0;
  if (matches)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error holds \"" << Fake::Visible(report)
                                       << "\", not the report of I/O error " << code;
}

} // namespace Fake
