// The core bridge against the scripted fake core: request bytes, reply checks,
// reply ownership, closing, and which commands leave the UI thread.

#include <gtest/gtest.h>

#include <pthread.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_core.h"
#include "ffi/gorv_bridge.h"
#include "models/record_list_reply.h"
#include "support/async.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::failureOf;
using test::runTask;

// Shared fixture for the bridge tests. The fake core keeps its script and counters behind free
// functions rather than in an object, so they outlive each test and have to be cleared between
// tests.
class BridgeTest : public ::testing::Test {
 protected:
  // Tests compare counters with absolute values such as 1u or 2u, so each one has to start from
  // zero. Backends held as locals of a test body are destroyed before TearDown runs, so their
  // closing calls are wiped as well.
  void SetUp() override { fake_core_reset(); }
  void TearDown() override { fake_core_reset(); }

  // Builds a new backend on each call, owned by the caller. The second argument is the library to
  // load, here the fake in place of the real core.
  std::unique_ptr<FfiGorvBackend> open() {
    return std::make_unique<FfiGorvBackend>(QStringLiteral("/tmp/vault/holdmere.db"), std::string(FAKE_CORE_PATH));
  }

  // Needs at least one recorded request, because the index is the count minus one. runTask has to
  // finish first, or the latest entry may belong to an earlier command.
  static std::string lastRequest() { return fake_core_request(fake_core_request_count() - 1); }
};

TEST_F(BridgeTest, RequestBytesPutCmdBeforeArgs) {
  auto backend = open();
  runTask(backend->call("lock"));
  EXPECT_EQ(lastRequest(), R"({"cmd":"lock","args":{}})");

  // An ordered_json is needed here: a plain json object sorts its keys and would put item_id
  // before title, which would hide any reordering by the bridge.
  nlohmann::ordered_json args;
  args["title"] = "密钥 \"quoted\"";
  args["item_id"] = "abc";
  runTask(backend->call("put_item", args));
  // Non-ASCII stays plain UTF-8; the caller's key order is kept.
  EXPECT_EQ(lastRequest(), R"({"cmd":"put_item","args":{"title":"密钥 \"quoted\"","item_id":"abc"}})");

  // A malformed argument text never reaches the core.
  const size_t sent = fake_core_request_count();
  // The byte 0xff can't occur in UTF-8. An unchanged request count then shows that the failure
  // came before the core was called, not from its reply.
  EXPECT_EQ(failureOf(backend->call("unlock", {{"master_password", "pw\xff"}})), "request argument is not valid UTF-8");
  EXPECT_EQ(fake_core_request_count(), sent);
}

TEST_F(BridgeTest, OpenPassesThePathAndReportsFailure) {
  // The temporary backend is gone at the end of this statement. The path is read from the fake
  // afterwards, so it doesn't depend on the backend still existing.
  open();
  EXPECT_STREQ(fake_core_last_open_path(), "/tmp/vault/holdmere.db");

  fake_core_fail_open(1);
  try {
    // The path has non-ASCII characters, so this also checks that it reaches the error message
    // undamaged.
    FfiGorvBackend backend(QStringLiteral("/data/我的/holdmere.db"), std::string(FAKE_CORE_PATH));
    FAIL() << "a null handle must fail the construction";
  } catch (const GorvFfiException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("无法打开本地加密库: /data/我的/holdmere.db"));
  }
}

TEST_F(BridgeTest, LoaderFailuresCarryTheLoaderText) {
  try {
    FfiGorvBackend backend(QStringLiteral("/tmp/x.db"), std::string("/nonexistent/libgorv_ffi.so"));
    FAIL();
  } catch (const GorvFfiException& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/libgorv_ffi.so"), std::string::npos) << e.what();
  }
  try {
    // This library is expected to fail on a symbol rather than on its path, so the error text must
    // name gorv_close.
    FfiGorvBackend backend(QStringLiteral("/tmp/x.db"), std::string(FAKE_CORE_NO_CLOSE_PATH));
    FAIL();
  } catch (const GorvFfiException& e) {
    EXPECT_NE(std::string(e.what()).find("gorv_close"), std::string::npos) << e.what();
  }
}

TEST_F(BridgeTest, ReplyChecks) {
  struct Case {
    const char* name;
    const char* reply;  // null: gorv_call returns NULL
    json data;          // expected data when error is empty
    std::string error;  // expected exception text, or "" for success
  };
  const std::string fallback = kUnknownFfiErrorMessage;
  // The cursor is 2^53 + 1, which a double would round to 9007199254740992, so it shows that
  // integers stay exact. Only a boolean true counts as ok: "true" and 1 both fail. A numeric or
  // object error is shown as its JSON text, while a null or absent one gives the fallback. The
  // broken JSON is 9 bytes long, so its error is at byte 10, just past the end. The bytes ed a0 80
  // would encode U+D800, and c0 af is a two-byte form of "/".
  const Case cases[] = {
      {"data object", R"({"data":{"a":1},"ok":true})", {{"a", 1}}, ""},
      {"no data", R"({"ok":true})", json::object(), ""},
      {"null data", R"({"data":null,"ok":true})", json::object(), ""},
      {"64-bit cursor", R"({"data":{"cursor":9007199254740993},"ok":true})", {{"cursor", 9007199254740993LL}}, ""},
      {"array data", R"({"data":[1],"ok":true})", {}, "core reply \"data\" is not an object"},
      {"text data", R"({"data":"x","ok":true})", {}, "core reply \"data\" is not an object"},
      {"error text", R"({"error":"wrong master password","ok":false})", {}, "wrong master password"},
      {"ok as text", R"({"data":{},"ok":"true"})", {}, fallback},
      {"ok as number", R"({"error":"nope","ok":1})", {}, "nope"},
      {"no ok", R"({"data":{}})", {}, fallback},
      {"no error", R"({"ok":false})", {}, fallback},
      {"null error", R"({"error":null,"ok":false})", {}, fallback},
      {"numeric error", R"({"error":42,"ok":false})", {}, "42"},
      {"object error", R"({"error":{"code":7},"ok":false})", {}, R"({"code":7})"},
      {"not an object", R"([true])", {}, "core reply is not a JSON object"},
      {"not JSON", R"({"ok":tru)", {}, "core reply is not valid JSON (syntax error at byte 10)"},
      {"malformed UTF-8", "{\"data\":{\"s\":\"\xff\"},\"ok\":true}", {}, "core reply is not valid UTF-8"},
      {"encoded surrogate", "{\"data\":{\"s\":\"\xed\xa0\x80\"},\"ok\":true}", {}, "core reply is not valid UTF-8"},
      {"overlong slash", "{\"data\":{\"s\":\"\xc0\xaf\"},\"ok\":true}", {}, "core reply is not valid UTF-8"},
      {"null reply", nullptr, {}, "core returned no reply"},
  };
  auto backend = open();
  for (const auto& c : cases) {
    // Replaces the reply for the same command on each pass, so one backend serves the whole table
    // and must stay usable after each failed call.
    fake_core_set_reply("status", c.reply);
    if (c.error.empty()) {
      EXPECT_EQ(runTask(backend->call("status")), c.data) << c.name;
    } else {
      EXPECT_EQ(failureOf(backend->call("status")), c.error) << c.name;
    }
  }
  // Every reply handed out was handed back exactly once.
  EXPECT_EQ(fake_core_replies_freed(), fake_core_replies_allocated());
  // The null reply allocates nothing, so 20 cases make 19 replies. Without this count, the
  // equality above would also hold if no reply had been tracked at all.
  EXPECT_EQ(fake_core_replies_allocated(), std::size(cases) - 1);
  EXPECT_EQ(fake_core_bad_frees(), 0u);
}

TEST_F(BridgeTest, BackgroundRepliesAreFreedOnceToo) {
  auto backend = open();
  // unlock runs on a worker, so these replies take a different route from those of status. The
  // first fails the UTF-8 check and the second is a well-formed refusal; both must still be freed.
  fake_core_set_reply("unlock", "{\"error\":\"\xff\",\"ok\":false}");
  EXPECT_EQ(failureOf(backend->call("unlock")), "core reply is not valid UTF-8");
  fake_core_set_reply("unlock", R"({"error":"bad secret key","ok":false})");
  EXPECT_EQ(failureOf(backend->call("unlock")), "bad secret key");
  EXPECT_EQ(fake_core_replies_freed(), 2u);
  EXPECT_EQ(fake_core_bad_frees(), 0u);
}

TEST_F(BridgeTest, CloseOnceThenCallsFail) {
  auto backend = open();
  EXPECT_TRUE(backend->isOpen());
  backend->close();
  // The second close must do nothing, since the handle is already gone.
  backend->close();
  EXPECT_FALSE(backend->isOpen());
  EXPECT_EQ(fake_core_close_count(), 1u);
  // One command that runs inline and one that runs on a worker, so both routes must check for a
  // closed handle.
  EXPECT_EQ(failureOf(backend->call("status")), kHandleClosedMessage);
  EXPECT_EQ(failureOf(backend->call("unlock")), kHandleClosedMessage);
  // The destructor closes too, so it has to notice the earlier close; otherwise the count would
  // become 2.
  backend.reset();
  EXPECT_EQ(fake_core_close_count(), 1u);
  EXPECT_EQ(fake_core_calls_after_close(), 0u);
}

TEST_F(BridgeTest, DestroyingAnOpenBackendClosesIt) {
  open().reset();
  EXPECT_EQ(fake_core_close_count(), 1u);
}

TEST_F(BridgeTest, KeyDerivingCommandsLeaveTheUiThread) {
  const std::vector<std::string> background = {
      "init_account",           "unlock",
      "sync_derive_login_auth", "sync_import_account",
      "change_master_password", "prepare_password_change",
      "commit_password_change", "decode_qr_image",
  };
  const std::vector<std::string> inline_ = {"status", "lock", "list_items", "list_totp_items",
                                            "sync_status", "sync_export", "cancel_password_change",
                                            "reset_local_vault"};
  auto backend = open();
  // The fake records the calling thread as an unsigned long, so this thread's id is converted to
  // the same type for comparison.
  const auto uiThread = static_cast<unsigned long>(pthread_self());
  for (const auto& cmd : background) {
    EXPECT_TRUE(isBackgroundCommand(cmd)) << cmd;
    // runTask waits for the result, so the last recorded request is this command's. The predicate
    // above only states the rule; the recorded thread shows that call() follows it.
    runTask(backend->call(cmd));
    EXPECT_NE(fake_core_request_thread(fake_core_request_count() - 1), uiThread) << cmd;
  }
  for (const auto& cmd : inline_) {
    EXPECT_FALSE(isBackgroundCommand(cmd)) << cmd;
    runTask(backend->call(cmd));
    EXPECT_EQ(fake_core_request_thread(fake_core_request_count() - 1), uiThread) << cmd;
  }
}

// A protected export's key derivation costs what the file asks for, so only
// the password decides where a Bitwarden command runs.
TEST_F(BridgeTest, BitwardenCommandsWithAPasswordLeaveTheUiThread) {
  struct Case {
    const char* command;
    nlohmann::ordered_json args;
    bool worker;
  };
  // preview_bitwarden and import_bitwarden are expected on the worker with a password and without
  // one, and import_bitwarden with an empty one too. The last row shows that the command name
  // matters, not just the presence of a password argument.
  const std::vector<Case> cases = {
      {"preview_bitwarden", {{"content", "{}"}, {"password", "pw"}}, true},
      {"import_bitwarden", {{"content", "{}"}, {"password", "pw"}}, true},
      {"preview_bitwarden", {{"content", "{}"}}, true},
      {"import_bitwarden", {{"content", "{}"}}, true},
      {"import_bitwarden", {{"content", "{}"}, {"password", ""}}, true},
      // A password argument means nothing to other commands.
      {"check_password_strength", {{"password", "pw"}}, false},
  };
  auto backend = open();
  const auto uiThread = static_cast<unsigned long>(pthread_self());
  for (const auto& c : cases) {
    EXPECT_EQ(runsOnWorker(c.command, c.args), c.worker) << c.command << " " << c.args.dump();
    runTask(backend->call(c.command, c.args));
    EXPECT_EQ(fake_core_request_thread(fake_core_request_count() - 1) != uiThread, c.worker)
        << c.command << " " << c.args.dump();
  }
}

// A listing too large to read on the UI thread: the command and the reading
// of its reply both run on the worker, and a failure of either is the call's.
TEST_F(BridgeTest, AListingReadOnTheWorkerLeavesTheUiThreadAndFailsAsTheCall) {
  auto backend = open();
  const auto uiThread = static_cast<unsigned long>(pthread_self());
  // Starts as the UI thread's id, so the later check also fails if the reader never runs.
  unsigned long readThread = uiThread;
  std::function<QList<ItemSummary>(std::string_view)> read = [&readThread](std::string_view reply) {
    readThread = static_cast<unsigned long>(pthread_self());
    return readItemListReply(reply);
  };
  // Each use starts a new call with the same reader, so only the scripted reply differs between
  // the three runs.
  const auto listing = [&] {
    return backend->callAndReadOnWorker(std::string("list_items"), nlohmann::ordered_json::object(), read);
  };
  fake_core_set_reply("list_items",
                      R"({"data":{"items":[{"item_id":"i","kind":"login","title":"T","vault_id":"v"}]},"ok":true})");
  const QList<ItemSummary> items = runTask(listing());
  // Must stop the test on a mismatch, because front() is not valid on an empty list.
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items.front().itemId, "i");
  EXPECT_NE(readThread, uiThread);
  EXPECT_NE(fake_core_request_thread(fake_core_request_count() - 1), uiThread);

  fake_core_set_reply("list_items", R"({"error":"vault is locked","ok":false})");
  EXPECT_EQ(failureOf(listing()), "vault is locked");
  // Here the core reports success and the reader throws, since item_id is a number. The caller
  // gets the reader's message as the call's failure, and the count below checks that the reply was
  // still freed.
  fake_core_set_reply("list_items", R"({"data":{"items":[{"item_id":5}]},"ok":true})");
  EXPECT_EQ(failureOf(listing()), "ItemSummary: `item_id` must be a text");
  EXPECT_EQ(fake_core_replies_freed(), fake_core_replies_allocated());
}

TEST_F(BridgeTest, UiCommandsRunWhileABackgroundCommandIsInFlight) {
  auto backend = open();
  fake_core_set_reply("unlock", R"({"data":{"unlocked":true},"ok":true})");
  // The gate must be set before the call starts, or unlock could finish before it is observed.
  fake_core_gate("unlock");
  test::Started unlock(backend->call("unlock", {{"master_password", "pw"}}));
  // Waits until the worker is inside the core; without this, the checks below could run before the
  // command was in flight.
  ASSERT_EQ(fake_core_wait_entered(10000), 1);
  EXPECT_FALSE(unlock.done());
  // The UI thread is not blocked by the worker.
  EXPECT_EQ(runTask(backend->call("status")), json::object());
  // The gated call can't finish until it is released, so this has to come before result().
  fake_core_release();
  EXPECT_EQ(unlock.result(), (json{{"unlocked", true}}));
}

// Quitting during an unlock: close must not free the handle under the worker.
TEST_F(BridgeTest, CloseWaitsForARunningWorker) {
  auto backend = open();
  fake_core_gate("unlock");
  test::Started unlock(backend->call("unlock"));
  ASSERT_EQ(fake_core_wait_entered(10000), 1);
  // The release needs its own thread because close() is expected to block this one until the
  // worker is done.
  std::thread releaser([] {
    // A close that does not wait reaches gorv_close while the call is still
    // gated; one that waits never does, and the call is let go after a while.
    fake_core_wait_closed(200);
    fake_core_release();
  });
  backend->close();
  releaser.join();
  EXPECT_EQ(fake_core_close_count(), 1u);
  EXPECT_EQ(fake_core_close_during_call(), 0u);
  // The reply computed before the close still reaches the caller.
  EXPECT_EQ(unlock.result(), json::object());
  EXPECT_EQ(fake_core_replies_freed(), fake_core_replies_allocated());
}

// A worker that finishes after its bridge is gone must not resume the caller.
TEST_F(BridgeTest, LateWorkerNeverResumesIntoADestroyedOwner) {
  auto backend = open();
  fake_core_gate("init_account");
  auto resumed = std::make_shared<bool>(false);
  // The lambda captures nothing: parameters are copied into the coroutine frame, while captures
  // would live in the lambda object. The shared flag can thus be read whatever happens to the
  // coroutine.
  auto caller = [](FfiGorvBackend* b, std::shared_ptr<bool> flag) -> QCoro::Task<> {
    co_await b->call("init_account");
    *flag = true;
  };
  auto task = caller(backend.get(), resumed);
  ASSERT_EQ(fake_core_wait_entered(10000), 1);
  std::thread releaser([] {
    fake_core_wait_closed(200);  // as above: a premature gorv_close shows at once
    fake_core_release();
  });
  // Destroys the backend while its worker is still gated, so the destructor has to wait for the
  // call to leave the core before closing the handle.
  backend.reset();
  releaser.join();
  // Gives any resumption already queued to this thread a chance to run; without it, the flag could
  // be false only because no event had been handled yet.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(*resumed);
  EXPECT_EQ(fake_core_close_during_call(), 0u);
  EXPECT_EQ(fake_core_close_count(), 1u);
}

}  // namespace
}  // namespace gorv::app
