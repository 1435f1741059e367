// Importing a 1,000-line .env file into a vault that already holds 10,000
// items: one snapshot of the index, then one put_item per API key and one for
// the bundle.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bench_support.h"
#include "crypto/secret_key.h"
#include "store/env_import.h"
#include "store/vault_store.h"

namespace {

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;

constexpr int kItems = 10'000;
constexpr int kLines = 1'000;
constexpr int kApiKeys = 200;  // the rest are plain variables in one bundle
const std::string kPassword = "bench master password";

struct Seed {
  std::filesystem::path dir;
  std::string path;
  std::string secret_key;
};

const Seed& seed() {
  static const Seed s = [] {
    Seed out;
    out.dir = bench::make_temp_dir("gorv-env-bench");
    out.path = (out.dir / "seed.db").string();
    out.secret_key = bench::seed_vault(out.path, "bench@example.com", kPassword, kItems, [](int i) {
                       ApiSecretPayload p;
                       p.title = "Existing " + std::to_string(i);
                       p.env_var = "EXISTING_" + std::to_string(i);
                       p.value = "value-" + std::to_string(i);
                       return p;
                     }).secret_key;
    return out;
  }();
  return s;
}

std::string env_file() {
  std::string text;
  const std::string openai = std::string("sk-") + "proj-";
  for (int i = 0; i < kLines; ++i) {
    const auto n = std::to_string(i);
    if (i < kApiKeys)
      text += "SERVICE_" + n + "_API_KEY=" + openai + n + "abcdefghijklmnop\n";
    else
      text += "SETTING_" + n + "=value-" + n + "  # comment\n";
  }
  return text;
}

void BM_ImportEnv1000Into10k(benchmark::State& state) {
  const auto text = env_file();
  const auto target = (seed().dir / "run.db").string();
  std::size_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::copy_vault_file(seed().path, target);
    auto store = VaultStore::open(target);
    auto key = crypto::SecretKey::parse(seed().secret_key);
    if (!store || !key || !store->unlock(kPassword, *key)) {
      state.SkipWithError("setup failed");
      return;
    }
    const auto vault = *store->default_personal_vault_id();
    state.ResumeTiming();
    auto r = import_dotenv_into_vault(*store, vault, text, "dev", "github.com/acme/app", "imported-env");
    if (!r) {
      state.SkipWithError("import failed");
      return;
    }
    writes += r->api_secrets.size() + 1;
  }
  state.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportEnv1000Into10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Re-importing a .env file of N recognised keys over the items its first
// import made: every key matches one item and replaces it. One lookup per key
// keeps this linear in the file; it was items x keys.
std::string keys_file(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) {
    const auto n = std::to_string(i);
    text += "SERVICE_" + n + "_API_KEY=sk-proj-" + n + "abcdefghijklmnop\n";
  }
  return text;
}

void reimport_keys(benchmark::State& state, int keys) {
  const auto dir = bench::make_temp_dir("gorv-env-reimport");
  const std::string first = (dir / "first.db").string();
  const std::string target = (dir / "run.db").string();
  const auto text = keys_file(keys);
  std::string secret_key;
  {
    auto seeded = bench::seed_vault(first, "bench@example.com", kPassword, 0, [](int) { return ApiSecretPayload{}; });
    secret_key = seeded.secret_key;
    const auto vault = *seeded.store.default_personal_vault_id();
    auto r = import_dotenv_into_vault(seeded.store, vault, text, "dev", "github.com/acme/app", "imported-env");
    if (!r || static_cast<int>(r->api_secrets.size()) != keys) return state.SkipWithError("first import failed");
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<VaultStore> store;
    bench::copy_vault_file(first, target);
    if (auto opened = VaultStore::open(target)) store.emplace(std::move(*opened));
    auto key = crypto::SecretKey::parse(secret_key);
    if (!store || !key || !store->unlock(kPassword, *key)) return state.SkipWithError("setup failed");
    const auto vault = *store->default_personal_vault_id();
    state.ResumeTiming();
    auto r = import_dotenv_into_vault(*store, vault, text, "dev", "github.com/acme/app", "imported-env");
    if (!r || r->api_secrets.empty() || !r->api_secrets.back().updated) return state.SkipWithError("re-import failed");
    state.PauseTiming();
    store.reset();  // closed, and the file let go of, untimed
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
void BM_ReimportEnv10kKeys(benchmark::State& state) { reimport_keys(state, 10'000); }
void BM_ReimportEnv20kKeys(benchmark::State& state) { reimport_keys(state, 20'000); }
BENCHMARK(BM_ReimportEnv10kKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReimportEnv20kKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
