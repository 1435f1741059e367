// One sync round of the app's controller against the loopback test relay,
// with 1,000 items changed since the last round (push, pull of the same
// records, apply, refresh).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/vault_controller.h"
#include "support/async.h"
#include "support/controller_manual_timings.h"
#include "support/memory_secret_store.h"
#include "support/test_daemon.h"
#include "support/test_relay.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace gorv::app;

// Runs a real controller against a relay and a daemon started in this process, with a temporary
// HOME. Building the World registers an account, stores the items and syncs once, so the timed
// rounds start from a synced state. Each iteration then rewrites all items with the clock stopped,
// times one syncNow, and stops the clock again to check that no error and no unsent item is left.
constexpr int kItems = 1000;

struct World {
  QTemporaryDir home;
  test::TestRelay relay;
  test::TestDaemon daemon;
  // Declared after the directory, relay and daemon, so it is destroyed before them and never
  // outlives what it talks to.
  std::unique_ptr<VaultController> controller;
  std::vector<std::string> ids;
  int round = 0;

  World() {
    relay.setEmailVerificationRequired(false);
    // HOME has to change before the controller exists, so that it works in the temporary directory
    // and finds the preferences written below, which name the test daemon.
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(home.path() + "/.holdmere");
    QFile prefs(home.path() + "/.holdmere/holdmere_prefs.json");
    if (prefs.open(QIODevice::WriteOnly)) prefs.write(QByteArray::fromStdString(json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump()));
    prefs.close();
    ControllerOptions options;
    options.coreLibraryPath = GORV_FFI_PATH;
    options.secretStore = std::make_unique<test::MemorySecretStore>(std::make_shared<test::MemorySecretStoreState>());
    options.timings = std::make_shared<test::ManualTimings>();
    controller = std::make_unique<VaultController>(std::move(options));
    test::runTask(controller->initialize());
    if (!test::runTask(controller->registerCloudAccount("bench@example.com", "Quiet-Harbor-Lantern-42!", relay.baseUrl(), false, ""))) {
      throw std::runtime_error("registration failed: " + controller->errorMessage().value_or("").toStdString());
    }
    // Ids are stored in the order of n, which lets changeAll rewrite note i under the id it was
    // given here.
    for (int i = 0; i < kItems; ++i) ids.push_back(put(std::nullopt, i));
    // Sends the newly created items now; otherwise the first timed round would carry creations
    // instead of changes.
    test::runTask(controller->syncNow());
    if (controller->syncError()) throw std::runtime_error(controller->syncError()->toStdString());
  }

  // Straight to the core, so no background round starts per item.
  std::string put(std::optional<std::string> id, int n) {
    ordered_json args = ordered_json::object();
    // Without an id the key is left out altogether and the core creates an item; with one, that
    // item is overwritten.
    if (id) args["item_id"] = *id;
    // The round number makes every rewrite differ from the one before: note 7 goes from "round 0
    // body of note 7" to "round 1 body of note 7".
    args["payload"] = ordered_json{{"kind", "secure_note"},
                                   {"title", "note " + std::to_string(n)},
                                   {"markdown", "round " + std::to_string(round) + " body of note " + std::to_string(n)}};
    const json reply = test::runTask(controller->backend()->call("put_item", std::move(args)));
    // at() throws when the reply has no item_id, so a failed write ends the run instead of
    // shrinking the workload.
    return reply.at("item_id").get<std::string>();
  }

  void changeAll() {
    ++round;
    for (int i = 0; i < kItems; ++i) put(ids[static_cast<size_t>(i)], i);
  }
};

void BM_SyncRoundWith1000ChangedItems(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    state.PauseTiming();
    world.changeAll();
    state.ResumeTiming();
    test::runTask(world.controller->syncNow());
    state.PauseTiming();
    if (world.controller->syncError()) state.SkipWithError(world.controller->syncError()->toStdString().c_str());
    // Items still dirty would mean that the round did less work than its time is reported for.
    if (world.controller->syncStatus().dirtyCount != 0) state.SkipWithError("items left dirty");
    state.ResumeTiming();
  }
  state.counters["items"] = kItems;
}
// The count is fixed because the library would otherwise choose it from the timed part alone,
// while each iteration also pays for 1,000 untimed writes.
BENCHMARK(BM_SyncRoundWith1000ChangedItems)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the application object is constructed, so it must be set first for the run
  // to work without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // World changes HOME for the whole process, so the value is kept here and put back at the end.
  const QByteArray savedHome = qgetenv("HOME");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qputenv("HOME", savedHome);
  return 0;
}
