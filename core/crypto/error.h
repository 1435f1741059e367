// The one error type of the crypto core. Ten variants; three carry a text
// (KdfRejected only when it names a field above its maximum). Serialization
// may carry one its display leaves out: the JSON reader's description of a
// record that did not read, for the callers that answer with that message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace gorv::crypto {

class CryptoError {
 public:
  enum class Kind : std::uint8_t {
    InvalidSecretKey,
    KdfRejected,
    KdfFailed,
    AeadEncrypt,
    AeadDecrypt,
    InvalidSignature,
    InvalidKeyMaterial,
    Serialization,
    InvalidEmail,
    WeakPassword,
  };

  constexpr CryptoError(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
  CryptoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static CryptoError kdf_failed(std::string why) { return {Kind::KdfFailed, std::move(why)}; }
  static CryptoError weak_password(std::string why) { return {Kind::WeakPassword, std::move(why)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string to_string() const;

  bool operator==(const CryptoError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

}  // namespace gorv::crypto
