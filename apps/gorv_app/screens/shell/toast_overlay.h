#pragma once

// The floating toast: the controller's toast text on the theme's inverse
// colours, laid over the shell's body and transparent to the pointer so it
// never blocks what lies under it.

#include <QFrame>
#include <QString>

#include <optional>

namespace gorv::app {

class PlainLabel;

class ToastOverlay : public QFrame {
  Q_OBJECT
 public:
  // host: the widget the toast floats over (it follows the host's size).
  explicit ToastOverlay(QWidget* host);
  // Shows the text, or hides the toast for nullopt.
  void setMessage(const std::optional<QString>& message);
  QString message() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _place();

  QWidget* _host;
  PlainLabel* _label;
};

}  // namespace gorv::app
