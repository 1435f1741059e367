#pragma once

// Screenshots of widgets for review: grabbed with QWidget::grab() and written
// as PNG under GORV_SCREENSHOT_DIR when set, else under the build folder's
// screenshots/ (GORV_SCREENSHOT_DIR_DEFAULT, set by the tests' CMake file).

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "theme/gorv_theme.h"

namespace gorv::app::test {

inline QString screenshotDir() {
  QString dir = qEnvironmentVariable("GORV_SCREENSHOT_DIR");
#ifdef GORV_SCREENSHOT_DIR_DEFAULT
  if (dir.isEmpty()) dir = QStringLiteral(GORV_SCREENSHOT_DIR_DEFAULT);
#endif
  if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/gorv_screenshots");
  QDir().mkpath(dir);
  return dir;
}

// Writes <name>.png; returns the path written (empty when writing failed).
inline QString saveScreenshot(QWidget* widget, const QString& name) {
  QCoreApplication::processEvents();
  const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget->grab().save(path) ? path : QString();
}

// Installs the light or the dark theme on the whole application.
inline void useTheme(ThemeBrightness brightness) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app != nullptr) GorvTheme::apply(*app, GorvTheme::forBrightness(brightness));
  QCoreApplication::processEvents();
}

// <name>_light.png and <name>_dark.png; the light theme is in force afterwards.
inline void saveScreenshotsInBothThemes(QWidget* widget, const QString& name) {
  useTheme(ThemeBrightness::Light);
  saveScreenshot(widget, name + QStringLiteral("_light"));
  useTheme(ThemeBrightness::Dark);
  saveScreenshot(widget, name + QStringLiteral("_dark"));
  useTheme(ThemeBrightness::Light);
}

}  // namespace gorv::app::test
