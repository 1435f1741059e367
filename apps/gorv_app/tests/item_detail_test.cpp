// The item detail against the scripted core: the section of each kind, masked
// values revealed one at a time and copied whole, the TOTP card ticking on the
// hand-driven clock, the QR dialog and the delete question.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <string>
#include <vector>

#include <ZXing/ReadBarcode.h>

#include "fake_core.h"
#include "screens/item/item_detail.h"
#include "support/fake_core_controller_fixture.h"
#include "support/screenshots.h"
#include "support/vault_screen_fixture.h"
#include "widgets/dialogs.h"
#include "widgets/qr_code.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

// Drives ItemDetail inside a host window, with a real VaultController that gets canned core
// replies and a clock that moves only when a test calls timings->advance(). SetUp unlocks the
// controller and adds the view; show() registers an item's payload and selects it, and settle()
// lets the resulting work finish before widgets are read by object name. A reply has to be
// registered before the step that asks for it. Results are checked on the page, the clipboard, the
// controller's toast and the list of commands sent to the core.
constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":1,"db_path":"x"}})";
// The mask is the same for values of different length, so it does not give the length away. Bundle
// rows use a shorter one of their own.
const QString kMasked = QStringLiteral("••••••••••••••••••••");

std::string ok(const json& data) { return json{{"ok", true}, {"data", data}}.dump(); }

class ItemDetailTest : public test::ScreenHostFixture<test::FakeCoreControllerFixture> {
 public:
  void SetUp() override {
    // The base class comes first: the window used below is expected to exist after it.
    ScreenHostFixture::SetUp();
    reply("status", kUnlockedStatus);
    runTask(makeController(FAKE_CORE_PATH).initialize());
    // The window is the parent and owns the view; the fixture keeps only a plain pointer.
    detail = new ItemDetail(services(), window.get());
    window->layout()->addWidget(detail);
    settle();
  }

  // Selects an item whose stored payload is `payload`.
  void show(const char* id, const json& payload) {
    // Registered before the selection, because selecting the item is what makes the controller ask
    // for it.
    reply("get_item", ok({{"item_id", id}, {"payload", payload}}));
    runTask(controller->selectItem(QString::fromLatin1(id)));
    settle();
  }
  QString text(const char* name) const {
    auto* label = need<QLabel>(name);
    // A missing label gives an empty string instead of a crash, so the remaining checks of the
    // test still run.
    return label != nullptr ? label->text() : QString();
  }
  // Counts over everything recorded so far, so tests that look at one step take a count before it
  // and compare.
  size_t count(const char* cmd) const {
    size_t n = 0;
    for (const auto& c : commands()) n += c == cmd;
    return n;
  }
  static QString clipboard() { return QGuiApplication::clipboard()->text(); }

  ItemDetail* detail = nullptr;
};

TEST_F(ItemDetailTest, EachKindShowsItsSection) {
  EXPECT_TRUE(need<QLabel>("item_detail_hint")->isVisible());
  EXPECT_EQ(text("item_detail_hint"), "点击左侧凭证查看解密详情、TOTP 验证码或 Agent 策略");
  // Has to be in place before the login case, whose TOTP card asks for a code as soon as it is
  // shown.
  reply("compute_totp", ok({{"code", "492039"}, {"remaining_sec", 17}, {"period", 30}, {"algorithm", "SHA1"}}));

  struct Case {
    const char* kind;
    const char* payload;
    std::vector<std::pair<const char*, const char*>> labels;  // object name, text
    std::vector<const char*> absent;
  };
  // Some expected texts are derived: code 492039 is split as "492 039", an API secret without an
  // environment shows "(dev)", and the public key line gets its type, ed25519, put above it. The
  // bundle's LOG_LEVEL is not secret, so it is readable and has no reveal button. Passkeys and
  // OAuth credentials have no section of their own and show the note section with an empty text.
  const Case cases[] = {
      {"login",
       R"({"kind":"login","title":"GitHub","tags":["work","sso"],"username":"me@example.com","password":"pw",
           "uris":[{"uri":"https://github.com","match_mode":"domain"},{"uri":"https://gh.io","match_mode":"host"}],
           "totp":{"secret_b32":"QRKKN4BHKB8RIFAB"},"notes":"n"})",
       {{"item_detail_title", "GitHub"},
        {"item_field_username_value", "me@example.com"},
        {"item_secret_password_value", "••••••••••••••••••••"},
        {"item_totp_code", "492 039"},
        {"item_totp_line", "动态 TOTP 验证码 (SHA1 · 剩余 17 秒)"}},
       {}},
      {"api_secret",
       R"({"kind":"api_secret","title":"Stripe","value":"sk","env_var":"STRIPE_API_KEY","allowed_hosts":["a.com","b.com"]})",
       {{"item_field_env_var_value", "STRIPE_API_KEY (dev)"}, {"item_secret_api_value_value", "••••••••••••••••••••"}},
       {"item_totp_card", "item_detail_tags"}},
      {"env_bundle",
       R"({"kind":"env_bundle","title":"Env","project":"pemla","env":"dev",
           "git_repos":[{"repo_id":"github.com/brenso/pemla-global"}],
           "entries":[{"key":"DATABASE_URL","value":"postgres://x","secret":true},{"key":"LOG_LEVEL","value":"debug","secret":false}]})",
       {{"item_env_row_0_text", "DATABASE_URL = ••••••••"}, {"item_env_row_1_text", "LOG_LEVEL = debug"}},
       {"item_env_row_1_reveal"}},
      {"ssh_key",
       R"({"kind":"ssh_key","title":"deploy","public_key":"ssh-ed25519 AAAA","private_key":"KEY"})",
       {{"item_field_ssh_public_value", "ed25519\nssh-ed25519 AAAA"},
        {"item_secret_ssh_private_value", "••••••••••••••••••••"}},
       {}},
      {"secure_note", R"({"kind":"secure_note","title":"Note","markdown":"# hi"})", {{"item_note_text", "# hi"}}, {}},
      {"passkey", R"({"kind":"passkey","title":"Site","rp_id":"example.com"})", {{"item_note_text", ""}}, {}},
      {"oauth_credential",
       R"({"kind":"oauth_credential","title":"OAuth","provider":"p"})",
       {{"item_note_text", ""}},
       {}},
  };
  for (const auto& tc : cases) {
    // Each kind gets its own item id, so nothing remembered for one item can affect the next.
    const std::string id = std::string("id-") + tc.kind;
    show(id.c_str(), json::parse(tc.payload));
    for (const auto& [name, shown] : tc.labels)
      EXPECT_EQ(text(name), QString::fromUtf8(shown)) << tc.kind << " " << name;
    for (const char* name : tc.absent) {
      auto* w = find(name);
      // Hidden counts as absent too: a widget may stay in the tree as long as it isn't visible.
      EXPECT_TRUE(w == nullptr || !w->isVisible()) << tc.kind << " " << name;
    }
    test::saveScreenshotsInBothThemes(window.get(), QStringLiteral("item_detail_") + QLatin1String(tc.kind));
  }
  // The kind missing altogether reads as a note, titled "未命名" without a title.
  show("id-x", json::parse(R"({"markdown":"m"})"));
  EXPECT_EQ(text("item_detail_title"), "未命名");
  EXPECT_EQ(text("item_note_text"), "m");
}

TEST_F(ItemDetailTest, APolicySummaryCountsRulesAndNamesRepositoriesOnlyWhenBound) {
  const struct {
    const char* payload;
    const char* lines;
  } cases[] = {
      {R"({"kind":"api_secret","title":"A","env_var":"K","value":"v","allowed_hosts":["a.com","b.com"],"risk_tier":"high",
           "rules":[{},{}],"git_repos":[{"repo_id":"r1"},{"repo_id":"r2"}]})",
       "允许 Hosts: a.com, b.com\n风险等级: high · 策略规则数: 2\nGit 仓库: r1, r2"},
      {R"({"kind":"api_secret","title":"B","env_var":"K","value":"v"})",
       "允许 Hosts: \n风险等级: medium · 策略规则数: 0"},
  };
  // The second payload leaves out the optional fields: the tier falls back to medium and the rule
  // count to 0. The hosts line stays with nothing after the colon, but the Git line disappears
  // entirely.
  for (const auto& tc : cases) {
    show("id-api", json::parse(tc.payload));
    auto* section = need<QWidget>("item_section_policy");
    ASSERT_NE(section, nullptr);
    QStringList texts;
    for (auto* label : section->findChildren<QLabel*>()) texts << label->text();
    // The whole summary has to sit in one label, line breaks included, so a single contains()
    // checks text, order and the absent Git line together.
    EXPECT_TRUE(texts.contains(QString::fromUtf8(tc.lines))) << texts.join("|").toStdString();
  }
}

TEST_F(ItemDetailTest, SecretsAreRevealedOneAtATimeAndCopiedWhole) {
  const json login = json::parse(R"({"kind":"login","title":"L","username":"u","password":"hunter2"})");
  show("a", login);
  auto* reveal = need<QToolButton>("item_secret_password_reveal");
  EXPECT_EQ(reveal->toolTip(), "显示");
  EXPECT_EQ(need<QLabel>("item_secret_password_value")->accessibleName(), "登录密码");
  reveal->click();
  EXPECT_EQ(text("item_secret_password_value"), "hunter2");
  EXPECT_EQ(reveal->toolTip(), "隐藏");

  // Another item's password stays masked; coming back finds this one revealed.
  show("b", login);
  // The payload is the same and only the id differs, so the reveal state must hang on the item and
  // not on the field or the value.
  EXPECT_EQ(text("item_secret_password_value"), kMasked);
  show("a", login);
  EXPECT_EQ(text("item_secret_password_value"), "hunter2");
  // Looked up again instead of using the earlier pointer, since the section has been through two
  // item changes since.
  need<QToolButton>("item_secret_password_reveal")->click();
  EXPECT_EQ(text("item_secret_password_value"), kMasked);

  // A masked value is copied whole.
  click("item_secret_password_copy");
  // The value is still masked on the page, so the copy must come from the payload and not from the
  // label.
  EXPECT_EQ(clipboard(), "hunter2");
  EXPECT_EQ(controller->toast().value_or(""), "登录密码已复制 · 30 秒后自动清空剪贴板");
  EXPECT_EQ(need<QToolButton>("item_secret_password_copy")->toolTip(), "复制（30 秒自毁）");
  click("item_field_username_copy");
  EXPECT_EQ(clipboard(), "u");

  // Bundle entries: a key given twice shares one reveal state; copies carry KEY=VALUE.
  show("env", json::parse(R"({"kind":"env_bundle","title":"E","project":"p","env":"dev","entries":[
      {"key":"TOKEN","value":"one","secret":true},{"key":"TOKEN","value":"two","secret":true}]})"));
  EXPECT_EQ(text("item_env_row_1_text"), "TOKEN = ••••••••");
  click("item_env_row_1_copy");
  // Row 1 copies its own value although its key is the same as row 0's: only the reveal state is
  // shared, never the value.
  EXPECT_EQ(clipboard(), "TOKEN=two");
  EXPECT_EQ(controller->toast().value_or(""), "TOKEN已复制 · 30 秒后自动清空剪贴板");
  click("item_env_row_0_reveal");
  EXPECT_EQ(text("item_env_row_0_text"), "TOKEN = one");
  EXPECT_EQ(text("item_env_row_1_text"), "TOKEN = two");
  // The remembered state names the key and not the row, which is why the click on row 0 uncovered
  // row 1 as well.
  EXPECT_TRUE(detail->revealed().contains("env_env_TOKEN"));
}

// The colour an icon button's glyph is drawn in: its most opaque pixel.
QColor inkOf(const QToolButton* button) {
  // Format_ARGB32 is not premultiplied, so a half-transparent edge pixel still carries the full
  // ink colour. The scale of 1.0 keeps the image at 18 by 18 pixels whatever the screen.
  const QImage image = button->icon().pixmap(QSize(18, 18), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
  QColor best;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Strictly greater, so the first of several equally opaque pixels wins; the very first pixel
      // is taken only to have something to compare with.
      if (!best.isValid() || c.alpha() > best.alpha()) best = c;
    }
  }
  best.setAlpha(255);
  return best;
}

// The section's copy and reveal icons are painted again in the new theme's
// muted colour, like the header's, whether the values are masked or shown.
TEST_F(ItemDetailTest, SectionIconsFollowAThemeSwitch) {
  struct Case {
    const char* payload;
    std::vector<const char*> buttons;
  };
  const Case cases[] = {
      {R"({"kind":"login","title":"L","username":"u","password":"p"})",
       {"item_field_username_copy", "item_secret_password_copy", "item_secret_password_reveal"}},
      {R"({"kind":"env_bundle","title":"E","project":"p","env":"dev",
           "entries":[{"key":"TOKEN","value":"one","secret":true}]})",
       {"item_env_row_0_copy", "item_env_row_0_reveal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // The section is built in the light theme, so the first pass of the loop is a real change, and
    // the second one checks the way back.
    test::useTheme(ThemeBrightness::Light);
    show("a", json::parse(c.payload));
    for (const ThemeBrightness theme : {ThemeBrightness::Dark, ThemeBrightness::Light}) {
      test::useTheme(theme);
      for (const char* name : c.buttons) {
        auto* button = need<QToolButton>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(inkOf(button).name().toStdString(), GorvTheme::colors(theme).muted.name().toStdString()) << name;
      }
    }
    // Both button lists end with the reveal button, and back() relies on that.
    click(c.buttons.back());  // shown in plain: the other eye, in the same colour
    test::useTheme(ThemeBrightness::Dark);
    EXPECT_EQ(inkOf(need<QToolButton>(c.buttons.back())).name().toStdString(),
              GorvTheme::colors(ThemeBrightness::Dark).muted.name().toStdString());
    // Returns to light so that each case leaves the theme as it found it.
    test::useTheme(ThemeBrightness::Light);
  }
}

TEST_F(ItemDetailTest, TheTotpCardTicksOnTheSharedClock) {
  reply("compute_totp", ok({{"code", "12345678"}, {"remaining_sec", 9}, {"period", 30}}));
  show("t", json::parse(
                R"({"kind":"login","title":"T","username":"","password":"",
                    "totp":{"secret_b32":"JBSWY3DP","digits":8,"period":30,"algorithm":"SHA256"}})"));
  // Showing the item asks once, without waiting for the first second to pass.
  EXPECT_EQ(count("compute_totp"), 1u);
  EXPECT_EQ(lastArgs("compute_totp"),
            (json{{"secret_b32", "JBSWY3DP"}, {"digits", 8}, {"period", 30}, {"algorithm", "SHA256"}}));
  // An even code is split in half, so eight digits become 4 and 4. The seven digits of the next
  // reply can't be halved and stay in one piece.
  EXPECT_EQ(text("item_totp_code"), "1234 5678");
  EXPECT_EQ(text("item_totp_line"), "动态 TOTP 验证码 (SHA256 · 剩余 9 秒)");

  // This reply also has a period of 0, which must not keep the code and the seconds from being
  // shown.
  reply("compute_totp", ok({{"code", "1234567"}, {"remaining_sec", 8}, {"period", 0}}));
  // One second on the hand-driven clock is one tick, and so one more compute_totp.
  timings->advance(1000);
  settle();
  EXPECT_EQ(count("compute_totp"), 2u);
  EXPECT_EQ(text("item_totp_code"), "1234567");
  EXPECT_EQ(text("item_totp_line"), "动态 TOTP 验证码 (SHA256 · 剩余 8 秒)");
  click("item_totp_copy_button");
  EXPECT_EQ(clipboard(), "1234567");
  EXPECT_EQ(controller->toast().value_or(""), "TOTP 验证码已复制 · 30 秒后自动清空剪贴板");

  // A failed tick keeps the last code.
  reply("compute_totp", R"({"ok":false,"error":"bad secret"})");
  timings->advance(1000);
  settle();
  EXPECT_EQ(text("item_totp_code"), "1234567");

  // The same login read again (after a save) keeps its card and does not tick
  // out of turn; another secret ticks at once.
  const size_t before = count("compute_totp");
  // Only the title differs from the item shown before; the TOTP settings are the same, which is
  // what lets the card stay.
  show("t", json::parse(
                R"({"kind":"login","title":"T2","username":"","password":"",
                    "totp":{"secret_b32":"JBSWY3DP","digits":8,"period":30,"algorithm":"SHA256"}})"));
  EXPECT_EQ(count("compute_totp"), before);
  reply("compute_totp", ok({{"code", "000111"}, {"remaining_sec", 30}, {"period", 30}}));
  show("t",
       json::parse(R"({"kind":"login","title":"T2","username":"","password":"","totp":{"secret_b32":"KRSXG5A"}})"));
  // The clock has not moved, so the extra request comes from the changed secret alone. This
  // payload gives no digits, period or algorithm.
  EXPECT_EQ(count("compute_totp"), before + 1);
  EXPECT_EQ(text("item_totp_code"), "000 111");

  // An empty secret never asks the core: "------" and 30 seconds for good.
  show("e", json::parse(R"({"kind":"login","title":"E","username":"","password":"","totp":{"secret_b32":""}})"));
  const size_t quiet = count("compute_totp");
  // Three seconds would have meant three requests from a card that ticks.
  timings->advance(3000);
  settle();
  EXPECT_EQ(count("compute_totp"), quiet);

  // Leaving the login stops the ticking.
  show("n", json::parse(R"({"kind":"secure_note","title":"N","markdown":""})"));
  reply("compute_totp", ok({{"code", "1"}}));
  // Counted after the note is on the page, so any request from the switch itself is already
  // included.
  const size_t after = count("compute_totp");
  timings->advance(5000);
  settle();
  EXPECT_EQ(count("compute_totp"), after);
}

TEST_F(ItemDetailTest, TheQrDialogDrawsTheLinkAndCopiesIt) {
  const std::string uri = "otpauth://totp/GitHub:me?secret=QRKKN4BHKB8RIFAB&issuer=GitHub";
  reply("compute_totp", ok({{"code", "123456"}, {"remaining_sec", 5}, {"period", 30}}));
  show("q", json::parse(R"({"kind":"login","title":"GitHub","username":"","password":"","totp":{"secret_b32":"S"}})"));

  reply("build_otpauth", R"({"ok":false,"error":"item has no totp"})");
  click("item_totp_qr_button");
  // When the core can't build the link there must be no dialog at all, not one with an empty code.
  EXPECT_EQ(find<ActionDialog>("item_qr_dialog"), nullptr);

  reply("build_otpauth", ok({{"uri", uri}}));
  click("item_totp_qr_button");
  auto* dialog = need<ActionDialog>("item_qr_dialog");
  ASSERT_NE(dialog, nullptr);
  // Only the item's id is sent: the link comes from the core, and its secret differs from the "S"
  // in the payload, which shows that the page does not build it.
  EXPECT_EQ(lastArgs("build_otpauth"), (json{{"item_id", "q"}}));
  EXPECT_EQ(dialog->windowTitle(), "GitHub · 2FA 二维码");
  auto* code = dialog->findChild<QrCodeView*>("item_qr_code");
  ASSERT_NE(code, nullptr);
  // Reads the code back from the drawn pixels, so size, contrast and margin are tested along with
  // the content. The row length is passed on below because QImage pads its rows.
  const QImage grey = code->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
  const ZXing::Result read =
      ZXing::ReadBarcode(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                          static_cast<int>(grey.bytesPerLine())),
                         ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
  EXPECT_EQ(read.text(), uri);
  test::saveScreenshotsInBothThemes(dialog, "item_qr_dialog");

  dialog->findChild<QPushButton*>("item_qr_copy_button")->click();
  settle();
  EXPECT_EQ(clipboard().toStdString(), uri);
  EXPECT_EQ(controller->toast().value_or(""), "otpauth 链接已复制 · 30 秒后自动清空剪贴板");
  // Copying leaves the dialog open; only the close button ends it.
  EXPECT_TRUE(dialog->isVisible());
  dialog->findChild<QPushButton*>("item_qr_close_button")->click();
  settle();
  EXPECT_EQ(find<ActionDialog>("item_qr_dialog"), nullptr);
}

TEST_F(ItemDetailTest, DeletingAsksFirstAndQuotesTheTitle) {
  show("d", json::parse(R"({"kind":"secure_note","title":"「工作」笔记","markdown":""})"));
  // Opens the question anew each time, since the dialog from the previous answer is finished.
  const auto ask = [&] {
    click("item_delete_button");
    auto* dialog = need<ActionDialog>("item_delete_dialog");
    return dialog;
  };

  ActionDialog* dialog = ask();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "删除加密条目？");
  QStringList texts;
  for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
  // The title goes in exactly as it is, so its own quotation marks end up inside those of the
  // question.
  EXPECT_TRUE(texts.contains("确定删除「「工作」笔记」吗？操作将永久写入 SHA-256 审计日志。"))
      << texts.join("|").toStdString();
  test::saveScreenshotsInBothThemes(dialog, "item_delete_dialog");
  dialog->findChild<QPushButton*>("item_delete_cancel_button")->click();
  settle();
  EXPECT_EQ(count("delete_item"), 0u);

  dialog = ask();
  // Escape has to count as a refusal, just like the cancel button.
  QTest::keyClick(dialog, Qt::Key_Escape);
  settle();
  EXPECT_EQ(count("delete_item"), 0u);

  dialog = ask();
  dialog->findChild<QPushButton*>("item_delete_confirm_button")->click();
  settle();
  // The count runs over the whole test, so 1 also confirms that neither refusal sent anything.
  EXPECT_EQ(count("delete_item"), 1u);
  EXPECT_EQ(lastArgs("delete_item"), (json{{"item_id", "d"}}));
  EXPECT_EQ(controller->toast().value_or(""), "已删除条目");
  // The deleted item is no longer selected, so the page is back at its opening hint.
  EXPECT_TRUE(need<QLabel>("item_detail_hint")->isVisible());
}

}  // namespace
}  // namespace gorv::app
