#pragma once

// Reading a file the user picked. A picked file can be anything (a disk image,
// a device, a file still growing), so every reader refuses one larger than
// kPickedFileMaxBytes before a byte of it is read, and never reads past it.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace gorv::app {

inline constexpr qint64 kPickedFileMaxBytes = 64LL * 1024 * 1024;

// A picked file that is too large, unreadable or not text. Its text form is
// the message alone, ready for the section's error box.
class PickedFileError : public std::runtime_error {
 public:
  explicit PickedFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline constexpr const char* kPickedFileTooLargeMessage = "文件超过 64 MiB，已拒绝读取";
inline constexpr const char* kPickedFileNotUtf8Message = "文件不是有效的 UTF-8 文本";

// Throws PickedFileError when the file is larger than the limit (for callers
// that hand the path on instead of reading it).
void checkPickedFileSize(const QString& path);

// The whole file, after the size check; throws PickedFileError.
QByteArray readPickedFile(const QString& path);

// The whole file decoded as strict UTF-8, byte-order mark included (the
// importers know it); throws PickedFileError.
QString readPickedTextFile(const QString& path);

}  // namespace gorv::app
