// The add and edit item sheet. The form's state is one ItemForm: every field
// writes into it as the user types and every widget is refreshed from it, so
// switching the kind of a new item keeps what was typed everywhere, and the
// two fields that two kinds share (the repository, the environment) stay one
// value. Saving builds the payload from it (a new item) or merges it into the
// stored payload (an edit).

#include "screens/item/item_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include "models/item_payload_builder.h"
#include "screens/password_strength_meter.h"
#include "screens/sheets.h"
#include "theme/gorv_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chips.h"
#include "widgets/dialogs.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"
#include "widgets/text_area.h"

namespace gorv::app {

namespace {

using nlohmann::json;

// Width handed to the BottomSheet in showAddOrEditItemSheet.
constexpr int kSheetWidth = 620;
constexpr int kGeneratedLength = 20;

struct KindChoice {
  const char* kind;
  const char* label;
};
// Row order matters. _build makes chip i from row i, and the chip handler reads the kind back with
// the same index, so one table serves both directions. Stored kinds that have no row, such as
// oauth_credential, can be edited but not picked for a new item.
constexpr KindChoice kKinds[] = {
    {"login", "网页登录"},   {"api_secret", "API 密钥"},  {"env_bundle", ".env 配置"},
    {"ssh_key", "SSH 密钥"}, {"secure_note", "安全笔记"},
};

// Finds the row of a kind, which is also its chip index: "ssh_key" fails against rows 0 to 2 and
// returns 3. A kind without a row gives -1, which _refresh passes on as the current chip.
int kindIndex(const QString& kind) {
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) {
    if (kind == QLatin1String(kKinds[i].kind)) return i;
  }
  return -1;
}

using Choices = std::vector<std::pair<QString, QString>>;  // label, value

// Built once, on the first call, and shared by the two environment drop-downs. Label and value are
// the same text here, unlike the risk and policy choices, whose labels are translated.
const Choices& envChoices() {
  static const Choices c{{"dev", "dev"}, {"staging", "staging"}, {"prod", "prod"}};
  return c;
}

// A drop-down under its label. A stored value that is not among the choices
// is added as an entry of its own, shown as written, so an edit keeps it.
class ChoiceField : public QWidget {
 public:
  ChoiceField(const QString& label, Choices choices, QWidget* parent) : QWidget(parent), _combo(new QComboBox(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = PlainLabel::strong(label, this);
    title->setBuddy(_combo);
    column->addWidget(title);
    column->addWidget(_combo);
    _combo->setAccessibleName(label);
    // The label is what the user sees and the value travels as item data, so value() and
    // setValue() never depend on the translated text.
    for (const auto& [text, value] : choices) _combo->addItem(text, value);
    setFocusProxy(_combo);
  }
  QComboBox* combo() const { return _combo; }
  QString value() const { return _combo->currentData().toString(); }
  // Looks the value up by item data, not by label. With dev, staging and prod loaded, "qa" gives
  // -1, is appended as the fourth entry and gets index 4 - 1 = 3. The entry stays, so the next
  // refresh finds it at 3 and adds nothing.
  void setValue(const QString& value) {
    int index = _combo->findData(value);
    if (index < 0) {
      _combo->addItem(value, value);
      index = _combo->count() - 1;
    }
    if (_combo->currentIndex() != index) _combo->setCurrentIndex(index);
  }

 private:
  QComboBox* _combo;
};

// True means the sheet may close. A parent that is already gone leaves nothing to ask about, so
// the answer is true at once. The pointer is taken by value because a coroutine may outlive its
// caller's variables.
QCoro::Task<bool> askToDiscard(QPointer<QWidget> parent) {
  if (!parent) co_return true;
  co_return co_await askToConfirm(parent, QStringLiteral("放弃未保存的更改？"),
                                  QStringLiteral("表单内容已修改，关闭后填写的内容将丢失。"),
                                  QStringLiteral("继续编辑"), QStringLiteral("放弃更改"), true);
}

class ItemSheetForm : public QWidget {
 public:
  // An item id makes this an edit; without one the form creates a new item. A payload that is
  // absent or not a JSON object is read as an empty object, so itemFormFromPayload is handed an
  // object either way.
  ItemSheetForm(AppServices services, BottomSheet* sheet, std::optional<QString> itemId, std::optional<json> existing)
      : QWidget(sheet),
        _services(services),
        _controller(services.controller),
        _sheet(sheet),
        _itemId(std::move(itemId)),
        _existing(std::move(existing)) {
    setObjectName(QStringLiteral("item_sheet_form"));
    _form = itemFormFromPayload(_existing && _existing->is_object() ? *_existing : json::object());
    // The snapshot is taken before any widget exists, so it holds exactly what was loaded.
    // edited() compares against it, and nothing writes to it later.
    _initial = _form;
    _build();
    _refresh();
    // Hidden from the start when the stored key is filled in.
    _privateKey->setSecret(true);
  }

  // True when some field differs from how the sheet opened.
  bool edited() const {
    ItemForm now = _form;
    now.kind = _initial.kind;
    return !(now == _initial);
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The icons are drawn in colours taken from the theme when they are made, so a palette change
    // needs new ones.
    if (event->type() == QEvent::PaletteChange) _applyIcons();
  }

 private:
  bool _editing() const { return _itemId.has_value(); }

  // ---- building ----------------------------------------------------------------

  TextField* _line(QVBoxLayout* into, const char* name, const QString& label, const QString& hint,
                   QString ItemForm::*member, bool secret = false) {
    // Binds one text field to one ItemForm member. The pair in _lines carries form to widget, in
    // _refresh, and the connection below carries widget to form. Both are needed: without the pair
    // a loaded value would not be shown, without the connection typing would not be saved.
    TextField* field = secret ? new SecretField(label, hint, this) : new TextField(label, hint, this);
    field->edit()->setObjectName(QLatin1String(name));
    into->addWidget(field);
    _lines.push_back({field, member});
    connect(field, &TextField::textChanged, this, [this, member](const QString& text) {
      // _refresh sets texts too, and that must not be taken for typing. The same check opens the
      // handlers of the areas and the drop-downs.
      if (_refreshing) return;
      _form.*member = text;
      _refresh();
    });
    return field;
  }

  TextArea* _area(QVBoxLayout* into, const char* name, const QString& label, const QString& hint, int lines,
                  QString ItemForm::*member) {
    // Works as _line does, for text of several lines. The returned pointer is used for the private
    // key, which the constructor masks after the first refresh.
    auto* area = new TextArea(label, hint, lines, this);
    area->edit()->setObjectName(QLatin1String(name));
    into->addWidget(area);
    _areas.push_back({area, member});
    connect(area, &TextArea::textChanged, this, [this, member](const QString& text) {
      if (_refreshing) return;
      _form.*member = text;
      _refresh();
    });
    return area;
  }

  ChoiceField* _choice(const char* name, const QString& label, const Choices& choices, QString ItemForm::*member) {
    // Unlike _line and _area, this does not put the field into a layout; the caller must add the
    // returned widget, with the stretch and alignment its row needs.
    auto* field = new ChoiceField(label, choices, this);
    field->combo()->setObjectName(QLatin1String(name));
    _choices.push_back({field, member});
    // Connected after the field is filled. A combo box selects its first entry as soon as one is
    // added, and an earlier connection would write that entry, for example "dev", over the value
    // loaded from the payload.
    connect(field->combo(), &QComboBox::currentIndexChanged, this, [this, field, member] {
      if (_refreshing) return;
      _form.*member = field->value();
      _refresh();
    });
    return field;
  }

  static QVBoxLayout* section(QWidget* widget) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
  }

  void _build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(
        PlainLabel::heading(_editing() ? QStringLiteral("编辑加密凭证") : QStringLiteral("新增零明文凭证"), 16, this),
        1);
    _close = iconButton("item_sheet_close_button", QStringLiteral("关闭"), this);
    _close->setIconSize(QSize(20, 20));
    header->addWidget(_close, 0, Qt::AlignTop);
    column->addLayout(header);

    QStringList labels;
    for (const auto& k : kKinds) labels << QString::fromUtf8(k.label);
    _kinds = new ChipRow(labels, ChipRow::Flow::Wrap, this);
    _kinds->setObjectName(QStringLiteral("item_kind_chips"));
    for (int i = 0; i < _kinds->count(); ++i) {
      // Relies on the labels having been added in table order, so that chip i and row i are the
      // same kind.
      _kinds->chip(i)->setObjectName(QStringLiteral("item_kind_chip_") + QLatin1String(kKinds[i].kind));
    }
    column->addWidget(_kinds);

    _line(column, "item_title_field", QStringLiteral("名称 / 标题"),
          QStringLiteral("例如 Stripe Production / GitHub Login"), &ItemForm::title);

    // Web login.
    _login = new QWidget(this);
    QVBoxLayout* login = section(_login);
    _line(login, "item_username_field", QStringLiteral("用户名 / 邮箱"), QString(), &ItemForm::username);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(8);
    // _line adds to a vertical layout only, so a field that shares its row with a button gets a
    // small column of its own. The column takes the spare width through stretch 1, and the button
    // keeps its natural size at the bottom edge.
    auto* passwordColumn = new QVBoxLayout;
    _line(passwordColumn, "item_password_field", QStringLiteral("密码"), QString(), &ItemForm::password, true);
    passwordRow->addLayout(passwordColumn, 1);
    _generate = new QPushButton(QStringLiteral("随机生成"), this);
    _generate->setObjectName(QStringLiteral("item_generate_button"));
    _generate->setAccessibleName(_generate->text());
    _generate->setProperty("gorvButton", QStringLiteral("secondary"));
    passwordRow->addWidget(_generate, 0, Qt::AlignBottom);
    login->addLayout(passwordRow);
    _meter = new PasswordStrengthMeter(_controller, false, this);
    login->addWidget(_meter);
    _line(login, "item_uri_field", QStringLiteral("网址 (URI)"), QStringLiteral("https://github.com/login"),
          &ItemForm::uri);
    auto* totpRow = new QHBoxLayout;
    totpRow->setSpacing(8);
    auto* totpColumn = new QVBoxLayout;
    _line(totpColumn, "item_totp_field", QStringLiteral("TOTP 密钥或 otpauth:// (可选)"),
          QStringLiteral("QRTMZ7KWNA4LVCYD"), &ItemForm::totp, true);
    totpRow->addLayout(totpColumn, 1);
    _scan = new QPushButton(QStringLiteral("扫码"), this);
    _scan->setObjectName(QStringLiteral("item_scan_button"));
    _scan->setAccessibleName(_scan->text());
    _scan->setProperty("gorvButton", QStringLiteral("secondary"));
    totpRow->addWidget(_scan, 0, Qt::AlignBottom);
    login->addLayout(totpRow);
    _area(login, "item_notes_field", QStringLiteral("备注 (可选)"), QString(), 2, &ItemForm::notes);
    column->addWidget(_login);

    // API secret. The hint shows only the start of a live key's format.
    _api = new QWidget(this);
    QVBoxLayout* api = section(_api);
    _line(api, "item_api_value_field", QStringLiteral("密钥明文（保存时 XChaCha20-Poly1305 加密）"),
          QStringLiteral("sk") + QStringLiteral("_live_..."), &ItemForm::apiValue, true);
    auto* envVarRow = new QHBoxLayout;
    envVarRow->setSpacing(8);
    auto* envVarColumn = new QVBoxLayout;
    _line(envVarColumn, "item_env_var_field", QStringLiteral("环境变量名"), QStringLiteral("STRIPE_API_KEY"),
          &ItemForm::envVar);
    envVarRow->addLayout(envVarColumn, 1);
    envVarRow->addWidget(_choice("item_api_env_combo", QStringLiteral("环境"), envChoices(), &ItemForm::env), 0,
                         Qt::AlignBottom);
    api->addLayout(envVarRow);
    _line(api, "item_hosts_field", QStringLiteral("允许出口域名 (逗号分隔，防外泄白名单)"),
          QStringLiteral("api.stripe.com, api.openai.com"), &ItemForm::hosts);
    _line(api, "item_api_repo_field", QStringLiteral("绑定 Git 仓库 (可选)"),
          QStringLiteral("github.com/brenso/pemla-global"), &ItemForm::repo);
    auto* policyRow = new QHBoxLayout;
    policyRow->setSpacing(8);
    // In each pair the label comes first and the stored value second; swapping them would write
    // the translated label into the form.
    policyRow->addWidget(_choice("item_risk_combo", QStringLiteral("风险等级"),
                                 {{"低风险", "low"}, {"中风险", "medium"}, {"高风险", "high"}}, &ItemForm::riskTier),
                         1);
    policyRow->addWidget(_choice("item_action_combo", QStringLiteral("默认 Agent 策略"),
                                 {{"自动放行", "allow"}, {"人工审批", "require_approval"}, {"默认拒绝", "deny"}},
                                 &ItemForm::policyAction),
                         1);
    api->addLayout(policyRow);
    column->addWidget(_api);

    // Environment bundle.
    _bundle = new QWidget(this);
    QVBoxLayout* bundle = section(_bundle);
    auto* projectRow = new QHBoxLayout;
    projectRow->setSpacing(8);
    auto* projectColumn = new QVBoxLayout;
    _line(projectColumn, "item_project_field", QStringLiteral("项目名"), QStringLiteral("pemla-global"),
          &ItemForm::project);
    projectRow->addLayout(projectColumn, 1);
    projectRow->addWidget(_choice("item_bundle_env_combo", QStringLiteral("环境"), envChoices(), &ItemForm::env), 0,
                          Qt::AlignBottom);
    bundle->addLayout(projectRow);
    _line(bundle, "item_bundle_repo_field", QStringLiteral("绑定 Git 仓库"),
          QStringLiteral("github.com/brenso/pemla-global"), &ItemForm::repo);
    _area(bundle, "item_env_entries_field", QStringLiteral("KEY=VALUE 列表 (每行一条)"),
          QStringLiteral("DATABASE_URL=postgres://...\nREDIS_URL=redis://..."), 5, &ItemForm::envEntries);
    column->addWidget(_bundle);

    // SSH key.
    _ssh = new QWidget(this);
    QVBoxLayout* ssh = section(_ssh);
    ssh->addWidget(_choice("item_ssh_algorithm_combo", QStringLiteral("算法"), {{"Ed25519", "ed25519"}, {"RSA", "rsa"}},
                           &ItemForm::sshAlgorithm));
    _area(ssh, "item_ssh_pub_field", QStringLiteral("公钥 (Public Key)"), QString(), 2, &ItemForm::sshPub);
    _privateKey =
        _area(ssh, "item_ssh_priv_field", QStringLiteral("私钥 (OpenSSH PEM)"), QString(), 3, &ItemForm::sshPriv);
    _line(ssh, "item_ssh_pass_field", QStringLiteral("私钥口令 (可选)"), QString(), &ItemForm::sshPass, true);
    column->addWidget(_ssh);

    // Secure note (and the form of any kind without fields of its own).
    _note = new QWidget(this);
    QVBoxLayout* note = section(_note);
    _area(note, "item_markdown_field", QStringLiteral("安全笔记内容 (Markdown)"), QString(), 6, &ItemForm::markdown);
    column->addWidget(_note);

    _tags = new QWidget(this);
    QVBoxLayout* tags = section(_tags);
    tags->setSpacing(6);
    _line(tags, "item_tags_field", QStringLiteral("标签 (逗号分隔)"), QStringLiteral("prod, billing"), &ItemForm::tags);
    column->addWidget(_tags);
    auto* plaintextNote =
        PlainLabel::muted(QStringLiteral("所有明文仅存在于本机核心库的内存中，写入磁盘的只有密文。"), 0, this);
    plaintextNote->setWordWrap(true);
    column->addWidget(plaintextNote);

    _errorPanel = new NoticePanel(Tone::Error, IconName::Error, this);
    _errorPanel->setObjectName(QStringLiteral("item_error_text"));
    column->addWidget(_errorPanel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    _cancel = new QPushButton(QStringLiteral("取消"), this);
    _cancel->setObjectName(QStringLiteral("item_cancel_button"));
    _cancel->setAccessibleName(_cancel->text());
    _cancel->setProperty("gorvButton", QStringLiteral("secondary"));
    buttons->addWidget(_cancel, 1);
    _save = new QPushButton(QStringLiteral("加密保存"), this);
    _save->setObjectName(QStringLiteral("item_save_button"));
    _save->setProperty("gorvButton", QStringLiteral("primary"));
    _save->setDefault(true);
    buttons->addWidget(_save, 1);
    column->addLayout(buttons);

    connect(_close, &QToolButton::clicked, this, [this] {
      if (_sheet) _sheet->dismiss();
    });
    connect(_cancel, &QPushButton::clicked, this, [this] {
      if (_sheet) _sheet->dismiss();
    });
    connect(_kinds, &ChipRow::chosen, this, [this](int index) {
      // The kind of a stored item is fixed, and a negative index would read before the start of
      // kKinds. Past this check only the kind is written, so the texts typed under the previous
      // kind remain in the form.
      if (_editing() || index < 0) return;
      _form.kind = QLatin1String(kKinds[index].kind);
      _refresh();
    });
    // The failure handler is empty: when generating fails, the coroutine ends before it assigns
    // anything and the password field keeps its text.
    connect(_generate, &QPushButton::clicked, this,
            [this] { runGuarded(this, _generatePassword(), [](const QString&) {}); });
    connect(_scan, &QPushButton::clicked, this,
            [this] { runGuarded(this, _scanTotp(), [this](const QString& failure) { _setError(failure); }); });
    connect(_save, &QPushButton::clicked, this, [this] {
      runGuarded(this, _saveItem(), [this](const QString& failure) {
        // The order counts. _setError refreshes the widgets, and the refresh enables the save and
        // cancel buttons only if _saving is already false; cleared afterwards, it would leave both
        // disabled after a failed save.
        _saving = false;
        _setError(failure);
      });
    });
    // Must come after the buttons are created, since it dereferences three of them.
    _applyIcons();
  }

  void _applyIcons() {
    const QColor primary = GorvTheme::primaryOf(this);
    _close->setIcon(Icons::icon(IconName::Close, GorvTheme::mutedOf(this)));
    _generate->setIcon(Icons::icon(IconName::Dice, primary));
    _scan->setIcon(Icons::icon(IconName::QrScanner, primary));
  }

  // ---- state to widgets --------------------------------------------------------------

  void _refresh() {
    // Setting a widget's value can fire the same signal as typing. While this flag is up the field
    // handlers return at once; without it they would write back into the form and start another
    // refresh in the middle of this one.
    _refreshing = true;
    for (const auto& [field, member] : _lines) {
      // Setting the text of a line edit moves its cursor to the end. The field being typed in
      // already shows the form's value, so skipping equal texts lets the user type in the middle
      // of a word.
      if (field->text() != _form.*member) field->setText(_form.*member);
    }
    for (const auto& [area, member] : _areas) area->setText(_form.*member);
    for (const auto& [choice, member] : _choices) choice->setValue(_form.*member);

    const QString& kind = _form.kind;
    // For a kind outside the table this is -1, so no chip matches. The visibility tests below then
    // fail for every kind-specific group, leaving the title and, except for oauth_credential, the
    // tags.
    const int chip = kindIndex(kind);
    _kinds->setCurrentIndex(chip);
    _kinds->setChipsEnabled(!_editing());
    _login->setVisible(kind == QLatin1String("login"));
    _api->setVisible(kind == QLatin1String("api_secret"));
    _bundle->setVisible(kind == QLatin1String("env_bundle"));
    _ssh->setVisible(kind == QLatin1String("ssh_key"));
    // Passkeys and OAuth credentials are edited by title (and tags, where
    // their record keeps any); no field is offered whose text would be lost.
    _note->setVisible(kind == QLatin1String("secure_note"));
    _tags->setVisible(kind != QLatin1String("oauth_credential"));

    // Fed from the form on every refresh, so a generated password is rated the same way as a typed
    // one, and a changed user name counts as well.
    _meter->setInputs(_form.password, _form.username);
    _errorPanel->setText(_error);
    _cancel->setEnabled(!_saving);
    _save->setEnabled(!_saving);
    _save->setText(_saving ? QStringLiteral("加密保存中...") : QStringLiteral("加密保存"));
    _save->setAccessibleName(_save->text());
    _refreshing = false;
  }

  // Kept in a member because every refresh writes the panel anew. The message therefore survives
  // further typing until another error replaces it or a save passes its checks and clears it.
  void _setError(const QString& text) {
    _error = text;
    _refresh();
  }

  // ---- actions ---------------------------------------------------------------------------

  QCoro::Task<> _generatePassword() {
    // The sheet can be closed while a call is pending, which destroys this form. After each
    // co_await the guard is tested before any member is touched; the scan and the save follow the
    // same rule.
    QPointer<ItemSheetForm> self(this);
    VaultController* controller = _controller;
    // Arguments are named locals: g++ 12 mishandles temporaries that live
    // across a co_await.
    const QString uri = _form.uri.trimmed();
    // An address of spaces only counts as empty after trimming, and the purpose is then "login".
    const QString purpose = uri.isEmpty() ? QStringLiteral("login") : uri;
    const QString password = co_await controller->generatePassword(purpose, kGeneratedLength, true);
    if (!self) co_return;
    // Replaces whatever the field held. Writing to the form and refreshing updates the field and
    // the strength meter together.
    _form.password = password;
    _refresh();
  }

  QCoro::Task<> _scanTotp() {
    QPointer<ItemSheetForm> self(this);
    VaultController* controller = _controller;
    const QString title = QStringLiteral("绑定 2FA 二维码");
    const QString subtitle = QStringLiteral("扫描 otpauth:// 二维码或粘贴链接，自动提取密钥与算法");
    const std::optional<QString> text = co_await showQrScannerSheet(this, _services, title, subtitle);
    // No value and blank text are treated alike: the form stays as it was and no error appears.
    if (!self || !text || text->trimmed().isEmpty()) co_return;
    const QString scanned = *text;
    const QList<json> entries = co_await controller->parseOtpAuth(scanned);
    if (!self || entries.isEmpty()) co_return;
    // Only the first entry is used, even if the code held several. It goes into the live form, not
    // a copy made before the scan, so anything changed in the meantime is kept.
    applyScannedTotpEntry(_form, entries.first());
    _refresh();
  }

  QCoro::Task<> _saveItem() {
    // A save that has reached the storing step blocks a second one, which could otherwise add a
    // new item twice.
    if (_saving) co_return;
    QPointer<ItemSheetForm> self(this);
    VaultController* controller = _controller;
    if (_form.title.trimmed().isEmpty()) {
      _setError(QStringLiteral("请输入条目标题"));
      co_return;
    }
    // The save works on a copy. Turning a pasted link into its secret changes only this copy, so
    // the field still shows the link if storing fails, and typing during the wait below does not
    // alter what is being saved.
    ItemForm form = _form;
    // A pasted authenticator link is turned into its secret and settings,
    // as a scan would: stored as it stands, no code could ever be computed.
    if (form.kind == QLatin1String("login") && isOtpAuthText(form.totp)) {
      const QString link = form.totp.trimmed();
      const QList<json> entries = co_await controller->parseOtpAuth(link);
      if (!self) co_return;
      // Stops before _saving is set, so the buttons stay enabled and the user can correct the
      // field and try again.
      if (entries.isEmpty()) {
        _setError(QStringLiteral("未能从 otpauth 链接中读取到 TOTP 密钥"));
        co_return;
      }
      applyTotpEntry(form, entries.first());
    }
    // An edit merges only when the stored payload is at hand; with an id but no payload the form
    // is built from scratch and still stored under that id. Both branches are wrapped in json
    // because the conditional operator needs a common type.
    const json payload =
        _editing() && _existing ? json(mergeItemPayload(*_existing, form)) : json(buildItemPayload(form));
    // Set before the wait so that the refresh disables both buttons and changes the save label
    // while the item is stored. Only the failure handler in _build resets it.
    _saving = true;
    _error.clear();
    _refresh();
    // A local copy lives in the coroutine's own frame, so it stays valid if the form is destroyed
    // while the item is being stored. It has no value for a new item.
    const std::optional<QString> itemId = _itemId;
    co_await controller->putItem(payload, itemId);
    if (!self) co_return;
    // The saving state stays until the sheet is gone.
    if (_sheet) _sheet->finish(QVariant());
  }

  AppServices _services;
  VaultController* _controller;
  // Guarded because the sheet may be destroyed first; every use tests it.
  QPointer<BottomSheet> _sheet;
  std::optional<QString> _itemId;
  std::optional<json> _existing;
  ItemForm _form;
  ItemForm _initial;
  bool _saving = false;
  bool _refreshing = false;
  QString _error;

  // These three tables tie widgets to form members, and _refresh walks them to fill the widgets.
  // Several rows may name the same member: the repository fields of the API secret and of the
  // bundle both point at ItemForm::repo, so text typed in one is copied to the other, hidden one.
  std::vector<std::pair<TextField*, QString ItemForm::*>> _lines;
  std::vector<std::pair<TextArea*, QString ItemForm::*>> _areas;
  std::vector<std::pair<ChoiceField*, QString ItemForm::*>> _choices;
  QToolButton* _close = nullptr;
  ChipRow* _kinds = nullptr;
  QWidget* _login = nullptr;
  QWidget* _api = nullptr;
  QWidget* _bundle = nullptr;
  QWidget* _ssh = nullptr;
  QWidget* _note = nullptr;
  QWidget* _tags = nullptr;
  QPushButton* _generate = nullptr;
  QPushButton* _scan = nullptr;
  PasswordStrengthMeter* _meter = nullptr;
  TextArea* _privateKey = nullptr;
  NoticePanel* _errorPanel = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _save = nullptr;
};

// A form that differs from how it opened asks first.
QCoro::Task<bool> dismissGuard(QPointer<ItemSheetForm> form) {
  // True lets the sheet close. A form that is gone or unchanged passes without a question;
  // otherwise the user's answer decides.
  if (!form || !form->edited()) co_return true;
  co_return co_await askToDiscard(QPointer<QWidget>(form.data()));
}

}  // namespace

QCoro::Task<> showAddOrEditItemSheet(QWidget* context, AppServices services, std::optional<QString> existingItemId,
                                     std::optional<json> existingPayload) {
  QPointer<BottomSheet> sheet = new BottomSheet(context, kSheetWidth);
  sheet->setObjectName(QStringLiteral("item_sheet"));
  // The form is a child of the sheet and is destroyed with it, which is why it is held through a
  // guarded pointer here. The id and payload are moved in and must not be read afterwards.
  QPointer<ItemSheetForm> form =
      new ItemSheetForm(services, sheet, std::move(existingItemId), std::move(existingPayload));
  sheet->body()->addWidget(form);
  // Esc and the scrim ask before throwing away what was typed; the close
  // button and "取消" close at once.
  sheet->setDismissGuard([form] { return dismissGuard(form); });
  // The result task is taken before the sheet is shown, so it is in hand before the user can close
  // anything. The last step waits on this local task and no longer touches the sheet, which may be
  // gone by then.
  auto ended = sheet->result();
  sheet->present();
  co_await std::move(ended);
}

}  // namespace gorv::app
