#pragma once

// Fire-and-forget coroutines for screens. A screen never drops a task on the
// floor: runGuarded keeps the task alive until it ends and, when it fails,
// hands the failure's text (failureText) to onError, but only while the guard
// object still exists. A task whose screen is gone just ends quietly.
//
// Usage inside a screen:
//   runGuarded(this, _submit(), [this](const QString& e) { _error->setText(e); });
// Every co_await inside the coroutine is still followed by a QPointer check of
// the screen before it touches the screen.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

namespace gorv::app {

using ErrorSink = std::function<void(const QString& failure)>;

void runGuarded(QObject* guard, QCoro::Task<> task, ErrorSink onError);

}  // namespace gorv::app
