#pragma once

// The one HTTP client of the app, for the relay and the local daemon.
//
// Every request has an overall deadline; a reply's status and body are read
// whatever the status; redirects are never followed (an X-Gorv-Auth header
// must not travel to another origin); no cookies are kept or sent; POSTs carry
// "Content-Type: application/json" and other requests no Content-Type at all.
// Nothing about a request is logged.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QHash>

#include <coroutine>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

namespace gorv::app {

// A request that got no complete HTTP reply: a time-out, a refused or broken
// connection, a closed client. Its text is the platform's description.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResult {
  int status = 0;
  QByteArray body;
  QByteArray contentType;  // as the reply sent it, empty when absent
  HttpHeaders headers;
  QString text;  // body decoded by the reply's character set (see decodeHttpBody)

  QByteArray header(const QByteArray& name) const;
  // The body as a JSON object; throws std::runtime_error when it is not one.
  nlohmann::json jsonObject() const;
};

// The body as text in the character set the Content-Type declares; without one
// (or with one this platform cannot decode), UTF-8 for application/json and
// Latin-1 for everything else.
QString decodeHttpBody(const QByteArray& body, const QByteArray& contentType);

class HttpClient : public QObject {
  Q_OBJECT

 public:
  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  // Sends one request and completes with its reply, or throws HttpError.
  QCoro::Task<HttpResult> http(QByteArray method, QUrl url, HttpHeaders headers = {}, QByteArray body = {},
                               int timeoutMs = 10000);

  // Aborts what is in flight (those requests fail with HttpError, before this
  // returns) and refuses further requests.
  void close();
  bool isClosed() const { return _closed; }

 private:
  struct Waiter;
  class ReplyFinished;

  QNetworkAccessManager* _nam;
  QSet<QNetworkReply*> _active;
  QHash<QNetworkReply*, std::shared_ptr<Waiter>> _waiting;
  bool _closed = false;
};

}  // namespace gorv::app
