/*
 * Counts seconds down on a periodic timer, reporting each change through a callback, and words the
 * request button.
 */
#include "screens/code_cooldown.h"

namespace gorv::app {

CodeCooldown::CodeCooldown(std::shared_ptr<ControllerTimings> timings, std::function<void()> onChange)
    : _timings(std::move(timings)), _onChange(std::move(onChange)) {}

void CodeCooldown::start(int seconds) {
  _timer.reset();
  _remaining = seconds;
  _timer = _timings->periodic(1000, [this] { _tick(); });
  _onChange();
}

void CodeCooldown::_tick() {
  // start(3) gives 2, 1, 0 on successive ticks; the tick at 1 also drops the timer, ending the
  // callbacks.
  if (_remaining > 1) {
    --_remaining;
  } else {
    _timer.reset();
    _remaining = 0;
  }
  _onChange();
}

QString codeButtonText(int cooldown, bool sending, const QString& idleLabel) {
  if (cooldown >= 1) return QString::number(cooldown) + QStringLiteral("s 后重发");
  if (sending) return QStringLiteral("发送中...");
  return idleLabel;
}

}  // namespace gorv::app
