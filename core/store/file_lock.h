// The one-handle-per-vault guard: an exclusive advisory lock on the vault
// file, held for as long as the store that took it lives.
#pragma once

#include <string>

#include "records/errors.h"

namespace gorv::store {

using records::StoreError;
using records::StoreResult;

class VaultFileLock {
 public:
  VaultFileLock() noexcept = default;

  // Opens `path` (creating it owner-only when missing) and locks it. Another
  // holder, in this process or another one, makes this fail with the text
  // saying the vault is open elsewhere.
  static StoreResult<VaultFileLock> acquire(const std::string& path);

  VaultFileLock(VaultFileLock&& other) noexcept;
  VaultFileLock& operator=(VaultFileLock&& other) noexcept;
  VaultFileLock(const VaultFileLock&) = delete;
  VaultFileLock& operator=(const VaultFileLock&) = delete;
  ~VaultFileLock() { release(); }

  // Whether the file was made by acquire (it is then already 0600).
  bool created() const noexcept { return created_; }
  // Sets the locked file's mode to 0600 when it is a regular file.
  void restrict_mode() const noexcept;
  void release() noexcept;

 private:
  int fd_ = -1;
  bool created_ = false;
  unsigned long long dev_ = 0;
  unsigned long long ino_ = 0;
};

}  // namespace gorv::store
