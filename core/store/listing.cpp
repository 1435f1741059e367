// Item listings from the in-memory index and the raw ciphertext inspection.
#include <algorithm>
#include <stdexcept>

#include "common/text.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// `needle` is already ASCII lower-case; only A-Z of the haystack are folded.
bool contains_folded(std::string_view haystack, std::string_view needle) noexcept {
  // Keeps the subtraction for last from wrapping around. The needle must not be empty, since its
  // first character is read next. Example: in GitHub with needle hub, last is 3 and the match is
  // found at i = 3.
  if (needle.size() > haystack.size()) return false;
  const char first = needle.front();
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (common::ascii_lower(haystack[i]) != first) continue;
    std::size_t j = 1;
    while (j < needle.size() && common::ascii_lower(haystack[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// The NUL after each text keeps a match from running out of one text into the next.
void append_lowered(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(common::ascii_lower(c));
  out.push_back('\0');
}

// Checks a single item against the title, the allowed hosts and the repository ids. These must
// stay the same texts that listing() puts into its search block, or the two search paths would
// give different results.
bool matches_search(const records::ItemPayload& p, std::string_view needle) {
  if (contains_folded(p.title(), needle)) return true;
  if (const auto* hosts = p.allowed_hosts())
    for (const auto& h : *hosts)
      if (contains_folded(h, needle)) return true;
  if (const auto* repos = p.git_repos())
    for (const auto& b : *repos)
      if (contains_folded(b.repo_id, needle)) return true;
  return false;
}

bool passes_env(const records::ItemPayload& p, std::string_view env) {
  // Only the two kinds that carry an environment can pass, byte for byte.
  if (p.kind() != records::ItemKind::ApiSecret && p.kind() != records::ItemKind::EnvBundle) return false;
  const std::string* e = p.env();
  return e != nullptr && *e == env;
}

// The positions in the listing whose searchable texts hold `needle` (which
// holds no NUL, so a hit never spans two texts), found by one pass over the
// block rather than item by item.
std::vector<bool> search_hits(const ItemListing& listing, std::string_view needle) {
  // One flag per entry of by_title, in the same order. The needle must not be empty: an empty one
  // would also be found at the very end of the block, where no item starts.
  std::vector<bool> hit(listing.by_title.size(), false);
  const std::string_view block = listing.search_text;
  const auto& start = listing.search_start;
  std::size_t from = 0;
  while ((from = block.find(needle, from)) != std::string_view::npos) {
    // Finds the last start that is not beyond the hit. Example: with starts 0, 10, 25 and a hit at
    // 12, upper_bound gives index 2, so the item is 1 and the search goes on at 25. Starts never
    // repeat, because each item adds at least the NUL after its title.
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), from) - start.begin()) - 1;
    hit[i] = true;
    from = start[i + 1];  // the rest of this item's texts need no look
  }
  return hit;
}

}  // namespace

ItemIndex::ItemIndex(ItemIndex&& other) noexcept
    : map_(std::move(other.map_)), listing_(std::move(other.listing_)), listing_valid_(other.listing_valid_) {
  // The listing points at items inside the map, so the two move together. Clearing the flag makes
  // the emptied index build a new listing instead of serving the one it gave away.
  other.listing_valid_ = false;
}

ItemIndex& ItemIndex::operator=(ItemIndex&& other) noexcept {
  // Without this test, assigning an index to itself would end by clearing its own flag.
  if (this != &other) {
    map_ = std::move(other.map_);
    listing_ = std::move(other.listing_);
    listing_valid_ = other.listing_valid_;
    other.listing_valid_ = false;
  }
  return *this;
}

// Throws for an unknown id and does not return a StoreResult, so it suits callers that know the
// item is there.
const IndexedItem& ItemIndex::at(std::string_view id) const {
  const auto it = map_.find(id);
  if (it == map_.end()) throw std::out_of_range("no such item in the index");
  return it->second;
}

// Builds the listing on first use and then serves the stored one until the flag is cleared.
// Although const, that first call writes listing_. The pointers in it hold only as long as the
// items stay in place in the map.
const ItemListing& ItemIndex::listing() const {
  if (listing_valid_) return listing_;
  // Sorted with the titles copied into one block first: compared where they
  // lie, every comparison would reach into two payloads scattered over the
  // heap, and a large vault's sort would spend its time waiting on memory.
  struct Hit {
    // An offset and not a pointer, because titles can still move while it grows.
    std::size_t at;
    std::size_t size;
    const IndexedItem* item;
  };
  std::vector<Hit> hits;
  hits.reserve(map_.size());
  std::string titles;
  for (const auto& [id, item] : map_) {
    const std::string& title = item.payload.title();
    hits.push_back(Hit{titles.size(), title.size(), &item});
    titles.append(title);
  }
  // Taken only after the last append, when the block has its final address.
  const char* base = titles.data();
  // Compares bytes, so capitals sort before small letters: Zoo comes before apple. Items with
  // equal titles keep the order in which the map gave them.
  std::stable_sort(hits.begin(), hits.end(), [base](const Hit& a, const Hit& b) {
    return std::string_view(base + a.at, a.size) < std::string_view(base + b.at, b.size);
  });

  ItemListing built;
  built.by_title.reserve(hits.size());
  // One more than the number of items, for the closing entry added after the loop.
  built.search_start.reserve(hits.size() + 1);
  built.search_text.reserve(titles.size() * 2 + hits.size() * 2);
  for (const Hit& h : hits) {
    const records::ItemPayload& p = h.item->payload;
    built.by_title.push_back(h.item);
    // Recorded before the item's texts are appended, so it marks where they begin.
    built.search_start.push_back(built.search_text.size());
    append_lowered(built.search_text, p.title());
    if (const auto* hosts = p.allowed_hosts())
      for (const auto& host : *hosts) append_lowered(built.search_text, host);
    if (const auto* repos = p.git_repos())
      for (const auto& b : *repos) append_lowered(built.search_text, b.repo_id);
  }
  // The closing entry gives the last item an end too; search_hits reads start[i + 1] for it.
  built.search_start.push_back(built.search_text.size());
  // Built in a local and moved in at the end, with the flag set last, so an exception on the way
  // leaves no half-filled listing marked as valid.
  listing_ = std::move(built);
  listing_valid_ = true;
  return listing_;
}

// The pointers lead into the unlocked index and are good only until it changes or is dropped.
// Results come in title order, and an item must pass both filters when both are given.
StoreResult<std::vector<const IndexedItem*>> VaultStore::list_summary_items(std::optional<std::string_view> query,
                                                                            std::optional<std::string_view> env) const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  std::string needle;
  // Both search paths expect a needle in lower case. A query of blanks alone trims to nothing and
  // counts as no query.
  if (query) needle = common::ascii_lower(common::trim(*query));
  const ItemListing& listing = unlocked_->index.listing();
  if (needle.empty() && !env) return listing.by_title;

  // Filled only for a needle without NUL; in the other case the loop below calls matches_search
  // and does not read it.
  std::vector<bool> hit;
  const bool needle_has_nul = needle.find('\0') != std::string::npos;
  if (!needle.empty() && !needle_has_nul) hit = search_hits(listing, needle);
  std::vector<const IndexedItem*> out;
  for (std::size_t i = 0; i < listing.by_title.size(); ++i) {
    const IndexedItem* item = listing.by_title[i];
    if (!needle.empty()) {
      // A needle holding a NUL could match across two texts of the block.
      if (needle_has_nul ? !matches_search(item->payload, needle) : !hit[i]) continue;
    }
    if (env && !passes_env(item->payload, *env)) continue;
    out.push_back(item);
  }
  return out;
}

StoreResult<std::vector<records::ItemSummary>> VaultStore::list_summaries(std::optional<std::string_view> query,
                                                                 std::optional<std::string_view> env) const {
  // A locked vault shows up as an error from this call and is passed on unchanged.
  auto items = list_summary_items(query, env);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<records::ItemSummary> out;
  out.reserve(items->size());
  for (const IndexedItem* item : *items)
    out.push_back(records::ItemSummary::from_payload(item->item_id, item->vault_id, item->vault_type, item->revision,
                                            item->payload));
  return out;
}

StoreResult<std::vector<const IndexedItem*>> VaultStore::list_totp_logins() const {
  if (!unlocked_) return std::unexpected(StoreError::vault_locked());
  std::vector<const IndexedItem*> out;
  // Walks the shared listing, so the logins come out in title order. get_if gives null for items
  // of another kind, hence the test before totp is read.
  for (const IndexedItem* item : unlocked_->index.listing().by_title) {
    const auto* login = item->payload.get_if<records::LoginPayload>();
    if (login != nullptr && login->totp) out.push_back(item);
  }
  return out;
}

StoreResult<std::vector<TotpItemRecord>> VaultStore::list_totp_items() const {
  auto logins = list_totp_logins();
  if (!logins) return std::unexpected(std::move(logins.error()));
  std::vector<TotpItemRecord> out;
  out.reserve(logins->size());
  for (const IndexedItem* item : *logins) {
    // Dereferenced without a test because list_totp_logins kept only logins that have a totp
    // entry.
    const auto& login = *item->payload.get_if<records::LoginPayload>();
    const records::TotpConfig& t = *login.totp;
    out.push_back(TotpItemRecord{item->item_id, login.title, login.username, t.issuer, t.account, t.secret_b32,
                                 t.digits, t.period, t.algorithm, login.tags});
  }
  return out;
}

// Has no unlock check, since it reads stored rows and decrypts nothing. Rows with the newest
// local_updated_at come first, and tombstones are left out.
StoreResult<std::vector<records::RawCiphertextBlob>> VaultStore::inspect_raw_ciphertext_blobs(std::int64_t limit) {
  auto st = conn_.prepare(
      "SELECT item_id, vault_id, revision, nonce, ciphertext FROM items WHERE deleted = 0 "
      "ORDER BY local_updated_at DESC LIMIT ?1");
  GORV_TRY(st);
  st->bind(1, limit);
  std::vector<records::RawCiphertextBlob> out;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    auto row = st->row<std::string, std::string, std::int64_t, std::vector<std::uint8_t>, std::vector<std::uint8_t>>();
    GORV_TRY(row);
    // Bound by reference, so the strings can be moved out of the row below.
    auto& [item_id, vault_id, revision, nonce, ciphertext] = *row;
    // Shows at most 24 bytes, which is 48 hex digits, while the full length is reported beside it.
    // A ciphertext of 10 bytes is shown whole; the min keeps the span within it.
    const std::size_t prefix = std::min<std::size_t>(ciphertext.size(), 24);
    out.push_back(records::RawCiphertextBlob{std::move(item_id), std::move(vault_id), revision, to_hex(nonce),
                                             to_hex(std::span<const std::uint8_t>(ciphertext.data(), prefix)),
                                             static_cast<std::uint64_t>(ciphertext.size())});
  }
  return out;
}

}  // namespace gorv::store
