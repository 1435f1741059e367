// Payload byte forms: unlock decrypts and reads every item, so the read is on
// the unlock path; the write happens on every save.
#include <benchmark/benchmark.h>

#include <string>

#include "records/records.h"

using namespace gorv::records;

namespace {

// Measures turning item payloads into bytes and back, for a login and for a larger API secret with
// nested repository bindings, rules and a body constraint. Each benchmark pairs one sample builder
// with one of two shared loops: read_bytes serialises once up front and then times only parsing,
// while write_bytes times only serialising.
ItemPayload typical_login() {
  LoginPayload p;
  p.title = "GitHub";
  p.tags = {"dev", "work"};
  p.username = "octocat@example.com";
  p.password = "c0rrect-h0rse-battery-staple!";
  p.uris = {{"https://github.com/login", UriMatchMode::Domain}};
  p.totp = TotpConfig{.secret_b32 = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI", .issuer = "GitHub", .account = "octocat"};
  p.notes = "recovery codes in the safe";
  return p;
}

ItemPayload typical_api_secret() {
  ApiSecretPayload p;
  p.title = "OpenAI production key";
  p.env = "prod";
  p.tags = {"ai", "billing"};
  p.value = "sk-proj-4f9a1c2b7d8e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a";
  p.env_var = "OPENAI_API_KEY";
  p.inject_mode = InjectMode::Header;
  p.header_name = "Authorization";
  p.header_prefix = "Bearer ";
  p.allowed_hosts = {"api.openai.com"};
  p.risk_tier = RiskTier::High;
  p.git_repos = {{"github.com/acme/app", {{"main", "prod"}, {"develop", "dev"}}, "proxy_placeholder"}};
  BodyConstraint c;
  c.json_path = "$.max_tokens";
  c.max_number = 4096;
  p.rules = {PolicyRule{{"POST"}, "/v1/chat/completions", PolicyAction::RequireApproval, 300, {c}},
             PolicyRule{{"GET"}, "/v1/models", PolicyAction::Allow, 0, {}}};
  return p;
}

void read_bytes(benchmark::State& state, const ItemPayload& p) {
  const auto bytes = p.to_bytes();
  // The view points into bytes and owns nothing, so bytes has to stay alive and unchanged for the
  // whole loop.
  const std::string_view view = gorv::common::view(bytes);
  for (auto _ : state) {
    auto r = ItemPayload::from_bytes(view);
    benchmark::DoNotOptimize(r);
    if (!r) state.SkipWithError("read failed");
  }
  // The library expects the total over all iterations, not the size of one pass: 1,000 iterations
  // over 300 bytes are reported as 300,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * view.size()));
  state.counters["bytes"] = static_cast<double>(view.size());
}

void write_bytes(benchmark::State& state, const ItemPayload& p) {
  // Kept outside the loop because each buffer dies with its iteration. The payload never changes,
  // so the last size holds for every pass.
  std::size_t n = 0;
  for (auto _ : state) {
    auto b = p.to_bytes();
    n = b.size();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The temporary payload lives until the call returns, so it is built once per run and outside the
// timed loop.
void BM_LoginReadBytes(benchmark::State& s) { read_bytes(s, typical_login()); }
void BM_ApiSecretReadBytes(benchmark::State& s) { read_bytes(s, typical_api_secret()); }
void BM_LoginWriteBytes(benchmark::State& s) { write_bytes(s, typical_login()); }
void BM_ApiSecretWriteBytes(benchmark::State& s) { write_bytes(s, typical_api_secret()); }

}  // namespace

BENCHMARK(BM_LoginReadBytes);
BENCHMARK(BM_ApiSecretReadBytes);
BENCHMARK(BM_LoginWriteBytes);
BENCHMARK(BM_ApiSecretWriteBytes);
