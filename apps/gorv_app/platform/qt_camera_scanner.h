#pragma once

// The camera scanner on Qt Multimedia. The camera writes into one QVideoSink;
// every frame that reaches the sink is painted by the preview and, when no
// decode is running, handed to a worker thread that reads the frame's grey
// levels and looks for QR codes in them. Frames that arrive while a decode is
// running are only painted: one decode is in flight at a time, so a slow
// machine shows a live picture and scans as often as it can keep up.

#include <QCameraDevice>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <optional>

#include "platform/camera_scanner.h"

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

namespace gorv::app {

class CameraPreview;

class QtCameraScanSession final : public CameraScanSession {
  Q_OBJECT
 public:
  // A null device gives a session in the NoCamera state whose sink still
  // decodes what is pushed into it.
  QtCameraScanSession(const QCameraDevice& device, QWidget* previewParent);
  ~QtCameraScanSession() override;

  QWidget* preview() override;
  CameraState state() const override { return _state; }
  // Where the camera's frames arrive.
  QVideoSink* videoSink() const { return _sink; }

 private:
  void _onFrame(const QVideoFrame& frame);
  void _setState(CameraState state);

  CameraState _state = CameraState::Starting;
  QVideoSink* _sink;
  QMediaCaptureSession* _capture = nullptr;
  QCamera* _camera = nullptr;
  QPointer<CameraPreview> _preview;
  bool _decoding = false;
  // One worker: decodes never overlap, and the session's end waits for the
  // one that may be running, so no result outlives the session.
  QThreadPool _workers;
};

// The scanner the launcher registers: each session opens the system's
// default camera (or the first one when none is marked default).
std::unique_ptr<CameraBarcodeScanner> makeQtCameraScanner();

// The QR codes in one frame, in the order they were found; a code whose
// content is no text gives nullopt. Runs on any thread.
QList<std::optional<QString>> decodeQrCodesInFrame(QVideoFrame frame);

}  // namespace gorv::app
