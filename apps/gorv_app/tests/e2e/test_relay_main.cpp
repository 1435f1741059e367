// The loopback test relay as a program, for the end-to-end run of the
// installed app: it listens on 127.0.0.1, prints "port <n>" once it is up and
// then one line "code <email> <purpose> <code>" for every code it sends, and
// "register <email>" for every account created, until it is terminated.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_relay.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

}  // namespace

int main() {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  gorv::app::test::TestRelay relay;
  std::printf("port %d\n", relay.server().port());
  std::fflush(stdout);

  size_t seen = 0;
  while (stopRequested == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto requests = relay.server().requests();
    for (; seen < requests.size(); ++seen) {
      const auto& r = requests[seen];
      const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object()) continue;
      const std::string email = body.value("email", std::string());
      if (r.path == "/_gorv/auth/send-code") {
        const std::string purpose = body.value("purpose", std::string("register"));
        if (const auto code = relay.verificationCode(email, purpose)) {
          std::printf("code %s %s %s\n", email.c_str(), purpose.c_str(), code->c_str());
        }
      } else if (r.path == "/_gorv/auth/register") {
        const auto bundle = body.find("bundle");
        const std::string owner =
            bundle != body.end() && bundle->is_object() ? bundle->value("email", std::string()) : std::string();
        if (!owner.empty() && relay.hasAccount(owner)) std::printf("register %s\n", owner.c_str());
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
