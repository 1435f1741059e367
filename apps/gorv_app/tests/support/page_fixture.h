#pragma once

// A home-shell page against the scripted core and the test daemon: an open,
// unlocked controller, the page in a shown window, and helpers to wait for
// the work a click starts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_core.h"
#include "screens/app_services.h"
#include "support/fake_core_controller_fixture.h"

namespace gorv::app::test {

inline constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":0,"db_path":"x"}})";

inline std::string ok(const nlohmann::json& data) { return nlohmann::json{{"ok", true}, {"data", data}}.dump(); }
inline std::string err(const std::string& text) { return nlohmann::json{{"ok", false}, {"error", text}}.dump(); }

// Runs the event loop until the condition holds; false after a generous limit.
inline bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > kTaskSafetyLimitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

class PageFixture : public FakeCoreControllerFixture {
 protected:
  void TearDown() override {
    window.reset();  // the page goes before the controller it watches
    FakeCoreControllerFixture::TearDown();
  }

  // The controller opened on an unlocked vault; what start-up sent is
  // forgotten, the scripted replies stay.
  VaultController& unlockedController() {
    reply("status", kUnlockedStatus);
    VaultController& c = makeController(FAKE_CORE_PATH);
    runTask(c.initialize());
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    return c;
  }

  AppServices services() { return AppServices{.controller = controller.get()}; }

  // Shows the page alone in a window of the given size.
  template <typename Page>
  Page* showPage(Page* page, QSize size = QSize(900, 900)) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    window->resize(size);
    window->show();
    QCoreApplication::processEvents();
    return page;
  }

  template <typename T = QWidget>
  T* find(const QString& objectName) const {
    T* w = window->findChild<T*>(objectName);
    EXPECT_NE(w, nullptr) << objectName.toStdString();
    return w;
  }

  static void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::unique_ptr<QWidget> window;
};

}  // namespace gorv::app::test
