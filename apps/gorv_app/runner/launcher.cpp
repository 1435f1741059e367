#include "runner/launcher.h"

#include <QApplication>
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
  QApplication::setApplicationDisplayName(QString());
  QGuiApplication::setDesktopFileName(QStringLiteral("holdmere"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("holdmere")));
}

void setUpMainWindow(QMainWindow& window, const std::function<void(QMainWindow&)>& startApp) {
  startApp(window);
  window.setMinimumSize(kMinimumSize);
  window.resize(kClientSize);
  window.setWindowTitle(QStringLiteral("Holdmere"));
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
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
