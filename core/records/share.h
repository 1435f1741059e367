// Records that carry shared secrets between accounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "records/common.h"
#include "records/items.h"

namespace gorv::records {

// An account's public sharing keys with its proof of holding the signing key.
// The reader checks only that the five texts are there; verifying them is the
// store's job.
struct AccountSharePubkeyBundle {
  std::string account_id{};
  std::string email{};
  std::string enc_public_key_b64{};
  std::string sign_public_key_b64{};
  std::string key_proof_sig_b64{};

  nlohmann::json to_json_value() const;
  static ReadResult<AccountSharePubkeyBundle> from_json_value(const nlohmann::json& value);
  bool operator==(const AccountSharePubkeyBundle&) const = default;
};

struct SealedDirectShare {
  std::string share_id{};
  std::string sender_account_id{};
  std::string sender_email{};
  std::string sender_sign_pk_b64{};
  std::string recipient_account_id{};
  std::string recipient_email{};
  std::string repo_id{};
  std::string title{};
  std::uint64_t item_count = 0;
  std::optional<std::int64_t> expires_at{};
  std::string sealed_b64{};
  std::string sender_sig_b64{};

  nlohmann::json to_json_value() const;
  bool operator==(const SealedDirectShare&) const = default;
};

struct DirectSharePreview {
  std::string share_id{};
  std::string sender_account_id{};
  std::string sender_email{};
  std::string repo_id{};
  std::string title{};
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at{};
  std::uint64_t item_count = 0;
  std::vector<std::string> env_vars{};
  std::vector<std::string> allowed_hosts{};
  bool has_higher_trust_conflict = false;
  std::optional<std::string> warning{};

  nlohmann::json to_json_value() const;
  bool operator==(const DirectSharePreview&) const = default;
};

struct AcceptShareResult {
  std::string vault_id{};
  std::string repo_id{};
  std::uint64_t imported_count = 0;
  bool has_higher_trust_conflict = false;
  std::optional<std::string> warning{};

  nlohmann::json to_json_value() const;
  bool operator==(const AcceptShareResult&) const = default;
};

// The plaintext inside every direct share and share package. Only ever bytes:
// the writer always writes "expires_at" (null for none).
struct ShareBundle {
  std::uint16_t version = 1;
  std::string repo_id{};
  std::string title{};
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at{};
  std::vector<ItemPayload> items{};

  common::SecureString to_bytes() const;
  void append_bytes(common::SecureString& out) const;
  static ReadResult<ShareBundle> from_bytes(std::string_view bytes);
  bool operator==(const ShareBundle&) const = default;
};

}  // namespace gorv::records
