#pragma once

// Controls of libfake_gorv_ffi.so, a stand-in for the core library with the
// same four exports. Replies are scripted per command; every request is
// recorded with the thread it arrived on; every reply allocation is tracked
// so a test can see that each one was freed exactly once.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_CORE_API __attribute__((visibility("default")))

// Forgets scripts, recordings, counters and gates.
FAKE_CORE_API void fake_core_reset(void);

// The reply text for `cmd` from now on (the bytes as given, so malformed
// UTF-8 can be scripted). A null reply makes gorv_call return NULL. Commands
// without a script answer {"ok":true,"data":{}}.
FAKE_CORE_API void fake_core_set_reply(const char* cmd, const char* reply);

// Makes the next gorv_open calls fail (return NULL) or succeed.
FAKE_CORE_API void fake_core_fail_open(int fail);

FAKE_CORE_API size_t fake_core_request_count(void);
// The i-th request text, or NULL when out of range. Valid until reset.
FAKE_CORE_API const char* fake_core_request(size_t i);
// The pthread_self() value of the thread that sent the i-th request.
FAKE_CORE_API unsigned long fake_core_request_thread(size_t i);

FAKE_CORE_API size_t fake_core_replies_allocated(void);
FAKE_CORE_API size_t fake_core_replies_freed(void);
// Frees of a pointer that is not an outstanding reply (double or foreign frees).
FAKE_CORE_API size_t fake_core_bad_frees(void);

FAKE_CORE_API size_t fake_core_open_count(void);
FAKE_CORE_API const char* fake_core_last_open_path(void);
FAKE_CORE_API size_t fake_core_close_count(void);
// gorv_close calls that arrived while a gorv_call was still running.
FAKE_CORE_API size_t fake_core_close_during_call(void);
// gorv_call calls on a handle that was already closed.
FAKE_CORE_API size_t fake_core_calls_after_close(void);

// Calls of `cmd` block until fake_core_release(). fake_core_wait_entered
// waits (up to timeout_ms) until a gated call is blocked and returns 1, or 0.
FAKE_CORE_API void fake_core_gate(const char* cmd);
FAKE_CORE_API int fake_core_wait_entered(int timeout_ms);
FAKE_CORE_API void fake_core_release(void);
// Waits (up to timeout_ms) until gorv_close has been called; returns 1, or 0.
FAKE_CORE_API int fake_core_wait_closed(int timeout_ms);

#ifdef __cplusplus
}
#endif
