// Reply records: required keys, defaults, clamps, the kinds of keys that are
// read but not kept, and whole-list failure.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "ffi/gorv_bridge.h"
#include "models/record_list_reply.h"
#include "models/vault_models.h"

namespace gorv::app {
namespace {

using nlohmann::json;

// These row builders return small records that the readers accept, with optional keys left out so
// that defaults show. The tests copy a row, change or remove one key, and check the record or the
// failure. The later part of the suite works on raw reply text instead: it runs each listing
// through the general reader and the direct one and compares the two as strings, so a change to a
// default, clamp or type check has to be made in both paths.
json itemRow() {
  return {{"item_id", "i1"}, {"vault_id", "v1"}, {"kind", "login"}, {"title", "GitHub"}};
}

// The id alone makes a valid entry; title, code, period and the rest fall back to defaults.
json totpRow() { return {{"item_id", "t1"}}; }

json auditRow() {
  return {{"seq", 7}, {"event_id", "e"}, {"ts", 1700000000}, {"actor", "app"}, {"event_type", "item_saved"}};
}

// Leaves out the requesting process, the suggested lifetime and the reason, which therefore show
// their defaults.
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

// Has no expires_at, a key that the draft reader ignores whatever it holds.
json draftRow() {
  return {{"draft_id", "d"},
          {"domain", "github.com"},
          {"generated_password", "pw"},
          {"source_device", "Mac"},
          {"created_at", 1}};
}

TEST(Records, MissingOptionalKeysTakeTheirDefaults) {
  // An empty object is a valid status: it reads as not initialized and locked, not as a failure.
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

  // Missing strength data falls to the weak side: the lowest label, zero guesses and a master
  // policy that is not met.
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
  // An empty health object still counts as online, since having a reply at all is the sign of
  // life. The offline state comes from offline().
  EXPECT_TRUE(health.online);
  EXPECT_EQ(health.routesCount + health.pendingApprovals + health.activeLeases + health.totalRequests +
                health.blockedExfils,
            0);
  EXPECT_FALSE(DaemonHealth::offline().online);
}

TEST(Records, NullCountsAsMissing) {
  // Null is treated as missing for optional keys, so a bool, an optional text and a count each
  // take their default. A required key set to null fails instead, as the title case in the kind
  // checks shows.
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
  // The cursor is 2^53 + 1. Passing through a double would round it to 9007199254740992, so it has
  // to be read as an integer. The text under "initialized" causes no failure because this record
  // does not read that key.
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
  // The accepted range is 1 to 300. 29.9 loses its fraction and gives 29, 0.5 ends at the lower
  // bound, and 1e300 must be bounded before it is converted, since casting a double that does not
  // fit an integer is undefined in C++.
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
  // -1.9 gives -1, where rounding down would give -2. The largest unsigned value does not fit a
  // signed 64-bit integer and stops at that type's maximum instead of wrapping to -1; -1e30 stops
  // at the minimum.
  const Case cases[] = {
      {-1.9, -1},
      {2.999, 2},
      {json(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {-1e30, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    // item_count suits this check because it has no range of its own: the -1 comes back as it is,
    // where a clamped field such as the TOTP period would hide it.
    EXPECT_EQ(VaultStatus::fromJson({{"item_count", c.value}}).itemCount, c.expected) << c.value.dump();
  }
}

TEST(Records, TotpRecordDropsTheSecret) {
  auto row = totpRow();
  row["secret_b32"] = "JBFHX9CSUMMI2IFV";
  const auto entry = TotpItemEntry::fromJson(row);
  EXPECT_EQ(entry.itemId, "t1");
  // The secret is still type-checked although it is not kept.
  row["secret_b32"] = 12;
  // A number where text is expected fails the whole record, even though no caller would see the
  // value.
  EXPECT_THROW(TotpItemEntry::fromJson(row), RecordFormatError);
}

// Each row: a valid record, one key changed, and whether reading must fail.
TEST(Records, KindChecksApplyToKeptAndUnkeptKeys) {
  struct Case {
    const char* name;
    // Wrapping each reader in one signature lets a single table cover seven record types. The
    // record itself is thrown away, as only success or failure counts.
    std::function<void(json)> read;
    json base;
    const char* key;
    json value;  // the discarded marker removes the key
    bool fails;
  };
  // A discarded value is distinct from null, which the table needs as an input of its own: a null
  // title and a removed title are separate cases.
  const json removed = json(json::value_t::discarded);
  const auto item = [](json j) { ItemSummary::fromJson(j); };
  const auto audit = [](json j) { AuditEntry::fromJson(j); };
  const auto approval = [](json j) { ApprovalChallenge::fromJson(j); };
  const auto blob = [](json j) { RawCiphertextBlob::fromJson(j); };
  const auto draft = [](json j) { GeneratorDraft::fromJson(j); };
  const auto status = [](json j) { VaultStatus::fromJson(j); };
  const auto health = [](json j) { DaemonHealth::fromJson(j); };
  const auto strength = [](json j) { PasswordStrengthInfo::fromJson(j); };
  // There is no conversion between kinds: "3" is not a number, and neither 1 nor "true" is a bool.
  // Null passes for optional keys such as tags, but not for the required title. The expires_at key
  // is checked in an approval and ignored in a draft, so the rules belong to each record, not to
  // the key name.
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
    // A copy, so the base row in the table stays as it was.
    json row = c.base;
    if (c.value.is_discarded()) {
      row.erase(c.key);
    } else {
      // Adds the key if the base row lacks it and overwrites it otherwise, so one table column
      // covers both uses.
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

  // Only the second row is spoiled. The valid first row must not come back as a partial list.
  reply["items"][1]["tags"] = 5;
  EXPECT_THROW(readRecordList<ItemSummary>(reply, "items"), RecordFormatError);

  EXPECT_THROW(readRecordList<ItemSummary>({{"items", {itemRow(), "not an object"}}}, "items"), RecordFormatError);
  // A single record in place of the list is refused, not treated as a list of one.
  EXPECT_THROW(readRecordList<ItemSummary>({{"items", itemRow()}}, "items"), RecordFormatError);
  // A missing list and a null list both read as empty, so callers need no separate check for them.
  EXPECT_TRUE(readRecordList<ItemSummary>(json::object(), "items").isEmpty());
  EXPECT_TRUE(readRecordList<ItemSummary>({{"items", nullptr}}, "items").isEmpty());
}

TEST(Records, FieldsAreReadFromTheirKeys) {
  // The values differ from the defaults, for example "shared_in" against "personal", so a key that
  // was not read would show up.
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

  // A fixed record built without a reply. Its label is the one that an empty strength object also
  // gets.
  const auto weakest = PasswordStrengthInfo::weakest();
  EXPECT_EQ(weakest.label, "极弱");
  EXPECT_EQ(weakest.crackTimeDisplay, "less than a second");
  EXPECT_EQ(weakest.score, 0);
  EXPECT_FALSE(weakest.warning);
}

TEST(Records, KindLabels) {
  // The last pair has a kind with no label of its own, and its raw name is shown instead.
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

// A summary's or entry's fields in one line, to compare two readings.
std::string fields(const ItemSummary& s) {
  return (s.itemId + "|" + s.vaultType + "|" + s.kind + "|" + s.title + "|" + s.env.value_or("<none>") + "|" +
          s.allowedHosts.join(",") + "|" + s.gitRepos.join(","))
      .toStdString();
}
// Chosen by overload when outcome() handles TOTP entries. Numbers are printed after truncation and
// clamping, so differences in those steps are caught too.
std::string fields(const TotpItemEntry& e) {
  return (e.itemId + "|" + e.title + "|" + e.username + "|" + e.issuer.value_or("<none>") + "|" +
          e.account.value_or("<none>") + "|" + QString::number(e.digits) + "|" + QString::number(e.period) + "|" +
          e.algorithm + "|" + e.code + "|" + QString::number(e.remainingSec))
      .toStdString();
}

// What a reading of a list reply came to: every record's fields, or the
// failure's type and text.
template <typename Record>
std::string outcome(const std::function<QList<Record>()>& read) {
  try {
    std::string out;
    // An empty list gives an empty string, which cannot be confused with a failure, as that begins
    // with "throws".
    for (const Record& r : read()) out += fields(r) + "\n";
    return out;
  } catch (const std::exception& e) {
    // typeid on a reference to a polymorphic type gives the type actually thrown. Two failures are
    // equal only if both type and message agree.
    return std::string("throws ") + typeid(e).name() + ": " + e.what();
  }
}

struct ListReplyCase {
  const char* name;
  std::string reply;
  // States whether the direct reader should return a list. False does not mean that the reply is
  // bad: with a repeated key the direct reader declines, yet the tree still gives records.
  bool direct;  // read without the tree
};

// Takes raw JSON text, so a case can insert malformed data. The "ok" key comes after the data, so
// a reader going from front to back meets the records before it knows whether the reply succeeded.
std::string okReply(const std::string& data) { return R"({"data":)" + data + R"(,"ok":true})"; }
std::string listReply(const std::string& list) { return okReply(R"({"items":[)" + list + "]}"); }

// The listings are read straight from their text for speed; whatever the
// reply, the result must be what the general reader makes of the parsed tree.
template <typename Record>
void expectSameAsTree(const std::vector<ListReplyCase>& cases,
                      const std::function<QList<Record>(std::string_view)>& read,
                      const std::function<std::optional<QList<Record>>(std::string_view)>& readDirect) {
  for (const auto& c : cases) {
    // The reference result: parse the text, check the reply envelope, then read the list with the
    // general reader.
    const std::string viaTree =
        outcome<Record>([&] { return readRecordList<Record>(checkReply(c.reply), "items"); });
    EXPECT_EQ(outcome<Record>([&] { return read(c.reply); }), viaTree) << c.name;
    // Without this check a reader that used the tree for everything would pass the comparison
    // above, and the loss of the direct path would go unnoticed.
    EXPECT_EQ(readDirect(c.reply).has_value(), c.direct) << c.name;
  }
}

TEST(Records, ItemListReplyReadsAsTheParsedTree) {
  const std::string full =
      R"({"allowed_hosts":["api.x.com","b.x.com"],"env":"staging","git_repos":["github.com/a/b"],"has_totp":true,)"
      R"("item_id":"i1","kind":"api_secret","revision":3,"tags":["t"],"title":"K\"ey \u00e9 \ud83d\ude00 密钥",)"
      R"("username":"octo","vault_id":"v","vault_type":"team"})";
  const std::string bare = R"({"item_id":"i2","kind":"login","title":"Site","vault_id":"v"})";
  // The value is pasted in as text, so it may carry further keys: null,"vault_type":null sets two.
  // The template already holds item_id, kind, title and vault_id, so passing one of those names
  // repeats the key, and the parsed tree keeps the last value.
  const auto withKey = [&](const std::string& key, const std::string& value) {
    return listReply(R"({"item_id":"i3","kind":"login","title":"T","vault_id":"v",")" + key + R"(":)" + value + "}");
  };
  // Success replies with no data, null data or no items are read directly as empty lists. Error
  // replies, wrong kinds, repeated keys and broken text are declined, and the result then has to
  // match the tree's, down to the exception text. A fractional revision is still a number and is
  // accepted directly; 1e400 is too large for a double and is not.
  const std::vector<ListReplyCase> cases = {
      {"every field, escapes and non-ASCII", listReply(full + "," + bare), true},
      {"nulls for the optional keys",
       withKey("env", R"(null,"vault_type":null,"allowed_hosts":null,"revision":null,"has_totp":null)"), true},
      {"unknown keys at every level",
       R"({"data":{"count":2,"x":{"items":[1]},"items":[)" + bare +
           R"(,{"extra":{"a":[{"b":null}]},"item_id":"i4","kind":"k","title":"t","vault_id":"v"}],"z":[[]]},)"
           R"("ok":true,"trace":{"ok":false}})",
       true},
      {"fractional revision", withKey("revision", "3.5"), true},
      {"no items key", okReply("{}"), true},
      {"items null", okReply(R"({"items":null})"), true},
      {"data null", okReply("null"), true},
      {"no data", R"({"ok":true})", true},
      {"empty list", listReply(""), true},
      {"error reply", R"({"error":"vault is locked","ok":false})", false},
      {"error without text", R"({"ok":false})", false},
      {"no ok", R"({"data":{"items":[]}})", false},
      {"ok as text", R"({"data":{"items":[]},"ok":"true"})", false},
      {"data a list", okReply("[]"), false},
      {"items an object", okReply(R"({"items":{}})"), false},
      {"an item not an object", listReply(bare + ",7"), false},
      {"kind a number", withKey("kind", "5"), false},
      {"vault_id missing", listReply(R"({"item_id":"i","kind":"k","title":"t"})"), false},
      {"title null", withKey("title", "null"), false},
      {"tags holding a number", withKey("tags", "[1]"), false},
      {"hosts a text", withKey("allowed_hosts", R"("a.com")"), false},
      {"revision a text", withKey("revision", R"("3")"), false},
      {"has_totp a number", withKey("has_totp", "1"), false},
      {"a key given twice, the last one valid", withKey("title", R"(5,"title":"Last")"), false},
      {"a key given twice, the last one invalid", withKey("title", R"("First","title":5)"), false},
      {"items given twice", okReply(R"({"items":[],"items":[)" + bare + "]}"), false},
      {"cut short", listReply(bare).substr(0, 40), false},
      {"trailing text", listReply(bare) + "x", false},
      {"not an object", "[]", false},
      {"number overflow", withKey("revision", "1e400"), false},
  };
  // readItemListReply is the call under comparison, and readItemListReplyDirect shows whether the
  // text alone was enough.
  expectSameAsTree<ItemSummary>(cases, readItemListReply, readItemListReplyDirect);
}

TEST(Records, TotpListReplyReadsAsTheParsedTree) {
  const std::string full =
      R"({"account":"octo@example.com","algorithm":"SHA256","code":"12345678","digits":8,"issuer":"Git\u00e9",)"
      R"("item_id":"t1","period":60,"remaining_sec":17,"secret_b32":"JBSWY3DPEHPK3PXP","tags":["2fa"],)"
      R"("title":"GitHub","username":"octo"})";
  // The template holds only item_id, so a key is repeated only where the value text itself adds it
  // again, as in the last case.
  const auto withKey = [&](const std::string& key, const std::string& value) {
    return listReply(R"({"item_id":"t2",")" + key + R"(":)" + value + "}");
  };
  // The direct reader has to apply the same number rules as the tree: digits 7.9 become 7, period
  // 0 becomes 1 and 1000 becomes 300, and a remaining time of 2^64 - 1 stops at the signed 64-bit
  // maximum. A numeric secret_b32 fails in the entry itself but not inside an unknown key, because
  // nested content is skipped without kind checks.
  const std::vector<ListReplyCase> cases = {
      {"every field", listReply(full + R"(,{"item_id":"t0"})"), true},
      {"nulls take the defaults",
       withKey("code", R"(null,"digits":null,"period":null,"algorithm":null,"issuer":null,"secret_b32":null)"), true},
      {"fractional digits truncate", withKey("digits", "7.9"), true},
      {"period below the range", withKey("period", "0"), true},
      {"period above the range", withKey("period", "1000"), true},
      {"remaining beyond 64 bits saturates", withKey("remaining_sec", "18446744073709551615"), true},
      {"negative remaining", withKey("remaining_sec", "-4"), true},
      {"unknown keys", withKey("extra", R"({"secret_b32":5,"x":[1,{}]})"), true},
      {"error reply", R"({"error":"vault is locked","ok":false})", false},
      {"item_id missing", listReply(R"({"title":"x"})"), false},
      {"secret a number", withKey("secret_b32", "5"), false},
      {"digits a text", withKey("digits", R"("6")"), false},
      {"code a number", withKey("code", "123456"), false},
      {"tags holding a number", withKey("tags", "[1]"), false},
      {"period given twice", withKey("period", "30,\"period\":60"), false},
  };
  expectSameAsTree<TotpItemEntry>(cases, readTotpListReply, readTotpListReplyDirect);
}

}  // namespace
}  // namespace gorv::app
