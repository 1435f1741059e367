#pragma once

// Labelled input fields. The label sits above the line edit; the line edit's
// accessible name is the label (or the hint where there is no label). A secret
// field hides its text until its eye button reveals it; the secret never goes
// into an accessible name, description or tooltip.

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

class QToolButton;
class QPushButton;
class QHBoxLayout;

namespace gorv::app {

class PlainLabel;

class TextField : public QWidget {
  Q_OBJECT
 public:
  TextField(const QString& label, const QString& hint = {}, QWidget* parent = nullptr);
  QLineEdit* edit() const { return _edit; }
  QString text() const { return _edit->text(); }
  void setText(const QString& text) { _edit->setText(text); }
  // A text button at the end of the field (the relay field's "检测节点").
  QPushButton* addTrailingButton(const QString& text);
  void setLabel(const QString& label);
  void setHint(const QString& hint);

 signals:
  // Every change of the text: the user's edits and setText alike (it
  // forwards QLineEdit::textChanged), so a screen mirrors it without caring
  // where the change came from.
  void textChanged(const QString& text);
  void submitted();  // Enter

 protected:
  void _updateAccessibleName();
  QLineEdit* _edit;
  PlainLabel* _label;
  QHBoxLayout* _row;
  QString _hint;
};

class SecretField : public TextField {
  Q_OBJECT
 public:
  SecretField(const QString& label, const QString& hint = {}, QWidget* parent = nullptr);
  bool revealed() const;
  void setRevealed(bool revealed);
  // The eye's tooltip (and so its accessible name) reads "显示" while hidden
  // and "隐藏" while shown unless turned off; without a tooltip the eye's
  // accessible name is still "显示"/"隐藏".
  void setEyeTooltips(bool on);
  QToolButton* eyeButton() const { return _eye; }

 signals:
  void revealedChanged(bool revealed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _updateEye();
  void _placeEye();
  QToolButton* _eye;
  bool _eyeTooltips = true;
};

// Six single-character cells for a one-time code; typing moves to the next
// cell, Backspace to the previous one, a paste fills the cells from the first.
// The focused cell is outlined in the primary colour.
class CodeField : public QWidget {
  Q_OBJECT
 public:
  explicit CodeField(const QString& accessibleName, int cells = 6, QWidget* parent = nullptr);
  QString text() const;  // the cells' characters, in order, without gaps
  // Keeps the digits of text, from the first cell on (spaces and separators
  // of a pasted code are dropped); the rest of the cells are emptied.
  void setText(const QString& text);
  void clear();
  QLineEdit* cell(int index) const { return _cells.at(index); }
  int count() const { return static_cast<int>(_cells.size()); }

 signals:
  // Emitted whenever text() changes, by typing, pasting or setText.
  void textChanged(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _cellEdited(int index, const QString& typed);
  void _fill(const QString& digits);
  void _emitIfChanged();
  void _focusCell(int index);
  QList<QLineEdit*> _cells;
  QString _last;
};

}  // namespace gorv::app
