// The records of the vault: what the store keeps, seals and exchanges, with
// their exact JSON forms. Include this header, not the parts beside it
// (common.h, items.h, policy.h, share.h, sync.h, vault.h).
//
// Every record follows one pattern (only the operations a record needs exist):
//
//   nlohmann::json r.to_json_value() const;
//       The reply form: an nlohmann::json object, whose keys print sorted.
//   common::SecureString r.to_bytes() const;
//   void r.append_bytes(common::SecureString& out) const;
//       The stored form: compact JSON, keys in declared order, in a wiping
//       buffer. Writing cannot fail (invalid UTF-8 is written as U+FFFD).
//   static ReadResult<R> R::from_json_value(const nlohmann::json& v);
//       From a command's parsed arguments. nlohmann has already kept the last
//       of any repeated key.
//   static ReadResult<R> R::from_bytes(std::string_view bytes);
//       From stored or received bytes: strict JSON, a repeated declared key
//       fails naming it, only white space may follow the value; texts are
//       decoded through a wiping buffer.
//
// ReadResult<R> is std::expected<R, std::string>. The error text names the
// key (as a path such as `uris[1].match_mode`), the expected type or the bad
// value, and for bytes the line and column; it never quotes other input, so
// it is safe to return for decrypted plaintexts. The store wraps it with
// StoreError::serialization or StoreError::invalid_share_bundle;
// commands return it unchanged.
//
// Reading rules shared by every record: keys match exactly; undeclared keys
// are skipped (and not written back); a default applies only when its key is
// missing, so a null there is a type error, while optional keys read null as
// absent; integers must be plain JSON integers within their width (6.0 and
// 1e1 are refused); enumerations accept only their exact texts; the first
// missing required key in declaration order is the one reported.
//
// Records are plain values: aggregates with default member initialisers
// holding the readers' defaults, and operator== for tests and comparisons.
// Enumerations have to_string() giving their JSON text.
#pragma once

#include "records/common.h"
#include "records/items.h"
#include "records/policy.h"
#include "records/share.h"
#include "records/sync.h"
#include "records/vault.h"
