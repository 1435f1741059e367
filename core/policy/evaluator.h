// Decides one outbound agent request against an item's allowed hosts and
// request rules. Pure: the caller supplies the rules, the request, any active
// grants and the time, and gets a decision back; nothing is stored or logged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/records.h"

namespace gorv::policy {

// An approval the user already gave, as the daemon keeps it. Nothing in this
// library creates one; the evaluator only reads them.
struct PolicyGrant {
  std::string grant_id;
  std::string item_id;
  std::vector<std::string> allowed_methods;  // "*" for any
  std::string path_prefix;
  std::optional<std::uint64_t> max_uses;
  std::uint64_t used_count = 0;
  std::int64_t expires_at = 0;
  bool revoked = false;
};

// Callers map these to their own labels; the numbers are stable.
enum class DenyKind : std::uint8_t {
  HostNotAllowed = 0,
  ConstraintFailed = 1,
  RuleDenied = 2,
  NoRuleMatched = 3,
};

struct PolicyDecision {
  struct Allow {
    bool operator==(const Allow&) const = default;
  };
  struct AllowedByGrant {
    std::string grant_id;
    bool operator==(const AllowedByGrant&) const = default;
  };
  struct RequireApproval {
    std::uint64_t max_ttl_sec = 0;
    bool operator==(const RequireApproval&) const = default;
  };
  struct Deny {
    std::string reason;
    DenyKind kind = DenyKind::NoRuleMatched;
    bool operator==(const Deny&) const = default;
  };

  std::variant<Allow, AllowedByGrant, RequireApproval, Deny> value;

  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&value);
  }
  bool operator==(const PolicyDecision&) const = default;
};

class PolicyEngine {
 public:
  // `body` is null when the request has none. Never fails: every refusal is
  // a Deny with its reason.
  static PolicyDecision evaluate_request(std::string_view item_id, std::span<const std::string> allowed_hosts,
                                         std::span<const records::PolicyRule> rules, std::string_view method,
                                         std::string_view target_host, std::string_view path,
                                         const nlohmann::json* body, std::span<const PolicyGrant> grants,
                                         std::int64_t now);
};

// The bare host of a host text that may carry white space, a lower-case http
// or https scheme, a port and a path. A bracketed IPv6 literal keeps its
// brackets.
std::string strip_port(std::string_view host);

// Whether the target host, normalised, is one of the allowed hosts, each
// normalised the same way (ASCII case ignored).
bool host_is_allowed(std::string_view target_host, std::span<const std::string> allowed_hosts);

// A double in plain decimal, the shortest text that reads back as the same
// number, never with an exponent: 100, 2.5, 1000000000000000000000.
std::string format_policy_number(double v);

// JSON equality that tells numbers apart by kind: 1 and 1.0 differ, while an
// integer is the same whether it was stored signed or unsigned.
bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace gorv::policy
