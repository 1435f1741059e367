// The sharing commands through the built shared library: argument checks on
// an empty file, then two accounts exchanging a repository's secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;
using nlohmann::json;

namespace {

// Drives the direct share and share package commands through FfiSession, where ok returns the data
// of a successful reply and error the text of a refused one. The first test needs no account: it
// adds arguments step by step and reads from the error which check ran next. The later tests share
// two accounts that are built once, and feed what one session seals into the other. Since both
// vault files live on between these tests, imports are measured against an item count taken just
// before them.
constexpr const char* kPassword = "violet-harbor-quantum-7-lantern";
constexpr const char* kRepo = "github.com/acme/app";
// Differs from kRepo in capitals and outer blanks. The direct share test expects kRepo back as
// repo_id, but this exact text back as the title.
constexpr const char* kRepoAsTyped = " GitHub.com/Acme/App ";
constexpr const char* kPackageRepo = "github.com/acme/pkg";
// Capitals and a trailing tab. The export reply repeats this text unchanged, while the receiver's
// reply carries kPackageRepo.
constexpr const char* kPackageRepoAsTyped = "GitHub.com/Acme/PKG\t";
// Expected in full both for an altered sender e-mail and for the bundle of another account.
constexpr const char* kNotTheSender = "invalid share bundle: sender key does not match the sender's published key";

// Searching backwards from position 0 can match at index 0 or not at all, so this is a prefix test
// that does not scan the rest of the string.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The order matters: the argument test fills these in one by one and expects the next name in this
// list to be reported as missing.
const char* const kShareFields[] = {"share_id",           "sender_account_id", "sender_email",
                                    "sender_sign_pk_b64", "sealed_b64",        "sender_sig_b64"};

// Copies the part of a seal reply that the receiving commands take; title, repo_id and item_count
// stay behind. The reply must hold every listed field, because reading an absent key of a const
// json object is undefined.
json share_args(const json& sealed) {
  json args = json::object();
  for (const char* key : kShareFields) args[key] = sealed[key];
  return args;
}

}  // namespace

TEST(ShareCommands, ArgumentsAreCheckedInOrder) {
  TempDir dir;
  // Declared after dir, so the session is destroyed while the directory object still exists.
  FfiSession vault(ffi_api(), (dir.path() / "holdmere.db").string());
  // This command takes no arguments, so the lock is the first thing it can fail on.
  EXPECT_EQ(vault.error("account_share_pubkey"), "vault is locked");

  EXPECT_EQ(vault.error("seal_direct_share", json::object()), "missing string argument `repo_id`");
  // An absent bundle is reported as invalid, not as a missing string, and still ahead of the lock.
  const std::string no_bundle = vault.error("seal_direct_share", {{"repo_id", kRepo}});
  EXPECT_TRUE(starts_with(no_bundle, "invalid recipient_pubkey: ")) << no_bundle;
  // Four well-typed strings without the key proof. The same object serves below as a bad sender
  // bundle.
  const json partial = {{"account_id", "a"}, {"email", "a@example.com"}, {"enc_public_key_b64", "x"},
                        {"sign_public_key_b64", "y"}};
  const std::string no_proof = vault.error("seal_direct_share", {{"repo_id", kRepo}, {"recipient_pubkey", partial}});
  EXPECT_TRUE(starts_with(no_proof, "invalid recipient_pubkey: ")) << no_proof;
  EXPECT_NE(no_proof.find("key_proof_sig_b64"), std::string::npos) << no_proof;

  json args = json::object();
  // Round one sends no arguments and must hear about share_id; once that is set, round two must
  // hear about sender_account_id, and so on. Both commands have to agree on the order.
  for (const char* key : kShareFields) {
    for (const char* cmd : {"preview_direct_share", "accept_direct_share"}) {
      EXPECT_EQ(vault.error(cmd, args), std::string("missing string argument `") + key + "`") << cmd;
    }
    // Set after both commands have run. Set earlier, the round would get the error for the
    // following key.
    args[key] = "x";
  }
  for (const char* cmd : {"preview_direct_share", "accept_direct_share"}) {
    // The placeholder values are not judged yet: with all the strings present, the lock is
    // reported before anything is decoded or verified.
    EXPECT_EQ(vault.error(cmd, args), "vault is locked") << cmd;
    json with_sender = args;
    with_sender["sender_pubkey"] = nullptr;  // no bundle at hand
    EXPECT_EQ(vault.error(cmd, with_sender), "vault is locked") << cmd;
    // One value has the wrong type and one lacks a field. Both fail while the bundle is read,
    // which comes before the lock.
    for (const json& bad : {json("bundle"), json(partial)}) {
      with_sender["sender_pubkey"] = bad;
      const std::string err = vault.error(cmd, with_sender);
      EXPECT_TRUE(starts_with(err, "invalid sender_pubkey: ")) << cmd << " " << err;
    }
  }

  EXPECT_EQ(vault.error("export_share_inline", {{"title", "t"}}), "missing string argument `repo_id`");
  EXPECT_EQ(vault.error("export_share_inline", {{"repo_id", kRepo}}), "vault is locked");
  EXPECT_EQ(vault.error("accept_share_inline", {{"fragment_key", "k"}}), "missing string argument `sealed_b64`");
  EXPECT_EQ(vault.error("accept_share_inline", {{"sealed_b64", "e30="}}), "missing string argument `fragment_key`");
  // In turn: a line break inside the text, absent padding, and a character outside the Base64
  // alphabet.
  for (const char* sealed : {"e3\n0=", "e30", "e3*0"}) {
    const std::string err = vault.error("accept_share_inline", {{"sealed_b64", sealed}, {"fragment_key", "k"}});
    EXPECT_TRUE(starts_with(err, "invalid base64 share payload: ")) << sealed << " " << err;
    // The prefix test would pass on the bare prefix, so the size proves that a reason follows it.
    EXPECT_GT(err.size(), std::string("invalid base64 share payload: ").size());
  }
  // Blanks around the blob are fine; the package is opened before the lock
  // is looked at, so a bad key is reported even here.
  EXPECT_TRUE(starts_with(vault.error("accept_share_inline", {{"sealed_b64", " e30=\n"}, {"fragment_key", "k"}}),
                          "crypto error: "));
}

namespace {

// Two accounts for the whole program: account creation derives keys with
// the full memory-hard settings.
class TwoAccounts : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The items must be stored before any test seals a
  // repository, since a repository without bound items is refused.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    a_ = std::make_unique<FfiSession>(ffi_api(), (dir_->path() / "a.db").string());
    b_ = std::make_unique<FfiSession>(ffi_api(), (dir_->path() / "b.db").string());
    a_->ok("init_account", {{"email", "sender@example.com"}, {"master_password", kPassword}});
    b_->ok("init_account", {{"email", " Receiver@Example.com"}, {"master_password", kPassword}});
    // Both of the next two items carry this binding, which is why sealing kRepo reports an
    // item_count of 2.
    const json binding = json::array({json{{"repo_id", kRepo}}});
    // STRIPE_KEY is an entry here and also the env_var of the next item, so the preview has a
    // duplicate name to fold into one.
    a_->ok("put_item", {{"payload",
                         {{"kind", "env_bundle"},
                          {"title", "App env"},
                          {"project", "app"},
                          {"git_repos", binding},
                          {"entries", json::array({json{{"key", "DATABASE_URL"}, {"value", "postgres://db"}},
                                                   json{{"key", "STRIPE_KEY"}, {"value", "dup"}}})}}}});
    a_->ok("put_item", {{"payload",
                         {{"kind", "api_secret"},
                          {"title", "Stripe"},
                          {"value", "sk_test_123"},
                          {"env_var", "STRIPE_KEY"},
                          {"inject_mode", "header"},
                          {"risk_tier", "medium"},
                          {"allowed_hosts", json::array({"api.stripe.com"})},
                          {"git_repos", binding}}}});
    // A repository of its own for the share packages, which A also takes
    // back itself: the direct shares of kRepo must not see those copies.
    a_->ok("put_item", {{"payload",
                         {{"kind", "env_bundle"},
                          {"title", "Package env"},
                          {"project", "pkg"},
                          {"git_repos", json::array({json{{"repo_id", kPackageRepo}}})},
                          {"entries", json::array({json{{"key", "TOKEN"}, {"value", "t"}}})}}}});
    // Tests that need an altered bundle change a copy, because these two values are shared by the
    // whole suite.
    a_pub_ = a_->ok("account_share_pubkey");
    b_pub_ = b_->ok("account_share_pubkey");
  }
  // The sessions go first because their database files lie inside the directory held by dir_.
  static void TearDownTestSuite() {
    a_.reset();
    b_.reset();
    dir_.reset();
  }

  // A status reply without item_count reads as 0. Callers compare two readings and do not rely on
  // an absolute number.
  static std::size_t item_count(FfiSession& s) { return s.ok("status").value("item_count", 0u); }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<FfiSession> a_;
  static inline std::unique_ptr<FfiSession> b_;
  static inline json a_pub_;
  static inline json b_pub_;
};

}  // namespace

TEST_F(TwoAccounts, PublicKeyBundleAndToken) {
  EXPECT_EQ(b_pub_["pubkey"]["email"], "receiver@example.com");
  // Both commands must hand out the same token for one account.
  EXPECT_EQ(b_pub_["auth_token_b64"], b_->ok("sync_export")["auth_token_b64"]);
  for (const char* key : {"account_id", "enc_public_key_b64", "sign_public_key_b64", "key_proof_sig_b64"}) {
    EXPECT_TRUE(b_pub_["pubkey"][key].is_string()) << key;
  }
}

TEST_F(TwoAccounts, DirectShareIsPreviewedCheckedAgainstTheSenderAndAccepted) {
  EXPECT_EQ(a_->error("seal_direct_share", {{"repo_id", "github.com/acme/none"}, {"recipient_pubkey", b_pub_["pubkey"]}}),
            "item or vault not found: no items bound to repository github.com/acme/none");
  // The bundle's own signature covers the account id, so changing that one field is enough to have
  // it refused before anything is sealed.
  json tampered = b_pub_["pubkey"];
  tampered["account_id"] = "someone-else";
  EXPECT_EQ(a_->error("seal_direct_share", {{"repo_id", kRepo}, {"recipient_pubkey", tampered}}),
            "invalid share bundle: account pubkey signature verification failed");

  // A blank title falls back to the repository text as typed; an expiry
  // given as a string is no expiry.
  const json sealed = a_->ok("seal_direct_share", {{"repo_id", kRepoAsTyped},
                                                   {"title", " \t "},
                                                   {"expires_at", "4102444800"},
                                                   {"recipient_pubkey", b_pub_["pubkey"]}});
  EXPECT_EQ(sealed["title"], kRepoAsTyped);
  EXPECT_EQ(sealed["repo_id"], kRepo);
  EXPECT_EQ(sealed["item_count"], 2);
  EXPECT_TRUE(sealed["expires_at"].is_null());
  EXPECT_EQ(sealed["recipient_email"], "receiver@example.com");
  EXPECT_EQ(sealed["sender_account_id"], a_pub_["pubkey"]["account_id"]);

  // Read before the preview and compared again after it and after the refused calls, to show that
  // none of them stored an item.
  const std::size_t before = item_count(*b_);
  const json preview = b_->ok("preview_direct_share", share_args(sealed));
  EXPECT_EQ(preview["item_count"], 2);
  // Three names go in, DATABASE_URL once and STRIPE_KEY twice, and two come out.
  EXPECT_EQ(preview["env_vars"], json::array({"DATABASE_URL", "STRIPE_KEY"}));
  EXPECT_EQ(preview["allowed_hosts"], json::array({"api.stripe.com"}));
  EXPECT_EQ(preview["has_higher_trust_conflict"], false);
  EXPECT_EQ(item_count(*b_), before);

  // With the sender's published bundle the share must match it: a share
  // whose sender e-mail was changed on the way (the signature does not
  // cover it) is refused, and so is a bundle of another account.
  json with_sender = share_args(sealed);
  with_sender["sender_pubkey"] = a_pub_["pubkey"];
  EXPECT_EQ(b_->ok("preview_direct_share", with_sender)["sender_email"], "sender@example.com");
  json forged = with_sender;
  forged["sender_email"] = "ceo@example.com";
  // share_args drops sender_pubkey, so this call has no bundle to compare with and shows the
  // altered e-mail as it arrived. The loop below sends the same share with the bundle and is
  // refused.
  EXPECT_EQ(b_->ok("preview_direct_share", share_args(forged))["sender_email"], "ceo@example.com");
  for (const char* cmd : {"preview_direct_share", "accept_direct_share"}) {
    EXPECT_EQ(b_->error(cmd, forged), kNotTheSender) << cmd;
    // B's bundle is valid in itself; it fails because it does not belong to the key that signed
    // the share.
    json wrong_bundle = with_sender;
    wrong_bundle["sender_pubkey"] = b_pub_["pubkey"];
    EXPECT_EQ(b_->error(cmd, wrong_bundle), kNotTheSender) << cmd;
    // Here the bundle is altered and the share is not. The error is that of the bundle's own
    // signature, not the mismatch text.
    json unproven = with_sender;
    unproven["sender_pubkey"]["email"] = "ceo@example.com";
    EXPECT_EQ(b_->error(cmd, unproven), "invalid share bundle: account pubkey signature verification failed") << cmd;
  }
  EXPECT_EQ(item_count(*b_), before);

  // A share opened by an account it was not sealed for fails its signature.
  EXPECT_EQ(a_->error("preview_direct_share", share_args(sealed)),
            "invalid share bundle: sender Ed25519 signature invalid");

  // The loop altered copies, so with_sender still holds the genuine share and bundle.
  const json accepted = b_->ok("accept_direct_share", with_sender);
  EXPECT_EQ(accepted["imported_count"], 2);
  EXPECT_EQ(accepted["repo_id"], kRepo);
  EXPECT_TRUE(accepted["warning"].is_null());
  EXPECT_EQ(item_count(*b_), before + 2);
  const json listed = b_->ok("list_items", {{"query", "Stripe"}});
  // Stops the test before the element is indexed if the search found nothing.
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["vault_type"], "shared_in");
  EXPECT_EQ(listed["items"][0]["vault_id"], accepted["vault_id"]);
}

TEST_F(TwoAccounts, SharePackageRoundTrip) {
  const json package = a_->ok("export_share_inline", {{"repo_id", kPackageRepoAsTyped}, {"title", ""}});
  EXPECT_EQ(package["count"], 1);
  EXPECT_EQ(package["repo_id"], kPackageRepoAsTyped);
  const std::string sealed = package.value("sealed_b64", "");
  const std::string key = package.value("fragment_key", "");
  // The next step writes to the first character of the key and needs it to exist.
  ASSERT_FALSE(sealed.empty());
  ASSERT_FALSE(key.empty());

  std::string wrong_key = key;
  // Picks a letter that is sure to differ: A becomes B, anything else becomes A. The key keeps its
  // length and alphabet, so the failure comes from decryption and not from decoding.
  wrong_key[0] = wrong_key[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(b_->error("accept_share_inline", {{"sealed_b64", sealed}, {"fragment_key", wrong_key}}),
            "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)");
  // A break after the eighth character is refused, whereas the breaks and blanks around the whole
  // text in the next accepted call are not.
  const std::string broken = sealed.substr(0, 8) + "\n" + sealed.substr(8);
  EXPECT_TRUE(starts_with(b_->error("accept_share_inline", {{"sealed_b64", broken}, {"fragment_key", key}}),
                          "invalid base64 share payload: "));

  const std::size_t before = item_count(*b_);
  const json first = b_->ok("accept_share_inline", {{"sealed_b64", "\n " + sealed + " \n"}, {"fragment_key", key + " "}});
  EXPECT_EQ(first["imported_count"], 1);
  EXPECT_EQ(first["repo_id"], kPackageRepo);
  EXPECT_EQ(first["has_higher_trust_conflict"], false);
  // Taking the same package twice is not recognised as a duplicate: it makes a second vault and
  // another item, hence before + 2 below.
  const json second = b_->ok("accept_share_inline", {{"sealed_b64", sealed}, {"fragment_key", key}});
  EXPECT_NE(first["vault_id"], second["vault_id"]);
  EXPECT_EQ(item_count(*b_), before + 2);

  // The sender keeps the repository in its personal vault: taking its own
  // package back reports the conflict without refusing it.
  const json own = a_->ok("accept_share_inline", {{"sealed_b64", sealed}, {"fragment_key", key}});
  EXPECT_EQ(own["has_higher_trust_conflict"], true);
  EXPECT_TRUE(own["warning"].is_string());
}
