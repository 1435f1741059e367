// The tamper-evident audit chain: each row hashes its own fields and the
// previous row's hash.
#include <openssl/evp.h>

#include <memory>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/uuid.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

// Writes events to audit_log as a chain of SHA-256 hashes, checks that chain and lists its newest
// rows. append_audit takes the next seq and the link from the last row, hashes the new row with
// compute_audit_hash and inserts it. verify_audit_chain walks up from the lowest seq and
// recomputes the hashes through the same function, so a change to what is hashed makes rows
// already stored fail. Both start from a link of 32 zero bytes.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// One object makes one digest: feed it with the update calls, then call finish once.
// EVP_DigestFinal_ex closes the context and nothing here starts it again.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Allocation or init failure of a built-in digest means the process is
    // out of memory; there is no meaningful way to continue hashing.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
  }
  void update(std::span<const std::uint8_t> b) {
    // An empty span adds nothing to the digest, so it is skipped and its data(), which may be
    // null, never reaches OpenSSL.
    if (!b.empty()) EVP_DigestUpdate(ctx_.get(), b.data(), b.size());
  }
  void update(std::string_view s) { update(common::as_bytes(s)); }
  void update_i64(std::int64_t v) {
    std::vector<std::uint8_t> b;
    common::append_u64be(b, static_cast<std::uint64_t>(v));
    update(b);
  }
  AuditHash finish() {
    AuditHash out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &n);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

constexpr std::size_t kHashLen = 32;

// The size test must come first: std::equal takes its length from a and would read past the end of
// a shorter b.
bool equal_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

AuditHash VaultStore::compute_audit_hash(std::int64_t seq, std::string_view event_id, std::int64_t ts,
                                         std::string_view actor, std::string_view event_type,
                                         const std::optional<std::string>& item_id,
                                         const std::optional<std::string>& target_host,
                                         const std::optional<std::string>& http_method,
                                         const std::optional<std::string>& http_path,
                                         std::optional<std::int64_t> status_code, std::string_view detail_json,
                                         std::span<const std::uint8_t> prev_hash) {
  // Stored chains depend on this exact layout: bare concatenation, no
  // separators, nothing for an absent text, eight 0xFF for an absent status.
  Sha256 h;
  h.update_i64(seq);
  h.update(event_id);
  h.update_i64(ts);
  h.update(actor);
  h.update(event_type);
  for (const auto* t : {&item_id, &target_host, &http_method, &http_path})
    if (*t) h.update(**t);
  if (status_code) {
    h.update_i64(*status_code);
  } else {
    const std::uint8_t none[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    h.update(none);
  }
  h.update(detail_json);
  // This input links the rows: an edited row that gets a fresh hash no longer matches the
  // prev_hash held by the row after it.
  h.update(prev_hash);
  return h.finish();
}

StoreResult<std::int64_t> VaultStore::append_audit(std::string_view actor, std::string_view event_type,
                                                   const std::optional<std::string>& item_id,
                                                   const std::optional<std::string>& target_host,
                                                   const std::optional<std::string>& http_method,
                                                   const std::optional<std::string>& http_path,
                                                   std::optional<std::int64_t> status_code,
                                                   std::string_view detail_json) {
  // Start values for an empty table; verify_audit_chain expects the same zero link in the first
  // row.
  std::int64_t seq = 1;
  std::vector<std::uint8_t> prev(kHashLen, 0);
  {
    // The inner scope ends this SELECT before the INSERT below is prepared. With 41 as the highest
    // seq, the new row gets 42.
    auto st = conn_.prepare("SELECT seq, entry_hash FROM audit_log ORDER BY seq DESC LIMIT 1");
    GORV_TRY(st);
    auto row = st->step();
    GORV_TRY(row);
    if (*row) {
      auto last = st->col_int(0);
      GORV_TRY(last);
      auto hash = st->col_blob(1);
      GORV_TRY(hash);
      seq = *last + 1;
      prev = std::move(*hash);  // chained as stored, even if the chain is broken
    }
  }

  // The id and the time are taken once and kept, because the hash and the INSERT must see the same
  // values.
  const std::string event_id = common::uuid7();
  const std::int64_t ts = common::now_unix();
  const AuditHash entry = compute_audit_hash(seq, event_id, ts, actor, event_type, item_id, target_host,
                                             http_method, http_path, status_code, detail_json, prev);

  auto ins = conn_.prepare(
      "INSERT INTO audit_log (seq, event_id, ts, actor, event_type, item_id, target_host, http_method, "
      "http_path, status_code, detail_json, prev_hash, entry_hash) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  GORV_TRY(ins);
  // Parameters count from 1, while the columns in the reads count from 0. The values bound here
  // must be the ones that were hashed, or the row fails verification.
  ins->bind(1, seq)
      .bind(2, event_id)
      .bind(3, ts)
      .bind(4, actor)
      .bind(5, event_type)
      .bind(6, item_id)
      .bind(7, target_host)
      .bind(8, http_method)
      .bind(9, http_path)
      .bind(10, status_code)
      .bind(11, detail_json)
      .bind_blob(12, prev)
      .bind_blob(13, entry);
  GORV_TRY(ins->run());
  return seq;
}

namespace {
// The eleven columns every audit query selects first, in table order.
StoreResult<records::AuditLogRecord> read_audit_row(sql::Statement& st) {
  records::AuditLogRecord r;
  GORV_TRY(st.read(0, r.seq, r.event_id, r.ts, r.actor, r.event_type, r.item_id, r.target_host, r.http_method,
                   r.http_path, r.status_code, r.detail_json));
  return r;
}

}  // namespace

// Stops at the first row that fails, so later rows are not examined; an empty table passes with a
// count of 0.
StoreResult<std::int64_t> VaultStore::verify_audit_chain() {
  auto st = conn_.prepare(
      "SELECT seq, event_id, ts, actor, event_type, item_id, target_host, http_method, http_path, "
      "status_code, detail_json, prev_hash, entry_hash FROM audit_log ORDER BY seq ASC");
  GORV_TRY(st);
  std::vector<std::uint8_t> expected_prev(kHashLen, 0);
  std::int64_t count = 0;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    auto row = read_audit_row(*st);
    GORV_TRY(row);
    // read_audit_row used columns 0 to 10, which leaves prev_hash at 11 and entry_hash at 12.
    auto hashes = st->row<std::vector<std::uint8_t>, std::vector<std::uint8_t>>(11);
    GORV_TRY(hashes);
    auto& [prev, entry] = *hashes;
    const std::int64_t seq = row->seq;

    // Checks the link to the row before; a row missing from the middle of the chain shows up here.
    if (prev.size() != kHashLen || !equal_bytes(prev, expected_prev))
      return std::unexpected(StoreError::audit_chain_violation(seq));
    const AuditHash h =
        compute_audit_hash(seq, row->event_id, row->ts, row->actor, row->event_type, row->item_id, row->target_host,
                           row->http_method, row->http_path, row->status_code, row->detail_json, prev);
    // Checks the row's own content: an edited field gives a hash that differs from the stored one.
    if (entry.size() != kHashLen || !equal_bytes(entry, h))
      return std::unexpected(StoreError::audit_chain_violation(seq));
    // Moved only after the comparison above has read it; the next row must carry this hash as its
    // prev_hash.
    expected_prev = std::move(entry);
    ++count;
  }
  return count;
}

StoreResult<std::vector<records::AuditLogRecord>> VaultStore::list_audit_entries(std::int64_t limit) {
  // Newest rows first, without the two hash columns. In SQLite a limit of 0 returns no rows and a
  // negative one sets no bound.
  auto st = conn_.prepare(
      "SELECT seq, event_id, ts, actor, event_type, item_id, target_host, http_method, http_path, "
      "status_code, detail_json FROM audit_log ORDER BY seq DESC LIMIT ?1");
  GORV_TRY(st);
  st->bind(1, limit);
  std::vector<records::AuditLogRecord> out;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    auto row = read_audit_row(*st);
    GORV_TRY(row);
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace gorv::store
