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
// The semantic tones of messages and status pills.
enum class Tone { Success, Error, Warning, Info };

// A text colour and the tinted background it sits on.
struct ToneColors {
  QColor text;
  QColor background;
};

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
  static QColor primaryOf(const QWidget* widget);

  // Semantic colours: the light column is the house palette, the dark column
  // keeps the hue with light text on a dark tint so it reads on dark surfaces.
  static ToneColors tone(Tone tone, ThemeBrightness brightness);
  static ToneColors toneOf(Tone tone, const QWidget* widget);
  // The inverse surface and its text (toasts): dark on light themes, light on
  // dark ones.
  static ToneColors inverse(ThemeBrightness brightness);
  static ToneColors inverseOf(const QWidget* widget);
  // The style-sheet property value that selects a tone's rules ("success", ...).
  static const char* toneKey(Tone tone);
};

}  // namespace gorv::app
