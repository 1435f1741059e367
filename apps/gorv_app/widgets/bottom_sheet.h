#pragma once

// A modal sheet laid over the top-level window: a scrim over everything, the
// sheet centred near the bottom, at most maxWidth wide, its content scrollable.
// Esc and a click on the scrim dismiss it, unless a dismiss guard says no.
//
// The result is awaitable: co_await sheet->result() completes exactly once,
// with the value given to finish() or with no value when the sheet is
// dismissed, closed or destroyed. It also completes when the sheet is destroyed
// before anyone awaited it, so an awaiting screen never hangs.

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

namespace gorv::app {

class BottomSheet : public QWidget {
  Q_OBJECT
 public:
  // host: any widget of the window the sheet covers.
  BottomSheet(QWidget* host, int maxWidth = 560);
  ~BottomSheet() override;

  QVBoxLayout* body() const { return _body; }
  // Shows the sheet over the window and focuses its first field.
  void present();
  // Ends the sheet with a value; later calls do nothing. The sheet deletes
  // itself (deleteLater) once ended.
  void finish(QVariant value);
  // Ends the sheet without a value.
  void dismiss();
  bool finished() const;
  // Asked before Esc or a scrim click dismisses the sheet; returning false
  // keeps it open (the item sheet asks before discarding edits). The close
  // button and "取消" call dismiss() directly.
  void setDismissGuard(std::function<QCoro::Task<bool>()> guard);

  QCoro::Task<std::optional<QVariant>> result();

 signals:
  void ended();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Tab and Backtab cycle through the sheet's own controls only.
  bool focusNextPrevChild(bool next) override;

 public:
  // The panel that holds the content (for tests and screenshots).
  QWidget* panel() const { return _panel; }

 private:
  struct Shared;
  void _end(std::optional<QVariant> value);
  void _layoutOverHost();
  QCoro::Task<> _tryDismiss();
  QList<QWidget*> _focusables() const;
  bool _isTopmost() const;
  void _keepFocus(QWidget* old, QWidget* now);

  std::shared_ptr<Shared> _shared;
  QPointer<QWidget> _window;
  QWidget* _panel;
  QScrollArea* _scroll;
  QWidget* _content;
  QVBoxLayout* _body;
  int _maxWidth;
  std::function<QCoro::Task<bool>()> _guard;
  bool _guardRunning = false;
  bool _relayoutPending = false;
  bool _presented = false;
  QMetaObject::Connection _focusWatch;
  QMetaObject::Connection _hostWatch;
};

}  // namespace gorv::app
