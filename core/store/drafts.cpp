// Generator drafts: passwords the generator made, sealed under the keyset's
// master vault key for 30 days, outside any vault.
#include <algorithm>

#include "common/clock.h"
#include "common/uuid.h"
#include "crypto/aead.h"
#include "records/json_strict.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// In seconds, 30 × 86,400, to be added to a Unix time.
constexpr std::int64_t kDraftLifetime = 2'592'000;  // 30 days

// The member's text when the root is an object holding a string under `key`
// (the last one wins, as with any JSON reader that keeps one value per key).
std::string member_text(records::json::Ref root, std::string_view key) {
  // Stays empty for a missing member, a root that is no object or a last value that is not a
  // string; callers cannot tell these from a stored empty string.
  std::string out;
  if (!root.valid() || !root.is_object()) return out;
  for (records::json::Ref m = root.first(); m.valid(); m = m.next())
    if (m.key() == key) out = m.is_string() ? std::string(m.str()) : std::string();
  return out;
}

}  // namespace

// Seals the three texts as one JSON object and stores it as a new row, so the domain and the
// device are encrypted along with the password. Only the id and the two times are readable in the
// table.
StoreResult<std::string> VaultStore::save_generator_draft(std::string_view domain, std::string_view generated_password,
                                                          std::string_view source_device) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  // Made before sealing, because the id is the associated data of the encryption: the ciphertext
  // opens only together with this id, and not if it is copied to another draft's row.
  const std::string draft_id = common::uuid7();
  // Read once, so that expires_at is exactly created_at plus the lifetime.
  const std::int64_t now = common::now_unix();

  crypto::EncryptedEnvelope env;
  {
    // The plain text lives only in this block and is gone before the database is touched.
    common::SecureString plain;
    // Keys, quotes and punctuation take 56 bytes, so 64 leaves 8 to spare for escapes; with more
    // of them the string has to grow.
    plain.reserve(64 + domain.size() + generated_password.size() + source_device.size());
    plain += "{\"domain\":";
    common::json::append_string(plain, domain, common::json::BadUtf8::Replace);
    plain += ",\"generated_password\":";
    common::json::append_string(plain, generated_password, common::json::BadUtf8::Replace);
    plain += ",\"source_device\":";
    common::json::append_string(plain, source_device, common::json::BadUtf8::Replace);
    plain += "}";
    auto sealed = crypto::encrypt_aead(unlocked_->keyset.master_vault_key, common::view(plain),
                                       common::as_bytes(draft_id));
    if (!sealed) return std::unexpected(StoreError(sealed.error()));
    env = std::move(*sealed);
  }

  auto st = conn_.prepare(
      "INSERT INTO generator_drafts (draft_id, nonce, ciphertext, expires_at, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  GORV_TRY(st);
  st->bind(1, draft_id).bind_blob(2, env.nonce).bind_blob(3, env.ciphertext).bind(4, now + kDraftLifetime).bind(5, now);
  GORV_TRY(st->run());
  return draft_id;
}

// Returns the drafts that have not expired, newest first, each one decrypted. A single row that
// fails to decrypt or parse fails the whole call, and no partial list is returned.
StoreResult<std::vector<records::GeneratorDraftRecord>> VaultStore::list_generator_drafts(std::int64_t limit) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto st = conn_.prepare(
      "SELECT draft_id, nonce, ciphertext, expires_at, created_at FROM generator_drafts "
      "WHERE expires_at > ?1 ORDER BY created_at DESC LIMIT ?2");
  GORV_TRY(st);
  // The comparison is strict, so a draft whose expires_at equals the current second is already
  // left out. Expired rows are skipped here, not deleted.
  st->bind(1, common::now_unix()).bind(2, limit);

  std::vector<records::GeneratorDraftRecord> out;
  // Shared by all rows; each pass overwrites the version, the nonce and the ciphertext before
  // decrypting.
  crypto::EncryptedEnvelope env;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    auto row = st->row<std::string, std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::int64_t, std::int64_t>();
    GORV_TRY(row);
    auto& [draft_id, nonce, ciphertext, expires_at, created_at] = *row;

    // The envelope's nonce has a fixed size, so a longer blob would be copied past its end below.
    if (nonce.size() != crypto::EncryptedEnvelope::kNonceSize)
      return std::unexpected(StoreError(crypto::CryptoError(crypto::CryptoError::Kind::InvalidKeyMaterial)));
    // The table has no version column, so drafts are read as the current version.
    env.crypto_version = crypto::EncryptedEnvelope::kCurrentVersion;
    std::copy(nonce.begin(), nonce.end(), env.nonce.begin());
    env.ciphertext = std::move(ciphertext);
    // Needs the same id that save_generator_draft sealed with, so draft_id may be moved into the
    // record only after this.
    auto plain = crypto::decrypt_aead(unlocked_->keyset.master_vault_key, env, common::as_bytes(draft_id));
    if (!plain) return std::unexpected(StoreError(plain.error()));

    records::GeneratorDraftRecord rec;
    {
      auto doc = records::json::Document::parse(common::view(*plain));
      if (!doc) {
        // The early return has to wipe the plain text itself, since it skips the wipe after the
        // block.
        common::wipe_vector(*plain);
        return std::unexpected(StoreError::serialization(doc.error()));
      }
      const records::json::Ref root = doc->root();
      rec.domain = member_text(root, "domain");
      rec.generated_password = member_text(root, "generated_password");
      rec.source_device = member_text(root, "source_device");
    }
    // The record holds its own copies of the three texts, so wiping the buffer does not touch
    // them.
    common::wipe_vector(*plain);
    rec.draft_id = std::move(draft_id);
    rec.created_at = created_at;
    rec.expires_at = expires_at;
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gorv::store
