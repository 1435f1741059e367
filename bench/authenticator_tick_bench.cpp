// The authenticator page's one-second tick with 200 TOTP entries, against
// the real core: the list read from the core (on the UI thread), the records
// read, every card updated and the visible ones repainted. The figure is the
// UI thread's CPU time for one tick; each tick waits for the next wall-clock
// second first, so every tick brings new seconds-left (and now and then new
// codes) to every card.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "screens/authenticator/authenticator_view.h"
#include "state/vault_controller.h"
#include "support/async.h"
#include "support/controller_manual_timings.h"
#include "support/memory_secret_store.h"
#include "support/test_daemon.h"

namespace {

using nlohmann::json;
using namespace gorv::app;

constexpr int kEntries = 200;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void waitForNextSecond() {
  const auto now = std::chrono::system_clock::now();
  const auto next = std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(20);
  std::this_thread::sleep_until(next);
}

struct World {
  QTemporaryDir home;
  gorv::app::test::TestDaemon daemon;
  std::shared_ptr<gorv::app::test::ManualTimings> timings = std::make_shared<gorv::app::test::ManualTimings>();
  std::unique_ptr<VaultController> controller;
  std::unique_ptr<QWidget> window;

  World() {
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(home.path() + "/.holdmere");
    QFile prefs(home.path() + "/.holdmere/holdmere_prefs.json");
    if (prefs.open(QIODevice::WriteOnly)) {
      prefs.write(QByteArray::fromStdString(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump()));
    }
    prefs.close();
    ControllerOptions options;
    options.coreLibraryPath = GORV_FFI_PATH;
    options.secretStore = std::make_unique<gorv::app::test::MemorySecretStore>(
        std::make_shared<gorv::app::test::MemorySecretStoreState>());
    options.timings = timings;
    // The daemon's poll shares the clock; kept out of the ticks measured.
    options.durations.daemonPollMs = 1 << 30;
    controller = std::make_unique<VaultController>(std::move(options));
    gorv::app::test::runTask(controller->initialize());
    if (!gorv::app::test::runTask(controller->initAccount("bench@example.com", "Quiet-Harbor-Lantern-42!", false))) {
      throw std::runtime_error("account: " + controller->errorMessage().value_or("").toStdString());
    }
    QList<json> entries;
    for (int i = 0; i < kEntries; ++i) {
      const bool eight = i % 5 == 0;
      entries.push_back(json{{"title", "Service " + std::to_string(i)},
                             {"issuer", "Service " + std::to_string(i)},
                             {"account", "user" + std::to_string(i) + "@example.com"},
                             {"secret_b32", "JBSWY3DPEHPK3PXP"},
                             {"digits", eight ? 8 : 6},
                             {"period", 30},
                             {"algorithm", eight ? "SHA256" : "SHA1"}});
    }
    gorv::app::test::runTask(controller->addTotpEntries(entries));
    if (controller->totpItems().size() != kEntries) throw std::runtime_error("entries were not stored");

    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new AuthenticatorView(AppServices{.controller = controller.get()}));
    window->resize(1180, 760);
    window->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  ~World() {
    window.reset();
    controller.reset();
  }
};

void BM_AuthenticatorTick200Entries(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    waitForNextSecond();
    const double start = threadCpuSeconds();
    world.timings->advance(1000);
    QCoreApplication::processEvents();  // the repaint of what changed
    state.SetIterationTime(threadCpuSeconds() - start);
  }
  state.counters["entries"] = kEntries;
}
BENCHMARK(BM_AuthenticatorTick200Entries)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The share of the tick that is not the page's: the core's list and the
// controller's reading of it, with no page listening.
void BM_RefreshTotpItems200WithoutPage(benchmark::State& state) {
  World world;
  world.window.reset();
  for (auto _ : state) {
    const double start = threadCpuSeconds();
    gorv::app::test::runTask(world.controller->refreshTotpItems());
    state.SetIterationTime(threadCpuSeconds() - start);
  }
  state.counters["entries"] = kEntries;
}
BENCHMARK(BM_RefreshTotpItems200WithoutPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QByteArray savedHome = qgetenv("HOME");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qputenv("HOME", savedHome);
  return 0;
}
