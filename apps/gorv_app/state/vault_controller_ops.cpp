// Vault, item, authenticator, import, share-package, pairing and tool
// operations of the controller.

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "state/controller_json.h"
#include "state/device_identity.h"
#include "state/relay_http.h"
#include "state/vault_controller.h"

namespace gorv::app {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// False for a missing key, a null, a number and "" alike, so totpLoginPayload can use one test
// before it reads the title as a string.
bool nonEmptyText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A key stored as null counts as missing, so {"digits": null} gets the default just as {} does.
// Other values, 0 and "" included, count as present and are passed on unchanged.
bool present(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

// The new login an authenticator entry is stored as.
nlohmann::ordered_json totpLoginPayload(const nlohmann::json& entry) {
  // The first four fields are set whatever the entry holds: a missing secret becomes null, and the
  // other three fall back to the usual TOTP parameters. An entry that gives only a secret and
  // digits 8 is stored with digits 8, period 30 and SHA1.
  nlohmann::ordered_json totp = nlohmann::ordered_json::object();
  totp["secret_b32"] = entry.contains("secret_b32") ? nlohmann::ordered_json(entry["secret_b32"]) : nlohmann::ordered_json(nullptr);
  totp["digits"] = present(entry, "digits") ? nlohmann::ordered_json(entry["digits"]) : nlohmann::ordered_json(6);
  totp["period"] = present(entry, "period") ? nlohmann::ordered_json(entry["period"]) : nlohmann::ordered_json(30);
  totp["algorithm"] = present(entry, "algorithm") ? nlohmann::ordered_json(entry["algorithm"]) : nlohmann::ordered_json("SHA1");
  // These two are left out when absent instead of being written as null, so the stored record
  // carries no empty labels.
  if (present(entry, "issuer")) totp["issuer"] = entry["issuer"];
  if (present(entry, "account")) totp["account"] = entry["account"];

  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["kind"] = "login";
  // get<std::string>() throws on a value that is not a string; nonEmptyText has already ruled that
  // out, and a blank title takes the fallback as well.
  payload["title"] = nonEmptyText(entry, "title") ? entry["title"].get<std::string>() : std::string("2FA 验证器");
  // array() is spelled out so that a single tag still makes a list and not a bare string.
  payload["tags"] = nlohmann::ordered_json::array({"2fa"});
  // The account does double duty: it stays with the authenticator data above and also becomes the
  // login's user name, or "" when there is none.
  payload["username"] = present(entry, "account") ? nlohmann::ordered_json(entry["account"]) : nlohmann::ordered_json("");
  payload["password"] = "";
  payload["uris"] = nlohmann::ordered_json::array();
  payload["totp"] = std::move(totp);
  return payload;
}

}  // namespace

// ---- vault and items -----------------------------------------------------------

QCoro::Task<bool> VaultController::unlock(QString masterPassword, QString secretKey, bool remember) {
  // Leaves before _startBusy, so this early exit has no busy state to undo.
  if (_backend == nullptr) co_return false;
  _startBusy();
  std::exception_ptr failure;
  try {
    // The trimmed text is both what unlocks and what is saved, so blanks picked up in pasting
    // cannot make the two differ. The master password goes through as typed, because a blank may
    // be part of it.
    const QString key = secretKey.trimmed();
    nlohmann::ordered_json args{{"master_password", utf8(masterPassword)}, {"secret_key", utf8(key)}};
    co_await _call("unlock", std::move(args));
    // Saved only after the core has accepted the key: a mistyped one makes the call above throw,
    // and this line is not reached.
    if (remember) co_await _persistSecretKey(key);
    co_await refreshStatus();
  } catch (...) {
    failure = std::current_exception();
  }
  // The exception ends here: the caller sees only false, and the text goes to _errorMessage. False
  // means that some step failed, which can also be saving the key or reading the status after the
  // unlock call itself went through.
  if (failure) _errorMessage = failureText(failure);
  _setBusy(false);
  co_return !failure;
}

QCoro::Task<bool> VaultController::initAccount(QString email, QString masterPassword, bool remember) {
  if (_backend == nullptr) co_return false;
  _startBusy();
  std::exception_ptr failure;
  try {
    // sendDirectShare passes a recipient's address through the same helper, so both ends of a
    // share spell an address the same way.
    nlohmann::ordered_json args{{"email", utf8(relay::normaliseEmail(email))},
                                                                 {"master_password", utf8(masterPassword)},
                                                                 {"device_name", kDeviceName},
                                                                 {"platform", kDevicePlatform}};
    const nlohmann::json reply = co_await _call("init_account", std::move(args));
    const QString issued = JsonRecordReader(reply, "init_account reply").requiredText("secret_key");
    // Held in memory before the attempt to save it. If saving fails, or the user chose not to
    // save, buildSyncPairingUri and buildEmergencyKitText can still find the key here until the
    // banner is dismissed.
    _newSecretKey = issued;
    if (remember) co_await _persistSecretKey(issued);
    co_await refreshStatus();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _errorMessage = failureText(failure);
  _setBusy(false);
  co_return !failure;
}

QCoro::Task<> VaultController::lock() {
  if (_backend == nullptr) co_return;
  // A failure from the unlocked session would otherwise sit under the unlock
  // form as if unlocking had failed.
  _errorMessage.reset();
  co_await _call("lock");
  // Clearing these keeps item lists, the open payload, audit entries and drafts from staying in
  // the controller's state after the lock. A new cache of vault contents needs its own line here.
  _items.clear();
  _allItems.clear();
  // The next unlock starts with a fresh vault page, so without a search.
  _itemQuery.clear();
  _itemKind.clear();
  _selectedItemId.reset();
  _selectedPayload.reset();
  _auditEntries.clear();
  _rawBlobs.clear();
  _generatorDrafts.clear();
  _totpItems.clear();
  co_await refreshStatus();
}

QCoro::Task<QString> VaultController::putItem(nlohmann::json payload, std::optional<QString> itemId) {
  _requireCore();
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  // Without an id the key is left out altogether, which tells a new item apart from a change to an
  // existing one.
  if (itemId) args["item_id"] = utf8(*itemId);
  args["payload"] = nlohmann::ordered_json(payload);
  const nlohmann::json reply = co_await _call("put_item", std::move(args));
  // The id is taken from the reply and not from the argument, because a new item has none until
  // the core has stored it. The caller gets it back in both cases.
  const QString storedId = JsonRecordReader(reply, "put_item reply").requiredText("item_id");
  // The lists are read again before the item is selected, so the selection refers to a row that is
  // already there. The authenticator list has its own reload because the saved payload may have
  // gained or lost its TOTP part.
  co_await _reloadItems();
  co_await refreshTotpItems();
  co_await selectItem(storedId);
  showToast(QStringLiteral("已加密保存并写入审计链"));
  _maybeBackgroundSync();
  co_return storedId;
}

QCoro::Task<> VaultController::deleteSelectedItem() {
  // Having nothing selected is no error. Since a successful delete clears the selection, a second
  // call in a row ends here.
  if (!_selectedItemId || _backend == nullptr) co_return;
  nlohmann::ordered_json args{{"item_id", utf8(*_selectedItemId)}};
  co_await _call("delete_item", std::move(args));
  // Cleared before the reloads, which suspend: while they run, nothing in the controller points at
  // the deleted item any more. If the delete call throws, the selection stays as it was.
  _selectedItemId.reset();
  _selectedPayload.reset();
  co_await _reloadItems();
  co_await refreshTotpItems();
  showToast(QStringLiteral("已删除条目"));
  _maybeBackgroundSync();
}

QCoro::Task<> VaultController::verifyAuditChain() {
  if (_backend == nullptr) co_return;
  std::exception_ptr failure;
  try {
    const nlohmann::json reply = co_await _call("verify_audit");
    const JsonRecordReader read(reply, "verify_audit reply");
    // Both values are read into locals before either member is set, so an exception while reading
    // the count cannot pair a new verdict with an old count. The fallback for the verdict is
    // false.
    const bool valid = read.flag("valid", false);
    const std::int64_t count = read.integer("count", 0);
    _auditValid = valid;
    _auditCount = count;
    showToast(QStringLiteral("SHA-256 审计哈希链校验通过（") + QString::number(count) + QStringLiteral(" 条完好）"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A check that could not be completed counts as not valid. _auditCount keeps its earlier
    // number when the call itself failed.
    _auditValid = false;
    _errorMessage = failureText(failure);
  }
  _notify();
}

void VaultController::dismissNewSecretKeyBanner() {
  // This drops the key itself and not only the banner. From here on buildSyncPairingUri and
  // buildEmergencyKitText have _savedSecretKey alone: if the key was never saved, the first
  // returns nullopt and the second prints its placeholder.
  _newSecretKey.reset();
  _notify();
}

// ---- authenticator and QR -------------------------------------------------------

QCoro::Task<nlohmann::json> VaultController::computeTotp(QString secretB32, QString algorithm, int digits,
                                                         int period) {
  // No item id is sent: the code comes from the values given, so a secret that has not been stored
  // yet can be tried as well.
  nlohmann::ordered_json args{{"secret_b32", utf8(secretB32)},
                                            {"digits", digits},
                                            {"period", period},
                                            {"algorithm", utf8(algorithm)}};
  co_return co_await _call("compute_totp", std::move(args));
}

QCoro::Task<QList<nlohmann::json>> VaultController::parseOtpAuth(QString uri) {
  nlohmann::ordered_json args{{"uri", utf8(uri)}};
  const nlohmann::json reply = co_await _call("parse_otpauth", std::move(args));
  co_return readObjectList(reply, "entries", "parse_otpauth reply");
}

QCoro::Task<int> VaultController::addTotpEntries(QList<nlohmann::json> entries) {
  _requireCore();
  int stored = 0;
  // Each entry is its own put_item call without an item_id, so no existing login is addressed. A
  // throw ends the loop at once, with the earlier entries already stored. Calling putItem here
  // instead would reload the lists, move the selection and show a toast for each entry; this way
  // that happens once, after the loop, and the selection is left alone.
  for (const nlohmann::json& entry : entries) {
    nlohmann::ordered_json args{{"payload", totpLoginPayload(entry)}};
    co_await _call("put_item", std::move(args));
    ++stored;
  }
  co_await _reloadItems();
  co_await refreshTotpItems();
  showToast(QStringLiteral("已加密导入 ") + QString::number(stored) + QStringLiteral(" 条 2FA 验证码"));
  _maybeBackgroundSync();
  co_return stored;
}

QCoro::Task<QString> VaultController::buildOtpAuthUri(QString itemId) {
  nlohmann::ordered_json args{{"item_id", utf8(itemId)}};
  const nlohmann::json reply = co_await _call("build_otpauth", std::move(args));
  co_return JsonRecordReader(reply, "build_otpauth reply").requiredText("uri");
}

QCoro::Task<QStringList> VaultController::decodeQrImageFile(QString path) {
  nlohmann::ordered_json args{{"path", utf8(path)}};
  const nlohmann::json reply = co_await _call("decode_qr_image", std::move(args));
  co_return JsonRecordReader(reply, "decode_qr_image reply").texts("codes");
}

QCoro::Task<QStringList> VaultController::captureMacScreenAndDecodeQr() {
  // The snip lives in a folder of its own that only this user can enter, so
  // nobody else can read it or plant a file under the name we will decode.
  QTemporaryDir dir;
  if (!dir.isValid()) throw ControllerException(QStringLiteral("无法创建临时截图目录"));
  const QString path = dir.path() + QStringLiteral("/holdmere_qr_snip_") +
                       QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
  QStringList codes;
  std::exception_ptr failure;
  try {
    const bool captured = co_await _options.screenCapture->captureRegion(path);
    const QFileInfo shot(path);
    // A capture that reports false, writes no file or writes an empty one is not an error: codes
    // stays empty, and the caller gets the same result as for a picture without a code.
    if (captured && shot.exists() && shot.size() > 0) codes = co_await decodeQrImageFile(path);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and failure alike, because the exception is held back until the picture
  // is gone. A screenshot of a QR code can contain the authenticator secret, so it must not
  // outlive this call.
  if (QFile::exists(path)) QFile::remove(path);
  dir.remove();
  if (failure) std::rethrow_exception(failure);
  co_return codes;
}

// ---- imports and share packages --------------------------------------------------

QCoro::Task<BitwardenPreview> VaultController::previewBitwarden(QString content, QString password) {
  nlohmann::ordered_json args{{"content", utf8(content)}};
  // The key is left out for an empty password, so an export without one is sent as content alone.
  // importBitwarden builds its arguments in the same way, which lets a preview and the import
  // after it work from the same input.
  if (!password.isEmpty()) args["password"] = utf8(password);
  co_return BitwardenPreview::fromJson(co_await _call("preview_bitwarden", std::move(args)));
}

QCoro::Task<BitwardenPreview> VaultController::importBitwarden(QString content, QString password) {
  // Set ahead of the try block, with _requireCore inside it, so that a throw from that check also
  // passes the line that clears the busy state.
  _setBusy(true);
  std::exception_ptr failure;
  BitwardenPreview preview;
  try {
    _requireCore();
    nlohmann::ordered_json args{{"content", utf8(content)}};
    if (!password.isEmpty()) args["password"] = utf8(password);
    const nlohmann::json reply = co_await _call("import_bitwarden", std::move(args));
    const auto it = reply.find("preview");
    // find() on a JSON value that is not an object returns end(), so a reply of the wrong type is
    // refused here too.
    if (it == reply.end() || !it->is_object()) throw RecordFormatError("import_bitwarden reply: `preview` must be an object");
    preview = BitwardenPreview::fromJson(*it);
    // Thousands of new items: listing and reading them would hold the UI
    // thread for longer than a frame.
    co_await _reloadItems(true);
    co_await _reloadTotpItems(true);
    showToast(QStringLiteral("已从 Bitwarden 迁移 ") + QString::number(preview.totalItems) + QStringLiteral(" 条凭证（含 ") +
              QString::number(preview.totpCount) + QStringLiteral(" 条 2FA）"));
    _maybeBackgroundSync();
  } catch (...) {
    failure = std::current_exception();
  }
  // Busy is cleared before the exception goes on. Unlike unlock, this method hands the failure to
  // its caller and leaves _errorMessage alone.
  _setBusy(false);
  if (failure) std::rethrow_exception(failure);
  co_return preview;
}

QCoro::Task<nlohmann::json> VaultController::importEnv(QString content, QString env, QString repoId) {
  nlohmann::ordered_json args{{"content", utf8(content)}, {"env", utf8(env)}};
  // An id of blanks only is treated like an empty one, and the key is left out.
  if (const QString repo = repoId.trimmed(); !repo.isEmpty()) args["repo_id"] = utf8(repo);
  const nlohmann::json reply = co_await _call("import_env", std::move(args));
  co_await _reloadItems();
  // value() supplies null for a missing count, so a reply without one still gives a message
  // instead of an exception.
  showToast(QStringLiteral("导入 ") + jsonText(reply.value("api_secrets", nlohmann::json())) +
            QStringLiteral(" 个 API 密钥，") + jsonText(reply.value("bundle_entries", nlohmann::json())) +
            QStringLiteral(" 个环境变量"));
  _maybeBackgroundSync();
  co_return reply;
}

QCoro::Task<nlohmann::json> VaultController::exportShareInline(QString repoId) {
  nlohmann::ordered_json args{{"repo_id", utf8(repoId)}};
  co_return co_await _call("export_share_inline", std::move(args));
}

QCoro::Task<nlohmann::json> VaultController::acceptShareInline(QString sealedB64, QString fragmentKey) {
  nlohmann::ordered_json args{{"sealed_b64", utf8(sealedB64)}, {"fragment_key", utf8(fragmentKey)}};
  const nlohmann::json reply =
      co_await _call("accept_share_inline", std::move(args));
  co_await _reloadItems();
  co_return reply;
}

// ---- pairing links ----------------------------------------------------------------

QCoro::Task<std::optional<QString>> VaultController::buildSyncPairingUri(QString relayUrl) {
  // The saved key comes first; the newly issued one covers an account that was created without
  // saving it. buildEmergencyKitText uses the same order, so both give out the same key.
  const std::optional<QString> key = _savedSecretKey ? _savedSecretKey : _newSecretKey;
  // nullopt means that there is nothing to build a link from, which a caller can tell apart from a
  // failed call, since that throws. The test for a key comes first, so key-> is never applied to
  // an empty optional.
  if (!key || key->isEmpty() || _backend == nullptr) co_return std::nullopt;
  nlohmann::ordered_json args{{"relay_url", utf8(relayUrl.trimmed())}, {"secret_key", utf8(*key)}};
  const nlohmann::json reply =
      co_await _call("sync_build_pairing_uri", std::move(args));
  co_return JsonRecordReader(reply, "sync_build_pairing_uri reply").optionalText("uri");
}

QCoro::Task<nlohmann::json> VaultController::parseSyncPairingUri(QString uri) {
  nlohmann::ordered_json args{{"uri", utf8(uri)}};
  co_return co_await _call("sync_parse_pairing_uri", std::move(args));
}

// ---- tools ----------------------------------------------------------------------------

QCoro::Task<PasswordStrengthInfo> VaultController::checkPasswordStrength(QString password,
                                                                        std::optional<QString> email) {
  // Without a core the answer is the lowest rating instead of an exception, so a password is never
  // shown as stronger than was measured.
  if (_backend == nullptr) co_return PasswordStrengthInfo::weakest();
  nlohmann::ordered_json args{{"password", utf8(password)}};
  if (email) {
    if (const QString trimmed = email->trimmed(); !trimmed.isEmpty()) args["email"] = utf8(trimmed);
  }
  co_return PasswordStrengthInfo::fromJson(co_await _call("check_password_strength", std::move(args)));
}

QCoro::Task<QString> VaultController::generatePassword(QString purposeLabel, int length, bool symbols) {
  // save_draft asks the core to keep the password as a draft, which is why the drafts are read
  // again below before the password is returned. The purpose label travels as `domain`.
  nlohmann::ordered_json args{{"length", length},
                                                                    {"symbols", symbols},
                                                                    {"domain", utf8(purposeLabel)},
                                                                    {"save_draft", true},
                                                                    {"device", kDeviceName}};
  const nlohmann::json reply = co_await _call("generate_password", std::move(args));
  co_await refreshInspectorAndDrafts();
  co_return JsonRecordReader(reply, "generate_password reply").requiredText("password");
}

QCoro::Task<nlohmann::json> VaultController::testPolicy(QString itemId, QString method, QString targetHost,
                                                        QString path, std::optional<nlohmann::json> body) {
  nlohmann::ordered_json args{
      {"item_id", utf8(itemId)}, {"method", utf8(method)}, {"target_host", utf8(targetHost)}, {"path", utf8(path)}};
  // No body and a body of JSON null are different requests: nullopt leaves body_json out, while an
  // optional holding null sends it as null.
  if (body) args["body_json"] = nlohmann::ordered_json(*body);
  const nlohmann::json reply = co_await _call("test_policy", std::move(args));
  co_await refreshInspectorAndDrafts();
  co_return reply;
}

// Built from cached state alone, without a call to the core. The text contains the SecretKey in
// the clear, so whoever holds the result holds the key.
QString VaultController::buildEmergencyKitText() const {
  const auto orDash = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("-"); };
  const std::optional<QString> email = _status.email ? _status.email : _syncStatus.email;
  // Trimmed before the test for empty below, so a key of blanks only gets the placeholder and not
  // an empty line.
  const QString key = (_savedSecretKey ? _savedSecretKey : _newSecretKey).value_or(QString()).trimmed();
  const QStringList lines{
      QStringLiteral("Holdmere Emergency Kit (零知识恢复急救包)"),
      QStringLiteral("Email: ") + orDash(email),
      QStringLiteral("Account ID: ") + orDash(_syncStatus.accountId),
      QStringLiteral("Sync Relay: ") + _syncStatus.relayUrl.value_or(hostedRelayUrl()),
      QStringLiteral("SecretKey: ") + (key.isEmpty() ? QStringLiteral("<未保存在本机>") : key),
      QStringLiteral("Note: 请离线妥善保管此 SecretKey；主密码仅由您本人记忆，丢失主密码无法找回密文。"),
  };
  return lines.join(QLatin1Char('\n'));
}

}  // namespace gorv::app
