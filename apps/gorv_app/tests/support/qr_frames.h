#pragma once

// QR pictures for the app's tests and benchmarks: ZXing draws the code, and
// the picture becomes a grey QImage or a QVideoFrame in one of the layouts a
// camera delivers (the luma plane carries the picture, chroma is neutral).

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>
#include <stdexcept>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace gorv::app::test {

// A code of `text` (with its quiet zone) drawn `size` pixels square at `at`
// onto a grey picture.
inline void drawQr(QImage& grey, const QString& text, QPoint at, int size) {
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                    .setMargin(4)
                                    .setEncoding(ZXing::CharacterSet::UTF8)
                                    .encode(text.toStdString(), 0, 0);
  const int modules = bits.width();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int px = at.x() + x, py = at.y() + y;
      if (px < 0 || py < 0 || px >= grey.width() || py >= grey.height()) continue;
      const bool dark = bits.get(x * modules / size, y * modules / size);
      grey.scanLine(py)[px] = dark ? 20 : 235;
    }
  }
}

// A mid-grey picture with the given codes drawn side by side, each `size`
// pixels square, centred vertically.
inline QImage greyPicture(QSize picture, const QList<QString>& codes, int size) {
  QImage grey(picture, QImage::Format_Grayscale8);
  grey.fill(128);
  const int gap = codes.isEmpty() ? 0 : (picture.width() - size * codes.size()) / (codes.size() + 1);
  for (qsizetype i = 0; i < codes.size(); ++i) {
    drawQr(grey, codes[i], QPoint(gap + static_cast<int>(i) * (size + gap), (picture.height() - size) / 2), size);
  }
  return grey;
}

// The grey picture as a frame of `format`: YUV layouts carry it as luma with
// neutral chroma; the 32-bit RGB layouts repeat it in every byte, so their
// byte order does not matter.
inline QVideoFrame frameOf(const QImage& grey, QVideoFrameFormat::PixelFormat format) {
  QVideoFrame frame(QVideoFrameFormat(grey.size(), format));
  if (!frame.map(QVideoFrame::WriteOnly)) throw std::runtime_error("cannot map a new video frame");
  const int w = grey.width(), h = grey.height();
  for (int plane = 1; plane < frame.planeCount(); ++plane)
    std::memset(frame.bits(plane), 128, frame.mappedBytes(plane));
  uchar* bits = frame.bits(0);
  const int stride = frame.bytesPerLine(0);
  for (int y = 0; y < h; ++y) {
    const uchar* src = grey.constScanLine(y);
    uchar* row = bits + static_cast<qsizetype>(y) * stride;
    for (int x = 0; x < w; ++x) {
      switch (format) {
        case QVideoFrameFormat::Format_YUYV:
          row[2 * x] = src[x];
          row[2 * x + 1] = 128;
          break;
        case QVideoFrameFormat::Format_UYVY:
          row[2 * x] = 128;
          row[2 * x + 1] = src[x];
          break;
        case QVideoFrameFormat::Format_XRGB8888:
        case QVideoFrameFormat::Format_BGRX8888:
        case QVideoFrameFormat::Format_RGBX8888:
        case QVideoFrameFormat::Format_XBGR8888:
          std::memset(row + 4 * x, src[x], 4);
          break;
        default:  // planar and semi-planar YUV: the first plane is luma
          row[x] = src[x];
          break;
      }
    }
  }
  frame.unmap();
  return frame;
}

}  // namespace gorv::app::test
