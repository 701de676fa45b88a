// GoogleTest's Notification for MinGW-w64's win32 thread model, which has no std::mutex: the one
// part of GoogleTest's threading support that needs it. Only GoogleTest's thread helper uses it,
// and the unit tests run on one thread, so a flag is enough.
#pragma once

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
