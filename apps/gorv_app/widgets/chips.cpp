/*
 * Geometry, painting and selection for wrapped items, chips and pills. The flow layout measures
 * and places with one shared routine, so the height it reports for a width is the height it later
 * fills. A chip row builds its chips once and routes each click through setCurrentIndex before it
 * emits chosen, so the stored index and the checked states already agree when a listener runs.
 * Pills take their size, font and painting from free functions that also work without a Pill
 * widget.
 */
#include "widgets/chips.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace gorv::app {

// ---- flow layout --------------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns the items given to addItem. takeAt unlinks each one before it is deleted and
// returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }
int FlowLayout::count() const { return static_cast<int>(_items.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }
// A dry run that moves nothing; _arrange does not read the rectangle's height, so passing 0 is
// enough.
int FlowLayout::heightForWidth(int width) const { return _arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  // Because lines can wrap, the layout can shrink to its largest single item rather than to the
  // sum of them.
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One line of everything is the natural size; a narrower width wraps.
  int width = 0;
  int height = 0;
  int visible = 0;
  for (const QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The gap goes before every visible item but the first: widths 60, 50 and 70 with a spacing of
    // 8 give 196.
    width += hint.width() + (visible > 0 ? _hSpacing : 0);
    height = std::max(height, hint.height());
    ++visible;
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _arrange(rect, true);
}

// Returns the height used, margins included, and moves the items only when apply is set. With no
// margins, spacings of 8 and a width of 200, items 90, 90 and 60 wide and 32 high put the third on
// a second line at y = 40, so the result is 72.
int FlowLayout::_arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : _items) {
    // Hidden items take neither room nor spacing, as in sizeHint.
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The first item of a line never wraps, however wide it is, so no empty line appears above it.
    // right() is the last pixel inside the rectangle, hence the + 1: an item ending flush with the
    // edge still fits.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + _vSpacing;
      lineHeight = 0;
    }
    // An item wider than the area is narrowed to it, but never below 1 pixel.
    if (apply)
      item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), std::max(1, area.width())), hint.height())));
    x += hint.width() + _hSpacing;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + m.bottom();
}

// ---- chip ------------------------------------------------------------------------

namespace {

constexpr int kChipHPadding = 14;
constexpr int kChipHeight = 32;

}  // namespace

Chip::Chip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCheckable(true);
  setAccessibleName(text);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measured in the bold weight that paintEvent uses for a selected chip, so selecting one neither
// clips its text nor shifts its neighbours. Text 40 pixels wide gives a chip 68 wide.
QSize Chip::sizeHint() const {
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  const int textWidth = QFontMetrics(f).horizontalAdvance(text());
  return QSize(textWidth + 2 * kChipHPadding, std::max(kChipHeight, QFontMetrics(f).height() + 12));
}

QSize Chip::minimumSizeHint() const { return sizeHint(); }

void Chip::paintEvent(QPaintEvent*) {
  const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(this));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so the outline, which is centred on its path, stays inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = r.height() / 2;
  const bool selected = isChecked();
  const bool enabled = isEnabled();

  QColor fill = c.surface;
  QColor edge = c.border;
  QColor ink = c.text;
  if (selected) {
    fill = c.primary;
    fill.setAlpha(GorvTheme::brightnessOf(this) == ThemeBrightness::Dark ? 70 : 30);
    edge = c.primary;
    ink = GorvTheme::brightnessOf(this) == ThemeBrightness::Dark ? c.text : c.primary;
  } else if (underMouse() && enabled) {
    edge = c.primary;
  }
  // A disabled chip that is selected keeps its tint and edge, so the choice can still be read;
  // only its text is muted.
  if (!enabled) {
    ink = c.muted;
    if (!selected) fill = c.background;
  }
  p.setPen(QPen(edge, hasFocus() ? 2.0 : 1.0));
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);

  QFont f = font();
  if (selected) f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(ink);
  p.drawText(rect().adjusted(kChipHPadding, 0, -kChipHPadding, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- chip row ----------------------------------------------------------------------

ChipRow::ChipRow(const QStringList& labels, Flow flow, QWidget* parent) : QWidget(parent) {
  QWidget* holder = this;
  QLayout* layout = nullptr;
  if (flow == Flow::Scroll) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    holder = new QWidget(scroll);
    holder->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    layout = row;
    scroll->setWidget(holder);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    for (const QString& label : labels) {
      auto* chip = new Chip(label, holder);
      row->addWidget(chip);
      _chips.append(chip);
    }
    row->addStretch(1);
    // The row keeps one line's height; the scroll bar, when needed, sits below.
    scroll->setFixedHeight(kChipHeight + 4 + scroll->horizontalScrollBar()->sizeHint().height());
  } else {
    layout = new FlowLayout(this);
    for (const QString& label : labels) {
      auto* chip = new Chip(label, this);
      layout->addWidget(chip);
      _chips.append(chip);
    }
  }
  for (int i = 0; i < _chips.size(); ++i) {
    // clicked() comes from the mouse, the keyboard and click(), never from
    // setChecked, so a silent selection stays silent.
    connect(_chips.at(i), &QAbstractButton::clicked, this, [this, i] {
      // Clicking the selected chip has just unchecked it, since chips are checkable on their own;
      // this checks it again and unchecks the others. It runs before the signal so that
      // currentIndex() is already the new one.
      setCurrentIndex(i);
      emit chosen(i);
    });
  }
}

void ChipRow::setCurrentIndex(int index) {
  // Anything out of range becomes -1, which no chip matches, so the loop below unchecks them all.
  // With three chips, 3 selects none.
  _current = index >= 0 && index < _chips.size() ? index : -1;
  for (int i = 0; i < _chips.size(); ++i) _chips.at(i)->setChecked(i == _current);
}

Chip* ChipRow::chip(int index) const { return index >= 0 && index < _chips.size() ? _chips.at(index) : nullptr; }

void ChipRow::setChipsEnabled(bool enabled) {
  for (Chip* chip : _chips) chip->setEnabled(enabled);
}

// ---- pill ---------------------------------------------------------------------------

namespace {

constexpr int kPillHPadding = 8;

QFont pillFont(const QFont& base) {
  QFont f = base;
  // 85 percent of the base size, but at least 7 points: 10 gives 8.5, while 8 would give 6.8 and
  // is held at 7.
  f.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.85));
  f.setWeight(QFont::DemiBold);
  return f;
}

}  // namespace

Pill::Pill(const QString& text, std::optional<Tone> tone, QWidget* parent) : QWidget(parent), _text(text), _tone(tone) {
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

// The size depends only on font and text, so unlike setText this needs a repaint but no new
// layout.
void Pill::setTone(std::optional<Tone> tone) {
  _tone = tone;
  update();
}

// Takes the unscaled font and shrinks it through pillFont, as paintPill does; passing an already
// shrunk font would measure too small.
QSize pillSize(const QFont& font, const QString& text) {
  const QFontMetrics fm(pillFont(font));
  return QSize(fm.horizontalAdvance(text) + 2 * kPillHPadding, fm.height() + 6);
}

void paintPill(QPainter& p, const QRect& rect, const QString& text, std::optional<Tone> tone, const QWidget* themeOf) {
  QColor fill;
  QColor ink;
  if (tone) {
    const ToneColors colours = GorvTheme::toneOf(*tone, themeOf);
    fill = colours.background;
    ink = colours.text;
  } else {
    const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(themeOf));
    fill = c.border;
    ink = c.text;
  }
  // The painter may belong to a caller that goes on drawing, so its pen, brush, font and hints are
  // put back at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setFont(pillFont(themeOf != nullptr ? themeOf->font() : p.font()));
  p.setPen(ink);
  p.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
  p.restore();
}

QSize Pill::sizeHint() const { return pillSize(font(), _text); }

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintPill(p, rect(), _text, _tone, this);
}

}  // namespace gorv::app
