// Account and vault commands: status, account creation, unlock and lock,
// local reset, and the e-mail and strength checks the sign-up screen uses.
#include <optional>
#include <string>
#include <utility>

#include "common/secure.h"
#include "common/text.h"
#include "crypto/password.h"
#include "crypto/secret_key.h"
#include "ffi/account.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "store/vault_store.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {

json email_or_null(store::VaultStore& store) {
  auto email = store.account_email();
  return email ? json(std::move(*email)) : json(nullptr);
}

// The number of rows an unfiltered listing would give: every item of the
// unlocked index. Counted directly, because status is asked often and a
// listing of a large vault builds and sorts a summary per item.
std::size_t live_item_count(const store::VaultStore& store) {
  const store::UnlockedState* state = store.unlocked_state();
  return state == nullptr ? 0 : state->index.size();
}

}  // namespace

std::vector<std::string> strength_user_inputs(std::string_view email, const std::vector<std::string>& extra) {
  std::vector<std::string> words = crypto::password_user_inputs(email);
  for (const auto& w : extra) {
    auto trimmed = common::trim(w);
    if (!trimmed.empty()) words.emplace_back(trimmed);
  }
  return words;
}

CommandResult cmd_status(CommandContext& ctx, const json&) {
  // Asked often, and its answer changes only with the account: the store
  // keeps it between calls.
  auto account = ctx.store.account_presence();
  if (!account) return std::unexpected(account.error().to_string());
  return json{
      {"db_path", ctx.db_path},
      {"email", account->email ? json(std::move(*account->email)) : json(nullptr)},
      {"initialized", account->initialized},
      {"item_count", live_item_count(ctx.store)},
      {"unlocked", ctx.store.is_unlocked()},
  };
}

CommandResult cmd_init_account(CommandContext& ctx, const json& args) {
  auto email = req_str(args, "email");
  if (!email) return std::unexpected(std::move(email.error()));
  auto password = req_str(args, "master_password");
  if (!password) return std::unexpected(std::move(password.error()));
  WipeOnExit wipe_password{*password};

  // The policy is checked here, before the store is touched; the store only
  // refuses an empty password.
  if (auto policy = crypto::validate_master_password(*password, std::string_view(*email)); !policy) {
    return std::unexpected(policy.error().to_string());
  }
  const std::string device_name = str_or(args, "device_name", "GorvApp");
  const std::string platform = str_or(args, "platform", "macos");

  auto created = ctx.store.init_account(*email, *password, device_name, platform);
  if (!created) return std::unexpected(created.error().to_string());
  std::string key_text = created->secret_key.to_formatted_string();
  WipeOnExit wipe_key_text{key_text};
  created->secret_key.wipe();
  return json{{"account_id", std::move(created->account_id)}, {"secret_key", key_text}};
}

CommandResult cmd_unlock(CommandContext& ctx, const json& args) {
  auto password = req_str(args, "master_password");
  if (!password) return std::unexpected(std::move(password.error()));
  WipeOnExit wipe_password{*password};
  auto key_text = req_str(args, "secret_key");
  if (!key_text) return std::unexpected(std::move(key_text.error()));
  WipeOnExit wipe_key_text{*key_text};

  auto key = crypto::SecretKey::parse(*key_text);
  if (!key) return std::unexpected(key.error().to_string());
  auto unlocked = ctx.store.unlock(*password, *key);
  key->wipe();
  if (!unlocked) return std::unexpected(unlocked.error().to_string());
  return json{
      {"email", email_or_null(ctx.store)},
      {"item_count", live_item_count(ctx.store)},
      {"unlocked", true},
  };
}

CommandResult cmd_lock(CommandContext& ctx, const json&) {
  ctx.store.lock();
  return json{{"locked", true}};
}

CommandResult cmd_reset_local_vault(CommandContext& ctx, const json& args) {
  if (!flag_is_true(args, "confirm")) {
    return std::unexpected(std::string("重置本地保险库需要传入 confirm: true"));
  }
  if (auto done = ctx.store.reset_local_vault(); !done) return std::unexpected(done.error().to_string());
  return json{{"reset", true}};
}

CommandResult cmd_validate_email(CommandContext&, const json& args) {
  auto normalised = crypto::validate_email(str_or(args, "email", ""));
  if (!normalised) return json{{"valid", false}, {"error", normalised.error().to_string()}};
  return json{{"valid", true}, {"normalized", std::move(*normalised)}};
}

CommandResult cmd_check_password_strength(CommandContext&, const json& args) {
  std::string password = str_or(args, "password", "");
  WipeOnExit wipe_password{password};
  const auto words = strength_user_inputs(str_or(args, "email", ""), str_list(args, "user_inputs"));
  return crypto::evaluate_password_strength(password, words).to_json();
}

}  // namespace gorv::ffi
