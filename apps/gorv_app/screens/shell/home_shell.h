#pragma once

// The main window's content while the vault is unlocked: the title bar, the
// navigation (a side rail from 860 points wide, extended from 1120, a bottom
// bar below 860), the five pages kept alive in one stack, and the toast laid
// over the body. The shell holds no data: it follows the controller.

#include <QList>
#include <QWidget>

#include <functional>

#include "screens/app_services.h"
#include "screens/shell/navigation_bar.h"
#include "theme/gorv_theme.h"

class QGridLayout;
class QStackedWidget;

namespace gorv::app {

class TitleBar;
class ToastOverlay;

class HomeShell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRailMinWidth = 860;
  static constexpr int kExtendedRailMinWidth = 1120;

  HomeShell(AppServices services, ThemeMode themeMode, std::function<void()> onToggleTheme,
            QWidget* parent = nullptr);

  void setThemeMode(ThemeMode mode);
  ThemeMode themeMode() const { return _themeMode; }
  int currentPage() const;
  QWidget* page(int index) const;
  NavigationBar* navigation() const { return _nav; }
  TitleBar* titleBar() const { return _titleBar; }
  ToastOverlay* toast() const { return _toast; }
  QStackedWidget* pages() const { return _stack; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _sync();
  void _applyWidth(int width);
  void _select(int index);
  void _lock();

  AppServices _services;
  ThemeMode _themeMode;
  std::function<void()> _onToggleTheme;
  TitleBar* _titleBar;
  QWidget* _body;
  QGridLayout* _grid;
  NavigationBar* _nav;
  QStackedWidget* _stack;
  ToastOverlay* _toast;
};

}  // namespace gorv::app
