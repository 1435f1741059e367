#pragma once

// A hand-driven clock for the controller's timers: nothing fires until the
// test advances it, and then timers fire in the order they fall due.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "state/controller_timings.h"

namespace gorv::app::test {

class ManualTimings final : public ControllerTimings {
 public:
  std::unique_ptr<ControllerTimer> singleShot(int ms, std::function<void()> fire) override {
    return _add(ms, 0, std::move(fire));
  }
  std::unique_ptr<ControllerTimer> periodic(int ms, std::function<void()> tick) override {
    return _add(ms, ms, std::move(tick));
  }

  // Moves the clock forward, firing every timer that falls due on the way.
  void advance(long long ms) {
    const long long target = _now + ms;
    for (;;) {
      std::shared_ptr<Entry> next;
      for (const auto& weak : _entries) {
        auto e = weak.lock();
        if (!e || !e->armed || e->due > target) continue;
        if (!next || e->due < next->due || (e->due == next->due && e->order < next->order)) next = e;
      }
      if (!next) break;
      _now = next->due;
      if (next->period > 0) {
        next->due += next->period;
      } else {
        next->armed = false;
      }
      auto callback = next->callback;  // the callback may drop its own handle
      callback();
    }
    _now = target;
  }

  // Timers still waiting to fire.
  int pending() const {
    return static_cast<int>(std::count_if(_entries.begin(), _entries.end(), [](const auto& weak) {
      auto e = weak.lock();
      return e && e->armed;
    }));
  }

 private:
  struct Entry {
    long long due = 0;
    long long period = 0;
    long long order = 0;
    bool armed = true;
    std::function<void()> callback;
  };

  class Handle final : public ControllerTimer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
    bool active() const override { return _entry->armed; }

   private:
    std::shared_ptr<Entry> _entry;
  };

  std::unique_ptr<ControllerTimer> _add(int ms, long long period, std::function<void()> callback) {
    auto entry = std::make_shared<Entry>(Entry{_now + ms, period, _counter++, true, std::move(callback)});
    _entries.push_back(entry);
    return std::make_unique<Handle>(std::move(entry));
  }

  long long _now = 0;
  long long _counter = 0;
  std::vector<std::weak_ptr<Entry>> _entries;
};

}  // namespace gorv::app::test
