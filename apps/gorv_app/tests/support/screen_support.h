#pragma once

// What the screen tests share: a theme installed for one test, waiting on
// the event loop for a condition (with the suite's safety limit, never a
// timing), and finding controls by name.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "support/async.h"
#include "support/screenshots.h"
#include "theme/gorv_theme.h"

namespace gorv::app::test {

inline QApplication& application() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Installs a theme for one test and puts the previous look back afterwards.
class ThemeScope {
 public:
  explicit ThemeScope(const Theme& theme) : _palette(QApplication::palette()), _sheet(application().styleSheet()) {
    GorvTheme::apply(application(), theme);
  }
  ~ThemeScope() {
    application().setPalette(_palette);
    application().setStyleSheet(_sheet);
  }
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;

 private:
  QPalette _palette;
  QString _sheet;
};

inline QString themeSuffix(const Theme& theme) {
  return theme.brightness == ThemeBrightness::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Lets queued work (sheet results, deferred deletes, layout) run.
inline void flushEvents() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Runs the event loop until the condition holds; false when the suite's
// safety limit passed first (a hang, not a slow machine).
inline bool spinUntil(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > kTaskSafetyLimitMs) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

template <typename T = QWidget>
T* named(const QObject* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << "no control named " << name;
  return found;
}

// The first button under root whose text is exactly text.
inline QAbstractButton* buttonWithText(const QObject* root, const QString& text) {
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
    if (b->text() == text) return b;
  }
  ADD_FAILURE() << "no button reading " << text.toStdString();
  return nullptr;
}

inline QString accessibleName(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  return iface != nullptr ? iface->text(QAccessible::Name) : QString();
}

// Whether the widget would be seen when its window is shown.
inline bool shown(const QWidget* w) { return w != nullptr && w->isVisibleTo(w->window()); }

}  // namespace gorv::app::test
