#pragma once

// Stand-ins for the platform plug-ins the launcher registers: a file picker
// that answers what the test says (at once, or when the test releases it) and
// a camera whose detections the test reports by hand.

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "platform/camera_scanner.h"
#include "platform/file_picker.h"

namespace gorv::app::test {

// A coroutine suspension the test resumes by hand.
struct Gate {
  std::coroutine_handle<> waiter;
  bool waiting() const { return static_cast<bool>(waiter); }
  void open() {
    auto h = std::exchange(waiter, {});
    if (h) h.resume();
  }
  auto wait() {
    struct Awaiter {
      Gate* gate;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }
};

class FakeFilePicker final : public FilePicker {
 public:
  struct Call {
    QString title;
    QString filterLabel;
    QStringList extensions;
  };

  // What the next panels answer: a path, or nothing (the user cancelled).
  std::optional<QString> answer;
  // When set, a panel stays open until release().
  bool hold = false;
  QList<Call> calls;

  bool open() const { return _gate.waiting(); }
  void release() { _gate.open(); }

  QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString title, QString filterLabel,
                                               QStringList extensions) override {
    calls.append({title, filterLabel, extensions});
    if (hold) co_await _gate.wait();
    const std::optional<QString> chosen = answer;
    co_return chosen;
  }

 private:
  Gate _gate;
};

class FakeCameraSession final : public CameraScanSession {
 public:
  FakeCameraSession(QWidget* previewParent, bool* alive) : _alive(alive) {
    _preview = new QLabel(QStringLiteral("fake camera"), previewParent);
    _preview->setObjectName(QStringLiteral("fake_camera_preview"));
    *_alive = true;
  }
  ~FakeCameraSession() override { *_alive = false; }
  QWidget* preview() override { return _preview; }
  CameraState state() const override { return CameraState::Running; }
  void report(QList<std::optional<QString>> values) { emit detected(std::move(values)); }

 private:
  QPointer<QLabel> _preview;
  bool* _alive;
};

class FakeCamera final : public CameraBarcodeScanner {
 public:
  std::unique_ptr<CameraScanSession> start(QWidget* previewParent) override {
    ++starts;
    auto session = std::make_unique<FakeCameraSession>(previewParent, &running);
    current = session.get();
    return session;
  }
  // The live session, or null once it was stopped.
  FakeCameraSession* session() const { return running ? current : nullptr; }

  int starts = 0;
  bool running = false;

 private:
  FakeCameraSession* current = nullptr;
};

}  // namespace gorv::app::test
