// The sync commands. They never touch the network: the app carries what they
// export to the relay and hands back what it pulled, so every key stays here.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/secure.h"
#include "common/text.h"
#include "common/url.h"
#include "crypto/kdf.h"
#include "crypto/secret_bytes.h"
#include "crypto/secret_key.h"
#include "ffi/args.h"
#include "ffi/commands.h"
#include "ffi/pairing.h"
#include "records/records.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::ffi {

using nlohmann::json;

namespace {

// Holds a reference, not a copy, so it must be declared after the key it guards: locals are
// destroyed in reverse order, and the wipe then runs while the key still exists, on whichever
// return is taken.
struct WipeKeyOnExit {
  crypto::SecretKey& key;
  ~WipeKeyOnExit() { key.wipe(); }
};

// The same guard for the derived key set; declare it only once the derivation is known to have
// succeeded, since it binds to the value inside the result.
struct WipeDerivedOnExit {
  crypto::DerivedAccountKeys& keys;
  ~WipeDerivedOnExit() { keys.wipe(); }
};


// What the strict decoder refuses, in the wording of every "invalid …: {}".
constexpr std::string_view kBase64Refused = "not standard base64 with canonical \"=\" padding";

// Keeps the field in the reply with an explicit null instead of leaving it out.
json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// An optional list of records: absent reads as empty, anything present (a
// null too) must read as the list.
template <typename Record>
std::expected<std::vector<Record>, std::string> record_list(const json& args, std::string_view key) {
  const json* value = arg_value(args, key);
  // Only a missing key takes this path; {"items": null} goes on to the record reader below.
  if (value == nullptr) return std::vector<Record>{};
  return Record::list_from_json_value(*value);
}

// [item id, revision] with a non-negative integer revision; nothing else.
std::optional<store::SyncedPair> accepted_pair(const json& element) {
  if (!element.is_array() || element.size() != 2) return std::nullopt;
  const json& id = element[0];
  const json& revision = element[1];
  if (!id.is_string()) return std::nullopt;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and a
  // revision of 2^63 or more would not fit the signed read below. So ["a", 3] gives revision 3,
  // while ["a", -1], ["a", 3.0] and ["a", "3"] give nothing.
  if (revision.is_number_unsigned()) return store::SyncedPair{id.get<std::string>(), revision.get<std::uint64_t>()};
  // Parsed JSON holds non-negative integers as unsigned; this branch takes those that were stored
  // as signed when a tree was built in code.
  if (revision.is_number_integer() && revision.get<std::int64_t>() >= 0) {
    return store::SyncedPair{id.get<std::string>(), static_cast<std::uint64_t>(revision.get<std::int64_t>())};
  }
  return std::nullopt;
}

}  // namespace

CommandResult cmd_sync_status(CommandContext& ctx, const json&) {
  auto meta = ctx.store.get_sync_meta();
  if (!meta) return fail(meta.error());
  // A failure here only reads as not initialized, whereas a failure to read the sync data above
  // refuses the whole command.
  const auto initialized = ctx.store.is_initialized();
  return json{
      {"initialized", initialized.value_or(false)},
      {"unlocked", ctx.store.is_unlocked()},
      {"relay_url", text_or_null(meta->relay_url)},
      {"cursor", meta->cursor},
      {"last_sync_at", meta->last_sync_at ? json(*meta->last_sync_at) : json(nullptr)},
      {"dirty_count", meta->dirty_count},
      {"account_id", text_or_null(meta->account_id)},
      {"email", text_or_null(meta->email)},
  };
}

CommandResult cmd_sync_set_relay(CommandContext& ctx, const json& args) {
  auto relay = req_str(args, "relay_url");
  GORV_TRY(relay);
  if (auto stored = ctx.store.set_sync_relay_url(*relay); !stored) return fail(stored.error());
  // The store was given the text as sent; the reply shows its cleaned form.
  return json{{"relay_url", common::clean_relay_url(*relay)}};
}

CommandResult cmd_sync_export(CommandContext& ctx, const json& args) {
  auto state = ctx.store.export_sync_state(flag_is_true(args, "include_all"));
  if (!state) return fail(state.error());
  return state->to_json_value();
}

CommandResult cmd_sync_apply_pull(CommandContext& ctx, const json& args) {
  // Every record is read before the store applies any of them.
  auto vaults = record_list<records::SyncVaultRecord>(args, "vaults");
  GORV_TRY(vaults);
  auto items = record_list<records::SyncItemRecord>(args, "items");
  GORV_TRY(items);
  // A missing cursor becomes 0 here, unlike in cmd_sync_mark_pushed, which passes its absence on
  // to the store.
  const std::int64_t cursor = opt_i64(args, "cursor").value_or(0);
  const std::string device_name = str_or(args, "device_name", "LocalDevice");

  auto applied = ctx.store.apply_remote_sync_items(*vaults, *items, cursor, device_name);
  if (!applied) return fail(applied.error());
  return applied->to_json_value();
}

CommandResult cmd_sync_mark_pushed(CommandContext& ctx, const json& args) {
  std::vector<store::SyncedPair> pairs;
  // A missing or non-array list leaves no pairs, and the store is still called, so a cursor can be
  // handed over on its own. Malformed elements are skipped without an error: [["a", 3], ["b", -1]]
  // marks only "a".
  if (const json* accepted = arg_value(args, "accepted"); accepted != nullptr && accepted->is_array()) {
    for (const json& element : *accepted) {
      if (auto pair = accepted_pair(element)) pairs.push_back(std::move(*pair));
    }
  }
  const std::optional<std::int64_t> cursor = opt_i64(args, "cursor");
  if (auto marked = ctx.store.mark_items_synced(pairs, cursor); !marked) return fail(marked.error());
  // Counts the pairs handed to the store, not the rows it changed.
  return json{{"marked", pairs.size()}};
}

// Works from its arguments alone and never asks the store, so the salt and derivation settings
// have to come with the request.
CommandResult cmd_sync_derive_login_auth(CommandContext&, const json& args) {
  auto email = req_str(args, "email");
  GORV_TRY(email);
  auto password = req_str(args, "master_password");
  GORV_TRY(password);
  // From here on every return wipes the password, the refusals below included.
  WipeOnExit wipe_password{*password};
  auto key_text = req_str(args, "secret_key");
  GORV_TRY(key_text);
  WipeOnExit wipe_key_text{*key_text};
  auto salt_b64 = req_str(args, "account_salt_b64");
  GORV_TRY(salt_b64);
  auto params_json = req_str(args, "kdf_params_json");
  GORV_TRY(params_json);

  const std::string normalised_email = common::ascii_lower(common::trim(*email));
  auto key = crypto::SecretKey::parse(*key_text);
  if (!key) return std::unexpected(key.error().to_string());
  WipeKeyOnExit wipe_key{*key};

  auto salt = common::b64_decode_trimmed(*salt_b64);
  if (!salt) return std::unexpected("invalid salt: " + std::string(kBase64Refused));
  // Must come before the fixed-size span below, which takes 32 bytes from the pointer without
  // checking how many there are.
  if (salt->size() != crypto::SecretBytes32::kSize) return std::unexpected(std::string("invalid salt length"));
  const crypto::SecretBytes32 account_salt(std::span<const std::uint8_t, 32>(salt->data(), 32));

  auto params = crypto::KdfParams::from_json(*params_json);
  if (!params) return std::unexpected(params.error().detail());

  auto derived = crypto::derive_account_keys(*password, *key, normalised_email, account_salt, *params);
  if (!derived) return std::unexpected(derived.error().to_string());
  WipeDerivedOnExit wipe_derived{*derived};
  // The reply carries the token as a plain text anyway; the working copy is
  // still wiped so that it does not linger in freed memory.
  std::string token = common::b64_encode(derived->server_auth.span());
  // The reply copies the token before this guard runs, as a return value is built before locals
  // are destroyed.
  WipeOnExit wipe_token{token};
  return json{{"auth_token_b64", token}};
}

// Reads the bundle and all records before the password and key, so malformed records are refused
// before any secret is copied out of the arguments. The store is reached only when everything has
// been read and the key has parsed.
CommandResult cmd_sync_import_account(CommandContext& ctx, const json& args) {
  auto bundle = records::SyncAccountBundle::from_json_value(arg_record(args, "bundle"));
  GORV_TRY(bundle);
  auto vaults = record_list<records::SyncVaultRecord>(args, "vaults");
  GORV_TRY(vaults);
  auto items = record_list<records::SyncItemRecord>(args, "items");
  GORV_TRY(items);
  const std::int64_t cursor = opt_i64(args, "cursor").value_or(0);

  auto password = req_str(args, "master_password");
  GORV_TRY(password);
  WipeOnExit wipe_password{*password};
  auto key_text = req_str(args, "secret_key");
  GORV_TRY(key_text);
  WipeOnExit wipe_key_text{*key_text};
  auto key = crypto::SecretKey::parse(*key_text);
  if (!key) return std::unexpected(key.error().to_string());
  // Declared last of the three guards, so it runs first: the parsed key is wiped, then its text,
  // then the password, all after the import has returned.
  WipeKeyOnExit wipe_key{*key};

  const std::string device_name = str_or(args, "device_name", "GorvApp");
  const std::string platform = str_or(args, "platform", "macos");
  // Stays empty when not given, so the store can tell a missing relay from one that was sent.
  const std::optional<std::string> relay_url = opt_str(args, "relay_url");

  auto imported = ctx.store.import_remote_account_bundle(*bundle, *vaults, *items, cursor, *password, *key,
                                                         device_name, platform, relay_url);
  if (!imported) return fail(imported.error());
  return json{{"imported_count", *imported}};
}

}  // namespace gorv::ffi
