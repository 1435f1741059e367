// The forgotten-master-password path: nothing can be recovered, so the sheet
// erases the local vault and, with an e-mailed code, the relay account, so
// the same address can be registered again.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/code_cooldown.h"
#include "screens/sheets.h"
#include "state/controller_json.h"
#include "state/relay_http.h"
#include "theme/gorv_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/busy.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {

namespace {

// Turns an unset value and one made only of spaces into the same empty string, so callers need
// just isEmpty() to move on to the next fallback.
QString nonBlank(const std::optional<QString>& text) {
  return text ? text->trimmed() : QString();
}

// The fields hold the state and _refresh copies it onto the widgets. Two coroutines do the work:
// _sendResetCode requests the e-mailed code and _confirm runs the reset. Whether a controller
// command is running is read from the controller itself, while _sending covers only the code
// request.
class ResetAccountForm final : public QWidget {
 public:
  ResetAccountForm(AppServices services, BottomSheet* sheet, bool localVaultPresent, const std::optional<QString>& email,
                   const std::optional<QString>& relayUrl, QWidget* parent)
      : QWidget(parent),
        _services(services),
        _c(services.controller),
        _sheet(sheet),
        _localVaultPresent(localVaultPresent),
        _cooldown(services.controller->timings(), [this] { _refresh(); }) {
    setObjectName(QStringLiteral("reset_account_form"));
    // The fields have to exist before the starting values below are written into them.
    _build();

    // The form's starting values: what the caller knew, else what the
    // controller knows, else the hosted relay.
    const SyncStatusInfo& sync = _c->syncStatus();
    const QString givenRelay = nonBlank(relayUrl);
    const QString syncRelay = nonBlank(sync.relayUrl);
    _relay->setText(!givenRelay.isEmpty() ? givenRelay : !syncRelay.isEmpty() ? syncRelay : _c->hostedRelayUrl());
    QString initialEmail = nonBlank(email);
    // The vault's status is asked before the sync status. If neither has an address the field
    // stays empty and _sendResetCode refuses to send until one is typed.
    if (initialEmail.isEmpty()) initialEmail = nonBlank(_c->status().email);
    if (initialEmail.isEmpty()) initialEmail = nonBlank(sync.email);
    _email->setText(initialEmail);
    // The cloud part starts switched on when a relay is already known or when there is no local
    // vault. With a local vault and no relay from either source all three terms are false, so it
    // starts off, although the relay field already shows the hosted address.
    _resetCloud = !givenRelay.isEmpty() || !syncRelay.isEmpty() || !_localVaultPresent;

    // The controller's busy state changes outside this form, so each notification updates the
    // buttons that depend on it.
    connect(_c, &VaultController::changed, this, [this] { _refresh(); });
    _refresh();
  }

 private:
  void _build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(IconName::Warning, GorvTheme::tone(Tone::Error, GorvTheme::brightnessOf(this)).text, 22));
    header->addWidget(icon);
    header->addWidget(PlainLabel::heading(QStringLiteral("忘记主密码 / 重置账号"), 12, this), 1);
    _close = iconButton("reset_close_btn", QStringLiteral("关闭"), this);
    _close->setIcon(Icons::icon(IconName::Close, GorvTheme::mutedOf(this)));
    connect(_close, &QToolButton::clicked, this, [this] { _sheet->dismiss(); });
    header->addWidget(_close);
    column->addLayout(header);

    auto* warning = new NoticePanel(Tone::Warning, IconName::Warning, this);
    warning->setText(QStringLiteral(
        "零知识安全架构无法在服务端找回或解密您的主密码。重置账号将永久清除旧密文与 Keychain 中的 "
        "SecretKey，以便您使用该邮箱重新注册。"));
    column->addWidget(warning);

    _cloudSwitch = new SwitchRow(QStringLiteral("同时重置云端同步账号（需邮箱验证码）"),
                                 _localVaultPresent ? QStringLiteral("关闭则仅清空本机保险库，不删除云端同步数据")
                                                    : QStringLiteral("将清空云端旧密文并释放邮箱以供重新注册"),
                                 this);
    _cloudSwitch->control()->setObjectName(QStringLiteral("reset_cloud_switch"));
    // The old error may concern the relay or e-mail field, which this switch shows or hides, so it
    // is cleared with the change.
    connect(_cloudSwitch, &SwitchRow::toggled, this, [this](bool on) {
      _resetCloud = on;
      _error.clear();
      _refresh();
    });
    column->addWidget(_cloudSwitch);

    _cloudGroup = new QWidget(this);
    auto* cloud = new QVBoxLayout(_cloudGroup);
    cloud->setContentsMargins(0, 0, 0, 0);
    cloud->setSpacing(10);
    _relay = new TextField(QStringLiteral("同步服务地址 (Relay URL)"), _c->hostedRelayUrl(), _cloudGroup);
    _relay->edit()->setObjectName(QStringLiteral("reset_relay_field"));
    _relay->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    cloud->addWidget(_relay);

    auto* emailRow = new QHBoxLayout;
    emailRow->setSpacing(10);
    _email = new TextField(QStringLiteral("账户邮箱"), QStringLiteral("name@example.com"), _cloudGroup);
    _email->edit()->setObjectName(QStringLiteral("reset_email_field"));
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailRow->addWidget(_email, 1);
    _sendCode = new QPushButton(QStringLiteral("获取重置验证码"), _cloudGroup);
    _sendCode->setProperty("gorvButton", QStringLiteral("secondary"));
    _sendCode->setObjectName(QStringLiteral("reset_send_code_btn"));
    connect(_sendCode, &QPushButton::clicked, this,
            [this] { runGuarded(this, _sendResetCode(), [this](const QString& e) { _showError(e); }); });
    emailRow->addWidget(_sendCode, 0, Qt::AlignBottom);
    cloud->addLayout(emailRow);

    const QString codeLabel = QStringLiteral("输入邮箱收到的 6 位重置验证码");
    cloud->addWidget(new PlainLabel(codeLabel, _cloudGroup));
    _code = new CodeField(codeLabel, 6, _cloudGroup);
    _code->setObjectName(QStringLiteral("reset_code_field"));
    // Submitting depends on the length of the code, so each edit has to run that check again.
    connect(_code, &CodeField::textChanged, this, [this] { _refresh(); });
    cloud->addWidget(_code);
    column->addWidget(_cloudGroup);

    _notice = new NoticePanel(Tone::Success, this);
    column->addWidget(_notice);

    _ack = new CheckboxRow(QStringLiteral("我已知晓：原加密数据将永久清空且不可恢复"), true, this);
    _ack->control()->setObjectName(QStringLiteral("reset_confirm_checkbox"));
    connect(_ack, &CheckboxRow::toggled, this, [this](bool on) {
      _acknowledged = on;
      _refresh();
    });
    column->addWidget(_ack);

    _errorPanel = new NoticePanel(Tone::Error, this);
    column->addWidget(_errorPanel);

    _submit = new BusyButton(QStringLiteral("确认永久清空并重置账号"), true, this);
    _submit->setObjectName(QStringLiteral("reset_submit_btn"));
    connect(_submit, &QPushButton::clicked, this,
            [this] { runGuarded(this, _confirm(), [this](const QString& e) { _showError(e); }); });
    column->addWidget(_submit);
  }

  // False when the sheet has finished or is gone. The coroutines test it together with their own
  // QPointer before they touch members.
  bool _shown() const { return _sheet && !_sheet->finished(); }

  void _showError(const QString& text) {
    _error = text;
    _refresh();
  }

  // Safe to repeat, since it derives everything from the fields, the cooldown and the controller.
  // It needs the widgets, so nothing may call it before _build is done.
  void _refresh() {
    const bool busy = _c->busy();
    _close->setEnabled(!busy);
    _cloudSwitch->setChecked(_resetCloud);
    // Without a local vault the cloud reset is the only thing left to do. It starts on and the
    // disabled switch keeps the user from turning it off.
    _cloudSwitch->setEnabled(_localVaultPresent);
    _cloudGroup->setVisible(_resetCloud);
    _sendCode->setText(codeButtonText(_cooldown.remaining(), _sending, QStringLiteral("获取重置验证码")));
    _sendCode->setAccessibleName(_sendCode->text());
    // A new code can be requested only when no request is running, the cooldown has reached 0 and
    // the controller is idle. With 30 seconds remaining the button stays disabled.
    _sendCode->setEnabled(!_sending && _cooldown.remaining() == 0 && !busy);
    _notice->setText(_noticeText);
    _ack->setChecked(_acknowledged);
    _errorPanel->setText(_error);
    _submit->setBusy(busy);
    // The acknowledgement is always required, the code only for a cloud reset. With the cloud part
    // on, "12345" keeps the button blocked and "123456" allows it; with it off, an empty code is
    // enough.
    _submit->setAllowed(_acknowledged && (!_resetCloud || _code->text().trimmed().size() == 6));
  }

  QCoro::Task<> _sendResetCode() {
    // Clearing alone does not update the panels. Each path below does so, through _showError or
    // _refresh.
    _noticeText.clear();
    _error.clear();
    const QString relayUrl = _relay->text().trimmed();
    const QString email = _email->text().trimmed();
    // Both checks come before _sending is set, so rejected input leaves the button usable. The
    // e-mail test only looks for an @ sign, so the relay has the final say on the address.
    if (relayUrl.isEmpty()) co_return _showError(QStringLiteral("请填写同步服务器地址"));
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) co_return _showError(QStringLiteral("请输入有效的账户邮箱"));
    _sending = true;
    _refresh();
    QPointer<ResetAccountForm> self(this);
    // The exception is kept rather than handled in the catch block, so that the check for a living
    // form comes first and both outcomes share the lines that clear _sending.
    std::exception_ptr failure;
    nlohmann::json reply;
    try {
      reply = co_await _c->sendVerificationCode(email, QStringLiteral("reset_account"), relayUrl);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self || !_shown()) co_return;
    if (failure) {
      _error = relay::withoutFirstException(failureText(failure));
    } else {
      // The cooldown starts only after a successful request, with the length taken from the reply.
      // A failed one can be repeated at once.
      _cooldown.start(codeCooldownSeconds(reply));
      // Uses the address the request was sent with, as the field may have been edited during the
      // wait.
      _noticeText = QStringLiteral("重置验证码已发送至 ") + email + QStringLiteral("，10 分钟内有效");
    }
    _sending = false;
    _refresh();
  }

  QCoro::Task<> _confirm() {
    _error.clear();
    _refresh();
    // The reset can outlast the form, so the result is looked at only if both the form and its
    // sheet are still there.
    QPointer<ResetAccountForm> self(this);
    const bool ok = co_await _c->resetAccount(_email->text().trimmed(), _relay->text().trimmed(), _resetCloud,
                                              _code->text().trimmed());
    if (!self || !_shown()) co_return;
    if (ok) {
      // The empty value only closes the sheet; showResetAccountSheet does not read it.
      _sheet->finish(QVariant());
      co_return;
    }
    // A failed reset reports false and leaves its reason in the controller. An unset or empty
    // reason is replaced by a general message.
    const QString message = _c->errorMessage().value_or(QString());
    _showError(message.isEmpty() ? QStringLiteral("重置失败") : message);
  }

  AppServices _services;
  VaultController* _c;
  QPointer<BottomSheet> _sheet;
  const bool _localVaultPresent;

  bool _resetCloud = false;
  bool _acknowledged = false;
  // True from just before the code request until its outcome is handled, which prevents a second
  // request in between.
  bool _sending = false;
  QString _noticeText;
  QString _error;
  CodeCooldown _cooldown;

  QToolButton* _close = nullptr;
  SwitchRow* _cloudSwitch = nullptr;
  QWidget* _cloudGroup = nullptr;
  TextField* _relay = nullptr;
  TextField* _email = nullptr;
  QPushButton* _sendCode = nullptr;
  CodeField* _code = nullptr;
  NoticePanel* _notice = nullptr;
  CheckboxRow* _ack = nullptr;
  NoticePanel* _errorPanel = nullptr;
  BusyButton* _submit = nullptr;
};

}  // namespace

// Completes when the sheet ends, with no result, so a caller cannot tell a finished reset from a
// dismissed sheet by this alone. Taking the optionals by value keeps them in the coroutine's frame
// while the form reads them.
QCoro::Task<> showResetAccountSheet(QWidget* context, AppServices services, bool localVaultPresent,
                                    std::optional<QString> email, std::optional<QString> relayUrl) {
  auto* sheet = new BottomSheet(context, 520);
  sheet->setObjectName(QStringLiteral("reset_account_sheet"));
  sheet->body()->addWidget(new ResetAccountForm(services, sheet, localVaultPresent, email, relayUrl, sheet));
  sheet->present();
  co_await sheet->result();
}

}  // namespace gorv::app
