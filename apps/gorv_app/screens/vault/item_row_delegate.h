#pragma once

// Draws one vault list row: the kind badge, the title and its detail line
// (each cut with an ellipsis), the trust pill, and the selection outline.
// Rows are painted, not built from widgets, so long lists scroll smoothly.

#include <QStyledItemDelegate>

namespace gorv::app {

class ItemRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ItemRowDelegate(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The row's rectangle within the item rectangle (the rest is the gap).
  static QRect rowRect(const QRect& itemRect);
};

}  // namespace gorv::app
