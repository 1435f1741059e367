// Opening a share package. The first byte picks what the rest is:
//   even: the package's plain bundle bytes, sealed here under a fresh key so
//         the bundle reader behind the real opening path sees them;
//   odd:  a key-text length byte, the key text, then the sealed bytes as they
//         arrive from outside.
// Both go through the store's own accept on a store without an account.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "crypto/asymmetric.h"
#include "crypto/labels.h"
#include "store/vault_store.h"

namespace {

gorv::store::VaultStore& store() {
  static gorv::store::VaultStore* s = [] {
    char tmpl[] = "/tmp/gorv-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    auto opened = gorv::store::VaultStore::open(std::string(tmpl) + "/v/holdmere.db");
    if (!opened) std::abort();
    return new gorv::store::VaultStore(std::move(*opened));
  }();
  return *s;
}

std::span<const std::uint8_t> aad() {
  const std::string_view label = gorv::crypto::labels::kShareFileAad;
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    // A bundle that reads must write back to bytes that read to the same bundle.
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (auto bundle = gorv::records::ShareBundle::from_bytes(text)) {
      const auto once = bundle->to_bytes();
      auto again = gorv::records::ShareBundle::from_bytes(std::string_view(once.data(), once.size()));
      if (!again) std::abort();
      const auto twice = again->to_bytes();
      if (std::string_view(once.data(), once.size()) != std::string_view(twice.data(), twice.size())) std::abort();
    }
    auto drop = gorv::crypto::seal_share_drop(rest, aad());
    if (!drop) std::abort();
    auto accepted = store().accept_gorvshare_from_bytes(drop->sealed, drop->key_text);
    (void)accepted;
    return 0;
  }
  if (rest.empty()) return 0;
  const std::size_t key_len = std::min<std::size_t>(rest[0], rest.size() - 1);
  const std::string_view key(reinterpret_cast<const char*>(rest.data() + 1), key_len);
  auto accepted = store().accept_gorvshare_from_bytes(rest.subspan(1 + key_len), key);
  (void)accepted;
  return 0;
}
