#pragma once

// The shell's navigation: one set of destination buttons shown as a side rail
// (compact: icons only; extended: each label beside its icon) or as a bottom
// bar with the labels under the icons. Unselected destinations show their
// outlined icon, the selected one its filled icon; a badge sits on the
// outlined icon only. Every destination's accessible name is its label, in
// every layout.

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include "widgets/icons.h"

class QBoxLayout;

namespace gorv::app {

enum class NavLayout { Bottom, RailCompact, RailExtended };

struct NavDestination {
  QString label;
  IconName icon;
};

class NavButton : public QAbstractButton {
  Q_OBJECT
 public:
  NavButton(const NavDestination& destination, QWidget* parent = nullptr);
  void setLayoutMode(NavLayout mode);
  // Empty: no badge.
  void setBadge(const QString& text);
  const QString& badge() const { return _badge; }
  // Whether the badge is drawn now (it is not on the selected icon).
  bool badgeShown() const { return !_badge.isEmpty() && !isChecked(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  NavDestination _destination;
  NavLayout _mode = NavLayout::RailCompact;
  QString _badge;
};

class NavigationBar : public QWidget {
  Q_OBJECT
 public:
  explicit NavigationBar(const QList<NavDestination>& destinations, QWidget* parent = nullptr);
  void setLayoutMode(NavLayout mode);
  NavLayout layoutMode() const { return _mode; }
  int currentIndex() const { return _current; }
  // Selects without emitting currentChanged.
  void setCurrentIndex(int index);
  void setBadge(int index, const QString& text);
  NavButton* destination(int index) const { return _buttons.value(index); }
  int count() const { return static_cast<int>(_buttons.size()); }

 signals:
  // The user chose another destination.
  void currentChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _relayout();

  QList<NavButton*> _buttons;
  QBoxLayout* _layout = nullptr;
  NavLayout _mode = NavLayout::RailCompact;
  int _current = 0;
};

}  // namespace gorv::app
