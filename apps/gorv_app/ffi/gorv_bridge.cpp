#include "ffi/gorv_bridge.h"

#include <dlfcn.h>

#include <QByteArray>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <coroutine>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "ffi/library_search.h"

namespace gorv::app {

GorvFfiException::GorvFfiException(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

std::string loaderError(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

template <typename Fn>
Fn bindSymbol(void* library, const char* name) {
  dlerror();
  void* sym = dlsym(library, name);
  if (sym == nullptr) throw GorvFfiException(loaderError(name));
  return reinterpret_cast<Fn>(sym);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      const auto ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

constexpr std::array<std::string_view, 8> kBackgroundCommands = {
    "init_account",           "unlock",
    "sync_derive_login_auth", "sync_import_account",
    "change_master_password", "prepare_password_change",
    "commit_password_change",
    // A large picture takes a while to search; the core runs it without
    // the handle's lock, so other commands go on meanwhile.
    "decode_qr_image",
};

// Coroutine frames still waiting on a worker when their bridge is destroyed.
// They are never resumed (their callers may be gone) and never destroyed (a
// caller's frame still points at them); keeping them here makes that explicit.
// The list is never destroyed, so they stay reachable until the process ends.
std::mutex g_parkedMutex;
std::vector<std::coroutine_handle<>>& parkedFrames() {
  static auto* frames = new std::vector<std::coroutine_handle<>>;
  return *frames;
}

}  // namespace

CoreBindings CoreBindings::load(const std::string& libraryPath) {
  dlerror();
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw GorvFfiException(loaderError(libraryPath.c_str()));
  CoreBindings b;
  try {
    b.open = bindSymbol<decltype(b.open)>(library, "gorv_open");
    b.call = bindSymbol<decltype(b.call)>(library, "gorv_call");
    b.freeStr = bindSymbol<decltype(b.freeStr)>(library, "gorv_free_string");
    b.close = bindSymbol<decltype(b.close)>(library, "gorv_close");
  } catch (...) {
    // Nothing of this library has run yet, so unloading it is safe here.
    dlclose(library);
    throw;
  }
  return b;
}

bool isBackgroundCommand(std::string_view command) {
  return std::find(kBackgroundCommands.begin(), kBackgroundCommands.end(), command) !=
         kBackgroundCommands.end();
}

bool runsOnWorker(std::string_view command, const nlohmann::ordered_json&) {
  if (isBackgroundCommand(command)) return true;
  // A Bitwarden export costs what the file makes it cost: a protected one a
  // key derivation with the file's own settings, a large plain one a second
  // or more of parsing and sealing. Neither may hold the UI thread.
  return command == "preview_bitwarden" || command == "import_bitwarden";
}

std::string encodeRequest(std::string_view command, const nlohmann::ordered_json& args) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["cmd"] = std::string(command);
  request["args"] = args;
  try {
    return request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::type_error&) {
    // Only malformed UTF-8 in an argument text gets here; the text itself may
    // be a secret, so it is not quoted.
    throw GorvFfiException(std::string("request argument is not valid UTF-8"));
  }
}

nlohmann::json checkReply(std::string_view reply) {
  nlohmann::json tree;
  try {
    tree = nlohmann::json::parse(reply);
  } catch (const nlohmann::json::parse_error& e) {
    // Position only: the reply may hold secrets, so none of it goes into the text.
    throw GorvFfiException("core reply is not valid JSON (syntax error at byte " + std::to_string(e.byte) +
                           ")");
  }
  if (!tree.is_object()) throw GorvFfiException(std::string("core reply is not a JSON object"));

  const auto ok = tree.find("ok");
  if (ok != tree.end() && ok->is_boolean() && ok->get<bool>()) {
    const auto data = tree.find("data");
    if (data == tree.end() || data->is_null()) return nlohmann::json::object();
    if (!data->is_object()) throw GorvFfiException(std::string("core reply \"data\" is not an object"));
    return std::move(*data);
  }

  const auto error = tree.find("error");
  if (error == tree.end() || error->is_null()) throw GorvFfiException(std::string(kUnknownFfiErrorMessage));
  if (error->is_string()) throw GorvFfiException(error->get<std::string>());
  throw GorvFfiException(error->dump());
}

std::string invokeNative(const CoreBindings& bindings, GorvHandle* handle, const std::string& request) {
  char* raw = bindings.call(handle, request.c_str());
  if (raw == nullptr) throw GorvFfiException(std::string("core returned no reply"));
  std::optional<std::string> copy;
  std::exception_ptr failure;
  try {
    copy.emplace(raw);
  } catch (...) {
    failure = std::current_exception();
  }
  bindings.freeStr(raw);
  if (failure) std::rethrow_exception(failure);
  if (!isStrictUtf8(*copy)) throw GorvFfiException(std::string("core reply is not valid UTF-8"));
  return std::move(*copy);
}

// One command on a worker. The worker fills reply or failure; the UI thread
// reads them only after the completion has been delivered through the event
// queue, which orders the two.
struct FfiGorvBackend::PendingCall {
  std::string reply;
  std::exception_ptr failure;
  bool done = false;
  std::coroutine_handle<> waiter;
};

class FfiGorvBackend::WorkerAwaiter {
 public:
  explicit WorkerAwaiter(std::shared_ptr<PendingCall> pending) : _pending(std::move(pending)) {}
  bool await_ready() const noexcept { return _pending->done; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { _pending->waiter = handle; }
  std::string await_resume() {
    if (_pending->failure) std::rethrow_exception(_pending->failure);
    return std::move(_pending->reply);
  }

 private:
  std::shared_ptr<PendingCall> _pending;
};

FfiGorvBackend::FfiGorvBackend(const QString& dbPath, QObject* parent)
    : FfiGorvBackend(dbPath,
                     [] {
                       try {
                         return resolveCoreLibraryForProcess();
                       } catch (const std::filesystem::filesystem_error& e) {
                         throw GorvFfiException(std::string(e.what()));
                       }
                     }(),
                     parent) {}

FfiGorvBackend::FfiGorvBackend(const QString& dbPath, const std::string& libraryPath, QObject* parent)
    : QObject(parent), _dbPath(dbPath), _bindings(CoreBindings::load(libraryPath)),
      _completions(std::make_unique<QObject>()) {
  // Each background command is short-lived and rare; a handful of threads is
  // plenty, and idle ones go away on their own.
  _pool.setMaxThreadCount(4);
  _open();
}

void FfiGorvBackend::_open() {
  const QByteArray path = _dbPath.toUtf8();
  _handle = _bindings.open(path.constData());
  if (_handle == nullptr) throw GorvFfiException(QString::fromUtf8(kOpenFailedPrefix) + _dbPath);
}

FfiGorvBackend::~FfiGorvBackend() {
  close();
  _pool.waitForDone();
  _completions.reset();
  std::lock_guard lock(g_parkedMutex);
  for (const auto& pending : _inFlight) {
    if (pending->waiter) parkedFrames().push_back(pending->waiter);
  }
}

void FfiGorvBackend::close() {
  if (_handle == nullptr) return;
  GorvHandle* old = _handle;
  _handle = nullptr;
  _pool.waitForDone();
  _bindings.close(old);
}

FfiGorvBackend::WorkerAwaiter FfiGorvBackend::_runOnWorker(std::string request) {
  return _runOnWorkerAndRead(std::move(request), {});
}

FfiGorvBackend::WorkerAwaiter FfiGorvBackend::_runOnWorkerAndRead(std::string request,
                                                                  std::function<void(std::string_view)> read) {
  auto pending = std::make_shared<PendingCall>();
  _inFlight.push_back(pending);
  QObject* completions = _completions.get();
  _pool.start([this, pending, completions, bindings = _bindings, handle = _handle,
               request = std::move(request), read = std::move(read)] {
    try {
      pending->reply = invokeNative(bindings, handle, request);
      if (read) read(pending->reply);
    } catch (...) {
      pending->failure = std::current_exception();
    }
    // `completions` outlives every worker: the destructor waits for the pool
    // before releasing it. Once it is gone, the queued call is dropped.
    QMetaObject::invokeMethod(
        completions,
        [this, pending] {
          pending->done = true;
          std::erase(_inFlight, pending);
          if (auto waiter = std::exchange(pending->waiter, {})) waiter.resume();
        },
        Qt::QueuedConnection);
  });
  return WorkerAwaiter(std::move(pending));
}

QCoro::Task<std::string> FfiGorvBackend::callForReplyText(std::string command, nlohmann::ordered_json args) {
  if (_handle == nullptr) throw GorvFfiException(std::string(kHandleClosedMessage));
  std::string request = encodeRequest(command, args);
  std::string reply;
  if (runsOnWorker(command, args)) {
    reply = co_await _runOnWorker(std::move(request));
  } else {
    reply = invokeNative(_bindings, _handle, request);
  }
  co_return reply;
}

QCoro::Task<> FfiGorvBackend::_runReadOnWorker(std::string command, nlohmann::ordered_json args,
                                               std::function<void(std::string_view)> read) {
  if (_handle == nullptr) throw GorvFfiException(std::string(kHandleClosedMessage));
  std::string request = encodeRequest(command, args);
  WorkerAwaiter running = _runOnWorkerAndRead(std::move(request), std::move(read));
  co_await running;
}

// The same steps as callForReplyText, not a call of it: awaiting another
// coroutine here would put its frame on every command's road, and g++ 12
// mishandles the temporaries of such a nested co_await across a suspension.
QCoro::Task<nlohmann::json> FfiGorvBackend::call(std::string command, nlohmann::ordered_json args) {
  if (_handle == nullptr) throw GorvFfiException(std::string(kHandleClosedMessage));
  std::string request = encodeRequest(command, args);
  std::string reply;
  if (runsOnWorker(command, args)) {
    reply = co_await _runOnWorker(std::move(request));
  } else {
    reply = invokeNative(_bindings, _handle, request);
  }
  co_return checkReply(reply);
}

}  // namespace gorv::app
