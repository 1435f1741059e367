// The authenticator page against the scripted core: the cards, the
// once-a-second refresh on the controller's clock, copying, searching, the
// manual-add dialog and the transfer QR.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVideoSink>

#include <string>

#include <ZXing/ReadBarcode.h>

#include "platform/qt_camera_scanner.h"
#include "screens/authenticator/authenticator_view.h"
#include "support/page_fixture.h"
#include "support/qr_frames.h"
#include "support/screenshots.h"
#include "widgets/bottom_sheet.h"
#include "widgets/countdown_ring.h"
#include "widgets/dialogs.h"
#include "widgets/labels.h"
#include "widgets/panels.h"
#include "widgets/qr_code.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::errorReply;
using test::okReply;
using test::runTask;
using test::spinUntil;

// Runs the authenticator page against a scripted core and a clock the test moves by hand. Entries
// are described as Totp values and turned into "list_totp_items" replies; the page picks them up
// at its next refresh, which tick() brings about by advancing the clock one second. Tests then
// read the cards by entry id and look in the core's request log for what was asked or stored. Two
// derived fixtures add the manual-add dialog and the scanner sheet, whose results are checked
// through the "put_item" payloads and the toast.
struct Totp {
  std::string id;
  std::string title;
  json code = "123456";  // null: the reply carries no code
  int remaining = 20;
  std::string username;
  json account = nullptr;
  json issuer = nullptr;
  std::string algorithm = "SHA1";
  int digits = 6;
  int period = 30;

  json toJson() const {
    json j{
        {"item_id", id},    {"title", title},         {"username", username},       {"digits", digits},
        {"period", period}, {"algorithm", algorithm}, {"remaining_sec", remaining}, {"secret_b32", "QRKKN4BHKB8RIFAB"}};
    // Null fields are left out of the reply, not sent as null. An empty string is sent, so a test
    // can tell a missing account from an empty one.
    if (!code.is_null()) j["code"] = code;
    if (!account.is_null()) j["account"] = account;
    if (!issuer.is_null()) j["issuer"] = issuer;
    return j;
  }
};

class AuthenticatorPage : public test::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    // The clipboard belongs to the whole process, so a code copied by an earlier test would still
    // be there.
    QGuiApplication::clipboard()->clear();
  }

  // Only changes what the core will answer next; the page goes on showing the old entries until a
  // refresh asks again.
  void setEntries(const std::vector<Totp>& entries) {
    json items = json::array();
    for (const Totp& t : entries) items.push_back(t.toJson());
    reply("list_totp_items", okReply({{"items", items}}));
  }

  AuthenticatorView* open(const std::vector<Totp>& entries, QSize size = QSize(860, 640)) {
    setEntries(entries);
    unlockedController();
    auto* page = showPage(new AuthenticatorView(services()), size);
    QCoreApplication::processEvents();  // the first refresh, queued at creation
    return page;
  }

  // Sets the entries and lets one tick of the clock refresh them.
  void tick(const std::vector<Totp>& entries) {
    setEntries(entries);
    // Both counters are read before the clock moves, as the refresh may start as soon as it does.
    const size_t before = totpRefreshes();
    const int seen = notifications;
    timings->advance(1000);
    // The request appears in the log before its reply has been applied, so the count alone would
    // be too early. The further notification shows that the controller has announced a change
    // since the tick began.
    ASSERT_TRUE(spinUntil([&] { return totpRefreshes() > before && notifications > seen; }));
    QCoreApplication::processEvents();
  }

  size_t totpRefreshes() const {
    size_t n = 0;
    for (const json& r : requests()) n += r["cmd"] == "list_totp_items" ? 1 : 0;
    return n;
  }
  bool sent(const std::string& cmd) const {
    for (const json& r : requests()) {
      if (r["cmd"] == cmd) return true;
    }
    return false;
  }
  // Lists the stored payloads in the order they were sent, which lets a test match them by index
  // with the entries of a multi-entry import.
  std::vector<json> putPayloads() const {
    std::vector<json> out;
    for (const json& r : requests()) {
      if (r["cmd"] == "put_item") out.push_back(r["args"]["payload"]);
    }
    return out;
  }

  QFrame* card(const std::string& id) const {
    return window->findChild<QFrame*>(QString::fromStdString("totp_card_" + id));
  }
  template <typename T = QLabel>
  T* inCard(const std::string& id, const char* name) const {
    QFrame* c = card(id);
    // A missing card is reported with its id and gives null. Callers use the result unchecked, so
    // ask only for entries that are listed.
    EXPECT_NE(c, nullptr) << id;
    return c == nullptr ? nullptr : c->findChild<T*>(QLatin1String(name));
  }
  QStringList shownCards() const {
    QStringList ids;
    for (QFrame* f : window->findChildren<QFrame*>()) {
      // The 10 is the length of "totp_card_", so what remains is the entry's id. The ids are
      // sorted before they are returned: this tells which cards show, not in what order.
      if (f->objectName().startsWith("totp_card_") && f->isVisibleTo(window.get())) ids << f->objectName().mid(10);
    }
    ids.sort();
    return ids;
  }
  bool emptyStateShown() const { return find<QWidget>("totp_empty_state")->isVisibleTo(window.get()); }

  // Dialogs and sheets are windows of their own but still children of the page's window, so they
  // are found by name from there. The search repeats on each pass because the widget may not exist
  // yet, and the result is null if it never turns up.
  template <typename T>
  T* waitForTopLevel(const QString& name) const {
    T* found = nullptr;
    spinUntil([&] {
      found = window->findChild<T*>(name);
      return found != nullptr && found->isVisible();
    });
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
};

TEST_F(AuthenticatorPage, CardsShowTheGroupedCodeAndTheirDetailLine) {
  struct Case {
    Totp entry;
    QString code;
    QString detail;  // empty: no detail line
  };
  // Six digits split 3+3 and eight split 4+4, while seven stay in one piece and a missing code
  // shows dashes. The detail line prefers the account and falls back to the username when the
  // account is missing or empty. Algorithm and digits join it as soon as either differs from SHA1
  // and 6, so "bob" with 7 digits also shows SHA1.
  const std::vector<Case> cases = {
      {{.id = "six", .title = "GitHub", .code = "123456"}, "123 456", ""},
      {{.id = "eight",
        .title = "AWS",
        .code = "12345678",
        .account = "alice@example.com",
        .algorithm = "SHA512",
        .digits = 8},
       "1234 5678",
       "alice@example.com · SHA512 · 8位"},
      {{.id = "placeholder", .title = "Pending", .code = nullptr}, "--- ---", ""},
      {{.id = "seven", .title = "Odd", .code = "1234567", .username = "bob", .digits = 7},
       "1234567",
       "bob · SHA1 · 7位"},
      {{.id = "acct", .title = "Cloudflare", .username = "user", .account = "ops@example.com", .algorithm = "SHA512"},
       "123 456",
       "ops@example.com · SHA512 · 6位"},
      {{.id = "user", .title = "Jira", .username = "dev", .account = ""}, "123 456", "dev"},
  };
  std::vector<Totp> entries;
  for (const Case& k : cases) entries.push_back(k.entry);
  open(entries);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entry.id);
    EXPECT_EQ(inCard(k.entry.id, "totp_code")->text(), k.code);
    auto* detail = inCard(k.entry.id, "totp_detail");
    EXPECT_EQ(detail->isVisibleTo(window.get()), !k.detail.isEmpty());
    if (!k.detail.isEmpty()) {
      EXPECT_EQ(detail->text(), k.detail);
    }
    EXPECT_EQ(inCard<ElidedLabel>(k.entry.id, "totp_title")->text(), QString::fromStdString(k.entry.title));
  }
  EXPECT_FALSE(emptyStateShown());
}

TEST_F(AuthenticatorPage, RingAndCodeWarnFromFiveSecondsLeft) {
  open({{.id = "a", .title = "GitHub", .remaining = 6}});
  // These pointers are used across the ticks below, which works only because a refresh updates the
  // card in place and doesn't build a new one.
  auto* ring = inCard<CountdownRing>("a", "totp_ring");
  auto* code = inCard("a", "totp_code");
  const QColor normalText = window->palette().color(QPalette::WindowText);
  EXPECT_EQ(ring->tone(), std::nullopt);
  // The ring shows the share of the period still left: 6 of 30 seconds is 0.2, and a full 30 is
  // 1.0.
  EXPECT_DOUBLE_EQ(ring->fraction(), 6.0 / 30.0);
  EXPECT_EQ(ring->centreText(), "6");
  EXPECT_EQ(code->palette().color(QPalette::WindowText), normalText);

  // Five is the first value that warns; the 6 before it was still in the normal colours. The two
  // together pin the limit from both sides.
  tick({{.id = "a", .title = "GitHub", .code = "654321", .remaining = 5}});
  EXPECT_EQ(ring->tone(), std::optional<Tone>(Tone::Warning));
  EXPECT_EQ(ring->centreText(), "5");
  EXPECT_EQ(code->text(), "654 321");
  EXPECT_EQ(code->palette().color(QPalette::WindowText), QColor("#B54708"));

  // The next period starts in the normal colours again, on the same card.
  QFrame* before = card("a");
  tick({{.id = "a", .title = "GitHub", .code = "111222", .remaining = 30}});
  EXPECT_EQ(card("a"), before);
  EXPECT_EQ(ring->tone(), std::nullopt);
  EXPECT_DOUBLE_EQ(ring->fraction(), 1.0);
  EXPECT_EQ(code->palette().color(QPalette::WindowText), normalText);
}

TEST_F(AuthenticatorPage, CodesRefreshOncePerSecondOfTheClockOnly) {
  AuthenticatorView* page = open({{.id = "a", .title = "GitHub"}});
  // Waits until both early refreshes are in the log. If the baseline were taken sooner, a late one
  // would pass for a tick of the clock.
  ASSERT_TRUE(spinUntil([&] { return totpRefreshes() >= 2; }));
  // Start-up's own refresh and the page's first one; then only the clock.
  const size_t start = totpRefreshes();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(totpRefreshes(), start);
  // Stops one millisecond short of the second, so the single step that follows must be what fires
  // the refresh.
  timings->advance(999);
  QCoreApplication::processEvents();
  EXPECT_EQ(totpRefreshes(), start);
  timings->advance(1);
  ASSERT_TRUE(spinUntil([&] { return totpRefreshes() == start + 1; }));

  // Hidden behind another page the codes keep ticking.
  page->hide();
  timings->advance(1000);
  ASSERT_TRUE(spinUntil([&] { return totpRefreshes() == start + 2; }));
  page->show();

  // While the controller is busy (here: an unlock deriving its keys on the
  // bridge's worker) the tick is skipped.
  fake_core_gate("unlock");
  test::Started<bool> unlock(controller->unlock("master", "GR1-KEY", false));
  // Returns once the unlock is held inside the core. From here on the controller stays busy until
  // the gate is released, however long the checks take.
  ASSERT_EQ(fake_core_wait_entered(5000), 1);
  ASSERT_TRUE(controller->busy());
  const size_t beforeBusy = totpRefreshes();
  timings->advance(1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(totpRefreshes(), beforeBusy);
  fake_core_release();
  // The unlock has to finish before busy() can be false, and only then is the count taken again,
  // since unlocking may ask for the entries itself.
  unlock.result();
  ASSERT_FALSE(controller->busy());
  const size_t afterBusy = totpRefreshes();
  timings->advance(1000);
  // Exactly one more: the tick skipped while busy is dropped, not made up for later.
  ASSERT_TRUE(spinUntil([&] { return totpRefreshes() == afterBusy + 1; }));

  // Locked: nothing to refresh.
  reply("status", R"({"ok":true,"data":{"initialized":true,"unlocked":false}})");
  runTask(controller->refreshStatus());
  const size_t locked = totpRefreshes();
  timings->advance(1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(totpRefreshes(), locked);

  // The page gone, its clock stops.
  reply("status", test::statusReply(true, true, "dev@example.com"));
  runTask(controller->refreshStatus());
  // Destroys the window and the page in it. The controller lives on, unlocked again, so the lock
  // can't be what keeps the next five seconds quiet.
  window.reset();
  const size_t gone = totpRefreshes();
  timings->advance(5000);
  QCoreApplication::processEvents();
  EXPECT_EQ(totpRefreshes(), gone);
}

TEST_F(AuthenticatorPage, ATapOnTheCardCopiesTheCodeWithoutItsSpace) {
  open({{.id = "a", .title = "GitHub", .code = "492039"}});
  // A tap on the code itself selects it rather than copying.
  QTest::mouseClick(inCard("a", "totp_code"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

  // The title is a label inside the card, so this also shows that a click on it reaches the card.
  QTest::mouseClick(inCard<ElidedLabel>("a", "totp_title"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "492039");
  EXPECT_EQ(controller->toast().value_or(""), "GitHub 验证码已复制 · 30 秒后自动清空剪贴板");

  // The copy takes the code of the moment, and the keyboard copies too.
  tick({{.id = "a", .title = "GitHub", .code = "12345678", .digits = 8}});
  // The card needs the focus to receive the key. The code has eight digits by now and is shown as
  // "1234 5678", but the copy must come without the space.
  card("a")->setFocus();
  QTest::keyClick(card("a"), Qt::Key_Space);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "12345678");
}

TEST_F(AuthenticatorPage, SearchFiltersByTitleUsernameIssuerAndAccount) {
  open({
      {.id = "sso", .title = "Work SSO", .issuer = "github"},
      {.id = "cf", .title = "Cloudflare", .account = "ops@example.com"},
      {.id = "jira", .title = "Jira", .username = "dev.lead"},
  });
  auto* search = find<QLineEdit>("totp_search_field");
  EXPECT_EQ(search->placeholderText(), "搜索 2FA 服务名称或账号...");
  struct Case {
    QString query;
    QStringList shown;
  };
  // Each query matches one field. "  GITHUB " finds "Work SSO" through its issuer alone, which
  // also shows that spaces are trimmed and case is ignored; "OPS@" hits an account, "lead" the
  // middle of a username and "cloud" a title.
  const Case cases[] = {
      {"", {"cf", "jira", "sso"}}, {"  GITHUB ", {"sso"}}, {"OPS@", {"cf"}},
      {"lead", {"jira"}},          {"cloud", {"cf"}},      {"nothing like it", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query.toStdString());
    search->setText(k.query);
    EXPECT_EQ(shownCards(), k.shown);
    EXPECT_EQ(emptyStateShown(), k.shown.isEmpty());
  }
  EXPECT_EQ(find<QLabel>("totp_empty_heading")->text(), "暂无 2FA 两步验证码");
  // The filter holds across a tick.
  search->setText("github");
  // The issuer is given again because the search for "github" depends on it; without it the entry
  // would drop out of the filter and the test would fail for the wrong reason.
  tick({{.id = "sso", .title = "Work SSO", .code = "000111", .issuer = "github"}, {.id = "cf", .title = "Cloudflare"}});
  EXPECT_EQ(shownCards(), QStringList{"sso"});
}

TEST_F(AuthenticatorPage, AnEmptyVaultShowsTheEmptyState) {
  open({});
  EXPECT_TRUE(emptyStateShown());
  EXPECT_EQ(find<QLabel>("totp_empty_hint")->text(),
            "支持扫标准 otpauth:// 二维码、Google Authenticator 迁移码，或直接从「同步与迁移」导入 Bitwarden "
            "自带的全部 TOTP。");
  test::saveScreenshotsInBothThemes(window.get(), "authenticator_empty");
}

// Adds the manual-add dialog. It is opened from the page's own button, so the tests cover the way
// in as well.
class ManualAdd : public AuthenticatorPage {
 protected:
  ActionDialog* openDialog() {
    click(find<QPushButton>("totp_manual_btn"));
    return waitForTopLevel<ActionDialog>("totp_manual_dialog");
  }
  // The last two arguments are positions in the dropdowns, not values: algorithm 2 is SHA512 and
  // digits 1 is 8. Every field is set on each call, so nothing from an earlier fill stays behind.
  static void fill(ActionDialog* d, const QString& secret, const QString& name, const QString& account, int algorithm,
                   int digits) {
    d->findChild<QPlainTextEdit*>("totp_manual_secret_field")->setPlainText(secret);
    d->findChild<QLineEdit*>("totp_manual_name_field")->setText(name);
    d->findChild<QLineEdit*>("totp_manual_account_field")->setText(account);
    d->findChild<QComboBox*>("totp_manual_algorithm")->setCurrentIndex(algorithm);
    d->findChild<QComboBox*>("totp_manual_digits")->setCurrentIndex(digits);
  }
  static QString errorOf(ActionDialog* d) { return d->findChild<NoticePanel*>("totp_manual_error")->text(); }
};

// One entry as the core answers it to "parse_otpauth". The title doubles as the issuer, so an
// empty title stands for a bare secret that names no service.
json parsed(const std::string& title, const std::string& algorithm, int digits, json account = nullptr) {
  json e{{"title", title},   {"issuer", title}, {"secret_b32", "JBFHX9CSUMMI2IFV"},
         {"digits", digits}, {"period", 30},    {"algorithm", algorithm}};
  if (!account.is_null()) e["account"] = account;
  return e;
}

TEST_F(ManualAdd, ALinkKeepsItsSettingsAndABareSecretTakesTheDropdowns) {
  open({});
  struct Case {
    QString typed;
    QString name, account;
    int algorithmIndex, digitsIndex;  // SHA1/SHA256/SHA512, 6/8
    json entries;                     // what the core parses out of the text
    std::vector<json> totp;           // the TOTP part of each stored payload
    std::vector<std::string> titles;
    std::string sentUri;
  };
  const std::string link = "otpauth://totp/AWS:root?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512&digits=8&issuer=AWS";
  // The dropdowns disagree with the text on purpose. The link keeps SHA512 and 8 digits although
  // SHA256 and 6 are chosen, while the bare secret takes SHA256 and 8 over the core's SHA1 and 6.
  // In the transfer code each of the three entries keeps its own settings, but the one typed name
  // becomes the title of them all.
  const Case cases[] = {
      {QString::fromStdString(link),
       "",
       "",
       1,
       0,
       json::array({parsed("AWS", "SHA512", 8, "root")}),
       {{{"secret_b32", "JBFHX9CSUMMI2IFV"},
         {"digits", 8},
         {"period", 30},
         {"algorithm", "SHA512"},
         {"issuer", "AWS"},
         {"account", "root"}}},
       {"AWS"},
       link},
      {"  JBFHX9CSUMMI2IFV \n",
       " GitHub ",
       " me@example.com ",
       1,
       1,
       json::array({parsed("", "SHA1", 6)}),
       {{{"secret_b32", "JBFHX9CSUMMI2IFV"},
         {"digits", 8},
         {"period", 30},
         {"algorithm", "SHA256"},
         {"issuer", ""},
         {"account", "me@example.com"}}},
       {"GitHub"},
       "JBFHX9CSUMMI2IFV"},
      {"otpauth-migration://offline?data=CjEKCkhlbGxvId",
       "Shared",
       "",
       2,
       1,
       json::array({parsed("A", "SHA1", 6), parsed("B", "SHA256", 8), parsed("C", "SHA1", 6)}),
       {{{"secret_b32", "JBFHX9CSUMMI2IFV"}, {"digits", 6}, {"period", 30}, {"algorithm", "SHA1"}, {"issuer", "A"}},
        {{"secret_b32", "JBFHX9CSUMMI2IFV"}, {"digits", 8}, {"period", 30}, {"algorithm", "SHA256"}, {"issuer", "B"}},
        {{"secret_b32", "JBFHX9CSUMMI2IFV"}, {"digits", 6}, {"period", 30}, {"algorithm", "SHA1"}, {"issuer", "C"}}},
       {"Shared", "Shared", "Shared"},
       "otpauth-migration://offline?data=CjEKCkhlbGxvId"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed.toStdString());
    // Clears the requests of the case before, or its stored payloads would be counted again here.
    // The scripted replies go with them, so they are set anew before the dialog opens.
    fake_core_reset();
    reply("status", test::statusReply(true, true, "dev@example.com"));
    reply("list_totp_items", okReply({{"items", json::array()}}));
    reply("parse_otpauth", okReply({{"entries", k.entries}}));
    ActionDialog* d = openDialog();
    // The dialog may be deleted when it closes. The QPointer turns null then, where the plain
    // pointer would dangle.
    QPointer<ActionDialog> dialog(d);
    fill(d, k.typed, k.name, k.account, k.algorithmIndex, k.digitsIndex);
    click(d->findChild<QPushButton*>("totp_manual_save_btn"));
    ASSERT_TRUE(spinUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
    EXPECT_EQ(lastArgs("parse_otpauth"), (json{{"uri", k.sentUri}}));
    const auto payloads = putPayloads();
    ASSERT_EQ(payloads.size(), k.totp.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_EQ(payloads[i]["totp"], k.totp[i]) << i;
      EXPECT_EQ(payloads[i]["title"], k.titles[i]) << i;
    }
    EXPECT_EQ(controller->toast().value_or(""),
              QStringLiteral("已加密导入 %1 条 2FA 验证码").arg(static_cast<int>(k.totp.size())));
  }
}

TEST_F(ManualAdd, ProblemsStayInTheDialogWithTheFieldsAsTyped) {
  open({});
  ActionDialog* d = openDialog();
  EXPECT_EQ(d->windowTitle(), "添加 2FA 验证码");
  EXPECT_EQ(d->findChild<QComboBox*>("totp_manual_algorithm")->currentText(), "SHA1");
  EXPECT_EQ(d->findChild<QComboBox*>("totp_manual_digits")->currentText(), "6 位");
  EXPECT_EQ(d->findChild<QPlainTextEdit*>("totp_manual_secret_field")->placeholderText(),
            "otpauth://totp/... 或 QRKKN4BHKB8RIFAB");

  fill(d, "  \n ", "GitHub", "", 0, 0);
  click(d->findChild<QPushButton*>("totp_manual_save_btn"));
  QCoreApplication::processEvents();
  EXPECT_EQ(errorOf(d), "请输入密钥或 otpauth:// 链接");
  // An input of nothing but whitespace is turned down in the dialog; the core is never asked to
  // parse it.
  EXPECT_FALSE(sent("parse_otpauth"));

  reply("parse_otpauth", errorReply("unsupported otpauth type: hotp"));
  fill(d, "otpauth://hotp/X?secret=JBFHX9CSUMMI2IFV", "GitHub", "me", 2, 1);
  click(d->findChild<QPushButton*>("totp_manual_save_btn"));
  // An error is already showing, so waiting for any text would end at once. The wait is for the
  // text to change.
  ASSERT_TRUE(spinUntil([&] { return errorOf(d) != "请输入密钥或 otpauth:// 链接"; }));
  EXPECT_EQ(errorOf(d), "unsupported otpauth type: hotp");
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->findChild<QPlainTextEdit*>("totp_manual_secret_field")->toPlainText(),
            "otpauth://hotp/X?secret=JBFHX9CSUMMI2IFV");
  EXPECT_EQ(d->findChild<QLineEdit*>("totp_manual_name_field")->text(), "GitHub");
  EXPECT_EQ(d->findChild<QComboBox*>("totp_manual_algorithm")->currentText(), "SHA512");
  // A failed parse must store nothing, not even a part of the input.
  EXPECT_TRUE(putPayloads().empty());
  test::saveScreenshotsInBothThemes(d, "authenticator_manual_add_error");

  QPointer<ActionDialog> dialog(d);
  click(d->findChild<QPushButton*>("totp_manual_cancel_btn"));
  ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }));
}

std::optional<std::string> decodeQr(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  // The reader gets one grey byte per pixel, with the row length passed separately: QImage pads
  // rows to a multiple of four bytes, so a 210 pixel wide picture has rows of 212. Without it each
  // row would be read two bytes further off. No readable code gives nullopt, which never equals
  // the expected link.
  const ZXing::Result result =
      ZXing::ReadBarcode(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                          static_cast<int>(grey.bytesPerLine())),
                         ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
  if (!result.isValid()) return std::nullopt;
  return result.text();
}

TEST_F(AuthenticatorPage, TheTransferQrReadsBackAsTheEntrysLink) {
  const std::string uri =
      "otpauth://totp/"
      "GitHub:alice%40example.com?secret=QRKKN4BHKB8RIFAB&issuer=GitHub&algorithm=SHA1&digits=6&period=30";
  reply("build_otpauth", okReply({{"uri", uri}}));
  open({{.id = "gh", .title = "GitHub", .account = "alice@example.com"}});
  click(inCard<QToolButton>("gh", "totp_export_btn"));
  auto* d = waitForTopLevel<ActionDialog>("totp_export_dialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(lastArgs("build_otpauth"), (json{{"item_id", "gh"}}));
  EXPECT_EQ(d->windowTitle(), "GitHub · 2FA 转移二维码");
  auto* qr = d->findChild<QrCodeView*>("totp_export_qr");
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->size(), QSize(210, 210));
  // Decodes the pixels actually drawn, which covers the whole way from the core's link to the
  // screen and not just the text handed to the widget.
  EXPECT_EQ(decodeQr(qr->grab().toImage()), uri);
  test::saveScreenshotsInBothThemes(d, "authenticator_transfer_qr");
  // Dark theme or not, the code stays dark on white.
  test::useTheme(ThemeBrightness::Dark);
  EXPECT_EQ(decodeQr(qr->grab().toImage()), uri);
  test::useTheme(ThemeBrightness::Light);

  click(d->findChild<QPushButton*>("totp_export_copy_btn"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), uri);
  EXPECT_EQ(controller->toast().value_or(""), "otpauth 链接已复制 · 30 秒后自动清空剪贴板");
  // Copying leaves the dialog open; only the done button closes it.
  EXPECT_TRUE(d->isVisible());
  QPointer<ActionDialog> dialog(d);
  click(d->findChild<QPushButton*>("totp_export_done_btn"));
  // The dialog must really be gone here. The last check of this test looks it up by name, and one
  // that was merely hidden would still be found.
  ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }));

  // A link the core will not build is a toast, and no dialog.
  reply("build_otpauth", errorReply("item has no TOTP settings"));
  click(inCard<QToolButton>("gh", "totp_export_btn"));
  // The toast is the sign that the failed request has been dealt with. Looking for the dialog
  // before that could pass simply because it was too early.
  ASSERT_TRUE(spinUntil([&] { return controller->toast() == QString("生成二维码失败: item has no TOTP settings"); }));
  EXPECT_EQ(window->findChild<ActionDialog*>("totp_export_dialog"), nullptr);
}

// The Qt camera session without a device: its sink decodes whatever frames
// the test pushes, as it would a camera's.
class SinkCamera final : public CameraBarcodeScanner {
 public:
  // The default QCameraDevice is a null device, so no camera is needed. The session passes to the
  // caller, and "last" only watches it.
  std::unique_ptr<CameraScanSession> start(QWidget* previewParent) override {
    auto session = std::make_unique<QtCameraScanSession>(QCameraDevice(), previewParent);
    last = session.get();
    return session;
  }
  // Turns null by itself when the session is destroyed, which is how a test sees that the camera
  // has stopped.
  QPointer<QtCameraScanSession> last;
};

// Adds the scanner sheet, which takes a code either as a pasted link or from camera frames; both
// end in the same parse and store requests.
class ScanImport : public AuthenticatorPage {
 protected:
  BottomSheet* openSheet() {
    click(find<QPushButton>("totp_scan_btn"));
    auto* sheet = waitForTopLevel<BottomSheet>("qr_scanner_sheet");
    return sheet;
  }
  bool sheetHasText(BottomSheet* sheet, const QString& text) const {
    for (QLabel* l : sheet->findChildren<QLabel*>()) {
      if (l->text() == text) return true;
    }
    return false;
  }
};

TEST_F(ScanImport, APastedLinkIsParsedAndEveryEntryStored) {
  reply("parse_otpauth", okReply({{"entries", json::array({parsed("A", "SHA1", 6), parsed("B", "SHA1", 6)})}}));
  open({});
  BottomSheet* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheetHasText(sheet, "扫描 2FA 验证器二维码"));
  EXPECT_TRUE(sheetHasText(sheet, "支持标准 otpauth://totp 与 Google Authenticator 批量导出码 otpauth-migration://"));
  sheet->findChild<QLineEdit*>("qr_paste_field")->setText("  otpauth-migration://offline?data=CjEKCkhlbGxv  ");
  click(sheet->findChild<QPushButton*>("qr_confirm_btn"));
  // Waits for the toast as well as for both payloads, as the toast's count is checked below and
  // may come after the last entry is stored.
  ASSERT_TRUE(spinUntil([&] { return putPayloads().size() == 2 && controller->toast().has_value(); }));
  EXPECT_EQ(lastArgs("parse_otpauth"), (json{{"uri", "otpauth-migration://offline?data=CjEKCkhlbGxv"}}));
  EXPECT_EQ(putPayloads()[0]["title"], "A");
  EXPECT_EQ(putPayloads()[1]["title"], "B");
  EXPECT_EQ(controller->toast().value_or(""), "已加密导入 2 条 2FA 验证码");
}

TEST_F(ScanImport, ACodeHeldUpToTheCameraIsImported) {
  const QString link = "otpauth://totp/GitHub:alice?secret=QRKKN4BHKB8RIFAB&issuer=GitHub";
  reply("parse_otpauth", okReply({{"entries", json::array({parsed("GitHub", "SHA1", 6, "alice")})}}));
  // The steps of open() are spelled out here because the page has to be built with a copy of the
  // services that carries the test camera.
  setEntries({});
  unlockedController();
  SinkCamera camera;
  AppServices withCamera = services();
  withCamera.camera = &camera;
  showPage(new AuthenticatorView(withCamera));
  BottomSheet* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  click(sheet->findChild<QPushButton*>("qr_camera_btn"));
  // The session is created only after the button is clicked, so its sink can't be used before this
  // wait ends.
  ASSERT_TRUE(spinUntil([&] { return !camera.last.isNull(); }));
  // Pushes a single frame with the code into the session's sink, where a camera's pictures would
  // arrive. The link in it must reach the core unchanged.
  camera.last->videoSink()->setVideoFrame(
      test::frameOf(test::greyPicture(QSize(640, 480), {link}, 300), QVideoFrameFormat::Format_NV12));
  ASSERT_TRUE(spinUntil([&] { return putPayloads().size() == 1 && controller->toast().has_value(); }));
  EXPECT_EQ(lastArgs("parse_otpauth"), (json{{"uri", link.toStdString()}}));
  EXPECT_EQ(controller->toast().value_or(""), "已加密导入 1 条 2FA 验证码");
  // The camera stopped with the sheet.
  EXPECT_TRUE(spinUntil([&] { return camera.last.isNull(); }));
}

TEST_F(ScanImport, ClosingTheSheetChangesNothingAndAFailedParseIsAToast) {
  open({});
  BottomSheet* sheet = openSheet();
  QPointer<BottomSheet> first(sheet);
  click(sheet->findChild<QAbstractButton*>("qr_close_btn"));
  // Waits for the first sheet to be deleted, so that the second openSheet() below can't pick it up
  // by its name.
  ASSERT_TRUE(spinUntil([&] { return first.isNull(); }));
  // Gives anything the closing sheet may have queued time to run before the test states that
  // nothing was sent.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(sent("parse_otpauth"));
  EXPECT_EQ(controller->toast(), std::nullopt);

  reply("parse_otpauth", errorReply("unsupported otpauth link"));
  sheet = openSheet();
  sheet->findChild<QLineEdit*>("qr_paste_field")->setText("otpauth://hotp/x");
  click(sheet->findChild<QPushButton*>("qr_confirm_btn"));
  ASSERT_TRUE(spinUntil([&] { return controller->toast().has_value(); }));
  EXPECT_EQ(controller->toast().value_or(""), "解析 2FA 失败: unsupported otpauth link");
  EXPECT_TRUE(putPayloads().empty());
}

TEST_F(AuthenticatorPage, Screenshots) {
  open(
      {
          {.id = "gh",
           .title = "GitHub Enterprise",
           .code = "492039",
           .remaining = 21,
           .username = "demo.engineer@example.com"},
          {.id = "aws",
           .title = "AWS root",
           .code = "83920174",
           .remaining = 4,
           .account = "root@example.com",
           .algorithm = "SHA256",
           .digits = 8},
          {.id = "cf",
           .title = "Cloudflare with a rather long name that has to be cut short at the end",
           .code = "001122",
           .remaining = 12,
           .account = "ops@example.com"},
          {.id = "new", .title = "Pending", .code = nullptr, .remaining = 30},
      },
      QSize(860, 520));
  test::saveScreenshotsInBothThemes(window.get(), "authenticator_page");
}

}  // namespace
}  // namespace gorv::app
