/*
 * Layers window handling over the scripted-core fixture. A test calls start() with a status reply,
 * which makes and initialises a controller, then builds a screen from services() and hands it to
 * showWindow(). The free functions build the JSON envelopes that the scripted core gives back as
 * replies. Teardown drops the window and runs its deferred deletes before the base fixture ends.
 */
#pragma once

// The scripted core, a loopback relay named as the hosted relay, fake
// platform plug-ins and a shown window: what a screen test drives a screen in.

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "screens/app_services.h"
#include "support/fake_core_controller_fixture.h"
#include "support/fake_platform.h"
#include "support/screen_support.h"
#include "support/test_relay.h"

namespace gorv::app::test {

inline std::string okReply(const nlohmann::json& data) { return nlohmann::json{{"ok", true}, {"data", data}}.dump(); }
inline std::string errorReply(const std::string& text) { return nlohmann::json{{"ok", false}, {"error", text}}.dump(); }

// Without an email the key stays in the reply with a JSON null, rather than being left out.
inline std::string statusReply(bool initialized, bool unlocked, std::optional<std::string> email = std::nullopt,
                               int items = 0, const std::string& dbPath = "/home/dev/.holdmere/holdmere.db") {
  return okReply({{"initialized", initialized},
                  {"unlocked", unlocked},
                  {"email", email ? nlohmann::json(*email) : nlohmann::json()},
                  {"item_count", items},
                  {"db_path", dbPath}});
}

inline std::string syncStatusReply(const std::optional<std::string>& relayUrl,
                                   const std::optional<std::string>& email = std::nullopt) {
  return okReply({{"relay_url", relayUrl ? nlohmann::json(*relayUrl) : nlohmann::json()},
                  {"cursor", 0},
                  {"last_sync_at", nullptr},
                  {"dirty_count", 0},
                  {"account_id", nullptr},
                  {"email", email ? nlohmann::json(*email) : nlohmann::json()}});
}

class ScreenFixture : public FakeCoreControllerFixture {
 public:
  void SetUp() override {
    FakeCoreControllerFixture::SetUp();
    hostedRelayUrl = relay.baseUrl();
  }
  void TearDown() override {
    window.reset();
    flushEvents();
    FakeCoreControllerFixture::TearDown();
  }

  // A started controller on the scripted core with this status reply.
  VaultController& start(const std::string& status, const char* libraryPath = FAKE_CORE_PATH) {
    // Widgets built on an earlier controller must be gone, deferred deletes included, before
    // another one is made. The status reply has to be scripted before initialize() runs.
    window.reset();
    flushEvents();
    reply("status", status);
    VaultController& c = makeController(libraryPath);
    runTask(c.initialize());
    return c;
  }

  // The pointers are borrowed from the fixture, so ask for services after start(), and again after
  // each further start().
  AppServices services() { return AppServices{controller.get(), &picker, &camera}; }

  // A shown window the size of the app's, holding content when given.
  QWidget& showWindow(QWidget* content = nullptr) {
    // Created once and reused: a second call stacks its content below the first in the same
    // layout, and the window takes ownership of it. Only the creating call sets the size.
    if (!window) {
      window = std::make_unique<QWidget>();
      window->resize(1000, 780);
      auto* layout = new QVBoxLayout(window.get());
      layout->setContentsMargins(0, 0, 0, 0);
    }
    if (content != nullptr) window->layout()->addWidget(content);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }

 public:
  TestRelay relay;
  FakeFilePicker picker;
  FakeCameraScanner camera;
  std::unique_ptr<QWidget> window;
};

}  // namespace gorv::app::test
