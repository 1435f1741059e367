// The sharing commands: direct shares sealed to another account's public
// key and carried by the relay, and share packages whose sealed blob and key
// travel separately. The store does the cryptography and the storage.
#include <optional>
#include <string>
#include <utility>

#include "common/base64.h"
#include "common/secure.h"
#include "common/text.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "records/records.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {


// What the strict decoder refuses, in the wording of every "invalid …: {}".
constexpr std::string_view kBase64Refused = "not standard base64 with canonical \"=\" padding";

// The six texts of a received direct share, in their reading order.
std::expected<store::ReceivedDirectShare, std::string> received_share(const json& args) {
  store::ReceivedDirectShare share;
  const std::pair<const char*, std::string*> fields[] = {
      {"share_id", &share.share_id},
      {"sender_account_id", &share.sender_account_id},
      {"sender_email", &share.sender_email},
      {"sender_sign_pk_b64", &share.sender_sign_pk_b64},
      {"sealed_b64", &share.sealed_b64},
      {"sender_sig_b64", &share.sender_sig_b64},
  };
  for (const auto& [key, out] : fields) {
    auto text = req_str(args, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *out = std::move(*text);
  }
  return share;
}

// The sender's published bundle, when the caller has fetched it: the share
// must then come from exactly that account and signing key. Absent or null
// means the caller has none.
std::expected<std::optional<records::AccountSharePubkeyBundle>, std::string> sender_pubkey(const json& args) {
  const json* value = arg_value(args, "sender_pubkey");
  if (value == nullptr || value->is_null()) return std::optional<records::AccountSharePubkeyBundle>();
  auto bundle = records::AccountSharePubkeyBundle::from_json_value(*value);
  if (!bundle) return std::unexpected("invalid sender_pubkey: " + bundle.error());
  return std::optional<records::AccountSharePubkeyBundle>(std::move(*bundle));
}

}  // namespace

CommandResult cmd_account_share_pubkey(CommandContext& ctx, const json&) {
  auto exported = ctx.store.export_share_pubkey_bundle();
  if (!exported) return fail(exported.error());
  return json{{"pubkey", exported->pubkey.to_json_value()},
              {"auth_token_b64", std::string(common::view(exported->auth_token_b64))}};
}

CommandResult cmd_seal_direct_share(CommandContext& ctx, const json& args) {
  auto repo_id = req_str(args, "repo_id");
  GORV_TRY(repo_id);
  std::string title;
  if (auto given = opt_str(args, "title")) title = std::string(common::trim(*given));
  if (title.empty()) title = *repo_id;
  const std::optional<std::int64_t> expires_at = opt_i64(args, "expires_at");

  auto recipient = records::AccountSharePubkeyBundle::from_json_value(arg_record(args, "recipient_pubkey"));
  if (!recipient) return std::unexpected("invalid recipient_pubkey: " + recipient.error());

  auto sealed = ctx.store.seal_direct_share_for_recipient(*repo_id, title, expires_at, *recipient);
  if (!sealed) return fail(sealed.error());
  return sealed->to_json_value();
}

CommandResult cmd_preview_direct_share(CommandContext& ctx, const json& args) {
  auto share = received_share(args);
  GORV_TRY(share);
  auto sender = sender_pubkey(args);
  GORV_TRY(sender);
  auto preview = ctx.store.preview_direct_share(*share, *sender);
  if (!preview) return fail(preview.error());
  return preview->to_json_value();
}

CommandResult cmd_accept_direct_share(CommandContext& ctx, const json& args) {
  auto share = received_share(args);
  GORV_TRY(share);
  auto sender = sender_pubkey(args);
  GORV_TRY(sender);
  auto accepted = ctx.store.accept_direct_share(*share, *sender);
  if (!accepted) return fail(accepted.error());
  return accepted->to_json_value();
}

CommandResult cmd_export_share_inline(CommandContext& ctx, const json& args) {
  auto repo_id = req_str(args, "repo_id");
  GORV_TRY(repo_id);
  // Unlike a direct share's title, this one is taken as given, even empty.
  const std::string title = str_or(args, "title", *repo_id);

  auto package = ctx.store.export_gorvshare_to_bytes(*repo_id, title, std::nullopt);
  if (!package) return fail(package.error());
  json reply{{"count", package->count},
             {"repo_id", *repo_id},
             {"sealed_b64", common::b64_encode(package->sealed)},
             {"fragment_key", package->fragment_key}};
  common::wipe_string(package->fragment_key);
  return reply;
}

CommandResult cmd_accept_share_inline(CommandContext& ctx, const json& args) {
  auto sealed_b64 = req_str(args, "sealed_b64");
  GORV_TRY(sealed_b64);
  auto fragment_key = req_str(args, "fragment_key");
  GORV_TRY(fragment_key);

  auto sealed = common::b64_decode_trimmed(*sealed_b64);
  if (!sealed) return std::unexpected("invalid base64 share payload: " + std::string(kBase64Refused));
  auto accepted = ctx.store.accept_gorvshare_from_bytes(*sealed, *fragment_key);
  common::wipe_string(*fragment_key);
  if (!accepted) return fail(accepted.error());
  return accepted->to_json_value();
}

}  // namespace gorv::ffi
