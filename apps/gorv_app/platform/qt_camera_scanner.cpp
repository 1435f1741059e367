#include "platform/qt_camera_scanner.h"

#include <QCamera>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <ZXing/ReadBarcode.h>

namespace gorv::app {

// The live picture, scaled to cover its box on black, or a line saying why
// there is none. Painted from the frames the session hands it, so it needs no
// video window and shows up in grabs like any widget.
class CameraPreview final : public QWidget {
 public:
  explicit CameraPreview(QWidget* parent) : QWidget(parent), _message(new QLabel(this)) {
    setObjectName(QStringLiteral("camera_preview"));
    setMinimumHeight(120);
    setAttribute(Qt::WA_OpaquePaintEvent);
    _message->setTextFormat(Qt::PlainText);
    _message->setWordWrap(true);
    _message->setAlignment(Qt::AlignCenter);
    _message->setStyleSheet(QStringLiteral("color: #FFFFFF; background: transparent;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(_message);
  }

  // The message gives way to the picture while there is one.
  void setFrame(const QVideoFrame& frame) {
    _frame = frame;
    _image = QImage();
    _message->setVisible(!_message->text().isEmpty() && !_frame.isValid());
    update();
  }
  void clearFrame() { setFrame(QVideoFrame()); }

  void setMessage(const QString& text) {
    _message->setText(text);
    _message->setAccessibleName(text);
    _message->setVisible(!text.isEmpty() && !_frame.isValid());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_frame.isValid()) return;
    // Converted once per shown frame, at paint time: frames that arrive
    // faster than the screen repaints are never converted.
    if (_image.isNull()) _image = _frame.toImage();
    if (_image.isNull()) return;
    const QSize scaled = _image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _image);
  }

 private:
  QLabel* _message;
  QVideoFrame _frame;
  QImage _image;
};

namespace {

QString stateMessage(CameraState state) {
  switch (state) {
    case CameraState::Starting:
      return QStringLiteral("正在打开摄像头…");
    case CameraState::Running:
      return {};
    case CameraState::NoCamera:
      return QStringLiteral("未检测到摄像头，可改用图片、屏幕框选或粘贴链接");
    case CameraState::PermissionDenied:
      return QStringLiteral("摄像头访问被拒绝，请在系统设置中允许 Holdmere 使用摄像头");
    case CameraState::Failed:
      return QStringLiteral("摄像头无法启动，可改用图片、屏幕框选或粘贴链接");
  }
  return {};
}

// Qt 6.4 has no permission query: a refused camera shows up as a start error
// whose text names the refusal (the system's "Permission denied" on Linux,
// the authorisation failure on macOS).
bool looksLikeRefusal(const QString& error) {
  const QString text = error.toLower();
  return text.contains(QLatin1String("permission")) || text.contains(QLatin1String("denied")) ||
         text.contains(QLatin1String("not authorized")) || text.contains(QLatin1String("authoriz"));
}

ZXing::DecodeHints cameraHints() {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  return hints;
}

QList<std::optional<QString>> readCodes(const ZXing::ImageView& view) {
  QList<std::optional<QString>> out;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, cameraHints())) {
    if (!result.isValid()) continue;
    const std::string text = result.text();
    if (text.empty()) {
      out.push_back(std::nullopt);
    } else {
      out.push_back(QString::fromStdString(text));
    }
  }
  return out;
}

// Where the grey levels of a mapped frame sit: the luma plane of the YUV
// layouts cameras deliver, read in place. Nothing for the other layouts.
struct LumaLayout {
  int offset = 0;     // first luma byte in plane 0
  int pixStride = 1;  // bytes from one pixel's luma to the next
};

std::optional<LumaLayout> lumaLayout(QVideoFrameFormat::PixelFormat format) {
  // The high byte of a little-endian 16-bit sample comes second.
  constexpr int kHighByte = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 1 : 0;
  switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
      return LumaLayout{0, 1};
    case QVideoFrameFormat::Format_YUYV:
      return LumaLayout{0, 2};
    case QVideoFrameFormat::Format_UYVY:
      return LumaLayout{1, 2};
    case QVideoFrameFormat::Format_AYUV:
    case QVideoFrameFormat::Format_AYUV_Premultiplied:
      return LumaLayout{1, 4};
    // Samples whose top bits sit in the high byte.
    case QVideoFrameFormat::Format_Y16:
    case QVideoFrameFormat::Format_P010:
    case QVideoFrameFormat::Format_P016:
      return LumaLayout{kHighByte, 2};
    default:
      return std::nullopt;
  }
}

}  // namespace

QList<std::optional<QString>> decodeQrCodesInFrame(QVideoFrame frame) {
  if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0) return {};
  const int width = frame.width();
  const int height = frame.height();

  if (const auto layout = lumaLayout(frame.pixelFormat())) {
    if (!frame.map(QVideoFrame::ReadOnly)) return {};
    const auto unmap = qScopeGuard([&frame] { frame.unmap(); });
    const uchar* bits = frame.bits(0);
    const qint64 rowStride = frame.bytesPerLine(0);
    // The frame's buffer says how big it is; a plane smaller than its size
    // claims is not read past its end.
    const qint64 rowSpan = qint64(layout->offset) + qint64(width - 1) * layout->pixStride + 1;
    if (bits == nullptr || rowStride < rowSpan || rowStride * (height - 1) + rowSpan > qint64(frame.mappedBytes(0))) {
      return {};
    }
    return readCodes(ZXing::ImageView(bits + layout->offset, width, height, ZXing::ImageFormat::Lum,
                                      static_cast<int>(rowStride), layout->pixStride));
  }

  // RGB layouts, JPEG frames and the rest: Qt's own conversion knows their
  // byte orders.
  const QImage grey = frame.toImage().convertToFormat(QImage::Format_Grayscale8);
  if (grey.isNull()) return {};
  return readCodes(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(grey.bytesPerLine())));
}

QtCameraScanSession::QtCameraScanSession(const QCameraDevice& device, QWidget* previewParent)
    : _sink(new QVideoSink(this)), _preview(new CameraPreview(previewParent)) {
  _workers.setMaxThreadCount(1);
  connect(_sink, &QVideoSink::videoFrameChanged, this, &QtCameraScanSession::_onFrame);

  if (device.isNull()) {
    _setState(CameraState::NoCamera);
    return;
  }
  _preview->setMessage(stateMessage(CameraState::Starting));
  _capture = new QMediaCaptureSession(this);
  _camera = new QCamera(device, this);
  _capture->setCamera(_camera);
  _capture->setVideoSink(_sink);
  connect(_camera, &QCamera::activeChanged, this, [this](bool active) {
    if (active) {
      _setState(CameraState::Running);
    } else if (_state == CameraState::Running) {
      _setState(CameraState::Failed);
    }
  });
  connect(_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& text) {
    if (error == QCamera::NoError) return;
    _setState(looksLikeRefusal(text) ? CameraState::PermissionDenied : CameraState::Failed);
  });
  _camera->start();
}

QtCameraScanSession::~QtCameraScanSession() {
  if (_camera != nullptr) {
    _camera->stop();
    _capture->setCamera(nullptr);
  }
  if (_preview) {
    _preview->clearFrame();
    _preview->setMessage({});
  }
  // A decode still running finishes before the sink and the session go.
  _workers.waitForDone();
}

QWidget* QtCameraScanSession::preview() { return _preview; }

void QtCameraScanSession::_setState(CameraState state) {
  if (state == _state) return;
  _state = state;
  if (_preview) {
    _preview->setMessage(stateMessage(state));
    if (state != CameraState::Running) _preview->clearFrame();
  }
  emit stateChanged(state);
}

void QtCameraScanSession::_onFrame(const QVideoFrame& frame) {
  if (!frame.isValid()) return;
  if (_preview) _preview->setFrame(frame);
  if (_decoding) return;
  _decoding = true;
  auto* watcher = new QFutureWatcher<QList<std::optional<QString>>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    _decoding = false;
    const QList<std::optional<QString>> codes = watcher->result();
    if (!codes.isEmpty()) emit detected(codes);
  });
  watcher->setFuture(QtConcurrent::run(&_workers, decodeQrCodesInFrame, frame));
}

namespace {

class QtCameraScanner final : public CameraBarcodeScanner {
 public:
  std::unique_ptr<CameraScanSession> start(QWidget* previewParent) override {
    QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
      const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
      if (!inputs.isEmpty()) device = inputs.first();
    }
    return std::make_unique<QtCameraScanSession>(device, previewParent);
  }
};

}  // namespace

std::unique_ptr<CameraBarcodeScanner> makeQtCameraScanner() { return std::make_unique<QtCameraScanner>(); }

}  // namespace gorv::app
