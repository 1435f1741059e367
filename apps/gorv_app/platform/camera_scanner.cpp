#include <QLabel>
#include <QPointer>

#include "platform/camera_scanner.h"

namespace gorv::app {

namespace {

class NoCameraSession final : public CameraScanSession {
 public:
  explicit NoCameraSession(QWidget* previewParent) {
    auto* label = new QLabel(QStringLiteral("未检测到可用摄像头"), previewParent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(QStringLiteral("camera_unavailable"));
    label->setStyleSheet(QStringLiteral("QLabel { background: black; color: white; }"));
    _preview = label;
  }
  // The preview belongs to the caller's layout; it may already be gone.
  QWidget* preview() override { return _preview; }
  CameraState state() const override { return CameraState::NoCamera; }

 private:
  QPointer<QWidget> _preview;
};

class NoCameraScanner final : public CameraBarcodeScanner {
 public:
  std::unique_ptr<CameraScanSession> start(QWidget* previewParent) override {
    return std::make_unique<NoCameraSession>(previewParent);
  }
};

}  // namespace

std::unique_ptr<CameraBarcodeScanner> makeNoCameraScanner() { return std::make_unique<NoCameraScanner>(); }

}  // namespace gorv::app
