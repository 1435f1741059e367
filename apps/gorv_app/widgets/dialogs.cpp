#include "widgets/dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <coroutine>
#include <utility>
#include <vector>

#include "theme/gorv_theme.h"
#include "widgets/labels.h"
#include "widgets/one_time_result.h"

namespace gorv::app {

namespace {
constexpr int kMinimumWidth = 360;
}  // namespace

// The answer, given once: the chosen action's index, or none.
struct ActionDialog::Shared : OneTimeResult<int> {
  std::optional<int> chosen;  // set by an action just before it closes the dialog
};

ActionDialog::ActionDialog(QWidget* parent, const QString& title)
    : QDialog(parent), _shared(std::make_shared<Shared>()) {
  setWindowTitle(title);
  setModal(true);
  setAttribute(Qt::WA_DeleteOnClose, false);
  // A wrapped label asks for a narrow column; a short question should read
  // on one line. Callers that need more room set their own minimum.
  setMinimumWidth(kMinimumWidth);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 18, 20, 16);
  outer->setSpacing(14);
  outer->addWidget(PlainLabel::heading(title, 13, this));
  _body = new QVBoxLayout;
  _body->setSpacing(10);
  outer->addLayout(_body);
  _actions = new QHBoxLayout;
  _actions->setSpacing(8);
  _actions->addStretch(1);
  outer->addLayout(_actions);

  connect(this, &QDialog::finished, this, [this] {
    _complete(_shared->chosen);
    deleteLater();
  });
}

ActionDialog::~ActionDialog() { _complete(std::nullopt); }

// A window's minimum height does not follow its width by itself: narrowed
// by the user, the wrapped message would lose its last lines, so the
// dialog's minimum height is kept at what its content needs at its width.
// Set explicitly, it also stays when the layout recomputes the window's
// limits; a minimum width the caller set is left alone.
bool ActionDialog::event(QEvent* e) {
  const bool handled = QDialog::event(e);
  if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize) {
    QLayout* column = layout();
    if (column != nullptr && column->hasHeightForWidth()) {
      const int needed = column->totalHeightForWidth(width());
      if (needed != minimumHeight()) setMinimumHeight(needed);
    }
  }
  return handled;
}

PlainLabel* ActionDialog::setMessage(const QString& text) {
  auto* label = new PlainLabel(text, this);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _body->addWidget(label);
  return label;
}

QPushButton* ActionDialog::_makeButton(const QString& text, Style style) {
  auto* button = new QPushButton(text, this);
  button->setAccessibleName(text);
  button->setAutoDefault(false);
  switch (style) {
    case Style::Filled:
      button->setProperty("gorvButton", "primary");
      break;
    case Style::Destructive: {
      // A filled button in the error colour; the dialog lives for one question,
      // so the colours of the theme in force when it opened serve.
      const ThemeBrightness brightness = GorvTheme::brightnessOf(parentWidget());
      const ToneColors error = GorvTheme::tone(Tone::Error, brightness);
      const QColor ink = brightness == ThemeBrightness::Dark ? error.background : QColor(Qt::white);
      button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                                           " border-radius: 10px; padding: 9px 18px; font-weight: 600; }"
                                           " QPushButton:focus { border: 2px solid %3; padding: 7px 16px; }")
                                .arg(error.text.name(), ink.name(), GorvTheme::colors(brightness).text.name()));
      break;
    }
    case Style::Outlined:
    case Style::Text:
      button->setProperty("gorvButton", "secondary");
      break;
  }
  _actions->addWidget(button);
  return button;
}

QPushButton* ActionDialog::addAction(const QString& text, Style style, int answer) {
  QPushButton* button = _makeButton(text, style);
  connect(button, &QPushButton::clicked, this, [this, answer] {
    _shared->chosen = answer;
    accept();
  });
  return button;
}

QPushButton* ActionDialog::addAction(const QString& text, Style style, std::function<void()> onClick) {
  QPushButton* button = _makeButton(text, style);
  connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  return button;
}

void ActionDialog::_complete(std::optional<int> answer) { _shared->complete(answer); }

QCoro::Task<std::optional<int>> ActionDialog::run() {
  std::shared_ptr<Shared> shared = _shared;
  if (!_opened && !shared->done) {
    _opened = true;
    open();
  }
  const std::optional<int> answer = co_await awaitResult<int>(std::move(shared));
  co_return answer;
}

QCoro::Task<bool> askToConfirm(QWidget* parent, QString title, QString message, QString cancelText, QString confirmText,
                               bool destructive) {
  auto* dialog = new ActionDialog(parent, title);
  dialog->setObjectName(QStringLiteral("confirm_dialog"));
  dialog->setMessage(message);
  dialog->addAction(cancelText, ActionDialog::Style::Outlined, 0);
  dialog->addAction(confirmText, destructive ? ActionDialog::Style::Destructive : ActionDialog::Style::Filled, 1);
  const std::optional<int> answer = co_await dialog->run();
  co_return answer == 1;
}

}  // namespace gorv::app
