// Direct shares between accounts: publishing this account's public keys with
// a self-signed proof, sealing a repository's items for a recipient, and
// receiving (verify, open, preview, accept) what another account sealed.
#include <sodium.h>

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/uuid.h"
#include "crypto/asymmetric.h"
#include "crypto/labels.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// Audit details may carry received texts; a stray byte must not fail the write.
std::string compact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Turns a decoded vector into a fixed-size array, or into nothing when the length differs: with N
// = 32, both 31 and 33 bytes are refused. The test also keeps the copy below from running past the
// end of the array.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> exactly(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The sender's signing key as the share carries it.
StoreResult<crypto::PublicKey32> decode_sender_sign_pk(std::string_view text) {
  auto bytes = common::b64_decode_trimmed(text);
  if (!bytes) return std::unexpected(StoreError::invalid_share_bundle("invalid sender_sign_pk_b64"));
  auto key = exactly<32>(*bytes);
  if (!key) return std::unexpected(StoreError::invalid_share_bundle("sender_sign_pk must be 32 bytes"));
  return *key;
}

// A share names its sender, and the signature only proves that whoever
// sealed it holds the key that travels with it. The sender's published,
// self-signed bundle ties that key to the account and e-mail it claims.
StoreResult<void> check_sender_pubkey(const records::AccountSharePubkeyBundle& published, const ReceivedDirectShare& share) {
  // The published bundle has to pass its own signature check first, since the comparison below
  // relies on its account id, e-mail and signing key belonging together.
  auto keys = verify_account_pubkey_bundle(published);
  GORV_TRY(keys);
  auto carried = decode_sender_sign_pk(share.sender_sign_pk_b64);
  GORV_TRY(carried);
  // All three must agree. Account ids are compared exactly, e-mails in normalised form, and the
  // keys as decoded bytes, so a difference in the base64 text alone does not count.
  if (published.account_id != share.sender_account_id ||
      common::normalise(published.email) != common::normalise(share.sender_email) ||
      keys->sign_public_key != *carried)
    return std::unexpected(StoreError::invalid_share_bundle("sender key does not match the sender's published key"));
  return {};
}

// A received share checked against the sender's published key (when given),
// opened and verified, with its repository and the trust check for it.
struct OpenedDirectShare {
  records::ShareBundle bundle;
  std::string repo;
  // A conflict is information for the user, not an error: a share that has one still opens and can
  // still be accepted.
  TrustConflict conflict;
};

// The common path of preview and accept, so both apply the same checks in the same order: the
// sender's published key, then signature, decryption and expiry, and last the search for a
// conflicting repository. A failure at one step returns its error and skips the rest.
StoreResult<OpenedDirectShare> open_direct_share(const VaultStore& store, const ReceivedDirectShare& share,
                                                 const std::optional<records::AccountSharePubkeyBundle>& sender_pubkey) {
  if (sender_pubkey) GORV_TRY(check_sender_pubkey(*sender_pubkey, share));
  auto bundle = store.decrypt_verified_direct_share(share.share_id, share.sender_account_id,
                                                    share.sender_sign_pk_b64, share.sealed_b64, share.sender_sig_b64);
  GORV_TRY(bundle);
  // The normalised id serves both the conflict search and the result, so a preview and a later
  // accept report the repository in the same form.
  std::string repo = common::normalise(bundle->repo_id);
  auto conflict = store.has_higher_trust_repo_conflict(repo);
  GORV_TRY(conflict);
  return OpenedDirectShare{std::move(*bundle), std::move(repo), std::move(*conflict)};
}

}  // namespace

// ---- Layouts -------------------------------------------------------------------

std::vector<std::uint8_t> account_pubkey_proof_message(std::string_view account_id, std::string_view email,
                                                       std::span<const std::uint8_t, 32> enc_public_key,
                                                       std::span<const std::uint8_t, 32> sign_public_key) {
  // Signer and verifier both build the message here, so the order of the fields, encryption key
  // before signing key, is part of the format: changing it would invalidate proofs already
  // published. Normalising inside the function lets both sides pass the e-mail as they have it.
  const std::string normalised = common::normalise(email);
  std::vector<std::uint8_t> out;
  // The 8 leaves room for what the two append_lp calls add, and the 64 is two keys of 32 bytes. An
  // account id of 36 characters and an e-mail of 17 thus reserve 125 bytes beyond the label. A
  // wrong sum would cost a reallocation, not change the message.
  out.reserve(crypto::labels::kPublicKeyProof.size() + 8 + account_id.size() + normalised.size() + 64);
  common::append_bytes(out, crypto::labels::kPublicKeyProof);
  common::append_lp(out, account_id);
  common::append_lp(out, normalised);
  common::append_bytes(out, std::span<const std::uint8_t>(enc_public_key));
  common::append_bytes(out, std::span<const std::uint8_t>(sign_public_key));
  return out;
}

// Sender and recipient each compute these bytes for themselves, and the box opens only if they are
// identical. The order here is sender, recipient, share id, whereas the signature message puts the
// share id first; neither can be reordered without breaking shares already sealed.
std::vector<std::uint8_t> direct_share_aad(std::string_view sender_account_id, std::string_view recipient_account_id,
                                           std::string_view share_id) {
  std::vector<std::uint8_t> out;
  common::append_bytes(out, crypto::labels::kDirectShareAad);
  common::append_lp(out, sender_account_id);
  common::append_lp(out, recipient_account_id);
  common::append_lp(out, share_id);
  return out;
}

std::vector<std::uint8_t> direct_share_sig_message(std::string_view share_id, std::string_view sender_account_id,
                                                   std::string_view recipient_account_id,
                                                   std::span<const std::uint8_t> sealed) {
  // The signature covers a 32-byte digest in place of the sealed bytes, so the message stays short
  // however large the share is, while a change to the sealed data still changes the message.
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), sealed.data(), sealed.size());
  std::vector<std::uint8_t> out;
  common::append_bytes(out, crypto::labels::kDirectShareSignature);
  common::append_lp(out, share_id);
  common::append_lp(out, sender_account_id);
  common::append_lp(out, recipient_account_id);
  common::append_bytes(out, std::span<const std::uint8_t>(digest));
  return out;
}

// Checks that the bundle vouches for itself: the holder of the signing key has signed the account
// id, the e-mail and both public keys. Keys are returned only after that signature has passed, so
// callers should take them from the result and not decode the bundle again.
StoreResult<SharePublicKeys> verify_account_pubkey_bundle(const records::AccountSharePubkeyBundle& bundle) {
  const auto fail = [](const char* why) { return std::unexpected(StoreError::invalid_share_bundle(why)); };
  auto enc = common::b64_decode_trimmed(bundle.enc_public_key_b64);
  if (!enc) return fail("invalid enc_public_key_b64");
  auto sign = common::b64_decode_trimmed(bundle.sign_public_key_b64);
  if (!sign) return fail("invalid sign_public_key_b64");
  auto sig = common::b64_decode_trimmed(bundle.key_proof_sig_b64);
  if (!sig) return fail("invalid key_proof_sig_b64");
  auto enc_pk = exactly<32>(*enc);
  if (!enc_pk) return fail("enc_public_key must be 32 bytes");
  auto sign_pk = exactly<32>(*sign);
  if (!sign_pk) return fail("sign_public_key must be 32 bytes");
  if (sig->size() != 64) return fail("key_proof_sig must be 64 bytes");
  // The message is rebuilt from the received fields, so altering any one of them makes the
  // verification fail. The keys go in as decoded bytes, which is why decoding and length checks
  // come first.
  const auto message = account_pubkey_proof_message(bundle.account_id, bundle.email, *enc_pk, *sign_pk);
  if (!crypto::verify_ed25519(*sign_pk, message, *sig)) return fail("account pubkey signature verification failed");
  return SharePublicKeys{*enc_pk, *sign_pk};
}

// ---- Sender side -----------------------------------------------------------------

StoreResult<SharePubkeyExport> VaultStore::export_share_pubkey_bundle() const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  const auto enc_pk = unlocked_->keyset.account_enc_pk();
  const auto sign_pk = unlocked_->keyset.account_sign_pk();
  // The bundle carries the e-mail in normalised form, the form the proof is computed over.
  const std::string email = common::normalise(unlocked_->email);
  const auto message = account_pubkey_proof_message(unlocked_->account_id, email, enc_pk, sign_pk);
  const auto sig = crypto::sign_ed25519(unlocked_->keyset.account_sign_sk, message);
  SharePubkeyExport out;
  out.pubkey = records::AccountSharePubkeyBundle{unlocked_->account_id, email, common::b64_encode(enc_pk),
                                        common::b64_encode(sign_pk), common::b64_encode(sig)};
  // The token is a field beside the public bundle, not inside it. It is a secret of this account
  // and must not be passed on along with out.pubkey.
  out.auth_token_b64 = detail::secret_b64(unlocked_->auth_token);
  return out;
}

// Collects the items of one repository, encrypts them to the recipient's key and signs the
// ciphertext with this account's key. The recipient's bundle is verified before any item is
// gathered, so nothing is sealed to a key whose proof fails.
StoreResult<records::SealedDirectShare> VaultStore::seal_direct_share_for_recipient(std::string_view repo_id,
                                                                           std::string_view title,
                                                                           std::optional<std::int64_t> expires_at,
                                                                           const records::AccountSharePubkeyBundle& recipient) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto keys = verify_account_pubkey_bundle(recipient);
  GORV_TRY(keys);

  auto collected = collect_repo_bundle(repo_id, title, expires_at);
  GORV_TRY(collected);
  records::ShareBundle& bundle = *collected;
  const std::string& repo = bundle.repo_id;
  const std::uint64_t count = bundle.items.size();

  // The id is made before sealing because both the associated data and the signature message
  // include it.
  std::string share_id = common::uuid7();
  const std::string& sender = unlocked_->account_id;
  const auto aad = direct_share_aad(sender, recipient.account_id, share_id);
  std::vector<std::uint8_t> sealed;
  {
    // The serialised items exist in the clear only within this block; what leaves it is the sealed
    // form.
    const common::SecureString plain = bundle.to_bytes();
    auto box = crypto::seal_for_recipient(keys->enc_public_key, common::as_bytes(common::view(plain)), aad);
    if (!box) return std::unexpected(StoreError(box.error()));
    sealed = std::move(*box);
  }
  // Signing comes after sealing, over the ciphertext, which is what lets the recipient check the
  // sender before decrypting.
  const auto message = direct_share_sig_message(share_id, sender, recipient.account_id, sealed);
  const auto sig = crypto::sign_ed25519(unlocked_->keyset.account_sign_sk, message);

  // The audit entry that follows is best effort: its result is discarded, so a failed write does
  // not cost the caller the finished share. It names the recipient, the repository and the share,
  // but holds no item contents.
  const std::string recipient_email = common::normalise(recipient.email);
  (void)append_audit("user", "direct_share_sealed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200,
                     compact(nlohmann::json{{"item_count", count},
                                            {"recipient_email", recipient_email},
                                            {"repo_id", repo},
                                            {"share_id", share_id}}));

  // The share id is moved out here, after the associated data, the signature and the audit entry
  // have read it. Title and repository come from the collected bundle, so they match what was
  // sealed.
  records::SealedDirectShare out;
  out.share_id = std::move(share_id);
  out.sender_account_id = sender;
  out.sender_email = common::normalise(unlocked_->email);
  out.sender_sign_pk_b64 = common::b64_encode(unlocked_->keyset.account_sign_pk());
  out.recipient_account_id = recipient.account_id;
  out.recipient_email = recipient_email;
  out.repo_id = repo;
  out.title = bundle.title;
  out.item_count = count;
  out.expires_at = expires_at;
  out.sealed_b64 = common::b64_encode(sealed);
  out.sender_sig_b64 = common::b64_encode(sig);
  return out;
}

// ---- Recipient side --------------------------------------------------------------

StoreResult<records::ShareBundle> VaultStore::decrypt_verified_direct_share(std::string_view share_id,
                                                                   std::string_view sender_account_id,
                                                                   std::string_view sender_sign_pk_b64,
                                                                   std::string_view sealed_b64,
                                                                   std::string_view sender_sig_b64) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto sign_pk = decode_sender_sign_pk(sender_sign_pk_b64);
  GORV_TRY(sign_pk);
  auto sealed = common::b64_decode_trimmed(sealed_b64);
  if (!sealed) return std::unexpected(StoreError::invalid_share_bundle("invalid sealed_b64"));
  auto sig = common::b64_decode_trimmed(sender_sig_b64);
  if (!sig) return std::unexpected(StoreError::invalid_share_bundle("invalid sender_sig_b64"));
  if (sig->size() != 64) return std::unexpected(StoreError::invalid_share_bundle("sender_sig must be 64 bytes"));

  // Checked before anything is decrypted: a share for another account, or
  // one whose ids or bytes changed on the way, stops here.
  const std::string& self = unlocked_->account_id;
  // The recipient id is this account's own, not one taken from the share. A share sealed for
  // account B but opened by account A therefore yields a different message, and the signature
  // fails.
  const auto message = direct_share_sig_message(share_id, sender_account_id, self, *sealed);
  if (!crypto::verify_ed25519(*sign_pk, message, *sig))
    return std::unexpected(StoreError::invalid_share_bundle("sender Ed25519 signature invalid"));

  const auto aad = direct_share_aad(sender_account_id, self, share_id);
  auto plain = crypto::open_from_sender(unlocked_->keyset.account_enc_sk, *sealed, aad);
  if (!plain) return std::unexpected(StoreError(plain.error()));
  auto bundle = records::ShareBundle::from_bytes(common::view(*plain));
  // The plaintext is wiped before the parse result is looked at, so it is cleared for a malformed
  // bundle as well.
  common::wipe_vector(*plain);
  if (!bundle) return std::unexpected(StoreError::invalid_share_bundle(bundle.error()));
  // The expiry is read from inside the sealed bundle, so it can be tested only after opening. The
  // limit itself counts as expired: with expires_at 1000 the share opens at 999 and is refused at
  // 1000. A bundle without an expiry skips the test.
  if (bundle->expires_at && common::now_unix() >= *bundle->expires_at)
    return std::unexpected(StoreError::invalid_share_bundle("direct share expired"));
  return std::move(*bundle);
}

// Looks through the unlocked items for one bound to the same repository outside the shared-in
// vaults, and stops at the first match, since one is enough for the warning.
StoreResult<TrustConflict> VaultStore::has_higher_trust_repo_conflict(std::string_view repo_id) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  for (const auto& [id, item] : unlocked_->index) {
    // Items from earlier shares do not count, so accepting a second share for a repository is not
    // reported as a conflict because of the first.
    if (item.vault_type == records::VaultType::SharedIn) continue;
    const auto* repos = item.payload.git_repos();
    if (repos == nullptr) continue;
    for (const auto& binding : *repos) {
      // Lengths are compared first, then the text without regard to ASCII case, so Team/App
      // matches team/app.
      if (binding.repo_id.size() == repo_id.size() && common::ascii_iequals(binding.repo_id, repo_id))
        return TrustConflict{
            true, "CONFLICT WARNING: repository `" + std::string(repo_id) +
                      "` already exists in your Personal/Team vault; personal/team secrets take strict "
                      "precedence over this shared bundle"};
    }
  }
  return TrustConflict{};
}

// Opens and checks the share in full but stores nothing. It shows names of variables and hosts,
// not secret values, and accept_direct_share does not depend on its having run.
StoreResult<records::DirectSharePreview> VaultStore::preview_direct_share(
    const ReceivedDirectShare& share, const std::optional<records::AccountSharePubkeyBundle>& sender_pubkey) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto opened = open_direct_share(*this, share, sender_pubkey);
  GORV_TRY(opened);
  // These names refer into opened, which therefore has to outlive their use.
  auto& [bundle, repo, conflict] = *opened;

  // Sets drop duplicates and sort: names B, A, B come out as A, B, whatever the order of the
  // items.
  std::set<std::string> env_vars;
  std::set<std::string> hosts;
  for (const auto& payload : bundle.items) {
    if (const auto* api = payload.get_if<records::ApiSecretPayload>()) {
      // Trimming only decides whether the name is blank; the name itself is listed as it was
      // received.
      if (!common::trim(api->env_var).empty()) env_vars.insert(api->env_var);
      hosts.insert(api->allowed_hosts.begin(), api->allowed_hosts.end());
    } else if (const auto* env = payload.get_if<records::EnvBundlePayload>()) {
      for (const auto& entry : env->entries)
        if (!common::trim(entry.key).empty()) env_vars.insert(entry.key);
    } else if (const auto* oauth = payload.get_if<records::OAuthCredentialPayload>()) {
      hosts.insert(oauth->allowed_hosts.begin(), oauth->allowed_hosts.end());
    }
  }

  records::DirectSharePreview out;
  out.share_id = share.share_id;
  out.sender_account_id = share.sender_account_id;
  out.sender_email = common::normalise(share.sender_email);
  out.repo_id = repo;
  out.title = bundle.title;
  out.created_at = bundle.created_at;
  out.expires_at = bundle.expires_at;
  // Counts payloads, not names: one environment bundle with three entries adds up to three
  // variables but a single item.
  out.item_count = bundle.items.size();
  out.env_vars.assign(env_vars.begin(), env_vars.end());
  out.allowed_hosts.assign(hosts.begin(), hosts.end());
  out.has_higher_trust_conflict = conflict.has_conflict;
  out.warning = conflict.warning;
  return out;
}

// Puts the items into a new vault of their own, which takes over the bundle's expiry and the
// viewer role. The payloads are moved out, so the bundle's items must not be read afterwards. An
// empty bundle still creates the vault and sets stored to 0.
StoreResult<std::string> VaultStore::store_shared_items(std::string_view vault_name,
                                                        const std::optional<std::string>& source_account_id,
                                                        records::ShareBundle& bundle, std::uint64_t& stored) {
  auto vault_id = create_vault(vault_name, records::VaultType::SharedIn, source_account_id, ShareRole::Viewer,
                               bundle.expires_at);
  GORV_TRY(vault_id);
  stored = 0;
  for (auto& payload : bundle.items) {
    GORV_TRY(put_item(*vault_id, std::nullopt, std::move(payload)));
    ++stored;
  }
  return std::move(*vault_id);
}

// Verifies and opens the share again instead of relying on a preview, so a share that expired in
// between is refused here. A conflict does not stop the import; it is passed back with the result.
StoreResult<records::AcceptShareResult> VaultStore::accept_direct_share(
    const ReceivedDirectShare& share, const std::optional<records::AccountSharePubkeyBundle>& sender_pubkey) {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  auto opened = open_direct_share(*this, share, sender_pubkey);
  GORV_TRY(opened);
  auto& [bundle, repo, conflict] = *opened;

  std::uint64_t stored = 0;
  auto vault_id = store_shared_items("Shared (" + share.sender_email + "): " + bundle.title,
                                     share.sender_account_id, bundle, stored);
  GORV_TRY(vault_id);

  (void)append_audit("user", "direct_share_accepted", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200,
                     compact(nlohmann::json{{"has_higher_trust_conflict", conflict.has_conflict},
                                            {"imported_count", stored},
                                            {"repo_id", repo},
                                            {"sender_account_id", share.sender_account_id},
                                            {"sender_email", share.sender_email},
                                            {"share_id", share.share_id},
                                            {"vault_id", *vault_id}}));
  // The vault id is moved last, because the audit entry above still needs it.
  return records::AcceptShareResult{std::move(*vault_id), repo, stored, conflict.has_conflict, conflict.warning};
}

}  // namespace gorv::store
