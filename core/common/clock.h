// The one place the core reads the clock, so tests of expiry, TOTP and
// timestamps can set the time.
#pragma once

#include <cstdint>
#include <optional>

namespace gorv::common {

// Whole UNIX seconds; 0 when the system clock reads before 1970.
std::int64_t now_unix() noexcept;

// Tests only: pin the clock (std::nullopt returns to the system clock).
void set_clock_for_testing(std::optional<std::int64_t> fixed) noexcept;

class ScopedClock {
 public:
  explicit ScopedClock(std::int64_t t) noexcept { set_clock_for_testing(t); }
  ~ScopedClock() { set_clock_for_testing(std::nullopt); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace gorv::common
