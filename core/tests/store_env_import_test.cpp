/*
 * Imports dotenv text into a vault again and again and checks which items are created, which are
 * refreshed and what a failure leaves behind. import_dotenv_into_vault turns recognised keys into
 * API secret items and puts the remaining variables into one bundle item. A later import refreshes
 * an item when environment and repository agree, and otherwise adds a new one. The tests count
 * items by kind after each import, so they depend on the seed vault starting with no items.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/env_import.h"
#include "store_test_util.h"

using namespace gorv::records;
using namespace gorv::store;
using namespace gorv::store::testing;

namespace {

// Joins the two halves at run time, so no complete key prefix stands as a literal in the source.
std::string p(const char* a, const char* b) { return std::string(a) + b; }

// Four variables: the first two are recognised as API secrets, while LOG_LEVEL and DB_PASSWORD end
// up as the two entries of the bundle.
std::string sample_env() {
  return "OPENAI_API_KEY=" + p("sk-", "first") + "\nSTRIPE_KEY=" + p("sk_", "live_") + "abc\n" +
         "LOG_LEVEL=debug\nDB_PASSWORD=hunter2\n";
}

// Each member uses the one declared above it, so the order matters: the directory, the store
// inside it, then the vault id read from that store.
struct Fixture : ::testing::Test {
  TempDir dir;
  VaultStore store = unlocked_copy_of_seed(dir);
  std::string vault = *store.default_personal_vault_id();

  // Counts over all unlocked vaults, not just the one imported into.
  std::size_t count_kind(ItemKind kind) {
    auto all = store.all_unlocked_items();
    return static_cast<std::size_t>(
        std::count_if(all->begin(), all->end(), [&](const UnlockedItem& i) { return i.payload.kind() == kind; }));
  }
  // Returns the first match as a pointer into the caller's vector, or null. The pointer is good
  // only while that vector lives and is not changed, which is why callers keep the snapshot in a
  // local variable.
  const UnlockedItem* find_title(const std::vector<UnlockedItem>& all, const std::string& title) {
    for (const auto& i : all)
      if (i.payload.title() == title) return &i;
    return nullptr;
  }
};

}  // namespace

TEST_F(Fixture, SecondImportUpdatesTheSameItems) {
  auto first = import_dotenv_into_vault(store, vault, sample_env(), "dev", "git@github.com:Brenso/Pemla.git",
                                        "imported-env");
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->api_secrets.size(), 2u);
  // The vault had no items, so nothing could match and both secrets are new.
  EXPECT_FALSE(first->api_secrets[0].updated);
  EXPECT_EQ(first->bundle_entries, 2u);
  EXPECT_EQ(count_kind(ItemKind::ApiSecret), 2u);
  EXPECT_EQ(count_kind(ItemKind::EnvBundle), 1u);
  auto all = store.all_unlocked_items();
  // The bundle title is the repository name from the address, without owner or ".git" and in lower
  // case, followed by the environment in parentheses.
  const auto* bundle = find_title(*all, "pemla (dev)");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->payload.get_if<EnvBundlePayload>()->project, "pemla");

  // Same repository typed in another case: the same items are refreshed.
  auto second = import_dotenv_into_vault(store, vault, sample_env(), "dev", "https://GitHub.com/brenso/PEMLA",
                                         "imported-env");
  ASSERT_TRUE(second);
  // The SSH form of the address and the HTTPS form with other capitals must come out as the same
  // repository, or this import would have doubled every item.
  for (const auto& s : second->api_secrets) EXPECT_TRUE(s.updated) << s.title;
  EXPECT_EQ(count_kind(ItemKind::ApiSecret), 2u);
  EXPECT_EQ(count_kind(ItemKind::EnvBundle), 1u);

  // Another environment makes new items.
  auto staging = import_dotenv_into_vault(store, vault, sample_env(), "staging", "brenso/pemla", "imported-env");
  ASSERT_TRUE(staging);
  EXPECT_FALSE(staging->api_secrets[0].updated);
  // Two secrets from dev and two from staging. The same keys and repository do not match across
  // environments.
  EXPECT_EQ(count_kind(ItemKind::ApiSecret), 4u);
  EXPECT_EQ(count_kind(ItemKind::EnvBundle), 2u);
}

TEST_F(Fixture, BoundAndUnboundItemsNeverMatchEachOther) {
  // With no repository given, the last argument supplies the bundle's name, hence the title
  // "imported-env (dev)" further down.
  ASSERT_TRUE(import_dotenv_into_vault(store, vault, sample_env(), "dev", std::nullopt, "imported-env"));
  auto bound = import_dotenv_into_vault(store, vault, sample_env(), "dev", "brenso/pemla", "imported-env");
  ASSERT_TRUE(bound);
  EXPECT_FALSE(bound->api_secrets[0].updated);
  // A repository of only spaces counts as none, so this import finds the unbound items from the
  // first call and not the bound ones from the second.
  auto unbound = import_dotenv_into_vault(store, vault, sample_env(), "dev", "  ", "imported-env");
  ASSERT_TRUE(unbound);
  EXPECT_TRUE(unbound->api_secrets[0].updated);
  auto all = store.all_unlocked_items();
  EXPECT_NE(find_title(*all, "imported-env (dev)"), nullptr);
  // One unbound and one bound bundle; the third import refreshed the unbound one.
  EXPECT_EQ(count_kind(ItemKind::EnvBundle), 2u);
}

TEST_F(Fixture, ReimportReplacesTheWholePayload) {
  ASSERT_TRUE(import_dotenv_into_vault(store, vault, sample_env(), "dev", std::nullopt, "imported-env"));
  auto all = store.all_unlocked_items();
  const auto* item = find_title(*all, "OpenAI (OPENAI_API_KEY)");
  ASSERT_NE(item, nullptr);
  // Copied before the edit, as the reference for what an import writes on its own.
  const auto imported = *item->payload.get_if<ApiSecretPayload>();
  auto edited = imported;
  edited.rules = {PolicyRule{{"GET"}, "/v1/models", PolicyAction::Deny, 0, {}}};
  edited.allowed_hosts = {"eu.api.openai.com"};
  edited.tags = {"edited by hand"};
  // Saved under the same id, so the item now differs from the import in rules, hosts and tags.
  // None of these may stop the next import from finding it.
  ASSERT_TRUE(store.put_item(vault, item->item_id, ItemPayload(edited)));

  // The new value shows that the match does not depend on the secret itself. With this key alone
  // in the text nothing is left for a bundle, so bundle_entries is 0.
  const std::string rotated = "OPENAI_API_KEY=" + p("sk-", "rotated") + "\n";
  auto again = import_dotenv_into_vault(store, vault, rotated, "dev", std::nullopt, "imported-env");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->api_secrets.size(), 1u);
  EXPECT_TRUE(again->api_secrets[0].updated);
  EXPECT_EQ(again->api_secrets[0].allowed_hosts, imported.allowed_hosts);
  EXPECT_EQ(again->bundle_entries, 0u);

  // Looking up the old id proves that the item was refreshed in place. Only the value is new: the
  // hand-made rules, hosts and tags are gone, so edits to an imported item last until its next
  // import.
  auto now = store.get_item(item->item_id);
  ASSERT_TRUE(now);
  const auto* secret = now->get_if<ApiSecretPayload>();
  EXPECT_EQ(secret->value, p("sk-", "rotated"));
  EXPECT_EQ(secret->rules, imported.rules);
  EXPECT_EQ(secret->allowed_hosts, imported.allowed_hosts);
  EXPECT_EQ(secret->tags, imported.tags);
}

TEST_F(Fixture, RepeatedKeyInOneFile) {
  const std::string twice = "OPENAI_API_KEY=" + p("sk-", "one") + "\nOPENAI_API_KEY=" + p("sk-", "two") + "\n";
  auto first = import_dotenv_into_vault(store, vault, twice, "dev", std::nullopt, "imported-env");
  ASSERT_TRUE(first);
  EXPECT_EQ(count_kind(ItemKind::ApiSecret), 2u);  // the snapshot predates both writes
  // This time both items are in the snapshot, so both lines count as updates and the number stays
  // at 2.
  auto second = import_dotenv_into_vault(store, vault, twice, "dev", std::nullopt, "imported-env");
  ASSERT_TRUE(second);
  EXPECT_EQ(count_kind(ItemKind::ApiSecret), 2u);
  EXPECT_TRUE(second->api_secrets[0].updated && second->api_secrets[1].updated);
}

TEST_F(Fixture, LockedStoreWritesNothing) {
  // The fixture read the vault id while the store was still unlocked, so the import is given a
  // valid one.
  store.lock();
  auto r = import_dotenv_into_vault(store, vault, sample_env(), "dev", std::nullopt, "imported-env");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "vault is locked");
  // Row counts can still be read after locking, because the lock does not close the database.
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM items"), 0);
}

// A write that fails part-way ends the import: the keys stored before it stay
// stored, in the file and in the index, and no bundle is written.
TEST_F(Fixture, AFailedWriteKeepsTheKeysBeforeItAndWritesNoBundle) {
  // The first insert sees 0 rows and passes, the second sees 1 and is refused. Secrets are written
  // before the bundle, so the import stops at the second secret.
  exec_sql(store,
           "CREATE TRIGGER full_vault BEFORE INSERT ON items WHEN (SELECT count(*) FROM items) >= 1 "
           "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  auto r = import_dotenv_into_vault(store, vault, sample_env(), "dev", std::nullopt, "imported-env");
  // An error does not mean that nothing was written: the first secret is stored although the
  // result holds only the error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("database error: ", 0), 0u) << r.error().to_string();
  EXPECT_EQ(count_kind(ItemKind::ApiSecret), 1u);
  EXPECT_EQ(count_kind(ItemKind::EnvBundle), 0u);

  // Asks the database file by its path instead of through the store, so the surviving row has to
  // be in the file and not just in memory.
  EXPECT_EQ(scalar_in_file(dir.file("v.db"), "SELECT COUNT(*) FROM items"), 1);
}
