#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/account.h"

using gorv::ffi::strength_user_inputs;
using Words = std::vector<std::string>;

// The e-mail's own words follow the crypto core's rule (its table lives with
// password_user_inputs); the command adds the caller's words after them.
TEST(StrengthUserInputs, CallerWordsAreTrimmedAndEmptyOnesDropped) {
  EXPECT_EQ(strength_user_inputs("a@b.co", {" Acme ", "", "  ", "Project\n"}),
            (Words{"holdmere", "gorv", "a@b.co", "a", "b.co", "Acme", "Project"}));
}
