// The master-password change commands: prepare and commit around the app's
// relay request, cancel when the relay refuses, or both phases at once.
#include <optional>
#include <string>
#include <utility>

#include "common/secure.h"
#include "crypto/password.h"
#include "crypto/secret_key.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "records/records.h"
#include "store/vault_store.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {

// The three texts of a change, read in order, with the key parsed and the
// new password held to the master-password rules before the store is asked.
struct ChangeRequest {
  std::string current_password;
  std::string new_password;
  std::string key_text;
  std::optional<crypto::SecretKey> key;  // wipes itself when dropped

  ~ChangeRequest() {
    common::wipe_string(current_password);
    common::wipe_string(new_password);
    common::wipe_string(key_text);
  }
};

// Fills `req`; the first fault is the answer. Nothing here touches the
// pending change, so a refused request leaves an earlier one in place.
std::optional<std::string> read_change_request(store::VaultStore& store, const json& args, ChangeRequest& req) {
  auto current = req_str(args, "current_password");
  if (!current) return current.error();
  req.current_password = std::move(*current);
  auto next = req_str(args, "new_password");
  if (!next) return next.error();
  req.new_password = std::move(*next);
  auto key_text = req_str(args, "secret_key");
  if (!key_text) return key_text.error();
  req.key_text = std::move(*key_text);

  auto key = crypto::SecretKey::parse(req.key_text);
  if (!key) return key.error().to_string();
  req.key.emplace(std::move(*key));

  // Without an account row the rules are applied without an e-mail.
  const auto email = store.account_email();
  const std::optional<std::string_view> email_view =
      email ? std::optional<std::string_view>(*email) : std::nullopt;
  if (auto policy = crypto::validate_master_password(req.new_password, email_view); !policy) {
    return policy.error().to_string();
  }
  return std::nullopt;
}

CommandResult answer(records::StoreResult<records::ChangePasswordResult> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return result->to_json_value();
}

}  // namespace

CommandResult cmd_prepare_password_change(CommandContext& ctx, const json& args) {
  ChangeRequest req;
  if (auto fault = read_change_request(ctx.store, args, req)) return std::unexpected(std::move(*fault));
  return answer(ctx.store.prepare_master_password_change(req.current_password, req.new_password, *req.key));
}

CommandResult cmd_commit_password_change(CommandContext& ctx, const json&) {
  return answer(ctx.store.commit_master_password_change());
}

CommandResult cmd_cancel_password_change(CommandContext& ctx, const json&) {
  ctx.store.cancel_master_password_change();
  return json{{"cancelled", true}};
}

CommandResult cmd_change_master_password(CommandContext& ctx, const json& args) {
  ChangeRequest req;
  if (auto fault = read_change_request(ctx.store, args, req)) return std::unexpected(std::move(*fault));
  return answer(ctx.store.change_master_password(req.current_password, req.new_password, *req.key));
}

}  // namespace gorv::ffi
