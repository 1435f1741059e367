// The object behind the opaque GorvHandle pointer of the C interface.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/secure.h"

namespace gorv::store {
class VaultStore;
}

namespace gorv::ffi {

struct VaultStoreDeleter {
  void operator()(store::VaultStore* s) const noexcept;
};

struct Handle {
  // Exactly as passed to gorv_open; `status` answers it.
  std::string db_path;
  // Held for the whole of every command, so calls from several threads on one
  // handle run one after another.
  std::mutex mutex;
  // Set only when a command fails in a way that may leave the store half
  // changed; later commands are refused instead of running on it.
  bool poisoned = false;
  std::unique_ptr<store::VaultStore, VaultStoreDeleter> store;
  // Lent to each command as its scratch buffer, and the buffer its reply is
  // written into (guarded by `mutex` like the store); both always empty and
  // wiped between commands.
  common::SecureString scratch;
  common::SecureString reply;
};

// Opens (creating when missing) the vault at path; a failure answers the
// store error's text.
std::expected<std::unique_ptr<Handle>, std::string> open_handle(std::string_view path);

}  // namespace gorv::ffi
