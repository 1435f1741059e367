// VaultStore: one open vault file. It owns the SQLite connection, the
// optional unlocked state (keys and the decrypted item index) and the
// optional pending master-password change. The store has no lock of its own:
// the command layer holds its handle's mutex for the whole of each call, which
// is also why SQLite is opened without its internal mutex.
//
// The methods are grouped by concern; each group lives in its own
// <concern>.cpp beside this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/secure.h"
#include "crypto/asymmetric.h"
#include "crypto/kdf.h"
#include "crypto/secret_bytes.h"
#include "crypto/secret_key.h"
#include "records/errors.h"
#include "records/records.h"
#include "store/file_lock.h"
#include "store/pending_change.h"
#include "store/sqlite.h"

namespace gorv::store {

// ---- In-memory records of the unlocked vault --------------------------------

// One opened vault. Its key and its id text are wiped when it is dropped.
struct VaultEntry {
  std::string vault_id;
  records::VaultType vault_type = records::VaultType::Personal;
  std::optional<std::int64_t> expires_at;
  crypto::SecretBytes32 vault_key;

  VaultEntry() = default;
  VaultEntry(std::string id, records::VaultType type, std::optional<std::int64_t> expires, crypto::SecretBytes32 key) noexcept
      : vault_id(std::move(id)), vault_type(type), expires_at(expires), vault_key(std::move(key)) {}
  VaultEntry(VaultEntry&&) noexcept = default;
  VaultEntry& operator=(VaultEntry&&) noexcept = default;
  ~VaultEntry() { wipe(); }
  void wipe() noexcept {
    vault_key.wipe();
    common::wipe_string(vault_id);
  }
};

// One decrypted live item.
struct IndexedItem {
  std::string item_id;
  std::string vault_id;
  records::VaultType vault_type = records::VaultType::Personal;
  std::uint64_t revision = 0;
  records::ItemPayload payload;
  // The item's element of an item listing as the command writes it, kept
  // from the first listing on: a listing of thousands of items then copies
  // text instead of writing it. Emptied with every change of the item.
  mutable common::SecureString listing_row;
  mutable bool listing_row_valid = false;

  IndexedItem() = default;
  IndexedItem(std::string id, std::string vault, records::VaultType type, std::uint64_t rev, records::ItemPayload p)
      : item_id(std::move(id)), vault_id(std::move(vault)), vault_type(type), revision(rev), payload(std::move(p)) {}
};

// Lets the maps be searched with a string_view, without building a key.
// Deliberately not noexcept: libstdc++ then keeps each node's hash beside it,
// instead of hashing the 36-byte ids of the nodes it steps over on every
// insert and lookup (which was an eighth of opening a large vault).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using VaultMap = std::unordered_map<std::string, VaultEntry, TextHash, std::equal_to<>>;

// What listings need of the whole index: the items in title order (bytes,
// no case folding; items of equal titles in the index's own order), and
// their searchable texts (title, allowed hosts, repository ids,
// ASCII-lower-cased, each followed by a NUL) laid out in that order in one
// block, so that a search reads one block front to back and its hits come
// out in listing order.
struct ItemListing {
  std::vector<const IndexedItem*> by_title;
  std::string search_text;
  std::vector<std::size_t> search_start;  // by_title.size() + 1 offsets into search_text
};

// The decrypted items by id. Every change drops the listing kept beside it,
// which the next listing builds again.
class ItemIndex {
 public:
  using Map = std::unordered_map<std::string, IndexedItem, TextHash, std::equal_to<>>;
  using const_iterator = Map::const_iterator;

  ItemIndex() = default;
  ItemIndex(ItemIndex&& other) noexcept;
  ItemIndex& operator=(ItemIndex&& other) noexcept;
  ItemIndex(const ItemIndex&) = delete;
  ItemIndex& operator=(const ItemIndex&) = delete;

  const_iterator begin() const noexcept { return map_.begin(); }
  const_iterator end() const noexcept { return map_.end(); }
  const_iterator find(std::string_view id) const { return map_.find(id); }
  bool contains(std::string_view id) const { return map_.find(id) != map_.end(); }
  const IndexedItem& at(std::string_view id) const;  // throws std::out_of_range
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  void reserve(std::size_t n) { map_.reserve(n); }

  void insert_or_assign(const std::string& id, IndexedItem item) {
    changed();
    map_.insert_or_assign(id, std::move(item));
  }
  // A default item under `id`, which is not in the index yet, to be filled
  // in place.
  IndexedItem& add_new(std::string_view id) {
    changed();
    return map_.try_emplace(std::string(id)).first->second;
  }
  // Adds an item whose id is not in the index yet.
  void add(IndexedItem item) {
    changed();
    std::string id = item.item_id;
    map_.try_emplace(std::move(id), std::move(item));
  }
  std::size_t erase(const std::string& id) {
    changed();
    return map_.erase(id);
  }
  // Moves an item out of the index; nothing when the id is not there.
  std::optional<IndexedItem> take(const std::string& id) {
    const auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    changed();
    std::optional<IndexedItem> out(std::move(it->second));
    map_.erase(it);
    return out;
  }

  // Built on first use after a change; valid until the next change.
  const ItemListing& listing() const;

 private:
  void changed() noexcept { listing_valid_ = false; }

  Map map_;
  mutable ItemListing listing_;
  mutable bool listing_valid_ = false;
};

// Present only while the vault is unlocked. Dropping it wipes the relay
// token, the keyset and every vault key.
struct UnlockedState {
  std::string account_id;
  std::string email;
  VaultMap vaults;
  ItemIndex index;
  crypto::SecretBytes32 auth_token;
  crypto::AccountKeyset keyset;
};

// ---- Records the store's operations return ----------------------------------

enum class ShareRole : std::uint8_t { Editor, Viewer, NoRevealUi, DelegatedProxy };
// "editor", "viewer", "no_reveal_ui", "delegated_proxy": the `share_role` texts.
std::string_view to_string(ShareRole r) noexcept;

struct InitAccountResult {
  crypto::SecretKey secret_key;
  std::string account_id;
};

// One item of the unlocked vault, copied out of the index.
struct UnlockedItem {
  std::string item_id;
  std::string vault_id;
  records::VaultType vault_type = records::VaultType::Personal;
  records::ItemPayload payload;
};

// One login with TOTP settings, as the authenticator list shows it.
struct TotpItemRecord {
  std::string item_id;
  std::string title;
  std::string username;
  std::optional<std::string> issuer;
  std::optional<std::string> account;
  std::string secret_b32;
  std::uint8_t digits = 6;
  std::uint64_t period = 30;
  std::string algorithm;
  std::vector<std::string> tags;
};

using AuditHash = std::array<std::uint8_t, 32>;

// Two lower-case hex digits per byte, nothing between them.
inline std::string to_hex(std::span<const std::uint8_t> bytes) { return common::hex_encode(bytes); }

// ==== Sync, joining, password change and sharing: records ==================

// What the sync status shows; read from `sync_meta`, `items` and `accounts`.
struct SyncMetaSnapshot {
  std::optional<std::string> relay_url;
  std::int64_t cursor = 0;
  std::optional<std::int64_t> last_sync_at;
  std::uint64_t dirty_count = 0;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
};

// One item the relay accepted: the id and the revision that was pushed.
using SyncedPair = std::pair<std::string, std::uint64_t>;


// The two public keys a verified bundle carries.
struct SharePublicKeys {
  crypto::PublicKey32 enc_public_key{};
  crypto::PublicKey32 sign_public_key{};
};

// This account's published sharing keys and the relay token.
struct SharePubkeyExport {
  records::AccountSharePubkeyBundle pubkey;
  common::SecureString auth_token_b64;
};

// The texts of a received direct share, as the relay's inbox hands them over.
struct ReceivedDirectShare {
  std::string share_id;
  std::string sender_account_id;
  std::string sender_email;
  std::string sender_sign_pk_b64;
  std::string sealed_b64;
  std::string sender_sig_b64;
};

struct TrustConflict {
  bool has_conflict = false;
  std::optional<std::string> warning;
};

// A share package: the sealed share-file bytes and the key that opens them,
// meant to travel separately.
struct SharePackage {
  std::vector<std::uint8_t> sealed;
  std::string fragment_key;
  std::uint64_t count = 0;
};

class VaultStore {
 public:
  // ---- Opening and reset (schema.cpp) -------------------------------------
  // Creates missing folders (0700) and a missing file (0600), locks the file
  // against every other open (this process or another), then runs the
  // pragmas and the create-if-missing schema. Folders that existed keep their
  // mode; an existing file is tightened to 0600 once the schema has run on it.
  static StoreResult<VaultStore> open(std::string_view path);
  // Drops the unlocked state and any pending change, then empties all nine
  // tables in one transaction and vacuums the file.
  StoreResult<void> reset_local_vault();

  VaultStore(VaultStore&&) noexcept;
  VaultStore& operator=(VaultStore&&) noexcept;
  VaultStore(const VaultStore&) = delete;
  VaultStore& operator=(const VaultStore&) = delete;
  ~VaultStore();

  // ---- Lock state (state.cpp) -----------------------------------------------
  // Drops the unlocked state and any pending password change; never fails.
  void lock() noexcept;
  bool is_unlocked() const noexcept { return unlocked_.has_value(); }
  // nullptr while locked.
  const UnlockedState* unlocked_state() const noexcept { return unlocked_ ? &*unlocked_ : nullptr; }
  bool has_pending_password_change() const noexcept { return pending_change_.has_value(); }

  // ---- Account and vaults (account.cpp) -------------------------------------
  // Creates the one account of this file, its device and its Personal vault
  // in one transaction, and leaves the store unlocked. The caller shows the
  // secret key's text once and wipes it.
  StoreResult<InitAccountResult> init_account(std::string_view email, std::string_view master_password,
                                              std::string_view device_name, std::string_view platform);
  StoreResult<bool> is_initialized();
  StoreResult<std::string> account_email();
  // Whether the file holds an account and its e-mail (null without one), as
  // `status` answers them. Read once and then kept: while the store is open
  // nothing else writes the file (it is locked to this store), and every
  // change of the account row here drops what was kept.
  struct AccountPresence {
    bool initialized = false;
    std::optional<std::string> email;
  };
  StoreResult<AccountPresence> account_presence();
  StoreResult<std::string> create_vault(std::string_view name, records::VaultType type,
                                        const std::optional<std::string>& source_account_id,
                                        std::optional<ShareRole> share_role, std::optional<std::int64_t> expires_at);
  // The vault-key label followed by the id's bytes (no length prefix).
  static std::vector<std::uint8_t> vault_key_aad(std::string_view vault_id);
  StoreResult<std::string> default_personal_vault_id() const;

  // ---- Unlock (unlock.cpp) --------------------------------------------------
  // Derives the keys, opens the keyset, every vault key and every live item;
  // installs the new state only when all of that succeeded.
  StoreResult<void> unlock(std::string_view master_password, const crypto::SecretKey& secret_key);

  // ---- Items (items.cpp) ----------------------------------------------------
  StoreResult<std::string> put_item(std::string_view vault_id, const std::optional<std::string>& item_id,
                                    records::ItemPayload payload);
  // New items in one vault, written in one transaction so a large import
  // costs one disk sync rather than one per item. Stops at the first failure;
  // the items stored before it stay stored (and indexed) unless the commit
  // itself fails, in which case none of them is kept (batch.cpp).
  struct PutItemsOutcome {
    std::size_t stored = 0;
    std::optional<StoreError> error;
  };
  PutItemsOutcome put_new_items(std::string_view vault_id, std::vector<records::ItemPayload> payloads);
  // The same for writes that may also replace items (an id given, as for
  // put_item), in order. A failed commit also puts back what the index held
  // for the replaced items.
  struct ItemWrite {
    std::optional<std::string> item_id;
    records::ItemPayload payload;
  };
  PutItemsOutcome put_items(std::string_view vault_id, std::vector<ItemWrite> writes);
  StoreResult<records::ItemPayload> get_item(std::string_view item_id) const;
  StoreResult<void> delete_item(std::string_view item_id);
  StoreResult<std::vector<records::ItemPayload>> collect_repo_items(std::string_view repo_id) const;
  // A version-1 share bundle of those items, created now, for the normalised
  // repository id.
  StoreResult<records::ShareBundle> collect_repo_bundle(std::string_view repo_id, std::string_view title,
                                               std::optional<std::int64_t> expires_at) const;
  StoreResult<std::vector<UnlockedItem>> all_unlocked_items() const;

  // ---- Listings and inspection (listing.cpp) --------------------------------
  StoreResult<std::vector<records::ItemSummary>> list_summaries(std::optional<std::string_view> query,
                                                       std::optional<std::string_view> env) const;
  StoreResult<std::vector<TotpItemRecord>> list_totp_items() const;
  // The same two listings as pointers into the unlocked index, same rows in
  // the same order, for replies written straight from the index without a
  // copy of every field. Valid until the index next changes.
  StoreResult<std::vector<const IndexedItem*>> list_summary_items(std::optional<std::string_view> query,
                                                                  std::optional<std::string_view> env) const;
  StoreResult<std::vector<const IndexedItem*>> list_totp_logins() const;
  // Works locked; a negative limit lists every live row.
  StoreResult<std::vector<records::RawCiphertextBlob>> inspect_raw_ciphertext_blobs(std::int64_t limit);

  // ---- Generator drafts (drafts.cpp) ----------------------------------------
  StoreResult<std::string> save_generator_draft(std::string_view domain, std::string_view generated_password,
                                                std::string_view source_device);
  StoreResult<std::vector<records::GeneratorDraftRecord>> list_generator_drafts(std::int64_t limit);

  // ---- Audit chain (audit.cpp) ----------------------------------------------
  // Works locked or unlocked; returns the new row's seq.
  StoreResult<std::int64_t> append_audit(std::string_view actor, std::string_view event_type,
                                         const std::optional<std::string>& item_id,
                                         const std::optional<std::string>& target_host,
                                         const std::optional<std::string>& http_method,
                                         const std::optional<std::string>& http_path,
                                         std::optional<std::int64_t> status_code, std::string_view detail_json);
  static AuditHash compute_audit_hash(std::int64_t seq, std::string_view event_id, std::int64_t ts,
                                      std::string_view actor, std::string_view event_type,
                                      const std::optional<std::string>& item_id,
                                      const std::optional<std::string>& target_host,
                                      const std::optional<std::string>& http_method,
                                      const std::optional<std::string>& http_path,
                                      std::optional<std::int64_t> status_code, std::string_view detail_json,
                                      std::span<const std::uint8_t> prev_hash);
  // Number of rows checked, or "audit chain integrity violation at seq N".
  StoreResult<std::int64_t> verify_audit_chain();
  // Newest first; a negative limit lists every row.
  StoreResult<std::vector<records::AuditLogRecord>> list_audit_entries(std::int64_t limit);

  // ==== Sync, joining, password change and sharing ==========================

  // ---- Sync state and export (sync.cpp) -------------------------------------
  // The three metadata calls and mark_items_synced work locked.
  StoreResult<SyncMetaSnapshot> get_sync_meta();
  StoreResult<void> set_sync_relay_url(std::string_view relay_url);
  StoreResult<void> set_sync_cursor(std::int64_t cursor, std::int64_t last_sync_at);
  StoreResult<records::SyncExportState> export_sync_state(bool include_all);
  StoreResult<void> mark_items_synced(std::span<const SyncedPair> accepted, std::optional<std::int64_t> cursor);

  // ---- Applying pulled changes (sync.cpp) -----------------------------------
  // Record by record, stopping at the first failure; the cursor is stored
  // only after every record applied.
  StoreResult<records::SyncApplyResult> apply_remote_sync_items(std::span<const records::SyncVaultRecord> vaults,
                                                       std::span<const records::SyncItemRecord> items, std::int64_t cursor,
                                                       std::string_view device_name);
  // Keeps the local edit as a new dirty copy in the pulled record's vault and
  // gives the item's id to the pulled version.
  StoreResult<records::SyncConflictCopy> apply_remote_change_with_conflict_resolution(std::string_view vault_id,
                                                                            std::string_view item_id,
                                                                            std::uint64_t revision,
                                                                            const crypto::EncryptedEnvelope& pulled,
                                                                            std::string_view device_name);

  // ---- Joining on a new device (join.cpp) -----------------------------------
  // Opens everything in memory, writes it in one transaction, then unlocks.
  // Returns the number of live items imported.
  StoreResult<std::uint64_t> import_remote_account_bundle(const records::SyncAccountBundle& bundle,
                                                          std::span<const records::SyncVaultRecord> vaults,
                                                          std::span<const records::SyncItemRecord> items, std::int64_t cursor,
                                                          std::string_view master_password,
                                                          const crypto::SecretKey& secret_key,
                                                          std::string_view device_name, std::string_view platform,
                                                          const std::optional<std::string>& relay_url);

  // ---- Master-password change (password.cpp) --------------------------------
  StoreResult<records::ChangePasswordResult> prepare_master_password_change(std::string_view current_password,
                                                                   std::string_view new_password,
                                                                   const crypto::SecretKey& secret_key);
  StoreResult<records::ChangePasswordResult> commit_master_password_change();
  void cancel_master_password_change() noexcept;
  StoreResult<records::ChangePasswordResult> change_master_password(std::string_view current_password,
                                                           std::string_view new_password,
                                                           const crypto::SecretKey& secret_key);

  // ---- Public-key bundles and direct shares (share.cpp) ---------------------
  StoreResult<SharePubkeyExport> export_share_pubkey_bundle() const;
  StoreResult<records::SealedDirectShare> seal_direct_share_for_recipient(std::string_view repo_id, std::string_view title,
                                                                 std::optional<std::int64_t> expires_at,
                                                                 const records::AccountSharePubkeyBundle& recipient);
  StoreResult<records::ShareBundle> decrypt_verified_direct_share(std::string_view share_id,
                                                         std::string_view sender_account_id,
                                                         std::string_view sender_sign_pk_b64,
                                                         std::string_view sealed_b64,
                                                         std::string_view sender_sig_b64) const;
  // With `sender_pubkey` (the sender's bundle from the relay's public-key
  // endpoint) the share's sender id, e-mail and signing key must be the ones
  // that bundle publishes; without it the share vouches for itself only.
  StoreResult<records::DirectSharePreview> preview_direct_share(const ReceivedDirectShare& share,
                                                       const std::optional<records::AccountSharePubkeyBundle>& sender_pubkey =
                                                           std::nullopt) const;
  StoreResult<records::AcceptShareResult> accept_direct_share(const ReceivedDirectShare& share,
                                                     const std::optional<records::AccountSharePubkeyBundle>& sender_pubkey =
                                                         std::nullopt);
  // `repo_id` is already normalised.
  StoreResult<TrustConflict> has_higher_trust_repo_conflict(std::string_view repo_id) const;

  // ---- Share packages (share_package.cpp) -----------------------------------
  StoreResult<SharePackage> export_gorvshare_to_bytes(std::string_view repo_id, std::string_view title,
                                                      std::optional<std::int64_t> expires_at) const;
  StoreResult<records::AcceptShareResult> accept_gorvshare_from_bytes(std::span<const std::uint8_t> sealed,
                                                             std::string_view fragment_key);

  // The connection, for white-box tests. What they write is not seen by
  // what the store keeps, so that is dropped.
  sql::Connection& connection() noexcept {
    account_presence_.reset();
    return conn_;
  }

 private:
  VaultStore(VaultFileLock lock, sql::Connection conn) noexcept;

  StoreResult<VaultMap> load_vault_keys(const crypto::AccountKeyset& keyset);
  StoreResult<ItemIndex> build_in_memory_index(const VaultMap& vaults);
  // Seals and inserts one vault row; the caller adds the entry to its map.
  StoreResult<VaultEntry> insert_vault(const UnlockedState& state, std::string_view name, records::VaultType type,
                                       const std::optional<std::string>& source_account_id,
                                       std::optional<ShareRole> share_role, std::optional<std::int64_t> expires_at,
                                       std::int64_t now);

  // put_item with its statements prepared once for a whole batch
  // (items.cpp). `live_revision`, when given, is the revision of the live
  // item the write replaces, taken out of the index by the caller.
  struct ItemStatements {
    std::optional<sql::Statement> update;
    std::optional<sql::Statement> upsert;
  };
  StoreResult<std::string> put_item_with(std::string_view vault_id, const std::optional<std::string>& item_id,
                                         records::ItemPayload payload, ItemStatements& statements,
                                         std::optional<std::uint64_t> live_revision);

  // Sync and sharing helpers (sync.cpp, share.cpp).
  StoreResult<void> take_pulled_item(const records::SyncItemRecord& record, const crypto::EncryptedEnvelope& envelope,
                                     std::optional<sql::Statement>& upsert);
  StoreResult<std::string> store_shared_items(std::string_view vault_name,
                                              const std::optional<std::string>& source_account_id,
                                              records::ShareBundle& bundle, std::uint64_t& stored);

  // Declared before the connection so that it is let go of only after the
  // connection has closed.
  VaultFileLock file_lock_;
  sql::Connection conn_;
  std::optional<UnlockedState> unlocked_;
  std::optional<PendingPasswordChange> pending_change_;
  std::optional<AccountPresence> account_presence_;
};

// ---- Sharing layouts and bundle verification (share.cpp) --------------------

// label | u32be len | account id | u32be len | normalised e-mail | X25519 pk | Ed25519 pk
std::vector<std::uint8_t> account_pubkey_proof_message(std::string_view account_id, std::string_view email,
                                                       std::span<const std::uint8_t, 32> enc_public_key,
                                                       std::span<const std::uint8_t, 32> sign_public_key);
// label | lp sender id | lp recipient id | lp share id
std::vector<std::uint8_t> direct_share_aad(std::string_view sender_account_id, std::string_view recipient_account_id,
                                           std::string_view share_id);
// label | lp share id | lp sender id | lp recipient id | SHA-256 of the sealed bytes
std::vector<std::uint8_t> direct_share_sig_message(std::string_view share_id, std::string_view sender_account_id,
                                                   std::string_view recipient_account_id,
                                                   std::span<const std::uint8_t> sealed);
// Checks the bundle's self-signed proof; every failure is InvalidShareBundle.
StoreResult<SharePublicKeys> verify_account_pubkey_bundle(const records::AccountSharePubkeyBundle& bundle);

}  // namespace gorv::store
