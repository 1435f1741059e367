// The commands of gorv_call, in one list. The handlers' declarations, the
// dispatcher's table and the tests that drive every command (the contract
// test, the bad-input sweep) are all made from it, so a command cannot be
// added to one of them and missed by another.
//
// X(name, keys): the handler is cmd_<name>; `keys` are the argument keys it
// reads, separated by spaces.
#pragma once

// Expands X once per command, so whoever passes X decides what the list becomes. commands.h turns
// X(lock, "") into the declaration of cmd_lock, and dispatch.cpp turns it into a table entry
// holding "lock", &cmd_lock and the keys, in this order. A new entry therefore needs a defined
// handler to link, and the static_assert on 44 entries in dispatch.cpp must change with it. Each
// line but the last ends in a backslash, and group labels use block comments because a line
// comment would swallow the lines joined after it.
#define GORV_FFI_COMMANDS(X)                                                                                      \
  /* account */                                                                                                   \
  X(status, "")                                                                                                   \
  X(init_account, "email master_password device_name platform")                                                   \
  X(unlock, "master_password secret_key")                                                                         \
  X(lock, "")                                                                                                     \
  X(reset_local_vault, "confirm")                                                                                 \
  X(validate_email, "email")                                                                                      \
  X(check_password_strength, "password email user_inputs")                                                        \
  /* items */                                                                                                     \
  X(get_item, "item_id")                                                                                          \
  X(put_item, "payload item_id")                                                                                  \
  X(list_items, "query env kind")                                                                                 \
  X(delete_item, "item_id")                                                                                       \
  X(list_totp_items, "")                                                                                          \
  X(compute_totp, "secret_b32 digits period algorithm")                                                           \
  X(parse_otpauth, "uri")                                                                                         \
  X(build_otpauth, "item_id")                                                                                     \
  /* import_env */                                                                                                \
  X(import_env, "content env repo_id")                                                                            \
  /* bitwarden */                                                                                                 \
  X(import_bitwarden, "content password")                                                                         \
  X(preview_bitwarden, "content password")                                                                        \
  /* tools */                                                                                                     \
  X(list_audit, "limit")                                                                                          \
  X(verify_audit, "")                                                                                             \
  X(inspect_raw_blobs, "limit")                                                                                   \
  X(list_generator_drafts, "limit")                                                                               \
  X(generate_password, "length symbols save_draft domain device")                                                 \
  X(test_policy, "item_id method target_host path body_json")                                                     \
  X(decode_qr_image, "path image_b64")                                                                            \
  /* sync */                                                                                                      \
  X(sync_status, "")                                                                                              \
  X(sync_set_relay, "relay_url")                                                                                  \
  X(sync_export, "include_all")                                                                                   \
  X(sync_apply_pull, "vaults items cursor device_name")                                                           \
  X(sync_mark_pushed, "accepted cursor")                                                                          \
  X(sync_derive_login_auth, "email master_password secret_key account_salt_b64 kdf_params_json")                  \
  X(sync_import_account, "bundle vaults items cursor relay_url master_password secret_key device_name platform")  \
  /* pairing */                                                                                                   \
  X(sync_build_pairing_uri, "relay_url secret_key")                                                               \
  X(sync_parse_pairing_uri, "uri")                                                                                \
  /* share */                                                                                                     \
  X(account_share_pubkey, "")                                                                                     \
  X(seal_direct_share, "repo_id title expires_at recipient_pubkey")                                               \
  X(preview_direct_share, "share_id sender_account_id sender_email sender_sign_pk_b64 sealed_b64 sender_sig_b64") \
  X(accept_direct_share, "share_id sender_account_id sender_email sender_sign_pk_b64 sealed_b64 sender_sig_b64")  \
  X(export_share_inline, "repo_id title")                                                                         \
  X(accept_share_inline, "sealed_b64 fragment_key")                                                               \
  /* password */                                                                                                  \
  X(prepare_password_change, "current_password new_password secret_key")                                          \
  X(commit_password_change, "")                                                                                   \
  X(cancel_password_change, "")                                                                                   \
  X(change_master_password, "current_password new_password secret_key")
