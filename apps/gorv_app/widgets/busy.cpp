#include "widgets/busy.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

#include "theme/gorv_theme.h"

namespace gorv::app {

Spinner::Spinner(int diameter, QWidget* parent)
    : QWidget(parent), _timer(new QTimer(this)), _diameter(std::max(8, diameter)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(_diameter, _diameter);
  _timer->setInterval(16);
  connect(_timer, &QTimer::timeout, this, [this] {
    _angle = (_angle + 8) % 360;
    update();
  });
}

QSize Spinner::sizeHint() const { return {_diameter, _diameter}; }

void Spinner::setColor(const QColor& color) {
  _color = color;
  update();
}

bool Spinner::spinning() const { return _timer->isActive(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(2.0, _diameter / 8.0);
  const QRectF r = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  const QColor color = _color.isValid() ? _color : GorvTheme::primaryOf(this);
  QColor track = color;
  track.setAlphaF(0.2);
  p.setPen(QPen(track, pen));
  p.drawEllipse(r);
  p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
  // Angles are in sixteenths of a degree; a 100-degree arc turning clockwise.
  p.drawArc(r, -_angle * 16, 100 * 16);
}

// The timer only runs while the spinner can be seen: a hidden spinner in a
// long-lived screen must not repaint sixty times a second.
void Spinner::showEvent(QShowEvent*) { _timer->start(); }
void Spinner::hideEvent(QHideEvent*) { _timer->stop(); }

BusyButton::BusyButton(const QString& text, bool primary, QWidget* parent)
    : QPushButton(text, parent), _spinner(new Spinner(18, this)) {
  setProperty("gorvButton", primary ? QStringLiteral("primary") : QStringLiteral("secondary"));
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  if (primary) _spinner->setColor(GorvTheme::colors(ThemeBrightness::Light).onPrimary);
  _spinner->hide();
}

void BusyButton::setBusy(bool busy) {
  if (_busy == busy) return;
  _busy = busy;
  _apply();
}

void BusyButton::setAllowed(bool allowed) {
  _allowed = allowed;
  _apply();
}

void BusyButton::_apply() {
  setEnabled(_allowed && !_busy);
  // Busy keeps the full fill (the theme's gorvBusy rule) so the spinner
  // reads as work in progress rather than as a disabled button.
  if (property("gorvBusy").toBool() != _busy) {
    setProperty("gorvBusy", _busy);
    style()->unpolish(this);
    style()->polish(this);
  }
  _spinner->setVisible(_busy);
  if (_busy) _spinner->raise();
  update();
}

void BusyButton::paintEvent(QPaintEvent* event) {
  if (!_busy) {
    QPushButton::paintEvent(event);
    return;
  }
  // The frame as usual, without the text and icon the spinner replaces; the
  // text stays set so the size and the accessible name do not change.
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  option.icon = QIcon();
  p.drawControl(QStyle::CE_PushButton, option);
}

void BusyButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

}  // namespace gorv::app
