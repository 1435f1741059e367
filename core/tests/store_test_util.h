// Helpers shared by the store tests: a private temporary folder per test and
// small SQL probes through the store's own connection.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "crypto/secret_key.h"
#include "store/sqlite.h"
#include "store/vault_store.h"
#include "support/temp_dir.h"

namespace gorv::store::testing {

using gorv::testing::TempDir;

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 0777;
}

// Runs a query that yields one integer.
inline std::int64_t scalar(VaultStore& store, const std::string& sql) {
  auto st = store.connection().prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().to_string();
    return -1;
  }
  auto row = st->step();
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": no row";
    return -1;
  }
  auto v = st->col_int(0);
  if (!v) {
    ADD_FAILURE() << sql << ": " << v.error().to_string();
    return -1;
  }
  return *v;
}

// The same, read through a plain SQLite connection of its own beside the store
// that holds the file: what is really in the file, not only in the store's view.
inline std::int64_t scalar_in_file(const std::string& path, const std::string& sql) {
  auto conn = sql::Connection::open(path, SQLITE_OPEN_READONLY);
  if (!conn) {
    ADD_FAILURE() << "open " << path << ": " << conn.error().to_string();
    return -1;
  }
  auto st = conn->prepare(sql);
  if (!st || !*st->step()) {
    ADD_FAILURE() << sql << ": no row";
    return -1;
  }
  auto v = st->col_int(0);
  return v ? *v : -1;
}

inline void exec_sql(VaultStore& store, const char* sql) {
  auto r = store.connection().exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
}

inline VaultStore open_store(const std::string& path) {
  auto s = VaultStore::open(path);
  if (!s) {
    ADD_FAILURE() << "open " << path << ": " << s.error().to_string();
    std::abort();
  }
  return std::move(*s);
}

// One account per test binary: every key derivation costs 64 MiB and a good
// part of a second, so tests copy this closed vault file instead of making
// their own account.
struct SeedAccount {
  std::string path;
  std::string typed_email = " Alice@Example.COM ";
  std::string email = "alice@example.com";
  std::string password = "correct horse battery staple";
  std::string secret_key;
  std::string account_id;
};

inline const SeedAccount& seed_account() {
  static TempDir dir;
  static const SeedAccount seed = [] {
    SeedAccount s;
    s.path = dir.file("seed.db");
    auto store = open_store(s.path);
    auto made = store.init_account(s.typed_email, s.password, "test-device", "linux");
    if (!made) {
      ADD_FAILURE() << "init_account: " << made.error().to_string();
      std::abort();
    }
    s.secret_key = made->secret_key.to_formatted_string();
    s.account_id = made->account_id;
    return s;
  }();
  return seed;
}

inline crypto::SecretKey seed_secret_key() {
  auto k = crypto::SecretKey::parse(seed_account().secret_key);
  if (!k) std::abort();
  return std::move(*k);
}

// A locked store on a fresh copy of the seed account's file.
inline VaultStore copy_of_seed(const TempDir& into, const std::string& name = "v.db") {
  const auto target = into.file(name);
  std::filesystem::copy_file(seed_account().path, target, std::filesystem::copy_options::overwrite_existing);
  return open_store(target);
}

inline VaultStore unlocked_copy_of_seed(const TempDir& into, const std::string& name = "v.db") {
  auto store = copy_of_seed(into, name);
  auto r = store.unlock(seed_account().password, seed_secret_key());
  if (!r) {
    ADD_FAILURE() << "unlock: " << r.error().to_string();
    std::abort();
  }
  return store;
}

// Small payload builders: only the fields the store looks at.
inline records::ItemPayload make_login(std::string title, std::string username = "user",
                              std::vector<std::string> tags = {}, bool with_totp = false) {
  records::LoginPayload p;
  p.title = std::move(title);
  p.username = std::move(username);
  p.password = "hunter2";
  p.tags = std::move(tags);
  if (with_totp) {
    records::TotpConfig t;
    t.secret_b32 = "JBSWY3DPEHPK3PXP";
    t.issuer = "Example";
    p.totp = t;
  }
  return p;
}

inline std::vector<records::GitRepoBinding> bindings(std::vector<std::string> repo_ids) {
  std::vector<records::GitRepoBinding> out;
  for (auto& r : repo_ids) {
    records::GitRepoBinding b;
    b.repo_id = std::move(r);
    out.push_back(std::move(b));
  }
  return out;
}

inline records::ItemPayload make_api_secret(std::string title, std::string env = "dev", std::vector<std::string> hosts = {},
                                   std::vector<std::string> repos = {}) {
  records::ApiSecretPayload p;
  p.title = std::move(title);
  p.env = std::move(env);
  p.value = "sk-test";
  p.allowed_hosts = std::move(hosts);
  p.git_repos = bindings(std::move(repos));
  return p;
}

inline records::ItemPayload make_oauth(std::string title, std::vector<std::string> hosts = {},
                              std::vector<std::string> repos = {}) {
  records::OAuthCredentialPayload p;
  p.title = std::move(title);
  p.access_token = "at";
  p.allowed_hosts = std::move(hosts);
  p.git_repos = bindings(std::move(repos));
  return p;
}

inline records::ItemPayload make_env_bundle(std::string title, std::string env = "dev", std::vector<std::string> repos = {}) {
  records::EnvBundlePayload p;
  p.title = std::move(title);
  p.env = std::move(env);
  p.git_repos = bindings(std::move(repos));
  return p;
}

inline records::ItemPayload make_note(std::string title, std::vector<std::string> tags = {}) {
  records::SecureNotePayload p;
  p.title = std::move(title);
  p.tags = std::move(tags);
  p.markdown = "body";
  return p;
}

inline records::ItemPayload make_ssh(std::string title) {
  records::SshKeyPayload p;
  p.title = std::move(title);
  p.private_key = "-----BEGIN-----";
  return p;
}

inline records::ItemPayload make_passkey(std::string title) {
  records::PasskeyPayload p;
  p.title = std::move(title);
  return p;
}

}  // namespace gorv::store::testing
