#include "state/controller_timings.h"

#include <QObject>
#include <QTimer>

namespace gorv::app {

namespace {

class QtTimer final : public ControllerTimer {
 public:
  QtTimer(int ms, bool repeat, std::function<void()> callback) : _timer(new QTimer) {
    _timer->setSingleShot(!repeat);
    _timer->setInterval(ms);
    QObject::connect(_timer, &QTimer::timeout, _timer, [this, repeat, cb = std::move(callback)] {
      if (!repeat) _fired = true;
      cb();
    });
    _timer->start();
  }
  // The callback may drop this handle while its own timeout is being
  // delivered; the QTimer goes later, once the event loop is back.
  ~QtTimer() override {
    _timer->stop();
    _timer->disconnect();
    _timer->deleteLater();
  }
  bool active() const override { return !_fired; }

 private:
  QTimer* _timer;
  bool _fired = false;
};

class QtTimings final : public ControllerTimings {
 public:
  std::unique_ptr<ControllerTimer> singleShot(int ms, std::function<void()> fire) override {
    return std::make_unique<QtTimer>(ms, false, std::move(fire));
  }
  std::unique_ptr<ControllerTimer> periodic(int ms, std::function<void()> tick) override {
    return std::make_unique<QtTimer>(ms, true, std::move(tick));
  }
};

}  // namespace

std::shared_ptr<ControllerTimings> makeQtTimings() { return std::make_shared<QtTimings>(); }

}  // namespace gorv::app
