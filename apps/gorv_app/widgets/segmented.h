#pragma once

// A row of exclusive segments (the unlock screen's mode choice, the audit and
// tools switch). Each segment is a checkable button whose accessible name is
// its label.

#include <QList>
#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace gorv::app {

class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);
  int currentIndex() const { return _current; }
  // Selects a segment without emitting currentChanged.
  void setCurrentIndex(int index);
  QAbstractButton* segment(int index) const;
  int count() const;

 signals:
  // Emitted when the user picks a segment other than the current one.
  void currentChanged(int index);

 private:
  QList<QAbstractButton*> _buttons;
  int _current = 0;
};

}  // namespace gorv::app
