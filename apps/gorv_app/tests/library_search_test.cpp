// Where the app looks for the core library, on temporary folder trees.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include "ffi/library_search.h"

namespace gorv::app {
namespace {

namespace fs = std::filesystem;

class LibrarySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_tmp.isValid());
    root = fs::path(_tmp.path().toStdString());
    // <root>/app/bin/holdmere with the install layout's lib beside bin, and a
    // working folder elsewhere.
    exe = root / "app" / "bin" / "holdmere";
    cwd = root / "work" / "a" / "b";
    fs::create_directories(exe.parent_path());
    fs::create_directories(cwd);
  }

  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  QTemporaryDir _tmp;
  fs::path root, exe, cwd;
};

TEST_F(LibrarySearchTest, CandidatesInOrder) {
  const auto shipped = coreLibraryCandidates(exe, cwd, false);
  ASSERT_EQ(shipped.size(), 2u);
  EXPECT_EQ(shipped[0], root / "app" / "lib" / "libgorv_ffi.so");
  EXPECT_EQ(shipped[1], root / "app" / "bin" / "libgorv_ffi.so");

  const auto dev = coreLibraryCandidates(exe, cwd, true);
  ASSERT_EQ(dev.size(), 4u);
  EXPECT_EQ(dev[2], cwd / "target" / "release" / "libgorv_ffi.so");
  EXPECT_EQ(dev[3], cwd / ".." / ".." / "target" / "release" / "libgorv_ffi.so");
}

TEST_F(LibrarySearchTest, FirstExistingCandidateWins) {
  // Present in the install layout and under the current directory: the
  // install copy is loaded.
  touch(root / "app" / "lib" / "libgorv_ffi.so");
  touch(cwd / "target" / "release" / "libgorv_ffi.so");
  touch(exe.parent_path() / "libgorv_ffi.so");
  EXPECT_EQ(fs::path(resolveCoreLibrary(exe, cwd, true)), root / "app" / "lib" / "libgorv_ffi.so");

  fs::remove(root / "app" / "lib" / "libgorv_ffi.so");
  EXPECT_EQ(fs::path(resolveCoreLibrary(exe, cwd, true)), exe.parent_path() / "libgorv_ffi.so");

  fs::remove(exe.parent_path() / "libgorv_ffi.so");
  EXPECT_EQ(fs::path(resolveCoreLibrary(exe, cwd, true)), cwd / "target" / "release" / "libgorv_ffi.so");

  fs::remove(cwd / "target" / "release" / "libgorv_ffi.so");
  touch(root / "work" / "target" / "release" / "libgorv_ffi.so");
  EXPECT_EQ(fs::path(resolveCoreLibrary(exe, cwd, true)),
            cwd / ".." / ".." / "target" / "release" / "libgorv_ffi.so");
}

TEST_F(LibrarySearchTest, ShippedBuildsNeverLookUnderTheCurrentDirectory) {
  touch(cwd / "target" / "release" / "libgorv_ffi.so");
  touch(root / "work" / "target" / "release" / "libgorv_ffi.so");
  EXPECT_EQ(resolveCoreLibrary(exe, cwd, false), "libgorv_ffi.so");
}

TEST_F(LibrarySearchTest, NothingFoundFallsBackToTheBareName) {
  EXPECT_EQ(resolveCoreLibrary(exe, cwd, true), "libgorv_ffi.so");
}

TEST_F(LibrarySearchTest, RefusedExistenceCheckFails) {
  // A folder name longer than any file system allows: the check itself fails
  // (rather than answering "absent"), whoever runs the test.
  const fs::path tooLong = root / std::string(300, 'x') / "holdmere";
  EXPECT_THROW(resolveCoreLibrary(tooLong, cwd, false), fs::filesystem_error);
}

TEST_F(LibrarySearchTest, UnsearchableFolderFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  const fs::path locked = root / "app" / "lib";
  fs::create_directories(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_THROW(resolveCoreLibrary(exe, cwd, false), fs::filesystem_error);
  chmod(locked.c_str(), 0700);
}

}  // namespace
}  // namespace gorv::app
