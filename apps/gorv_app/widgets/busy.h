#pragma once

// The small circular progress indicator and a push button that shows it in
// place of its text while busy (submit buttons while the controller works).

#include <QColor>
#include <QPushButton>
#include <QWidget>

class QTimer;

namespace gorv::app {

class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(int diameter = 18, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The arc's colour; an invalid colour (the default) follows the theme's
  // primary colour.
  void setColor(const QColor& color);
  bool spinning() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QTimer* _timer;
  int _diameter;
  int _angle = 0;
  QColor _color;
};

// A push button with a busy state: while busy it is disabled, its text is not
// drawn and a spinner turns in its centre; the accessible name stays the label.
// primary: filled in the theme's primary colour.
class BusyButton : public QPushButton {
  Q_OBJECT
 public:
  explicit BusyButton(const QString& text, bool primary = true, QWidget* parent = nullptr);
  bool busy() const { return _busy; }
  void setBusy(bool busy);
  // Enabled only when not busy and allowed.
  void setAllowed(bool allowed);
  Spinner* spinner() const { return _spinner; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void _apply();
  Spinner* _spinner;
  bool _busy = false;
  bool _allowed = true;
};

}  // namespace gorv::app
