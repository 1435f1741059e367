#include "state/screen_region_capture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <qcoro/qcorosignal.h>

namespace gorv::app {

namespace {

class RegionPickerOverlay final : public QWidget {
  Q_OBJECT

 public:
  RegionPickerOverlay(QScreen* screen, QPixmap shot)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), _shot(std::move(shot)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setGeometry(screen->geometry());
  }

  // The chosen region in the screenshot's own pixels, empty when cancelled.
  QRect chosenPixels() const { return _chosenPixels; }

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(rect(), _shot);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    const QRect sel = _selection();
    if (!sel.isEmpty()) {
      const qreal dpr = _shot.devicePixelRatio();
      p.drawPixmap(sel, _shot, QRectF(sel.topLeft() * dpr, sel.size() * dpr).toRect());
      p.setPen(QPen(QColor(0x1D, 0x4E, 0xD8), 2));
      p.drawRect(sel.adjusted(0, 0, -1, -1));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return _finish({});
    _origin = _current = e->position().toPoint();
    _dragging = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!_dragging) return;
    _current = e->position().toPoint();
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!_dragging || e->button() != Qt::LeftButton) return;
    _current = e->position().toPoint();
    const QRect sel = _selection();
    const qreal dpr = _shot.devicePixelRatio();
    _finish(sel.width() < 4 || sel.height() < 4 ? QRect() : QRectF(sel.topLeft() * dpr, sel.size() * dpr).toRect());
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) _finish({});
  }
  void closeEvent(QCloseEvent* e) override {
    if (!_done) {
      _done = true;
      emit finished();
    }
    QWidget::closeEvent(e);
  }

 private:
  // The pixels between the two corners: a drag from x 10 to x 110 is 100 wide.
  QRect _selection() const {
    const QPoint topLeft(std::min(_origin.x(), _current.x()), std::min(_origin.y(), _current.y()));
    const QSize size(std::abs(_current.x() - _origin.x()), std::abs(_current.y() - _origin.y()));
    return QRect(topLeft, size).intersected(rect());
  }
  void _finish(QRect chosen) {
    if (_done) return;
    _done = true;
    _chosenPixels = chosen;
    emit finished();
    close();
  }

  QPixmap _shot;
  QPoint _origin;
  QPoint _current;
  QRect _chosenPixels;
  bool _dragging = false;
  bool _done = false;
};

class OverlayRegionCapture final : public ScreenRegionCapture {
 public:
  QCoro::Task<bool> captureRegion(QString pngPath) override {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) throw std::runtime_error("no screen to capture");
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) throw std::runtime_error("the screen could not be captured");

    QPointer<RegionPickerOverlay> overlay = new RegionPickerOverlay(screen, shot);
    overlay->showFullScreen();
    overlay->activateWindow();
    co_await qCoro(overlay.data(), &RegionPickerOverlay::finished);
    const QRect chosen = overlay ? overlay->chosenPixels() : QRect();
    if (chosen.isEmpty()) co_return false;
    if (!shot.copy(chosen).save(pngPath, "PNG")) throw std::runtime_error("the screen region could not be written");
    co_return true;
  }
};

}  // namespace

std::unique_ptr<ScreenRegionCapture> makeScreenRegionCapture() { return std::make_unique<OverlayRegionCapture>(); }

}  // namespace gorv::app

#include "screen_region_capture.moc"
