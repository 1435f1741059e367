#pragma once

// The two listings the app reads most often, read straight from the reply
// text into their records: `list_items` on every keystroke in the vault
// search (megabytes with ten thousand items) and `list_totp_items` every
// second while the authenticator page is alive. Building the whole JSON tree
// for them, and freeing it again, cost more than the core's own work; the
// readers here walk the text once and keep only what the records hold.

#include <QList>

#include <optional>
#include <string_view>

#include "models/vault_models.h"

namespace gorv::app {

// The records of a successful reply in which every element reads as the
// record; nullopt for anything else (an error reply, a key of the wrong
// kind, a key given twice, text that is no JSON). nullopt says nothing about
// why: such a reply is read the general way, which gives the error.
std::optional<QList<ItemSummary>> readItemListReplyDirect(std::string_view reply);
std::optional<QList<TotpItemEntry>> readTotpListReplyDirect(std::string_view reply);

// The records of a `list_items` / `list_totp_items` reply, with the same
// results and failures as readRecordList<Record>(checkReply(reply), "items").
// Safe on any thread.
QList<ItemSummary> readItemListReply(std::string_view reply);
QList<TotpItemEntry> readTotpListReply(std::string_view reply);

}  // namespace gorv::app
