#pragma once

// The shell's title bar: the shield and the app name (elided when space runs
// out), the daemon pill, the theme button and the lock button.

#include <QWidget>

#include "theme/gorv_theme.h"

class QFrame;
class QLabel;
class QToolButton;

namespace gorv::app {

class ElidedLabel;
class PlainLabel;

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit TitleBar(QWidget* parent = nullptr);
  void setDaemonOnline(bool online);
  void setThemeMode(ThemeMode mode);
  QToolButton* themeButton() const { return _theme; }
  QToolButton* lockButton() const { return _lock; }
  ElidedLabel* appName() const { return _name; }
  PlainLabel* daemonPill() const { return _pillText; }

 signals:
  void themeToggleRequested();
  void lockRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _refreshIcons();

  QLabel* _shield;
  ElidedLabel* _name;
  QFrame* _pill;
  PlainLabel* _pillText;
  QToolButton* _theme;
  QToolButton* _lock;
  ThemeMode _mode = ThemeMode::System;
  bool _online = false;
};

}  // namespace gorv::app
