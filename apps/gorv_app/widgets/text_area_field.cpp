/*
 * Puts a semi-bold label above a plain-text editor and fixes the editor's height from its font.
 * The editor alone holds the text; the widget passes focus on to it and relays its change signal.
 */
#include "widgets/text_area_field.h"

#include <QFontMetrics>
#include <QMargins>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets/labels.h"

namespace gorv::app {

TextAreaField::TextAreaField(const QString& label, const QString& hint, int lines, QWidget* parent)
    : QWidget(parent), _edit(new QPlainTextEdit(this)), _label(new PlainLabel(label, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QFont f = _label->font();
  f.setWeight(QFont::DemiBold);
  _label->setFont(f);
  _label->setVisible(!label.isEmpty());
  _label->setBuddy(_edit);
  column->addWidget(_label);
  column->addWidget(_edit);
  _edit->setPlaceholderText(hint);
  _edit->setAccessibleName(label.isEmpty() ? hint : label);
  _edit->setTabChangesFocus(true);
  _edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Fixed height for the asked number of lines, plus the frame and margins.
  const QFontMetrics metrics(_edit->font());
  const int margins = _edit->contentsMargins().top() + _edit->contentsMargins().bottom() +
                      static_cast<int>(2 * _edit->document()->documentMargin()) + 2 * _edit->frameWidth();
  // With a line spacing of 17, three lines, no contents margins, a document margin of 4 and a
  // frame width of 1 this is 51 + (8 + 2) + 4 = 65.
  _edit->setFixedHeight(metrics.lineSpacing() * std::max(1, lines) + margins + 4);
  setFocusProxy(_edit);
  connect(_edit, &QPlainTextEdit::textChanged, this, &TextAreaField::textChanged);
}

void TextAreaField::setText(const QString& text) {
  _edit->setPlainText(text);
  // setPlainText leaves the caret at the start and has already emitted textChanged, so listeners
  // run before this move.
  _edit->moveCursor(QTextCursor::End);
}

}  // namespace gorv::app
