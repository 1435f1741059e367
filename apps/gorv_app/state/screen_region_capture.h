#pragma once

// Picking a QR code off the screen: the user drags a rectangle over a frozen
// picture of the screen and the region is written as a PNG file.

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

namespace gorv::app {

class ScreenRegionCapture {
 public:
  virtual ~ScreenRegionCapture() = default;
  // Lets the user choose a region and writes it to pngPath. Completes with
  // true when a region was written, false when the user cancelled; throws
  // when the screen cannot be captured at all.
  virtual QCoro::Task<bool> captureRegion(QString pngPath) = 0;
};

// The app's own picker: grabs the screen, shows it in a frameless full-screen
// overlay and lets the user drag the region (Escape or a click cancels).
std::unique_ptr<ScreenRegionCapture> makeScreenRegionCapture();

}  // namespace gorv::app
