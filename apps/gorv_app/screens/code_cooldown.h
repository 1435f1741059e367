#pragma once

// The wait before an e-mail code may be requested again, shared by the
// registration form and the reset sheet: whole seconds counted down on the
// controller's clock, so tests advance it by hand. Destroying the cooldown
// (with its screen) stops the count.

#include <QString>

#include <functional>
#include <memory>

#include "state/controller_timings.h"

namespace gorv::app {

class CodeCooldown {
 public:
  // onChange runs after every change of the remaining seconds.
  CodeCooldown(std::shared_ptr<ControllerTimings> timings, std::function<void()> onChange);

  // Restarts the count at seconds (a running count is dropped).
  void start(int seconds);
  int remaining() const { return _remaining; }

 private:
  void _tick();

  std::shared_ptr<ControllerTimings> _timings;
  std::function<void()> _onChange;
  std::unique_ptr<ControllerTimer> _timer;
  int _remaining = 0;
};

// The code button's text: the seconds left followed by "s 后重发", else
// "发送中..." while a request runs, else the idle label.
QString codeButtonText(int cooldown, bool sending, const QString& idleLabel);

}  // namespace gorv::app
