#include "widgets/task_runner.h"

#include <QtGlobal>

#include <exception>
#include <utility>

#include "state/vault_controller.h"

namespace gorv::app {

namespace {

// The frame of this coroutine owns the task (its parameter) until the task
// ends; QCoro keeps a started coroutine running when its Task handle is
// dropped, so nothing else needs to hold on to it.
QCoro::Task<> runToEnd(QPointer<QObject> guard, QCoro::Task<> task, ErrorSink onError) {
  QString failure;
  bool failed = false;
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    failed = true;
    failure = failureText(e);
  } catch (...) {
    failed = true;
    failure = failureText(std::current_exception());
  }
  if (!failed || guard.isNull() || !onError) co_return;
  try {
    onError(failure);
  } catch (...) {
    // Nothing is left above a fire-and-forget task to take this; the text is
    // not logged because it may quote what the user typed.
    qWarning("gorv: a task's error handler failed");
  }
}

}  // namespace

void runGuarded(QObject* guard, QCoro::Task<> task, ErrorSink onError) {
  runToEnd(QPointer<QObject>(guard), std::move(task), std::move(onError));
}

}  // namespace gorv::app
