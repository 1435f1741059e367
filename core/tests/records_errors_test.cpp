/*
 * Builds StoreError values through their factory functions, or by wrapping a CryptoError, and
 * compares the kind and exact display text of each with a table row. Two checks after the loop
 * read back payloads that the table sees only as part of a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/errors.h"

using gorv::crypto::CryptoError;
using gorv::records::StoreError;

// The rows are written by hand, so a new kind is covered only once it gets a row here.
TEST(StoreErrorDisplay, EveryVariantShowsItsText) {
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    std::string text;
  };
  // The factory argument is just the tail of the text: not_found("personal vault") gives "item or
  // vault not found: personal vault", while message() adds no prefix. Both crypto rows share one
  // kind, so only their text tells them apart. The -3 row pins that a negative seq keeps its sign.
  const Case cases[] = {
      {StoreError(CryptoError(CryptoError::Kind::InvalidKeyMaterial)), StoreError::Kind::Crypto,
       "crypto error: invalid key material length or encoding"},
      {StoreError(CryptoError(CryptoError::Kind::AeadDecrypt)), StoreError::Kind::Crypto,
       "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)"},
      {StoreError::database("disk I/O error"), StoreError::Kind::Database, "database error: disk I/O error"},
      {StoreError::io("Permission denied"), StoreError::Kind::Io, "io error: Permission denied"},
      {StoreError::serialization("missing field `kind`"), StoreError::Kind::Serialization,
       "serialization error: missing field `kind`"},
      {StoreError::vault_locked(), StoreError::Kind::VaultLocked, "vault is locked"},
      {StoreError::account_already_initialized(), StoreError::Kind::AccountAlreadyInitialized,
       "account already initialized"},
      {StoreError::account_not_found(), StoreError::Kind::AccountNotFound, "account not found"},
      {StoreError::not_found("personal vault"), StoreError::Kind::NotFound, "item or vault not found: personal vault"},
      {StoreError::not_found("no items bound to repository GitHub.com/Acme/App"), StoreError::Kind::NotFound,
       "item or vault not found: no items bound to repository GitHub.com/Acme/App"},
      {StoreError::audit_chain_violation(7), StoreError::Kind::AuditChainViolation,
       "audit chain integrity violation at seq 7"},
      {StoreError::audit_chain_violation(-3), StoreError::Kind::AuditChainViolation,
       "audit chain integrity violation at seq -3"},
      {StoreError::invalid_share_bundle("expired"), StoreError::Kind::InvalidShareBundle, "invalid share bundle: expired"},
      {StoreError::message("master password cannot be empty"), StoreError::Kind::Message,
       "master password cannot be empty"},
  };
  for (const auto& c : cases) {
    // A mismatch here prints just the two kinds, so the expected text is added to identify the
    // row.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  EXPECT_EQ(StoreError::audit_chain_violation(7).seq(), 7);
  EXPECT_EQ(StoreError(CryptoError(CryptoError::Kind::AeadDecrypt)).crypto_error().kind(), CryptoError::Kind::AeadDecrypt);
}
