#pragma once

// What the vault page, item detail and item sheet tests share: an unlocked
// account on the real core in a temporary HOME, a shown window to host the
// screens and their sheets, and small helpers to find and drive widgets by
// object name.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include <nlohmann/json.hpp>

#include "screens/app_services.h"
#include "support/controller_fixture.h"
#include "support/test_daemon.h"
#include "widgets/bottom_sheet.h"

namespace gorv::app::test {

inline constexpr const char* kVaultTestPassword = "Quiet-Harbor-Lantern-42!";

// Any controller fixture, plus a shown window to host screens and sheets.
template <typename Base>
class ScreenHostFixture : public Base {
 public:
  void SetUp() override {
    Base::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(1000, 760);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->show();
  }
  void TearDown() override {
    window.reset();
    // Sheets and dialogs still open end with the window; the screens that
    // await them resume from the event loop, and must before the controller goes.
    settle();
    Base::TearDown();
  }

  AppServices services() { return AppServices{this->controller.get(), nullptr, nullptr}; }

  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  template <typename T = QWidget>
  T* need(const char* name) const {
    T* w = find<T>(name);
    EXPECT_NE(w, nullptr) << "no widget named " << name;
    return w;
  }
  // The open sheet of that name, or null.
  BottomSheet* sheet(const char* name) const {
    BottomSheet* s = find<BottomSheet>(name);
    return s != nullptr && !s->finished() ? s : nullptr;
  }

  void type(const char* name, const QString& text) {
    if (auto* line = find<QLineEdit>(name)) {
      line->setText(text);
    } else if (auto* area = find<QPlainTextEdit>(name)) {
      area->setPlainText(text);
    } else {
      ADD_FAILURE() << "no text field named " << name;
    }
  }
  void click(const char* name) {
    if (auto* b = need<QAbstractButton>(name)) b->click();
    settle();
  }

  std::unique_ptr<QWidget> window;
};

// The real core in a temporary HOME.
class VaultScreenFixture : public ScreenHostFixture<ControllerFixture> {
 public:
  void SetUp() override {
    ScreenHostFixture::SetUp();
    writePrefs(nlohmann::json{{"daemon_url", daemon.baseUrl().toStdString()}}.dump().c_str());
  }

  // A fresh account, unlocked; its key stays in newSecretKey().
  VaultController& account() {
    VaultController& c = makeController(GORV_FFI_PATH);
    runTask(c.initialize());
    EXPECT_TRUE(runTask(c.initAccount("dev@example.com", kVaultTestPassword, false)));
    return c;
  }

  TestDaemon daemon;
};

}  // namespace gorv::app::test
