/*
 * Points HOME at a temporary folder for the length of a test and builds a VaultController on the
 * core library the test names. The secure store's state, the clock and the capture script are
 * passed on as shared pointers, so a test can steer or inspect them while the controller runs.
 * Call makeController() after SetUp, when HOME is already redirected, and write any preferences
 * the controller should find before that call. TearDown destroys the controller first and restores
 * HOME last.
 */
#pragma once

// What the controller tests share: a temporary HOME, an in-memory secure
// store, a hand-driven clock and a scripted screen-region picker.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "state/vault_controller.h"
#include "support/async.h"
#include "support/controller_manual_timings.h"
#include "support/memory_secret_store.h"

namespace gorv::app::test {

// Writes a PNG-sized stand-in (or nothing) where the picker was asked to.
class ScriptedRegionCapture final : public ScreenRegionCapture {
 public:
  struct Script {
    // Independent of `bytes`, so a test can report success without a file, or a cancelled capture
    // that left one.
    bool captured = true;
    QByteArray bytes = QByteArrayLiteral("\x89PNG fake");
    bool fail = false;
    QString lastPath;
    QFileDevice::Permissions folderPermissions;
  };
  explicit ScriptedRegionCapture(std::shared_ptr<Script> script) : _script(std::move(script)) {}
  QCoro::Task<bool> captureRegion(QString pngPath) override {
    _script->lastPath = pngPath;
    // Read during the call, because the folder may be changed or gone once the controller has
    // finished.
    _script->folderPermissions = QFileInfo(QFileInfo(pngPath).path()).permissions();
    // Thrown only after the path and permissions are recorded, so a test can inspect them after a
    // failure too.
    if (_script->fail) throw std::runtime_error("screen capture refused");
    // Only a null array skips the file; an empty one that is not null still creates an empty file.
    if (!_script->bytes.isNull()) {
      QFile f(pngPath);
      if (f.open(QIODevice::WriteOnly)) f.write(_script->bytes);
    }
    co_return _script->captured;
  }

 private:
  std::shared_ptr<Script> _script;
};

class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    savedHome = qgetenv("HOME");
    // qgetenv() gives an empty value both for an unset and for an empty HOME. This flag tells
    // TearDown whether to restore or remove it.
    hadHome = qEnvironmentVariableIsSet("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
  }
  void TearDown() override {
    // Destroyed while HOME still points at the temporary folder, so nothing it does on the way out
    // reaches the real one.
    controller.reset();
    if (hadHome) {
      qputenv("HOME", savedHome);
    } else {
      qunsetenv("HOME");
    }
  }

  QString dataDir() const { return home.path() + QStringLiteral("/.holdmere"); }
  QString prefsPath() const { return dataDir() + QStringLiteral("/holdmere_prefs.json"); }

  void writePrefs(const QByteArray& text) {
    // As an earlier run of the app left it: owner-only.
    if (!QFileInfo::exists(dataDir()))
      QDir().mkdir(dataDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile f(prefsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QByteArray readPrefs() const {
    QFile f(prefsPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  VaultController& makeController(const std::string& libraryPath) {
    ControllerOptions options;
    options.coreLibraryPath = libraryPath;
    options.secretStore = std::make_unique<MemorySecretStore>(keychain);
    options.timings = timings;
    options.screenCapture = std::make_unique<ScriptedRegionCapture>(capture);
    options.applicationSupportDir = [this] { return appSupport.path() + QStringLiteral("/holdmere"); };
    options.hostedRelayUrl = hostedRelayUrl;
    controller = std::make_unique<VaultController>(std::move(options));
    // Connected after construction, so signals sent by the constructor itself are not counted.
    QObject::connect(controller.get(), &VaultController::changed, [this] { ++notifications; });
    return *controller;
  }

  std::optional<QString> keychainValue() const {
    const auto it = keychain->items.find({QString::fromLatin1(kSecretKeyService), QString::fromLatin1(kSecretKeyItemKey)});
    // No entry gives nullopt, which keeps it apart from a stored empty string.
    if (it == keychain->items.end()) return std::nullopt;
    return it->second;
  }
  void setKeychain(const QString& value) {
    keychain->items[{QString::fromLatin1(kSecretKeyService), QString::fromLatin1(kSecretKeyItemKey)}] = value;
  }

  QTemporaryDir home;
  QTemporaryDir appSupport;
  QByteArray savedHome;
  bool hadHome = false;
  std::shared_ptr<MemorySecretStoreState> keychain = std::make_shared<MemorySecretStoreState>();
  std::shared_ptr<ManualTimings> timings = std::make_shared<ManualTimings>();
  std::shared_ptr<ScriptedRegionCapture::Script> capture = std::make_shared<ScriptedRegionCapture::Script>();
  // Empty: the build's hosted relay address.
  QString hostedRelayUrl;
  std::unique_ptr<VaultController> controller;
  int notifications = 0;
};

}  // namespace gorv::app::test
