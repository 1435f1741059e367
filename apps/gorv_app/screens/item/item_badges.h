#pragma once

// What the vault list and the item detail both show of an item's kind and
// trust: the kind's icon on a small rounded square, and the trust pill of the
// vault the item lives in.

#include <QString>
#include <QWidget>

#include "theme/gorv_theme.h"
#include "widgets/icons.h"

class QPainter;

namespace gorv::app {

// The icon of an item kind; kinds without one of their own show a document.
IconName kindIcon(const QString& kind);

// The trust pill of a vault type: "分享" amber for shares received, "团队"
// blue for team vaults, "个人" green for everything else.
struct TrustLook {
  QString text;
  Tone tone;
};
TrustLook trustLook(const QString& vaultType);

// Paints the kind's icon in the primary colour on a light tint of it.
void paintKindBadge(QPainter& painter, const QRect& square, const QString& kind, const QWidget* themeOf);

class KindBadge : public QWidget {
  Q_OBJECT
 public:
  explicit KindBadge(int side = 36, QWidget* parent = nullptr);
  void setKind(const QString& kind);
  const QString& kind() const { return _kind; }
  QSize sizeHint() const override { return QSize(_side, _side); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _kind;
  int _side;
};

}  // namespace gorv::app
