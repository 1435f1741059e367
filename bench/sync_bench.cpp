// Sync at 10,000 items: the full export, applying a pull of 10,000 new
// records on a second device, and joining the account on an empty device
// (against one bare key derivation, the join's fixed cost).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "crypto/kdf.h"
#include "crypto/secret_key.h"
#include "store/db.h"

namespace {

using namespace gorv;
using namespace gorv::store;

constexpr int kItems = 10'000;
const std::string kPassword = "bench master password";
const std::string kEmail = "bench@example.com";

ItemPayload item_for(int i) {
  const std::string n = std::to_string(i);
  switch (i % 3) {
    case 0: {
      LoginPayload p;
      p.title = "Login " + n + " example.com";
      p.username = "user" + n + "@example.com";
      p.password = "pw-" + n + "-Zq9!xT4#kLm2";
      p.tags = {"web"};
      p.uris.push_back(LoginUri{"https://login" + n + ".example.com/", UriMatchMode::Domain});
      return p;
    }
    case 1: {
      ApiSecretPayload p;
      p.title = "API key " + n;
      p.value = "sk_live_" + n + "_4eC39HqLyjWDarjtT1zdp7dc";
      p.env_var = "SERVICE_" + n + "_KEY";
      p.allowed_hosts = {"api" + n + ".service.io"};
      return p;
    }
    default: {
      SecureNotePayload p;
      p.title = "Note " + n;
      p.markdown = "# Note " + n + "\n\nSome remembered text that is a little longer than a line.";
      return p;
    }
  }
}

struct Seed {
  std::filesystem::path dir;
  std::string full_path;   // the account with kItems items
  std::string empty_path;  // the same account before any item was added
  std::string secret_key;
  SyncExportState exported;  // the full export of full_path
};

const Seed& seed() {
  static const Seed s = [] {
    Seed out;
    char tmpl[] = "/tmp/gorv-sync-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    out.dir = tmpl;
    out.full_path = (out.dir / "full.db").string();
    auto store = VaultStore::open(out.full_path);
    if (!store) std::abort();
    auto made = store->init_account(kEmail, kPassword, "bench", "linux");
    if (!made) std::abort();
    out.secret_key = made->secret_key.to_formatted_string();
    (void)store->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    out.empty_path = (out.dir / "empty.db").string();
    std::filesystem::copy_file(out.full_path, out.empty_path);
    const auto vault = *store->default_personal_vault_id();
    // One transaction only to build the fixture quickly.
    (void)store->connection().exec("BEGIN");
    for (int i = 0; i < kItems; ++i)
      if (!store->put_item(vault, std::nullopt, item_for(i))) std::abort();
    (void)store->connection().exec("COMMIT");
    auto exp = store->export_sync_state(true);
    if (!exp || exp->items.size() != static_cast<std::size_t>(kItems)) std::abort();
    out.exported = std::move(*exp);
    return out;
  }();
  return s;
}

crypto::SecretKey key() { return std::move(*crypto::SecretKey::parse(seed().secret_key)); }

std::string copy_of(const std::string& from, const std::string& name) {
  const auto target = (seed().dir / name).string();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(target + suffix);
  std::filesystem::copy_file(from, target);
  return target;
}

void BM_DeriveAccountKeys(benchmark::State& state) {
  const auto k = key();
  const auto salt = crypto::SecretBytes32::random();
  for (auto _ : state) {
    auto keys = crypto::derive_account_keys(kPassword, k, kEmail, salt, crypto::KdfParams::default_params());
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_DeriveAccountKeys)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

void BM_ExportAll10k(benchmark::State& state) {
  auto store = VaultStore::open(copy_of(seed().full_path, "export.db"));
  if (!store || !store->unlock(kPassword, key())) {
    state.SkipWithError("unlock failed");
    return;
  }
  for (auto _ : state) {
    auto exp = store->export_sync_state(true);
    if (!exp || exp->items.size() != static_cast<std::size_t>(kItems)) {
      state.SkipWithError("export failed");
      break;
    }
    benchmark::DoNotOptimize(exp);
  }
}
BENCHMARK(BM_ExportAll10k)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

// A second device of the account, with none of the items yet, pulls all of
// them: every record is decrypted, written and indexed.
void BM_ApplyPull10kNew(benchmark::State& state) {
  const auto k = key();
  const auto& exp = seed().exported;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<VaultStore> store;
    if (auto opened = VaultStore::open(copy_of(seed().empty_path, "apply.db"))) store.emplace(std::move(*opened));
    if (!store || !store->unlock(kPassword, k)) {
      state.SkipWithError("unlock failed");
      break;
    }
    state.ResumeTiming();
    auto r = store->apply_remote_sync_items(exp.vaults, exp.items, 1, "bench");
    if (!r || r->applied != static_cast<std::uint64_t>(kItems)) {
      state.SkipWithError("apply failed");
      break;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyPull10kNew)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// The same pull applied again: every record matches its row.
void BM_ApplyPull10kUnchanged(benchmark::State& state) {
  auto store = VaultStore::open(copy_of(seed().full_path, "again.db"));
  if (!store || !store->unlock(kPassword, key())) {
    state.SkipWithError("unlock failed");
    return;
  }
  const auto& exp = seed().exported;
  for (auto _ : state) {
    auto r = store->apply_remote_sync_items(exp.vaults, exp.items, 1, "bench");
    if (!r || r->applied != 0) {
      state.SkipWithError("apply failed");
      break;
    }
  }
}
BENCHMARK(BM_ApplyPull10kUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

void BM_Join10k(benchmark::State& state) {
  const auto k = key();
  const auto& exp = seed().exported;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = (seed().dir / ("join" + std::to_string(round++) + ".db")).string();
    std::optional<VaultStore> store;
    if (auto opened = VaultStore::open(path)) store.emplace(std::move(*opened));
    if (!store) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();
    auto n = store->import_remote_account_bundle(exp.bundle, exp.vaults, exp.items, 7, kPassword, k, "bench",
                                                 "linux", std::nullopt);
    if (!n || *n != static_cast<std::uint64_t>(kItems)) {
      state.SkipWithError("join failed");
      break;
    }
    state.PauseTiming();
    store.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Join10k)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
