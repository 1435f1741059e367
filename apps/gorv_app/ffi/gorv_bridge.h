#pragma once

// The app's only road into the core library: load libgorv_ffi.so at run time,
// bind its four C functions, and turn each command into one gorv_call.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "gorv_ffi.h"

namespace gorv::app {

// Raised for a failed load or open, a call on a closed handle and every error
// reply. Its text form is the message alone.
class GorvFfiException : public std::runtime_error {
 public:
  explicit GorvFfiException(const QString& message);
  explicit GorvFfiException(const std::string& message) : std::runtime_error(message) {}
  QString message() const { return QString::fromUtf8(what()); }
};

inline constexpr const char* kHandleClosedMessage = "Gorv FFI handle closed";
inline constexpr const char* kUnknownFfiErrorMessage = "Unknown FFI error (the core sent no error text)";
inline constexpr const char* kOpenFailedPrefix = "无法打开本地加密库: ";

// The loaded library and its four exports, bound by name.
struct CoreBindings {
  decltype(&::gorv_open) open = nullptr;
  decltype(&::gorv_call) call = nullptr;
  decltype(&::gorv_free_string) freeStr = nullptr;
  decltype(&::gorv_close) close = nullptr;

  // Opens the library (RTLD_NOW | RTLD_LOCAL) and looks the exports up in the
  // order open, call, free_string, close. The loader's text on failure. The
  // library is never unloaded: worker threads may still sit in its code, and
  // its thread-local state must outlive them.
  static CoreBindings load(const std::string& libraryPath);
};

// The seven account commands that derive keys (or finish a prepared change)
// and therefore never run on the UI thread.
bool isBackgroundCommand(std::string_view command);

// Whether one request leaves the UI thread: the background commands, and
// every Bitwarden preview and import, whose cost the export file decides.
bool runsOnWorker(std::string_view command, const nlohmann::ordered_json& args);

// {"cmd": command, "args": args} as compact UTF-8, "cmd" first.
std::string encodeRequest(std::string_view command, const nlohmann::ordered_json& args);

// Decodes one reply text and answers its "data" object (empty when absent or
// null); throws GorvFfiException for error replies and malformed ones.
nlohmann::json checkReply(std::string_view reply);

// One gorv_call: copies the reply, hands it back with gorv_free_string exactly
// once, and checks it is strict UTF-8. Safe on any thread.
std::string invokeNative(const CoreBindings& bindings, GorvHandle* handle, const std::string& request);

class FfiGorvBackend : public QObject {
  Q_OBJECT

 public:
  // Finds the core library the way the shipped app does.
  explicit FfiGorvBackend(const QString& dbPath, QObject* parent = nullptr);
  // Uses the library at libraryPath (or a bare name for the system loader).
  FfiGorvBackend(const QString& dbPath, const std::string& libraryPath, QObject* parent = nullptr);
  ~FfiGorvBackend() override;

  FfiGorvBackend(const FfiGorvBackend&) = delete;
  FfiGorvBackend& operator=(const FfiGorvBackend&) = delete;

  const QString& dbPath() const { return _dbPath; }
  bool isOpen() const { return _handle != nullptr; }

  // Runs one command and completes with the reply's data object. Background
  // commands run on the bridge's own worker pool; all others inline.
  QCoro::Task<nlohmann::json> call(std::string command,
                                   nlohmann::ordered_json args = nlohmann::ordered_json::object());
  // The same call, answering the reply text as the core wrote it (checked
  // UTF-8, not yet parsed), for a reader that decodes it straight into its
  // records and leaves the error replies to checkReply.
  QCoro::Task<std::string> callForReplyText(std::string command,
                                            nlohmann::ordered_json args = nlohmann::ordered_json::object());

  // Runs the command on the bridge's worker whatever it is, and `read` on its
  // reply text there too, for a listing so large that reading it would hold
  // the UI thread (the whole vault after an import). `read` runs off the UI
  // thread: it must touch nothing but the text it is given.
  template <typename T>
  QCoro::Task<T> callAndReadOnWorker(std::string command, nlohmann::ordered_json args,
                                     std::function<T(std::string_view)> read) {
    auto result = std::make_shared<std::optional<T>>();
    // Every object the awaited call needs is a named local: g++ 12 mishandles
    // temporaries of a co_await expression that live across the suspension.
    std::function<void(std::string_view)> keep = [result, read = std::move(read)](std::string_view reply) {
      result->emplace(read(reply));
    };
    QCoro::Task<> running = _runReadOnWorker(std::move(command), std::move(args), std::move(keep));
    co_await std::move(running);
    co_return std::move(**result);
  }

  // Closes the vault once. Waits for commands still running on a worker first:
  // gorv_close must never overlap a gorv_call on the same handle.
  void close();

 private:
  struct PendingCall;
  class WorkerAwaiter;

  WorkerAwaiter _runOnWorker(std::string request);
  // `read` runs on the worker after the call; its failure is the call's.
  WorkerAwaiter _runOnWorkerAndRead(std::string request, std::function<void(std::string_view)> read);
  QCoro::Task<> _runReadOnWorker(std::string command, nlohmann::ordered_json args,
                                 std::function<void(std::string_view)> read);
  void _open();

  QString _dbPath;
  CoreBindings _bindings;
  GorvHandle* _handle = nullptr;
  QThreadPool _pool;
  // Receives the workers' completions on the UI thread; destroying it drops
  // completions that arrive after the bridge is gone.
  std::unique_ptr<QObject> _completions;
  std::vector<std::shared_ptr<PendingCall>> _inFlight;
};

}  // namespace gorv::app
