// The test relay the relay-flow tests trust: if its account, conflict or
// sender rules were loose, those tests would pass against a relay that lets
// anything through.

#include <gtest/gtest.h>

#include "services/http_client.h"
#include "support/async.h"
#include "support/test_relay.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;
using test::TestRelay;
using test::TestReply;

// Only the id and the e-mail vary between bundles; salt, KDF and keyset fields are fixed, so a
// test tells accounts apart by those two alone.
json bundleFor(const std::string& id, const std::string& email) {
  return {{"account_id", id},        {"email", email},      {"account_salt_b64", "c2FsdA=="},
          {"kdf_params_json", "{}"}, {"keyset_version", 1}, {"encrypted_keyset_b64", "a2V5cw=="}};
}

// Each record belongs to vault v1, the one registerAccount creates, so a push needs no further
// vault.
json itemRecord(const std::string& id, int revision) {
  return {{"item_id", id}, {"vault_id", "v1"}, {"revision", revision}, {"ciphertext_b64", "Y3Q="}};
}

// googletest builds a new fixture for each test, so accounts, codes and cursors start empty every
// time. Requests go over HTTP through the app's own client rather than into the relay object; the
// object is used directly to read codes and to change settings.
class TestRelayTest : public ::testing::Test {
 protected:
  struct Reply {
    int status;
    json body;
  };

  // Blocks until the answer is in. The path goes into the URL as written, so callers
  // percent-encode reserved characters themselves, as in s%2F1.
  Reply call(const QByteArray& method, const std::string& path, const json& body = nullptr,
             const std::pair<std::string, std::string>& auth = {}) {
    HttpHeaders headers;
    // An empty account id sends neither header, which is how a test makes a request without
    // credentials.
    if (!auth.first.empty()) {
      headers.append({"X-Gorv-Account", QByteArray::fromStdString(auth.first)});
      headers.append({"X-Gorv-Auth", QByteArray::fromStdString(auth.second)});
    }
    // A null body sends no bytes at all, while json::object() sends "{}".
    const QByteArray payload = body.is_null() ? QByteArray{} : QByteArray::fromStdString(body.dump());
    const HttpResult r = runTask(client.http(method, QUrl(relay.baseUrl() + QString::fromStdString(path)), headers, payload));
    // With exceptions off, a body that is not JSON becomes a discarded value instead of ending the
    // test with a throw.
    return {r.status, json::parse(r.body.toStdString(), nullptr, false)};
  }

  // Registers an account with a code read from the relay; answers its auth pair.
  std::pair<std::string, std::string> registerAccount(const std::string& id, const std::string& email,
                                                      json items = json::array()) {
    // EXPECT rather than ASSERT, since googletest's ASSERT macros return without a value and this
    // helper has to return one.
    EXPECT_EQ(call("POST", "/_gorv/auth/send-code", {{"email", email}, {"purpose", "register"}}).status, 200);
    const auto code = relay.verificationCode(email, "register");
    EXPECT_TRUE(code.has_value());
    // The token is derived from the id, a1 giving tok-a1, so tests can write right and wrong
    // tokens by hand.
    const Reply r = call("POST", "/_gorv/auth/register",
                         {{"bundle", bundleFor(id, email)},
                          {"auth_token_b64", "tok-" + id},
                          {"verification_code", code.value_or("")},
                          {"vaults", json::array({{{"vault_id", "v1"}}})},
                          {"items", std::move(items)}});
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return {id, "tok-" + id};
  }

  // The signing key carries the account id, so an inbox entry shows whose published key the relay
  // used.
  void publish(const std::pair<std::string, std::string>& auth, const std::string& email) {
    EXPECT_EQ(call("POST", "/_gorv/shares/pubkey",
                   {{"account_id", auth.first}, {"email", email}, {"enc_public_key_b64", "ZW5j"},
                    {"sign_public_key_b64", "sign-" + auth.first}, {"key_proof_sig_b64", "cHJm"}},
                   auth)
                  .status,
              200);
  }

  // Declared before the client, so it is destroyed after it and outlives the client's use of it.
  TestRelay relay;
  HttpClient client;
};

TEST_F(TestRelayTest, RegistrationNeedsTheSentCodeAndOneAccountPerEmail) {
  // No code has been sent yet, so this one can match nothing. The mixed-case address matters for
  // the last attempt, which reuses this body.
  const json body = {{"bundle", bundleFor("a1", "Ann@Example.com")}, {"auth_token_b64", "t"}, {"verification_code", "000000"}};
  EXPECT_EQ(call("POST", "/_gorv/auth/register", body).status, 400);
  // A code for another purpose does not register either.
  ASSERT_EQ(call("POST", "/_gorv/auth/send-code", {{"email", "ann@example.com"}, {"purpose", "reset_account"}}).status, 200);
  // Changes a copy, because the original body is sent again at the end.
  json otherPurpose = body;
  otherPurpose["verification_code"] = relay.verificationCode("ann@example.com", "reset_account").value_or("");
  EXPECT_EQ(call("POST", "/_gorv/auth/register", otherPurpose).status, 400);
  registerAccount("a1", "ann@example.com");
  // The lookup ignores both case and surrounding spaces.
  EXPECT_TRUE(relay.hasAccount(" ANN@example.com "));
  // The e-mail is taken whatever its case.
  relay.setEmailVerificationRequired(false);
  // With verification off, the unmatched code no longer answers 400, so the request gets as far as
  // the duplicate check and its 409.
  EXPECT_EQ(call("POST", "/_gorv/auth/register", body).status, 409);
  // The default is true, so a missing field fails the test instead of passing as false.
  EXPECT_EQ(call("GET", "/_gorv/sync/health").body.value("email_verification_required", true), false);
}

TEST_F(TestRelayTest, AccountRoutesRefuseMissingOrWrongCredentials) {
  const auto auth = registerAccount("a1", "ann@example.com");
  // In order: no headers, another account's token, the right token with one character added, which
  // a prefix comparison would let through, and a good token under an unknown id.
  const std::vector<std::pair<std::string, std::string>> bad = {{}, {"a1", "tok-a2"}, {"a1", "tok-a1x"}, {"zz", "tok-a1"}};
  for (const auto& creds : bad) {
    for (const auto& [method, path] : std::vector<std::pair<QByteArray, std::string>>{
             {"POST", "/_gorv/sync/push"}, {"GET", "/_gorv/sync/pull?since=0"}, {"GET", "/_gorv/shares/inbox"},
             {"POST", "/_gorv/sync/change-password"}, {"POST", "/_gorv/shares/send"}}) {
      const int status = call(method, path, json::object(), creds).status;
      // Either status counts as a refusal; which one a route gives is not fixed here.
      EXPECT_TRUE(status == 401 || status == 404) << path << " " << creds.first << " " << status;
    }
  }
  // The counterpart to the refusals: one of the same routes answers 200 once the pair is right.
  EXPECT_EQ(call("GET", "/_gorv/sync/pull?since=0", nullptr, auth).status, 200);
  // A bootstrap over an existing account must carry its token.
  EXPECT_EQ(call("POST", "/_gorv/sync/bootstrap", {{"bundle", bundleFor("a1", "ann@example.com")}, {"auth_token_b64", "x"}})
                .status,
            401);
}

TEST_F(TestRelayTest, PushAcceptsOnlyTheStoredBaseRevisionAndPullFollowsTheSequence) {
  const auto auth = registerAccount("a1", "ann@example.com", json::array({itemRecord("i1", 1), itemRecord("i2", 1)}));
  ASSERT_EQ(relay.cursor("ann@example.com"), 3);  // the vault and two items
  // An item is taken when its base equals the stored revision. i1 is stored at 1 and sent with
  // base 1, so it moves to 2. i2 is stored at 1 but sent with base 2, so it conflicts. i3 is not
  // stored, and base 0 creates it.
  const Reply pushed = call("POST", "/_gorv/sync/push",
                            {{"vaults", json::array()},
                             {"items", json::array({{{"item", itemRecord("i1", 2)}, {"expected_base_revision", 1}},
                                                    {{"item", itemRecord("i2", 3)}, {"expected_base_revision", 2}},
                                                    {{"item", itemRecord("i3", 1)}, {"expected_base_revision", 0}}})}},
                            auth);
  ASSERT_EQ(pushed.status, 200);
  EXPECT_EQ(pushed.body["accepted"], json::parse(R"([["i1",2],["i3",1]])"));
  ASSERT_EQ(pushed.body["conflicts"].size(), 1U);
  EXPECT_EQ(pushed.body["conflicts"][0]["item_id"], "i2");
  // A conflict reports the stored revision, not the 3 that was pushed.
  EXPECT_EQ(pushed.body["conflicts"][0]["revision"], 1);
  // Each accepted item takes one sequence number, 3 to 5; the refused one takes none.
  EXPECT_EQ(pushed.body["cursor"], 5);

  const Reply pulled = call("GET", "/_gorv/sync/pull?since=3", nullptr, auth);
  ASSERT_EQ(pulled.status, 200);
  ASSERT_EQ(pulled.body["items"].size(), 2U);
  EXPECT_EQ(pulled.body["items"][0]["item_id"], "i1");
  // since is exclusive: i1 now stands at 4 and i3 at 5, while i2 kept its number from registration
  // and stays out.
  EXPECT_EQ(pulled.body["items"][1]["item_id"], "i3");
  // The vault comes back although it was numbered before 3, so since narrows the items but not the
  // vaults.
  EXPECT_EQ(pulled.body["vaults"].size(), 1U);
  EXPECT_EQ(pulled.body["cursor"], 5);
  // A number with trailing characters is refused whole, not read as 4.
  EXPECT_EQ(call("GET", "/_gorv/sync/pull?since=4x", nullptr, auth).status, 400);
}

TEST_F(TestRelayTest, InboxEntriesNameTheSenderFromItsAccountAndPublishedKey) {
  const auto ann = registerAccount("a1", "ann@example.com");
  const auto bob = registerAccount("b1", "bob+dev@example.com");
  // The slash in the id forces an escape in the ack path, the recipient's case differs from the
  // registered one, and the claimed sender address is not the caller's.
  const json send = {{"share_id", "s/1"}, {"recipient_email", "BOB+dev@example.com"}, {"sealed_b64", "c2Vh"},
                     {"sender_sig_b64", "c2ln"}, {"sender_email", "mallory@example.com"}};
  EXPECT_EQ(call("POST", "/_gorv/shares/send", send, ann).status, 409);  // nothing published yet
  // Nobody publishes a key in another account's name.
  EXPECT_EQ(call("POST", "/_gorv/shares/pubkey", {{"account_id", "b1"}, {"email", "bob+dev@example.com"}}, ann).status,
            403);
  publish(ann, "ann@example.com");
  publish(bob, "bob+dev@example.com");
  EXPECT_EQ(call("GET", "/_gorv/shares/pubkey?email=bob%2Bdev%40example.com", nullptr, ann).body["pubkey"]["account_id"],
            "b1");
  // A bare plus in a query is conventionally read as a space, so this address matches no key;
  // clients have to send %2B.
  EXPECT_EQ(call("GET", "/_gorv/shares/pubkey?email=bob+dev@example.com", nullptr, ann).status, 404);
  ASSERT_EQ(call("POST", "/_gorv/shares/send", send, ann).status, 200);

  const json inbox = call("GET", "/_gorv/shares/inbox", nullptr, bob).body["shares"];
  ASSERT_EQ(inbox.size(), 1U);
  // All three sender fields come from the authenticated account and its published key; the address
  // claimed in the request is dropped.
  EXPECT_EQ(inbox[0]["sender_account_id"], "a1");
  EXPECT_EQ(inbox[0]["sender_email"], "ann@example.com");
  EXPECT_EQ(inbox[0]["sender_sign_pk_b64"], "sign-a1");
  EXPECT_TRUE(call("GET", "/_gorv/shares/inbox", nullptr, ann).body["shares"].empty());

  // The bad action goes first because it must leave the entry in place: had it consumed the share,
  // the valid reject below would answer 404.
  EXPECT_EQ(call("POST", "/_gorv/shares/inbox/s%2F1/ack", {{"action", "maybe"}}, bob).status, 400);
  EXPECT_EQ(call("POST", "/_gorv/shares/inbox/s%2F1/ack", {{"action", "reject"}}, bob).status, 200);
  EXPECT_EQ(call("POST", "/_gorv/shares/inbox/s%2F1/ack", {{"action", "reject"}}, bob).status, 404);
}

TEST_F(TestRelayTest, ScriptedRoutesAnswerAsToldUntilReset) {
  relay.script(TestRelay::Route::Health, TestReply{.status = 502, .body = "<html>bad gateway</html>", .contentType = "text/html"});
  const Reply r = call("GET", "/_gorv/sync/health");
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(r.body.is_discarded());
  // Only resetting the route brings its normal answer back; a script is not used up by one
  // request.
  relay.reset(TestRelay::Route::Health);
  EXPECT_EQ(call("GET", "/_gorv/sync/health").body["ok"], true);
}

}  // namespace
}  // namespace gorv::app
