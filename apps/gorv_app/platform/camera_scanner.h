#pragma once

// The camera barcode scanner behind the QR scanner sheet. A session owns the
// camera from start() until it is destroyed; destroying it stops the camera.

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace gorv::app {

enum class CameraState { Starting, Running, NoCamera, PermissionDenied, Failed };

class CameraScanSession : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~CameraScanSession() override = default;
  // The live preview (or a panel saying why there is none); owned by the
  // session's caller once placed in a layout.
  virtual QWidget* preview() = 0;
  virtual CameraState state() const = 0;

 signals:
  // One detection: the barcodes found in one frame, in order, each with its
  // raw text value (nullopt when the code carried no text).
  void detected(QList<std::optional<QString>> rawValues);
  void stateChanged(gorv::app::CameraState state);
};

class CameraBarcodeScanner {
 public:
  virtual ~CameraBarcodeScanner() = default;
  virtual std::unique_ptr<CameraScanSession> start(QWidget* previewParent) = 0;
};

// A scanner for machines without a camera: every session is in the NoCamera
// state and its preview says so.
std::unique_ptr<CameraBarcodeScanner> makeNoCameraScanner();

}  // namespace gorv::app
