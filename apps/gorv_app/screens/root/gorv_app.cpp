#include "screens/root/gorv_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QMainWindow>
#include <QVBoxLayout>

#include "screens/shell/home_shell.h"
#include "screens/unlock/unlock_screen.h"
#include "widgets/busy.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

// Read once per process, before the first of our themes replaces the
// platform palette (after that the palette says what we installed).
bool platformPrefersDarkAtStart() {
  static const bool dark = GorvTheme::platformPrefersDark(QGuiApplication::palette());
  return dark;
}

QWidget* startingPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("app_starting"));
  auto* layout = new QVBoxLayout(page);
  auto* spinner = new Spinner(36, page);
  spinner->setObjectName(QStringLiteral("app_starting_spinner"));
  layout->addWidget(spinner, 0, Qt::AlignCenter);
  return page;
}

}  // namespace

GorvApp::GorvApp(PlatformRegistry platform, GorvAppOptions options, QWidget* parent)
    : QWidget(parent),
      _platform(std::move(platform)),
      _platformDark(options.platformDark.value_or(platformPrefersDarkAtStart())),
      _layout(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("gorv_app"));
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  _applyTheme();

  if (_platform.secureStorage) options.controller.secretStore = std::move(_platform.secureStorage);
  _controller = std::make_unique<VaultController>(std::move(options.controller));
  _services = AppServices{
      .controller = _controller.get(),
      .filePicker = _platform.fileSelector.get(),
      .camera = _platform.cameraScanner.get(),
  };

  _current = startingPage(this);
  _layout->addWidget(_current);
  // The controller notifies every few seconds (the daemon poll); only a
  // change of the screen to show rebuilds anything here.
  connect(_controller.get(), &VaultController::changed, this, &GorvApp::_scheduleSwap);
  runGuarded(this, _start(), [this](const QString& failure) { _controller->showToast(failure); });
}

GorvApp::~GorvApp() {
  // The screens go first (with any old one still waiting for its
  // deleteLater), while the controller they watch still exists; then the
  // controller stops its timers and closes the HTTP client and the core (the
  // core's close waits for a command still running on a worker).
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  _controller->dispose();
}

QCoro::Task<> GorvApp::_start() {
  QPointer<GorvApp> self(this);
  VaultController* controller = _controller.get();
  try {
    co_await controller->initialize();
  } catch (...) {
    // initialize keeps its failures in errorMessage; the unlock screen shows it.
  }
  if (!self) co_return;
  _ready = true;
  _scheduleSwap();
}

GorvApp::Screen GorvApp::_wanted() const {
  if (!_ready) return Screen::Starting;
  return _controller->status().unlocked ? Screen::Shell : Screen::Unlock;
}

void GorvApp::_scheduleSwap() {
  if (_swapQueued || _wanted() == _screen) return;
  // Never swap inside the notification: it may come from a click handler of
  // a widget in the screen about to go (the lock button notifies at once).
  _swapQueued = true;
  QMetaObject::invokeMethod(this, &GorvApp::_swap, Qt::QueuedConnection);
}

void GorvApp::_swap() {
  _swapQueued = false;
  const Screen wanted = _wanted();
  if (wanted == _screen) return;
  if (_current) {
    _layout->removeWidget(_current);
    _current->hide();
    _current->deleteLater();
  }
  QWidget* next = nullptr;
  if (wanted == Screen::Shell) {
    next = new HomeShell(_services, _themeMode, [this] { toggleTheme(); }, this);
  } else {
    next = new UnlockScreen(_services, this);
  }
  _screen = wanted;
  _current = next;
  _layout->addWidget(next);
  next->show();
}

void GorvApp::toggleTheme() {
  switch (_themeMode) {
    case ThemeMode::System:
      _themeMode = ThemeMode::Light;
      break;
    case ThemeMode::Light:
      _themeMode = ThemeMode::Dark;
      break;
    case ThemeMode::Dark:
      _themeMode = ThemeMode::System;
      break;
  }
  _applyTheme();
  if (auto* shell = qobject_cast<HomeShell*>(_current.data())) shell->setThemeMode(_themeMode);
}

void GorvApp::_applyTheme() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  GorvTheme::apply(*app, GorvTheme::forBrightness(GorvTheme::resolve(_themeMode, _platformDark)));
}

GorvApp* startGorvApp(QMainWindow& window, PlatformRegistry platform) {
  // The texts are the app's own; number and date formats follow one locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto* app = new GorvApp(std::move(platform), GorvAppOptions{}, &window);
  window.setCentralWidget(app);
  return app;
}

}  // namespace gorv::app
