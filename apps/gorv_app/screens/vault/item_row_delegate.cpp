/*
 * Measures and paints the rows of the vault list. sizeHint adds the gap between rows to the item
 * height, and paint takes it off again through rowRect before placing anything. Texts, kind and
 * selection come from the model's roles, while hover and focus come from the view's state flags.
 */
#include "screens/vault/item_row_delegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include "models/item_list_model.h"
#include "screens/item/item_badges.h"
#include "theme/gorv_theme.h"
#include "widgets/chips.h"

namespace gorv::app {

namespace {

constexpr int kRowHeight = 64;
constexpr int kGap = 8;  // between rows: half above, half below each
constexpr int kBadge = 36;
constexpr int kPad = 12;

}  // namespace

ItemRowDelegate::ItemRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRect ItemRowDelegate::rowRect(const QRect& itemRect) { return itemRect.adjusted(1, kGap / 2, -1, -kGap / 2); }

// The height follows the font, so larger text grows the row: at a line height of 20, 40 + 6 + 24 =
// 70 exceeds 64, and the gap makes the item 78 tall.
QSize ItemRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const QFontMetrics fm(option.font);
  const int textHeight = fm.height() * 2 + 6 + 2 * kPad;
  return QSize(200, std::max(kRowHeight, textHeight) + kGap);
}

void ItemRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QWidget* view = option.widget;
  const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(view));
  // Read from the model rather than from State_Selected, because VaultView runs its list with
  // NoSelection.
  const bool selected = index.data(ItemListModel::SelectedRole).toBool();
  const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
  const bool focused = (option.state & QStyle::State_HasFocus) != 0;
  const QRect row = rowRect(option.rect);

  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  QColor fill = c.surface;
  QColor edge = c.border;
  qreal edgeWidth = 1.0;
  if (selected) {
    fill = GorvTheme::toneOf(Tone::Info, view).background;
    edge = c.primary;
    edgeWidth = 1.5;
  } else if (hovered || focused) {
    edge = c.primary;
  }
  p->setPen(QPen(edge, edgeWidth));
  p->setBrush(fill);
  // A pen straddles its path, so the inset of half its width keeps the whole stroke inside the
  // row: 0.75 on each side for the 1.5 outline.
  const QRectF box = QRectF(row).adjusted(edgeWidth / 2, edgeWidth / 2, -edgeWidth / 2, -edgeWidth / 2);
  p->drawRoundedRect(box, 12, 12);

  const QRect badge(row.x() + kPad, row.y() + (row.height() - kBadge) / 2, kBadge, kBadge);
  paintKindBadge(*p, badge, index.data(ItemListModel::KindRole).toString(), view);

  const TrustLook trust = trustLook(index.data(ItemListModel::VaultTypeRole).toString());
  const QFont base = option.font;
  const QSize pill = pillSize(base, trust.text);
  const QRect pillRect(row.right() - kPad - pill.width(), row.y() + (row.height() - pill.height()) / 2, pill.width(),
                       pill.height());
  paintPill(*p, pillRect, trust.text, trust.tone, view);

  // QRect::right() is one less than the true edge, hence the + 1: a badge at x 13, 36 wide, has
  // right() 48, and the text starts at 61.
  const int textLeft = badge.right() + 1 + kPad;
  // A wide pill in a narrow row would make this negative; zero leaves the texts no room instead.
  const int textWidth = std::max(0, pillRect.left() - kPad - textLeft);
  QFont titleFont = base;
  titleFont.setWeight(QFont::DemiBold);
  const QFontMetrics titleMetrics(titleFont);
  QFont detailFont = base;
  // pointSizeF() is -1 for a font sized in pixels, so the floor of 7 applies there, as it does for
  // 7.5 * 0.9 = 6.75.
  detailFont.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.9));
  const QFontMetrics detailMetrics(detailFont);
  const int block = titleMetrics.height() + 4 + detailMetrics.height();
  const int top = row.y() + (row.height() - block) / 2;

  // Titles come from outside: drawn as plain text, one line, elided.
  p->setFont(titleFont);
  p->setPen(c.text);
  p->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()),
              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
  p->setFont(detailFont);
  p->setPen(c.muted);
  p->drawText(
      QRect(textLeft, top + titleMetrics.height() + 4, textWidth, detailMetrics.height()),
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      detailMetrics.elidedText(index.data(ItemListModel::DetailLineRole).toString(), Qt::ElideRight, textWidth));
  p->restore();
}

}  // namespace gorv::app
