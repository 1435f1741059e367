#pragma once

// A home-shell page on its own: the screen fixture's scripted core, fake
// platform plug-ins and test daemon, an unlocked controller, and the page
// alone in a shown window of a chosen size.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSize>
#include <QString>
#include <QTest>
#include <QWidget>

#include "support/screen_fixture.h"

namespace gorv::app::test {

class PageFixture : public ScreenFixture {
 protected:
  // The controller opened on an unlocked vault.
  VaultController& unlockedController() {
    VaultController& c = start(statusReply(true, true, "dev@example.com"));
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    return c;
  }

  template <typename Page>
  Page* showPage(Page* page, QSize size = QSize(900, 900)) {
    showWindow(page);
    window->resize(size);
    flushEvents();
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
};

}  // namespace gorv::app::test
