// The loopback test daemon as a program, for the end-to-end run of the
// installed app: it listens on 127.0.0.1 with one pending approval request
// (the id given as the first argument), prints "port <n>" once it is up and
// then one line "decision <id> <decision> <ttl_sec> <max_uses>" for every
// decision it receives, until it is terminated.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_daemon.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

std::string field(const nlohmann::json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "-";
  const nlohmann::json& v = body[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <request id> [item title]\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  gorv::app::test::TestDaemon daemon;
  daemon.setApprovals(nlohmann::json::array(
      {gorv::app::test::TestDaemon::challenge(argv[1], argc > 2 ? argv[2] : "GitHub token")}));
  std::printf("port %d\n", daemon.server().port());
  std::fflush(stdout);

  size_t seen = 0;
  while (stopRequested == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto decisions = daemon.decisions();
    for (; seen < decisions.size(); ++seen) {
      const auto& d = decisions[seen];
      std::printf("decision %s %s %s %s\n", d.challengeId.c_str(), field(d.body, "decision").c_str(),
                  field(d.body, "ttl_sec").c_str(), field(d.body, "max_uses").c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
