#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QSet>

#include <coroutine>
#include <memory>
#include <utility>

#include "platform/file_picker.h"

namespace gorv::app {

QString fileDialogFilter(const QString& label, const QStringList& extensions) {
  QStringList patterns;
  QSet<QString> seen;
  const auto add = [&](const QString& ext) {
    const QString pattern = QStringLiteral("*.") + ext;
    if (!seen.contains(pattern)) {
      seen.insert(pattern);
      patterns.append(pattern);
    }
  };
  for (QString ext : extensions) {
    ext = ext.trimmed();
    while (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    if (ext.isEmpty()) continue;
#ifdef Q_OS_LINUX
    // Case-sensitive file systems: "photo.PNG" must match a "png" filter.
    add(ext.toLower());
    add(ext.toUpper());
#else
    add(ext);
#endif
  }
  return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

namespace {

// How one open panel ends. The waiting coroutine is always resumed from the
// event loop, never from inside the dialog's own signal or its destructor:
// the code after the co_await may delete the screen that owned the dialog.
struct PickState {
  std::optional<QString> path;
  std::coroutine_handle<> waiter;
  bool done = false;
};

class PickAwaiter {
 public:
  explicit PickAwaiter(std::shared_ptr<PickState> state) : _state(std::move(state)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) { _state->waiter = handle; }
  std::optional<QString> await_resume() const { return _state->path; }

 private:
  std::shared_ptr<PickState> _state;
};

void finishPick(const std::shared_ptr<PickState>& state, std::optional<QString> path) {
  if (state->done) return;
  state->done = true;
  state->path = std::move(path);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state] {
        if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
      },
      Qt::QueuedConnection);
}

class QtFilePicker final : public FilePicker {
 public:
  QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QString title, QString filterLabel,
                                               QStringList extensions) override {
    auto state = std::make_shared<PickState>();
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(fileDialogFilter(filterLabel, extensions));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, state](int result) {
      std::optional<QString> path;
      const QStringList files = dialog->selectedFiles();
      if (result == QDialog::Accepted && !files.isEmpty()) path = files.first();
      finishPick(state, std::move(path));
      dialog->deleteLater();
    });
    // A panel destroyed with its parent screen counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed, [state] { finishPick(state, std::nullopt); });
    dialog->open();
    // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr
    // twice across the suspension.
    PickAwaiter awaiter(state);
    const std::optional<QString> path = co_await awaiter;
    co_return path;
  }
};

}  // namespace

std::unique_ptr<FilePicker> makeQtFilePicker() { return std::make_unique<QtFilePicker>(); }

}  // namespace gorv::app
