/*
 * Prepares the QApplication's name, icon and quit rule, then fills a main window and places it on
 * its screen. The app itself is built by a callback, so the same sizing and centring runs whatever
 * is put into the window; startShippedApp is the callback that registers the platform plug-ins and
 * starts the real app.
 */
#include "runner/launcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>

#include "platform/platform_registry.h"
#include "screens/root/gorv_app.h"

namespace gorv::launcher {

void configureApplication(QApplication& app) {
  app.setQuitOnLastWindowClosed(true);
  QApplication::setApplicationName(QStringLiteral("Holdmere"));
  QGuiApplication::setDesktopFileName(QStringLiteral("holdmere"));
  // The icon theme knows the icon when the prefix is on the desktop's data
  // path; otherwise the installed file beside the program serves.
  QIcon icon = QIcon::fromTheme(QStringLiteral("holdmere"));
  if (icon.isNull()) {
    icon = QIcon(QCoreApplication::applicationDirPath() +
                 QStringLiteral("/../share/icons/hicolor/scalable/apps/holdmere.svg"));
  }
  QApplication::setWindowIcon(icon);
}

void setUpMainWindow(QMainWindow& window, const std::function<void(QMainWindow&)>& startApp) {
  startApp(window);
  window.setMinimumSize(kMinimumSize);
  window.resize(kClientSize);
  window.setWindowTitle(QStringLiteral("Holdmere"));
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    // This has to follow the resize above: the rectangle being centred takes its width and height
    // from the window as it is now.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

void startShippedApp(QMainWindow& window) {
  app::PlatformRegistry registry;
  app::registerPlatformPlugins(registry);
  app::startGorvApp(window, std::move(registry));
}

}  // namespace gorv::launcher
