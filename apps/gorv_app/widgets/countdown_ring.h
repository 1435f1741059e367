#pragma once

// A small ring that empties as a time slice runs out (the seconds left of a
// one-time code over its period), in the primary colour or in a semantic
// tone, with an optional short text (the seconds left) in its centre.

#include <QString>
#include <QWidget>

#include <optional>

#include "theme/gorv_theme.h"

namespace gorv::app {

class CountdownRing : public QWidget {
  Q_OBJECT
 public:
  explicit CountdownRing(int diameter = 36, QWidget* parent = nullptr);
  // 0 (run out) to 1 (full); values outside are held to that range.
  void setFraction(double fraction);
  double fraction() const { return _fraction; }
  // nullopt: the primary colour. The arc and the centre text take the tone's
  // text colour of the theme in force when painted.
  void setTone(std::optional<Tone> tone);
  std::optional<Tone> tone() const { return _tone; }
  void setCentreText(const QString& text);
  const QString& centreText() const { return _centreText; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double _fraction = 1.0;
  int _diameter;
  std::optional<Tone> _tone;
  QString _centreText;
};

}  // namespace gorv::app
