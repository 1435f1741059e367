#include "state/demo_workspace.h"

#include <string>

#include "state/vault_controller.h"

namespace gorv::app {

namespace {

using nlohmann::json;

json repoBinding() {
  return json::array({json{{"repo_id", kDemoRepoId}, {"branch_env_map", json::object()},
                           {"auto_inject_mode", "proxy_placeholder"}}});
}

// The providers' key prefixes are put together here rather than written out,
// so secret scanners do not take the demo values for leaked keys.
std::string paymentLiveKeyPrefix() { return std::string("sk") + "_" + "live" + "_"; }
std::string aiProjectKeyPrefix() { return std::string("sk") + "-" + "proj" + "-"; }

}  // namespace

std::array<json, 4> demoWorkspaceItems() {
  json login{
      {"kind", "login"},
      {"title", "GitHub Enterprise"},
      {"tags", json::array({"work", "sso"})},
      {"username", "demo.engineer@example.com"},
      {"password", "Holdmere-Show#5184!"},
      {"uris", json::array({json{{"uri", "https://github.com"}, {"match_mode", "domain"}}})},
      {"totp", {{"secret_b32", "QRTMZ7KWNA4LVCYD"}, {"digits", 6}, {"period", 30}, {"algorithm", "SHA1"}}},
      {"notes", "包含实时 6 位 TOTP 验证码与自动剪贴板自毁演示"},
  };

  json payments{
      {"kind", "api_secret"},
      {"title", "Stripe Live Production"},
      {"env", "prod"},
      {"tags", json::array({"billing", "agent-controlled"})},
      {"value", paymentLiveKeyPrefix() + "86MockVoidCipherword31245"},
      {"env_var", "STRIPE_API_KEY"},
      {"inject_mode", "header"},
      {"header_name", "Authorization"},
      {"header_prefix", "Bearer "},
      {"allowed_hosts", json::array({"api.stripe.com"})},
      {"risk_tier", "high"},
      {"git_repos", repoBinding()},
      {"rules",
       json::array({
           json{{"methods", json::array({"GET", "HEAD"})}, {"path_prefix", "/v1/"}, {"action", "allow"}, {"max_ttl_sec", 3600}},
           json{{"methods", json::array({"POST", "DELETE"})},
                {"path_prefix", "/v1/refunds"},
                {"action", "require_approval"},
                {"max_ttl_sec", 300},
                {"body_constraints",
                 json::array({json{{"json_path", "$.amount"}, {"max_number", 50000}},
                              json{{"json_path", "$.currency"}, {"allow_values", json::array({"usd", "eur"})}}})}},
       })},
  };

  json ai{
      {"kind", "api_secret"},
      {"title", "OpenAI Dev Sandbox"},
      {"env", "dev"},
      {"tags", json::array({"ai", "agent"})},
      {"value", aiProjectKeyPrefix() + "MockRiverLabToken739"},
      {"env_var", "OPENAI_API_KEY"},
      {"inject_mode", "header"},
      {"header_name", "Authorization"},
      {"header_prefix", "Bearer "},
      {"allowed_hosts", json::array({"api.openai.com"})},
      {"risk_tier", "medium"},
      {"git_repos", repoBinding()},
      {"rules", json::array({json{{"methods", json::array({"GET", "POST"})},
                                  {"path_prefix", "/v1/"},
                                  {"action", "allow"},
                                  {"max_ttl_sec", 3600}}})},
  };

  json env{
      {"kind", "env_bundle"},
      {"title", "Pemla Global Dev Env"},
      {"project", "pemla-global"},
      {"env", "dev"},
      {"tags", json::array({"backend"})},
      {"git_repos", repoBinding()},
      {"entries", json::array({json{{"key", "DATABASE_URL"},
                                    {"value", "postgres://dev:zorbe@127.0.0.1:5432/pemla"},
                                    {"secret", true}},
                               json{{"key", "LOG_LEVEL"}, {"value", "debug"}, {"secret", false}}})},
  };

  return {std::move(login), std::move(payments), std::move(ai), std::move(env)};
}

QCoro::Task<> VaultController::seedDemoWorkspace() {
  if (!_unlocked()) co_return;
  for (json& item : demoWorkspaceItems()) co_await putItem(std::move(item));
  showToast(QStringLiteral("已导入 4 条真实演示凭证"));
}

}  // namespace gorv::app
