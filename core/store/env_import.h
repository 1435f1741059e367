// Importing a `.env` file into a vault of the unlocked store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/dotenv.h"
#include "store/vault_store.h"

namespace gorv::store {

struct ImportedSecretSummary {
  std::string title;
  std::vector<std::string> allowed_hosts;
  records::RiskTier risk_tier = records::RiskTier::Medium;
  bool updated = false;
};

struct ImportDotenvResult {
  std::vector<ImportedSecretSummary> api_secrets;
  std::size_t bundle_entries = 0;
};

// Without an id: holds exactly for unbound items. With one: some binding's
// repo_id equals it, ignoring ASCII case.
bool repo_binding_matches(const std::vector<records::GitRepoBinding>& bindings, const std::optional<std::string>& repo_id);

// Every recognised API key becomes (or refreshes) one API-secret item, all
// other variables one environment bundle "{project} ({env})". Re-importing
// the same file for the same repository and environment updates those items.
StoreResult<ImportDotenvResult> import_dotenv_into_vault(VaultStore& store, std::string_view vault_id,
                                                         std::string_view text, std::string_view env,
                                                         std::optional<std::string_view> repo_id,
                                                         std::string_view default_project);

}  // namespace gorv::store
