// Sharing between accounts: public-key bundles, direct shares sealed by one
// account and received by another, and share packages. Alice is the seed
// account; Bob is a second account made once per test binary.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/clock.h"
#include "common/uuid.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// The password is a fixed default, while the secret key and account id are filled in from what
// init_account returns. The secret key is kept as formatted text, so it has to be parsed again
// before each unlock.
struct Bob {
  std::string path, password = "bob's own master password", secret_key, account_id;
};

// Function-local statics create the account on the first call and reuse it for the rest of the
// run. `dir` is declared before `bob` because the lambda writes bob.db into it. The store is local
// to the lambda, so it is gone before the path is handed out for copying.
const Bob& bob_seed() {
  static TempDir dir;
  static const Bob bob = [] {
    Bob b;
    b.path = dir.file("bob.db");
    auto store = open_store(b.path);
    auto made = store.init_account("bob@example.org", b.password, "bob-device", "linux");
    // A fatal gtest assertion needs a function that returns void, so a failed setup ends the whole
    // binary here instead of failing one test.
    if (!made) std::abort();
    b.secret_key = made->secret_key.to_formatted_string();
    b.account_id = made->account_id;
    return b;
  }();
  return bob;
}

// Works on a copy of the seed file, so vaults and audit rows added by one test do not reach the
// next. copy_file is called without an overwrite option and throws if the target exists, which
// allows one Bob per directory.
VaultStore unlocked_bob(const TempDir& into) {
  const auto target = into.file("bob.db");
  std::filesystem::copy_file(bob_seed().path, target);
  auto store = open_store(target);
  if (!store.unlock(bob_seed().password, *crypto::SecretKey::parse(bob_seed().secret_key))) std::abort();
  return store;
}

// The name sealed in a vault's metadata.
std::string vault_name(VaultStore& s, const std::string& vault_id) {
  auto st = s.connection().prepare("SELECT encrypted_meta FROM vaults WHERE vault_id = ?1");
  st->bind(1, vault_id);
  // A false step means the query found no row. The marker text is returned instead of stopping, so
  // the caller's comparison fails and prints it.
  if (!*st->step()) return "<no vault>";
  const auto blob = *st->col_blob(0);
  auto env = crypto::EncryptedEnvelope::from_json(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  // The vault id is passed as associated data, so metadata opens only together with the id it was
  // sealed for. The key comes from the unlocked state: the store must be unlocked and must already
  // have this vault loaded, or at() throws.
  auto plain = crypto::decrypt_aead(s.unlocked_state()->vaults.at(vault_id).vault_key, *env, common::as_bytes(vault_id));
  return nlohmann::json::parse(common::view(*plain)).at("name").get<std::string>();
}

// Keeps just the fields a recipient is handed. The repository, item count and recipient stay
// behind, so previewing has to get the repository and count from the opened bundle. The braces
// fill the target by position, so the order must follow its field order.
ReceivedDirectShare received(const SealedDirectShare& s) {
  return {s.share_id, s.sender_account_id, s.sender_email, s.sender_sign_pk_b64, s.sealed_b64, s.sender_sig_b64};
}

// Gives each key the same value "v", so entries differ by name alone. A blank key is passed
// through as it is, which SetUp relies on to test how previews treat one.
EnvBundlePayload env_bundle(std::string title, std::vector<std::string> keys, std::vector<std::string> repos) {
  EnvBundlePayload p;
  p.title = std::move(title);
  for (auto& k : keys) p.entries.push_back(EnvEntry{std::move(k), "v", true});
  p.git_repos = bindings(std::move(repos));
  return p;
}

// Members are built in declaration order, and that order matters: the directory must exist before
// the two stores copy their files into it, and the stores must be unlocked before their default
// vault ids are read. Both databases sit in one directory under different names.
class Sharing : public ::testing::Test {
 protected:
  TempDir tmp;
  VaultStore alice = unlocked_copy_of_seed(tmp, "alice.db");
  VaultStore bob = unlocked_bob(tmp);
  std::string alice_vault = *alice.default_personal_vault_id();
  std::string bob_vault = *bob.default_personal_vault_id();
  const std::string repo = "github.com/acme/app";

  // Stores five items, four of them bound to `repo`; the login has no binding and must stay out of
  // each share, hence the counts of 4 below. The data overlaps on purpose: STRIPE_KEY and
  // b.example each occur in two items, and there is a blank variable, a blank entry key and an
  // empty host.
  void SetUp() override {
    auto api = make_api_secret("Stripe", "prod", {"api.stripe.com", "b.example"}, {repo});
    api.get_if<ApiSecretPayload>()->env_var = "STRIPE_KEY";
    ASSERT_TRUE(alice.put_item(alice_vault, std::nullopt, api));
    auto blank = make_api_secret("Blank var", "dev", {"a.example", ""}, {repo});
    blank.get_if<ApiSecretPayload>()->env_var = "  ";
    ASSERT_TRUE(alice.put_item(alice_vault, std::nullopt, blank));
    ASSERT_TRUE(alice.put_item(alice_vault, std::nullopt, env_bundle("Env", {"STRIPE_KEY", "DB_URL", " "}, {repo})));
    ASSERT_TRUE(alice.put_item(alice_vault, std::nullopt, make_oauth("OAuth", {"b.example"}, {repo})));
    ASSERT_TRUE(alice.put_item(alice_vault, std::nullopt, make_login("Unrelated")));
  }

  // Passes on the public part of the export and drops the auth token that comes with it, since the
  // other account needs nothing but the public keys and their proof.
  AccountSharePubkeyBundle bob_bundle() { return bob.export_share_pubkey_bundle()->pubkey; }
  AccountSharePubkeyBundle alice_bundle() { return alice.export_share_pubkey_bundle()->pubkey; }
  // Seals the four bound items, with no expiry unless one is given. A failure is recorded with
  // EXPECT because ASSERT cannot be used in a function that returns a value. Sealing also adds an
  // audit row on Alice's side, which matters to tests that count them.
  SealedDirectShare seal_for_bob(std::optional<std::int64_t> expires = std::nullopt) {
    auto s = alice.seal_direct_share_for_recipient(repo, "App secrets", expires, bob_bundle());
    EXPECT_TRUE(s) << s.error().to_string();
    return *s;
  }
};

}  // namespace

// ---- Public-key bundles ------------------------------------------------------

TEST_F(Sharing, PublishedBundleVerifiesAndCarriesTheKeysetsPublicKeys) {
  auto exported = alice.export_share_pubkey_bundle();
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->pubkey.account_id, seed_account().account_id);
  EXPECT_EQ(exported->pubkey.email, "alice@example.com");
  EXPECT_EQ(common::view(exported->auth_token_b64),
            common::b64_encode(alice.unlocked_state()->auth_token.span()));
  // Verification hands back the decoded keys, so comparing them with the unlocked keyset covers
  // both the encoding and the choice of keys.
  auto keys = verify_account_pubkey_bundle(exported->pubkey);
  ASSERT_TRUE(keys) << keys.error().to_string();
  EXPECT_EQ(keys->enc_public_key, alice.unlocked_state()->keyset.account_enc_pk());
  EXPECT_EQ(keys->sign_public_key, alice.unlocked_state()->keyset.account_sign_pk());

  // The proof binds the normalised address, so a differently typed one still verifies.
  auto typed = exported->pubkey;
  typed.email = "  ALICE@Example.com ";
  EXPECT_TRUE(verify_account_pubkey_bundle(typed));
}

TEST_F(Sharing, BundleChecksRunInOrderWithTheirOwnTexts) {
  const auto good = alice_bundle();
  // Valid base64 that decodes to one byte less than a 32-byte key, so it passes the decoding step
  // and reaches the length check. Used as a signature it is 31 bytes where 64 are needed.
  const std::string short_key = common::b64_encode(std::vector<std::uint8_t>(31, 1));
  struct Case {
    std::string name;
    std::function<void(AccountSharePubkeyBundle&)> damage;
    std::string why;
  };
  // The cases follow the order of the checks: decoding, then lengths, then the signature. The last
  // three keep every field well formed and change what the proof covers, so nothing before the
  // signature check can stop them.
  const std::vector<Case> cases = {
      {"enc not base64", [](auto& b) { b.enc_public_key_b64 = "%%"; }, "invalid enc_public_key_b64"},
      {"sign not base64", [](auto& b) { b.sign_public_key_b64 = "abc"; }, "invalid sign_public_key_b64"},
      {"sig not base64", [](auto& b) { b.key_proof_sig_b64 = "a b"; }, "invalid key_proof_sig_b64"},
      {"31-byte enc key, bad signature too",
       [&](auto& b) {
         // Two faults at once show which check runs first. The zero signature has the right length
         // of 64 bytes and could fail only at verification, so getting the key length text proves
         // that lengths are checked before the signature.
         b.enc_public_key_b64 = short_key;
         b.key_proof_sig_b64 = common::b64_encode(std::vector<std::uint8_t>(64, 0));
       },
       "enc_public_key must be 32 bytes"},
      {"31-byte sign key", [&](auto& b) { b.sign_public_key_b64 = short_key; }, "sign_public_key must be 32 bytes"},
      {"short signature", [&](auto& b) { b.key_proof_sig_b64 = short_key; }, "key_proof_sig must be 64 bytes"},
      {"other account id", [](auto& b) { b.account_id += "x"; }, "account pubkey signature verification failed"},
      {"other e-mail", [](auto& b) { b.email = "mallory@example.com"; }, "account pubkey signature verification failed"},
      {"other enc key",
       [&](auto& b) { b.enc_public_key_b64 = bob_bundle().enc_public_key_b64; },
       "account pubkey signature verification failed"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy; otherwise damage would add up and an earlier fault would
    // hide the one being tested.
    auto b = good;
    c.damage(b);
    auto r = verify_account_pubkey_bundle(b);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), "invalid share bundle: " + c.why) << c.name;
  }
}

// ---- Direct shares ------------------------------------------------------------

TEST_F(Sharing, DirectShareFromAliceToBob) {
  // The repository is typed with blanks and capitals. It has to be trimmed and lowercased before
  // items are looked up, and the result reports the cleaned form, "github.com/acme/app".
  auto sealed = alice.seal_direct_share_for_recipient("  GitHub.com/Acme/App ", "App secrets", std::nullopt,
                                                      bob_bundle());
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  EXPECT_EQ(sealed->repo_id, repo);
  EXPECT_EQ(sealed->item_count, 4u);
  EXPECT_EQ(sealed->sender_account_id, seed_account().account_id);
  EXPECT_EQ(sealed->sender_email, "alice@example.com");
  EXPECT_EQ(sealed->recipient_account_id, bob_seed().account_id);
  EXPECT_EQ(sealed->recipient_email, "bob@example.org");
  auto audit = *alice.list_audit_entries(1);
  EXPECT_EQ(audit[0].event_type, "direct_share_sealed");
  // The whole text is compared, so the alphabetical order of the keys and the lack of blanks
  // between them are part of the expectation.
  EXPECT_EQ(audit[0].detail_json, R"({"item_count":4,"recipient_email":"bob@example.org","repo_id":")" + repo +
                                       R"(","share_id":")" + sealed->share_id + R"("})");

  auto share = received(*sealed);
  share.sender_email = "Alice@Example.COM";  // as a relay might hand it over
  auto preview = bob.preview_direct_share(share);
  ASSERT_TRUE(preview) << preview.error().to_string();
  EXPECT_EQ(preview->sender_email, "alice@example.com");
  EXPECT_EQ(preview->repo_id, repo);
  EXPECT_EQ(preview->title, "App secrets");
  EXPECT_EQ(preview->item_count, 4u);
  // Names from env_var fields and from bundle entries are merged, sorted and listed once.
  // STRIPE_KEY comes from two items and appears once; the blank variable "  " and the blank entry
  // " " are dropped.
  EXPECT_EQ(preview->env_vars, (std::vector<std::string>{"DB_URL", "STRIPE_KEY"}));
  // Hosts are merged and sorted too, but an empty one is kept and sorts first. b.example comes
  // from both the Stripe and the OAuth item and is listed once.
  EXPECT_EQ(preview->allowed_hosts, (std::vector<std::string>{"", "a.example", "api.stripe.com", "b.example"}));
  EXPECT_FALSE(preview->has_higher_trust_conflict);
  EXPECT_EQ(bob.list_audit_entries(-1)->size(), 1u);  // previewing audits nothing

  auto accepted = bob.accept_direct_share(share);
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(accepted->imported_count, 4u);
  EXPECT_EQ(accepted->repo_id, repo);
  // The vault name uses the sender's e-mail as it was typed on the received share, while the
  // preview above shows it normalised. The audit entry below keeps the typed form as well.
  EXPECT_EQ(vault_name(bob, accepted->vault_id), "Shared (Alice@Example.COM): App secrets");
  // Folds three column checks into one expression, so a mismatch in any of them turns the 1 into
  // 0. The source account must be Alice's id, which a share package would leave NULL.
  EXPECT_EQ(scalar(bob, "SELECT vault_type = 'shared_in' AND share_role = 'viewer' AND source_account_id = '" +
                            seed_account().account_id + "' FROM vaults WHERE vault_id = '" + accepted->vault_id + "'"),
            1);
  auto listed = *bob.list_summaries(std::string("Stripe"), std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].vault_id, accepted->vault_id);
  const auto accepted_audit = bob.list_audit_entries(1)->at(0);
  EXPECT_EQ(accepted_audit.event_type, "direct_share_accepted");
  EXPECT_EQ(accepted_audit.detail_json,
            R"({"has_higher_trust_conflict":false,"imported_count":4,"repo_id":")" + repo +
                R"(","sender_account_id":")" + seed_account().account_id +
                R"(","sender_email":"Alice@Example.COM","share_id":")" + sealed->share_id + R"(","vault_id":")" +
                accepted->vault_id + R"("})");

  // Accepting again gives a second vault with its own copies.
  auto twice = bob.accept_direct_share(share);
  ASSERT_TRUE(twice);
  EXPECT_NE(twice->vault_id, accepted->vault_id);
  // One hit per vault: the store does not recognise a share id it has accepted before, so a
  // repeated accept duplicates the items.
  EXPECT_EQ(bob.list_summaries(std::string("Stripe"), std::nullopt)->size(), 2u);
}

TEST_F(Sharing, ShareForSomeoneElseOrAlteredOnTheWayFailsTheSignature) {
  const auto sealed = seal_for_bob();
  // Alice cannot open what she sealed for Bob: the signature names Bob.
  auto wrong_reader = alice.preview_direct_share(received(sealed));
  ASSERT_FALSE(wrong_reader);
  EXPECT_EQ(wrong_reader.error().to_string(), "invalid share bundle: sender Ed25519 signature invalid");

  struct Case {
    std::string name;
    std::function<void(ReceivedDirectShare&)> damage;
    std::string why;
  };
  // Ids and sealed bytes are covered by the signature, so changing one gives the signature text.
  // Keys, sealed bytes and signatures that cannot be decoded, or have the wrong length, stop
  // earlier with a text naming the field.
  const std::vector<Case> cases = {
      {"other share id", [](auto& s) { s.share_id = common::uuid7(); }, "sender Ed25519 signature invalid"},
      {"other sender id", [](auto& s) { s.sender_account_id += "x"; }, "sender Ed25519 signature invalid"},
      {"altered bytes",
       [](auto& s) {
         auto b = *common::b64_decode(s.sealed_b64);
         // Flips one bit of the decoded bytes and encodes them again, so the field stays valid
         // base64 of the same length. Damaging the text directly could end in a decoding error
         // instead.
         b.back() ^= 1;
         s.sealed_b64 = common::b64_encode(b);
       },
       "sender Ed25519 signature invalid"},
      {"sign key not base64", [](auto& s) { s.sender_sign_pk_b64 = "!"; }, "invalid sender_sign_pk_b64"},
      {"short sign key", [](auto& s) { s.sender_sign_pk_b64 = common::b64_encode(std::vector<std::uint8_t>(31, 2)); },
       "sender_sign_pk must be 32 bytes"},
      {"sealed not base64", [](auto& s) { s.sealed_b64 = "x"; }, "invalid sealed_b64"},
      {"sig not base64", [](auto& s) { s.sender_sig_b64 = "x"; }, "invalid sender_sig_b64"},
      {"short sig", [](auto& s) { s.sender_sig_b64 = common::b64_encode(std::vector<std::uint8_t>(63, 2)); },
       "sender_sig must be 64 bytes"},
  };
  for (const auto& c : cases) {
    auto share = received(sealed);
    c.damage(share);
    auto r = bob.accept_direct_share(share);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), "invalid share bundle: " + c.why) << c.name;
  }
  // Bob still has just his personal vault, so none of the refused shares left a new one in the
  // unlocked state.
  EXPECT_EQ(bob.unlocked_state()->vaults.size(), 1u);
}

TEST_F(Sharing, ForgedSenderIsCaughtByThePublishedBundle) {
  // A forger with a key of its own claims to be Alice.
  const auto forger = crypto::AccountKeyset::generate();
  const std::string share_id = common::uuid7();
  ShareBundle bundle;
  bundle.repo_id = repo;
  bundle.title = "Totally from Alice";
  bundle.items.push_back(make_api_secret("Planted", "prod", {"evil.example"}, {repo}));
  const auto bob_keys = *verify_account_pubkey_bundle(bob_bundle());
  const auto plain = bundle.to_bytes();
  // The associated data and the signed message cover the same three ids but take them in different
  // orders: the share id comes last here and first in the signature message. All are strings, so
  // the compiler would not notice a swap.
  auto box = *crypto::seal_for_recipient(bob_keys.enc_public_key, common::as_bytes(common::view(plain)),
                                         direct_share_aad(seed_account().account_id, bob_seed().account_id, share_id));
  const auto sig = crypto::sign_ed25519(
      forger.account_sign_sk, direct_share_sig_message(share_id, seed_account().account_id, bob_seed().account_id, box));
  const ReceivedDirectShare forged{share_id,
                                   seed_account().account_id,
                                   "alice@example.com",
                                   common::b64_encode(forger.account_sign_pk()),
                                   common::b64_encode(box),
                                   common::b64_encode(sig)};

  // The share vouches only for itself...
  EXPECT_TRUE(bob.preview_direct_share(forged));
  // ...but not against the key Alice published.
  const auto published = alice_bundle();
  // Passing the sender's published bundle adds the comparison that the one-argument call skips.
  // The same forged share that previewed without it is refused here, and accepting is refused in
  // the same way.
  auto preview = bob.preview_direct_share(forged, published);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().to_string(), "invalid share bundle: sender key does not match the sender's published key");
  auto accept = bob.accept_direct_share(forged, published);
  ASSERT_FALSE(accept);
  EXPECT_EQ(accept.error().kind(), StoreError::Kind::InvalidShareBundle);
  EXPECT_EQ(bob.unlocked_state()->vaults.size(), 1u);

  // A genuine share passes the same check, also with the e-mail typed differently.
  auto genuine = received(seal_for_bob());
  // The signed message is built from the ids and the sealed bytes, not the e-mail, so retyping the
  // address leaves the signature intact. The comparison with the published bundle must then put up
  // with case and blanks.
  genuine.sender_email = " ALICE@example.com";
  EXPECT_TRUE(bob.accept_direct_share(genuine, published));
  // Someone else's published bundle does not vouch for Alice's share.
  auto other = bob.preview_direct_share(received(seal_for_bob()), bob_bundle());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "invalid share bundle: sender key does not match the sender's published key");
  // A published bundle that does not verify fails with its own text.
  auto broken = published;
  // The new address breaks the bundle's own proof. Getting that text, and not the mismatch one,
  // shows that the published bundle is verified before its key is compared with the share's.
  broken.email = "mallory@example.com";
  auto unverified = bob.preview_direct_share(received(seal_for_bob()), broken);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().to_string(), "invalid share bundle: account pubkey signature verification failed");
}

TEST_F(Sharing, ExpiryIsCheckedAfterOpeningAndTheLastSecondIsRefused) {
  const std::int64_t expires = 1'900'000'000;
  const auto share = received(seal_for_bob(expires));
  {
    // The inner block ends this clock before the next one is set. At expires - 1 the share still
    // opens; at exactly `expires` it is refused, so the share is valid while now < expires.
    common::ScopedClock clock(expires - 1);
    EXPECT_TRUE(bob.preview_direct_share(share));
  }
  common::ScopedClock clock(expires);
  auto r = bob.accept_direct_share(share);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid share bundle: direct share expired");
  // A broken signature is still reported first.
  auto altered = share;
  // The clock still stands at the expiry, so both faults are present. The signature text wins
  // because it is checked before the sealed bundle is opened, and the expiry is known only after
  // that.
  altered.share_id = common::uuid7();
  EXPECT_EQ(bob.accept_direct_share(altered).error().to_string(),
            "invalid share bundle: sender Ed25519 signature invalid");
}

TEST_F(Sharing, TrustConflictComesOnlyFromOwnVaultsAndExactBindings) {
  const auto shared_in = *bob.create_vault("in", VaultType::SharedIn, std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    std::string name;
    bool in_shared_vault;
    std::string binding;
    bool conflict;
  };
  // Stored bindings are compared without regard to case but are not trimmed: "GitHub.com/ACME/app"
  // conflicts, while the same path with blanks around it does not. The "app2" case makes sure a
  // shared prefix is not taken for a match.
  const std::vector<Case> cases = {
      {"personal, other case", false, "GitHub.com/ACME/app", true},
      {"shared-in vault", true, repo, false},
      {"binding with blanks", false, " " + repo + " ", false},
      {"other repository", false, "github.com/acme/app2", false},
  };
  for (const auto& c : cases) {
    auto id = *bob.put_item(c.in_shared_vault ? shared_in : bob_vault, std::nullopt, env_bundle("Own", {"K"}, {c.binding}));
    auto r = bob.has_higher_trust_repo_conflict(repo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_conflict, c.conflict) << c.name;
    if (c.conflict)
      EXPECT_EQ(r->warning, "CONFLICT WARNING: repository `github.com/acme/app` already exists in your Personal/Team "
                            "vault; personal/team secrets take strict precedence over this shared bundle");
    else
      EXPECT_FALSE(r->warning) << c.name;
    // Without this the personal item from the first case would still be there and make each later
    // case report a conflict.
    ASSERT_TRUE(bob.delete_item(id));
  }

  // The conflict is reported, never refused.
  ASSERT_TRUE(bob.put_item(bob_vault, std::nullopt, env_bundle("Own", {"K"}, {"GITHUB.COM/acme/app"})));
  auto accepted = bob.accept_direct_share(received(seal_for_bob()));
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->has_higher_trust_conflict);
  EXPECT_TRUE(accepted->warning);
  EXPECT_NE(bob.list_audit_entries(1)->at(0).detail_json.find(R"("has_higher_trust_conflict":true)"),
            std::string::npos);
}

TEST_F(Sharing, SealingWithoutBoundItemsFailsAndAuditsNothing) {
  // SetUp may already have written audit rows, so the test compares the count before and after
  // instead of expecting zero.
  const auto before = alice.list_audit_entries(-1)->size();
  auto r = alice.seal_direct_share_for_recipient("github.com/acme/none", "t", std::nullopt, bob_bundle());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "item or vault not found: no items bound to repository github.com/acme/none");
  EXPECT_EQ(alice.list_audit_entries(-1)->size(), before);
}

TEST(SharingLocked, DirectShareCallsNeedTheUnlockedState) {
  TempDir tmp;
  auto store = copy_of_seed(tmp);
  // None of these fields would pass the later checks, so getting "vault is locked" shows that the
  // lock is tested before the share is looked at.
  const ReceivedDirectShare share{"s", "a", "e", "k", "b", "g"};
  EXPECT_EQ(store.export_share_pubkey_bundle().error().to_string(), "vault is locked");
  EXPECT_EQ(store.preview_direct_share(share).error().to_string(), "vault is locked");
  EXPECT_EQ(store.accept_direct_share(share).error().to_string(), "vault is locked");
  EXPECT_EQ(store.seal_direct_share_for_recipient("r", "t", std::nullopt, {}).error().to_string(), "vault is locked");
}

// ---- Share packages -------------------------------------------------------------

TEST_F(Sharing, PackageRoundTripIntoNewVaultsEachTime) {
  auto pkg = alice.export_gorvshare_to_bytes(" GitHub.com/acme/APP", "Pkg", std::nullopt);
  ASSERT_TRUE(pkg) << pkg.error().to_string();
  EXPECT_EQ(pkg->count, 4u);
  EXPECT_EQ(pkg->fragment_key.size(), 43u);

  // Blanks and a line break around the key are accepted, as a pasted key may carry them. The
  // second accept uses the bare key and works the same way.
  auto first = bob.accept_gorvshare_from_bytes(pkg->sealed, "  " + pkg->fragment_key + "\n");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->repo_id, repo);
  EXPECT_EQ(first->imported_count, 4u);
  EXPECT_FALSE(first->has_higher_trust_conflict);
  EXPECT_EQ(vault_name(bob, first->vault_id), "Shared: Pkg");
  // A package names no sender, so source_account_id stays NULL and the vault name has no e-mail in
  // it, unlike a direct share. Type and role are the same for both.
  EXPECT_EQ(scalar(bob, "SELECT vault_type = 'shared_in' AND share_role = 'viewer' AND source_account_id IS NULL "
                        "FROM vaults WHERE vault_id = '" + first->vault_id + "'"),
            1);
  auto second = bob.accept_gorvshare_from_bytes(pkg->sealed, pkg->fragment_key);
  ASSERT_TRUE(second);
  EXPECT_NE(second->vault_id, first->vault_id);
  EXPECT_EQ(bob.list_summaries(std::string("Stripe"), std::nullopt)->size(), 2u);
  // Accepting audits nothing.
  EXPECT_EQ(bob.list_audit_entries(-1)->size(), 1u);
}

TEST_F(Sharing, BadPackagesAreRefusedLockedOrNot) {
  auto pkg = *alice.export_gorvshare_to_bytes(repo, "Pkg", std::nullopt);
  // A second export of the same items has a key of its own. That key is well formed but does not
  // open the first package, so it tests authentication and not the key's format.
  auto other = *alice.export_gorvshare_to_bytes(repo, "Other", std::nullopt);
  auto damaged = pkg.sealed;
  damaged[damaged.size() - 5] ^= 1;  // inside the ciphertext's JSON digits
  const std::string not_envelope = "{\"hello\":1}";

  struct Case {
    std::string name;
    std::vector<std::uint8_t> sealed;
    std::string key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong key", pkg.sealed, other.fragment_key,
       "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)"},
      {"short key", pkg.sealed, pkg.fragment_key.substr(0, 42), "crypto error: invalid key material length or encoding"},
      {"not an envelope", std::vector<std::uint8_t>(not_envelope.begin(), not_envelope.end()), pkg.fragment_key,
       "crypto error: serialization failed"},
  };
  // The unlocked round has to come first because nothing unlocks Bob again. Equal errors in both
  // rounds show that a package is opened with its own key before the lock is checked.
  for (bool locked : {false, true}) {
    if (locked) bob.lock();
    for (const auto& c : cases) {
      auto r = bob.accept_gorvshare_from_bytes(c.sealed, c.key);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name << (locked ? " (locked)" : "");
    }
    // Only the kind is checked: the flipped byte sits in the serialised envelope, so the failure
    // may come from parsing it or from authenticating it.
    auto r = bob.accept_gorvshare_from_bytes(damaged, pkg.fragment_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Crypto);
  }
  // A good package on a locked store stops at the lock.
  EXPECT_EQ(bob.accept_gorvshare_from_bytes(pkg.sealed, pkg.fragment_key).error().to_string(), "vault is locked");
}

TEST_F(Sharing, ExpiredPackageIsRefusedBeforeTheLock) {
  const std::int64_t expires = 1'900'000'000;
  auto pkg = *alice.export_gorvshare_to_bytes(repo, "Pkg", expires);
  common::ScopedClock clock(expires);
  auto r = bob.accept_gorvshare_from_bytes(pkg.sealed, pkg.fragment_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid share bundle: share bundle expired");
  // Now the package is expired and the store is locked, and the expiry is what gets reported.
  // Reading it takes the fragment key alone, with no need for Bob's keys.
  bob.lock();
  EXPECT_EQ(bob.accept_gorvshare_from_bytes(pkg.sealed, pkg.fragment_key).error().to_string(),
            "invalid share bundle: share bundle expired");
}

TEST_F(Sharing, PackageWithoutBoundItemsOrKeysFails) {
  EXPECT_EQ(alice.export_gorvshare_to_bytes("nothing/here", "t", std::nullopt).error().to_string(),
            "item or vault not found: no items bound to repository nothing/here");
  // `repo` does have bound items, so after this the lock is the one remaining reason for the
  // export to fail.
  alice.lock();
  EXPECT_EQ(alice.export_gorvshare_to_bytes(repo, "t", std::nullopt).error().to_string(), "vault is locked");
}
