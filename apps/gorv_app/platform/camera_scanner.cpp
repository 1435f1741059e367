#include "platform/camera_scanner.h"

#include <QCameraDevice>

#include "platform/qt_camera_scanner.h"

namespace gorv::app {

namespace {

// The Qt session without a device already is the no-camera state, with the
// same preview text as a machine whose camera cannot be found.
class NoCameraScanner final : public CameraBarcodeScanner {
 public:
  std::unique_ptr<CameraScanSession> start(QWidget* previewParent) override {
    return std::make_unique<QtCameraScanSession>(QCameraDevice(), previewParent);
  }
};

}  // namespace

std::unique_ptr<CameraBarcodeScanner> makeNoCameraScanner() { return std::make_unique<NoCameraScanner>(); }

}  // namespace gorv::app
