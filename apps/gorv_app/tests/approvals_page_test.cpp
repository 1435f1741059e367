// The agent approvals page against the test daemon and the scripted core:
// the daemon card, the pending requests, the address field and the policy
// sandbox.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <string>

#include "screens/approvals/agent_approvals_view.h"
#include "support/page_fixture.h"
#include "support/screenshots.h"
#include "widgets/chips.h"
#include "widgets/labels.h"
#include "widgets/panels.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::errorReply;
using test::okReply;
using test::runTask;
using test::spinUntil;
using test::TestDaemon;
using test::TestReply;
using Route = TestDaemon::Route;

// Drives the approvals page through its named widgets, with a test daemon answering the polls and
// a scripted core answering "list_items" and "test_policy". The fixture's open() unlocks a
// controller and shows the page on it; the tests then change what the daemon or core will answer,
// act through click() or poll(), and read back texts, tones and positions. poll() finishes before
// it returns, so its effects can be checked at once, while the effects of a click that calls out
// are awaited with spinUntil(). The daemon's decision log and the core's request log show what
// really left the page.
json apiItem(const std::string& id, const std::string& title, const json& env) {
  json item{{"item_id", id}, {"vault_id", "v"}, {"kind", "api_secret"}, {"title", title}};
  // A null env leaves the key out altogether instead of sending a null, so the page meets an item
  // without one. The sandbox test expects such an item to be labelled "(dev)".
  if (!env.is_null()) item["env"] = env;
  return item;
}

// A login sits between the two API items on purpose of position: the sandbox must skip it, so
// "pay" gets combo index 0 and "ai" index 1, although "ai" is kItems[2]. Tests pick entries by
// these indexes, so reordering the array breaks them.
const json kItems = json::array({
    apiItem("pay", "Stripe Live Production", "prod"),
    json{{"item_id", "login"}, {"vault_id", "v"}, {"kind", "login"}, {"title", "GitHub"}},
    apiItem("ai", "OpenAI Dev Sandbox", nullptr),
});

// Finds widgets by object name. Cards carry their challenge id in the name, so a test can follow
// one request across polls and tell a reused widget from a rebuilt one.
class ApprovalsPage : public test::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    // The pointer starts far from the page, so no list is held still for it.
    QCursor::setPos(-1000, -1000);
    // Scripted before open() unlocks a controller, so the sandbox has its items as soon as the
    // page shows. A test that needs another list scripts a new reply and calls refreshItems().
    reply("list_items", okReply({{"items", kItems}}));
  }

  // Whatever the daemon should report at first has to be set before this call: tests read the
  // status label and the cards straight after it, without waiting or polling.
  AgentApprovalsView* open(QSize size = QSize(900, 1000)) {
    unlockedController();
    return showPage(new AgentApprovalsView(services()), size);
  }

  void poll() { runTask(controller->refreshDaemon()); }

  // A missing label is recorded as a non-fatal failure and reads as an empty string, so the test
  // carries on instead of dereferencing null.
  QString text(const QString& name) const {
    if (auto* label = window->findChild<QLabel*>(name)) return label->text();
    ADD_FAILURE() << "no label " << name.toStdString();
    return {};
  }
  // Reads the tone's name from the widget's dynamic property, so tests compare words such as
  // "success" or "error" and don't depend on the theme's colours.
  QString tone(const QString& name) const { return find<QFrame>(name)->property("gorvTone").toString(); }

  // Null when no card has this id. Tests use that as a state of its own: a decided request may
  // have its card deleted as well as hidden.
  QFrame* card(const QString& id) const { return window->findChild<QFrame*>("approval_card_" + id); }
  // The button names repeat on every card, so the search starts at one card and not at the window.
  // The card is dereferenced unchecked: call this and deny() only for an id that is listed.
  QPushButton* approve(const QString& id) const { return card(id)->findChild<QPushButton*>("approval_approve_btn"); }
  QPushButton* deny(const QString& id) const { return card(id)->findChild<QPushButton*>("approval_deny_btn"); }
  // Where a widget sits in the window.
  QRect placeOf(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  void pointAt(QWidget* w) { QCursor::setPos(w->mapToGlobal(w->rect().center())); }

  // Reads the order from the screen: findChildren() follows the object tree, which need not match
  // the layout, so the cards are sorted by their top edge in the window. Hidden cards are left
  // out, and the id is what follows the name's prefix, so "approval_card_c/2" gives "c/2".
  QStringList cardOrder() const {
    QList<QFrame*> cards;
    for (QFrame* f : window->findChildren<QFrame*>()) {
      if (f->objectName().startsWith("approval_card_") && f->isVisibleTo(window.get())) cards << f;
    }
    std::sort(cards.begin(), cards.end(), [this](QFrame* a, QFrame* b) { return placeOf(a).top() < placeOf(b).top(); });
    QStringList ids;
    for (QFrame* f : cards) ids << f->objectName().mid(QStringLiteral("approval_card_").size());
    return ids;
  }

  // Runs the sandbox and waits until the outcome reads as expected.
  void runSandboxUntil(const QString& heading, const QString& detail) {
    click(find<QPushButton>("policy_run_btn"));
    // An outcome left by an earlier run would end this wait at once if it read the same, so
    // consecutive runs need a different heading or detail. On a timeout the ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_TRUE(spinUntil([&] {
      return find<QWidget>("policy_outcome")->isVisible() && text("policy_outcome_heading") == heading &&
             text("policy_outcome_detail") == detail;
    }));
  }
  // Looks through the whole request log, so the answer covers everything since the log was last
  // reset. A test that asks per case has to reset the fake core before each one.
  bool sentPolicyTest() const {
    for (const json& r : requests()) {
      if (r["cmd"] == "test_policy") return true;
    }
    return false;
  }
};

TEST_F(ApprovalsPage, TheDaemonCardFollowsThePoll) {
  daemon.setHealthFields({{"routes_count", 3}, {"total_requests", 12}, {"blocked_exfils", 0}});
  daemon.setApprovals(json::array({TestDaemon::challenge("c1")}));
  open();

  EXPECT_EQ(text("daemon_status_label"), "holdmered 守护进程在线");
  const auto pillText = [&](const char* name) { return find<Pill>(name)->text(); };
  EXPECT_EQ(pillText("daemon_routes_count"), "活动路由: 3");
  EXPECT_EQ(pillText("daemon_pending_count"), "待审批: 1");
  EXPECT_EQ(pillText("daemon_total_requests"), "已放行请求: 12");
  EXPECT_EQ(pillText("daemon_blocked_exfils"), "拦截外泄: 0");
  EXPECT_TRUE(find<QPushButton>("daemon_simulate_btn")->isEnabled());
  EXPECT_FALSE(find<QLabel>("daemon_start_hint")->isVisible());
  // The start hint sits beside the simulate button: the card ends just below
  // that row, online or not, and keeps its height when the daemon goes away.
  const auto gapBelowSimulate = [&] {
    auto* card = find<QWidget>("daemon_card");
    auto* button = find<QPushButton>("daemon_simulate_btn");
    // The button's bottom edge is mapped into the card's coordinates and taken from the card's
    // height. With a card 120 high and the button ending at 104 the gap is 16, within the limit of
    // 20; a hint on a row of its own below the button would push it over.
    return card->height() - button->mapTo(card, QPoint(0, button->height())).y();
  };
  constexpr int kCardPadding = 16;
  // Measured while the daemon is online and compared again once it is offline, which catches a
  // card that grows when the start hint appears.
  const int onlineHeight = find<QWidget>("daemon_card")->height();
  EXPECT_LE(gapBelowSimulate(), kCardPadding + 4);

  // The exfiltration counter turns to alarm colours from one blocked request.
  for (const auto& [blocked, expected] :
       {std::pair{0, Tone::Info}, std::pair{1, Tone::Error}, std::pair{7, Tone::Error}}) {
    daemon.setHealthFields({{"blocked_exfils", blocked}});
    poll();
    EXPECT_EQ(find<Pill>("daemon_blocked_exfils")->tone(), expected) << blocked;
    // The routes pill serves as the control: it must stay on Info while the counter beside it
    // changes tone.
    EXPECT_EQ(find<Pill>("daemon_routes_count")->tone(), Tone::Info);
  }

  // A daemon that answers with status 500 counts as offline, just like one that isn't there. Only
  // the health route is scripted to fail.
  daemon.script(Route::Health, TestReply{.status = 500});
  poll();
  EXPECT_EQ(text("daemon_status_label"), "未检测到本地/局域网 holdmered 守护进程");
  EXPECT_EQ(pillText("daemon_routes_count"), "活动路由: 0");
  // The loop above left this counter at 7 in the error tone. Offline it reads 0, and the tone must
  // fall back with the number.
  EXPECT_EQ(pillText("daemon_blocked_exfils"), "拦截外泄: 0");
  EXPECT_EQ(find<Pill>("daemon_blocked_exfils")->tone(), Tone::Info);
  EXPECT_FALSE(find<QPushButton>("daemon_simulate_btn")->isEnabled());
  EXPECT_TRUE(find<QLabel>("daemon_start_hint")->isVisible());
  EXPECT_EQ(text("daemon_start_hint"), "终端启动 `holdmered`（手机跨端需加 `--lan`）即可开启实时守护审批");
  EXPECT_EQ(find<QWidget>("daemon_card")->height(), onlineHeight);
  EXPECT_LE(gapBelowSimulate(), kCardPadding + 4);
  // The last successful poll's requests stay listed.
  EXPECT_EQ(cardOrder(), QStringList{"c1"});
  EXPECT_EQ(text("approvals_heading"), "待处理 Agent 审批 (1)");
}

TEST_F(ApprovalsPage, TheSimulationButtonAsksTheDaemonForAChallenge) {
  open();
  EXPECT_TRUE(find<QWidget>("approvals_list")->isHidden());
  click(find<QPushButton>("daemon_simulate_btn"));
  // The card is the last effect of the click to wait for: the daemon has to be asked first and its
  // new challenge fetched after that. Once it shows, a count of 1 proves that one click sent one
  // request.
  ASSERT_TRUE(spinUntil([&] { return !cardOrder().isEmpty(); }));
  EXPECT_EQ(daemon.simulateCount(), 1);
  EXPECT_EQ(controller->toast().value_or(""), "已生成模拟 Agent 高危请求挑战");
}

TEST_F(ApprovalsPage, ApproveAndDenyReachTheDaemonWithTheChallengeId) {
  // The slash in the second id would split a URL path if it were sent raw. Comparing the id the
  // daemon logged shows that it arrives whole.
  daemon.setApprovals(json::array({TestDaemon::challenge("c1"), TestDaemon::challenge("c/2")}));
  open();
  ASSERT_EQ(cardOrder(), (QStringList{"c1", "c/2"}));

  struct Case {
    QString id;
    bool approve;
    std::string decision;
    QString toast;
  };
  const Case cases[] = {
      {"c1", true, "approve", "已批准 5 分钟租约（最多 3 次）"},
      {"c/2", false, "deny", "已拒绝该请求"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id.toStdString());
    // The daemon's log keeps growing over the cases, so each one checks for exactly one entry more
    // than before, which also catches a decision sent twice.
    const size_t before = daemon.decisions().size();
    click(k.approve ? approve(k.id) : deny(k.id));
    // Either way of removing the card will do, deleted or hidden. The null check has to come
    // first, since card() finds nothing after a deletion.
    ASSERT_TRUE(spinUntil([&] { return card(k.id) == nullptr || !card(k.id)->isVisible(); }));
    const auto decisions = daemon.decisions();
    ASSERT_EQ(decisions.size(), before + 1);
    EXPECT_EQ(decisions.back().challengeId, k.id.toStdString());
    // Both decisions carry the same lease terms, the denial too: 300 seconds and 3 uses, which are
    // the 5 minutes and 3 times the approval toast names.
    EXPECT_EQ(decisions.back().body, (json{{"decision", k.decision}, {"ttl_sec", 300}, {"max_uses", 3}}));
    EXPECT_EQ(controller->toast().value_or(""), k.toast);
  }
  EXPECT_TRUE(cardOrder().isEmpty());
  EXPECT_TRUE(find<QWidget>("approvals_list")->isHidden());
}

TEST_F(ApprovalsPage, CardsAreKeyedByChallengeAndStayPutUnderThePointer) {
  daemon.setApprovals(json::array({TestDaemon::challenge("a"), TestDaemon::challenge("b")}));
  open();
  // The raw pointers are kept to compare identity later. An equal pointer means the card was
  // updated in place; a rebuilt card would lose focus and hover even if it looked the same.
  QFrame* cardA = card("a");
  QFrame* cardB = card("b");
  const QRect approveB = placeOf(approve("b"));

  // A poll that changes nothing changes no widget.
  poll();
  EXPECT_EQ(card("a"), cardA);
  EXPECT_EQ(card("b"), cardB);
  EXPECT_EQ(placeOf(approve("b")), approveB);

  // A new request listed first, while the pointer rests on b's "批准": the
  // cards shown keep their places and the new one goes below them.
  pointAt(approve("b"));
  daemon.setApprovals(
      json::array({TestDaemon::challenge("n"), TestDaemon::challenge("a"), TestDaemon::challenge("b")}));
  poll();
  EXPECT_EQ(card("a"), cardA);
  EXPECT_EQ(card("b"), cardB);
  EXPECT_EQ(placeOf(approve("b")), approveB);
  // The daemon lists n, a, b, but the page shows a, b, n while the pointer is inside: the order on
  // screen gives way to keeping b's button where it is.
  EXPECT_EQ(cardOrder(), (QStringList{"a", "b", "n"}));

  // A request above it decided elsewhere: its card stays, switched off, so b
  // does not slide up under the pointer.
  daemon.setApprovals(json::array({TestDaemon::challenge("n"), TestDaemon::challenge("b")}));
  poll();
  EXPECT_EQ(placeOf(approve("b")), approveB);
  EXPECT_FALSE(approve("a")->isEnabled());
  EXPECT_FALSE(deny("a")->isEnabled());
  EXPECT_TRUE(approve("b")->isEnabled());
  // Three cards are on screen, yet the heading counts 2: a is only holding its place, and just n
  // and b are still pending.
  EXPECT_EQ(text("approvals_heading"), "待处理 Agent 审批 (2)");

  // Once the pointer leaves, the list shows what the daemon lists, in its order.
  QCursor::setPos(-1000, -1000);
  // The event is delivered to the list directly, so the test doesn't depend on the platform
  // noticing the cursor's jump. The cursor moves first, so its position agrees with the event.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(find<QWidget>("approvals_list"), &leave);
  QCoreApplication::processEvents();
  EXPECT_EQ(cardOrder(), (QStringList{"n", "b"}));
  EXPECT_EQ(card("b"), cardB);
}

TEST_F(ApprovalsPage, WhatAnAgentSendsIsShownAsPlainTextAndWhole) {
  // The run of 70 equal letters offers no place to break between words, so the label has to break
  // inside it to stay within the card.
  const std::string host = "api-" + std::string(70, 'x') + ".payments-really-long-subdomain.example.com";
  json challenge = TestDaemon::challenge("long");
  // Markup in agent-supplied fields: a QLabel left on its automatic format would render these
  // tags, and the text would no longer show what was sent.
  challenge["requester_process"] = "<b>claude-code</b>";
  challenge["item_title"] = "<a href='x'>Stripe</a>";
  challenge["target_host"] = host;
  challenge["http_path"] = "/v1/refunds/" + std::string(40, 'r');
  daemon.setApprovals(json::array({challenge}));
  open(QSize(560, 900));

  QFrame* c = card("long");
  const auto* requester = c->findChild<QLabel*>("approval_requester");
  const auto* request = c->findChild<QLabel*>("approval_request");
  ASSERT_NE(requester, nullptr);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(requester->textFormat(), Qt::PlainText);
  EXPECT_EQ(requester->text(), "<b>claude-code</b> 请求使用 <a href='x'>Stripe</a>");
  EXPECT_EQ(request->text(), QString::fromStdString("POST https://" + host + "/v1/refunds/" + std::string(40, 'r')));
  // Wrapped inside the card, every line with room: nothing is cut off.
  EXPECT_LE(placeOf(const_cast<QLabel*>(request)).right(), placeOf(c).right());
  EXPECT_GE(request->height(), request->heightForWidth(request->width()));
  // Makes sure the case is a real one: the label must be taller than two lines, or the height
  // check above would say nothing about wrapped text.
  EXPECT_GT(request->height(), 2 * request->fontMetrics().height());
  test::saveScreenshotsInBothThemes(window.get(), "approvals_long_request");
}

TEST_F(ApprovalsPage, TheAddressFieldAppliesWhatWasTypedWithAScheme) {
  open();
  auto* field = find<QLineEdit>("daemon_url_field");
  EXPECT_EQ(field->text(), daemon.baseUrl());
  const QString hostPort = daemon.baseUrl().mid(QStringLiteral("http://").size());

  // First somewhere nothing answers, then the daemon as host:port, typed as
  // the hint suggests.
  TestDaemon* gone = new TestDaemon;
  // The address is read while this second daemon still listens. Deleting it then leaves a port
  // that was valid a moment ago and now has nobody answering.
  const QString goneHostPort = gone->baseUrl().mid(QStringLiteral("http://").size());
  delete gone;
  for (const auto& [typed, online] : {std::pair{goneHostPort, false}, std::pair{" " + hostPort + "// ", true}}) {
    SCOPED_TRACE(typed.toStdString());
    field->setText(typed);
    const QString expected = QStringLiteral("http://") + typed.trimmed().remove(QRegularExpression("/+$"));
    click(find<QPushButton>("daemon_apply_btn"));
    const QString status = online ? "holdmered 守护进程在线" : "未检测到本地/局域网 holdmered 守护进程";
    ASSERT_TRUE(
        spinUntil([&] { return controller->daemonUrl() == expected && text("daemon_status_label") == status; }));
    EXPECT_EQ(controller->daemonHealth().online, online);
    // The tidied address goes to the controller and the preferences, while the field keeps the
    // text exactly as typed, spaces and slashes included.
    EXPECT_EQ(field->text(), typed);
    EXPECT_EQ(json::parse(readPrefs().toStdString())["daemon_url"], expected.toStdString());
  }

  // The field is filled once: an address set elsewhere leaves it alone.
  runTask(controller->setDaemonUrl("http://127.0.0.1:1"));
  EXPECT_EQ(field->text(), " " + hostPort + "// ");
}

TEST_F(ApprovalsPage, TheSandboxListsApiItemsAndPresetsFillTheRequest) {
  open();
  auto* items = find<QComboBox>("policy_item_select");
  // Two of the three scripted items: the login is no API secret and must not be offered.
  ASSERT_EQ(items->count(), 2);
  EXPECT_EQ(items->itemText(0), "Stripe Live Production (prod)");
  EXPECT_EQ(items->itemText(1), "OpenAI Dev Sandbox (dev)");
  EXPECT_EQ(items->currentIndex(), 0);

  auto* method = find<QComboBox>("policy_method_select");
  auto* host = find<QLineEdit>("policy_host_field");
  auto* path = find<QLineEdit>("policy_path_field");
  auto* body = find<QPlainTextEdit>("policy_body_field");
  EXPECT_EQ(method->currentText(), "GET");
  EXPECT_EQ(host->text(), AgentApprovalsView::kPaymentHost);
  EXPECT_EQ(path->text(), "/v1/charges");
  EXPECT_EQ(body->toPlainText(), "");
  EXPECT_EQ(body->placeholderText(), R"({"amount": 5000, "currency": "usd"})");

  struct Case {
    const char* chip;
    const char* label;
    QString method, host, path, body;
  };
  const Case cases[] = {
      {"policy_preset_refund_btn", "预设: 高危退款(触发审批/拒绝)", "POST", AgentApprovalsView::kPaymentHost,
       "/v1/refunds", R"({"amount": 99999, "currency": "usd"})"},
      {"policy_preset_exfil_btn", "预设: 恶意主机外泄", "POST", AgentApprovalsView::kAttackerHost, "/steal-key", ""},
      {"policy_preset_read_btn", "预设: 合法只读", "GET", AgentApprovalsView::kPaymentHost, "/v1/charges", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chip);
    // Valid JSON but not an object, so running it fails the body check. It also leaves text
    // behind, which shows that the two presets without a body empty the field and don't just leave
    // it alone.
    body->setPlainText("[1]");
    click(find<QPushButton>("policy_run_btn"));  // leaves an error for the preset to clear
    // Checked without a wait: the body is judged within the click itself, before anything is sent.
    ASSERT_FALSE(find<NoticePanel>("policy_error")->text().isEmpty());
    auto* chip = find<QPushButton>(k.chip);
    EXPECT_EQ(chip->text(), QString::fromUtf8(k.label));
    click(chip);
    EXPECT_EQ(method->currentText(), k.method);
    EXPECT_EQ(host->text(), k.host);
    EXPECT_EQ(path->text(), k.path);
    EXPECT_EQ(body->toPlainText(), k.body);
    EXPECT_TRUE(find<NoticePanel>("policy_error")->isHidden());
  }
}

TEST_F(ApprovalsPage, TheSandboxRunsTheCheckAndShowsTheOutcome) {
  open();
  struct Case {
    json reply;
    QString heading, detail, tone;
  };
  // The last two replies carry no "decision", and the page must then show a denial, never an
  // approval. Neighbouring cases differ in heading or detail, as runSandboxUntil() needs to tell a
  // new outcome from the old.
  const Case cases[] = {
      {{{"decision", "allow"}, {"detail", "Allowed by host & rule policy"}, {"max_ttl_sec", 3600}},
       "ALLOW · 允许代注入出站",
       "Allowed by host & rule policy",
       "success"},
      {{{"decision", "require_approval"}, {"detail", "amount over budget"}},
       "REQUIRE APPROVAL · 需要人工生物审批",
       "amount over budget",
       "warning"},
      {{{"decision", "deny"}, {"detail", "host not allowed"}}, "DENY · 拦截拒绝", "host not allowed", "error"},
      {{{"detail", "<b>no decision</b>"}}, "DENY · 拦截拒绝", "<b>no decision</b>", "error"},
      {json::object(), "DENY · 拦截拒绝", "", "error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.dump());
    reply("test_policy", okReply(k.reply));
    runSandboxUntil(k.heading, k.detail);
    EXPECT_EQ(find<QLabel>("policy_outcome_detail")->textFormat(), Qt::PlainText);
    EXPECT_EQ(tone("policy_outcome"), k.tone);
  }
  // The form was never touched, so these are its defaults with the first item. An empty body
  // leaves "body_json" out instead of sending it as null.
  EXPECT_EQ(lastArgs("test_policy"),
            (json{{"item_id", "pay"}, {"method", "GET"}, {"target_host", "api.stripe.com"}, {"path", "/v1/charges"}}));

  // A failure keeps the last outcome and says why under the body.
  reply("test_policy", okReply({{"decision", "allow"}, {"detail", "ok"}}));
  runSandboxUntil("ALLOW · 允许代注入出站", "ok");
  reply("test_policy", errorReply("selected item has no API policy rules"));
  click(find<QPushButton>("policy_run_btn"));
  ASSERT_TRUE(spinUntil([&] { return !find<NoticePanel>("policy_error")->text().isEmpty(); }));
  EXPECT_EQ(find<NoticePanel>("policy_error")->text(), "selected item has no API policy rules");
  EXPECT_EQ(text("policy_outcome_heading"), "ALLOW · 允许代注入出站");
  test::saveScreenshotsInBothThemes(window.get(), "approvals_sandbox_error");
}

TEST_F(ApprovalsPage, TheSandboxChecksTheBodyBeforeSendingIt) {
  open();
  reply("test_policy", okReply({{"decision", "allow"}, {"detail", "ok"}}));
  auto* body = find<QPlainTextEdit>("policy_body_field");
  // The spaces around host and path are there to be trimmed; the expected arguments below hold
  // both without them.
  find<QLineEdit>("policy_host_field")->setText("  api.stripe.com ");
  find<QLineEdit>("policy_path_field")->setText(" /v1/refunds ");
  find<QComboBox>("policy_method_select")->setCurrentIndex(1);

  struct Case {
    QString body;
    QString error;  // empty: sent
    json bodyJson;  // null: sent without one
  };
  const Case cases[] = {
      {"[1, 2]", "请求体必须是 JSON 对象", nullptr},
      {"\"text\"", "请求体必须是 JSON 对象", nullptr},
      {"{\"amount\": ", "JSON 格式无效: ", nullptr},
      {"   \n ", "", nullptr},
      {" {\"amount\": 5000, \"currency\": \"usd\"} ", "", json{{"amount", 5000}, {"currency", "usd"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body.toStdString());
    // The reset comes first in each round because it clears the request log that sentPolicyTest()
    // reads. It drops the scripted replies as well, hence the two that are set again right after.
    fake_core_reset();
    reply("test_policy", okReply({{"decision", "allow"}, {"detail", "ok"}}));
    reply("list_items", okReply({{"items", kItems}}));
    body->setPlainText(k.body);
    click(find<QPushButton>("policy_run_btn"));
    if (!k.error.isEmpty()) {
      // Lets queued work run once, so that a request posted by mistake has a chance to show up
      // before the test claims that none was sent.
      QCoreApplication::processEvents();
      // Only the start is compared, because for broken JSON the page's own words are followed by
      // further detail about the error.
      EXPECT_TRUE(find<NoticePanel>("policy_error")->text().startsWith(k.error))
          << find<NoticePanel>("policy_error")->text().toStdString();
      EXPECT_FALSE(sentPolicyTest());
      continue;
    }
    ASSERT_TRUE(spinUntil([&] { return sentPolicyTest(); }));
    json expected{{"item_id", "pay"}, {"method", "POST"}, {"target_host", "api.stripe.com"}, {"path", "/v1/refunds"}};
    if (!k.bodyJson.is_null()) expected["body_json"] = k.bodyJson;
    EXPECT_EQ(lastArgs("test_policy"), expected);
    EXPECT_TRUE(find<NoticePanel>("policy_error")->isHidden());
  }
}

TEST_F(ApprovalsPage, AChosenItemThatLeftTheListGivesWayToTheFirst) {
  open();
  auto* items = find<QComboBox>("policy_item_select");
  items->setCurrentIndex(1);
  // setCurrentIndex() doesn't emit activated(), which Qt reserves for a choice by the user.
  // Emitting it by hand makes this count as the user's pick.
  emit items->activated(1);
  reply("test_policy", okReply({{"decision", "allow"}, {"detail", "first"}}));
  runSandboxUntil("ALLOW · 允许代注入出站", "first");
  EXPECT_EQ(lastArgs("test_policy")["item_id"], "ai");

  // The chosen item is gone from the list: the first one is shown and used.
  reply("list_items", okReply({{"items", json::array({kItems[0], kItems[1]})}}));
  runTask(controller->refreshItems());
  EXPECT_EQ(items->count(), 1);
  EXPECT_EQ(items->currentIndex(), 0);
  reply("test_policy", okReply({{"decision", "allow"}, {"detail", "second"}}));
  runSandboxUntil("ALLOW · 允许代注入出站", "second");
  EXPECT_EQ(lastArgs("test_policy")["item_id"], "pay");

  // A search on the vault page narrows its own list, not the sandbox's.
  reply("list_items", okReply({{"items", json::array({kItems[1]})}}));
  runTask(controller->refreshItems(QString("GitHub")));
  // Proves that the search did reach the controller's list, which now holds only the login.
  // Without this the combo box staying as it was would prove nothing.
  ASSERT_EQ(controller->items().size(), 1);
  EXPECT_EQ(items->count(), 1);
  EXPECT_EQ(items->itemText(0), "Stripe Live Production (prod)");

  // No API item at all: the sandbox says so and offers nothing to run.
  reply("list_items", okReply({{"items", json::array({kItems[1]})}}));
  runTask(controller->refreshItems());
  EXPECT_EQ(text("policy_no_items"), "暂无 API 密钥，请先在 Vault 新增或导入演示数据");
  EXPECT_TRUE(find<QLabel>("policy_no_items")->isVisible());
  EXPECT_FALSE(find<QPushButton>("policy_run_btn")->isVisible());
}

TEST_F(ApprovalsPage, Screenshots) {
  daemon.setHealthFields({{"routes_count", 2}, {"total_requests", 41}, {"blocked_exfils", 1}});
  json second = TestDaemon::challenge("c2", "Stripe Live Production");
  second["http_path"] = "/v1/refunds";
  second["target_host"] = "api.stripe.com";
  second["reason"] = "amount 99999 over budget";
  daemon.setApprovals(json::array({TestDaemon::challenge("c1"), second}));
  open(QSize(900, 1500));
  reply("test_policy", okReply({{"decision", "require_approval"}, {"detail", "amount over budget, approval needed"}}));
  click(find<QPushButton>("policy_preset_refund_btn"));
  // Waits for the outcome, so the pictures show the finished sandbox and not a run still under
  // way.
  runSandboxUntil("REQUIRE APPROVAL · 需要人工生物审批", "amount over budget, approval needed");
  test::saveScreenshotsInBothThemes(window.get(), "approvals_page_online");

  daemon.script(Route::Health, TestReply{.status = 500});
  poll();
  test::saveScreenshotsInBothThemes(window.get(), "approvals_page_offline");
}

}  // namespace
}  // namespace gorv::app
