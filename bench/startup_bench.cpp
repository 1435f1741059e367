// Start-up of the app in a fresh process, as the launcher does it, until the
// unlock screen of an existing vault has been painted: the Qt application,
// the window, the core library loaded and the vault opened, the status read,
// the daemon polled (a closed port here). No key is derived on this path.
// Each iteration starts one child process; the parent times it from the
// spawn to the child's report, and the child reports its resident memory at
// that moment.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/platform_registry.h"
#include "runner/launcher.h"
#include "screens/root/gorv_app.h"
#include "screens/unlock/unlock_screen.h"
#include "state/vault_controller.h"
#include "support/async.h"
#include "support/memory_secret_store.h"

namespace {

using namespace gorv::app;

constexpr const char* kChildFlag = "--startup-child";

long residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

// Reports once the first paint of the unlock screen (or of a widget inside
// it) has gone through.
class FirstUnlockPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!_done && event->type() == QEvent::Paint) {
      for (QObject* o = watched; o != nullptr; o = o->parent()) {
        if (qobject_cast<UnlockScreen*>(o) != nullptr) {
          _done = true;
          // Printed after this paint has finished.
          QTimer::singleShot(0, [] {
            std::printf("shown %ld\n", residentKiB());
            std::fflush(stdout);
            QCoreApplication::quit();
          });
          break;
        }
      }
    }
    return false;
  }

 private:
  bool _done = false;
};

int runChild(int argc, char** argv) {
  QApplication app(argc, argv);
  gorv::launcher::configureApplication(app);
  FirstUnlockPaint watcher;
  app.installEventFilter(&watcher);
  QMainWindow window;
  gorv::launcher::setUpMainWindow(window, [](QMainWindow& w) {
    PlatformRegistry registry;
    registerPlatformPlugins(registry);
    GorvAppOptions options;
    // The build's core; the launcher finds the installed one beside it.
    options.controller.coreLibraryPath = GORV_FFI_PATH;
    // The set-up screen probes this on its first frame: never the outside network.
    options.controller.hostedRelayUrl = QStringLiteral("http://127.0.0.1:9");
    w.setCentralWidget(new GorvApp(std::move(registry), std::move(options), &w));
  });
  window.show();
  return QApplication::exec();
}

// A HOME holding one vault with an account, and a daemon address nobody
// listens on.
struct World {
  QTemporaryDir home;
  World() {
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(home.path() + QStringLiteral("/.holdmere"));
    QFile prefs(home.path() + QStringLiteral("/.holdmere/holdmere_prefs.json"));
    if (prefs.open(QIODevice::WriteOnly)) prefs.write(R"({"daemon_url":"http://127.0.0.1:9"})");
    prefs.close();
    {
      ControllerOptions options;
      options.coreLibraryPath = GORV_FFI_PATH;
      options.secretStore = std::make_unique<test::MemorySecretStore>(std::make_shared<test::MemorySecretStoreState>());
      VaultController controller(std::move(options));
      test::runTask(controller.initialize());
      if (!test::runTask(controller.initAccount(QStringLiteral("bench@example.com"),
                                                 QStringLiteral("Quiet-Harbor-Lantern-42!"), false))) {
        throw std::runtime_error("account creation failed");
      }
    }
    qputenv("HOME", saved);
  }
};

void BM_StartupToUnlockScreenFreshProcess(benchmark::State& state) {
  static World world;
  double rssMiB = 0;
  for (auto _ : state) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), world.home.path());
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = std::chrono::steady_clock::now();
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
    QByteArray line;
    while (!line.contains('\n') && child.waitForReadyRead(30000)) line += child.readAllStandardOutput();
    const auto end = std::chrono::steady_clock::now();
    child.waitForFinished(30000);
    if (!line.startsWith("shown ")) {
      state.SkipWithError("the child did not show the unlock screen");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    rssMiB = line.mid(6).trimmed().toLong() / 1024.0;
  }
  state.counters["rss_MiB"] = rssMiB;
}
BENCHMARK(BM_StartupToUnlockScreenFreshProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return runChild(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
