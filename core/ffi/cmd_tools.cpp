// The audit and tool commands: the audit chain, ciphertext inspection,
// generator drafts and passwords, the offline policy check and QR decoding.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/clock.h"
#include "common/text.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "ffi/password_gen.h"
#include "ffi/qr_decode.h"
#include "policy/evaluator.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::ffi {
namespace {

using nlohmann::json;

// Counts travel as unsigned; the store binds them as SQLite's signed LIMIT,
// where anything past the signed range already means "every row".
std::int64_t as_limit(std::uint64_t n) {
  // The comparison is made in unsigned form, before any cast: 9223372036854775808 cast first would
  // turn negative, while here it is capped at 9223372036854775807. An ordinary 100 passes through
  // unchanged.
  return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(n);
}

template <class Records>
json records_array(const Records& records) {
  // Starting from an explicit array makes an empty listing answer [] instead of null, which a
  // default-constructed json would give.
  json out = json::array();
  for (const auto& r : records) out.push_back(r.to_json_value());
  return out;
}

// Invalid UTF-8 is replaced rather than thrown on, so odd bytes in a detail text cannot abort the
// command that is recording it.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Why the strict decoder refused the text; the decoder itself only says no.
std::string describe_bad_base64(std::string_view s) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The body ends after the last character that is not '=', so "QQ==" gives 2 and a text made only
  // of '=' gives 0. An '=' in the middle stays in the body: in "QQ=A" it is reported as invalid at
  // offset 2.
  const std::size_t body_end = s.find_last_not_of('=') == std::string_view::npos ? 0 : s.find_last_not_of('=') + 1;
  for (std::size_t i = 0; i < body_end; ++i)
    if (alphabet.find(s[i]) == std::string_view::npos)
      return "invalid character at offset " + std::to_string(i);
  // Checked only after the characters, so a stray character is named first even when the length is
  // off too.
  if (s.size() % 4 != 0) return "length " + std::to_string(s.size()) + " is not a multiple of 4";
  // With the length a multiple of 4, at most two '=' can close the text. "Q===" has a body of 1
  // and three '=', so it stops here.
  if (s.size() - body_end > 2) return "too much padding";
  // What remains has good characters, length and padding count. "QR==" is such a case: R is 17,
  // binary 010001, and its low four bits are left over but not zero.
  return "non-canonical trailing bits or padding";
}

}  // namespace

CommandResult cmd_list_audit(CommandContext& ctx, const json& args) {
  auto rows = ctx.store.list_audit_entries(as_limit(count_or(args, "limit", 100)));
  if (!rows) return std::unexpected(rows.error().to_string());
  return json{{"entries", records_array(*rows)}};
}

CommandResult cmd_verify_audit(CommandContext& ctx, const json&) {
  // A chain that fails to verify can only surface as the error text. The reply never carries
  // "valid": false, so callers must look at the error as well.
  auto count = ctx.store.verify_audit_chain();
  if (!count) return std::unexpected(count.error().to_string());
  return json{{"valid", true}, {"count", *count}};
}

CommandResult cmd_inspect_raw_blobs(CommandContext& ctx, const json& args) {
  auto blobs = ctx.store.inspect_raw_ciphertext_blobs(as_limit(count_or(args, "limit", 20)));
  if (!blobs) return std::unexpected(blobs.error().to_string());
  return json{{"blobs", records_array(*blobs)}};
}

CommandResult cmd_list_generator_drafts(CommandContext& ctx, const json& args) {
  auto drafts = ctx.store.list_generator_drafts(as_limit(count_or(args, "limit", 20)));
  if (!drafts) return std::unexpected(drafts.error().to_string());
  return json{{"drafts", records_array(*drafts)}};
}

CommandResult cmd_generate_password(CommandContext& ctx, const json& args) {
  // Out-of-range lengths are pulled in rather than refused: 0 becomes 8, 1000 becomes 64, and a
  // missing length becomes 20. Clamping is done in 64 bits so that the later cast to size_t cannot
  // cut a huge value.
  const std::uint64_t length = std::clamp<std::uint64_t>(opt_count(args, "length").value_or(20), 8, 64);
  const bool symbols = flag_or(args, "symbols", true);
  std::string password = generate_strong_password(static_cast<std::size_t>(length), symbols);

  // Stays null when no draft was asked for, when the vault is locked and when saving fails; the
  // reply does not tell these apart.
  json draft_id = nullptr;
  if (flag_is_true(args, "save_draft") && ctx.store.is_unlocked()) {
    const std::string domain = str_or(args, "domain", "manual");
    const std::string device = str_or(args, "device", "GorvApp");
    // The password is answered either way; a draft that cannot be kept is
    // only a lost convenience.
    if (auto id = ctx.store.save_generator_draft(domain, password, device)) draft_id = *id;
  }
  // The password is moved out here, so anything that needs its text, such as saving the draft, has
  // to come earlier.
  return json{{"password", std::move(password)}, {"draft_id", std::move(draft_id)}};
}

CommandResult cmd_test_policy(CommandContext& ctx, const json& args) {
  // The item, method and host are required and are checked in this order before the store is read,
  // so a bad argument leaves no audit row.
  auto item_id = req_str(args, "item_id");
  GORV_TRY(item_id);
  auto method = req_str(args, "method");
  GORV_TRY(method);
  auto target_host = req_str(args, "target_host");
  GORV_TRY(target_host);
  const std::string path = str_or(args, "path", "/");
  const json* body = arg_value(args, "body_json");
  // An explicit JSON null counts the same as a missing body, so the evaluator sees a single form
  // of "no body".
  if (body != nullptr && body->is_null()) body = nullptr;

  auto payload = ctx.store.get_item(*item_id);
  if (!payload) return std::unexpected(payload.error().to_string());
  const auto* hosts = payload->allowed_hosts();
  const auto* rules = payload->rules();
  // Both parts are needed for an evaluation. An item lacking either is an error, not a denial, and
  // nothing is audited for it.
  if (hosts == nullptr || rules == nullptr) return std::unexpected("selected item has no API policy rules");

  // Only the verdict is computed; no request is sent to the target host. The body is handed on as
  // a pointer and may be null.
  const auto decision = policy::PolicyEngine::evaluate_request(*item_id, *hosts, *rules, *method, *target_host, path,
                                                               body, {}, common::now_unix());

  // Shared by the allow and deny branches. It captures by reference, so it must be called within
  // this function, and it files each row under "policy-sim" with the request's own host, method
  // and path.
  auto audit = [&](std::string_view event, std::int64_t status, const json& detail) {
    // A lost audit row must not change what the user is told.
    (void)ctx.store.append_audit("policy-sim", event, *item_id, *target_host, *method, path, status, compact(detail));
  };

  using D = policy::PolicyDecision;
  // Both kinds of permission give the same answer and the same row. The 200 is a status chosen
  // here, not one received from a server.
  if (decision.is<D::Allow>() || decision.is<D::AllowedByGrant>()) {
    audit("proxy_allow", 200, json::object());
    return json{{"decision", "allow"}, {"detail", "Allowed by host & rule policy"}};
  }
  // This outcome returns without an audit row, unlike the other two. The TTL is given twice, as a
  // number for programs and inside the text: 300 reads as "suggested TTL 300s".
  if (const auto* approval = decision.get<D::RequireApproval>()) {
    return json{{"decision", "require_approval"},
                {"max_ttl_sec", approval->max_ttl_sec},
                {"detail", "Requires biometric approval (suggested TTL " + std::to_string(approval->max_ttl_sec) + "s)"}};
  }
  // The pointer is dereferenced unchecked because Deny is the one kind left after the branches
  // above. A new kind of decision needs its own branch before this line.
  const auto& denied = *decision.get<D::Deny>();
  // Only a host that is not allowed gets "exfil_blocked"; other denials share "policy_deny". The
  // same label is the audit event and the reply's reason, so the two agree.
  const std::string_view label =
      denied.kind == policy::DenyKind::HostNotAllowed ? std::string_view("exfil_blocked") : std::string_view("policy_deny");
  audit(label, 403, json{{"detail", denied.reason}});
  return json{{"decision", "deny"}, {"reason", label}, {"detail", denied.reason}};
}

CommandResult cmd_decode_qr_image(CommandContext&, const json& args) {
  // Both decoding branches assign this before it is read, and the remaining branch returns. The
  // context is left unnamed because the dispatcher runs this command without the handle's lock, so
  // it must not start using the store.
  QrDecodeResult codes;
  const auto path = opt_str(args, "path");
  const auto image_b64 = opt_str(args, "image_b64");
  // A path wins when both inputs are given. A path of only spaces counts as absent and lets
  // image_b64 be tried, but a real path is passed on untrimmed.
  if (path && !common::trim(*path).empty()) {
    codes = decode_qr_from_file(*path);
  } else if (image_b64 && !common::trim(*image_b64).empty()) {
    const std::string_view text = common::trim(*image_b64);
    auto bytes = common::b64_decode(text);
    // The reason is worked out only after decoding has failed. Its offsets count from the trimmed
    // text, so leading spaces in the argument are not included.
    if (!bytes) return std::unexpected("图片 Base64 无效: " + describe_bad_base64(text));
    codes = decode_qr_from_bytes(*bytes);
  } else {
    return std::unexpected("请提供图片路径 path 或 Base64 数据 image_b64");
  }
  // Failures of either decoder are handled together here, before the codes are moved into the
  // reply.
  GORV_TRY(codes);
  return json{{"codes", std::move(*codes)}};
}

}  // namespace gorv::ffi
