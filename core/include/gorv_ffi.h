/* Holdmere core library: the C interface.
 *
 * A request is a NUL-terminated UTF-8 JSON text {"cmd": NAME, "args": {...}}
 * (or the positional form [NAME, ARGS]); every reply is a NUL-terminated UTF-8
 * JSON text {"data":...,"ok":true} or {"error":TEXT,"ok":false}, compact with
 * its keys in byte order.
 *
 * gorv_open answers null for a null or non-UTF-8 path, or (after one line on
 * standard error) when the vault cannot be opened. gorv_call never answers
 * null; the caller owns the reply and gives it back exactly once with
 * gorv_free_string, which wipes it (replies carry secrets). Calls on one
 * handle may come from several threads: they run one after another. Closing
 * a handle must not overlap a call on it. Null is ignored by gorv_close and
 * gorv_free_string. */
#ifndef GORV_FFI_H
#define GORV_FFI_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define GORV_API __declspec(dllexport)
#else
#define GORV_API __attribute__((visibility("default")))
#endif

typedef struct GorvHandle GorvHandle;

GORV_API GorvHandle* gorv_open(const char* db_path);
GORV_API char* gorv_call(GorvHandle* handle, const char* request_json);
GORV_API void gorv_close(GorvHandle* handle);
GORV_API void gorv_free_string(char* s);

#ifdef __cplusplus
}
#endif

#endif
