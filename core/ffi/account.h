// Helpers of the account commands that tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gorv::ffi {

// The words the strength estimator treats as guessable for the sign-up
// screen's meter: the product words, the e-mail (trimmed, ASCII lower case)
// with its two halves around the first '@', then the caller's own words,
// trimmed, leaving out empty ones. Defined with the account commands.
std::vector<std::string> strength_user_inputs(std::string_view email, const std::vector<std::string>& extra);

}  // namespace gorv::ffi
