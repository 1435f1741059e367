/*
 * Pins down the verdict for a request: allow, require approval, allowed by a grant, or deny with a
 * kind and a reason text. Requests go through one wrapper that supplies a fixed item, host list
 * and clock, so a test spells out only what it varies. The tests follow the engine's order of
 * decision: the host, then the first rule matching method and path, then that rule's body
 * constraints, then its action, with grants consulted where the action asks for approval. Host
 * clean-up, number formatting and JSON equality are also tested directly, without a request.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "policy/evaluator.h"

using gorv::policy::DenyKind;
using gorv::policy::PolicyDecision;
using gorv::policy::PolicyEngine;
using gorv::policy::PolicyGrant;
using gorv::records::BodyConstraint;
using gorv::records::PolicyAction;
using gorv::records::PolicyRule;
using nlohmann::json;

namespace {

// Serves both as the item being evaluated and as the item_id of the test grants, so a grant
// applies unless a case changes its id.
const std::string kItem = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::vector<std::string> kHosts = {"api.example.com"};

// The braces fill PolicyRule by position, so the argument order here must follow its field order.
// The ttl matters to the RequireApproval rules, whose decision carries it as max_ttl_sec; other
// rules leave it at 0.
PolicyRule rule(std::vector<std::string> methods, std::string prefix, PolicyAction action, std::uint64_t ttl = 0,
                std::vector<BodyConstraint> constraints = {}) {
  return PolicyRule{std::move(methods), std::move(prefix), action, ttl, std::move(constraints)};
}

// A null body pointer means the request has no body, which is not the same as a pointer to a JSON
// null. The default clock matters only to tests that pass grants, because expiry is measured
// against it.
PolicyDecision evaluate(const std::vector<PolicyRule>& rules, std::string_view method, std::string_view path,
                        const json* body = nullptr, const std::vector<PolicyGrant>& grants = {},
                        std::int64_t now = 1'700'000'000, const std::vector<std::string>& hosts = kHosts,
                        std::string_view target = "api.example.com") {
  return PolicyEngine::evaluate_request(kItem, hosts, rules, method, target, path, body, grants, now);
}

PolicyDecision deny(std::string reason, DenyKind kind) { return {PolicyDecision::Deny{std::move(reason), kind}}; }
const PolicyDecision kAllow{PolicyDecision::Allow{}};

// Used for failure messages only. The last branch dereferences its result unchecked, which holds
// as long as Deny is the one alternative left; a new kind of decision needs its own branch above
// it.
std::string describe(const PolicyDecision& d) {
  if (d.is<PolicyDecision::Allow>()) return "Allow";
  if (auto g = d.get<PolicyDecision::AllowedByGrant>()) return "AllowedByGrant(" + g->grant_id + ")";
  if (auto r = d.get<PolicyDecision::RequireApproval>()) return "RequireApproval(" + std::to_string(r->max_ttl_sec) + ")";
  auto x = d.get<PolicyDecision::Deny>();
  return "Deny(" + std::to_string(static_cast<int>(x->kind)) + ", " + x->reason + ")";
}

}  // namespace

TEST(StripPort, NormalisesHostTexts) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"  API.Example.com:8443/v1/chat ", "API.Example.com"},
      {"https://api.example.com/v1", "api.example.com"},
      {"http://api.example.com:80", "api.example.com"},
      {"https://https://api.example.com", "https"},  // one scheme only
      {"HTTPS://api.example.com", "HTTPS"},          // capitals are not a scheme
      {"ftp://files.example.com", "ftp"},
      {"[::1]:8080", "[::1]"},
      {"https://[2001:db8::1]:443/x", "[2001:db8::1]"},
      {"[ ::1 ]", "[ ::1 ]"},  // the literal is kept as written
      {"[::1", "["},           // no closing bracket: cut at the first ':'
      {"host :80", "host"},
      {"https:// api.example.com:1", "api.example.com"},
      {"\xC2\xA0" "api.example.com" "\xE3\x80\x80", "api.example.com"},
      {"/only/a/path", ""},
      {"", ""},
      {"   ", ""},
  };
  // The brackets in the message make leading and trailing spaces visible.
  for (const auto& c : cases) EXPECT_EQ(gorv::policy::strip_port(c.in), c.out) << "[" << c.in << "]";
}

TEST(PolicyHosts, ComparesNormalisedHostsIgnoringAsciiCase) {
  struct Case {
    std::vector<std::string> allowed;
    std::string target;
    bool ok;
  };
  // Both sides are normalised before they are compared, so ports never matter: "[::1]:9000" and
  // "[::1]:8080" both become "[::1]". The comparison covers the whole host, not a prefix or a
  // suffix: "evil.net/api.example.com" is cut to "evil.net", and a longer name that merely starts
  // with the allowed one fails.
  const Case cases[] = {
      {{"api.example.com"}, "API.EXAMPLE.COM:443", true},
      {{"https://api.example.com/v1/"}, "api.example.com", true},
      {{"other.com", " Api.Example.Com:8080 "}, "https://api.example.com/x", true},
      {{"[::1]:9000"}, "[::1]:8080", true},
      {{"api.example.com"}, "api.example.com.evil.net", false},
      {{"api.example.com"}, "evil.net/api.example.com", false},
      {{"api.example.com"}, "HTTPS://api.example.com", false},
      {{"\xC3\xA4pi.com"}, "\xC3\x84PI.com", false},  // only ASCII letters fold
      {{}, "api.example.com", false},
  };
  // This rule matches every method and path without constraints, so a refusal in the loop can only
  // come from the host check.
  const std::vector<PolicyRule> allow_all = {rule({"*"}, "", PolicyAction::Allow)};
  for (const auto& c : cases) {
    const auto d = evaluate(allow_all, "GET", "/", nullptr, {}, 0, c.allowed, c.target);
    if (c.ok) {
      EXPECT_EQ(d, kAllow) << c.target << " → " << describe(d);
    } else {
      // Must be an ASSERT: the next line dereferences the Deny, which is not there for another
      // decision. A failure here leaves the test, so later cases do not run.
      ASSERT_TRUE(d.is<PolicyDecision::Deny>()) << c.target;
      EXPECT_EQ(d.get<PolicyDecision::Deny>()->kind, DenyKind::HostNotAllowed) << c.target;
    }
  }
  // The reason quotes the normalised host, with port and path gone but its capitals kept; case is
  // ignored in the comparison, not in the text.
  EXPECT_EQ(evaluate(allow_all, "GET", "/", nullptr, {}, 0, kHosts, " HTTPS://api.example.com:443/v1"),
            deny("host `HTTPS` is not in item allowed_hosts", DenyKind::HostNotAllowed));
  // The host check comes before everything else, even with no rules at all.
  EXPECT_EQ(evaluate({}, "GET", "/", nullptr, {}, 0, kHosts, "Evil.net:1"),
            deny("host `Evil.net` is not in item allowed_hosts", DenyKind::HostNotAllowed));
}

TEST(PolicyRules, FirstMatchingRuleDecides) {
  // The order matters, since the prefixes overlap. POST /v1/admin/users fits the second, third and
  // fourth rules and gets the second one's approval. The third must stand before the fourth: both
  // deny, but the reason names the prefix of the rule that matched.
  const std::vector<PolicyRule> rules = {
      rule({"get", "Head"}, "/v1/models", PolicyAction::Allow),
      rule({"POST"}, "/v1/", PolicyAction::RequireApproval, 300),
      rule({"*"}, "/v1/admin", PolicyAction::Deny),
      rule({"*"}, "/v1/", PolicyAction::Deny),
      rule({"DELETE"}, "", PolicyAction::Allow),
  };
  struct Case { std::string method, path; PolicyDecision expected; };
  // The request method is trimmed and upper-cased before matching, and reasons show that form:
  // "patch " is reported as PATCH. A rule denial quotes the rule's prefix, while a request that no
  // rule matched quotes its own path.
  const Case cases[] = {
      {" get\t", "/v1/models/gpt", kAllow},
      {"HEAD", "/v1/models", kAllow},
      {"post", "/v1/admin/users", {PolicyDecision::RequireApproval{300}}},  // earlier rule wins over the deny
      {"PUT", "/v1/admin/x", deny("denied by rule PUT /v1/admin", DenyKind::RuleDenied)},
      {"get", "/v1/other", deny("denied by rule GET /v1/", DenyKind::RuleDenied)},
      {"delete", "/anything", kAllow},  // empty prefix covers every path
      {"GET", "/V1/models", deny("no rule matched GET /V1/models", DenyKind::NoRuleMatched)},  // prefixes are case-sensitive
      {"patch ", "/elsewhere", deny("no rule matched PATCH /elsewhere", DenyKind::NoRuleMatched)},
  };
  for (const auto& c : cases) {
    const auto d = evaluate(rules, c.method, c.path);
    EXPECT_EQ(d, c.expected) << c.method << " " << c.path << " → " << describe(d);
  }
  // With no rules at all the answer is a denial, so access has to be granted explicitly.
  EXPECT_EQ(evaluate({}, "get", "/"), deny("no rule matched GET /", DenyKind::NoRuleMatched));
  // "*" counts only on its own; a method entry is compared whole.
  EXPECT_EQ(evaluate({rule({"G*", " GET"}, "/", PolicyAction::Allow)}, "GET", "/").get<PolicyDecision::Deny>()->kind,
            DenyKind::NoRuleMatched);
}

TEST(PolicyConstraints, EachCheckWithItsReason) {
  // Starts with all four checks switched off, so by itself it demands only that the field exists.
  // The helpers below each turn on one check. An empty list is not the same as an absent one: an
  // empty allow_values refuses every value, while an empty deny_values refuses none.
  auto c = [](std::string path) { return BodyConstraint{std::move(path), std::nullopt, std::nullopt, std::nullopt, std::nullopt}; };
  auto max = [&](std::string path, double v) { auto x = c(std::move(path)); x.max_number = v; return x; };
  auto min = [&](std::string path, double v) { auto x = c(std::move(path)); x.min_number = v; return x; };
  auto allow = [&](std::string path, std::vector<json> v) { auto x = c(std::move(path)); x.allow_values = std::move(v); return x; };
  auto deny_v = [&](std::string path, std::vector<json> v) { auto x = c(std::move(path)); x.deny_values = std::move(v); return x; };

  struct Case {
    BodyConstraint constraint;
    std::string body;
    std::optional<std::string> reason;  // nothing: allowed
  };
  // Limits are inclusive: 100 passes a maximum of 100 and 100.5 does not. Value lists compare
  // integers and floating-point numbers as different, so 1.0 fails an allow list holding 1, and
  // 2.0 slips past a deny list holding 2. The path " $.n " is trimmed for the lookup but quoted
  // untrimmed in the reason. "$", "$." and "" all stand for the whole body, and array positions
  // such as items.0 are not followed.
  const Case cases[] = {
      {max("$.amount", 100), R"({"amount":100})", std::nullopt},
      {max("$.amount", 100), R"({"amount":100.5})", "field `$.amount` value 100.5 exceeds max_number 100"},
      {max("$.amount", 1e21), R"({"amount":1e22})",
       "field `$.amount` value 10000000000000000000000 exceeds max_number 1000000000000000000000"},
      {max("amount", 0.5), R"({"amount":0.0000001})", std::nullopt},
      {max("$.amount", -0.25), R"({"amount":0})", "field `$.amount` value 0 exceeds max_number -0.25"},
      {max("$.amount", 1), R"({"amount":"0"})", "field `$.amount` must be a number"},
      {min(" $.n ", 2.5), R"({"n":2.5})", std::nullopt},
      {min(" $.n ", 2.5), R"({"n":1})", "field ` $.n ` value 1 below min_number 2.5"},
      {min("$.n", 0), R"({"n":"5"})", "field `$.n` must be a number"},
      {min("$.n", 0), R"({"n":null})", "field `$.n` must be a number"},
      {allow("$.model", {"small", "medium"}), R"({"model":"small"})", std::nullopt},
      {allow("$.model", {"small"}), R"({"model":"large"})", R"(field `$.model` value "large" not in allow_values)"},
      {allow("$.model", {}), R"({"model":"small"})", R"(field `$.model` value "small" not in allow_values)"},
      {allow("$.n", {json(1)}), R"({"n":1.0})", "field `$.n` value 1.0 not in allow_values"},
      {allow("$.n", {json(1.0)}), R"({"n":1.0})", std::nullopt},
      {allow("$.o", {json::parse(R"({"a":[1,true]})")}), R"({"o":{"a":[1,true]}})", std::nullopt},
      {allow("$.o", {json::parse(R"({"a":[1,true]})")}), R"({"o":{"a":[1.0,true]}})",
       R"(field `$.o` value {"a":[1.0,true]} not in allow_values)"},
      {deny_v("$.user.role", {"admin", nullptr}), R"({"user":{"role":"admin"}})",
       R"(field `$.user.role` value "admin" matches deny_values)"},
      {deny_v("$.user.role", {"admin", nullptr}), R"({"user":{"role":null}})",
       "field `$.user.role` value null matches deny_values"},
      {deny_v("$.user.role", {}), R"({"user":{"role":"admin"}})", std::nullopt},
      {deny_v("$.n", {json(2)}), R"({"n":2.0})", std::nullopt},
      // Locating the field.
      {c("user.role"), R"({"user":{"role":1}})", std::nullopt},
      {c("$.user.name"), R"({"user":{"role":1}})", "missing required constrained field `$.user.name`"},
      {c("$.items.0"), R"({"items":[{"id":1}]})", "missing required constrained field `$.items.0`"},
      {c("$.a.b"), R"({"a":"text"})", "missing required constrained field `$.a.b`"},
      {c("$..x"), R"({"":{"x":1}})", std::nullopt},  // an empty segment names an empty key
      {c("$a"), R"({"a":1})", std::nullopt},
      {allow("$", {json("x")}), R"("x")", std::nullopt},
      {allow("$.", {json("x")}), R"("y")", R"(field `$.` value "y" not in allow_values)"},
      {max("", 3), "4", "field `` value 4 exceeds max_number 3"},
      {c("$.x"), "[1,2]", "missing required constrained field `$.x`"},
  };
  for (const auto& k : cases) {
    const json body = json::parse(k.body);
    // One catch-all Allow rule with a single constraint, so a refusal can only come from that
    // constraint.
    const auto d = evaluate({rule({"*"}, "/", PolicyAction::Allow, 0, {k.constraint})}, "POST", "/", &body);
    const auto expected = k.reason ? deny(*k.reason, DenyKind::ConstraintFailed) : kAllow;
    EXPECT_EQ(d, expected) << k.constraint.json_path << " " << k.body << " → " << describe(d);
  }
}

TEST(PolicyConstraints, OrderAndBodyPresence) {
  // No number satisfies this constraint: allow_values leaves 5 and 50, the maximum rules out 50,
  // and deny_values rules out 5. Evaluation therefore stops here and the second constraint is
  // never reported. 0.5 breaks both the minimum and allow_values, and the expected text shows that
  // the minimum is checked first.
  BodyConstraint limit{"$.amount", 10.0, 1.0, std::vector<json>{json(5), json(50)}, std::vector<json>{json(5)}};
  BodyConstraint missing{"$.never", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const std::vector<PolicyRule> rules = {rule({"POST"}, "/pay", PolicyAction::Allow, 0, {limit, missing})};

  // No body: refused before any path is looked at.
  EXPECT_EQ(evaluate(rules, "POST", "/pay"), deny("request body required by policy constraint", DenyKind::ConstraintFailed));
  // A body that is a JSON null still is a body.
  const json null_body = nullptr;
  // The pointer is not null, so the check for a body passes, and the refusal comes from looking up
  // $.amount in a value that has no fields.
  EXPECT_EQ(evaluate(rules, "POST", "/pay", &null_body),
            deny("missing required constrained field `$.amount`", DenyKind::ConstraintFailed));

  struct Case { std::string body, reason; };
  const Case cases[] = {
      {R"({"amount":50})", "field `$.amount` value 50 exceeds max_number 10"},  // max before allow_values
      {R"({"amount":0.5})", "field `$.amount` value 0.5 below min_number 1"},
      {R"({"amount":7})", "field `$.amount` value 7 not in allow_values"},
      {R"({"amount":5})", "field `$.amount` value 5 matches deny_values"},
  };
  for (const auto& c : cases) {
    const json body = json::parse(c.body);
    EXPECT_EQ(evaluate(rules, "POST", "/pay", &body), deny(c.reason, DenyKind::ConstraintFailed)) << c.body;
  }
  // Constraints run before the rule's own action, and only the matched rule's.
  const json ok = json::parse(R"({"amount":3})");
  // An empty brace for an optional field means the check is absent, not an empty list. With amount
  // 3 and maximum 2 the first rule fails on its constraint, so the kind is ConstraintFailed, not
  // the RuleDenied its action would give.
  const std::vector<PolicyRule> deny_rules = {
      rule({"POST"}, "/pay", PolicyAction::Deny, 0, {BodyConstraint{"$.amount", 2.0, {}, {}, {}}}),
      rule({"POST"}, "/", PolicyAction::Allow)};
  EXPECT_EQ(evaluate(deny_rules, "POST", "/pay", &ok),
            deny("field `$.amount` value 3 exceeds max_number 2", DenyKind::ConstraintFailed));
  // No body is passed here, yet the request is allowed: the first rule's prefix does not match, so
  // its need for a body does not count.
  EXPECT_EQ(evaluate(deny_rules, "POST", "/other"), kAllow);
}

TEST(PolicyNumbers, PlainShortestDecimal) {
  struct Case { double v; std::string text; };
  // The text is the shortest decimal that reads back as the same double, written without an
  // exponent. Two inputs are rounded before they are formatted: 9007199254740993 has no double of
  // its own and becomes ...992, and the largest 64-bit integer becomes 2 to the power 64, one
  // higher than the integer itself.
  const Case cases[] = {
      {100, "100"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-3.75, "-3.75"},
      {0, "0"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {9007199254740993.0, "9007199254740992"},
      {static_cast<double>(std::numeric_limits<std::uint64_t>::max()), "18446744073709551616"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(gorv::policy::format_policy_number(c.v), c.text);
  // The smallest positive double. Only the two ends of its long text are checked: the leading
  // zeros show that no exponent is used, and the final 5 that no extra digits follow.
  const std::string tiny = gorv::policy::format_policy_number(5e-324);
  EXPECT_TRUE(tiny.starts_with("0.000")) << tiny;
  EXPECT_TRUE(tiny.ends_with("5")) << tiny;
  // The largest double is about 1.8 times 10 to the power 308, so its integer part has 309 digits;
  // the exact size leaves no room for a point or an exponent.
  EXPECT_EQ(gorv::policy::format_policy_number(1.7976931348623157e308).size(), 309u);
}

TEST(PolicyJsonEquality, NumbersDifferByKind) {
  struct Case { json a, b; bool equal; };
  // The library's own == treats 1 and 1.0 as equal; this function must not, at any depth, as
  // [1,[2]] against [1,[2.0]] shows. Among integers the value counts, not the storage: 1u equals
  // 1, but -1 differs from the largest unsigned value although both have the same 64 bits. Array
  // order matters and key order does not; a key holding null differs from a missing key.
  const Case cases[] = {
      {json(1), json(1.0), false},
      {json(1u), json(1), true},          // unsigned and signed integers of one value
      {json(-1), json(18446744073709551615u), false},
      {json(1.5), json(1.5), true},
      {json(0.0), json(-0.0), true},
      {json("1"), json(1), false},
      {json(true), json(1), false},
      {json(nullptr), json(nullptr), true},
      {json(nullptr), json::array(), false},
      {json::parse("[1,[2]]"), json::parse("[1,[2]]"), true},
      {json::parse("[1,[2]]"), json::parse("[1,[2.0]]"), false},
      {json::parse("[1,2]"), json::parse("[2,1]"), false},
      {json::parse(R"({"a":1,"b":"x"})"), json::parse(R"({"b":"x","a":1})"), true},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1.0})"), false},
      {json::object(), json::array(), false},
  };
  for (const auto& c : cases) {
    // Compared in both directions, because a kind check or a key lookup driven by one side alone
    // could give different answers when the operands are swapped.
    EXPECT_EQ(gorv::policy::json_strict_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(gorv::policy::json_strict_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(PolicyGrants, QualifyOnlyWhileActive) {
  const std::int64_t now = 1'700'000'000;
  const std::vector<PolicyRule> rules = {rule({"POST", "GET"}, "/v1/", PolicyAction::RequireApproval, 600)};
  // The baseline grant qualifies for the request used below; each case changes the field or pair
  // of fields it is about, so a failure points at that condition. Its expiry lies one second
  // ahead, the closest whole second that still counts: the "expires now" case shows that
  // expires_at must be greater than now.
  auto grant = [&](std::string id) {
    return PolicyGrant{std::move(id), kItem, {"post"}, "/v1/chat", std::nullopt, 0, now + 1, false};
  };
  // A grant that does not qualify leads back to this answer, not to a denial.
  const PolicyDecision approval{PolicyDecision::RequireApproval{600}};
  const PolicyDecision by_g{PolicyDecision::AllowedByGrant{"g"}};

  struct Case { const char* what; PolicyGrant g; PolicyDecision expected; };
  // With max_uses 3, a used_count of 2 qualifies and 3 does not; without max_uses the count is
  // ignored. Empty values work in opposite ways: an empty method list covers no method, while an
  // empty path prefix covers every path.
  std::vector<Case> cases;
  cases.push_back({"active", grant("g"), by_g});
  { auto g = grant("g"); g.expires_at = now; cases.push_back({"expires now", g, approval}); }
  { auto g = grant("g"); g.expires_at = now - 1; cases.push_back({"expired", g, approval}); }
  { auto g = grant("g"); g.revoked = true; cases.push_back({"revoked", g, approval}); }
  { auto g = grant("g"); g.item_id = kItem + " "; cases.push_back({"other item", g, approval}); }
  { auto g = grant("g"); g.max_uses = 3; g.used_count = 3; cases.push_back({"used up", g, approval}); }
  { auto g = grant("g"); g.max_uses = 3; g.used_count = 2; cases.push_back({"one use left", g, by_g}); }
  { auto g = grant("g"); g.used_count = 1'000'000; cases.push_back({"no use limit", g, by_g}); }
  { auto g = grant("g"); g.allowed_methods = {}; cases.push_back({"no methods", g, approval}); }
  { auto g = grant("g"); g.allowed_methods = {"*"}; cases.push_back({"any method", g, by_g}); }
  { auto g = grant("g"); g.allowed_methods = {"GET"}; cases.push_back({"other method", g, approval}); }
  { auto g = grant("g"); g.path_prefix = "/v1/chat/completions/x"; cases.push_back({"narrower path", g, approval}); }
  { auto g = grant("g"); g.path_prefix = ""; cases.push_back({"any path", g, by_g}); }
  for (const auto& c : cases) {
    // " Post " has to match the grant's "post" as well as the rule's "POST", so case and spaces
    // are evened out for grants too. The "narrower path" grant fails because its prefix is longer
    // than the requested path.
    const auto d = evaluate(rules, " Post ", "/v1/chat/completions", nullptr, {c.g}, now);
    EXPECT_EQ(d, c.expected) << c.what << " → " << describe(d);
  }

  // The first qualifying grant in list order wins; unusable ones are passed over.
  auto spent = grant("spent");
  spent.revoked = true;
  // All three cover the same request, so only the revoked flag and the list order decide. The
  // revoked one stands first to show that the search goes on past it.
  const std::vector<PolicyGrant> grants = {spent, grant("first"), grant("second")};
  EXPECT_EQ(evaluate(rules, "POST", "/v1/chat", nullptr, grants, now),
            (PolicyDecision{PolicyDecision::AllowedByGrant{"first"}}));
  // Grants never turn a plain allow or a deny rule into something else.
  const std::vector<PolicyRule> deny_rule = {rule({"*"}, "/", PolicyAction::Deny)};
  // The same grants cover this request as well, but the matched rule denies, and they are not
  // allowed to override that.
  EXPECT_EQ(evaluate(deny_rule, "POST", "/v1/chat", nullptr, grants, now),
            deny("denied by rule POST /", DenyKind::RuleDenied));
}
