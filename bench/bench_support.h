#pragma once

// What the benchmark programs share: the exported C functions of the built
// libgorv_ffi.so, loaded with dlopen as the app loads them, and the vault
// files they measure against, built once per run.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/secret_key.h"
#include "gorv_ffi.h"
#include "records/records.h"
#include "store/vault_store.h"

namespace gorv::bench {

struct FfiApi {
  GorvHandle* (*open)(const char*);
  char* (*call)(GorvHandle*, const char*);
  void (*close)(GorvHandle*);
  void (*free_string)(char*);
};

// Loaded on first use, once per process.
inline const FfiApi& ffi_api() {
  static const FfiApi loaded = [] {
    void* lib = dlopen(GORV_FFI_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(dlerror());
    FfiApi a{};
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "gorv_open"));
    a.call = reinterpret_cast<decltype(a.call)>(dlsym(lib, "gorv_call"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "gorv_close"));
    a.free_string = reinterpret_cast<decltype(a.free_string)>(dlsym(lib, "gorv_free_string"));
    if (!a.open || !a.call || !a.close || !a.free_string) throw std::runtime_error("missing export");
    return a;
  }();
  return loaded;
}

// One call, its reply copied out and the library's string freed.
inline std::string call_text(GorvHandle* h, const char* request) {
  char* reply = ffi_api().call(h, request);
  std::string text(reply);
  ffi_api().free_string(reply);
  return text;
}

// The timed loop of a bare round trip: the reply is freed unread, so only
// the library's own work and the crossing are measured.
inline void time_round_trips(benchmark::State& state, GorvHandle* h, const char* request) {
  for (auto _ : state) {
    char* reply = ffi_api().call(h, request);
    benchmark::DoNotOptimize(reply);
    ffi_api().free_string(reply);
  }
}

// A new, empty folder `<temp>/<prefix>-XXXXXX`.
inline std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A copy of the vault file `from` at `to`, replacing whatever was there
// (a stale WAL or shared-memory file beside `to` would be read as its own).
inline std::string copy_vault_file(const std::string& from, const std::string& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(to + suffix);
  std::filesystem::copy_file(from, to);
  return to;
}

inline crypto::SecretKey parse_secret_key(const std::string& formatted) {
  return std::move(*crypto::SecretKey::parse(formatted));
}

// The pieces the seeded vaults are mixed from; each program picks its mix and
// adds what its measure needs. `n` is the item's number as text.
inline records::LoginPayload seed_login(const std::string& n, std::vector<std::string> tags) {
  records::LoginPayload p;
  p.title = "Login " + n + " example.com";
  p.username = "user" + n + "@example.com";
  p.password = "pw-" + n + "-Zq9!xT4#kLm2";
  p.tags = std::move(tags);
  p.uris.push_back(records::LoginUri{"https://login" + n + ".example.com/", records::UriMatchMode::Domain});
  return p;
}

inline records::ApiSecretPayload seed_api_secret(const std::string& n) {
  records::ApiSecretPayload p;
  p.title = "API key " + n;
  p.value = "sk_live_" + n + "_4eC39HqLyjWDarjtT1zdp7dc";
  p.env_var = "SERVICE_" + n + "_KEY";
  p.allowed_hosts = {"api" + n + ".service.io"};
  return p;
}

// One of fifty repositories, so that a search for one hits many items.
inline records::GitRepoBinding seed_repo_binding(int i) {
  records::GitRepoBinding b;
  b.repo_id = "github.com/acme/repo" + std::to_string(i % 50);
  return b;
}

inline records::SecureNotePayload seed_note(const std::string& n, std::vector<std::string> tags, std::string_view text) {
  records::SecureNotePayload p;
  p.title = "Note " + n;
  p.tags = std::move(tags);
  p.markdown = "# Note " + n + "\n\n" + std::string(text);
  return p;
}

inline records::EnvBundlePayload seed_env_bundle(const std::string& n) {
  records::EnvBundlePayload p;
  p.title = "Env " + n;
  p.project = "project" + n;
  return p;
}

struct SeededStore {
  store::VaultStore store;
  std::string secret_key;  // formatted, as the user keeps it
};

// A new account in the vault file at `path`, filled with `count` items from
// make_item(i). When `empty_copy` is named, the account file is copied there
// (checkpointed first) before any item is added. The items go in one
// transaction only to build the file quickly; measured writes commit on
// their own. Throws on any failure.
template <class MakeItem>
SeededStore seed_vault(const std::string& path, std::string_view email, std::string_view password, int count,
                       MakeItem&& make_item, const std::string& empty_copy = {}) {
  auto opened = store::VaultStore::open(path);
  if (!opened) throw std::runtime_error("open failed");
  SeededStore out{std::move(*opened), {}};
  auto made = out.store.init_account(email, password, "bench", "linux");
  if (!made) throw std::runtime_error("init_account failed");
  out.secret_key = made->secret_key.to_formatted_string();
  if (!empty_copy.empty()) {
    (void)out.store.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(path, empty_copy);
  }
  const auto vault = out.store.default_personal_vault_id();
  if (!vault) throw std::runtime_error("no personal vault");
  (void)out.store.connection().exec("BEGIN");
  for (int i = 0; i < count; ++i) {
    if (!out.store.put_item(*vault, std::nullopt, records::ItemPayload(make_item(i))))
      throw std::runtime_error("put_item failed");
  }
  (void)out.store.connection().exec("COMMIT");
  return out;
}

}  // namespace gorv::bench
