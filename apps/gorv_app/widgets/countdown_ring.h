#pragma once

// A small ring that empties as a time slice runs out (the seconds left of a
// one-time code over its period), in the primary colour.

#include <QWidget>

namespace gorv::app {

class CountdownRing : public QWidget {
  Q_OBJECT
 public:
  explicit CountdownRing(int diameter = 36, QWidget* parent = nullptr);
  // 0 (run out) to 1 (full); values outside are held to that range.
  void setFraction(double fraction);
  double fraction() const { return _fraction; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double _fraction = 1.0;
  int _diameter;
};

}  // namespace gorv::app
