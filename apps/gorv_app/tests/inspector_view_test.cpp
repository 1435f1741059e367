// The audit inspector against the scripted core: which entries and rows it
// lists and how, the verification panel, and that a reload keeps the rows'
// widgets (and a selection in them).

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "screens/inspector/inspector_view.h"
#include "support/fake_core_controller_fixture.h"
#include "support/screenshots.h"
#include "widgets/labels.h"
#include "widgets/panels.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

// Drives InspectorView through a real VaultController whose core calls get canned replies. The
// small builders below make those replies, reply() registers them under a command name, and the
// tests read the page back through widget object names. unlocked() has to run first, since it
// creates the controller and clears the request log; shownView() then shows a view and waits for
// its first reload. Later reloads and verifications start with a button click, followed by a wait
// on the controller's state or the request log.
constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":2,"db_path":"x"}})";

std::string ok(const json& data) { return json{{"ok", true}, {"data", data}}.dump(); }
std::string err(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

// Builds one audit entry as the core would list it. detail_json is a string that holds JSON, not a
// nested object, so tests pass it as text.
json entry(std::int64_t seq, const std::string& type, json extra = json::object()) {
  json e{{"seq", seq},         {"event_id", "e" + std::to_string(seq)},
         {"ts", 1714727107},   {"actor", "app"},
         {"event_type", type}, {"detail_json", "{}"}};
  // Merged last, so a key in extra replaces the default: passing an actor of "policy-sim"
  // overrides "app", while http_method and the like are added.
  e.update(extra);
  return e;
}

// The two hex fields are 48 digits each, that is 24 bytes, which is where the "nonce(24B)" of the
// row comes from. The ciphertext field is only a prefix of the 311 bytes.
json blob(const std::string& id, std::int64_t revision) {
  return json{{"item_id", id},
              {"vault_id", "v1"},
              {"revision", revision},
              {"nonce_hex", std::string(48, 'a')},
              {"ciphertext_prefix_hex", std::string(48, 'c')},
              {"ciphertext_bytes", 311}};
}

// The texts of the visible children with this object name, in layout order
// (top to bottom).
std::vector<QString> visibleTexts(QWidget* root, const char* name) {
  std::vector<std::pair<int, QString>> found;
  for (auto* label : root->findChildren<PlainLabel*>(QString::fromLatin1(name))) {
    // isVisibleTo asks whether the label would show if root did, so this works for a view that has
    // not been shown yet.
    if (label->isVisibleTo(root)) found.emplace_back(label->mapTo(root, QPoint(0, 0)).y(), label->text());
  }
  // findChildren gives the order of the object tree, so the labels are sorted by their height on
  // the page. Only y is compared: two labels side by side could come out in either order, which
  // makes this fit for stacked rows only.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QString> out;
  for (auto& [y, text] : found) out.push_back(text);
  return out;
}

class InspectorViewTest : public test::FakeCoreControllerFixture {
 protected:
  // Gives a controller that has already read an unlocked status, with an empty request log, so
  // that tests count only what the view itself asks for.
  VaultController& unlocked() {
    reply("status", kUnlockedStatus);
    VaultController& c = makeController(FAKE_CORE_PATH);
    runTask(c.initialize());
    fake_core_reset();
    // Registered again after the reset, so that a later status request is still answered as
    // unlocked.
    reply("status", kUnlockedStatus);
    return c;
  }

  // A shown view, its first-frame reload finished.
  std::unique_ptr<InspectorView> shownView(VaultController& c) {
    auto view = std::make_unique<InspectorView>(AppServices{&c});
    view->resize(720, 1000);
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([] { return reloadDone(); }));
    // The request is in the log before its answer has reached the widgets, so the pending events
    // are run before the view is handed out.
    QCoreApplication::processEvents();
    return view;
  }

  // Scans the request log for list_generator_drafts, the command these tests take as the sign that
  // a reload has run. An entry left from an earlier view would satisfy it at once, so the log has
  // to be cleared before another view is shown.
  static bool reloadDone() {
    for (size_t i = 0; i < fake_core_request_count(); ++i) {
      if (json::parse(fake_core_request(i))["cmd"] == "list_generator_drafts") return true;
    }
    return false;
  }

  static void click(QWidget* root, const char* name) {
    auto* button = root->findChild<QPushButton*>(QString::fromLatin1(name));
    // ASSERT leaves only this helper, not the calling test, which goes on after the failure is
    // recorded.
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
};

TEST_F(InspectorViewTest, ReloadsAfterItsFirstFrameAndListsTheTwentyNewestOfFifty) {
  VaultController& c = unlocked();
  json entries = json::array();
  // Newest first, from 50 down to 1, the order in which the page is expected to list them.
  for (int seq = 50; seq >= 1; --seq) entries.push_back(entry(seq, "item_saved"));
  reply("list_audit", ok({{"entries", entries}}));

  InspectorView view(AppServices{&c});
  // Built but not shown yet: nothing asked of the core.
  QCoreApplication::processEvents();
  EXPECT_EQ(fake_core_request_count(), 0u);
  EXPECT_EQ(visibleTexts(&view, "audit_empty_text"), std::vector<QString>{"暂无审计记录"});

  view.resize(720, 1000);
  view.show();
  ASSERT_TRUE(QTest::qWaitFor([] { return reloadDone(); }));
  QCoreApplication::processEvents();
  // The view asks for 50 entries and the controller keeps all 50, though the page draws fewer.
  EXPECT_EQ(lastArgs("list_audit"), (json{{"limit", 50}}));
  ASSERT_EQ(c.auditEntries().size(), 50);
  const auto badges = visibleTexts(&view, "audit_badge");
  // Asserted, not just expected, because front() and back() below need a list that isn't empty.
  // Twenty rows from #50 end at #31.
  ASSERT_EQ(badges.size(), 20u);
  EXPECT_EQ(badges.front(), "#50 item_saved");
  EXPECT_EQ(badges.back(), "#31 item_saved");
  EXPECT_TRUE(visibleTexts(&view, "audit_empty_text").empty());
}

TEST_F(InspectorViewTest, EntryBoxesShowBadgeToneRequestLineAndDetail) {
  struct Case {
    json entry;
    QString badge;
    const char* tone;
    QString request;
    QString detail;  // empty: no detail line
  };
  // The request line joins actor, method, host and path with " · " and leaves out what is missing,
  // as in the second case, which has no host. The upper-case type gets the "info" tone, so types
  // are matched by exact case. A detail of "{}" and an empty one both mean no detail line.
  const std::vector<Case> cases{
      {entry(9, "policy_deny",
             {{"actor", "policy-sim"},
              {"http_method", "POST"},
              {"target_host", "api.stripe.com"},
              {"http_path", "/v1/refunds"},
              {"detail_json", R"({"detail":"amount above limit"})"}}),
       "#9 policy_deny", "error", "policy-sim · POST · api.stripe.com · /v1/refunds",
       R"({"detail":"amount above limit"})"},
      {entry(8, "exfil_blocked", {{"actor", "policy-sim"}, {"http_method", "GET"}, {"http_path", "/steal"}}),
       "#8 exfil_blocked", "error", "policy-sim · GET · /steal", ""},
      {entry(7, "POLICY_DENY"), "#7 POLICY_DENY", "info", "app", ""},
      {entry(6, "item_saved", {{"detail_json", R"({"title":"<b>Deploy</b>"})"}}), "#6 item_saved", "info", "app",
       R"({"title":"<b>Deploy</b>"})"},
      {entry(5, "item_deleted", {{"detail_json", ""}}), "#5 item_deleted", "info", "app", ""},
  };
  VaultController& c = unlocked();
  json entries = json::array();
  for (const auto& t : cases) entries.push_back(t.entry);
  reply("list_audit", ok({{"entries", entries}}));
  auto view = shownView(c);

  auto boxes = view->findChildren<QFrame*>(QStringLiteral("audit_entry"));
  // Sorted by height so that box i belongs to case i, whatever order the object tree has.
  std::sort(boxes.begin(), boxes.end(), [&](QWidget* a, QWidget* b) {
    return a->mapTo(view.get(), QPoint()).y() < b->mapTo(view.get(), QPoint()).y();
  });
  ASSERT_EQ(boxes.size(), static_cast<qsizetype>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].badge.toStdString());
    auto* badge = boxes[i]->findChild<PlainLabel*>(QStringLiteral("audit_badge"));
    EXPECT_EQ(badge->text(), cases[i].badge);
    EXPECT_EQ(boxes[i]->findChild<QFrame*>(QStringLiteral("audit_badge_frame"))->property("gorvTone").toString(),
              cases[i].tone);
    EXPECT_EQ(boxes[i]->findChild<PlainLabel*>(QStringLiteral("audit_request"))->text(), cases[i].request);
    auto* detail = boxes[i]->findChild<PlainLabel*>(QStringLiteral("audit_detail"));
    // The detail label exists in each box and is hidden when there is nothing to say, so its
    // visibility is checked and not its absence.
    EXPECT_EQ(detail->isVisibleTo(view.get()), !cases[i].detail.isEmpty());
    if (!cases[i].detail.isEmpty()) {
      EXPECT_EQ(detail->text(), cases[i].detail);
    }
    // Plain text keeps a title such as <b>Deploy</b> as typed instead of drawing it bold.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  }
}

TEST_F(InspectorViewTest, TimestampsAreMonthDayAndTimeInLocalTime) {
  // TZ belongs to the whole process, so it has to be put back for the tests that follow. Up to the
  // restore only EXPECT is used: an ASSERT would return early and leave the zone changed.
  const QByteArray savedTz = qgetenv("TZ");
  qputenv("TZ", "UTC");
  // The C library may keep the zone it read before; tzset() makes it read TZ again after each
  // change.
  tzset();
  struct Case {
    std::int64_t ts;
    QString shown;
  };
  // Zero and negative times count as no time and show "-", while 1 is already a real one. Month
  // and day carry no leading zero, hours, minutes and seconds do: 5/3 09:05:07.
  for (const Case& t : std::vector<Case>{
           {0, "-"}, {-30, "-"}, {1, "1/1 00:00:01"}, {1714727107, "5/3 09:05:07"}, {1734567890, "12/19 00:24:50"}}) {
    EXPECT_EQ(formatAuditTimestamp(t.ts), t.shown) << t.ts;
  }
  qputenv("TZ", "Asia/Shanghai");
  tzset();
  // The same instant eight hours further east: 09:05:07 becomes 17:05:07.
  EXPECT_EQ(formatAuditTimestamp(1714727107), "5/3 17:05:07");
  // A null array means TZ was not set at all, which differs from set but empty, so the variable is
  // removed in that case.
  if (savedTz.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", savedTz);
  }
  tzset();
}

TEST_F(InspectorViewTest, VerificationPanelFollowsTheControllersResult) {
  VaultController& c = unlocked();
  auto view = shownView(c);
  // Before any verification there is no result panel.
  EXPECT_TRUE(visibleTexts(view.get(), "audit_verify_ok_panel").empty());
  // Gives the panel's text only while it is visible. Both panels exist from the start and are
  // hidden, so an empty string here means hidden.
  const auto panelText = [&](const char* name) {
    auto* panel = view->findChild<NoticePanel*>(QString::fromLatin1(name));
    return panel->isVisibleTo(view.get()) ? panel->text() : QString();
  };
  EXPECT_EQ(panelText("audit_verify_ok_panel"), "");
  EXPECT_EQ(panelText("audit_verify_failed_panel"), "");

  reply("verify_audit", ok({{"valid", true}, {"count", 12}}));
  click(view.get(), "audit_verify_btn");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditValid().has_value(); }));
  EXPECT_EQ(panelText("audit_verify_ok_panel"), "审计链校验通过：共 12 条记录完整性 100% 完好");
  EXPECT_EQ(panelText("audit_verify_failed_panel"), "");

  reply("verify_audit", err("audit chain integrity violation at seq 3"));
  click(view.get(), "audit_verify_btn");
  // has_value() is already true from the first check, so the wait has to be for the value false
  // itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditValid() == std::optional<bool>(false); }));
  EXPECT_EQ(panelText("audit_verify_ok_panel"), "");
  EXPECT_EQ(panelText("audit_verify_failed_panel"), "审计链校验异常！");
  // The core's text stays in the controller, not on the page.
  EXPECT_EQ(c.errorMessage().value_or(""), "audit chain integrity violation at seq 3");

  // The result belongs to the controller: a new view shows it at once.
  InspectorView again(AppServices{&c});
  // This view is never shown, so the text is read from the panel directly and must have been set
  // while the view was built.
  EXPECT_EQ(again.findChild<NoticePanel*>(QStringLiteral("audit_verify_failed_panel"))->text(), "审计链校验异常！");
}

TEST_F(InspectorViewTest, RawBlobRowsAndEmptyTexts) {
  VaultController& c = unlocked();
  // No audit or blob replies are registered here, and the page falls back to its two empty texts.
  auto empty = shownView(c);
  EXPECT_EQ(visibleTexts(empty.get(), "raw_blobs_empty_text"), std::vector<QString>{"当前数据库暂无密文块"});
  EXPECT_EQ(visibleTexts(empty.get(), "audit_empty_text"), std::vector<QString>{"暂无审计记录"});
  // The first view is gone before the log is cleared, so the reload that shownView() waits for
  // next is the new view's own.
  empty.reset();

  // The next view is a new one: it reloads after its own first frame.
  fake_core_reset();
  reply("status", kUnlockedStatus);
  reply("inspect_raw_blobs", ok({{"blobs", json::array({blob("item-a", 3), blob("item-b", 1)})}}));
  auto view = shownView(c);
  EXPECT_EQ(visibleTexts(view.get(), "raw_blob_head"),
            (std::vector<QString>{"item: item-a · rev 3 · 311 bytes", "item: item-b · rev 1 · 311 bytes"}));
  const QString hex48a(48, 'a');
  const QString hex48c(48, 'c');
  // The hex is shown in full as the core gave it; the dots mark the ciphertext as a prefix.
  EXPECT_EQ(visibleTexts(view.get(), "raw_blob_bytes").front(),
            "nonce(24B): " + hex48a + "\nciphertext: " + hex48c + "...");
  EXPECT_TRUE(visibleTexts(view.get(), "raw_blobs_empty_text").empty());
}

TEST_F(InspectorViewTest, ReloadKeepsRowWidgetsAndTheirSelection) {
  VaultController& c = unlocked();
  reply("list_audit", ok({{"entries", json::array({entry(2, "item_saved"), entry(1, "account_init")})}}));
  reply("inspect_raw_blobs", ok({{"blobs", json::array({blob("item-a", 1)})}}));
  auto view = shownView(c);
  auto* bytes = view->findChild<PlainLabel*>(QStringLiteral("raw_blob_bytes"));
  ASSERT_NE(bytes, nullptr);
  // Eleven characters cover exactly "nonce(24B):", which makes the selection easy to recognise
  // after the reload.
  bytes->setSelection(0, 11);
  ASSERT_EQ(bytes->selectedText(), "nonce(24B):");
  auto oldest = view->findChildren<QFrame*>(QStringLiteral("audit_entry"));

  // A new event arrives on top; the blob row is revised and another one added.
  reply("list_audit",
        ok({{"entries", json::array({entry(3, "item_saved"), entry(2, "item_saved"), entry(1, "account_init")})}}));
  // item-a moves from the first place to the second and its revision goes from 1 to 2, so rows
  // have to be moved and updated rather than rebuilt.
  reply("inspect_raw_blobs", ok({{"blobs", json::array({blob("item-b", 1), blob("item-a", 2)})}}));
  click(view.get(), "audit_refresh_btn");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditEntries().size() == 3; }));
  QCoreApplication::processEvents();

  EXPECT_EQ(visibleTexts(view.get(), "audit_badge"),
            (std::vector<QString>{"#3 item_saved", "#2 item_saved", "#1 account_init"}));
  EXPECT_EQ(visibleTexts(view.get(), "raw_blob_head"),
            (std::vector<QString>{"item: item-b · rev 1 · 311 bytes", "item: item-a · rev 2 · 311 bytes"}));
  auto sameBytes = view->findChildren<PlainLabel*>(QStringLiteral("raw_blob_bytes"));
  EXPECT_TRUE(sameBytes.contains(bytes));
  // blob() gives the same bytes for each revision, so the label's text does not change and the
  // selection has no reason to go.
  EXPECT_EQ(bytes->selectedText(), "nonce(24B):");
  // Compares widget pointers: the boxes of #2 and #1 must be the same objects, not new ones with
  // equal texts.
  for (QFrame* box : oldest) EXPECT_TRUE(view->findChildren<QFrame*>(QStringLiteral("audit_entry")).contains(box));

  // A failed reload keeps what the page shows.
  reply("list_audit", err("database error: disk I/O error"));
  // The entries stay as they are when the reload fails, so the growing request count is the only
  // thing to wait for.
  const size_t before = fake_core_request_count();
  click(view.get(), "audit_refresh_btn");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_core_request_count() > before; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(visibleTexts(view.get(), "audit_badge").size(), 3u);
}

TEST_F(InspectorViewTest, Screenshots) {
  VaultController& c = unlocked();
  json entries = json::array({
      entry(6, "exfil_blocked",
            {{"actor", "policy-sim"},
             {"http_method", "POST"},
             {"target_host", "paste.example.net"},
             {"http_path", "/upload"},
             {"detail_json", R"({"detail":"host paste.example.net is not allowed for this item"})"}}),
      entry(5, "policy_deny",
            {{"actor", "policy-sim"},
             {"http_method", "POST"},
             {"target_host", "api.stripe.com"},
             {"http_path", "/v1/refunds"},
             {"detail_json", R"({"detail":"body amount 90000 above 50000"})"}}),
      entry(4, "proxy_allow",
            {{"actor", "policy-sim"},
             {"http_method", "GET"},
             {"target_host", "api.stripe.com"},
             {"http_path", "/v1/charges"}}),
      entry(3, "item_saved", {{"detail_json", R"({"title":"Stripe Live Production"})"}}),
      entry(2, "import_env", {{"detail_json", R"({"api_secrets":2,"bundle_entries":5})"}}),
      entry(1, "account_init", {{"actor", "user"}}),
  });
  reply("list_audit", ok({{"entries", entries}}));
  reply("inspect_raw_blobs", ok({{"blobs", json::array({blob("0190a1b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b", 3),
                                                        blob("0190a1b2-7c3d-7e4f-8a9b-0c1d2e3f4a5c", 1)})}}));
  reply("verify_audit", ok({{"valid", true}, {"count", 6}}));
  auto view = shownView(c);
  // Run before the pictures are taken so that the result panel is in them.
  click(view.get(), "audit_verify_btn");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.auditValid().has_value(); }));
  view->resize(760, 1500);
  test::saveScreenshotsInBothThemes(view.get(), QStringLiteral("inspector_view"));
}

}  // namespace
}  // namespace gorv::app
