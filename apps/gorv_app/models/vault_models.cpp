/*
 * Turns parsed JSON into plain records, one static reader for each record type. A reader wraps the
 * object in a JsonRecordReader, copies the keys it keeps into a fresh record and returns it, so a
 * throw part-way leaves no half-filled record behind. Reads cast to void keep nothing, but a value
 * of the wrong kind there still fails the record. The fallbacks passed as second arguments equal
 * the member defaults in the header; change both together.
 */
#include "models/vault_models.h"

#include <algorithm>

namespace gorv::app {

VaultStatus VaultStatus::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "VaultStatus");
  VaultStatus s;
  s.initialized = r.flag("initialized", false);
  s.unlocked = r.flag("unlocked", false);
  s.email = r.optionalText("email");
  s.itemCount = r.integer("item_count", 0);
  s.dbPath = r.text("db_path", QString());
  return s;
}

SyncStatusInfo SyncStatusInfo::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "SyncStatusInfo");
  SyncStatusInfo s;
  s.relayUrl = r.optionalText("relay_url");
  // From here on a relayUrl that holds a value is never empty, so callers need only test whether
  // it is set.
  if (s.relayUrl && s.relayUrl->isEmpty()) s.relayUrl.reset();
  s.cursor = r.integer("cursor", 0);
  s.lastSyncAt = r.optionalInteger("last_sync_at");
  s.dirtyCount = r.integer("dirty_count", 0);
  s.accountId = r.optionalText("account_id");
  s.email = r.optionalText("email");
  return s;
}

// The direct list reader promises the same results and failures as this one, so a key added,
// dropped or made required here must change there too.
ItemSummary ItemSummary::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "ItemSummary");
  ItemSummary s;
  // Both this key and the unkept vault_id after it are required: one element without either makes
  // readRecordList throw, and the whole list is lost.
  s.itemId = r.requiredText("item_id");
  (void)r.requiredText("vault_id");
  s.vaultType = r.text("vault_type", QStringLiteral("personal"));
  (void)r.optionalInteger("revision");
  s.kind = r.requiredText("kind");
  s.title = r.requiredText("title");
  s.env = r.optionalText("env");
  s.allowedHosts = r.texts("allowed_hosts");
  s.gitRepos = r.texts("git_repos");
  (void)r.texts("tags");
  (void)r.optionalFlag("has_totp");
  (void)r.optionalText("username");
  return s;
}

// Matches are exact and case-sensitive: "login" gets its label, while "Login" falls through and
// comes back unchanged.
QString ItemSummary::kindLabel() const {
  if (kind == u"login") return QStringLiteral("网页账密");
  if (kind == u"passkey") return QStringLiteral("Passkey");
  if (kind == u"api_secret") return QStringLiteral("API 密钥");
  if (kind == u"oauth_credential") return QStringLiteral("OAuth 凭证");
  if (kind == u"env_bundle") return QStringLiteral("环境变量集");
  if (kind == u"ssh_key") return QStringLiteral("SSH 密钥");
  if (kind == u"secure_note") return QStringLiteral("安全笔记");
  return kind;
}

// Only item_id is required here; unlike in ItemSummary, a missing title reads as empty text
// instead of failing the list.
TotpItemEntry TotpItemEntry::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "TotpItemEntry");
  TotpItemEntry e;
  e.itemId = r.requiredText("item_id");
  e.title = r.text("title", QString());
  e.username = r.text("username", QString());
  e.issuer = r.optionalText("issuer");
  e.account = r.optionalText("account");
  (void)r.optionalText("secret_b32");
  e.digits = r.integer("digits", 6);
  // Keeps the period usable as a divisor: 0 or a negative value becomes 1, and 600 becomes 300.
  // The explicit template argument is needed because the bounds are int literals and std::clamp
  // takes a single type.
  e.period = std::clamp<std::int64_t>(r.integer("period", 30), 1, 300);
  e.algorithm = r.text("algorithm", QStringLiteral("SHA1"));
  (void)r.texts("tags");
  // The placeholder has six characters, so groupTotpCode shows it as "--- ---", in the shape of a
  // six-digit code.
  e.code = r.text("code", QStringLiteral("------"));
  e.remainingSec = r.integer("remaining_sec", 30);
  return e;
}

AuditEntry AuditEntry::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "AuditEntry");
  AuditEntry e;
  e.seq = r.requiredInteger("seq");
  (void)r.requiredText("event_id");
  e.ts = r.requiredInteger("ts");
  e.actor = r.requiredText("actor");
  e.eventType = r.requiredText("event_type");
  (void)r.optionalText("item_id");
  e.targetHost = r.optionalText("target_host");
  e.httpMethod = r.optionalText("http_method");
  e.httpPath = r.optionalText("http_path");
  (void)r.optionalInteger("status_code");
  // Kept as unparsed text; the fallback is an empty object, so it still parses as JSON when the
  // key is missing.
  e.detailJson = r.text("detail_json", QStringLiteral("{}"));
  return e;
}

// All five keys are required, including the two that are checked and dropped, so a draft has no
// fallback values.
GeneratorDraft GeneratorDraft::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "GeneratorDraft");
  GeneratorDraft d;
  (void)r.requiredText("draft_id");
  d.domain = r.requiredText("domain");
  d.generatedPassword = r.requiredText("generated_password");
  d.sourceDevice = r.requiredText("source_device");
  (void)r.requiredInteger("created_at");
  return d;
}

RawCiphertextBlob RawCiphertextBlob::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "RawCiphertextBlob");
  RawCiphertextBlob b;
  b.itemId = r.requiredText("item_id");
  (void)r.requiredText("vault_id");
  b.revision = r.requiredInteger("revision");
  b.nonceHex = r.requiredText("nonce_hex");
  b.ciphertextPrefixHex = r.requiredText("ciphertext_prefix_hex");
  b.ciphertextBytes = r.requiredInteger("ciphertext_bytes");
  return b;
}

PasswordStrengthInfo PasswordStrengthInfo::weakest() {
  PasswordStrengthInfo p;
  // The score of 0 and the lowest label already come from the member defaults; only this text has
  // to be set, as its default is empty.
  p.crackTimeDisplay = QStringLiteral("less than a second");
  return p;
}

PasswordStrengthInfo PasswordStrengthInfo::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "PasswordStrengthInfo");
  PasswordStrengthInfo p;
  p.score = r.integer("score", 0);
  p.label = r.text("label", QStringLiteral("极弱"));
  p.guessesLog10 = r.real("guesses_log10", 0.0);
  p.crackTimeDisplay = r.text("crack_time_display", QString());
  p.warning = r.optionalText("warning");
  p.suggestions = r.texts("suggestions");
  p.charCount = r.integer("char_count", 0);
  p.meetsMasterPolicy = r.flag("meets_master_policy", false);
  return p;
}

BitwardenPreview BitwardenPreview::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "BitwardenPreview");
  BitwardenPreview p;
  p.format = r.text("format", QStringLiteral("unknown"));
  (void)r.optionalFlag("encrypted");
  p.needsPassword = r.flag("needs_password", false);
  // The counts are taken as sent; nothing here compares their sum with the total.
  p.totalItems = r.integer("total_items", 0);
  p.loginCount = r.integer("login_count", 0);
  p.totpCount = r.integer("totp_count", 0);
  p.noteCount = r.integer("note_count", 0);
  p.sshCount = r.integer("ssh_count", 0);
  (void)r.optionalInteger("card_count");
  (void)r.optionalInteger("identity_count");
  return p;
}

DaemonHealth DaemonHealth::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "DaemonHealth");
  DaemonHealth h;
  // Not read from the reply: a body that can be read is itself the sign of life. An empty object
  // therefore gives an online record with five zero counts, unlike offline().
  h.online = true;
  h.routesCount = r.integer("routes_count", 0);
  h.pendingApprovals = r.integer("pending_approvals", 0);
  h.activeLeases = r.integer("active_leases", 0);
  h.totalRequests = r.integer("total_requests", 0);
  h.blockedExfils = r.integer("blocked_exfils", 0);
  return h;
}

// The item, host, method and path are required, so a request that lacks one throws instead of
// being shown with a blank; the requester, reason and lifetime have fallbacks.
ApprovalChallenge ApprovalChallenge::fromJson(const nlohmann::json& json) {
  const JsonRecordReader r(json, "ApprovalChallenge");
  ApprovalChallenge c;
  c.challengeId = r.requiredText("challenge_id");
  (void)r.requiredText("nonce");
  c.requesterProcess = r.text("requester_process", QStringLiteral("agent"));
  (void)r.requiredText("item_id");
  c.itemTitle = r.requiredText("item_title");
  c.targetHost = r.requiredText("target_host");
  c.httpMethod = r.requiredText("http_method");
  c.httpPath = r.requiredText("http_path");
  c.reason = r.text("reason", QString());
  c.suggestedTtlSec = r.integer("suggested_ttl_sec", 300);
  (void)r.optionalInteger("expires_at");
  return c;
}

}  // namespace gorv::app
