// Item listings from the in-memory index and the raw ciphertext inspection.
#include <algorithm>

#include "common/text.h"
#include "store/db.h"

namespace gorv::store {

namespace {

// `needle` is already ASCII lower-case; only A-Z of the haystack are folded.
bool contains_folded(std::string_view haystack, std::string_view needle) noexcept {
  // A longer needle cannot match, and past this check the subtraction below cannot wrap around.
  if (needle.size() > haystack.size()) return false;
  // The needle must not be empty here; list_summary_items runs a matcher only when it has a
  // non-empty one.
  const char first = needle.front();
  // The last start at which the whole needle still fits, which keeps i + j inside the haystack.
  // For "MyGitHub" and "git" it is 8 - 3 = 5, and the match is found at i = 2.
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (common::ascii_lower(haystack[i]) != first) continue;
    std::size_t j = 1;
    while (j < needle.size() && common::ascii_lower(haystack[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// Every field gets a closing NUL, an empty one too; matches_search_text depends on it to find
// where a field ends.
void append_lowered(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(common::ascii_lower(c));
  out.push_back('\0');
}

// Fast path over the prepared block. A needle holding a NUL could match
// across two fields there, so it takes the slow path instead.
bool matches_search_text(std::string_view block, std::string_view needle) {
  std::size_t start = 0;
  while (start < block.size()) {
    // Title "GitHub" with host "api.github.com" is stored as 22 bytes: the first pass finds its
    // NUL at 6, the second starts at 7 and finds 21, and start = 22 ends the loop. Without the
    // last NUL, end would be npos and end + 1 would wrap to 0, so the scan would start over.
    const std::size_t end = block.find('\0', start);
    const std::string_view field = block.substr(start, end - start);
    if (field.size() >= needle.size() && field.find(needle) != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// The slow path folds the payload's own strings during the search and treats a NUL in the needle
// as an ordinary byte. It must cover the same fields as rebuild_search_text(), or a query's result
// would depend on which path an item takes.
bool matches_search(const ItemPayload& p, std::string_view needle) {
  if (contains_folded(p.title(), needle)) return true;
  if (const auto* hosts = p.allowed_hosts())
    for (const auto& h : *hosts)
      if (contains_folded(h, needle)) return true;
  if (const auto* repos = p.git_repos())
    for (const auto& b : *repos)
      if (contains_folded(b.repo_id, needle)) return true;
  return false;
}

bool passes_env(const ItemPayload& p, std::string_view env) {
  // Only the two kinds that carry an environment can pass, byte for byte.
  if (p.kind() != ItemKind::ApiSecret && p.kind() != ItemKind::EnvBundle) return false;
  const std::string* e = p.env();
  return e != nullptr && *e == env;
}

}  // namespace

// Has to run again after a change to the title, hosts or repositories, because the fast search
// reads this block and not the payload.
void IndexedItem::rebuild_search_text() {
  search_text.clear();
  append_lowered(search_text, payload.title());
  if (const auto* hosts = payload.allowed_hosts())
    for (const auto& h : *hosts) append_lowered(search_text, h);
  if (const auto* repos = payload.git_repos())
    for (const auto& b : *repos) append_lowered(search_text, b.repo_id);
}

namespace {

// Sorts by the titles' bytes, no case folding, stable for equal titles. The
// titles are copied into one block first: compared where they lie, every
// comparison would reach into two payloads scattered over the heap, and a
// large vault's sort would spend its time waiting on memory.
class TitleSort {
 public:
  explicit TitleSort(std::size_t expected) { hits_.reserve(expected); }

  // A hit keeps an offset and not a pointer, since appending a later title can move the whole
  // block.
  void add(std::string_view title, const IndexedItem* item) {
    hits_.push_back(Hit{titles_.size(), title.size(), item});
    titles_.append(title);
  }

  std::vector<const IndexedItem*> sorted() {
    // Taken once all titles are in; an add() after this point could leave it dangling.
    const char* base = titles_.data();
    std::stable_sort(hits_.begin(), hits_.end(), [base](const Hit& a, const Hit& b) {
      // Bytes compare as unsigned values, so "Zebra" comes before "apple" and non-ASCII titles
      // come after both.
      return std::string_view(base + a.at, a.size) < std::string_view(base + b.at, b.size);
    });
    std::vector<const IndexedItem*> out;
    out.reserve(hits_.size());
    for (const Hit& h : hits_) out.push_back(h.item);
    return out;
  }

 private:
  struct Hit {
    std::size_t at;
    std::size_t size;
    const IndexedItem* item;
  };
  std::vector<Hit> hits_;
  std::string titles_;
};

}  // namespace

// Walks the whole index, keeps the items that pass both filters and returns them in title order.
// The pointers lead into the index, so they must be used before the next write to it and before
// lock().
StoreResult<std::vector<const IndexedItem*>> VaultStore::list_summary_items(std::optional<std::string_view> query,
                                                                            std::optional<std::string_view> env) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  std::string needle;
  // A query that trims to nothing leaves the needle empty and filters nothing, just like no query.
  if (query) needle = common::ascii_lower(common::trim(*query));

  // Without a filter every item is a hit, so the exact size is reserved; otherwise 64 is only a
  // starting size and the list grows past it when needed.
  TitleSort hits(needle.empty() && !env ? unlocked_->index.size() : 64);
  const bool needle_has_nul = needle.find('\0') != std::string::npos;
  for (const auto& [id, item] : unlocked_->index) {
    if (env && !passes_env(item.payload, *env)) continue;
    if (!needle.empty()) {
      // An empty search_text means it was not built for this item, because even an empty title
      // leaves one NUL in it. Such items are searched through their payload, so they are still
      // found.
      const bool fast_search = !needle_has_nul && !item.search_text.empty();
      const bool hit = fast_search ? matches_search_text(item.search_text, needle)
                                   : matches_search(item.payload, needle);
      if (!hit) continue;
    }
    hits.add(item.payload.title(), &item);
  }
  return hits.sorted();
}

// Builds one summary per listed item and keeps the title order; a locked store's error is passed
// on.
StoreResult<std::vector<ItemSummary>> VaultStore::list_summaries(std::optional<std::string_view> query,
                                                                 std::optional<std::string_view> env) const {
  auto items = list_summary_items(query, env);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<ItemSummary> out;
  out.reserve(items->size());
  for (const IndexedItem* item : *items)
    out.push_back(ItemSummary::from_payload(item->item_id, item->vault_id, item->vault_type, item->revision,
                                            item->payload));
  return out;
}

StoreResult<std::vector<const IndexedItem*>> VaultStore::list_totp_logins() const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  TitleSort hits(64);
  for (const auto& [id, item] : unlocked_->index) {
    const auto* login = item.payload.get_if<LoginPayload>();
    // get_if gives null for items of another kind, and logins without a TOTP setup are dropped as
    // well. list_totp_items relies on both checks.
    if (login == nullptr || !login->totp) continue;
    hits.add(login->title, &item);
  }
  return hits.sorted();
}

StoreResult<std::vector<TotpItemRecord>> VaultStore::list_totp_items() const {
  auto logins = list_totp_logins();
  if (!logins) return std::unexpected(std::move(logins.error()));
  std::vector<TotpItemRecord> out;
  out.reserve(logins->size());
  for (const IndexedItem* item : *logins) {
    // Neither dereference needs a check, because list_totp_logins returns only logins that have a
    // TOTP setup and the index does not change in between.
    const auto& login = *item->payload.get_if<LoginPayload>();
    const TotpConfig& t = *login.totp;
    // The record carries the TOTP secret itself, not just a description of the item.
    out.push_back(TotpItemRecord{item->item_id, login.title, login.username, t.issuer, t.account, t.secret_b32,
                                 t.digits, t.period, t.algorithm, login.tags});
  }
  return out;
}

// Needs no unlocked store: it reads the rows as they lie in the file and decrypts nothing.
// Tombstones are left out and the latest local change comes first.
StoreResult<std::vector<RawCiphertextBlob>> VaultStore::inspect_raw_ciphertext_blobs(std::int64_t limit) {
  auto st = conn_.prepare(
      "SELECT item_id, vault_id, revision, nonce, ciphertext FROM items WHERE deleted = 0 "
      "ORDER BY local_updated_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  // SQLite takes a negative LIMIT as no limit, and 0 gives an empty list.
  st->bind(1, limit);
  std::vector<RawCiphertextBlob> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto item_id = st->col_text(0);
    if (!item_id) return std::unexpected(item_id.error());
    auto vault_id = st->col_text(1);
    if (!vault_id) return std::unexpected(vault_id.error());
    auto revision = st->col_int(2);
    if (!revision) return std::unexpected(revision.error());
    auto nonce = st->col_blob(3);
    if (!nonce) return std::unexpected(nonce.error());
    auto ciphertext = st->col_blob(4);
    if (!ciphertext) return std::unexpected(ciphertext.error());
    // At most 24 bytes are shown, next to the full length: a 100-byte ciphertext gives 48 hex
    // digits and size 100, a 10-byte one all its 20 digits.
    const std::size_t prefix = std::min<std::size_t>(ciphertext->size(), 24);
    out.push_back(RawCiphertextBlob{std::move(*item_id), std::move(*vault_id), *revision, to_hex(*nonce),
                                    to_hex(std::span<const std::uint8_t>(ciphertext->data(), prefix)),
                                    static_cast<std::uint64_t>(ciphertext->size())});
  }
  return out;
}

}  // namespace gorv::store
