// The environment-file import command.
#include "ffi/args.h"
#include "ffi/commands.h"
#include "store/env_import.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::ffi {

// Imports the text of an environment file into the default personal vault and answers with counts
// only, so no imported value travels back.
CommandResult cmd_import_env(CommandContext& ctx, const nlohmann::json& args) {
  auto content = req_str(args, "content");
  GORV_TRY(content);
  const std::string env = str_or(args, "env", "dev");
  const auto repo_id = opt_str(args, "repo_id");

  auto vault = ctx.store.default_personal_vault_id();
  if (!vault) return std::unexpected(vault.error().to_string());

  // The optional view looks into repo_id, which therefore has to outlive this call.
  auto result = store::import_dotenv_into_vault(
      ctx.store, *vault, *content, env, repo_id ? std::optional<std::string_view>(*repo_id) : std::nullopt,
      "imported-env");
  // Wiped before the result is checked, so a refused import clears the text too.
  common::wipe_string(*content);
  if (!result) return std::unexpected(result.error().to_string());

  // One object serves as both audit detail and reply, for example
  // {"api_secrets":3,"bundle_entries":5}.
  nlohmann::json counts = {{"api_secrets", result->api_secrets.size()}, {"bundle_entries", result->bundle_entries}};
  // A failed audit append never changes the answer.
  (void)ctx.store.append_audit("app", "import_env", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200,
                               counts.dump());
  return counts;
}

}  // namespace gorv::ffi
