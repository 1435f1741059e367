#pragma once

// Small pieces every page builds itself from: a scrolling column for the
// page's cards, a card with its heading and caption, and a kit push button.

#include <QString>

#include <initializer_list>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace gorv::app {

class Card;

// The room between a page's content and the window's edge, and between its
// cards.
inline constexpr int kPageMargin = 16;

// Lays a frameless, resizing scroll area over the whole of owner and answers
// the column inside it (16 px margins and spacing). The scroll area is named
// "<name>_scroll" and the page inside it "<name>_page".
QVBoxLayout* scrollingColumn(QWidget* owner, const QString& name);

// A card whose body starts with a bold heading (at headingSize points) and a
// muted caption, both wrapping; the caller adds the content below them.
Card* titledCard(const QString& title, const QString& caption, QWidget* parent, qreal headingSize = 14);

// A row of buttons from the left, 8 px apart, with the rest of the width
// left empty.
QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons);

// A push button in the kit's primary (filled) or secondary style, its
// accessible name its text.
QPushButton* kitButton(const QString& text, bool primary, QWidget* parent);

// A frameless push button in the accent colour (the kit's text style), its
// accessible name its text.
QPushButton* textButton(const QString& text, QWidget* parent);

// A frameless icon button (18 px icon) named `name`; its tooltip is its
// accessible name. The caller paints the icon.
QToolButton* iconButton(const char* name, const QString& tooltip, QWidget* parent);

}  // namespace gorv::app
