// The home shell: navigation by width, the approvals badge, pages kept alive,
// the audit/tools segment recreating its view, the toast on the controller's
// clock, the daemon pill, accessible names, and screenshots for review.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "screens/inspector/inspector_view.h"
#include "screens/shell/home_shell.h"
#include "screens/shell/inspector_and_tools_view.h"
#include "screens/shell/title_bar.h"
#include "screens/shell/toast_overlay.h"
#include "screens/tools/tools_view.h"
#include "support/fake_core_controller_fixture.h"
#include "support/fake_platform.h"
#include "support/screenshots.h"
#include "widgets/labels.h"
#include "widgets/segmented.h"

namespace gorv::app {
namespace {

using json = nlohmann::json;

// Drives a real HomeShell whose controller talks to the fake core and a test daemon, with toast
// timing on a clock the tests advance by hand. SetUp scripts an unlocked vault and initializes the
// controller before any shell exists. Each test then calls build and acts through clicks, resizes,
// controller calls or changed daemon replies. Outcomes are read back from the widgets, with the
// event loop run first where layout or deferred deletion has to settle. The shell keeps pointers
// into the fixture, so it has to be destroyed first.
constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":0,"db_path":"x"}})";

// The order is that of the destinations and pages, so the index of a label is also the index used
// in the tests: 3 is approvals, 4 is audit and tools.
const QStringList kLabels{QStringLiteral("凭证库"), QStringLiteral("2FA"), QStringLiteral("同步与迁移"),
                          QStringLiteral("Agent 审批"), QStringLiteral("审计与工具")};

// Asks Qt's accessibility layer for the name, which is what assistive tools receive. An object
// without an interface gives an empty string, so the comparison fails instead of dereferencing
// null.
QString accessibleName(QObject* o) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
  return iface != nullptr ? iface->text(QAccessible::Name) : QString();
}

class Shell : public test::FakeCoreControllerFixture {
 protected:
  void SetUp() override {
    FakeCoreControllerFixture::SetUp();
    // Scripted ahead of initialize, so a status request made during start-up already finds the
    // vault unlocked.
    reply("status", kUnlockedStatus);
    VaultController& c = makeController(FAKE_CORE_PATH);
    test::runTask(c.initialize());
    // A fatal failure in SetUp makes the test framework skip the test body, so no test goes on
    // with a controller that reported an error.
    ASSERT_EQ(c.errorMessage(), std::nullopt);
  }
  void TearDown() override {
    // The shell was built with the controller's raw pointer and must go while the base fixture
    // still holds it.
    shell.reset();
    FakeCoreControllerFixture::TearDown();
  }

  // Replaces any shell built before. Events are processed after show so that geometry read by the
  // caller comes from a finished layout. The default width of 1180 falls in the extended rail
  // range, and the callback only counts theme requests in toggles.
  HomeShell& build(int width = 1180, int height = 760) {
    shell = std::make_unique<HomeShell>(AppServices{controller.get(), &filePicker, &camera}, ThemeMode::System,
                                        [this] { ++toggles; });
    shell->resize(width, height);
    shell->show();
    QCoreApplication::processEvents();
    return *shell;
  }

  // Replaces the daemon's whole pending list with ids ch-0, ch-1 and so on, then refreshes the
  // controller directly so the badge can be checked without waiting for a poll. A count of 0 sends
  // an empty list, which clears the badge.
  void setApprovals(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back(test::TestDaemon::challenge("ch-" + std::to_string(i)));
    daemon.setApprovals(list);
    test::runTask(controller->refreshDaemon());
  }

  test::FakeFilePicker filePicker;
  test::FakeCameraScanner camera;
  std::unique_ptr<HomeShell> shell;
  int toggles = 0;
};

TEST_F(Shell, NavigationFollowsTheWidth) {
  struct Case {
    int width;
    NavLayout layout;
  };
  // Widths sit on both sides of each threshold: 859 and 860 around the switch from bottom bar to
  // compact rail, 1119 and 1120 around the switch to the extended rail.
  const Case cases[] = {
      {600, NavLayout::Bottom},         {859, NavLayout::Bottom},         {860, NavLayout::RailCompact},
      {1119, NavLayout::RailCompact},   {1120, NavLayout::RailExtended},  {1400, NavLayout::RailExtended},
      {859, NavLayout::Bottom},  // and back again on the same shell
  };
  HomeShell& s = build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    s.resize(c.width, 760);
    QCoreApplication::processEvents();
    NavigationBar* nav = s.navigation();
    EXPECT_EQ(nav->layoutMode(), c.layout);
    const QRect pages = s.pages()->geometry();
    if (c.layout == NavLayout::Bottom) {
      // QRect::bottom() is the last row inside the rectangle, so pages 700 high from y 0 end at
      // 699 and a bar right below starts at 700. The right edge of the rail is compared in the
      // same way.
      EXPECT_GE(nav->y(), pages.bottom());
      EXPECT_EQ(nav->width(), pages.width());
    } else {
      EXPECT_LE(nav->geometry().right(), pages.left());
      EXPECT_EQ(nav->height(), pages.height());
    }
    // Every destination keeps its label as its accessible name, labels drawn or not.
    for (int i = 0; i < nav->count(); ++i) EXPECT_EQ(accessibleName(nav->destination(i)), kLabels[i]);
  }
}

TEST_F(Shell, ApprovalsBadgeCountsPendingRequestsOnTheUnselectedIcon) {
  HomeShell& s = build();
  struct Case {
    int pending;
    const char* badge;
  };
  // The closing 0 after 12 checks that a badge is taken away again, not just that it starts out
  // empty.
  for (const Case& c : {Case{0, ""}, Case{1, "1"}, Case{12, "12"}, Case{0, ""}}) {
    SCOPED_TRACE(c.pending);
    setApprovals(c.pending);
    NavButton* approvals = s.navigation()->destination(3);
    EXPECT_EQ(approvals->badge(), QString::fromLatin1(c.badge));
    EXPECT_EQ(approvals->badgeShown(), c.pending > 0);
    for (int i = 0; i < 5; ++i) {
      if (i != 3) {
        EXPECT_TRUE(s.navigation()->destination(i)->badge().isEmpty());
      }
    }
  }
  // Selecting approvals hides its badge without resolving anything: the two requests stay pending,
  // so the badge returns once another page is selected.
  setApprovals(2);
  s.navigation()->destination(3)->click();
  EXPECT_EQ(s.currentPage(), 3);
  EXPECT_FALSE(s.navigation()->destination(3)->badgeShown());
  s.navigation()->destination(0)->click();
  EXPECT_TRUE(s.navigation()->destination(3)->badgeShown());
  s.navigation()->destination(3)->click();
  test::saveScreenshotsInBothThemes(&s, QStringLiteral("shell_approvals_selected"));
  s.navigation()->destination(1)->click();
  test::saveScreenshotsInBothThemes(&s, QStringLiteral("shell_badge"));
}

TEST_F(Shell, PagesStayAliveAcrossSwitches) {
  HomeShell& s = build();
  // A QPointer turns null when its widget is deleted, so a page that was destroyed and rebuilt is
  // caught even if the new one landed at the same address.
  QList<QPointer<QWidget>> pages;
  for (int i = 0; i < 5; ++i) pages.append(s.page(i));
  EXPECT_EQ(s.currentPage(), 0);
  // Stands for something the user typed; the text would be lost if switching pages rebuilt page 0.
  auto* typed = new QLineEdit(s.page(0));
  typed->setText(QStringLiteral("github"));
  // Visits each page at least once, then goes back to 0, 4 and 2 to cover returning to a page
  // already shown.
  for (int i : {1, 2, 3, 4, 0, 4, 2}) {
    s.navigation()->destination(i)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.currentPage(), i);
    EXPECT_EQ(s.pages()->currentWidget(), pages[i].data());
    EXPECT_EQ(s.navigation()->currentIndex(), i);
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(s.page(j), pages[j].data());
      EXPECT_EQ(pages[j]->isVisible(), j == i);
    }
  }
  // Notifications do not rebuild a page either.
  controller->showToast(QStringLiteral("t"));
  EXPECT_EQ(typed->text(), QStringLiteral("github"));
  EXPECT_EQ(s.page(0), pages[0].data());
}

TEST_F(Shell, EachSegmentSwitchCreatesTheChosenViewAfresh) {
  HomeShell& s = build();
  auto* tools = qobject_cast<InspectorAndToolsView*>(s.page(4));
  ASSERT_NE(tools, nullptr);
  s.navigation()->destination(4)->click();
  EXPECT_EQ(tools->segment(), 0);
  // Tracks the view without owning it, so the test can see when the shell has really deleted it.
  QPointer<QWidget> first = tools->currentView();
  ASSERT_NE(qobject_cast<InspectorView*>(first.data()), nullptr);
  EXPECT_EQ(accessibleName(tools->segmentedControl()->segment(0)), QStringLiteral("零明文审计透视"));
  EXPECT_EQ(accessibleName(tools->segmentedControl()->segment(1)), QStringLiteral("密码生成器与设置"));

  tools->segmentedControl()->segment(1)->click();
  EXPECT_EQ(tools->segment(), 1);
  QPointer<QWidget> second = tools->currentView();
  ASSERT_NE(qobject_cast<ToolsView*>(second.data()), nullptr);
  // The old view may still exist when the click returns, so the test runs the event loop until it
  // is gone before counting what is left.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  EXPECT_EQ(tools->findChildren<InspectorView*>().size(), 0);

  // The segment survives page switches; the view it shows is kept until the next switch.
  s.navigation()->destination(0)->click();
  s.navigation()->destination(4)->click();
  // Page switches and segment switches differ here: leaving page 4 and returning keeps the same
  // view object, while choosing the other segment replaces it.
  EXPECT_EQ(tools->segment(), 1);
  EXPECT_EQ(tools->currentView(), second.data());

  tools->segmentedControl()->segment(0)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }));
  EXPECT_NE(qobject_cast<InspectorView*>(tools->currentView()), nullptr);
  EXPECT_EQ(tools->findChildren<ToolsView*>().size(), 0);
  // Exactly one inspector shows that going back made a single new view and left none behind from
  // the first visit.
  EXPECT_EQ(tools->findChildren<InspectorView*>().size(), 1);
}

TEST_F(Shell, ToastFollowsTheControllerOnItsClock) {
  HomeShell& s = build();
  ToastOverlay* toast = s.toast();
  EXPECT_FALSE(toast->isVisible());
  controller->showToast(QStringLiteral("已复制 · 30 秒后自动清空剪贴板"));
  ASSERT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->message(), QStringLiteral("已复制 · 30 秒后自动清空剪贴板"));
  EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Centred over the body (rail and pages), just above its bottom edge.
  const QWidget* body = toast->parentWidget();
  // One pixel of slack covers the integer rounding of both midpoints.
  EXPECT_LE(std::abs(toast->geometry().center().x() - body->width() / 2), 1);
  // The lower edge must lie inside the last 48 pixels of the body; for a body 700 high, that is
  // between 652 and 700.
  EXPECT_GT(toast->geometry().bottom(), body->height() - 48);
  EXPECT_LT(toast->geometry().bottom(), body->height());
  // The pages under it still get the clicks.
  EXPECT_NE(QApplication::widgetAt(toast->mapToGlobal(toast->rect().center())), toast);
  test::saveScreenshotsInBothThemes(&s, QStringLiteral("shell_toast"));

  // A second text replaces the first at once; the first one's timer leaves it.
  timings->advance(1000);
  controller->showToast(QStringLiteral("同步完成"));
  EXPECT_EQ(toast->message(), QStringLiteral("同步完成"));
  timings->advance(2000);
  EXPECT_TRUE(toast->isVisible());
  timings->advance(1000);
  EXPECT_FALSE(toast->isVisible());

  // It follows a resize of the body.
  controller->showToast(QStringLiteral("x"));
  // The toast is already visible when the size changes, so it has to be moved by the resize itself
  // and not by being shown.
  s.resize(900, 640);
  QCoreApplication::processEvents();
  EXPECT_LE(std::abs(toast->geometry().center().x() - body->width() / 2), 1);
  EXPECT_GT(toast->geometry().bottom(), body->height() - 48);
}

TEST_F(Shell, TitleBarPillButtonsAndTheirNames) {
  HomeShell& s = build();
  TitleBar* bar = s.titleBar();
  // Start-up polled a daemon that answers: online.
  EXPECT_EQ(bar->daemonPill()->text(), QStringLiteral("守护在线"));
  // Plain text keeps the label from interpreting its content as markup.
  EXPECT_EQ(bar->daemonPill()->textFormat(), Qt::PlainText);
  test::saveScreenshotsInBothThemes(bar, QStringLiteral("shell_title_bar_online"));
  // A failing health reply makes the next refresh treat the daemon as absent, and the pill falls
  // back to the local vault text.
  daemon.script(test::TestDaemon::Route::Health, test::TestReply{.status = 503, .body = "down"});
  test::runTask(controller->refreshDaemon());
  EXPECT_EQ(bar->daemonPill()->text(), QStringLiteral("本地保险库"));
  test::saveScreenshotsInBothThemes(bar, QStringLiteral("shell_title_bar"));

  EXPECT_EQ(bar->appName()->text(), QStringLiteral("Holdmere"));
  EXPECT_EQ(accessibleName(bar->themeButton()), QStringLiteral("切换亮色/暗色主题"));
  EXPECT_EQ(bar->themeButton()->toolTip(), QStringLiteral("切换亮色/暗色主题"));
  EXPECT_EQ(accessibleName(bar->lockButton()), QStringLiteral("锁定保险库"));
  EXPECT_EQ(bar->lockButton()->toolTip(), QStringLiteral("锁定保险库"));
  EXPECT_FALSE(bar->themeButton()->icon().isNull());
  EXPECT_FALSE(bar->lockButton()->icon().isNull());

  // The theme button only asks; the root answers with the next mode.
  bar->themeButton()->click();
  EXPECT_EQ(toggles, 1);
  // The cache key identifies an icon's contents, so a different key after setThemeMode shows that
  // the button received a new icon.
  const qint64 systemIcon = bar->themeButton()->icon().cacheKey();
  s.setThemeMode(ThemeMode::Light);
  EXPECT_NE(bar->themeButton()->icon().cacheKey(), systemIcon);

  // A narrow bar shortens the name instead of pushing the buttons out.
  TitleBar narrow;
  // At its minimum width the bar cannot fit the full name, so the shown text must end in an
  // ellipsis (U+2026) while the lock button stays inside the bar.
  narrow.resize(narrow.minimumSizeHint().width(), 52);
  narrow.show();
  QCoreApplication::processEvents();
  EXPECT_LE(narrow.lockButton()->geometry().right(), narrow.width());
  EXPECT_TRUE(narrow.appName()->displayedText().endsWith(QChar(0x2026)));
}

TEST_F(Shell, ScreenshotsAtEachNavigationWidth) {
  HomeShell& s = build();
  // One width for each layout: 1180 gives the extended rail, 980 the compact rail and 760 the
  // bottom bar.
  for (int width : {1180, 980, 760}) {
    s.resize(width, 640);
    QCoreApplication::processEvents();
    test::saveScreenshotsInBothThemes(&s, QStringLiteral("shell_%1").arg(width));
  }
}

}  // namespace
}  // namespace gorv::app
