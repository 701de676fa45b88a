// GoogleTest's Notification for MinGW-w64's win32 thread model, which has no std::mutex: the one
// part of GoogleTest's threading support that needs it. Only GoogleTest's thread helper uses it,
// and the unit tests run on one thread, so a flag is enough.
#pragma once

// Written against GoogleTest 1.12.1, whose gtest-port.h leaves Notification out when
// GTEST_HAS_NOTIFICATION_ is set. Another version may define it, or need more of it: stop there.
#if !defined(KTC_GOOGLETEST_VERSION)
#error "KTC_GOOGLETEST_VERSION is not set: tests/unit/CMakeLists.txt reads it from GoogleTest"
#elif !defined(__cplusplus) || __cplusplus < 201703L
#error "GTestNotification.h needs C++17"
#else
namespace ktc_gtest_version_check {
constexpr bool Equal(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || Equal(a + 1, b + 1));
}
static_assert(Equal(KTC_GOOGLETEST_VERSION, "1.12.1"),
              "GTestNotification.h stands in for GoogleTest 1.12.1's Notification only: check "
              "gtest-port.h of this version, and update it");
} // namespace ktc_gtest_version_check
#endif

#include <atomic>

namespace testing {
namespace internal {

class Notification {
public:
  void Notify() { Notified.store(true); }
  void WaitForNotification() {
    while (!Notified.load()) {
    }
  }

private:
  std::atomic<bool> Notified{false};
};

} // namespace internal
} // namespace testing
