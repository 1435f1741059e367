// The app root: the progress indicator until start-up ends, then the screen
// the vault's status asks for, swapped only when that choice changes and
// never inside the click that caused it; the theme's three steps; disposal.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <coroutine>
#include <memory>
#include <vector>

#include "screens/root/gorv_app.h"
#include "screens/shell/home_shell.h"
#include "screens/shell/title_bar.h"
#include "screens/unlock/unlock_screen.h"
#include "support/fake_core_controller_fixture.h"
#include "support/fake_platform.h"
#include "support/screenshots.h"
#include "widgets/busy.h"

namespace gorv::app {
namespace {

using test::FakeCameraScanner;
using test::FakeFilePicker;
using test::MemorySecretStore;
using test::ScriptedRegionCapture;

// This reply and the next differ only in `unlocked`, so that flag alone decides which screen a
// test gets.
constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":0,"db_path":"x"}})";
constexpr const char* kLockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":false,"email":"dev@example.com","item_count":0,"db_path":"x"}})";

// A secure store whose first read waits until the test opens the gate, which
// holds the controller's start-up at its first step.
struct Gate {
  // Never goes back to false, so a read that starts after release() passes straight through
  // without suspending.
  bool open = false;
  std::vector<std::coroutine_handle<>> waiters;
  void release() {
    open = true;
    // The list is emptied before the first handle is resumed, so no handle can be resumed twice,
    // even if release() is called again.
    for (auto h : std::exchange(waiters, {})) h.resume();
  }
  struct Awaiter {
    // Not owned: the gate must outlive a suspended read. The store's shared pointer and the test's
    // own copy see to that.
    Gate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };
};

class GatedSecretStore final : public SecretStoreBackend {
 public:
  explicit GatedSecretStore(std::shared_ptr<Gate> gate) : _gate(std::move(gate)) {}
  QCoro::Task<std::optional<QString>> read(QString, QString) override {
    // Passes the raw pointer behind `_gate`, which the store keeps alive. Once resumed, the read
    // reports that nothing is stored.
    co_await Gate::Awaiter{_gate.get()};
    co_return std::nullopt;
  }
  // Only reads are held back. Writes and removals end at once and keep nothing, so a later read
  // still finds no value.
  QCoro::Task<> write(QString, QString, QString) override { co_return; }
  QCoro::Task<> remove(QString, QString) override { co_return; }

 private:
  std::shared_ptr<Gate> _gate;
};

class AppRoot : public test::FakeCoreControllerFixture {
 protected:
  void TearDown() override {
    // The root goes first, while everything the base fixture set up still stands; its controller
    // must not live on into the base TearDown.
    app.reset();
    FakeCoreControllerFixture::TearDown();
  }

  // A root on the fake core (or the library at `library`), with fakes for
  // every plug-in; the secure store is gated when `gate` is given.
  GorvApp& start(std::shared_ptr<Gate> gate = nullptr, std::string library = FAKE_CORE_PATH,
                 bool platformDark = false) {
    PlatformRegistry registry;
    auto picker = std::make_unique<FakeFilePicker>();
    // Taken before the move, which leaves `picker` null. The pointer does not own the fake.
    filePicker = picker.get();
    registry.registerFileSelector(std::move(picker));
    if (gate) {
      // The gate is shared, not handed over: the test keeps its copy to release it while start-up
      // waits on the store.
      registry.registerSecureStorage(std::make_unique<GatedSecretStore>(gate));
    } else {
      registry.registerSecureStorage(std::make_unique<MemorySecretStore>(keychain));
    }
    registry.registerCameraScanner(std::make_unique<FakeCameraScanner>());
    GorvAppOptions options;
    options.controller.coreLibraryPath = library;
    // The set-up screen probes this on its first frame: never the outside network.
    options.controller.hostedRelayUrl = QStringLiteral("http://127.0.0.1:9");
    // The same clock object stays with the fixture, so a test can advance the time the running
    // controller sees.
    options.controller.timings = timings;
    options.controller.screenCapture = std::make_unique<ScriptedRegionCapture>(capture);
    // Captures the fixture by pointer, so the root must not outlive it; TearDown resets `app`
    // first.
    options.controller.applicationSupportDir = [this] { return appSupport.path() + QStringLiteral("/holdmere"); };
    options.platformDark = platformDark;
    // If `app` still held a root, the new one would be built before the old one was destroyed.
    // Tests that start several roots therefore call app.reset() at the end of each round.
    app = std::make_unique<GorvApp>(std::move(registry), std::move(options));
    app->resize(1180, 760);
    app->show();
    // The reference is good until `app` is reset or start() is called again.
    return *app;
  }

  void waitReady() {
    // Both conditions are needed: ready() may turn true before the root has swapped its first
    // screen in.
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->ready() && app->screen() != GorvApp::Screen::Starting; }));
  }

  std::unique_ptr<GorvApp> app;
  FakeFilePicker* filePicker = nullptr;
};

TEST_F(AppRoot, OnlyTheProgressIndicatorUntilStartUpEndsThenTheScreenTheStatusAsks) {
  struct Case {
    const char* status;
    GorvApp::Screen screen;
  };
  for (const Case& c : {Case{kUnlockedStatus, GorvApp::Screen::Shell}, Case{kLockedStatus, GorvApp::Screen::Unlock}}) {
    SCOPED_TRACE(c.status);
    fake_core_reset();
    // The reply is scripted before start(), so it is already in place when start-up asks for the
    // status.
    reply("status", c.status);
    auto gate = std::make_shared<Gate>();
    GorvApp& root = start(gate);
    // Lets queued work run, so the checks below show that start-up is really held and not just
    // that nothing has had its turn yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(root.ready());
    EXPECT_EQ(root.screen(), GorvApp::Screen::Starting);
    ASSERT_NE(root.currentScreen(), nullptr);
    EXPECT_NE(root.currentScreen()->findChild<Spinner*>(), nullptr);
    // Notifications while start-up runs change nothing.
    root.controller()->showToast(QStringLiteral("x"));
    QCoreApplication::processEvents();
    EXPECT_EQ(root.screen(), GorvApp::Screen::Starting);

    // Resumes the held read inside this call. What follows may still need the event loop, which
    // waitReady() runs.
    gate->release();
    waitReady();
    EXPECT_EQ(root.screen(), c.screen);
    if (c.screen == GorvApp::Screen::Shell) {
      EXPECT_NE(qobject_cast<HomeShell*>(root.currentScreen()), nullptr);
    } else {
      EXPECT_NE(qobject_cast<UnlockScreen*>(root.currentScreen()), nullptr);
    }
    // Searches the whole root by object name, so a Spinner with another name inside the new screen
    // does not count.
    EXPECT_EQ(root.findChildren<Spinner*>(QStringLiteral("app_starting_spinner")).size(), 0);
    app.reset();
  }
}

TEST_F(AppRoot, AFailedStartUpShowsTheUnlockScreenWithTheLoadError) {
  // Nothing in this test creates the `missing` folder, so loading the library fails on any
  // machine.
  GorvApp& root = start(nullptr, (appSupport.path() + QStringLiteral("/missing/libgorv_ffi.so")).toStdString());
  waitReady();
  EXPECT_EQ(root.screen(), GorvApp::Screen::Unlock);
  EXPECT_FALSE(root.controller()->busy());
  // value_or() turns a missing message into an empty one, so both fail this check.
  EXPECT_FALSE(root.controller()->errorMessage().value_or(QString()).isEmpty());
}

TEST_F(AppRoot, NotificationsKeepTheScreenAndUnlockOrLockSwapsIt) {
  reply("status", kLockedStatus);
  GorvApp& root = start();
  waitReady();
  // A QPointer turns null when its widget is destroyed. That lets the test tell a deleted screen
  // from one that was only replaced.
  QPointer<QWidget> unlock = root.currentScreen();
  ASSERT_NE(qobject_cast<UnlockScreen*>(unlock.data()), nullptr);
  // Text typed into the unlock screen survives the controller's regular
  // notifications: the screen is the same widget.
  auto* typed = new QLineEdit(unlock);
  typed->setText(QStringLiteral("typed"));
  for (int i = 0; i < 3; ++i) {
    root.controller()->showToast(QStringLiteral("note %1").arg(i));
    // Moves the hand-driven clock on by 3000 after each toast, then runs the event loop, so a swap
    // that was merely put off would show up too.
    timings->advance(3000);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(root.currentScreen(), unlock.data());
  EXPECT_EQ(typed->text(), QStringLiteral("typed"));

  reply("status", kUnlockedStatus);
  // The new reply counts only once the controller asks again. The task may end before the root
  // swaps its screen, hence the wait that follows.
  test::runTask(root.controller()->refreshStatus());
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == GorvApp::Screen::Shell; }));
  auto* shell = qobject_cast<HomeShell*>(root.currentScreen());
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return unlock.isNull(); }));

  // The lock button's click notifies at once; the shell must outlive its own
  // click handler and go only afterwards.
  reply("status", kLockedStatus);
  QPointer<HomeShell> shellGuard(shell);
  shell->titleBar()->lockButton()->click();
  // click() runs directly connected slots before it returns, and no event loop turn lies between,
  // so a null guard here would mean the shell was deleted inside its own handler.
  EXPECT_FALSE(shellGuard.isNull());
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == GorvApp::Screen::Unlock; }));
  EXPECT_NE(qobject_cast<UnlockScreen*>(root.currentScreen()), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shellGuard.isNull(); }));
  EXPECT_EQ(lastArgs("lock"), nlohmann::json::object());
}

TEST_F(AppRoot, ThemeButtonStepsSystemLightDarkSystem) {
  struct Case {
    bool platformDark;
    // The brightness expected at the start and after each of the three clicks.
    ThemeBrightness steps[4];
  };
  const Case cases[] = {
      {false, {ThemeBrightness::Light, ThemeBrightness::Light, ThemeBrightness::Dark, ThemeBrightness::Light}},
      {true, {ThemeBrightness::Dark, ThemeBrightness::Light, ThemeBrightness::Dark, ThemeBrightness::Dark}},
  };
  // On a dark desktop the steps give System (dark), Light (light), Dark (dark), System (dark). The
  // last click changes the mode but not the brightness, so the test checks both.
  const ThemeMode modes[4] = {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark, ThemeMode::System};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platformDark ? "dark desktop" : "light desktop");
    fake_core_reset();
    reply("status", kUnlockedStatus);
    GorvApp& root = start(nullptr, FAKE_CORE_PATH, c.platformDark);
    waitReady();
    auto* shell = qobject_cast<HomeShell*>(root.currentScreen());
    ASSERT_NE(shell, nullptr);
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(root.themeMode(), modes[step]);
      EXPECT_EQ(shell->themeMode(), modes[step]);
      EXPECT_EQ(GorvTheme::brightnessOf(nullptr), c.steps[step]);
      EXPECT_EQ(QApplication::palette().color(QPalette::Window), GorvTheme::forBrightness(c.steps[step]).palette.color(QPalette::Window));
      // Four states need only three clicks; the last round just checks.
      if (step < 3) shell->titleBar()->themeButton()->click();
    }
    // The shell stayed the same widget through every step.
    EXPECT_EQ(root.currentScreen(), shell);
    app.reset();
  }
  // The application's palette outlives the root, so the light theme is put back for tests that run
  // later in the same process.
  test::useTheme(ThemeBrightness::Light);
}

TEST_F(AppRoot, OnTheRealCoreTheScreensFollowCreationLockAndUnlock) {
  GorvApp& root = start(nullptr, GORV_FFI_PATH);
  waitReady();
  EXPECT_EQ(root.screen(), GorvApp::Screen::Unlock);
  VaultController* c = root.controller();
  const QString master = QStringLiteral("Quiet-Harbor-Lantern-42!");
  ASSERT_TRUE(test::runTask(c->initAccount(QStringLiteral("root@example.com"), master, false)))
      << c->errorMessage().value_or(QString()).toStdString();
  // Kept from the moment of creation, because the unlock further down needs it together with the
  // master password.
  const QString secretKey = c->newSecretKey().value_or(QString());
  ASSERT_FALSE(secretKey.isEmpty());
  // Creating the account leaves the vault unlocked, so the shell appears without a separate
  // unlock.
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == GorvApp::Screen::Shell; }));

  qobject_cast<HomeShell*>(root.currentScreen())->titleBar()->lockButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == GorvApp::Screen::Unlock; }));
  EXPECT_FALSE(c->status().unlocked);

  ASSERT_TRUE(test::runTask(c->unlock(master, secretKey, false)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == GorvApp::Screen::Shell; }));
}

TEST_F(AppRoot, DisposingTheRootClosesTheCore) {
  reply("status", kUnlockedStatus);
  start();
  waitReady();
  // A count of zero here proves that the single close counted below comes from disposing the root.
  EXPECT_EQ(fake_core_close_count(), 0U);
  app.reset();
  EXPECT_EQ(fake_core_close_count(), 1U);
}

}  // namespace
}  // namespace gorv::app
