// Importing a plain 10,000-item Bitwarden export end to end through gorv_call,
// as the app sends it: request text in, reply text out, every item sealed and
// written by put_item. Target: at most 2 s per import.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "gorv_ffi.h"

namespace {

constexpr int kItems = 10000;

using gorv::bench::ffi_api;

// Parses the reply in place: the import is timed through this call.
nlohmann::json call(GorvHandle* h, const std::string& request) {
  char* reply = ffi_api().call(h, request.c_str());
  nlohmann::json j = nlohmann::json::parse(reply);
  ffi_api().free_string(reply);
  return j;
}

// A realistic mix: mostly logins (some with TOTP and custom fields), a few
// notes, cards and SSH keys, spread over a handful of folders.
std::string make_export() {
  nlohmann::json folders = nlohmann::json::array();
  for (int f = 0; f < 8; ++f) folders.push_back({{"id", "folder-" + std::to_string(f)}, {"name", "Folder " + std::to_string(f)}});
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    nlohmann::json item = {{"id", "item-" + n}, {"name", "Service " + n}, {"folderId", "folder-" + std::to_string(i % 8)},
                           {"favorite", i % 10 == 0}, {"notes", i % 3 == 0 ? nlohmann::json("note for " + n) : nlohmann::json()}};
    switch (i % 20) {
      case 0:
        item["type"] = 2;
        item["fields"] = {{{"name", "pin"}, {"value", n}, {"type", 1}}};
        break;
      case 1:
        item["type"] = 3;
        item["card"] = {{"cardholderName", "Holder " + n}, {"number", "4111111111111111"}, {"code", "123"}, {"brand", "Visa"}};
        break;
      case 2:
        item["type"] = 5;
        item["sshKey"] = {{"privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE" + n + "\n-----END OPENSSH PRIVATE KEY-----"},
                          {"publicKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 host" + n}};
        break;
      default:
        item["type"] = 1;
        item["login"] = {{"username", "user" + n + "@example.com"}, {"password", "pw-" + n + "-Xy9!kLm2#Qr"},
                         {"uris", {{{"uri", "https://service" + n + ".example.com/login"}, {"match", nullptr}}}}};
        if (i % 5 == 3) item["login"]["totp"] = "otpauth://totp/Service:user" + n + "?secret=JBSWY3DPEHPK3PXP&issuer=Service";
        if (i % 7 == 0) item["fields"] = {{{"name", "recovery"}, {"value", "code-" + n}, {"type", 1}}};
        break;
    }
    items.push_back(std::move(item));
  }
  return nlohmann::json{{"encrypted", false}, {"folders", folders}, {"items", items}}.dump();
}

void BM_ImportPlainExport10k(benchmark::State& state) {
  const std::string request =
      nlohmann::json{{"cmd", "import_bitwarden"}, {"args", {{"content", make_export()}}}}.dump();
  const auto dir = gorv::bench::make_temp_dir("gorv-bench-bw");
  GorvHandle* h = ffi_api().open((dir / "holdmere.db").c_str());
  const auto init = call(h, nlohmann::json{{"cmd", "init_account"},
                                           {"args", {{"email", "bench@example.com"},
                                                     {"master_password", "Correct-Horse-Battery-Staple-42"}}}}
                                .dump());
  if (!init.value("ok", false)) {
    state.SkipWithError(("init_account failed: " + init.value("error", std::string())).c_str());
  } else {
    for (auto _ : state) {
      const auto reply = call(h, request);
      if (!reply.value("ok", false) || reply["data"]["imported_count"] != kItems) {
        state.SkipWithError(("import failed: " + reply.dump().substr(0, 200)).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
  }
  ffi_api().close(h);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ImportPlainExport10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
