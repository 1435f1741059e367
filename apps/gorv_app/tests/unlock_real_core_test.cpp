// The unlock screen, the reset sheet and the QR scanner sheet on the real
// core in a temporary HOME with the loopback relay: a local vault created,
// locked and unlocked with a typed key, the core's own strength verdict, a
// relay registration with an e-mailed code, a second device joining through
// a pasted pairing link, a reset that frees the address, and the core's text
// for a picture without a code.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "screens/password_strength_meter.h"
#include "screens/sheets.h"
#include "screens/unlock/unlock_screen.h"
#include "support/controller_fixture.h"
#include "support/fake_platform.h"
#include "support/screen_support.h"
#include "support/test_daemon.h"
#include "support/test_relay.h"
#include "widgets/fields.h"
#include "widgets/panels.h"
#include "widgets/segmented.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::named;
using test::runTask;
using test::shown;
using test::spinUntil;

// Plays the unlock screen against a controller that loads the core library at GORV_FFI_PATH, with
// a test relay and a test daemon to answer it. showScreen() builds the window, type() and submit()
// act for the user, and settle() spins until the controller and the relay probe are idle. Tests
// that need an account begin with registerOnRelay(), which leaves the vault unlocked. The
// controller outlives the window, so a test can lock the vault and show a new screen on it, or ask
// for a new controller that starts from the files in HOME.
constexpr const char* kPassword = "Quiet-Harbor-Lantern-42!";

// Owns the relay, the daemon and the fake platform parts for one test. They are declared before
// window, so they still exist when the window is destroyed.
class RealCoreScreens : public test::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // Both addresses are set before any controller is made: the registration form then starts with
    // the test relay, and the daemon address is read from the preferences file.
    hostedRelayUrl = relay.baseUrl();
    writePrefs(QByteArray::fromStdString(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump()));
  }
  void TearDown() override {
    // The screen holds a plain pointer to the controller, so the window goes first and pending
    // deletions run before the base class clears up.
    window.reset();
    test::flushEvents();
    ControllerFixture::TearDown();
  }

  // The app as the root shows it while locked: a started controller and a
  // fresh unlock screen (the root builds a new one after every lock).
  UnlockScreen& showScreen(bool restartController = false) {
    // The old screen must be gone before the controller is replaced below, because it points to
    // that controller.
    window.reset();
    test::flushEvents();
    // The first call makes a controller even without the flag. Later calls keep it, and with it
    // the state it has in memory, unless a restart is asked for.
    if (restartController || !controller) {
      makeController(GORV_FFI_PATH);
      runTask(controller->initialize());
      EXPECT_EQ(controller->errorMessage(), std::nullopt);
    }
    window = std::make_unique<QWidget>();
    window->resize(1000, 780);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new UnlockScreen(AppServices{controller.get(), &picker, &camera}, window.get());
    layout->addWidget(screen);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    return *screen;
  }
  // Waits for two separate things: the controller's commands and the relay probe, whose button
  // reads 检测中 while it runs. Without a probe button only the controller counts. Events are flushed
  // before the wait so that queued work can start, and after it so that results can reach the
  // widgets.
  void settle() {
    test::flushEvents();
    EXPECT_TRUE(spinUntil([&] {
      const auto* probe = window->findChild<QPushButton*>(QStringLiteral("register_probe_btn"));
      return !controller->busy() && (probe == nullptr || probe->text() != QStringLiteral("检测中"));
    }));
    test::flushEvents();
  }
  // Looks through the whole window, so fields of a sheet opened over the screen are found as well.
  QLineEdit* edit(const char* name) { return named<QLineEdit>(window.get(), name); }
  QPushButton* button(const char* name) { return named<QPushButton>(window.get(), name); }
  void type(const char* name, const QString& text) {
    // Key clicks add to the text already there, so a prefilled field is emptied first.
    edit(name)->clear();
    QTest::keyClicks(edit(name), text);  // ASCII only here
  }
  void submit() {
    button("unlock_submit_button")->click();
    settle();
  }
  // A hidden panel counts as no error, so an empty string is the expected value after a success.
  QString error() {
    auto* panel = named<NoticePanel>(screen, "unlock_error");
    return shown(panel) ? panel->text() : QString();
  }
  // Registers through the screen on the relay with the code it mails.
  void registerOnRelay(const QString& email) {
    showScreen();
    type("unlock_email_field", email);
    button("register_send_code_btn")->click();
    // The code is taken straight from the relay, which stands for the mailbox. It is looked up by
    // address and purpose, so a "register" code is not found under "reset_account".
    ASSERT_TRUE(spinUntil([&] { return relay.verificationCode(email.toStdString(), "register").has_value(); }));
    settle();
    type("unlock_master_field", QString::fromLatin1(kPassword));
    type("unlock_confirm_field", QString::fromLatin1(kPassword));
    named<CodeField>(window.get(), "register_code_field")
        ->setText(QString::fromStdString(*relay.verificationCode(email.toStdString(), "register")));
    submit();
    // A failed ASSERT leaves this helper and not the calling test, so what follows in the test
    // still runs.
    ASSERT_EQ(error(), QString());
    ASSERT_TRUE(controller->status().unlocked);
  }

  test::TestRelay relay;
  test::TestDaemon daemon;
  test::FakeFilePicker picker;
  test::FakeCameraScanner camera;
  std::unique_ptr<QWidget> window;
  // Owned by window through Qt's parent link; it must not be used between a reset of window and
  // the next showScreen().
  UnlockScreen* screen = nullptr;
};

TEST_F(RealCoreScreens, ALocalVaultIsCreatedLockedAndUnlockedWithATypedKey) {
  showScreen();
  named<Switch>(screen, "register_cloud_switch")->click();
  settle();
  type("unlock_email_field", QStringLiteral("me@example.com"));
  type("unlock_master_field", QString::fromLatin1(kPassword));
  type("unlock_confirm_field", QString::fromLatin1(kPassword));
  submit();
  ASSERT_EQ(error(), QString());
  ASSERT_TRUE(controller->status().unlocked);
  const QString key = controller->newSecretKey().value_or(QString());
  ASSERT_TRUE(key.startsWith(QStringLiteral("GR1-")));
  EXPECT_EQ(keychainValue(), key);

  // Locked with the key remembered: the note stands for the field.
  runTask(controller->lock());
  showScreen();
  EXPECT_FALSE(shown(edit("unlock_secret_key_field")));
  type("unlock_master_field", QStringLiteral("not the password"));
  submit();
  EXPECT_FALSE(controller->status().unlocked);
  EXPECT_FALSE(error().isEmpty()) << "the core's refusal shows";

  // A restart without the remembered key: the key is typed.
  runTask(controller->lock());
  // Both steps are needed for a device that has forgotten the key: the store is emptied, and a new
  // controller starts without anything the old one had loaded.
  keychain->items.clear();
  showScreen(true);
  ASSERT_TRUE(shown(edit("unlock_secret_key_field")));
  type("unlock_master_field", QString::fromLatin1(kPassword));
  submit();
  EXPECT_EQ(error(), QStringLiteral("此设备未保存 SecretKey，请粘贴 GR1-... 密钥"));
  // Spaces on both sides of the key check that it is trimmed before use.
  type("unlock_secret_key_field", QStringLiteral("  ") + key + QStringLiteral(" "));
  submit();
  EXPECT_EQ(error(), QString());
  EXPECT_TRUE(controller->status().unlocked);
}

TEST_F(RealCoreScreens, AWeakPasswordIsRefusedWithTheCoresOwnLabel) {
  showScreen();
  named<Switch>(screen, "register_cloud_switch")->click();
  settle();
  type("unlock_email_field", QStringLiteral("me@example.com"));
  type("unlock_master_field", QStringLiteral("password1"));
  type("unlock_confirm_field", QStringLiteral("password1"));
  // Gives the strength meter time to receive its report, which the checks below read and the
  // refusal quotes.
  settle();
  const auto* meter = named<PasswordStrengthMeter>(screen, "password_strength_meter");
  ASSERT_TRUE(meter->latestReport().has_value());
  ASSERT_FALSE(meter->latestReport()->meetsMasterPolicy);
  EXPECT_TRUE(meter->isVisible());
  submit();
  // The label is taken from the report and not written out, so the test holds whatever word the
  // core uses.
  EXPECT_EQ(error(), QStringLiteral("主密码强度不足（当前 ") + meter->latestReport()->label +
                         QStringLiteral("），请混合大小写字母、数字或随机词组"));
  EXPECT_FALSE(controller->status().initialized);
}

TEST_F(RealCoreScreens, RegisteringOnTheRelayWithTheMailedCode) {
  registerOnRelay(QStringLiteral("new@example.com"));
  EXPECT_TRUE(relay.hasAccount("new@example.com"));
  EXPECT_EQ(controller->syncStatus().relayUrl, relay.baseUrl());
}

TEST_F(RealCoreScreens, ASecondDeviceJoinsThroughAPastedPairingLink) {
  registerOnRelay(QStringLiteral("pair@example.com"));
  const std::optional<QString> link = runTask(controller->buildSyncPairingUri(relay.baseUrl()));
  ASSERT_TRUE(link.has_value());

  // The second device: its own HOME and secure store.
  window.reset();
  test::flushEvents();
  // The first device's controller has to be gone before HOME changes. The new HOME needs a
  // preferences file of its own, since SetUp() wrote one in the first HOME only.
  controller.reset();
  QTemporaryDir secondHome;
  qputenv("HOME", secondHome.path().toLocal8Bit());
  QDir().mkpath(secondHome.path() + QStringLiteral("/.holdmere"));
  QFile prefs(secondHome.path() + QStringLiteral("/.holdmere/holdmere_prefs.json"));
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  prefs.write(QByteArray::fromStdString(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump()));
  prefs.close();
  // A new state object rather than an emptied one, so the second device shares nothing with the
  // first one's store.
  keychain = std::make_shared<test::MemorySecretStoreState>();
  showScreen(true);
  // Proves that the new HOME is in use; with the first one the registered vault would be found.
  ASSERT_FALSE(controller->status().initialized);

  named<SegmentedControl>(screen, "unlock_mode_segment")->segment(1)->click();
  button("join_scan_pairing_btn")->click();
  test::flushEvents();
  edit("qr_paste_field")->setText(*link);
  button("qr_confirm_btn")->click();
  // A filled key field is the sign that the link has been parsed; the relay and e-mail fields are
  // read after that.
  ASSERT_TRUE(spinUntil([&] { return !edit("join_secret_key_field")->text().isEmpty(); }));
  EXPECT_EQ(edit("join_relay_field")->text(), relay.baseUrl());
  // Types the address only where the link left it empty, so the test does not depend on the link
  // carrying one.
  if (edit("unlock_email_field")->text().isEmpty()) type("unlock_email_field", QStringLiteral("pair@example.com"));
  type("unlock_master_field", QString::fromLatin1(kPassword));
  submit();
  EXPECT_EQ(error(), QString());
  EXPECT_TRUE(controller->status().unlocked);
  EXPECT_TRUE(keychainValue().has_value());
}

TEST_F(RealCoreScreens, AResetThroughTheSheetFreesTheAddress) {
  registerOnRelay(QStringLiteral("gone@example.com"));
  runTask(controller->lock());
  showScreen();
  button("unlock_forgot_password_btn")->click();
  test::flushEvents();
  ASSERT_TRUE(named<Switch>(window.get(), "reset_cloud_switch")->isChecked());
  EXPECT_EQ(edit("reset_email_field")->text(), QStringLiteral("gone@example.com"));
  EXPECT_EQ(edit("reset_relay_field")->text(), relay.baseUrl());
  button("reset_send_code_btn")->click();
  ASSERT_TRUE(spinUntil([&] { return relay.verificationCode("gone@example.com", "reset_account").has_value(); }));
  named<CodeField>(window.get(), "reset_code_field")
      ->setText(QString::fromStdString(*relay.verificationCode("gone@example.com", "reset_account")));
  named<QCheckBox>(window.get(), "reset_confirm_checkbox")->click();
  button("reset_submit_btn")->click();
  // The sheet's relay field leaving the window is the sign that the reset went through and the
  // sheet closed.
  ASSERT_TRUE(spinUntil([&] { return window->findChild<QLineEdit*>(QStringLiteral("reset_relay_field")) == nullptr; }));
  settle();
  // The reset has to clear three places: the local vault, the account on the relay and the saved
  // key.
  EXPECT_FALSE(controller->status().initialized);
  EXPECT_FALSE(relay.hasAccount("gone@example.com"));
  EXPECT_EQ(keychainValue(), std::nullopt);
  // The same screen now offers a new registration.
  EXPECT_EQ(named<QLabel>(screen, "unlock_title")->text(), QStringLiteral("注册 / 初始化 Holdmere"));
}

TEST_F(RealCoreScreens, APictureWithoutACodeShowsTheCoresMessage) {
  showScreen();
  QImage blank(64, 64, QImage::Format_Grayscale8);
  blank.fill(Qt::white);
  const QString path = home.path() + QStringLiteral("/blank.png");
  ASSERT_TRUE(blank.save(path));
  // The picture is queued before the button that asks for a file is pressed.
  picker.queue(path);
  // Keeps the sheet's task running while the test works its buttons; the result is read after the
  // cancel.
  test::Started<std::optional<QString>> scan(
      showQrScannerSheet(window.get(), AppServices{controller.get(), &picker, &camera}, QStringLiteral("t"), QStringLiteral("s")));
  test::flushEvents();
  button("qr_image_btn")->click();
  // The button becoming enabled again marks the end of the decoding, so the error text can be
  // read.
  ASSERT_TRUE(spinUntil([&] { return button("qr_image_btn")->isEnabled(); }));
  EXPECT_EQ(named<NoticePanel>(window.get(), "qr_error")->text(), QStringLiteral("未在图片中识别到有效二维码"));
  button("qr_cancel_btn")->click();
  EXPECT_EQ(scan.result(), std::nullopt);
}

}  // namespace
}  // namespace gorv::app
