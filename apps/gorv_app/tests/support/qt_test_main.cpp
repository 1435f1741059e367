// GoogleTest main for the app tests that need a Qt application: headless
// (offscreen platform) unless the environment already chose a platform.

#include <QApplication>

#include <gtest/gtest.h>

#include "runner/worker_threads.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int status = 0;
  {
    // Its destructor waits for the global thread pool.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  gorv::launcher::awaitQtWorkerThreadsGone();
  return status;
}
