/*
 * Stacks an editor and a mask panel in one column and shows one of the two at a time. The flags
 * _secret and _revealed hold the state, and _apply brings the widgets in line with them, so code
 * that changes either flag has to end in _apply. The eye button and a click on the mask both go
 * through setRevealed and then emit revealedChanged, which the setters themselves do not emit. The
 * text stays in the editor while it is masked, so text() still answers it.
 */
#include "widgets/text_area.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "theme/gorv_theme.h"
#include "widgets/icons.h"
#include "widgets/labels.h"

namespace gorv::app {

namespace {

// The mask stands for any length of text; it never tells how long it is.
const QString kMask = QStringLiteral("••••••••••••••••••••");

}  // namespace

TextArea::TextArea(const QString& label, const QString& hint, int lines, QWidget* parent)
    : QWidget(parent),
      _edit(new QPlainTextEdit(this)),
      _label(PlainLabel::strong(label, this)),
      _eye(new QToolButton(this)),
      _hint(hint) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  _label->setVisible(!label.isEmpty());
  head->addWidget(_label, 1);
  _eye->setProperty("gorvIconButton", true);
  _eye->setCursor(Qt::PointingHandCursor);
  _eye->setIconSize(QSize(18, 18));
  _eye->setFixedSize(28, 28);
  _eye->hide();
  head->addWidget(_eye);
  column->addLayout(head);

  _edit->setPlaceholderText(hint);
  _edit->setAccessibleName(label.isEmpty() ? hint : label);
  // Tab moves on to the next field; a tab character is rarely wanted here.
  _edit->setTabChangesFocus(true);
  const int lineHeight = _edit->fontMetrics().lineSpacing();
  const int rows = std::max(1, lines);
  // At least one row, even for a count of zero or less. With a line spacing of 17, three lines and
  // a document margin of 4 the height is 3 * 17 + 2 * 4 + 20 = 79.
  _edit->setFixedHeight(rows * lineHeight + 2 * static_cast<int>(_edit->document()->documentMargin()) + 20);
  column->addWidget(_edit);

  // The hidden state: a field-like panel of bullets, as high as the editor.
  auto* mask = new QFrame(this);
  mask->setProperty("gorvCard", true);
  // The same height as the editor, so hiding or revealing does not move what lies below.
  mask->setFixedHeight(_edit->height());
  mask->setCursor(Qt::PointingHandCursor);
  auto* maskRow = new QHBoxLayout(mask);
  maskRow->setContentsMargins(12, 8, 12, 8);
  auto* bullets = new PlainLabel(kMask, mask);
  bullets->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  maskRow->addWidget(bullets);
  // A QFrame has no clicked signal, so eventFilter watches the mask for the mouse release.
  mask->installEventFilter(this);
  mask->hide();
  // _mask has no initial value and must be set before _apply uses it below.
  _mask = mask;
  column->addWidget(mask);

  setFocusProxy(_edit);
  connect(_edit, &QPlainTextEdit::textChanged, this, [this] { emit textChanged(text()); });
  connect(_eye, &QToolButton::clicked, this, [this] {
    // The state changes before the signal goes out, so a listener that asks revealed() gets the
    // new value.
    setRevealed(!_revealed);
    emit revealedChanged(_revealed);
  });
  _apply();
}

QString TextArea::text() const { return _edit->toPlainText(); }

// An unchanged text returns early, which also keeps the undo history and sends no textChanged;
// setPlainText would clear the history and emit.
void TextArea::setText(const QString& text) {
  // Emptying needs no copy of what is there (a pasted export can be megabytes).
  if (text.isEmpty() ? _edit->document()->isEmpty() : text == this->text()) return;
  _edit->setPlainText(text);
}

void TextArea::setLabel(const QString& label) {
  _label->setText(label);
  _label->setVisible(!label.isEmpty());
  _edit->setAccessibleName(label.isEmpty() ? _hint : label);
}

void TextArea::setSecret(bool secret) {
  _secret = secret;
  // Decided once, at this call: a secret area that holds text is masked, an empty one stays open
  // for typing. setText does not touch the flag, so text has to be set before this call to start
  // out masked.
  _revealed = !secret || text().isEmpty();
  if (secret) {
    _edit->setInputMethodHints(_edit->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  }
  _apply();
}

void TextArea::setRevealed(bool revealed) {
  // Only a secret area can be hidden; any other has no visible eye button to bring the text back.
  if (!_secret) revealed = true;
  if (revealed == _revealed) return;
  _revealed = revealed;
  _apply();
}

void TextArea::_apply() {
  _eye->setVisible(_secret);
  _edit->setVisible(_revealed);
  _mask->setVisible(!_revealed);
  const QString action = _revealed ? QStringLiteral("隐藏") : QStringLiteral("显示");
  _eye->setIcon(Icons::icon(_revealed ? IconName::VisibilityOff : IconName::Visibility, GorvTheme::mutedOf(this)));
  _eye->setToolTip(action);
  _eye->setAccessibleName(action);
}

bool TextArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _mask && event->type() == QEvent::MouseButtonRelease) {
    setRevealed(true);
    emit revealedChanged(true);
    // Focus comes after the reveal, when the editor is visible and can take it.
    _edit->setFocus(Qt::MouseFocusReason);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TextArea::changeEvent(QEvent* event) {
  // The eye icon was made in one fixed colour, so a palette change needs a new one.
  if (event->type() == QEvent::PaletteChange) _apply();
  QWidget::changeEvent(event);
}

}  // namespace gorv::app
