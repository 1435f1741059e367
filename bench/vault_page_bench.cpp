// The vault page with 10,000 items, driven as a user drives it: one character
// typed into the search field until the list shows the result (the core's
// list_items included), the list model filled with 10,000 summaries, and the
// resident memory of the whole app process with the page shown.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "models/item_list_model.h"
#include "screens/vault/vault_view.h"
#include "support/async.h"
#include "support/real_core_device.h"
#include "bitwarden_export.h"

namespace {

using namespace gorv::app;

constexpr int kItems = 10000;

double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

// One unlocked vault of 10,000 logins with the page shown, wide, as the shell
// shows it; built once and shared by the benchmarks of this process.
struct World {
  gorv::app::test::HomeGuard home;
  gorv::app::test::RealCoreDevice device;
  std::unique_ptr<VaultView> page;

  World() {
    VaultController& c = device.createLocal(QStringLiteral("bench@example.com"));
    gorv::app::test::runTask(c.importBitwarden(QString::fromStdString(gorv::bench::plainBitwardenExport(kItems)), QString()));
    if (c.allItems().size() != kItems) throw std::runtime_error("the import did not bring 10,000 items");
    page = std::make_unique<VaultView>(AppServices{.controller = &c});
    page->resize(1100, 800);
    page->show();
    QCoreApplication::processEvents();
  }
  QLineEdit* search() const { return page->findChild<QLineEdit*>(QStringLiteral("vault_search_field")); }
  QListView* list() const { return page->findChild<QListView*>(QStringLiteral("vault_item_list")); }
};

World& world() {
  static World* w = new World;  // lives to the end of the process, as the app's page does
  return *w;
}

// Run first, in a process that has done nothing else yet: the whole app
// process (app and core) with 10,000 items unlocked and the page shown.
void BM_ResidentMemory10kShown(benchmark::State& state) {
  double rss = 0;
  for (auto _ : state) {
    world();
    QCoreApplication::processEvents();
    rss = residentMiB();
  }
  state.counters["rss_MiB"] = rss;
}

// From `start`, one typed character until the list has the result and has
// been painted; Backspace (not timed) goes back to the start.
void typeOneCharacter(benchmark::State& state, const QString& start, char typed) {
  World& w = world();
  QLineEdit* search = w.search();
  search->setFocus();
  search->setText(start);
  search->setCursorPosition(static_cast<int>(start.size()));
  QCoreApplication::processEvents();
  int shown = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // What a key press does to the field: the same edit and signals.
    search->insert(QString(QLatin1Char(typed)));
    w.list()->viewport()->repaint();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    shown = w.list()->model()->rowCount();
    search->backspace();
    QCoreApplication::processEvents();
  }
  state.counters["rows_shown"] = shown;
}

// The first character: most of the list goes.
void BM_SearchFirstCharacter10k(benchmark::State& state) { typeOneCharacter(state, QString(), '7'); }
// A character more on a narrow search.
void BM_SearchNextCharacter10k(benchmark::State& state) { typeOneCharacter(state, QStringLiteral("site 12"), '3'); }

void BM_FillListModel10k(benchmark::State& state) {
  const QList<ItemSummary> items = world().device.controller->allItems();
  QListView view;
  view.resize(340, 700);
  view.setUniformItemSizes(true);
  view.show();
  for (auto _ : state) {
    auto model = std::make_unique<ItemListModel>();
    view.setModel(model.get());
    const auto t0 = std::chrono::steady_clock::now();
    model->setItems(items);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    view.setModel(nullptr);
  }
}

BENCHMARK(BM_ResidentMemory10kShown)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchFirstCharacter10k)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SearchNextCharacter10k)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FillListModel10k)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
