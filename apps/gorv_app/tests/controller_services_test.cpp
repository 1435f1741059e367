// The controller's two platform stand-ins: Qt-backed timers and the
// screen-region picker that replaces the macOS capture tool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>

#include "state/controller_timings.h"
#include "state/screen_region_capture.h"
#include "support/async.h"

namespace gorv::app {
namespace {

// Exercises both services on the real Qt event loop rather than a scripted clock. Each test starts
// an operation, calls spinOnce so that timers can fire or the picker can show its window, then
// checks the outcome. The timer test reads counters that its callbacks raise. The picker test
// looks up the overlay among the top-level widgets, sends it synthetic mouse or key events and
// reads the result of the started task. The three picks share one picker, so each has to finish
// before the next overlay is looked up.
void spinOnce() {
  // Zero-delay timers fire on the next pass of the event loop.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(ControllerQtTimings, FireOnTheEventLoopAndStopWhenTheHandleGoes) {
  auto timings = makeQtTimings();
  int fired = 0;
  auto once = timings->singleShot(0, [&] { ++fired; });
  EXPECT_TRUE(once->active());
  spinOnce();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(once->active());

  int ticks = 0;
  auto cancelled = timings->singleShot(0, [&] { ++ticks; });
  // The handle goes before the loop has run, so the shot must never fire; ticks stays 0 and the
  // periodic check below counts from there.
  cancelled.reset();
  spinOnce();
  EXPECT_EQ(ticks, 0);

  // A periodic callback may drop its own handle while it runs.
  std::unique_ptr<ControllerTimer> periodic;
  periodic = timings->periodic(0, [&] {
    ++ticks;
    periodic.reset();
  });
  spinOnce();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(periodic, nullptr);
}

QWidget* pickerOverlay() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Takes the first visible frameless window, so a lookup is only meaningful while no other such
    // window is showing.
    if (w->isVisible() && w->windowFlags().testFlag(Qt::FramelessWindowHint)) return w;
  }
  return nullptr;
}

void mouse(QWidget* w, QEvent::Type type, QPoint at) {
  QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

TEST(ControllerRegionPicker, DraggedRegionIsWrittenAsPngAndEscapeCancels) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto picker = makeScreenRegionCapture();

  const QString path = dir.filePath("snip.png");
  test::Started<bool> pick(picker->captureRegion(path));
  spinOnce();
  QWidget* overlay = pickerOverlay();
  ASSERT_NE(overlay, nullptr);
  mouse(overlay, QEvent::MouseButtonPress, {10, 20});
  mouse(overlay, QEvent::MouseMove, {60, 50});
  mouse(overlay, QEvent::MouseButtonRelease, {110, 80});
  EXPECT_TRUE(pick.result());
  const QImage written(path);
  ASSERT_FALSE(written.isNull());
  const qreal dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
  // The drag from (10,20) to (110,80) spans 100 by 60 logical pixels; with a device pixel ratio of
  // 2 the image must be 200 by 120.
  EXPECT_EQ(written.size(), QSize(qRound(100 * dpr), qRound(60 * dpr)));
  spinOnce();

  const QString cancelledPath = dir.filePath("cancelled.png");
  test::Started<bool> cancel(picker->captureRegion(cancelledPath));
  spinOnce();
  overlay = pickerOverlay();
  ASSERT_NE(overlay, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(overlay, &escape);
  EXPECT_FALSE(cancel.result());
  EXPECT_FALSE(QFile::exists(cancelledPath));

  // A click without a drag chooses nothing.
  test::Started<bool> click(picker->captureRegion(cancelledPath));
  spinOnce();
  overlay = pickerOverlay();
  ASSERT_NE(overlay, nullptr);
  mouse(overlay, QEvent::MouseButtonPress, {30, 30});
  // One pixel of movement in each direction must still count as a click.
  mouse(overlay, QEvent::MouseButtonRelease, {31, 31});
  EXPECT_FALSE(click.result());
  EXPECT_FALSE(QFile::exists(cancelledPath));
}

}  // namespace
}  // namespace gorv::app
