#pragma once

// Ending a Qt program only after the worker threads Qt stops by itself are
// really gone (see worker_threads.cpp for why).

namespace gorv::launcher {

// Waits (at most 10 s) until no thread pool worker or network thread of Qt's
// is left in this process. Call it after the QApplication is destroyed.
void awaitQtWorkerThreadsGone();

}  // namespace gorv::launcher
