// The audit inspector, the tools view and the change-master-password sheet
// against the real core in a temporary HOME: the chain verified and, after a
// row of the vault file is edited behind the core's back, shown as broken;
// the generator's drafts; the sheet's checks in order and its two-phase
// change, locally and with the test relay.

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "screens/inspector/inspector_view.h"
#include "screens/sheets.h"
#include "screens/tools/tools_view.h"
#include "support/controller_fixture.h"
#include "support/screenshots.h"
#include "support/test_daemon.h"
#include "support/test_relay.h"
#include "widgets/bottom_sheet.h"
#include "widgets/labels.h"
#include "widgets/panels.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

// Both have to satisfy the master policy: the change tests need the second to pass the sheet's
// strength check, or they would stop before reaching the core.
constexpr const char* kPassword = "Quiet-Harbor-Lantern-42!";
constexpr const char* kNewPassword = "Amber-Canyon-Violet-77?";

// Widgets are found by object name, so renaming one in a screen breaks the tests here. A miss is
// recorded under the name that was looked for.
template <typename W = QWidget>
W* child(QObject* root, const char* name) {
  auto* w = root->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// A missing widget counts as not visible. isVisibleTo asks whether the widget would show if root
// did, so the result does not depend on root being on screen.
bool visibleIn(QWidget* root, const char* name) {
  auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
  return w != nullptr && w->isVisibleTo(root);
}

// Runs one statement on the vault file through a connection of its own, as
// anyone with access to the file could.
void editVaultFile(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here instead of producing a new empty
  // database.
  ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  // Copied before the free, because SQLite allocated the message; sqlite3_free accepts null when
  // there was none.
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  EXPECT_EQ(rc, SQLITE_OK) << text;
  // An UPDATE whose WHERE matches nothing still returns SQLITE_OK. The row count proves that the
  // file was really changed.
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
}

class ToolPagesRealCore : public test::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // The preferences have to name the test daemon before a test builds its controller, and the
    // base SetUp must already have run.
    writePrefs(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump().c_str());
  }

  // The remember flag decides whether the secret key can still be found later: after false and a
  // dismissed banner, savedSecretKey() is empty.
  VaultController& account(bool remember = true) {
    VaultController& c = makeController(GORV_FFI_PATH);
    runTask(c.initialize());
    // The streamed text is evaluated only when the expectation fails, so the error is not
    // dereferenced after a success.
    EXPECT_TRUE(runTask(c.initAccount("dev@example.com", kPassword, remember))) << c.errorMessage()->toStdString();
    return c;
  }

  // Locks first, so a vault that is already open cannot pass for a successful unlock. On success
  // the vault stays open, and callers go on to read items from it. Needs _key, which
  // accountWithKey() or synced() fills in.
  bool unlocksWith(VaultController& c, const QString& password) {
    runTask(c.lock());
    const bool ok = runTask(c.unlock(password, _key, false));
    return ok && c.status().unlocked;
  }

  test::TestDaemon daemon;
  QString _key;
};

TEST_F(ToolPagesRealCore, InspectorVerifiesTheChainAndShowsATamperedRowAsBroken) {
  VaultController& c = account();
  for (const char* title : {"Deploy notes", "Staging keys", "Pager duty"}) {
    runTask(c.putItem(json{{"kind", "secure_note"}, {"title", title}, {"markdown", "-"}}));
  }
  InspectorView view(AppServices{&c});
  view.resize(760, 1400);
  view.show();
  // Three puts give three blobs but four audit entries, so the chain holds one entry that no put
  // here made. Both lists load asynchronously, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditEntries().size() == 4 && c.rawBlobs().size() == 3; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(view.findChildren<QFrame*>(QStringLiteral("audit_entry")).size(), 4);
  EXPECT_EQ(view.findChildren<QFrame*>(QStringLiteral("raw_blob")).size(), 3);
  // The stored rows show ciphertext only: no title reaches the blob view.
  for (auto* label : view.findChildren<PlainLabel*>(QStringLiteral("raw_blob_bytes"))) {
    EXPECT_FALSE(label->text().contains("Deploy"));
    EXPECT_TRUE(label->text().startsWith("nonce(24B): "));
  }

  child<QPushButton>(&view, "audit_verify_btn")->click();
  // The result has no value until the first verification ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditValid().has_value(); }));
  EXPECT_EQ(child<NoticePanel>(&view, "audit_verify_ok_panel")->text(), "审计链校验通过：共 4 条记录完整性 100% 完好");
  EXPECT_FALSE(visibleIn(&view, "audit_verify_failed_panel"));

  // Changes the detail text of one entry and leaves the rest of the chain as it was, so the stored
  // record no longer agrees with its content.
  editVaultFile(c.status().dbPath, R"(UPDATE audit_log SET detail_json = '{"title":"Forged"}' WHERE seq = 2)");
  child<QPushButton>(&view, "audit_verify_btn")->click();
  // Waits for false itself: the true from the first run is still there, so waiting for any value
  // could return before the second run ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditValid() == std::optional<bool>(false); }));
  EXPECT_EQ(child<NoticePanel>(&view, "audit_verify_failed_panel")->text(), "审计链校验异常！");
  EXPECT_TRUE(visibleIn(&view, "audit_verify_failed_panel"));
  EXPECT_FALSE(visibleIn(&view, "audit_verify_ok_panel"));
  // The error names the entry that was edited, not just that the chain is broken.
  EXPECT_TRUE(c.errorMessage().value_or("").contains("seq 2")) << c.errorMessage().value_or("").toStdString();
  test::saveScreenshotsInBothThemes(&view, QStringLiteral("inspector_view_tampered"));
}

TEST_F(ToolPagesRealCore, GeneratorStoresEachPasswordAsADraft) {
  VaultController& c = account();
  ToolsView view(AppServices{&c});
  view.resize(760, 1400);
  view.show();
  auto* purpose = child<QLineEdit>(&view, "generator_purpose_edit");
  // One purpose with spaces around it and one empty. The titles checked below show the first
  // trimmed and the second replaced by "manual".
  for (const char* typed : {"  gitlab.example.com ", ""}) {
    purpose->setText(QString::fromUtf8(typed));
    // Counted before the click, so each round waits for its own draft and not for one left by the
    // round before.
    const qsizetype before = c.generatorDrafts().size();
    child<QPushButton>(&view, "generate_password_btn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.generatorDrafts().size() == before + 1; }));
  }
  QCoreApplication::processEvents();
  const QString shown = child<PlainLabel>(&view, "generated_password_text")->text();
  EXPECT_EQ(shown.size(), 22);
  EXPECT_EQ(child<PlainLabel>(&view, "generator_drafts_heading")->text(), "最近加密草稿 (2)");
  QStringList titles;
  for (auto* label : view.findChildren<PlainLabel*>(QStringLiteral("generator_draft_title"))) {
    // findChildren also returns hidden labels, which are not part of the list the user sees.
    if (label->isVisibleTo(&view)) titles << label->text();
  }
  // Sorted because the order of the drafts is not what is being tested.
  titles.sort();
  EXPECT_EQ(titles, (QStringList{"gitlab.example.com · Mac", "manual · Mac"}));
  // The password on display must be one of the stored drafts, so what the user copies can be found
  // again.
  bool listed = false;
  for (const auto& d : c.generatorDrafts()) listed = listed || d.generatedPassword == shown;
  EXPECT_TRUE(listed);
}

// ---- the change-master-password sheet ------------------------------------------

class ChangePasswordSheetTest : public ToolPagesRealCore {
 protected:
  void TearDown() override {
    // The sheet works on the controller, so it has to be gone before the base fixture is torn
    // down.
    closeSheet();
    ToolPagesRealCore::TearDown();
  }

  // Takes the window and the sheet on it away and lets the sheet's task end.
  void closeSheet() {
    // The window goes first because that is what ends an open sheet; waiting on the task before
    // that would wait for a sheet nobody closes. Both members end up null, so a second call does
    // nothing.
    window.reset();
    if (sheetTask) sheetTask->wait();
    sheetTask.reset();
  }

  VaultController& accountWithKey(bool remember = true) {
    VaultController& c = account(remember);
    // Taken straight after the account is created, while the controller still offers the new key.
    // Dismissing the banner later does not affect this copy.
    _key = *c.newSecretKey();
    return c;
  }

  // Opens the sheet over a window of its own.
  BottomSheet* open(VaultController& c) {
    // Ends any earlier sheet first, so a test can call this in a loop and start each time from
    // empty fields.
    closeSheet();
    window = std::make_unique<QWidget>();
    window->resize(900, 1000);
    window->show();
    // Started but not waited for: the task lasts as long as the sheet is open, so waiting here
    // would block the test.
    sheetTask = std::make_unique<test::Started<void>>(showChangeMasterPasswordSheet(window.get(), AppServices{&c}));
    QCoreApplication::processEvents();
    auto* sheet = window->findChild<BottomSheet*>(QStringLiteral("change_password_sheet"));
    EXPECT_NE(sheet, nullptr);
    return sheet;
  }

  QLineEdit* edit(const char* name) { return child<QLineEdit>(window.get(), name); }
  // The sheet's error, or "" when none is shown (or the sheet is gone).
  QString error() {
    auto* panel = window->findChild<NoticePanel*>(QStringLiteral("chg_error_text"));
    return panel != nullptr && panel->isVisibleTo(window.get()) ? panel->text() : QString();
  }

  // Leaves the secret key field alone; a test that enters the key by hand sets it separately.
  void fill(const QString& current, const QString& next, const QString& confirm) {
    edit("chg_old_pw_field")->setText(current);
    edit("chg_new_pw_field")->setText(next);
    edit("chg_confirm_pw_field")->setText(confirm);
  }

  // Presses submit and waits until the sheet shows an error or closes.
  void submit(VaultController& c) {
    child<QPushButton>(window.get(), "chg_submit_btn")->click();
    // An error counts only once the controller is no longer busy, so it is read after the core's
    // work has settled. The long limit leaves room for the real core.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetTask->done() || (!c.busy() && !error().isEmpty()); }, 60000));
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<test::Started<void>> sheetTask;
};

TEST_F(ChangePasswordSheetTest, ChecksRunInOrderAndStopAtTheFirstFault) {
  VaultController& c = accountWithKey();
  // The label is taken from the core, so the expected text below follows its wording. The
  // assertion makes sure the sample really is too weak for the last case.
  const PasswordStrengthInfo weak = runTask(c.checkPasswordStrength("aaaaaaaa", QString("dev@example.com")));
  ASSERT_FALSE(weak.meetsMasterPolicy);
  struct Case {
    const char* name;
    QString current, key, next, confirm;
    QString expected;
  };
  const QString key = _key;
  // Several rows carry a later fault too, which proves the order. The first also has a short new
  // password and a differing confirmation, yet only the current password is reported. A key of
  // three spaces counts as missing. Ab1!xyz has 7 characters, one short of 8. The trailing space
  // in the fifth row shows that the confirmation is compared untrimmed. The eight letters of the
  // last row pass every check before strength.
  const std::vector<Case> cases{
      {"no current password", "", key, "short", "other", "请输入当前主密码"},
      {"no secret key", kPassword, "   ", kNewPassword, kNewPassword, "请输入 128-bit SecretKey (GR1-...)"},
      {"seven characters, the current one short too", "abc", key, "Ab1!xyz", "Ab1!xyz", "新主密码至少需要 8 位字符"},
      {"new equals current, before the confirmation", kPassword, key, kPassword, "different",
       "新主密码不能与当前主密码相同"},
      {"confirmation differs", kPassword, key, kNewPassword, QString(kNewPassword) + " ", "两次输入的新主密码不一致"},
      {"too weak", kPassword, key, "aaaaaaaa", "aaaaaaaa",
       "新主密码强度不足（当前 " + weak.label + "），请混合大小写字母、数字或随机词组"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    open(c);
    // Brings up the key field, so the text typed there is used instead of the remembered key.
    child<QPushButton>(window.get(), "chg_manual_secret_key_btn")->click();
    edit("chg_secret_key_field")->setText(t.key);
    fill(t.current, t.next, t.confirm);
    submit(c);
    EXPECT_EQ(error(), t.expected);
    // A refused submit leaves the sheet open for another try.
    EXPECT_FALSE(sheetTask->done());
    // Everything typed stays.
    EXPECT_EQ(edit("chg_new_pw_field")->text(), t.next);
    EXPECT_EQ(edit("chg_confirm_pw_field")->text(), t.confirm);
  }

  // A wrong current password fails in the core; its text is shown and the
  // old password still opens the vault.
  open(c);
  // All the sheet's own checks pass with this input, so the request reaches the core and fails
  // there.
  fill("Wrong-Password-0000!", kNewPassword, kNewPassword);
  submit(c);
  EXPECT_FALSE(error().isEmpty());
  EXPECT_EQ(error(), c.errorMessage().value_or(""));
  EXPECT_FALSE(sheetTask->done());
  closeSheet();
  // The failed attempt must not have touched the stored keys.
  EXPECT_TRUE(unlocksWith(c, kPassword));
}

TEST_F(ChangePasswordSheetTest, KeychainNoteManualEntryAndTheHiddenSecretKeyField) {
  VaultController& c = accountWithKey();
  // Confirms that the key was remembered, which is what makes the sheet show its note instead of
  // the field.
  ASSERT_EQ(c.savedSecretKey(), _key);
  open(c);
  EXPECT_TRUE(visibleIn(window.get(), "chg_keychain_note"));
  EXPECT_FALSE(edit("chg_secret_key_field")->isVisibleTo(window.get()));
  child<QPushButton>(window.get(), "chg_manual_secret_key_btn")->click();
  QLineEdit* keyField = edit("chg_secret_key_field");
  EXPECT_TRUE(keyField->isVisibleTo(window.get()));
  EXPECT_FALSE(visibleIn(window.get(), "chg_keychain_note"));
  // Switching to manual entry starts from the remembered key, not from an empty field.
  EXPECT_EQ(keyField->text(), _key);
  // The key is a secret field: hidden until its eye is pressed, and never an
  // accessible name.
  EXPECT_EQ(keyField->echoMode(), QLineEdit::Password);
  EXPECT_EQ(keyField->accessibleName(), "SecretKey (GR1-...)");
  for (auto* field : {edit("chg_old_pw_field"), edit("chg_new_pw_field"), edit("chg_confirm_pw_field")}) {
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  }
  test::saveScreenshotsInBothThemes(window.get(), QStringLiteral("change_password_sheet_manual_key"));
}

TEST_F(ChangePasswordSheetTest, WithoutAnyKnownKeyTheFieldShowsFromTheStart) {
  VaultController& c = accountWithKey(false);
  // Dropping the banner removes the last place the key could be taken from, as it was not
  // remembered either.
  c.dismissNewSecretKeyBanner();
  ASSERT_EQ(c.savedSecretKey(), std::nullopt);
  open(c);
  EXPECT_TRUE(edit("chg_secret_key_field")->isVisibleTo(window.get()));
  EXPECT_EQ(edit("chg_secret_key_field")->text(), "");
  EXPECT_FALSE(visibleIn(window.get(), "chg_keychain_note"));
  // The passwords are all valid, so the missing key is the only thing that can stop the submit.
  fill(kPassword, kNewPassword, kNewPassword);
  submit(c);
  EXPECT_EQ(error(), "请输入 128-bit SecretKey (GR1-...)");
}

TEST_F(ChangePasswordSheetTest, GeneratedPasswordFillsBothFieldsInClearAndIsKeptAsADraft) {
  VaultController& c = accountWithKey();
  open(c);
  child<QPushButton>(window.get(), "chg_generate_btn")->click();
  // The password arrives from an asynchronous call, so the field is polled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !edit("chg_new_pw_field")->text().isEmpty(); }));
  const QString generated = edit("chg_new_pw_field")->text();
  EXPECT_EQ(generated.size(), 20);
  EXPECT_EQ(edit("chg_confirm_pw_field")->text(), generated);
  EXPECT_EQ(edit("chg_new_pw_field")->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(edit("chg_confirm_pw_field")->echoMode(), QLineEdit::Normal);
  ASSERT_FALSE(c.generatorDrafts().isEmpty());
  // The newest draft is at the front; the domain marks it as made for the master password.
  EXPECT_EQ(c.generatorDrafts().front().domain, "holdmere-master");
  EXPECT_EQ(c.generatorDrafts().front().generatedPassword, generated);
  // Only the two generated fields are uncovered; the current password stays hidden.
  EXPECT_EQ(edit("chg_old_pw_field")->echoMode(), QLineEdit::Password);
  // The meter rates the generated password.
  ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(window.get(), "password_strength_meter"); }));
  // Filled in for the screenshot only; nothing is submitted in this test.
  edit("chg_old_pw_field")->setText(kPassword);
  test::saveScreenshotsInBothThemes(window.get(), QStringLiteral("change_password_sheet"));
}

TEST_F(ChangePasswordSheetTest, LocalChangeCommitsAndTheNewPasswordUnlocks) {
  VaultController& c = accountWithKey();
  // Stored before the change, so reading it afterwards shows that existing items survive the new
  // password.
  runTask(c.putItem(json{{"kind", "secure_note"}, {"title", "Kept"}, {"markdown", "still readable"}}));
  open(c);
  fill(kPassword, kNewPassword, kNewPassword);
  submit(c);
  ASSERT_TRUE(sheetTask->done()) << error().toStdString();
  // Only the start is compared, because the keyset version follows it.
  EXPECT_TRUE(c.toast().value_or("").startsWith("主密码已安全更新（Keyset v")) << c.toast().value_or("").toStdString();
  // The old password is tried first. The second call leaves the vault open, and the items below
  // are read from it.
  EXPECT_FALSE(unlocksWith(c, kPassword));
  EXPECT_TRUE(unlocksWith(c, kNewPassword));
  ASSERT_EQ(c.items().size(), 1);
  EXPECT_EQ(c.items()[0].title, "Kept");
}

class ChangePasswordWithRelay : public ChangePasswordSheetTest {
 protected:
  // Registered on the relay with one item synced, so the relay has a cursor.
  VaultController& synced() {
    // Lets the registration below go through with an empty verification code.
    relay.setEmailVerificationRequired(false);
    VaultController& c = makeController(GORV_FFI_PATH);
    runTask(c.initialize());
    EXPECT_TRUE(runTask(c.registerCloudAccount("dev@example.com", kPassword, relay.baseUrl(), true, "")))
        << c.errorMessage().value_or("").toStdString();
    _key = c.newSecretKey().value_or("");
    runTask(c.putItem(json{{"kind", "secure_note"}, {"title", "Shared"}, {"markdown", "-"}}));
    runTask(c.syncNow());
    // Without a completed sync the change would have no relay state to work on, so this
    // precondition is checked here.
    EXPECT_GT(c.syncStatus().cursor, 0);
    return c;
  }

  test::TestRelay relay;
};

TEST_F(ChangePasswordWithRelay, TheRelayLearnsTheNewTokenBeforeTheCoreCommits) {
  VaultController& c = synced();
  // Read before the change, to compare with what the request carried and with what the relay holds
  // afterwards.
  const std::string oldToken = relay.authToken("dev@example.com").value_or("");
  open(c);
  fill(kPassword, kNewPassword, kNewPassword);
  submit(c);
  ASSERT_TRUE(sheetTask->done()) << error().toStdString();
  const auto posts = relay.server().requestsTo("POST", "/_gorv/sync/change-password");
  ASSERT_EQ(posts.size(), 1u);
  // The request is signed in with the old token, the only one the relay knows at that moment.
  EXPECT_EQ(posts[0].header("X-Gorv-Auth"), oldToken);
  EXPECT_NE(relay.authToken("dev@example.com").value_or(""), oldToken);

  // A new device joins with the new password: the relay holds the new bundle.
  QTemporaryDir otherHome;
  // HOME belongs to the whole process. The second controller needs a directory of its own, or it
  // would find the first one's vault. The directory is declared before the controller, so it is
  // removed after it.
  qputenv("HOME", otherHome.path().toLocal8Bit());
  ControllerOptions options;
  options.coreLibraryPath = GORV_FFI_PATH;
  // An empty store, so the new device knows no key and _key has to be passed in.
  options.secretStore = std::make_unique<test::MemorySecretStore>(std::make_shared<test::MemorySecretStoreState>());
  options.timings = timings;
  VaultController other(std::move(options));
  runTask(other.initialize());
  // The old password is tried first, while this device has nothing yet; its failure shows that the
  // relay no longer serves the old bundle.
  EXPECT_FALSE(runTask(other.joinFromSyncServer("dev@example.com", kPassword, relay.baseUrl(), false, _key)));
  EXPECT_TRUE(runTask(other.joinFromSyncServer("dev@example.com", kNewPassword, relay.baseUrl(), false, _key)))
      << other.errorMessage().value_or("").toStdString();
  // Put back so that the rest of the test's teardown sees the fixture's own directory.
  qputenv("HOME", home.path().toLocal8Bit());
}

TEST_F(ChangePasswordWithRelay, ARelayRefusalCancelsTheChange) {
  VaultController& c = synced();
  const std::string oldToken = relay.authToken("dev@example.com").value_or("");
  // Only the password change route fails; the other routes keep their normal answers.
  relay.script(test::TestRelay::Route::ChangePassword, test::TestReply{.status = 500, .body = ""});
  open(c);
  fill(kPassword, kNewPassword, kNewPassword);
  submit(c);
  EXPECT_EQ(error(), "云端主密码同步更新失败 (HTTP 500)");
  EXPECT_FALSE(sheetTask->done());
  // The refusal left the relay's token as it was, so the two sides still agree.
  EXPECT_EQ(relay.authToken("dev@example.com").value_or(""), oldToken);
  closeSheet();
  // Trying both passwords shows that the prepared change was dropped: the new one does not open
  // the vault and the old one still does.
  EXPECT_FALSE(unlocksWith(c, kNewPassword));
  EXPECT_TRUE(unlocksWith(c, kPassword));
}

}  // namespace
}  // namespace gorv::app
