/*
 * Checks how generator drafts are sealed, listed, expired and rejected. Drafts go in either
 * through save_generator_draft or through insert_raw, which seals any plaintext under the master
 * vault key so that a test can store contents the normal path would not produce. They come back
 * through list_generator_drafts, which decrypts and parses each row that has not expired, newest
 * first. Time is set with ScopedClock, and a clock has to be in force before both saving and
 * listing, since expiry is judged against it.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "crypto/aead.h"
#include "store/vault_store.h"
#include "store_test_util.h"

using namespace gorv;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

class Drafts : public ::testing::Test {
 protected:
  // Seals `plaintext` as a draft row the way the store does.
  void insert_raw(const std::string& id, std::string_view plaintext, std::int64_t created, std::int64_t expires) {
    // The draft id goes in as associated data, which ties the ciphertext to its row: the same
    // bytes under another draft_id no longer open.
    auto env = crypto::encrypt_aead(store.unlocked_state()->keyset.master_vault_key, plaintext, common::as_bytes(id));
    // ASSERT leaves only this helper, not the calling test, so a failure here is reported but the
    // caller carries on.
    ASSERT_TRUE(env);
    auto st = store.connection().prepare("INSERT INTO generator_drafts VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(st);
    // The table takes expires before created, the reverse of this helper's parameters, hence bind
    // 4 for expires and bind 5 for created.
    st->bind(1, id).bind_blob(2, env->nonce).bind_blob(3, env->ciphertext).bind(4, expires).bind(5, created);
    ASSERT_TRUE(st->run());
  }

  // The directory is declared before the store that lives in it, so it is created first and
  // destroyed last, after the database is closed.
  TempDir tmp;
  VaultStore store = unlocked_copy_of_seed(tmp);
};

}  // namespace

TEST_F(Drafts, SavedDraftListsAtOnceForThirtyDays) {
  std::string id;
  {
    // The inner block ends this clock before the later one starts. Its value becomes created_at.
    common::ScopedClock clock(1700000000);
    // A quote, a backslash, a newline and non-ASCII bytes must all survive the trip through the
    // JSON plaintext.
    auto saved = store.save_generator_draft("github.com", "p\"w\\\n\xE5\xAF\x86", "laptop");
    ASSERT_TRUE(saved) << saved.error().to_string();
    id = *saved;
  }
  EXPECT_EQ(scalar(store, "SELECT length(nonce) FROM generator_drafts"), 24);

  // Thirty days are 30 * 86400 = 2592000 seconds. The draft expires at 1702592000 and the clock
  // stands at 1702591999, the last second in which it is listed.
  common::ScopedClock later(1700000000 + 2592000 - 1);
  auto listed = store.list_generator_drafts(10);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  const auto& d = listed->front();
  EXPECT_EQ(d.draft_id, id);
  EXPECT_EQ(d.domain, "github.com");
  EXPECT_EQ(d.generated_password, "p\"w\\\n\xE5\xAF\x86");
  EXPECT_EQ(d.source_device, "laptop");
  EXPECT_EQ(d.created_at, 1700000000);
  EXPECT_EQ(d.expires_at - d.created_at, 2592000);
}

TEST_F(Drafts, ExpiryAtEqualityAndLimitNewestFirst) {
  // Created at 1000, 1001 and 1002, so d2 is the newest and each draft expires one second after
  // the one before it.
  for (int i = 0; i < 3; ++i) {
    common::ScopedClock clock(1000 + i);
    ASSERT_TRUE(store.save_generator_draft("d" + std::to_string(i), "pw", "dev"));
  }
  {
    common::ScopedClock clock(1003);
    auto two = *store.list_generator_drafts(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].domain, "d2");
    EXPECT_EQ(two[1].domain, "d1");
    // Zero is a real limit and gives an empty list, while a negative one means no limit, as in
    // SQLite's LIMIT.
    EXPECT_TRUE(store.list_generator_drafts(0)->empty());
    EXPECT_EQ(store.list_generator_drafts(-1)->size(), 3u);
  }
  // The first draft expires at 1000 + 30 days: at that very second it is out.
  common::ScopedClock clock(1000 + 2592000);
  // The clock is at 2593000. d0 expires then and is left out; d1 and d2 expire at 2593001 and
  // 2593002 and stay, with d1 last as the older.
  auto left = *store.list_generator_drafts(10);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left.back().domain, "d1");
}

TEST_F(Drafts, PlaintextMembersThatAreMissingOrNotTextsReadAsEmpty) {
  common::ScopedClock clock(5000);
  // Creation times 10, 9 and 8 fix the listing order as a, b, c, which the indexes below rely on.
  insert_raw("a", R"({"domain":"x.com","generated_password":"pw"})", 10, 9000);
  insert_raw("b", R"({"domain":7,"generated_password":null,"source_device":"dev"})", 9, 9000);
  insert_raw("c", R"(["not","an","object"])", 8, 9000);
  auto listed = store.list_generator_drafts(10);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].domain, "x.com");
  EXPECT_EQ((*listed)[0].source_device, "");
  EXPECT_EQ((*listed)[1].domain, "");
  EXPECT_EQ((*listed)[1].generated_password, "");
  EXPECT_EQ((*listed)[1].source_device, "dev");
  EXPECT_EQ((*listed)[2].domain, "");
}

TEST_F(Drafts, OneBadRowFailsTheList) {
  // The clock of 5000 lies before the expiry of 9000, so no bad row is skipped as expired before
  // it is opened.
  common::ScopedClock clock(5000);
  struct Case {
    const char* what;
    std::string sql;
    std::string error;
  };
  insert_raw("good", R"({"domain":"a","generated_password":"b","source_device":"c"})", 10, 9000);
  const Case cases[] = {
      {"not JSON", "", "serialization error: "},
      {"short nonce", "UPDATE generator_drafts SET nonce = x'00' WHERE draft_id = 'good'",
       "crypto error: invalid key material length or encoding"},
      {"moved to another id", "UPDATE generator_drafts SET draft_id = 'other' WHERE draft_id = 'good'",
       "crypto error: AEAD authentication failed (tampered ciphertext or AAD mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages the table inside a savepoint on the store's own connection, so the list
    // sees the change and the next case starts from the one good row. ROLLBACK TO undoes the work
    // but keeps the savepoint, so RELEASE must follow.
    exec_sql(store, "SAVEPOINT t");
    if (c.sql.empty()) {
      // Sealed correctly under its own id, so it decrypts and fails only when parsed. The good row
      // beside it does not save the list.
      insert_raw("junk", "not json", 11, 9000);
    } else {
      exec_sql(store, c.sql.c_str());
    }
    auto r = store.list_generator_drafts(10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
    exec_sql(store, "ROLLBACK TO t; RELEASE t");
  }
  EXPECT_EQ(store.list_generator_drafts(10)->size(), 1u);
}
