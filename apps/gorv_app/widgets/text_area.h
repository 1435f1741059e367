#pragma once

// A labelled multi-line field a given number of lines high. Its editor's
// accessible name is the label (or the hint where there is no label). As a
// secret area (a private key) it starts hidden when it holds text: a masked
// panel stands in for the editor until the eye button, or a click on the
// mask, reveals it; the text never goes into an accessible property.

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QToolButton;

namespace gorv::app {

class PlainLabel;

class TextArea : public QWidget {
  Q_OBJECT
 public:
  TextArea(const QString& label, const QString& hint, int lines, QWidget* parent = nullptr);
  QPlainTextEdit* edit() const { return _edit; }
  QString text() const;
  // Replaces the text unless it is already the same (the cursor stays).
  void setText(const QString& text);
  void setLabel(const QString& label);

  // Secret mode: hidden now when there is text, shown when there is none.
  void setSecret(bool secret);
  bool revealed() const { return _revealed; }
  void setRevealed(bool revealed);
  QToolButton* eyeButton() const { return _eye; }

 signals:
  void textChanged(const QString& text);
  void revealedChanged(bool revealed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _apply();
  QPlainTextEdit* _edit;
  PlainLabel* _label;
  QWidget* _mask;
  QToolButton* _eye;
  QString _hint;
  bool _secret = false;
  bool _revealed = true;
};

}  // namespace gorv::app
