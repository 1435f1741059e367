// The Bitwarden import: from an export's text (plain JSON, password-protected
// JSON or CSV) to vault item payloads and the summary the app shows. Pure
// conversions: the commands store the payloads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/bitwarden/format.h"
#include "records/records.h"

namespace gorv::import::bitwarden {

struct BitwardenImportResult {
  BitwardenPreview preview;
  std::vector<records::ItemPayload> items;  // in the export's order
};

// An empty password counts as none; a password given with a plain JSON or a
// CSV export is ignored.
BwResult<BitwardenImportResult> parse_bitwarden_items(std::string_view content,
                                                      std::optional<std::string_view> password);

// What the export holds or would bring in. An encrypted export without a
// password is answered at once, without any key derivation.
BwResult<BitwardenPreview> preview_bitwarden(std::string_view content, std::optional<std::string_view> password);

BitwardenImportResult convert_bw_json(const BwExportFile& file, std::string_view format, bool encrypted);
// `records` holds the header first; fails only for a missing column.
BwResult<BitwardenImportResult> convert_bw_csv(const std::vector<CsvRecord>& records);

std::optional<records::CustomField> map_custom_fields(const BwField& field);
// The first authenticator entry the value yields, with the item title as the
// issuer when the entry has none; unusable values give nothing, silently.
std::optional<records::TotpConfig> parse_optional_totp(const std::optional<std::string>& value, std::string_view title);

inline constexpr std::string_view kUntitled = "未命名条目";
inline constexpr std::string_view kAccountRestricted =
    "检测到未设密码的 Bitwarden 账户绑定加密 JSON（Account-restricted）。请在 Bitwarden 导出时选择「.json（未加密）」或「.json（受密码保护）」或「.csv」";
inline constexpr std::string_view kNeedsPassword = "该 Bitwarden 备份已设密码保护，请输入导出密码";
inline constexpr std::string_view kInnerJsonPrefix = "解密成功但内部 JSON 解析失败: ";

}  // namespace gorv::import::bitwarden
