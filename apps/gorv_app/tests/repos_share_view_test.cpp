// The repositories and sharing tab on the real core: repository groups from
// every item, the .env import, share packages with the "#" split, and direct
// shares between two accounts through the test relay, with the inbox entry's
// buttons held off while its accept or reject runs.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "screens/sync/repositories_tab.h"
#include "support/real_core_device.h"
#include "support/screenshots.h"
#include "support/test_relay.h"
#include "widgets/chips.h"
#include "widgets/panels.h"
#include "widgets/segmented.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace gorv::app {
namespace {

using nlohmann::json;
using test::RealCoreDevice;
using test::runTask;
using test::TestRelay;

// Drives ReposShareView by object name on a real controller: the tests click widgets as a user
// would, then compare the shown texts with the controller's items, toast and inbox. The base
// fixture owns the view and the lookup and waiting helpers. One derived fixture adds a device
// holding one bound item, the other two accounts registered on one relay. A test first gets its
// controller, then calls show(), then acts. Work started by a click finishes in the event loop, so
// the tests poll for an outcome that did not hold before the click.
constexpr const char* kRepo = "github.com/acme/api";


// Builds the payload for putItem. The environment is fixed to staging, so a group shows the title
// "Both" as "Both (staging)", and the single entry A is what later appears as a chip in the inbox.
json envBundle(const char* title, std::vector<const char*> repos) {
  // The explicit array keeps the bindings a list: two repositories give two objects with one
  // repo_id each, and no repositories give an empty array, not null.
  json bindings = json::array();
  for (const char* r : repos) bindings.push_back({{"repo_id", r}});
  return {{"kind", "env_bundle"}, {"title", title},      {"project", "p"},
          {"env", "staging"},     {"tags", json::array()}, {"git_repos", bindings},
          {"entries", json::array({{{"key", "A"}, {"value", "1"}}})}};
}

class ReposShareViewTest : public ::testing::Test {
 protected:
  // Replaces a view from an earlier call. The view has to be really shown, since isVisible() is
  // false for children of a hidden window, and the fixed size keeps layout and screenshots
  // independent of the desktop.
  ReposShareView& show(VaultController& c) {
    view = std::make_unique<ReposShareView>(AppServices{.controller = &c});
    view->resize(820, 1500);
    view->show();
    return *view;
  }

  // Searches anew at every call, so a widget rebuilt under the same name is found. A missing name
  // is recorded as a failure but null is still returned, so a caller that dereferences the result
  // needs the name to exist.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    T* w = view->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QLineEdit* line(const char* name) const { return find<QLineEdit>(QString::fromLatin1(name)); }
  QPlainTextEdit* area(const char* name) const { return find<QPlainTextEdit>(QString::fromLatin1(name)); }
  QPushButton* button(const QString& name) const { return find<QPushButton>(name); }
  QPushButton* button(const char* name) const { return button(QString::fromLatin1(name)); }
  // Reads the panel's text whether or not it is on screen; the tests take an empty text as "no
  // message".
  QString notice(const char* name) const { return find<NoticePanel>(QString::fromLatin1(name))->text(); }
  // The texts of every label under a widget in creation order, then those
  // of its pills.
  static QStringList labels(const QWidget* w) {
    QStringList out;
    for (const auto* l : w->findChildren<QLabel*>()) {
      // Labels without text are skipped, so an index such as shown[1] counts just the labels that
      // carry one.
      if (!l->text().isEmpty()) out << l->text();
    }
    for (const auto* p : w->findChildren<Pill*>()) out << p->text();
    return out;
  }
  // Runs the event loop while polling, which is what lets the controller's work and the relay's
  // replies progress. A timeout is a fatal failure, but it returns from this helper alone; the
  // test goes on with its next line.
  static void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(QTest::qWaitFor(done, test::kTaskSafetyLimitMs));
  }
  // Clicks and waits until the tab's error or some other outcome shows.
  void clickAndWait(QPushButton* b, const std::function<bool()>& done) {
    // The condition must still be false at this point. If it already holds from an earlier step,
    // the wait ends at once and the checks after it see the old state.
    b->click();
    waitFor(done);
  }

  // Declared before the view and in the base class, so it is built before any device or view of a
  // test and destroyed after them.
  test::HomeGuard homeGuard;
  std::unique_ptr<ReposShareView> view;
};

// ---- groups ---------------------------------------------------------------------

TEST_F(ReposShareViewTest, GroupsListEveryBoundItemWhateverTheVaultPageSearches) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  ReposShareView& tab = show(c);
  // Checked before any item exists, so that the hidden state below is known to come from the added
  // items.
  EXPECT_TRUE(find(QStringLiteral("repo_groups_empty"))->isVisible());

  // Names web before api. Whichever of the two bundles is listed first, web is therefore met
  // first, which fixes the expected group order.
  runTask(c.putItem(envBundle("Both", {"github.com/acme/web", kRepo})));
  runTask(c.putItem(envBundle("Web only", {"github.com/acme/web"})));
  // Has no repositories at all, so its title must not turn up in a group.
  runTask(c.putItem(json{{"kind", "secure_note"}, {"title", "Unbound"}, {"markdown", ""}}));
  // The vault page narrows its list; the groups still show every item.
  runTask(c.refreshItems(QStringLiteral("Web only")));

  EXPECT_FALSE(find(QStringLiteral("repo_groups_empty"))->isVisible());
  // Groups in the order their repositories first appear, each with its items.
  QWidget* webGroup = find(QStringLiteral("repo_group_github.com/acme/web"));
  QWidget* apiGroup = find(QStringLiteral("repo_group_github.com/acme/api"));
  // The layout assigns positions in the event loop; without this round both groups could still
  // report the same y.
  QCoreApplication::processEvents();
  EXPECT_LT(webGroup->y(), apiGroup->y());
  // Joining the texts lets one search cover labels and pills alike, while startsWith still checks
  // that the repository name is the group's first label.
  const QString web = labels(find(QStringLiteral("repo_group_github.com/acme/web"))).join(QStringLiteral(" | "));
  const QString api = labels(find(QStringLiteral("repo_group_github.com/acme/api"))).join(QStringLiteral(" | "));
  EXPECT_TRUE(web.startsWith(QStringLiteral("github.com/acme/web"))) << web.toStdString();
  EXPECT_TRUE(web.contains(QStringLiteral("Both (staging)"))) << web.toStdString();
  EXPECT_TRUE(web.contains(QStringLiteral("Web only (staging)"))) << web.toStdString();
  EXPECT_TRUE(api.contains(QStringLiteral("Both (staging)"))) << api.toStdString();
  // This bundle is bound to web alone, whereas "Both" must be listed in the two groups.
  EXPECT_FALSE(api.contains(QStringLiteral("Web only"))) << api.toStdString();
  EXPECT_FALSE(web.contains(QStringLiteral("Unbound")));
  test::saveScreenshotsInBothThemes(&tab, QStringLiteral("repos_share_tab_groups"));
}

// ---- .env import ------------------------------------------------------------------

TEST_F(ReposShareViewTest, EnvImportClassifiesAndBindsTheSample) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  ReposShareView& tab = show(c);

  // A blank text does nothing at all.
  area("env_content_field")->setPlainText(QStringLiteral("  \n"));
  button("env_import_btn")->click();
  // There is no outcome to wait for when nothing should happen, so one round of events gives a
  // wrongly started import the chance to show itself.
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.allItems().isEmpty());

  button("env_sample_btn")->click();
  EXPECT_TRUE(area("env_content_field")->toPlainText().startsWith(QStringLiteral("# 自动识别高敏密钥与普通配置\nOPENAI_API_KEY=")));
  // Segments count from zero: the third one is the "prod" that every imported item is checked for
  // below.
  find<SegmentedControl>(QStringLiteral("env_environment_segment"))->segment(2)->click();
  // Typed with blanks and capitals on purpose. The items must end up bound to the plain lower-case
  // kRepo, so this covers both the trimming and the case folding.
  line("env_repo_field")->setText(QStringLiteral("  GitHub.com/Acme/API  "));
  // The emptied text field is the sign of a finished import. If the import failed and kept the
  // text, this wait would time out.
  clickAndWait(button("env_import_btn"), [&] { return area("env_content_field")->toPlainText().isEmpty(); });

  EXPECT_EQ(notice("repos_share_error"), QString());
  ASSERT_FALSE(c.allItems().isEmpty());
  int apiSecrets = 0;
  // Environment and repository have to reach every item, the API secrets as well as whatever holds
  // the plain variables.
  for (const ItemSummary& item : c.allItems()) {
    // An item without an environment compares as an empty text and fails with its title, where
    // reading the empty optional directly would be undefined.
    EXPECT_EQ(item.env.value_or(QString()), QStringLiteral("prod")) << item.title.toStdString();
    EXPECT_EQ(item.gitRepos, QStringList{QString::fromLatin1(kRepo)}) << item.title.toStdString();
    if (item.kind == QStringLiteral("api_secret")) ++apiSecrets;
  }
  EXPECT_EQ(apiSecrets, 2);  // the two provider keys of the sample
  // The toast counts both kinds: the two secrets counted above and three environment variables,
  // which are not counted as items here.
  EXPECT_EQ(c.toast().value_or(QString()), QStringLiteral("导入 2 个 API 密钥，3 个环境变量"));
  test::saveScreenshotsInBothThemes(&tab, QStringLiteral("repos_share_tab_env_import"));
}

// ---- share packages ----------------------------------------------------------------

class SharePackageTest : public ReposShareViewTest {
 protected:
  // The item goes in before the view is built, so the tab starts with one group. It is the vault's
  // sole item, which is why the package texts below all speak of one entry.
  void SetUp() override {
    VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
    runTask(c.putItem(envBundle("Shared", {kRepo})));
    show(c);
  }
  // Types the repository, clicks export and returns once an error or a new result shows, so the
  // caller has to check which of the two it got.
  void exportRepo(const QString& repo) {
    line("share_export_repo_field")->setText(repo);
    // Taken before the click: a result left by an earlier export then does not count as the
    // outcome of this one.
    const QString before = labels(find(QStringLiteral("share_export_result"))).join('\n');
    clickAndWait(button("share_export_btn"), [&] {
      return !notice("repos_share_error").isEmpty() ||
             labels(find(QStringLiteral("share_export_result"))).join('\n') != before;
    });
  }
  RealCoreDevice device;
};

TEST_F(SharePackageTest, ExportShowsThePackageAndFillsTheReceivingSide) {
  VaultController& c = *device.controller;
  // The blanks around the name must be gone in the result line, which repeats the repository.
  exportRepo(QStringLiteral(" github.com/acme/api "));
  ASSERT_EQ(notice("repos_share_error"), QString());
  QWidget* panel = find(QStringLiteral("share_export_result"));
  EXPECT_TRUE(panel->isVisible());
  const QStringList shown = labels(panel);
  // Fatal, because the lines below index into the list: the summary, the package excerpt and the
  // fragment.
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0], QStringLiteral("已打包 1 条项目凭证 (github.com/acme/api)"));
  EXPECT_TRUE(shown[1].startsWith(QStringLiteral("密文包裹 (Base64): ")));
  EXPECT_TRUE(shown[1].endsWith(QStringLiteral("...")));
  // The excerpt is the first 44 characters of the package and three dots, so the label is its
  // prefix plus 47 characters long.
  EXPECT_EQ(shown[1].size(), QStringLiteral("密文包裹 (Base64): ").size() + 44 + 3);
  EXPECT_TRUE(shown[2].startsWith(QStringLiteral("Fragment 解密片段: ")));
  EXPECT_EQ(c.toast().value_or(QString()), QStringLiteral("已生成 Zero-Server 加密分享包裹"));

  // The copy buttons copy the whole texts.
  button("share_copy_sealed_btn")->click();
  // More than 44 characters means that the clipboard holds more than the excerpt, hence not the
  // shortened text.
  waitFor([&] { return QApplication::clipboard()->text().size() > 44; });
  const QString sealed = QApplication::clipboard()->text();
  EXPECT_TRUE(shown[1].contains(sealed.left(44)));
  button("share_copy_fragment_btn")->click();
  // The sealed text is still on the clipboard, so a change is the sign that the second copy has
  // happened.
  waitFor([&] { return QApplication::clipboard()->text() != sealed; });
  const QString fragment = QApplication::clipboard()->text();
  EXPECT_EQ(shown[2], QStringLiteral("Fragment 解密片段: ") + fragment);

  // Filling the fields happens within the click; they are compared straight after it, without a
  // wait.
  button("share_fill_accept_btn")->click();
  EXPECT_EQ(area("share_sealed_field")->toPlainText(), sealed);
  EXPECT_EQ(line("share_fragment_field")->text(), fragment);
  // The package goes back into the vault it came from, which shows that the copied texts alone are
  // enough to import it.
  clickAndWait(button("share_accept_btn"), [&] { return find(QStringLiteral("share_accept_result"))->isVisible(); });
  EXPECT_EQ(labels(find(QStringLiteral("share_accept_result"))).first(), QStringLiteral("导入成功：1 条 (github.com/acme/api)"));
  EXPECT_EQ(c.toast().value_or(QString()), QStringLiteral("已导入 1 条项目凭证到 SharedIn 信任层级"));
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("repos_share_tab_package"));
}

TEST_F(SharePackageTest, ExportIgnoresABlankRepositoryAndShowsCoreFailuresUnchanged) {
  // No item is bound to this repository, so the export fails. The error it leaves on screen is
  // also what the blank export below has to clear.
  exportRepo(QStringLiteral("github.com/acme/nothing-here"));
  EXPECT_EQ(notice("repos_share_error"), QStringLiteral("item or vault not found: no items bound to repository github.com/acme/nothing-here"));
  EXPECT_FALSE(find(QStringLiteral("share_export_result"))->isVisible());

  // A blank field sends nothing; the handler still clears the error first.
  line("share_export_repo_field")->setText(QStringLiteral("   "));
  button("share_export_btn")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(notice("repos_share_error"), QString());
  EXPECT_FALSE(find(QStringLiteral("share_export_result"))->isVisible());
}

TEST_F(SharePackageTest, TheSealedFieldMayCarryTheFragmentAfterAHash) {
  VaultController& c = *device.controller;
  // Fetched straight from the controller, so the cases depend on the receiving side alone. The one
  // package serves all of them.
  const json package = runTask(c.exportShareInline(QString::fromLatin1(kRepo)));
  const QString sealed = QString::fromStdString(package["sealed_b64"].get<std::string>());
  const QString fragment = QString::fromStdString(package["fragment_key"].get<std::string>());
  const QString missing = QStringLiteral("请填写密文包裹 (sealed_b64) 和片段密钥 (fragment_key)");
  struct Case {
    const char* what;
    QString sealedField;
    QString fragmentField;
    bool imports;
    // Left empty where the message comes from the core and its wording is not fixed here; such a
    // case just needs some error.
    QString error;  // when it does not import; empty: any core text
  };
  // The hash splits the text when the fragment field is empty: "S#F" gives package S and fragment
  // F, blanks around both removed. With F also typed, "S#F" is taken whole as the package and the
  // core refuses it. "S#" followed by blanks leaves no fragment, so it gets the same message as an
  // empty field.
  const std::vector<Case> cases = {
      {"whole text in the sealed field", sealed + "#" + fragment, {}, true, {}},
      {"blanks around the hash", "  " + sealed + "  #  " + fragment + " \n", {}, true, {}},
      {"separate fields", sealed, " " + fragment + " ", true, {}},
      // With the fragment field filled the sealed text is used whole.
      {"hash with a fragment typed", sealed + "#" + fragment, fragment, false, {}},
      {"nothing after the hash", sealed + "#  ", {}, false, missing},
      {"nothing at all", {}, {}, false, missing},
      {"fragment only", {}, fragment, false, missing},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    area("share_sealed_field")->setPlainText(k.sealedField);
    line("share_fragment_field")->setText(k.fragmentField);
    // Counted anew for each case, as the earlier cases have already added items.
    const qsizetype before = c.allItems().size();
    // A marker for the wait below. The last three cases end with the same message, so without it
    // the text of the previous case would pass for the new outcome. A success has to clear the
    // marker and add an item; a failure has to replace it.
    find<NoticePanel>(QStringLiteral("repos_share_error"))->setText(QStringLiteral("earlier"));
    clickAndWait(button("share_accept_btn"), [&] {
      const QString error = notice("repos_share_error");
      return error != QStringLiteral("earlier") && (!error.isEmpty() || c.allItems().size() > before);
    });
    if (k.imports) {
      EXPECT_EQ(notice("repos_share_error"), QString());
      // Importing a package that was imported before adds one more item; it is neither merged nor
      // refused.
      EXPECT_EQ(c.allItems().size(), before + 1);
    } else {
      EXPECT_EQ(c.allItems().size(), before);
      if (!k.error.isEmpty()) {
        EXPECT_EQ(notice("repos_share_error"), k.error);
      }
      EXPECT_FALSE(notice("repos_share_error").isEmpty());
    }
    // The fields keep what was typed.
    EXPECT_EQ(area("share_sealed_field")->toPlainText(), k.sealedField);
  }
}

TEST_F(SharePackageTest, ShareThisRepositoryFillsTheExportFieldAndExports) {
  QPushButton* share = nullptr;
  // This button is found by its caption. The vault holds one repository, so there is one group and
  // one such button to find.
  for (auto* b : view->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("一键分享此仓库")) share = b;
  }
  ASSERT_NE(share, nullptr);
  // Some other text first, so that the check below proves the button overwrites the field and does
  // not just fill an empty one.
  line("share_export_repo_field")->setText(QStringLiteral("something else"));
  clickAndWait(share, [&] { return find(QStringLiteral("share_export_result"))->isVisible(); });
  EXPECT_EQ(line("share_export_repo_field")->text(), QString::fromLatin1(kRepo));
  EXPECT_EQ(labels(find(QStringLiteral("share_export_result"))).first(),
            QStringLiteral("已打包 1 条项目凭证 (github.com/acme/api)"));
}

// ---- direct shares -----------------------------------------------------------------

class DirectShareTest : public ReposShareViewTest {
 protected:
  // A (dev@) holds a secret of kRepo; B (ops@) receives.
  void SetUp() override {
    // Has to come before the two registrations, which supply no e-mail code.
    relay.setEmailVerificationRequired(false);
    a.registerOn(relay.baseUrl(), QStringLiteral("dev@example.com"));
    b.registerOn(relay.baseUrl(), QStringLiteral("ops@example.com"));
    // One item, so each direct share of this repository carries one entry, matching the "1 条" in
    // the expected texts.
    runTask(a.controller->putItem(envBundle("Deploy env", {kRepo})));
    test::settle(*a.controller);
  }
  void send(const QString& title) {
    show(*a.controller);
    line("direct_send_email_field")->setText(QStringLiteral(" OPS@example.com "));
    line("direct_send_repo_field")->setText(QString::fromLatin1(kRepo));
    line("direct_send_title_field")->setText(title);
    clickAndWait(button("direct_send_btn"), [&] {
      return button("direct_send_btn")->isEnabled() &&
             (!notice("repos_share_error").isEmpty() || !notice("direct_send_result").isEmpty());
    });
  }
  // Asks the relay, not the receiving controller, so it works before the inbox has been refreshed.
  // With an empty inbox it records the failure and returns an empty text in place of reading a
  // missing element.
  QString onlyShareId() const {
    const json inbox = relay.inbox("ops@example.com");
    EXPECT_EQ(inbox.size(), 1u);
    return inbox.empty() ? QString() : QString::fromStdString(inbox.at(0)["share_id"].get<std::string>());
  }

  // Declared before the devices, so it is destroyed after them and the address they registered on
  // stays served while they exist.
  TestRelay relay;
  RealCoreDevice a, b;
};

TEST_F(DirectShareTest, SendShowsItsResultAndHoldsTheButtonWhileSending) {
  show(*a.controller);
  // Registering has configured a relay, so the hint must be empty; the last test checks the
  // opposite.
  EXPECT_EQ(notice("direct_send_no_relay_hint"), QString());
  // A held reply keeps the send unfinished until releaseHeld(), which makes the state in between
  // last long enough to be checked.
  relay.script(TestRelay::Route::Send, test::TestReply{.status = 200, .body = R"({"share_id":"s-1"})", .held = true});
  line("direct_send_email_field")->setText(QStringLiteral("ops@example.com"));
  line("direct_send_repo_field")->setText(QString::fromLatin1(kRepo));
  button("direct_send_btn")->click();
  // Once the request has arrived, the send is under way and stuck at the relay, so the disabled
  // button and its text are checked at a known moment.
  waitFor([&] { return !relay.server().requestsTo("POST", "/_gorv/shares/send").empty(); });
  EXPECT_FALSE(button("direct_send_btn")->isEnabled());
  EXPECT_EQ(button("direct_send_btn")->text(), QStringLiteral("加密发送中..."));
  relay.server().releaseHeld();
  waitFor([&] { return button("direct_send_btn")->isEnabled(); });
  EXPECT_EQ(button("direct_send_btn")->text(), QStringLiteral("发送加密分享"));
  EXPECT_EQ(notice("direct_send_result"), QStringLiteral("已通过 X25519 发送 1 条 (github.com/acme/api) -> ops@example.com"));
  EXPECT_EQ(notice("repos_share_error"), QString());
}

TEST_F(DirectShareTest, RelayFailuresShowWithoutTheExceptionWord) {
  struct Case {
    const char* what;
    // Run just before its own case, so a scripted reply cannot affect an earlier one.
    std::function<void()> script;
    QString recipient;
    QString error;
  };
  // A blank recipient is answered by the tab's own message. A relay body with an error text is
  // shown as it stands, and the empty body of the 502 falls back to a fixed text with the status
  // in it.
  const std::vector<Case> cases = {
      {"empty recipient", [] {}, QStringLiteral("  "), QStringLiteral("请填写接收方邮箱和 Git 仓库 ID")},
      {"relay's own text",
       [&] { relay.script(TestRelay::Route::LookupPubkey, test::TestReply{.status = 404, .body = R"({"error":"recipient has no key"})"}); },
       QStringLiteral("nobody@example.com"), QStringLiteral("recipient has no key")},
      {"relay without a text",
       [&] { relay.script(TestRelay::Route::LookupPubkey, test::TestReply{.status = 502, .body = ""}); },
       QStringLiteral("nobody@example.com"), QStringLiteral("查询接收方公钥失败 (HTTP 502)")},
  };
  show(*a.controller);
  // A result from an earlier send stays while later ones fail.
  line("direct_send_email_field")->setText(QStringLiteral("ops@example.com"));
  line("direct_send_repo_field")->setText(QString::fromLatin1(kRepo));
  // A real send that succeeds, giving the result text that each failing case below must leave in
  // place.
  clickAndWait(button("direct_send_btn"), [&] { return !notice("direct_send_result").isEmpty(); });
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.script();
    line("direct_send_email_field")->setText(k.recipient);
    // Relies on the error panel being emptied at the end of the previous case; otherwise the old
    // error would end this wait at once.
    clickAndWait(button("direct_send_btn"), [&] { return !notice("repos_share_error").isEmpty(); });
    EXPECT_EQ(notice("repos_share_error"), k.error);
    EXPECT_TRUE(button("direct_send_btn")->isEnabled());
    EXPECT_FALSE(notice("direct_send_result").isEmpty());
    // Gives the lookup route its normal behaviour back, so the next case starts without this
    // reply.
    relay.reset(TestRelay::Route::LookupPubkey);
    // The next run clears the error first.
    find<NoticePanel>(QStringLiteral("repos_share_error"))->setText({});
  }
}

TEST_F(DirectShareTest, InboxEntriesAcceptAndRejectWithTheirButtonsHeldOff) {
  // Two shares of the same repository, the first with a title and the second without: one is to be
  // accepted and the other rejected.
  runTask(a.controller->sendDirectShare(QStringLiteral("ops@example.com"), QString::fromLatin1(kRepo), QStringLiteral("Deploy")));
  runTask(a.controller->sendDirectShare(QStringLiteral("ops@example.com"), QString::fromLatin1(kRepo), QString()));
  const json filed = relay.inbox("ops@example.com");
  ASSERT_EQ(filed.size(), 2u);
  const QString first = QString::fromStdString(filed[0]["share_id"].get<std::string>());
  const QString second = QString::fromStdString(filed[1]["share_id"].get<std::string>());

  VaultController& cb = *b.controller;
  show(cb);
  // The relay already holds both shares, yet the list stays empty until the refresh is clicked.
  EXPECT_TRUE(find(QStringLiteral("inbox_empty"))->isVisible());
  // Both conditions are needed: the entries may be in place while the inbox still counts as
  // loading.
  clickAndWait(button("refresh_inbox_btn"), [&] { return cb.shareInbox().size() == 2 && !cb.inboxLoading(); });
  EXPECT_FALSE(find(QStringLiteral("inbox_empty"))->isVisible());
  QWidget* entry = find(QStringLiteral("inbox_entry_") + first);
  const QStringList shown = labels(entry);
  EXPECT_TRUE(shown.contains(QStringLiteral("来自 dev@example.com · github.com/acme/api"))) << shown.join('|').toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("标题: Deploy · 共 1 项 · 允许主机: 无外部主机"))) << shown.join('|').toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("A"))) << shown.join('|').toStdString();  // the env var chip
  // The receiver has no item of its own for this repository, so there is nothing to warn about.
  EXPECT_FALSE(entry->property("gorvWarningBorder").toBool());
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("repos_share_tab_inbox"));

  // Accept: while the relay holds the acknowledgement, the entry cannot be
  // accepted or rejected a second time; the other entry stays usable.
  relay.script(TestRelay::Route::Ack, test::TestReply{.status = 200, .body = "{}", .held = true});
  const qsizetype before = cb.allItems().size();
  button(QStringLiteral("accept_inbox_btn_") + first)->click();
  // The acknowledgement has arrived and its reply is held, so the accept cannot finish before the
  // button checks are done.
  waitFor([&] { return !relay.server().requestsTo("POST", "/_gorv/shares/inbox/" + first.toStdString() + "/ack").empty(); });
  EXPECT_FALSE(button(QStringLiteral("accept_inbox_btn_") + first)->isEnabled());
  EXPECT_FALSE(button(QStringLiteral("reject_inbox_btn_") + first)->isEnabled());
  EXPECT_TRUE(button(QStringLiteral("accept_inbox_btn_") + second)->isEnabled());
  button(QStringLiteral("accept_inbox_btn_") + first)->click();  // disabled: nothing happens
  relay.server().releaseHeld();
  // Uses findChild directly because find() would record a failure for the missing widget, and here
  // its absence is the expected end.
  waitFor([&] { return view->findChild<QWidget*>(QStringLiteral("inbox_entry_") + first) == nullptr; });
  test::settle(cb);
  // One more item although accept was clicked twice: the second click had no effect.
  EXPECT_EQ(cb.allItems().size(), before + 1);
  // The inbox's accept result shows in the share-package card.
  EXPECT_TRUE(find(QStringLiteral("share_accept_result"))->isVisible());
  EXPECT_EQ(labels(find(QStringLiteral("share_accept_result"))).first(), QStringLiteral("导入成功：1 条 (github.com/acme/api)"));

  // The held reply scripted for the acknowledgement route still applies, so the reject stops at
  // the same point without a new script.
  button(QStringLiteral("reject_inbox_btn_") + second)->click();
  waitFor([&] { return !relay.server().requestsTo("POST", "/_gorv/shares/inbox/" + second.toStdString() + "/ack").empty(); });
  EXPECT_FALSE(button(QStringLiteral("accept_inbox_btn_") + second)->isEnabled());
  EXPECT_FALSE(button(QStringLiteral("reject_inbox_btn_") + second)->isEnabled());
  relay.server().releaseHeld();
  waitFor([&] { return cb.shareInbox().isEmpty(); });
  EXPECT_TRUE(find(QStringLiteral("inbox_empty"))->isVisible());
  // Still one more than before the accept: rejecting imports nothing.
  EXPECT_EQ(cb.allItems().size(), before + 1);
  EXPECT_EQ(notice("repos_share_error"), QString());
}

TEST_F(DirectShareTest, AShareMeetingAHigherTrustItemGetsTheWarningBorder) {
  // The receiver's own item for the same repository is what the incoming share meets; without it
  // the entry has no warning border, as the test above shows.
  runTask(b.controller->putItem(envBundle("Own env", {kRepo})));
  test::settle(*b.controller);
  runTask(a.controller->sendDirectShare(QStringLiteral("ops@example.com"), QString::fromLatin1(kRepo), QString()));
  const QString id = onlyShareId();
  show(*b.controller);
  clickAndWait(button("refresh_inbox_btn"), [&] { return !b.controller->shareInbox().isEmpty() && !b.controller->inboxLoading(); });
  QWidget* entry = find(QStringLiteral("inbox_entry_") + id);
  EXPECT_TRUE(entry->property("gorvWarningBorder").toBool());
  const json& preview = b.controller->shareInbox().first();
  // The warning may be something other than a text, such as null. It then counts as empty, and the
  // panel has to be empty too.
  const QString warning = preview["warning"].is_string() ? QString::fromStdString(preview["warning"].get<std::string>()) : QString();
  NoticePanel* panel = entry->findChild<NoticePanel*>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->text(), warning);
}

TEST_F(DirectShareTest, InboxFailureShowsTheRelayTextAndLeavesTheButtonUsable) {
  show(*b.controller);
  // The body is empty, so the tab has no relay text to show and falls back to its own message with
  // the status.
  relay.script(TestRelay::Route::Inbox, test::TestReply{.status = 500, .body = ""});
  clickAndWait(button("refresh_inbox_btn"), [&] { return !notice("repos_share_error").isEmpty(); });
  EXPECT_EQ(notice("repos_share_error"), QStringLiteral("读取分享收件箱失败 (HTTP 500)"));
  EXPECT_TRUE(button("refresh_inbox_btn")->isEnabled());
  EXPECT_EQ(button("refresh_inbox_btn")->text(), QStringLiteral("刷新收件箱"));
}

TEST_F(ReposShareViewTest, WithoutARelayTheSendCardSaysSo) {
  RealCoreDevice device;
  show(device.createLocal(QStringLiteral("dev@example.com")));
  EXPECT_EQ(notice("direct_send_no_relay_hint"), QStringLiteral("提示：当前尚未连接云中继，请先在「云端零知识同步」中点击「立即同步」。"));
  // The repository is not filled in, yet the message is about the missing relay: that is reported
  // ahead of the incomplete fields.
  line("direct_send_email_field")->setText(QStringLiteral("ops@example.com"));
  clickAndWait(button("direct_send_btn"), [&] { return !notice("repos_share_error").isEmpty(); });
  EXPECT_EQ(notice("repos_share_error"), QStringLiteral("请先连接 Holdmere 云中继服务器"));
}

}  // namespace
}  // namespace gorv::app
