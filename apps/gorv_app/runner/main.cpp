// holdmere: the desktop program. It sets up the application and its one
// window and hands over to the app; it takes no options of its own.

#include <QApplication>
#include <QMainWindow>

#include "runner/launcher.h"
#include "runner/worker_threads.h"

int main(int argc, char** argv) {
  int result = 0;
  {
    QApplication app(argc, argv);
    gorv::launcher::configureApplication(app);
    QMainWindow window;
    gorv::launcher::setUpMainWindow(window, gorv::launcher::startShippedApp);
    window.show();
    result = QApplication::exec();
    // Leaving the scope disposes the app (its controller closes the vault)
    // and then the application, which waits for the global thread pool.
  }
  gorv::launcher::awaitQtWorkerThreadsGone();
  return result;
}
