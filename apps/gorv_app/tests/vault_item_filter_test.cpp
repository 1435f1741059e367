// The vault page's search and kind live in the controller: its own reloads
// after a change keep them, and the unfiltered list beside them always holds
// every item. Against the real core in a temporary HOME.

#include <gtest/gtest.h>

#include <QStringList>

#include "support/controller_fixture.h"
#include "support/test_daemon.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

QStringList titles(const QList<ItemSummary>& items) {
  QStringList out;
  for (const ItemSummary& item : items) out << item.title;
  out.sort();
  return out;
}

class VaultItemFilter : public test::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    writePrefs(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump().c_str());
  }

  VaultController& account() {
    VaultController& c = makeController(GORV_FFI_PATH);
    runTask(c.initialize());
    EXPECT_TRUE(runTask(c.initAccount("dev@example.com", "Quiet-Harbor-Lantern-42!", false)));
    return c;
  }

  static json note(const char* title) { return json{{"kind", "secure_note"}, {"title", title}, {"markdown", ""}}; }
  static json ssh(const char* title) {
    return json{
        {"kind", "ssh_key"}, {"title", title}, {"algorithm", "ed25519"}, {"private_key", "k"}, {"public_key", "p"}};
  }

  test::TestDaemon daemon;
};

TEST_F(VaultItemFilter, ChangesKeepTheSearchAndTheFullListFollowsTheVault) {
  VaultController& c = account();
  runTask(c.putItem(note("alpha note")));
  runTask(c.putItem(ssh("alpha key")));

  // Each controller operation that changes items, under the page's filter.
  runTask(c.refreshItems(QString("alpha"), QString("ssh_key")));
  EXPECT_EQ(titles(c.items()), QStringList({"alpha key"}));

  runTask(c.putItem(ssh("alpha deploy")));
  EXPECT_EQ(titles(c.items()), QStringList({"alpha deploy", "alpha key"}));
  EXPECT_EQ(titles(c.allItems()), QStringList({"alpha deploy", "alpha key", "alpha note"}));
  EXPECT_EQ(c.itemQuery(), "alpha");
  EXPECT_EQ(c.itemKind(), "ssh_key");

  runTask(c.putItem(note("beta")));
  EXPECT_EQ(titles(c.items()), QStringList({"alpha deploy", "alpha key"}));
  EXPECT_EQ(c.allItems().size(), 4);

  runTask(c.selectItem(c.items()[0].itemId));
  runTask(c.deleteSelectedItem());
  EXPECT_EQ(c.items().size(), 1);
  EXPECT_EQ(c.allItems().size(), 3);

  const json env = runTask(c.importEnv(QStringLiteral("ALPHA_TOKEN=abc\n"), QStringLiteral("dev"), QString()));
  EXPECT_EQ(c.items().size(), 1);
  EXPECT_GT(c.allItems().size(), 3);

  // A search alone leaves the full list as it was; clearing it shows it all.
  runTask(c.refreshItems(QString("beta")));
  EXPECT_EQ(titles(c.items()), QStringList({"beta"}));
  const qsizetype everything = c.allItems().size();
  runTask(c.refreshItems());
  EXPECT_EQ(c.items().size(), everything);

  // Locking ends the page, and with it the search.
  runTask(c.refreshItems(QString("beta")));
  const QString key = *c.newSecretKey();
  runTask(c.lock());
  EXPECT_TRUE(c.allItems().isEmpty());
  EXPECT_EQ(c.itemQuery(), "");
  ASSERT_TRUE(runTask(c.unlock("Quiet-Harbor-Lantern-42!", key, false)));
  EXPECT_EQ(c.items().size(), everything);
  EXPECT_EQ(c.allItems().size(), everything);
}

}  // namespace
}  // namespace gorv::app
