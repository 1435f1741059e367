// The sync and migration page driven as a user drives it: a 10,000-item
// Bitwarden import from its button (plain and password-protected, and a plain
// file picked, previewed and imported), a sync
// round of 1,000 changed items from the sync button against the loopback test
// relay, and the resident memory with 10,000 items after a sync. Each timed
// figure also reports the longest gap between two event-loop ticks while it
// ran (max_ui_stall_ms): how long the window could not repaint or take input.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "screens/sync/sync_migration_view.h"
#include "support/async.h"
#include "support/real_core_device.h"
#include "bitwarden_export.h"
#include "support/test_relay.h"
#include "widgets/panels.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace gorv::app;

constexpr int kImportItems = 10000;
// Used twice: to encrypt the export and as the text typed into the page's password field. The two
// must agree or the import cannot decrypt.
constexpr const char* kExportPassword = "correct horse battery";

// ---- export files ----------------------------------------------------------------

std::string base64(const std::vector<unsigned char>& bytes) {
  // Four characters for every started group of three bytes: 16 bytes give 24 characters, 32 give
  // 44. EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator
  // and is not part of the returned length.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<unsigned char> hmacSha256(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data) {
  // An HMAC-SHA256 tag is exactly 32 bytes, so the buffer is sized up front and the reported
  // length is not needed.
  std::vector<unsigned char> out(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

// HKDF-Expand to 32 bytes: one HMAC block.
std::vector<unsigned char> hkdfExpand(const std::vector<unsigned char>& prk, const std::string& info) {
  std::vector<unsigned char> block(info.begin(), info.end());
  // The block counter that HKDF appends after the info text. SHA-256 yields 32 bytes per block, so
  // the first block is the whole key; a longer key would need more blocks, each chained to the one
  // before.
  block.push_back(1);
  return hmacSha256(prk, block);
}

// Encrypts with AES-256-CBC under enc, then authenticates under mac, and joins the parts as
// "2.iv|ciphertext|tag", each in base64. A new random IV is drawn for each call, so the same text
// gives a different result every time.
std::string cipherString(const std::vector<unsigned char>& enc, const std::vector<unsigned char>& mac,
                         const std::string& plaintext) {
  std::vector<unsigned char> iv(16);
  RAND_bytes(iv.data(), 16);
  // CBC padding adds 1 to 16 bytes, so 32 spare bytes are enough. A 36-byte text becomes 48 bytes:
  // the update writes 32, the final call the last 16, and the resize below cuts the buffer from 68
  // to 48.
  std::vector<unsigned char> ct(plaintext.size() + 32);
  int len1 = 0, len2 = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, enc.data(), iv.data());
  EVP_EncryptUpdate(ctx, ct.data(), &len1, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, ct.data() + len1, &len2);
  EVP_CIPHER_CTX_free(ctx);
  ct.resize(static_cast<size_t>(len1 + len2));
  // The tag covers the IV followed by the raw ciphertext, not their base64 forms. A reader has to
  // rebuild the same byte order to verify it.
  std::vector<unsigned char> signedPart = iv;
  signedPart.insert(signedPart.end(), ct.begin(), ct.end());
  return "2." + base64(iv) + "|" + base64(ct) + "|" + base64(hmacSha256(mac, signedPart));
}

// A password-protected export with the PBKDF2 cost Bitwarden uses by default.
std::string protectedExport(const std::string& inner) {
  const std::string salt = "q3xN0C9vHcKtY2lRZ8m1Ww==";
  const int iterations = 600000;
  std::vector<unsigned char> master(32);
  // The salt goes in as its 24 text characters, not as the bytes they would decode to. The same
  // text is written to the document, so the importer derives the same master key.
  PKCS5_PBKDF2_HMAC(kExportPassword, static_cast<int>(std::char_traits<char>::length(kExportPassword)),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), 32, master.data());
  // The master key is never used directly: two independent keys are expanded from it, one for
  // encryption and one for the tag. Both encrypted fields below share this pair.
  const auto enc = hkdfExpand(master, "enc");
  const auto mac = hkdfExpand(master, "mac");
  ordered_json doc = ordered_json::object();
  doc["encrypted"] = true;
  doc["passwordProtected"] = true;
  doc["salt"] = salt;
  doc["kdfType"] = 0;
  doc["kdfIterations"] = iterations;
  doc["encKeyValidation_DO_NOT_EDIT"] = cipherString(enc, mac, "6f1f3c3a-9b5e-4c43-a0c4-5f1c2b9d7e10");
  doc["data"] = cipherString(enc, mac, inner);
  return doc.dump();
}

// ---- the event loop's pulse ------------------------------------------------------

// Ticks as often as the event loop lets it and keeps the longest gap.
class LoopPulse {
 public:
  // With an idle loop the gap is about the 1 ms interval, which is the floor of the figure. The
  // handler holds a pointer to this object, and the connection ends with the timer it owns.
  LoopPulse() {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const qint64 now = _clock.nsecsElapsed();
      // Ticks at 1, 2, 250 and 251 ms leave a longest gap of 248 ms.
      _longest = std::max(_longest, now - _last);
      _last = now;
    });
  }
  // Resets everything, so a gap from an earlier use does not carry over. With the last tick set to
  // 0, the wait from start to the first tick counts as a gap too.
  void start() {
    _clock.start();
    _last = 0;
    _longest = 0;
    _timer.start();
  }
  double stop() {
    _timer.stop();
    // The stretch since the last tick has had no tick to record it. With the last tick at 40 ms
    // and a stop at 90 ms, this adds the gap of 50 ms; the result is converted from nanoseconds to
    // milliseconds.
    _longest = std::max(_longest, _clock.nsecsElapsed() - _last);
    return static_cast<double>(_longest) / 1e6;
  }

 private:
  QTimer _timer;
  QElapsedTimer _clock;
  qint64 _last = 0;
  qint64 _longest = 0;
};

// Spins the event loop until done() holds.
void spinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    // Handles pending events for up to about 5 ms and returns without waiting for new ones, so
    // done() is asked again soon. A single handler that runs longer is not cut short, and that is
    // the stall LoopPulse sees.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // After two minutes the wait gives up with an exception, so a page that never reaches the
    // expected state cannot hang the run. The limit is only checked between passes.
    if (limit.elapsed() > 120000) throw std::runtime_error("the page did not finish");
  }
}

// The page keeps a pointer to the controller, so the controller must outlive it; callers declare
// the device first and the page after it. Events are processed once after showing, which keeps
// that first work out of the timed part.
std::unique_ptr<SyncMigrationView> showPage(VaultController& c) {
  auto page = std::make_unique<SyncMigrationView>(AppServices{.controller = &c});
  page->resize(900, 1000);
  page->show();
  QCoreApplication::processEvents();
  return page;
}

// ---- import from the page ----------------------------------------------------------

void importFromThePage(benchmark::State& state, bool withPassword) {
  const std::string plain = gorv::bench::plainBitwardenExport(kImportItems, 10);
  // The export is built and encrypted once, before the loop, so the key derivation done here is
  // not in the figure. The one the importer has to do is.
  const std::string content = withPassword ? protectedExport(plain) : plain;
  double stall = 0;
  for (auto _ : state) {
    // Each round starts with a new home and a new account, so the count checked at the end can
    // only come from this round's import.
    gorv::app::test::HomeGuard home;
    gorv::app::test::RealCoreDevice device;
    VaultController& c = device.createLocal(QStringLiteral("bench@example.com"));
    auto page = showPage(c);
    page->selectTab(1);
    // The text is put in the field before the clock starts, and the events it causes are processed
    // below. Only the import itself is timed here, unlike the file benchmark, where filling the
    // field is part of the measured road.
    page->findChild<QPlainTextEdit*>(QStringLiteral("bw_content_field"))->setPlainText(QString::fromStdString(content));
    if (withPassword) page->findChild<QLineEdit*>(QStringLiteral("bw_password_field"))->setText(QString::fromLatin1(kExportPassword));
    auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("bw_content_field"));
    QCoreApplication::processEvents();

    LoopPulse pulse;
    pulse.start();
    const auto t0 = std::chrono::steady_clock::now();
    page->findChild<QPushButton*>(QStringLiteral("bw_import_btn"))->click();
    // Two signs are needed: the controller is idle, and the page has cleared the field, which
    // still held the export at the click. An idle controller alone would not prove that the import
    // had run.
    spinUntil([&] { return !c.busy() && field->toPlainText().isEmpty(); });
    // Read before the pulse is stopped and before the items are counted, so neither adds to the
    // time.
    const auto t1 = std::chrono::steady_clock::now();
    // Keeps the worst stall over all rounds, not the average: rounds of 30, 80 and 45 ms report
    // 80.
    stall = std::max(stall, pulse.stop());
    // Hands over the time in seconds. It is used because these benchmarks are registered with
    // UseManualTime, which leaves the setup of each round out of the figure.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (c.allItems().size() != kImportItems) state.SkipWithError("not every item arrived");
  }
  state.counters["items"] = kImportItems;
  state.counters["max_ui_stall_ms"] = stall;
}

void BM_BitwardenImport10kFromPage(benchmark::State& state) { importFromThePage(state, false); }

class OneFilePicker final : public FilePicker {
 public:
  explicit OneFilePicker(QString path) : _path(std::move(path)) {}
  // Answers at once with the fixed path and ignores the dialog's arguments, so no window opens and
  // no time is spent waiting for a choice.
  QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString, QString, QStringList) override {
    std::optional<QString> picked = _path;
    co_return picked;
  }

 private:
  QString _path;
};

// The whole road of a file: picked, read into the content field, previewed,
// then imported.
void BM_BitwardenPickPreviewImport10kFromPage(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("export.json"));
  {
    // The inner scope closes the file, which flushes it to disk, before any page reads it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the export");
    // Written again with two-space indentation, which puts each field on a line of its own and
    // gives the content field a great many lines to take in.
    f.write(QByteArray::fromStdString(json::parse(gorv::bench::plainBitwardenExport(kImportItems, 10)).dump(2)));
  }
  // Lives outside the loop because each round's page receives only a pointer to it.
  OneFilePicker picker(path);
  double stall = 0;
  for (auto _ : state) {
    gorv::app::test::HomeGuard home;
    gorv::app::test::RealCoreDevice device;
    VaultController& c = device.createLocal(QStringLiteral("bench@example.com"));
    // Built here and not with showPage, which passes no file picker.
    auto page = std::make_unique<SyncMigrationView>(AppServices{.controller = &c, .filePicker = &picker});
    page->resize(900, 1000);
    page->show();
    page->selectTab(1);
    QCoreApplication::processEvents();
    auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("bw_content_field"));
    auto* summary = page->findChild<NoticePanel*>(QStringLiteral("bw_preview_summary"));

    LoopPulse pulse;
    pulse.start();
    const auto t0 = std::chrono::steady_clock::now();
    page->findChild<QPushButton*>(QStringLiteral("bw_pick_file_btn"))->click();
    // The summary is filled only when there is a preview to show, so text in it means that the
    // file has been picked, read and parsed.
    spinUntil([&] { return !summary->text().isEmpty(); });
    // The user reads the preview before importing: the loop ticks again, so
    // the two steps' stalls are measured apart.
    QElapsedTimer reading;
    // These 20 ms are inside the timed stretch, so each reported time includes them. Without the
    // pause, a 60 ms stall from the preview followed directly by an 80 ms one from the import
    // could read as a single gap of 140 ms.
    reading.start();
    spinUntil([&] { return reading.elapsed() >= 20; });
    page->findChild<QPushButton*>(QStringLiteral("bw_import_btn"))->click();
    spinUntil([&] { return !c.busy() && field->toPlainText().isEmpty(); });
    const auto t1 = std::chrono::steady_clock::now();
    stall = std::max(stall, pulse.stop());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (c.allItems().size() != kImportItems) state.SkipWithError("not every item arrived");
  }
  state.counters["items"] = kImportItems;
  state.counters["max_ui_stall_ms"] = stall;
}
void BM_ProtectedBitwardenImport10kFromPage(benchmark::State& state) { importFromThePage(state, true); }

// ---- sync from the button ----------------------------------------------------------

struct SyncedDevice {
  // Declared before the device so that it is destroyed after it: the device never outlives the
  // relay it talks to. Null when the relay runs elsewhere.
  std::unique_ptr<gorv::app::test::TestRelay> relay;
  gorv::app::test::RealCoreDevice device;
  // Position i holds the id of note i; changeAll relies on that order to rewrite each note under
  // its own number.
  std::vector<std::string> ids;
  int round = 0;

  // relayUrl: a relay elsewhere; empty: one in this process.
  SyncedDevice(int items, const QString& relayUrl = {}) {
    QString url = relayUrl;
    if (url.isEmpty()) {
      relay = std::make_unique<gorv::app::test::TestRelay>();
      // Has to be set before the registration below, which would otherwise need an address to be
      // confirmed.
      relay->setEmailVerificationRequired(false);
      url = relay->baseUrl();
    }
    VaultController& c = device.registerOn(url, QStringLiteral("bench@example.com"));
    for (int i = 0; i < items; ++i) ids.push_back(put(std::nullopt, i));
    // Pushes the new items once, so a benchmark starts from an account already in step with the
    // relay and later rounds carry only what has changed since.
    gorv::app::test::runTask(c.syncNow());
    if (c.syncError()) throw std::runtime_error(c.syncError()->toStdString());
  }

  // Straight to the core, so no background round starts per item.
  std::string put(std::optional<std::string> id, int n) {
    ordered_json args = ordered_json::object();
    if (id) args["item_id"] = *id;
    // The round number is part of the text, so each changeAll produces new content: note 5 reads
    // "round 1 of note 5", then "round 2 of note 5". The title stays the same.
    args["payload"] = ordered_json{{"kind", "secure_note"},
                                   {"title", "note " + std::to_string(n)},
                                   {"markdown", "round " + std::to_string(round) + " of note " + std::to_string(n)}};
    const json reply = gorv::app::test::runTask(device.controller->backend()->call("put_item", std::move(args)));
    return reply.at("item_id").get<std::string>();
  }
  void changeAll() {
    // Raised before the writes; otherwise the first call would write the text the constructor
    // already stored.
    ++round;
    for (size_t i = 0; i < ids.size(); ++i) put(ids[i], static_cast<int>(i));
  }
};

void BM_SyncButton1000ChangedItems(benchmark::State& state) {
  gorv::app::test::HomeGuard home;
  // One account and one page serve all rounds, so each round after the first syncs on top of the
  // one before.
  SyncedDevice world(1000);
  VaultController& c = *world.device.controller;
  auto page = showPage(c);
  auto* button = page->findChild<QPushButton*>(QStringLiteral("sync_now_btn"));
  double stall = 0;
  for (auto _ : state) {
    world.changeAll();
    // The changes went past the controller straight to the core, so its status is refreshed before
    // the click. Both steps come before the clock starts.
    gorv::app::test::runTask(c.refreshSyncStatus());
    LoopPulse pulse;
    pulse.start();
    const auto t0 = std::chrono::steady_clock::now();
    button->click();
    // The round is over when the controller has stopped syncing and the page has enabled its
    // button again, so the next click cannot fall on a disabled button.
    spinUntil([&] { return !c.syncing() && button->isEnabled(); });
    const auto t1 = std::chrono::steady_clock::now();
    stall = std::max(stall, pulse.stop());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (c.syncError()) state.SkipWithError(c.syncError()->toStdString().c_str());
    // Zero items left to push shows that the round really carried all 1,000 changes.
    if (c.syncStatus().dirtyCount != 0) state.SkipWithError("items left dirty");
  }
  state.counters["items"] = 1000;
  state.counters["max_ui_stall_ms"] = stall;
}

// ---- memory ------------------------------------------------------------------------

// The relay for the memory figure runs in a process of its own, as a real
// relay does: its copy of the 10,000 records is not the app's memory.
QString g_outOfProcessRelay;

// Forks a child that runs the relay and sends its address back through a pipe. The parent waits
// for that one message, so the address is known before main goes on.
void startOutOfProcessRelay() {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    close(fds[0]);
    // The child waits forever and nobody stops it, so the kernel is asked to send it SIGTERM when
    // its parent dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    gorv::app::test::TestRelay relay;
    relay.setEmailVerificationRequired(false);
    const std::string url = relay.baseUrl().toStdString() + "\n";
    // Leaves without running exit handlers or flushing buffers copied from the parent. The parent
    // then reads end of file and keeps the address empty.
    if (write(fds[1], url.data(), url.size()) < 0) _exit(1);
    close(fds[1]);
    // The relay object must stay alive while the parent uses it. pause returns after a handled
    // signal, hence the loop.
    for (;;) pause();
  }
  // The parent's copy of the write end must be closed before reading. If it stayed open, a child
  // that died early would never produce an end of file and the read would block for good.
  close(fds[1]);
  char buffer[128] = {};
  const ssize_t n = read(fds[0], buffer, sizeof(buffer) - 1);
  close(fds[0]);
  if (n > 0) g_outOfProcessRelay = QString::fromLatin1(buffer, static_cast<int>(n)).trimmed();
}

double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The kernel gives this value in kB: "VmRSS:  123456 kB" is cut to 123456, and divided by 1024
    // that is 120.5625 MiB. A result of -1 means the figure could not be read.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

// Run first, in a process that has done nothing else yet: the figure is the
// whole app process (app and core, the page shown) with 10,000 items after a
// sync round from the page's button.
void BM_ResidentMemory10kAfterSync(benchmark::State& state) {
  double rss = 0;
  for (auto _ : state) {
    gorv::app::test::HomeGuard home;
    // This marks the run as failed but does not leave the function. An empty address makes the
    // device start a relay in this process, and the error keeps that larger figure out of the
    // results.
    if (g_outOfProcessRelay.isEmpty()) state.SkipWithError("the relay process did not start");
    SyncedDevice world(kImportItems, g_outOfProcessRelay);
    VaultController& c = *world.device.controller;
    auto page = showPage(c);
    auto* button = page->findChild<QPushButton*>(QStringLiteral("sync_now_btn"));
    // The constructor has already synced everything, so this round from the button has no local
    // changes to push.
    button->click();
    spinUntil([&] { return !c.syncing() && button->isEnabled(); });
    if (c.allItems().size() != kImportItems) state.SkipWithError("items missing");
    // Read while the page and the device are still alive, as their memory is what is being
    // measured.
    rss = residentMiB();
  }
  state.counters["rss_MiB"] = rss;
}

// Benchmarks run in the order they are registered, so this line has to stay first: memory kept
// from an import would raise the figure.
BENCHMARK(BM_ResidentMemory10kAfterSync)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BitwardenImport10kFromPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BitwardenPickPreviewImport10kFromPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ProtectedBitwardenImport10kFromPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SyncButton1000ChangedItems)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so the fork copies nothing half-locked.
  startOutOfProcessRelay();
  // Must be set before the QApplication is built, which is when Qt chooses its platform; the pages
  // then need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt takes its own options out of argc and argv first, and the benchmark library reads what is
  // left.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
