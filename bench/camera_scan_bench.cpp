// One camera frame of 1280 x 720 from the camera session's video sink to the
// decoded text: the frame is handed to the worker, turned grey, searched for
// QR codes, and the detection comes back to the UI thread.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCameraDevice>
#include <QEventLoop>
#include <QTimer>
#include <QVideoSink>
#include <QWidget>

#include "platform/qt_camera_scanner.h"
#include "support/qr_frames.h"

namespace {

using namespace gorv::app;

const QString kLink = QStringLiteral(
    "otpauth://totp/GitHub:alice@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=GitHub&algorithm=SHA1");

void runFrames(benchmark::State& state, QVideoFrameFormat::PixelFormat format) {
  QWidget host;
  QtCameraScanSession session(QCameraDevice(), &host);
  // A code about as large as one held up to a laptop camera, on a grey desk.
  const QImage picture = test::greyPicture(QSize(1280, 720), {kLink}, 360);
  QEventLoop loop;
  bool found = false;
  QObject::connect(&session, &CameraScanSession::detected, &loop, [&](const QList<std::optional<QString>>& codes) {
    found = !codes.isEmpty() && codes.first() == kLink;
    loop.quit();
  });
  QTimer limit;  // a frame that is never read ends its wait instead of hanging the run
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh frame each time: the sink passes on only frames that differ.
    const QVideoFrame frame = test::frameOf(picture, format);
    found = false;
    state.ResumeTiming();
    session.videoSink()->setVideoFrame(frame);
    limit.start(10000);
    loop.exec();
    if (!found) {
      state.SkipWithError("the frame's code was not read");
      break;
    }
  }
}

void BM_CameraFrame1280x720ToText(benchmark::State& state) { runFrames(state, QVideoFrameFormat::Format_NV12); }
BENCHMARK(BM_CameraFrame1280x720ToText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through Qt's own conversion, the path RGB frames take.
void BM_CameraFrame1280x720RgbToText(benchmark::State& state) { runFrames(state, QVideoFrameFormat::Format_XRGB8888); }
BENCHMARK(BM_CameraFrame1280x720RgbToText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
