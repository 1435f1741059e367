/*
 * Turns the location of the running executable into the path or bare name handed to dlopen. The
 * process-level entry point gathers the executable path and, where developer candidates are
 * compiled in, the working directory; the resolver then walks the ordered candidates and stops at
 * the first that exists.
 */
#include "ffi/library_search.h"

#include <system_error>

namespace gorv::app {

namespace fs = std::filesystem;

bool developerCandidatesEnabled() {
#ifdef GORV_DEV_LIBRARY_CANDIDATES
  return true;
#else
  return false;
#endif
}

std::vector<fs::path> coreLibraryCandidates(const fs::path& executable, const fs::path& currentDir,
                                            bool developerCandidates) {
  const fs::path exeDir = executable.parent_path();
  std::vector<fs::path> out;
  // For an executable at /opt/app/bin/gorv this gives /opt/app/lib/libgorv_ffi.so, which wins over
  // a copy beside the executable.
  out.push_back(exeDir.parent_path() / "lib" / kCoreLibraryName);
  out.push_back(exeDir / kCoreLibraryName);
  if (developerCandidates) {
    out.push_back(currentDir / "target" / "release" / kCoreLibraryName);
    out.push_back(currentDir / ".." / ".." / "target" / "release" / kCoreLibraryName);
  }
  return out;
}

std::string resolveCoreLibrary(const fs::path& executable, const fs::path& currentDir,
                               bool developerCandidates) {
  for (const fs::path& candidate : coreLibraryCandidates(executable, currentDir, developerCandidates)) {
    std::error_code ec;
    const bool exists = fs::exists(candidate, ec);
    // A file that is merely missing leaves ec clear; a failure such as a denied directory throws
    // here instead of moving on to the next candidate.
    if (ec) throw fs::filesystem_error("cannot check the core library path", candidate, ec);
    if (exists) return candidate.string();
  }
  return kCoreLibraryName;
}

std::string resolveCoreLibraryForProcess() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw fs::filesystem_error("cannot find the running executable", "/proc/self/exe", ec);
  fs::path cwd;
  // Otherwise cwd stays empty, since no candidate is built from it, and an unreadable working
  // directory cannot fail the search.
  if (developerCandidatesEnabled()) {
    cwd = fs::current_path(ec);
    if (ec) throw fs::filesystem_error("cannot read the current directory", ec);
  }
  return resolveCoreLibrary(exe, cwd);
}

}  // namespace gorv::app
