// One test_policy decision without the audit write: an API secret with a few
// hosts and rules, the matching rule being the last one and carrying body
// constraints, so every step of the evaluation runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "policy/evaluator.h"

namespace {

using gorv::records::BodyConstraint;
using gorv::records::PolicyAction;
using gorv::records::PolicyRule;
using nlohmann::json;

// Times a policy decision at two depths. The first benchmark calls the evaluator directly with
// hosts, rules and a parsed body held in memory; the second sends a request through the command
// handler, backed by a store in a temporary directory that holds one API secret. Both prepare
// their input before the timed loop, so set-up is not in the figures. Both also check the decision
// in every iteration and stop with an error when it is not the expected one, since a wrong outcome
// would mean that another path was being timed.
void BM_TestPolicyDecision(benchmark::State& state) {
  // The request names "API.Example.com:443", so only the last entry can match, and only after
  // letter case, scheme, path and the default port have been evened out.
  const std::vector<std::string> hosts = {"https://api.openai.com", "api.anthropic.com:443", "generativelanguage.googleapis.com",
                                          "https://api.example.com/v1"};
  std::vector<PolicyRule> rules;
  // The request is a post to /v1/chat/completions. This rule misses on method and path; the DELETE
  // rule covers the path through its /v1/ prefix but misses on method; the third misses on both.
  rules.push_back({{"GET", "HEAD"}, "/v1/models", PolicyAction::Allow, 0, {}});
  rules.push_back({{"DELETE"}, "/v1/", PolicyAction::Deny, 0, {}});
  rules.push_back({{"PUT", "PATCH"}, "/v1/files", PolicyAction::RequireApproval, 300, {}});
  // The body below meets all three constraints: 1024 lies between 1 and 4096, "gpt-4o" is in the
  // list of accepted models, and "standard" is not among the refused tiers. Changing one of these
  // values can turn the expected Allow into an error.
  rules.push_back({{"post"},
                   "/v1/chat/completions",
                   PolicyAction::Allow,
                   0,
                   {BodyConstraint{"$.max_tokens", 4096.0, 1.0, std::nullopt, std::nullopt},
                    BodyConstraint{"$.model", std::nullopt, std::nullopt,
                                   std::vector<json>{"gpt-4o-mini", "gpt-4o", "o3-mini"}, std::nullopt},
                    BodyConstraint{"$.metadata.tier", std::nullopt, std::nullopt, std::nullopt,
                                   std::vector<json>{"admin", "root"}}}});
  // Parsed once, outside the loop, so reading JSON text is not part of the measured cost.
  const json body = json::parse(R"({"model":"gpt-4o","max_tokens":1024,"metadata":{"tier":"standard"},
      "messages":[{"role":"user","content":"Summarise the attached report in three bullet points."}]})");
  for (auto _ : state) {
    auto d = gorv::policy::PolicyEngine::evaluate_request("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", hosts, rules, "post",
                                                          "API.Example.com:443", "/v1/chat/completions", &body, {},
                                                          1'700'000'000);
    if (!d.is<gorv::policy::PolicyDecision::Allow>()) {
      state.SkipWithError("unexpected decision");
      // SkipWithError only marks the run as failed; leaving the loop is up to the caller.
      break;
    }
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_TestPolicyDecision)->Unit(benchmark::kMicrosecond);

}  // namespace

// The whole command on a real unlocked store, minus the audit write: the
// request lands on a require-approval rule, which writes no row.
#include <unistd.h>

#include <filesystem>

#include "ffi/commands.h"
#include "store/vault_store.h"

namespace {

void BM_TestPolicyCommand(benchmark::State& state) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/gorv-policy-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string dir = tmpl;
  const std::string db_path = dir + "/holdmere.db";
  {
    auto store = gorv::store::VaultStore::open(db_path);
    const bool ready =
        store && store->init_account("bench@example.com", "correct horse battery staple 42", "Bench", "linux");
    // A failed open or account set-up is turned into an error value here, so the single check
    // below covers all three steps. The error's kind is never read.
    auto vault = ready ? store->default_personal_vault_id() : std::unexpected(gorv::records::StoreError::vault_locked());
    if (!vault) {
      state.SkipWithError("vault setup failed");
      std::filesystem::remove_all(dir);
      return;
    }
    gorv::records::ApiSecretPayload api;
    api.title = "OpenAI";
    api.value = "sk-bench";
    api.env_var = "OPENAI_API_KEY";
    api.allowed_hosts = {"https://api.openai.com", "api.example.com"};
    // With the arguments below, the first two rules miss on method. The third matches: "post"
    // against POST, /v1/chat as a prefix of the path, and 512 within 1 to 4096.
    api.rules = {PolicyRule{{"GET"}, "/v1/models", PolicyAction::Allow, 0, {}},
                 PolicyRule{{"DELETE"}, "/v1/", PolicyAction::Deny, 0, {}},
                 PolicyRule{{"POST"}, "/v1/chat", PolicyAction::RequireApproval, 900,
                            {BodyConstraint{"$.max_tokens", 4096.0, 1.0, std::nullopt, std::nullopt}}}};
    auto id = store->put_item(*vault, std::nullopt, std::move(api));
    if (!id) {
      state.SkipWithError("put_item failed");
      std::filesystem::remove_all(dir);
      return;
    }
    gorv::ffi::CommandContext ctx{*store, db_path};
    const json args = {{"item_id", *id},
                       {"method", "post"},
                       {"target_host", "api.openai.com:443"},
                       {"path", "/v1/chat/completions"},
                       {"body_json", {{"model", "gpt-4o"}, {"max_tokens", 512}}}};
    for (auto _ : state) {
      auto r = gorv::ffi::cmd_test_policy(ctx, args);
      // The reply is tested before it is dereferenced; a failed command has no "decision" to read.
      if (!r || (*r)["decision"] != "require_approval") {
        state.SkipWithError("unexpected reply");
        break;
      }
      benchmark::DoNotOptimize(r);
    }
  }
  // The store went out of scope with the block above, so it no longer holds the database when the
  // directory goes.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TestPolicyCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
