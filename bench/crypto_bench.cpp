// Crypto core costs: the account derivation against a bare libargon2 run at
// the same settings, the envelope on 1 KiB, the strength report on 64 chars.
#include <benchmark/benchmark.h>

#include <argon2.h>

#include <array>
#include <string>

#include "crypto/aead.h"
#include "crypto/kdf.h"
#include "crypto/password.h"

using namespace gorv::crypto;

namespace {

const std::string kPassword = "correct horse battery staple";

void BM_DeriveAccountKeys(benchmark::State& state) {
  const auto sk = SecretKey::generate();
  const auto salt = SecretBytes32::random();
  const auto params = KdfParams::default_params();
  for (auto _ : state) {
    auto keys = derive_account_keys(kPassword, sk, "alice@example.com", salt, params);
    if (!keys) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_DeriveAccountKeys)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The floor: one libargon2 Argon2id run, 64 MiB, 3 passes, 4 lanes on one thread.
void BM_Argon2CtxDirect(benchmark::State& state) {
  std::array<std::uint8_t, 32> salt{}, out{};
  salt.fill(7);
  for (auto _ : state) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kPassword.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(kPassword.size());
    ctx.salt = salt.data();
    ctx.saltlen = salt.size();
    ctx.t_cost = 3;
    ctx.m_cost = 65536;
    ctx.lanes = 4;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2 failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Argon2CtxDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_EncryptAead1KiB(benchmark::State& state) {
  const auto key = SecretBytes32::random();
  const std::string plain(1024, 'p');
  const auto aad = item_aad("0190c6a2-7b1e-7c3d-8e4f-5a6b7c8d9e0f", "0190c6a2-7b1e-7c3d-8e4f-000000000001", 7, 1);
  for (auto _ : state) {
    auto env = encrypt_aead(key, plain, aad);
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_EncryptAead1KiB);

void BM_DecryptAead1KiB(benchmark::State& state) {
  const auto key = SecretBytes32::random();
  const std::string plain(1024, 'p');
  const auto aad = item_aad("0190c6a2-7b1e-7c3d-8e4f-5a6b7c8d9e0f", "0190c6a2-7b1e-7c3d-8e4f-000000000001", 7, 1);
  const auto env = encrypt_aead(key, plain, aad).value();
  for (auto _ : state) {
    auto out = decrypt_aead(key, env, aad);
    if (!out) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_DecryptAead1KiB);

void BM_PasswordStrength64Chars(benchmark::State& state) {
  const std::string pw = "Tr0ub4dour&3-correct-horse-battery-staple-qwerty-2024-xK9#mQ2$vL";
  const auto inputs = password_user_inputs(std::string_view("alice@example.com"));
  for (auto _ : state) {
    auto r = evaluate_password_strength(pw, inputs);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::to_string(pw.size()) + " chars");
}
BENCHMARK(BM_PasswordStrength64Chars)->Unit(benchmark::kMicrosecond);

}  // namespace
