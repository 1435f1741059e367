// The platform services: the file panel's filter and its three endings, and
// the shipped registry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include "platform/file_picker.h"
#include "platform/platform_registry.h"
#include "support/async.h"

namespace gorv::app {
namespace {

using test::Started;

TEST(FilePickerFilter, ListsEachExtensionInBothLetterCasesOnce) {
  struct Case {
    const char* label;
    QStringList extensions;
    const char* expected;
  };
  const Case cases[] = {
      {"二维码图片", {"png", "jpg", "jpeg", "webp"},
       "二维码图片 (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.webp *.WEBP)"},
      // Dots, blanks and repeats in either case collapse to one pair.
      {"Exports", {".JSON", " json ", "csv", "", "."}, "Exports (*.json *.JSON *.csv *.CSV)"},
      {"Env", {"Env"}, "Env (*.env *.ENV)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(fileDialogFilter(QString::fromUtf8(c.label), c.extensions), QString::fromUtf8(c.expected));
  }
}

class QtFilePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("code.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  QFileDialog* openDialog() {
    QCoreApplication::processEvents();
    return parent->findChild<QFileDialog*>();
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
  std::unique_ptr<FilePicker> picker = makeQtFilePicker();
};

TEST_F(QtFilePickerTest, ChosenFileComesBackAfterThePanelCloses) {
  Started<std::optional<QString>> pick(picker->pickFile(parent.get(), QStringLiteral("选择二维码图片"),
                                                        QStringLiteral("二维码图片"), {QStringLiteral("png")}));
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选择二维码图片"));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("二维码图片 (*.png *.PNG)")});
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_TRUE(dialog->isVisible());
  // Typed as a user would (selectFile leaves a focused name field alone).
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it; it still checks the file
  // The caller resumes from the event loop, not inside the panel's signal.
  EXPECT_FALSE(pick.done());
  EXPECT_EQ(pick.result(), std::optional<QString>(path));
  QCoreApplication::processEvents();
  EXPECT_EQ(parent->findChild<QFileDialog*>(), nullptr);
}

TEST_F(QtFilePickerTest, CancelOrALostParentEndsWithNothing) {
  {
    Started<std::optional<QString>> pick(picker->pickFile(parent.get(), QStringLiteral("t"), QStringLiteral("l"), {}));
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(pick.result(), std::nullopt);
  }
  // The screen that opened the panel goes away while it is open.
  Started<std::optional<QString>> pick(picker->pickFile(parent.get(), QStringLiteral("t"), QStringLiteral("l"), {}));
  ASSERT_NE(openDialog(), nullptr);
  parent.reset();
  EXPECT_EQ(pick.result(), std::nullopt);
}

TEST(PlatformRegistry, TheShippedPluginsAreAllRegistered) {
  PlatformRegistry registry;
  registerPlatformPlugins(registry);
  EXPECT_NE(registry.fileSelector, nullptr);
  EXPECT_NE(registry.secureStorage, nullptr);
  EXPECT_NE(registry.cameraScanner, nullptr);
}

}  // namespace
}  // namespace gorv::app
