// A scripted stand-in for libgorv_ffi.so (see fake_core.h).

#include "fake_core.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "gorv_ffi.h"

// Answers the core library's calls from one process-wide State behind a single mutex, so a test
// can script replies and inspect traffic from different threads. gorv_call records the request,
// may park at a gate on the condition variable, then looks up the scripted reply and hands out a
// heap copy that gorv_free_string later checks off. State owns the handles for good, which keeps a
// pointer valid after gorv_close. A gate must be set before the call it should hold, and that call
// returns only after a release or a reset.
struct GorvHandle {
  std::string path;
  bool closed = false;
};

namespace {

struct Recorded {
  std::string request;
  unsigned long thread;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  // No entry means the default success reply; an entry holding nullopt makes gorv_call return
  // NULL.
  std::map<std::string, std::optional<std::string>> replies;
  bool failOpen = false;
  // Appending to a deque leaves its existing elements in place, so the text pointers given out by
  // fake_core_request survive later requests.
  std::deque<Recorded> requests;
  // Replies handed out and not yet freed. A reset keeps them, so freeing an older reply afterwards
  // is still recognised as a valid free.
  std::set<char*> outstanding;
  size_t allocated = 0, freed = 0, badFrees = 0;
  size_t opens = 0, closes = 0, closeDuringCall = 0, callsAfterClose = 0;
  std::string lastOpenPath;
  size_t activeCalls = 0;
  std::string gatedCommand;
  bool gateOpen = true;
  size_t blockedInGate = 0;
  std::deque<std::unique_ptr<GorvHandle>> handles;
};

State& state() {
  static State* s = new State;  // never destroyed: worker threads may still call in at exit
  return *s;
}

// Text that is not JSON, or has no string "cmd", yields an empty name, and no parse exception
// leaves through the C interface.
std::string commandOf(const char* request) {
  try {
    const auto j = nlohmann::json::parse(request);
    if (j.is_object() && j.contains("cmd") && j["cmd"].is_string()) return j["cmd"].get<std::string>();
  } catch (...) {
  }
  return {};
}

char* allocateReply(const std::string& text) {
  // The extra byte holds the terminator. Memory comes from malloc because gorv_free_string
  // releases it with free.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" {

GORV_API GorvHandle* gorv_open(const char* db_path) {
  State& s = state();
  std::lock_guard lock(s.mu);
  ++s.opens;
  s.lastOpenPath = db_path != nullptr ? db_path : "";
  if (s.failOpen || db_path == nullptr) return nullptr;
  s.handles.push_back(std::make_unique<GorvHandle>(GorvHandle{db_path, false}));
  return s.handles.back().get();
}

GORV_API char* gorv_call(GorvHandle* handle, const char* request_json) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (handle == nullptr || request_json == nullptr) {
    char* r = allocateReply(R"({"error":"null FFI pointer","ok":false})");
    s.outstanding.insert(r);
    ++s.allocated;
    return r;
  }
  // A late call is counted but still recorded and answered like any other.
  if (handle->closed) ++s.callsAfterClose;
  s.requests.push_back({request_json, static_cast<unsigned long>(pthread_self())});
  const std::string cmd = commandOf(request_json);
  ++s.activeCalls;
  // An unreadable request also has an empty name, so without the first check it would match a gate
  // that was never set.
  if (!s.gatedCommand.empty() && cmd == s.gatedCommand) {
    ++s.blockedInGate;
    s.cv.notify_all();
    // Waiting gives up the mutex, which lets gorv_close and the control functions run while this
    // call is blocked.
    s.cv.wait(lock, [&] { return s.gateOpen; });
    --s.blockedInGate;
  }
  --s.activeCalls;

  // The script is read after the gate, so a reply set while the call was blocked is the one it
  // returns.
  std::optional<std::string> reply = std::string(R"({"data":{},"ok":true})");
  if (const auto it = s.replies.find(cmd); it != s.replies.end()) reply = it->second;
  if (!reply) return nullptr;
  char* r = allocateReply(*reply);
  s.outstanding.insert(r);
  ++s.allocated;
  return r;
}

GORV_API void gorv_free_string(char* str) {
  if (str == nullptr) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.outstanding.erase(str) == 0) {
    ++s.badFrees;  // not ours, or freed before: leave it alone
    return;
  }
  ++s.freed;
  std::free(str);
}

#ifndef FAKE_CORE_OMIT_CLOSE
GORV_API void gorv_close(GorvHandle* handle) {
  if (handle == nullptr) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  ++s.closes;
  // Calls hold the mutex except while waiting at the gate, so this sees a running call only when
  // one is gated.
  if (s.activeCalls > 0) ++s.closeDuringCall;
  s.cv.notify_all();
  // Kept (marked closed) instead of deleted, so a late call is counted rather
  // than crashing the test.
  handle->closed = true;
}
#endif

void fake_core_reset(void) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.replies.clear();
  s.failOpen = false;
  s.requests.clear();
  s.allocated = s.freed = s.badFrees = 0;
  s.opens = s.closes = s.closeDuringCall = s.callsAfterClose = 0;
  s.lastOpenPath.clear();
  s.gatedCommand.clear();
  // Opening the gate here lets a call that is still blocked finish instead of hanging across the
  // reset.
  s.gateOpen = true;
  s.cv.notify_all();
}

void fake_core_set_reply(const char* cmd, const char* reply) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.replies[cmd] = reply != nullptr ? std::optional<std::string>(reply) : std::nullopt;
}

void fake_core_fail_open(int fail) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.failOpen = fail != 0;
}

size_t fake_core_request_count(void) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.requests.size();
}

const char* fake_core_request(size_t i) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return i < s.requests.size() ? s.requests[i].request.c_str() : nullptr;
}

unsigned long fake_core_request_thread(size_t i) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return i < s.requests.size() ? s.requests[i].thread : 0;
}

#define FAKE_COUNTER(name, field)     \
  size_t name(void) {                 \
    State& s = state();               \
    std::lock_guard lock(s.mu);       \
    return s.field;                   \
  }
FAKE_COUNTER(fake_core_replies_allocated, allocated)
FAKE_COUNTER(fake_core_replies_freed, freed)
FAKE_COUNTER(fake_core_bad_frees, badFrees)
FAKE_COUNTER(fake_core_open_count, opens)
FAKE_COUNTER(fake_core_close_count, closes)
FAKE_COUNTER(fake_core_close_during_call, closeDuringCall)
FAKE_COUNTER(fake_core_calls_after_close, callsAfterClose)
#undef FAKE_COUNTER

const char* fake_core_last_open_path(void) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.lastOpenPath.c_str();
}

void fake_core_gate(const char* cmd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.gatedCommand = cmd;
  s.gateOpen = false;
}

int fake_core_wait_entered(int timeout_ms) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // The predicate is tested before sleeping, so a call that reached the gate earlier is noticed at
  // once.
  return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return s.blockedInGate > 0; }) ? 1 : 0;
}

int fake_core_wait_closed(int timeout_ms) {
  State& s = state();
  std::unique_lock lock(s.mu);
  return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return s.closes > 0; }) ? 1 : 0;
}

void fake_core_release(void) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // The gated command stays set but no longer blocks; later calls pass straight through until
  // fake_core_gate closes the gate again.
  s.gateOpen = true;
  s.cv.notify_all();
}

}  // extern "C"
