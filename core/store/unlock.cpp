// Unlocking: derive the account keys, open the keyset, every vault key and
// every live item into the in-memory index.
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <sodium.h>

#include "common/sodium_init.h"
#include "crypto/aead.h"
#include "crypto/asymmetric.h"
#include "crypto/kdf.h"
#include "store/sync_internal.h"
#include "store/vault_store.h"
#include "common/try.h"

namespace gorv::store {

namespace {

using detail::as_text;
using detail::bad_key_material;

// A live row as read, waiting to be opened into its place in the index.
struct SealedItem {
  IndexedItem* item = nullptr;
  const crypto::SecretBytes32* vault_key = nullptr;
  std::uint16_t crypto_version = 0;
  bool nonce_ok = false;
  std::array<std::uint8_t, crypto::EncryptedEnvelope::kNonceSize> nonce{};
  std::size_t ciphertext_at = 0;
  std::size_t ciphertext_size = 0;
};

// A run of rows opened on one thread: the first failure stops it.
struct OpenOutcome {
  std::optional<StoreError> error;
  std::exception_ptr thrown;
};

// Below this many items the threads' start-up costs about what they save.
constexpr std::size_t kParallelFrom = 512;
constexpr std::size_t kMaxThreadsWanted = 4;
const std::size_t kMaxThreads =
    std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreadsWanted);

// Opens sealed[begin, end) in order. Each thread has its own buffers and
// writes only the items of its own rows; the index, the vault keys and the
// ciphertexts are only read while the threads run.
OpenOutcome open_items(const std::vector<SealedItem>& sealed, std::size_t begin, std::size_t end,
                       const std::vector<std::uint8_t>& ciphertexts) noexcept {
  OpenOutcome out;
  try {
    crypto::EncryptedEnvelope env;
    std::vector<std::uint8_t> aad;
    common::SecureBytes plain;
    for (std::size_t i = begin; i < end; ++i) {
      const SealedItem& s = sealed[i];
      if (!s.nonce_ok) {
        out.error = bad_key_material();
        return out;
      }
      IndexedItem& item = *s.item;
      env.crypto_version = s.crypto_version;
      env.nonce = s.nonce;
      const auto first = ciphertexts.begin() + static_cast<std::ptrdiff_t>(s.ciphertext_at);
      env.ciphertext.assign(first, first + static_cast<std::ptrdiff_t>(s.ciphertext_size));
      crypto::item_aad_into(aad, item.vault_id, item.item_id, item.revision, s.crypto_version);
      if (auto opened = crypto::decrypt_aead_into(*s.vault_key, env, aad, plain); !opened) {
        out.error = StoreError(opened.error());
        return out;
      }
      auto read = item.payload.assign_from_bytes(common::view(plain));
      sodium_memzero(plain.data(), plain.size());
      if (!read) {
        out.error = StoreError::serialization(read.error());
        return out;
      }
    }
  } catch (...) {
    out.thrown = std::current_exception();
  }
  return out;
}

}  // namespace

StoreResult<VaultMap> VaultStore::load_vault_keys(const crypto::AccountKeyset& keyset) {
  auto st = conn_.prepare("SELECT vault_id, vault_type, expires_at, wrapped_vault_key FROM vaults");
  GORV_TRY(st);
  VaultMap vaults;
  for (;;) {
    auto more = st->step();
    GORV_TRY(more);
    if (!*more) break;
    auto row = st->row<std::string, std::string, std::optional<std::int64_t>, std::vector<std::uint8_t>>();
    GORV_TRY(row);
    auto& [id, type_text, expires, wrapped] = *row;

    const records::VaultType type = detail::vault_kind(type_text);  // unknown texts open as personal
    auto key = detail::open_vault_key(keyset, type, id, wrapped);
    GORV_TRY(key);
    std::string key_id = id;
    vaults.insert_or_assign(std::move(key_id), VaultEntry(std::move(id), type, expires, std::move(*key)));
  }
  return vaults;
}

StoreResult<ItemIndex> VaultStore::build_in_memory_index(const VaultMap& vaults) {
  return detail::read_item_index(conn_, vaults);
}

StoreResult<ItemIndex> detail::read_item_index(sql::Connection& conn, const VaultMap& vaults) {
  ItemIndex index;
  {
    // Sizing the table up front spares the rehashes of a large vault. The
    // count includes tombstones so that SQLite can answer it from an index
    // instead of reading every row twice.
    auto count = conn.prepare("SELECT COUNT(*) FROM items");
    GORV_TRY(count);
    auto row = count->step();
    GORV_TRY(row);
    if (*row) {
      auto n = count->col_int(0);
      GORV_TRY(n);
      index.reserve(static_cast<std::size_t>(std::max<std::int64_t>(*n, 0)));
    }
  }

  auto st = conn.prepare(
      "SELECT item_id, vault_id, revision, crypto_version, nonce, ciphertext FROM items WHERE deleted = 0");
  GORV_TRY(st);

  // Opening an item is most of the phase and each is independent of the
  // others, so the rows are first read and given their places in the index
  // here, in row order, then opened in place on a few threads. What is
  // returned is what opening them one after the other gives: the first
  // failing row's error, then a read error that cut the rows short.
  std::vector<SealedItem> sealed;
  std::vector<std::uint8_t> ciphertexts;
  std::optional<StoreError> read_error;
  {
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> ciphertext;
    for (;;) {
      auto more = st->step();
      if (!more) {
        read_error = std::move(more).error();
        break;
      }
      if (!*more) break;
      std::string_view item_id, vault_id;
      std::uint64_t revision = 0;
      std::uint16_t version = 0;
      if (auto read = st->read(0, item_id, vault_id, revision, version, nonce, ciphertext); !read) {
        read_error = std::move(read).error();
        break;
      }

      // Items of vaults this account cannot open are left out, not fatal.
      const auto vault = vaults.find(vault_id);
      if (vault == vaults.end()) continue;

      // item_id is the table's primary key, so each id arrives once. A
      // failure later drops the whole index.
      IndexedItem& item = index.add_new(item_id);
      item.item_id.assign(item_id);
      item.vault_id = vault->first;
      item.vault_type = vault->second.vault_type;
      item.revision = revision;

      SealedItem& s = sealed.emplace_back();
      s.item = &item;
      s.vault_key = &vault->second.vault_key;
      s.crypto_version = version;
      s.nonce_ok = nonce.size() == crypto::EncryptedEnvelope::kNonceSize;
      if (s.nonce_ok) std::copy(nonce.begin(), nonce.end(), s.nonce.begin());
      s.ciphertext_at = ciphertexts.size();
      s.ciphertext_size = ciphertext.size();
      ciphertexts.insert(ciphertexts.end(), ciphertext.begin(), ciphertext.end());
    }
  }

  const std::size_t threads = sealed.size() < kParallelFrom ? 1 : kMaxThreads;
  std::vector<OpenOutcome> outcomes(threads);
  const auto chunk_begin = [&](std::size_t c) { return sealed.size() * c / threads; };
  {
    std::vector<std::jthread> workers;
    std::vector<std::size_t> left_over;
    for (std::size_t c = 1; c < threads; ++c) {
      try {
        workers.emplace_back([&, c] { outcomes[c] = open_items(sealed, chunk_begin(c), chunk_begin(c + 1), ciphertexts); });
      } catch (const std::system_error&) {
        left_over.push_back(c);  // no thread to be had: this one does it
      }
    }
    outcomes[0] = open_items(sealed, chunk_begin(0), chunk_begin(1), ciphertexts);
    for (const std::size_t c : left_over)
      outcomes[c] = open_items(sealed, chunk_begin(c), chunk_begin(c + 1), ciphertexts);
  }  // joins the workers

  for (OpenOutcome& outcome : outcomes) {
    if (outcome.thrown) std::rethrow_exception(outcome.thrown);
    if (outcome.error) return std::unexpected(std::move(*outcome.error));
  }
  if (read_error) return std::unexpected(std::move(*read_error));
  return index;
}

StoreResult<void> VaultStore::unlock(std::string_view master_password, const crypto::SecretKey& secret_key) {
  common::init_sodium();
  auto row = detail::read_account_row(conn_, std::nullopt);
  GORV_TRY(row);
  if (!*row) return std::unexpected(StoreError::account_not_found());
  detail::AccountRow& account = **row;
  if (account.account_salt.size() != crypto::SecretBytes32::kSize) return std::unexpected(bad_key_material());
  const crypto::SecretBytes32 salt(std::span<const std::uint8_t, 32>(account.account_salt.data(), 32));

  auto params = crypto::KdfParams::from_json(account.kdf_params_json);
  if (!params) return std::unexpected(StoreError::serialization(params.error().detail()));

  auto keys = crypto::derive_account_keys(master_password, secret_key, account.email, salt, *params);
  if (!keys) return std::unexpected(StoreError(keys.error()));

  auto envelope = crypto::EncryptedEnvelope::from_json(as_text(account.encrypted_keyset));
  if (!envelope) return std::unexpected(StoreError::serialization(envelope.error().detail()));
  auto keyset =
      crypto::unwrap_keyset(keys->auk, *envelope, account.account_id, account.keyset_version, *params, account.email);
  if (!keyset) return std::unexpected(StoreError(keyset.error()));

  auto vaults = load_vault_keys(*keyset);
  GORV_TRY(vaults);
  auto index = build_in_memory_index(*vaults);
  GORV_TRY(index);

  // Everything opened: only now replace whatever state was there before.
  UnlockedState state;
  state.account_id = std::move(account.account_id);
  state.email = std::move(account.email);
  state.vaults = std::move(*vaults);
  state.index = std::move(*index);
  state.auth_token = std::move(keys->server_auth);
  state.keyset = std::move(*keyset);
  keys->wipe();
  unlocked_.reset();
  unlocked_.emplace(std::move(state));
  return {};
}

}  // namespace gorv::store
