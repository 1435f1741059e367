// The C interface and the reply envelope, driven through the built shared
// library exactly as the app drives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/ffi_client.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using gorv::testing::ffi_api;

extern char** environ;

namespace {

class Envelope : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = (dir.path() / "vault" / "holdmere.db").string();
  FfiSession vault{ffi_api(), db};
};

// gorv_open as a test sees it: the handle and what the library wrote to
// standard error meanwhile.
std::pair<GorvHandle*, std::string> open_capturing(const std::string& path) {
  ::testing::internal::CaptureStderr();
  GorvHandle* h = ffi_api().open(path.c_str());
  return {h, ::testing::internal::GetCapturedStderr()};
}

// The gorv_call tool running on a vault in a process of its own, fed
// through a pipe so that it keeps its handle until it is told to stop or
// killed.
class ToolProcess {
 public:
  explicit ToolProcess(const std::string& db) {
    // A tool that has already quit must not take the test down with it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string tool = std::string(GORV_BINARY_DIR) + "/tools/gorv_call";
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(db.c_str()), nullptr};
    if (posix_spawn(&pid_, tool.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
  }
  ~ToolProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) wait();
  }
  // One request and its reply line; empty when the tool has gone.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    char buf[4096];
    return std::fgets(buf, sizeof buf, from_) != nullptr ? std::string(buf) : "";
  }
  void kill_hard() { ::kill(pid_, SIGKILL); }
  // Ends its input and waits: the exit code, or -1 when it was killed.
  int wait() {
    if (to_ >= 0) ::close(std::exchange(to_, -1));
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

}  // namespace

TEST_F(Envelope, AcceptedRequestForms) {
  const char* requests[] = {
      R"({"cmd":"lock"})",
      R"(["lock"])",
      R"(["lock",{}])",
      R"(["lock",null])",
      R"({"cmd":"lock","args":{},"extra":1})",
      R"({"args":[1,2],"cmd":"lock"})",
      R"({"x":1,"x":{"y":2},"cmd":"lock"})",  // only cmd and args must be unique
      " \t\r\n{\"cmd\":\"lock\"}\n ",
  };
  for (const char* r : requests) EXPECT_EQ(vault.call_text(r), R"({"data":{"locked":true},"ok":true})") << r;
}

TEST_F(Envelope, MalformedRequestsAreRefused) {
  struct Case {
    std::string request;
    std::string error_prefix;  // the error text starts with this
  };
  const Case cases[] = {
      {R"({"cmd":"lock","cmd":"lock"})", "invalid request JSON: duplicate field `cmd`"},
      {R"({"cmd":"lock","args":{},"args":{}})", "invalid request JSON: duplicate field `args`"},
      {"{}", "invalid request JSON: missing field `cmd`"},
      {R"({"args":{}})", "invalid request JSON: missing field `cmd`"},
      {"[]", "invalid request JSON: invalid length 0"},
      {R"(["lock",{},1])", "invalid request JSON: invalid length 3"},
      {R"({"cmd":"lock"}{"cmd":"lock"})", "invalid request JSON: "},
      {R"({"cmd":"lock"} x)", "invalid request JSON: "},
      {"5", "invalid request JSON: invalid type: integer `5`"},
      {R"("lock")", "invalid request JSON: invalid type: string"},
      {"null", "invalid request JSON: invalid type: null"},
      {R"({"cmd":5})", "invalid request JSON: invalid type: integer `5`"},
      {R"({"cmd":null})", "invalid request JSON: invalid type: null"},
      {R"([5,{}])", "invalid request JSON: invalid type: integer `5`"},
      {"", "invalid request JSON: "},
      {R"({"cmd":"lock",)", "invalid request JSON: "},
      {std::string(200, '[') + std::string(200, ']'), "invalid request JSON: nesting deeper than"},
      {"{\"cmd\":\"lo\xff" "ck\"}", "invalid UTF-8 request"},
      {"{\"cmd\":\"\xed\xa0\x80\"}", "invalid UTF-8 request"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    const std::string text = vault.call_text(c.request);
    const auto reply = nlohmann::json::parse(text);
    ASSERT_EQ(reply.size(), 2u) << text;
    EXPECT_EQ(reply["ok"], false) << c.request;
    EXPECT_EQ(reply["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << c.request << " -> " << text;
    EXPECT_EQ(text.rfind(R"({"error":)", 0), 0u) << text;  // keys in byte order
  }
  // The handle stays usable after every refusal.
  EXPECT_EQ(vault.call_text(R"({"cmd":"lock"})"), R"({"data":{"locked":true},"ok":true})");
}

TEST_F(Envelope, ParseFaultsNameTheirPosition) {
  const auto reply = nlohmann::json::parse(vault.call_text("{\"cmd\":\n tru}"));
  EXPECT_NE(reply["error"].get<std::string>().find("line 2"), std::string::npos) << reply.dump();
}

TEST_F(Envelope, ParseFaultsNeverQuoteTheRequest) {
  // Cut off inside the password, broken by a raw line break in it, or by a
  // stray byte after it: the reply tells where, never what was read there.
  struct Case {
    std::string request;
    std::string error;
  };
  const Case cases[] = {
      {R"({"cmd":"unlock","args":{"master_password":"hunter2-secret)",
       "invalid request JSON: syntax error at line 1, column 58"},
      {"{\"cmd\":\"unlock\",\n\"args\":{\"master_password\":\"hunter2\nsecret\"}}",
       "invalid request JSON: syntax error at line 2, column 35"},
      {R"({"cmd":"unlock","args":{"master_password":"hunter2-secret"x})",
       "invalid request JSON: syntax error at line 1, column 59"},
  };
  for (const auto& c : cases) {
    const std::string text = vault.call_text(c.request);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(text)["error"], c.error) << text;
  }
}

TEST_F(Envelope, NullPointersAnswerAnErrorReply) {
  const auto& api = ffi_api();
  const std::string expected = R"({"error":"null FFI pointer","ok":false})";
  EXPECT_EQ(api.call_text(nullptr, R"({"cmd":"status"})"), expected);
  EXPECT_EQ(api.call_text(vault.handle(), nullptr), expected);
  EXPECT_EQ(api.call_text(nullptr, nullptr), expected);
  EXPECT_EQ(api.open(nullptr), nullptr);
  api.close(nullptr);
  api.free_string(nullptr);
}

TEST_F(Envelope, UnknownNamesAreEchoedEscaped) {
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"cmd":"Status"})", R"({"error":"unknown FFI command `Status`","ok":false})"},
      {R"({"cmd":"status "})", R"({"error":"unknown FFI command `status `","ok":false})"},
      {R"({"cmd":""})", R"({"error":"unknown FFI command ``","ok":false})"},
      {R"({"cmd":"a\"b\nc\\d\u0001\u001f\t"})",
       R"({"error":"unknown FFI command `a\"b\nc\\d\u0001\u001f\t`","ok":false})"},
      // Non-ASCII travels as raw UTF-8; '/' and DEL need no escape.
      {"{\"cmd\":\"\\u00e9\xe5\xaf\x86/\x7f\"}",
       "{\"error\":\"unknown FFI command `\xc3\xa9\xe5\xaf\x86/\x7f`\",\"ok\":false}"},
      // An escaped NUL stays escaped, so no reply ever holds a raw NUL.
      {R"({"cmd":"a\u0000b"})", R"({"error":"unknown FFI command `a\u0000b`","ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault.call_text(c.request), c.reply) << c.request;
}

TEST(EnvelopeOpen, FailureWritesOneLineAndAnswersNull) {
  TempDir dir;
  const auto blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  const std::string db = (blocker / "sub" / "holdmere.db").string();

  ::testing::internal::CaptureStderr();
  GorvHandle* h = ffi_api().open(db.c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h, nullptr);
  const std::string prefix = "[gorv-ffi] gorv_open failed for " + db + ": io error: ";
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(EnvelopeOpen, NonUtf8PathAnswersNullSilently) {
  TempDir dir;
  const std::string db = (dir.path() / "bad\xff.db").string();
  ::testing::internal::CaptureStderr();
  GorvHandle* h = ffi_api().open(db.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(EnvelopeOpen, OneVaultFileIsOpenInOneHandleAtATime) {
  TempDir dir;
  const std::string db = (dir.path() / "holdmere.db").string();
  const std::string link = (dir.path() / "other-name.db").string();
  std::filesystem::create_symlink(db, link);
  const std::string refused = ": io error: the vault file is open elsewhere (another handle or program holds it)\n";

  GorvHandle* first = ffi_api().open(db.c_str());
  ASSERT_NE(first, nullptr);
  // A second handle would write items back over the first one's newer
  // revisions: refused, under the same name and under another one.
  for (const std::string& path : {db, link}) {
    const auto [second, err] = open_capturing(path);
    EXPECT_EQ(second, nullptr) << path;
    EXPECT_EQ(err, "[gorv-ffi] gorv_open failed for " + path + refused);
  }
  // The refusals left the first handle working.
  EXPECT_EQ(ffi_api().call_text(first, R"({"cmd":"lock"})"), R"({"data":{"locked":true},"ok":true})");

  // Another process is refused too, with the same line.
  {
    ToolProcess other(db);
    EXPECT_EQ(other.ask(R"({"cmd":"lock"})"), "");
    EXPECT_EQ(other.wait(), 1);
  }

  ffi_api().close(first);
  const auto [again, err] = open_capturing(db);
  EXPECT_NE(again, nullptr) << err;
  ffi_api().close(again);
}

TEST(EnvelopeOpen, AHandleInAnotherProcessHoldsTheFileUntilThatProcessEnds) {
  TempDir dir;
  const std::string db = (dir.path() / "holdmere.db").string();
  ToolProcess other(db);
  ASSERT_EQ(other.ask(R"({"cmd":"lock"})"), "{\"data\":{\"locked\":true},\"ok\":true}\n");

  const auto [refused, err] = open_capturing(db);
  EXPECT_EQ(refused, nullptr);
  EXPECT_NE(err.find("the vault file is open elsewhere"), std::string::npos) << err;

  // Killed, it never reaches gorv_close: the system lets go of its lock.
  other.kill_hard();
  EXPECT_EQ(other.wait(), -1);
  const auto [opened, err2] = open_capturing(db);
  EXPECT_NE(opened, nullptr) << err2;
  ffi_api().close(opened);
}
