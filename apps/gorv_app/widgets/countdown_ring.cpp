/*
 * Draws a full track circle with an arc over it whose length follows the held fraction. The
 * setters store a value and ask for a repaint only when it changed, so a frequent timer can call
 * them cheaply; colours are looked up at each paint.
 */
#include "widgets/countdown_ring.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "theme/gorv_theme.h"

namespace gorv::app {

CountdownRing::CountdownRing(int diameter, QWidget* parent) : QWidget(parent), _diameter(std::max(8, diameter)) {
  setFixedSize(_diameter, _diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CountdownRing::setFraction(double fraction) {
  // NaN and both infinities count as run out. NaN must not reach the comparison below, as it never
  // equals itself and would repaint on every call.
  const double held = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  if (held == _fraction) return;
  _fraction = held;
  update();
}

void CountdownRing::setTone(std::optional<Tone> tone) {
  if (tone == _tone) return;
  _tone = tone;
  update();
}

void CountdownRing::setCentreText(const QString& text) {
  if (text == _centreText) return;
  _centreText = text;
  update();
}

QSize CountdownRing::sizeHint() const { return QSize(_diameter, _diameter); }

void CountdownRing::paintEvent(QPaintEvent*) {
  const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(this));
  const qreal stroke = std::max(3.0, _diameter / 9.0);
  // Inset by half the stroke so the ring is not clipped: a diameter of 36 gives a stroke of 4 and
  // an inset of 2.
  const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(c.border, stroke, Qt::SolidLine, Qt::FlatCap));
  p.drawEllipse(r);
  const QColor ink = _tone ? GorvTheme::toneOf(*_tone, this).text : c.primary;
  // Drawn before the early return below, so the text stays visible when the ring is empty.
  if (!_centreText.isEmpty()) {
    QFont f = font();
    f.setPixelSize(std::max(8, _diameter * 3 / 8));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(rect(), Qt::AlignCenter, _centreText);
  }
  // A zero-length arc with round caps could still leave a dot at the top.
  if (_fraction <= 0.0) return;
  p.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap));
  // Qt angles are sixteenths of a degree, counter-clockwise from three
  // o'clock: start at twelve and run clockwise.
  p.drawArc(r, 90 * 16, -static_cast<int>(std::lround(_fraction * 360.0 * 16)));
}

}  // namespace gorv::app
