#include "screens/picked_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace gorv::app {

namespace {

[[noreturn]] void tooLarge() { throw PickedFileError(QString::fromUtf8(kPickedFileTooLargeMessage)); }

}  // namespace

void checkPickedFileSize(const QString& path) {
  if (QFileInfo(path).size() > kPickedFileMaxBytes) tooLarge();
}

QByteArray readPickedFile(const QString& path) {
  checkPickedFileSize(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw PickedFileError(QStringLiteral("无法读取文件: ") + file.errorString());
  }
  // A device or pipe reports no size, and a file can grow after the check:
  // one byte over the limit is enough to refuse it.
  QByteArray bytes = file.read(kPickedFileMaxBytes + 1);
  if (bytes.size() > kPickedFileMaxBytes) tooLarge();
  if (file.error() != QFileDevice::NoError) {
    throw PickedFileError(QStringLiteral("无法读取文件: ") + file.errorString());
  }
  return bytes;
}

QString readPickedTextFile(const QString& path) {
  const QByteArray bytes = readPickedFile(path);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw PickedFileError(QString::fromUtf8(kPickedFileNotUtf8Message));
  return text;
}

}  // namespace gorv::app
