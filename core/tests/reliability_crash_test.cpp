// A child process saves and deletes items until it is killed with SIGKILL at
// a random moment. After every kill the vault must open, unlock, pass
// SQLite's integrity check and its own audit check, and hold every item whose
// save had been answered, byte for byte; at most the one command in flight at
// the kill may have gone either way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <random>
#include <string>

#include "support/ffi_client.h"
#include "support/seeded_vault.h"

using gorv::testing::FfiSession;
using gorv::testing::SeededVault;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

constexpr int kRounds = 20;

// Long enough to span several database pages, so a torn write shows.
std::string body_of(const std::string& title) {
  std::string body;
  while (body.size() < 6000) body += title + ":" + std::to_string(body.size()) + ";";
  return body;
}

json note(const std::string& title) { return {{"kind", "secure_note"}, {"title", title}, {"markdown", body_of(title)}}; }

// The operation a child announced but had not seen answered when it died.
struct InFlight {
  bool is_put = false;
  std::string arg;  // title of a save, id of a deletion
};

void send(int fd, const std::string& line) {
  const std::string l = line + "\n";
  // Pipe writes under PIPE_BUF bytes are atomic, so a kill never leaves half a line.
  (void)!::write(fd, l.data(), l.size());
}

// Runs in the child: checks the vault against what the parent knows, reports
// what it found, then (when asked) works until it is killed.
[[noreturn]] void child_main(const std::string& db, const std::map<std::string, std::string>& model,
                             const std::optional<InFlight>& in_flight, int fd, int round, bool work) {
  auto fail = [&](const std::string& why) {
    send(fd, "F " + why);
    ::_exit(1);
  };
  {
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("sqlite open");
    std::string result;
    sqlite3_exec(
        conn, "PRAGMA integrity_check",
        [](void* out, int, char** cols, char**) {
          *static_cast<std::string*>(out) += cols[0] ? cols[0] : "null";
          return 0;
        },
        &result, nullptr);
    sqlite3_close(conn);
    if (result != "ok") fail("integrity_check: " + result);
  }
  const SeededVault& seed = SeededVault::get();
  FfiSession s(gorv::testing::ffi_api(), db);
  auto call = [&](std::string_view cmd, const json& args) {
    const json r = json::parse(s.call_text(json{{"cmd", cmd}, {"args", args}}.dump()), nullptr, false);
    if (r.is_discarded() || r.value("ok", false) != true) fail(std::string(cmd) + ": " + r.dump());
    return r["data"];
  };
  call("unlock", seed.unlock_args());

  std::map<std::string, std::string> actual;
  const json listing = call("list_items", nullptr);
  for (const json& summary : listing["items"]) {
    const std::string id = summary["item_id"];
    const json payload = call("get_item", {{"item_id", id}})["payload"];
    const std::string title = payload["title"];
    if (payload["markdown"] != body_of(title)) fail("item " + id + " holds a damaged body");
    const auto known = model.find(id);
    const bool late_save = known == model.end() && in_flight && in_flight->is_put && in_flight->arg == title;
    if (known == model.end() ? !late_save : known->second != title) fail("unexpected item " + id + " " + title);
    actual[id] = title;
  }
  for (const auto& [id, title] : model) {
    const bool late_delete = in_flight && !in_flight->is_put && in_flight->arg == id;
    if (!actual.contains(id) && !late_delete)
      fail("answered save lost: " + id + " " + title + " (in flight: " +
           (in_flight ? (in_flight->is_put ? "save " : "deletion ") + in_flight->arg : std::string("nothing")) + ")");
  }
  if (call("verify_audit", nullptr)["valid"] != true) fail("audit chain invalid");
  for (const auto& [id, title] : actual) send(fd, "S " + id + " " + title);
  send(fd, "V");
  if (!work) ::_exit(0);

  std::mt19937 rng(round);
  for (int i = 0;; ++i) {
    if (actual.size() < 3 || rng() % 2 == 0) {
      const std::string title = "r" + std::to_string(round) + "i" + std::to_string(i);
      send(fd, "B put " + title);
      const std::string id = call("put_item", {{"payload", note(title)}})["item_id"];
      actual[id] = title;
      send(fd, "P " + id + " " + title);
    } else {
      auto it = actual.begin();
      std::advance(it, rng() % actual.size());
      const std::string id = it->first;
      send(fd, "B del " + id);
      call("delete_item", {{"item_id", id}});
      actual.erase(id);
      send(fd, "D " + id);
    }
  }
}

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next() {
    for (;;) {
      if (const auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

}  // namespace

TEST(CrashConsistency, KilledWritersLeaveAConsistentVault) {
  (void)SeededVault::get();  // seed before forking, once
  (void)gorv::testing::ffi_api();
  TempDir dir;
  const std::string db = SeededVault::get().copy_to(dir.path());
  std::map<std::string, std::string> model;
  std::optional<InFlight> in_flight;
  std::mt19937 rng(20261221);

  for (int round = 0; round <= kRounds; ++round) {
    const bool work = round < kRounds;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child_main(db, model, in_flight, fds[1], round, work);
    }
    ::close(fds[1]);
    LineReader lines(fds[0]);

    std::map<std::string, std::string> found;
    bool verified = false;
    while (auto line = lines.next()) {
      if (line->starts_with("S ")) {
        const auto sp = line->find(' ', 2);
        found[line->substr(2, sp - 2)] = line->substr(sp + 1);
      } else if (*line == "V") {
        verified = true;
        break;
      } else {
        ADD_FAILURE() << "round " << round << ": " << *line;
        break;
      }
    }
    if (!verified) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(fds[0]);
      FAIL() << "round " << round << ": the vault did not verify";
    }
    model = std::move(found);
    in_flight.reset();

    int answered = 0;
    const int kill_after = work ? static_cast<int>(rng() % 25) : -1;
    bool killed = !work;
    auto apply = [&](const std::string& l) {
      if (l.starts_with("B put ")) {
        in_flight = InFlight{true, l.substr(6)};
      } else if (l.starts_with("B del ")) {
        in_flight = InFlight{false, l.substr(6)};
      } else if (l.starts_with("P ")) {
        const auto sp = l.find(' ', 2);
        model[l.substr(2, sp - 2)] = l.substr(sp + 1);
        in_flight.reset();
        ++answered;
      } else if (l.starts_with("D ")) {
        model.erase(l.substr(2));
        in_flight.reset();
        ++answered;
      } else {
        ADD_FAILURE() << "round " << round << ": " << l;
      }
    };
    while (auto line = lines.next()) {
      apply(*line);
      if (!killed && answered >= kill_after) {
        // Land the kill anywhere inside the next command, not just between two.
        ::usleep(rng() % 4000);
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    if (work) {
      EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped on its own";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
}
