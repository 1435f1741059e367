// The launcher's window: client area, minimum size, title, centred, the app
// started in it, and closing it ending the event loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include "runner/launcher.h"
#include "screens/root/gorv_app.h"
#include "support/fake_core_controller_fixture.h"
#include "support/fake_platform.h"

namespace gorv::app {
namespace {

class Launcher : public test::FakeCoreControllerFixture {};

TEST_F(Launcher, WindowHasItsSizeTitleAndPlaceAndClosingEndsTheLoop) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  launcher::configureApplication(*app);
  EXPECT_TRUE(app->quitOnLastWindowClosed());

  QPointer<GorvApp> root;
  {
    QMainWindow window;
    launcher::setUpMainWindow(window, [&](QMainWindow& w) {
      PlatformRegistry registry;
      registry.registerFileSelector(std::make_unique<test::FakeFilePicker>());
      registry.registerSecureStorage(std::make_unique<test::MemorySecretStore>(keychain));
      registry.registerCameraScanner(std::make_unique<test::FakeCameraScanner>());
      GorvAppOptions options;
      options.controller.coreLibraryPath = FAKE_CORE_PATH;
      // The set-up screen probes this on its first frame: never the outside network.
      options.controller.hostedRelayUrl = QStringLiteral("http://127.0.0.1:9");
      options.controller.timings = timings;
      root = new GorvApp(std::move(registry), std::move(options), &w);
      w.setCentralWidget(root);
    });
    EXPECT_EQ(window.size(), QSize(1180, 760));
    EXPECT_EQ(window.minimumSize(), QSize(860, 580));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Holdmere"));
    EXPECT_EQ(window.centralWidget(), root.data());
    window.resize(400, 300);
    EXPECT_EQ(window.size(), QSize(860, 580));
    window.resize(1180, 760);
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window.frameGeometry().center().y() - screen.center().y()), 1);

    window.show();
    bool closed = false;
    bool safetyLimit = false;
    QTimer::singleShot(0, &window, [&] { closed = window.close(); });
    QTimer::singleShot(30000, app, [&] {
      safetyLimit = true;
      QCoreApplication::quit();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(safetyLimit);
    EXPECT_FALSE(root.isNull());
  }
  // The window's end takes the app and its controller with it.
  EXPECT_TRUE(root.isNull());
  EXPECT_EQ(fake_core_close_count(), 1U);
}

}  // namespace
}  // namespace gorv::app
