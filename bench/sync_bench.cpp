// Sync at 10,000 items: the full export, applying a pull of 10,000 new
// records on a second device, and joining the account on an empty device
// (against one bare key derivation, the join's fixed cost).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_support.h"
#include "crypto/kdf.h"
#include "crypto/secret_key.h"
#include "store/vault_store.h"

namespace {

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;

// Every check below compares against this count: the seed export, the records applied and the
// records joined. The "10k" in the benchmark names is plain text and does not follow a change
// here.
constexpr int kItems = 10'000;
const std::string kPassword = "bench master password";
const std::string kEmail = "bench@example.com";

// Picks the kind by i % 3: 0 gives a login, 1 an API secret, 2 a note. Over 0..9,999 that makes
// 3,334 logins, 3,333 secrets and 3,333 notes.
ItemPayload item_for(int i) {
  const std::string n = std::to_string(i);
  switch (i % 3) {
    case 0:
      return bench::seed_login(n, {"web"});
    case 1:
      return bench::seed_api_secret(n);
    default:
      return bench::seed_note(n, {}, "Some remembered text that is a little longer than a line.");
  }
}

struct Seed {
  std::filesystem::path dir;
  std::string full_path;   // the account with kItems items
  std::string empty_path;  // the same account before any item was added
  std::string secret_key;
  SyncExportState exported;  // the full export of full_path
};

// Built on the first call and shared by every benchmark after it. Each benchmark reaches it before
// its timing loop starts, so the cost of seeding is never part of a figure.
const Seed& seed() {
  static const Seed s = [] {
    Seed out;
    out.dir = bench::make_temp_dir("gorv-sync-bench");
    out.full_path = (out.dir / "full.db").string();
    out.empty_path = (out.dir / "empty.db").string();
    auto seeded = bench::seed_vault(out.full_path, kEmail, kPassword, kItems, item_for, out.empty_path);
    out.secret_key = seeded.secret_key;
    auto exp = seeded.store.export_sync_state(true);
    // No benchmark could mean anything with a short export, so the whole process stops here.
    if (!exp || exp->items.size() != static_cast<std::size_t>(kItems)) std::abort();
    out.exported = std::move(*exp);
    return out;
  }();
  return s;
}

crypto::SecretKey key() { return bench::parse_secret_key(seed().secret_key); }

// Benchmarks open a copy, never the seed file itself, so what one of them writes cannot change the
// start of another.
std::string copy_of(const std::string& from, const std::string& name) {
  return bench::copy_vault_file(from, (seed().dir / name).string());
}

void BM_DeriveAccountKeys(benchmark::State& state) {
  const auto k = key();
  // One salt serves the whole run; only the derivation is inside the loop.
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
    // The result is freed at the end of each pass with the clock running, so releasing 10,000
    // items counts towards the time.
    auto exp = store->export_sync_state(true);
    if (!exp || exp->items.size() != static_cast<std::size_t>(kItems)) {
      state.SkipWithError("export failed");
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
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
    // Copying the file, opening it and unlocking are kept off the clock, so the figure is the
    // apply call alone.
    state.PauseTiming();
    std::optional<VaultStore> store;
    if (auto opened = VaultStore::open(copy_of(seed().empty_path, "apply.db"))) store.emplace(std::move(*opened));
    if (!store || !store->unlock(kPassword, k)) {
      state.SkipWithError("unlock failed");
      break;
    }
    state.ResumeTiming();
    auto r = store->apply_remote_sync_items(exp.vaults, exp.items, 1, "bench");
    // Expects all 10,000 to be applied. A record already present from an earlier round would not
    // be new, and the count would fall short.
    if (!r || r->applied != static_cast<std::uint64_t>(kItems)) {
      state.SkipWithError("apply failed");
      break;
    }
    state.PauseTiming();
    // Destroys the store while the clock is stopped. Left to the end of the loop body, it would be
    // closed after ResumeTiming and be counted.
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyPull10kNew)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// The same pull applied again: every record matches its row.
void BM_ApplyPull10kUnchanged(benchmark::State& state) {
  // One store serves all rounds, because a pull that applies nothing leaves the next round the
  // same starting point.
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
    // Each join gets its own path: join0.db, join1.db and so on. The counter restarts at 0 with
    // each repetition, which works because a finished round deletes its files.
    const auto path = (seed().dir / ("join" + std::to_string(round++) + ".db")).string();
    std::optional<VaultStore> store;
    if (auto opened = VaultStore::open(path)) store.emplace(std::move(*opened));
    if (!store) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();
    // The store is not unlocked first: the password and secret key go into this call, so the key
    // derivation is part of the measured time.
    auto n = store->import_remote_account_bundle(exp.bundle, exp.vaults, exp.items, 7, kPassword, k, "bench",
                                                 "linux", std::nullopt);
    if (!n || *n != static_cast<std::uint64_t>(kItems)) {
      state.SkipWithError("join failed");
      break;
    }
    state.PauseTiming();
    store.reset();
    // Removes the database and SQLite's two side files, for example join0.db, join0.db-wal and
    // join0.db-shm. This comes after the reset, once the store is gone; a side file that does not
    // exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Join10k)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
