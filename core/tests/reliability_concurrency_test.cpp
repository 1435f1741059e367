// Eight threads driving one handle with a mix of commands: no crash, every
// reply well formed, and the items left are exactly those the successful
// replies account for.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/ffi_client.h"
#include "support/seeded_vault.h"

using gorv::testing::FfiSession;
using gorv::testing::SeededVault;
using gorv::testing::TempDir;
using nlohmann::json;

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 500;

json note(const std::string& title) { return {{"kind", "secure_note"}, {"title", title}, {"markdown", "body " + title}}; }

}  // namespace

TEST(Concurrency, MixedCommandsOnOneHandle) {
  const SeededVault& seed = SeededVault::get();
  TempDir dir;
  FfiSession s(gorv::testing::ffi_api(), seed.copy_to(dir.path()));
  s.ok("unlock", seed.unlock_args());
  const std::string unlock_request = json{{"cmd", "unlock"}, {"args", seed.unlock_args()}}.dump();

  // What the successful replies say exists: item id -> title. Each thread
  // works only on its own items, so its own replies are the whole truth about
  // them; the shared map is only merged under a mutex.
  std::mutex mu;
  std::map<std::string, std::string> expected;
  std::vector<std::string> faults;

  auto worker = [&](int t) {
    std::mt19937 rng(1234 + t);
    std::map<std::string, std::string> mine;
    std::vector<std::string> local_faults;
    auto call = [&](const std::string& request) {
      const std::string reply = s.call_text(request);
      if (!gorv::testing::is_envelope(reply)) local_faults.push_back(request + " -> " + reply);
      return json::parse(reply, nullptr, false);
    };
    for (int i = 0; i < kCallsPerThread; ++i) {
      const unsigned pick = rng() % 100;
      // Thread 0 alone locks and unlocks, a few times per run; the others
      // meet a locked vault now and then and must get a clean refusal.
      if (t == 0 && i % 125 == 60) {
        call(R"({"cmd":"lock"})");
        call(R"({"cmd":"status"})");
        const json r = call(unlock_request);
        if (r.value("ok", false) != true) local_faults.push_back("unlock failed: " + r.dump());
        continue;
      }
      if (pick < 15) {
        call(R"({"cmd":"status"})");
      } else if (pick < 30) {
        call(R"({"cmd":"list_items"})");
      } else if (pick < 65 || mine.empty()) {
        const std::string title = "t" + std::to_string(t) + "-" + std::to_string(i);
        const json r = call(json{{"cmd", "put_item"}, {"args", {{"payload", note(title)}}}}.dump());
        if (r.value("ok", false) == true) mine[r["data"]["item_id"].get<std::string>()] = title;
      } else {
        auto it = mine.begin();
        std::advance(it, rng() % mine.size());
        if (pick < 80) {
          const json r = call(json{{"cmd", "get_item"}, {"args", {{"item_id", it->first}}}}.dump());
          if (r.value("ok", false) == true && r["data"]["payload"]["title"] != it->second)
            local_faults.push_back("get_item " + it->first + " answered " + r.dump());
        } else {
          const json r = call(json{{"cmd", "delete_item"}, {"args", {{"item_id", it->first}}}}.dump());
          if (r.value("ok", false) == true) mine.erase(it);
        }
      }
    }
    std::lock_guard g(mu);
    expected.merge(mine);
    faults.insert(faults.end(), local_faults.begin(), local_faults.end());
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& th : threads) th.join();

  for (const std::string& f : faults) ADD_FAILURE() << f;
  json status = s.ok("status");
  if (status["unlocked"] != true) s.ok("unlock", seed.unlock_args());

  std::map<std::string, std::string> actual;
  const json listing = s.ok("list_items");
  for (const json& item : listing["items"]) {
    const std::string id = item["item_id"];
    actual[id] = s.ok("get_item", {{"item_id", id}})["payload"]["title"];
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(s.ok("verify_audit")["valid"], true);
}
