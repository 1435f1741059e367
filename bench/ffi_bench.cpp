// Round trips through the exported C functions of the built libgorv_ffi.so,
// loaded with dlopen as the app loads it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "gorv_ffi.h"
#include "store/db.h"
#include "store/models.h"

namespace {

struct Api {
  GorvHandle* (*open)(const char*);
  char* (*call)(GorvHandle*, const char*);
  void (*close)(GorvHandle*);
  void (*free_string)(char*);
};

const Api& api() {
  static const Api loaded = [] {
    void* lib = dlopen(GORV_FFI_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(dlerror());
    Api a{};
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "gorv_open"));
    a.call = reinterpret_cast<decltype(a.call)>(dlsym(lib, "gorv_call"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "gorv_close"));
    a.free_string = reinterpret_cast<decltype(a.free_string)>(dlsym(lib, "gorv_free_string"));
    if (!a.open || !a.call || !a.close || !a.free_string) throw std::runtime_error("missing export");
    return a;
  }();
  return loaded;
}

std::filesystem::path fresh_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("gorv-bench-") + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The reply text, after checking it is a success.
std::string call_ok(GorvHandle* h, const std::string& request) {
  char* reply = api().call(h, request.c_str());
  std::string text(reply);
  api().free_string(reply);
  if (text.find(R"("ok":true)") == std::string::npos) throw std::runtime_error(request + " -> " + text);
  return text;
}

void BM_StatusRoundTrip(benchmark::State& state) {
  const auto dir = fresh_dir("status");
  GorvHandle* h = api().open((dir / "holdmere.db").c_str());
  call_ok(h, R"({"cmd":"status"})");
  for (auto _ : state) {
    char* reply = api().call(h, R"({"cmd":"status"})");
    benchmark::DoNotOptimize(reply);
    api().free_string(reply);
  }
  api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatusRoundTrip);

// The envelope alone: read the request, take the lock, miss the table, write
// the error reply.
void BM_UnknownCommandRoundTrip(benchmark::State& state) {
  const auto dir = fresh_dir("unknown");
  GorvHandle* h = api().open((dir / "holdmere.db").c_str());
  for (auto _ : state) {
    char* reply = api().call(h, R"({"cmd":"no_such_command"})");
    benchmark::DoNotOptimize(reply);
    api().free_string(reply);
  }
  api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UnknownCommandRoundTrip);

constexpr int kItems = 10'000;
constexpr const char* kPassword = "bench-master-password-Zq9!";

gorv::store::ItemPayload item_for(int i) {
  using namespace gorv::store;
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0: {
      LoginPayload p;
      p.title = "Login " + n + " example.com";
      p.username = "user" + n + "@example.com";
      p.password = "pw-" + n + "-Zq9!xT4#kLm2";
      p.tags = {"web", "personal"};
      p.uris.push_back(LoginUri{"https://login" + n + ".example.com/", UriMatchMode::Domain});
      return p;
    }
    case 1: {
      ApiSecretPayload p;
      p.title = "API key " + n;
      p.value = "sk_live_" + n + "_4eC39HqLyjWDarjtT1zdp7dc";
      p.env_var = "SERVICE_" + n + "_KEY";
      p.allowed_hosts = {"api" + n + ".service.io"};
      GitRepoBinding b;
      b.repo_id = "github.com/acme/repo" + std::to_string(i % 50);
      p.git_repos.push_back(b);
      return p;
    }
    case 2: {
      SecureNotePayload p;
      p.title = "Note " + n;
      p.tags = {"notes"};
      p.markdown = "# Note " + n + "\n\nSome remembered text.";
      return p;
    }
    default: {
      EnvBundlePayload p;
      p.title = "Env " + n;
      p.project = "project" + n;
      p.entries.push_back(EnvEntry{"VAR_" + n, "value-" + n, true});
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

const Unlocked10k& unlocked_10k() {
  static const Unlocked10k fixture = [] {
    Unlocked10k out;
    out.dir = fresh_dir("10k");
    const std::string path = (out.dir / "holdmere.db").string();
    std::string key;
    {
      auto store = gorv::store::VaultStore::open(path);
      if (!store) return out.error = "open failed", out;
      auto made = store->init_account("bench@example.com", kPassword, "bench", "linux");
      if (!made) return out.error = "init_account failed", out;
      key = made->secret_key.to_formatted_string();
      const auto vault = *store->default_personal_vault_id();
      // One transaction only to build the fixture quickly.
      (void)store->connection().exec("BEGIN");
      for (int i = 0; i < kItems; ++i) {
        if (!store->put_item(vault, std::nullopt, item_for(i))) return out.error = "put_item failed", out;
      }
      (void)store->connection().exec("COMMIT");
    }
    out.handle = api().open(path.c_str());
    static std::filesystem::path to_remove;
    to_remove = out.dir;
    std::atexit([] { std::filesystem::remove_all(to_remove); });
    call_ok(out.handle, std::string(R"({"cmd":"unlock","args":{"master_password":")") + kPassword +
                            R"(","secret_key":")" + key + R"("}})");
    return out;
  }();
  return fixture;
}

// status of an unlocked vault counts its items.
void BM_StatusUnlocked10k(benchmark::State& state) {
  const auto& f = unlocked_10k();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  call_ok(f.handle, R"({"cmd":"status"})");
  for (auto _ : state) {
    char* reply = api().call(f.handle, R"({"cmd":"status"})");
    benchmark::DoNotOptimize(reply);
    api().free_string(reply);
  }
}
BENCHMARK(BM_StatusUnlocked10k);

// list_items of a 10,000-item vault, the reply built and written as text.
void BM_ListItems10k(benchmark::State& state) {
  const auto& f = unlocked_10k();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  char* first = api().call(f.handle, R"({"cmd":"list_items"})");
  const bool ok = std::string_view(first).find(R"("ok":true)") != std::string_view::npos;
  const std::size_t bytes = std::string_view(first).size();
  api().free_string(first);
  if (!ok) return state.SkipWithError("list_items is not answered yet");
  for (auto _ : state) {
    char* reply = api().call(f.handle, R"({"cmd":"list_items"})");
    benchmark::DoNotOptimize(reply);
    api().free_string(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListItems10k)->Unit(benchmark::kMillisecond);

}  // namespace
