#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gorv::app {

inline constexpr const char* kCoreLibraryName = "libgorv_ffi.so";

// Paths tried for the core library, in order: the install layout
// (<exe>/../lib), the build tree (beside the executable) and, in developer
// builds only, two places under the current directory.
std::vector<std::filesystem::path> coreLibraryCandidates(const std::filesystem::path& executable,
                                                         const std::filesystem::path& currentDir,
                                                         bool developerCandidates);

// Whether this build searches the current directory at all.
bool developerCandidatesEnabled();

// The first candidate that exists, or the bare library name for the system
// loader. Throws std::filesystem::filesystem_error when the file system
// refuses an existence check.
std::string resolveCoreLibrary(const std::filesystem::path& executable,
                               const std::filesystem::path& currentDir,
                               bool developerCandidates = developerCandidatesEnabled());

// The same search from the running process (its executable and working folder).
std::string resolveCoreLibraryForProcess();

}  // namespace gorv::app
