// Theme colours, the helpers' choice of column, and the system-mode decision.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>

#include "theme/gorv_theme.h"

namespace gorv::app {
namespace {

// QColor::name() returns lower-case #rrggbb, so the expected strings must be written that way to
// compare equal.
TEST(Theme, ColourTable) {
  struct Row {
    ThemeBrightness brightness;
    const char* primary;
    const char* surface;
    const char* background;
    const char* border;
    const char* muted;
  };
  const Row rows[] = {
      {ThemeBrightness::Light, "#1d4ed8", "#ffffff", "#f6f7f9", "#e4e7ec", "#667085"},
      {ThemeBrightness::Dark, "#3b82f6", "#161b22", "#0e1116", "#272e3b", "#8b949e"},
  };
  for (const auto& r : rows) {
    const Theme theme = GorvTheme::forBrightness(r.brightness);
    EXPECT_EQ(theme.brightness, r.brightness);
    EXPECT_EQ(theme.colors.primary.name(), r.primary);
    EXPECT_EQ(theme.colors.surface.name(), r.surface);
    EXPECT_EQ(theme.colors.background.name(), r.background);
    EXPECT_EQ(theme.colors.border.name(), r.border);
    EXPECT_EQ(theme.colors.muted.name(), r.muted);
    // The palette and the style sheet are generated from the same colours.
    EXPECT_EQ(theme.palette.color(QPalette::Window).name(), r.background);
    EXPECT_EQ(theme.palette.color(QPalette::Base).name(), r.surface);
    EXPECT_EQ(theme.palette.color(QPalette::Highlight).name(), r.primary);
    EXPECT_EQ(theme.palette.color(QPalette::PlaceholderText).name(), r.muted);
    for (const char* colour : {r.surface, r.border, r.primary}) {
      EXPECT_TRUE(theme.styleSheet.contains(QLatin1String(colour))) << colour;
    }
    // name() leaves the alpha out, so a translucent colour would pass the string comparisons
    // above.
    EXPECT_TRUE(theme.colors.surface.alpha() == 255 && theme.colors.border.alpha() == 255);
  }
  EXPECT_EQ(GorvTheme::light().brightness, ThemeBrightness::Light);
  EXPECT_EQ(GorvTheme::dark().brightness, ThemeBrightness::Dark);
}

TEST(Theme, HelpersFollowTheThemeInForce) {
  QFrame parent;
  // Declared after its parent so that it is destroyed first; in the other order the parent would
  // delete an object on the stack.
  QLineEdit child(&parent);
  for (const Theme& theme : {GorvTheme::light(), GorvTheme::dark()}) {
    // Only the parent's palette is set. The helpers are asked about the child, so they must find
    // the colours through palette inheritance.
    parent.setPalette(theme.palette);
    EXPECT_EQ(GorvTheme::brightnessOf(&child), theme.brightness);
    EXPECT_EQ(GorvTheme::surfaceOf(&child), theme.colors.surface);
    EXPECT_EQ(GorvTheme::mutedOf(&child), theme.colors.muted);
    EXPECT_EQ(GorvTheme::borderOf(&child), theme.colors.border);
  }
}

TEST(Theme, ApplyInstallsOnTheApplication) {
  // The cast gives null under a plain QCoreApplication, which has no palette or style sheet to
  // install on.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  // Palette and style sheet are shared by the whole process, so both are saved here and put back
  // at the end for the tests that follow.
  const QPalette before = QApplication::palette();
  const QString sheetBefore = app->styleSheet();
  GorvTheme::apply(*app, GorvTheme::dark());
  // Without a widget, the answer comes from what was installed on the application.
  EXPECT_EQ(GorvTheme::brightnessOf(nullptr), ThemeBrightness::Dark);
  QFrame fresh;
  // The same colour as #161b22, the dark surface in the table above.
  EXPECT_EQ(GorvTheme::surfaceOf(&fresh), QColor(0x16, 0x1B, 0x22));
  GorvTheme::apply(*app, GorvTheme::light());
  // The existing frame follows the second theme without being created again.
  EXPECT_EQ(GorvTheme::surfaceOf(&fresh), QColor(Qt::white));
  app->setPalette(before);
  app->setStyleSheet(sheetBefore);
}

TEST(Theme, SystemModeReadsThePlatformWindowColour) {
  QPalette darkDesktop;
  // Only the Window role differs between the two palettes, so it alone decides the result.
  darkDesktop.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QPalette lightDesktop;
  lightDesktop.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
  EXPECT_TRUE(GorvTheme::platformPrefersDark(darkDesktop));
  EXPECT_FALSE(GorvTheme::platformPrefersDark(lightDesktop));

  struct Case {
    ThemeMode mode;
    bool platformDark;
    ThemeBrightness expected;
  };
  // System follows the platform both ways. Light and Dark are each paired with the opposite
  // platform setting, which shows that an explicit mode overrides it.
  const Case cases[] = {
      {ThemeMode::System, true, ThemeBrightness::Dark},  {ThemeMode::System, false, ThemeBrightness::Light},
      {ThemeMode::Light, true, ThemeBrightness::Light},  {ThemeMode::Dark, false, ThemeBrightness::Dark},
  };
  for (const auto& c : cases) EXPECT_EQ(GorvTheme::resolve(c.mode, c.platformDark), c.expected);
}

}  // namespace
}  // namespace gorv::app
