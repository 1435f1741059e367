#pragma once

// A labelled multi-line text field (pasted exports, .env texts, sealed share
// texts): the label above, a plain-text editor of a fixed number of lines
// below. The editor's accessible name is the label (or the hint where there
// is no label); pasted rich text arrives as plain text.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

namespace gorv::app {

class PlainLabel;

class TextAreaField : public QWidget {
  Q_OBJECT
 public:
  TextAreaField(const QString& label, const QString& hint = {}, int lines = 3, QWidget* parent = nullptr);
  QPlainTextEdit* edit() const { return _edit; }
  QString text() const { return _edit->toPlainText(); }
  // Replaces the text; the caret goes to the end.
  void setText(const QString& text);

 signals:
  // Every change of the text, the user's and setText's alike.
  void textChanged();

 private:
  QPlainTextEdit* _edit;
  PlainLabel* _label;
};

}  // namespace gorv::app
