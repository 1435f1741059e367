// Request rules carried inside API-secret and OAuth-credential payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "records/common.h"

namespace gorv::records {

enum class PolicyAction : std::uint8_t { Allow, RequireApproval, Deny };
std::string_view to_string(PolicyAction a) noexcept;

// A check on one field of a JSON request body. The optional keys are left out
// of both JSON forms when absent; an empty value list is present.
struct BodyConstraint {
  std::string json_path{};
  std::optional<double> max_number{};
  std::optional<double> min_number{};
  std::optional<std::vector<nlohmann::json>> allow_values{};
  std::optional<std::vector<nlohmann::json>> deny_values{};

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const BodyConstraint&) const = default;
};

// One request rule. `body_constraints` is left out of both JSON forms when
// empty.
struct PolicyRule {
  std::vector<std::string> methods{};
  std::string path_prefix{};
  PolicyAction action = PolicyAction::Deny;
  std::uint64_t max_ttl_sec = 0;
  std::vector<BodyConstraint> body_constraints{};

  nlohmann::json to_json_value() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const PolicyRule&) const = default;
};

}  // namespace gorv::records
