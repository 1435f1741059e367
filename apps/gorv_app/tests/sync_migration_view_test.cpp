// The sync and migration page on the real core: the sync chips and button
// against the test relay, the relay field that never overwrites typing, the
// LAN address pick through a scripted interface list, the pairing link and its
// QR code read back, and Bitwarden previews and imports from picked files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "screens/picked_file.h"
#include "screens/sync/repositories_tab.h"
#include "screens/sync/sync_migration_view.h"
#include "support/real_core_device.h"
#include "support/screenshots.h"
#include "support/test_relay.h"
#include "widgets/chips.h"
#include "widgets/page_parts.h"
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


// A picker without a dialog. The task finishes inside the call with whatever `next` holds, where
// nullopt stands for a cancelled dialog, and the filter label and extensions are kept so that a
// test can check what the page asked for.
class ScriptedFilePicker final : public FilePicker {
 public:
  QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString, QString filterLabel, QStringList extensions) override {
    lastFilter = filterLabel;
    lastExtensions = extensions;
    ++opened;
    co_return next;
  }
  std::optional<QString> next;
  QString lastFilter;
  QStringList lastExtensions;
  int opened = 0;
};

// Gives the page a fixed address list instead of the machine's own, so the LAN tests come out the
// same on every host. With `fail` set it throws, which is a different case from returning an empty
// list.
class ScriptedInterfaces final : public NetworkInterfaceLister {
 public:
  QList<QHostAddress> addresses() override {
    if (fail) throw std::runtime_error("no netlink");
    return list;
  }
  QList<QHostAddress> list;
  bool fail = false;
};

// The password-protected export fixture the core's importer tests use.
json protectedFixture() {
  // The path starts from this source file, so the working directory does not matter when the
  // compiler records an absolute path. Three steps up from apps/gorv_app/tests lead to the
  // repository root, and from there into core/.
  const QString here = QFileInfo(QStringLiteral(__FILE__)).absolutePath();
  QFile f(here + QStringLiteral("/../../../core/tests/data/bitwarden/protected_exports.json"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
  // A failed open above does not end the function. The text is then empty and the parse throws, so
  // the test still stops here and does not go on with an empty fixture.
  return json::parse(f.readAll().toStdString());
}

// One login without a TOTP secret and one note, which is where the expected counts 2, 1, 0 and 1
// in the preview test come from. That test also cuts this text at the length of its own `head`, so
// the opening up to the items bracket must stay identical in both places.
constexpr const char* kPlainExport =
    R"({"encrypted":false,"folders":[],"items":[)"
    R"({"type":1,"name":"Mail","login":{"username":"a@example.com","password":"pw-1","uris":[]}},)"
    R"({"type":2,"name":"Note","notes":"n"}]})";

// Holds the page under test together with its scripted collaborators. A test makes a controller
// first, then calls show(), then finds widgets by object name and drives them as a user would.
class SyncMigrationViewTest : public ::testing::Test {
 protected:
  // Builds a new page each time and remembers the controller, which toast() reads. The page really
  // has to be shown: isVisible() on a child is false while its window is hidden, and the pairing
  // tests rely on it.
  SyncMigrationView& show(VaultController& c) {
    _controller = &c;
    view = std::make_unique<SyncMigrationView>(
        AppServices{.controller = &c, .filePicker = &picker, .interfaces = &interfaces});
    view->resize(860, 1100);
    view->show();
    return *view;
  }
  // The lookup goes through the whole widget tree and matches both type and object name. A miss is
  // logged with the name but null is still returned, and the helpers below use the result at once,
  // so pass names that the page has.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    T* w = view->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QLineEdit* line(const char* name) const { return find<QLineEdit>(QString::fromLatin1(name)); }
  QPlainTextEdit* area(const char* name) const { return find<QPlainTextEdit>(QString::fromLatin1(name)); }
  QPushButton* button(const char* name) const { return find<QPushButton>(QString::fromLatin1(name)); }
  // An empty text means that there is nothing to report. The tests therefore wait for this to
  // become empty or non-empty instead of looking at the panel's visibility.
  QString notice(const char* name) const { return find<NoticePanel>(QString::fromLatin1(name))->text(); }
  QString chip(const char* name) const { return find<Pill>(QString::fromLatin1(name))->text(); }
  // Events keep running while the condition is polled, which lets the page's pending work go on. A
  // timeout is a fatal failure, but it returns from this helper alone: the test body carries on
  // with its next line.
  static void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(QTest::qWaitFor(done, test::kTaskSafetyLimitMs));
  }
  // No toast and an empty toast read the same here. That is why showToast(QString()) can serve as
  // a reset before waiting for the next message.
  QString toast() const { return _controller->toast().value_or(QString()); }
  // Any notification, the way every controller change arrives.
  static void notify(VaultController& c) { c.showToast(QStringLiteral("tick")); }

  // The file is closed when `f` goes out of scope, so its bytes are written out before the path
  // reaches the picker. Writing to the same name again replaces the content.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  void openBitwardenTab(VaultController& c) { show(c).selectTab(1); }

  // Members are destroyed in reverse order. The page comes after the picker, the interface list
  // and the temporary directory, so it goes away before the objects it was given pointers to, and
  // the guard outlives them all.
  test::HomeGuard homeGuard;
  ScriptedFilePicker picker;
  ScriptedInterfaces interfaces;
  QTemporaryDir files;
  std::unique_ptr<SyncMigrationView> view;
  VaultController* _controller = nullptr;
};

// ---- texts the page builds ----------------------------------------------------------

TEST(SyncPageTexts, PairingQueryEncoding) {
  // Letters and the marks - . _ ~ pass through, a space becomes a plus, and other characters
  // become the percent form of their UTF-8 bytes in upper case: 中 is the three bytes E4 B8 AD. A
  // literal plus must turn into %2B, or it would read back as a space.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("https://relay.example.com/x"), QStringLiteral("https%3A%2F%2Frelay.example.com%2Fx")},
      {QStringLiteral("dev@example.com"), QStringLiteral("dev%40example.com")},
      {QStringLiteral("a-b.c_d~e*f"), QStringLiteral("a-b.c_d~e%2Af")},
      {QStringLiteral("two words"), QStringLiteral("two+words")},
      {QStringLiteral("中"), QStringLiteral("%E4%B8%AD")},
      {QStringLiteral("a+b&c=d#e"), QStringLiteral("a%2Bb%26c%3Dd%23e")},
      {QString(), QString()},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pairingQueryEncode(in), out) << in.toStdString();
}

TEST(SyncPageTexts, LastSyncTime) {
  // Builds the timestamp from local wall-clock time, so the expected texts hold in whatever time
  // zone the test runs, as long as the formatter converts back to local time.
  const auto local = [](int month, int day, int h, int m, int s) {
    return QDateTime(QDate(2025, month, day), QTime(h, m, s)).toSecsSinceEpoch();
  };
  EXPECT_EQ(formatLastSync(std::nullopt), QStringLiteral("尚未同步"));
  // Zero and negative timestamps count as never synced, the same as no value, so the page does not
  // show a date around 1970.
  EXPECT_EQ(formatLastSync(0), QStringLiteral("尚未同步"));
  EXPECT_EQ(formatLastSync(-40), QStringLiteral("尚未同步"));
  // Month and day are written without padding while the time has two digits for each part: 5
  // March, 9:07:03 gives 3/5 09:07:03.
  EXPECT_EQ(formatLastSync(local(3, 5, 9, 7, 3)), QStringLiteral("3/5 09:07:03"));
  EXPECT_EQ(formatLastSync(local(12, 25, 23, 59, 0)), QStringLiteral("12/25 23:59:00"));
}

// ---- sync panel ------------------------------------------------------------------------

TEST_F(SyncMigrationViewTest, ChipsBeforeAnyAccount) {
  RealCoreDevice device;
  VaultController& c = device.open();
  show(c);
  EXPECT_EQ(chip("sync_account_chip"), QStringLiteral("账户: -"));
  EXPECT_EQ(chip("sync_cursor_chip"), QStringLiteral("同步游标: #0"));
  EXPECT_EQ(chip("sync_dirty_chip"), QStringLiteral("待推送变更: 0"));
  EXPECT_EQ(chip("sync_last_chip"), QStringLiteral("上次同步: 尚未同步"));
  // With no relay stored, the hosted address is the actual text of the field and not just its
  // placeholder, so the page can be used without typing one.
  EXPECT_EQ(line("sync_relay_field")->text(), c.hostedRelayUrl());
  EXPECT_EQ(line("sync_relay_field")->placeholderText(), c.hostedRelayUrl());
}

TEST_F(SyncMigrationViewTest, SyncButtonRunsARoundAndTheChipsFollow) {
  // Declared before the device so that it is destroyed after it, and the server is still there for
  // as long as the device lives.
  TestRelay relay;
  // The relay asks for an e-mailed code by default. Switched off, registration goes through
  // without a send-code step.
  relay.setEmailVerificationRequired(false);
  RealCoreDevice device;
  VaultController& c = device.registerOn(relay.baseUrl(), QStringLiteral("dev@example.com"));
  show(c);
  EXPECT_EQ(line("sync_relay_field")->text(), relay.baseUrl());
  EXPECT_EQ(chip("sync_account_chip"), QStringLiteral("账户: dev@example.com"));

  // A change the relay holds and then accepts nothing of: while the round
  // runs the button waits; afterwards the change is still to be pushed.
  const std::string keep = std::to_string(c.syncStatus().cursor);
  relay.script(TestRelay::Route::Push,
               test::TestReply{.status = 200, .body = R"({"accepted":[],"cursor":)" + keep + "}", .held = true});
  // The reply scripted above is held until releaseHeld(), which freezes the round halfway. Its
  // cursor repeats the one read before this item was stored, so the reply moves nothing forward.
  // No button is clicked: storing the item sets off the push.
  runTask(c.putItem(json{{"kind", "secure_note"}, {"title", "Plan"}, {"markdown", "x"}}));
  waitFor([&] { return !relay.server().requestsTo("POST", "/_gorv/sync/push").empty(); });
  QPushButton* sync = button("sync_now_btn");
  // The push has reached the relay and its reply is held, so the round is certainly still running
  // and these checks do not race with its end.
  EXPECT_FALSE(sync->isEnabled());
  EXPECT_EQ(sync->text(), QStringLiteral("正在同步..."));
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("sync_page_syncing"));
  relay.server().releaseHeld();
  test::settle(c);
  // Gives the route back its normal behaviour. This has to come before the click below, or the
  // relay would again accept nothing and the change would stay unpushed.
  relay.reset(TestRelay::Route::Push);
  EXPECT_TRUE(sync->isEnabled());
  EXPECT_EQ(sync->text(), QStringLiteral("立即零知识同步"));
  EXPECT_EQ(chip("sync_dirty_chip"), QStringLiteral("待推送变更: 1"));

  // The button pushes what is left and stores the typed relay, trimmed.
  line("sync_relay_field")->setText(QStringLiteral("  ") + relay.baseUrl() + QStringLiteral("/  "));
  sync->click();
  // Not syncing is also true before the round starts, so it cannot serve as the end condition
  // alone. The count has to fall from 1 to 0 and the success toast has to appear as well.
  waitFor([&] { return !c.syncing() && c.syncStatus().dirtyCount == 0 && c.toast().value_or("").startsWith("零知识同步完成"); });
  // The field held the address with two blanks on either side and a slash at the end. Equality
  // with the base address shows that both are removed before it is stored.
  EXPECT_EQ(c.syncStatus().relayUrl.value_or(QString()), relay.baseUrl());
  EXPECT_EQ(chip("sync_cursor_chip"), QStringLiteral("同步游标: #") + QString::number(c.syncStatus().cursor));
  EXPECT_GT(c.syncStatus().cursor, 0);
  EXPECT_EQ(chip("sync_dirty_chip"), QStringLiteral("待推送变更: 0"));
  EXPECT_EQ(chip("sync_last_chip"), QStringLiteral("上次同步: ") + formatLastSync(c.syncStatus().lastSyncAt));
  // The comparison above would also hold if no time had been recorded, because both sides would
  // then say never. This line rules that out.
  EXPECT_NE(chip("sync_last_chip"), QStringLiteral("上次同步: 尚未同步"));
  EXPECT_EQ(notice("sync_error"), QString());

  // A failed round shows the controller's text; the next good round clears it.
  relay.script(TestRelay::Route::Pull, test::TestReply{.status = 500, .body = "down"});
  sync->click();
  waitFor([&] { return !notice("sync_error").isEmpty() && !c.syncing(); });
  // The text carries the status and the body of the scripted reply, 500 and down, so a user can
  // see what the relay answered.
  EXPECT_EQ(notice("sync_error"), QStringLiteral("Exception: 拉取变更失败 500: down"));
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("sync_page_error"));
  relay.reset(TestRelay::Route::Pull);
  sync->click();
  waitFor([&] { return notice("sync_error").isEmpty() && !c.syncing(); });
}

// The page refills the field on a controller change when three things hold together: it is empty,
// it does not have the focus, and a relay is stored. The steps below break the first two in turn;
// the next test covers the third.
TEST_F(SyncMigrationViewTest, RelayFieldIsRefilledOnlyWhileEmptyAndNotFocused) {
  TestRelay relay;
  relay.setEmailVerificationRequired(false);
  RealCoreDevice device;
  VaultController& c = device.registerOn(relay.baseUrl(), QStringLiteral("dev@example.com"));
  show(c);
  view->activateWindow();
  // A widget reports hasFocus() only in the active window, so the focus steps below mean nothing
  // until activation has gone through.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  QLineEdit* relayField = line("sync_relay_field");

  relayField->clear();
  notify(c);
  EXPECT_EQ(relayField->text(), relay.baseUrl());

  relayField->setText(QStringLiteral("http://typed.example"));
  notify(c);
  EXPECT_EQ(relayField->text(), QStringLiteral("http://typed.example"));

  // Emptied while the user is in the field: left empty for the typing.
  relayField->setFocus();
  ASSERT_TRUE(relayField->hasFocus());
  relayField->clear();
  notify(c);
  EXPECT_EQ(relayField->text(), QString());
  // Moves the focus off the field while it is still empty, so the next notification meets the
  // conditions for a refill.
  button("sync_use_hosted_btn")->setFocus();
  notify(c);
  EXPECT_EQ(relayField->text(), relay.baseUrl());

  button("sync_use_hosted_btn")->click();
  EXPECT_EQ(relayField->text(), c.hostedRelayUrl());
  EXPECT_EQ(c.syncStatus().relayUrl.value_or(QString()), relay.baseUrl());  // nothing stored yet
}

TEST_F(SyncMigrationViewTest, WithoutAStoredRelayAnEmptiedFieldStaysEmpty) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  show(c);
  QLineEdit* relayField = line("sync_relay_field");
  // The hosted address is put in when the page is built. Later refills take the stored relay, and
  // this account has none, which is why the field stays empty further down.
  EXPECT_EQ(relayField->text(), c.hostedRelayUrl());
  // Blanks count as no address: pairing asks for one and produces no link.
  relayField->setText(QStringLiteral("   "));
  button("sync_pairing_btn")->click();
  waitFor([&] { return !toast().isEmpty(); });
  EXPECT_EQ(toast(), QStringLiteral("请先填写同步服务地址（推荐官方中继 ") + c.hostedRelayUrl() + QStringLiteral("）"));
  EXPECT_EQ(view->pairingLink(), std::nullopt);
  relayField->clear();
  notify(c);
  EXPECT_EQ(relayField->text(), QString());

  // Syncing with nothing to sync to: the controller's message.
  button("sync_now_btn")->click();
  waitFor([&] { return !notice("sync_error").isEmpty(); });
  EXPECT_EQ(notice("sync_error"), QStringLiteral("请先填写同步服务器地址（例如官方中继 ") + c.hostedRelayUrl() + QStringLiteral("）"));
}

// Runs one page through a table of interface lists. The address is chosen by its place in the
// list, not by which private range it belongs to.
TEST_F(SyncMigrationViewTest, LanPickTakesTheFirstUsableIPv4Address) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  show(c);
  const QString none = QStringLiteral("未检测到局域网 IPv4，请手动输入主机 IP");
  struct Case {
    const char* what;
    QStringList addresses;
    bool fail;
    QString field;  // empty: unchanged
    QString toast;
  };
  const std::vector<Case> cases = {
      {"first usable in system order",
       {"127.0.0.1", "::1", "fe80::1", "169.254.10.2", "192.168.1.20", "10.0.0.7"},
       false,
       QStringLiteral("http://192.168.1.20:4789"),
       {}},
      {"any loopback address", {"127.8.0.1", "10.1.2.3"}, false, QStringLiteral("http://10.1.2.3:4789"), {}},
      {"only link-local", {"127.0.0.1", "169.254.3.4"}, false, {}, none},
      {"only IPv6", {"2001:db8::5"}, false, {}, none},
      {"nothing at all", {}, false, {}, none},
      {"the system refuses", {}, true, {}, QStringLiteral("无法枚举网卡，请手动输入 http://<主机IP>:4789")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    interfaces.list.clear();
    for (const QString& a : k.addresses) interfaces.list.append(QHostAddress(a));
    interfaces.fail = k.fail;
    // A known text in the field and an empty toast before each click, so that leftovers from the
    // previous case cannot pass for this one's result.
    line("sync_relay_field")->setText(QStringLiteral("http://before"));
    c.showToast(QString());
    button("sync_use_lan_btn")->click();
    // There is no wait after the click: the pick has to be done by the time click() returns. A
    // successful pick shows no toast, hence the empty expectation in those cases.
    EXPECT_EQ(line("sync_relay_field")->text(), k.field.isEmpty() ? QStringLiteral("http://before") : k.field);
    EXPECT_EQ(toast(), k.toast);
  }
}

// ---- pairing ---------------------------------------------------------------------------

class PairingTest : public SyncMigrationViewTest {
 protected:
  // Opens the account before a page exists, so a test can still change the controller's state
  // before show(). The key is copied now because one of the tests dismisses the banner and then
  // has to type it. A fatal failure here keeps the test body from running.
  void SetUp() override {
    VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
    _controller = &c;
    ASSERT_TRUE(c.newSecretKey().has_value());
    secretKey = *c.newSecretKey();
  }
  // The QR code as the core's image decoder reads it.
  QStringList readQr() {
    // Takes the pixels the widget really paints, so the check covers the drawing of the code as
    // well as its content. A second call overwrites the first image.
    const QString png = files.filePath(QStringLiteral("qr.png"));
    EXPECT_TRUE(find(QStringLiteral("sync_pairing_qr"))->grab().save(png));
    return runTask(_controller->decodeQrImageFile(png));
  }
  RealCoreDevice device;
  QString secretKey;
};

TEST_F(PairingTest, AKnownKeyGivesTheCoresLinkAsAReadableQrCode) {
  VaultController& c = *_controller;
  show(c);
  // The controller still holds the new key, so the page has no need to ask for it.
  EXPECT_FALSE(find(QStringLiteral("sync_pairing_secret_field"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("sync_pairing_qr"))->isVisible());
  line("sync_relay_field")->setText(QStringLiteral(" https://relay.example.com/ "));
  button("sync_pairing_btn")->click();
  waitFor([&] { return view->pairingLink().has_value(); });
  const QString link = *view->pairingLink();
  // The relay address loses its blanks and final slash and is then encoded, as is the e-mail,
  // where @ becomes %40. The secret key follows the # as it stands.
  EXPECT_EQ(link, QStringLiteral("holdmeresync://pair?relay=https%3A%2F%2Frelay.example.com&email=dev%40example.com#") + secretKey);
  EXPECT_TRUE(find(QStringLiteral("sync_pairing_qr"))->isVisible());
  EXPECT_EQ(find(QStringLiteral("sync_pairing_qr"))->size(), QSize(210, 210));
  EXPECT_EQ(readQr(), QStringList{link});

  button("sync_pairing_copy_btn")->click();
  waitFor([&] { return QApplication::clipboard()->text() == link; });
  EXPECT_EQ(toast(), QStringLiteral("设备配对链接已复制 · 30 秒后自动清空剪贴板"));
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("sync_page_pairing"));
}

TEST_F(PairingTest, ATypedKeyIsCheckedByTheCoreAndARejectedOneKeepsThePreviousLink) {
  VaultController& c = *_controller;
  // After this the page can no longer take the key from the controller. It shows the key field and
  // refuses to pair until something is typed there.
  c.dismissNewSecretKeyBanner();
  show(c);
  auto* keyField = find<QWidget>(QStringLiteral("sync_pairing_secret_field"));
  EXPECT_TRUE(keyField->isVisible());
  EXPECT_EQ(line("sync_pairing_secret_field")->echoMode(), QLineEdit::Password);
  line("sync_relay_field")->setText(QStringLiteral("http://192.168.1.20:4789"));

  // No key at all.
  button("sync_pairing_btn")->click();
  waitFor([&] { return !toast().isEmpty(); });
  EXPECT_EQ(toast(), QStringLiteral("请在下方输入本账号 SecretKey (GR1-...) 生成配对码"));
  EXPECT_EQ(view->pairingLink(), std::nullopt);

  line("sync_pairing_secret_field")->setText(QStringLiteral("  ") + secretKey + QStringLiteral("  "));
  button("sync_pairing_btn")->click();
  waitFor([&] { return view->pairingLink().has_value(); });
  const QString link = *view->pairingLink();
  EXPECT_EQ(link, QStringLiteral("holdmeresync://pair?relay=http%3A%2F%2F192.168.1.20%3A4789&email=dev%40example.com#") + secretKey);
  EXPECT_EQ(readQr(), QStringList{link});

  // A key the core refuses: no new link, the shown one stays.
  c.showToast(QString());
  line("sync_pairing_secret_field")->setText(QStringLiteral("GR1-NOT-A-KEY"));
  // The relay changes along with the key. If the page rebuilt the link in spite of the refusal,
  // the new address would show up in it and the comparison below would fail.
  line("sync_relay_field")->setText(QStringLiteral("http://10.0.0.9:4789"));
  button("sync_pairing_btn")->click();
  // The message for a refused key is the same as for a missing one, so this wait works only
  // because the toast was emptied first.
  waitFor([&] { return !toast().isEmpty(); });
  EXPECT_EQ(toast(), QStringLiteral("请在下方输入本账号 SecretKey (GR1-...) 生成配对码"));
  EXPECT_EQ(view->pairingLink(), link);
  EXPECT_EQ(readQr(), QStringList{link});
}

// ---- Bitwarden -------------------------------------------------------------------------

TEST_F(SyncMigrationViewTest, PickedFilesArePreviewedOrRefusedBeforeReading) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  openBitwardenTab(c);
  const QString sparse = writeFile(QStringLiteral("huge.json"), {});
  // One byte above the limit, reached by resizing instead of writing. The file has to be refused
  // for its size, with the field left as it was.
  ASSERT_TRUE(QFile::resize(sparse, kPickedFileMaxBytes + 1));
  struct Case {
    const char* what;
    std::optional<QString> path;
    QString content;  // the content field afterwards
    QString error;    // "*": the core's own text
  };
  const QString kept = QStringLiteral("kept text");
  // An export made on Windows, large enough to go into the field in pieces,
  // with a line break across the end of the first piece: the field must end
  // up as it would with the whole text set at once.
  const QString head = QStringLiteral(R"({"encrypted":false,"folders":[],"items":[)");
  QString large = head;
  // The filler is made of two-character breaks, so a carriage return sits at even distances from
  // where it starts. The head has 41 characters: with a piece of 100, 99 - 41 = 58 is even and
  // index 99 gets one. With a piece of 101, 100 - 41 = 59 is odd, and the added space moves the
  // start to 42, leaving 58.
  if ((SyncMigrationView::kContentPiece - 1 - head.size()) % 2 != 0) large += QLatin1Char(' ');
  while (large.size() < 3 * SyncMigrationView::kContentPiece) large += QStringLiteral("\r\n");
  // Appends the items and the closing brackets of the plain export. White space after the opening
  // bracket is valid JSON, so the padded text still holds the same two items.
  large += QString::fromLatin1(kPlainExport).mid(head.size());
  // Guards the setup: without a carriage return as the last character of the first piece, the case
  // would pass without testing a split break.
  ASSERT_EQ(large.at(SyncMigrationView::kContentPiece - 1), QLatin1Char('\r'));
  QPlainTextEdit wholeAtOnce;
  // The expected text comes from the same kind of widget, because it turns each CR LF pair into a
  // single line break and the raw string would not match. A pair wrongly handled across two pieces
  // would show up as an extra break.
  wholeAtOnce.setPlainText(large);
  // Refusals by size or encoding happen before the text is taken over, so the field keeps its old
  // content. The last case is readable text that is no export: it does land in the field, and the
  // error follows from parsing it.
  const std::vector<Case> cases = {
      {"a large export", writeFile(QStringLiteral("large.json"), large.toUtf8()), wholeAtOnce.toPlainText(), {}},
      {"cancelled", std::nullopt, kept, {}},
      {"plain export", writeFile(QStringLiteral("plain.json"), kPlainExport), QString::fromLatin1(kPlainExport), {}},
      {"not UTF-8", writeFile(QStringLiteral("latin1.csv"), "name\ncaf\xe9\n"), kept, QString::fromUtf8(kPickedFileNotUtf8Message)},
      {"larger than the limit", sparse, kept, QString::fromUtf8(kPickedFileTooLargeMessage)},
      {"not an export", writeFile(QStringLiteral("x.json"), "[1,2]"), QStringLiteral("[1,2]"), QStringLiteral("*")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    area("bw_content_field")->setPlainText(kept);
    // A marker that the pick has to replace. It also shows that a cancelled dialog clears an older
    // error, since that case expects an empty notice.
    find<NoticePanel>(QStringLiteral("bw_error"))->setText(QStringLiteral("earlier"));
    picker.next = k.path;
    button("bw_pick_file_btn")->click();
    const bool plain = k.path && k.error.isEmpty();
    // What ends the wait depends on the case: a summary for a usable export, an error text for a
    // refused file, and for a cancelled dialog just the disappearance of the marker.
    waitFor([&] {
      const QString error = notice("bw_error");
      if (error == QStringLiteral("earlier")) return false;
      if (plain) return !notice("bw_preview_summary").isEmpty();
      return k.error.isEmpty() || !error.isEmpty();
    });
    EXPECT_EQ(picker.lastFilter, QStringLiteral("Bitwarden 导出文件"));
    EXPECT_EQ(picker.lastExtensions, (QStringList{QStringLiteral("json"), QStringLiteral("csv")}));
    EXPECT_EQ(area("bw_content_field")->toPlainText(), k.content);
    EXPECT_FALSE(area("bw_content_field")->isReadOnly());
    // For the starred case the wait has already shown that there is an error. Its wording belongs
    // to the core and is not pinned here.
    if (k.error != QStringLiteral("*")) {
      EXPECT_EQ(notice("bw_error"), k.error);
    }
    if (plain) {
      const QString summary = notice("bw_preview_summary");
      EXPECT_TRUE(summary.startsWith(QStringLiteral("格式: "))) << summary.toStdString();
      // The counts match the plain export: two entries, one login without 2FA and one note. The
      // large file must give the same result. The format name between the two checked ends is left
      // open.
      EXPECT_TRUE(summary.endsWith(QStringLiteral(" · 共 2 条（网页登录 1 · 含 2FA 0 · 安全笔记 1 · SSH 0）"))) << summary.toStdString();
    }
  }
  EXPECT_TRUE(c.allItems().isEmpty());  // previews store nothing
}

TEST_F(SyncMigrationViewTest, AProtectedExportNeedsItsPassword) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  openBitwardenTab(c);
  const json fixture = protectedFixture();
  // The export is written out again from the parsed fixture. This one string goes into the file
  // and is compared with the field later, so the layout of the fixture file plays no part.
  const QString exportText = QString::fromStdString(fixture["cases"]["pbkdf2"]["export"].dump());
  const QString password = QString::fromStdString(fixture["password"].get<std::string>());
  picker.next = writeFile(QStringLiteral("protected.json"), exportText.toUtf8());
  button("bw_pick_file_btn")->click();
  waitFor([&] { return !notice("bw_needs_password").isEmpty(); });
  EXPECT_EQ(notice("bw_needs_password"),
            QStringLiteral("检测到受密码保护的 Bitwarden 加密备份，请在上方填写导出密码后点击「解析预览」或直接导入。"));
  EXPECT_EQ(notice("bw_preview_summary"), QString());

  // Blanks are no password: the same request for one.
  line("bw_password_field")->setText(QStringLiteral("   "));
  button("bw_preview_btn")->click();
  waitFor([&] { return !notice("bw_needs_password").isEmpty(); });

  line("bw_password_field")->setText(QStringLiteral("wrong horse"));
  button("bw_preview_btn")->click();
  waitFor([&] { return !notice("bw_error").isEmpty(); });
  const QString wrong = notice("bw_error");
  // With a password given, a wrong one counts as an error and no longer as a request for a
  // password, so the two notices do not show together.
  EXPECT_EQ(notice("bw_needs_password"), QString());
  // A failed import keeps both fields and shows the same text.
  button("bw_import_btn")->click();
  waitFor([&] { return !c.busy() && !notice("bw_error").isEmpty(); });
  EXPECT_EQ(notice("bw_error"), wrong);
  EXPECT_EQ(area("bw_content_field")->toPlainText(), exportText);
  EXPECT_EQ(line("bw_password_field")->text(), QStringLiteral("wrong horse"));

  line("bw_password_field")->setText(password);
  button("bw_preview_btn")->click();
  waitFor([&] { return !notice("bw_preview_summary").isEmpty(); });
  EXPECT_EQ(notice("bw_error"), QString());
  button("bw_import_btn")->click();
  // An emptied content field is the sign of a finished import, as the failed attempt above left it
  // filled. The password goes with it while the summary stays for the user to read.
  waitFor([&] { return !c.busy() && area("bw_content_field")->toPlainText().isEmpty(); });
  EXPECT_EQ(line("bw_password_field")->text(), QString());
  EXPECT_FALSE(notice("bw_preview_summary").isEmpty());
  EXPECT_FALSE(c.allItems().isEmpty());
  // With the content gone there is nothing left to preview or import, so both buttons are off
  // again.
  EXPECT_FALSE(button("bw_preview_btn")->isEnabled());
  EXPECT_FALSE(button("bw_import_btn")->isEnabled());
}

TEST_F(SyncMigrationViewTest, TheDemoExportPreviewsAndImports) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  openBitwardenTab(c);
  EXPECT_FALSE(button("bw_preview_btn")->isEnabled());
  EXPECT_FALSE(button("bw_import_btn")->isEnabled());
  button("bw_demo_btn")->click();
  // The text is in the field as soon as the click returns, while the preview arrives later and has
  // to be waited for.
  EXPECT_EQ(area("bw_content_field")->toPlainText(),
            QStringLiteral(R"({"encrypted":false,"folders":[{"id":"f_prod","name":"Production"}],"items":[)"
                           R"({"type":1,"name":"Vercel Dashboard","folderId":"f_prod","favorite":true,"login":{)"
                           R"("username":"dev.ops@example.com","password":"Moving-Along-Notebooks#58134",)"
                           R"("uris":[{"uri":"https://vercel.com/dashboard","match":0}],)"
                           R"("totp":"otpauth://totp/Vercel:dev.ops%40example.com?secret=QRTMZ7KWNA4LVCYD&issuer=Vercel"}},)"
                           R"({"type":2,"name":"Bitwarden 紧急恢复备忘","notes":"已无损迁移自 Bitwarden 备份"}]})"));
  waitFor([&] { return !notice("bw_preview_summary").isEmpty(); });
  // The 2FA count is part of the login count: the one login carries a TOTP secret, so the total is
  // 2 and not 3.
  EXPECT_TRUE(notice("bw_preview_summary").endsWith(QStringLiteral(" · 共 2 条（网页登录 1 · 含 2FA 1 · 安全笔记 1 · SSH 0）")))
      << notice("bw_preview_summary").toStdString();
  EXPECT_TRUE(button("bw_preview_btn")->isEnabled());
  EXPECT_TRUE(button("bw_import_btn")->isEnabled());
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("sync_page_bitwarden"));

  button("bw_import_btn")->click();
  waitFor([&] { return !c.busy() && area("bw_content_field")->toPlainText().isEmpty(); });
  EXPECT_EQ(toast(), QStringLiteral("已从 Bitwarden 迁移 2 条凭证（含 1 条 2FA）"));
  EXPECT_EQ(notice("bw_error"), QString());
  EXPECT_FALSE(notice("bw_preview_summary").isEmpty());
  EXPECT_EQ(c.allItems().size(), 2);
  // The TOTP entry is the imported login itself, listed again by its code, not a third item.
  EXPECT_EQ(c.totpItems().size(), 1);
}

// ---- tabs ------------------------------------------------------------------------------

TEST_F(SyncMigrationViewTest, TabsKeepTheirFieldsButTheRepositoriesTabStartsAfresh) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  show(c);
  auto* tabs = find<SegmentedControl>(QStringLiteral("sync_tabs"));
  line("sync_relay_field")->setText(QStringLiteral("http://typed"));
  tabs->segment(1)->click();
  EXPECT_EQ(view->currentTab(), 1);
  area("bw_content_field")->setPlainText(QStringLiteral("pasted"));
  tabs->segment(2)->click();
  ASSERT_NE(view->reposTab(), nullptr);
  // A QPointer turns null when its widget is deleted. The check after switching away runs without
  // returning to the event loop, so the view has to be gone when the click returns; a deferred
  // deletion would still leave it alive there.
  QPointer<ReposShareView> first = view->reposTab();
  first->findChild<QLineEdit*>(QStringLiteral("direct_send_email_field"))->setText(QStringLiteral("ops@example.com"));
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("sync_page_repos_tab"));
  tabs->segment(0)->click();
  EXPECT_EQ(line("sync_relay_field")->text(), QStringLiteral("http://typed"));
  EXPECT_TRUE(first.isNull());
  tabs->segment(1)->click();
  EXPECT_EQ(area("bw_content_field")->toPlainText(), QStringLiteral("pasted"));
  tabs->segment(2)->click();
  ASSERT_NE(view->reposTab(), nullptr);
  // The address typed earlier must not come back, since this is a newly built view.
  EXPECT_EQ(view->reposTab()->findChild<QLineEdit*>(QStringLiteral("direct_send_email_field"))->text(), QString());
  tabs->segment(0)->click();
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("sync_page_sync_tab"));
}

// Every tab keeps its cards off the window's edge by the page margin, as the
// other pages' scrolling columns do, and the tabs sit at that margin too.
TEST_F(SyncMigrationViewTest, EveryTabKeepsThePageMargin) {
  RealCoreDevice device;
  VaultController& c = device.createLocal(QStringLiteral("dev@example.com"));
  show(c);
  // Lets pending layout work run before positions are read. The same is needed after each tab
  // change below.
  QCoreApplication::processEvents();
  auto* tabs = find<SegmentedControl>(QStringLiteral("sync_tabs"));
  EXPECT_EQ(tabs->mapTo(view.get(), QPoint(0, 0)), QPoint(kPageMargin, kPageMargin));
  for (const int tab : {0, 1, 2}) {
    SCOPED_TRACE(tab);
    view->selectTab(tab);
    QCoreApplication::processEvents();
    int shown = 0;
    for (const Card* card : view->findChildren<Card*>()) {
      // Cards of the other tabs stay in the widget tree, and their positions say nothing about the
      // tab being checked.
      if (!card->isVisibleTo(view.get())) continue;
      const QRect box(card->mapTo(view.get(), QPoint(0, 0)), card->size());
      EXPECT_EQ(box.left(), kPageMargin);
      // QRect::right() is left + width - 1, hence the + 1. In a page 860 wide with a margin of m,
      // a card that fills the column has right() = 859 - m, which gives exactly 860 - m.
      EXPECT_LE(box.right() + 1, view->width() - kPageMargin);
      ++shown;
    }
    // Without this a tab with no visible card would pass, because the loop would have checked
    // nothing.
    EXPECT_GT(shown, 0);
  }
}

}  // namespace
}  // namespace gorv::app
