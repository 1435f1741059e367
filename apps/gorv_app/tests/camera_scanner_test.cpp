// The camera scanner's frame path, headless: frames pushed into the session's
// video sink (where the camera writes) are decoded on the worker, one at a
// time, and reported as detections.

#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QSignalSpy>
#include <QVideoSink>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/qt_camera_scanner.h"
#include "support/qr_frames.h"
#include "support/screenshots.h"

namespace gorv::app {
namespace {

using test::frameOf;
using test::greyPicture;

using Detection = QList<std::optional<QString>>;

const QString kLink = QStringLiteral("otpauth://totp/示例:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=示例");

class CameraScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<QWidget>();
    session = std::make_unique<QtCameraScanSession>(QCameraDevice(), host.get());
    QObject::connect(session.get(), &CameraScanSession::detected,
                     [this](const Detection& codes) { detections.push_back(codes); });
  }

  void push(const QVideoFrame& frame) { session->videoSink()->setVideoFrame(frame); }

  // Runs the event loop until `count` detections have arrived.
  void waitForDetections(int count) {
    QSignalSpy spy(session.get(), &CameraScanSession::detected);
    while (detections.size() < count) {
      if (!spy.wait(10000)) break;
    }
    ASSERT_EQ(detections.size(), count);
  }

  static QVideoFrame codeFrame(const QString& text,
                               QVideoFrameFormat::PixelFormat format = QVideoFrameFormat::Format_NV12) {
    return frameOf(greyPicture(QSize(640, 480), {text}, 300), format);
  }

  std::unique_ptr<QWidget> host;
  std::unique_ptr<QtCameraScanSession> session;
  QList<Detection> detections;
};

TEST_F(CameraScannerTest, FramesInEveryCameraLayoutDecodeToTheirText) {
  const QList<QVideoFrameFormat::PixelFormat> formats{
      QVideoFrameFormat::Format_NV12,     QVideoFrameFormat::Format_NV21,    QVideoFrameFormat::Format_YUV420P,
      QVideoFrameFormat::Format_YV12,     QVideoFrameFormat::Format_YUV422P, QVideoFrameFormat::Format_YUYV,
      QVideoFrameFormat::Format_UYVY,     QVideoFrameFormat::Format_Y8,      QVideoFrameFormat::Format_XRGB8888,
      QVideoFrameFormat::Format_BGRX8888,
  };
  for (const auto format : formats) {
    SCOPED_TRACE(QVideoFrameFormat::pixelFormatToString(format).toStdString());
    const qsizetype before = detections.size();
    push(codeFrame(kLink, format));
    waitForDetections(static_cast<int>(before) + 1);
    EXPECT_EQ(detections.last(), Detection{kLink});
  }
}

TEST_F(CameraScannerTest, OneDecodeInFlightAndFramesArrivingMeanwhileAreDropped) {
  push(codeFrame(QStringLiteral("first")));
  // Arrives while the first frame is still being decoded.
  push(codeFrame(QStringLiteral("second")));
  waitForDetections(1);
  push(codeFrame(QStringLiteral("third")));
  waitForDetections(2);
  EXPECT_EQ(detections, (QList<Detection>{{QStringLiteral("first")}, {QStringLiteral("third")}}));
}

TEST_F(CameraScannerTest, AFrameWithoutACodeReportsNothing) {
  push(frameOf(greyPicture(QSize(640, 480), {}, 0), QVideoFrameFormat::Format_NV12));
  // Then a live stream of one code: frames are dropped until the empty
  // frame's decode has ended, and the first detection is the code's.
  // (A sink passes on only frames that differ from its last one, as a
  // camera's do.)
  const QImage code = greyPicture(QSize(640, 480), {QStringLiteral("after the empty one")}, 300);
  for (int round = 0; round < 1000 && detections.isEmpty(); ++round) {
    push(frameOf(code, QVideoFrameFormat::Format_NV12));
    QSignalSpy spy(session.get(), &CameraScanSession::detected);
    spy.wait(20);
  }
  ASSERT_EQ(detections.size(), 1);
  EXPECT_EQ(detections.first(), Detection{QStringLiteral("after the empty one")});
}

TEST_F(CameraScannerTest, EveryCodeOfOneFrameIsReportedInOneDetection) {
  push(frameOf(greyPicture(QSize(1280, 720), {QStringLiteral("left"), QStringLiteral("right")}, 360),
               QVideoFrameFormat::Format_NV12));
  waitForDetections(1);
  const Detection& codes = detections.first();
  EXPECT_EQ(codes.size(), 2);
  EXPECT_TRUE(codes.contains(std::optional<QString>(QStringLiteral("left"))));
  EXPECT_TRUE(codes.contains(std::optional<QString>(QStringLiteral("right"))));
}

TEST_F(CameraScannerTest, EndingTheSessionWithADecodeRunningReportsNothingLater) {
  push(codeFrame(QStringLiteral("too late")));
  session.reset();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(detections.isEmpty());
}

TEST_F(CameraScannerTest, WithoutACameraTheSessionSaysSoAndThePreviewShowsFramesWhenTheyCome) {
  EXPECT_EQ(session->state(), CameraState::NoCamera);
  QWidget* preview = session->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->parentWidget(), host.get());
  preview->resize(520, 240);
  test::saveScreenshotsInBothThemes(preview, QStringLiteral("camera_preview_no_camera"));

  push(codeFrame(kLink));
  waitForDetections(1);
  test::saveScreenshotsInBothThemes(preview, QStringLiteral("camera_preview_frame"));
}

}  // namespace
}  // namespace gorv::app
