#include "runner/worker_threads.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace gorv::launcher {
namespace {

// The names Qt gives the threads it stops on its own when their owner goes:
// every thread pool's workers (the global pool, ours in the core bridge) and
// the network access manager's HTTP thread. The kernel keeps 15 bytes of a name.
bool isQtWorkerThread(const std::string& name) {
  return name == "Thread (pooled)" || name == "QNetworkAccessM";
}

bool anyQtWorkerThreadLeft() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended between the listing and the read has no name left to read.
    if (std::getline(comm, name) && isQtWorkerThread(name)) return true;
  }
  return false;
}

// Qt stops those threads with QThread::wait(), which returns as soon as the
// thread reports itself finished, before it has run its thread-exit handler;
// that handler drops the last reference to the thread's QThreadData. When the
// program ends inside that window, the leak check at exit runs while such a
// thread is still on its way out and reports the QThreadData it holds (152
// bytes from libQt6Core, no frame of ours) as leaked, the more often the
// busier the machine. So the program ends only once those threads are gone;
// the limit keeps a thread that never ends (an owner that was leaked) from
// hanging the run.
}  // namespace

void awaitQtWorkerThreadsGone() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (anyQtWorkerThreadLeft()) {
    if (std::chrono::steady_clock::now() >= limit) {
      std::fprintf(stderr, "Qt worker threads were still running when the program ended\n");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}


}  // namespace gorv::launcher
