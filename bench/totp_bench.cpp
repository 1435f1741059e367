// The authenticator page asks for list_totp_items every second, so its cost
// with a large vault matters; the toolkit pieces it is built from are
// measured beside it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "common/bytes.h"
#include "ffi/commands.h"
#include "ffi/envelope.h"
#include "gorv_ffi.h"
#include "import/totp.h"
#include "records/records.h"
#include "store/vault_store.h"

namespace {

using gorv::bench::ffi_api;

// Sends one request through the C interface as text and returns the reply's data part. A reply
// that is not ok becomes an exception carrying its error text, so a failed setup step cannot go
// unnoticed.
nlohmann::json call(GorvHandle* h, const nlohmann::json& request) {
  auto j = nlohmann::json::parse(gorv::bench::call_text(h, request.dump().c_str()));
  if (!j["ok"].get<bool>()) throw std::runtime_error(j["error"].get<std::string>());
  return j["data"];
}

// An unlocked vault holding `count` TOTP logins, built once per process.
GorvHandle* vault_with_totp_logins(int count) {
  // The first call's count decides the size; a later call with another count would get the same
  // vault back. The handle stays open until the process ends.
  static GorvHandle* handle = [count] {
    const std::string dir = gorv::bench::make_temp_dir("gorv-bench").string();
    GorvHandle* h = ffi_api().open((dir + "/vault.db").c_str());
    // The account has to exist before the put_item calls below can store anything in it.
    call(h, {{"cmd", "init_account"},
             {"args", {{"email", "bench@example.com"}, {"master_password", "correct horse battery staple 42"}}}});
    const char* algorithms[] = {"SHA1", "SHA256", "SHA512"};
    for (int i = 0; i < count; ++i) {
      nlohmann::json totp = {{"secret_b32", "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"},
                             {"digits", 6 + i % 3},
                             {"period", 30},
                             {"algorithm", algorithms[i % 3]},
                             {"issuer", "Issuer " + std::to_string(i)}};
      nlohmann::json payload = {{"kind", "login"},      {"title", "Login " + std::to_string(i)},
                                {"username", "user"},   {"password", "pw"},
                                {"tags", {"2fa"}},      {"totp", totp}};
      call(h, {{"cmd", "put_item"}, {"args", {{"payload", payload}}}});
    }
    return h;
  }();
  return handle;
}

void BM_ListTotpItems1000(benchmark::State& state) {
  GorvHandle* h = vault_with_totp_logins(1000);
  // Built once, outside the timing, so only the round trips count.
  const std::string request = R"({"cmd":"list_totp_items","args":{}})";
  gorv::bench::time_round_trips(state, h, request.c_str());
}
BENCHMARK(BM_ListTotpItems1000)->Unit(benchmark::kMillisecond);

// The same vault opened in this process, to split the command's cost into
// the store's listing, the handler's reply tree and the reply text.
struct LocalVault {
  std::string dir;
  std::string path;
  std::optional<gorv::store::VaultStore> store;
};
// Fills a second vault through the store's own methods, without JSON in between. As above, it is
// built once and the first count wins; being static, it keeps the references taken by the
// benchmarks valid.
LocalVault& local_vault_with_totp_logins(int count) {
  static LocalVault v = [count] {
    LocalVault lv;
    lv.dir = gorv::bench::make_temp_dir("gorv-bench").string();
    lv.path = lv.dir + "/vault.db";
    auto opened = gorv::store::VaultStore::open(lv.path);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    lv.store.emplace(std::move(*opened));
    auto init = lv.store->init_account("bench@example.com", "correct horse battery staple 42", "bench", "linux");
    if (!init) throw std::runtime_error(init.error().to_string());
    auto vault = lv.store->default_personal_vault_id();
    for (int i = 0; i < count; ++i) {
      gorv::records::LoginPayload login;
      login.title = "Login " + std::to_string(i);
      login.username = "user";
      login.tags = {"2fa"};
      // Only the secret and issuer are set, so digits, period and algorithm stay at the defaults
      // of TotpConfig. The vault behind the C interface mixes three algorithms, which matters when
      // the two are compared.
      gorv::records::TotpConfig totp;
      totp.secret_b32 = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
      totp.issuer = "Issuer " + std::to_string(i);
      login.totp = totp;
      if (!lv.store->put_item(*vault, std::nullopt, gorv::records::ItemPayload(std::move(login))))
        throw std::runtime_error("put_item");
    }
    return lv;
  }();
  return v;
}

// The innermost of three nested measurements on the same vault. Subtracting one from the next
// gives the cost of each layer: with made-up times of 2, 3 and 5 ms, the listing costs 2, the
// reply tree 1 and the text 2.
void BM_StoreListTotpItems1000(benchmark::State& state) {
  auto& v = local_vault_with_totp_logins(1000);
  for (auto _ : state) {
    auto rows = v.store->list_totp_items();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_StoreListTotpItems1000)->Unit(benchmark::kMillisecond);

// Adds the command handler to the listing. The context and the empty arguments are made once,
// before the loop, so they do not weigh on the figure.
void BM_ListTotpHandler1000(benchmark::State& state) {
  auto& v = local_vault_with_totp_logins(1000);
  gorv::ffi::CommandContext ctx{*v.store, v.path};
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : state) {
    auto reply = gorv::ffi::cmd_list_totp_items(ctx, args);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ListTotpHandler1000)->Unit(benchmark::kMillisecond);

void BM_ListTotpHandlerAndText1000(benchmark::State& state) {
  auto& v = local_vault_with_totp_logins(1000);
  gorv::ffi::CommandContext ctx{*v.store, v.path};
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : state) {
    // The reply tree is built and freed within each pass, so its release is counted along with the
    // writing of the text.
    auto text = gorv::ffi::write_reply(gorv::ffi::cmd_list_totp_items(ctx, args));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListTotpHandlerAndText1000)->Unit(benchmark::kMillisecond);

// The cost of a single code. The secret is passed as base32 text, so decoding it is part of every
// call. No unit is set, so the time is shown in nanoseconds, the library's default.
void BM_ComputeTotpCode(benchmark::State& state) {
  for (auto _ : state) {
    auto code = gorv::import::totp::compute_totp_code("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI", 6, 30, "SHA256");
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_ComputeTotpCode);

void BM_ParseOtpauthLink(benchmark::State& state) {
  const std::string uri =
      "otpauth://totp/Acme%20Inc:alice%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Acme%20Inc&algorithm=SHA256&"
      "digits=8&period=60";
  for (auto _ : state) {
    auto entries = gorv::import::totp::parse_otpauth_uri(uri);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ParseOtpauthLink);

}  // namespace
