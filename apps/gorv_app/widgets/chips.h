#pragma once

// Chips: a layout that wraps its items onto further lines, a row of
// single-choice chips (wrapping or scrolling sideways), and the small
// read-only pills that show tags and trust levels. Chips and pills paint
// themselves from the theme in force at paint time, so a theme switch
// recolours them without anyone restyling them.

#include <QAbstractButton>
#include <QLayout>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "theme/gorv_theme.h"

class QPainter;
class QScrollArea;

namespace gorv::app {

// Lays its items left to right and starts a new line where the next one does
// not fit; its height follows its width.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 8, int vSpacing = 8);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int _arrange(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> _items;
  int _hSpacing;
  int _vSpacing;
};

// One checkable pill; selected, it is filled with a tint of the primary
// colour. Its accessible name is its text.
class Chip : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Chip(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Single-choice chips. chosen() is emitted for every choice the user makes,
// also of the chip already selected (the vault page reloads on each);
// setCurrentIndex selects silently.
class ChipRow : public QWidget {
  Q_OBJECT
 public:
  enum class Flow { Wrap, Scroll };
  ChipRow(const QStringList& labels, Flow flow, QWidget* parent = nullptr);
  int currentIndex() const { return _current; }
  // -1 selects none.
  void setCurrentIndex(int index);
  Chip* chip(int index) const;
  int count() const { return static_cast<int>(_chips.size()); }
  // Enables or disables every chip.
  void setChipsEnabled(bool enabled);

 signals:
  void chosen(int index);

 private:
  QList<Chip*> _chips;
  int _current = -1;
};

// Paints a pill into rect (for list delegates, which draw rather than hold
// widgets); pillSize is the size it needs.
void paintPill(QPainter& painter, const QRect& rect, const QString& text, std::optional<Tone> tone,
               const QWidget* themeOf);
QSize pillSize(const QFont& font, const QString& text);

// A small read-only pill of plain text: neutral (tags), or in a semantic
// tone (trust badges).
class Pill : public QWidget {
  Q_OBJECT
 public:
  explicit Pill(const QString& text, std::optional<Tone> tone = std::nullopt, QWidget* parent = nullptr);
  void setText(const QString& text);
  void setTone(std::optional<Tone> tone);
  const QString& text() const { return _text; }
  std::optional<Tone> tone() const { return _tone; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _text;
  std::optional<Tone> _tone;
};

}  // namespace gorv::app
