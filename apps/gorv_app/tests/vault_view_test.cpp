// The vault page against the real core: the empty state and its demo button,
// search and kind chips, the 780-point breakpoint with the pushed detail page,
// the new-secret-key banner, and a list that keeps its place through
// notifications. The list model's in-place updates are checked on their own.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include <functional>

#include "models/item_list_model.h"
#include "screens/item/item_badges.h"
#include "screens/item/item_detail.h"
#include "screens/vault/vault_view.h"
#include "support/screenshots.h"
#include "support/vault_screen_fixture.h"
#include "widgets/chips.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

// ---- the list model ------------------------------------------------------------------

ItemSummary summary(const QString& id, const QString& title = {}) {
  ItemSummary s;
  s.itemId = id;
  s.kind = QStringLiteral("login");
  // Without a title the id stands in, so rows built from ids alone can still be told apart.
  s.title = title.isEmpty() ? id : title;
  return s;
}

QList<ItemSummary> summaries(const QStringList& ids) {
  QList<ItemSummary> out;
  for (const QString& id : ids) out << summary(id);
  return out;
}

QStringList idsOf(const ItemListModel& model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) out << model.summary(i).itemId;
  return out;
}

TEST(VaultItemListModel, NewListsAreAppliedInPlace) {
  // Small changes never reset the model (the view would lose its place);
  // for sweeping ones either way serves.
  struct Case {
    // An empty reset means that the case accepts a model reset as well as row-by-row changes.
    const char* name;
    QStringList before, after;
    std::optional<bool> reset;
  };
  QStringList many;
  for (int i = 0; i < 500; ++i) many << QStringLiteral("m%1").arg(i);
  QStringList scattered;
  // Every seventh id from m0 to m497 gives 72 survivors out of 500.
  for (int i = 0; i < 500; i += 7) scattered << QStringLiteral("m%1").arg(i);
  // Mixes 80 new rows in between the old ones. The list grows with each insert, so n1 goes to 2
  // and n71 to 142; at n72 the position 144 wraps round the size 144 to 0. The result has 152
  // rows.
  for (int i = 0; i < 80; ++i) scattered.insert(i * 2 % scattered.size(), QStringLiteral("n%1").arg(i));
  const Case cases[] = {
      {"same list", {"a", "b", "c"}, {"a", "b", "c"}, false},
      {"one added on top", {"a", "b", "c"}, {"n", "a", "b", "c"}, false},
      {"one removed", {"a", "b", "c"}, {"a", "c"}, false},
      {"moved to the top", {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, false},
      {"swapped", {"a", "b"}, {"b", "a"}, false},
      {"runs removed and one added", {"a", "b", "c", "d", "e"}, {"b", "x", "e"}, false},
      {"emptied", {"a", "b"}, {}, std::nullopt},
      {"a new search of most of a long list", many, {"m3", "m250"}, std::nullopt},
      {"a new search of a scattered part with new rows", many, scattered, std::nullopt},
  };
  for (const auto& tc : cases) {
    ItemListModel model;
    model.setItems(summaries(tc.before));
    // Attached after the first list is in, so it follows the change under test. In Fatal mode it
    // aborts the run as soon as the model's signals and its contents disagree.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setItems(summaries(tc.after));
    EXPECT_EQ(idsOf(model), tc.after) << tc.name;
    if (tc.reset) {
      // Checked just for the cases that set an expectation; the sweeping ones leave it empty.
      EXPECT_EQ(resets.count() > 0, *tc.reset) << tc.name;
    }
    if (tc.before == tc.after) {
      // Setting an equal list must be silent, or every reload of unchanged items would repaint the
      // rows.
      EXPECT_EQ(changes.count(), 0) << tc.name;
    }
    // The lookup from id to row has to follow inserts, removals and moves; a stale entry would
    // show up here as a wrong row.
    for (int i = 0; i < tc.after.size(); ++i) EXPECT_EQ(model.rowOf(tc.after.at(i)), i) << tc.name;
  }

  // A changed title updates its row alone.
  ItemListModel model;
  model.setItems(summaries({"a", "b"}));
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QList<ItemSummary> renamed = summaries({"a", "b"});
  renamed[1].title = QStringLiteral("B2");
  model.setItems(renamed);
  // One signal for two rows: the unchanged row "a" must not be reported. The first argument of
  // dataChanged is the top left index, so its row tells which item was updated.
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 1);
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), "B2");
}

TEST(VaultItemListModel, RowsShowTheirKindDetailsAndTrust) {
  struct Case {
    ItemSummary item;
    const char* line;
    IconName icon;
    const char* trust;
    Tone tone;
  };
  // Fills just the fields that the detail line, the icon and the trust badge are made from; the id
  // and title are the same for every case.
  const auto make = [](const char* kind, const char* vaultType, std::optional<QString> env, QStringList repos,
                       QStringList hosts) {
    ItemSummary s = summary(QStringLiteral("x"));
    s.kind = QString::fromLatin1(kind);
    s.vaultType = QString::fromLatin1(vaultType);
    s.env = env;
    s.gitRepos = repos;
    s.allowedHosts = hosts;
    return s;
  };
  // The line joins the kind, the environment, the first repository and the first host, and leaves
  // out what is absent. The first case has two repositories and two hosts but shows one of each.
  // An unknown kind such as "passkey" is shown by its own name with a document icon, and an empty
  // vault type counts as personal.
  const Case cases[] = {
      {make("api_secret", "team", QString("prod"), {"github.com/a/b", "github.com/c/d"}, {"api.x.com", "api.y.com"}),
       "API 密钥 · prod · github.com/a/b · api.x.com", IconName::Key, "团队", Tone::Info},
      {make("passkey", "shared_in", std::nullopt, {}, {}), "Passkey", IconName::Document, "分享", Tone::Warning},
      {make("oauth_credential", "personal", std::nullopt, {}, {"h"}), "OAuth 凭证 · h", IconName::Verified, "个人",
       Tone::Success},
      {make("login", "", std::nullopt, {}, {}), "网页账密", IconName::Globe, "个人", Tone::Success},
      {make("env_bundle", "personal", QString("dev"), {}, {}), "环境变量集 · dev", IconName::Layers, "个人",
       Tone::Success},
      {make("ssh_key", "personal", std::nullopt, {}, {}), "SSH 密钥", IconName::Terminal, "个人", Tone::Success},
      {make("secure_note", "personal", std::nullopt, {}, {}), "安全笔记", IconName::Document, "个人", Tone::Success},
  };
  for (const auto& tc : cases) {
    // The expected line doubles as the label of a failure, since it differs from case to case.
    EXPECT_EQ(ItemListModel::detailLine(tc.item), QString::fromUtf8(tc.line)) << tc.line;
    EXPECT_EQ(kindIcon(tc.item.kind), tc.icon) << tc.line;
    EXPECT_EQ(trustLook(tc.item.vaultType).text, QString::fromUtf8(tc.trust)) << tc.line;
    EXPECT_EQ(trustLook(tc.item.vaultType).tone, tc.tone) << tc.line;
  }
}

// ---- the page ----------------------------------------------------------------------------

class VaultPage : public test::VaultScreenFixture {
 public:
  // The page alone in the window, its main area `areaWidth` wide.
  VaultView* page(int areaWidth = 960) {
    // The view is built on the first call and kept, so later calls only resize it. That lets a
    // test cross the breakpoint with the same page and see what survives.
    if (view == nullptr) {
      view = new VaultView(services(), window.get());
      window->layout()->addWidget(view);
    }
    // The page's side margins are 20 points each.
    window->resize(areaWidth + 40, 760);
    // The layout switch follows from the resize, so events have to be worked off before anything
    // on the page is looked up.
    settle();
    return view;
  }
  QListView* list() const { return need<QListView>("vault_item_list"); }
  QStringList shownTitles() const {
    QStringList out;
    QAbstractItemModel* model = list()->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
    // Sorted, so the expectations don't depend on the order in which the core lists the items.
    out.sort();
    return out;
  }
  void clickRow(int row) {
    // Emits the signal directly instead of sending a mouse event, so the row needn't be scrolled
    // into view. The row must exist, since the index is not checked.
    emit list()->clicked(list()->model()->index(row, 0));
    settle();
  }
  bool visible(const char* name) const {
    QWidget* w = find(name);
    // False both for a widget that doesn't exist and for one that is hidden, by itself or through
    // a parent. Tests that care about the difference call find() instead.
    return w != nullptr && w->isVisible();
  }

  // Stays null until page() is called. The window's layout makes the view a child of the window,
  // which then owns it.
  VaultView* view = nullptr;
};

TEST_F(VaultPage, AnEmptyVaultOffersTheDemoWorkspace) {
  account();
  page();
  EXPECT_TRUE(visible("vault_empty_state"));
  EXPECT_FALSE(visible("vault_item_list"));
  test::saveScreenshotsInBothThemes(window.get(), "vault_page_empty_wide");
  page(600);
  test::saveScreenshotsInBothThemes(window.get(), "vault_page_empty_narrow");

  click("vault_seed_demo_button");
  // Seeding fills the list without a reload from the test: the page follows the controller by
  // itself.
  EXPECT_FALSE(visible("vault_empty_state"));
  EXPECT_EQ(shownTitles(),
            QStringList({"GitHub Enterprise", "OpenAI Dev Sandbox", "Pemla Global Dev Env", "Stripe Live Production"}));
  EXPECT_EQ(controller->toast().value_or(""), "已导入 4 条真实演示凭证");
  // The banner of the new account is still up; dismissed, it stays away.
  ASSERT_TRUE(visible("vault_secret_key_banner"));
  // Still at the 600 points set above, so this is the narrow picture; the next call widens the
  // same page.
  test::saveScreenshotsInBothThemes(window.get(), "vault_page_filled_narrow");
  page(960);
  test::saveScreenshotsInBothThemes(window.get(), "vault_page_filled_wide");
}

TEST_F(VaultPage, SearchAndKindChipsNarrowTheList) {
  VaultController& c = account();
  runTask(c.seedDemoWorkspace());
  page();
  auto* search = need<QLineEdit>("vault_search_field");
  auto* clear = need<QAction>("vault_search_clear");
  // The clear action appears with the text in the field, so an empty field offers nothing to
  // clear.
  EXPECT_FALSE(clear->isVisible());

  search->setText(QStringLiteral("stripe"));
  settle();
  EXPECT_EQ(shownTitles(), QStringList({"Stripe Live Production"}));
  EXPECT_TRUE(clear->isVisible());

  // Only spaces search for nothing: every item again.
  search->setText(QStringLiteral("   "));
  settle();
  EXPECT_EQ(shownTitles().size(), 4);

  search->setText(QStringLiteral("pemla"));
  settle();
  // Three items match although a single title contains the word, so the search looks at more than
  // titles.
  EXPECT_EQ(shownTitles().size(), 3);
  clear->trigger();
  settle();
  EXPECT_EQ(search->text(), "");
  EXPECT_EQ(shownTitles().size(), 4);

  click("vault_kind_chip_api_secret");
  EXPECT_EQ(shownTitles(), QStringList({"OpenAI Dev Sandbox", "Stripe Live Production"}));
  // The chip stays checked after the reload it caused, so the screen keeps saying which filter the
  // list is under.
  EXPECT_TRUE(need<Chip>("vault_kind_chip_api_secret")->isChecked());

  // No SSH keys: the empty state, whose demo button still seeds; the list
  // keeps matching the chip on screen.
  click("vault_kind_chip_ssh_key");
  EXPECT_TRUE(visible("vault_empty_state"));
  click("vault_seed_demo_button");
  // Seeding again adds the same four items a second time, 4 + 4 = 8. The unfiltered list shows
  // them while the page, still under the SSH chip, stays empty.
  EXPECT_EQ(c.allItems().size(), 8);
  EXPECT_TRUE(visible("vault_empty_state"));
  EXPECT_TRUE(need<Chip>("vault_kind_chip_ssh_key")->isChecked());

  click("vault_kind_chip_all");
  EXPECT_EQ(shownTitles().size(), 8);
  EXPECT_TRUE(need<Chip>("vault_kind_chip_all")->isChecked());
}

TEST_F(VaultPage, TheDetailSitsBesideTheListFrom780PointsAndIsPushedBelow) {
  VaultController& c = account();
  runTask(c.seedDemoWorkspace());
  runTask(c.refreshItems());
  // 780 is the first width with both columns, and 779 below the last one without: the two calls
  // pin the boundary from either side.
  page(780);
  EXPECT_EQ(view->currentLayout(), VaultView::Layout::SideBySide);
  EXPECT_TRUE(visible("vault_detail_pane"));
  clickRow(0);
  const QString first = list()->model()->index(0, 0).data(ItemListModel::ItemIdRole).toString();
  EXPECT_EQ(c.selectedItemId().value_or(""), first);
  // Beside the list a click fills the pane, so no page may be pushed on top.
  EXPECT_FALSE(visible("vault_detail_page"));

  page(779);
  EXPECT_EQ(view->currentLayout(), VaultView::Layout::ListOnly);
  // The pane is gone from the widget tree, not just hidden, so there are never two details for one
  // selection.
  EXPECT_EQ(find("vault_detail_pane"), nullptr);
  clickRow(1);
  const QString second = list()->model()->index(1, 0).data(ItemListModel::ItemIdRole).toString();
  ASSERT_TRUE(visible("vault_detail_page"));
  EXPECT_EQ(need<QLabel>("vault_detail_page_title")->text(), list()->model()->index(1, 0).data().toString());
  EXPECT_EQ(c.selectedItemId().value_or(""), second);
  test::saveScreenshotsInBothThemes(window.get(), "vault_page_detail_pushed");
  click("vault_detail_back_button");
  EXPECT_FALSE(visible("vault_detail_page"));
  EXPECT_TRUE(visible("vault_item_list"));
  // Going back closes the page but leaves the item selected in the controller.
  EXPECT_EQ(c.selectedItemId().value_or(""), second);

  // Wide again: a detail of its own, nothing revealed.
  page(900);
  // The pane was removed at 779, so this is a newly built one.
  EXPECT_TRUE(visible("vault_detail_pane"));
  // Secrets shown in an earlier detail must not come up revealed in the new one.
  EXPECT_TRUE(find<ItemDetail>("vault_detail_pane")->revealed().isEmpty());
}

TEST_F(VaultPage, TheNewSecretKeyBannerCopiesAndGoesAway) {
  VaultController& c = account();
  const QString key = c.newSecretKey().value_or("");
  ASSERT_FALSE(key.isEmpty());
  page();
  ASSERT_TRUE(visible("vault_secret_key_banner"));
  EXPECT_EQ(need<QLabel>("vault_secret_key_text")->text(), key);
  // The accessible name must describe the label and not repeat the key, or assistive tools would
  // announce the secret.
  EXPECT_NE(need<QLabel>("vault_secret_key_text")->accessibleName(), key);
  click("vault_secret_key_copy_button");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), key);
  EXPECT_EQ(c.toast().value_or(""), "SecretKey已复制 · 30 秒后自动清空剪贴板");
  click("vault_secret_key_dismiss_button");
  EXPECT_FALSE(visible("vault_secret_key_banner"));
  // Dismissing drops the key from the controller as well. If the banner were just hidden, the next
  // rebuild of the page could bring it back.
  EXPECT_EQ(c.newSecretKey(), std::nullopt);
}

TEST_F(VaultPage, NotificationsKeepScrollSearchAndSelection) {
  VaultController& c = account();
  // Forty rows are more than the narrow page can show at once, so the list has something to
  // scroll. The numbers are padded to two digits, "note 00" to "note 39".
  for (int i = 0; i < 40; ++i) {
    runTask(c.putItem(json{{"kind", "secure_note"},
                           {"title", QStringLiteral("note %1").arg(i, 2, 10, QLatin1Char('0')).toStdString()},
                           {"markdown", ""}}));
  }
  page(600);
  auto* search = need<QLineEdit>("vault_search_field");
  search->setText(QStringLiteral("note"));
  // Setting the text of a line edit moves its cursor to the end, so a cursor left in the middle
  // gives away any rewrite of the field, even one with the same text.
  search->setCursorPosition(2);
  settle();
  list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum() / 2);
  const int scrolled = list()->verticalScrollBar()->value();
  // Without a real scroll offset the later comparison would hold for a list that had jumped to the
  // top.
  ASSERT_GT(scrolled, 0);
  const QString selected = c.selectedItemId().value_or("");

  // The authenticator page's refresh and a toast notify; nothing moves.
  runTask(c.refreshTotpItems());
  c.showToast(QStringLiteral("hello"));
  settle();
  EXPECT_EQ(list()->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(search->text(), "note");
  EXPECT_EQ(search->cursorPosition(), 2);
  EXPECT_EQ(c.selectedItemId().value_or(""), selected);

  // A save under the search keeps it and the list matches the field.
  runTask(c.putItem(json{{"kind", "secure_note"}, {"title", "other"}, {"markdown", ""}}));
  settle();
  EXPECT_EQ(search->text(), "note");
  // The vault now holds 41 items, but "other" does not match the search, so the page stays at 40.
  EXPECT_EQ(shownTitles().size(), 40);
}

}  // namespace
}  // namespace gorv::app
