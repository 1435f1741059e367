// Sync and share records: the forms that travel through the relay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/records.h"

using namespace gorv::records;
using nlohmann::json;

namespace {

// The stored kdf text has a space after its first comma, and its keys are not in alphabetical
// order. A reader or writer that parsed this text and dumped it again would lose the space and
// move iterations ahead of mem_kib, so the comparisons against kBundleReply would fail.
SyncAccountBundle bundle() {
  // kdf_params_json travels as the stored text, spacing and key order included.
  return {"acc", "a@b.c", "c2FsdA==", R"({"alg":"argon2id-v19", "mem_kib":65536,"iterations":3,"parallelism":4})", 2,
          "a2V5c2V0"};
}
// Keys stand in alphabetical order because nlohmann's default json object is a sorted map. The kdf
// parameters appear as one JSON string with escaped quotes, not as a nested object. The export and
// password-change checks below splice this text in whole, so a change here moves their expected
// replies too.
const char* kBundleReply =
    R"({"account_id":"acc","account_salt_b64":"c2FsdA==","email":"a@b.c","encrypted_keyset_b64":"a2V5c2V0",)"
    R"("kdf_params_json":"{\"alg\":\"argon2id-v19\", \"mem_kib\":65536,\"iterations\":3,\"parallelism\":4}",)"
    R"("keyset_version":2})";

}  // namespace

// Each record read back here must equal the one that was written. The fixed texts are needed
// besides that, since a writer and a reader that shared the same wrong key name would still
// round-trip.
TEST(SyncRecords, GoldenRepliesAndRoundTrips) {
  EXPECT_EQ(bundle().to_json_value().dump(), kBundleReply);
  auto b = SyncAccountBundle::from_json_value(json::parse(kBundleReply));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b, bundle());

  // The three empty optionals are source_account_id, share_role and expires_at. The reply must
  // hold each of them as null and not leave the key out. The initialisation is positional, so
  // reordering the fields of SyncVaultRecord would silently change which value lands where.
  const SyncVaultRecord bare{"v", "acc", "personal", std::nullopt, std::nullopt, std::nullopt, "d3JhcA==", "bWV0YQ==", 0, 5};
  const std::string bare_reply =
      R"({"account_id":"acc","encrypted_meta_b64":"bWV0YQ==","expires_at":null,"server_revision":0,"share_role":null,)"
      R"("source_account_id":null,"updated_at":5,"vault_id":"v","vault_type":"personal","wrapped_vault_key_b64":"d3JhcA=="})";
  EXPECT_EQ(bare.to_json_value().dump(), bare_reply);
  auto v = SyncVaultRecord::from_json_value(json::parse(bare_reply));
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, bare);
  // Here the optionals are filled, and both expires_at (-7) and server_revision (-1) are negative,
  // so the reader has to take them as signed. This case goes through the value tree only and has
  // no fixed text.
  const SyncVaultRecord full{"v", "acc", "galaxy", "src", "reader", -7, "w", "m", -1, 9};
  auto vf = SyncVaultRecord::from_json_value(full.to_json_value());
  ASSERT_TRUE(vf) << vf.error();
  EXPECT_EQ(*vf, full);

  // Revision is the largest unsigned 64-bit value and crypto_version the largest 16-bit one. A
  // path that passed the revision through a double would round it to 18446744073709551616 and
  // break both the text and the round trip. The negative updated_at shows that this field is
  // signed.
  const SyncItemRecord item{"i", "v", 18446744073709551615u, 65535, "bm9uY2U=", "Y3Q=", true, std::nullopt, -2};
  const std::string item_reply =
      R"({"ciphertext_b64":"Y3Q=","crypto_version":65535,"deleted":true,"item_id":"i","nonce_b64":"bm9uY2U=",)"
      R"("revision":18446744073709551615,"server_seq":null,"updated_at":-2,"vault_id":"v"})";
  EXPECT_EQ(item.to_json_value().dump(), item_reply);
  auto it = SyncItemRecord::from_json_value(json::parse(item_reply));
  ASSERT_TRUE(it) << it.error();
  EXPECT_EQ(*it, item);

  // Nested records are written as whole objects, so the expected text is assembled from the
  // replies already checked above. The token sits in a secure string inside the record, but comes
  // out as an ordinary JSON string under auth_token_b64.
  SyncExportState ex{"acc", "a@b.c", gorv::common::to_secure("dG9rZW4="), bundle(), {bare}, {item}};
  EXPECT_EQ(ex.to_json_value().dump(),
            std::string(R"({"account_id":"acc","auth_token_b64":"dG9rZW4=","bundle":)") + kBundleReply +
                R"(,"email":"a@b.c","items":[)" + item_reply + R"(],"vaults":[)" + bare_reply + "]}");

  const SyncApplyResult applied{3, 1, {{"p", "c", "Site (conflict)"}}};
  // The raw string needs the x delimiter because the title ends in a closing parenthesis right
  // before its quote, which would end a plain raw literal early.
  EXPECT_EQ(applied.to_json_value().dump(),
            R"x({"applied":3,"conflicts":[{"conflict_copy_item_id":"c","conflict_copy_title":"Site (conflict)",)x"
            R"("primary_item_id":"p"}],"deleted":1})");

  // The old token is passed before the new one, while the reply sorts new_auth_token_b64 first, so
  // swapping the two fields would show. The outer keyset_version is 3 and the one inside the
  // bundle is 2: neither is derived from the other.
  const ChangePasswordResult change{"acc", "a@b.c", 3, gorv::common::to_secure("b2xk"), gorv::common::to_secure("bmV3"),
                                    bundle()};
  EXPECT_EQ(change.to_json_value().dump(),
            std::string(R"({"account_id":"acc","bundle":)") + kBundleReply +
                R"(,"email":"a@b.c","keyset_version":3,"new_auth_token_b64":"bmV3","old_auth_token_b64":"b2xk"})");
}

TEST(SyncRecords, ReadersRefuseWithTheKeyOrTheRecord) {
  // A valid record to start from. Each refusal below changes one key of it, so the error can only
  // come from that change.
  const json item = json::parse(R"({"item_id":"i","vault_id":"v","revision":1,"crypto_version":1,"nonce_b64":"n",)"
                                R"("ciphertext_b64":"c","deleted":false,"updated_at":0,"extra":{"x":1}})");
  ASSERT_TRUE(SyncItemRecord::from_json_value(item));  // no server_seq, an undeclared key
  struct Case {
    json value;
    std::string error;
  };
  // Returns a copy of the valid item with one key replaced or removed. Null can't be the mark for
  // removal, because null is itself a value under test (deleted set to null), so a discarded json
  // value plays that part.
  auto with = [&](const char* key, json v) {
    json j = item;
    if (v.is_discarded()) j.erase(key);
    else j[key] = std::move(v);
    return j;
  };
  const json gone = json(json::value_t::discarded);
  // A wrong JSON type gives "invalid type", while a number that doesn't fit gives "invalid value".
  // 65536 is one above the 16-bit maximum, and 1.0 is refused although it is a whole number,
  // because it was written with a fraction. Expected texts are matched as substrings, so a case
  // may give only the telling part.
  const std::vector<Case> cases = {
      {with("deleted", gone), "missing field `deleted`"},
      {with("revision", -1), "invalid value at `revision`: expected an unsigned 64-bit integer, found a negative integer"},
      {with("crypto_version", 65536), "`crypto_version`: expected an unsigned 16-bit integer, found an integer out of range"},
      {with("revision", 1.0), "`revision`: expected an unsigned 64-bit integer, found a number with a fraction"},
      {with("deleted", nullptr), "invalid type at `deleted`: expected a boolean, found null"},
      {with("server_seq", "7"), "invalid type at `server_seq`"},
      {json("item"), "invalid type: expected a SyncItemRecord object, found a string"},
  };
  for (const auto& c : cases) {
    auto r = SyncItemRecord::from_json_value(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // Four required keys are missing here, and the error names account_salt_b64.
  auto b = SyncAccountBundle::from_json_value(json::parse(R"({"account_id":"a","email":"e"})"));
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().find("missing field `account_salt_b64`"), std::string::npos) << b.error();
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit keyset_version can hold.
  // The other keys are valid, so the refusal must come from the width check and not from wrapping
  // round to 0.
  auto kv = SyncAccountBundle::from_json_value(json::parse(
      R"({"account_id":"a","email":"e","account_salt_b64":"s","kdf_params_json":"{}","keyset_version":4294967296,"encrypted_keyset_b64":"k"})"));
  ASSERT_FALSE(kv);
  EXPECT_NE(kv.error().find("`keyset_version`: expected an unsigned 32-bit integer"), std::string::npos) << kv.error();

  // Lists: the first bad element fails the whole list, naming its index.
  auto list = SyncItemRecord::list_from_json_value(json::array({item, with("vault_id", 3)}));
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("invalid type at `[1].vault_id`"), std::string::npos) << list.error();
  auto vaults = SyncVaultRecord::list_from_json_value(json::object());
  ASSERT_FALSE(vaults);
  EXPECT_NE(vaults.error().find("expected an array"), std::string::npos);
  // An empty array is a success with no records. Callers have to tell failure from emptiness by
  // the result itself, not by the size of the list.
  auto none = SyncVaultRecord::list_from_json_value(json::array());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ShareRecords, PubkeyBundleReader) {
  // The key named sixth is undeclared: the reader must accept it, and the dump below must come out
  // without it.
  const json ok = json::parse(R"({"account_id":"a","email":"e@x","enc_public_key_b64":"E","sign_public_key_b64":"S",)"
                              R"("key_proof_sig_b64":"P","sixth":true})");
  auto b = AccountSharePubkeyBundle::from_json_value(ok);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->key_proof_sig_b64, "P");
  EXPECT_EQ(b->to_json_value().dump(),
            R"({"account_id":"a","email":"e@x","enc_public_key_b64":"E","key_proof_sig_b64":"P","sign_public_key_b64":"S"})");
  json bad_email = ok;
  bad_email["email"] = 5;
  auto e = AccountSharePubkeyBundle::from_json_value(bad_email);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("invalid type at `email`: expected a string, found an integer"), std::string::npos);
  json no_sig = ok;
  no_sig.erase("key_proof_sig_b64");
  auto s = AccountSharePubkeyBundle::from_json_value(no_sig);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("missing field `key_proof_sig_b64`"), std::string::npos);
  auto arr = AccountSharePubkeyBundle::from_json_value(json::array());
  ASSERT_FALSE(arr);
  EXPECT_NE(arr.error().find("expected an AccountSharePubkeyBundle object"), std::string::npos);
}

// The byte form keeps the declared key order, starting with version, unlike to_json_value, whose
// keys come out sorted. This text must stay stable byte for byte.
TEST(ShareRecords, BundleBytesGoldenAndRoundTrip) {
  ShareBundle sb;
  sb.repo_id = "github.com/acme/app";
  sb.title = "App secrets";
  sb.created_at = 1700000000;
  // Only some of the secret's fields are set by name. The rest come from the member defaults,
  // which is why the golden text shows env as dev, inject_mode as header and empty lists. The
  // version 1 in that text is likewise a default, since the test doesn't set it before writing.
  sb.items = {SecureNotePayload{"n", {}, "m", {}},
              ApiSecretPayload{.title = "k", .value = "v", .env_var = "K", .risk_tier = RiskTier::Low}};
  const std::string golden =
      R"({"version":1,"repo_id":"github.com/acme/app","title":"App secrets","created_at":1700000000,"expires_at":null,)"
      R"("items":[{"kind":"secure_note","title":"n","tags":[],"markdown":"m","custom_fields":[]},)"
      R"({"kind":"api_secret","title":"k","env":"dev","tags":[],"value":"v","env_var":"K","inject_mode":"header",)"
      R"("header_name":null,"header_prefix":null,"allowed_hosts":[],"risk_tier":"low","expires_at":null,)"
      R"("previous_value":null,"rotation_grace_until":null,"history":[],"git_repos":[],"rules":[]}]})";
  EXPECT_EQ(gorv::common::view(sb.to_bytes()), golden);
  auto back = ShareBundle::from_bytes(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sb);

  // The second pass covers what the golden leaves out: a set expiry, the largest 16-bit version
  // and an empty item list.
  sb.expires_at = 1800000000;
  sb.version = 65535;
  sb.items.clear();
  // The view points into the temporary buffer from to_bytes, which lives only until the end of
  // this statement. The bundle must therefore own its strings, or the comparison below would read
  // freed memory.
  auto again = ShareBundle::from_bytes(gorv::common::view(sb.to_bytes()));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, sb);
}

TEST(ShareRecords, BundleReaderRefusals) {
  // Left without its closing brace so that each case can append keys and decide how the object
  // ends.
  const std::string head = R"({"version":2,"repo_id":"r","title":"t","created_at":0)";
  struct Case {
    std::string in;
    std::string error;  // empty: reads
  };
  // A missing expires_at and a null one both read as no expiry, but items is required and may not
  // be null. Repeated declared keys are refused at the top level and inside an item, where the
  // error also gives the path, such as items[0].
  const std::vector<Case> cases = {
      {head + R"(,"items":[]})", ""},
      {head + R"(,"expires_at":null,"items":[]})", ""},
      {R"({"version":70000,"repo_id":"r","title":"t","created_at":0,"items":[]})",
       "`version`: expected an unsigned 16-bit integer, found an integer out of range"},
      {R"({"version":-1,"repo_id":"r","title":"t","created_at":0,"items":[]})", "found a negative integer"},
      {head + "}", "missing field `items`"},
      {R"({"repo_id":"r"})", "missing field `version`"},
      {head + R"(,"items":[],"title":"u"})", "duplicate field `title`"},
      {head + R"(,"items":[{"kind":"secure_note","title":"a","markdown":"","markdown":""}]})",
       "duplicate field `markdown` in `items[0]`"},
      {head + R"(,"items":[{"kind":"note"}]})", "unknown variant `note` at `items[0].kind`"},
      {head + R"(,"items":null})", "invalid type at `items`: expected an array, found null"},
      {head + R"(,"items":[]} [])", "trailing characters"},
      {"[]", "expected a ShareBundle object"},
  };
  for (const auto& c : cases) {
    auto r = ShareBundle::from_bytes(c.in);
    // The accepting cases must leave the loop early: an empty expected text is found in any
    // string, so the search below would prove nothing for them. Version 2 is read and kept as it
    // is, so the reader doesn't insist on the default of 1.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in << " -> " << r.error();
      EXPECT_FALSE(r->expires_at);
      EXPECT_EQ(r->version, 2);
      continue;
    }
    ASSERT_FALSE(r) << c.in;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST(ShareRecords, RepliesWriteEveryKey) {
  // These three records are checked as written replies only. Empty optionals must still appear as
  // null keys, here expires_at and further down the warning of AcceptShareResult.
  const SealedDirectShare s{"sh", "sa", "s@x", "spk", "ra", "r@x", "repo", "T", 2, std::nullopt, "sealed", "sig"};
  EXPECT_EQ(s.to_json_value().dump(),
            R"({"expires_at":null,"item_count":2,"recipient_account_id":"ra","recipient_email":"r@x","repo_id":"repo",)"
            R"("sealed_b64":"sealed","sender_account_id":"sa","sender_email":"s@x","sender_sig_b64":"sig",)"
            R"("sender_sign_pk_b64":"spk","share_id":"sh","title":"T"})");
  // The values 5, 9 and 1 fill created_at, expires_at and item_count by position. They differ from
  // each other so that two swapped fields would change the reply.
  const DirectSharePreview p{"sh", "sa", "s@x", "repo", "T", 5, 9, 1, {"A", "B"}, {"h"}, true, "careful"};
  EXPECT_EQ(p.to_json_value().dump(),
            R"({"allowed_hosts":["h"],"created_at":5,"env_vars":["A","B"],"expires_at":9,)"
            R"("has_higher_trust_conflict":true,"item_count":1,"repo_id":"repo","sender_account_id":"sa",)"
            R"("sender_email":"s@x","share_id":"sh","title":"T","warning":"careful"})");
  const AcceptShareResult a{"v", "repo", 4, false, std::nullopt};
  EXPECT_EQ(a.to_json_value().dump(),
            R"({"has_higher_trust_conflict":false,"imported_count":4,"repo_id":"repo","vault_id":"v","warning":null})");
}
