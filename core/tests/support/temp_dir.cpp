/*
 * Makes a uniquely named folder, writes test files into it and deletes the whole tree on
 * destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace gorv::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gorv-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A test may have left the folder unreadable on purpose.
  std::error_code ec;
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const auto p = path_ / name;
  // The temporary stream closes with this statement, before the path is returned.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

}  // namespace gorv::testing
