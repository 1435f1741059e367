// Reply records: required keys, defaults, clamps, the kinds of keys that are
// read but not kept, and whole-list failure.

#include <gtest/gtest.h>

#include <limits>

#include "models/vault_models.h"

namespace gorv::app {
namespace {

using nlohmann::json;

json itemRow() {
  return {{"item_id", "i1"}, {"vault_id", "v1"}, {"kind", "login"}, {"title", "GitHub"}};
}

json totpRow() { return {{"item_id", "t1"}}; }

json auditRow() {
  return {{"seq", 7}, {"event_id", "e"}, {"ts", 1700000000}, {"actor", "app"}, {"event_type", "item_saved"}};
}

json approvalRow() {
  return {{"challenge_id", "c1"},  {"nonce", "n"},           {"item_id", "i"},         {"item_title", "GH"},
          {"target_host", "h"},    {"http_method", "POST"},  {"http_path", "/x"}};
}

json blobRow() {
  return {{"item_id", "i"},
          {"vault_id", "v"},
          {"revision", 3},
          {"nonce_hex", "00"},
          {"ciphertext_prefix_hex", "ab"},
          {"ciphertext_bytes", 48}};
}

json draftRow() {
  return {{"draft_id", "d"},
          {"domain", "github.com"},
          {"generated_password", "pw"},
          {"source_device", "Mac"},
          {"created_at", 1}};
}

TEST(Records, MissingOptionalKeysTakeTheirDefaults) {
  const auto status = VaultStatus::fromJson(json::object());
  EXPECT_FALSE(status.initialized);
  EXPECT_FALSE(status.unlocked);
  EXPECT_FALSE(status.email);
  EXPECT_EQ(status.itemCount, 0);
  EXPECT_EQ(status.dbPath, "");

  const auto item = ItemSummary::fromJson(itemRow());
  EXPECT_EQ(item.vaultType, "personal");
  EXPECT_TRUE(item.allowedHosts.isEmpty());
  EXPECT_FALSE(item.env);

  const auto totp = TotpItemEntry::fromJson(totpRow());
  EXPECT_EQ(totp.title, "");
  EXPECT_EQ(totp.username, "");
  EXPECT_EQ(totp.digits, 6);
  EXPECT_EQ(totp.period, 30);
  EXPECT_EQ(totp.algorithm, "SHA1");
  EXPECT_EQ(totp.code, "------");
  EXPECT_EQ(totp.remainingSec, 30);

  EXPECT_EQ(AuditEntry::fromJson(auditRow()).detailJson, "{}");

  const auto strength = PasswordStrengthInfo::fromJson(json::object());
  EXPECT_EQ(strength.label, "极弱");
  EXPECT_EQ(strength.guessesLog10, 0.0);
  EXPECT_FALSE(strength.meetsMasterPolicy);

  const auto preview = BitwardenPreview::fromJson(json::object());
  EXPECT_EQ(preview.format, "unknown");
  EXPECT_FALSE(preview.needsPassword);

  const auto challenge = ApprovalChallenge::fromJson(approvalRow());
  EXPECT_EQ(challenge.requesterProcess, "agent");
  EXPECT_EQ(challenge.suggestedTtlSec, 300);
  EXPECT_EQ(challenge.reason, "");

  const auto health = DaemonHealth::fromJson(json::object());
  EXPECT_TRUE(health.online);
  EXPECT_EQ(health.routesCount + health.pendingApprovals + health.activeLeases + health.totalRequests +
                health.blockedExfils,
            0);
  EXPECT_FALSE(DaemonHealth::offline().online);
}

TEST(Records, NullCountsAsMissing) {
  const auto status = VaultStatus::fromJson({{"initialized", nullptr}, {"email", nullptr}, {"item_count", nullptr}});
  EXPECT_FALSE(status.initialized);
  EXPECT_FALSE(status.email);
  EXPECT_EQ(status.itemCount, 0);
  auto row = totpRow();
  row["code"] = nullptr;
  EXPECT_EQ(TotpItemEntry::fromJson(row).code, "------");
}

TEST(Records, SyncStatusEmptyRelayIsNone) {
  EXPECT_FALSE(SyncStatusInfo::fromJson({{"relay_url", ""}}).relayUrl);
  EXPECT_FALSE(SyncStatusInfo::fromJson(json::object()).relayUrl);
  const auto s = SyncStatusInfo::fromJson({{"relay_url", "https://relay.example"},
                                           {"cursor", 9007199254740993LL},
                                           {"last_sync_at", 1700000000},
                                           {"initialized", "not read"}});
  EXPECT_EQ(s.relayUrl.value_or(""), "https://relay.example");
  // A cursor beyond 2^53 keeps every digit.
  EXPECT_EQ(s.cursor, 9007199254740993LL);
  EXPECT_EQ(s.lastSyncAt.value_or(0), 1700000000);
}

TEST(Records, TotpPeriodIsClampedAndTruncated) {
  struct Case {
    json period;
    std::int64_t expected;
  };
  const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {300, 300}, {600, 300}, {29.9, 29}, {0.5, 1}, {1e300, 300}};
  for (const auto& c : cases) {
    auto row = totpRow();
    row["period"] = c.period;
    EXPECT_EQ(TotpItemEntry::fromJson(row).period, c.expected) << c.period.dump();
  }
}

TEST(Records, WholeNumbersTruncateTowardZeroAndSaturate) {
  struct Case {
    json value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {-1.9, -1},
      {2.999, 2},
      {json(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {-1e30, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VaultStatus::fromJson({{"item_count", c.value}}).itemCount, c.expected) << c.value.dump();
  }
}

TEST(Records, TotpRecordDropsTheSecret) {
  auto row = totpRow();
  row["secret_b32"] = "JBSWY3DPEHPK3PXP";
  const auto entry = TotpItemEntry::fromJson(row);
  EXPECT_EQ(entry.itemId, "t1");
  // The secret is still type-checked although it is not kept.
  row["secret_b32"] = 12;
  EXPECT_THROW(TotpItemEntry::fromJson(row), RecordFormatError);
}

// Each row: a valid record, one key changed, and whether reading must fail.
TEST(Records, KindChecksApplyToKeptAndUnkeptKeys) {
  struct Case {
    const char* name;
    std::function<void(json)> read;
    json base;
    const char* key;
    json value;  // the discarded marker removes the key
    bool fails;
  };
  const json removed = json(json::value_t::discarded);
  const auto item = [](json j) { ItemSummary::fromJson(j); };
  const auto audit = [](json j) { AuditEntry::fromJson(j); };
  const auto approval = [](json j) { ApprovalChallenge::fromJson(j); };
  const auto blob = [](json j) { RawCiphertextBlob::fromJson(j); };
  const auto draft = [](json j) { GeneratorDraft::fromJson(j); };
  const auto status = [](json j) { VaultStatus::fromJson(j); };
  const auto health = [](json j) { DaemonHealth::fromJson(j); };
  const auto strength = [](json j) { PasswordStrengthInfo::fromJson(j); };
  const Case cases[] = {
      {"item tags not a list", item, itemRow(), "tags", 5, true},
      {"item tags list of numbers", item, itemRow(), "tags", {1, 2}, true},
      {"item tags null", item, itemRow(), "tags", nullptr, false},
      {"item without vault_id", item, itemRow(), "vault_id", removed, true},
      {"item revision text", item, itemRow(), "revision", "3", true},
      {"item has_totp number", item, itemRow(), "has_totp", 1, true},
      {"item username number", item, itemRow(), "username", 1, true},
      {"item without title", item, itemRow(), "title", removed, true},
      {"item title null", item, itemRow(), "title", nullptr, true},
      {"item allowed_hosts text", item, itemRow(), "allowed_hosts", "a.com", true},
      {"audit without event_id", audit, auditRow(), "event_id", removed, true},
      {"audit seq text", audit, auditRow(), "seq", "7", true},
      {"audit status_code text", audit, auditRow(), "status_code", "200", true},
      {"approval without nonce", approval, approvalRow(), "nonce", removed, true},
      {"approval expires_at text", approval, approvalRow(), "expires_at", "soon", true},
      {"approval ttl null", approval, approvalRow(), "suggested_ttl_sec", nullptr, false},
      {"blob without revision", blob, blobRow(), "revision", removed, true},
      {"draft without created_at", draft, draftRow(), "created_at", removed, true},
      {"draft expires_at ignored", draft, draftRow(), "expires_at", "anything", false},
      {"status unlocked text", status, json::object(), "unlocked", "true", true},
      {"status unlocked number", status, json::object(), "unlocked", 1, true},
      {"health count text", health, json::object(), "routes_count", "3", true},
      {"strength suggestions text", strength, json::object(), "suggestions", "x", true},
      {"unknown keys ignored", item, itemRow(), "favourite_colour", {1, "x"}, false},
  };
  for (const auto& c : cases) {
    json row = c.base;
    if (c.value.is_discarded()) {
      row.erase(c.key);
    } else {
      row[c.key] = c.value;
    }
    if (c.fails) {
      EXPECT_THROW(c.read(row), RecordFormatError) << c.name;
    } else {
      EXPECT_NO_THROW(c.read(row)) << c.name;
    }
  }
}

TEST(Records, ListsFailWholeOnOneBadElement) {
  json reply = {{"items", {itemRow(), itemRow()}}};
  EXPECT_EQ(readRecordList<ItemSummary>(reply, "items").size(), 2);

  reply["items"][1]["tags"] = 5;
  EXPECT_THROW(readRecordList<ItemSummary>(reply, "items"), RecordFormatError);

  EXPECT_THROW(readRecordList<ItemSummary>({{"items", {itemRow(), "not an object"}}}, "items"), RecordFormatError);
  EXPECT_THROW(readRecordList<ItemSummary>({{"items", itemRow()}}, "items"), RecordFormatError);
  EXPECT_TRUE(readRecordList<ItemSummary>(json::object(), "items").isEmpty());
  EXPECT_TRUE(readRecordList<ItemSummary>({{"items", nullptr}}, "items").isEmpty());
}

TEST(Records, FieldsAreReadFromTheirKeys) {
  const auto item = ItemSummary::fromJson({{"item_id", "i9"},
                                           {"vault_id", "v"},
                                           {"vault_type", "shared_in"},
                                           {"kind", "api_secret"},
                                           {"title", "OpenAI"},
                                           {"env", "prod"},
                                           {"allowed_hosts", {"api.openai.com"}},
                                           {"git_repos", {"github.com/acme/app"}}});
  EXPECT_EQ(item.itemId, "i9");
  EXPECT_EQ(item.vaultType, "shared_in");
  EXPECT_EQ(item.title, "OpenAI");
  EXPECT_EQ(item.env.value_or(""), "prod");
  EXPECT_EQ(item.allowedHosts, QStringList{"api.openai.com"});
  EXPECT_EQ(item.gitRepos, QStringList{"github.com/acme/app"});

  const auto strength = PasswordStrengthInfo::fromJson(
      {{"score", 3}, {"guesses_log10", 11.25}, {"warning", "common"}, {"suggestions", {"longer"}},
       {"char_count", 14}, {"meets_master_policy", true}, {"crack_time_display", "3 years"}});
  EXPECT_EQ(strength.score, 3);
  EXPECT_DOUBLE_EQ(strength.guessesLog10, 11.25);
  EXPECT_EQ(strength.warning.value_or(""), "common");
  EXPECT_EQ(strength.charCount, 14);
  EXPECT_TRUE(strength.meetsMasterPolicy);

  const auto weakest = PasswordStrengthInfo::weakest();
  EXPECT_EQ(weakest.label, "极弱");
  EXPECT_EQ(weakest.crackTimeDisplay, "less than a second");
  EXPECT_EQ(weakest.score, 0);
  EXPECT_FALSE(weakest.warning);
}

TEST(Records, KindLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"login", "网页账密"},          {"passkey", "Passkey"},     {"api_secret", "API 密钥"},
      {"oauth_credential", "OAuth 凭证"}, {"env_bundle", "环境变量集"}, {"ssh_key", "SSH 密钥"},
      {"secure_note", "安全笔记"},     {"wifi", "wifi"},
  };
  for (const auto& [kind, label] : cases) {
    auto row = itemRow();
    row["kind"] = kind;
    EXPECT_EQ(ItemSummary::fromJson(row).kindLabel(), QString::fromUtf8(label)) << kind;
  }
}

}  // namespace
}  // namespace gorv::app
