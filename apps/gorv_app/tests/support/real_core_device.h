#pragma once

// One device for screen tests: its own temporary HOME, in-memory secure store,
// hand-driven clock and a controller on the real core. Several devices can
// live in one test (two accounts talking through the test relay).

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "state/vault_controller.h"
#include "support/async.h"
#include "support/controller_manual_timings.h"
#include "support/memory_secret_store.h"

namespace gorv::app::test {

inline constexpr const char* kDevicePassword = "Quiet-Harbor-Lantern-42!";

// Puts HOME back when the test ends; devices move it while they open.
class HomeGuard {
 public:
  HomeGuard() : _had(qEnvironmentVariableIsSet("HOME")), _saved(qgetenv("HOME")) {}
  ~HomeGuard() {
    if (_had) {
      qputenv("HOME", _saved);
    } else {
      qunsetenv("HOME");
    }
  }

 private:
  bool _had;
  QByteArray _saved;
};

struct RealCoreDevice {
  QTemporaryDir home;
  std::shared_ptr<MemorySecretStoreState> keychain = std::make_shared<MemorySecretStoreState>();
  std::shared_ptr<ManualTimings> timings = std::make_shared<ManualTimings>();
  std::unique_ptr<VaultController> controller;

  // hostedRelay: what the controller calls the hosted relay (empty: the build's).
  VaultController& open(const QString& hostedRelay = {}) {
    // HOME is read once, when the controller resolves its database.
    qputenv("HOME", home.path().toLocal8Bit());
    QDir().mkpath(home.path() + QStringLiteral("/.holdmere"));
    // No daemon in these tests: its polls go to a port nothing listens on.
    QFile prefs(home.path() + QStringLiteral("/.holdmere/holdmere_prefs.json"));
    if (prefs.open(QIODevice::WriteOnly)) prefs.write(R"({"daemon_url":"http://127.0.0.1:9"})");
    prefs.close();
    ControllerOptions options;
    options.coreLibraryPath = GORV_FFI_PATH;
    options.secretStore = std::make_unique<MemorySecretStore>(keychain);
    options.timings = timings;
    if (!hostedRelay.isEmpty()) options.hostedRelayUrl = hostedRelay;
    controller = std::make_unique<VaultController>(std::move(options));
    runTask(controller->initialize());
    EXPECT_EQ(controller->errorMessage(), std::nullopt);
    return *controller;
  }

  // A local account without a relay.
  VaultController& createLocal(const QString& email) {
    VaultController& c = controller ? *controller : open();
    EXPECT_TRUE(runTask(c.initAccount(email, QString::fromLatin1(kDevicePassword), false)))
        << c.errorMessage().value_or(QString()).toStdString();
    return c;
  }

  // An account registered on a relay that asks for no e-mail code.
  VaultController& registerOn(const QString& relayUrl, const QString& email) {
    VaultController& c = controller ? *controller : open();
    EXPECT_TRUE(runTask(c.registerCloudAccount(email, QString::fromLatin1(kDevicePassword), relayUrl, false, QString())))
        << c.errorMessage().value_or(QString()).toStdString();
    return c;
  }
};

// Lets a background sync round an operation started run to its end.
inline void settle(VaultController& c) {
  if (!c.syncing()) return;
  QEventLoop loop;
  QObject::connect(&c, &VaultController::changed, &loop, [&] {
    if (!c.syncing()) loop.quit();
  });
  QTimer::singleShot(kTaskSafetyLimitMs, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(c.syncing());
}

}  // namespace gorv::app::test
