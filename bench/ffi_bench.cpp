// Round trips through the exported C functions of the built libgorv_ffi.so,
// loaded with dlopen as the app loads it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gorv_ffi.h"
#include "records/records.h"

namespace {

using gorv::bench::call_text;
using gorv::bench::ffi_api;
using gorv::bench::time_round_trips;

std::filesystem::path fresh_dir(const char* tag) { return gorv::bench::make_temp_dir(std::string("gorv-bench-") + tag); }

// The reply text, after checking it is a success.
std::string call_ok(GorvHandle* h, const std::string& request) {
  std::string text = call_text(h, request.c_str());
  if (text.find(R"("ok":true)") == std::string::npos) throw std::runtime_error(request + " -> " + text);
  return text;
}

void BM_StatusRoundTrip(benchmark::State& state) {
  const auto dir = fresh_dir("status");
  GorvHandle* h = ffi_api().open((dir / "holdmere.db").c_str());
  call_ok(h, R"({"cmd":"status"})");
  time_round_trips(state, h, R"({"cmd":"status"})");
  ffi_api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatusRoundTrip);

// The envelope alone: read the request, take the lock, miss the table, write
// the error reply.
void BM_UnknownCommandRoundTrip(benchmark::State& state) {
  const auto dir = fresh_dir("unknown");
  GorvHandle* h = ffi_api().open((dir / "holdmere.db").c_str());
  time_round_trips(state, h, R"({"cmd":"no_such_command"})");
  ffi_api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UnknownCommandRoundTrip);

constexpr int kItems = 10'000;
constexpr const char* kPassword = "bench-master-password-Zq9!";

gorv::records::ItemPayload item_for(int i) {
  using namespace gorv::bench;
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      return seed_login(n, {"web", "personal"});
    case 1: {
      auto p = seed_api_secret(n);
      p.git_repos.push_back(seed_repo_binding(i));
      return p;
    }
    case 2:
      return seed_note(n, {"notes"}, "Some remembered text.");
    default: {
      auto p = seed_env_bundle(n);
      p.entries.push_back(gorv::records::EnvEntry{"VAR_" + n, "value-" + n, true});
      return p;
    }
  }
}

// A vault file with kItems items, built once per run through the store
// itself, then opened and unlocked through the C functions.
struct Unlocked10k {
  std::filesystem::path dir;
  GorvHandle* handle = nullptr;
  std::string error;
};

Unlocked10k make_unlocked(int items) {
  Unlocked10k out;
  out.dir = fresh_dir(std::to_string(items).c_str());
  const std::string path = (out.dir / "holdmere.db").string();
  std::string key;
  try {
    // Closed again before the library opens the file.
    key = gorv::bench::seed_vault(path, "bench@example.com", kPassword, items, item_for).secret_key;
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  out.handle = ffi_api().open(path.c_str());
  static std::vector<std::filesystem::path> to_remove;
  to_remove.push_back(out.dir);
  if (to_remove.size() == 1)
    std::atexit([] {
      for (const auto& d : to_remove) std::filesystem::remove_all(d);
    });
  call_ok(out.handle, std::string(R"({"cmd":"unlock","args":{"master_password":")") + kPassword +
                          R"(","secret_key":")" + key + R"("}})");
  return out;
}

const Unlocked10k& unlocked_10k() {
  static const Unlocked10k fixture = make_unlocked(kItems);
  return fixture;
}

const Unlocked10k& unlocked_100k() {
  static const Unlocked10k fixture = make_unlocked(10 * kItems);
  return fixture;
}

// status of an unlocked vault counts its items.
void BM_StatusUnlocked10k(benchmark::State& state) {
  const auto& f = unlocked_10k();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  call_ok(f.handle, R"({"cmd":"status"})");
  time_round_trips(state, f.handle, R"({"cmd":"status"})");
}
BENCHMARK(BM_StatusUnlocked10k);

// status while locked on a vault that holds an account: what the sign-in
// screen asks at start-up and after every lock.
void BM_StatusLockedAccount(benchmark::State& state) {
  const auto dir = fresh_dir("status-locked");
  const std::string path = (dir / "holdmere.db").string();
  try {
    gorv::bench::seed_vault(path, "bench@example.com", kPassword, 0, item_for);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  GorvHandle* h = ffi_api().open(path.c_str());
  call_ok(h, R"({"cmd":"status"})");
  time_round_trips(state, h, R"({"cmd":"status"})");
  ffi_api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatusLockedAccount);

// list_items of a 10,000-item vault, the reply built and written as text.
void BM_ListItems10k(benchmark::State& state) {
  const auto& f = unlocked_10k();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const std::string first = call_text(f.handle, R"({"cmd":"list_items"})");
  const bool ok = first.find(R"("ok":true)") != std::string::npos;
  const std::size_t bytes = first.size();
  if (!ok) return state.SkipWithError("list_items is not answered yet");
  time_round_trips(state, f.handle, R"({"cmd":"list_items"})");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListItems10k)->Unit(benchmark::kMillisecond);

// The vault page's search: every item's title, hosts and repository ids,
// over 10,000 and 100,000 items (a few hundred and a few thousand hits).
// Its time should grow with the item count, no faster.
void search_items(benchmark::State& state, const Unlocked10k& f) {
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const char* request = R"({"cmd":"list_items","args":{"query":"repo7"}})";
  const std::string first = call_text(f.handle, request);
  if (first.find(R"("ok":true)") == std::string::npos) return state.SkipWithError("search failed");
  time_round_trips(state, f.handle, request);
  state.counters["reply_bytes"] = static_cast<double>(first.size());
}
void BM_SearchItems10k(benchmark::State& state) { search_items(state, unlocked_10k()); }
void BM_SearchItems100k(benchmark::State& state) { search_items(state, unlocked_100k()); }
BENCHMARK(BM_SearchItems10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchItems100k)->Unit(benchmark::kMillisecond);

}  // namespace
