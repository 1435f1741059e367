// The Bitwarden import commands: the import stores every converted item in
// the personal vault; the preview only reports what an export holds.
#include <optional>
#include <string>
#include <string_view>

#include "common/secure.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "import/bitwarden/bitwarden.h"
#include "store/vault_store.h"

namespace gorv::ffi {

using nlohmann::json;
namespace bw = import::bitwarden;

namespace {

// The export password lives only for the call.
struct ExportPassword {
  std::optional<std::string> text;
  ~ExportPassword() {
    if (text) common::wipe_string(*text);
  }
  std::optional<std::string_view> view() const {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  }
};

}  // namespace

CommandResult cmd_import_bitwarden(CommandContext& ctx, const json& args) {
  auto content = req_str(args, "content");
  if (!content) return std::unexpected(std::move(content.error()));
  ExportPassword password{opt_str(args, "password")};

  auto parsed = bw::parse_bitwarden_items(*content, password.view());
  if (!parsed) return std::unexpected(std::move(parsed.error()));

  auto vault_id = ctx.store.default_personal_vault_id();
  if (!vault_id) return std::unexpected(vault_id.error().to_string());

  // Items stored before a failure stay stored; the audit row is only for a
  // whole import.
  const bw::BitwardenPreview& preview = parsed->preview;
  auto outcome = ctx.store.put_new_items(*vault_id, std::move(parsed->items));
  if (outcome.error) return std::unexpected(outcome.error->to_string());
  const std::uint64_t imported = outcome.stored;

  const json detail = {
      {"format", preview.format}, {"imported_count", imported}, {"totp_count", preview.totp_count}};
  (void)ctx.store.append_audit("app", "import_bitwarden", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               200, detail.dump());
  return json{{"imported_count", imported}, {"preview", bw::to_json(preview)}};
}

CommandResult cmd_preview_bitwarden(CommandContext&, const json& args) {
  auto content = req_str(args, "content");
  if (!content) return std::unexpected(std::move(content.error()));
  ExportPassword password{opt_str(args, "password")};
  auto preview = bw::preview_bitwarden(*content, password.view());
  if (!preview) return std::unexpected(std::move(preview.error()));
  return bw::to_json(*preview);
}

}  // namespace gorv::ffi
