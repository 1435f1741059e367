#include "store/env_import.h"

#include <unordered_map>
#include <vector>

#include "common/text.h"

namespace gorv::store {

bool repo_binding_matches(const std::vector<records::GitRepoBinding>& bindings, const std::optional<std::string>& repo_id) {
  if (!repo_id) return bindings.empty();
  for (const auto& b : bindings)
    if (common::ascii_iequals(b.repo_id, *repo_id)) return true;
  return false;
}

namespace {

// Among several qualifying items the smallest id wins, so repeated imports
// always refresh the same one.
const IndexedItem* smaller_id(const IndexedItem* best, const IndexedItem& item) {
  return best == nullptr || item.item_id < best->item_id ? &item : best;
}

// The API-secret items of the target vault by environment and variable name,
// gathered in one pass: each key of the file is then one lookup instead of a
// pass over every item.
class SecretsByName {
 public:
  SecretsByName(const ItemIndex& index, std::string_view vault_id) {
    for (const auto& [id, item] : index) {
      if (item.vault_id != vault_id) continue;
      const auto* p = item.payload.get_if<records::ApiSecretPayload>();
      if (p != nullptr) by_name_[key(p->env, p->env_var)].push_back(&item);
    }
  }

  const IndexedItem* match(const records::ApiSecretPayload& secret, const std::optional<std::string>& repo) const {
    const auto found = by_name_.find(key(secret.env, secret.env_var));
    if (found == by_name_.end()) return nullptr;
    const IndexedItem* best = nullptr;
    for (const IndexedItem* item : found->second)
      if (repo_binding_matches(item->payload.get_if<records::ApiSecretPayload>()->git_repos, repo)) best = smaller_id(best, *item);
    return best;
  }

 private:
  // Both compared exactly; the length prefix keeps the pair unambiguous.
  static std::string key(std::string_view env, std::string_view env_var) {
    return std::to_string(env.size()) + ":" + std::string(env) + std::string(env_var);
  }
  std::unordered_map<std::string, std::vector<const IndexedItem*>> by_name_;
};

}  // namespace

StoreResult<ImportDotenvResult> import_dotenv_into_vault(VaultStore& store, std::string_view vault_id,
                                                         std::string_view text, std::string_view env,
                                                         std::optional<std::string_view> repo_id,
                                                         std::string_view default_project) {
  const std::optional<std::string> repo = import::normalize_repo_id(repo_id);
  auto parsed = import::parse_and_classify_dotenv(text, env, repo ? std::optional<std::string_view>(*repo) : std::nullopt);
  if (!store.is_unlocked()) return std::unexpected(StoreError::vault_locked());

  // Every match is looked up in the index as it stands now, before any
  // write: all writes are known before the first one runs, and they go to
  // the store as one batch (one disk sync), the bundle last, so a failing
  // key leaves the keys before it stored and no bundle written. Nothing the
  // import writes is matched by a later line of it.
  const ItemIndex& index = store.unlocked_state()->index;
  const SecretsByName secrets(index, vault_id);
  ImportDotenvResult result;
  std::vector<VaultStore::ItemWrite> writes;
  writes.reserve(parsed.api_secrets.size() + 1);
  for (auto& secret : parsed.api_secrets) {
    const IndexedItem* found = secrets.match(secret, repo);
    std::optional<std::string> target;
    // A match is replaced whole: the file's key comes with the provider's
    // default rules and host, whatever was edited on the item since.
    if (found != nullptr) target = found->item_id;
    result.api_secrets.push_back({secret.title, secret.allowed_hosts, secret.risk_tier, found != nullptr});
    writes.push_back({std::move(target), records::ItemPayload(std::move(secret))});
  }

  std::size_t bundle_entries = 0;
  if (!parsed.entries.empty()) {
    std::string project(default_project);
    if (repo) {
      const auto slash = repo->rfind('/');
      const std::string last = slash == std::string::npos ? *repo : repo->substr(slash + 1);
      if (!last.empty()) project = last;
    }
    records::EnvBundlePayload bundle;
    bundle.title = project + " (" + std::string(env) + ")";
    bundle.project = project;
    bundle.env = std::string(env);
    bundle.tags = {"imported-env"};
    if (repo) bundle.git_repos.push_back(import::make_import_binding(*repo));
    bundle.entries = std::move(parsed.entries);
    const std::size_t count = bundle.entries.size();

    const IndexedItem* found = nullptr;
    for (const auto& [id, item] : index) {
      if (item.vault_id != vault_id) continue;
      const auto* p = item.payload.get_if<records::EnvBundlePayload>();
      if (p != nullptr && p->title == bundle.title && p->env == bundle.env && repo_binding_matches(p->git_repos, repo))
        found = smaller_id(found, item);
    }
    std::optional<std::string> target;
    if (found != nullptr) target = found->item_id;
    writes.push_back({std::move(target), records::ItemPayload(std::move(bundle))});
    bundle_entries = count;
  }

  if (writes.empty()) return result;
  auto outcome = store.put_items(vault_id, std::move(writes));
  if (outcome.error) return std::unexpected(std::move(*outcome.error));
  result.bundle_entries = bundle_entries;
  return result;
}

}  // namespace gorv::store
