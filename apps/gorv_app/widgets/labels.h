#pragma once

// Labels for text that comes from data (titles, hosts, agent requests, shared
// items): always plain text, never rich text, so nothing an outsider wrote can
// render markup or links.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace gorv::app {

// The system's fixed-width font at the given point size (0 keeps its size),
// for codes, keys and raw bytes.
QFont monospaceFont(qreal pointSize = 0, bool bold = false);

// A QLabel pinned to Qt::PlainText; setText never switches it to rich text.
class PlainLabel : public QLabel {
  Q_OBJECT
 public:
  explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr);
  // Muted secondary text in the theme's muted colour, at the given point size
  // (0 keeps the font size).
  static PlainLabel* muted(const QString& text, qreal pointSize = 0, QWidget* parent = nullptr);
  // Bold text at the given point size.
  static PlainLabel* heading(const QString& text, qreal pointSize, QWidget* parent = nullptr);
  // Semi-bold text at the font's size: the weight of a field's label.
  static PlainLabel* strong(const QString& text, QWidget* parent = nullptr);
};

// One line that shortens itself with an ellipsis at the right when it does
// not fit; text() is always the full text, and so is the accessible name.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }
  // The text as drawn at the current width (for tests).
  QString displayedText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The colour the line is drawn in: the palette's text colour.
  virtual QColor textColour() const;

 private:
  QString _text;
};

}  // namespace gorv::app
