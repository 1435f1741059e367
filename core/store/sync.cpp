// Sync bookkeeping, the export for the relay, and applying what was pulled
// from it. The store never talks to the relay; the app carries the records.
#include <algorithm>
#include <charconv>

#include "common/base64.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/url.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

using detail::as_text;
using detail::bad_key_material;
using detail::checked_revision;
using detail::decode_field;
using detail::reuse;
using detail::upsert_meta;

// An optional "+" or "-", then digits only; overflow fails.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::size_t digits_from = 0;
  // std::from_chars does not take a leading plus, so it is removed. Just one sign is consumed:
  // "+-5" becomes "-5" with digits_from still 0, and the digit check then refuses the minus.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  else if (!text.empty() && text.front() == '-')
    digits_from = 1;  // from_chars reads the minus itself
  if (text.size() == digits_from) return std::nullopt;
  if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits_from), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // 9223372036854775807 is accepted and 9223372036854775808 fails with result_out_of_range, so an
  // oversized number gives nullopt rather than a clipped value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

StoreResult<std::optional<std::string>> read_meta(sql::Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT v FROM sync_meta WHERE k = ?1");
  GORV_TRY(st);
  st->bind(1, key);
  auto row = st->step();
  GORV_TRY(row);
  if (!*row) return std::optional<std::string>();
  auto v = st->col_text(0);
  GORV_TRY(v);
  return std::optional<std::string>(std::move(*v));
}

// Each failure on the way yields 0 instead of an error, so get_sync_meta can still answer. The
// clamp at 0 keeps its later cast to unsigned in range.
std::int64_t dirty_count(sql::Connection& conn) {
  auto st = conn.prepare("SELECT COUNT(*) FROM items WHERE dirty = 1");
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  auto n = st->col_int(0);
  return n ? std::max<std::int64_t>(*n, 0) : 0;
}

// The envelope of a live record; the nonce must be exactly 24 bytes.
StoreResult<crypto::EncryptedEnvelope> record_envelope(const records::SyncItemRecord& record) {
  auto nonce = decode_field(record.nonce_b64);
  GORV_TRY(nonce);
  auto ciphertext = decode_field(record.ciphertext_b64);
  GORV_TRY(ciphertext);
  // The length is checked before the copy because env.nonce is a fixed-size array; a longer nonce
  // would write past its end and a shorter one would not fill it.
  if (nonce->size() != crypto::EncryptedEnvelope::kNonceSize) return std::unexpected(bad_key_material());
  crypto::EncryptedEnvelope env;
  env.crypto_version = record.crypto_version;
  std::copy(nonce->begin(), nonce->end(), env.nonce.begin());
  env.ciphertext = std::move(*ciphertext);
  return env;
}

StoreResult<records::ItemPayload> open_item(const VaultEntry& vault, std::string_view item_id, std::uint64_t revision,
                                   const crypto::EncryptedEnvelope& env) {
  // The associated data covers vault id, item id, revision and crypto version, so decryption fails
  // when a ciphertext is presented under another item or revision. Callers must pass the revision
  // that is stored with the ciphertext, or the row cannot be opened later.
  const auto aad = crypto::item_aad(vault.vault_id, item_id, revision, env.crypto_version);
  auto plain = crypto::decrypt_aead(vault.vault_key, env, aad);
  if (!plain) return std::unexpected(StoreError(plain.error()));
  auto payload = records::ItemPayload::from_bytes(common::view(*plain));
  common::wipe_vector(*plain);
  if (!payload) return std::unexpected(StoreError::serialization(payload.error()));
  return std::move(*payload);
}


// A large pull dirties more pages than SQLite's default cache holds; spilled
// mid-batch, many of them would be written to the log twice. The cache is
// raised for the batch and put back afterwards.
class BatchCache {
 public:
  // Each early return leaves previous_ empty, so an unreadable setting means the cache is neither
  // raised nor touched by the destructor. A negative cache_size is in KiB, so -65536 asks for up
  // to 64 MiB; the old value is put back as read, in whichever unit it had.
  explicit BatchCache(sql::Connection& conn) : conn_(conn) {
    auto st = conn_.prepare("PRAGMA cache_size");
    if (!st) return;
    auto row = st->step();
    if (!row || !*row) return;
    auto v = st->col_int(0);
    if (!v) return;
    previous_ = *v;
    (void)conn_.exec("PRAGMA cache_size = -65536");
  }
  ~BatchCache() {
    if (previous_) (void)conn_.exec(("PRAGMA cache_size = " + std::to_string(*previous_)).c_str());
  }
  BatchCache(const BatchCache&) = delete;
  BatchCache& operator=(const BatchCache&) = delete;

 private:
  sql::Connection& conn_;
  std::optional<std::int64_t> previous_;
};

// What apply_remote_sync_items compares with a pulled record. Revision and ciphertext tell whether
// both sides hold the same version; dirty and deleted decide between taking the pulled one and
// making a conflict copy. The ciphertext is compared as stored, without decrypting.
struct LocalRow {
  std::uint64_t revision = 0;
  std::int64_t dirty = 0;
  std::int64_t deleted = 0;
  std::vector<std::uint8_t> ciphertext;
};

// An absent row is an empty optional and not an error, which the caller treats as a new item. The
// statement lives in the caller's slot so that a batch can use it for one item after another.
StoreResult<std::optional<LocalRow>> read_local_row(sql::Connection& conn, std::optional<sql::Statement>& slot,
                                                    std::string_view item_id) {
  auto st = reuse(conn, slot, "SELECT revision, dirty, deleted, ciphertext FROM items WHERE item_id = ?1");
  GORV_TRY(st);
  (*st)->bind(1, item_id);
  auto row = (*st)->step();
  GORV_TRY(row);
  if (!*row) return std::optional<LocalRow>();
  LocalRow out;
  GORV_TRY((*st)->read(0, out.revision, out.dirty, out.deleted, out.ciphertext));
  (*st)->reset();  // no read stays open while the row is written
  return std::optional<LocalRow>(std::move(out));
}

// ---- Export steps ----------------------------------------------------------

// The account's bundle as the relay keeps it, with its id and e-mail.
StoreResult<void> export_account(sql::Connection& conn, std::string_view account_id, records::SyncExportState& out) {
  auto row = detail::read_account_row(conn, account_id);
  GORV_TRY(row);
  if (!*row) return std::unexpected(StoreError::database("account row not found"));
  detail::AccountRow& account = **row;
  // The bundle is filled before the two moves below it; the other way round its account id and
  // e-mail would be read from moved-from strings.
  out.bundle = records::SyncAccountBundle{account.account_id,
                                 account.email,
                                 common::b64_encode(account.account_salt),
                                 std::move(account.kdf_params_json),
                                 account.keyset_version,
                                 common::b64_encode(account.encrypted_keyset)};
  out.account_id = std::move(account.account_id);
  out.email = std::move(account.email);
  return {};
}

// The vault row the statement stands on; `blob` is a buffer reused across rows.
StoreResult<records::SyncVaultRecord> vault_record(sql::Statement& st, std::vector<std::uint8_t>& blob) {
  // The column numbers follow the SELECT in export_vaults: 0 to 5 are plain fields, 6 and 7 the
  // two blobs, 8 and 9 the revision and time. Adding or moving a column there means renumbering
  // these reads. The blobs are encoded as stored, without being opened.
  records::SyncVaultRecord rec;
  GORV_TRY(
      st.read(0, rec.vault_id, rec.account_id, rec.vault_type, rec.source_account_id, rec.share_role, rec.expires_at));
  GORV_TRY(st.read(6, blob));
  rec.wrapped_vault_key_b64 = common::b64_encode(blob);
  GORV_TRY(st.read(7, blob));
  rec.encrypted_meta_b64 = common::b64_encode(blob);
  GORV_TRY(st.read(8, rec.server_revision, rec.updated_at));
  return rec;
}

// Every vault of the account.
StoreResult<std::vector<records::SyncVaultRecord>> export_vaults(sql::Connection& conn, std::string_view account_id) {
  auto st = conn.prepare(
      "SELECT vault_id, account_id, vault_type, source_account_id, share_role, expires_at, wrapped_vault_key, "
      "encrypted_meta, server_revision, updated_at FROM vaults WHERE account_id = ?1");
  GORV_TRY(st);
  st->bind(1, account_id);
  std::vector<records::SyncVaultRecord> out;
  std::vector<std::uint8_t> blob;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) return out;
    auto rec = vault_record(*st, blob);
    GORV_TRY(rec);
    out.push_back(std::move(*rec));
  }
}

// The item row the statement stands on, still sealed; `blob` is a buffer
// reused across rows.
StoreResult<records::SyncItemRecord> item_record(sql::Statement& st, std::vector<std::uint8_t>& blob) {
  // Columns follow both SELECT texts in export_items, which therefore have to keep the same list
  // and order: 0 to 3 plain fields, 4 the nonce, 5 the ciphertext, 6 and 7 the deletion flag and
  // time.
  records::SyncItemRecord rec;
  GORV_TRY(st.read(0, rec.item_id, rec.vault_id, rec.revision, rec.crypto_version));
  GORV_TRY(st.read(4, blob));
  rec.nonce_b64 = common::b64_encode(blob);
  GORV_TRY(st.read(5, blob));
  rec.ciphertext_b64 = common::b64_encode(blob);
  std::int64_t deleted = 0;
  GORV_TRY(st.read(6, deleted, rec.updated_at));
  rec.deleted = deleted != 0;
  return rec;
}

// The items changed since the last push, or all of them.
StoreResult<std::vector<records::SyncItemRecord>> export_items(sql::Connection& conn, bool include_all) {
  // Neither query filters on deleted, so tombstones are exported as well and a local deletion can
  // reach the relay. The dirty flags are left as they are; mark_items_synced clears them once a
  // push has been accepted.
  auto st =
      conn.prepare(include_all ? "SELECT item_id, vault_id, revision, crypto_version, nonce, ciphertext, deleted, "
                                 "local_updated_at FROM items"
                               : "SELECT item_id, vault_id, revision, crypto_version, nonce, ciphertext, deleted, "
                                 "local_updated_at FROM items WHERE dirty = 1");
  GORV_TRY(st);
  std::vector<records::SyncItemRecord> out;
  std::vector<std::uint8_t> blob;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) return out;
    auto rec = item_record(*st, blob);
    GORV_TRY(rec);
    out.push_back(std::move(*rec));
  }
}

}  // namespace

StoreResult<void> detail::write_vault_row(sql::Connection& conn, const VaultRow& row, ExistingVault existing) {
  static constexpr const char* kInsert =
      "INSERT INTO vaults (vault_id, account_id, vault_type, source_account_id, share_role, expires_at, "
      "wrapped_vault_key, encrypted_meta, server_revision, dirty, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
  static constexpr const char* kUpsert =
      "INSERT INTO vaults (vault_id, account_id, vault_type, source_account_id, share_role, expires_at, "
      "wrapped_vault_key, encrypted_meta, server_revision, dirty, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT(vault_id) DO UPDATE SET wrapped_vault_key = excluded.wrapped_vault_key, "
      "encrypted_meta = excluded.encrypted_meta, server_revision = excluded.server_revision, "
      "updated_at = excluded.updated_at, dirty = 0";
  // With Refuse an existing vault_id makes the plain INSERT fail on its uniqueness constraint and
  // the old row stays. The other choice updates the row in place and sets dirty to 0 whatever
  // row.dirty says. Both texts number their parameters alike, so one sequence of binds serves
  // them.
  auto st = conn.prepare(existing == ExistingVault::Refuse ? kInsert : kUpsert);
  GORV_TRY(st);
  st->bind(1, row.vault_id).bind(2, row.account_id).bind(3, row.vault_type);
  if (row.source_account_id)
    st->bind(4, *row.source_account_id);
  else
    st->bind_null(4);
  if (row.share_role)
    st->bind(5, *row.share_role);
  else
    st->bind_null(5);
  st->bind(6, row.expires_at)
      .bind_blob(7, row.wrapped_vault_key)
      .bind_blob(8, row.encrypted_meta)
      .bind(9, row.server_revision)
      .bind(10, static_cast<std::int64_t>(row.dirty ? 1 : 0))
      .bind(11, row.updated_at);
  return st->run();
}

// ---- Metadata ----------------------------------------------------------------

StoreResult<SyncMetaSnapshot> VaultStore::get_sync_meta() {
  SyncMetaSnapshot snap;
  auto relay = read_meta(conn_, "relay_url");
  GORV_TRY(relay);
  if (*relay && !common::trim(**relay).empty()) snap.relay_url = std::move(**relay);

  auto cursor = read_meta(conn_, "sync_cursor");
  GORV_TRY(cursor);
  // Text that is not a valid integer becomes cursor 0, whereas an unparsable last_sync_at below
  // becomes an empty optional, the same as no value.
  if (*cursor) snap.cursor = parse_i64(**cursor).value_or(0);

  auto last = read_meta(conn_, "last_sync_at");
  GORV_TRY(last);
  if (*last) snap.last_sync_at = parse_i64(**last);

  snap.dirty_count = static_cast<std::uint64_t>(dirty_count(conn_));

  // This reads the table directly and not unlocked_, so the snapshot works on a locked store.
  // Without an account row the id and e-mail keep their defaults.
  auto st = conn_.prepare("SELECT account_id, email FROM accounts LIMIT 1");
  GORV_TRY(st);
  auto row = st->step();
  GORV_TRY(row);
  if (*row) {
    auto id_email = st->row<std::string, std::string>();
    GORV_TRY(id_email);
    std::tie(snap.account_id, snap.email) = std::move(*id_email);
  }
  return snap;
}

StoreResult<void> VaultStore::set_sync_relay_url(std::string_view relay_url) {
  const std::string cleaned = common::clean_relay_url(relay_url);
  if (auto r = upsert_meta(conn_, "relay_url", cleaned); !r) return r;
  // The copy on the account row is informative only.
  if (auto st = conn_.prepare("UPDATE accounts SET relay_url = ?1")) {
    st->bind(1, cleaned);
    (void)st->run();
  }
  return {};
}

// Two separate writes without a transaction of their own. The callers in mark_items_synced and
// apply_remote_sync_items have one open, so cursor and time are committed together there; a caller
// outside a transaction could be left with just the cursor written.
StoreResult<void> VaultStore::set_sync_cursor(std::int64_t cursor, std::int64_t last_sync_at) {
  if (auto r = upsert_meta(conn_, "sync_cursor", std::to_string(cursor)); !r) return r;
  return upsert_meta(conn_, "last_sync_at", std::to_string(last_sync_at));
}

StoreResult<void> VaultStore::mark_items_synced(std::span<const SyncedPair> accepted,
                                                std::optional<std::int64_t> cursor) {
  // One UPDATE per pair in autocommit would be one WAL sync per pushed item.
  // The batch is committed whether or not a pair fails, so the pairs before
  // a failure stay marked, as they would statement by statement; the
  // metadata is only written when every pair went in.
  auto tx = sql::Transaction::begin(conn_);
  // SQLite does not nest BEGIN, so this must not be called while a transaction is open on the same
  // connection.
  GORV_TRY(tx);
  std::optional<sql::Statement> mark;
  auto mark_all = [&]() -> StoreResult<void> {
    for (const auto& [item_id, revision] : accepted) {
      auto rev = checked_revision(revision);
      GORV_TRY(rev);
      // The revision in the WHERE clause protects edits made after the push: if revision 4 was
      // accepted but the row is at 5 by now, no row matches, the item stays dirty and goes out
      // next time. Matching nothing is not an error.
      auto st = reuse(conn_, mark, "UPDATE items SET dirty = 0 WHERE item_id = ?1 AND revision = ?2");
      GORV_TRY(st);
      (*st)->bind(1, item_id).bind(2, *rev);
      if (auto r = (*st)->run(); !r) return r;
    }
    const std::int64_t now = common::now_unix();
    if (cursor) return set_sync_cursor(*cursor, now);
    return upsert_meta(conn_, "last_sync_at", std::to_string(now));
  };
  auto marked = mark_all();
  mark.reset();
  auto committed = tx->commit();
  if (!marked) return marked;
  return committed;
}

// ---- Export -------------------------------------------------------------------

StoreResult<records::SyncExportState> VaultStore::export_sync_state(bool include_all) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  records::SyncExportState out;
  GORV_TRY(export_account(conn_, unlocked_->account_id, out));
  auto vaults = export_vaults(conn_, out.account_id);
  GORV_TRY(vaults);
  out.vaults = std::move(*vaults);
  auto items = export_items(conn_, include_all);
  GORV_TRY(items);
  out.items = std::move(*items);
  // The result carries the auth token in base64, so it has to be handled as a secret although the
  // items in it are still sealed.
  out.auth_token_b64 = detail::secret_b64(unlocked_->auth_token);
  return out;
}

// ---- Applying pulled records ------------------------------------------------

StoreResult<void> VaultStore::take_pulled_item(const records::SyncItemRecord& record, const crypto::EncryptedEnvelope& env,
                                               std::optional<sql::Statement>& upsert) {
  // unlocked_ is dereferenced without a test; the caller has checked it. The vault must already be
  // in the map, since its key opens the item, and a record for an unknown vault ends in not_found.
  const auto vault = unlocked_->vaults.find(record.vault_id);
  if (vault == unlocked_->vaults.end()) return std::unexpected(StoreError::not_found(record.vault_id));
  auto revision = checked_revision(record.revision);
  GORV_TRY(revision);
  // Opening comes before writing: a record that does not decrypt or parse returns here and the
  // local row stays as it was.
  auto payload = open_item(vault->second, record.item_id, record.revision, env);
  GORV_TRY(payload);

  auto st = reuse(
      conn_, upsert,
      "INSERT INTO items (item_id, vault_id, revision, crypto_version, nonce, ciphertext, deleted, dirty, "
      "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7) "
      "ON CONFLICT(item_id) DO UPDATE SET vault_id = excluded.vault_id, revision = excluded.revision, "
      "crypto_version = excluded.crypto_version, nonce = excluded.nonce, ciphertext = excluded.ciphertext, "
      "deleted = 0, dirty = 0, local_updated_at = excluded.local_updated_at");
  GORV_TRY(st);
  (*st)->bind(1, record.item_id)
      .bind(2, record.vault_id)
      .bind(3, *revision)
      .bind(4, static_cast<std::int64_t>(env.crypto_version))
      .bind_blob(5, env.nonce)
      .bind_blob(6, env.ciphertext)
      .bind(7, record.updated_at);
  if (auto r = (*st)->run(); !r) return r;

  unlocked_->index.insert_or_assign(record.item_id, IndexedItem{record.item_id, record.vault_id,
                                                                vault->second.vault_type, record.revision,
                                                                std::move(*payload)});
  return {};
}

StoreResult<records::SyncConflictCopy> VaultStore::apply_remote_change_with_conflict_resolution(
    std::string_view vault_id, std::string_view item_id, std::uint64_t revision,
    const crypto::EncryptedEnvelope& pulled, std::string_view device_name) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto rev = checked_revision(revision);
  GORV_TRY(rev);
  auto local = get_item(item_id);
  GORV_TRY(local);

  // The local edit is stored first, so it survives whatever the pulled
  // version turns out to be.
  std::string copy_title = local->title() + " (冲突副本 " + std::string(device_name) + ")";
  local->title() = copy_title;
  // No id is passed, so the edit is stored as an item of its own and the original id stays with
  // the pulled version. For the title "Mail" and the device "Laptop" the copy is called "Mail
  // (冲突副本 Laptop)".
  auto copy_id = put_item(vault_id, std::nullopt, std::move(*local));
  GORV_TRY(copy_id);

  const auto vault = unlocked_->vaults.find(vault_id);
  if (vault == unlocked_->vaults.end()) return std::unexpected(StoreError::not_found(std::string(vault_id)));
  auto payload = open_item(vault->second, item_id, revision, pulled);
  GORV_TRY(payload);

  // The pulled ciphertext is sealed under the record's vault: the row must
  // name that vault too, or the next unlock could not open it.
  auto st = conn_.prepare(
      "UPDATE items SET vault_id = ?1, revision = ?2, crypto_version = ?3, nonce = ?4, ciphertext = ?5, dirty = 0, "
      "local_updated_at = ?6 WHERE item_id = ?7");
  GORV_TRY(st);
  st->bind(1, vault_id)
      .bind(2, *rev)
      .bind(3, static_cast<std::int64_t>(pulled.crypto_version))
      .bind_blob(4, pulled.nonce)
      .bind_blob(5, pulled.ciphertext)
      .bind(6, common::now_unix())
      .bind(7, item_id);
  GORV_TRY(st->run());

  std::string id(item_id);
  unlocked_->index.insert_or_assign(
      id, IndexedItem{id, std::string(vault_id), vault->second.vault_type, revision, std::move(*payload)});
  return records::SyncConflictCopy{std::move(id), std::move(*copy_id), std::move(copy_title)};
}

StoreResult<records::SyncApplyResult> VaultStore::apply_remote_sync_items(std::span<const records::SyncVaultRecord> vaults,
                                                                 std::span<const records::SyncItemRecord> items,
                                                                 std::int64_t cursor, std::string_view device_name) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());

  // Each record's statements would otherwise be a commit (and a WAL sync) of
  // its own. The batch is committed whether or not a record fails: records
  // applied before a failure stay applied, as they would statement by
  // statement, and the cursor is only written when all of them went in.
  const BatchCache cache(conn_);
  // The transaction is declared after the cache and so ends before it on every path: the cache
  // size is put back once the batch is committed or rolled back. The statements below are declared
  // later still and are finalised before either is destroyed.
  auto tx = sql::Transaction::begin(conn_);
  GORV_TRY(tx);

  records::SyncApplyResult result;
  std::optional<sql::Statement> select_local, mark_clean, upsert_item, upsert_tombstone;
  auto apply_all = [&]() -> StoreResult<void> {
    // Vaults go first because the items of the same pull may belong to a vault that arrives with
    // it, and take_pulled_item needs that vault's key in the unlocked map.
    for (const auto& rec : vaults) {
      auto wrapped = decode_field(rec.wrapped_vault_key_b64);
      GORV_TRY(wrapped);
      auto meta = decode_field(rec.encrypted_meta_b64);
      GORV_TRY(meta);
      const records::VaultType kind = detail::vault_kind(rec.vault_type);
      auto key = detail::open_vault_key(unlocked_->keyset, kind, rec.vault_id, *wrapped);
      GORV_TRY(key);

      const detail::VaultRow row = detail::vault_row_of(rec, *wrapped, *meta);
      if (auto r = detail::write_vault_row(conn_, row, detail::ExistingVault::TakePulled); !r) return r;
      unlocked_->vaults.insert_or_assign(rec.vault_id, VaultEntry(rec.vault_id, kind, rec.expires_at, std::move(*key)));
    }

    for (const auto& rec : items) {
      auto revision = checked_revision(rec.revision);
      GORV_TRY(revision);

      // Deletions are handled before record_envelope, since they need neither a valid nonce nor
      // the vault key. An item unknown on this device still gets a tombstone row.
      if (rec.deleted) {
        // A pulled deletion wins over an unpushed local edit: no copy.
        unlocked_->index.erase(rec.item_id);
        static constexpr std::array<std::uint8_t, crypto::EncryptedEnvelope::kNonceSize> kZeroNonce{};
        auto st = reuse(
            conn_, upsert_tombstone,
            "INSERT INTO items (item_id, vault_id, revision, crypto_version, nonce, ciphertext, deleted, dirty, "
            "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, X'', 1, 0, ?6) "
            "ON CONFLICT(item_id) DO UPDATE SET revision = excluded.revision, "
            "local_updated_at = excluded.local_updated_at, deleted = 1, dirty = 0");
        GORV_TRY(st);
        (*st)->bind(1, rec.item_id)
            .bind(2, rec.vault_id)
            .bind(3, *revision)
            .bind(4, static_cast<std::int64_t>(rec.crypto_version))
            .bind_blob(5, kZeroNonce)
            .bind(6, rec.updated_at);
        if (auto r = (*st)->run(); !r) return r;
        ++result.deleted;
        continue;
      }

      auto env = record_envelope(rec);
      GORV_TRY(env);
      auto local = read_local_row(conn_, select_local, rec.item_id);
      GORV_TRY(local);

      // The revision alone is not enough: two devices can each turn revision 4 into a different
      // revision 5, and the ciphertext shows which case it is. When both match, a dirty flag left
      // over from an unconfirmed push is cleared and the record counts as neither applied nor
      // conflicting.
      if (*local && (*local)->revision == rec.revision && (*local)->ciphertext == env->ciphertext) {
        // The relay holds what this device has. A row that is clean already
        // is left unwritten.
        auto st = reuse(conn_, mark_clean, "UPDATE items SET dirty = 0 WHERE item_id = ?1 AND dirty <> 0");
        GORV_TRY(st);
        (*st)->bind(1, rec.item_id);
        if (auto r = (*st)->run(); !r) return r;
        continue;
      }
      // A dirty tombstone has no local content to keep: the remote edit
      // revives the item. Resolving it as a conflict would fail on every
      // round and the cursor would never move.
      if (*local && (*local)->dirty == 1 && (*local)->deleted == 0) {
        auto copy = apply_remote_change_with_conflict_resolution(rec.vault_id, rec.item_id, rec.revision, *env,
                                                                 device_name);
        GORV_TRY(copy);
        result.conflicts.push_back(std::move(*copy));
        // A resolved conflict counts as applied too: three live records with one conflict among
        // them give applied 3 and one entry in conflicts, provided none was identical to the local
        // row.
        ++result.applied;
        continue;
      }
      // Reached when there is no local row, when it is clean, or when it is a dirty tombstone; the
      // pulled version then replaces whatever is stored.
      if (auto r = take_pulled_item(rec, *env, upsert_item); !r) return r;
      ++result.applied;
    }
    // Written in the same transaction as the records, so the cursor cannot move past records that
    // were not committed with it.
    return set_sync_cursor(cursor, common::now_unix());
  };

  // Both outcomes are collected before either is tested: returning on the first error would let
  // the destructor roll back the records applied so far. An error from applying takes precedence
  // over one from the commit.
  auto applied = apply_all();
  auto committed = tx->commit();
  GORV_TRY(applied);
  GORV_TRY(committed);
  return result;
}

StoreResult<crypto::SecretBytes32> detail::open_vault_key(const crypto::AccountKeyset& keyset, records::VaultType kind,
                                                          std::string_view vault_id,
                                                          std::span<const std::uint8_t> wrapped) {
  // The associated data names the vault, so a wrapped key stored under another vault id does not
  // open.
  const auto aad = VaultStore::vault_key_aad(vault_id);
  common::SecureBytes plain;
  // Team vault keys are opened with the account's secret encryption key; for the other kinds the
  // wrapped bytes are a JSON envelope under the master vault key. Both paths leave the raw key in
  // plain, so the checks after them are shared.
  if (kind == records::VaultType::Team) {
    auto opened = crypto::open_from_sender(keyset.account_enc_sk, wrapped, aad);
    if (!opened) return std::unexpected(StoreError(opened.error()));
    plain = std::move(*opened);
  } else {
    auto env = crypto::EncryptedEnvelope::from_json(as_text(wrapped));
    if (!env) return std::unexpected(StoreError::serialization(env.error().detail()));
    auto opened = crypto::decrypt_aead(keyset.master_vault_key, *env, aad);
    if (!opened) return std::unexpected(StoreError(opened.error()));
    plain = std::move(*opened);
  }
  // The span below has a fixed extent of 32, and building it from fewer bytes would be undefined,
  // so the size is checked first.
  if (plain.size() != crypto::SecretBytes32::kSize) return std::unexpected(bad_key_material());
  crypto::SecretBytes32 key(std::span<const std::uint8_t, 32>(plain.data(), 32));
  common::wipe_vector(plain);
  return key;
}

}  // namespace gorv::store
