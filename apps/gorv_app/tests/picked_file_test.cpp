// Reading picked files: the size limit comes before any read, a source that
// reports no size is cut off at the limit, and text must be strict UTF-8.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include "screens/picked_file.h"

namespace gorv::app {
namespace {

class PickedFileTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // A sparse file of the given size: no disk space, no time.
  QString sized(const QString& name, qint64 size) {
    const QString path = write(name, {});
    EXPECT_TRUE(QFile::resize(path, size));
    return path;
  }
  static std::string failure(const std::function<void()>& read) {
    try {
      read();
    } catch (const PickedFileError& e) {
      return e.what();
    }
    return {};
  }

  QTemporaryDir dir;
};

TEST_F(PickedFileTest, TextIsDecodedAsStrictUtf8) {
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* error;  // "" when it reads
  };
  const std::vector<Case> cases = {
      {"plain", QByteArray("{\"items\":[]}\n"), ""},
      {"chinese", QByteArray("名称,密码\n"), ""},
      {"latin1", QByteArray("caf\xe9"), kPickedFileNotUtf8Message},
      {"truncated", QByteArray("\xe5\x90"), kPickedFileNotUtf8Message},
      {"surrogate", QByteArray("\xed\xa0\x80"), kPickedFileNotUtf8Message},
      {"overlong", QByteArray("\xc0\xaf"), kPickedFileNotUtf8Message},
  };
  for (const auto& c : cases) {
    const QString path = write(QString::fromLatin1(c.name), c.bytes);
    QString text;
    EXPECT_EQ(failure([&] { text = readPickedTextFile(path); }), c.error) << c.name;
    if (*c.error == '\0') {
      EXPECT_EQ(text.toUtf8(), c.bytes) << c.name;
    }
  }
  // The byte-order mark reaches the importers, which know it.
  const QString bom = write(QStringLiteral("bom"), QByteArray("\xef\xbb\xbfname\n"));
  EXPECT_EQ(readPickedTextFile(bom), QString(QChar(0xFEFF)) + QStringLiteral("name\n"));
}

TEST_F(PickedFileTest, SizeLimitComesBeforeReading) {
  const QString atLimit = sized(QStringLiteral("at"), kPickedFileMaxBytes);
  const QString over = sized(QStringLiteral("over"), kPickedFileMaxBytes + 1);
  EXPECT_EQ(failure([&] { checkPickedFileSize(atLimit); }), "");
  EXPECT_EQ(failure([&] { checkPickedFileSize(over); }), kPickedFileTooLargeMessage);
  EXPECT_EQ(failure([&] { readPickedFile(over); }), kPickedFileTooLargeMessage);
  EXPECT_EQ(failure([&] { readPickedTextFile(over); }), kPickedFileTooLargeMessage);
}

TEST_F(PickedFileTest, ASourceWithoutASizeIsCutOffAtTheLimit) {
  // A device reports size 0 and never ends.
  EXPECT_EQ(failure([] { readPickedFile(QStringLiteral("/dev/zero")); }), kPickedFileTooLargeMessage);
}

TEST_F(PickedFileTest, AMissingFileSaysSo) {
  const std::string text = failure([&] { readPickedFile(dir.filePath(QStringLiteral("gone.json"))); });
  EXPECT_EQ(text.rfind("无法读取文件: ", 0), 0u) << text;
}

}  // namespace
}  // namespace gorv::app
