#include "services/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <memory>


namespace gorv::app {

namespace {

// Relay and daemon replies have no business setting state in the app.
class NoCookieJar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Qt flags every 4xx and 5xx status as an error; those replies are still
// complete HTTP answers whose status and body the caller reads.
bool isCompleteReply(QNetworkReply::NetworkError e) {
  const int code = static_cast<int>(e);
  return e == QNetworkReply::NoError || (code >= 201 && code <= 299) ||
         e == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

QByteArray lowerTrimmed(QByteArray s) { return s.trimmed().toLower(); }

}  // namespace

QString decodeHttpBody(const QByteArray& body, const QByteArray& contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  const QByteArray mime = parts.isEmpty() ? QByteArray() : lowerTrimmed(parts.front());
  std::optional<QByteArray> charset;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const qsizetype eq = parts[i].indexOf('=');
    if (eq < 0 || lowerTrimmed(parts[i].left(eq)) != "charset") continue;
    QByteArray value = parts[i].mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    charset = value;
    break;
  }
  if (charset) {
    const auto encoding = QStringConverter::encodingForName(charset->constData());
    // "System" would mean this machine's locale, which the sender cannot know.
    if (encoding && *encoding != QStringConverter::System) {
      QStringDecoder decoder(*encoding);
      return decoder(body);
    }
    return QString::fromLatin1(body);
  }
  if (mime == "application/json") return QString::fromUtf8(body);
  return QString::fromLatin1(body);
}

QByteArray HttpResult::header(const QByteArray& name) const {
  for (const auto& [k, v] : headers) {
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

nlohmann::json HttpResult::jsonObject() const {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.toStdString());
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error("reply body is not valid JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  }
  if (!value.is_object()) throw std::runtime_error("reply body is not a JSON object");
  return value;
}

// A request waiting for its reply. The reply's finished signal resumes it
// through the event loop; close() resumes it at once instead, since the replies
// (and their queued signals) go with the client, and a request left waiting
// on one would never end.
struct HttpClient::Waiter {
  std::coroutine_handle<> handle;
  bool resumed = false;

  void resume() {
    if (resumed) return;
    resumed = true;
    handle.resume();
  }
};

class HttpClient::ReplyFinished {
 public:
  ReplyFinished(HttpClient& client, QNetworkReply* reply) : _client(client), _reply(reply) {}

  bool await_ready() const noexcept { return _reply->isFinished(); }

  void await_suspend(std::coroutine_handle<> handle) {
    auto waiter = std::make_shared<Waiter>();
    waiter->handle = handle;
    _client._waiting.insert(_reply, waiter);
    QObject::connect(
        _reply, &QNetworkReply::finished, _reply, [waiter] { waiter->resume(); }, Qt::QueuedConnection);
  }

  void await_resume() { _client._waiting.remove(_reply); }

 private:
  HttpClient& _client;
  QNetworkReply* _reply;
};

HttpClient::HttpClient(QObject* parent) : QObject(parent), _nam(new QNetworkAccessManager(this)) {
  _nam->setCookieJar(new NoCookieJar(_nam));
  _nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() { close(); }

void HttpClient::close() {
  _closed = true;
  // abort() marks each reply cancelled; the waiting requests then resume here
  // and fail with HttpError.
  const QSet<QNetworkReply*> active = std::exchange(_active, {});
  const auto waiting = std::exchange(_waiting, {});
  for (QNetworkReply* reply : active) reply->abort();
  for (const auto& waiter : waiting) waiter->resume();
}

QCoro::Task<HttpResult> HttpClient::http(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                         int timeoutMs) {
  if (_closed) throw HttpError("HTTP client closed");

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  for (const auto& [name, value] : headers) {
    if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) continue;
    request.setRawHeader(name, value);
  }
  const bool isPost = method == "POST";
  if (isPost) request.setRawHeader("Content-Type", "application/json");

  QNetworkReply* reply = method == "GET" ? _nam->get(request)
                         : isPost        ? _nam->post(request, body)
                                         : _nam->sendCustomRequest(request, method, body);
  _active.insert(reply);
  // The reply is released once read; if the client goes away first, it takes
  // the reply with it.
  const auto release = [](QNetworkReply* r) { r->deleteLater(); };
  std::unique_ptr<QNetworkReply, decltype(release)> owned(reply, release);

  // setTransferTimeout only catches a stalled transfer; a slow trickle must
  // still end at the deadline.
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
    timedOut = true;
    reply->abort();
  });
  deadline.start(timeoutMs);

  co_await ReplyFinished(*this, reply);
  deadline.stop();
  _active.remove(reply);

  if (timedOut) throw HttpError("request timed out after " + std::to_string(timeoutMs) + " ms");
  const QNetworkReply::NetworkError error = reply->error();
  if (_closed && error == QNetworkReply::OperationCanceledError) throw HttpError("HTTP client closed");
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || !isCompleteReply(error)) throw HttpError(reply->errorString().toStdString());

  HttpResult result;
  result.status = status.toInt();
  result.body = reply->readAll();
  result.headers = reply->rawHeaderPairs();
  result.contentType = reply->rawHeader("Content-Type");
  result.text = decodeHttpBody(result.body, result.contentType);
  co_return result;
}

}  // namespace gorv::app
