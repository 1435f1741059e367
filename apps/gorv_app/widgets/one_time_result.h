#pragma once

// The ending of a sheet or a dialog as the screens await it: given once, the
// first ending wins, and awaited by any number of coroutines. It lives apart
// from the widget (held by a shared pointer) because the widget may be
// destroyed while a coroutine still waits on it; the waiter is then resumed
// from here, not from a signal of a dead object.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace gorv::app {

template <typename T>
struct OneTimeResult {
  bool done = false;
  std::optional<T> value;
  std::vector<std::coroutine_handle<>> waiters;

  // Gives the result unless one was given, and resumes the waiters from the
  // event loop: the ending may happen inside a click handler of the widget or
  // inside its destructor, and the awaiting screen must run in neither.
  void complete(std::optional<T> given) {
    if (done) return;
    done = true;
    value = std::move(given);
    if (waiters.empty()) return;
    auto resumed = std::exchange(waiters, {});
    QObject* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [resumed = std::move(resumed)] {
          for (auto waiter : resumed) waiter.resume();
        },
        Qt::QueuedConnection);
  }
};

// The result once it is given (at once when it already is).
template <typename T>
QCoro::Task<std::optional<T>> awaitResult(std::shared_ptr<OneTimeResult<T>> shared) {
  struct Awaiter {
    std::shared_ptr<OneTimeResult<T>> shared;
    bool await_ready() const noexcept { return shared->done; }
    void await_suspend(std::coroutine_handle<> waiter) { shared->waiters.push_back(waiter); }
    std::optional<T> await_resume() const { return shared->value; }
  };
  // A named awaiter: g++ 12 mishandles some temporaries in co_await.
  Awaiter awaiter{std::move(shared)};
  std::optional<T> value = co_await awaiter;
  co_return value;
}

}  // namespace gorv::app
