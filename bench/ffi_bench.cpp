// Round trips through the exported C functions of the built libgorv_ffi.so,
// loaded with dlopen as the app loads it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "gorv_ffi.h"

namespace {

struct Api {
  GorvHandle* (*open)(const char*);
  char* (*call)(GorvHandle*, const char*);
  void (*close)(GorvHandle*);
  void (*free_string)(char*);
};

const Api& api() {
  static const Api loaded = [] {
    void* lib = dlopen(GORV_FFI_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(dlerror());
    Api a{};
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "gorv_open"));
    a.call = reinterpret_cast<decltype(a.call)>(dlsym(lib, "gorv_call"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "gorv_close"));
    a.free_string = reinterpret_cast<decltype(a.free_string)>(dlsym(lib, "gorv_free_string"));
    if (!a.open || !a.call || !a.close || !a.free_string) throw std::runtime_error("missing export");
    return a;
  }();
  return loaded;
}

std::filesystem::path fresh_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("gorv-bench-") + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The reply text, after checking it is a success.
std::string call_ok(GorvHandle* h, const std::string& request) {
  char* reply = api().call(h, request.c_str());
  std::string text(reply);
  api().free_string(reply);
  if (text.find(R"("ok":true)") == std::string::npos) throw std::runtime_error(request + " -> " + text);
  return text;
}

void BM_StatusRoundTrip(benchmark::State& state) {
  const auto dir = fresh_dir("status");
  GorvHandle* h = api().open((dir / "holdmere.db").c_str());
  call_ok(h, R"({"cmd":"status"})");
  for (auto _ : state) {
    char* reply = api().call(h, R"({"cmd":"status"})");
    benchmark::DoNotOptimize(reply);
    api().free_string(reply);
  }
  api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatusRoundTrip);

}  // namespace
