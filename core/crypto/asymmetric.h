// The account keyset and its wrapping, sealed boxes to an X25519 public key,
// share drops (bytes sealed under a key handed over as text), Ed25519
// signatures and device certificates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secure.h"
#include "crypto/aead.h"
#include "crypto/error.h"
#include "crypto/kdf.h"
#include "crypto/secret_bytes.h"

namespace gorv::crypto {

using PublicKey32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

class AccountKeyset {
 public:
  std::uint32_t keyset_version = 0;
  SecretBytes32 master_vault_key;  // wraps personal and shared-in vault keys, seals drafts
  SecretBytes32 account_sign_sk;   // Ed25519 seed
  SecretBytes32 account_enc_sk;    // X25519 secret

  AccountKeyset() = default;
  AccountKeyset(std::uint32_t version, SecretBytes32 mvk, SecretBytes32 sign_sk, SecretBytes32 enc_sk) noexcept
      : keyset_version(version),
        master_vault_key(std::move(mvk)),
        account_sign_sk(std::move(sign_sk)),
        account_enc_sk(std::move(enc_sk)) {}
  AccountKeyset(AccountKeyset&& other) noexcept
      : keyset_version(std::exchange(other.keyset_version, 0)),
        master_vault_key(std::move(other.master_vault_key)),
        account_sign_sk(std::move(other.account_sign_sk)),
        account_enc_sk(std::move(other.account_enc_sk)) {}
  AccountKeyset& operator=(AccountKeyset&& other) noexcept {
    if (this != &other) {
      keyset_version = std::exchange(other.keyset_version, 0);
      master_vault_key = std::move(other.master_vault_key);
      account_sign_sk = std::move(other.account_sign_sk);
      account_enc_sk = std::move(other.account_enc_sk);
    }
    return *this;
  }
  AccountKeyset(const AccountKeyset&) = delete;
  AccountKeyset& operator=(const AccountKeyset&) = delete;
  ~AccountKeyset() { keyset_version = 0; }  // the three keys wipe themselves

  // Version 1 and three fresh random keys, drawn in field order.
  static AccountKeyset generate();

  AccountKeyset clone() const {
    return AccountKeyset(keyset_version, master_vault_key.clone(), account_sign_sk.clone(), account_enc_sk.clone());
  }
  void wipe() noexcept {
    master_vault_key.wipe();
    account_sign_sk.wipe();
    account_enc_sk.wipe();
    keyset_version = 0;
  }

  PublicKey32 account_enc_pk() const;
  PublicKey32 account_sign_pk() const;

  // The wrapped plaintext: {"keyset_version":N,"master_vault_key":[32],
  // "account_sign_sk":[32],"account_enc_sk":[32]}, no spaces.
  common::SecureBytes to_json() const;
  // Strict; every fault is Serialization.
  static CryptoResult<AccountKeyset> from_json(std::string_view json);
};

CryptoResult<EncryptedEnvelope> wrap_keyset(const SecretBytes32& auk, const AccountKeyset& keyset,
                                            std::string_view account_id, const KdfParams& params,
                                            std::string_view email);
// The version argument is the stored one; the associated data binds it.
CryptoResult<AccountKeyset> unwrap_keyset(const SecretBytes32& auk, const EncryptedEnvelope& envelope,
                                          std::string_view account_id, std::uint32_t keyset_version,
                                          const KdfParams& params, std::string_view email);

// ---- Signatures and public keys ----

Signature64 sign_ed25519(const SecretBytes32& seed, std::span<const std::uint8_t> message);
// InvalidKeyMaterial for a public key that is not 32 bytes or not a valid
// point encoding; InvalidSignature for a signature of the wrong size or one
// that does not verify.
CryptoResult<void> verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature);
PublicKey32 ed25519_public_from_seed(const SecretBytes32& seed);
PublicKey32 x25519_public_from_secret(const SecretBytes32& secret);

// ---- Sealed boxes: ephemeral public key (32) | nonce (24) | ciphertext+tag ----

inline constexpr std::size_t kSealedBoxOverhead = 32 + EncryptedEnvelope::kNonceSize + EncryptedEnvelope::kTagSize;

// InvalidKeyMaterial when the recipient key is not 32 bytes or is a
// low-order point (no shared secret).
CryptoResult<std::vector<std::uint8_t>> seal_for_recipient(std::span<const std::uint8_t> recipient_public_key,
                                                           std::span<const std::uint8_t> plaintext,
                                                           std::span<const std::uint8_t> aad);
// AeadDecrypt for every fault: too short, low-order sender key, wrong
// secret, wrong AAD, altered bytes.
CryptoResult<common::SecureBytes> open_from_sender(const SecretBytes32& recipient_secret,
                                                   std::span<const std::uint8_t> sealed_box,
                                                   std::span<const std::uint8_t> aad);

// ---- Share drops ----

struct ShareDrop {
  std::vector<std::uint8_t> sealed;  // compact JSON of the envelope
  std::string key_text;              // URL-safe base64, no padding, 43 characters
};

CryptoResult<ShareDrop> seal_share_drop(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad);
CryptoResult<common::SecureBytes> open_share_drop(std::span<const std::uint8_t> sealed, std::string_view key_text,
                                                  std::span<const std::uint8_t> aad);

// ---- Device certificates ----

struct DeviceCert {
  std::string device_id;
  PublicKey32 sign_public_key{};
  PublicKey32 enc_public_key{};
  std::uint64_t issued_at = 0;
  Signature64 signature{};
};

// label | u32be len | device id | Ed25519 public key | X25519 public key | u64be time
std::vector<std::uint8_t> device_cert_payload(std::string_view device_id,
                                              std::span<const std::uint8_t, 32> sign_public_key,
                                              std::span<const std::uint8_t, 32> enc_public_key,
                                              std::uint64_t issued_at);
DeviceCert sign_device_cert(const SecretBytes32& account_sign_sk, std::string_view device_id,
                            std::span<const std::uint8_t, 32> sign_public_key,
                            std::span<const std::uint8_t, 32> enc_public_key, std::uint64_t issued_at);

}  // namespace gorv::crypto
