/*
 * Builds one form that holds the controls of all four modes, then shows the part that fits the
 * current one. Handlers change a flag or a message and call _refresh, which derives visibility,
 * texts and enabled states from the flags and the controller; _build must therefore run before the
 * first _refresh. Longer work runs in coroutines passed to runGuarded, whose failure text ends up
 * in _setOwnError. The relay probe, the code request and the submit share _verification, which
 * decides whether a six-character code is needed. A coroutine that touches the screen after an
 * await first checks that the screen still exists.
 */
#include "screens/unlock/unlock_screen.h"

#include <QFrame>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/password_strength_meter.h"
#include "screens/sheets.h"
#include "state/controller_json.h"
#include "state/relay_http.h"
#include "theme/gorv_theme.h"
#include "widgets/busy.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/segmented.h"
#include "widgets/task_runner.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {

namespace {

constexpr int kCardMaxWidth = 480;
// Compared with QString::size, which counts UTF-16 units, so a character outside the basic plane,
// such as most emoji, counts as two. It is tested before any strength report: 7 units are refused
// at once, 8 go on to the policy check.
constexpr int kMinMasterLength = 8;

const QString kSetupTitle = QStringLiteral("注册 / 初始化 Holdmere");
const QString kSetupSubtitle = QStringLiteral("2SKD 双密钥派生 · 零明文落盘");
const QString kPairingTitle = QStringLiteral("扫描多端同步配对二维码");
const QString kPairingSubtitle =
    QStringLiteral("请用摄像头扫描或粘贴另一台 Holdmere 设备生成的 holdmeresync://pair?...#SecretKey");

// A plausibility test only: a lone "@" passes. The caller trims first, because blanks around the
// address are not looked at here.
bool isEmail(const QString& trimmed) { return !trimmed.isEmpty() && trimmed.contains(QLatin1Char('@')); }

// Folds "no value" and "empty value" into one empty string, so callers need a single isEmpty test,
// and a non-empty result proves that the optional may be dereferenced. Nothing is trimmed: a text
// of blanks comes back as it is.
QString nonBlank(const std::optional<QString>& text) { return text ? *text : QString(); }

// The database path under the form: at most two lines, the rest cut with an
// ellipsis. Painted as plain text; the accessible name is the whole line.
class TwoLineFootnote final : public QWidget {
 public:
  // The fixed vertical policy makes sizeHint the exact height, so the form gives the footnote one
  // or two lines and no spare space.
  explicit TwoLineFootnote(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont f = font();
    f.setPointSizeF(8.6);
    setFont(f);
  }
  void setText(const QString& text) {
    // _refresh passes the path on every run; an unchanged text must not cause a new layout and
    // repaint each time.
    if (text == _text) return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  const QString& text() const { return _text; }
  // The height follows from the line count at the current width: two lines at a line spacing of 14
  // give 28. paintEvent uses the same step, so the painted lines fill the hint exactly.
  QSize sizeHint() const override {
    return {kCardMaxWidth, static_cast<int>(_lines().size()) * fontMetrics().lineSpacing()};
  }
  // With a minimum width of 0 a long path cannot force the card to become wider; it is wrapped and
  // cut instead.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  bool hasHeightForWidth() const override { return false; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(GorvTheme::mutedOf(this));
    const QStringList lines = _lines();
    const int step = fontMetrics().lineSpacing();
    for (int i = 0; i < lines.size(); ++i) {
      p.drawText(QRect(0, i * step, width(), step), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
  }
  // A new width can change the number of lines and with it the height. Since hasHeightForWidth is
  // false, the layout learns of this only through the updateGeometry call here.
  void resizeEvent(QResizeEvent*) override { updateGeometry(); }

 private:
  // Wraps the text at the current width, or at the card's maximum while the width is 0. The first
  // line is what the layout puts there; the second is taken from its start to the end of the whole
  // text and then elided. A path that would need three lines thus shows line one in full, and the
  // rest on line two with an ellipsis at the right.
  QStringList _lines() const {
    const int w = width() > 0 ? width() : kCardMaxWidth;
    QTextLayout layout(_text, font());
    QTextOption option;
    // A path may have no word boundary that fits, so breaking anywhere must be allowed, or the
    // first line would run past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
      layout.endLayout();
      return {};
    }
    // The width has to be set before the next createLine: it fixes how much text the first line
    // takes, and the second line starts where that ends.
    first.setLineWidth(w);
    QTextLine second = layout.createLine();
    if (second.isValid()) second.setLineWidth(w);
    layout.endLayout();
    QStringList out{_text.mid(first.textStart(), first.textLength())};
    if (second.isValid()) {
      out << fontMetrics().elidedText(_text.mid(second.textStart()), Qt::ElideRight, w);
    }
    return out;
  }

  QString _text;
};

}  // namespace

// The order matters: _build creates the controls that the following lines fill and that _refresh
// dereferences. The saved key is recorded before the changed signal is connected, so the first
// notification does not take it for a new key and fill the field again.
UnlockScreen::UnlockScreen(AppServices services, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _c(services.controller),
      _cooldown(services.controller->timings(), [this] { _refresh(); }) {
  setObjectName(QStringLiteral("unlock_screen"));
  _build();
  _relay->setText(_c->hostedRelayUrl());
  _seenSavedKey = _c->savedSecretKey();
  if (!nonBlank(_seenSavedKey).isEmpty() && _secretKey->text().isEmpty()) _secretKey->setText(*_seenSavedKey);
  connect(_c, &VaultController::changed, this, [this] {
    _syncSavedSecretKey();
    _refresh();
  });
  _refresh();
}

UnlockScreen::~UnlockScreen() = default;

// An existing account wins over both flags, so a screen that was left in join mode turns to Unlock
// as soon as the controller reports initialized. Without an account _joinMode comes before
// _registerWithRelay; the defaults, false and true, give RegisterWithRelay.
UnlockScreen::Mode UnlockScreen::_mode() const {
  if (_c->status().initialized) return Mode::Unlock;
  if (_joinMode) return Mode::Join;
  return _registerWithRelay ? Mode::RegisterWithRelay : Mode::LocalOnly;
}

// Creates every control for every mode, in the order from top to bottom. Nothing here asks for the
// mode: texts left empty and all mode-dependent visibility are set by _refresh, so a new control
// that belongs to certain modes needs its line there too.
void UnlockScreen::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("unlock_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);

  auto* page = new QWidget(scroll);
  page->setObjectName(QStringLiteral("unlock_page"));
  auto* pageColumn = new QVBoxLayout(page);
  pageColumn->setContentsMargins(24, 32, 24, 32);
  pageColumn->addStretch(1);
  auto* centring = new QHBoxLayout;
  centring->addStretch(1);
  auto* card = new Card(page);
  card->setObjectName(QStringLiteral("unlock_card"));
  card->setMaximumWidth(kCardMaxWidth);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The stretch of 100 against 1 on each side gives a narrow page almost wholly to the card. On a
  // wide page the card stops at 480 and the two equal side stretches share the rest, which keeps
  // it centred.
  centring->addWidget(card, 100);
  centring->addStretch(1);
  pageColumn->addLayout(centring);
  pageColumn->addStretch(1);
  scroll->setWidget(page);

  QVBoxLayout* form = card->body();
  form->setSpacing(14);

  // 1. Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* tile = new QLabel(card);
  _tile = tile;
  tile->setObjectName(QStringLiteral("unlock_shield_tile"));
  tile->setFixedSize(44, 44);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(Icons::pixmap(IconName::Shield, QColor(Qt::white), 26));
  header->addWidget(tile, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  _title = PlainLabel::heading(QString(), 15, card);
  _title->setObjectName(QStringLiteral("unlock_title"));
  _title->setWordWrap(true);
  _subtitle = PlainLabel::muted(QString(), 10, card);
  _subtitle->setObjectName(QStringLiteral("unlock_subtitle"));
  _subtitle->setWordWrap(true);
  titles->addWidget(_title);
  titles->addWidget(_subtitle);
  header->addLayout(titles, 1);
  _itemPill = new PlainLabel(QString(), card);
  _itemPill->setObjectName(QStringLiteral("unlock_item_count"));
  header->addWidget(_itemPill, 0, Qt::AlignTop);
  form->addLayout(header);

  // 2. Set-up segment.
  _segment = new SegmentedControl({QStringLiteral("注册新账号"), QStringLiteral("从其他设备登录")}, card);
  _segment->setObjectName(QStringLiteral("unlock_mode_segment"));
  // Notice and error belong to the form the user is leaving, so they are dropped before the other
  // form is shown.
  connect(_segment, &SegmentedControl::currentChanged, this, [this](int index) {
    _joinMode = index == 1;
    _clearMessages();
    _refresh();
  });
  form->addWidget(_segment);

  // 3. Join: the pairing-link scan.
  _scanButton = kitButton(QStringLiteral("扫描或粘贴其他设备的配对码"), false, card);
  _scanButton->setObjectName(QStringLiteral("join_scan_pairing_btn"));

  _scanButton->setIcon(Icons::icon(IconName::QrScanner, GorvTheme::primaryOf(this)));
  connect(_scanButton, &QPushButton::clicked, this,
          [this] { runGuarded(this, _scanPairingQr(), [this](const QString& e) { _setOwnError(e); }); });
  form->addWidget(_scanButton);

  // 4. Register: the cloud switch.
  _cloudSwitch = new SwitchRow(QStringLiteral("启用云端零知识同步注册（推荐）"),
                               QStringLiteral("通过邮箱验证绑定同步节点，换设备可用 2SKD 恢复"), card);
  _cloudSwitch->control()->setObjectName(QStringLiteral("register_cloud_switch"));
  // Turning the switch on also probes the relay, because the answer decides whether the code group
  // or the note that no code is needed appears. Turning it off needs no network.
  connect(_cloudSwitch, &SwitchRow::toggled, this, [this](bool on) {
    _registerWithRelay = on;
    _clearMessages();
    _refresh();
    if (on) _startProbe();
  });
  form->addWidget(_cloudSwitch);

  // 3/4. The relay field, shared by join and register with relay.
  _relay = new TextField(QStringLiteral("同步服务地址 (Relay URL)"), _c->hostedRelayUrl(), card);
  _relay->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  _probeButton = _relay->addTrailingButton(QStringLiteral("检测节点"));
  _probeButton->setObjectName(QStringLiteral("register_probe_btn"));
  connect(_probeButton, &QPushButton::clicked, this, [this] { _startProbe(); });
  form->addWidget(_relay);

  // 5. E-mail.
  _email = new TextField(QStringLiteral("账户邮箱"), QStringLiteral("name@example.com"), card);
  _email->edit()->setObjectName(QStringLiteral("unlock_email_field"));
  _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  // The refresh hands the new address to the strength meter, which rates the password together
  // with the e-mail.
  connect(_email, &TextField::textChanged, this, [this] { _refresh(); });
  form->addWidget(_email);

  // 6. Register with relay: the code, or the note that none is needed.
  _noVerificationNote = new NoticePanel(Tone::Info, IconName::Info, card);
  _noVerificationNote->setObjectName(QStringLiteral("register_no_verification_note"));
  form->addWidget(_noVerificationNote);
  _codeGroup = new QWidget(card);
  auto* codeColumn = new QVBoxLayout(_codeGroup);
  codeColumn->setContentsMargins(0, 0, 0, 0);
  codeColumn->setSpacing(8);
  auto* codeRow = new QHBoxLayout;
  const QString codeLabel = QStringLiteral("邮箱 6 位安全验证码");
  codeRow->addWidget(new PlainLabel(codeLabel, _codeGroup), 1);
  _sendCodeButton = kitButton(QStringLiteral("获取验证码"), false, _codeGroup);
  _sendCodeButton->setObjectName(QStringLiteral("register_send_code_btn"));
  connect(_sendCodeButton, &QPushButton::clicked, this,
          [this] { runGuarded(this, _sendRegistrationCode(), [this](const QString& e) { _setOwnError(e); }); });
  codeRow->addWidget(_sendCodeButton);
  codeColumn->addLayout(codeRow);
  _code = new CodeField(codeLabel, 6, _codeGroup);
  _code->setObjectName(QStringLiteral("register_code_field"));
  codeColumn->addWidget(_code);
  form->addWidget(_codeGroup);

  // 7. Master password.
  _master = new SecretField(QStringLiteral("主密码 (Master Password)"), QString(), card);
  _master->edit()->setObjectName(QStringLiteral("unlock_master_field"));
  connect(_master, &TextField::textChanged, this, [this] { _refresh(); });
  // The master field's eye controls both password fields: the flag is stored here and _refresh
  // applies it to the confirmation. The flag agrees with the field by then, so _refresh does not
  // call setRevealed again and the two do not loop.
  connect(_master, &SecretField::revealedChanged, this, [this](bool revealed) {
    _hideMaster = !revealed;
    _refresh();
  });
  connect(_master, &TextField::submitted, this, [this] { _startSubmit(); });
  form->addWidget(_master);

  // 8. Register: the strength meter.
  _meterBox = new QWidget(card);
  auto* meterColumn = new QVBoxLayout(_meterBox);
  meterColumn->setContentsMargins(0, 0, 0, 0);
  _meter = new PasswordStrengthMeter(_c, true, _meterBox);
  meterColumn->addWidget(_meter);
  // Keeps the meter's latest answer for _submit. An empty optional there means that _submit has to
  // ask for a report itself.
  connect(_meter, &PasswordStrengthMeter::reportChanged, this,
          [this](const std::optional<PasswordStrengthInfo>& report) { _lastReport = report; });
  form->addWidget(_meterBox);

  // 10. Register: the confirmation, hidden together with the master field.
  _confirm = new TextField(QStringLiteral("确认主密码"), QStringLiteral("再次输入主密码"), card);
  _confirm->edit()->setObjectName(QStringLiteral("unlock_confirm_field"));
  connect(_confirm, &TextField::submitted, this, [this] { _startSubmit(); });
  form->addWidget(_confirm);

  // 9/11. The SecretKey field (join, or unlock without a usable saved key).
  _secretKey = new SecretField(QStringLiteral("SecretKey (GR1-...)"), QStringLiteral("GR1-XXXXXX-..."), card);
  _secretKey->setEyeTooltips(false);
  form->addWidget(_secretKey);

  // 11. Unlock with a saved key: the note and its replace button.
  _savedKeyRow = new QWidget(card);
  auto* savedRow = new QHBoxLayout(_savedKeyRow);
  savedRow->setContentsMargins(0, 0, 0, 0);
  savedRow->setSpacing(8);
  auto* savedNote = new NoticePanel(Tone::Success, IconName::Key, _savedKeyRow);
  savedNote->setText(QStringLiteral("已由系统 Keychain 保管 SecretKey (GR1-****)"));
  savedRow->addWidget(savedNote, 1);
  _replaceButton = textButton(QStringLiteral("更换"), _savedKeyRow);
  auto* replace = _replaceButton;
  replace->setObjectName(QStringLiteral("unlock_replace_key_btn"));
  // From here on the key field replaces the note. The flag is not reset again, so the field stays
  // open for the life of this screen.
  connect(replace, &QPushButton::clicked, this, [this] {
    _replaceSavedKey = true;
    _refresh();
  });
  savedRow->addWidget(replace);
  form->addWidget(_savedKeyRow);

  // 12. Remember the key.
  _rememberRow = new CheckboxRow(QString(), false, card);
  _rememberRow->control()->setObjectName(QStringLiteral("unlock_remember_checkbox"));
  connect(_rememberRow, &CheckboxRow::toggled, this, [this](bool on) {
    _remember = on;
    _refresh();
  });
  form->addWidget(_rememberRow);

  // 13, 14. Notice and error.
  _noticePanel = new NoticePanel(Tone::Success, card);
  _noticePanel->setObjectName(QStringLiteral("unlock_notice"));
  form->addWidget(_noticePanel);
  _errorPanel = new NoticePanel(Tone::Error, card);
  _errorPanel->setObjectName(QStringLiteral("unlock_error"));
  form->addWidget(_errorPanel);

  // 15. Submit.
  _submitButton = new BusyButton(QString(), true, card);
  _submitButton->setObjectName(QStringLiteral("unlock_submit_button"));
  connect(_submitButton, &QPushButton::clicked, this, [this] { _startSubmit(); });
  form->addWidget(_submitButton);

  // 16. Forgot the master password.
  _forgotButton = textButton(QString(), card);
  _forgotButton->setObjectName(QStringLiteral("unlock_forgot_password_btn"));
  connect(_forgotButton, &QPushButton::clicked, this,
          [this] { runGuarded(this, _openResetSheet(), [this](const QString& e) { _setOwnError(e); }); });
  form->addWidget(_forgotButton, 0, Qt::AlignHCenter);

  // 17. Where the vault lives.
  auto* footnote = new TwoLineFootnote(card);
  footnote->setObjectName(QStringLiteral("unlock_db_path"));
  _dbFootnote = footnote;
  form->addWidget(footnote);
}

// Brings all controls in line with the flags, the messages and the controller's state. It runs
// after every handler, controller notification and cooldown callback, so it must stay repeatable:
// it starts no operation and leaves the text of the input fields alone.
void UnlockScreen::_refresh() {
  const Mode mode = _mode();
  const bool unlock = mode == Mode::Unlock;
  const bool join = mode == Mode::Join;
  const bool registerRelay = mode == Mode::RegisterWithRelay;
  const bool registering = registerRelay || mode == Mode::LocalOnly;
  const bool busy = _c->busy();
  const VaultStatus& status = _c->status();

  // 1. Header.
  _tile->setStyleSheet(QStringLiteral("#unlock_shield_tile { background-color: %1; border-radius: 12px; }")
                           .arg(GorvTheme::primaryOf(this).name()));
  _title->setText(unlock ? QStringLiteral("解锁 Holdmere 保险库") : kSetupTitle);
  const QString email = nonBlank(status.email);
  _subtitle->setText(unlock ? (email.isEmpty() ? QStringLiteral("本地加密保险库") : email) : kSetupSubtitle);
  _itemPill->setVisible(unlock);
  _itemPill->setText(QString::number(status.itemCount) + QStringLiteral(" 项"));
  const ToneColors pill = GorvTheme::tone(Tone::Info, GorvTheme::brightnessOf(this));
  _itemPill->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 10px; padding: 2px 10px; }")
                               .arg(pill.text.name(), pill.background.name()));

  // 2-4.
  _segment->setVisible(!unlock);
  _segment->setCurrentIndex(_joinMode ? 1 : 0);
  _scanButton->setVisible(join);
  _cloudSwitch->setVisible(registering);
  _cloudSwitch->setChecked(_registerWithRelay);
  _cloudSwitch->setSubtitle(_registerWithRelay ? QStringLiteral("通过邮箱验证绑定同步节点，换设备可用 2SKD 恢复")
                                               : QStringLiteral("仅创建离线本地保险库，不同步至云端中继"));
  _relay->setVisible(join || registerRelay);
  // One field serves two modes, so its object name changes with the mode. A lookup by name has to
  // happen after the switch.
  _relay->edit()->setObjectName(join ? QStringLiteral("join_relay_field") : QStringLiteral("register_relay_field"));
  _probeButton->setVisible(registerRelay);
  _probeButton->setText(_probing ? QStringLiteral("检测中") : QStringLiteral("检测节点"));
  _probeButton->setAccessibleName(_probeButton->text());
  _probeButton->setEnabled(!_probing);

  // 5, 6.
  _email->setVisible(!unlock);
  // Undetermined is treated like Required here: the code group disappears only once a probe has
  // said that no code is needed. Until then the user can still request and enter one.
  const bool notRequired = _verification == Verification::NotRequired;
  _noVerificationNote->setText(registerRelay && notRequired
                                   ? QStringLiteral("当前中继未开启邮箱校验，可直接设置主密码完成注册")
                                   : QString());
  _codeGroup->setVisible(registerRelay && !notRequired);
  _sendCodeButton->setText(codeButtonText(_cooldown.remaining(), _sendingCode, QStringLiteral("获取验证码")));
  _sendCodeButton->setAccessibleName(_sendCodeButton->text());
  // Three separate blocks: a request under way, a cooldown with seconds left, and any running
  // controller operation.
  _sendCodeButton->setEnabled(!_sendingCode && _cooldown.remaining() == 0 && !busy);

  // 7-10.
  _master->setHint(registering ? QStringLiteral("至少 8 位高强度密码") : QStringLiteral("输入主密码解密"));
  // The two values have opposite meanings, so being equal means they disagree: revealed true with
  // hide true calls for setRevealed(false). If they already differ, nothing is called.
  if (_master->revealed() == _hideMaster) _master->setRevealed(!_hideMaster);
  _meterBox->setVisible(registering);
  // The meter rates the new master password only: an unlock password is
  // never sent to the strength check. Coming back to a register mode hands
  // it the texts typed meanwhile (an unchanged pair asks nothing).
  if (registering) _meter->setInputs(_master->text(), _email->text());
  _confirm->setVisible(registering);
  _confirm->edit()->setEchoMode(_hideMaster ? QLineEdit::Password : QLineEdit::Normal);

  // 9, 11.
  const bool hasSavedKey = !nonBlank(_c->savedSecretKey()).isEmpty();
  const bool showKeyField = join || (unlock && (!hasSavedKey || _replaceSavedKey));
  _secretKey->setVisible(showKeyField);
  _secretKey->edit()->setObjectName(join ? QStringLiteral("join_secret_key_field")
                                         : QStringLiteral("unlock_secret_key_field"));
  _savedKeyRow->setVisible(unlock && hasSavedKey && !_replaceSavedKey);

  // 12-14.
  _rememberRow->setText(unlock ? QStringLiteral("将 SecretKey 安全保存在系统 Keychain")
                               : QStringLiteral("使用系统 Keychain 安全保存 SecretKey（推荐）"));
  _rememberRow->setChecked(_remember);
  _noticePanel->setText(_notice);
  // The screen's own error hides the controller's. Once _error is cleared, the controller's
  // message, if there is one, appears in the same panel.
  _errorPanel->setText(!_error.isEmpty() ? _error : nonBlank(_c->errorMessage()));

  // 15-17.
  const QString submitLabel = unlock   ? QStringLiteral("解锁保险库")
                              : join   ? QStringLiteral("连接并同步解密")
                              : registerRelay ? QStringLiteral("验证并注册保险库")
                                              : QStringLiteral("创建本地保险库");
  _submitButton->setText(submitLabel);
  _submitButton->setAccessibleName(submitLabel);
  _submitButton->setBusy(busy);
  _forgotButton->setVisible(unlock || join);
  const QString forgot = unlock ? QStringLiteral("忘记主密码 / 重置保险库") : QStringLiteral("忘记主密码？重置云端账号");
  _forgotButton->setText(forgot);
  _forgotButton->setAccessibleName(forgot);
  _forgotButton->setEnabled(!busy);
  // The header knows this control as a QWidget, because its class is local to this file. The cast
  // holds as long as _build stores a TwoLineFootnote here.
  auto* footnote = static_cast<TwoLineFootnote*>(_dbFootnote);
  footnote->setVisible(!status.dbPath.isEmpty());
  footnote->setText(status.dbPath.isEmpty() ? QString() : QStringLiteral("数据库: ") + status.dbPath);
}

// Fills the field from a newly saved key, but only if it is empty: typed text wins. The key is
// recorded even when it is not used, so clearing the field later does not bring it in on the next
// notification. A key that was removed changes the record and leaves the field's text as it is.
void UnlockScreen::_syncSavedSecretKey() {
  const std::optional<QString>& saved = _c->savedSecretKey();
  if (saved == _seenSavedKey) return;
  _seenSavedKey = saved;
  if (!nonBlank(saved).isEmpty() && _secretKey->text().isEmpty()) _secretKey->setText(*saved);
}

// Returns void so that a coroutine can report and stop in one statement, co_return
// _setOwnError(...). The refresh also brings other pending state changes to the screen.
void UnlockScreen::_setOwnError(const QString& text) {
  _error = text;
  _refresh();
}

// Does not refresh; the caller must do so afterwards. The controller's own error message is not
// touched.
void UnlockScreen::_clearMessages() {
  _notice.clear();
  _error.clear();
}

void UnlockScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A theme switch: the colours this screen sets itself follow it.
  if (event->type() == QEvent::PaletteChange && _submitButton != nullptr) _refresh();
}

// Only the first show schedules a probe. The zero timer lets the show finish first, and the
// conditions are tested when it fires, not now. With this as its context the timer does nothing
// once the screen is gone.
void UnlockScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_firstFrameDone) return;
  _firstFrameDone = true;
  QTimer::singleShot(0, this, [this] {
    if (!_c->status().initialized && _registerWithRelay) _startProbe();
  });
}

void UnlockScreen::_startProbe() {
  runGuarded(this, _probeInBackground(), [this](const QString& e) { _setOwnError(e); });
}

// Drops the returned verdict, which _probeRelay has already stored in _verification, so that the
// probe can be run like the other tasks without a result.
QCoro::Task<> UnlockScreen::_probeInBackground() { co_await _probeRelay(); }

// Asks the relay whether it demands e-mail verification, and both stores and returns the answer. A
// blank address or a relay that is not online gives Undetermined, not NotRequired, so an
// unreachable relay never removes the code field.
QCoro::Task<UnlockScreen::Verification> UnlockScreen::_probeRelay() {
  const QString relayUrl = _relay->text().trimmed();
  if (relayUrl.isEmpty()) {
    _verification = Verification::Undetermined;
    _refresh();
    co_return Verification::Undetermined;
  }
  _probing = true;
  _refresh();
  QPointer<UnlockScreen> self(this);
  const RelayHealth health = co_await _c->probeRelayHealth(relayUrl);
  // The screen may have been destroyed while the coroutine was suspended. The locals live on in
  // its frame, the members do not, so none may be read before this check.
  if (!self) co_return Verification::Undetermined;
  _probing = false;
  _verification = !health.online                   ? Verification::Undetermined
                  : health.emailVerificationRequired ? Verification::Required
                                                     : Verification::NotRequired;
  _refresh();
  co_return _verification;
}

QCoro::Task<> UnlockScreen::_sendRegistrationCode() {
  _clearMessages();
  const QString relayUrl = _relay->text().trimmed();
  const QString email = _email->text().trimmed();
  if (relayUrl.isEmpty()) co_return _setOwnError(QStringLiteral("请先填写同步服务地址"));
  if (!isEmail(email)) co_return _setOwnError(QStringLiteral("请输入有效的邮箱地址"));
  _sendingCode = true;
  _refresh();
  QPointer<UnlockScreen> self(this);
  // The exception is carried out of the try block so that both outcomes pass the same lifetime
  // check first, and both reach the lines that reset _sendingCode and refresh.
  std::exception_ptr failure;
  nlohmann::json reply;
  try {
    reply = co_await _c->sendVerificationCode(email, QStringLiteral("register"), relayUrl);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _error = relay::withoutFirstException(failureText(failure));
  } else {
    _cooldown.start(codeCooldownSeconds(reply));
    // A code has been sent, so _submit now insists on six characters and no longer probes the
    // relay for an answer.
    _verification = Verification::Required;
    _notice = QStringLiteral("验证码已发送至 ") + email + QStringLiteral("，10 分钟内有效");
  }
  _sendingCode = false;
  _refresh();
}

void UnlockScreen::_startSubmit() {
  // Enter in the master or confirm field while an operation runs would start
  // a second one (a second account creation).
  if (_c->busy()) return;
  runGuarded(this, _submit(), [this](const QString& e) { _setOwnError(e); });
}

// Checks the input in order, shows the first problem and stops; each mode ends in one controller
// call. Mode, password, e-mail and relay address are read before the first await, so the strength
// report and the account creation get the same values even if the user types meanwhile. The notice
// stays, so the message about a sent code remains visible.
QCoro::Task<> UnlockScreen::_submit() {
  _error.clear();
  _refresh();
  const Mode mode = _mode();
  const QString master = _master->text();
  QPointer<UnlockScreen> self(this);

  if (mode == Mode::Unlock) {
    if (master.isEmpty()) co_return _setOwnError(QStringLiteral("请输入主密码"));
    const QString typed = _secretKey->text().trimmed();
    // A key in the field takes precedence over the saved one, even while the field is hidden. An
    // empty field falls back to the saved key.
    const QString key = !typed.isEmpty() ? typed : nonBlank(_c->savedSecretKey());
    if (key.isEmpty()) {
      _replaceSavedKey = true;
      co_return _setOwnError(QStringLiteral("此设备未保存 SecretKey，请粘贴 GR1-... 密钥"));
    }
    co_await _c->unlock(master, key, _remember);
    co_return;
  }

  // Every set-up mode needs an address, the local vault included.
  const QString email = _email->text().trimmed();
  if (!isEmail(email)) co_return _setOwnError(QStringLiteral("请输入有效的邮箱地址"));
  const QString relayUrl = _relay->text().trimmed();

  if (mode == Mode::Join) {
    if (relayUrl.isEmpty()) co_return _setOwnError(QStringLiteral("请填写同步服务器地址"));
    if (master.isEmpty()) co_return _setOwnError(QStringLiteral("请输入主密码以解密远程同步数据"));
    const QString key = _secretKey->text().trimmed();
    if (key.isEmpty()) co_return _setOwnError(QStringLiteral("请扫码或粘贴 128-bit SecretKey (GR1-...)"));
    // Neither length nor strength is checked on this path, since those rules are for a new master
    // password. The argument list has the same shape as that of registerCloudAccount below, but
    // ends in the SecretKey instead of the code; swapping them would still compile.
    co_await _c->joinFromSyncServer(email, master, relayUrl, _remember, key);
    co_return;
  }

  if (master.size() < kMinMasterLength) co_return _setOwnError(QStringLiteral("主密码至少需要 8 位字符"));
  // Without the core no strength check can run (its stand-in answer is the
  // weakest report); the box then shows why the core is not open instead of
  // a verdict on the password.
  if (_c->backend() == nullptr) co_return _refresh();
  std::optional<PasswordStrengthInfo> report = _lastReport;
  if (!report) {
    report = co_await _c->checkPasswordStrength(master, email);
    if (!self) co_return;
  }
  if (!report->meetsMasterPolicy) {
    co_return _setOwnError(QStringLiteral("主密码强度不足（当前 ") + report->label +
                           QStringLiteral("），请混合大小写字母、数字或随机词组"));
  }
  // Compared with the password captured at the start, the one that was rated and will be used, not
  // with what the field holds by now.
  if (_confirm->text() != master) co_return _setOwnError(QStringLiteral("两次输入的主密码不一致"));
  if (mode == Mode::LocalOnly) {
    co_await _c->initAccount(email, master, _remember);
    co_return;
  }
  if (relayUrl.isEmpty()) co_return _setOwnError(QStringLiteral("请填写同步服务器地址"));
  const QString code = _code->text().trimmed();
  Verification verification = _verification;
  // Probes only if nothing is known and no code was typed. Undetermined with "123456" goes
  // straight to registration; Undetermined with an empty code probes, and registers only if the
  // answer is NotRequired. Required with "12345" has five characters and falls through to the
  // error at the end.
  if (verification == Verification::Undetermined && code.isEmpty()) {
    verification = co_await _probeRelay();
    if (!self) co_return;
  }
  if (verification == Verification::NotRequired || code.size() == 6) {
    co_await _c->registerCloudAccount(email, master, relayUrl, _remember, code);
    co_return;
  }
  _setOwnError(QStringLiteral("请先获取并输入 6 位邮箱验证码"));
}

// Fills the join form from a pairing code; it does not submit. A cancelled sheet or an empty text
// changes nothing.
QCoro::Task<> UnlockScreen::_scanPairingQr() {
  QPointer<UnlockScreen> self(this);
  const std::optional<QString> text = co_await showQrScannerSheet(this, _services, kPairingTitle, kPairingSubtitle);
  if (!self || !text || text->isEmpty()) co_return;
  const nlohmann::json reply = co_await _c->parseSyncPairingUri(*text);
  if (!self) co_return;
  const auto textOf = [&reply](const char* key) -> std::optional<QString> {
    const auto it = reply.find(key);
    // A missing entry and one that is not a string are treated alike, so get is not called on a
    // value of another type, which would throw.
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  if (const auto relayUrl = textOf("relay_url")) _relay->setText(*relayUrl);
  if (const auto email = textOf("email")) _email->setText(*email);
  // Unlike the address and the e-mail, which keep their text if the reply lacks them, the key is
  // always overwritten. A reply without secret_key empties the field, so an earlier key does not
  // remain beside the newly scanned account.
  _secretKey->setText(textOf("secret_key").value_or(QString()));
  _error.clear();
  _refresh();
}

// Prefers what the vault already knows: the account's e-mail and the relay from the sync status
// come first, and the form's fields fill in for whichever is empty. No member is used after the
// await, so no lifetime check is needed here.
QCoro::Task<> UnlockScreen::_openResetSheet() {
  const VaultStatus& status = _c->status();
  const QString email = nonBlank(status.email).isEmpty() ? _email->text() : *status.email;
  const QString syncRelay = nonBlank(_c->syncStatus().relayUrl);
  const QString relayUrl = syncRelay.isEmpty() ? _relay->text() : syncRelay;
  co_await showResetAccountSheet(this, _services, status.initialized, email, relayUrl);
}

}  // namespace gorv::app
