#pragma once

// The holdmere launcher's set-up, apart from main() so tests can run it: the
// application settings, then the main window (the app started in it, its
// client area, minimum size, title and place on the screen).

#include <QSize>

#include <functional>

class QApplication;
class QMainWindow;

namespace gorv::launcher {

inline constexpr QSize kClientSize{1180, 760};
inline constexpr QSize kMinimumSize{860, 580};

// Closing the last window ends the event loop, and the desktop learns which
// entry and icon the window belongs to.
void configureApplication(QApplication& app);

// startApp registers the platform plug-ins and builds the app into the window
// (main passes the shipped one, tests their own). The window is then given its
// size, minimum size and title, and centred on its screen.
void setUpMainWindow(QMainWindow& window, const std::function<void(QMainWindow&)>& startApp);

// The shipped start: the three plug-ins in their fixed order, then the app's entry.
void startShippedApp(QMainWindow& window);

}  // namespace gorv::launcher
