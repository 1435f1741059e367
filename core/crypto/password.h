// The checks that guard account creation and the master-password change: the
// e-mail rule, the password-strength report and the master-password policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/error.h"

namespace gorv::crypto {

struct PasswordStrengthReport {
  std::uint8_t score = 0;  // 0..4
  std::string label;       // Chinese label of the score
  double guesses_log10 = 0;
  std::string crack_time_display;  // at 10,000 guesses per second
  std::optional<std::string> warning;
  std::vector<std::string> suggestions;
  std::size_t char_count = 0;  // Unicode scalar values
  bool meets_master_policy = false;

  // The command reply's value tree (sorted keys; warning null when absent).
  nlohmann::json to_json() const;
};

// Trimmed, ASCII-lower-cased and syntax-checked address, or InvalidEmail.
CryptoResult<std::string> validate_email(std::string_view email);

// Never fails. user_inputs are words the estimator treats as known.
PasswordStrengthReport evaluate_password_strength(std::string_view password,
                                                  const std::vector<std::string>& user_inputs);

// The report when the password has at least 8 characters and a score of at
// least 2 (product words and the e-mail's parts counted as guessable), else
// WeakPassword naming the rule.
CryptoResult<PasswordStrengthReport> validate_master_password(std::string_view password,
                                                              std::optional<std::string_view> email);

// "holdmere", "gorv", then (when the e-mail, trimmed and ASCII-lower-cased,
// is not empty) that address, its part before the first "@" and its part
// after it, each only when not empty.
std::vector<std::string> password_user_inputs(std::optional<std::string_view> email);

// The estimator's usual thresholds on the guess count.
std::uint8_t score_from_guesses(double guesses) noexcept;
// Whole seconds -> "less than a second", "1 minute", "3 days", "centuries", ...
std::string format_crack_time(std::uint64_t seconds);

}  // namespace gorv::crypto
