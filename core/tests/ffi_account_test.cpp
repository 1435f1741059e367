#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/account.h"

using gorv::ffi::strength_user_inputs;
using Words = std::vector<std::string>;

TEST(StrengthUserInputs, EmailShapes) {
  struct Case {
    const char* email;
    Words expected;
  };
  const Case cases[] = {
      {"", {"holdmere", "gorv"}},
      {" \t\xE3\x80\x80", {"holdmere", "gorv"}},  // white space only, U+3000 included
      {"  Alice@Example.COM ", {"holdmere", "gorv", "alice@example.com", "alice", "example.com"}},
      {"NoAtSign", {"holdmere", "gorv", "noatsign"}},
      {"@example.com", {"holdmere", "gorv", "@example.com", "example.com"}},
      {"alice@", {"holdmere", "gorv", "alice@", "alice"}},
      {"@", {"holdmere", "gorv", "@"}},
      {"a@b@c", {"holdmere", "gorv", "a@b@c", "a", "b@c"}},  // split at the first '@'
      {"\xC3\x89mile@X.org", {"holdmere", "gorv", "\xC3\x89mile@x.org", "\xC3\x89mile", "x.org"}},  // ASCII-only folding
  };
  for (const auto& c : cases) EXPECT_EQ(strength_user_inputs(c.email, {}), c.expected) << c.email;
}

TEST(StrengthUserInputs, CallerWordsAreTrimmedAndEmptyOnesDropped) {
  EXPECT_EQ(strength_user_inputs("a@b.co", {" Acme ", "", "  ", "Project\n"}),
            (Words{"holdmere", "gorv", "a@b.co", "a", "b.co", "Acme", "Project"}));
}
