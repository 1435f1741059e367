#pragma once

// The app's root: it owns the one VaultController, shows a progress
// indicator until start-up has ended (whether it worked or not), then the
// home shell while the vault is unlocked and the unlock screen otherwise. It
// also holds the theme mode and installs the theme on the application.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/platform_registry.h"
#include "screens/app_services.h"
#include "state/vault_controller.h"
#include "theme/gorv_theme.h"

class QMainWindow;
class QVBoxLayout;

namespace gorv::app {

struct GorvAppOptions {
  // The controller's settings; its secure store is the registry's.
  ControllerOptions controller;
  // Whether the desktop prefers dark; unset: read from the platform palette
  // the first time any root starts (before a theme of ours is installed).
  std::optional<bool> platformDark;
};

class GorvApp : public QWidget {
  Q_OBJECT
 public:
  enum class Screen { Starting, Shell, Unlock };

  explicit GorvApp(PlatformRegistry platform, GorvAppOptions options = {}, QWidget* parent = nullptr);
  ~GorvApp() override;

  VaultController* controller() const { return _controller.get(); }
  const AppServices& services() const { return _services; }
  bool ready() const { return _ready; }
  ThemeMode themeMode() const { return _themeMode; }
  // System, then light, then dark, then system again.
  void toggleTheme();
  Screen screen() const { return _screen; }
  QWidget* currentScreen() const { return _current; }

 private:
  QCoro::Task<> _start();
  Screen _wanted() const;
  void _scheduleSwap();
  void _swap();
  void _applyTheme();

  PlatformRegistry _platform;
  std::unique_ptr<VaultController> _controller;
  AppServices _services;
  bool _platformDark;
  ThemeMode _themeMode = ThemeMode::System;
  bool _ready = false;
  bool _swapQueued = false;
  Screen _screen = Screen::Starting;
  QVBoxLayout* _layout;
  QPointer<QWidget> _current;
};

// The app's entry, called by the launcher once the plug-ins are registered:
// builds the root as the window's central widget.
GorvApp* startGorvApp(QMainWindow& window, PlatformRegistry platform);

}  // namespace gorv::app
