#pragma once

// The controller's only source of time. Every delay it waits for (the toast,
// the clipboard wipe, the daemon poll) goes through one ControllerTimings, so
// tests advance a manual clock instead of sleeping.

#include <functional>
#include <memory>

namespace gorv::app {

struct ControllerDurations {
  int toastMs = 3000;
  int clipboardWipeMs = 30000;
  int daemonPollMs = 3000;
};

// A started timer. Destroying the handle cancels it; a callback never runs
// after its handle is gone.
class ControllerTimer {
 public:
  virtual ~ControllerTimer() = default;
  // False once a one-shot timer has fired.
  virtual bool active() const = 0;
};

class ControllerTimings {
 public:
  virtual ~ControllerTimings() = default;
  virtual std::unique_ptr<ControllerTimer> singleShot(int ms, std::function<void()> fire) = 0;
  virtual std::unique_ptr<ControllerTimer> periodic(int ms, std::function<void()> tick) = 0;
};

// Qt timers on the calling thread's event loop.
std::shared_ptr<ControllerTimings> makeQtTimings();

}  // namespace gorv::app
