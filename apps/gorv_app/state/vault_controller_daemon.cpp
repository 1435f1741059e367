// The local daemon: its health and pending approvals every few seconds, and
// the user's decisions on them.

#include <QUrl>

#include "state/vault_controller.h"

namespace gorv::app {

namespace {

constexpr int kPollTimeoutMs = 2000;
constexpr int kPostTimeoutMs = 3000;
// Whatever lease a challenge suggests, the app grants this one.
constexpr int kLeaseTtlSec = 300;
constexpr int kLeaseMaxUses = 3;

}  // namespace

void VaultController::_startDaemonPolling() {
  _daemonTimer.reset();
  _daemonTimer = _timings->periodic(_options.durations.daemonPollMs, [this] {
    // Ticks do not wait for the previous poll; each poll writes its own result.
    QCoro::Task<> poll = refreshDaemon();
    (void)poll;
  });
}

QCoro::Task<> VaultController::refreshDaemon() {
  try {
    const HttpResult health =
        co_await _httpClient->http("GET", QUrl(_daemonUrl + QStringLiteral("/_gorv/health")), {}, {}, kPollTimeoutMs);
    if (health.status != 200) {
      _daemonHealth = DaemonHealth::offline();
    } else {
      _daemonHealth = DaemonHealth::fromJson(health.jsonObject());
      const HttpResult pending = co_await _httpClient->http(
          "GET", QUrl(_daemonUrl + QStringLiteral("/_gorv/approvals")), {}, {}, kPollTimeoutMs);
      if (pending.status == 200) _approvals = readRecordList<ApprovalChallenge>(pending.jsonObject(), "approvals");
    }
  } catch (...) {
    _daemonHealth = DaemonHealth::offline();
  }
  _notify();
}

QCoro::Task<> VaultController::decideApproval(QString challengeId, bool approve) {
  std::exception_ptr failure;
  try {
    // The id comes from the daemon's reply: encoded, it stays one path segment.
    const QUrl url(_daemonUrl + QStringLiteral("/_gorv/approvals/") +
                   QString::fromLatin1(QUrl::toPercentEncoding(challengeId)) + QStringLiteral("/decide"));
    const nlohmann::ordered_json body{
        {"decision", approve ? "approve" : "deny"}, {"ttl_sec", kLeaseTtlSec}, {"max_uses", kLeaseMaxUses}};
    const HttpResult reply =
        co_await _httpClient->http("POST", url, {}, QByteArray::fromStdString(body.dump()), kPostTimeoutMs);
    if (reply.status == 200) {
      co_await refreshDaemon();
      showToast(approve ? QStringLiteral("已批准 5 分钟租约（最多 3 次）") : QStringLiteral("已拒绝该请求"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _errorMessage = QStringLiteral("审批提交失败: ") + failureText(failure);
    _notify();
  }
}

QCoro::Task<> VaultController::simulateApprovalChallenge() {
  std::exception_ptr failure;
  try {
    const HttpResult reply = co_await _httpClient->http(
        "POST", QUrl(_daemonUrl + QStringLiteral("/_gorv/simulate-approval")), {}, QByteArrayLiteral("{}"),
        kPostTimeoutMs);
    if (reply.status == 200 || reply.status == 201) {
      co_await refreshDaemon();
      showToast(QStringLiteral("已生成模拟 Agent 高危请求挑战"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _errorMessage = QStringLiteral("无法连接守护进程 ") + _daemonUrl + QStringLiteral(": ") + failureText(failure);
    _notify();
  }
}

QCoro::Task<> VaultController::setDaemonUrl(QString url) {
  QString cleaned = url.trimmed();
  while (cleaned.endsWith(QLatin1Char('/'))) cleaned.chop(1);
  // "192.168.1.5:4789", as the address field's hint invites, names no scheme:
  // as typed it is no URL, and the daemon would read offline for ever.
  if (!cleaned.isEmpty() && !cleaned.contains(QLatin1String("://"))) cleaned.prepend(QStringLiteral("http://"));
  _daemonUrl = cleaned;
  _savePrefs();
  co_await refreshDaemon();
  _notify();
}

}  // namespace gorv::app
