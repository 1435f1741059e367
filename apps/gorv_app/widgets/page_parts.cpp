/*
 * Builds the small Qt pieces that pages are put together from and marks them with object names and
 * dynamic properties. Each function hands back something the caller goes on filling or connecting:
 * a layout, a card with a body, a button. Widgets get their parent at creation and are owned by
 * it, while the button row comes back as a layout without a parent, so the caller has to place it.
 */
#include "widgets/page_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/labels.h"
#include "widgets/panels.h"

namespace gorv::app {

// The owner must not have a layout yet, because the outer one is installed on it here and Qt keeps
// only the first.
QVBoxLayout* scrollingColumn(QWidget* owner, const QString& name) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(owner);
  scroll->setObjectName(name + QStringLiteral("_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  page->setObjectName(name + QStringLiteral("_page"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
  column->setSpacing(kPageMargin);
  // The page already has its layout at this point; Qt may leave the page invisible when the layout
  // is added after setWidget.
  scroll->setWidget(page);
  return column;
}

Card* titledCard(const QString& title, const QString& caption, QWidget* parent, qreal headingSize) {
  auto* card = new Card(parent);
  auto* heading = PlainLabel::heading(title, headingSize, card);
  heading->setWordWrap(true);
  card->body()->addWidget(heading);
  auto* sub = PlainLabel::muted(caption, 0, card);
  sub->setWordWrap(true);
  card->body()->addWidget(sub);
  return card;
}

QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  for (QWidget* button : buttons) row->addWidget(button);
  row->addStretch(1);
  return row;
}

QPushButton* kitButton(const QString& text, bool primary, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // Set before the button is first shown: a style sheet selector on a dynamic property is not
  // evaluated again when the value changes later, unless the widget is repolished.
  b->setProperty("gorvButton", primary ? QStringLiteral("primary") : QStringLiteral("secondary"));
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QPushButton* textButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setProperty("gorvButton", QStringLiteral("text"));
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QToolButton* iconButton(const char* name, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setProperty("gorvIconButton", true);
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  return button;
}

}  // namespace gorv::app
