// The account reset sheet against the scripted core and the loopback relay:
// its starting values for each caller, when confirm is allowed, the code
// request and its cooldown, and how a reset ends.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <string>

#include "screens/sheets.h"
#include "support/screen_fixture.h"
#include "widgets/bottom_sheet.h"
#include "widgets/busy.h"
#include "widgets/fields.h"
#include "widgets/panels.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::errorReply;
using test::named;
using test::okReply;
using test::shown;
using test::spinUntil;
using test::Started;
using test::statusReply;
using test::syncStatusReply;
using test::TestRelay;
using test::TestReply;

// Opens the reset sheet over a window whose controller runs on scripted core replies, works its
// fields and reads back the controls, the notices, the core's commands and the relay's requests.
// open() ends any earlier sheet, scripts the status replies, starts the controller and keeps the
// sheet's task, so a test may call it repeatedly. Once confirmed, the controller becomes idle
// first; a successful reset then finishes the task, while a failed one leaves the sheet open with
// its error.
class ResetSheetTest : public test::ScreenFixture {
 protected:
  void TearDown() override {
    endSheet();
    ScreenFixture::TearDown();
  }
  // The window goes first, which ends an open sheet and lets its task finish.
  void endSheet() {
    window.reset();
    test::flushEvents();
    sheet.reset();
  }
  // Counts the erase commands sent to the core, which tells no reset from one and one from a
  // repeated one.
  size_t resets() {
    const auto all = commands();
    return static_cast<size_t>(std::count(all.begin(), all.end(), std::string("reset_local_vault")));
  }

  // Opens the sheet over a shown window on a controller with this status and
  // sync status.
  void open(bool localVaultPresent, std::optional<QString> email, std::optional<QString> relayUrl,
            const std::string& status = statusReply(true, false, "dev@example.com"),
            const std::string& sync = syncStatusReply(std::nullopt)) {
    // Makes open() repeatable: the table tests call it for every case and start each one with a
    // fresh window.
    endSheet();
    // Scripted before start(), so the controller finds this sync status from the moment it runs.
    reply("sync_status", sync);
    start(status);
    showWindow();
    sheet.emplace(showResetAccountSheet(window.get(), services(), localVaultPresent, email, relayUrl));
    test::flushEvents();
  }
  // Needs both: the sheet widget still exists and its task has not finished.
  bool isOpen() const { return window->findChild<BottomSheet*>() != nullptr && !sheet->done(); }
  void waitClosed() { ASSERT_TRUE(spinUntil([&] { return sheet->done(); })); }

  QLineEdit* edit(const char* name) { return named<QLineEdit>(window.get(), name); }
  QPushButton* button(const char* name) { return named<QPushButton>(window.get(), name); }
  Switch* cloud() { return named<Switch>(window.get(), "reset_cloud_switch"); }
  CodeField* code() { return named<CodeField>(window.get(), "reset_code_field"); }
  // A click toggles the box, so a second call takes the acknowledgement back.
  void acknowledge() { named<QCheckBox>(window.get(), "reset_confirm_checkbox")->click(); }
  // Returns the first error panel that is really shown. Hidden panels are passed over, and an
  // empty text means that no error is on screen.
  QString error() {
    for (NoticePanel* p : window->findChildren<NoticePanel*>()) {
      if (p->tone() == Tone::Error && shown(p)) return p->text();
    }
    return {};
  }
  // The same search for the success tone; a test can thus tell that an earlier success has gone
  // once an error shows.
  QString notice() {
    for (NoticePanel* p : window->findChildren<NoticePanel*>()) {
      if (p->tone() == Tone::Success && shown(p)) return p->text();
    }
    return {};
  }
  bool confirmAllowed() { return button("reset_submit_btn")->isEnabled(); }
  // Returns when the controller is idle, which does not yet mean that the sheet has closed:
  // callers follow it with waitClosed() or check isOpen(). It must not be used with a held relay
  // reply, as the controller would stay busy until the wait gives up.
  void confirm() {
    button("reset_submit_btn")->click();
    ASSERT_TRUE(spinUntil([&] { return !controller->busy(); }));
    test::flushEvents();
  }

  // Empty until open() is called; afterwards it holds the task whose done() tells whether the
  // sheet has ended.
  std::optional<Started<void>> sheet;
};

TEST_F(ResetSheetTest, StartingValuesFollowTheCaller) {
  struct Case {
    const char* name;
    bool local;
    std::optional<QString> email, relayUrl;
    std::string status, sync;
    bool cloudOn, cloudEnabled;
    QString relay, mail, subtitle;
  };
  const QString localSub = QStringLiteral("关闭则仅清空本机保险库，不删除云端同步数据");
  const QString cloudSub = QStringLiteral("将清空云端旧密文并释放邮箱以供重新注册");
  // The test relay's address is also the default the sheet falls back to, so it is expected
  // wherever no other relay is known.
  const QString hosted = relay.baseUrl();
  // The relay part starts on when a relay is known or there is no local vault, and without a vault
  // it cannot be turned off. The address comes from the caller, then the sync status, then the
  // hosted relay. The e-mail comes from the caller, then the status, then the sync status: the
  // fifth case has both dev@ and sync@ and expects dev@. Blank values count as missing, and the
  // others are trimmed.
  const Case cases[] = {
      {"tools page without a relay", true, QStringLiteral("dev@example.com"), std::nullopt,
       statusReply(true, true, "dev@example.com"), syncStatusReply(std::nullopt), false, true, hosted,
       "dev@example.com", localSub},
      {"unlock screen, join mode", false, QStringLiteral(" typed@example.com "), QStringLiteral(" https://typed.example "),
       statusReply(false, false), syncStatusReply(std::nullopt), true, false, "https://typed.example",
       "typed@example.com", cloudSub},
      {"unlock screen, relay configured", true, QStringLiteral("dev@example.com"), QStringLiteral("https://sync.example"),
       statusReply(true, false, "dev@example.com"), syncStatusReply("https://sync.example"), true, true,
       "https://sync.example", "dev@example.com", localSub},
      {"blank values fall back to the sync status", true, QStringLiteral("  "), QStringLiteral("  "),
       statusReply(true, false), syncStatusReply("https://sync.example", "sync@example.com"), true, true,
       "https://sync.example", "sync@example.com", localSub},
      {"then to the status e-mail and the hosted relay", true, std::nullopt, std::nullopt,
       statusReply(true, false, "dev@example.com"), syncStatusReply(std::nullopt, "sync@example.com"), false, true,
       hosted, "dev@example.com", localSub},
      {"no vault, nothing known", false, std::nullopt, std::nullopt, statusReply(false, false),
       syncStatusReply(std::nullopt), true, false, hosted, "", cloudSub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.local, c.email, c.relayUrl, c.status, c.sync);
    EXPECT_EQ(cloud()->isChecked(), c.cloudOn);
    EXPECT_EQ(cloud()->isEnabled(), c.cloudEnabled);
    EXPECT_EQ(edit("reset_relay_field")->text(), c.relay);
    EXPECT_EQ(edit("reset_relay_field")->placeholderText(), hosted);
    EXPECT_EQ(edit("reset_email_field")->text(), c.mail);
    // The relay field is visible exactly when the relay part is on, whatever address it holds.
    EXPECT_EQ(shown(edit("reset_relay_field")), c.cloudOn);
    const auto labels = window->findChildren<QLabel*>();
    // The subtitle is searched by its text among all labels. It depends on the local vault, not on
    // the switch: the third case has the switch on and still expects the local text.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == c.subtitle; }));
    EXPECT_FALSE(confirmAllowed()) << "never before the acknowledgement";
  }
}

TEST_F(ResetSheetTest, ConfirmNeedsTheAcknowledgementAndWhileTheRelayPartIsOnSixDigits) {
  open(true, QStringLiteral("dev@example.com"), QStringLiteral("https://sync.example"));
  // The cases below are about the code, which counts only while the relay part is on.
  ASSERT_TRUE(cloud()->isChecked());
  acknowledge();
  struct Case {
    QString code;
    bool allowed;
  };
  // The box is already ticked, so the code alone decides. Five digits are too few, six with blanks
  // around them are enough, and seven typed digits also allow it.
  for (const Case& c : {Case{"", false}, Case{"12345", false}, Case{" 123456 ", true}, Case{"1234567", true}}) {
    SCOPED_TRACE(c.code.toStdString());
    code()->setText(c.code);
    EXPECT_EQ(confirmAllowed(), c.allowed);
  }
  // Puts a code back that is too short, so that turning the switch off is what allows confirm
  // below.
  code()->setText(QStringLiteral("12"));
  EXPECT_FALSE(confirmAllowed());

  // Turning the relay part off hides its fields; the acknowledgement alone is enough.
  cloud()->click();
  EXPECT_FALSE(shown(edit("reset_relay_field")));
  EXPECT_FALSE(shown(edit("reset_email_field")));
  EXPECT_FALSE(shown(code()));
  EXPECT_TRUE(confirmAllowed());
  // This second click unticks the box, which blocks confirm even with the relay part off.
  acknowledge();
  EXPECT_FALSE(confirmAllowed());

  // Without a local vault the switch stays on.
  open(false, std::nullopt, std::nullopt, statusReply(false, false));
  cloud()->click();
  EXPECT_TRUE(cloud()->isChecked());
}

TEST_F(ResetSheetTest, CodeRequestChecksThenCountsDown) {
  struct Case {
    QString relay, email, error;
  };
  // A null relay leaves the field at its default, while a blank one is typed in; the difference
  // decides whether the address or the e-mail is what gets refused.
  const Case cases[] = {{" ", "dev@example.com", QStringLiteral("请填写同步服务器地址")},
                        {{}, "", QStringLiteral("请输入有效的账户邮箱")},
                        {{}, "dev.example.com", QStringLiteral("请输入有效的账户邮箱")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    open(false, std::nullopt, std::nullopt, statusReply(false, false));
    if (!c.relay.isNull()) edit("reset_relay_field")->setText(c.relay);
    edit("reset_email_field")->setText(c.email);
    button("reset_send_code_btn")->click();
    test::flushEvents();
    EXPECT_EQ(error(), c.error);
    // The refusal comes before any traffic: the relay has seen no request for a code.
    EXPECT_TRUE(relay.server().requestsTo("POST", "/_gorv/auth/send-code").empty());
  }

  // A reply without a cooldown blocks the button for 60 seconds.
  relay.script(TestRelay::Route::SendCode, TestReply{.status = 200, .body = "{}"});
  open(false, QStringLiteral(" Dev@Example.com "), std::nullopt, statusReply(false, false));
  auto* send = button("reset_send_code_btn");
  EXPECT_EQ(send->text(), QStringLiteral("获取重置验证码"));
  send->click();
  // The text changes within the click, before any reply, so the wait below has a state to leave.
  EXPECT_EQ(send->text(), QStringLiteral("发送中..."));
  ASSERT_TRUE(spinUntil([&] { return send->text() != QStringLiteral("发送中..."); }));
  const auto sent = relay.server().requestsTo("POST", "/_gorv/auth/send-code");
  ASSERT_EQ(sent.size(), 1u);
  // The request carries the address trimmed and in lower case, while the notice below keeps the
  // capitals as typed.
  EXPECT_EQ(json::parse(sent[0].body), (json{{"email", "dev@example.com"}, {"purpose", "reset_account"}}));
  EXPECT_EQ(notice(), QStringLiteral("重置验证码已发送至 Dev@Example.com，10 分钟内有效"));
  EXPECT_EQ(send->text(), QStringLiteral("60s 后重发"));
  EXPECT_FALSE(send->isEnabled());
  // The fixture's timings are moved by hand, so nothing really waits: after 59000 ms one of the 60
  // seconds is left, and the next 1000 ms free the button.
  timings->advance(59000);
  EXPECT_EQ(send->text(), QStringLiteral("1s 后重发"));
  timings->advance(1000);
  EXPECT_EQ(send->text(), QStringLiteral("获取重置验证码"));
  EXPECT_TRUE(send->isEnabled());

  // A refusal: its text without the exception's type word, no cooldown.
  relay.script(TestRelay::Route::SendCode, TestReply{.status = 500, .body = ""});
  // The cooldown has just run out, so the same button can send again without reopening the sheet.
  send->click();
  ASSERT_TRUE(spinUntil([&] { return !error().isEmpty(); }));
  EXPECT_EQ(error(), QStringLiteral("获取邮箱验证码失败 (HTTP 500)"));
  // The success from the first request must not stay beside the new error.
  EXPECT_EQ(notice(), QString());
  EXPECT_EQ(send->text(), QStringLiteral("获取重置验证码"));
  EXPECT_TRUE(send->isEnabled());
}

TEST_F(ResetSheetTest, ALocalResetErasesAndCloses) {
  open(true, QStringLiteral("dev@example.com"), std::nullopt);
  // No relay is known, so the relay part starts off and no code is needed.
  ASSERT_FALSE(cloud()->isChecked());
  acknowledge();
  // Scripted after opening and before confirming: the sheet opens on an existing vault, and the
  // controller then learns that none is left, which the last check reads.
  reply("status", statusReply(false, false));
  confirm();
  waitClosed();
  EXPECT_EQ(lastArgs("reset_local_vault"), (json{{"confirm", true}}));
  EXPECT_TRUE(relay.server().requestsTo("POST", "/_gorv/auth/reset-account").empty());
  EXPECT_EQ(controller->toast().value_or(""), QStringLiteral("账号已重置，可重新注册"));
  EXPECT_FALSE(controller->status().initialized);
}

TEST_F(ResetSheetTest, ARelayResetSendsTheTrimmedCode) {
  relay.script(TestRelay::Route::ResetAccount, TestReply{.status = 200, .body = "{}"});
  open(true, QStringLiteral(" Dev@Example.com "), QStringLiteral("https://ignored.example"));
  // The typed address replaces the one passed by the caller. It has blanks and a trailing slash,
  // and the request must still arrive at the right path.
  edit("reset_relay_field")->setText(QStringLiteral(" ") + relay.baseUrl() + QStringLiteral("/ "));
  code()->setText(QStringLiteral("654321"));
  acknowledge();
  confirm();
  waitClosed();
  const auto sent = relay.server().requestsTo("POST", "/_gorv/auth/reset-account");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"email", "dev@example.com"}, {"verification_code", "654321"}, {"confirm_erase", true}}));
  // The relay's part does not replace the local one: the vault is erased too, and just once.
  EXPECT_EQ(resets(), 1u);
}

TEST_F(ResetSheetTest, AFailedResetStaysOpenWithEverythingTyped) {
  struct Case {
    const char* name;
    QString relayField;
    std::optional<std::string> coreReply;
    QString error;
  };
  // The first case uses the relay's unscripted answer, the second stops at the blank address. In
  // the third the core's text is nothing but the exception word; with that removed nothing is
  // left, so the sheet shows its general message.
  const Case cases[] = {
      {"the relay refuses", {}, std::nullopt, QStringLiteral("account not found")},
      {"the controller's own check", QStringLiteral("   "), std::nullopt, QStringLiteral("请填写同步服务地址与账号邮箱")},
      {"no text at all", {}, errorReply("Exception: "), QStringLiteral("重置失败")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with a scripted core reply runs without a relay, so its failure comes from the local
    // erase; the other two run with the relay part on.
    const bool relayPart = !c.coreReply;
    open(true, QStringLiteral("dev@example.com"), relayPart ? std::optional(relay.baseUrl()) : std::nullopt);
    if (c.coreReply) reply("reset_local_vault", *c.coreReply);
    if (!c.relayField.isNull()) edit("reset_relay_field")->setText(c.relayField);
    if (relayPart) code()->setText(QStringLiteral("111111"));
    acknowledge();
    confirm();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(error(), c.error);
    // With the relay part off no code was typed, so there is none to be kept.
    if (relayPart) {
      EXPECT_EQ(code()->text(), "111111");
      EXPECT_EQ(edit("reset_email_field")->text(), "dev@example.com");
    }
    EXPECT_TRUE(named<QCheckBox>(window.get(), "reset_confirm_checkbox")->isChecked());
  }
}

TEST_F(ResetSheetTest, BusyDisablesCloseCodeAndConfirm) {
  relay.script(TestRelay::Route::ResetAccount, TestReply{.status = 200, .body = "{}", .held = true});
  open(true, QStringLiteral("dev@example.com"), relay.baseUrl());
  code()->setText(QStringLiteral("123456"));
  acknowledge();
  auto* submit = named<BusyButton>(window.get(), "reset_submit_btn");
  // Clicked directly and not through confirm(), which would wait for the controller to become idle
  // while the relay still holds its reply.
  submit->click();
  // The controller is busy as soon as the click returns, so the checks below need no wait.
  ASSERT_TRUE(controller->busy());
  EXPECT_TRUE(submit->busy());
  EXPECT_FALSE(submit->isEnabled());
  EXPECT_FALSE(named<QAbstractButton>(window.get(), "reset_close_btn")->isEnabled());
  EXPECT_FALSE(button("reset_send_code_btn")->isEnabled());
  // Letting the reply go ends the reset, and the sheet then closes by itself.
  relay.server().releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return !controller->busy(); }));
  waitClosed();
}

TEST_F(ResetSheetTest, ClosingEndsTheSheetWithoutAReset) {
  open(true, QStringLiteral("dev@example.com"), std::nullopt);
  named<QAbstractButton>(window.get(), "reset_close_btn")->click();
  // Closing finishes the task just as a reset does, so the command count below is what shows that
  // nothing was erased.
  waitClosed();
  EXPECT_EQ(resets(), 0u);
}

TEST_F(ResetSheetTest, ScreenshotsInBothThemes) {
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark()}) {
    // Set before open(), so the window and the sheet are built in this theme; it ends with each
    // turn of the loop.
    test::ThemeScope scope(theme);
    open(true, QStringLiteral("dev@example.com"), QStringLiteral("https://sync.example"));
    // Four of the six digits, so the picture shows a partly filled code with confirm still
    // blocked.
    code()->setText(QStringLiteral("1234"));
    acknowledge();
    test::flushEvents();
    // save() returns false when the picture cannot be written, so a missing folder fails the test.
    EXPECT_TRUE(window->grab().save(test::screenshotDir() +
                                    QStringLiteral("/reset_sheet_%1.png").arg(test::themeSuffix(theme))));
  }
}

}  // namespace
}  // namespace gorv::app
