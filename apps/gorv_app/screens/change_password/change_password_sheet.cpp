// The change-master-password sheet: the current password, the SecretKey and
// the new password twice, checked in a fixed order before the controller's
// two-phase change runs. The core keeps every vault key and ciphertext; only
// the account keyset is wrapped again under the new password.

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

#include "screens/password_strength_meter.h"
#include "screens/sheets.h"
#include "theme/gorv_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/busy.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

// The sheet's width is handed to BottomSheet, and the length below to the controller's generator.
// A generated password is 20 characters long, well clear of the 8-character minimum that
// _submitForm enforces.
constexpr int kSheetWidth = 520;
constexpr int kGeneratedLength = 20;

// An absent key and an empty one are treated alike, so callers may dereference the optional
// whenever this returns true.
bool nonEmpty(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

void ignoreFailure(const QString&) {}

// A coroutine because the sheet's guard is answered with a task. The controller comes in as a
// parameter, so the pointer is copied into the coroutine frame and does not depend on the life of
// the lambda that calls this.
QCoro::Task<bool> dismissUnlessBusy(VaultController* controller) { co_return !controller->busy(); }

class ChangePasswordForm : public QWidget {
 public:
  // Builds the widgets once and then lets _update set everything that varies. The closing
  // _applyIcons and _update calls must stay after the last widget is created, because they use the
  // widgets without null checks.
  ChangePasswordForm(VaultController* controller, BottomSheet* sheet)
      : QWidget(sheet), _controller(controller), _sheet(sheet) {
    setObjectName(QStringLiteral("change_password_form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    _headerIcon = new PlainLabel(QString(), this);
    header->addWidget(_headerIcon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(PlainLabel::heading(QStringLiteral("修改主密码 (零知识轮换)"), 16, this));
    auto* subtitle =
        PlainLabel::muted(QStringLiteral("生成新盐值并重新加密 AccountKeyset，原有密钥库与云端密文保持完整"), 0, this);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    _close = iconButton("chg_close_btn", QStringLiteral("关闭"), this);
    header->addWidget(_close, 0, Qt::AlignTop);
    column->addLayout(header);

    _current = new SecretField(QStringLiteral("当前主密码"), QString(), this);
    _current->edit()->setObjectName(QStringLiteral("chg_old_pw_field"));
    column->addWidget(_current);

    // Filled from the Keychain (or the key this session just created); the
    // field is a secret field like the passwords, shown only on request.
    const QString startKey = nonEmpty(controller->savedSecretKey()) ? *controller->savedSecretKey()
                             : nonEmpty(controller->newSecretKey()) ? *controller->newSecretKey()
                                                                    : QString();
    // With no key at opening, the field stays visible for good. A key that the controller learns
    // later then cannot swap the field for the note while the user is typing.
    _manualKey = startKey.isEmpty();
    _secretKey = new SecretField(QStringLiteral("SecretKey (GR1-...)"), QStringLiteral("GR1-XXXXXX-..."), this);
    _secretKey->edit()->setObjectName(QStringLiteral("chg_secret_key_field"));
    _secretKey->setText(startKey);
    column->addWidget(_secretKey);
    // The note and the key field take turns on screen. While the note shows, the hidden field
    // still holds the key set above, and that text is what _submitForm reads.
    _keyNote = new QWidget(this);
    _keyNote->setObjectName(QStringLiteral("chg_keychain_note"));
    auto* noteRow = new QHBoxLayout(_keyNote);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(8);
    auto* note = new NoticePanel(Tone::Success, IconName::ShieldCheck, _keyNote);
    note->setText(QStringLiteral("已从系统 Keychain 读取 SecretKey (GR1-****)"));
    noteRow->addWidget(note, 1);
    _manualButton = textButton(QStringLiteral("手动输入"), _keyNote);
    _manualButton->setObjectName(QStringLiteral("chg_manual_secret_key_btn"));
    noteRow->addWidget(_manualButton);
    column->addWidget(_keyNote);

    auto* newRow = new QHBoxLayout;
    newRow->setSpacing(8);
    _new = new SecretField(QStringLiteral("新主密码（至少 8 位）"), QString(), this);
    _new->edit()->setObjectName(QStringLiteral("chg_new_pw_field"));
    newRow->addWidget(_new, 1);
    _generate = new QPushButton(QStringLiteral("随机强密"), this);
    _generate->setObjectName(QStringLiteral("chg_generate_btn"));
    _generate->setProperty("gorvButton", QStringLiteral("secondary"));
    newRow->addWidget(_generate, 0, Qt::AlignBottom);
    column->addLayout(newRow);

    // The meter does the strength check for the form: _update feeds it the new password and the
    // e-mail, and its reportChanged signal fills _lastReport.
    _meter = new PasswordStrengthMeter(controller, true, this);
    column->addWidget(_meter);

    _confirm = new SecretField(QStringLiteral("确认新主密码"), QString(), this);
    _confirm->edit()->setObjectName(QStringLiteral("chg_confirm_pw_field"));
    // Hidden and shown together with the new password, by the new field's eye.
    _confirm->eyeButton()->hide();
    column->addWidget(_confirm);

    _error = new NoticePanel(Tone::Error, IconName::Error, this);
    _error->setObjectName(QStringLiteral("chg_error_text"));
    column->addWidget(_error);

    _submit = new BusyButton(QStringLiteral("确认修改主密码"), true, this);
    _submit->setObjectName(QStringLiteral("chg_submit_btn"));
    column->addWidget(_submit);

    connect(_close, &QToolButton::clicked, this, [this] {
      if (_sheet) _sheet->dismiss();
    });
    // The field opens with the stored key still in it, so the user can correct or replace it.
    connect(_manualButton, &QPushButton::clicked, this, [this] {
      _manualKey = true;
      _update();
      _secretKey->setFocus();
    });
    connect(_new, &SecretField::revealedChanged, this, [this](bool shown) { _confirm->setRevealed(shown); });
    connect(_new, &TextField::textChanged, this, [this] { _update(); });
    connect(_meter, &PasswordStrengthMeter::reportChanged, this,
            [this](const std::optional<PasswordStrengthInfo>& report) { _lastReport = report; });
    connect(_generate, &QPushButton::clicked, this, [this] { runGuarded(this, _generateStrong(), ignoreFailure); });
    connect(_confirm, &TextField::submitted, this, [this] { _startSubmit(); });
    connect(_submit, &QPushButton::clicked, this, [this] { _startSubmit(); });
    // Busy state and the known keys live in the controller, so each of its notifications has to
    // pass through _update.
    connect(controller, &VaultController::changed, this, [this] { _update(); });

    _applyIcons();
    _update();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The icons are drawn with theme colours fixed at creation, so a palette change needs new
    // ones.
    if (event->type() == QEvent::PaletteChange) _applyIcons();
  }

 private:
  QString _email() const { return _controller->status().email.value_or(QString()); }

  void _applyIcons() {
    _headerIcon->setPixmap(Icons::pixmap(IconName::VpnKey, GorvTheme::primaryOf(this), 28));
    _close->setIcon(Icons::icon(IconName::Close, GorvTheme::mutedOf(this)));
    _generate->setIcon(Icons::icon(IconName::Dice, GorvTheme::primaryOf(this)));
  }

  // Derives the visible state from the controller, _manualKey and _errorText alone, so it can run
  // at any time and as often as needed. With a saved key and _manualKey false the note shows;
  // after the manual button is pressed the field shows, although the key is still known.
  void _update() {
    const bool busy = _controller->busy();
    _close->setEnabled(!busy);
    _generate->setEnabled(!busy);
    _submit->setBusy(busy);
    const bool knownKey = nonEmpty(_controller->savedSecretKey()) || nonEmpty(_controller->newSecretKey());
    const bool showField = !knownKey || _manualKey;
    _secretKey->setVisible(showField);
    _keyNote->setVisible(!showField);
    // The message is kept in _errorText and written again at each update, so a controller
    // notification does not lose it.
    _error->setText(_errorText);
    _meter->setInputs(_new->text(), _email());
  }

  void _setError(const QString& text) {
    _errorText = text;
    _update();
  }

  // The form can be destroyed while the generator runs. The QPointer is tested before any member
  // is used again, and a failure before that point leaves both fields as they were.
  QCoro::Task<> _generateStrong() {
    QPointer<ChangePasswordForm> self(this);
    VaultController* controller = _controller;
    const QString password =
        co_await controller->generatePassword(QStringLiteral("holdmere-master"), kGeneratedLength, true);
    if (!self) co_return;
    // Both fields get the same text, so the later equality check passes without the user typing
    // the password again.
    _new->setText(password);
    _confirm->setText(password);
    // The user sees what was generated before confirming it.
    _new->setRevealed(true);
    _confirm->setRevealed(true);
  }

  void _startSubmit() {
    // Enter in the confirm field behaves like the button, which is disabled
    // while the controller works; a check still on its way counts as running.
    if (_submitting || _controller->busy()) return;
    // The change itself reports through errorMessage; only a failed strength
    // check ends the task, and that shows nothing.
    runGuarded(this, _submitForm(), ignoreFailure);
  }

  // Local checks run from cheapest to dearest and stop at the first failure, so one message shows
  // at a time. Only input that passes them all reaches the strength check and then the change
  // itself.
  QCoro::Task<> _submitForm() {
    _submitting = true;
    QPointer<ChangePasswordForm> self(this);
    VaultController* controller = _controller;
    // Clears _submitting on every way out, whether an early co_return, the end or an exception.
    // Without it one refused attempt would block all later ones. The QPointer covers a form that
    // was destroyed during a wait.
    struct Reset {
      QPointer<ChangePasswordForm> form;
      ~Reset() {
        if (form) form->_submitting = false;
      }
    } reset{self};

    _setError(QString());
    // The inputs are copied before the first wait, so the checks and the change work on the same
    // values even if a field is edited meanwhile. Only the SecretKey is trimmed; spaces in a
    // password are part of it.
    const QString current = _current->text();
    const QString next = _new->text();
    const QString confirm = _confirm->text();
    const QString secretKey = _secretKey->text().trimmed();
    if (current.isEmpty()) {
      _setError(QStringLiteral("请输入当前主密码"));
      co_return;
    }
    if (secretKey.isEmpty()) {
      // Makes sure the field the message speaks of is on screen; _setError runs _update, which
      // shows it.
      _manualKey = true;
      _setError(QStringLiteral("请输入 128-bit SecretKey (GR1-...)"));
      co_return;
    }
    // Seven characters are refused here, eight go on to the strength check.
    if (next.size() < 8) {
      _setError(QStringLiteral("新主密码至少需要 8 位字符"));
      co_return;
    }
    if (next == current) {
      _setError(QStringLiteral("新主密码不能与当前主密码相同"));
      co_return;
    }
    if (confirm != next) {
      _setError(QStringLiteral("两次输入的新主密码不一致"));
      co_return;
    }
    std::optional<PasswordStrengthInfo> report = _lastReport;
    // With no report from the meter yet, the check is requested here, so the policy test below has
    // a report to read.
    if (!report) {
      const std::optional<QString> email = _email();
      report = co_await controller->checkPasswordStrength(next, email);
      if (!self) co_return;
    }
    if (!report->meetsMasterPolicy) {
      _setError(QStringLiteral("新主密码强度不足（当前 ") + report->label +
                QStringLiteral("），请混合大小写字母、数字或随机词组"));
      co_return;
    }
    // The result is only true or false; the reason for a failure is read from errorMessage
    // afterwards, with a general text when there is none.
    const bool changed = co_await controller->changeMasterPassword(current, next, secretKey);
    if (!self) co_return;
    if (changed) {
      if (_sheet) _sheet->finish(QVariant());
      co_return;
    }
    const QString failure = controller->errorMessage().value_or(QString());
    _setError(failure.isEmpty() ? QStringLiteral("修改主密码失败") : failure);
  }

  // Borrowed, not owned: the controller has to outlive the form.
  VaultController* _controller;
  QPointer<BottomSheet> _sheet;
  PlainLabel* _headerIcon;
  QToolButton* _close;
  SecretField* _current;
  SecretField* _secretKey;
  QWidget* _keyNote;
  QPushButton* _manualButton;
  SecretField* _new;
  QPushButton* _generate;
  PasswordStrengthMeter* _meter;
  SecretField* _confirm;
  NoticePanel* _error;
  BusyButton* _submit;
  // Once true it stays true for the life of the form.
  bool _manualKey = false;
  // Covers the wait for a strength check, which the controller's busy flag need not cover.
  bool _submitting = false;
  QString _errorText;
  std::optional<PasswordStrengthInfo> _lastReport;
};

}  // namespace

// Completes when the sheet has ended, however it was closed. services is taken by value, so the
// coroutine keeps its own copy across the wait.
QCoro::Task<> showChangeMasterPasswordSheet(QWidget* context, AppServices services) {
  QPointer<BottomSheet> sheet = new BottomSheet(context, kSheetWidth);
  sheet->setObjectName(QStringLiteral("change_password_sheet"));
  VaultController* controller = services.controller;
  sheet->body()->addWidget(new ChangePasswordForm(controller, sheet));
  // Closing is off while the change runs, for the close button and the
  // scrim alike.
  sheet->setDismissGuard([controller] { return dismissUnlessBusy(controller); });
  // The result task is taken before the sheet is presented, so the wait is already set up when the
  // user can first close it.
  auto ended = sheet->result();
  sheet->present();
  co_await std::move(ended);
}

}  // namespace gorv::app
