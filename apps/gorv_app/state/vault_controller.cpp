#include "state/vault_controller.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSaveFile>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "models/record_list_reply.h"
#include "state/controller_json.h"
#include "state/device_identity.h"

namespace gorv::app {

ControllerException::ControllerException(const QString& message)
    : std::runtime_error(("Exception: " + message).toStdString()), _message(message) {}

QString failureText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString failureText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return failureText(ex);
  } catch (...) {
    return QStringLiteral("Exception: unknown failure");
  }
}

namespace {

// Where the platform keeps per-user application data: on Linux the XDG data
// folder under the home folder the password database names. HOME is not
// consulted here; this is exactly the case where it is unset or empty.
QString platformApplicationSupportDir() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    throw ControllerException(QStringLiteral("无法确定本机数据目录"));
  }
  return QString::fromLocal8Bit(found->pw_dir) + QStringLiteral("/.local/share/holdmere");
}

// Marks a clipboard copy as a secret so clipboard managers and history tools
// leave it out.
constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

}  // namespace

VaultController::VaultController(ControllerOptions options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _timings(_options.timings ? _options.timings : makeQtTimings()),
      _keyStorage(_options.secretStore ? std::move(_options.secretStore) : makeKeychainBackend()),
      _httpClient(new HttpClient(this)),
      _daemonUrl(QString::fromLatin1(kDefaultDaemonUrl)) {
  if (!_options.screenCapture) _options.screenCapture = makeScreenRegionCapture();
  if (_options.hostedRelayUrl.isEmpty()) _options.hostedRelayUrl = QString::fromUtf8(kHostedRelayUrl);
}

VaultController::~VaultController() { dispose(); }

void VaultController::_setBusy(bool busy) {
  _busy = busy;
  _notify();
  // Said when the operation that tried to remember the key has ended, after
  // its own toast, so the one line the user sees is not replaced at once.
  if (!busy && _secretKeyNotSaved) {
    _secretKeyNotSaved = false;
    showToast(QString::fromUtf8(kSecretKeyNotSavedToast));
  }
}

void VaultController::_startBusy() {
  _errorMessage.reset();
  _setBusy(true);
}

FfiGorvBackend& VaultController::_requireCore() {
  if (_backend == nullptr) throw ControllerException(QStringLiteral("本地加密库尚未打开"));
  return *_backend;
}

QCoro::Task<nlohmann::json> VaultController::_call(std::string command, nlohmann::ordered_json args) {
  FfiGorvBackend& core = _requireCore();
  co_return co_await core.call(std::move(command), std::move(args));
}

// ---- files -----------------------------------------------------------------

QString VaultController::_resolveStorageDir() const {
  const QString home = qEnvironmentVariable("HOME");
  QString dir;
  if (!home.isEmpty()) {
    dir = home + QStringLiteral("/.holdmere");
  } else {
    dir = _options.applicationSupportDir ? _options.applicationSupportDir() : platformApplicationSupportDir();
  }
  if (!QFileInfo::exists(dir)) {
    // Made here for the vault, so owner-only like the vault file in it; the
    // core leaves folders that already exist as it finds them.
    QDir().mkpath(QFileInfo(dir).absolutePath());
    QDir().mkdir(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return dir;
}

QString VaultController::_resolveDbPath() const { return _resolveStorageDir() + QStringLiteral("/holdmere.db"); }

QString VaultController::_prefsFile() const { return _resolveStorageDir() + QStringLiteral("/holdmere_prefs.json"); }

QCoro::Task<> VaultController::_loadPrefs() {
  try {
    const std::optional<QString> saved = co_await _keyStorage.read();
    if (saved && !saved->isEmpty()) _savedSecretKey = saved;

    QFile file(_prefsFile());
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) co_return;
    const QByteArray bytes = file.readAll();
    file.close();
    const nlohmann::json prefs = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!prefs.is_object()) co_return;

    if (const auto it = prefs.find("daemon_url"); it != prefs.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      _daemonUrl = QString::fromStdString(it->get<std::string>());
    }
    if (const auto it = prefs.find("saved_secret_key"); it != prefs.end() && it->is_string()) {
      const QString legacy = QString::fromStdString(it->get<std::string>()).trimmed();
      if (!legacy.isEmpty()) {
        // An old release kept the key in this file in the clear: move it into
        // the secure store (unless one is there already) and drop it here.
        if (!_savedSecretKey || _savedSecretKey->isEmpty()) co_await _persistSecretKey(legacy);
        _savePrefs();
      }
    }
  } catch (...) {
  }
}

void VaultController::_savePrefs() {
  try {
    const nlohmann::ordered_json prefs{{"daemon_url", _daemonUrl.toStdString()}};
    const std::string text = prefs.dump();
    QSaveFile file(_prefsFile());
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.commit();
  } catch (...) {
  }
}

QCoro::Task<> VaultController::_persistSecretKey(std::optional<QString> secretKey) {
  const QString key = secretKey.value_or(QString()).trimmed();
  if (!key.isEmpty()) {
    // The key stays known for this session either way (a legacy key moved
    // out of the preferences file exists nowhere else); the user is told
    // that it will have to be typed again next time.
    if (!co_await _keyStorage.write(key)) _secretKeyNotSaved = true;
    _savedSecretKey = key;
  } else {
    co_await _keyStorage.remove();
    _savedSecretKey.reset();
  }
}

// ---- start-up and refreshes --------------------------------------------------

QCoro::Task<> VaultController::initialize() {
  _setBusy(true);
  std::exception_ptr failure;
  try {
    const QString dbPath = _resolveDbPath();
    co_await _loadPrefs();
    _backend = _options.coreLibraryPath.empty()
                   ? std::make_unique<FfiGorvBackend>(dbPath)
                   : std::make_unique<FfiGorvBackend>(dbPath, _options.coreLibraryPath);
    co_await refreshStatus();
    _startDaemonPolling();
    co_await refreshDaemon();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _errorMessage = failureText(failure);
  _setBusy(false);
}

QCoro::Task<> VaultController::refreshStatus() {
  if (_backend != nullptr) {
    _status = VaultStatus::fromJson(co_await _call("status"));
    co_await refreshSyncStatus();
    if (_status.unlocked) {
      co_await _reloadItems();
      co_await refreshTotpItems();
    }
  }
  _notify();
}

QCoro::Task<> VaultController::refreshSyncStatus() {
  if (_backend == nullptr) co_return;
  try {
    _syncStatus = SyncStatusInfo::fromJson(co_await _call("sync_status"));
  } catch (...) {
    // The sync panel keeps showing the last known state.
  }
}

QCoro::Task<QList<ItemSummary>> VaultController::_listItems(QString query, QString kind, bool offUiThread) {
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  if (!query.isEmpty()) args["query"] = query.toStdString();
  if (!kind.isEmpty()) args["kind"] = kind.toStdString();
  FfiGorvBackend& core = _requireCore();
  if (offUiThread) {
    std::function<QList<ItemSummary>(std::string_view)> read = readItemListReply;
    QCoro::Task<QList<ItemSummary>> listing =
        core.callAndReadOnWorker(std::string("list_items"), std::move(args), std::move(read));
    co_return co_await std::move(listing);
  }
  QCoro::Task<std::string> listing = core.callForReplyText(std::string("list_items"), std::move(args));
  const std::string reply = co_await std::move(listing);
  co_return readItemListReply(reply);
}

QCoro::Task<> VaultController::refreshItems(std::optional<QString> query, std::optional<QString> kind) {
  if (!_unlocked()) co_return;
  _itemQuery = query.value_or(QString());
  _itemKind = kind.value_or(QString());
  const bool unfiltered = _itemQuery.isEmpty() && _itemKind.isEmpty();
  const std::uint64_t listing = ++_itemsListing;
  const std::uint64_t allListing = unfiltered ? ++_allItemsListing : 0;
  // A filter change lists the matching items only; the vault's contents, and
  // so the unfiltered list, are what they were.
  QList<ItemSummary> listed = co_await _listItems(_itemQuery, _itemKind);
  if (listing != _itemsListing) co_return;
  _items = std::move(listed);
  if (unfiltered && allListing == _allItemsListing) _allItems = _items;
  co_await _afterItemsListed();
}

QCoro::Task<> VaultController::_reloadItems(bool offUiThread) {
  if (!_unlocked()) co_return;
  // A listing started after this one (the user typing while this one is on
  // the worker) is the newer: the older result must not land over it.
  const std::uint64_t listing = ++_itemsListing;
  const std::uint64_t allListing = ++_allItemsListing;
  const QString query = _itemQuery;
  const QString kind = _itemKind;
  // Both lists are read before either is replaced: a failure keeps both.
  QList<ItemSummary> listed = co_await _listItems(query, kind, offUiThread);
  QList<ItemSummary> all = listed;
  if (!query.isEmpty() || !kind.isEmpty()) all = co_await _listItems(QString(), QString(), offUiThread);
  const bool itemsCurrent = listing == _itemsListing;
  if (allListing == _allItemsListing) _allItems = std::move(all);
  if (!itemsCurrent) {
    _notify();
    co_return;
  }
  _items = std::move(listed);
  co_await _afterItemsListed();
}

QCoro::Task<> VaultController::_afterItemsListed() {
  VaultStatus counted = _status;
  counted.itemCount = _items.size();
  _status = counted;

  if (_selectedItemId) {
    const QString selected = *_selectedItemId;
    const bool listed = std::any_of(_items.begin(), _items.end(),
                                    [&](const ItemSummary& item) { return item.itemId == selected; });
    if (listed) {
      co_await selectItem(selected);
    } else {
      _selectedItemId.reset();
      _selectedPayload.reset();
    }
  }
  _notify();
}

QCoro::Task<> VaultController::selectItem(QString itemId) {
  if (_backend == nullptr) co_return;
  _selectedItemId = itemId;
  std::exception_ptr failure;
  try {
    nlohmann::ordered_json args{{"item_id", itemId.toStdString()}};
    const nlohmann::json reply = co_await _call("get_item", std::move(args));
    const auto payload = reply.find("payload");
    if (payload == reply.end() || !payload->is_object()) {
      throw RecordFormatError("get_item reply: `payload` must be an object");
    }
    _selectedPayload = *payload;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Keeping the previous item's payload beside the new id would let the
    // editor save one item's content over another.
    _selectedPayload.reset();
    _notify();
    std::rethrow_exception(failure);
  }
  _notify();
}

QCoro::Task<> VaultController::refreshTotpItems() { co_await _reloadTotpItems(false); }

QCoro::Task<> VaultController::_reloadTotpItems(bool offUiThread) {
  if (!_unlocked()) co_return;
  const std::uint64_t listing = ++_totpListing;
  FfiGorvBackend& core = _requireCore();
  QList<TotpItemEntry> entries;
  if (offUiThread) {
    std::function<QList<TotpItemEntry>(std::string_view)> read = readTotpListReply;
    QCoro::Task<QList<TotpItemEntry>> listing =
        core.callAndReadOnWorker(std::string("list_totp_items"), nlohmann::ordered_json::object(), std::move(read));
    entries = co_await std::move(listing);
  } else {
    QCoro::Task<std::string> listing = core.callForReplyText(std::string("list_totp_items"));
    const std::string reply = co_await std::move(listing);
    entries = readTotpListReply(reply);
  }
  if (listing != _totpListing) co_return;
  _totpItems = std::move(entries);
  _notify();
}

QCoro::Task<> VaultController::refreshInspectorAndDrafts() {
  if (!_unlocked()) co_return;
  nlohmann::ordered_json auditArgs{{"limit", 50}};
  _auditEntries = readRecordList<AuditEntry>(co_await _call("list_audit", std::move(auditArgs)), "entries");
  nlohmann::ordered_json blobArgs{{"limit", 25}};
  _rawBlobs = readRecordList<RawCiphertextBlob>(co_await _call("inspect_raw_blobs", std::move(blobArgs)), "blobs");
  nlohmann::ordered_json draftArgs{{"limit", 15}};
  _generatorDrafts =
      readRecordList<GeneratorDraft>(co_await _call("list_generator_drafts", std::move(draftArgs)), "drafts");
  _notify();
}

// ---- toast and clipboard ------------------------------------------------------

void VaultController::showToast(const QString& message) {
  if (_disposed) return;
  _toast = message;
  _notify();
  _toastTimers.remove_if([](const std::unique_ptr<ControllerTimer>& t) { return !t->active(); });
  _toastTimers.push_back(_timings->singleShot(_options.durations.toastMs, [this, message] {
    if (_toast == message) {
      _toast.reset();
      _notify();
    }
  }));
}

QCoro::Task<> VaultController::copySensitive(QString text, QString label) {
  auto* mime = new QMimeData;
  mime->setText(text);
  mime->setData(kPasswordManagerHint, QByteArrayLiteral("secret"));
  QGuiApplication::clipboard()->setMimeData(mime);
  _lastCopied = text;
  _clipboardTimer.reset();
  _clipboardTimer = _timings->singleShot(_options.durations.clipboardWipeMs, [this] { _wipeClipboardIfOurs(); });
  showToast(label + QStringLiteral("已复制 · 30 秒后自动清空剪贴板"));
  co_return;
}

void VaultController::_wipeClipboardIfOurs() {
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr || !_lastCopied) return;
    // Something the user copied since then is theirs to keep.
    if (clipboard->text() == *_lastCopied) clipboard->setText(QString());
  } catch (...) {
  }
}

void VaultController::dispose() {
  if (_disposed) return;
  const bool wipePending = _clipboardTimer != nullptr && _clipboardTimer->active();
  _daemonTimer.reset();
  _clipboardTimer.reset();
  _toastTimers.clear();
  // Quitting must not leave a secret behind that the wipe would have removed.
  if (wipePending) _wipeClipboardIfOurs();
  // From here on, polls that the closing client cuts short end quietly.
  _disposed = true;
  _httpClient->close();
  if (_backend != nullptr) _backend->close();
  disconnect(this, &VaultController::changed, nullptr, nullptr);
}

}  // namespace gorv::app
