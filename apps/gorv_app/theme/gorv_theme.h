#pragma once

// The app's light and dark themes: a palette and one application style sheet
// generated from the same colours, plus the colour helpers every screen uses.

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace gorv::app {

enum class ThemeBrightness { Light, Dark };
enum class ThemeMode { System, Light, Dark };

struct ThemeColors {
  QColor primary;     // seed and primary colour
  QColor surface;     // cards, filled input fields
  QColor background;  // page background
  QColor border;      // borders and dividers
  QColor muted;       // secondary text
  QColor text;        // body text
  QColor onPrimary;   // text on the primary colour
};

struct Theme {
  ThemeBrightness brightness = ThemeBrightness::Light;
  ThemeColors colors;
  QPalette palette;
  QString styleSheet;
};

class GorvTheme {
 public:
  static Theme light();
  static Theme dark();
  static Theme forBrightness(ThemeBrightness brightness);
  static const ThemeColors& colors(ThemeBrightness brightness);

  // Installs the theme's palette and style sheet on the whole application.
  static void apply(QApplication& app, const Theme& theme);

  // Qt 6.4 has no colour-scheme query: the platform palette's window colour
  // tells whether the desktop is dark. Read it before a theme is installed.
  static bool platformPrefersDark(const QPalette& platformPalette);
  static ThemeBrightness resolve(ThemeMode mode, bool platformDark);

  // The brightness of the theme in force for a widget (the application's when
  // the widget is null): a dark window colour selects the dark column.
  static ThemeBrightness brightnessOf(const QWidget* widget);
  static QColor surfaceOf(const QWidget* widget);
  static QColor mutedOf(const QWidget* widget);
  static QColor borderOf(const QWidget* widget);
};

}  // namespace gorv::app
