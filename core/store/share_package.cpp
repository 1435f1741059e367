// Share packages: a repository's items sealed under a fresh key that travels
// apart from the sealed bytes. No account keys, signature or relay involved.

#include "common/bytes.h"
#include "common/clock.h"
#include "common/text.h"
#include "crypto/asymmetric.h"
#include "crypto/labels.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

// The id is normalised before the items are collected, and the same normalised form is stored in
// the bundle, so the lookup and the package name the repository alike. A failed collection returns
// its error and no bundle is built.
StoreResult<records::ShareBundle> VaultStore::collect_repo_bundle(std::string_view repo_id, std::string_view title,
                                                         std::optional<std::int64_t> expires_at) const {
  std::string repo = common::normalise(repo_id);
  auto payloads = collect_repo_items(repo);
  GORV_TRY(payloads);
  records::ShareBundle bundle;
  bundle.version = 1;
  bundle.repo_id = std::move(repo);
  bundle.title = std::string(title);
  bundle.created_at = common::now_unix();
  bundle.expires_at = expires_at;
  bundle.items = std::move(*payloads);
  return bundle;
}

StoreResult<SharePackage> VaultStore::export_gorvshare_to_bytes(std::string_view repo_id, std::string_view title,
                                                                std::optional<std::int64_t> expires_at) const {
  auto bundle = collect_repo_bundle(repo_id, title, expires_at);
  GORV_TRY(bundle);

  const common::SecureString plain = bundle->to_bytes();
  // The label passed as associated data has to be the one accept_gorvshare_from_bytes passes; with
  // a different one an exported package would no longer open.
  auto drop = crypto::seal_share_drop(common::as_bytes(common::view(plain)),
                                      common::as_bytes(crypto::labels::kShareFileAad));
  if (!drop) return std::unexpected(StoreError(drop.error()));
  return SharePackage{std::move(drop->sealed), std::move(drop->key_text), bundle->items.size()};
}

StoreResult<records::AcceptShareResult> VaultStore::accept_gorvshare_from_bytes(std::span<const std::uint8_t> sealed,
                                                                       std::string_view fragment_key) {
  // The package is opened and checked before the lock is looked at: a wrong
  // key or an expired package says so even on a locked store.
  auto plain = crypto::open_share_drop(sealed, fragment_key, common::as_bytes(crypto::labels::kShareFileAad));
  if (!plain) return std::unexpected(StoreError(plain.error()));
  auto bundle = records::ShareBundle::from_bytes(common::view(*plain));
  // The decrypted bytes are wiped before the parse result is looked at, so a malformed bundle
  // leaves them wiped too.
  common::wipe_vector(*plain);
  if (!bundle) return std::unexpected(StoreError::invalid_share_bundle(bundle.error()));
  // The expiry second itself counts as expired: with expires_at 1000 the package is accepted at
  // 999 and refused at 1000. Without expires_at the check is skipped.
  if (bundle->expires_at && common::now_unix() >= *bundle->expires_at)
    return std::unexpected(StoreError::invalid_share_bundle("share bundle expired"));

  const std::string repo = common::normalise(bundle->repo_id);
  // The conflict is looked up before the shared items are stored, so they cannot influence the
  // answer. A conflict does not stop the import; it travels back in the result beside the vault id
  // and the stored count.
  auto conflict = has_higher_trust_repo_conflict(repo);
  GORV_TRY(conflict);

  std::uint64_t stored = 0;
  auto vault_id = store_shared_items("Shared: " + bundle->title, std::nullopt, *bundle, stored);
  GORV_TRY(vault_id);
  return records::AcceptShareResult{std::move(*vault_id), repo, stored, conflict->has_conflict, conflict->warning};
}

}  // namespace gorv::store
