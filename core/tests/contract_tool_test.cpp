// The gorv_call developer tool: one reply line per request line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ffi_client.h"

namespace {

// Runs the tool with stdin from a file and answers its stdout and exit code.
std::pair<std::string, int> run_tool(const std::string& args, const std::string& input,
                                     const gorv::testing::TempDir& dir) {
  const auto in = dir.path() / "input.txt";
  // The unnamed stream is flushed and closed at the end of this statement, so the shell started
  // below finds the whole input.
  std::ofstream(in) << input;
  const std::string tool = std::string(GORV_BINARY_DIR) + "/tools/gorv_call";
  // args goes in unquoted and may hold several words, so callers quote paths themselves. Error
  // output is dropped, leaving replies alone to compare.
  const std::string command = "'" + tool + "' " + args + " < '" + in.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = pclose(pipe);
  // A tool ended by a signal gives -1, like a failed start; a normal exit code cannot be negative.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(GorvCallTool, AnswersEachRequestLineWithOneReplyLine) {
  gorv::testing::TempDir dir;
  const std::string db = (dir.path() / "v" / "holdmere.db").string();
  // Six lines go in: two are blank, and the other four cover the object form, the array form, an
  // unknown command and broken JSON.
  const auto [out, code] = run_tool("'" + db + "'",
                                    "{\"cmd\":\"lock\"}\n\n   \n[\"validate_email\",{\"email\":\"A@B.CO\"}]\n"
                                    "{\"cmd\":\"bad\\nname\"}\nnot json\n",
                                    dir);
  EXPECT_EQ(code, 0);
  const std::string expected_head =
      "{\"data\":{\"locked\":true},\"ok\":true}\n"
      "{\"data\":{\"normalized\":\"a@b.co\",\"valid\":true},\"ok\":true}\n"
      "{\"error\":\"unknown FFI command `bad\\nname`\",\"ok\":false}\n"
      "{\"error\":\"invalid request JSON: ";
  // The comparison stops where the parser's own wording begins.
  EXPECT_EQ(out.substr(0, expected_head.size()), expected_head);
  // Four replies, each on its own line: the blank lines got none.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(std::filesystem::exists(db));
}

TEST(GorvCallTool, FailsWhenTheVaultCannotBeOpened) {
  gorv::testing::TempDir dir;
  // A regular file stands where the vault's directory would have to be, so opening fails.
  std::ofstream(dir.path() / "file") << "x";
  const auto [out, code] = run_tool("'" + (dir.path() / "file" / "v.db").string() + "'", "{\"cmd\":\"lock\"}\n", dir);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
}
