#pragma once

// The native file-open panel, asynchronous: the panel is opened with
// QFileDialog::open() (never exec()) and the task completes when it closes.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace gorv::app {

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // One file path, or nothing when the user cancels. extensions are given
  // without dots ("png", "jpg"); on Linux the filter lists each in both letter
  // cases, since the file systems there are case-sensitive.
  virtual QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QString title, QString filterLabel,
                                                       QStringList extensions) = 0;
};

std::unique_ptr<FilePicker> makeQtFilePicker();

// The panel's filter text: "label (*.png *.PNG ...)", each extension once per
// letter case, dots and blanks dropped.
QString fileDialogFilter(const QString& label, const QStringList& extensions);

}  // namespace gorv::app
