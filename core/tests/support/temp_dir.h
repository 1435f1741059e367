#pragma once

// A fresh folder under the system's temporary folder, removed with its
// contents when dropped. Vaults are always opened inside one: opening a file
// directly in the system temporary folder would be opening it in a folder
// that other users share.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gorv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // The path of a file in the folder (not created).
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes bytes to a file in the folder and returns its path.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace gorv::testing
