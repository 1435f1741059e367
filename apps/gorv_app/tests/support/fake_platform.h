#pragma once

// Stand-ins for the platform plug-ins, for every screen test: a file picker
// that answers what the test tells it and a camera whose detections the test
// reports. Like the real ones, their answers arrive through the event loop.

#include <QCoreApplication>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "platform/camera_scanner.h"
#include "platform/file_picker.h"

namespace gorv::app::test {

class FakeFilePicker final : public FilePicker {
 public:
  struct Call {
    QPointer<QWidget> parent;
    QString title;
    QString filterLabel;
    QStringList extensions;
  };

  // The next pick answers this (a path, or nullopt for a cancelled panel).
  // With nothing queued, a pick waits until answer() is called.
  void queue(std::optional<QString> path) { _queued.push_back(std::move(path)); }
  // Ends the pick that is waiting; false when none is.
  bool answer(std::optional<QString> path) {
    if (!_pending) return false;
    _finish(std::exchange(_pending, {}), std::move(path));
    return true;
  }
  bool waiting() const { return _pending != nullptr; }
  const QList<Call>& calls() const { return _calls; }

  QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QString title, QString filterLabel,
                                               QStringList extensions) override {
    _calls.append(Call{parent, title, filterLabel, extensions});
    auto state = std::make_shared<State>();
    if (!_queued.empty()) {
      std::optional<QString> path = std::move(_queued.front());
      _queued.pop_front();
      _finish(state, std::move(path));
    } else {
      _pending = state;
    }
    // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr
    // twice across the suspension (AddressSanitizer reports the double free).
    Awaiter awaiter{state};
    const std::optional<QString> path = co_await awaiter;
    co_return path;
  }

 private:
  struct State {
    std::optional<QString> path;
    std::coroutine_handle<> waiter;
    bool done = false;
  };
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    std::optional<QString> await_resume() const { return state->path; }
  };
  static void _finish(std::shared_ptr<State> state, std::optional<QString> path) {
    state->path = std::move(path);
    state->done = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
          if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
        },
        Qt::QueuedConnection);
  }

  std::deque<std::optional<QString>> _queued;
  std::shared_ptr<State> _pending;
  QList<Call> _calls;
};

class FakeCameraSession final : public CameraScanSession {
 public:
  FakeCameraSession(QWidget* previewParent, CameraState state, std::shared_ptr<int> live)
      : _state(state), _live(std::move(live)) {
    auto* label = new QLabel(QStringLiteral("fake camera"), previewParent);
    label->setObjectName(QStringLiteral("fake_camera_preview"));
    _preview = label;
    ++*_live;
  }
  ~FakeCameraSession() override { --*_live; }
  QWidget* preview() override { return _preview; }
  CameraState state() const override { return _state; }

  // One frame's barcodes, delivered from the event loop as a camera would.
  void detect(QList<std::optional<QString>> rawValues) {
    QMetaObject::invokeMethod(
        this, [this, rawValues] { emit detected(rawValues); }, Qt::QueuedConnection);
  }
  void setState(CameraState state) {
    _state = state;
    emit stateChanged(state);
  }

 private:
  QPointer<QWidget> _preview;
  CameraState _state;
  std::shared_ptr<int> _live;
};

class FakeCameraScanner final : public CameraBarcodeScanner {
 public:
  // The state new sessions start in.
  CameraState initialState = CameraState::Running;

  std::unique_ptr<CameraScanSession> start(QWidget* previewParent) override {
    ++_starts;
    auto session = std::make_unique<FakeCameraSession>(previewParent, initialState, _live);
    _session = session.get();
    return session;
  }
  // The most recent session while it lives (the camera is on), else null.
  FakeCameraSession* session() const { return _session.data(); }
  int starts() const { return _starts; }
  // Sessions not yet destroyed (a camera left running shows here).
  int liveSessions() const { return *_live; }

 private:
  QPointer<FakeCameraSession> _session;
  int _starts = 0;
  // Shared with the sessions, which may outlive this scanner in a test.
  std::shared_ptr<int> _live = std::make_shared<int>(0);
};

}  // namespace gorv::app::test
