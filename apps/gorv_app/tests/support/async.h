#pragma once

// Runs a QCoro task to its end on a nested event loop, for tests. Unlike
// QCoro::waitFor it hands exceptions back to the caller, and it gives up
// after a generous safety limit instead of hanging the suite.

#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace gorv::app::test {

inline constexpr int kTaskSafetyLimitMs = 30000;

namespace detail {

template <typename T>
struct TaskOutcome {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr failure;
  bool done = false;
  QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value = true;
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->failure = std::current_exception();
  }
  out->done = true;
  if (out->loop != nullptr) out->loop->quit();
}

}  // namespace detail

// Starts the task's outcome collection; keep the returned handle alive while
// the event loop runs (see runTask for the blocking form).
template <typename T>
class Started {
 public:
  explicit Started(QCoro::Task<T> task)
      : _out(std::make_shared<detail::TaskOutcome<T>>()), _driver(detail::drive(std::move(task), _out)) {}
  bool done() const { return _out->done; }
  // Spins the event loop until the task ends (or the safety limit passes).
  void wait(int limitMs = kTaskSafetyLimitMs) {
    if (_out->done) return;
    QEventLoop loop;
    _out->loop = &loop;
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    _out->loop = nullptr;
    if (!_out->done) throw std::runtime_error("task did not finish within the safety limit");
  }
  auto result() {
    wait();
    if (_out->failure) std::rethrow_exception(_out->failure);
    if constexpr (!std::is_void_v<T>) return std::move(*_out->value);
  }

 private:
  std::shared_ptr<detail::TaskOutcome<T>> _out;
  QCoro::Task<> _driver;
};

template <typename T>
auto runTask(QCoro::Task<T> task) {
  Started<T> started(std::move(task));
  return started.result();
}

// The text of the exception a task ends with, or "" when it succeeds.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace gorv::app::test
