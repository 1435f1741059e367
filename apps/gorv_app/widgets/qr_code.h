#pragma once

// A QR code drawn from text (an otpauth link, a pairing link): dark modules
// on a white panel with a quiet zone, whatever the theme, so any camera reads
// it. The text itself is never shown or put into an accessible property.

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace gorv::app {

// The modules of the QR symbol for the text, without quiet zone; empty when
// the text cannot be encoded (too long).
struct QrModules {
  int size = 0;
  std::vector<bool> dark;  // row by row, size * size
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};
QrModules encodeQr(const QString& text);

// The symbol as an image `pixels` wide, quiet zone included; a null image
// when the text cannot be encoded.
QImage renderQr(const QString& text, int pixels);

class QrCodeView : public QWidget {
  Q_OBJECT
 public:
  // side: the drawn width and height in points.
  explicit QrCodeView(int side = 200, QWidget* parent = nullptr);
  void setText(const QString& text);
  bool hasCode() const { return _modules.size > 0; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QrModules _modules;
  int _side;
};

}  // namespace gorv::app
