// The one error type of the vault store (store/), kept with the records so
// that the record readers' callers need no database; its display texts reach
// the user.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "crypto/error.h"

namespace gorv::records {

class StoreError {
 public:
  enum class Kind : std::uint8_t {
    Crypto,
    Database,
    Io,
    Serialization,
    VaultLocked,
    AccountAlreadyInitialized,
    AccountNotFound,
    NotFound,
    AuditChainViolation,
    InvalidShareBundle,
    Message,
  };

  StoreError(crypto::CryptoError e)  // NOLINT: the conversion the store relies on
      : kind_(Kind::Crypto), text_(e.to_string()), crypto_(std::move(e)) {}

  static StoreError database(std::string msg) { return StoreError(Kind::Database, std::move(msg)); }
  static StoreError io(std::string msg) { return StoreError(Kind::Io, std::move(msg)); }
  static StoreError serialization(std::string msg) { return StoreError(Kind::Serialization, std::move(msg)); }
  static StoreError vault_locked() { return StoreError(Kind::VaultLocked, {}); }
  static StoreError account_already_initialized() { return StoreError(Kind::AccountAlreadyInitialized, {}); }
  static StoreError account_not_found() { return StoreError(Kind::AccountNotFound, {}); }
  static StoreError not_found(std::string what) { return StoreError(Kind::NotFound, std::move(what)); }
  static StoreError audit_chain_violation(std::int64_t seq) {
    StoreError e(Kind::AuditChainViolation, std::to_string(seq));
    e.seq_ = seq;
    return e;
  }
  static StoreError invalid_share_bundle(std::string why) { return StoreError(Kind::InvalidShareBundle, std::move(why)); }
  static StoreError message(std::string text) { return StoreError(Kind::Message, std::move(text)); }
  // The operating system's message for a failed call's errno (opening the
  // vault's folder and file, taking its lock).
  static StoreError from_errno(int err) { return io(std::error_code(err, std::generic_category()).message()); }

  Kind kind() const noexcept { return kind_; }
  // The payload text (inner message, id, reason); empty for fixed-text kinds.
  const std::string& detail() const noexcept { return text_; }
  std::int64_t seq() const noexcept { return seq_; }
  // Only meaningful for Kind::Crypto.
  const crypto::CryptoError& crypto_error() const noexcept { return crypto_; }

  std::string to_string() const;

 private:
  StoreError(Kind kind, std::string text)
      : kind_(kind), text_(std::move(text)), crypto_(crypto::CryptoError::Kind::Serialization) {}

  Kind kind_;
  std::string text_;
  std::int64_t seq_ = 0;
  crypto::CryptoError crypto_;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace gorv::records
