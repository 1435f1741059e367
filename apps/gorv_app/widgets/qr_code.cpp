#include "widgets/qr_code.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <string>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace gorv::app {

namespace {

// Four modules of white around the symbol, as the QR standard asks.
constexpr int kQuietZone = 4;

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

QrModules encodeQr(const QString& text) {
  QrModules out;
  if (text.isEmpty()) return out;
  try {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(0);
    // ASCII needs no character-set marker (readers take bytes as Latin-1, of
    // which ASCII is a part); anything else is marked as UTF-8.
    if (!isAscii(text)) writer.setEncoding(ZXing::CharacterSet::UTF8);
    const ZXing::BitMatrix matrix = writer.encode(text.toStdString(), 0, 0);
    if (matrix.width() <= 0 || matrix.width() != matrix.height()) return out;
    out.size = matrix.width();
    out.dark.resize(static_cast<size_t>(out.size) * out.size);
    for (int y = 0; y < out.size; ++y) {
      for (int x = 0; x < out.size; ++x) out.dark[static_cast<size_t>(y) * out.size + x] = matrix.get(x, y);
    }
  } catch (...) {
    // Too much text for the largest symbol: no code rather than a failure.
    out = {};
  }
  return out;
}

namespace {

void paintModules(QPainter& p, const QrModules& modules, const QRectF& area) {
  p.fillRect(area, Qt::white);
  if (modules.size <= 0) return;
  const int total = modules.size + 2 * kQuietZone;
  // Whole pixels per module where they fit: even modules read best.
  const qreal exact = std::min(area.width(), area.height()) / total;
  const qreal unit = exact >= 1.0 ? std::floor(exact) : exact;
  const QPointF origin(std::floor(area.x() + (area.width() - unit * total) / 2 + unit * kQuietZone),
                       std::floor(area.y() + (area.height() - unit * total) / 2 + unit * kQuietZone));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  for (int y = 0; y < modules.size; ++y) {
    for (int x = 0; x < modules.size; ++x) {
      if (modules.at(x, y)) p.drawRect(QRectF(origin.x() + x * unit, origin.y() + y * unit, unit, unit));
    }
  }
}

}  // namespace

QImage renderQr(const QString& text, int pixels) {
  const QrModules modules = encodeQr(text);
  if (modules.size <= 0 || pixels <= 0) return {};
  QImage image(pixels, pixels, QImage::Format_RGB32);
  QPainter p(&image);
  paintModules(p, modules, QRectF(0, 0, pixels, pixels));
  return image;
}

QrCodeView::QrCodeView(int side, QWidget* parent) : QWidget(parent), _side(std::max(1, side)) {
  setFixedSize(_side, _side);
}

void QrCodeView::setText(const QString& text) {
  _modules = encodeQr(text);
  update();
}

QSize QrCodeView::sizeHint() const { return QSize(_side, _side); }

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Crisp edges: whole device pixels per module read best.
  p.setRenderHint(QPainter::Antialiasing, false);
  paintModules(p, _modules, QRectF(rect()));
}

}  // namespace gorv::app
