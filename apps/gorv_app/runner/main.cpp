// holdmere: the desktop program. It sets up the application and its one
// window and hands over to the app; it takes no options of its own.

#include <QApplication>
#include <QMainWindow>

#include "runner/launcher.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  gorv::launcher::configureApplication(app);
  int result = 0;
  {
    QMainWindow window;
    gorv::launcher::setUpMainWindow(window, gorv::launcher::startShippedApp);
    window.show();
    result = QApplication::exec();
    // Leaving the scope disposes the app: its controller closes the vault
    // before the process ends.
  }
  return result;
}
