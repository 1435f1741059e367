#pragma once

// The app's single observable state object. Screens read its state, call its
// operations and rebuild on changed(); it owns the core bridge, the secret-key
// storage, the one HTTP client and the preferences file.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "ffi/gorv_bridge.h"
#include "models/vault_models.h"
#include "services/http_client.h"
#include "services/secret_key_storage.h"
#include "state/controller_timings.h"
#include "state/screen_region_capture.h"

namespace gorv::app {

// A failure the controller itself raises (a relay answer, missing input). Its
// text form is "Exception: " followed by the message.
class ControllerException : public std::runtime_error {
 public:
  explicit ControllerException(const QString& message);
  QString message() const { return _message; }

 private:
  QString _message;
};

// The text form of any failure an operation ends with.
QString failureText(const std::exception& e);
QString failureText(const std::exception_ptr& e);

// Shown once when the secure store refused to keep a secret key the user
// asked to remember.
inline constexpr const char* kSecretKeyNotSavedToast = "系统 Keychain 不可用，SecretKey 未能保存，下次解锁请手动输入";

// What the controller is built from; every member has a shipped default.
struct ControllerOptions {
  // The core library to load; empty: the shipped search.
  std::string coreLibraryPath;
  // The secure store behind the remembered secret key; null: the Keychain.
  std::unique_ptr<SecretStoreBackend> secretStore;
  std::shared_ptr<ControllerTimings> timings;  // null: Qt timers
  ControllerDurations durations;
  std::unique_ptr<ScreenRegionCapture> screenCapture;  // null: the overlay picker
  // The per-user application-support folder, used when HOME is unset or
  // empty; null: the one under the home folder the password database names.
  std::function<QString()> applicationSupportDir;
  // The hosted relay address the texts and set-up screens offer; empty: the
  // build's kHostedRelayUrl. Tests point it at a loopback relay.
  QString hostedRelayUrl;
};

// What a relay says it offers; all false when it cannot be reached.
struct RelayHealth {
  bool online = false;
  bool emailVerificationRequired = false;
  bool emailNotifications = false;
  bool supportsAccountReset = false;
};

class VaultController : public QObject {
  Q_OBJECT

 public:
  explicit VaultController(ControllerOptions options = {}, QObject* parent = nullptr);
  ~VaultController() override;

  VaultController(const VaultController&) = delete;
  VaultController& operator=(const VaultController&) = delete;

  // ---- state -------------------------------------------------------------
  FfiGorvBackend* backend() const { return _backend.get(); }
  // The one clock the controller and the screens tick on (tests drive it by hand).
  const std::shared_ptr<ControllerTimings>& timings() const { return _timings; }
  const VaultStatus& status() const { return _status; }
  // The vault page's list: the items matching its current search and kind.
  const QList<ItemSummary>& items() const { return _items; }
  // Every item, whatever the vault page's search shows, for pages that need
  // all of them (repositories, agent approvals). Reloaded with items() after
  // every change of the vault's contents.
  const QList<ItemSummary>& allItems() const { return _allItems; }
  // The vault page's current search text and kind ("" for none).
  const QString& itemQuery() const { return _itemQuery; }
  const QString& itemKind() const { return _itemKind; }
  const std::optional<QString>& selectedItemId() const { return _selectedItemId; }
  const std::optional<nlohmann::json>& selectedPayload() const { return _selectedPayload; }
  const QList<AuditEntry>& auditEntries() const { return _auditEntries; }
  const QList<RawCiphertextBlob>& rawBlobs() const { return _rawBlobs; }
  const QList<GeneratorDraft>& generatorDrafts() const { return _generatorDrafts; }
  const QList<TotpItemEntry>& totpItems() const { return _totpItems; }
  const QList<nlohmann::json>& shareInbox() const { return _shareInbox; }
  bool inboxLoading() const { return _inboxLoading; }
  const SyncStatusInfo& syncStatus() const { return _syncStatus; }
  bool syncing() const { return _syncing; }
  const std::optional<QString>& syncError() const { return _syncError; }
  const std::optional<bool>& auditValid() const { return _auditValid; }
  const std::optional<std::int64_t>& auditCount() const { return _auditCount; }
  const DaemonHealth& daemonHealth() const { return _daemonHealth; }
  const QList<ApprovalChallenge>& approvals() const { return _approvals; }
  const QString& daemonUrl() const { return _daemonUrl; }
  // The hosted relay service's address (the build setting unless the options override it).
  const QString& hostedRelayUrl() const { return _options.hostedRelayUrl; }
  const std::optional<QString>& savedSecretKey() const { return _savedSecretKey; }
  const std::optional<QString>& newSecretKey() const { return _newSecretKey; }
  const std::optional<QString>& errorMessage() const { return _errorMessage; }
  const std::optional<QString>& toast() const { return _toast; }
  bool busy() const { return _busy; }

  // ---- start-up, refreshes, toast, clipboard, disposal --------------------
  QCoro::Task<> initialize();
  QCoro::Task<> refreshStatus();
  QCoro::Task<> refreshSyncStatus();
  // The vault page's search: remembers query and kind (none: no filter) and
  // lists the items matching them. The controller's own reloads after a
  // change keep that filter, so the list always matches the search on screen.
  QCoro::Task<> refreshItems(std::optional<QString> query = std::nullopt, std::optional<QString> kind = std::nullopt);
  QCoro::Task<> selectItem(QString itemId);
  QCoro::Task<> refreshTotpItems();
  QCoro::Task<> refreshInspectorAndDrafts();
  void showToast(const QString& message);
  QCoro::Task<> copySensitive(QString text, QString label);
  void dispose();

  // ---- vault and items ---------------------------------------------------
  QCoro::Task<bool> unlock(QString masterPassword, QString secretKey, bool remember);
  QCoro::Task<bool> initAccount(QString email, QString masterPassword, bool remember);
  QCoro::Task<> lock();
  QCoro::Task<QString> putItem(nlohmann::json payload, std::optional<QString> itemId = std::nullopt);
  QCoro::Task<> deleteSelectedItem();
  QCoro::Task<> verifyAuditChain();
  void dismissNewSecretKeyBanner();

  // ---- authenticator and QR ----------------------------------------------
  QCoro::Task<nlohmann::json> computeTotp(QString secretB32, QString algorithm, int digits, int period);
  QCoro::Task<QList<nlohmann::json>> parseOtpAuth(QString uri);
  QCoro::Task<int> addTotpEntries(QList<nlohmann::json> entries);
  QCoro::Task<QString> buildOtpAuthUri(QString itemId);
  QCoro::Task<QStringList> decodeQrImageFile(QString path);
  QCoro::Task<QStringList> captureMacScreenAndDecodeQr();

  // ---- imports and share packages ----------------------------------------
  QCoro::Task<BitwardenPreview> previewBitwarden(QString content, QString password);
  QCoro::Task<BitwardenPreview> importBitwarden(QString content, QString password);
  QCoro::Task<nlohmann::json> importEnv(QString content, QString env, QString repoId);
  QCoro::Task<nlohmann::json> exportShareInline(QString repoId);
  QCoro::Task<nlohmann::json> acceptShareInline(QString sealedB64, QString fragmentKey);

  // ---- pairing links -----------------------------------------------------
  QCoro::Task<std::optional<QString>> buildSyncPairingUri(QString relayUrl);
  QCoro::Task<nlohmann::json> parseSyncPairingUri(QString uri);

  // ---- tools -------------------------------------------------------------
  QCoro::Task<PasswordStrengthInfo> checkPasswordStrength(QString password, std::optional<QString> email = std::nullopt);
  QCoro::Task<QString> generatePassword(QString purposeLabel, int length, bool symbols);
  QCoro::Task<nlohmann::json> testPolicy(QString itemId, QString method, QString targetHost, QString path,
                                         std::optional<nlohmann::json> body = std::nullopt);
  QString buildEmergencyKitText() const;

  // ---- the local daemon --------------------------------------------------
  QCoro::Task<> refreshDaemon();
  QCoro::Task<> decideApproval(QString challengeId, bool approve);
  QCoro::Task<> simulateApprovalChallenge();
  QCoro::Task<> setDaemonUrl(QString url);

  // ---- demo workspace ----------------------------------------------------
  QCoro::Task<> seedDemoWorkspace();

  // ---- relay sync, account flows and direct shares -----------------------
  // Runs one round with the relay (bootstrap or push, pull,
  // apply, publish the key); failures land in syncError.
  QCoro::Task<> syncNow(std::optional<QString> overrideRelayUrl = std::nullopt, bool silent = false);
  QCoro::Task<> setSyncRelayUrl(QString relayUrl);
  QCoro::Task<RelayHealth> probeRelayHealth(QString relayUrl);
  QCoro::Task<nlohmann::json> sendVerificationCode(QString email, QString purpose, QString relayUrl);
  QCoro::Task<bool> registerCloudAccount(QString email, QString masterPassword, QString relayUrl, bool remember,
                                         QString verificationCode);
  QCoro::Task<bool> joinFromSyncServer(QString email, QString masterPassword, QString relayUrl, bool remember,
                                       QString secretKey);
  QCoro::Task<bool> resetAccount(QString email, QString relayUrl, bool resetRelayAccount, QString verificationCode);
  QCoro::Task<bool> changeMasterPassword(QString currentPassword, QString newPassword, QString secretKey);
  QCoro::Task<bool> publishSharePubkey();
  QCoro::Task<QList<nlohmann::json>> fetchDirectShareInbox();
  QCoro::Task<nlohmann::json> acceptDirectShareItem(nlohmann::json entry);
  QCoro::Task<> rejectDirectShareItem(QString shareId);
  QCoro::Task<nlohmann::json> sendDirectShare(QString recipientEmail, QString repoId, QString title);

 signals:
  void changed();

 private:
  void _notify() {
    if (!_disposed) emit changed();
  }
  // Busy with a fresh start: the last error cleared.
  void _startBusy();
  void _setBusy(bool busy);
  // Fails with a controller error when the core is not open.
  FfiGorvBackend& _requireCore();
  bool _unlocked() const { return _backend != nullptr && _status.unlocked; }
  // Argument objects are built in a local before the co_await: g++ 12 cannot
  // keep a braced list's backing array alive across a suspension point.
  QCoro::Task<nlohmann::json> _call(std::string command, nlohmann::ordered_json args = nlohmann::ordered_json::object());
  // Reloads the list under the remembered search and kind, and the
  // unfiltered list beside it.
  // offUiThread: the core's listing and its reading both on the bridge's
  // worker, for a reload that follows an import of thousands of items.
  QCoro::Task<> _reloadItems(bool offUiThread = false);
  QCoro::Task<QList<ItemSummary>> _listItems(QString query, QString kind, bool offUiThread = false);
  QCoro::Task<> _reloadTotpItems(bool offUiThread);
  // The selection follows the filtered list; then notify.
  QCoro::Task<> _afterItemsListed();

  QString _resolveStorageDir() const;
  QString _resolveDbPath() const;
  QString _prefsFile() const;
  QCoro::Task<> _loadPrefs();
  void _savePrefs();
  QCoro::Task<> _persistSecretKey(std::optional<QString> secretKey);

  void _startDaemonPolling();
  void _wipeClipboardIfOurs();

  // ---- relay helpers -------------------------------------------------------
  struct RelayCredentials {
    nlohmann::json pubkey;  // this account's public-key bundle
    HttpHeaders headers;    // X-Gorv-Account and X-Gorv-Auth
  };
  QString _effectiveRelayUrl() const;
  static QString _parseErrorFromResponse(const HttpResult& reply, const QString& prefix);
  QCoro::Task<RelayCredentials> _shareCredentials();
  QCoro::Task<HttpResult> _postOwnPubkey(RelayCredentials creds);
  QCoro::Task<HttpResult> _lookupPubkey(HttpHeaders headers, QString email);
  // The sender's published bundle, or a failure when the relay has none.
  QCoro::Task<nlohmann::json> _senderPubkey(HttpHeaders headers, nlohmann::json entry);
  QUrl _ackUrl(const QString& shareId) const;

  // The steps of a sync round.
  using SyncRecordKeys = std::set<std::pair<std::string, std::int64_t>>;
  QCoro::Task<> _bootstrapDevice(QString base, nlohmann::json full);
  QCoro::Task<SyncRecordKeys> _pushDirtyChanges(QString base, HttpHeaders auth);
  QCoro::Task<> _pullAndApply(QString base, HttpHeaders auth, SyncRecordKeys ownRecords);

  // Starts a silent sync round when a relay is set, the vault is unlocked and
  // no round is running; returns at once.
  void _maybeBackgroundSync();

  ControllerOptions _options;
  std::shared_ptr<ControllerTimings> _timings;
  std::unique_ptr<FfiGorvBackend> _backend;
  SecureSecretKeyStorage _keyStorage;
  HttpClient* _httpClient;

  VaultStatus _status;
  QList<ItemSummary> _items;
  QList<ItemSummary> _allItems;
  QString _itemQuery;
  QString _itemKind;
  // Counts the listings started, so that only the newest lands.
  std::uint64_t _itemsListing = 0;
  std::uint64_t _allItemsListing = 0;
  std::uint64_t _totpListing = 0;
  std::optional<QString> _selectedItemId;
  std::optional<nlohmann::json> _selectedPayload;
  QList<AuditEntry> _auditEntries;
  QList<RawCiphertextBlob> _rawBlobs;
  QList<GeneratorDraft> _generatorDrafts;
  QList<TotpItemEntry> _totpItems;
  QList<nlohmann::json> _shareInbox;
  bool _inboxLoading = false;
  SyncStatusInfo _syncStatus;
  bool _syncing = false;
  std::optional<QString> _syncError;
  std::optional<bool> _auditValid;
  std::optional<std::int64_t> _auditCount;
  DaemonHealth _daemonHealth;
  QList<ApprovalChallenge> _approvals;
  QString _daemonUrl;
  std::optional<QString> _savedSecretKey;
  std::optional<QString> _newSecretKey;
  std::optional<QString> _errorMessage;
  std::optional<QString> _toast;
  bool _busy = false;

  std::unique_ptr<ControllerTimer> _daemonTimer;
  std::unique_ptr<ControllerTimer> _clipboardTimer;
  std::list<std::unique_ptr<ControllerTimer>> _toastTimers;
  std::optional<QString> _lastCopied;
  bool _secretKeyNotSaved = false;  // a remembered key the secure store refused
  bool _disposed = false;
};

}  // namespace gorv::app
