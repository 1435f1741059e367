// Direct shares through the relay: this account's public-key bundle, the
// inbox with a local preview of each share, accepting, rejecting, sending.

#include <QUrlQuery>

#include "models/json_read.h"
#include "state/controller_json.h"
#include "state/relay_http.h"
#include "state/vault_controller.h"

namespace gorv::app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Copied from the entry for both the preview and the accept call, so the core gets the same fields
// each time. The sender's published key is not listed, because it does not come with the share: it
// is looked up separately.
constexpr const char* kShareKeys[] = {"share_id",           "sender_account_id", "sender_email",
                                      "sender_sign_pk_b64", "sealed_b64",        "sender_sig_b64"};

// Uses find(), because operator[] on a const object is undefined for a missing key. Callers get
// null instead, so the argument object has the same keys whatever the relay left out.
json valueOrNull(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? json() : *it;
}

// Missing, null and non-string values all read as empty text, so a share_id sent as the number 7
// compares as "".
QString textOr(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A query component in application/x-www-form-urlencoded form: "+" and "@"
// must not reach the relay as themselves ("+" would read as a space).
QString formComponent(const QString& value) {
  // The second argument exempts no character and the third forces "+" to be encoded. "a+b" becomes
  // "a%2Bb", and a space becomes "%20".
  return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArray(), QByteArray("+")));
}

}  // namespace

// Gets from the core what a relay request needs: the public bundle to publish and the headers that
// identify the account. The account id sits inside the bundle, the token beside it at the top
// level of the reply. Nothing is sent to the relay here.
QCoro::Task<VaultController::RelayCredentials> VaultController::_shareCredentials() {
  const json reply = co_await _call("account_share_pubkey");
  const auto pubkey = reply.find("pubkey");
  if (pubkey == reply.end() || !pubkey->is_object()) {
    throw RecordFormatError("account_share_pubkey reply: `pubkey` must be an object");
  }
  RelayCredentials out;
  out.pubkey = *pubkey;
  out.headers = relay::accountHeaders(JsonRecordReader(*pubkey, "account_share_pubkey reply").requiredText("account_id"),
                                      JsonRecordReader(reply, "account_share_pubkey reply").requiredText("auth_token_b64"));
  co_return out;
}

// The credentials are taken by value: a coroutine keeps its own copy of such a parameter, so they
// stay valid while the request is suspended. Judging the status is left to the callers, who
// differ: publishSharePubkey turns it into a bool, sendDirectShare throws.
QCoro::Task<HttpResult> VaultController::_postOwnPubkey(RelayCredentials creds) {
  co_return co_await _httpClient->http("POST", relay::relayUrl(_effectiveRelayUrl(), QStringLiteral("/_gorv/shares/pubkey")),
                                       creds.headers, relay::jsonBody(creds.pubkey), relay::kPubkeyTimeoutMs);
}

QCoro::Task<HttpResult> VaultController::_lookupPubkey(HttpHeaders headers, QString email) {
  const QUrl url = relay::relayUrl(_effectiveRelayUrl(), QStringLiteral("/_gorv/shares/pubkey?email=") + formComponent(email));
  co_return co_await _httpClient->http("GET", url, headers, {}, relay::kPubkeyTimeoutMs);
}

// Reports each failure as false and lets no exception out, so fetchDirectShareInbox can call it in
// passing.
QCoro::Task<bool> VaultController::publishSharePubkey() {
  if (!_unlocked() || _effectiveRelayUrl().isEmpty()) co_return false;
  try {
    const RelayCredentials creds = co_await _shareCredentials();
    const HttpResult reply = co_await _postOwnPubkey(creds);
    co_return reply.status == 200;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<QList<json>> VaultController::fetchDirectShareInbox() {
  // Both checks come before _inboxLoading is set, so a refusal here cannot leave the loading state
  // switched on.
  if (!_unlocked()) throw ControllerException(QStringLiteral("请先解锁保险库"));
  if (_effectiveRelayUrl().isEmpty()) throw ControllerException(QStringLiteral("请先连接 Holdmere 云中继服务器"));
  _inboxLoading = true;
  _notify();
  std::exception_ptr failure;
  QList<json> inbox;
  try {
    // The result is ignored on purpose: reading the inbox does not depend on it. Publishing is
    // what lets others find this account's key when they send to it or check a share from it.
    co_await publishSharePubkey();
    const RelayCredentials creds = co_await _shareCredentials();
    const HttpResult reply = co_await _httpClient->http(
        "GET", relay::relayUrl(_effectiveRelayUrl(), QStringLiteral("/_gorv/shares/inbox")), creds.headers, {},
        relay::kInboxTimeoutMs);
    if (reply.status != 200) throw ControllerException(_parseErrorFromResponse(reply, QStringLiteral("读取分享收件箱失败")));
    for (const json& entry : readObjectList(reply.jsonObject(), "shares", "inbox reply")) {
      // The inner try limits a failure to its own entry: if the second of three shares fails, the
      // inbox holds the first and the third. A failed key look-up drops the entry in the same way,
      // until a later fetch.
      try {
        ordered_json args = ordered_json::object();
        for (const char* key : kShareKeys) args[key] = valueOrNull(entry, key);
        // The relay names the sender; the core checks that name against the
        // sender's published key before it believes the share.
        const json senderPubkey = co_await _senderPubkey(creds.headers, entry);
        args["sender_pubkey"] = senderPubkey;
        json preview = co_await _call("preview_direct_share", std::move(args));
        // acceptDirectShareItem reads its fields from this object, so the ciphertext, signature
        // and signing key are put back exactly as the relay sent them. share_id and the sender's
        // id and address are not copied, so they have to come from the preview reply itself.
        // created_at is not among kShareKeys and does not go back to the core.
        for (const char* key : {"sender_sign_pk_b64", "sealed_b64", "sender_sig_b64", "created_at"}) {
          preview[key] = valueOrNull(entry, key);
        }
        // Kept with the entry, so accepting it later needs no second look-up
        // (and works while the relay is away).
        preview["sender_pubkey"] = senderPubkey;
        inbox.push_back(std::move(preview));
      } catch (...) {
        // Not addressed to us, tampered with, or from a sender we cannot verify.
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  _inboxLoading = false;
  // On failure the previous _shareInbox is kept; observers learn only that loading has ended. On
  // success the list is replaced in one step, so a half-read inbox is never shown.
  if (failure) {
    _notify();
    std::rethrow_exception(failure);
  }
  _shareInbox = inbox;
  _notify();
  co_return inbox;
}

QCoro::Task<json> VaultController::_senderPubkey(HttpHeaders headers, json entry) {
  const HttpResult reply = co_await _lookupPubkey(headers, textOr(entry, "sender_email"));
  if (reply.status != 200) throw ControllerException(QStringLiteral("sender public key not found"));
  // The body needs a name of its own: `pubkey` below is an iterator into it and would dangle if it
  // pointed into a temporary.
  const json body = reply.jsonObject();
  const auto pubkey = body.find("pubkey");
  // A 200 without a usable bundle is treated like an unknown sender. The caller then gets an
  // exception and no null key to pass to the core.
  if (pubkey == body.end() || !pubkey->is_object()) throw ControllerException(QStringLiteral("sender public key not found"));
  co_return *pubkey;
}

QCoro::Task<json> VaultController::acceptDirectShareItem(json entry) {
  if (!_unlocked()) throw ControllerException(QStringLiteral("请先解锁保险库"));
  ordered_json args = ordered_json::object();
  for (const char* key : kShareKeys) args[key] = valueOrNull(entry, key);
  // An entry that came through fetchDirectShareInbox already carries the key; for others it is
  // looked up now, which needs the relay.
  if (const auto known = entry.find("sender_pubkey"); known != entry.end() && known->is_object()) {
    args["sender_pubkey"] = *known;
  } else if (!_effectiveRelayUrl().isEmpty()) {
    const RelayCredentials creds = co_await _shareCredentials();
    args["sender_pubkey"] = co_await _senderPubkey(creds.headers, entry);
  } else {
    // Without the key the sender published, a share vouches only for itself:
    // anyone could have sealed it under any name.
    throw ControllerException(QStringLiteral("无法核验分享发送方：请先连接 Holdmere 云中继服务器"));
  }
  // The core imports before the relay is told. If it refuses the share, the exception leaves here,
  // no acknowledgement is sent and the entry stays in the inbox list.
  const json accepted = co_await _call("accept_direct_share", std::move(args));
  const QString shareId = textOr(entry, "share_id");
  if (!_effectiveRelayUrl().isEmpty()) {
    try {
      const RelayCredentials creds = co_await _shareCredentials();
      const ordered_json body{{"action", "accept"}};
      // The status is not looked at, so even an error reply from the relay does not undo or hide
      // the import.
      co_await _httpClient->http("POST", _ackUrl(shareId), creds.headers, relay::jsonBody(body), relay::kAckTimeoutMs);
    } catch (...) {
      // The share is ours already; the relay drops unacknowledged ones itself.
    }
  }
  // Removed before the reloads below suspend, so the share is no longer on offer while they run.
  _shareInbox.removeIf([&](const json& e) { return textOr(e, "share_id") == shareId; });
  co_await _reloadItems();
  co_await refreshInspectorAndDrafts();
  showToast(QStringLiteral("已接收 ") + jsonText(valueOrNull(accepted, "imported_count")) + QStringLiteral(" 条项目凭证到 SharedIn"));
  _maybeBackgroundSync();
  co_return accepted;
}

QUrl VaultController::_ackUrl(const QString& shareId) const {
  // Encoded, the id stays one path segment whatever the relay sent.
  return relay::relayUrl(_effectiveRelayUrl(), QStringLiteral("/_gorv/shares/inbox/") +
                                                   QString::fromLatin1(QUrl::toPercentEncoding(shareId)) +
                                                   QStringLiteral("/ack"));
}

QCoro::Task<> VaultController::rejectDirectShareItem(QString shareId) {
  // Without a core or a relay address nothing is sent, and the share is only taken off the local
  // list.
  if (_backend != nullptr && !_effectiveRelayUrl().isEmpty()) {
    const RelayCredentials creds = co_await _shareCredentials();
    const ordered_json body{{"action", "reject"}};
    const HttpResult reply =
        co_await _httpClient->http("POST", _ackUrl(shareId), creds.headers, relay::jsonBody(body), relay::kAckTimeoutMs);
    // 404 means that the relay no longer has the share, which is what a rejection is after. Other
    // codes throw before the removal below, so the share stays listed and can be rejected again.
    if (reply.status != 200 && reply.status != 404) {
      throw ControllerException(_parseErrorFromResponse(reply, QStringLiteral("拒绝分享失败")));
    }
  }
  _shareInbox.removeIf([&](const json& e) { return textOr(e, "share_id") == shareId; });
  _notify();
  showToast(QStringLiteral("已拒绝并销毁云端密文投递"));
}

QCoro::Task<json> VaultController::sendDirectShare(QString recipientEmail, QString repoId, QString title) {
  if (!_unlocked()) throw ControllerException(QStringLiteral("请先解锁保险库"));
  if (_effectiveRelayUrl().isEmpty()) throw ControllerException(QStringLiteral("请先连接 Holdmere 云中继服务器"));
  // Normalised once at the start, because this exact text is used for the key look-up, for the
  // comparison with the sealed recipient and in the request body.
  const QString email = relay::normaliseEmail(recipientEmail);
  const QString repo = relay::asciiLower(repoId.trimmed());  // repository ids ignore ASCII case only
  // Tested after trimming, so fields of blanks only are refused before any request goes out.
  if (email.isEmpty() || repo.isEmpty()) throw ControllerException(QStringLiteral("请填写接收方邮箱和 Git 仓库 ID"));

  const RelayCredentials creds = co_await _shareCredentials();
  // The recipient's inbox looks up the sender's key and drops a share whose sender it cannot find,
  // so our own bundle has to be on the relay before the share is. That is why a failure stops the
  // sending here.
  const HttpResult published = co_await _postOwnPubkey(creds);
  if (published.status != 200) throw ControllerException(_parseErrorFromResponse(published, QStringLiteral("发布本机分享公钥失败")));
  const HttpResult found = co_await _lookupPubkey(creds.headers, email);
  if (found.status != 200) throw ControllerException(_parseErrorFromResponse(found, QStringLiteral("查询接收方公钥失败")));
  const json recipient = found.jsonObject();

  ordered_json sealArgs{{"repo_id", repo.toStdString()}};
  if (const QString t = title.trimmed(); !t.isEmpty()) sealArgs["title"] = t.toStdString();
  sealArgs["recipient_pubkey"] = valueOrNull(recipient, "pubkey");
  const json sealed = co_await _call("seal_direct_share", std::move(sealArgs));
  // The relay chose the key; the share must be sealed to the account we were
  // asked to send to, not to whoever the relay substituted.
  if (relay::normaliseEmail(textOr(sealed, "recipient_email")) != email) {
    throw ControllerException(QStringLiteral("接收方公钥与邮箱不匹配"));
  }

  // The fields are named one by one so that the relay gets just what delivery needs. The
  // repository id and the item count stay out of the request and are used only for the toast and
  // the result.
  ordered_json body{{"share_id", valueOrNull(sealed, "share_id")},
                    {"recipient_email", email.toStdString()},
                    {"sealed_b64", valueOrNull(sealed, "sealed_b64")},
                    {"sender_sig_b64", valueOrNull(sealed, "sender_sig_b64")}};
  if (const auto it = sealed.find("expires_at"); it != sealed.end() && !it->is_null()) body["expires_at"] = *it;
  const HttpResult sent = co_await _httpClient->http(
      "POST", relay::relayUrl(_effectiveRelayUrl(), QStringLiteral("/_gorv/shares/send")), creds.headers,
      relay::jsonBody(body), relay::kShareSendTimeoutMs);
  if (sent.status != 200) throw ControllerException(_parseErrorFromResponse(sent, QStringLiteral("发送端到端加密分享失败")));
  const json answer = sent.jsonObject();
  showToast(QStringLiteral("已向 ") + email + QStringLiteral(" 发送 E2EE 分享（") + jsonText(valueOrNull(sealed, "item_count")) +
            QStringLiteral(" 条）"));
  const auto relayId = answer.find("share_id");
  // The relay's id wins if it is a string; a missing one, or one sent as a number, falls back to
  // the id from the sealing step.
  co_return json{{"share_id", relayId != answer.end() && relayId->is_string() ? *relayId : valueOrNull(sealed, "share_id")},
                 {"repo_id", valueOrNull(sealed, "repo_id")},
                 {"item_count", valueOrNull(sealed, "item_count")},
                 {"recipient_email", email.toStdString()}};
}

}  // namespace gorv::app
