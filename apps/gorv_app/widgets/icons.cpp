#include "widgets/icons.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace gorv::app {

namespace {

constexpr const char* kFontPath =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Codepoints rather than ligature names: a glyph drawn from one character
// needs no text shaping, so it cannot come out as the spelled-out name. The
// values are those of the font's own codepoint table; "outlined" picks the
// font's *_outline glyph where one exists.
struct Glyph {
  char16_t filled;
  char16_t outlined;
};

Glyph glyphFor(IconName name) {
  switch (name) {
    case IconName::Shield: return {0xe9e0, 0xe9e0};          // shield
    case IconName::ShieldCheck: return {0xe8e8, 0xe8e8};     // verified_user
    case IconName::Key: return {0xe0da, 0xe0da};             // vpn_key
    case IconName::PhoneLock: return {0xe0dc, 0xe0dc};       // phonelink_lock
    case IconName::Sync: return {0xe627, 0xe627};            // sync
    case IconName::Tune: return {0xe429, 0xe429};            // tune
    case IconName::Lock: return {0xe897, 0xe899};            // lock / lock_outline
    case IconName::LockOpen: return {0xe898, 0xe898};        // lock_open
    case IconName::BrightnessAuto: return {0xe1ab, 0xe1ab};  // brightness_auto
    case IconName::DarkMode: return {0xe51c, 0xe51c};        // dark_mode
    case IconName::LightMode: return {0xe518, 0xe518};       // light_mode
    case IconName::Visibility: return {0xe8f4, 0xe8f4};      // visibility
    case IconName::VisibilityOff: return {0xe8f5, 0xe8f5};   // visibility_off
    case IconName::QrCode: return {0xef6b, 0xef6b};          // qr_code
    case IconName::QrScanner: return {0xf206, 0xf206};       // qr_code_scanner
    case IconName::Camera: return {0xe412, 0xe412};          // photo_camera
    case IconName::CameraOff: return {0xf1a8, 0xf1a8};       // no_photography
    case IconName::Image: return {0xe3f4, 0xe3f4};           // image
    case IconName::Screenshot: return {0xf056, 0xf056};      // screenshot
    case IconName::Close: return {0xe5cd, 0xe5cd};           // close
    case IconName::Add: return {0xe145, 0xe145};             // add
    case IconName::Edit: return {0xe3c9, 0xf035};            // edit / mode_edit_outline
    case IconName::Delete: return {0xe872, 0xe92e};          // delete / delete_outline
    case IconName::Copy: return {0xe14d, 0xe14d};            // content_copy
    case IconName::Check: return {0xe5ca, 0xe5ca};           // check
    case IconName::Info: return {0xe88e, 0xe88f};            // info / info_outline
    case IconName::Warning: return {0xe002, 0xf083};         // warning / warning_amber
    case IconName::Error: return {0xe000, 0xe001};           // error / error_outline
    case IconName::Search: return {0xe8b6, 0xe8b6};          // search
    case IconName::Refresh: return {0xe5d5, 0xe5d5};         // refresh
    case IconName::Cloud: return {0xe2bd, 0xe2c2};           // cloud / cloud_queue
    case IconName::CloudOff: return {0xe2c1, 0xe2c1};        // cloud_off
    case IconName::Mail: return {0xe158, 0xe0e1};            // mail / mail_outline
    case IconName::Send: return {0xe163, 0xe163};            // send
    case IconName::Download: return {0xf090, 0xf090};        // download
    case IconName::Upload: return {0xf09b, 0xf09b};          // upload
    case IconName::Share: return {0xe80d, 0xe80d};           // share
    case IconName::Inbox: return {0xe156, 0xe156};           // inbox
    case IconName::Terminal: return {0xeb8e, 0xeb8e};        // terminal
    case IconName::Code: return {0xe86f, 0xe86f};            // code
    case IconName::Folder: return {0xe2c7, 0xe2c8};          // folder / folder_open
    case IconName::Link: return {0xe157, 0xe157};            // link
    case IconName::Person: return {0xe7fd, 0xe7ff};          // person / person_outline
    case IconName::Devices: return {0xe1b1, 0xe1b1};         // devices
    case IconName::Timer: return {0xe425, 0xe425};           // timer
    case IconName::History: return {0xe889, 0xe889};         // history
    case IconName::Note: return {0xf1fc, 0xf1fc};            // sticky_note_2
    case IconName::Api: return {0xf1b7, 0xf1b7};             // api
    case IconName::Password: return {0xf042, 0xf042};        // password
    case IconName::VpnKey: return {0xe0da, 0xe0da};          // vpn_key
    case IconName::ArrowBack: return {0xe5c4, 0xe5c4};       // arrow_back
    case IconName::ChevronRight: return {0xe5cc, 0xe5cc};    // chevron_right
    case IconName::MoreVert: return {0xe5d4, 0xe5d4};        // more_vert
    case IconName::Globe: return {0xe894, 0xe894};           // language
    case IconName::Layers: return {0xe53b, 0xe53b};          // layers
    case IconName::Verified: return {0xef76, 0xef76};        // verified
    case IconName::Sparkle: return {0xe65f, 0xe65f};         // auto_awesome
    case IconName::Dice: return {0xeb40, 0xeb40};            // casino
    case IconName::Document: return {0xe873, 0xe873};        // description
  }
  return {0xe88e, 0xe88f};
}

QChar glyphChar(IconName name, IconStyle style) {
  const Glyph g = glyphFor(name);
  return QChar(style == IconStyle::Outlined ? g.outlined : g.filled);
}

// Loaded once per process; an empty family means the font is missing.
const QString& iconFamily() {
  static const QString family = [] {
    if (!QFile::exists(QLatin1String(kFontPath))) return QString();
    const int id = QFontDatabase::addApplicationFont(QLatin1String(kFontPath));
    if (id < 0) return QString();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  return family;
}

QFont iconFont(int pixelSize) {
  QFont f(iconFamily());
  f.setPixelSize(std::max(1, pixelSize));
  f.setStyleStrategy(QFont::NoFontMerging);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

void drawGlyph(QPainter& p, const QRectF& rect, QChar glyph, const QColor& color) {
  const int px = static_cast<int>(std::floor(std::min(rect.width(), rect.height())));
  if (px <= 0 || iconFamily().isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(iconFont(px));
  p.setPen(color);
  p.drawText(rect, Qt::AlignCenter, QString(glyph));
  p.restore();
}

// Renders a square glyph image of `devicePx` physical pixels.
QPixmap renderGlyph(QChar glyph, const QColor& color, int devicePx) {
  QPixmap pm(devicePx, devicePx);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  drawGlyph(p, QRectF(0, 0, devicePx, devicePx), glyph, color);
  return pm;
}

QPixmap cachedGlyph(QChar glyph, const QColor& color, int devicePx) {
  // The kit asks for a handful of sizes in a handful of theme colours, so
  // the cache stays small without an eviction policy.
  static QHash<QString, QPixmap> cache;
  const QString key = QStringLiteral("%1/%2/%3").arg(glyph.unicode()).arg(color.rgba()).arg(devicePx);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QPixmap pm = renderGlyph(glyph, color, devicePx);
  cache.insert(key, pm);
  return pm;
}

// Draws at whatever size and device pixel ratio the icon is asked for, so
// one QIcon is sharp in a tool button, a menu and on a high-density screen.
class GlyphIconEngine : public QIconEngine {
 public:
  GlyphIconEngine(QChar glyph, QColor color) : _glyph(glyph), _color(std::move(color)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    drawGlyph(*painter, rect, _glyph, colorFor(mode));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const int px = std::min(size.width(), size.height());
    if (px <= 0) return {};
    return cachedGlyph(_glyph, colorFor(mode), px);
  }

  QIconEngine* clone() const override { return new GlyphIconEngine(_glyph, _color); }
  QString key() const override { return QStringLiteral("gorv-glyph"); }
  bool isNull() override { return iconFamily().isEmpty(); }

 private:
  QColor colorFor(QIcon::Mode mode) const {
    if (mode != QIcon::Disabled) return _color;
    QColor c = _color;
    c.setAlphaF(c.alphaF() * 0.38);
    return c;
  }

  QChar _glyph;
  QColor _color;
};

}  // namespace

bool Icons::available() { return !iconFamily().isEmpty(); }

QIcon Icons::icon(IconName name, const QColor& color, IconStyle style) {
  return QIcon(new GlyphIconEngine(glyphChar(name, style), color));
}

QPixmap Icons::pixmap(IconName name, const QColor& color, int px, IconStyle style) {
  if (px <= 0) return {};
  const qreal dpr = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  QPixmap pm = cachedGlyph(glyphChar(name, style), color, static_cast<int>(std::ceil(px * dpr)));
  pm.setDevicePixelRatio(dpr);
  return pm;
}

}  // namespace gorv::app
