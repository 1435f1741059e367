/* Holdmere core library: the C interface.
 *
 * A request is a NUL-terminated UTF-8 JSON text {"cmd": NAME, "args": {...}};
 * every reply is a NUL-terminated UTF-8 JSON text {"ok":true,"data":...} or
 * {"ok":false,"error":TEXT}, allocated by the library and released with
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
