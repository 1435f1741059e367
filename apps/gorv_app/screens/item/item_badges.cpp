/*
 * Maps an item kind to an icon and a vault type to a pill, and paints the kind badge, either into
 * a caller's painter or as a small widget.
 */
#include "screens/item/item_badges.h"

#include <QPainter>

namespace gorv::app {

IconName kindIcon(const QString& kind) {
  if (kind == QLatin1String("login")) return IconName::Globe;
  if (kind == QLatin1String("api_secret")) return IconName::Key;
  if (kind == QLatin1String("env_bundle")) return IconName::Layers;
  if (kind == QLatin1String("ssh_key")) return IconName::Terminal;
  if (kind == QLatin1String("oauth_credential")) return IconName::Verified;
  return IconName::Document;
}

TrustLook trustLook(const QString& vaultType) {
  if (vaultType == QLatin1String("shared_in")) return {QStringLiteral("分享"), Tone::Warning};
  if (vaultType == QLatin1String("team")) return {QStringLiteral("团队"), Tone::Info};
  return {QStringLiteral("个人"), Tone::Success};
}

void paintKindBadge(QPainter& p, const QRect& square, const QString& kind, const QWidget* themeOf) {
  const ToneColors tint = GorvTheme::toneOf(Tone::Info, themeOf);
  // The painter may be the caller's, so its state is put back afterwards.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(tint.background);
  const qreal radius = square.width() * 0.28;
  p.drawRoundedRect(QRectF(square), radius, radius);
  // Multiplying first matters, as 11 / 20 alone is 0 in integers. A side of 40 gives an icon of 22
  // with a margin of 9; a side of 36 gives 19 and 8.
  const int icon = square.width() * 11 / 20;
  const QRect iconRect(square.x() + (square.width() - icon) / 2, square.y() + (square.height() - icon) / 2, icon, icon);
  p.drawPixmap(iconRect, Icons::pixmap(kindIcon(kind), tint.text, icon));
  p.restore();
}

KindBadge::KindBadge(int side, QWidget* parent) : QWidget(parent), _side(side) {
  setFixedSize(side, side);
  // Clicks go through to the widget underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KindBadge::setKind(const QString& kind) {
  if (kind == _kind) return;
  _kind = kind;
  update();
}

void KindBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintKindBadge(p, rect(), _kind, this);
}

}  // namespace gorv::app
