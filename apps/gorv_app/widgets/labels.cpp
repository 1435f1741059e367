#include "widgets/labels.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace gorv::app {

QFont monospaceFont(qreal pointSize, bool bold) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (pointSize > 0) font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // Data labels must not turn into links or selectable rich text either.
  setTextInteractionFlags(Qt::NoTextInteraction);
  setOpenExternalLinks(false);
  setText(text);
}

PlainLabel* PlainLabel::muted(const QString& text, qreal pointSize, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  // The colour comes from the theme's style sheet, so it follows a theme switch.
  label->setProperty("gorvMuted", true);
  if (pointSize > 0) {
    QFont f = label->font();
    f.setPointSizeF(pointSize);
    label->setFont(f);
  }
  return label;
}

PlainLabel* PlainLabel::strong(const QString& text, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  QFont f = label->font();
  f.setWeight(QFont::DemiBold);
  label->setFont(f);
  return label;
}

PlainLabel* PlainLabel::heading(const QString& text, qreal pointSize, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  QFont f = label->font();
  f.setBold(true);
  if (pointSize > 0) f.setPointSizeF(pointSize);
  label->setFont(f);
  return label;
}

namespace {

// One line: line breaks in outside text would otherwise be drawn as boxes or
// cut the line.
QString oneLine(const QString& text) {
  QString line = text;
  for (QChar& ch : line) {
    if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::LineSeparator ||
        ch == QChar::ParagraphSeparator || ch == QLatin1Char('\t')) {
      ch = QLatin1Char(' ');
    }
  }
  return line;
}

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setText(text);
}

void ElidedLabel::setText(const QString& text) {
  _text = text;
  setAccessibleName(_text);
  updateGeometry();
  update();
}

QString ElidedLabel::displayedText() const {
  return fontMetrics().elidedText(oneLine(_text), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const QMargins m = contentsMargins();
  return {fm.horizontalAdvance(oneLine(_text)) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const QMargins m = contentsMargins();
  const int ellipsis = fm.horizontalAdvance(QStringLiteral("\u2026"));
  return {std::min(ellipsis * 2, sizeHint().width()), fm.height() + m.top() + m.bottom()};
}

QColor ElidedLabel::textColour() const {
  return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(textColour());
  p.setFont(font());
  // Unclipped: an underscore's stroke lies below the font's descent, in the
  // bottom margin a caller leaves for it.
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
             displayedText());
}

}  // namespace gorv::app
