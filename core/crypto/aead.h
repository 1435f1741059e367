// The one symmetric envelope of the system (XChaCha20-Poly1305, random
// 24-byte nonce) and the two associated-data layouts the crypto core owns.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/secure.h"
#include "crypto/error.h"
#include "crypto/kdf.h"
#include "crypto/secret_bytes.h"

namespace gorv::crypto {

struct EncryptedEnvelope {
  static constexpr std::uint16_t kCurrentVersion = 1;
  static constexpr std::size_t kNonceSize = 24;
  static constexpr std::size_t kTagSize = 16;

  std::uint16_t crypto_version = kCurrentVersion;
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::vector<std::uint8_t> ciphertext;  // ciphertext followed by the tag

  // {"crypto_version":1,"nonce":[..24..],"ciphertext":[...]}, no spaces.
  std::string to_json() const;
  // Strict (missing, repeated or mistyped keys are errors naming them;
  // unknown keys ignored). The version is not checked here. A fault is the
  // Serialization error with the reader's description as its detail().
  static CryptoResult<EncryptedEnvelope> from_json(std::string_view json);

  bool operator==(const EncryptedEnvelope&) const = default;
};

CryptoResult<EncryptedEnvelope> encrypt_aead(const SecretBytes32& key, std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> aad);
inline CryptoResult<EncryptedEnvelope> encrypt_aead(const SecretBytes32& key, std::string_view plaintext,
                                                    std::span<const std::uint8_t> aad) {
  return encrypt_aead(key, common::as_bytes(plaintext), aad);
}

// AeadDecrypt for a version other than 1, a ciphertext shorter than the tag,
// or a failed tag (wrong key, AAD, nonce or bytes alike). The plaintext comes
// back in a wiping buffer.
CryptoResult<common::SecureBytes> decrypt_aead(const SecretBytes32& key, const EncryptedEnvelope& envelope,
                                               std::span<const std::uint8_t> aad);
// The same into `out`, whose capacity a loop over many envelopes keeps (the
// unlock opens every item). On failure `out` is left empty.
CryptoResult<void> decrypt_aead_into(const SecretBytes32& key, const EncryptedEnvelope& envelope,
                                     std::span<const std::uint8_t> aad, common::SecureBytes& out);

// label | u32be len | account id | u32be keyset version | u32be len | params
// text | u32be len | normalised e-mail
std::vector<std::uint8_t> keyset_aad(std::string_view account_id, std::uint32_t keyset_version,
                                     const KdfParams& params, std::string_view email);

// label | u32be len | vault id | u32be len | item id | u64be revision |
// u16be crypto version. Identifiers are taken byte for byte.
std::vector<std::uint8_t> item_aad(std::string_view vault_id, std::string_view item_id, std::uint64_t revision,
                                   std::uint16_t crypto_version);
// The same written into `out`, emptied first.
void item_aad_into(std::vector<std::uint8_t>& out, std::string_view vault_id, std::string_view item_id,
                   std::uint64_t revision, std::uint16_t crypto_version);

}  // namespace gorv::crypto
