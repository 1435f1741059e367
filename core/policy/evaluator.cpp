/*
 * Decides whether a request made with an item is allowed, denied or has to be approved. The target
 * host is checked first, then the first rule matching method and path is chosen, then that rule's
 * body constraints are tested, and only then does its action count. Rule order therefore matters,
 * since a later rule is not looked at once an earlier one matches. Where the action asks for
 * approval, a live grant covering the request can stand in for it. The time and the grants are
 * handed in by the caller, and grants are only read here, so their use counts do not change.
 */
#include "policy/evaluator.h"

#include <array>
#include <charconv>

#include "common/text.h"

namespace gorv::policy {
namespace {

using Decision = PolicyDecision;

std::string_view cut_at(std::string_view s, char c) {
  const auto pos = s.find(c);
  return pos == std::string_view::npos ? s : s.substr(0, pos);
}

// "*" stands for every method, and an empty list matches none.
bool method_listed(std::span<const std::string> methods, std::string_view method) {
  for (const auto& m : methods)
    if (m == "*" || common::ascii_iequals(m, method)) return true;
  return false;
}

// The path test is a case-sensitive comparison of leading bytes, so an empty prefix matches every
// path.
bool rule_matches(const records::PolicyRule& rule, std::string_view method, std::string_view path) {
  return method_listed(rule.methods, method) && path.starts_with(rule.path_prefix);
}

std::string compact(const nlohmann::json& v) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw while a refusal text is being built.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_number(const nlohmann::json& v) { return v.is_number(); }

// The member the path designates, or null when a step finds no object member
// of that name. "$.a.b", "a.b" and " $.a.b " are the same path; "$" and "$."
// are the whole body.
const nlohmann::json* locate(const nlohmann::json& body, std::string_view json_path) {
  std::string_view rest = common::trim(json_path);
  if (rest.starts_with("$."))
    rest.remove_prefix(2);
  else if (rest.starts_with("$"))
    rest.remove_prefix(1);
  const nlohmann::json* cur = &body;
  if (rest.empty()) return cur;
  // Each round takes one name and steps into that member: "$.order.total" looks up "order" in the
  // body, then "total" in the result. Only objects are entered, so "items.0" finds nothing when
  // items is an array. The pointer returned leads into body and lives no longer than it.
  for (;;) {
    const auto dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    if (!cur->is_object()) return nullptr;
    const auto it = cur->find(segment);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string_view::npos) return cur;
    rest.remove_prefix(dot + 1);
  }
}

// The reason a constraint refuses the value, or nothing when it passes.
std::optional<std::string> check_constraint(const records::BodyConstraint& c, const nlohmann::json& body) {
  const std::string& field = c.json_path;
  const nlohmann::json* value = locate(body, field);
  // A field that is named must exist, even when the constraint sets no limit on it. After this,
  // every limit that is set has to pass, and the first failure supplies the reason.
  if (value == nullptr) return "missing required constrained field `" + field + "`";

  if (c.max_number) {
    if (!is_number(*value)) return "field `" + field + "` must be a number";
    const double v = value->get<double>();
    // Both bounds are inclusive: with max_number 100, a value of 100 passes and 100.01 is refused.
    if (v > *c.max_number)
      return "field `" + field + "` value " + format_policy_number(v) + " exceeds max_number " +
             format_policy_number(*c.max_number);
  }
  if (c.min_number) {
    if (!is_number(*value)) return "field `" + field + "` must be a number";
    const double v = value->get<double>();
    if (v < *c.min_number)
      return "field `" + field + "` value " + format_policy_number(v) + " below min_number " +
             format_policy_number(*c.min_number);
  }
  if (c.allow_values) {
    // An allow list that is present but empty refuses every value; an absent one checks nothing.
    bool listed = false;
    for (const auto& allowed : *c.allow_values)
      if (json_strict_equal(allowed, *value)) {
        listed = true;
        break;
      }
    if (!listed) return "field `" + field + "` value " + compact(*value) + " not in allow_values";
  }
  // Tested after the allow list, so a value standing in both lists is refused.
  if (c.deny_values) {
    for (const auto& denied : *c.deny_values)
      if (json_strict_equal(denied, *value))
        return "field `" + field + "` value " + compact(*value) + " matches deny_values";
  }
  return std::nullopt;
}

bool grant_covers(const PolicyGrant& g, std::string_view item_id, std::string_view method, std::string_view path,
                  std::int64_t now) {
  if (g.item_id != item_id || g.revoked) return false;
  // The grant has already ended at expires_at itself: with both at 1000 it no longer covers the
  // request. now must use the same unit and epoch as expires_at.
  if (!(now < g.expires_at)) return false;
  // With max_uses 3, a used_count of 2 still passes and 3 does not; without max_uses the number of
  // uses is unlimited.
  if (g.max_uses && g.used_count >= *g.max_uses) return false;
  if (g.allowed_methods.empty() || !method_listed(g.allowed_methods, method)) return false;
  return path.starts_with(g.path_prefix);
}

}  // namespace

std::string strip_port(std::string_view host) {
  std::string_view s = common::trim(host);
  if (s.starts_with("https://"))
    s.remove_prefix(8);
  else if (s.starts_with("http://"))
    s.remove_prefix(7);
  s = cut_at(s, '/');
  if (s.empty()) return {};
  // A bracketed IPv6 address contains colons itself, so it is cut after the bracket: "[::1]:8080"
  // gives "[::1]", where a cut at the first ':' would leave only "[".
  if (s.starts_with('[')) {
    const auto close = s.find(']');
    if (close != std::string_view::npos) return std::string(s.substr(0, close + 1));
  }
  return std::string(common::trim(cut_at(s, ':')));
}

// Both sides go through strip_port, so an allowed host may be stored as a URL and ports play no
// part. Names are compared whole: "example.com" does not cover "api.example.com". An empty list
// allows nothing.
bool host_is_allowed(std::string_view target_host, std::span<const std::string> allowed_hosts) {
  const std::string target = strip_port(target_host);
  for (const auto& allowed : allowed_hosts)
    if (common::ascii_iequals(strip_port(allowed), target)) return true;
  return false;
}

std::string format_policy_number(double v) {
  // Fixed notation of the shortest round-trip digits: the widest finite
  // double (5e-324 or 1.8e308) needs a little over 320 characters.
  std::array<char, 400> buf;
  // Without a precision argument to_chars writes the shortest digits that read back as the same
  // double, so 100.0 appears as "100". It adds no terminating NUL, hence the string built from two
  // pointers.
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(v);
  return std::string(buf.data(), end);
}

bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b) {
  using T = nlohmann::json::value_t;
  // Integers are handled before the type comparison because the library stores them as signed or
  // unsigned, and the same 5 may be held either way. An integer never equals a float here, so 5
  // and 5.0 differ.
  const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();  // signed or unsigned
  if (a_int || b_int) {
    if (!(a_int && b_int)) return false;
    if (a.is_number_unsigned() == b.is_number_unsigned())
      return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                    : a.get<std::int64_t>() == b.get<std::int64_t>();
    // One side signed, the other unsigned: equal only as the same non-negative value.
    const auto& s = a.is_number_unsigned() ? b : a;
    const auto& u = a.is_number_unsigned() ? a : b;
    // The sign is tested before the cast, as -1 would otherwise turn into the largest unsigned
    // value and could equal it.
    return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::null:
      return true;
    case T::boolean:
      return a.get<bool>() == b.get<bool>();
    case T::number_float:
      return a.get<double>() == b.get<double>();
    case T::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_strict_equal(a[i], b[i])) return false;
      return true;
    }
    case T::object: {
      // With equal sizes and unique keys, finding each member of a in b is enough to prove
      // equality; member order plays no part.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !json_strict_equal(it.value(), *other)) return false;
      }
      return true;
    }
    case T::binary:
      return a.get_binary() == b.get_binary();
    default:
      return false;
  }
}

PolicyDecision PolicyEngine::evaluate_request(std::string_view item_id, std::span<const std::string> allowed_hosts,
                                              std::span<const records::PolicyRule> rules, std::string_view method,
                                              std::string_view target_host, std::string_view path,
                                              const nlohmann::json* body, std::span<const PolicyGrant> grants,
                                              std::int64_t now) {
  if (!host_is_allowed(target_host, allowed_hosts))
    return {Decision::Deny{"host `" + strip_port(target_host) + "` is not in item allowed_hosts",
                           DenyKind::HostNotAllowed}};

  const std::string upper = common::ascii_upper(common::trim(method));

  const records::PolicyRule* rule = nullptr;
  for (const auto& r : rules)
    if (rule_matches(r, upper, path)) {
      rule = &r;
      break;
    }
  if (rule == nullptr) return {Decision::Deny{"no rule matched " + upper + " " + std::string(path), DenyKind::NoRuleMatched}};

  if (!rule->body_constraints.empty()) {
    // A null pointer means the request has no body. A body that is the JSON value null does reach
    // the constraints.
    if (body == nullptr)
      return {Decision::Deny{"request body required by policy constraint", DenyKind::ConstraintFailed}};
    // Constraints come before the action, so a request failing one is refused as ConstraintFailed
    // even under a rule that would allow it or ask for approval.
    for (const auto& c : rule->body_constraints)
      if (auto reason = check_constraint(c, *body)) return {Decision::Deny{std::move(*reason), DenyKind::ConstraintFailed}};
  }

  switch (rule->action) {
    case records::PolicyAction::Allow:
      return {Decision::Allow{}};
    case records::PolicyAction::Deny:
      return {Decision::Deny{"denied by rule " + upper + " " + rule->path_prefix, DenyKind::RuleDenied}};
    case records::PolicyAction::RequireApproval:
      break;
  }
  // Grants are consulted only for rules that ask for approval, so a grant cannot overturn a Deny.
  // The first one that covers the request is named in the decision.
  for (const auto& g : grants)
    if (grant_covers(g, item_id, upper, path, now)) return {Decision::AllowedByGrant{g.grant_id}};
  return {Decision::RequireApproval{rule->max_ttl_sec}};
}

}  // namespace gorv::policy
