/*
 * Checks what an unlocked store answers to its summary and one-time-code listings, and what the
 * raw ciphertext view shows while the store is still locked. The listing tests share one store
 * that is filled once and only read afterwards, so their expected lists depend on the whole set of
 * items put there. The inspection tests insert rows straight into the items table of a fresh copy,
 * which lets them fix nonce, ciphertext and time to the byte. One more test writes through the
 * store under a set clock, so the order of real items can be foretold.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One unlocked vault shared by the read-only listing tests.
class Listings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The store is built from a copy made through this folder object, so the folder comes first
    // here and goes last in the teardown.
    dir_ = std::make_unique<TempDir>();
    store_ = std::make_unique<VaultStore>(unlocked_copy_of_seed(*dir_));
    const auto v = *store_->default_personal_vault_id();
    // The order here is not the title order, so a listing that kept insertion order would fail. A
    // new item changes the full list below and may also turn up in the search cases.
    const ItemPayload items[] = {
        make_login("GitHub personal", "octo", {}, true),
        make_login("Mail", "hub-user", {"Hub"}),
        make_api_secret("Stripe", "prod", {"api.HubSpot.com"}),
        make_env_bundle("Backend env", "Prod", {"github.com/acme/HUBBLE"}),
        make_oauth("Google", {"accounts.google.com"}, {"gitlab.com/acme/web"}),
        make_note("\xC3\xA9" "clair notes"),  // é
        make_ssh("Server key"),
        make_passkey("Passkey site"),
        make_api_secret("Empty env", ""),
        make_note("beta"),
        make_note("Alpha"),
        make_note("alpha"),
        make_note("al"),
        make_login("Bank", "me", {}, true),
    };
    for (const auto& p : items) ASSERT_TRUE(store_->put_item(v, std::nullopt, p));
  }
  static void TearDownTestSuite() {
    store_.reset();
    dir_.reset();
  }

  // Keeps the order the store returned, so comparing the result checks sorting as well as
  // membership.
  static std::vector<std::string> titles(std::optional<std::string_view> query, std::optional<std::string_view> env) {
    auto r = store_->list_summaries(query, env);
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::string> out;
    for (const auto& s : *r) out.push_back(s.title);
    return out;
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<VaultStore> store_;
};

}  // namespace

TEST_F(Listings, EverythingSortedByTitleBytes) {
  // Bytes decide, not letters: "Stripe" (0x53) stands before "al" (0x61), "al" before the longer
  // "alpha", and the accented title comes last because its first byte is 0xC3.
  const std::vector<std::string> all = {
      "Alpha",      "Backend env", "Bank",        "Empty env", "GitHub personal", "Google",     "Mail",
      "Passkey site", "Server key", "Stripe",      "al",        "alpha",           "beta", "\xC3\xA9" "clair notes"};
  EXPECT_EQ(titles(std::nullopt, std::nullopt), all);
  EXPECT_EQ(titles("", std::nullopt), all);
  // A query with nothing left after trimming counts as no query, so it returns every item and not
  // an empty list.
  EXPECT_EQ(titles(" \t\xE3\x80\x80", std::nullopt), all);  // white space only, U+3000 included
}

TEST_F(Listings, SearchFoldsAsciiAndLooksAtTitlesHostsAndRepositories) {
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // For "  Hub  " the blanks are trimmed, then Backend env matches by its repository HUBBLE,
  // GitHub personal by its title and Stripe by the host api.HubSpot.com. Mail stays out although
  // it has the user name hub-user and the tag Hub.
  const Case cases[] = {
      // title, allowed host and repository match; a user name or tag does not
      {"  Hub  ", {"Backend env", "GitHub personal", "Stripe"}},
      {"HUBSPOT", {"Stripe"}},
      {"acme/web", {"Google"}},
      {"\xC3\x89", {}},                       // É does not match é: only ASCII folds
      {"\xC3\xA9" "CLAIR", {"\xC3\xA9" "clair notes"}},
      {"octo", {}},                           // user names are not searched
      {"prod", {}},                           // nor environments
      {"login", {}},                          // nor kinds
      {"al", {"Alpha", "GitHub personal", "al", "alpha"}},
      {std::string("al\0", 3), {}},          // a NUL never matches a field's end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The std::string carries its length, so the last case searches three bytes including the NUL.
    // Cut at the NUL it would be "al" and match four titles.
    EXPECT_EQ(titles(c.query, std::nullopt), c.titles);
  }
}

TEST_F(Listings, EnvironmentFilterIsByteExactAndOnlyForTwoKinds) {
  struct Case {
    std::string env;
    std::optional<std::string> query;
    std::vector<std::string> titles;
  };
  // Stripe holds "prod" and Backend env "Prod", so each spelling finds one item. An item without
  // an environment is not the same as one whose environment is empty. With a query given both
  // conditions must hold: "hub" alone finds three items, with "prod" only Stripe is left.
  const Case cases[] = {
      {"prod", std::nullopt, {"Stripe"}},
      {"Prod", std::nullopt, {"Backend env"}},
      {"", std::nullopt, {"Empty env"}},  // the empty text is a filter too
      {"dev", std::nullopt, {}},
      {"prod", "hub", {"Stripe"}},
      {"prod", "bank", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::optional<std::string_view> q;
    if (c.query) q = *c.query;
    EXPECT_EQ(titles(q, c.env), c.titles);
  }
}

TEST_F(Listings, SummariesCarryIndexFieldsAndTotpFlag) {
  // Only the title "GitHub personal" contains this word, which is why exactly one summary is
  // expected.
  auto r = store_->list_summaries("personal", std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& s = r->front();
  EXPECT_EQ(s.kind, "login");
  EXPECT_TRUE(s.has_totp);
  EXPECT_EQ(s.username, "octo");
  EXPECT_EQ(s.revision, 1u);
  EXPECT_EQ(s.vault_type, VaultType::Personal);
  EXPECT_EQ(s.vault_id, *store_->default_personal_vault_id());
  EXPECT_FALSE((*store_->list_summaries("Mail", std::nullopt))[0].has_totp);
}

TEST_F(Listings, TotpListHoldsOnlyLoginsWithSettingsInTitleOrder) {
  auto r = store_->list_totp_items();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].title, "Bank");
  EXPECT_EQ((*r)[1].title, "GitHub personal");
  EXPECT_EQ((*r)[1].username, "octo");
  EXPECT_EQ((*r)[1].secret_b32, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ((*r)[1].issuer, "Example");
  // The login has the user name octo, yet the account is absent: it is not filled in from the user
  // name.
  EXPECT_EQ((*r)[1].account, std::nullopt);
  EXPECT_EQ((*r)[1].digits, 6);
  EXPECT_EQ((*r)[1].period, 30u);
  EXPECT_EQ((*r)[1].algorithm, "SHA1");
}

// ---- Ciphertext inspection: reads the table only, keys or not --------------

class Inspection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda returns a string, and ASSERT macros work only in functions returning void, hence
    // EXPECT here. The rows below need the id of a vault that exists.
    vault = [&] {
      auto st = store.connection().prepare("SELECT vault_id FROM vaults");
      EXPECT_TRUE(st && *st->step());
      return *st->col_text(0);
    }();
    struct Row {
      const char* id;
      std::int64_t rev;
      std::vector<std::uint8_t> nonce, ct;
      int deleted;
      std::int64_t at;
    };
    // The byte 0x0A shows whether the hex text keeps its leading zero: the nonce must read "ff"
    // followed by 23 times "0a".
    std::vector<std::uint8_t> nonce(24, 0x0A);
    nonce[0] = 0xFF;
    // The deleted row has the latest time, 400, so it would come first if the deleted flag were
    // ignored.
    const Row rows[] = {
        {"forty", 3, nonce, std::vector<std::uint8_t>(40, 0x01), 0, 300},
        {"short", 1, {0x00, 0x0A}, {0xAB, 0x0C}, 0, 200},
        {"empty", 1, {}, {}, 0, 100},
        {"tomb", 9, nonce, {0x01}, 1, 400},
    };
    for (const auto& r : rows) {
      // No columns are named, so the nine values follow the table's column order, and a change to
      // the items table must be carried over here.
      auto ins = store.connection().prepare("INSERT INTO items VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, 0, ?7)");
      ASSERT_TRUE(ins);
      ins->bind(1, r.id).bind(2, vault).bind(3, r.rev).bind_blob(4, r.nonce).bind_blob(5, r.ct)
          .bind(6, std::int64_t{r.deleted}).bind(7, r.at);
      ASSERT_TRUE(ins->run());
    }
  }
  TempDir tmp;
  // Members are built in the order they are declared and destroyed in reverse, so tmp has to stand
  // above the store that uses it.
  VaultStore store = copy_of_seed(tmp);  // stays locked
  std::string vault;
};

TEST_F(Inspection, ShowsLiveRowsNewestFirstInHex) {
  auto r = store.inspect_raw_ciphertext_blobs(-1);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 3u);
  const auto& forty = (*r)[0];
  EXPECT_EQ(forty.item_id, "forty");
  EXPECT_EQ(forty.vault_id, vault);
  EXPECT_EQ(forty.revision, 3);
  EXPECT_EQ(forty.nonce_hex, "ff" + repeat("0a", 23));
  // The prefix stops after 24 of the 40 bytes, while the byte count below still gives the full
  // size.
  EXPECT_EQ(forty.ciphertext_prefix_hex, repeat("01", 24));
  EXPECT_EQ(forty.ciphertext_bytes, 40u);
  EXPECT_EQ((*r)[1].item_id, "short");
  EXPECT_EQ((*r)[1].nonce_hex, "000a");
  EXPECT_EQ((*r)[1].ciphertext_prefix_hex, "ab0c");
  EXPECT_EQ((*r)[1].ciphertext_bytes, 2u);
  EXPECT_EQ((*r)[2].nonce_hex, "");
  EXPECT_EQ((*r)[2].ciphertext_prefix_hex, "");
}

TEST_F(Inspection, LimitIsARowCount) {
  EXPECT_EQ(store.inspect_raw_ciphertext_blobs(0)->size(), 0u);
  // The newest row is the deleted one, so a limit applied before that row was filtered out would
  // leave one row here, not two.
  EXPECT_EQ(store.inspect_raw_ciphertext_blobs(2)->size(), 2u);
  EXPECT_EQ(store.inspect_raw_ciphertext_blobs(100)->size(), 3u);
}

TEST(InspectionOfStoredItems, DeletedItemsDropOutAndRewritesComeFirst) {
  TempDir tmp;
  auto store = unlocked_copy_of_seed(tmp);
  const auto v = *store.default_personal_vault_id();
  std::string id;
  {
    // Set times keep the two items apart. With the real clock both could get the same time, and
    // which one is newest would be undecided.
    common::ScopedClock clock(1000);
    ASSERT_TRUE(store.put_item(v, std::nullopt, make_note("older")));
  }
  {
    common::ScopedClock clock(2000);
    id = *store.put_item(v, std::nullopt, make_note("fresh"));
  }
  EXPECT_EQ(store.inspect_raw_ciphertext_blobs(1)->front().item_id, id);
  ASSERT_TRUE(store.delete_item(id));
  const auto after = store.inspect_raw_ciphertext_blobs(-1);
  ASSERT_TRUE(after);
  for (const auto& b : *after) EXPECT_NE(b.item_id, id);
}

TEST_F(Inspection, UnreadableColumnFailsTheWholeCall) {
  // SQLite keeps a text value as text even where bytes are expected, so reading this nonce meets
  // the wrong storage class. One such row among three live ones fails the call; it is not skipped.
  exec_sql(store, "UPDATE items SET nonce = 'text' WHERE item_id = 'short'");
  auto r = store.inspect_raw_ciphertext_blobs(-1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("database error: "));
}
