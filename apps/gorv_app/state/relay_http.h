#pragma once

// Pieces the relay operations share: the relay address as the account flows
// use it, request headers and bodies, and the form-error text clean-up.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <string>

#include <nlohmann/json.hpp>

#include "services/http_client.h"

namespace gorv::app::relay {

inline constexpr int kSyncTimeoutMs = 10000;
inline constexpr int kHealthTimeoutMs = 6000;
inline constexpr int kSendCodeTimeoutMs = 12000;
inline constexpr int kRegisterTimeoutMs = 15000;
inline constexpr int kPreloginTimeoutMs = 8000;
inline constexpr int kLoginTimeoutMs = 12000;
inline constexpr int kResetTimeoutMs = 15000;
inline constexpr int kChangePasswordTimeoutMs = 15000;
inline constexpr int kPubkeyTimeoutMs = 8000;
inline constexpr int kShareSendTimeoutMs = 10000;
inline constexpr int kInboxTimeoutMs = 10000;
inline constexpr int kAckTimeoutMs = 8000;

// Trimmed, without any trailing "/".
inline QString cleanRelayUrl(const QString& url) {
  QString out = url.trimmed();
  while (out.endsWith(QLatin1Char('/'))) out.chop(1);
  return out;
}

// The core's rule for account e-mail addresses (keys are derived from the
// result): trimmed, ASCII letters lower-cased, every other character kept as
// typed. A full Unicode fold here would send "ünal@..." for an account the
// core knows as "Ünal@...", and a join from another device could never match.
inline QString asciiLower(QString text) {
  for (QChar& c : text) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return text;
}
inline QString normaliseEmail(const QString& email) { return asciiLower(email.trimmed()); }

inline QUrl relayUrl(const QString& base, const QString& path) { return QUrl(base + path); }

inline HttpHeaders accountHeaders(const QString& accountId, const QString& token) {
  return {{"X-Gorv-Account", accountId.toUtf8()}, {"X-Gorv-Auth", token.toUtf8()}};
}

template <typename Json>
QByteArray jsonBody(const Json& body) {
  return QByteArray::fromStdString(body.dump());
}

// Form operations show their failure without the exception's type word.
inline QString withoutFirstException(QString text) {
  static const QString word = QStringLiteral("Exception: ");
  if (const qsizetype at = text.indexOf(word); at >= 0) text.remove(at, word.size());
  return text;
}

}  // namespace gorv::app::relay
