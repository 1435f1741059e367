/*
 * Builds an error's display text: a prefix joined to the stored detail, a whole fixed sentence for
 * kinds without detail, or the bare detail for Message. A violation at 42 ends in "at seq 42".
 */
#include "records/errors.h"

namespace gorv::records {

std::string StoreError::to_string() const {
  switch (kind_) {
    case Kind::Crypto: return "crypto error: " + text_;
    case Kind::Database: return "database error: " + text_;
    case Kind::Io: return "io error: " + text_;
    case Kind::Serialization: return "serialization error: " + text_;
    case Kind::VaultLocked: return "vault is locked";
    case Kind::AccountAlreadyInitialized: return "account already initialized";
    case Kind::AccountNotFound: return "account not found";
    case Kind::NotFound: return "item or vault not found: " + text_;
    case Kind::AuditChainViolation: return "audit chain integrity violation at seq " + text_;
    case Kind::InvalidShareBundle: return "invalid share bundle: " + text_;
    case Kind::Message: return text_;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return text_;
}

}  // namespace gorv::records
