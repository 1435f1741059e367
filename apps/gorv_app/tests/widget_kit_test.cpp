// The widget kit every screen is built from: the sheet's one-time result, the
// guarded task runner, rows, fields, busy buttons, labels, panels, icons and
// the segmented control, plus a gallery screenshot in both themes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/async.h"
#include "theme/gorv_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/busy.h"
#include "widgets/dialogs.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/segmented.h"
#include "widgets/task_runner.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {
namespace {

using test::runTask;
using test::Started;

// Dereferences the cast without a check, so a QApplication has to exist before a test calls this.
QApplication& app() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Installs a theme for one test and puts the previous look back afterwards.
class ThemeScope {
 public:
  // The old palette and style sheet are read in the initialisers, before the body applies the new
  // theme. In the other order the destructor would restore the theme it was meant to remove.
  explicit ThemeScope(const Theme& theme) : _palette(QApplication::palette()), _sheet(app().styleSheet()) {
    GorvTheme::apply(app(), theme);
  }
  ~ThemeScope() {
    // Both parts are put back, since the theme is set on the application and would otherwise leak
    // into the tests that follow.
    app().setPalette(_palette);
    app().setStyleSheet(_sheet);
  }

 private:
  QPalette _palette;
  QString _sheet;
};

// A coroutine suspension the test releases by hand.
struct Gate {
  // Holds one waiter. A second wait() before open() would overwrite the first handle, and that
  // coroutine would never be resumed.
  std::coroutine_handle<> waiter;
  void open() {
    // The handle is taken out before resuming, because the coroutine may wait on the gate again,
    // or finish and free its frame, before resume() returns. With nobody waiting, open() does
    // nothing.
    auto h = std::exchange(waiter, {});
    if (h) h.resume();
  }
  auto wait() {
    struct Awaiter {
      // A plain pointer, so the gate has to outlive every coroutine that waits on it.
      Gate* gate;
      // Suspends each time, even if open() was called earlier: the gate does not remember being
      // opened.
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }
};

// A click through the window, so it lands on whatever widget is on top at
// that spot (QTest's widget overloads deliver straight to the widget).
void clickAt(QWidget* w, QPoint local) {
  QWidget* top = w->window();
  // The event goes to the native window, so the window must have been shown. The position is
  // translated from the widget to the window: (5, 5) in a widget placed at (100, 40) is sent as
  // (105, 45).
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, local));
}

void flushDeletes() {
  QCoreApplication::processEvents();
  // processEvents() can leave deleteLater() requests pending when no event loop is running, so
  // they are sent explicitly. Tests rely on this to see widgets that delete themselves actually
  // go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString screenshotDir() {
  QString dir = qEnvironmentVariable("GORV_SCREENSHOT_DIR");
  // The environment variable wins; when it is unset or empty the directory given at build time is
  // used. mkpath() also succeeds if the directory exists.
  if (dir.isEmpty()) dir = QStringLiteral(GORV_SCREENSHOT_DIR_DEFAULT);
  QDir().mkpath(dir);
  return dir;
}

double contrast(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    // Undoes the sRGB curve, so the weights below are applied to linear light: the contrast ratio
    // as WCAG defines it.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = lum(a), lb = lum(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. Black and white
  // give 1.05 / 0.05 = 21, two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---------------------------------------------------------------- theme

TEST(KitTheme, ToneColoursAndInverse) {
  struct Row {
    Tone tone;
    const char* text;
    const char* background;
  };
  const Row light[] = {{Tone::Success, "#067647", "#ecfdf3"},
                       {Tone::Error, "#b42318", "#fef3f2"},
                       {Tone::Info, "#1d4ed8", "#eff4ff"},
                       {Tone::Warning, "#b54708", "#fffaeb"}};
  // The light tones are pinned by value. QColor::name() writes lower-case hex, so the table has to
  // as well.
  for (const Row& r : light) {
    const ToneColors c = GorvTheme::tone(r.tone, ThemeBrightness::Light);
    EXPECT_EQ(c.text.name(), r.text);
    EXPECT_EQ(c.background.name(), r.background);
  }
  for (const ThemeBrightness b : {ThemeBrightness::Light, ThemeBrightness::Dark}) {
    const ThemeColors& theme = GorvTheme::colors(b);
    for (const Tone t : {Tone::Success, Tone::Error, Tone::Warning, Tone::Info}) {
      const ToneColors c = GorvTheme::tone(t, b);
      // 4.5 is the WCAG AA minimum for normal text. Other values may be chosen for a tone as long
      // as the pair stays above it.
      EXPECT_GE(contrast(c.text, c.background), 4.5) << GorvTheme::toneKey(t);
      // The tint must read as a tint of this theme, not of the other one.
      EXPECT_EQ(c.background.lightness() < 128, b == ThemeBrightness::Dark) << GorvTheme::toneKey(t);
    }
    const ToneColors inv = GorvTheme::inverse(b);
    EXPECT_GE(contrast(inv.text, inv.background), 4.5);
    // A lower limit than for text, since here two areas are told apart and not letters read.
    EXPECT_GE(contrast(inv.background, theme.background), 3.0) << "the toast must stand out from the page";
  }
}

TEST(KitTheme, PanelsAndMutedLabelsFollowAThemeSwitch) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* panel = new NoticePanel(Tone::Error, IconName::Error, &page);
  auto* muted = PlainLabel::muted(QStringLiteral("secondary"), 0, &page);
  layout->addWidget(panel);
  layout->addWidget(muted);
  panel->setText(QStringLiteral("failed"));
  // The message is reached as the panel's QLabel child; the check below stops the test if the
  // panel is built without one.
  auto* message = panel->findChild<QLabel*>();
  ASSERT_NE(message, nullptr);
  // Light comes round a second time, so a colour that was set once for dark and then stuck would
  // be noticed.
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark(), GorvTheme::light()}) {
    ThemeScope scope(theme);
    // The page is never shown, and a style sheet takes effect on a widget when it is polished,
    // which showing it would do. Here it has to be asked for, again after each switch.
    page.ensurePolished();
    message->ensurePolished();
    muted->ensurePolished();
    EXPECT_EQ(message->palette().color(message->foregroundRole()),
              GorvTheme::tone(Tone::Error, theme.brightness).text);
    EXPECT_EQ(muted->palette().color(muted->foregroundRole()), theme.colors.muted);
  }
}

// A text button draws no frame or fill of its own, only its text in the
// accent colour, in either theme.
TEST(KitTheme, TextButtonsAreAccentTextOnThePage) {
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark()}) {
    SCOPED_TRACE(theme.brightness == ThemeBrightness::Dark ? "dark" : "light");
    ThemeScope scope(theme);
    QWidget page;
    // Has the page paint its own background, so the pixels around the text can be compared with
    // the theme's colour.
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    QPushButton* button = textButton(QStringLiteral("手动输入 WWW"), &page);
    layout->addWidget(button);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Crops the picture to the button, so what lies on the page around it doesn't count.
    const QImage image = page.grab(button->geometry()).toImage();
    int accent = 0;
    int foreign = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // An exact match counts as text, an exact background pixel is ignored, and what remains
        // must be a blend of the two.
        if (c == theme.colors.primary) {
          ++accent;
        } else if (c != theme.colors.background) {
          // Antialiased glyph edges lie between the two colours.
          const auto between = [](int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); };
          // One channel out of range is enough to make a pixel foreign. If a channel runs from 40
          // in the accent to 250 in the background, 120 passes as an edge and 20 does not.
          foreign += !(between(c.red(), theme.colors.primary.red(), theme.colors.background.red()) &&
                       between(c.green(), theme.colors.primary.green(), theme.colors.background.green()) &&
                       between(c.blue(), theme.colors.primary.blue(), theme.colors.background.blue()));
        }
      }
    }
    // A lower bound is needed as well: a button that drew nothing would also have no foreign
    // pixels.
    EXPECT_GT(accent, 20) << "the text is drawn in the accent colour";
    EXPECT_EQ(foreign, 0) << "no frame, bevel or fill of another colour";
  }
}

// ---------------------------------------------------------------- sheet

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(900, 700);
    auto* layout = new QVBoxLayout(&window);
    // Two widgets under the scrim, one that reports clicks and one that can take focus, for
    // testing that neither can be reached.
    behind = new QPushButton(QStringLiteral("behind"), &window);
    behindField = new QLineEdit(&window);
    layout->addWidget(behind);
    layout->addWidget(behindField);
    layout->addStretch(1);
    window.show();
    // Focus and window-level clicks need a window that is really on screen, so the fixture stops
    // here if it doesn't appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Sheets delete themselves later, not at once. Running those deletes now keeps them from
  // reaching into the next test.
  void TearDown() override { flushDeletes(); }

  BottomSheet* openSheet(int fields = 1) {
    // Built from a button deep in the window, yet the sheet covers the whole window. It deletes
    // itself after its end, so callers that look at it later hold it in a QPointer.
    auto* sheet = new BottomSheet(behind);
    for (int i = 0; i < fields; ++i) {
      auto* edit = new QLineEdit(sheet);
      edit->setObjectName(QStringLiteral("field%1").arg(i));
      sheet->body()->addWidget(edit);
    }
    // Presented after the fields are in, because present() gives focus to the first of them.
    sheet->present();
    return sheet;
  }

  QWidget window;
  QPushButton* behind = nullptr;
  QLineEdit* behindField = nullptr;
};

TEST_F(SheetTest, ResultCompletesOnceWithTheFirstEnding) {
  // An empty expectation means the sheet ended without a value, which callers can tell apart from
  // any value passed to finish().
  struct Case {
    const char* name;
    std::function<void(BottomSheet*)> act;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"finish", [](BottomSheet* s) { s->finish(7); }, 7},
      {"finish twice", [](BottomSheet* s) { s->finish(1), s->finish(2); }, 1},
      {"dismiss after finish", [](BottomSheet* s) { s->finish(3), s->dismiss(); }, 3},
      {"finish after dismiss", [](BottomSheet* s) { s->dismiss(), s->finish(4); }, std::nullopt},
      {"close", [](BottomSheet* s) { s->close(); }, std::nullopt},
      {"destroyed while awaited", [](BottomSheet* s) { delete s; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A guarded pointer, because one of the cases deletes the sheet and the checks below must
    // notice.
    QPointer<BottomSheet> sheet = openSheet();
    QSignalSpy ended(sheet.data(), &BottomSheet::ended);
    // Awaited before the action, so each ending has a waiter to wake up.
    Started<std::optional<QVariant>> awaited(sheet->result());
    c.act(sheet.data());
    // The value was stored by the first ending; in the cases with two, the later call must change
    // nothing. finish(1) followed by finish(2) answers 1.
    const std::optional<QVariant> got = awaited.result();
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(got->toInt(), *c.expected);
    }
    // Null just for the case that deletes the sheet. In the others the sheet's own delete is still
    // pending, so it can be asked once more.
    if (sheet) {
      EXPECT_TRUE(sheet->finished());
      EXPECT_EQ(ended.count(), 1);
      // A second awaiter after the end gets the same answer at once.
      const std::optional<QVariant> again = runTask(sheet->result());
      EXPECT_EQ(again.has_value(), c.expected.has_value());
    }
    flushDeletes();
    EXPECT_TRUE(sheet.isNull()) << "an ended sheet deletes itself";
  }
}

TEST_F(SheetTest, DestroyedBeforeAnyoneAwaitedStillCompletes) {
  auto* sheet = openSheet();
  // The task is obtained while the sheet lives and awaited after it is gone, so the answer can't
  // be read from the sheet itself.
  QCoro::Task<std::optional<QVariant>> pending = sheet->result();
  delete sheet;
  EXPECT_FALSE(runTask(std::move(pending)).has_value());

  // Never presented, destroyed with its window.
  auto* other = new QWidget;
  auto* hidden = new BottomSheet(other);
  Started<std::optional<QVariant>> awaited(hidden->result());
  // Deletes the parent of a sheet that was never shown. Its waiter has to be released by the
  // destruction alone, since none of the usual endings took place.
  delete other;
  EXPECT_FALSE(awaited.result().has_value());
}

TEST_F(SheetTest, HostGoingAwayEndsTheSheet) {
  auto* host = new QLabel(&window);
  auto* sheet = new BottomSheet(host);
  sheet->present();
  Started<std::optional<QVariant>> awaited(sheet->result());
  // The window stays, just the widget the sheet was opened from goes. The sheet must follow it, as
  // whoever asked for the result is gone.
  delete host;
  EXPECT_FALSE(awaited.result().has_value());
}

TEST_F(SheetTest, EscAndScrimAskTheGuard) {
  enum class Trigger { Esc, Scrim, PanelClick };
  enum class Guard { None, Yes, No, Throws };
  struct Case {
    Trigger trigger;
    Guard guard;
    bool dismissed;
  };
  // Without a guard a dismissal goes through; with one it needs a yes. A guard that throws counts
  // as a no, so an error can't throw away what the user typed. A click on the panel is no
  // dismissal at all.
  const Case cases[] = {
      {Trigger::Esc, Guard::None, true},     {Trigger::Esc, Guard::Yes, true},
      {Trigger::Esc, Guard::No, false},      {Trigger::Esc, Guard::Throws, false},
      {Trigger::Scrim, Guard::None, true},   {Trigger::Scrim, Guard::Yes, true},
      {Trigger::Scrim, Guard::No, false},    {Trigger::PanelClick, Guard::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "trigger " << int(c.trigger) << " guard " << int(c.guard));
    QPointer<BottomSheet> sheet = openSheet();
    // Counted through a reference, so it has to outlive the sheet's use of the guard.
    int asked = 0;
    if (c.guard != Guard::None) {
      const Guard g = c.guard;
      sheet->setDismissGuard([g, &asked]() -> QCoro::Task<bool> {
        ++asked;
        // The throw happens inside a coroutine, so the sheet meets it when it awaits the guard and
        // not when it calls it.
        if (g == Guard::Throws) throw std::runtime_error("guard failed");
        co_return g == Guard::Yes;
      });
    }
    Started<std::optional<QVariant>> awaited(sheet->result());
    switch (c.trigger) {
      case Trigger::Esc:
        // Sent to the field, which holds the focus in real use; the key has to travel up from
        // there to the sheet.
        QTest::keyClick(sheet->findChild<QLineEdit*>(), Qt::Key_Escape);
        break;
      case Trigger::Scrim:
        // The panel sits centred near the bottom, so the top left corner of the sheet is bare
        // scrim.
        clickAt(sheet, QPoint(5, 5));
        break;
      case Trigger::PanelClick:
        // Just inside the panel's top right corner, on its margin and not on a field: the panel
        // must swallow the click instead of letting it reach the scrim.
        clickAt(sheet->panel(), QPoint(sheet->panel()->width() - 3, 3));
        break;
    }
    QCoreApplication::processEvents();
    // The condition groups as (no guard or panel click) ? 0 : 1, so a guard is asked exactly once
    // for each attempt to dismiss.
    EXPECT_EQ(asked, c.guard == Guard::None || c.trigger == Trigger::PanelClick ? 0 : 1);
    EXPECT_EQ(awaited.done(), c.dismissed);
    if (c.dismissed) {
      EXPECT_FALSE(awaited.result().has_value());
    } else {
      ASSERT_FALSE(sheet.isNull());
      EXPECT_FALSE(sheet->finished());
      EXPECT_TRUE(sheet->isVisible());
      // After a refused dismissal the sheet is still in use and can end with a value as if nothing
      // had happened.
      sheet->finish(1);
      EXPECT_EQ(awaited.result()->toInt(), 1);
    }
    flushDeletes();
  }
}

TEST_F(SheetTest, TheScrimKeepsTheWindowBehindOutOfReach) {
  QPointer<BottomSheet> sheet = openSheet(2);
  // Refuses every dismissal, so the stray clicks below can't end the sheet before the focus checks
  // are done.
  sheet->setDismissGuard([]() -> QCoro::Task<bool> { co_return false; });
  auto* first = sheet->findChild<QLineEdit*>(QStringLiteral("field0"));
  auto* second = sheet->findChild<QLineEdit*>(QStringLiteral("field1"));
  EXPECT_EQ(QApplication::focusWidget(), first) << "present() focuses the first field";

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), second);
  // With two fields the second Tab has nowhere to go but back to the first; without the wrap it
  // would reach the widgets behind.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), first) << "Tab wraps inside the sheet";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), second);

  // Focus set by code doesn't pass through the Tab handling, so the sheet has to notice the change
  // itself and bring focus back to the field that had it last.
  behindField->setFocus();
  EXPECT_EQ(QApplication::focusWidget(), second) << "focus moved behind the scrim comes back";

  QSignalSpy clicked(behind, &QPushButton::clicked);
  // Goes through the window, so the scrim gets the click; sent directly to the button it would
  // bypass what is tested here.
  clickAt(behind, behind->rect().center());
  clickAt(behindField, behindField->rect().center());
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
  EXPECT_FALSE(sheet->finished());

  // A sheet over the sheet takes over focus; when it ends the first one
  // guards again.
  auto* upper = new BottomSheet(first);
  auto* upperField = new QLineEdit(upper);
  upper->body()->addWidget(upperField);
  upper->present();
  EXPECT_EQ(QApplication::focusWidget(), upperField);
  upper->dismiss();
  // The upper sheet has to be really gone before the lower one is tested again.
  flushDeletes();
  behindField->setFocus();
  EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
  sheet->dismiss();
}

TEST_F(SheetTest, PanelSitsNearTheBottomAndFollowsTheWindow) {
  struct Case {
    QSize window;
    int width;
  };
  // The panel is 560 wide where there is room and otherwise leaves 16 on each side: a 400-pixel
  // window gives 400 - 32 = 368.
  const Case cases[] = {{{900, 700}, 560}, {{400, 600}, 368}, {{1180, 760}, 560}};
  QPointer<BottomSheet> sheet = openSheet();
  for (const Case& c : cases) {
    window.resize(c.window);
    QCoreApplication::processEvents();
    const QRect panel = sheet->panel()->geometry();
    EXPECT_EQ(sheet->geometry(), window.rect());
    EXPECT_EQ(panel.width(), c.width);
    // One pixel of tolerance, since halving widths rounds differently for even and odd sizes.
    EXPECT_NEAR(panel.center().x(), c.window.width() / 2, 1);
    // bottom() is the last pixel inside the panel, hence the +1. In the 700-pixel window the panel
    // ends at 684.
    EXPECT_EQ(panel.bottom() + 1, c.window.height() - 16);
    EXPECT_LT(panel.height(), c.window.height() / 2) << "a short sheet is only as tall as its content";
  }
  // Content taller than the window scrolls inside the panel.
  for (int i = 0; i < 40; ++i) sheet->body()->addWidget(new QLineEdit(sheet));
  flushDeletes();
  // Adding fields posts layout work, and doing it can post more as the panel grows, so the events
  // are worked off twice.
  flushDeletes();
  const QRect panel = sheet->panel()->geometry();
  // The window is 760 high by now, so the panel ends at 744 and may be at most 720 tall; the rest
  // of the content has to scroll.
  EXPECT_GE(panel.top(), 24);
  EXPECT_EQ(panel.bottom() + 1, window.height() - 16);
  auto* scroll = sheet->panel()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  sheet->dismiss();
}

// ---------------------------------------------------------------- task runner

TEST(TaskRunner, FailuresReachTheLiveScreenOnly) {
  enum class Outcome { FailsAtOnce, FailsLater, Succeeds };
  struct Case {
    Outcome outcome;
    bool guardGoneFirst;
    bool expectError;
  };
  const Case cases[] = {
      {Outcome::FailsAtOnce, false, true}, {Outcome::FailsLater, false, true},
      {Outcome::FailsLater, true, false},  {Outcome::Succeeds, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outcome " << int(c.outcome) << " guard gone " << c.guardGoneFirst);
    // Gate and flag are shared with the task, so they live as long as its frame does, whichever
    // side ends first.
    auto gate = std::make_shared<Gate>();
    auto reachedEnd = std::make_shared<bool>(false);
    // Everything the task needs is passed as an argument. Arguments are copied into the
    // coroutine's frame, while captures would stay in the lambda object and could be gone by the
    // time the task resumes.
    auto task = [](std::shared_ptr<Gate> g, std::shared_ptr<bool> end, Outcome o) -> QCoro::Task<> {
      if (o == Outcome::FailsAtOnce) throw std::runtime_error("relay refused");
      co_await g->wait();
      *end = true;
      if (o == Outcome::FailsLater) throw std::runtime_error("relay refused");
    };
    auto* screen = new QObject;
    QStringList errors;
    // The screen is the guard: as long as it lives, a failure is handed to the callback as the
    // text of the exception.
    runGuarded(screen, task(gate, reachedEnd, c.outcome), [&errors](const QString& e) { errors << e; });
    // Deletes the screen while the task hangs at the gate. The task must run on to its end, but
    // its failure has nobody left to be shown to.
    if (c.guardGoneFirst) delete screen;
    // Resumes the task on this stack, so the result can be checked right after without processing
    // events. The task that failed at once never waited, and for it this does nothing.
    gate->open();
    // The flag is set before the later throw, so it is true for a late failure too; only the
    // immediate failure never gets there.
    EXPECT_EQ(*reachedEnd, c.outcome != Outcome::FailsAtOnce) << "the task stays alive until it ends";
    EXPECT_EQ(errors, c.expectError ? QStringList{QStringLiteral("relay refused")} : QStringList{});
    if (!c.guardGoneFirst) delete screen;
  }
}

TEST(TaskRunner, AThrowingErrorHandlerDoesNotEscape) {
  QObject screen;
  Gate gate;
  int calls = 0;
  auto task = [](Gate* g) -> QCoro::Task<> {
    co_await g->wait();
    throw std::runtime_error("x");
  };
  // The gate keeps the task suspended at first, so the failure and the handler both run inside
  // open() below, where an escaping exception can be caught.
  runGuarded(&screen, task(&gate), [&calls](const QString&) {
    ++calls;
    throw std::runtime_error("handler broke");
  });
  EXPECT_NO_THROW(gate.open());
  // The handler's own exception must not be treated as a new failure and reported to it again.
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------- rows

TEST(ToggleRows, ATapAnywhereTogglesAnEnabledRowOnce) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* switchRow = new SwitchRow(QStringLiteral("同步"), QStringLiteral("说明"), &window);
  auto* checkRow = new CheckboxRow(QStringLiteral("记住"), false, &window);
  layout->addWidget(switchRow);
  layout->addWidget(checkRow);
  window.resize(420, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Reading and setting go through closures, so one loop can drive both kinds of row.
  struct Row {
    QWidget* row;
    QWidget* control;
    std::function<bool()> checked;
    std::function<void(bool)> set;
  };
  const Row rows[] = {
      {switchRow, switchRow->control(), [&] { return switchRow->isChecked(); },
       [&](bool v) { switchRow->setChecked(v); }},
      {checkRow, checkRow->control(), [&] { return checkRow->isChecked(); },
       [&](bool v) { checkRow->setChecked(v); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row->metaObject()->className());
    // The row is known here as a plain QWidget, so the signal is named by its signature and looked
    // up at run time.
    QSignalSpy toggled(r.row, SIGNAL(toggled(bool)));
    r.row->setEnabled(true);
    r.set(false);
    QList<QPoint> spots;
    // Taps the middle of each visible label, as these cover most of the row and could swallow the
    // click.
    for (QLabel* label : r.row->findChildren<QLabel*>()) {
      if (label->isVisible()) spots << label->mapTo(r.row, label->rect().center());
    }
    // Adds the control itself, which could toggle twice if both it and the row reacted, and a spot
    // at the right edge that belongs to no child.
    spots << r.control->mapTo(r.row, r.control->rect().center()) << QPoint(r.row->width() - 2, 2);
    bool expected = false;
    for (const QPoint& at : spots) {
      clickAt(r.row, at);
      // Each tap must flip the state once; a double toggle would leave it as it was and fail at
      // the first spot.
      expected = !expected;
      EXPECT_EQ(r.checked(), expected) << at.x() << "," << at.y();
    }
    EXPECT_EQ(toggled.count(), spots.size()) << "one signal per tap";

    // Sets the opposite of the current state, so this is a real change, and still no signal may
    // come.
    r.set(!expected);
    EXPECT_EQ(toggled.count(), spots.size()) << "setChecked is silent";

    r.row->setEnabled(false);
    const bool before = r.checked();
    // The same spots as before, now without effect: a disabled row must ignore clicks on its
    // labels as well as on its control.
    for (const QPoint& at : spots) clickAt(r.row, at);
    EXPECT_EQ(r.checked(), before);
    EXPECT_EQ(toggled.count(), spots.size());
  }
  // The control carries no text of its own, so it takes its name for screen readers from the row's
  // title.
  EXPECT_EQ(switchRow->control()->accessibleName(), QStringLiteral("同步"));
  EXPECT_EQ(checkRow->control()->accessibleName(), QStringLiteral("记住"));
}

TEST(ToggleRows, SpaceTogglesAFocusedSwitch) {
  SwitchRow row(QStringLiteral("开关"));
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  QSignalSpy toggled(&row, &SwitchRow::toggled);
  row.control()->setFocus();
  QTest::keyClick(row.control(), Qt::Key_Space);
  EXPECT_TRUE(row.isChecked());
  QTest::keyClick(row.control(), Qt::Key_Space);
  EXPECT_FALSE(row.isChecked());
  EXPECT_EQ(toggled.count(), 2);

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row.control());
  ASSERT_NE(a, nullptr);
  // Reported as a check box, so that assistive tools offer its state and the toggle.
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("开关"));
  row.setChecked(true);
  // Changing the state from code is silent for signals but must still show in the accessible
  // state.
  EXPECT_TRUE(a->state().checked);
}

// ---------------------------------------------------------------- fields

TEST(Fields, SecretFieldMasksAndNamesItsEye) {
  const QString secret = QStringLiteral("GR1-SECRET-hunter2");
  SecretField field(QStringLiteral("主密码 (Master Password)"), QStringLiteral("至少 8 位高强度密码"));
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  QSignalSpy revealed(&field, &SecretField::revealedChanged);
  QTest::keyClicks(field.edit(), secret);
  EXPECT_EQ(field.text(), secret);

  auto* eye = field.eyeButton();
  auto* edit = field.edit();
  QAccessibleInterface* editA11y = QAccessible::queryAccessibleInterface(edit);
  ASSERT_NE(editA11y, nullptr);
  struct Step {
    bool revealed;
    QLineEdit::EchoMode echo;
    const char* eyeName;
  };
  // Each step describes the state before its click on the eye. The eye is named after what a click
  // will do: "显示" while masked, "隐藏" while the text is shown.
  const Step steps[] = {{false, QLineEdit::Password, "显示"}, {true, QLineEdit::Normal, "隐藏"},
                        {false, QLineEdit::Password, "显示"}};
  for (const Step& s : steps) {
    EXPECT_EQ(field.revealed(), s.revealed);
    EXPECT_EQ(edit->echoMode(), s.echo);
    EXPECT_EQ(eye->toolTip(), QString::fromUtf8(s.eyeName));
    EXPECT_EQ(eye->accessibleName(), QString::fromUtf8(s.eyeName));
    EXPECT_EQ(editA11y->text(QAccessible::Name), QStringLiteral("主密码 (Master Password)"));
    // No name, description or tooltip may contain the secret, in either state; these texts can be
    // read out or shown without the user revealing the field.
    for (const QString& t : {editA11y->text(QAccessible::Name), editA11y->text(QAccessible::Description),
                             edit->toolTip(), eye->accessibleName(), eye->accessibleDescription(), eye->toolTip(),
                             field.accessibleName(), field.toolTip()}) {
      EXPECT_FALSE(t.contains(QStringLiteral("hunter2")));
    }
    // The accessible value is checked only while masked: once revealed, the text is on screen
    // anyway.
    if (!s.revealed) {
      EXPECT_FALSE(editA11y->text(QAccessible::Value).contains(QStringLiteral("hunter2")));
    }
    QTest::mouseClick(eye, Qt::LeftButton);
  }
  // Three clicks, three signals, and after an odd number of them the field is left revealed.
  EXPECT_EQ(revealed.count(), 3);

  field.setEyeTooltips(false);
  EXPECT_TRUE(eye->toolTip().isEmpty());
  // Switching the tooltips off must leave the button its name. It reads "隐藏" because the field is
  // still revealed.
  EXPECT_EQ(eye->accessibleName(), QStringLiteral("隐藏"));
}

TEST(Fields, TextFieldNamesForwardingAndSubmit) {
  TextField labelled(QStringLiteral("中继地址"), QStringLiteral("https://..."));
  TextField hintOnly(QString(), QStringLiteral("搜索"));
  EXPECT_EQ(labelled.edit()->accessibleName(), QStringLiteral("中继地址"));
  // Without a label the hint serves as the accessible name; a label set later replaces it.
  EXPECT_EQ(hintOnly.edit()->accessibleName(), QStringLiteral("搜索"));
  hintOnly.setLabel(QStringLiteral("标题"));
  EXPECT_EQ(hintOnly.edit()->accessibleName(), QStringLiteral("标题"));
  QPushButton* probe = labelled.addTrailingButton(QStringLiteral("检测节点"));
  EXPECT_EQ(probe->accessibleName(), QStringLiteral("检测节点"));

  QSignalSpy changed(&labelled, &TextField::textChanged);
  QSignalSpy submitted(&labelled, &TextField::submitted);
  labelled.setText(QStringLiteral("a"));
  QTest::keyClicks(labelled.edit(), QStringLiteral("b"));
  QTest::keyClick(labelled.edit(), Qt::Key_Return);
  // One change from setText() and one from the typed letter; Return submits and must not count as
  // a change.
  ASSERT_EQ(changed.count(), 2) << "programmatic and typed changes alike";
  EXPECT_EQ(changed.last().first().toString(), QStringLiteral("ab"));
  EXPECT_EQ(submitted.count(), 1);
}

TEST(Fields, CodeFieldTypingPastingAndBackspace) {
  struct Case {
    const char* name;
    std::function<void(CodeField&)> act;
    const char* text;
    // The cell that must have the focus afterwards, counted from 0; -1 leaves it unchecked.
    int focusedCell;
  };
  auto typeInto = [](CodeField& f, int cell, const QString& keys) {
    f.cell(cell)->setFocus();
    // Each key goes to whatever has the focus at that moment, so the helper follows the field as
    // it moves from cell to cell, just as a user's typing would.
    for (const QChar ch : keys) QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
  };
  auto pasteKey = [](const QString& clip) {
    // The clipboard is filled when the case runs and not when the table is built, otherwise the
    // last case would decide the clipboard for all.
    return [clip](CodeField& f) {
      QApplication::clipboard()->setText(clip);
      // Pastes into the fourth cell on purpose: the code must fill from the first cell wherever
      // the focus is.
      f.cell(3)->setFocus();
      QTest::keySequence(f.cell(3), QKeySequence::Paste);
    };
  };
  // Focus goes to the cell after the last digit, "12" leads to cell 2, and stops at cell 5 once
  // all six are full.
  const Case cases[] = {
      {"typing moves on", [&](CodeField& f) { typeInto(f, 0, QStringLiteral("12")); }, "12", 2},
      {"letters are dropped", [&](CodeField& f) { typeInto(f, 0, QStringLiteral("1a2")); }, "12", 2},
      {"paste fills from the first cell", pasteKey(QStringLiteral("123456")), "123456", 5},
      {"paste with spaces", pasteKey(QStringLiteral(" 123 456 ")), "123456", 5},
      {"long paste keeps six", pasteKey(QStringLiteral("12345678")), "123456", 5},
      {"menu paste", [](CodeField& f) {
         QApplication::clipboard()->setText(QStringLiteral("98 76"));
         f.cell(2)->setFocus();
         // Calls the cell's own paste(), as its context menu does, so the field can't rely on
         // seeing the key press. "98 76" gives four digits and the focus moves on to cell 4.
         f.cell(2)->paste();
       }, "9876", 4},
      {"backspace on an empty cell goes back", [&](CodeField& f) {
         // Three digits leave the focus on the empty cell 3. Backspace there steps back and clears
         // cell 2 in one press, leaving "12".
         typeInto(f, 0, QStringLiteral("123"));
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
       }, "12", 2},
      {"backspace on a filled cell clears it", [&](CodeField& f) {
         f.setText(QStringLiteral("123"));
         // Clears the cell it stands on and stays there; the text is then what the other cells
         // hold, "13".
         f.cell(1)->setFocus();
         QTest::keyClick(f.cell(1), Qt::Key_Backspace);
       }, "13", 1},
      {"typing over a filled cell replaces", [&](CodeField& f) {
         f.setText(QStringLiteral("111111"));
         // Replaces the third of six ones with 9 and moves on, without pushing the digits behind
         // it along.
         typeInto(f, 2, QStringLiteral("9"));
       }, "119111", 3},
      {"setText keeps digits", [](CodeField& f) { f.setText(QStringLiteral("4-5 6")); }, "456", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeField field(QStringLiteral("验证码"));
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.activateWindow();
    QSignalSpy changed(&field, &CodeField::textChanged);
    c.act(field);
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), QString::fromUtf8(c.text));
    // Typing emits a signal for each digit, so the number differs from case to case; what matters
    // is that the last one carries the final code.
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().first().toString(), QString::fromUtf8(c.text));
    if (c.focusedCell >= 0) {
      EXPECT_EQ(QApplication::focusWidget(), field.cell(c.focusedCell));
    }
    // Whatever was typed or pasted, no cell may end up with more than one character.
    for (int i = 0; i < field.count(); ++i) EXPECT_LE(field.cell(i)->text().size(), 1);
  }
  CodeField field(QStringLiteral("验证码"));
  QSignalSpy changed(&field, &CodeField::textChanged);
  field.setText(QStringLiteral("12"));
  // The space is dropped first, so the code is still "12" and nothing is reported. Listeners that
  // submit a complete code would otherwise run twice.
  field.setText(QStringLiteral("1 2"));
  EXPECT_EQ(changed.count(), 1) << "no signal when the code did not change";
  field.clear();
  EXPECT_EQ(field.text(), QString());
}

// ---------------------------------------------------------------- busy, labels, panels

TEST(Busy, ButtonStates) {
  struct Case {
    bool allowed;
    bool busy;
    bool enabled;
  };
  // The button can be pressed only when it is allowed and not busy. The two flags are kept apart,
  // so ending the work doesn't enable a button that isn't allowed.
  const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
  QWidget window;
  auto* button = new BusyButton(QStringLiteral("解锁"), true, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const Case& c : cases) {
    button->setAllowed(c.allowed);
    button->setBusy(c.busy);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    EXPECT_EQ(button->busy(), c.busy);
    EXPECT_EQ(button->spinner()->isVisible(), c.busy);
    EXPECT_EQ(button->spinner()->spinning(), c.busy) << "a hidden spinner stops turning";
    // The label stays while the spinner shows, so the button keeps its name for screen readers.
    EXPECT_EQ(button->text(), QStringLiteral("解锁"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("解锁"));
  }
  button->setBusy(true);
  // Still busy, but off screen: an animation nobody sees must not go on waking the application.
  window.hide();
  EXPECT_FALSE(button->spinner()->spinning());
}

TEST(Labels, ElidedKeepsTheFullTextAndPlainStaysPlain) {
  const QString longText = QStringLiteral("a-very-long-host-name.example.internal.company.test");
  ElidedLabel label(longText);
  label.resize(80, label.sizeHint().height());
  EXPECT_EQ(label.text(), longText);
  EXPECT_EQ(label.accessibleName(), longText);
  // U+2026 is the single ellipsis character, not three dots. What is cut is just the drawn text;
  // text() and the accessible name keep all of it.
  EXPECT_TRUE(label.displayedText().endsWith(QChar(0x2026)));
  EXPECT_LT(label.displayedText().size(), longText.size());
  // Its own size hint with some room to spare brings the whole text back, so eliding follows the
  // width both ways.
  label.resize(label.sizeHint().width() + 10, label.height());
  EXPECT_EQ(label.displayedText(), longText);
  EXPECT_LT(label.minimumSizeHint().width(), 80) << "a layout may shrink it";

  PlainLabel plain;
  plain.setText(QStringLiteral("<b>bold</b> <a href='x'>link</a>"));
  // Host names and messages may come from elsewhere, so markup in them has to appear as typed and
  // never turn into a link.
  EXPECT_EQ(plain.textFormat(), Qt::PlainText);
  EXPECT_TRUE(PlainLabel::heading(QStringLiteral("h"), 16, &plain)->font().bold());
}

// Ids such as "id-env_bundle" show their underscores: the stroke lies below
// the font's descent, in the bottom margin left for it, and must be drawn.
TEST(Labels, ElidedLineDrawsAnUnderscoreInItsBottomMargin) {
  ThemeScope scope(GorvTheme::light());
  for (const double points : {7.0, 7.5, 8.0, 8.5, 9.0, 10.0, 12.0}) {
    SCOPED_TRACE(points);
    ElidedLabel label(QStringLiteral("____"));
    QFont font = label.font();
    font.setPointSizeF(points);
    label.setFont(font);
    // Two pixels below the line, the place where the underscore's stroke ends up.
    label.setContentsMargins(0, 0, 0, 2);
    label.resize(label.sizeHint());
    const QImage image = label.grab().toImage();
    // The top right corner serves as the background colour, since an underscore is drawn at the
    // bottom of the line.
    const QColor background = image.pixelColor(image.width() - 1, 0);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y) != background;
    }
    // Four underscores form a line about as long as their advance, so half of it in inked pixels
    // is a cautious minimum that a clipped stroke, with none, can't reach.
    EXPECT_GT(inked, label.fontMetrics().horizontalAdvance(label.text()) / 2);
  }
}

// ---------------------------------------------------------------- wrapped text

// What of a label's text its window does not show, or nothing: the text laid
// out at the label's width may need more room than the layout gave it, and an
// ancestor (a sheet's scroll viewport) may cut the label off.
std::string cutOff(const QLabel* label) {
  QStringList faults;
  const QRect box = label->contentsRect();
  // The block of lines the text needs at this width, measured from the top
  // (centred in a tall rect, its edges would round outwards by a pixel).
  const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label->text());
  if (needed.height() > box.height() || needed.width() > box.width()) {
    faults << QStringLiteral("needs %1x%2 in %3x%4").arg(needed.width()).arg(needed.height()).arg(box.width()).arg(box.height());
  }
  // What remains after taking away the visible region has been clipped by an ancestor or lies
  // outside it, even if the label itself is large enough.
  const QRegion hidden = QRegion(label->rect()) - label->visibleRegion();
  if (!hidden.isEmpty()) faults << QStringLiteral("%1 px of its height hidden").arg(hidden.boundingRect().height());
  return faults.join(QStringLiteral(", ")).toStdString();
}

void settleLayouts() {
  // A new width changes the height of wrapped text, which posts another layout request to the
  // parent. Three rounds let such requests pass up through the nested layouts.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

TEST(WrappedText, EveryCharacterShowsAtEveryWidth) {
  const QString switchTitle = QStringLiteral("启用云端零知识同步注册（推荐）");
  const QString switchSubtitle = QStringLiteral("通过邮箱验证绑定同步节点，换设备可用 2SKD 恢复");
  const QString acknowledgement = QStringLiteral("我已知晓：原加密数据将永久清空且不可恢复");
  const QString warning = QStringLiteral(
      "零知识安全架构无法在服务端找回或解密您的主密码。重置账号将永久清除旧密文与 Keychain 中的 SecretKey，"
      "以便您使用该邮箱重新注册。");
  const QString note = QStringLiteral("请用摄像头扫描或粘贴另一台 Holdmere 设备生成的链接，换设备可用 2SKD 恢复");
  ThemeScope scope(GorvTheme::light());
  // The same widgets are tried twice, since a sheet places them in a scroll area whose viewport
  // can cut them off in ways a page does not.
  for (const bool inSheet : {false, true}) {
    SCOPED_TRACE(inSheet ? "in a sheet" : "on a page");
    QWidget window;
    window.resize(720, 1000);
    auto* page = new QVBoxLayout(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    BottomSheet* sheet = inSheet ? new BottomSheet(&window) : nullptr;
    QWidget* parent = inSheet ? static_cast<QWidget*>(sheet) : &window;
    QVBoxLayout* column = inSheet ? sheet->body() : page;

    auto* notice = new NoticePanel(Tone::Warning, IconName::Warning, parent);
    Card* card = titledCard(QStringLiteral("零知识端到端多端同步 (macOS / iOS / Android / Windows)"), note, parent);
    // Starts without text, as do the notice and the check box, so their first layout is made for
    // less height than they need in the end.
    auto* muted = PlainLabel::muted(QString(), 0, card);
    muted->setWordWrap(true);
    auto* switchRow = new SwitchRow(switchTitle, {}, card);
    auto* checkRow = new CheckboxRow(QString(), true, card);
    card->body()->addWidget(muted);
    card->body()->addWidget(switchRow);
    card->body()->addWidget(checkRow);
    column->addWidget(notice);
    column->addWidget(card);
    if (inSheet) {
      sheet->present();
    } else {
      // On the page the stretch takes up the spare height, so no label gets more room than it
      // asked for and hides a wrong size hint.
      page->addStretch(1);
    }
    settleLayouts();
    // Filled once shown, as screens do when the status arrives: the rows
    // must grow without anyone resizing the window.
    notice->setText(warning);
    muted->setText(note);
    switchRow->setSubtitle(switchSubtitle);
    checkRow->setText(acknowledgement);

    // Goes through each of the 421 widths from 720 down to 300, because a line breaks at one
    // particular pixel and a coarser step could jump over the width where it fails.
    for (int width = 720; width >= 300; --width) {
      window.resize(width, 1000);
      settleLayouts();
      QStringList faults;
      for (QLabel* label : window.findChildren<QLabel*>()) {
        // Hidden labels show nothing to cut, and labels without word wrap are allowed to be
        // shortened.
        if (!label->isVisible() || !label->wordWrap()) continue;
        const std::string cut = cutOff(label);
        if (!cut.empty()) faults << label->text() + QStringLiteral(": ") + QString::fromStdString(cut);
      }
      // Stops at the first width that fails, with all labels at fault, rather than repeating the
      // message for every narrower one.
      ASSERT_TRUE(faults.isEmpty()) << "window width " << width << "\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
    if (sheet != nullptr) sheet->dismiss();
    flushDeletes();
  }
}

TEST(WrappedText, ADialogKeepsItsWholeMessageWhenTheUserResizesIt) {
  ThemeScope scope(GorvTheme::light());
  QWidget window;
  window.resize(800, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Attempt {
    const char* name;
    // Takes the current size, so each attempt starts from what the one before it left.
    std::function<QSize(QSize)> size;
  };
  const Attempt attempts[] = {
      {"shorter", [](QSize s) { return QSize(s.width(), s.height() - 60); }},
      {"narrower", [](QSize s) { return QSize(s.width() - 20, s.height()); }},
      {"as narrow as allowed", [](QSize s) { return QSize(1, s.height()); }},
  };
  // The minimum width the caller set: below the width the dialog opens
  // with, the user can narrow it; above, it holds.
  for (const int callerMinimum : {200, 440}) {
    SCOPED_TRACE(callerMinimum);
    auto* dialog = new ActionDialog(&window, QStringLiteral("放弃未保存的更改？"));
    QPointer<ActionDialog> watch(dialog);
    // Set before the message is added, so the dialog must combine the caller's minimum with what
    // the text needs and not replace it.
    dialog->setMinimumWidth(callerMinimum);
    PlainLabel* message = dialog->setMessage(QStringLiteral(
        "零知识安全架构无法在服务端找回或解密您的主密码。重置账号将永久清除旧密文与 Keychain 中的 SecretKey，"
        "以便您使用该邮箱重新注册。"));
    dialog->addAction(QStringLiteral("取消"), ActionDialog::Style::Outlined, 0);
    dialog->addAction(QStringLiteral("放弃"), ActionDialog::Style::Destructive, 1);
    Started<std::optional<int>> answer(dialog->run());
    settleLayouts();
    EXPECT_GE(dialog->width(), callerMinimum);
    EXPECT_EQ(cutOff(message), "");
    for (const Attempt& a : attempts) {
      // The request need not be granted as it is: the dialog may stay taller or wider, as long as
      // the whole message shows.
      dialog->resize(a.size(dialog->size()));
      settleLayouts();
      EXPECT_EQ(cutOff(message), "") << a.name;
      EXPECT_GE(dialog->width(), callerMinimum) << a.name;
    }
    // Ends the pending run() without an answer; the dialog then deletes itself, which the watch
    // confirms.
    dialog->reject();
    flushDeletes();
    EXPECT_TRUE(watch.isNull());
  }
}

TEST(Panels, NoticeHidesOnEmptyText) {
  QWidget page;
  auto* notice = new NoticePanel(Tone::Info, IconName::Info, &page);
  page.show();
  // A notice without text takes no place even though its page is shown, so screens can create it
  // ahead and fill it later.
  EXPECT_FALSE(notice->isVisible());
  notice->setText(QStringLiteral("当前中继未开启邮箱校验"));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), QStringLiteral("当前中继未开启邮箱校验"));
  // Clearing the text is how a screen takes the notice away; no separate hide is needed.
  notice->setText(QString());
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(notice->tone(), Tone::Info);
}

// ---------------------------------------------------------------- icons, segments

TEST(IconsSet, EveryIconDrawsItsOwnGlyph) {
  if (!Icons::available()) GTEST_SKIP() << "icon font not installed";
  // What a codepoint the font lacks would draw, to tell it from a real glyph.
  QImage missing(24, 24, QImage::Format_ARGB32_Premultiplied);
  missing.fill(Qt::transparent);
  {
    QPainter p(&missing);
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(24);
    // Without this Qt would borrow the glyph from another installed font, and the reference would
    // not show what the icon font draws for a codepoint it lacks.
    f.setStyleStrategy(QFont::NoFontMerging);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QString(QChar(0x0001)));
  }
  // Runs by number up to MoreVert, so an icon added after that one is not covered until the bound
  // is moved.
  for (int i = 0; i <= static_cast<int>(IconName::MoreVert); ++i) {
    for (IconStyle style : {IconStyle::Filled, IconStyle::Outlined}) {
      SCOPED_TRACE(testing::Message() << "icon " << i << " style " << int(style));
      const QPixmap pm = Icons::pixmap(static_cast<IconName>(i), Qt::black, 24, style);
      ASSERT_FALSE(pm.isNull());
      // Brought to the format of the reference picture, so the comparison below is about the
      // drawing and not the pixel layout.
      const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      int inked = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 0;
      // Catches an empty glyph; the next check catches the placeholder box, which has ink as well.
      EXPECT_GT(inked, 10);
      EXPECT_NE(img, missing);
    }
  }
  const QIcon icon = Icons::icon(IconName::Lock, Qt::red);
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(QSize(32, 32), 2.0).size(), QSize(64, 64)) << "sharp at device pixel ratio 2";
  // Had the style been ignored, both pictures would be equal.
  EXPECT_NE(Icons::pixmap(IconName::Lock, Qt::black, 24, IconStyle::Outlined).toImage(),
            Icons::pixmap(IconName::Lock, Qt::black, 24, IconStyle::Filled).toImage());
}

TEST(Segments, SignalOnlyForAUserChange) {
  SegmentedControl control({QStringLiteral("注册新账号"), QStringLiteral("从其他设备登录")});
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  QSignalSpy changed(&control, &SegmentedControl::currentChanged);
  EXPECT_EQ(control.count(), 2);
  EXPECT_EQ(control.segment(1)->accessibleName(), QStringLiteral("从其他设备登录"));
  QTest::mouseClick(control.segment(1), Qt::LeftButton);
  // The second click on the chosen segment changes nothing and must stay silent, so a screen
  // doesn't rebuild its tab.
  QTest::mouseClick(control.segment(1), Qt::LeftButton);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.first().first().toInt(), 1);
  EXPECT_EQ(control.currentIndex(), 1);
  control.setCurrentIndex(0);
  // Still the one signal from the click, although the index moved back to 0: changes made by code
  // aren't reported.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(control.segment(0)->isChecked());
  EXPECT_FALSE(control.segment(1)->isChecked());
  // An index out of range gives null instead of an invalid pointer.
  EXPECT_EQ(control.segment(5), nullptr);
}

// The chosen segment is drawn bolder; at the control's smallest width every
// label must still fit in that weight, whichever segment is chosen.
TEST(Segments, RoomForTheBoldLabelAtTheSmallestWidth) {
  ThemeScope scope(GorvTheme::light());
  const QStringList labels[] = {
      {QStringLiteral("多端同步"), QStringLiteral("Bitwarden 迁移"), QStringLiteral("Git / 分享")},
      {QStringLiteral("WWWWWWWWWW"), QStringLiteral("mmmmmmmmmmmmmmmm")},
  };
  // 14 pixels on the left and 14 on the right, 28 in all. It repeats a value of the theme and has
  // to be changed along with it.
  constexpr int kSegmentPadding = 2 * 14;  // the theme's side padding of a segment
  for (const QStringList& set : labels) {
    SCOPED_TRACE(set.join(QLatin1Char('|')).toStdString());
    SegmentedControl control(set);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    std::optional<int> firstWidth;
    for (int chosen = 0; chosen < set.size(); ++chosen) {
      control.setCurrentIndex(chosen);
      // The choice is made first, so the minimum is asked for while this segment is the bold one.
      control.resize(control.minimumSizeHint());
      QApplication::processEvents();
      if (!firstWidth) firstWidth = control.width();
      // If the minimum were measured with the weights as drawn, the control would grow and shrink
      // with each choice.
      EXPECT_EQ(control.width(), *firstWidth) << "the row keeps its width as the choice moves";
      for (int i = 0; i < set.size(); ++i) {
        QFont bold = control.segment(i)->font();
        // Measures every label in the heavy weight, also those not chosen now, since each may be
        // next. A label 80 pixels wide in bold needs a segment of at least 108.
        bold.setWeight(QFont::DemiBold);
        EXPECT_GE(control.segment(i)->width(), QFontMetrics(bold).horizontalAdvance(set.at(i)) + kSegmentPadding)
            << "segment " << i << " with " << chosen << " chosen";
      }
    }
  }
}

// ---------------------------------------------------------------- gallery

TEST(KitGallery, ScreenshotsInBothThemes) {
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark()}) {
    ThemeScope scope(theme);
    QWidget window;
    // Lets the window paint the theme's background, so the screenshot isn't left with an unfilled
    // one.
    window.setAutoFillBackground(true);
    window.resize(760, 900);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(PlainLabel::heading(QStringLiteral("Holdmere 组件"), 16, &window));
    layout->addWidget(PlainLabel::muted(QStringLiteral("次要说明文字"), 0, &window));
    auto* segments = new SegmentedControl({QStringLiteral("注册新账号"), QStringLiteral("从其他设备登录")}, &window);
    layout->addWidget(segments);
    auto* card = new Card(&window);
    auto* sw = new SwitchRow(QStringLiteral("启用云端零知识同步注册（推荐）"),
                             QStringLiteral("通过邮箱验证绑定同步节点，换设备可用 2SKD 恢复"), card);
    sw->setChecked(true);
    card->body()->addWidget(sw);
    card->body()->addWidget(new SwitchRow(QStringLiteral("关闭的开关"), {}, card));
    auto* check = new CheckboxRow(QStringLiteral("使用系统 Keychain 安全保存 SecretKey（推荐）"), false, card);
    check->setChecked(true);
    card->body()->addWidget(check);
    layout->addWidget(card);
    auto* relay = new TextField(QStringLiteral("中继地址"), QStringLiteral("https://relay.example"), &window);
    relay->addTrailingButton(QStringLiteral("检测节点"));
    layout->addWidget(relay);
    auto* master = new SecretField(QStringLiteral("主密码 (Master Password)"), QStringLiteral("至少 8 位高强度密码"),
                                   &window);
    // Filled in, so the picture shows the masked characters and not the hint.
    master->setText(QStringLiteral("password"));
    layout->addWidget(master);
    // A drop-down, and a field that is disabled.
    auto* choices = new QHBoxLayout;
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("Stripe Live Production (prod)"), QStringLiteral("GitHub token")});
    choices->addWidget(combo, 1);
    auto* locked = new TextField(QString(), QStringLiteral("已锁定"), &window);
    locked->setText(QStringLiteral("dev@example.com"));
    // Disabled after the text is set, to show how a locked value looks in each theme.
    locked->setEnabled(false);
    choices->addWidget(locked, 1);
    layout->addLayout(choices);
    auto* code = new CodeField(QStringLiteral("邮箱 6 位安全验证码"), 6, &window);
    // Half a code, so filled and empty cells are seen side by side.
    code->setText(QStringLiteral("123"));
    layout->addWidget(code);
    const std::pair<Tone, IconName> notices[] = {{Tone::Success, IconName::Key},
                                                 {Tone::Error, IconName::Error},
                                                 {Tone::Warning, IconName::Warning},
                                                 {Tone::Info, IconName::Info}};
    for (const auto& [tone, icon] : notices) {
      auto* n = new NoticePanel(tone, icon, &window);
      n->setText(QStringLiteral("%1 提示：当前中继未开启邮箱校验，可直接设置主密码完成注册")
                     .arg(QLatin1String(GorvTheme::toneKey(tone))));
      layout->addWidget(n);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new BusyButton(QStringLiteral("创建账号"), true, &window));
    auto* busy = new BusyButton(QStringLiteral("解锁"), true, &window);
    busy->setBusy(true);
    buttons->addWidget(busy);
    buttons->addWidget(new BusyButton(QStringLiteral("取消"), false, &window));
    auto* iconRow = new QLabel(&window);
    // Eight icons of 24 pixels at steps of 28, which leaves a gap of 4 after each and makes the
    // strip 224 wide.
    QPixmap strip(8 * 28, 24);
    strip.fill(Qt::transparent);
    {
      // The painter lives in a block of its own, because it has to be finished with the pixmap
      // before the label takes it.
      QPainter p(&strip);
      const IconName names[] = {IconName::Shield, IconName::Lock,     IconName::Key,      IconName::Sync,
                                IconName::DarkMode, IconName::LightMode, IconName::QrScanner, IconName::Tune};
      for (int i = 0; i < 8; ++i) p.drawPixmap(i * 28, 0, Icons::pixmap(names[i], theme.colors.primary, 24));
    }
    iconRow->setPixmap(strip);
    buttons->addWidget(iconRow);
    layout->addLayout(buttons);
    auto* elided = new ElidedLabel(QStringLiteral("一个很长很长的标题，会在右侧以省略号截断 — a very long title"), &window);
    // Narrower than the text, so the ellipsis is really drawn.
    elided->setMaximumWidth(260);
    // A text button and a slider, and a scrolling list beside them.
    auto* lastRow = new QHBoxLayout;
    lastRow->addWidget(elided);
    lastRow->addWidget(textButton(QStringLiteral("手动输入"), &window));
    auto* slider = new QSlider(Qt::Horizontal, &window);
    slider->setRange(8, 64);
    slider->setValue(22);
    lastRow->addWidget(slider, 1);
    auto* scroll = new QScrollArea(&window);
    auto* lines = new QLabel(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"), scroll);
    scroll->setWidget(lines);
    // Smaller than its eight lines, so the themed scroll bar appears in the picture.
    scroll->setFixedSize(120, 60);
    lastRow->addWidget(scroll);
    layout->addLayout(lastRow);
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Gives one field the focus, so the focus frame is part of the picture.
    master->edit()->setFocus();

    const QString suffix = theme.brightness == ThemeBrightness::Dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Taken before the sheet opens; the suffix keeps the two themes from overwriting each other's
    // file.
    EXPECT_TRUE(window.grab().save(screenshotDir() + QStringLiteral("/widget_kit_%1.png").arg(suffix)));

    auto* sheet = new BottomSheet(relay);
    sheet->body()->addWidget(PlainLabel::heading(QStringLiteral("扫描多端同步配对二维码"), 14, sheet));
    sheet->body()->addWidget(PlainLabel::muted(QStringLiteral("请用摄像头扫描或粘贴另一台 Holdmere 设备生成的链接"), 0, sheet));
    sheet->body()->addWidget(new TextField(QStringLiteral("或直接粘贴链接 / 密钥"), QStringLiteral("otpauth://..."), sheet));
    auto* sheetError = new NoticePanel(Tone::Error, sheet);
    sheetError->setText(QStringLiteral("请先扫码、选图或粘贴链接"));
    sheet->body()->addWidget(sheetError);
    auto* actions = new QHBoxLayout;
    actions->addWidget(new BusyButton(QStringLiteral("取消"), false, sheet));
    actions->addWidget(new BusyButton(QStringLiteral("确认使用"), true, sheet));
    sheet->body()->addLayout(actions);
    sheet->present();
    // Lets the sheet get its final geometry before the window is captured again, now with the
    // scrim over it.
    flushDeletes();
    EXPECT_TRUE(window.grab().save(screenshotDir() + QStringLiteral("/widget_kit_sheet_%1.png").arg(suffix)));
    // Ended and deleted while the window still exists, so the next theme starts without a leftover
    // sheet.
    sheet->dismiss();
    flushDeletes();
  }
}

}  // namespace
}  // namespace gorv::app
