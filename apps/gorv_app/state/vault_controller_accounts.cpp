// The account's life on the relay: what a relay offers, verification codes,
// registering, joining from another device, resetting and changing the
// master password in step with the relay.

#include "models/json_read.h"
#include "state/controller_json.h"
#include "state/device_identity.h"
#include "state/relay_http.h"
#include "state/vault_controller.h"

namespace gorv::app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Accepts only a JSON true: a missing key, null, the text "true" or the number 1 all count as
// false. A body that is not an object also gives false, because nlohmann's find then returns
// end().
bool isTrue(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Treats an explicit null like a missing key, so {"cursor": null} with fallback 0 gives 0, while a
// present false, 0 or empty list is returned unchanged. With json() as the fallback the caller
// ends up with null, so a key built from it is still sent, holding null.
json valueOr(const json& object, const char* key, json fallback) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? std::move(fallback) : *it;
}

}  // namespace

// Answers with a value even when the request or the parsing throws, so callers need no error
// handling. The address is taken by value because a coroutine keeps its own copy of such
// parameters across suspensions, where a reference could dangle.
QCoro::Task<RelayHealth> VaultController::probeRelayHealth(QString relayUrl) {
  const QString base = relay::cleanRelayUrl(relayUrl);
  RelayHealth health;
  if (base.isEmpty()) co_return health;
  try {
    const HttpResult reply = co_await _httpClient->http(
        "GET", relay::relayUrl(base, QStringLiteral("/_gorv/sync/health")), {}, {}, relay::kHealthTimeoutMs);
    if (reply.status != 200) co_return health;
    const json body = reply.jsonObject();
    // A 200 alone does not count as online; the body must also carry "ok": true.
    health.online = isTrue(body, "ok");
    health.emailVerificationRequired = isTrue(body, "email_verification_required");
    health.emailNotifications = isTrue(body, "email_notifications");
    health.supportsAccountReset = isTrue(body, "supports_account_reset");
  } catch (...) {
    // Drops anything already filled in, so a failure can't leave a half-set answer.
    health = RelayHealth{};
  }
  co_return health;
}

// Works without the busy flag and _errorMessage: a refusal, a transport error or an unreadable
// reply is thrown to the awaiting caller, which has to show it.
QCoro::Task<json> VaultController::sendVerificationCode(QString email, QString purpose, QString relayUrl) {
  const QString base = relay::cleanRelayUrl(relayUrl);
  const ordered_json body{{"email", relay::normaliseEmail(email).toStdString()}, {"purpose", purpose.toStdString()}};
  const HttpResult reply = co_await _httpClient->http(
      "POST", relay::relayUrl(base, QStringLiteral("/_gorv/auth/send-code")), {}, relay::jsonBody(body),
      relay::kSendCodeTimeoutMs);
  if (reply.status != 200) throw ControllerException(_parseErrorFromResponse(reply, QStringLiteral("获取邮箱验证码失败")));
  co_return reply.jsonObject();
}

// Creates the account in the core first, then offers its export to the relay, and records the
// relay's answer in the core once it has accepted. A failure after the local creation resets the
// local vault again. With no core open it returns false at once, leaving the busy flag and
// _errorMessage untouched.
QCoro::Task<bool> VaultController::registerCloudAccount(QString email, QString masterPassword, QString relayUrl,
                                                         bool remember, QString verificationCode) {
  if (_backend == nullptr) co_return false;
  _startBusy();
  const QString base = relay::cleanRelayUrl(relayUrl);
  bool created = false;
  // C++ forbids co_await inside a catch handler, so the exception is stored here and the clean-up
  // that has to await runs after the try block.
  std::exception_ptr failure;
  try {
    ordered_json initArgs{{"email", relay::normaliseEmail(email).toStdString()},
                          {"master_password", masterPassword.toStdString()},
                          {"device_name", kDeviceName},
                          {"platform", kDevicePlatform}};
    const json init = co_await _call("init_account", std::move(initArgs));
    // Set before the reply is read, so even a reply without secret_key leads to the reset below.
    // If init_account itself throws, this stays false and no vault is reset.
    created = true;
    const QString secretKey = JsonRecordReader(init, "init_account reply").requiredText("secret_key");

    ordered_json exportArgs{{"include_all", true}};
    const json exported = co_await _call("sync_export", std::move(exportArgs));
    ordered_json body{{"bundle", valueOr(exported, "bundle", json())},
                      {"auth_token_b64", valueOr(exported, "auth_token_b64", json())},
                      {"vaults", valueOr(exported, "vaults", json())},
                      {"items", valueOr(exported, "items", json())}};
    // A code of only spaces counts as none, and the key is then left out of the body altogether.
    if (const QString code = verificationCode.trimmed(); !code.isEmpty()) body["verification_code"] = code.toStdString();
    const HttpResult reply = co_await _httpClient->http(
        "POST", relay::relayUrl(base, QStringLiteral("/_gorv/auth/register")), {}, relay::jsonBody(body),
        relay::kRegisterTimeoutMs);
    if (reply.status != 200) throw ControllerException(_parseErrorFromResponse(reply, QStringLiteral("云端账号注册失败")));
    const json answer = reply.jsonObject();

    ordered_json relayArgs{{"relay_url", base.toStdString()}};
    co_await _call("sync_set_relay", std::move(relayArgs));
    // Hands the core what the relay says it accepted and the cursor it reached; a reply lacking
    // them is recorded as an empty list and cursor 0.
    ordered_json mark{{"accepted", valueOr(answer, "accepted", json::array())}, {"cursor", valueOr(answer, "cursor", 0)}};
    co_await _call("sync_mark_pushed", std::move(mark));

    // Held back until the core has recorded the relay's answer, so a refused registration doesn't
    // offer a key for an account that is about to be reset.
    _newSecretKey = secretKey;
    if (remember) co_await _persistSecretKey(secretKey);
    co_await refreshStatus();
    co_await publishSharePubkey();
    showToast(QStringLiteral("账号注册成功并已启用云端零知识同步"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (created) {
      // The relay never got the account: the local one must not stay behind.
      try {
        ordered_json resetArgs{{"confirm", true}};
        // An error from the reset is swallowed so that the message shown is the one that made
        // registration fail.
        co_await _call("reset_local_vault", std::move(resetArgs));
      } catch (...) {
      }
    }
    _errorMessage = relay::withoutFirstException(failureText(failure));
  }
  _setBusy(false);
  co_return !failure;
}

// Runs in a fixed order, each step feeding the next: prelogin returns the salt and KDF parameters,
// the core derives the login token from them, login returns the account, and the core imports it.
// The master password and secret key go to the core; the relay requests built here carry just the
// email and the derived token.
QCoro::Task<bool> VaultController::joinFromSyncServer(QString email, QString masterPassword, QString relayUrl,
                                                       bool remember, QString secretKey) {
  if (_backend == nullptr) co_return false;
  _startBusy();
  const QString base = relay::cleanRelayUrl(relayUrl);
  // Normalised once, so prelogin, derivation and login all use the identical address.
  const std::string mail = relay::normaliseEmail(email).toStdString();
  // The same trimmed key serves derivation, import and storage, so a pasted trailing space can't
  // make them differ.
  const QString key = secretKey.trimmed();
  std::exception_ptr failure;
  try {
    const ordered_json preloginBody{{"email", mail}};
    const HttpResult prelogin = co_await _httpClient->http(
        "POST", relay::relayUrl(base, QStringLiteral("/_gorv/sync/prelogin")), {}, relay::jsonBody(preloginBody),
        relay::kPreloginTimeoutMs);
    if (prelogin.status != 200) {
      throw ControllerException(QStringLiteral("未在同步服务器找到该账户 (") + QString::number(prelogin.status) + QStringLiteral(")"));
    }
    const json params = prelogin.jsonObject();
    ordered_json deriveArgs{{"email", mail},
                            {"master_password", masterPassword.toStdString()},
                            {"secret_key", key.toStdString()},
                            {"account_salt_b64", valueOr(params, "account_salt_b64", json())},
                            {"kdf_params_json", valueOr(params, "kdf_params_json", json())}};
    const json derived = co_await _call("sync_derive_login_auth", std::move(deriveArgs));

    const ordered_json loginBody{{"email", mail}, {"auth_token_b64", valueOr(derived, "auth_token_b64", json())}};
    const HttpResult login = co_await _httpClient->http(
        "POST", relay::relayUrl(base, QStringLiteral("/_gorv/sync/login")), {}, relay::jsonBody(loginBody),
        relay::kLoginTimeoutMs);
    // Any status other than 200 gives this one text; the reply's own error is not read.
    if (login.status != 200) throw ControllerException(QStringLiteral("同步登录验证失败：主密码或 SecretKey 不匹配"));
    const json account = login.jsonObject();

    // The relay's "account" field is what the core's import takes as "bundle".
    ordered_json importArgs{{"bundle", valueOr(account, "account", json())}};
    // Passed on as the relay sent them; an absent list stays absent.
    for (const char* k : {"vaults", "items", "cursor"}) {
      if (const auto it = account.find(k); it != account.end()) importArgs[k] = *it;
    }
    importArgs["master_password"] = masterPassword.toStdString();
    importArgs["secret_key"] = key.toStdString();
    importArgs["device_name"] = kDeviceName;
    importArgs["platform"] = kDevicePlatform;
    importArgs["relay_url"] = base.toStdString();
    const json imported = co_await _call("sync_import_account", std::move(importArgs));

    if (remember) co_await _persistSecretKey(key);
    co_await refreshStatus();
    co_await publishSharePubkey();
    showToast(QStringLiteral("已零知识同步并解密 ") + jsonText(valueOr(imported, "imported_count", 0)) +
              QStringLiteral(" 条凭证"));
  } catch (...) {
    failure = std::current_exception();
  }
  // The text form is kept whole here, so a refused login reads "Exception: " followed by the
  // message.
  if (failure) _errorMessage = failureText(failure);
  _setBusy(false);
  co_return !failure;
}

// Erases the relay account first, when asked to, and the local vault second. A refusal by the
// relay throws before reset_local_vault, so the local vault is kept. With resetRelayAccount false,
// the email, address and code are not used.
QCoro::Task<bool> VaultController::resetAccount(QString email, QString relayUrl, bool resetRelayAccount,
                                                 QString verificationCode) {
  if (_backend == nullptr) co_return false;
  _startBusy();
  std::exception_ptr failure;
  try {
    if (resetRelayAccount) {
      const QString base = relay::cleanRelayUrl(relayUrl);
      const QString mail = relay::normaliseEmail(email);
      if (base.isEmpty() || mail.isEmpty()) throw ControllerException(QStringLiteral("请填写同步服务地址与账号邮箱"));
      // Unlike registering, the code is sent even when it is empty.
      const ordered_json body{{"email", mail.toStdString()},
                              {"verification_code", verificationCode.trimmed().toStdString()},
                              {"confirm_erase", true}};
      const HttpResult reply = co_await _httpClient->http(
          "POST", relay::relayUrl(base, QStringLiteral("/_gorv/auth/reset-account")), {}, relay::jsonBody(body),
          relay::kResetTimeoutMs);
      if (reply.status != 200) throw ControllerException(_parseErrorFromResponse(reply, QStringLiteral("云端账号重置失败")));
    }
    ordered_json resetArgs{{"confirm", true}};
    co_await _call("reset_local_vault", std::move(resetArgs));
    co_await _persistSecretKey(std::nullopt);
    _newSecretKey.reset();
    // The id and its payload are cleared together, since both refer to an item of the vault just
    // erased.
    _selectedItemId.reset();
    _selectedPayload.reset();
    _syncError.reset();
    _items.clear();
    _auditEntries.clear();
    _rawBlobs.clear();
    _generatorDrafts.clear();
    _totpItems.clear();
    _shareInbox.clear();
    co_await refreshStatus();
    showToast(QStringLiteral("账号已重置，可重新注册"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _errorMessage = relay::withoutFirstException(failureText(failure));
  _setBusy(false);
  co_return !failure;
}

// Works in two phases: the core prepares the new keys, the relay is told, and only then does the
// core commit. A relay refusal such as 500 throws before the commit and leads to the cancel below.
QCoro::Task<bool> VaultController::changeMasterPassword(QString currentPassword, QString newPassword, QString secretKey) {
  if (_backend == nullptr) co_return false;
  _startBusy();
  std::exception_ptr failure;
  try {
    ordered_json prepareArgs{{"current_password", currentPassword.toStdString()},
                             {"new_password", newPassword.toStdString()},
                             {"secret_key", secretKey.trimmed().toStdString()}};
    const json prepared = co_await _call("prepare_password_change", std::move(prepareArgs));

    const QString base = _syncStatus.relayUrl.value_or(QString());
    // The relay is contacted only with an address set and a cursor above 0; with cursor 0 the
    // change stays local and goes straight to the commit.
    if (!base.isEmpty() && _syncStatus.cursor > 0) {
      const JsonRecordReader reader(prepared, "prepare_password_change reply");
      // Signed in with the old token, because the relay knows no other until it accepts this
      // request; the new one travels in the body.
      const HttpHeaders auth = relay::accountHeaders(reader.requiredText("account_id"), reader.requiredText("old_auth_token_b64"));
      const ordered_json body{{"new_auth_token_b64", valueOr(prepared, "new_auth_token_b64", json())},
                              {"bundle", valueOr(prepared, "bundle", json())}};
      const HttpResult reply = co_await _httpClient->http(
          "POST", relay::relayUrl(base, QStringLiteral("/_gorv/sync/change-password")), auth, relay::jsonBody(body),
          relay::kChangePasswordTimeoutMs);
      // 404: the relay does not know this account, so it has nothing to update.
      if (reply.status != 200 && reply.status != 404) {
        throw ControllerException(_parseErrorFromResponse(reply, QStringLiteral("云端主密码同步更新失败")));
      }
    }
    const json committed = co_await _call("commit_password_change");
    co_await refreshStatus();
    const auto version = committed.find("keyset_version");
    // A missing or null version leaves the number blank, so the toast ends in "Keyset v" and the
    // closing bracket.
    showToast(QStringLiteral("主密码已安全更新（Keyset v") +
              (version == committed.end() || version->is_null() ? QString() : jsonText(*version)) + QStringLiteral("）"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      // Runs after any failure, even one from the prepare step itself, so cancelling may itself
      // fail; that error is dropped to keep the first one for the message.
      co_await _call("cancel_password_change");
    } catch (...) {
    }
    _errorMessage = relay::withoutFirstException(failureText(failure));
  }
  _setBusy(false);
  co_return !failure;
}

}  // namespace gorv::app
