#include "store/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace gorv::store {

namespace {

constexpr const char* kOpenElsewhere = "the vault file is open elsewhere (another handle or program holds it)";

// The files this process holds locked, by device and inode. A second open
// in the same process is refused here, before it opens a descriptor of its
// own: closing any descriptor of a file drops every POSIX record lock the
// process holds on it, SQLite's locks on the first handle's connection
// included.
struct Registry {
  std::mutex mutex;
  std::set<std::pair<unsigned long long, unsigned long long>> held;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

StoreResult<VaultFileLock> VaultFileLock::acquire(const std::string& path) {
  Registry& reg = registry();
  std::lock_guard guard(reg.mutex);

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && reg.held.contains({st.st_dev, st.st_ino}))
    return std::unexpected(StoreError::io(kOpenElsewhere));

  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool created = true;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(StoreError::database("unable to open database file: " +
                                                std::generic_category().message(err)));
  }
  // A new file is ours: owner-only whatever the umask left of 0600.
  if (created) (void)::fchmod(fd, 0600);

  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(StoreError::from_errno(err));
  }
  // A vault is a regular file. SQLite would wait for ever on a FIFO and
  // create its log files beside a device.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(StoreError::database("unable to open database file: not a regular file"));
  }
  if (reg.held.contains({st.st_dev, st.st_ino})) {
    ::close(fd);
    return std::unexpected(StoreError::io(kOpenElsewhere));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(StoreError::io(kOpenElsewhere));
    return std::unexpected(StoreError::from_errno(err));
  }

  VaultFileLock lock;
  lock.fd_ = fd;
  lock.created_ = created;
  lock.dev_ = st.st_dev;
  lock.ino_ = st.st_ino;
  reg.held.insert({lock.dev_, lock.ino_});
  return lock;
}

VaultFileLock::VaultFileLock(VaultFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), created_(other.created_), dev_(other.dev_), ino_(other.ino_) {}

VaultFileLock& VaultFileLock::operator=(VaultFileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    created_ = other.created_;
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

void VaultFileLock::restrict_mode() const noexcept {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd_, 0600);
}

void VaultFileLock::release() noexcept {
  if (fd_ < 0) return;
  Registry& reg = registry();
  std::lock_guard guard(reg.mutex);
  ::close(fd_);  // drops the lock
  reg.held.erase({dev_, ino_});
  fd_ = -1;
}

}  // namespace gorv::store
