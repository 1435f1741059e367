/*
 * Builds three input widgets on QLineEdit: a labelled field, a variant that can hide its text, and
 * a row of one-digit cells. The labelled field passes its line edit's signals on as its own, and
 * the secret field adds an eye button that switches the edit's echo mode. Both special fields
 * install themselves as event filters on their line edits, one to position the eye, the other to
 * take over keys. In the code field, edits are reduced to digits and written to the cells before
 * the joined text is compared with the last one announced.
 */
#include "widgets/fields.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "theme/gorv_theme.h"
#include "widgets/icons.h"
#include "widgets/labels.h"

namespace gorv::app {

// The edit, label and row must exist before the body runs, because setHint() at once derives the
// accessible name from both label and hint.
TextField::TextField(const QString& label, const QString& hint, QWidget* parent)
    : QWidget(parent), _edit(new QLineEdit(this)), _label(PlainLabel::strong(label, this)), _row(new QHBoxLayout) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  _label->setVisible(!label.isEmpty());
  _label->setBuddy(_edit);
  column->addWidget(_label);
  _row->setSpacing(8);
  // Stretch 1 gives the edit the spare width, so buttons added later keep their natural size at
  // its right.
  _row->addWidget(_edit, 1);
  column->addLayout(_row);
  setFocusProxy(_edit);
  setHint(hint);
  connect(_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
  connect(_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
}

QPushButton* TextField::addTrailingButton(const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setProperty("gorvButton", QStringLiteral("secondary"));
  button->setAccessibleName(text);
  _row->addWidget(button);
  return button;
}

void TextField::setLabel(const QString& label) {
  _label->setText(label);
  _label->setVisible(!label.isEmpty());
  _updateAccessibleName();
}

void TextField::setHint(const QString& hint) {
  _hint = hint;
  _edit->setPlaceholderText(hint);
  _updateAccessibleName();
}

void TextField::_updateAccessibleName() {
  const QString label = _label->text();
  _edit->setAccessibleName(label.isEmpty() ? _hint : label);
}

SecretField::SecretField(const QString& label, const QString& hint, QWidget* parent)
    : TextField(label, hint, parent), _eye(new QToolButton(_edit)) {
  _edit->setEchoMode(QLineEdit::Password);
  // Keep the secret away from predictive input and input-method history.
  _edit->setInputMethodHints(_edit->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  _eye->setProperty("gorvIconButton", true);
  _eye->setCursor(Qt::PointingHandCursor);
  // Reachable by Tab only, so a mouse click on the eye leaves the focus in the edit.
  _eye->setFocusPolicy(Qt::TabFocus);
  _eye->setIconSize(QSize(18, 18));
  _eye->setFixedSize(28, 28);
  // Only a click emits revealedChanged; a call to setRevealed() from code changes the field
  // without that signal.
  connect(_eye, &QToolButton::clicked, this, [this] {
    setRevealed(!revealed());
    emit revealedChanged(revealed());
  });
  _edit->installEventFilter(this);
  _edit->setTextMargins(0, 0, _eye->width(), 0);
  _updateEye();
}

// The echo mode is the sole record of the state, so there is no separate flag to keep in step.
bool SecretField::revealed() const { return _edit->echoMode() == QLineEdit::Normal; }

void SecretField::setRevealed(bool revealed) {
  if (revealed == this->revealed()) return;
  _edit->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
  _updateEye();
}

void SecretField::setEyeTooltips(bool on) {
  _eyeTooltips = on;
  _updateEye();
}

void SecretField::_updateEye() {
  const bool shown = revealed();
  // The eye names what pressing it does, never what the field holds.
  const QString action = shown ? QStringLiteral("隐藏") : QStringLiteral("显示");
  _eye->setIcon(Icons::icon(shown ? IconName::VisibilityOff : IconName::Visibility, GorvTheme::mutedOf(this)));
  _eye->setToolTip(_eyeTooltips ? action : QString());
  _eye->setAccessibleName(action);
}

// The eye is in no layout, so it is placed by hand, 6 px from the right edge and centred
// vertically. In a 200 by 36 edit, right() is 199, which puts the 28 px eye at x = 165, y = 4.
void SecretField::_placeEye() {
  const QRect r = _edit->rect();
  _eye->move(r.right() - _eye->width() - 6, (r.height() - _eye->height()) / 2);
}

bool SecretField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _edit && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) _placeEye();
  return TextField::eventFilter(watched, event);
}

// The icon is made with a fixed colour, so a palette change needs a new one.
void SecretField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) _updateEye();
  TextField::changeEvent(event);
}

namespace {

// Keeps ASCII digits only: "12-3 4" gives "1234", while digits of other scripts are dropped.
QString digitsOf(const QString& text) {
  QString digits;
  for (const QChar ch : text) {
    if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) digits.append(ch);
  }
  return digits;
}

}  // namespace

CodeField::CodeField(const QString& accessibleName, int cells, QWidget* parent) : QWidget(parent) {
  setAccessibleName(accessibleName);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // At least one cell, since the focus proxy below takes the first.
  const int n = std::max(1, cells);
  for (int i = 0; i < n; ++i) {
    auto* cell = new QLineEdit(this);
    cell->setProperty("gorvCodeCell", true);
    cell->setAlignment(Qt::AlignCenter);
    cell->setFixedSize(44, 48);
    cell->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    cell->setAccessibleName(QStringLiteral("%1 %2/%3").arg(accessibleName).arg(i + 1).arg(n));
    cell->installEventFilter(this);
    // Edits that do not come through a key press (context-menu paste, drag
    // and drop, input methods) land here.
    connect(cell, &QLineEdit::textEdited, this, [this, i](const QString& typed) { _cellEdited(i, typed); });
    row->addWidget(cell);
    _cells.append(cell);
  }
  row->addStretch(1);
  setFocusProxy(_cells.first());
}

QString CodeField::text() const {
  QString out;
  for (const QLineEdit* cell : _cells) out += cell->text();
  return out;
}

void CodeField::setText(const QString& text) {
  _fill(digitsOf(text));
  _emitIfChanged();
}

void CodeField::clear() { setText({}); }

// Digits beyond the last cell are dropped and cells without a digit are emptied.
// QLineEdit::setText() does not emit textEdited, so _cellEdited() is not re-entered.
void CodeField::_fill(const QString& digits) {
  for (int i = 0; i < _cells.size(); ++i) _cells.at(i)->setText(i < digits.size() ? QString(digits.at(i)) : QString());
}

// Call this after all cells are written, so that a fill of several cells is announced once, with
// the final text.
void CodeField::_emitIfChanged() {
  const QString now = text();
  if (now == _last) return;
  _last = now;
  emit textChanged(now);
}

// An index outside the row is ignored, so callers can pass index - 1 or index + 1 at either end.
void CodeField::_focusCell(int index) {
  if (index < 0 || index >= _cells.size()) return;
  QLineEdit* cell = _cells.at(index);
  cell->setFocus(Qt::OtherFocusReason);
  cell->selectAll();
}

void CodeField::_cellEdited(int index, const QString& typed) {
  const QString digits = digitsOf(typed);
  if (digits.size() > 1) {
    // A whole code arrived at once: it fills from the first cell.
    _fill(digits);
    // With six cells, three digits focus index 3, the first empty cell; six digits give min(6, 5)
    // = 5, the last one.
    _focusCell(std::min(static_cast<int>(digits.size()), static_cast<int>(_cells.size()) - 1));
  } else {
    // This also removes a non-digit that was just inserted; the cell is then empty and keeps the
    // focus.
    _cells.at(index)->setText(digits);
    if (!digits.isEmpty()) _focusCell(index + 1);
  }
  _emitIfChanged();
}

bool CodeField::eventFilter(QObject* watched, QEvent* event) {
  const int index = _cells.indexOf(static_cast<QLineEdit*>(watched));
  if (index < 0) return QWidget::eventFilter(watched, event);

  if (event->type() == QEvent::FocusIn) {
    // Typing over a filled cell replaces its digit.
    QTimer::singleShot(0, _cells.at(index), &QLineEdit::selectAll);
    return false;
  }
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);

  auto* key = static_cast<QKeyEvent*>(event);
  QLineEdit* cell = _cells.at(index);
  if (key->matches(QKeySequence::Paste)) {
    const QClipboard* clipboard = QApplication::clipboard();
    const QString digits = clipboard != nullptr ? digitsOf(clipboard->text()) : QString();
    if (!digits.isEmpty()) {
      _fill(digits);
      _focusCell(std::min(static_cast<int>(digits.size()), static_cast<int>(_cells.size()) - 1));
      _emitIfChanged();
    }
    // Consumed even when the clipboard holds no digits, so the line edit does not paste the raw
    // text itself.
    return true;
  }
  switch (key->key()) {
    case Qt::Key_Backspace:
      // In an empty cell Backspace removes the previous digit: with 1, 2 and an empty third cell,
      // it clears the 2 and focuses the second cell.
      if (cell->text().isEmpty()) {
        if (index > 0) {
          _cells.at(index - 1)->clear();
          _focusCell(index - 1);
        }
      } else {
        cell->clear();
      }
      _emitIfChanged();
      return true;
    case Qt::Key_Delete:
      cell->clear();
      _emitIfChanged();
      return true;
    case Qt::Key_Left:
      _focusCell(index - 1);
      return true;
    case Qt::Key_Right:
      _focusCell(index + 1);
      return true;
    default:
      break;
  }
  const QString typed = key->text();
  // Ctrl, Alt and Meta combinations, and unprintable keys such as Tab, fall through to the normal
  // handling.
  if (typed.size() == 1 && (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
    if (typed.at(0).isPrint()) {
      // One digit per cell; anything else typed is dropped.
      const QString digits = digitsOf(typed);
      if (!digits.isEmpty()) {
        cell->setText(digits);
        _focusCell(index + 1);
        _emitIfChanged();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace gorv::app
