/*
 * Gives the system time in seconds unless a pinned time is set, which two atomics hold for all
 * threads.
 */
#include "common/clock.h"

#include <atomic>
#include <chrono>

namespace gorv::common {

namespace {
std::atomic<bool> g_fixed_set{false};
std::atomic<std::int64_t> g_fixed{0};
}  // namespace

std::int64_t now_unix() noexcept {
  if (g_fixed_set.load(std::memory_order_acquire)) return g_fixed.load(std::memory_order_relaxed);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void set_clock_for_testing(std::optional<std::int64_t> fixed) noexcept {
  if (fixed) {
    // The time is stored before the flag is released, so a reader that sees the flag set also sees
    // this time, not the initial 0.
    g_fixed.store(*fixed, std::memory_order_relaxed);
    g_fixed_set.store(true, std::memory_order_release);
  } else {
    g_fixed_set.store(false, std::memory_order_release);
  }
}

}  // namespace gorv::common
