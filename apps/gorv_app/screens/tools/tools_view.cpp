/*
 * Builds a scrolling page of three cards on top of the shared vault controller and keeps it in
 * step with that controller. Button clicks start coroutine tasks through runGuarded, and the
 * results come back by way of the controller's changed() signal, which makes _update re-read the
 * account, relay, database path and drafts. The generated password is the exception: the view
 * keeps it in _lastPassword and shows it itself. Icons are painted in theme colours, so they are
 * refreshed apart from the texts, on palette and style changes as well. The constructor has to
 * create the widgets first, then connect them, then run the update methods once to fill the empty
 * labels.
 */
#include "screens/tools/tools_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "screens/sheets.h"
#include "theme/gorv_theme.h"
#include "widgets/chips.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"
#include "widgets/toggle_rows.h"

namespace gorv::app {

namespace {

// Picks the first candidate that is present and not empty, so an optional holding "" is passed
// over just like an absent one. The result refers to one of the arguments and must be used while
// they are alive; _update does so within a single expression, with its dash in a local variable.
const QString& firstNonEmpty(const std::optional<QString>& a, const std::optional<QString>& b,
                             const QString& fallback) {
  if (a && !a->isEmpty()) return *a;
  if (b && !b->isEmpty()) return *b;
  return fallback;
}

// The error handler for every task this view starts: it drops the message, so a failed action
// leaves the page as it was and tells the user nothing here.
void ignoreFailure(const QString&) {}

}  // namespace

// Feeds both the label on the third card and its copy button, so the text shown and the text
// copied cannot differ.
QString mcpConfigurationText() {
  return QStringLiteral(
      "{\n"
      "  \"mcpServers\": {\n"
      "    \"holdmere\": {\n"
      "      \"command\": \"holdmere\",\n"
      "      \"args\": [\"mcp\"]\n"
      "    }\n"
      "  }\n"
      "}");
}

ToolsView::ToolsView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {
  QVBoxLayout* column = scrollingColumn(this, QStringLiteral("tools"));
  // The widget the column layout is installed on. The cards take it as parent, not the view
  // itself, so that they scroll with the content.
  QWidget* page = column->parentWidget();

  // Card 1: the account and its master password.
  auto* account = new Card(page);
  account->setObjectName(QStringLiteral("account_security_card"));
  account->body()->addWidget(PlainLabel::heading(QStringLiteral("账户与主密码安全"), 15, account));
  _account = new PlainLabel(QString(), account);
  _account->setObjectName(QStringLiteral("tools_account_text"));
  _account->setWordWrap(true);
  account->body()->addWidget(_account);
  _chipRow = new QWidget(account);
  auto* chips = new FlowLayout(_chipRow);
  chips->setContentsMargins(0, 0, 0, 0);
  // Each chip: its icon, then the pill with its text.
  const auto makeChip = [this](PlainLabel*& icon, Pill*& pill, const char* name) {
    // The icon and pill parameters are references to the member pointers, so building a chip also
    // sets the members that _update and _applyChipIcons write to later.
    auto* chip = new QWidget(_chipRow);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    icon = new PlainLabel(QString(), chip);
    pill = new Pill(QString(), std::nullopt, chip);
    pill->setObjectName(QString::fromLatin1(name));
    row->addWidget(icon);
    row->addWidget(pill);
    return chip;
  };
  chips->addWidget(makeChip(_keyChipIcon, _keyChip, "secret_key_chip"));
  chips->addWidget(makeChip(_syncChipIcon, _syncChip, "sync_chip"));
  account->body()->addWidget(_chipRow);
  _changePassword = kitButton(QStringLiteral("修改主密码"), false, account);
  _changePassword->setObjectName(QStringLiteral("open_change_password_btn"));
  _copyKit = kitButton(QStringLiteral("复制急救包 (SecretKey)"), false, account);
  _copyKit->setObjectName(QStringLiteral("copy_emergency_kit_btn"));
  _reset = kitButton(QStringLiteral("忘记密码 / 重置账号"), false, account);
  _reset->setObjectName(QStringLiteral("open_reset_account_btn"));
  account->body()->addLayout(buttonRow({_changePassword, _copyKit, _reset}));
  column->addWidget(account);

  // Card 2: the generator and its drafts.
  auto* generator = titledCard(
      QStringLiteral("加密随机密码生成器（防未保存丢失草稿库）"),
      QStringLiteral("每次生成自动加密写入本机 `generator_drafts` 历史，解决传统密码库忘记点击保存导致账号锁死痛点"), page, 15);
  generator->setObjectName(QStringLiteral("generator_card"));
  _purpose = new TextField(QStringLiteral("用途 / 网站域名标签"), QString::fromLatin1(kSamplePurpose), generator);
  _purpose->setObjectName(QStringLiteral("generator_purpose_field"));
  _purpose->edit()->setObjectName(QStringLiteral("generator_purpose_edit"));
  // The field starts out filled, so generating without touching it passes the sample as the
  // purpose. The "manual" fallback in _generate applies only once the user has cleared the field.
  _purpose->setText(QString::fromLatin1(kSamplePurpose));
  generator->body()->addWidget(_purpose);
  auto* settings = new QHBoxLayout;
  settings->setSpacing(10);
  _lengthText = new PlainLabel(QString(), generator);
  _lengthText->setObjectName(QStringLiteral("generator_length_text"));
  _length = new QSlider(Qt::Horizontal, generator);
  _length->setObjectName(QStringLiteral("generator_length_slider"));
  // The range goes in before the value because setValue clamps to the range in force at that
  // moment.
  _length->setRange(kMinLength, kMaxLength);
  _length->setSingleStep(1);
  // A QSlider's page step is 10 by default; with 1, Page Up and Page Down also move by a single
  // character.
  _length->setPageStep(1);
  _length->setValue(kDefaultLength);
  _length->setAccessibleName(QStringLiteral("长度"));
  _symbols = new Switch(generator);
  _symbols->setObjectName(QStringLiteral("generator_symbols_switch"));
  _symbols->setChecked(true);
  _symbols->setAccessibleName(QStringLiteral("符号"));
  auto* symbolsText = new PlainLabel(QStringLiteral("符号"), generator);
  settings->addWidget(_lengthText);
  settings->addWidget(_length, 1);
  settings->addWidget(_symbols);
  settings->addWidget(symbolsText);
  generator->body()->addLayout(settings);
  _generateButton = kitButton(QStringLiteral("生成密码并存为安全草稿"), true, generator);
  _generateButton->setObjectName(QStringLiteral("generate_password_btn"));
  generator->body()->addWidget(_generateButton, 0, Qt::AlignLeft);

  _generatedPanel = new QFrame(generator);
  _generatedPanel->setObjectName(QStringLiteral("generated_password_panel"));
  _generatedPanel->setProperty("gorvTone", QString::fromLatin1(GorvTheme::toneKey(Tone::Info)));
  auto* generatedRow = new QHBoxLayout(_generatedPanel);
  generatedRow->setContentsMargins(12, 10, 8, 10);
  _generatedText = new PlainLabel(QString(), _generatedPanel);
  _generatedText->setObjectName(QStringLiteral("generated_password_text"));
  _generatedText->setFont(monospaceFont(15, true));
  _generatedText->setWordWrap(true);
  _generatedText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The password is on screen for the user; it stays out of the
  // accessibility tree's name.
  _generatedText->setAccessibleName(QStringLiteral("生成密码"));
  _copyGenerated = iconButton("copy_generated_password_btn", QStringLiteral("复制生成密码"), _generatedPanel);
  generatedRow->addWidget(_generatedText, 1);
  generatedRow->addWidget(_copyGenerated);
  generator->body()->addWidget(_generatedPanel);

  _draftDivider = new QFrame(generator);
  _draftDivider->setProperty("gorvDivider", true);
  generator->body()->addWidget(_draftDivider);
  _draftHeading = PlainLabel::heading(QString(), 13, generator);
  _draftHeading->setObjectName(QStringLiteral("generator_drafts_heading"));
  generator->body()->addWidget(_draftHeading);
  // A fixed set of rows is built once; _updateDrafts then fills, shows or hides them, so a
  // controller notification creates and deletes no widgets.
  for (int i = 0; i < kShownDrafts; ++i) {
    DraftRow r{};
    r.row = new QWidget(generator);
    r.row->setObjectName(QStringLiteral("generator_draft_row"));
    auto* line = new QHBoxLayout(r.row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    r.icon = new PlainLabel(QString(), r.row);
    line->addWidget(r.icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    r.title = new PlainLabel(QString(), r.row);
    r.title->setObjectName(QStringLiteral("generator_draft_title"));
    texts->addWidget(r.title);
    // The mask is a constant text. The draft's password is never put in a widget of the row; it is
    // read from the controller when the copy button is clicked.
    texts->addWidget(PlainLabel::muted(QStringLiteral("•••••••••••• (已加密)"), 0, r.row));
    line->addLayout(texts, 1);
    r.copy = iconButton("copy_draft_password_btn", QStringLiteral("复制草稿密码"), r.row);
    line->addWidget(r.copy);
    generator->body()->addWidget(r.row);
    // The handler keeps the row's position, not the draft, because the list behind the rows can
    // change between clicks.
    const int index = i;
    connect(r.copy, &QToolButton::clicked, this, [this, index] {
      const QList<GeneratorDraft>& drafts = _services.controller->generatorDrafts();
      // The list may have become shorter since the row was last filled; a click on a row past its
      // end then does nothing.
      if (index < drafts.size()) _copy(drafts[index].generatedPassword, QStringLiteral("草稿密码"));
    });
    _draftRows.append(r);
  }
  column->addWidget(generator);

  // Card 3: the agent-tool server configuration and the lock.
  auto* agent = titledCard(QStringLiteral("AI Agent MCP 零明文接入"),
                           QStringLiteral("将下列配置添加到 Claude Code / Cursor MCP 配置即可直接提供 `holdmere` "
                                          "(`gorv_http_request` 等 4 个零明文工具)"),
                           page, 15);
  agent->setObjectName(QStringLiteral("mcp_card"));
  _mcpText = new PlainLabel(mcpConfigurationText(), agent);
  _mcpText->setObjectName(QStringLiteral("mcp_config_text"));
  _mcpText->setFont(monospaceFont(12.5));
  _mcpText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  agent->body()->addWidget(_mcpText);
  _copyMcp = kitButton(QStringLiteral("复制 MCP JSON"), false, agent);
  _copyMcp->setObjectName(QStringLiteral("copy_mcp_json_btn"));
  _lock = kitButton(QStringLiteral("立即锁定保险库"), false, agent);
  _lock->setObjectName(QStringLiteral("lock_vault_btn"));
  agent->body()->addLayout(buttonRow({_copyMcp, _lock}));
  _dbPath = PlainLabel::muted(QString(), 0, agent);
  QFont small = _dbPath->font();
  // Scales relative to the label's own font, so a 10 point font becomes 9 point and the path stays
  // smaller than the text around it.
  small.setPointSizeF(small.pointSizeF() * 0.9);
  _dbPath->setFont(small);
  _dbPath->setObjectName(QStringLiteral("tools_db_path_text"));
  _dbPath->setWordWrap(true);
  agent->body()->addWidget(_dbPath);
  column->addWidget(agent);
  column->addStretch(1);

  // Runs only now because it touches buttons from all three cards and the draft rows. The two chip
  // icons are not included; they depend on controller state and are set by the _update call at the
  // end.
  _applyIcons();

  VaultController* controller = _services.controller;
  connect(_changePassword, &QPushButton::clicked, this,
          [this] { runGuarded(this, showChangeMasterPasswordSheet(this, _services), ignoreFailure); });
  connect(_copyKit, &QPushButton::clicked, this,
          [this, controller] { _copy(controller->buildEmergencyKitText(), QStringLiteral("急救包信息")); });
  connect(_reset, &QPushButton::clicked, this, [this, controller] {
    // The email and relay address are read at the click, so the sheet opens with the current
    // account and not with the one from when the page was built.
    runGuarded(
        this,
        showResetAccountSheet(this, _services, true, controller->status().email, controller->syncStatus().relayUrl),
        ignoreFailure);
  });
  connect(_length, &QSlider::valueChanged, this, &ToolsView::_updateLength);
  // A failed generation shows nothing and keeps the last password.
  connect(_generateButton, &QPushButton::clicked, this, [this] { runGuarded(this, _generate(), ignoreFailure); });
  connect(_copyGenerated, &QToolButton::clicked, this, [this] {
    // The optional is empty until a first generation succeeds, and dereferencing it then would be
    // undefined behaviour.
    if (_lastPassword) _copy(*_lastPassword, QStringLiteral("生成密码"));
  });
  connect(_copyMcp, &QPushButton::clicked, this, [this] { _copy(mcpConfigurationText(), QStringLiteral("MCP 配置")); });
  connect(_lock, &QPushButton::clicked, this,
          [this, controller] { runGuarded(this, controller->lock(), ignoreFailure); });
  connect(controller, &VaultController::changed, this, &ToolsView::_update);

  // The slider got its value before valueChanged was connected, so the length label is still empty
  // and needs this first call.
  _updateLength();
  _updateGenerated();
  _update();
}

// Asks for the inspector and drafts reload on the first show only; the flag is set before the task
// starts, so hiding and showing the page again does not repeat it. The zero timer lets the show
// event finish before the reload begins, and with the view as its context object it does not fire
// once the view is destroyed.
void ToolsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_reloadRequested) return;
  _reloadRequested = true;
  QTimer::singleShot(0, this,
                     [this] { runGuarded(this, _services.controller->refreshInspectorAndDrafts(), ignoreFailure); });
}

// The pixmaps have their colour painted in and do not follow the palette by themselves, so a
// switch between light and dark has to draw them again.
void ToolsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    _applyIcons();
    _applyChipIcons();
  }
}

void ToolsView::_applyIcons() {
  // Of the widgets used below, _lock is the last one the constructor creates, so once it is set
  // the others and the draft rows exist too.
  if (_lock == nullptr) return;  // a palette change while the view is being built
  const QColor primary = GorvTheme::primaryOf(this);
  const QColor muted = GorvTheme::mutedOf(this);
  _changePassword->setIcon(Icons::icon(IconName::Password, primary));
  _copyKit->setIcon(Icons::icon(IconName::Copy, primary));
  _reset->setIcon(Icons::icon(IconName::Warning, primary));
  _generateButton->setIcon(Icons::icon(IconName::Dice, GorvTheme::colors(GorvTheme::brightnessOf(this)).onPrimary));
  _copyGenerated->setIcon(Icons::icon(IconName::Copy, GorvTheme::toneOf(Tone::Info, this).text));
  _copyMcp->setIcon(Icons::icon(IconName::Copy, primary));
  _lock->setIcon(Icons::icon(IconName::Lock, primary));
  for (const DraftRow& r : _draftRows) {
    r.icon->setPixmap(Icons::pixmap(IconName::History, muted, 20));
    r.copy->setIcon(Icons::icon(IconName::Copy, muted));
  }
}

void ToolsView::_applyChipIcons() {
  if (_keyChipIcon == nullptr) return;  // a palette change while the view is being built
  const int px = 18;
  // Works from the flags _update stored, so a theme change can redraw the chips without asking the
  // controller. A saved key gives the shield in the success colour, otherwise a muted key.
  _keyChipIcon->setPixmap(_keySaved
                              ? Icons::pixmap(IconName::ShieldCheck, GorvTheme::toneOf(Tone::Success, this).text, px)
                              : Icons::pixmap(IconName::Key, GorvTheme::mutedOf(this), px));
  _syncChipIcon->setPixmap(_relaySet ? Icons::pixmap(IconName::Cloud, GorvTheme::primaryOf(this), px)
                                     : Icons::pixmap(IconName::Devices, GorvTheme::mutedOf(this), px));
}

void ToolsView::_update() {
  const VaultController* c = _services.controller;
  const QString dash = QStringLiteral("-");
  // The vault status email comes first, then the one from the sync status; if both are missing or
  // empty the line ends in "-".
  _account->setText(QStringLiteral("当前账号: ") + firstNonEmpty(c->status().email, c->syncStatus().email, dash));
  _keySaved = c->savedSecretKey().has_value() && !c->savedSecretKey()->isEmpty();
  const bool keySaved = _keySaved;
  _keyChip->setText(keySaved ? QStringLiteral("SecretKey 已托管于系统 Keychain")
                             : QStringLiteral("未在本机保存 SecretKey"));
  // An absent relay and an empty one both become "", so either way the chip reads as a local-only
  // vault.
  const QString relay = c->syncStatus().relayUrl.value_or(QString());
  _syncChip->setText(relay.isEmpty() ? QStringLiteral("仅本地保险库") : QStringLiteral("云端同步: ") + relay);
  _relaySet = !relay.isEmpty();
  // Must come after _keySaved and _relaySet are assigned, or the icons would show the previous
  // state beside the new texts.
  _applyChipIcons();
  _dbPath->setText(QStringLiteral("本地数据库: ") + c->status().dbPath);
  _updateDrafts();
}

void ToolsView::_updateLength() {
  _lengthText->setText(QStringLiteral("长度: ") + QString::number(_length->value()) + QStringLiteral(" 位"));
}

void ToolsView::_updateGenerated() {
  // Without a password the whole panel is hidden, its copy button included.
  _generatedPanel->setVisible(_lastPassword.has_value());
  if (!_lastPassword) return;
  _generatedText->setText(*_lastPassword);
}

void ToolsView::_updateDrafts() {
  const QList<GeneratorDraft>& drafts = _services.controller->generatorDrafts();
  const bool any = !drafts.isEmpty();
  _draftDivider->setVisible(any);
  _draftHeading->setVisible(any);
  // The heading counts all drafts, so its number can be higher than the rows below it when there
  // are more drafts than rows.
  _draftHeading->setText(QStringLiteral("最近加密草稿 (") + QString::number(drafts.size()) + QStringLiteral(")"));
  for (int i = 0; i < _draftRows.size(); ++i) {
    const DraftRow& r = _draftRows[i];
    // With two drafts, rows 0 and 1 pass i < 2 and are shown, and later rows are hidden with their
    // old title left in place. The test also guards the index into drafts.
    const bool shown = i < drafts.size();
    r.row->setVisible(shown);
    if (shown) r.title->setText(drafts[i].domain + QStringLiteral(" · ") + drafts[i].sourceDevice);
  }
}

// Reads the settings before the first suspension, so moving the slider while the task runs does
// not affect this password. An exception from the controller leaves at the co_await, before
// _lastPassword is assigned, which is how the earlier password survives a failure. The draft rows
// are not touched here; they follow through changed().
QCoro::Task<> ToolsView::_generate() {
  const int length = _length->value();
  const bool symbols = _symbols->isChecked();
  QString purpose = _purpose->text().trimmed();
  if (purpose.isEmpty()) purpose = QStringLiteral("manual");
  QPointer<ToolsView> self(this);
  VaultController* controller = _services.controller;
  const QString password = co_await controller->generatePassword(purpose, length, symbols);
  // The view can be destroyed while the task is suspended. The QPointer is then null, and the
  // members below must not be touched.
  if (!self) co_return;
  _lastPassword = password;
  _updateGenerated();
}

// The shared way out for the emergency kit, generated password, draft passwords and MCP text: all
// are handed to the controller's copySensitive, and the view does not use the clipboard directly.
// The label names what was copied.
void ToolsView::_copy(const QString& text, const QString& label) {
  runGuarded(this, _services.controller->copySensitive(text, label), ignoreFailure);
}

}  // namespace gorv::app
