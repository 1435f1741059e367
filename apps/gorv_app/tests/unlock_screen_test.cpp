// The unlock and registration screen against the scripted core and the
// loopback relay: what each mode shows, every check in its order with its
// text, the code cooldown on the hand-driven clock, the relay probe, the
// pairing-link scan, the reset sheet's starting values, and the decisions on
// busy Enter, the remembered key, locking, a missing core and a refusing
// secure store.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_core.h"
#include "screens/unlock/unlock_screen.h"
#include "support/screen_fixture.h"
#include "widgets/busy.h"
#include "widgets/fields.h"
#include "widgets/panels.h"
#include "widgets/segmented.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::errorReply;
using test::named;
using test::okReply;
using test::runTask;
using test::shown;
using test::spinUntil;
using test::statusReply;
using test::TestRelay;
using test::TestReply;

// Builds an UnlockScreen on a controller with scripted core replies and a relay that runs inside
// the test, then types, clicks and reads the texts that result. open() starts a controller on a
// given status and shows a screen; settle() waits until the controller and the relay probe are
// idle. Many tests are tables whose cases each open a new screen, with the replies scripted before
// the step that asks for them. Where a request must or must not go out, the test counts it in the
// core's command log or at the relay.
const std::string kNoAccount = statusReply(false, false);
// An account exists and the vault is closed. The 7 is the item count that the header test expects
// as "7 项".
const std::string kLocked = statusReply(true, false, "dev@example.com", 7);
const std::string kUnlocked = statusReply(true, true, "dev@example.com", 7);

// The reply is fixed and need not fit the typed text: the case with seven CJK characters gets this
// verdict and is still refused for its length, which shows that the length check does not rest on
// the core's report.
const std::string kStrong = okReply({{"score", 4},
                                     {"label", "极强"},
                                     {"crack_time_display", "centuries"},
                                     {"suggestions", json::array()},
                                     {"char_count", 20},
                                     {"meets_master_policy", true}});
// Its label 弱 is the word that the refusal quotes in brackets.
const std::string kWeak = okReply({{"score", 1},
                                   {"label", "弱"},
                                   {"crack_time_display", "minutes"},
                                   {"suggestions", json::array({"加长"})},
                                   {"char_count", 8},
                                   {"meets_master_policy", false}});

// Its rating here comes from the scripted reply. What counts in these tests is that it has more
// than 8 characters and whether the confirmation equals it.
constexpr const char* kGoodPassword = "Quiet-Harbor-Lantern-42!";

// The members are public because the case tables hold lambdas that take an UnlockScreenTest&. A
// TEST_F body belongs to a derived class, and C++ does not let it reach protected members through
// a reference to the base.
class UnlockScreenTest : public test::ScreenFixture {
 public:
  void SetUp() override {
    ScreenFixture::SetUp();
    // A good verdict is the default, so a test that is not about strength need not script one;
    // later replies replace it.
    reply("check_password_strength", kStrong);
  }

  // A controller with this status and the screen in a shown window; waits
  // for the first-frame probe when it runs.
  UnlockScreen& open(const std::string& status) {
    start(status);
    return showScreen();
  }
  UnlockScreen& showScreen() {
    // Drops the old window, and the old screen with it, before the new one is made. showWindow()
    // takes a screen without a parent.
    window.reset();
    screen = new UnlockScreen(services(), nullptr);
    showWindow(screen);
    settle();
    return *screen;
  }
  // Lets the probe, the relay and worker commands finish.
  void settle() {
    test::flushEvents();
    // The probe button is looked up on each round, because it need not exist in the current mode;
    // without one only the controller's busy state counts.
    EXPECT_TRUE(spinUntil([&] {
      const auto* probe = screen->findChild<QPushButton*>(QStringLiteral("register_probe_btn"));
      return !controller->busy() && (probe == nullptr || probe->text() != QStringLiteral("检测中"));
    }));
    test::flushEvents();
  }

  // Looks below the screen only. The widgets of the sheets are looked up from window instead.
  QLineEdit* edit(const char* name) { return named<QLineEdit>(screen, name); }
  QPushButton* button(const char* name) { return named<QPushButton>(screen, name); }
  void type(const char* name, const QString& text) {
    QLineEdit* e = edit(name);
    e->clear();
    // QTest types ASCII only; other text arrives as a paste would.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
    // all_of holds for an empty text, so type(name, QString()) ends up here and just clears the
    // field.
    if (ascii) {
      QTest::keyClicks(e, text);
    } else {
      e->setText(text);
    }
  }
  void setCode(const QString& code) { named<CodeField>(screen, "register_code_field")->setText(code); }
  void submit() {
    button("unlock_submit_button")->click();
    settle();
  }
  // A hidden panel reads as an empty string, so a case without an expected error compares with
  // QString().
  QString error() {
    auto* panel = named<NoticePanel>(screen, "unlock_error");
    return shown(panel) ? panel->text() : QString();
  }
  QString notice() {
    auto* panel = named<NoticePanel>(screen, "unlock_notice");
    return shown(panel) ? panel->text() : QString();
  }
  // Segment 1 is joining from another device, segment 0 is registration.
  void chooseJoin() {
    named<SegmentedControl>(screen, "unlock_mode_segment")->segment(1)->click();
    settle();
  }
  void turnCloudOff() {
    // The click toggles, so this turns the cloud part off only from its starting state, which is
    // on; a second call on the same screen would turn it on again.
    named<Switch>(screen, "register_cloud_switch")->click();
    settle();
  }
  void fillRegistration(const QString& email, const QString& master, const QString& confirm) {
    type("unlock_email_field", email);
    type("unlock_master_field", master);
    type("unlock_confirm_field", confirm);
  }
  size_t count(const std::string& command) {
    // Kept in a local so that begin and end belong to the same container.
    const auto all = commands();
    return static_cast<size_t>(std::count(all.begin(), all.end(), command));
  }
  // A probe is a GET of the health path, so it is counted at the relay and does not depend on the
  // core's command log.
  size_t healthProbes() { return relay.server().requestsTo("GET", "/_gorv/sync/health").size(); }
  // Scripts what a relay registration needs of the core.
  void scriptRegistration(const std::string& email) {
    reply("init_account", okReply({{"secret_key", "GR1-NEW"}}));
    reply("sync_export", okReply({{"account_id", "acc-" + email},
                                  {"email", email},
                                  {"auth_token_b64", "dG9rZW4="},
                                  {"bundle", {{"account_id", "acc-" + email}, {"email", email}}},
                                  {"vaults", json::array()},
                                  {"items", json::array()}}));
  }

  // Replaced by each showScreen(). Widget pointers taken from an earlier screen are dead after
  // that, so tests fetch their buttons again after open().
  UnlockScreen* screen = nullptr;
};

// ---- what each mode shows --------------------------------------------------------

TEST_F(UnlockScreenTest, EachModeShowsItsTextsAndControls) {
  // One row per mode: enter holds the steps from a new screen to that mode, and forgot holds the
  // button's text, or nullopt where the button is hidden.
  struct Case {
    const char* name;
    std::string status;
    std::function<void(UnlockScreenTest&)> enter;
    QString title, subtitle, submit, remember, masterHint;
    std::optional<QString> forgot;
    std::vector<const char*> visible, hidden;
  };
  const QString setupTitle = QStringLiteral("注册 / 初始化 Holdmere");
  const QString setupSubtitle = QStringLiteral("2SKD 双密钥派生 · 零明文落盘");
  const QString setupRemember = QStringLiteral("使用系统 Keychain 安全保存 SecretKey（推荐）");
  const Case cases[] = {
      {"register with relay", kNoAccount, [](UnlockScreenTest&) {}, setupTitle, setupSubtitle,
       QStringLiteral("验证并注册保险库"), setupRemember, QStringLiteral("至少 8 位高强度密码"), std::nullopt,
       {"unlock_mode_segment", "register_cloud_switch", "register_relay_field", "register_probe_btn",
        "unlock_email_field", "register_send_code_btn", "unlock_master_field", "unlock_confirm_field"},
       {"join_scan_pairing_btn", "unlock_secret_key_field", "unlock_forgot_password_btn", "unlock_item_count"}},
      {"local-only vault", kNoAccount, [](UnlockScreenTest& t) { t.turnCloudOff(); }, setupTitle, setupSubtitle,
       QStringLiteral("创建本地保险库"), setupRemember, QStringLiteral("至少 8 位高强度密码"), std::nullopt,
       {"unlock_mode_segment", "register_cloud_switch", "unlock_email_field", "unlock_confirm_field"},
       {"register_relay_field", "register_send_code_btn", "join_scan_pairing_btn", "unlock_forgot_password_btn"}},
      {"join from another device", kNoAccount, [](UnlockScreenTest& t) { t.chooseJoin(); }, setupTitle,
       setupSubtitle, QStringLiteral("连接并同步解密"), setupRemember, QStringLiteral("输入主密码解密"),
       QStringLiteral("忘记主密码？重置云端账号"),
       {"unlock_mode_segment", "join_scan_pairing_btn", "join_relay_field", "unlock_email_field",
        "join_secret_key_field"},
       {"register_cloud_switch", "register_probe_btn", "register_send_code_btn", "unlock_confirm_field"}},
      {"unlock", kLocked, [](UnlockScreenTest&) {}, QStringLiteral("解锁 Holdmere 保险库"),
       QStringLiteral("dev@example.com"), QStringLiteral("解锁保险库"), QStringLiteral("将 SecretKey 安全保存在系统 Keychain"),
       QStringLiteral("输入主密码解密"), QStringLiteral("忘记主密码 / 重置保险库"),
       {"unlock_secret_key_field", "unlock_item_count", "unlock_db_path"},
       {"unlock_mode_segment", "unlock_email_field", "register_cloud_switch", "unlock_confirm_field",
        "join_scan_pairing_btn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.status);
    c.enter(*this);
    EXPECT_EQ(named<QLabel>(screen, "unlock_title")->text(), c.title);
    EXPECT_EQ(named<QLabel>(screen, "unlock_subtitle")->text(), c.subtitle);
    EXPECT_EQ(button("unlock_submit_button")->text(), c.submit);
    EXPECT_EQ(named<QCheckBox>(screen, "unlock_remember_checkbox")->accessibleName(), c.remember);
    EXPECT_EQ(edit("unlock_master_field")->placeholderText(), c.masterHint);
    // Looked up in each mode, so the button has to exist even where it is hidden; just its
    // visibility follows the case.
    auto* forgot = button("unlock_forgot_password_btn");
    EXPECT_EQ(shown(forgot), c.forgot.has_value());
    if (c.forgot) {
      EXPECT_EQ(forgot->text(), *c.forgot);
    }
    for (const char* name : c.visible) EXPECT_TRUE(shown(screen->findChild<QWidget*>(name))) << name;
    // A control of another mode may be built and hidden or not built at all; both are accepted,
    // while a visible one fails.
    for (const char* name : c.hidden) {
      QWidget* w = screen->findChild<QWidget*>(name);
      EXPECT_TRUE(w == nullptr || !shown(w)) << name;
    }
  }
}

TEST_F(UnlockScreenTest, UnlockHeaderCountsItemsAndNamesTheDatabase) {
  open(kLocked);
  EXPECT_EQ(named<QLabel>(screen, "unlock_item_count")->text(), QStringLiteral("7 项"));
  EXPECT_EQ(named<QWidget>(screen, "unlock_db_path")->accessibleName(),
            QStringLiteral("数据库: /home/dev/.holdmere/holdmere.db"));

  // A long path keeps to two lines; its accessible name is still the whole path.
  const std::string longPath = "/home/dev/" + std::string(400, 'x') + "/holdmere.db";
  open(statusReply(true, false, "dev@example.com", 0, longPath));
  auto* footnote = named<QWidget>(screen, "unlock_db_path");
  EXPECT_EQ(footnote->height(), 2 * footnote->fontMetrics().lineSpacing());
  EXPECT_EQ(footnote->accessibleName(), QStringLiteral("数据库: ") + QString::fromStdString(longPath));

  // With neither an e-mail nor a path the subtitle falls back to a general text and the path line
  // is hidden.
  open(statusReply(true, false, std::nullopt, 0, ""));
  EXPECT_EQ(named<QLabel>(screen, "unlock_subtitle")->text(), QStringLiteral("本地加密保险库"));
  EXPECT_FALSE(shown(named<QWidget>(screen, "unlock_db_path")));
}

TEST_F(UnlockScreenTest, ASavedKeyShowsTheKeychainNoteUntilReplaced) {
  // Saved before open(), so the key is there when the controller and the screen start.
  setKeychain("GR1-SAVED");
  open(kLocked);
  EXPECT_FALSE(shown(edit("unlock_secret_key_field")));
  auto* replace = button("unlock_replace_key_btn");
  ASSERT_TRUE(shown(replace));
  replace->click();
  EXPECT_TRUE(shown(edit("unlock_secret_key_field")));
  EXPECT_FALSE(shown(replace));
  // The field opens filled with the saved key, so submitting without an edit still sends that key.
  EXPECT_EQ(edit("unlock_secret_key_field")->text(), "GR1-SAVED");
}

// ---- unlock ------------------------------------------------------------------------

TEST_F(UnlockScreenTest, UnlockChecksAndTheKeyItUses) {
  // typedKey has three states: nullopt leaves the field as it is, an empty text clears it, and
  // other text replaces it. sent is compared only in the cases without an expected error.
  struct Case {
    const char* name;
    std::optional<QString> saved;
    QString master;
    std::optional<QString> typedKey;  // typed after "更换" when a key is saved
    bool remember;
    QString error;                    // empty: unlock is called
    json sent;
    std::optional<QString> keychainAfter;
  };
  // The rows give the order of choice for the key: typed text after trimming, then the saved key,
  // then an error. An empty master password is reported before a missing key would be. The master
  // password is not trimmed: " pw " goes out with its spaces, while "  GR1-TYPED \t" goes out as
  // "GR1-TYPED".
  const Case cases[] = {
      {"no master password, whatever the key", std::nullopt, "", QStringLiteral("GR1-TYPED"), true,
       QStringLiteral("请输入主密码"), nullptr, std::nullopt},
      {"no key anywhere", std::nullopt, "pw", QString(), true,
       QStringLiteral("此设备未保存 SecretKey，请粘贴 GR1-... 密钥"), nullptr, std::nullopt},
      {"the saved key when the field is left as filled", QStringLiteral("GR1-SAVED"), " pw ", std::nullopt, true, {},
       {{"master_password", " pw "}, {"secret_key", "GR1-SAVED"}}, QStringLiteral("GR1-SAVED")},
      {"the saved key when the field is cleared", QStringLiteral("GR1-SAVED"), "pw", QString(), true, {},
       {{"master_password", "pw"}, {"secret_key", "GR1-SAVED"}}, QStringLiteral("GR1-SAVED")},
      {"a typed key wins, trimmed", QStringLiteral("GR1-SAVED"), "pw", QStringLiteral("  GR1-TYPED \t"), true, {},
       {{"master_password", "pw"}, {"secret_key", "GR1-TYPED"}}, QStringLiteral("GR1-TYPED")},
      {"not remembered", std::nullopt, "pw", QStringLiteral("GR1-TYPED"), false, {},
       {{"master_password", "pw"}, {"secret_key", "GR1-TYPED"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one keychain, and the rows without a saved key rely on finding it empty.
    keychain->items.clear();
    if (c.saved) setKeychain(*c.saved);
    open(kLocked);
    if (c.typedKey) {
      // With a saved key the field is hidden until the replace button is pressed, so typing has to
      // wait for that click.
      if (c.saved) button("unlock_replace_key_btn")->click();
      type("unlock_secret_key_field", *c.typedKey);
    }
    // The box starts checked, so one click means that the key is not to be remembered.
    if (!c.remember) named<QCheckBox>(screen, "unlock_remember_checkbox")->click();
    type("unlock_master_field", c.master);
    // The status stays locked even after an accepted unlock. The test looks at the arguments sent
    // and at the keychain, not at the state the vault ends in.
    reply("status", kLocked);
    const size_t unlocksBefore = count("unlock");
    submit();
    EXPECT_EQ(error(), c.error);
    if (c.error.isEmpty()) {
      EXPECT_EQ(lastArgs("unlock"), c.sent);
    } else {
      // A refusal by the screen must not reach the core, so the count stays where it was before
      // the submit.
      EXPECT_EQ(count("unlock"), unlocksBefore);
    }
    // A remembered key replaces the old one: GR1-SAVED gives way to GR1-TYPED. With the box off
    // nothing is stored, although the unlock was sent.
    EXPECT_EQ(keychainValue(), c.keychainAfter);
    EXPECT_EQ(count("check_password_strength"), 0u) << "an unlock password is never rated";
  }
}

TEST_F(UnlockScreenTest, TheErrorBoxPrefersTheScreensOwnMessage) {
  open(kLocked);
  // This refusal comes from the core and shows through the controller, unlike the next one, which
  // the screen raises by itself.
  reply("unlock", errorReply("主密码或 SecretKey 错误"));
  type("unlock_secret_key_field", QStringLiteral("GR1-KEY"));
  type("unlock_master_field", QStringLiteral("wrong"));
  submit();
  EXPECT_EQ(error(), QStringLiteral("主密码或 SecretKey 错误"));

  // An empty master password stops the second submit on the screen, and its own message must take
  // the place of the core's earlier text.
  type("unlock_master_field", QString());
  submit();
  EXPECT_EQ(error(), QStringLiteral("请输入主密码"));
}

// ---- set-up checks ------------------------------------------------------------------

TEST_F(UnlockScreenTest, SetUpModesCheckTheEmailFirst) {
  struct Mode {
    const char* name;
    std::function<void(UnlockScreenTest&)> enter;
  };
  const Mode modes[] = {{"register with relay", [](UnlockScreenTest&) {}},
                        {"local-only", [](UnlockScreenTest& t) { t.turnCloudOff(); }},
                        {"join", [](UnlockScreenTest& t) { t.chooseJoin(); }}};
  for (const Mode& m : modes) {
    // An empty text, blanks and a text without "@" are tried in each of the three modes. The other
    // fields stay as a new screen has them, without a password, so the e-mail message also shows
    // that this check comes before the password checks.
    for (const QString& email : {QString(), QStringLiteral("   "), QStringLiteral("nobody.example.com")}) {
      SCOPED_TRACE(std::string(m.name) + " / '" + email.toStdString() + "'");
      open(kNoAccount);
      m.enter(*this);
      type("unlock_email_field", email);
      submit();
      EXPECT_EQ(error(), QStringLiteral("请输入有效的邮箱地址"));
    }
  }
  // A padded address is accepted and used trimmed.
  open(kNoAccount);
  turnCloudOff();
  reply("init_account", okReply({{"secret_key", "GR1-NEW"}}));
  fillRegistration(QStringLiteral("  me@example.com "), kGoodPassword, kGoodPassword);
  submit();
  EXPECT_EQ(error(), QString());
  // The two leading spaces and the trailing one are gone from the address the core receives.
  EXPECT_EQ(lastArgs("init_account")["email"], "me@example.com");
}

TEST_F(UnlockScreenTest, JoinChecksInOrderThenJoinsThroughTheRelay) {
  struct Case {
    QString relay, master, key, error;
  };
  // Each row leaves a single field blank and expects the message for that field. Blanks count as
  // empty for the relay and the key.
  const Case cases[] = {
      {"  ", "pw", "GR1-K", QStringLiteral("请填写同步服务器地址")},
      {"http://relay", "", "GR1-K", QStringLiteral("请输入主密码以解密远程同步数据")},
      {"http://relay", "pw", "   ", QStringLiteral("请扫码或粘贴 128-bit SecretKey (GR1-...)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    open(kNoAccount);
    chooseJoin();
    type("unlock_email_field", QStringLiteral("me@example.com"));
    type("join_relay_field", c.relay);
    type("unlock_master_field", c.master);
    type("join_secret_key_field", c.key);
    submit();
    EXPECT_EQ(error(), c.error);
    // A refused form must not send anything, so the relay sees no prelogin.
    EXPECT_TRUE(relay.server().requestsTo("POST", "/_gorv/sync/prelogin").empty());
  }

  // All filled: the controller asks the relay, which does not know the
  // account; its failure shows through the controller.
  open(kNoAccount);
  chooseJoin();
  type("unlock_email_field", QStringLiteral(" Me@Example.com "));
  // The extra spaces and the closing slash check that the address is tidied before a path is added
  // to it; otherwise the request would not arrive under the expected path.
  type("join_relay_field", QStringLiteral(" ") + relay.baseUrl() + QStringLiteral("/ "));
  type("unlock_master_field", QStringLiteral("pw"));
  type("join_secret_key_field", QStringLiteral(" GR1-K "));
  submit();
  const auto prelogin = relay.server().requestsTo("POST", "/_gorv/sync/prelogin");
  ASSERT_EQ(prelogin.size(), 1u);
  EXPECT_EQ(json::parse(prelogin[0].body)["email"], "me@example.com");
  // This failure passes through the controller and keeps the word "Exception:" in front, unlike a
  // refused code request, which is shown without it.
  EXPECT_EQ(error(), QStringLiteral("Exception: 未在同步服务器找到该账户 (404)"));
}

TEST_F(UnlockScreenTest, RegisterChecksInOrder) {
  struct Case {
    const char* name;
    QString master, confirm;
    std::string strength;
    QString error;  // empty: the local account is created
  };
  // The refusal built around the label of kWeak; a change to that label has to be made here as
  // well.
  const QString weak = QStringLiteral("主密码强度不足（当前 弱），请混合大小写字母、数字或随机词组");
  // The order is length, strength, then equality. "password" has exactly 8 characters, so it
  // passes the first check and fails the second, even when the confirmation differs too. Length is
  // counted in UTF-16 units: seven CJK characters are seven units and too short, while four
  // characters outside the basic plane make eight and pass.
  const Case cases[] = {
      {"seven characters", "Abc-12!", "Abc-12!", kWeak, QStringLiteral("主密码至少需要 8 位字符")},
      {"seven CJK characters", "密码密码密码密", "密码密码密码密", kStrong, QStringLiteral("主密码至少需要 8 位字符")},
      // Four characters outside the basic plane are eight UTF-16 units.
      {"eight UTF-16 units", "𝄞𝄞𝄞𝄞", "𝄞𝄞𝄞𝄞", kStrong, {}},
      {"weak", "password", "password", kWeak, weak},
      {"weak wins over a mismatch", "password", "different", kWeak, weak},
      {"mismatch", kGoodPassword, "Quiet-Harbor-Lantern-42", kStrong, QStringLiteral("两次输入的主密码不一致")},
      {"all good", kGoodPassword, kGoodPassword, kStrong, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(kNoAccount);
    turnCloudOff();
    // Scripted before the typing, because the strength is asked for while the password goes in and
    // the submit works from that report.
    reply("check_password_strength", c.strength);
    reply("init_account", okReply({{"secret_key", "GR1-NEW"}}));
    fillRegistration(QStringLiteral("me@example.com"), c.master, c.confirm);
    // Taken after the form is filled, so the comparison below covers the submit alone.
    const size_t checksBefore = count("check_password_strength");
    const size_t createdBefore = count("init_account");
    submit();
    EXPECT_EQ(error(), c.error);
    // Submit reuses the meter's report: it never asks again.
    EXPECT_EQ(count("check_password_strength"), checksBefore);
    // Creation is counted from just before the submit: one for an accepted form and none for a
    // refused one.
    EXPECT_EQ(count("init_account") - createdBefore, c.error.isEmpty() ? 1u : 0u);
  }
  // The last case succeeds with the remember box in its starting state, so its new key must have
  // reached the keychain.
  EXPECT_EQ(keychainValue().value_or(""), "GR1-NEW");
}

TEST_F(UnlockScreenTest, RegisterWithRelayFollowsWhatTheRelaySaid) {
  // relayField and code are typed only when they hold text; an empty relayField keeps the hosted
  // address that the form starts with.
  struct Case {
    const char* name;
    bool verificationRequired;
    QString relayField;  // empty: the hosted relay as filled in
    QString code;
    QString error;                   // the screen's own message, or the relay's through the controller
    std::optional<std::string> sentCode;  // the registration went out, with this code ("" = none)
  };
  const QString needCode = QStringLiteral("请先获取并输入 6 位邮箱验证码");
  // The code is taken without its spaces: " 123456 " goes out as "123456" and is refused by the
  // relay itself. Five digits are stopped on the screen and no registration is sent.
  const Case cases[] = {
      {"no relay address", true, QStringLiteral("   "), QString(), QStringLiteral("请填写同步服务器地址"), std::nullopt},
      {"not required: no code needed", false, {}, QString(), {}, ""},
      {"required, five digits", true, {}, QStringLiteral("12345"), needCode, std::nullopt},
      {"required, six digits with spaces", true, {}, QStringLiteral(" 123456 "),
       QStringLiteral("verification code invalid or expired"), "123456"},
      {"unreachable relay, no code", true, QStringLiteral("http://127.0.0.1:9"), QString(), needCode, std::nullopt},
  };
  // c has to be a reference into cases, because the address below is numbered by &c - cases, from
  // new-0 to new-4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before open(), since the probe of the first frame asks the relay for this. The request
    // list is cleared as well, so the counts below belong to one case.
    relay.setEmailVerificationRequired(c.verificationRequired);
    relay.server().clearRequests();
    open(kNoAccount);
    // An address of its own per case: the relay keeps the accounts made.
    const std::string email = std::string("new-") + std::to_string(&c - cases) + "@example.com";
    scriptRegistration(email);
    EXPECT_EQ(healthProbes(), 1u) << "the first frame probes the relay";
    // Typed after the first probe. Editing the address starts no new one, as
    // TheProbesAnswerStandsUntilTheNextProbe checks.
    if (!c.relayField.isEmpty()) type("register_relay_field", c.relayField);
    fillRegistration(QString::fromStdString(email), kGoodPassword, kGoodPassword);
    if (!c.code.isEmpty()) setCode(c.code);
    submit();
    EXPECT_EQ(error(), c.error);
    const auto registered = relay.server().requestsTo("POST", "/_gorv/auth/register");
    // An ASSERT, because the lines below read the first request and need it to exist.
    ASSERT_EQ(registered.size(), c.sentCode ? 1u : 0u);
    if (c.sentCode) {
      const json body = json::parse(registered[0].body);
      // An empty code means that the key is absent from the body, not that it is sent as an empty
      // text.
      if (c.sentCode->empty()) {
        EXPECT_FALSE(body.contains("verification_code"));
      } else {
        EXPECT_EQ(body["verification_code"], *c.sentCode);
      }
    }
  }
}

// ---- code request and cooldown -------------------------------------------------------

TEST_F(UnlockScreenTest, CodeRequestChecksItsInputFirst) {
  struct Case {
    QString relay, email, error;
  };
  // {} makes a null QString, which leaves the hosted address in the form, while " " replaces it
  // with a blank one. That difference is why the loop asks isNull() and not isEmpty().
  const Case cases[] = {{" ", "me@example.com", QStringLiteral("请先填写同步服务地址")},
                        {{}, "", QStringLiteral("请输入有效的邮箱地址")},
                        {{}, "me.example.com", QStringLiteral("请输入有效的邮箱地址")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    open(kNoAccount);
    if (!c.relay.isNull()) type("register_relay_field", c.relay);
    type("unlock_email_field", c.email);
    button("register_send_code_btn")->click();
    settle();
    EXPECT_EQ(error(), c.error);
    // The checks come before the request, so a faulty form sends no code mail.
    EXPECT_TRUE(relay.server().requestsTo("POST", "/_gorv/auth/send-code").empty());
  }
}

TEST_F(UnlockScreenTest, CodeButtonCountsDownTheRelaysCooldown) {
  struct Case {
    const char* name;
    json reply;
    int seconds;  // what the button counts from; 0: usable at once
  };
  // The figure is cut to whole seconds and held between 0 and 86400, which is 24 * 3600: 2.9
  // counts from 2, -4 leaves the button free at once, and 1e12 counts from 86400. Without a usable
  // number, be it absent, null or a text, the count is 60. The last row exceeds the signed 64-bit
  // range and must still end at the upper bound.
  const Case cases[] = {
      {"the relay's figure", {{"cooldown_sec", 3}}, 3},
      {"absent", json::object(), 60},
      {"null", {{"cooldown_sec", nullptr}}, 60},
      {"a fraction is cut off", {{"cooldown_sec", 2.9}}, 2},
      {"not a number", {{"cooldown_sec", "30"}}, 60},
      {"negative", {{"cooldown_sec", -4}}, 0},
      {"beyond a day", {{"cooldown_sec", 1e12}}, 86400},
      {"beyond 64 bits", {{"cooldown_sec", 18446744073709551615ull}}, 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay.script(TestRelay::Route::SendCode, TestReply{.status = 200, .body = c.reply.dump()});
    open(kNoAccount);
    type("unlock_email_field", QStringLiteral(" me@example.com "));
    auto* code = button("register_send_code_btn");
    code->click();
    // Waits for the sending text to go rather than for a certain new one, since what follows
    // depends on the case.
    ASSERT_TRUE(spinUntil([&] { return code->text() != QStringLiteral("发送中..."); }));
    EXPECT_EQ(notice(), QStringLiteral("验证码已发送至 me@example.com，10 分钟内有效"));
    if (c.seconds == 0) {
      EXPECT_EQ(code->text(), QStringLiteral("获取验证码"));
      EXPECT_TRUE(code->isEnabled());
      continue;
    }
    EXPECT_EQ(code->text(), QStringLiteral("%1s 后重发").arg(c.seconds));
    EXPECT_FALSE(code->isEnabled());
    if (c.seconds > 60) {
      // A day is not walked through second by second; the first tick shows
      // the count runs from the bound.
      timings->advance(1000);
      EXPECT_EQ(code->text(), QStringLiteral("%1s 后重发").arg(c.seconds - 1));
      continue;
    }
    // For 3 seconds the first tick shows 2, another (3 - 2) * 1000 ms shows 1, and the tick after
    // this block frees the button. For 2 seconds the middle step is 0 ms, because the first tick
    // has already reached 1.
    if (c.seconds > 1) {
      timings->advance(1000);
      EXPECT_EQ(code->text(), QStringLiteral("%1s 后重发").arg(c.seconds - 1));
      timings->advance((c.seconds - 2) * 1000LL);
      EXPECT_EQ(code->text(), QStringLiteral("1s 后重发"));
      EXPECT_FALSE(code->isEnabled());
    }
    timings->advance(1000);
    EXPECT_EQ(code->text(), QStringLiteral("获取验证码"));
    EXPECT_TRUE(code->isEnabled());
  }
}

TEST_F(UnlockScreenTest, CodeRequestInFlightAndFailing) {
  // held keeps the answer back at the relay until releaseHeld(), so the sending state can be
  // checked without racing the reply.
  relay.script(TestRelay::Route::SendCode, TestReply{.status = 200, .body = R"({"cooldown_sec":5})", .held = true});
  open(kNoAccount);
  type("unlock_email_field", QStringLiteral("me@example.com"));
  auto* code = button("register_send_code_btn");
  code->click();
  EXPECT_EQ(code->text(), QStringLiteral("发送中..."));
  EXPECT_FALSE(code->isEnabled());
  relay.server().releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return code->text() == QStringLiteral("5s 后重发"); }));

  // A refusal keeps the button usable and shows the relay's text without the
  // exception's type word.
  relay.script(TestRelay::Route::SendCode, TestReply{.status = 429, .body = R"({"error":"请求过于频繁"})"});
  open(kNoAccount);
  type("unlock_email_field", QStringLiteral("me@example.com"));
  // open() has built a new screen, so the button has to be looked up again; the old pointer
  // belongs to the screen that was dropped.
  code = button("register_send_code_btn");
  code->click();
  ASSERT_TRUE(spinUntil([&] { return !error().isEmpty(); }));
  EXPECT_EQ(error(), QStringLiteral("请求过于频繁"));
  EXPECT_EQ(notice(), QString());
  EXPECT_EQ(code->text(), QStringLiteral("获取验证码"));
  // After a refusal no cooldown runs, so the user can ask again at once.
  EXPECT_TRUE(code->isEnabled());
}

// ---- probe and mode changes -----------------------------------------------------------

TEST_F(UnlockScreenTest, TheProbesAnswerStandsUntilTheNextProbe) {
  open(kNoAccount);
  ASSERT_EQ(healthProbes(), 1u);
  EXPECT_TRUE(shown(button("register_send_code_btn")));
  auto* note = named<NoticePanel>(screen, "register_no_verification_note");
  EXPECT_FALSE(shown(note));

  // The relay changes its mind while the screen keeps the earlier answer, so the code button stays
  // until a new probe is asked for.
  relay.setEmailVerificationRequired(false);
  type("register_relay_field", relay.baseUrl() + QStringLiteral("/"));
  settle();
  EXPECT_TRUE(shown(button("register_send_code_btn"))) << "editing the field does not probe";

  auto* probe = button("register_probe_btn");
  probe->click();
  // Read straight after the click, before any event has run, so the button must change within the
  // click itself. That also stops a second probe from being started meanwhile.
  EXPECT_EQ(probe->text(), QStringLiteral("检测中"));
  EXPECT_FALSE(probe->isEnabled());
  settle();
  // One probe from the first frame and one from the button; the edit in between added none.
  EXPECT_EQ(healthProbes(), 2u);
  EXPECT_EQ(probe->text(), QStringLiteral("检测节点"));
  EXPECT_TRUE(shown(note));
  EXPECT_EQ(note->text(), QStringLiteral("当前中继未开启邮箱校验，可直接设置主密码完成注册"));
  EXPECT_FALSE(shown(button("register_send_code_btn")));
}

TEST_F(UnlockScreenTest, ModeChangesClearTheMessagesAndTheSwitchProbes) {
  open(kNoAccount);
  type("unlock_email_field", QStringLiteral("me@example.com"));
  button("register_send_code_btn")->click();
  ASSERT_TRUE(spinUntil([&] { return !notice().isEmpty(); }));
  chooseJoin();
  EXPECT_EQ(notice(), QString());

  submit();  // no master password: an error of the screen's own
  ASSERT_FALSE(error().isEmpty());
  // Back to registration: the error raised in the join mode must not stay on a form it does not
  // belong to.
  named<SegmentedControl>(screen, "unlock_mode_segment")->segment(0)->click();
  EXPECT_EQ(error(), QString());

  turnCloudOff();
  // Taken with the cloud part already off, so the one extra probe at the end comes from switching
  // it on.
  const size_t before = healthProbes();
  submit();
  ASSERT_FALSE(error().isEmpty());
  named<Switch>(screen, "register_cloud_switch")->click();
  // Checked before settle(), so it is the switch that clears the message and not the answer to the
  // probe.
  EXPECT_EQ(error(), QString());
  settle();
  EXPECT_EQ(healthProbes(), before + 1);
}

TEST_F(UnlockScreenTest, AResetBringsBackTheSetUpModesWithoutAnotherFirstFrameProbe) {
  open(kLocked);
  EXPECT_EQ(healthProbes(), 0u) << "no probe while an account exists";
  type("unlock_master_field", QStringLiteral("typed"));
  // The controller now hears that there is no account, as after a reset. The screen is not
  // rebuilt: it changes its mode in place, which is why the typed password is still in its field.
  reply("status", kNoAccount);
  runTask(controller->refreshStatus());
  settle();
  EXPECT_EQ(named<QLabel>(screen, "unlock_title")->text(), QStringLiteral("注册 / 初始化 Holdmere"));
  EXPECT_EQ(edit("unlock_master_field")->text(), "typed");
  // The probe belongs to a first frame in set-up mode; this screen had its first frame while
  // locked, so none is sent later either.
  EXPECT_EQ(healthProbes(), 0u);
}

// ---- pairing link ----------------------------------------------------------------------

TEST_F(UnlockScreenTest, APairingLinkFillsTheJoinForm) {
  struct Case {
    const char* name;
    std::optional<std::string> parsed;  // the core's reply; nullopt: the sheet is cancelled
    QString relay, email, key, error;
  };
  // A reply that lacks the relay or the e-mail leaves the typed values alone, but one that lacks
  // the key empties the key field: in the second case GR1-OLD becomes "". A refused or cancelled
  // link changes none of the three fields.
  const Case cases[] = {
      {"a whole link", okReply({{"relay_url", "https://relay.example"}, {"email", "pair@example.com"},
                                {"secret_key", "GR1-PAIRED"}}),
       "https://relay.example", "pair@example.com", "GR1-PAIRED", {}},
      {"a reply without relay, e-mail or key", okReply(json::object()), "kept-relay", "kept@example.com", "", {}},
      {"refused by the core", errorReply("配对链接缺少 SecretKey 片段"), "kept-relay", "kept@example.com", "GR1-OLD",
       QStringLiteral("配对链接缺少 SecretKey 片段")},
      {"cancelled", std::nullopt, "kept-relay", "kept@example.com", "GR1-OLD", QStringLiteral("请填写同步服务器地址")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(kNoAccount);
    chooseJoin();
    type("join_relay_field", QStringLiteral("kept-relay"));
    type("unlock_email_field", QStringLiteral("kept@example.com"));
    type("join_secret_key_field", QStringLiteral("GR1-OLD"));
    // An error of the screen's own that a fill clears.
    type("join_relay_field", QString());
    submit();
    type("join_relay_field", QStringLiteral("kept-relay"));
    // The message is still there after the address was typed again, so editing does not clear it.
    // An empty error() at the end therefore shows that the fill did, and the cancelled case
    // expects to find it unchanged.
    ASSERT_EQ(error(), QStringLiteral("请填写同步服务器地址"));

    if (c.parsed) reply("sync_parse_pairing_uri", *c.parsed);
    const size_t parsedBefore = count("sync_parse_pairing_uri");
    button("join_scan_pairing_btn")->click();
    test::flushEvents();
    // The sheet is placed in the window and not below the screen, so edit() would not find this
    // field.
    auto* paste = window->findChild<QLineEdit*>(QStringLiteral("qr_paste_field"));
    ASSERT_NE(paste, nullptr);
    const auto labels = window->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("扫描多端同步配对二维码"); }));
    if (c.parsed) {
      paste->setText(QStringLiteral("  holdmeresync://pair?x#GR1  "));
      named<QPushButton>(window.get(), "qr_confirm_btn")->click();
    } else {
      named<QPushButton>(window.get(), "qr_cancel_btn")->click();
    }
    // The paste field leaving the window is the sign that the sheet has closed, after which the
    // join form can be read.
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QLineEdit*>(QStringLiteral("qr_paste_field")) == nullptr; }));
    settle();
    if (c.parsed) {
      // The pasted text is trimmed before it goes to the core.
      EXPECT_EQ(lastArgs("sync_parse_pairing_uri"), (json{{"uri", "holdmeresync://pair?x#GR1"}}));
    } else {
      // A cancelled sheet has nothing to parse, so the core must not be asked.
      EXPECT_EQ(count("sync_parse_pairing_uri"), parsedBefore);
    }
    EXPECT_EQ(edit("join_relay_field")->text(), c.relay);
    EXPECT_EQ(edit("unlock_email_field")->text(), c.email);
    EXPECT_EQ(edit("join_secret_key_field")->text(), c.key);
    EXPECT_EQ(error(), c.error);
  }
}

// ---- the reset sheet's starting values ----------------------------------------------

TEST_F(UnlockScreenTest, ForgotOpensTheResetSheetWithWhatTheScreenKnows) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<std::string> syncRelay;
    bool join;
    QString relay, email;
    bool switchEnabled;
  };
  // On the unlock screen the values come from the sync settings and the status; in the join mode
  // they come from what was typed. The cloud switch starts on in both, and in the row without an
  // account on this machine it cannot be turned off.
  const Case cases[] = {
      {"unlock, relay configured", kLocked, "https://sync.example", false, "https://sync.example", "dev@example.com",
       true},
      {"join, nothing configured", kNoAccount, std::nullopt, true, "https://typed.example", "typed@example.com",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted before open(), which starts the controller on these replies.
    reply("sync_status", test::syncStatusReply(c.syncRelay));
    open(c.status);
    if (c.join) {
      chooseJoin();
      type("join_relay_field", QStringLiteral("https://typed.example"));
      type("unlock_email_field", QStringLiteral("typed@example.com"));
    }
    button("unlock_forgot_password_btn")->click();
    test::flushEvents();
    auto* relayField = window->findChild<QLineEdit*>(QStringLiteral("reset_relay_field"));
    ASSERT_NE(relayField, nullptr);
    EXPECT_EQ(relayField->text(), c.relay);
    EXPECT_EQ(named<QLineEdit>(window.get(), "reset_email_field")->text(), c.email);
    auto* cloud = named<Switch>(window.get(), "reset_cloud_switch");
    EXPECT_TRUE(cloud->isChecked());
    EXPECT_EQ(cloud->isEnabled(), c.switchEnabled);
    named<QWidget>(window.get(), "reset_close_btn")->setFocus();
    // The cast reaches click() through Qt's common button class, so the test need not know which
    // kind of button closes the sheet.
    qobject_cast<QAbstractButton*>(named<QWidget>(window.get(), "reset_close_btn"))->click();
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QLineEdit*>(QStringLiteral("reset_relay_field")) == nullptr; }));
  }
}

// ---- decisions ---------------------------------------------------------------------------

TEST_F(UnlockScreenTest, EnterDoesNothingWhileTheControllerIsBusy) {
  open(kNoAccount);
  turnCloudOff();
  reply("init_account", okReply({{"secret_key", "GR1-NEW"}}));
  fillRegistration(QStringLiteral("me@example.com"), kGoodPassword, kGoodPassword);
  // Holds the command inside the core until fake_core_release(), so the controller stays busy for
  // as long as the test needs.
  fake_core_gate("init_account");
  button("unlock_submit_button")->click();
  // Waits until the command has really been entered; before that the gate holds nothing and the
  // busy checks could come too early.
  ASSERT_EQ(fake_core_wait_entered(test::kTaskSafetyLimitMs), 1);
  ASSERT_TRUE(controller->busy());

  auto* submitButton = named<BusyButton>(screen, "unlock_submit_button");
  EXPECT_TRUE(submitButton->busy());
  EXPECT_FALSE(submitButton->isEnabled());
  // Return and Enter are tried in two different fields. Neither may start or queue a second
  // creation, and the count of one after the release shows that.
  QTest::keyClick(edit("unlock_master_field"), Qt::Key_Return);
  QTest::keyClick(edit("unlock_confirm_field"), Qt::Key_Enter);
  test::flushEvents();

  fake_core_release();
  settle();
  EXPECT_EQ(count("init_account"), 1u);
  EXPECT_FALSE(submitButton->busy());

  // Not busy, Enter submits as the button does.
  open(kLocked);
  type("unlock_secret_key_field", QStringLiteral("GR1-KEY"));
  type("unlock_master_field", QStringLiteral("pw"));
  QTest::keyClick(edit("unlock_master_field"), Qt::Key_Return);
  settle();
  EXPECT_EQ(count("unlock"), 1u);
}

TEST_F(UnlockScreenTest, BusyDisablesTheCodeAndForgotButtons) {
  open(kNoAccount);
  chooseJoin();
  reply("sync_derive_login_auth", okReply({{"auth_token_b64", "dG9rZW4="}}));
  // The held prelogin keeps the join running, and the controller busy, until releaseHeld().
  relay.script(TestRelay::Route::Prelogin,
               TestReply{.status = 200, .body = R"({"account_salt_b64":"c2FsdA==","kdf_params_json":"{}"})", .held = true});
  type("unlock_email_field", QStringLiteral("me@example.com"));
  type("unlock_master_field", QStringLiteral("pw"));
  type("join_secret_key_field", QStringLiteral("GR1-K"));
  button("unlock_submit_button")->click();
  ASSERT_TRUE(controller->busy());
  EXPECT_FALSE(button("unlock_forgot_password_btn")->isEnabled());
  // The mode can be changed while the join is under way, and the code button that then appears
  // must be disabled too.
  named<SegmentedControl>(screen, "unlock_mode_segment")->segment(0)->click();
  EXPECT_FALSE(button("register_send_code_btn")->isEnabled());
  relay.server().releaseHeld();
  settle();
  EXPECT_TRUE(button("register_send_code_btn")->isEnabled());
}

TEST_F(UnlockScreenTest, AClearedKeyFieldStaysClearedUntilTheSavedKeyChanges) {
  setKeychain("GR1-OLD");
  open(kLocked);
  button("unlock_replace_key_btn")->click();
  ASSERT_EQ(edit("unlock_secret_key_field")->text(), "GR1-OLD");
  // Empties the field as a user would after opening it, while GR1-OLD is still the saved key.
  edit("unlock_secret_key_field")->clear();

  // Notifications without a new key (the daemon poll, a toast) leave it empty.
  controller->showToast(QStringLiteral("x"));
  runTask(controller->refreshStatus());
  timings->advance(3000);
  settle();
  EXPECT_EQ(edit("unlock_secret_key_field")->text(), QString());

  // A different saved key fills the empty field.
  reply("status", kLocked);
  // Unlocks through the controller and not through the form, so the saved key changes without the
  // field being touched. The scripted status is still locked, so the unlock form stays in place.
  ASSERT_TRUE(runTask(controller->unlock("pw", "GR1-NEWER", true)));
  settle();
  EXPECT_EQ(edit("unlock_secret_key_field")->text(), "GR1-NEWER");
}

TEST_F(UnlockScreenTest, LockingDropsAnErrorOfTheUnlockedSession) {
  // Uses start() and not open(): the error has to arise in an unlocked session, before any unlock
  // screen exists.
  start(kUnlocked);
  reply("verify_audit", errorReply("审计链在第 3 条断开"));
  runTask(controller->verifyAuditChain());
  ASSERT_TRUE(controller->errorMessage().has_value());
  reply("status", kLocked);
  runTask(controller->lock());
  // The controller itself drops the message on locking; the screen built afterwards has nothing
  // left to hide.
  EXPECT_EQ(controller->errorMessage(), std::nullopt);
  showScreen();
  EXPECT_EQ(error(), QString());
}

TEST_F(UnlockScreenTest, WithoutTheCoreSubmitShowsWhyNotAStrengthVerdict) {
  // A path with no library behind it makes the load fail, which leaves the controller without a
  // backend and with an error to show.
  start(kNoAccount, "/nonexistent/libgorv_ffi.so");
  ASSERT_EQ(controller->backend(), nullptr);
  const QString loadError = controller->errorMessage().value_or(QString());
  ASSERT_FALSE(loadError.isEmpty());
  // Shows the screen on the controller made above; open() would replace it with a new one.
  showScreen();
  turnCloudOff();
  fillRegistration(QStringLiteral("me@example.com"), kGoodPassword, kGoodPassword);
  // Address, length and confirmation are in order, but without a core there is no strength report.
  // The submit must then show the load error and not call the password weak.
  submit();
  EXPECT_EQ(error(), loadError);
}

TEST_F(UnlockScreenTest, ARefusingSecureStoreIsSaidOnceAndTheTypedKeyStillWorks) {
  // Set before open(), so each attempt to store a key is refused from the start.
  keychain->failWrite = true;
  open(kLocked);
  std::vector<QString> toasts;
  QObject::connect(controller.get(), &VaultController::changed, [&] {
    const QString now = controller->toast().value_or(QString());
    // The signal can fire several times while one toast is up. A text is added only when it
    // differs from the last one, so the count below is the number of times the toast appeared.
    if (toasts.empty() || toasts.back() != now) toasts.push_back(now);
  });
  type("unlock_secret_key_field", QStringLiteral("GR1-TYPED"));
  type("unlock_master_field", QStringLiteral("pw"));
  // Here the vault has to open even though the key could not be stored, so the status is scripted
  // as unlocked.
  reply("status", kUnlocked);
  submit();
  EXPECT_EQ(lastArgs("unlock")["secret_key"], "GR1-TYPED");
  EXPECT_TRUE(controller->status().unlocked);
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), QString::fromUtf8(kSecretKeyNotSavedToast)), 1);
  EXPECT_EQ(keychainValue(), std::nullopt);

  // Later notifications do not say it again, and nothing modal ever opened.
  runTask(controller->refreshStatus());
  timings->advance(3000);
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), QString::fromUtf8(kSecretKeyNotSavedToast)), 1);
  // qobject_cast gives null for a widget that is not a dialog, so only a QDialog among the
  // top-level windows fails.
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QDialog*>(top), nullptr);
}

// ---- accessibility -------------------------------------------------------------------------

TEST_F(UnlockScreenTest, ControlsAreNamedByTheirLabelsAndNeverBySecrets) {
  open(kNoAccount);
  struct Case {
    const char* object;
    QString name;
  };
  const Case cases[] = {
      {"unlock_email_field", QStringLiteral("账户邮箱")},
      {"unlock_master_field", QStringLiteral("主密码 (Master Password)")},
      {"unlock_confirm_field", QStringLiteral("确认主密码")},
      {"register_relay_field", QStringLiteral("同步服务地址 (Relay URL)")},
      {"register_cloud_switch", QStringLiteral("启用云端零知识同步注册（推荐）")},
      {"unlock_remember_checkbox", QStringLiteral("使用系统 Keychain 安全保存 SecretKey（推荐）")},
      {"register_send_code_btn", QStringLiteral("获取验证码")},
      {"register_probe_btn", QStringLiteral("检测节点")},
      {"unlock_submit_button", QStringLiteral("验证并注册保险库")},
  };
  for (const Case& c : cases) {
    // Found as a plain QObject, because the table mixes fields, switches, check boxes and buttons.
    EXPECT_EQ(test::accessibleName(screen->findChild<QObject*>(c.object)), c.name) << c.object;
  }
  // A SecretField is recognised here by the name of the edit inside it, and the rest are skipped;
  // the eye button is then checked on the master password field.
  for (SecretField* field : screen->findChildren<SecretField*>()) {
    if (field->edit()->objectName() != QStringLiteral("unlock_master_field")) continue;
    EXPECT_EQ(test::accessibleName(field->eyeButton()), QStringLiteral("显示"));
    EXPECT_EQ(field->eyeButton()->toolTip(), QStringLiteral("显示"));
  }

  const QString secret = QStringLiteral("Secret-Master-Value-9");
  fillRegistration(QStringLiteral("me@example.com"), secret, secret);
  // The mode changes after both passwords are typed, so the tree can hold the hidden confirmation
  // field together with the visible key field.
  chooseJoin();
  type("join_secret_key_field", QStringLiteral("GR1-SECRET-KEY-TEXT"));
  // findChildren() returns hidden widgets too, so a secret in the name of a control that is not
  // showing would also be caught.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    // Qt may have no accessibility interface for a widget; its tooltip is checked all the same.
    const QString said = (iface ? iface->text(QAccessible::Name) + iface->text(QAccessible::Description) : QString()) +
                         w->toolTip();
    EXPECT_FALSE(said.contains(secret)) << w->objectName().toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("GR1-SECRET-KEY-TEXT"))) << w->objectName().toStdString();
  }
}

// ---- screenshots -----------------------------------------------------------------------------

TEST_F(UnlockScreenTest, ScreenshotsOfEveryModeInBothThemes) {
  struct Mode {
    const char* file;
    std::string status;
    std::function<void(UnlockScreenTest&)> enter;
  };
  // Each row prepares one picture. The unlock row submits an empty form on purpose, so that its
  // picture includes the error box.
  const Mode modes[] = {
      {"register_relay", kNoAccount,
       [](UnlockScreenTest& t) {
         // Eight characters together with kWeak, and no confirmation, give a picture of the form
         // with a weak rating.
         t.fillRegistration(QStringLiteral("me@example.com"), QStringLiteral("password"), QString());
       }},
      {"local_only", kNoAccount,
       [](UnlockScreenTest& t) {
         t.turnCloudOff();
         t.fillRegistration(QStringLiteral("me@example.com"), kGoodPassword, kGoodPassword);
       }},
      {"join", kNoAccount, [](UnlockScreenTest& t) { t.chooseJoin(); }},
      {"unlock", kLocked, [](UnlockScreenTest& t) { t.submit(); }},
  };
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark()}) {
    // The scope is made before the screens are, so they are built in this theme, and it ends with
    // the pass.
    test::ThemeScope scope(theme);
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.file);
      // Scripted before open() and enter(), since the rating is asked for while the password is
      // typed.
      reply("check_password_strength", std::string(m.file) == "register_relay" ? kWeak : kStrong);
      open(m.status);
      // Tall enough to show the whole form.
      window->resize(1000, 1180);
      m.enter(*this);
      settle();
      // Mode and theme are both part of the name, so the four modes in two themes give eight files
      // and none overwrites another.
      const QString path = test::screenshotDir() +
                           QStringLiteral("/unlock_%1_%2.png").arg(QLatin1String(m.file), test::themeSuffix(theme));
      EXPECT_TRUE(window->grab().save(path));
    }
  }
}

}  // namespace
}  // namespace gorv::app
