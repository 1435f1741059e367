#pragma once

// A modal dialog a coroutine can wait for: opened with open() (never exec(),
// which would run a nested event loop under the awaiting screen) and awaited
// through run(). It answers the value of the action that closed it, or nothing
// when it was dismissed (Esc, the window's close button) or destroyed.
//
//   auto* dialog = new ActionDialog(this, title);
//   dialog->setMessage(text);
//   dialog->addAction("取消", ActionDialog::Style::Outlined, 0);
//   dialog->addAction("删除", ActionDialog::Style::Destructive, 1);
//   QPointer<Self> self(this);
//   const std::optional<int> answer = co_await dialog->run();
//   if (!self) co_return;

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace gorv::app {

class PlainLabel;

class ActionDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Style { Text, Outlined, Filled, Destructive };

  // The dialog deletes itself once it has closed.
  ActionDialog(QWidget* parent, const QString& title);
  ~ActionDialog() override;

  // Content between the title and the actions.
  QVBoxLayout* body() const { return _body; }
  // A plain-text message under the title (word-wrapped).
  PlainLabel* setMessage(const QString& text);
  // An action that closes the dialog with `answer`.
  QPushButton* addAction(const QString& text, Style style, int answer);
  // An action that runs `onClick` and leaves the dialog open.
  QPushButton* addAction(const QString& text, Style style, std::function<void()> onClick);

  // Opens the dialog (once) and completes when it closes.
  QCoro::Task<std::optional<int>> run();

 protected:
  bool event(QEvent* e) override;

 private:
  struct Shared;
  QPushButton* _makeButton(const QString& text, Style style);
  void _complete(std::optional<int> answer);

  std::shared_ptr<Shared> _shared;
  QVBoxLayout* _body;
  QHBoxLayout* _actions;
  bool _opened = false;
};

// The usual question: title, message, a cancel and a confirming action.
// Answers true only when the confirming action was chosen.
QCoro::Task<bool> askToConfirm(QWidget* parent, QString title, QString message, QString cancelText, QString confirmText,
                               bool destructive);

}  // namespace gorv::app
