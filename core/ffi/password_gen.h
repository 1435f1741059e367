// Random passwords for new logins and master passwords. Characters that are
// easy to misread (l, I, O, 0, 1) are never used, and every password holds at
// least one character of each required class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gorv::ffi {

inline constexpr std::string_view kPasswordLower = "abcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view kPasswordUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::string_view kPasswordDigits = "23456789";
inline constexpr std::string_view kPasswordSymbols = "!@#$%^&*-_=+";

// Source of unbiased indices. The production source draws from libsodium;
// tests substitute a scripted one to pin the output.
class IndexSource {
 public:
  virtual ~IndexSource() = default;
  // An index in [0, upper_bound), every value equally likely; upper_bound > 0.
  virtual std::uint32_t uniform(std::uint32_t upper_bound) = 0;
};

// randombytes_uniform: OS-seeded, rejection sampling against modulo bias.
class SodiumIndexSource final : public IndexSource {
 public:
  SodiumIndexSource();
  std::uint32_t uniform(std::uint32_t upper_bound) override;
};

// A length at or below the number of required classes (3, or 4 with symbols)
// still yields one character of each; bounds are the caller's business.
std::string generate_strong_password(std::size_t length, bool symbols);
std::string generate_strong_password(std::size_t length, bool symbols, IndexSource& source);

}  // namespace gorv::ffi
