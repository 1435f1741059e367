#pragma once

// Read-only mirrors of the core's and the daemon's replies. Each record has one
// reader; a reader that meets a missing required key or a value of the wrong
// kind throws RecordFormatError, which fails the whole reply.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/json_read.h"

namespace gorv::app {

// Reply of `status`.
struct VaultStatus {
  bool initialized = false;
  bool unlocked = false;
  std::optional<QString> email;
  std::int64_t itemCount = 0;
  QString dbPath;

  static VaultStatus fromJson(const nlohmann::json& json);
};

// Reply of `sync_status`.
struct SyncStatusInfo {
  std::optional<QString> relayUrl;  // an empty text reads as none
  std::int64_t cursor = 0;
  std::optional<std::int64_t> lastSyncAt;
  std::int64_t dirtyCount = 0;
  std::optional<QString> accountId;
  std::optional<QString> email;

  static SyncStatusInfo fromJson(const nlohmann::json& json);
};

// One element of the "items" of `list_items`.
struct ItemSummary {
  QString itemId;
  QString vaultType = QStringLiteral("personal");
  QString kind;
  QString title;
  std::optional<QString> env;
  QStringList allowedHosts;
  QStringList gitRepos;

  // Display label of the kind; an unknown kind shows as itself.
  QString kindLabel() const;

  static ItemSummary fromJson(const nlohmann::json& json);
};

// One element of the "items" of `list_totp_items`. The reply also carries the
// TOTP secret; the record deliberately drops it.
struct TotpItemEntry {
  QString itemId;
  QString title;
  QString username;
  std::optional<QString> issuer;
  std::optional<QString> account;
  std::int64_t digits = 6;
  std::int64_t period = 30;  // within 1..300
  QString algorithm = QStringLiteral("SHA1");
  QString code = QStringLiteral("------");
  std::int64_t remainingSec = 30;

  static TotpItemEntry fromJson(const nlohmann::json& json);
};

// One element of the "entries" of `list_audit`.
struct AuditEntry {
  std::int64_t seq = 0;
  std::int64_t ts = 0;
  QString actor;
  QString eventType;
  std::optional<QString> targetHost;
  std::optional<QString> httpMethod;
  std::optional<QString> httpPath;
  QString detailJson = QStringLiteral("{}");

  static AuditEntry fromJson(const nlohmann::json& json);
};

// One element of the "drafts" of `list_generator_drafts`.
struct GeneratorDraft {
  QString domain;
  QString generatedPassword;
  QString sourceDevice;

  static GeneratorDraft fromJson(const nlohmann::json& json);
};

// One element of the "blobs" of `inspect_raw_blobs`.
struct RawCiphertextBlob {
  QString itemId;
  std::int64_t revision = 0;
  QString nonceHex;
  QString ciphertextPrefixHex;
  std::int64_t ciphertextBytes = 0;

  static RawCiphertextBlob fromJson(const nlohmann::json& json);
};

// Reply of `check_password_strength`.
struct PasswordStrengthInfo {
  std::int64_t score = 0;
  QString label = QStringLiteral("极弱");
  double guessesLog10 = 0.0;
  QString crackTimeDisplay;
  std::optional<QString> warning;
  QStringList suggestions;
  std::int64_t charCount = 0;
  bool meetsMasterPolicy = false;

  // What the app shows while the core is not open.
  static PasswordStrengthInfo weakest();
  static PasswordStrengthInfo fromJson(const nlohmann::json& json);
};

// Reply of `preview_bitwarden`, and the "preview" of `import_bitwarden`.
struct BitwardenPreview {
  QString format = QStringLiteral("unknown");
  bool needsPassword = false;
  std::int64_t totalItems = 0;
  std::int64_t loginCount = 0;
  std::int64_t totpCount = 0;
  std::int64_t noteCount = 0;
  std::int64_t sshCount = 0;

  static BitwardenPreview fromJson(const nlohmann::json& json);
};

// Body of the daemon's health reply. A default-built value is the offline one.
struct DaemonHealth {
  bool online = false;
  std::int64_t routesCount = 0;
  std::int64_t pendingApprovals = 0;
  std::int64_t activeLeases = 0;
  std::int64_t totalRequests = 0;
  std::int64_t blockedExfils = 0;

  static DaemonHealth offline() { return {}; }
  // Every record read from a reply is online.
  static DaemonHealth fromJson(const nlohmann::json& json);
};

// One element of the "approvals" of the daemon's approvals reply.
struct ApprovalChallenge {
  QString challengeId;
  QString requesterProcess = QStringLiteral("agent");
  QString itemTitle;
  QString targetHost;
  QString httpMethod;
  QString httpPath;
  QString reason;
  std::int64_t suggestedTtlSec = 300;

  static ApprovalChallenge fromJson(const nlohmann::json& json);
};

// Reads reply[key] as a list of records. A missing or null list is empty; a
// list that is not an array, or an element that is not an object, fails.
template <typename Record>
QList<Record> readRecordList(const nlohmann::json& reply, const char* key) {
  QList<Record> out;
  if (!reply.is_object()) throw RecordFormatError(std::string("reply: expected a JSON object"));
  const auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return out;
  if (!it->is_array()) throw RecordFormatError(std::string("reply: `") + key + "` must be a list");
  out.reserve(static_cast<qsizetype>(it->size()));
  for (const auto& element : *it) out.push_back(Record::fromJson(element));
  return out;
}

}  // namespace gorv::app
