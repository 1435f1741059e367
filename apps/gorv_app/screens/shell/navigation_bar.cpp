#include "screens/shell/navigation_bar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "theme/gorv_theme.h"

namespace gorv::app {

namespace {

constexpr int kIconPx = 24;
constexpr int kCompactRailWidth = 80;
constexpr int kExtendedRailWidth = 216;
constexpr int kBottomBarHeight = 72;

QColor indicatorColor(const ThemeColors& c, ThemeBrightness b) {
  QColor tint = c.primary;
  tint.setAlpha(b == ThemeBrightness::Dark ? 72 : 36);
  return tint;
}

QFont labelFont(const QFont& base, NavLayout mode, bool selected) {
  QFont f = base;
  f.setPixelSize(mode == NavLayout::RailExtended ? 14 : 12);
  f.setWeight(selected ? QFont::DemiBold : QFont::Medium);
  return f;
}

}  // namespace

NavButton::NavButton(const NavDestination& destination, QWidget* parent)
    : QAbstractButton(parent), _destination(destination) {
  setCheckable(true);
  setAutoExclusive(true);
  setText(destination.label);
  setAccessibleName(destination.label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setLayoutMode(NavLayout::RailCompact);
}

void NavButton::setLayoutMode(NavLayout mode) {
  _mode = mode;
  // Without a visible label the pointer needs the name too; the accessible
  // name stays the label either way.
  setToolTip(mode == NavLayout::RailCompact ? _destination.label : QString());
  setSizePolicy(mode == NavLayout::Bottom ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
  updateGeometry();
  update();
}

void NavButton::setBadge(const QString& text) {
  if (text == _badge) return;
  _badge = text;
  update();
}

QSize NavButton::sizeHint() const {
  switch (_mode) {
    case NavLayout::Bottom:
      return {72, 64};
    case NavLayout::RailCompact:
      return {kCompactRailWidth, 56};
    case NavLayout::RailExtended:
      break;
  }
  return {kExtendedRailWidth, 52};
}

void NavButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QAbstractButton::changeEvent(event);
}

void NavButton::paintEvent(QPaintEvent*) {
  const ThemeBrightness brightness = GorvTheme::brightnessOf(this);
  const ThemeColors& c = GorvTheme::colors(brightness);
  const bool selected = isChecked();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);

  // The indicator behind the icon (and the label, when it sits beside it).
  QRectF indicator;
  QRect iconRect;
  QRect labelRect;
  const int w = width();
  switch (_mode) {
    case NavLayout::RailCompact:
      indicator = QRectF((w - 56) / 2.0, (height() - 32) / 2.0, 56, 32);
      break;
    case NavLayout::Bottom:
      indicator = QRectF((w - 64) / 2.0, 8, 64, 32);
      labelRect = QRect(0, 42, w, 18);
      break;
    case NavLayout::RailExtended:
      indicator = QRectF(12, (height() - 44) / 2.0, w - 24, 44);
      break;
  }
  if (_mode == NavLayout::RailExtended) {
    iconRect = QRect(static_cast<int>(indicator.left()) + 16, static_cast<int>(indicator.center().y()) - kIconPx / 2,
                     kIconPx, kIconPx);
    labelRect = QRect(iconRect.right() + 13, static_cast<int>(indicator.top()),
                      static_cast<int>(indicator.right()) - iconRect.right() - 21, static_cast<int>(indicator.height()));
  } else {
    iconRect = QRect(static_cast<int>(indicator.center().x()) - kIconPx / 2,
                     static_cast<int>(indicator.center().y()) - kIconPx / 2, kIconPx, kIconPx);
  }

  QColor fill = Qt::transparent;
  if (selected) {
    fill = indicatorColor(c, brightness);
  } else if (underMouse() && isEnabled()) {
    fill = c.border;
  }
  if (fill.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(indicator, indicator.height() / 2, indicator.height() / 2);
  }
  if (hasFocus()) {
    p.setPen(QPen(c.primary, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = indicator.adjusted(-1, -1, 1, 1);
    p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
  }

  const QColor iconColor = selected ? c.primary : c.muted;
  const QPixmap icon = Icons::pixmap(_destination.icon, iconColor, kIconPx,
                                     selected ? IconStyle::Filled : IconStyle::Outlined);
  p.drawPixmap(iconRect, icon);

  if (badgeShown()) {
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::DemiBold);
    const int textWidth = QFontMetrics(f).horizontalAdvance(_badge);
    const int bw = std::max(16, textWidth + 8);
    const QRectF badge(iconRect.center().x() + 3, iconRect.top() - 5, bw, 16);
    // The same red in both themes, white text: it must stand out on either surface.
    p.setPen(Qt::NoPen);
    p.setBrush(GorvTheme::tone(Tone::Error, ThemeBrightness::Light).text);
    p.drawRoundedRect(badge, 8, 8);
    p.setPen(Qt::white);
    p.setFont(f);
    p.drawText(badge, Qt::AlignCenter, _badge);
  }

  if (_mode != NavLayout::RailCompact && !labelRect.isEmpty()) {
    p.setFont(labelFont(font(), _mode, selected));
    p.setPen(selected ? c.text : c.muted);
    const Qt::Alignment align =
        _mode == NavLayout::Bottom ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter;
    const QString shown = p.fontMetrics().elidedText(_destination.label, Qt::ElideRight, labelRect.width());
    p.drawText(labelRect, align, shown);
  }
}

NavigationBar::NavigationBar(const QList<NavDestination>& destinations, QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < destinations.size(); ++i) {
    auto* button = new NavButton(destinations[i], this);
    button->setObjectName(QStringLiteral("nav_destination_%1").arg(i));
    connect(button, &QAbstractButton::clicked, this, [this, i] {
      if (i == _current) return;
      setCurrentIndex(i);
      emit currentChanged(i);
    });
    _buttons.append(button);
  }
  if (!_buttons.isEmpty()) _buttons.first()->setChecked(true);
  _relayout();
}

void NavigationBar::setCurrentIndex(int index) {
  if (index < 0 || index >= _buttons.size()) return;
  _current = index;
  _buttons[index]->setChecked(true);
  for (NavButton* b : _buttons) b->update();
}

void NavigationBar::setBadge(int index, const QString& text) {
  if (NavButton* b = _buttons.value(index)) b->setBadge(text);
}

void NavigationBar::setLayoutMode(NavLayout mode) {
  if (mode == _mode && _layout != nullptr) return;
  _mode = mode;
  _relayout();
}

void NavigationBar::_relayout() {
  delete _layout;
  const bool bottom = _mode == NavLayout::Bottom;
  _layout = new QBoxLayout(bottom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  if (bottom) {
    _layout->setContentsMargins(8, 4, 8, 4);
    _layout->setSpacing(0);
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setFixedHeight(kBottomBarHeight);
  } else {
    _layout->setContentsMargins(0, 12, 0, 12);
    _layout->setSpacing(4);
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setFixedWidth(_mode == NavLayout::RailCompact ? kCompactRailWidth : kExtendedRailWidth);
  }
  for (NavButton* b : _buttons) {
    b->setLayoutMode(_mode);
    _layout->addWidget(b, bottom ? 1 : 0);
  }
  if (!bottom) _layout->addStretch(1);
  update();
}

void NavigationBar::paintEvent(QPaintEvent*) {
  const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(this));
  QPainter p(this);
  p.fillRect(rect(), c.surface);
  p.setPen(c.border);
  if (_mode == NavLayout::Bottom) {
    p.drawLine(0, 0, width(), 0);
  } else {
    p.drawLine(width() - 1, 0, width() - 1, height());
  }
}

}  // namespace gorv::app
