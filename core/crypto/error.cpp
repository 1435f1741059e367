/*
 * Turns an error's kind into fixed English text, with the detail appended for the kinds whose text
 * depends on it.
 */
#include "crypto/error.h"

namespace gorv::crypto {

std::string CryptoError::to_string() const {
  switch (kind_) {
    case Kind::InvalidSecretKey: return "invalid secret key format or checksum";
    case Kind::KdfRejected:
      // A detail gives, for example, "KDF parameters rejected: iterations 11 exceeds the limit of
      // 10"; an error built from the kind alone gets the general sentence.
      if (!detail_.empty()) return "KDF parameters rejected: " + detail_;
      return "KDF parameters rejected (downgrade or below security floor)";
    case Kind::KdfFailed: return "KDF derivation failed: " + detail_;
    case Kind::AeadEncrypt: return "AEAD encryption failed";
    case Kind::AeadDecrypt: return "AEAD authentication failed (tampered ciphertext or AAD mismatch)";
    case Kind::InvalidSignature: return "invalid digital signature";
    case Kind::InvalidKeyMaterial: return "invalid key material length or encoding";
    case Kind::Serialization: return "serialization failed";
    case Kind::InvalidEmail: return "invalid email address";
    case Kind::WeakPassword: return "weak password: " + detail_;
  }
  return "crypto error";
}

}  // namespace gorv::crypto
