#pragma once

// The four items an empty vault can fill itself with: a login with a live
// TOTP code, two API secrets under agent policy rules and an environment
// bundle, the last three bound to one sample repository. Every secret in them
// is plainly fake.

#include <array>

#include <nlohmann/json.hpp>

namespace gorv::app {

inline constexpr const char* kDemoRepoId = "github.com/brenso/pemla-global";

std::array<nlohmann::json, 4> demoWorkspaceItems();

}  // namespace gorv::app
