// The remembered secret key: one item under fixed names, trimmed on the way in
// and out, and silent when the secure store misbehaves.

#include <gtest/gtest.h>

#include "services/secret_key_storage.h"
#include "support/async.h"
#include "support/memory_secret_store.h"

namespace gorv::app {
namespace {

using test::MemorySecretStore;
using test::MemorySecretStoreState;
using test::runTask;

// The tests seed and inspect the store's items under this pair, so a storage that used other names
// would miss what they seed.
const std::pair<QString, QString> kItem{QStringLiteral("com.brenso.holdmere"),
                                        QStringLiteral("holdmere_saved_secret_key")};

class KeyStorageTest : public ::testing::Test {
 protected:
  // Shared with the store that `storage` takes over, so a test can still seed items, set failures
  // and read the counters. It must stay declared above `storage`, whose initializer uses it.
  std::shared_ptr<MemorySecretStoreState> store = std::make_shared<MemorySecretStoreState>();
  SecureSecretKeyStorage storage{std::make_unique<MemorySecretStore>(store)};
};

TEST_F(KeyStorageTest, WriteTrimsAndReadReturnsTheKey) {
  runTask(storage.write(QStringLiteral("  GR1-ABCD-EFGH \n")));
  ASSERT_EQ(store->items.size(), 1u);
  EXPECT_EQ(store->items.at(kItem), "GR1-ABCD-EFGH");
  EXPECT_EQ(runTask(storage.read()).value_or(""), "GR1-ABCD-EFGH");

  // A second write replaces the item: the count stays at 1 and the new key is read back.
  runTask(storage.write(QStringLiteral("GR1-NEW")));
  EXPECT_EQ(store->items.size(), 1u);
  EXPECT_EQ(runTask(storage.read()).value_or(""), "GR1-NEW");
}

TEST_F(KeyStorageTest, ReadTrimsAndTreatsBlankAsNone) {
  struct Case {
    const char* stored;  // null: no item
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\u3000GR1-X\u3000", QStringLiteral("GR1-X")},  // ideographic spaces are white space too
      {" GR1-Y ", QStringLiteral("GR1-Y")},
  };
  for (const auto& c : cases) {
    // Without this, the null case could find an item left by an earlier one.
    store->items.clear();
    if (c.stored != nullptr) store->items[kItem] = QString::fromUtf8(c.stored);
    EXPECT_EQ(runTask(storage.read()), c.expected) << (c.stored ? c.stored : "(absent)");
  }
}

TEST_F(KeyStorageTest, RemoveDeletesAndToleratesAbsence) {
  store->items[kItem] = QStringLiteral("GR1-X");
  runTask(storage.remove());
  EXPECT_TRUE(store->items.empty());
  EXPECT_NO_THROW(runTask(storage.remove()));
  // Two calls, two removes: the second reaches the store although the item is already gone.
  EXPECT_EQ(store->removes, 2);
}

TEST_F(KeyStorageTest, FailingStoreIsSilent) {
  store->items[kItem] = QStringLiteral("GR1-X");
  store->failRead = store->failWrite = store->failRemove = true;
  EXPECT_EQ(runTask(storage.read()), std::nullopt);
  EXPECT_NO_THROW(runTask(storage.write(QStringLiteral("GR1-Z"))));
  EXPECT_NO_THROW(runTask(storage.remove()));
  // Neither the refused write nor the refused remove touched the seeded item.
  EXPECT_EQ(store->items.at(kItem), "GR1-X");
  // One read, one write and one remove make 3, so a failed call is not retried. Checked before the
  // writes below, which would raise the sum.
  EXPECT_EQ(store->reads + store->writes + store->removes, 3);
  // The refused write says so, so the app can tell the user the key was not kept.
  EXPECT_FALSE(runTask(storage.write(QStringLiteral("GR1-Z"))));
  // The same storage object works again once the store does; earlier failures don't disable it.
  store->failWrite = false;
  EXPECT_TRUE(runTask(storage.write(QStringLiteral("GR1-Z"))));
}

TEST(KeyStorageWithoutBackend, ReadsNoneAndWritesNothing) {
  SecureSecretKeyStorage storage{nullptr};
  EXPECT_EQ(runTask(storage.read()), std::nullopt);
  EXPECT_NO_THROW(runTask(storage.write(QStringLiteral("GR1-X"))));
  EXPECT_NO_THROW(runTask(storage.remove()));
  // Read again after the write: a key held only in memory would show up here.
  EXPECT_EQ(runTask(storage.read()), std::nullopt);
  EXPECT_FALSE(runTask(storage.write(QStringLiteral("GR1-X")))) << "nothing was kept";
}

}  // namespace
}  // namespace gorv::app
