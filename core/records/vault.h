// Vault records and the read-only rows the store hands out for lists and
// diagnostics. None of them is ever read back from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/secure.h"
#include "records/common.h"
#include "records/items.h"

namespace gorv::records {

enum class VaultType : std::uint8_t { Personal, Team, SharedIn };
// "personal", "team", "shared_in": also the `vault_type` column's texts.
std::string_view to_string(VaultType t) noexcept;
// Exact texts only (the column is ours); nullopt for anything else.
std::optional<VaultType> parse_vault_type(std::string_view text) noexcept;

// The descriptive data sealed into a vault row; only ever written as bytes.
struct VaultMeta {
  std::string name{};
  std::optional<std::string> icon{};
  std::optional<std::string> color{};

  common::SecureString to_bytes() const;
  void append_bytes(common::SecureString& out) const;
  bool operator==(const VaultMeta&) const = default;
};

// The non-secret listing of one item.
struct ItemSummary {
  std::string item_id{};
  std::string vault_id{};
  VaultType vault_type = VaultType::Personal;
  std::uint64_t revision = 0;
  std::string kind{};
  std::string title{};
  std::optional<std::string> env{};
  std::vector<std::string> allowed_hosts{};
  std::vector<std::string> git_repos{};
  std::vector<std::string> tags{};
  bool has_totp = false;
  std::optional<std::string> username{};

  // Copies only the non-secret fields of `payload`, as the listing shows them.
  static ItemSummary from_payload(std::string item_id, std::string vault_id, VaultType vault_type,
                                  std::uint64_t revision, const ItemPayload& payload);
  // The same into this summary, reusing the room its texts already have: a
  // listing fills one summary after the other.
  void assign(std::string_view item_id, std::string_view vault_id, VaultType vault_type, std::uint64_t revision,
              const ItemPayload& payload);

  nlohmann::json to_json_value() const;
  // Appends the summary as an element of a reply, keys in byte order, as
  // to_json_value() becomes in a reply; false (with a partial text appended)
  // when some text is not valid UTF-8, which a reply refuses.
  bool append_reply(common::SecureString& out) const;
  bool operator==(const ItemSummary&) const = default;
};

// One row of the authenticator listing: a login's TOTP settings with its
// current code. Its texts look into the unlocked item, which must outlive it.
struct TotpListRow {
  std::optional<std::string_view> account{};
  std::string_view algorithm{};
  std::string_view code{};
  std::uint8_t digits = 0;
  std::optional<std::string_view> issuer{};
  std::string_view item_id{};
  std::uint64_t period = 0;
  std::uint64_t remaining_sec = 0;
  std::string_view secret_b32{};
  std::span<const std::string> tags{};
  std::string_view title{};
  std::string_view username{};

  nlohmann::json to_json_value() const;
  // As ItemSummary::append_reply.
  bool append_reply(common::SecureString& out) const;
};

// One row of the audit chain (the two hash columns are not part of it).
struct AuditLogRecord {
  std::int64_t seq = 0;
  std::string event_id{};
  std::int64_t ts = 0;
  std::string actor{};
  std::string event_type{};
  std::optional<std::string> item_id{};
  std::optional<std::string> target_host{};
  std::optional<std::string> http_method{};
  std::optional<std::string> http_path{};
  std::optional<std::int64_t> status_code{};
  std::string detail_json{};  // a JSON text, written as a string value

  nlohmann::json to_json_value() const;
  bool operator==(const AuditLogRecord&) const = default;
};

// The stored ciphertext of one live item, for inspection.
struct RawCiphertextBlob {
  std::string item_id{};
  std::string vault_id{};
  std::int64_t revision = 0;
  std::string nonce_hex{};
  std::string ciphertext_prefix_hex{};
  std::uint64_t ciphertext_bytes = 0;

  nlohmann::json to_json_value() const;
  bool operator==(const RawCiphertextBlob&) const = default;
};

// One saved password-generator draft, decrypted.
struct GeneratorDraftRecord {
  std::string draft_id{};
  std::string domain{};
  std::string generated_password{};
  std::string source_device{};
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;

  nlohmann::json to_json_value() const;
  bool operator==(const GeneratorDraftRecord&) const = default;
};

}  // namespace gorv::records
