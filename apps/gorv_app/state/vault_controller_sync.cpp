// One sync round with the relay, the silent background round and the relay
// conventions the account flows and shares share.

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "models/json_read.h"
#include "state/controller_json.h"
#include "state/device_identity.h"
#include "state/relay_http.h"
#include "state/vault_controller.h"

namespace gorv::app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A reply list as the core takes it: a missing or null list is empty (the
// core refuses a present null).
json listOrEmpty(const json& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return json::array();
  return *it;
}

json valueOrNull(const json& reply, const char* key) {
  const auto it = reply.find(key);
  return it == reply.end() ? json() : *it;
}

// The (item id, revision) pairs a push reply accepted.
std::set<std::pair<std::string, std::int64_t>> acceptedPairs(const json& reply) {
  std::set<std::pair<std::string, std::int64_t>> out;
  const auto it = reply.find("accepted");
  if (it == reply.end() || !it->is_array()) return out;
  for (const json& pair : *it) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_number_integer()) {
      out.emplace(pair[0].get<std::string>(), pair[1].get<std::int64_t>());
    }
  }
  return out;
}

bool isNonEmptyList(const json& reply, const char* key) {
  const auto it = reply.find(key);
  return it != reply.end() && it->is_array() && !it->empty();
}

// The relay's failure of a sync step, with its body for the user to read.
[[noreturn]] void failRound(const char* what, const HttpResult& reply) {
  throw ControllerException(QString::fromUtf8(what) + QString::number(reply.status) + QStringLiteral(": ") + reply.text);
}

}  // namespace

QString VaultController::_effectiveRelayUrl() const {
  return relay::cleanRelayUrl(_syncStatus.relayUrl.value_or(QString()));
}

QString VaultController::_parseErrorFromResponse(const HttpResult& reply, const QString& prefix) {
  const json body = json::parse(reply.text.toStdString(), nullptr, false);
  if (body.is_object()) {
    const auto it = body.find("error");
    if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return QString::fromStdString(it->get<std::string>());
    }
  }
  return prefix + QStringLiteral(" (HTTP ") + QString::number(reply.status) + QStringLiteral(")");
}

QCoro::Task<> VaultController::setSyncRelayUrl(QString relayUrl) {
  if (_backend == nullptr) co_return;
  ordered_json args{{"relay_url", relayUrl.trimmed().toStdString()}};
  co_await _call("sync_set_relay", std::move(args));
  co_await refreshSyncStatus();
  _notify();
}

void VaultController::_maybeBackgroundSync() {
  if (_syncing || !_unlocked()) return;
  if (_syncStatus.relayUrl.value_or(QString()).isEmpty()) return;
  // Runs on by itself; the round reports through syncError.
  QCoro::Task<> round = syncNow(std::nullopt, true);
  (void)round;
}

// First upload of this device: the token in the body is its proof.
QCoro::Task<> VaultController::_bootstrapDevice(QString base, nlohmann::json full) {
  const ordered_json body{{"bundle", valueOrNull(full, "bundle")},
                          {"auth_token_b64", valueOrNull(full, "auth_token_b64")},
                          {"vaults", valueOrNull(full, "vaults")},
                          {"items", valueOrNull(full, "items")}};
  const HttpResult reply = co_await _httpClient->http(
      "POST", relay::relayUrl(base, QStringLiteral("/_gorv/sync/bootstrap")), {}, relay::jsonBody(body), relay::kSyncTimeoutMs);
  if (reply.status != 200) failRound("同步服务器响应 ", reply);
  const json answer = reply.jsonObject();
  ordered_json mark{{"accepted", valueOrNull(answer, "accepted")}, {"cursor", valueOrNull(answer, "cursor")}};
  co_await _call("sync_mark_pushed", std::move(mark));
}

// Pushes the dirty records, each with the revision it was based on; answers
// the records the relay accepted.
QCoro::Task<json> VaultController::_syncExport(bool includeAll) {
  FfiGorvBackend& core = _requireCore();
  ordered_json args{{"include_all", includeAll}};
  std::function<json(std::string_view)> read = checkReply;
  QCoro::Task<json> exporting = core.callAndReadOnWorker(std::string("sync_export"), std::move(args), std::move(read));
  co_return co_await std::move(exporting);
}

QCoro::Task<VaultController::SyncRecordKeys> VaultController::_pushDirtyChanges(QString base, HttpHeaders auth) {
  QCoro::Task<json> exporting = _syncExport(false);
  const json dirty = co_await std::move(exporting);
  const json vaults = listOrEmpty(dirty, "vaults");
  const json items = listOrEmpty(dirty, "items");
  if (!vaults.is_array() || !items.is_array()) throw ControllerException(QStringLiteral("sync_export reply: malformed lists"));
  if (!vaults.empty() || !items.empty()) {
    ordered_json pushed = ordered_json::array();
    for (const json& record : items) {
      if (!record.is_object()) throw ControllerException(QStringLiteral("sync_export reply: an item is not an object"));
      std::int64_t revision = 1;
      if (const auto it = record.find("revision"); it != record.end() && it->is_number()) {
        revision = truncateToInteger(*it);
      }
      pushed.push_back(ordered_json{{"item", record}, {"expected_base_revision", std::max<std::int64_t>(revision - 1, 0)}});
    }
    const ordered_json body{{"vaults", vaults}, {"items", std::move(pushed)}};
    const HttpResult reply = co_await _httpClient->http(
        "POST", relay::relayUrl(base, QStringLiteral("/_gorv/sync/push")), auth, relay::jsonBody(body), relay::kSyncTimeoutMs);
    if (reply.status != 200) failRound("推送变更失败 ", reply);
    const json answer = reply.jsonObject();
    // The push must not move the cursor: the relay's cursor after a push
    // also covers what other devices pushed since this one last pulled,
    // and a pull from there would skip those records for good. Only the
    // pull after the push moves it.
    if (isNonEmptyList(answer, "conflicts")) {
      // Applied before marking: the core keeps the local side as a copy.
      ordered_json apply{{"vaults", json::array()},
                         {"items", answer["conflicts"]},
                         {"cursor", _syncStatus.cursor},
                         {"device_name", kDeviceName}};
      co_await _call("sync_apply_pull", std::move(apply));
    }
    SyncRecordKeys accepted = acceptedPairs(answer);
    ordered_json mark{{"accepted", valueOrNull(answer, "accepted")}};
    co_await _call("sync_mark_pushed", std::move(mark));
    co_return accepted;
  }
  co_return SyncRecordKeys{};
}

// Pulls what is new since the cursor, less the records this round pushed,
// and applies it (or only moves the cursor when nothing came).
QCoro::Task<> VaultController::_pullAndApply(QString base, HttpHeaders auth, SyncRecordKeys ownRecords) {
  const QUrl pullUrl = relay::relayUrl(base, QStringLiteral("/_gorv/sync/pull?since=") + QString::number(_syncStatus.cursor));
  const HttpResult reply = co_await _httpClient->http("GET", pullUrl, auth, {}, relay::kSyncTimeoutMs);
  if (reply.status != 200) failRound("拉取变更失败 ", reply);
  json pulled = reply.jsonObject();
  if (!ownRecords.empty()) {
    if (const auto items = pulled.find("items"); items != pulled.end() && items->is_array()) {
      json others = json::array();
      for (json& record : *items) {
        const bool own = record.is_object() && record.contains("item_id") && record["item_id"].is_string() &&
                         record.contains("revision") && record["revision"].is_number_integer() &&
                         ownRecords.contains({record["item_id"].get<std::string>(), record["revision"].get<std::int64_t>()});
        if (!own) others.push_back(std::move(record));
      }
      *items = std::move(others);
    }
  }
  // Vault records alone are changes too (a new shared vault, a re-wrapped
  // key): dropping them while the cursor moves on would lose them for good.
  if (isNonEmptyList(pulled, "items") || isNonEmptyList(pulled, "vaults")) {
    ordered_json apply{{"vaults", listOrEmpty(pulled, "vaults")},
                       {"items", listOrEmpty(pulled, "items")},
                       {"cursor", valueOrNull(pulled, "cursor")},
                       {"device_name", kDeviceName}};
    co_await _call("sync_apply_pull", std::move(apply));
  } else {
    ordered_json mark{{"accepted", json::array()}, {"cursor", valueOrNull(pulled, "cursor")}};
    co_await _call("sync_mark_pushed", std::move(mark));
  }
}

QCoro::Task<> VaultController::syncNow(std::optional<QString> overrideRelayUrl, bool silent) {
  if (!_unlocked()) co_return;
  if (overrideRelayUrl && !overrideRelayUrl->trimmed().isEmpty()) co_await setSyncRelayUrl(overrideRelayUrl->trimmed());
  const QString base = _syncStatus.relayUrl.value_or(QString());
  if (base.isEmpty()) {
    if (!silent) {
      _syncError = QStringLiteral("请先填写同步服务器地址（例如官方中继 ") + hostedRelayUrl() +
                   QStringLiteral("）");
      _notify();
    }
    co_return;
  }

  _syncing = true;
  if (!silent) _syncError.reset();
  _notify();
  std::exception_ptr failure;
  try {
    QCoro::Task<json> exporting = _syncExport(true);
    const json full = co_await std::move(exporting);
    const JsonRecordReader exported(full, "sync_export reply");
    const HttpHeaders auth = relay::accountHeaders(exported.requiredText("account_id"), exported.requiredText("auth_token_b64"));
    // What this round's push stored on the relay: the pull brings those
    // records back unchanged, and this device holds them already.
    SyncRecordKeys ownRecords;
    if (_syncStatus.cursor == 0) {
      co_await _bootstrapDevice(base, full);
    } else {
      ownRecords = co_await _pushDirtyChanges(base, auth);
    }
    co_await refreshSyncStatus();
    co_await _pullAndApply(base, auth, std::move(ownRecords));

    co_await refreshSyncStatus();
    co_await _reloadItems();
    co_await refreshTotpItems();
    co_await publishSharePubkey();
    if (!silent) showToast(QStringLiteral("零知识同步完成 · 游标 #") + QString::number(_syncStatus.cursor));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _syncError = failureText(failure);
    if (!silent) showToast(QStringLiteral("同步失败，请检查同步服务是否开启"));
  }
  _syncing = false;
  _notify();
}

}  // namespace gorv::app
