// One test_policy decision without the audit write: an API secret with a few
// hosts and rules, the matching rule being the last one and carrying body
// constraints, so every step of the evaluation runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "policy/evaluator.h"

namespace {

using gorv::store::BodyConstraint;
using gorv::store::PolicyAction;
using gorv::store::PolicyRule;
using nlohmann::json;

void BM_TestPolicyDecision(benchmark::State& state) {
  const std::vector<std::string> hosts = {"https://api.openai.com", "api.anthropic.com:443", "generativelanguage.googleapis.com",
                                          "https://api.example.com/v1"};
  std::vector<PolicyRule> rules;
  rules.push_back({{"GET", "HEAD"}, "/v1/models", PolicyAction::Allow, 0, {}});
  rules.push_back({{"DELETE"}, "/v1/", PolicyAction::Deny, 0, {}});
  rules.push_back({{"PUT", "PATCH"}, "/v1/files", PolicyAction::RequireApproval, 300, {}});
  rules.push_back({{"post"},
                   "/v1/chat/completions",
                   PolicyAction::Allow,
                   0,
                   {BodyConstraint{"$.max_tokens", 4096.0, 1.0, std::nullopt, std::nullopt},
                    BodyConstraint{"$.model", std::nullopt, std::nullopt,
                                   std::vector<json>{"gpt-4o-mini", "gpt-4o", "o3-mini"}, std::nullopt},
                    BodyConstraint{"$.metadata.tier", std::nullopt, std::nullopt, std::nullopt,
                                   std::vector<json>{"admin", "root"}}}});
  const json body = json::parse(R"({"model":"gpt-4o","max_tokens":1024,"metadata":{"tier":"standard"},
      "messages":[{"role":"user","content":"Summarise the attached report in three bullet points."}]})");
  for (auto _ : state) {
    auto d = gorv::policy::PolicyEngine::evaluate_request("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", hosts, rules, "post",
                                                          "API.Example.com:443", "/v1/chat/completions", &body, {},
                                                          1'700'000'000);
    if (!d.is<gorv::policy::PolicyDecision::Allow>()) {
      state.SkipWithError("unexpected decision");
      break;
    }
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_TestPolicyDecision)->Unit(benchmark::kMicrosecond);

}  // namespace
