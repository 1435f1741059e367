#include "theme/gorv_theme.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QTemporaryDir>
#include <QWidget>

#include <utility>

namespace gorv::app {

namespace {

const ThemeColors kLight{
    .primary = QColor(0x1D, 0x4E, 0xD8),
    .surface = QColor(0xFF, 0xFF, 0xFF),
    .background = QColor(0xF6, 0xF7, 0xF9),
    .border = QColor(0xE4, 0xE7, 0xEC),
    .muted = QColor(0x66, 0x70, 0x85),
    .text = QColor(0x10, 0x18, 0x28),
    .onPrimary = QColor(0xFF, 0xFF, 0xFF),
};

const ThemeColors kDark{
    .primary = QColor(0x3B, 0x82, 0xF6),
    .surface = QColor(0x16, 0x1B, 0x22),
    .background = QColor(0x0E, 0x11, 0x16),
    .border = QColor(0x27, 0x2E, 0x3B),
    .muted = QColor(0x8B, 0x94, 0x9E),
    .text = QColor(0xE6, 0xED, 0xF3),
    .onPrimary = QColor(0xFF, 0xFF, 0xFF),
};

QPalette buildPalette(const ThemeColors& c) {
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor& text = disabled ? c.muted : c.text;
    p.setColor(group, QPalette::Window, c.background);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, c.surface);
    p.setColor(group, QPalette::AlternateBase, c.background);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, c.surface);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, c.onPrimary);
    p.setColor(group, QPalette::Highlight, c.primary);
    p.setColor(group, QPalette::HighlightedText, c.onPrimary);
    p.setColor(group, QPalette::PlaceholderText, c.muted);
    p.setColor(group, QPalette::Link, c.primary);
    p.setColor(group, QPalette::LinkVisited, c.primary);
    p.setColor(group, QPalette::ToolTipBase, c.surface);
    p.setColor(group, QPalette::ToolTipText, c.text);
    p.setColor(group, QPalette::Light, c.surface);
    p.setColor(group, QPalette::Midlight, c.border);
    p.setColor(group, QPalette::Mid, c.border);
    p.setColor(group, QPalette::Dark, c.border);
    p.setColor(group, QPalette::Shadow, c.border);
  }
  return p;
}

struct TonePalette {
  ToneColors success, error, warning, info, inverse;
};

const TonePalette kLightTones{
    .success = {QColor(0x06, 0x76, 0x47), QColor(0xEC, 0xFD, 0xF3)},
    .error = {QColor(0xB4, 0x23, 0x18), QColor(0xFE, 0xF3, 0xF2)},
    .warning = {QColor(0xB5, 0x47, 0x08), QColor(0xFF, 0xFA, 0xEB)},
    .info = {QColor(0x1D, 0x4E, 0xD8), QColor(0xEF, 0xF4, 0xFF)},
    .inverse = {QColor(0xFF, 0xFF, 0xFF), QColor(0x10, 0x18, 0x28)},
};

const TonePalette kDarkTones{
    .success = {QColor(0x75, 0xE0, 0xA7), QColor(0x0B, 0x2E, 0x1F)},
    .error = {QColor(0xFD, 0xA2, 0x9B), QColor(0x3D, 0x15, 0x12)},
    .warning = {QColor(0xFE, 0xC8, 0x4B), QColor(0x3A, 0x24, 0x06)},
    .info = {QColor(0xA4, 0xC1, 0xFF), QColor(0x14, 0x23, 0x4A)},
    .inverse = {QColor(0x10, 0x18, 0x28), QColor(0xE6, 0xED, 0xF3)},
};

const TonePalette& tones(ThemeBrightness b) { return b == ThemeBrightness::Dark ? kDarkTones : kLightTones; }

QString rgba(const QColor& c, int alpha) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The combo box's arrow. A style sheet that gives a field its rounded outline
// must draw the drop-down part too (left to the platform, it is a square
// bevelled button across the outline), and a style sheet takes images from
// files only: so the chevron is drawn once per colour into this process's
// temporary folder, at 1x and 2x. Empty when the folder cannot be written.
QString chevronFile(const QColor& colour) {
  static QTemporaryDir folder;
  if (!folder.isValid()) return {};
  const QString base = folder.filePath(QStringLiteral("chevron-%1").arg(colour.name().mid(1)));
  const QString path = base + QStringLiteral(".png");
  if (QFile::exists(path)) return path;
  for (const int scale : {2, 1}) {
    QImage image(12 * scale, 12 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(2.5, 4.5), QPointF(6, 8), QPointF(9.5, 4.5)});
    p.end();
    if (!image.save(scale == 1 ? path : base + QStringLiteral("@2x.png"))) return {};
  }
  return path;
}

// Cards are QFrames with the property gorvCard, dividers QFrames with
// gorvDivider. Style-sheet borders are whole pixels, so the focused 1.5-point
// outline is drawn as 2px and the padding gives the extra pixel back, which
// keeps the text from shifting when focus moves.
//
// The kit's pieces are styled here by property (gorvTone, gorvButton,
// gorvSegment, gorvSheet, ...), never by a sheet of their own, so that
// re-applying the theme restyles every live widget at once.
QString buildStyleSheet(const ThemeColors& c, const TonePalette& t) {
  const QString surface = c.surface.name();
  const QString border = c.border.name();
  const QString primary = c.primary.name();
  const QString text = c.text.name();
  QString sheet = QStringLiteral(
                      "QFrame[gorvCard=\"true\"] {"
                      " background-color: %1; border: 1px solid %2; border-radius: 12px; margin: 0px; }\n"
                      "QFrame[gorvDivider=\"true\"] {"
                      " background-color: %2; border: none; min-height: 1px; max-height: 1px; }\n"
                      "QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {"
                      " background-color: %1; color: %4; border: 1px solid %2; border-radius: 10px;"
                      " padding: 8px 12px; }\n"
                      "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus,"
                      " QComboBox:focus { border: 2px solid %3; padding: 7px 11px; }\n")
                      .arg(surface, border, primary, text);

  // A disabled field reads as disabled: the rule above would keep its text
  // in the body colour.
  sheet += QStringLiteral(
               "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QAbstractSpinBox:disabled,"
               " QComboBox:disabled { color: %1; }\n")
               .arg(c.muted.name());

  // The combo box keeps room for its arrow inside the outline, with the same
  // one-pixel give-back on focus as the padding above.
  const QString chevron = chevronFile(c.muted);
  if (!chevron.isEmpty()) {
    sheet += QStringLiteral(
                 "QComboBox { padding: 8px 30px 8px 12px; }\n"
                 "QComboBox:focus { padding: 7px 29px 7px 11px; }\n"
                 "QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: center right; width: 30px;"
                 " border: none; background: transparent; }\n"
                 "QComboBox::down-arrow { image: url(%1); width: 12px; height: 12px; }\n")
                 .arg(chevron);
  }

  // Code cells: centred single digits; the same focus outline as every field.
  sheet += QStringLiteral(
               "QLineEdit[gorvCodeCell=\"true\"] { padding: 8px 0px; font-size: 18px; font-weight: 600; }\n"
               "QLineEdit[gorvCodeCell=\"true\"]:focus { padding: 7px 0px; }\n");

  sheet += QStringLiteral("QLabel[gorvMuted=\"true\"] { color: %1; }\n").arg(c.muted.name());

  const std::pair<const char*, const ToneColors*> toneRules[] = {
      {"success", &t.success}, {"error", &t.error}, {"warning", &t.warning}, {"info", &t.info}};
  for (const auto& [key, colours] : toneRules) {
    sheet += QStringLiteral(
                 "QFrame[gorvTone=\"%1\"] { background-color: %2; border: none; border-radius: 10px; }\n"
                 "QFrame[gorvTone=\"%1\"] QLabel { color: %3; background: transparent; }\n")
                 .arg(QLatin1String(key), colours->background.name(), colours->text.name());
  }
  sheet += QStringLiteral(
               "QFrame[gorvInverse=\"true\"] { background-color: %1; border: none; border-radius: 10px; }\n"
               "QFrame[gorvInverse=\"true\"] QLabel { color: %2; background: transparent; }\n")
               .arg(t.inverse.background.name(), t.inverse.text.name());

  // Buttons. The focus ring is drawn in the body text colour so that it shows
  // on the primary fill as well as on the page.
  sheet += QStringLiteral(
               "QPushButton[gorvButton=\"primary\"] { background-color: %1; color: %2; border: none;"
               " border-radius: 10px; padding: 9px 18px; font-weight: 600; }\n"
               "QPushButton[gorvButton=\"primary\"]:hover { background-color: %3; }\n"
               "QPushButton[gorvButton=\"primary\"]:focus { border: 2px solid %4; padding: 7px 16px; }\n"
               "QPushButton[gorvButton=\"primary\"]:disabled { background-color: %5; color: %2; }\n"
               "QPushButton[gorvButton=\"primary\"][gorvBusy=\"true\"]:disabled { background-color: %1; }\n"
               "QPushButton[gorvButton=\"secondary\"] { background-color: %6; color: %4; border: 1px solid %7;"
               " border-radius: 10px; padding: 8px 17px; }\n"
               "QPushButton[gorvButton=\"secondary\"]:hover { border-color: %1; }\n"
               "QPushButton[gorvButton=\"secondary\"]:focus { border: 2px solid %1; padding: 7px 16px; }\n"
               "QPushButton[gorvButton=\"secondary\"]:disabled { color: %8; }\n")
               .arg(primary, c.onPrimary.name(), c.primary.lighter(112).name(), text, rgba(c.primary, 110), surface,
                    border, c.muted.name());

  // Text buttons: the accent colour on whatever they sit on, a tint under the
  // pointer, and the same two-pixel ring with its pixel given back on focus.
  sheet += QStringLiteral(
               "QPushButton[gorvButton=\"text\"] { background: transparent; color: %1; border: none;"
               " border-radius: 8px; padding: 6px 8px; font-weight: 600; }\n"
               "QPushButton[gorvButton=\"text\"]:hover { background-color: %2; }\n"
               "QPushButton[gorvButton=\"text\"]:pressed { background-color: %3; }\n"
               "QPushButton[gorvButton=\"text\"]:focus { border: 2px solid %1; padding: 4px 6px; }\n"
               "QPushButton[gorvButton=\"text\"]:disabled { color: %4; }\n")
               .arg(primary, rgba(c.primary, 28), rgba(c.primary, 48), c.muted.name());

  // Sliders: a thin track filled in the accent up to a round handle. Focus
  // shows on the handle, in place of the platform's rectangle round the track.
  sheet += QStringLiteral(
               "QSlider:horizontal { min-height: 20px; background: transparent; outline: none; }\n"
               "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }\n"
               "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }\n"
               "QSlider::add-page:horizontal { height: 4px; border-radius: 2px; background: %1; }\n"
               "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -7px 0px; border-radius: 9px;"
               " background: %3; border: 2px solid %2; }\n"
               "QSlider::handle:horizontal:hover { background: %4; }\n"
               "QSlider::handle:horizontal:focus { border: 2px solid %5; }\n"
               "QSlider::sub-page:horizontal:disabled { background: %6; }\n"
               "QSlider::handle:horizontal:disabled { border-color: %6; }\n")
               .arg(rgba(c.muted, 90), primary, surface, c.border.name(), text, c.muted.name());

  sheet += QStringLiteral(
               "QToolButton[gorvIconButton=\"true\"] { border: none; background: transparent;"
               " border-radius: 6px; padding: 3px; }\n"
               "QToolButton[gorvIconButton=\"true\"]:hover { background-color: %1; }\n"
               "QToolButton[gorvIconButton=\"true\"]:focus { border: 2px solid %2; padding: 1px; }\n")
               .arg(border, primary);

  // Scroll bars: a slim rounded handle on no track and without arrows; the
  // platform's bevelled bar shows light on a dark sheet and cuts into a
  // sheet's rounded corner.
  sheet += QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; border: none; }\n"
               "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; border: none; }\n"
               "QScrollBar::handle:vertical { background: %1; min-height: 32px; margin: 2px; border-radius: 3px; }\n"
               "QScrollBar::handle:horizontal { background: %1; min-width: 32px; margin: 2px; border-radius: 3px; }\n"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
               .arg(rgba(c.muted, 110), c.muted.name());

  // Segmented control: a bordered track with the chosen segment filled.
  sheet += QStringLiteral(
               "QFrame[gorvSegmented=\"true\"] { background-color: %1; border: 1px solid %2;"
               " border-radius: 10px; }\n"
               "QPushButton[gorvSegment=\"true\"] { background: transparent; color: %3; border: none;"
               " border-radius: 8px; padding: 7px 14px; }\n"
               "QPushButton[gorvSegment=\"true\"]:hover { background-color: %4; }\n"
               "QPushButton[gorvSegment=\"true\"]:checked { background-color: %5; color: %6; font-weight: 600; }\n"
               "QPushButton[gorvSegment=\"true\"]:focus { border: 2px solid %3; padding: 5px 12px; }\n")
               .arg(surface, border, text, c.background.name(), primary, c.onPrimary.name());

  // The sheet's panel; its scroll area shows the panel through.
  sheet += QStringLiteral(
               "QFrame[gorvSheet=\"true\"] { background-color: %1; border: 1px solid %2; border-radius: 16px; }\n"
               "QScrollArea[gorvSheetScroll=\"true\"] { background: transparent; border: none; }\n")
               .arg(surface, border);
  return sheet;
}

Theme makeTheme(ThemeBrightness b) {
  Theme t;
  t.brightness = b;
  t.colors = GorvTheme::colors(b);
  t.palette = buildPalette(t.colors);
  t.styleSheet = buildStyleSheet(t.colors, tones(b));
  return t;
}

}  // namespace

const ThemeColors& GorvTheme::colors(ThemeBrightness brightness) {
  return brightness == ThemeBrightness::Dark ? kDark : kLight;
}

Theme GorvTheme::light() { return makeTheme(ThemeBrightness::Light); }
Theme GorvTheme::dark() { return makeTheme(ThemeBrightness::Dark); }
Theme GorvTheme::forBrightness(ThemeBrightness brightness) { return makeTheme(brightness); }

void GorvTheme::apply(QApplication& app, const Theme& theme) {
  app.setPalette(theme.palette);
  app.setStyleSheet(theme.styleSheet);
}

bool GorvTheme::platformPrefersDark(const QPalette& platformPalette) {
  return platformPalette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

ThemeBrightness GorvTheme::resolve(ThemeMode mode, bool platformDark) {
  switch (mode) {
    case ThemeMode::Light:
      return ThemeBrightness::Light;
    case ThemeMode::Dark:
      return ThemeBrightness::Dark;
    case ThemeMode::System:
      break;
  }
  return platformDark ? ThemeBrightness::Dark : ThemeBrightness::Light;
}

ThemeBrightness GorvTheme::brightnessOf(const QWidget* widget) {
  const QPalette palette = widget != nullptr ? widget->palette() : QApplication::palette();
  return platformPrefersDark(palette) ? ThemeBrightness::Dark : ThemeBrightness::Light;
}

QColor GorvTheme::surfaceOf(const QWidget* widget) { return colors(brightnessOf(widget)).surface; }
QColor GorvTheme::mutedOf(const QWidget* widget) { return colors(brightnessOf(widget)).muted; }
QColor GorvTheme::borderOf(const QWidget* widget) { return colors(brightnessOf(widget)).border; }
QColor GorvTheme::primaryOf(const QWidget* widget) { return colors(brightnessOf(widget)).primary; }

ToneColors GorvTheme::tone(Tone tone, ThemeBrightness brightness) {
  const TonePalette& t = tones(brightness);
  switch (tone) {
    case Tone::Success:
      return t.success;
    case Tone::Error:
      return t.error;
    case Tone::Warning:
      return t.warning;
    case Tone::Info:
      break;
  }
  return t.info;
}

ToneColors GorvTheme::toneOf(Tone t, const QWidget* widget) { return tone(t, brightnessOf(widget)); }
ToneColors GorvTheme::inverse(ThemeBrightness brightness) { return tones(brightness).inverse; }
ToneColors GorvTheme::inverseOf(const QWidget* widget) { return inverse(brightnessOf(widget)); }

const char* GorvTheme::toneKey(Tone tone) {
  switch (tone) {
    case Tone::Success:
      return "success";
    case Tone::Error:
      return "error";
    case Tone::Warning:
      return "warning";
    case Tone::Info:
      break;
  }
  return "info";
}

}  // namespace gorv::app
