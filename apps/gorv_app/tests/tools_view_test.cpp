// The tools view against the scripted core: the account summary, the
// generator's settings, requests and drafts, the copies through the
// controller (the configuration text byte for byte) and the lock.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <string>
#include <vector>

#include "screens/tools/tools_view.h"
#include "support/fake_core_controller_fixture.h"
#include "support/screenshots.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chips.h"
#include "widgets/fields.h"
#include "widgets/labels.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

// Puts a ToolsView on a controller whose core replies are scripted with reply(), then checks label
// texts, the JSON requests the core received and the system clipboard. started() brings up a
// controller on a chosen status and sync state, and shownView() shows the page and waits for its
// draft request. Requests collect in one log shared by the whole process, so a test either
// compares counts before and after an action or resets the log and scripts its replies again. Work
// finishes after the click that began it, so button clicks are followed by a wait on a condition.
constexpr const char* kKey = "GR1-ABCDEF-GHIJKL-MNOPQR-STUVWX-YZ2345-6789AB";

// Wraps data in the envelope of a successful core reply; ok({{"password", "x"}}) gives
// {"data":{"password":"x"},"ok":true}, since nlohmann's default objects keep their keys sorted.
std::string ok(const json& data) { return json{{"ok", true}, {"data", data}}.dump(); }
// The failure form carries its text under "error" and has no "data" key.
std::string err(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

// Without an address the email key is left out rather than set to null, so that case tests an
// absent key.
json status(std::optional<std::string> email) {
  // The account test repeats this db_path in its expected label, so the two change together.
  json s{{"initialized", true}, {"unlocked", true}, {"item_count", 0}, {"db_path", "/home/dev/.holdmere/holdmere.db"}};
  if (email) s["email"] = *email;
  return s;
}

// Derives the draft from its index, which lets a test tell drafts apart: draft(2) has domain
// site2.example and password pw-2. created_at falls by one per index, so an array filled from 0
// upward is already newest first.
json draft(int i) {
  return json{{"draft_id", "d" + std::to_string(i)},
              {"domain", "site" + std::to_string(i) + ".example"},
              {"generated_password", "pw-" + std::to_string(i)},
              {"source_device", "Mac"},
              {"created_at", 1714727107 - i}};
}

// Adds the steps the tests share. The usual order is setKeychain() where a key matters, started(),
// further reply() calls, shownView() and then the clicks; a reply has to be scripted before the
// action whose request it answers.
class ToolsViewTest : public test::FakeCoreControllerFixture {
 protected:
  void SetUp() override {
    FakeCoreControllerFixture::SetUp();
    // The clipboard outlives a single test, and the copy tests wait for it to become non-empty, so
    // text left over from an earlier test would end that wait at once.
    QGuiApplication::clipboard()->clear();
  }

  // An unlocked controller started on these replies; the start-up requests
  // are forgotten, the scripts stay.
  VaultController& started(const json& statusData = status("dev@example.com"), const json& syncData = json::object()) {
    // Clears what an earlier call left behind, because the account test calls started() once per
    // case. The second reset below does the same for the start-up requests, and both replies are
    // then scripted again so that later status and sync requests get the same answers.
    fake_core_reset();
    reply("status", ok(statusData));
    reply("sync_status", ok(syncData));
    VaultController& c = makeController(FAKE_CORE_PATH);
    runTask(c.initialize());
    fake_core_reset();
    reply("status", ok(statusData));
    reply("sync_status", ok(syncData));
    return c;
  }

  // Returns once a draft request is in the log and pending events have run, so the labels can be
  // read. The count runs from the last reset, which means that a request of an earlier view
  // satisfies the wait too.
  std::unique_ptr<ToolsView> shownView(VaultController& c) {
    auto view = std::make_unique<ToolsView>(AppServices{&c});
    view->resize(760, 1300);
    view->show();
    // gtest's ASSERT macros return void and cannot stand in a function with a result, so a timeout
    // is recorded here and the helper goes on.
    EXPECT_TRUE(QTest::qWaitFor([] { return sent("list_generator_drafts") > 0; }));
    QCoreApplication::processEvents();
    return view;
  }

  // Parses each logged request and compares its cmd, so the log must hold valid JSON. Being
  // static, it can be called from lambdas that capture nothing, as in shownView().
  static int sent(const std::string& cmd) {
    int n = 0;
    for (size_t i = 0; i < fake_core_request_count(); ++i) {
      if (json::parse(fake_core_request(i))["cmd"] == cmd) ++n;
    }
    return n;
  }

  template <typename W = QWidget>
  static W* child(QWidget* root, const char* name) {
    // Searches the whole subtree by type and object name. A widget of another class under the same
    // name counts as not found, and the failure message gives the name looked for.
    auto* w = root->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static QString text(QWidget* root, const char* name) { return child<PlainLabel>(root, name)->text(); }

  // Presses the generator button and waits for the page to show an answer.
  void generate(ToolsView* view) {
    // The drafts are listed again after a successful generation, and that new request is the sign
    // that the answer has arrived. The count must be taken before the click, or the new request
    // could already be in it.
    const int before = sent("list_generator_drafts");
    child<QPushButton>(view, "generate_password_btn")->click();
    // A timeout leaves generate() but not the test that called it, since ASSERT returns from its
    // own function.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent("list_generator_drafts") > before; }));
    QCoreApplication::processEvents();
  }
};

// The address comes from the status in the first case and from the sync reply in the second, and
// "-" stands for neither. An empty relay_url reads the same as an absent one: both give the
// local-only chip.
TEST_F(ToolsViewTest, AccountLineAndChipsFollowStatusSyncAndKeychain) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    json sync;
    bool keySaved;
    QString account, keyChip, syncChip;
  };
  const std::vector<Case> cases{
      {"local account, key saved", "dev@example.com", json::object(), true, "当前账号: dev@example.com",
       "SecretKey 已托管于系统 Keychain", "仅本地保险库"},
      {"e-mail only from the relay", std::nullopt,
       json{{"relay_url", "https://relay.example.org"}, {"email", "sync@example.com"}, {"cursor", 4}}, false,
       "当前账号: sync@example.com", "未在本机保存 SecretKey", "云端同步: https://relay.example.org"},
      {"no e-mail anywhere, empty relay", std::nullopt, json{{"relay_url", ""}}, false, "当前账号: -",
       "未在本机保存 SecretKey", "仅本地保险库"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The cases share one in-memory keychain; without this the key saved for the first case would
    // still be there for the two that expect none.
    keychain->items.clear();
    if (t.keySaved) setKeychain(kKey);
    VaultController& c = started(status(t.email), t.sync);
    // This view is not shown and nothing is waited for, so the texts must be right from
    // construction, out of what the controller already holds.
    ToolsView view(AppServices{&c});
    EXPECT_EQ(text(&view, "tools_account_text"), t.account);
    EXPECT_EQ(child<Pill>(&view, "secret_key_chip")->text(), t.keyChip);
    EXPECT_EQ(child<Pill>(&view, "sync_chip")->text(), t.syncChip);
    EXPECT_EQ(text(&view, "tools_db_path_text"), "本地数据库: /home/dev/.holdmere/holdmere.db");
  }
}

// Keeps one view through four generations and a failure, so slider, switch and password label
// carry their state from one step to the next.
TEST_F(ToolsViewTest, GeneratorSettingsAndTheRequestTheySend) {
  VaultController& c = started();
  auto view = shownView(c);
  auto* slider = child<QSlider>(view.get(), "generator_length_slider");
  auto* symbols = child<Switch>(view.get(), "generator_symbols_switch");
  auto* purpose = child<QLineEdit>(view.get(), "generator_purpose_edit");
  EXPECT_EQ(text(view.get(), "generator_length_text"), "长度: 22 位");
  EXPECT_TRUE(symbols->isChecked());
  EXPECT_EQ(purpose->text(), ToolsView::kSamplePurpose);
  EXPECT_EQ(purpose->placeholderText(), ToolsView::kSamplePurpose);
  // The ends are read from the slider itself, and the label texts pin them to 10 and 48.
  slider->setValue(slider->minimum());
  EXPECT_EQ(text(view.get(), "generator_length_text"), "长度: 10 位");
  slider->setValue(slider->maximum());
  EXPECT_EQ(text(view.get(), "generator_length_text"), "长度: 48 位");

  struct Case {
    QString typed;
    int length;
    bool symbols;
    std::string domain;
  };
  // The typed purpose is trimmed and becomes the domain, with "manual" when nothing is left: "   "
  // gives "manual" and "  ci.example.org  " gives "ci.example.org". Lengths 10 and 48 are the two
  // ends of the slider.
  const std::vector<Case> cases{
      {"github.com", 22, true, "github.com"},
      {"", 10, false, "manual"},
      {"   ", 48, true, "manual"},
      {"  ci.example.org  ", 31, false, "ci.example.org"},
  };
  int n = 0;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.domain + " " + std::to_string(t.length));
    // A new password per case, Gen-1-Password to Gen-4-Password, so text left from the case before
    // cannot pass the check.
    const std::string password = "Gen-" + std::to_string(++n) + "-Password";
    reply("generate_password", ok({{"password", password}}));
    purpose->setText(t.typed);
    slider->setValue(t.length);
    // A click toggles, so it is sent when the state differs. The switch starts on: the first case
    // sends no click and the other three send one each.
    if (symbols->isChecked() != t.symbols) QTest::mouseClick(symbols, Qt::LeftButton);
    ASSERT_EQ(symbols->isChecked(), t.symbols);
    generate(view.get());
    // Compares the whole argument object, so a missing or extra key fails as well, while key order
    // does not matter.
    EXPECT_EQ(lastArgs("generate_password"), (json{{"length", t.length},
                                                   {"symbols", t.symbols},
                                                   {"domain", t.domain},
                                                   {"save_draft", true},
                                                   {"device", "Mac"}}));
    EXPECT_TRUE(child(view.get(), "generated_password_panel")->isVisibleTo(view.get()));
    EXPECT_EQ(text(view.get(), "generated_password_text"), QString::fromStdString(password));
  }
  // The password is on the page, never in the accessibility tree's names.
  EXPECT_EQ(child(view.get(), "generated_password_text")->accessibleName(), "生成密码");

  // A failed generation keeps the last password.
  reply("generate_password", err("length out of range"));
  // Nothing on the page should change here, so the test waits for the request itself instead of
  // using generate(). The password still expected afterwards is that of the fourth case.
  const int before = sent("generate_password");
  child<QPushButton>(view.get(), "generate_password_btn")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("generate_password") > before; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(text(view.get(), "generated_password_text"), QString::fromStdString("Gen-4-Password"));
}

TEST_F(ToolsViewTest, DraftListShowsCountAndSixRowsAndCopiesTheChosenDraft) {
  VaultController& c = started();
  {
    // Scoped so that the first view is gone before the log is reset and the second one is built.
    auto empty = shownView(c);
    EXPECT_FALSE(child(empty.get(), "generator_drafts_heading")->isVisibleTo(empty.get()));
    // Row widgets may exist while hidden, so the check is on visibility and not on how many are
    // found.
    for (auto* row : empty->findChildren<QWidget*>(QStringLiteral("generator_draft_row"))) {
      EXPECT_FALSE(row->isVisibleTo(empty.get()));
    }
  }
  json drafts = json::array();
  for (int i = 0; i < 15; ++i) drafts.push_back(draft(i));
  // After this reset shownView() waits for the second view's own draft request. The heading counts
  // all 15 drafts, although six rows show.
  fake_core_reset();
  reply("status", ok(status("dev@example.com")));
  reply("list_generator_drafts", ok({{"drafts", drafts}}));
  auto view = shownView(c);
  EXPECT_EQ(text(view.get(), "generator_drafts_heading"), "最近加密草稿 (15)");
  std::vector<QWidget*> rows;
  for (auto* row : view->findChildren<QWidget*>(QStringLiteral("generator_draft_row"))) {
    if (row->isVisibleTo(view.get())) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 6u);
  // findChildren() follows the object tree, which need not match the layout; sorting by the top
  // edge in the view's coordinates makes rows[0] the uppermost row.
  std::sort(rows.begin(), rows.end(), [&](QWidget* a, QWidget* b) {
    return a->mapTo(view.get(), QPoint()).y() < b->mapTo(view.get(), QPoint()).y();
  });
  EXPECT_EQ(rows[0]->findChild<PlainLabel*>(QStringLiteral("generator_draft_title"))->text(), "site0.example · Mac");
  EXPECT_EQ(rows[5]->findChild<PlainLabel*>(QStringLiteral("generator_draft_title"))->text(), "site5.example · Mac");
  // The rows never show a password.
  for (auto* label : view->findChildren<PlainLabel*>()) EXPECT_FALSE(label->text().startsWith("pw-"));

  // A row from the middle shows that the button copies its own draft: draft(2) holds pw-2.
  rows[2]->findChild<QToolButton*>(QStringLiteral("copy_draft_password_btn"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == "pw-2"; }));
  EXPECT_EQ(c.toast().value_or(""), "草稿密码已复制 · 30 秒后自动清空剪贴板");
}

TEST_F(ToolsViewTest, ConfigurationTextByteForByteAndItsCopy) {
  // Compared as bytes, so the indentation, the args array on one line and the absence of a final
  // newline all count.
  const QByteArray expected =
      "{\n"
      "  \"mcpServers\": {\n"
      "    \"holdmere\": {\n"
      "      \"command\": \"holdmere\",\n"
      "      \"args\": [\"mcp\"]\n"
      "    }\n"
      "  }\n"
      "}";
  VaultController& c = started();
  auto view = shownView(c);
  EXPECT_EQ(text(view.get(), "mcp_config_text").toUtf8(), expected);
  // Parses the expected literal rather than the label, so it guards the test's own text: a slip
  // that broke the JSON would show here.
  EXPECT_EQ(json::parse(expected.toStdString()),
            (json{{"mcpServers", {{"holdmere", {{"command", "holdmere"}, {"args", {"mcp"}}}}}}}));

  child<QPushButton>(view.get(), "copy_mcp_json_btn")->click();
  ASSERT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(), expected);
  EXPECT_EQ(c.toast().value_or(""), "MCP 配置已复制 · 30 秒后自动清空剪贴板");
  // Moves the test clock by the 30 seconds the toast names, with no real waiting.
  timings->advance(30000);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(ToolsViewTest, EmergencyKitCopyCarriesTheSavedKey) {
  setKeychain(kKey);
  // The sync reply carries no e-mail, so the kit's Email line has to come from the status, while
  // account id and relay come from the sync reply.
  VaultController& c =
      started(status("dev@example.com"),
              json{{"relay_url", "https://relay.example.org"}, {"account_id", "acc-1"}, {"cursor", 2}});
  auto view = shownView(c);
  child<QPushButton>(view.get(), "copy_emergency_kit_btn")->click();
  ASSERT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("Holdmere Emergency Kit (零知识恢复急救包)\n"
                           "Email: dev@example.com\n"
                           "Account ID: acc-1\n"
                           "Sync Relay: https://relay.example.org\n"
                           "SecretKey: ") +
                QString::fromLatin1(kKey) +
                QStringLiteral("\nNote: 请离线妥善保管此 SecretKey；主密码仅由您本人记忆，丢失主密码无法找回密文。"));
  EXPECT_EQ(c.toast().value_or(""), "急救包信息已复制 · 30 秒后自动清空剪贴板");
}

TEST_F(ToolsViewTest, AccountButtonsOpenTheirSheets) {
  VaultController& c =
      started(status("dev@example.com"), json{{"relay_url", "https://relay.example.org"}, {"cursor", 2}});
  auto view = shownView(c);
  child<QPushButton>(view.get(), "open_change_password_btn")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<BottomSheet*>("change_password_sheet") != nullptr; }));
  // The sheet may outlive the dismiss() call, so the test polls until its name is no longer found
  // before it opens the next one.
  view->findChild<BottomSheet*>("change_password_sheet")->dismiss();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<BottomSheet*>("change_password_sheet") == nullptr; }));

  // The reset sheet gets the account's e-mail and relay, with the local vault present.
  child<QPushButton>(view.get(), "open_reset_account_btn")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<BottomSheet*>("reset_account_sheet") != nullptr; }));
  EXPECT_EQ(child<QLineEdit>(view.get(), "reset_email_field")->text(), "dev@example.com");
  EXPECT_EQ(child<QLineEdit>(view.get(), "reset_relay_field")->text(), "https://relay.example.org");
  view->findChild<BottomSheet*>("reset_account_sheet")->dismiss();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<BottomSheet*>("reset_account_sheet") == nullptr; }));
}

TEST_F(ToolsViewTest, LockButtonLocksTheVault) {
  VaultController& c = started();
  auto view = shownView(c);
  // started() scripted an unlocked status; it is replaced before the click, so a status request
  // made after the lock is told that the vault is closed.
  reply("status", ok(json{{"initialized", true}, {"unlocked", false}}));
  child<QPushButton>(view.get(), "lock_vault_btn")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c.status().unlocked; }));
  EXPECT_EQ(sent("lock"), 1);
}

TEST_F(ToolsViewTest, ANewViewStartsFromTheDefaultsWhileTheDraftStays) {
  VaultController& c = started();
  auto view = shownView(c);
  child<QSlider>(view.get(), "generator_length_slider")->setValue(40);
  reply("generate_password", ok({{"password", "Fresh-Generated-1"}}));
  reply("list_generator_drafts", ok({{"drafts", json::array({draft(1)})}}));
  generate(view.get());
  ASSERT_EQ(text(view.get(), "generated_password_text"), "Fresh-Generated-1");
  // Ends the first view while the controller and the scripted draft list stay, so what the next
  // view shows cannot come from the old widgets.
  view.reset();

  auto again = shownView(c);
  EXPECT_FALSE(child(again.get(), "generated_password_panel")->isVisibleTo(again.get()));
  EXPECT_EQ(text(again.get(), "generator_length_text"), "长度: 22 位");
  EXPECT_EQ(text(again.get(), "generator_drafts_heading"), "最近加密草稿 (1)");
}

// Fills the page for pictures and compares none of them. The eight drafts exceed the six rows that
// the page shows.
TEST_F(ToolsViewTest, Screenshots) {
  setKeychain(kKey);
  VaultController& c =
      started(status("dev@example.com"), json{{"relay_url", "https://relay.example.org"}, {"cursor", 3}});
  json drafts = json::array();
  for (int i = 0; i < 8; ++i) drafts.push_back(draft(i));
  reply("list_generator_drafts", ok({{"drafts", drafts}}));
  reply("generate_password", ok({{"password", "q7$Lm!x2Vr#9Tz@4Kp&8Wd"}}));
  auto view = shownView(c);
  generate(view.get());
  view->resize(760, 1500);
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("tools_view"));
}

}  // namespace
}  // namespace gorv::app
