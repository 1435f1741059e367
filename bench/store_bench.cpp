// The vault store at 10,000 items: unlock (against one bare key derivation),
// the resident memory the unlocked index adds, a search over the list, and a
// single put_item (WAL, default synchronous).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "crypto/kdf.h"
#include "crypto/secret_key.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"

namespace {

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;

constexpr int kItems = 10'000;
const std::string kPassword = "bench master password";

ItemPayload item_for(int i) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0: {
      auto p = bench::seed_login(n, {"web", "personal"});
      if (i % 8 == 0) {
        TotpConfig t;
        t.secret_b32 = "JBSWY3DPEHPK3PXP";
        p.totp = t;
      }
      return p;
    }
    case 1: {
      auto p = bench::seed_api_secret(n);
      p.env = i % 3 == 0 ? "prod" : "dev";
      p.git_repos.push_back(bench::seed_repo_binding(i));
      return p;
    }
    case 2:
      return bench::seed_note(n, {"notes"}, "Some remembered text that is a little longer than a line.");
    default: {
      auto p = bench::seed_env_bundle(n);
      for (int k = 0; k < 3; ++k) p.entries.push_back(EnvEntry{"VAR_" + std::to_string(k), "value-" + n, true});
      return p;
    }
  }
}

struct Seed {
  std::filesystem::path dir;
  std::string path;
  std::string empty_path;  // the same account before any item was added
  std::string secret_key;
};

// Built once per run: a closed vault file with kItems items.
const Seed& seed() {
  static const Seed s = [] {
    Seed out;
    out.dir = bench::make_temp_dir("gorv-store-bench");
    out.path = (out.dir / "seed.db").string();
    out.empty_path = (out.dir / "empty.db").string();
    out.secret_key = bench::seed_vault(out.path, "bench@example.com", kPassword, kItems, item_for, out.empty_path).secret_key;
    return out;
  }();
  return s;
}

std::string fresh_copy(const std::string& name) { return bench::copy_vault_file(seed().path, (seed().dir / name).string()); }

crypto::SecretKey key() { return bench::parse_secret_key(seed().secret_key); }

long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The fixed cost inside every unlock: one derivation with the default settings.
void BM_DeriveAccountKeys(benchmark::State& state) {
  const auto k = key();
  const auto salt = crypto::SecretBytes32::random();
  for (auto _ : state) {
    auto keys = crypto::derive_account_keys(kPassword, k, "bench@example.com", salt,
                                            crypto::KdfParams::default_params());
    benchmark::DoNotOptimize(keys);
  }
}
// Compare the medians of these two: the machine is shared, and single runs of
// a 64 MiB derivation vary by more than the item-dependent part.
BENCHMARK(BM_DeriveAccountKeys)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);

void BM_Unlock10k(benchmark::State& state) {
  auto store = VaultStore::open(fresh_copy("unlock.db"));
  if (!store) {
    state.SkipWithError("open failed");
    return;
  }
  const auto k = key();
  for (auto _ : state) {
    state.PauseTiming();
    store->lock();
    state.ResumeTiming();
    auto r = store->unlock(kPassword, k);
    if (!r || store->unlocked_state()->index.size() != static_cast<std::size_t>(kItems)) {
      state.SkipWithError("unlock failed");
      break;
    }
  }
}
BENCHMARK(BM_Unlock10k)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);

// The same account with no items: Unlock10k minus this is what the items cost.
void BM_UnlockEmptyVault(benchmark::State& state) {
  auto store = VaultStore::open(seed().empty_path);
  const auto k = key();
  for (auto _ : state) {
    state.PauseTiming();
    store->lock();
    state.ResumeTiming();
    if (!store->unlock(kPassword, k)) {
      state.SkipWithError("unlock failed");
      break;
    }
  }
}
BENCHMARK(BM_UnlockEmptyVault)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);

// The item phase of an unlock on its own: every live row read, opened and
// parsed into a new index, with the vault keys of an unlock already done.
// Unlock10k less DeriveAccountKeys is the difference of two figures that each
// carry the derivation's spread (several ms on a shared machine); this one
// carries none of it.
void BM_UnlockItemPhase10k(benchmark::State& state) {
  auto store = VaultStore::open(fresh_copy("items.db"));
  if (!store || !store->unlock(kPassword, key())) {
    state.SkipWithError("unlock failed");
    return;
  }
  const VaultMap& vaults = store->unlocked_state()->vaults;
  for (auto _ : state) {
    auto index = detail::read_item_index(store->connection(), vaults);
    if (!index || index->size() != static_cast<std::size_t>(kItems)) {
      state.SkipWithError("item phase failed");
      break;
    }
    state.PauseTiming();  // dropping the index is the lock's cost, not the unlock's
    index = ItemIndex();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UnlockItemPhase10k)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(7);

// Resident growth from a locked store to an unlocked 10,000-item index,
// measured in a fresh process (this binary run with --unlock-rss), so that
// heap pages freed by the fixture's own index cannot hide the growth.
long measure_unlock_rss_child(const std::string& path, const std::string& secret_key) {
  auto store = VaultStore::open(path);
  auto k = crypto::SecretKey::parse(secret_key);
  if (!store || !k) return -1;
  const long before = rss_kib();
  if (!store->unlock(kPassword, *k)) return -1;
  return rss_kib() - before;
}

void BM_UnlockRssGrowthFreshProcess(benchmark::State& state) {
  long growth = -1;
  for (auto _ : state) {
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --unlock-rss " +
                            fresh_copy("memory.db") + " " + seed().secret_key;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr || std::fscanf(p, "%ld", &growth) != 1) growth = -1;
    if (p != nullptr) ::pclose(p);
  }
  if (growth < 0) state.SkipWithError("measurement failed");
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_UnlockRssGrowthFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Unlocked {
  VaultStore store;
};

Unlocked& unlocked() {
  static Unlocked* u = [] {
    auto store = VaultStore::open(fresh_copy("work.db"));
    if (!store || !store->unlock(kPassword, key())) std::abort();
    return new Unlocked{std::move(*store)};
  }();
  return *u;
}

void BM_ListSummariesSearch10k(benchmark::State& state) {
  auto& store = unlocked().store;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = store.list_summaries(std::string_view("repo7"), std::nullopt);
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ListSummariesSearch10k)->Unit(benchmark::kMillisecond);

void BM_ListSummariesAll10k(benchmark::State& state) {
  auto& store = unlocked().store;
  for (auto _ : state) {
    auto r = store.list_summaries(std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListSummariesAll10k)->Unit(benchmark::kMillisecond);

// Each put_item commits on its own (autocommit, WAL, default synchronous).
// The per-call median is reported beside the mean.
void BM_PutItemInto10k(benchmark::State& state) {
  auto& store = unlocked().store;
  const auto vault = *store.default_personal_vault_id();
  std::vector<double> us;
  int i = kItems;
  for (auto _ : state) {
    ItemPayload p = item_for(i++);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = store.put_item(vault, std::nullopt, std::move(p));
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError("put_item failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (!us.empty()) {
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    state.counters["median_us"] = us[us.size() / 2];
  }
}
BENCHMARK(BM_PutItemInto10k)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unlock-rss") {
    std::printf("%ld\n", measure_unlock_rss_child(argv[2], argv[3]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  seed();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(seed().dir, ec);
  return 0;
}
