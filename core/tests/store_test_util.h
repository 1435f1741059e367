// Helpers shared by the store tests: a private temporary folder per test and
// small SQL probes through the store's own connection.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/db.h"

namespace gorv::store::testing {

// Vaults are always opened inside a fresh folder: opening a file directly in
// the system temporary folder would restrict that folder to 0700.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gorv-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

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

}  // namespace gorv::store::testing
