// The item commands (read, save, list, delete) and the authenticator
// commands (TOTP list with current codes, one code, reading authenticator
// input, building an otpauth link).
#include <optional>
#include <string>
#include <utility>

#include "common/secure.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "store/db.h"
#include "store/models.h"
#include "store/totp.h"

namespace gorv::ffi {
namespace {

namespace totp = store::totp;
using nlohmann::json;

constexpr std::string_view kNotALogin = "只有网页登录条目支持生成 2FA 二维码链接";
constexpr std::string_view kNoTotp = "该条目尚未配置 TOTP 密钥";
constexpr std::string_view kNoCode = "------";

std::unexpected<std::string> fail(const store::StoreError& e) { return std::unexpected(e.to_string()); }

json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Audit rows never change a command's answer: a failed append is dropped.
void audit_item_event(store::VaultStore& store, std::string_view event, const std::string& item_id,
                      std::string_view detail_json) {
  (void)store.append_audit("app", event, item_id, std::nullopt, std::nullopt, std::nullopt, 200, detail_json);
}

}  // namespace

CommandResult cmd_get_item(CommandContext& ctx, const json& args) {
  auto item_id = req_str(args, "item_id");
  if (!item_id) return std::unexpected(item_id.error());
  auto payload = ctx.store.get_item(*item_id);
  if (!payload) return fail(payload.error());
  return json{{"item_id", *item_id}, {"payload", payload->to_json_value()}};
}

CommandResult cmd_put_item(CommandContext& ctx, const json& args) {
  // Only a string names an item to update; anything else stores a new one.
  const std::optional<std::string> item_id = opt_str(args, "item_id");
  auto payload = store::ItemPayload::from_json_value(arg_record(args, "payload"));
  if (!payload) return std::unexpected(payload.error());
  const std::string title = payload->title();

  auto vault_id = ctx.store.default_personal_vault_id();
  if (!vault_id) return fail(vault_id.error());
  auto stored = ctx.store.put_item(*vault_id, item_id, std::move(*payload));
  if (!stored) return fail(stored.error());

  const std::string detail = json{{"title", title}}.dump(-1, ' ', false, json::error_handler_t::replace);
  audit_item_event(ctx.store, "item_saved", *stored, detail);
  return json{{"item_id", *stored}};
}

CommandResult cmd_list_items(CommandContext& ctx, const json& args) {
  const auto query = opt_str(args, "query");
  const auto env = opt_str(args, "env");
  const auto kind = opt_str(args, "kind");
  auto summaries = ctx.store.list_summaries(query ? std::optional<std::string_view>(*query) : std::nullopt,
                                            env ? std::optional<std::string_view>(*env) : std::nullopt);
  if (!summaries) return fail(summaries.error());
  json items = json::array();
  for (const auto& s : *summaries) {
    if (kind && s.kind != *kind) continue;
    items.push_back(s.to_json_value());
  }
  return json{{"items", std::move(items)}};
}

CommandResult cmd_delete_item(CommandContext& ctx, const json& args) {
  auto item_id = req_str(args, "item_id");
  if (!item_id) return std::unexpected(item_id.error());
  if (auto r = ctx.store.delete_item(*item_id); !r) return fail(r.error());
  audit_item_event(ctx.store, "item_deleted", *item_id, "{}");
  return json{{"deleted", true}};
}

CommandResult cmd_list_totp_items(CommandContext& ctx, const json&) {
  auto rows = ctx.store.list_totp_items();
  if (!rows) return fail(rows.error());
  // The authenticator page asks for this every second: rows are built as
  // maps directly, keys appended in their sorted order, strings moved in.
  json items = json::array();
  auto& list = items.get_ref<json::array_t&>();
  list.reserve(rows->size());
  for (auto& row : *rows) {
    const std::uint64_t period = row.period == 0 ? 1 : row.period;
    // A row whose secret or settings are refused still shows, without a code.
    auto code = totp::compute_totp_code(row.secret_b32, row.digits, row.period, row.algorithm);
    json::array_t tags(std::make_move_iterator(row.tags.begin()), std::make_move_iterator(row.tags.end()));
    json::object_t obj;
    auto put = [&obj](const char* key, json value) { obj.emplace_hint(obj.end(), key, std::move(value)); };
    put("account", optional_text(row.account));
    put("algorithm", std::move(row.algorithm));
    put("code", code ? std::move(code->code) : std::string(kNoCode));
    put("digits", row.digits);
    put("issuer", optional_text(row.issuer));
    put("item_id", std::move(row.item_id));
    put("period", period);
    put("remaining_sec", code ? code->remaining_sec : period);
    put("secret_b32", std::move(row.secret_b32));
    put("tags", std::move(tags));
    put("title", std::move(row.title));
    put("username", std::move(row.username));
    list.emplace_back(std::move(obj));
  }
  return json{{"items", std::move(items)}};
}

CommandResult cmd_compute_totp(CommandContext&, const json& args) {
  auto secret = req_str(args, "secret_b32");
  if (!secret) return std::unexpected(secret.error());
  // Only the low 8 bits of the digit count travel on (262 reads as 6).
  const auto digits = static_cast<std::uint8_t>(count_or(args, "digits", 6) & 0xFF);
  const std::uint64_t period = count_or(args, "period", 30);
  const std::string algorithm = str_or(args, "algorithm", "SHA1");

  auto code = totp::compute_totp_code(*secret, digits, period, algorithm);
  common::wipe_string(*secret);
  if (!code) return std::unexpected(code.error());
  return json{{"code", code->code},
              {"remaining_sec", code->remaining_sec},
              {"period", period == 0 ? 1 : period},
              {"algorithm", algorithm}};
}

CommandResult cmd_parse_otpauth(CommandContext&, const json& args) {
  auto uri = req_str(args, "uri");
  if (!uri) return std::unexpected(uri.error());
  auto entries = totp::parse_otpauth_uri(*uri);
  common::wipe_string(*uri);
  if (!entries) return std::unexpected(entries.error());
  json out = json::array();
  for (const auto& e : *entries) out.push_back(totp::to_json(e));
  return json{{"entries", std::move(out)}};
}

CommandResult cmd_build_otpauth(CommandContext& ctx, const json& args) {
  auto item_id = req_str(args, "item_id");
  if (!item_id) return std::unexpected(item_id.error());
  auto payload = ctx.store.get_item(*item_id);
  if (!payload) return fail(payload.error());
  const auto* login = payload->get_if<store::LoginPayload>();
  if (login == nullptr) return std::unexpected(std::string(kNotALogin));
  if (!login->totp) return std::unexpected(std::string(kNoTotp));
  return json{{"uri", totp::build_otpauth_uri(login->title, login->username, *login->totp)}};
}

}  // namespace gorv::ffi
