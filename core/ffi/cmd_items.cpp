// The item commands (read, save, list, delete) and the authenticator
// commands (TOTP list with current codes, one code, reading authenticator
// input, building an otpauth link).
#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sodium.h>

#include "common/secure.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "ffi/envelope.h"
#include "import/totp.h"
#include "records/records.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::ffi {
namespace {

namespace totp = import::totp;
using nlohmann::json;

constexpr std::string_view kNotALogin = "只有网页登录条目支持生成 2FA 二维码链接";
constexpr std::string_view kNoTotp = "该条目尚未配置 TOTP 密钥";
constexpr std::string_view kNoCode = "------";

// Audit rows never change a command's answer: a failed append is dropped.
void audit_item_event(store::VaultStore& store, std::string_view event, const std::string& item_id,
                      std::string_view detail_json) {
  (void)store.append_audit("app", event, item_id, std::nullopt, std::nullopt, std::nullopt, 200, detail_json);
}

// A large listing is bound by memory, not by writing: every item's texts sit
// in their own blocks, scattered over the heap, and a listing in title order
// would visit them at random. So the items are written in the order they lie
// in memory, each into its own slice of one text, and the slices are joined
// in listing order afterwards. Empty when some text is not valid UTF-8.
template <class Write>
std::optional<json> write_in_memory_order(CommandContext& ctx, const std::vector<const store::IndexedItem*>& items,
                                          std::size_t size_hint, Write write) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return std::less<>{}(items[a], items[b]); });
  // Left in the lent buffer, the text goes into the reply with one copy.
  common::SecureString own;
  common::SecureString& text = ctx.scratch != nullptr ? *ctx.scratch : own;
  text.reserve(items.size() * size_hint);
  std::vector<TextSlice> slices(items.size());
  bool ok = true;
  for (const std::size_t i : order) {
    const std::size_t at = text.size();
    ok = write(text, *items[i]) && ok;
    slices[i] = TextSlice{at, text.size() - at};
  }
  if (!ok) return std::nullopt;
  if (ctx.scratch != nullptr) return scratch_array(slices);
  return prewritten_array(own, slices);
}

constexpr std::size_t kTotpRowSizeHint = 320;
constexpr std::size_t kSummaryRowSizeHint = 320;

void assign_summary(records::ItemSummary& summary, const store::IndexedItem& item) {
  summary.assign(item.item_id, item.vault_id, item.vault_type, item.revision, item.payload);
}

// Each item's listing row is written once and kept with the item until it
// changes; a listing of a large vault then only copies text. Empty when
// some text is not valid UTF-8.
std::optional<std::vector<std::string_view>> kept_rows(const std::vector<const store::IndexedItem*>& items) {
  std::vector<std::string_view> rows;
  rows.reserve(items.size());
  records::ItemSummary summary;  // refilled for every row that is written
  for (const store::IndexedItem* item : items) {
    if (!item->listing_row_valid) {
      sodium_memzero(item->listing_row.data(), item->listing_row.size());
      item->listing_row.clear();
      item->listing_row.reserve(kSummaryRowSizeHint);
      assign_summary(summary, *item);
      if (!summary.append_reply(item->listing_row)) return std::nullopt;
      item->listing_row_valid = true;
    }
    rows.emplace_back(item->listing_row.data(), item->listing_row.size());
  }
  return rows;
}

std::optional<std::string_view> optional_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// A TOTP login's row with its current code. A row whose secret or settings
// are refused still shows, without a code. The row looks into the item and
// into `code`, whose text the caller wipes.
records::TotpListRow totp_row(const store::IndexedItem& item, std::optional<totp::TotpCode>& code) {
  const auto& login = *item.payload.get_if<records::LoginPayload>();
  const records::TotpConfig& t = *login.totp;
  const std::uint64_t period = t.period == 0 ? 1 : t.period;
  if (auto computed = totp::compute_totp_code(t.secret_b32, t.digits, t.period, t.algorithm)) {
    code = std::move(*computed);
  } else {
    code.reset();
  }
  return records::TotpListRow{.account = optional_view(t.account),
                            .algorithm = t.algorithm,
                            .code = code ? std::string_view(code->code) : kNoCode,
                            .digits = t.digits,
                            .issuer = optional_view(t.issuer),
                            .item_id = item.item_id,
                            .period = period,
                            .remaining_sec = code ? code->remaining_sec : period,
                            .secret_b32 = t.secret_b32,
                            .tags = login.tags,
                            .title = login.title,
                            .username = login.username};
}

// Wipes the code's text when the row is done with.
struct WipeCode {
  std::optional<totp::TotpCode>& code;
  ~WipeCode() {
    if (code) common::wipe_string(code->code);
  }
};

bool append_totp_row(common::SecureString& text, const store::IndexedItem& item) {
  std::optional<totp::TotpCode> code;
  const WipeCode wipe{code};
  return totp_row(item, code).append_reply(text);
}

}  // namespace

CommandResult cmd_get_item(CommandContext& ctx, const json& args) {
  auto item_id = req_str(args, "item_id");
  GORV_TRY(item_id);
  auto payload = ctx.store.get_item(*item_id);
  if (!payload) return fail(payload.error());
  return json{{"item_id", *item_id}, {"payload", payload->to_json_value()}};
}

CommandResult cmd_put_item(CommandContext& ctx, const json& args) {
  // Only a string names an item to update; anything else stores a new one.
  const std::optional<std::string> item_id = opt_str(args, "item_id");
  auto payload = records::ItemPayload::from_json_value(arg_record(args, "payload"));
  GORV_TRY(payload);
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
  auto listed = ctx.store.list_summary_items(query ? std::optional<std::string_view>(*query) : std::nullopt,
                                             env ? std::optional<std::string_view>(*env) : std::nullopt);
  if (!listed) return fail(listed.error());
  std::vector<const store::IndexedItem*>& items = *listed;
  if (kind) std::erase_if(items, [&](const store::IndexedItem* item) { return item->payload.kind_name() != *kind; });

  if (auto rows = kept_rows(items)) {
    // Under run_command the reply is written before the lock is let go of,
    // while the rows are still the store's: it copies them once.
    if (ctx.scratch != nullptr) return json{{"items", viewed_array(*rows)}};
    common::SecureString text;
    std::vector<TextSlice> slices;
    slices.reserve(rows->size());
    for (const std::string_view row : *rows) {
      slices.push_back(TextSlice{text.size(), row.size()});
      text.append(row);
    }
    return json{{"items", prewritten_array(text, slices)}};
  }

  // Some text is not UTF-8: the tree carries it to write_reply, which
  // answers as it does for any such reply.
  json tree = json::array();
  records::ItemSummary summary;
  for (const auto* item : items) {
    assign_summary(summary, *item);
    tree.push_back(summary.to_json_value());
  }
  return json{{"items", std::move(tree)}};
}

CommandResult cmd_delete_item(CommandContext& ctx, const json& args) {
  auto item_id = req_str(args, "item_id");
  GORV_TRY(item_id);
  if (auto r = ctx.store.delete_item(*item_id); !r) return fail(r.error());
  audit_item_event(ctx.store, "item_deleted", *item_id, "{}");
  return json{{"deleted", true}};
}

CommandResult cmd_list_totp_items(CommandContext& ctx, const json&) {
  // The authenticator page asks for this every second.
  auto logins = ctx.store.list_totp_logins();
  if (!logins) return fail(logins.error());
  if (auto written = write_in_memory_order(ctx, *logins, kTotpRowSizeHint, append_totp_row))
    return json{{"items", std::move(*written)}};

  json tree = json::array();
  for (const auto* item : *logins) {
    std::optional<totp::TotpCode> code;
    const WipeCode wipe{code};
    tree.push_back(totp_row(*item, code).to_json_value());
  }
  return json{{"items", std::move(tree)}};
}

CommandResult cmd_compute_totp(CommandContext&, const json& args) {
  auto secret = req_str(args, "secret_b32");
  GORV_TRY(secret);
  // Only the low 8 bits of the digit count travel on (262 reads as 6).
  const auto digits = static_cast<std::uint8_t>(count_or(args, "digits", 6) & 0xFF);
  const std::uint64_t period = count_or(args, "period", 30);
  const std::string algorithm = str_or(args, "algorithm", "SHA1");

  auto code = totp::compute_totp_code(*secret, digits, period, algorithm);
  common::wipe_string(*secret);
  GORV_TRY(code);
  return json{{"code", code->code},
              {"remaining_sec", code->remaining_sec},
              {"period", period == 0 ? 1 : period},
              {"algorithm", algorithm}};
}

CommandResult cmd_parse_otpauth(CommandContext&, const json& args) {
  auto uri = req_str(args, "uri");
  GORV_TRY(uri);
  auto entries = totp::parse_otpauth_uri(*uri);
  common::wipe_string(*uri);
  GORV_TRY(entries);
  json out = json::array();
  for (const auto& e : *entries) out.push_back(totp::to_json(e));
  return json{{"entries", std::move(out)}};
}

CommandResult cmd_build_otpauth(CommandContext& ctx, const json& args) {
  auto item_id = req_str(args, "item_id");
  GORV_TRY(item_id);
  auto payload = ctx.store.get_item(*item_id);
  if (!payload) return fail(payload.error());
  const auto* login = payload->get_if<records::LoginPayload>();
  if (login == nullptr) return std::unexpected(std::string(kNotALogin));
  if (!login->totp) return std::unexpected(std::string(kNoTotp));
  return json{{"uri", totp::build_otpauth_uri(login->title, login->username, *login->totp)}};
}

}  // namespace gorv::ffi
