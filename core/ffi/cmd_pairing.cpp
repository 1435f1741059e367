// The device-pairing link commands.
#include "common/secure.h"
#include "common/text.h"
#include "common/url.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "ffi/pairing.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::ffi {

// Builds the link from a cleaned relay address, the store's account e-mail and the trimmed key, so
// the caller never supplies the e-mail.
CommandResult cmd_sync_build_pairing_uri(CommandContext& ctx, const nlohmann::json& args) {
  auto relay = req_str(args, "relay_url");
  GORV_TRY(relay);
  auto key = req_str(args, "secret_key");
  GORV_TRY(key);
  const std::string relay_url = common::clean_relay_url(*relay);
  // The trimmed key needs its own storage here, because the argument text is wiped next while the
  // link is built further down.
  const common::SecureString key_text = common::to_secure(common::trim(*key));
  common::wipe_string(*key);

  auto email = ctx.store.account_email();
  if (!email) return std::unexpected(email.error().to_string());

  const auto uri = build_pairing_uri(relay_url, *email, common::view(key_text));
  return nlohmann::json{{"uri", std::string(common::view(uri))}, {"email", *email}, {"relay_url", relay_url}};
}

CommandResult cmd_sync_parse_pairing_uri(CommandContext&, const nlohmann::json& args) {
  auto uri = req_str(args, "uri");
  GORV_TRY(uri);
  auto link = parse_pairing_uri(*uri);
  // Wiped before the link is checked, so a refused link is cleared too. The fields read below must
  // not look into this text.
  common::wipe_string(*uri);
  GORV_TRY(link);
  return nlohmann::json{{"relay_url", link->relay_url},
                        {"email", link->email},
                        {"secret_key", std::string(common::view(link->secret_key))}};
}

}  // namespace gorv::ffi
