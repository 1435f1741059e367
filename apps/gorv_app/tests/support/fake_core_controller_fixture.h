#pragma once

// The controller fixture for tests that drive the scripted core: its record
// of requests starts empty, and the daemon address points at a daemon of the
// test's own, so polls during start-up never reach a real port.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_core.h"
#include "support/controller_fixture.h"
#include "support/test_daemon.h"

namespace gorv::app::test {

class FakeCoreControllerFixture : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    fake_core_reset();
    writePrefs(nlohmann::json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump().c_str());
  }

  static void reply(const char* cmd, const std::string& text) { fake_core_set_reply(cmd, text.c_str()); }

  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    for (size_t i = 0; i < fake_core_request_count(); ++i) out.push_back(nlohmann::json::parse(fake_core_request(i)));
    return out;
  }
  static std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r["cmd"].get<std::string>());
    return out;
  }
  // The arguments of the last request of this command.
  static nlohmann::json lastArgs(const std::string& cmd) {
    const auto all = requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)["cmd"] == cmd) return (*it)["args"];
    }
    ADD_FAILURE() << "no " << cmd << " request";
    return nlohmann::json();
  }

  TestDaemon daemon;
};

}  // namespace gorv::app::test
