/*
 * Builds the account-level operations on the AEAD envelope, X25519 and Ed25519. A keyset is
 * serialised and sealed under the caller's key, with associated data naming its account, and
 * opened by the reverse path. A sealed box combines a throwaway X25519 key with the recipient's,
 * derives a symmetric key from the shared secret and packs ephemeral key, nonce and ciphertext
 * together; a share drop draws a random key instead and hands it back as text. Device certificates
 * sign a fixed byte layout, which a verifier must rebuild exactly.
 */
#include "crypto/asymmetric.h"

#include <algorithm>

#include <sodium.h>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/sodium_init.h"
#include "common/text.h"
#include "crypto/json_reader.h"
#include "crypto/labels.h"
#include "common/try.h"

namespace gorv::crypto {

// The 32- and 64-byte array types and the literal 32s below rest on these sizes, since libsodium
// reads and writes that many bytes through raw pointers.
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SEEDBYTES == 32 && crypto_sign_BYTES == 64);

namespace {

// An expanded Ed25519 secret (seed | public key) that wipes itself.
struct ExpandedSigningKey {
  // The 64-byte form that crypto_sign_detached expects. It contains the seed itself, which is why
  // copying is deleted and the destructor wipes it; pk is public and is left alone.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  PublicKey32 pk{};
  explicit ExpandedSigningKey(const SecretBytes32& seed) {
    // Covers sign_ed25519 and ed25519_public_from_seed, which rely on this constructor and do not
    // initialise libsodium themselves.
    common::init_sodium();
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  // A plain memset on memory about to go out of scope may be optimised away; sodium_memzero is
  // not.
  ~ExpandedSigningKey() { sodium_memzero(sk.data(), sk.size()); }
  ExpandedSigningKey(const ExpandedSigningKey&) = delete;
  ExpandedSigningKey& operator=(const ExpandedSigningKey&) = delete;
};

std::unexpected<CryptoError> err(CryptoError::Kind kind) { return std::unexpected(CryptoError(kind)); }

}  // namespace

// ---- Keyset ----

AccountKeyset AccountKeyset::generate() {
  common::init_sodium();
  // Drawn one after the other: the order is part of the record's contract.
  SecretBytes32 mvk = SecretBytes32::random();
  SecretBytes32 sign_sk = SecretBytes32::random();
  SecretBytes32 enc_sk = SecretBytes32::random();
  return AccountKeyset(1, std::move(mvk), std::move(sign_sk), std::move(enc_sk));
}

// Both public keys are computed from the secrets on each call rather than stored, so they cannot
// fall out of step when a keyset is moved into or wiped.
PublicKey32 AccountKeyset::account_enc_pk() const { return x25519_public_from_secret(account_enc_sk); }
PublicKey32 AccountKeyset::account_sign_pk() const { return ed25519_public_from_seed(account_sign_sk); }

common::SecureBytes AccountKeyset::to_json() const {
  // A wiping buffer: growth frees blocks that already held key bytes.
  common::SecureBytes out;
  // Only a starting size: one key of three-digit bytes already takes 129 characters, 96 digits, 31
  // commas and two brackets.
  out.reserve(128);
  common::append_bytes(out, std::string_view("{\"keyset_version\":"));
  common::append_bytes(out, std::string_view(std::to_string(keyset_version)));
  common::append_bytes(out, std::string_view(",\"master_vault_key\":"));
  master_vault_key.write_json(out);
  common::append_bytes(out, std::string_view(",\"account_sign_sk\":"));
  account_sign_sk.write_json(out);
  common::append_bytes(out, std::string_view(",\"account_enc_sk\":"));
  account_enc_sk.write_json(out);
  out.push_back('}');
  return out;
}

CryptoResult<AccountKeyset> AccountKeyset::from_json(std::string_view json) {
  const auto fail = [] { return err(CryptoError::Kind::Serialization); };
  detail::JsonReader r(json);
  if (!r.valid_utf8() || !r.begin_object()) return fail();
  AccountKeyset ks;
  bool seen[4] = {false, false, false, false};
  // Entry i belongs to kKeys[i + 1], because index 0 is the version: "account_sign_sk" has index 2
  // and goes to keys[1]. Both lists must keep the same order, or key bytes would land in the wrong
  // field without any error.
  SecretBytes32* const keys[3] = {&ks.master_vault_key, &ks.account_sign_sk, &ks.account_enc_sk};
  static constexpr std::string_view kKeys[4] = {"keyset_version", "master_vault_key", "account_sign_sk",
                                                "account_enc_sk"};
  std::string key;
  while (true) {
    const int k = r.next_key(key);
    if (k < 0) return fail();
    if (k == 0) break;
    int idx = -1;
    for (int i = 0; i < 4; ++i)
      if (key == kKeys[i]) idx = i;
    if (idx < 0) {
      // An unknown key is ignored, but its value must still be well formed, since the reader has
      // to get past it to reach the next key.
      if (!r.skip_value()) return fail();
      continue;
    }
    // Refused before the value is read, so a repeated key never overwrites bytes already stored.
    if (seen[idx]) return fail();
    seen[idx] = true;
    if (idx == 0) {
      std::uint64_t v = 0;
      if (!r.read_uint(0xFFFFFFFFu, v)) return fail();
      ks.keyset_version = static_cast<std::uint32_t>(v);
      continue;
    }
    SecretBytes32& dst = *keys[idx - 1];
    std::size_t count = 0;
    const bool ok = r.read_byte_array(
        [&](std::size_t i, std::uint8_t b) {
          if (i >= SecretBytes32::kSize) return false;
          dst.data()[i] = b;
          return true;
        },
        count);
    if (!ok || count != SecretBytes32::kSize) return fail();  // ks wipes what was read
  }
  // Without this check a record lacking one key would be returned as a success, with that field
  // still in its default state.
  for (bool s : seen)
    if (!s) return fail();
  if (!r.at_end()) return fail();
  return ks;
}

// The version bound into the associated data is the keyset's own. unwrap_keyset must be given the
// same number, account id, parameters and an e-mail that normalises alike, or the tag check fails.
CryptoResult<EncryptedEnvelope> wrap_keyset(const SecretBytes32& auk, const AccountKeyset& keyset,
                                            std::string_view account_id, const KdfParams& params,
                                            std::string_view email) {
  const common::SecureBytes plain = keyset.to_json();
  const auto aad = keyset_aad(account_id, keyset.keyset_version, params, email);
  return encrypt_aead(auk, plain, aad);
}

// The error tells the stages apart: AeadDecrypt means the envelope did not open under this key and
// associated data, Serialization that it opened but did not hold a well-formed keyset.
CryptoResult<AccountKeyset> unwrap_keyset(const SecretBytes32& auk, const EncryptedEnvelope& envelope,
                                          std::string_view account_id, std::uint32_t keyset_version,
                                          const KdfParams& params, std::string_view email) {
  const auto aad = keyset_aad(account_id, keyset_version, params, email);
  auto plain = decrypt_aead(auk, envelope, aad);
  GORV_TRY(plain);
  // The view points into plain, which outlives the parse. The keyset returned holds its own copies
  // of the key bytes.
  return AccountKeyset::from_json(common::view(*plain));
}

// ---- Signatures ----

Signature64 sign_ed25519(const SecretBytes32& seed, std::span<const std::uint8_t> message) {
  const ExpandedSigningKey key(seed);
  Signature64 sig{};
  // Ed25519 signing is deterministic: the same seed and message give the same signature, and no
  // randomness is drawn.
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.sk.data());
  return sig;
}

CryptoResult<void> verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature) {
  common::init_sodium();
  // The size test must come first, because the point check reads 32 bytes whatever the span holds.
  // The point check also turns down small-order and non-canonical keys.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || crypto_core_ed25519_is_valid_point(public_key.data()) != 1)
    return err(CryptoError::Kind::InvalidKeyMaterial);
  if (signature.size() != crypto_sign_BYTES) return err(CryptoError::Kind::InvalidSignature);
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) != 0)
    return err(CryptoError::Kind::InvalidSignature);
  return {};
}

// The public key is copied out before the temporary is destroyed, which wipes the expanded secret
// at the end of the statement.
PublicKey32 ed25519_public_from_seed(const SecretBytes32& seed) { return ExpandedSigningKey(seed).pk; }

PublicKey32 x25519_public_from_secret(const SecretBytes32& secret) {
  common::init_sodium();
  PublicKey32 pk{};
  // The scalar is clamped inside libsodium, so any 32 random bytes serve as a secret, as
  // generate() and seal_for_recipient rely on.
  crypto_scalarmult_base(pk.data(), secret.data());
  return pk;
}

// ---- Sealed boxes ----

namespace {
// Raw X25519 output is not uniformly random, so it goes through HKDF before use as a key. The
// ephemeral public key and the label enter too, so sealing and opening must pass the same ones to
// arrive at the same key.
CryptoResult<SecretBytes32> box_key(const SecretBytes32& shared, std::span<const std::uint8_t> ephemeral_pk) {
  return hkdf_sha256_32(shared.span(), ephemeral_pk, common::as_bytes(labels::kSealedBox));
}
}  // namespace

// The ephemeral secret wipes itself on return, so afterwards only the recipient's secret can open
// the box, not the sender. A 10-byte plaintext gives 82 bytes: 32 of key, 24 of nonce and 26 of
// ciphertext with tag.
CryptoResult<std::vector<std::uint8_t>> seal_for_recipient(std::span<const std::uint8_t> recipient_public_key,
                                                           std::span<const std::uint8_t> plaintext,
                                                           std::span<const std::uint8_t> aad) {
  common::init_sodium();
  if (recipient_public_key.size() != crypto_scalarmult_BYTES) return err(CryptoError::Kind::InvalidKeyMaterial);
  const SecretBytes32 ephemeral = SecretBytes32::random();
  const PublicKey32 ephemeral_pk = x25519_public_from_secret(ephemeral);
  SecretBytes32 shared;
  // Fails on a low-order recipient key: the shared secret would be all zero.
  if (crypto_scalarmult(shared.data(), ephemeral.data(), recipient_public_key.data()) != 0)
    return err(CryptoError::Kind::InvalidKeyMaterial);
  auto key = box_key(shared, ephemeral_pk);
  GORV_TRY(key);
  auto env = encrypt_aead(*key, plaintext, aad);
  GORV_TRY(env);
  std::vector<std::uint8_t> out;
  out.reserve(ephemeral_pk.size() + env->nonce.size() + env->ciphertext.size());
  common::append_bytes(out, ephemeral_pk);
  common::append_bytes(out, env->nonce);
  common::append_bytes(out, env->ciphertext);
  return out;
}

CryptoResult<common::SecureBytes> open_from_sender(const SecretBytes32& recipient_secret,
                                                   std::span<const std::uint8_t> sealed_box,
                                                   std::span<const std::uint8_t> aad) {
  common::init_sodium();
  // The overhead is 32 + 24 + 16 = 72 bytes, so past this test the fixed slices below lie inside
  // the box. A box of exactly 72 bytes holds an empty plaintext.
  if (sealed_box.size() < kSealedBoxOverhead) return err(CryptoError::Kind::AeadDecrypt);
  const auto ephemeral_pk = sealed_box.first<32>();
  SecretBytes32 shared;
  if (crypto_scalarmult(shared.data(), recipient_secret.data(), ephemeral_pk.data()) != 0)
    return err(CryptoError::Kind::AeadDecrypt);
  auto key = box_key(shared, ephemeral_pk);
  GORV_TRY(key);
  EncryptedEnvelope env;
  // The box has no version field, so the version that decrypt_aead insists on is supplied here.
  env.crypto_version = EncryptedEnvelope::kCurrentVersion;
  std::copy_n(sealed_box.begin() + 32, env.nonce.size(), env.nonce.begin());
  // Ciphertext and tag run from byte 56 to the end: 26 bytes of an 82-byte box.
  env.ciphertext.assign(sealed_box.begin() + 32 + static_cast<std::ptrdiff_t>(env.nonce.size()), sealed_box.end());
  return decrypt_aead(*key, env, aad);
}

// ---- Share drops ----

CryptoResult<ShareDrop> seal_share_drop(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
  // Each drop gets its own key. This copy wipes itself on return, so key_text is the only way left
  // to open the drop.
  const SecretBytes32 key = SecretBytes32::random();
  auto env = encrypt_aead(key, plaintext, aad);
  GORV_TRY(env);
  const std::string json = env->to_json();
  ShareDrop drop;
  drop.sealed.assign(json.begin(), json.end());
  drop.key_text = common::b64url_encode_nopad(key.span());
  return drop;
}

CryptoResult<common::SecureBytes> open_share_drop(std::span<const std::uint8_t> sealed, std::string_view key_text,
                                                  std::span<const std::uint8_t> aad) {
  common::init_sodium();
  const auto text = common::trim(key_text);
  // Decoded straight into the key holder; libsodium refuses padding, "+",
  // "/", inner white space and non-zero trailing bits for this variant.
  SecretBytes32 key;
  // One byte longer than a key, so that a text decoding to 33 bytes still fits and is refused by
  // the length test; anything longer makes the decoder itself fail.
  std::array<std::uint8_t, 33> buf{};
  std::size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len, &end,
                                   sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Because end is passed, libsodium reports success even when it stops early at a character
  // outside the alphabet. Comparing end with the end of the text is what refuses such leftovers.
  const bool ok = rc == 0 && end == text.data() + text.size() && len == SecretBytes32::kSize;
  if (ok) std::copy_n(buf.begin(), SecretBytes32::kSize, key.data());
  // Done before the error return, so that the bytes of a rejected text are wiped as well.
  sodium_memzero(buf.data(), buf.size());
  if (!ok) return err(CryptoError::Kind::InvalidKeyMaterial);

  auto env = EncryptedEnvelope::from_json(
      std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  // Reduced to the bare kind: the reader's description of the fault is not passed on.
  if (!env) return err(CryptoError::Kind::Serialization);
  return decrypt_aead(key, *env, aad);
}

// ---- Device certificates ----

std::vector<std::uint8_t> device_cert_payload(std::string_view device_id,
                                              std::span<const std::uint8_t, 32> sign_public_key,
                                              std::span<const std::uint8_t, 32> enc_public_key,
                                              std::uint64_t issued_at) {
  std::vector<std::uint8_t> out;
  // The 72 is two 32-byte keys and the 8-byte time. Only the device id varies in length, so it
  // alone carries a length prefix.
  out.reserve(labels::kDeviceCert.size() + 4 + device_id.size() + 72);
  common::append_bytes(out, labels::kDeviceCert);
  common::append_lp(out, device_id);
  common::append_bytes(out, std::span<const std::uint8_t>(sign_public_key));
  common::append_bytes(out, std::span<const std::uint8_t>(enc_public_key));
  common::append_u64be(out, issued_at);
  return out;
}

// Signs the same values it stores, so a verifier can rebuild the payload from the certificate's
// own fields and pass it to verify_ed25519 with the account's public signing key. Changing a
// stored field afterwards makes the signature fail.
DeviceCert sign_device_cert(const SecretBytes32& account_sign_sk, std::string_view device_id,
                            std::span<const std::uint8_t, 32> sign_public_key,
                            std::span<const std::uint8_t, 32> enc_public_key, std::uint64_t issued_at) {
  DeviceCert cert;
  cert.device_id = std::string(device_id);
  std::copy(sign_public_key.begin(), sign_public_key.end(), cert.sign_public_key.begin());
  std::copy(enc_public_key.begin(), enc_public_key.end(), cert.enc_public_key.begin());
  cert.issued_at = issued_at;
  cert.signature = sign_ed25519(account_sign_sk, device_cert_payload(device_id, sign_public_key, enc_public_key,
                                                                     issued_at));
  return cert;
}

}  // namespace gorv::crypto
