/*
 * Creates a vault file with one account through the library, hands out copies of it and checks the
 * shape of reply texts. The secret key is known only from the init_account reply, so create must
 * keep it for later unlocks.
 */
#include "support/seeded_vault.h"

#include <stdexcept>

namespace gorv::testing {

namespace fs = std::filesystem;

SeededVault SeededVault::create(const FfiApi& api) {
  // Static, so that the path in the returned seed stays valid after this function ends.
  static TempDir dir;
  SeededVault v;
  v.email = "seed@example.com";
  v.master_password = "Seeded vault passphrase 9931!";
  v.file = dir.path() / "seed.db";
  {
    // The inner scope closes the handle before the seed is returned, so copies start from a closed
    // file.
    FfiSession s(api, v.file.string());
    const nlohmann::json r = nlohmann::json::parse(s.call_text(
        nlohmann::json{{"cmd", "init_account"},
                       {"args", {{"email", v.email}, {"master_password", v.master_password}, {"device_name", "seed"}}}}
            .dump()));
    if (r.value("ok", false) != true) throw std::runtime_error("seeding the vault failed: " + r.dump());
    v.secret_key = r["data"]["secret_key"].get<std::string>();
  }
  return v;
}

std::string SeededVault::copy_to(const fs::path& dir, const std::string& name) const {
  const fs::path target = dir / name;
  fs::copy_file(file, target, fs::copy_options::overwrite_existing);
  // Committed pages may still sit in the -wal file.
  for (const char* side : {"-wal", "-shm"}) {
    if (fs::exists(file.string() + side))
      fs::copy_file(file.string() + side, target.string() + side, fs::copy_options::overwrite_existing);
  }
  return target.string();
}

bool is_envelope(const std::string& reply_text) {
  // With exceptions off, bad JSON gives a discarded value.
  const nlohmann::json r = nlohmann::json::parse(reply_text, nullptr, false);
  if (r.is_discarded() || !r.is_object() || r.size() != 2 || !r.contains("ok")) return false;
  if (r["ok"] == true) return r.contains("data") && r["data"].is_object();
  if (r["ok"] == false) return r.contains("error") && r["error"].is_string();
  return false;
}

}  // namespace gorv::testing
