#include <gtest/gtest.h>

#include "import/git_detect.h"

using namespace gorv::import;

TEST(GitDetect, CanonicalisesRemoteSpellings) {
  struct Case { const char* in; std::optional<std::string> want; };
  const Case cases[] = {
      {"https://GitHub.com/Brenso/Pemla.git/", "github.com/brenso/pemla"},
      {"ssh://git@github.com:2222/brenso/pemla.git", "github.com/brenso/pemla"},
      {"ssh://git:hunter2@GITHUB.com/brenso/pemla", "github.com/brenso/pemla"},
      {"git@github.com:Brenso/Pemla.git", "github.com/brenso/pemla"},
      {"me@jump@Code.Example:brenso/pemla", "code.example/brenso/pemla"},
      {"github.com:/brenso/pemla/", "github.com/brenso/pemla"},
      {"https://github.com/brenso/pemla.git.git", "github.com/brenso/pemla"},
      {"https://github.com/brenso/pemla.GIT", "github.com/brenso/pemla.git"},  // suffix test is case-sensitive
      {"  https://host.example/a/b?x=1#frag  ", "host.example/a/b"},
      {"git@github.com:.git", std::nullopt},
      {"git@github.com:/", std::nullopt},
      {"https://github.com", std::nullopt},
      {"https://github.com/", std::nullopt},
      {":brenso/pemla", std::nullopt},
      {"no-colon-here", std::nullopt},
      {"https://exa mple.com/a", std::nullopt},  // the URL parser refuses it
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalize_git_url(c.in), c.want) << c.in;
}

TEST(GitDetect, NormalisesRepositoryIds) {
  struct Case { std::optional<std::string_view> in; std::optional<std::string> want; };
  const Case cases[] = {
      {"Brenso/Pemla.git/", "brenso/pemla"},
      {"GitHub.com/Brenso/Pemla", "github.com/brenso/pemla"},
      {"/leading/kept", "/leading/kept"},
      {"git@github.com:Brenso/Pemla.git", "github.com/brenso/pemla"},
      {"https://github.com/Brenso/Pemla", "github.com/brenso/pemla"},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_repo_id(c.in), c.want) << (c.in ? *c.in : "<none>");
  EXPECT_EQ(normalize_repo_id("https://github.com/brenso/pemla.git"),
            normalize_repo_id("git@github.com:brenso/pemla.git"));
}

TEST(GitDetect, CleanRepoPath) {
  EXPECT_EQ(clean_repo_path("//A/B.git.git//"), "a/b");
  EXPECT_EQ(clean_repo_path("/"), std::nullopt);
  EXPECT_EQ(clean_repo_path(".git"), std::nullopt);
}
