#include "theme/gorv_theme.h"

#include <QApplication>
#include <QWidget>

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

// Cards are QFrames with the property gorvCard, dividers QFrames with
// gorvDivider. Style-sheet borders are whole pixels, so the focused 1.5-point
// outline is drawn as 2px and the padding gives the extra pixel back, which
// keeps the text from shifting when focus moves.
QString buildStyleSheet(const ThemeColors& c) {
  const QString surface = c.surface.name();
  const QString border = c.border.name();
  const QString primary = c.primary.name();
  const QString text = c.text.name();
  return QStringLiteral(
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
}

Theme makeTheme(ThemeBrightness b) {
  Theme t;
  t.brightness = b;
  t.colors = GorvTheme::colors(b);
  t.palette = buildPalette(t.colors);
  t.styleSheet = buildStyleSheet(t.colors);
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

}  // namespace gorv::app
