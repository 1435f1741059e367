/*
 * Builds the sync and migration page and runs its work: three tabs over a stacked widget, with
 * device sync and pairing, Bitwarden import, and a repositories view that is built on demand.
 * Button clicks start coroutines through _start, which sends a failure to a notice panel or a
 * toast. The controller does the syncing, parsing and importing, and its changed() signal leads
 * back to _update, which copies its state into the widgets. A coroutine can outlive the page, so
 * those that touch members after a co_await check a QPointer to the page first. Long Bitwarden
 * texts enter the field in pieces, and a counter tells a running fill that a newer one has
 * replaced it.
 */
#include "screens/sync/sync_migration_view.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include "screens/picked_file.h"
#include "screens/sync/repositories_tab.h"
#include "state/controller_json.h"
#include "theme/gorv_theme.h"
#include "widgets/busy.h"
#include "widgets/chips.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/qr_code.h"
#include "widgets/segmented.h"
#include "widgets/task_runner.h"
#include "widgets/text_area.h"

namespace gorv::app {

// ---- helpers ---------------------------------------------------------------------

QString pairingQueryEncode(const QString& text) {
  // Works on UTF-8 bytes, not characters, and yields form encoding, where a space becomes "+" and
  // a literal "+" becomes "%2B", so the two stay distinct. For example "a b:é" gives
  // "a+b%3A%C3%A9".
  static const char* const hex = "0123456789ABCDEF";
  QString out;
  for (const char c : text.toUtf8()) {
    // Plain char may be signed; without the cast a byte of 0x80 or above could turn negative and
    // index hex out of range.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.append(QLatin1Char(static_cast<char>(b)));
    } else if (b == ' ') {
      out.append(QLatin1Char('+'));
    } else {
      out.append(QLatin1Char('%'));
      out.append(QLatin1Char(hex[b >> 4]));
      out.append(QLatin1Char(hex[b & 0x0F]));
    }
  }
  return out;
}

QString formatLastSync(std::optional<std::int64_t> unixSeconds) {
  // Absent, zero and negative times all count as never synced, so the epoch is never shown as a
  // date.
  if (!unixSeconds || *unixSeconds <= 0) return QStringLiteral("尚未同步");
  const QDateTime t = QDateTime::fromSecsSinceEpoch(*unixSeconds).toLocalTime();
  // Month and day are unpadded while the clock parts get two digits: 5 March, 9:07:02 local time
  // reads "3/5 09:07:02".
  return QStringLiteral("%1/%2 %3:%4:%5")
      .arg(t.date().month())
      .arg(t.date().day())
      .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
      .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(t.time().second(), 2, 10, QLatin1Char('0'));
}

namespace {

QScrollArea* scrollPanel(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  // Lets the content follow the viewport's width instead of keeping its own size. The scroll area
  // takes ownership of content, which is why the build methods can return a page without a parent.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  return scroll;
}

QString textOf(const nlohmann::json& map, const char* key) {
  // A missing key and a value that is not a string both give an empty text; calling get on a
  // number or null would throw instead.
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// The demo export, compact and in the documented key order.
QString demoBitwardenJson() {
  using nlohmann::ordered_json;
  // ordered_json writes keys in the order they are inserted, where plain json would sort them, so
  // the order of the assignments below is the order in the text.
  const char* email = "dev.ops@example.com";
  ordered_json login = ordered_json::object();
  login["username"] = email;
  login["password"] = "Moving-Along-Notebooks#58134";
  ordered_json uri = ordered_json::object();
  uri["uri"] = "https://vercel.com/dashboard";
  uri["match"] = 0;
  login["uris"] = ordered_json::array({uri});
  login["totp"] = "otpauth://totp/Vercel:dev.ops%40example.com?secret=QRKKN4BHKB8RIFAB&issuer=Vercel";
  ordered_json vercel = ordered_json::object();
  vercel["type"] = 1;
  vercel["name"] = "Vercel Dashboard";
  // Must equal the id given to the folder below, as this is the only tie between the item and its
  // folder.
  vercel["folderId"] = "f_prod";
  vercel["favorite"] = true;
  vercel["login"] = login;
  ordered_json note = ordered_json::object();
  note["type"] = 2;
  note["name"] = "Bitwarden 紧急恢复备忘";
  note["notes"] = "已无损迁移自 Bitwarden 备份";
  ordered_json folder = ordered_json::object();
  folder["id"] = "f_prod";
  folder["name"] = "Production";
  ordered_json root = ordered_json::object();
  root["encrypted"] = false;
  root["folders"] = ordered_json::array({folder});
  root["items"] = ordered_json::array({vercel, note});
  return QString::fromStdString(root.dump());
}

}  // namespace

// The sync button: its icon, or a small spinner in the icon's place while a
// round runs, beside its text.
class SyncNowButton : public QPushButton {
 public:
  // The icon size is set before setSyncing runs, because both the blank icon and the spinner's
  // position are worked out from it.
  explicit SyncNowButton(QWidget* parent) : QPushButton(parent), _spinner(new Spinner(16, this)) {
    setProperty("gorvButton", QStringLiteral("primary"));
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(18, 18));
    _spinner->hide();
    setSyncing(false);
  }

  void setSyncing(bool syncing) {
    // Set first because _applyIcon reads it. The new text also has to be in place before
    // _placeSpinner, which measures it.
    _syncing = syncing;
    const QString text = syncing ? QStringLiteral("正在同步...") : QStringLiteral("立即零知识同步");
    setText(text);
    setAccessibleName(text);
    // Disabled for the length of a round, so a second click cannot start another one from here.
    setEnabled(!syncing);
    _applyIcon();
    _spinner->setVisible(syncing);
    _placeSpinner();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QPushButton::resizeEvent(event);
    _placeSpinner();
  }
  void changeEvent(QEvent* event) override {
    QPushButton::changeEvent(event);
    // The icon is drawn in a theme colour, so it has to be made again when the palette or style
    // changes. During a round this just sets the blank icon again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _applyIcon();
  }

 private:
  void _applyIcon() {
    if (_syncing) {
      // A blank icon keeps the text where it was; the spinner covers its place.
      QPixmap blank(iconSize());
      blank.fill(Qt::transparent);
      setIcon(QIcon(blank));
    } else {
      setIcon(Icons::icon(IconName::Sync, GorvTheme::colors(GorvTheme::brightnessOf(this)).onPrimary));
    }
  }
  void _placeSpinner() {
    // Works out where the centred icon and text begin, then centres the spinner on the icon's
    // place. With a button 200 wide, text 100 wide and an 18 wide icon, the content is 122 and
    // starts at 39; a 16 wide spinner then sits at x = 40. A button narrower than its content
    // starts at 0.
    const QFontMetrics metrics(font());
    const int content = iconSize().width() + 4 + metrics.horizontalAdvance(text());
    const int x = std::max(0, (width() - content) / 2);
    const QSize s = _spinner->sizeHint();
    _spinner->move(x + (iconSize().width() - s.width()) / 2, (height() - s.height()) / 2);
    _spinner->resize(s);
  }

  Spinner* _spinner;
  bool _syncing = false;
};

// ---- the page ----------------------------------------------------------------------

SyncMigrationView::SyncMigrationView(AppServices services, QWidget* parent)
    : QWidget(parent), _services(services), _controller(services.controller) {
  setObjectName(QStringLiteral("sync_migration_view"));
  // A lister passed in with the services is only borrowed; otherwise the page makes one and keeps
  // it in _ownInterfaces. The rest of the code uses _interfaces in both cases.
  if (_services.interfaces != nullptr) {
    _interfaces = _services.interfaces;
  } else {
    _ownInterfaces = makeQtNetworkInterfaceLister();
    _interfaces = _ownInterfaces.get();
  }

  // The tabs keep the page margin; the panels below scroll under their own
  // margin so that the scroll bar stays at the window's edge.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kPageMargin, 0, 0);
  column->setSpacing(14);
  _tabs = new SegmentedControl({QStringLiteral("多端同步"), QStringLiteral("Bitwarden 迁移"), QStringLiteral("Git / 分享")},
                               this);
  _tabs->setObjectName(QStringLiteral("sync_tabs"));
  _tabs->setMaximumWidth(520);
  auto* tabsRow = new QHBoxLayout;
  tabsRow->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
  tabsRow->addWidget(_tabs);
  tabsRow->addStretch(1);
  column->addLayout(tabsRow);
  _stack = new QStackedWidget(this);
  column->addWidget(_stack, 1);
  // The order in which pages are added must match the tab labels, since selectTab uses one index
  // for both. The third page is only an empty host until its tab is selected.
  _stack->addWidget(scrollPanel(_buildSyncPanel(), _stack));
  _stack->addWidget(scrollPanel(_buildBitwardenPanel(), _stack));
  auto* reposPage = new QWidget(_stack);
  _reposHost = new QVBoxLayout(reposPage);
  _reposHost->setContentsMargins(0, 0, 0, 0);
  _stack->addWidget(reposPage);
  connect(_tabs, &SegmentedControl::currentChanged, this, &SyncMigrationView::selectTab);

  // Needs the field made by _buildSyncPanel, so it comes after the panels. A stored address that
  // is empty counts as none and gives way to the hosted relay.
  const auto& stored = _controller->syncStatus().relayUrl;
  _relay->setText(stored && !stored->isEmpty() ? *stored : _controller->hostedRelayUrl());
  // Connected only once all panels exist, because _update writes to widgets of both. The direct
  // call after it fills them for the first time, without waiting for a change.
  connect(_controller, &VaultController::changed, this, &SyncMigrationView::_update);
  _update();
}

SyncMigrationView::~SyncMigrationView() = default;

void SyncMigrationView::selectTab(int tab) {
  // An index outside the three tabs is ignored and leaves the current tab as it is.
  if (tab < 0 || tab > 2) return;
  _tab = tab;
  _tabs->setCurrentIndex(tab);
  // The repositories tab starts from its initial state each time it is shown.
  if (_repos != nullptr) {
    _reposHost->removeWidget(_repos);
    delete _repos;
  }
  // Selecting this tab while it is already shown also replaces the view, so anything typed there
  // is dropped.
  if (tab == 2) {
    _repos = new ReposShareView(_services, _stack->widget(2));
    _reposHost->addWidget(_repos);
  }
  _stack->setCurrentIndex(tab);
}

QWidget* SyncMigrationView::_buildSyncPanel() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kPageMargin, 0, kPageMargin, kPageMargin);
  column->setSpacing(14);
  const QString hosted = _controller->hostedRelayUrl();

  auto* sync = titledCard(QStringLiteral("零知识端到端多端同步 (macOS / iOS / Android / Windows)"),
                          QStringLiteral("默认官方中继 ") + hosted +
                              QStringLiteral("（也可切换自建 holdmere-relay 或局域网 holdmered --lan），仅存储 XChaCha20 "
                                             "密文信封与盲化游标，无任何主密码或 SecretKey。"),
                          page);
  _relay = new TextField(QStringLiteral("同步中继服务地址 (Relay URL)"), hosted, sync);
  _relay->edit()->setObjectName(QStringLiteral("sync_relay_field"));
  sync->body()->addWidget(_relay);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* hostedButton = kitButton(QStringLiteral("使用官方云中继"), false, sync);
  hostedButton->setObjectName(QStringLiteral("sync_use_hosted_btn"));
  auto* lanButton = kitButton(QStringLiteral("使用本机局域网 IP"), false, sync);
  lanButton->setObjectName(QStringLiteral("sync_use_lan_btn"));
  _syncButton = new SyncNowButton(sync);
  _syncButton->setObjectName(QStringLiteral("sync_now_btn"));
  buttons->addWidget(hostedButton);
  buttons->addWidget(lanButton);
  buttons->addWidget(_syncButton);
  buttons->addStretch(1);
  sync->body()->addLayout(buttons);
  // Only fills the field; the address is used when a sync or a pairing link is started.
  connect(hostedButton, &QPushButton::clicked, this, [this] { _relay->setText(_controller->hostedRelayUrl()); });
  connect(lanButton, &QPushButton::clicked, this, &SyncMigrationView::_detectLanIp);
  // No panel is passed, so an exception that escapes the task is shown as a toast. Errors of the
  // round itself reach _syncError through _update.
  connect(_syncButton, &QPushButton::clicked, this, [this] { _start(_syncNow(), nullptr); });

  auto* chipRow = new QWidget(sync);
  auto* chips = new FlowLayout(chipRow, 8, 8);
  chips->setContentsMargins(0, 0, 0, 0);
  // The pills start without text; _update writes all four from the sync status.
  const auto pill = [&](const char* name) {
    auto* p = new Pill({}, std::nullopt, chipRow);
    p->setObjectName(QString::fromLatin1(name));
    chips->addWidget(p);
    return p;
  };
  _accountChip = pill("sync_account_chip");
  _cursorChip = pill("sync_cursor_chip");
  _dirtyChip = pill("sync_dirty_chip");
  _lastSyncChip = pill("sync_last_chip");
  sync->body()->addWidget(chipRow);

  _syncError = new NoticePanel(Tone::Error, IconName::Error, sync);
  _syncError->setObjectName(QStringLiteral("sync_error"));
  sync->body()->addWidget(_syncError);
  column->addWidget(sync);

  auto* pairing = titledCard(QStringLiteral("配对新设备 (扫码同步加入)"),
                             QStringLiteral("配对二维码包含同步服务地址、邮箱及 #SecretKey 片段（# 后不会发送给服务器）；默认通过 ") +
                                 hosted + QStringLiteral(" 跨网直连，也支持局域网 holdmered --lan。"),
                             page);
  _pairingKey = new SecretField(QStringLiteral("当前设备未记住 SecretKey，请粘贴 GR1-..."), {}, pairing);
  _pairingKey->edit()->setObjectName(QStringLiteral("sync_pairing_secret_field"));
  pairing->body()->addWidget(_pairingKey);
  auto* generate = kitButton(QStringLiteral("生成新设备配对二维码"), true, pairing);
  generate->setObjectName(QStringLiteral("sync_pairing_btn"));
  pairing->body()->addWidget(generate, 0, Qt::AlignLeft);
  connect(generate, &QPushButton::clicked, this, [this] { _start(_generatePairingQr(), nullptr); });

  _pairingResult = new QWidget(pairing);
  auto* result = new QVBoxLayout(_pairingResult);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(8);
  _qr = new QrCodeView(210, _pairingResult);
  _qr->setObjectName(QStringLiteral("sync_pairing_qr"));
  result->addWidget(_qr, 0, Qt::AlignLeft);
  auto* copy = textButton(QStringLiteral("复制加密配对链接 (30s 清空剪贴板)"), _pairingResult);
  copy->setObjectName(QStringLiteral("sync_pairing_copy_btn"));
  result->addWidget(copy, 0, Qt::AlignLeft);
  connect(copy, &QPushButton::clicked, this, [this] {
    // Copies the link kept with the drawn QR code, not one built from the current relay field, so
    // both stay the same even if the field was edited since.
    if (_pairingLink) _start(_controller->copySensitive(*_pairingLink, QStringLiteral("设备配对链接")), nullptr);
  });
  _pairingResult->hide();
  pairing->body()->addWidget(_pairingResult);
  column->addWidget(pairing);
  column->addStretch(1);
  return page;
}

QWidget* SyncMigrationView::_buildBitwardenPanel() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kPageMargin, 0, kPageMargin, kPageMargin);
  column->setSpacing(14);
  auto* card = titledCard(QStringLiteral("Bitwarden 一键无损迁移（含登录账密、2FA、笔记、SSH 密钥与文件夹）"),
                          QStringLiteral("支持未加密 JSON、密码保护的加密 JSON 与 CSV 导出；所有解析与加密均在本机核心库离线完成，"
                                         "明文不会离开本机。"),
                          page);
  auto* body = card->body();
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* pick = kitButton(QStringLiteral("选择 Bitwarden 文件 (.json / .csv)"), false, card);
  pick->setObjectName(QStringLiteral("bw_pick_file_btn"));
  auto* demo = kitButton(QStringLiteral("填入演示 Bitwarden JSON"), false, card);
  demo->setObjectName(QStringLiteral("bw_demo_btn"));
  top->addWidget(pick);
  top->addWidget(demo);
  top->addStretch(1);
  body->addLayout(top);
  connect(pick, &QPushButton::clicked, this, [this] { _start(_pickBitwardenFile(), _bwError); });
  connect(demo, &QPushButton::clicked, this, &SyncMigrationView::_fillDemoBitwarden);

  _bwContent = new TextArea(QStringLiteral("或者粘贴 Bitwarden JSON / CSV 内容"), {}, 5, card);
  _bwContent->edit()->setObjectName(QStringLiteral("bw_content_field"));
  body->addWidget(_bwContent);
  connect(_bwContent, &TextArea::textChanged, this, [this](const QString& text) {
    // Text made only of white space counts as empty and leaves both buttons disabled.
    _bwHasContent = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
    _updateBitwardenButtons();
  });
  _bwPassword = new SecretField(QStringLiteral("Bitwarden 导出密码（仅加密 JSON 需要）"), {}, card);
  _bwPassword->edit()->setObjectName(QStringLiteral("bw_password_field"));
  body->addWidget(_bwPassword);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  _bwPreviewButton = kitButton(QStringLiteral("解析预览"), false, card);
  _bwPreviewButton->setObjectName(QStringLiteral("bw_preview_btn"));
  _bwImportButton = new BusyButton(QStringLiteral("开始加密迁移到 Holdmere"), true, card);
  _bwImportButton->setObjectName(QStringLiteral("bw_import_btn"));
  actions->addWidget(_bwPreviewButton);
  actions->addWidget(_bwImportButton);
  actions->addStretch(1);
  body->addLayout(actions);
  connect(_bwPreviewButton, &QPushButton::clicked, this, [this] { _start(_runBitwarden(false), _bwError); });
  connect(_bwImportButton, &QPushButton::clicked, this, [this] { _start(_runBitwarden(true), _bwError); });

  _bwError = new NoticePanel(Tone::Error, IconName::Error, card);
  _bwError->setObjectName(QStringLiteral("bw_error"));
  body->addWidget(_bwError);
  _bwNeedsPassword = new NoticePanel(Tone::Warning, IconName::Lock, card);
  _bwNeedsPassword->setObjectName(QStringLiteral("bw_needs_password"));
  body->addWidget(_bwNeedsPassword);
  _bwSummary = new NoticePanel(Tone::Success, IconName::Check, card);
  _bwSummary->setObjectName(QStringLiteral("bw_preview_summary"));
  body->addWidget(_bwSummary);
  column->addWidget(card);
  column->addStretch(1);
  // Sets the buttons' first state, since no text change has been reported yet. It must follow the
  // creation of both buttons.
  _updateBitwardenButtons();
  return page;
}

// ---- state into widgets ----------------------------------------------------------

void SyncMigrationView::_update() {
  const SyncStatusInfo& sync = _controller->syncStatus();
  // Refilled only while empty and not being typed into: a notification must
  // never overwrite what the user is entering.
  if (_relay->text().isEmpty() && !_relay->edit()->hasFocus() && sync.relayUrl && !sync.relayUrl->isEmpty()) {
    _relay->setText(*sync.relayUrl);
  }
  _syncButton->setSyncing(_controller->syncing());
  // The email from the sync status wins, then the account's own; with neither, the chip shows "-".
  const std::optional<QString> email = sync.email ? sync.email : _controller->status().email;
  _accountChip->setText(QStringLiteral("账户: ") + email.value_or(QStringLiteral("-")));
  _cursorChip->setText(QStringLiteral("同步游标: #") + QString::number(sync.cursor));
  _dirtyChip->setText(QStringLiteral("待推送变更: ") + QString::number(sync.dirtyCount));
  _lastSyncChip->setText(QStringLiteral("上次同步: ") + formatLastSync(sync.lastSyncAt));
  // With no error this sets an empty text, which removes the message of an earlier round.
  _syncError->setText(_controller->syncError().value_or(QString()));

  const auto known = [](const std::optional<QString>& key) { return key && !key->isEmpty(); };
  // The field is only needed when the controller holds neither a saved nor a newly made key; an
  // empty key counts as none.
  _pairingKey->setVisible(!known(_controller->savedSecretKey()) && !known(_controller->newSecretKey()));
  // The import button's busy state comes from the controller, so it has to follow each
  // notification as well as each text change.
  _updateBitwardenButtons();
}

void SyncMigrationView::_updateBitwardenButtons() {
  // Half a file is no export: both buttons wait for the whole of it.
  const bool hasContent = _bwHasContent && !_bwFillRunning;
  _bwPreviewButton->setEnabled(hasContent);
  _bwImportButton->setBusy(_controller->busy());
  _bwImportButton->setAllowed(hasContent);
}

void SyncMigrationView::_showPreview() {
  // Exactly one of three states is shown: no preview empties both panels, a locked export fills
  // only the warning, and a readable one fills only the summary. Each branch therefore also clears
  // what the others may have left.
  if (!_bwPreview) {
    _bwNeedsPassword->setText({});
    _bwSummary->setText({});
    return;
  }
  const BitwardenPreview& p = *_bwPreview;
  if (p.needsPassword) {
    _bwNeedsPassword->setText(QStringLiteral("检测到受密码保护的 Bitwarden 加密备份，请在上方填写导出密码后点击「解析预览」或直接导入。"));
    _bwSummary->setText({});
    return;
  }
  _bwNeedsPassword->setText({});
  _bwSummary->setText(QStringLiteral("格式: ") + p.format + QStringLiteral(" · 共 ") + QString::number(p.totalItems) +
                      QStringLiteral(" 条（网页登录 ") + QString::number(p.loginCount) + QStringLiteral(" · 含 2FA ") +
                      QString::number(p.totpCount) + QStringLiteral(" · 安全笔记 ") + QString::number(p.noteCount) +
                      QStringLiteral(" · SSH ") + QString::number(p.sshCount) + QStringLiteral("）"));
}

void SyncMigrationView::_start(QCoro::Task<> task, NoticePanel* errorBox) {
  // The panel may be gone by the time the task fails. The QPointer then reads as null, and the
  // failure goes to a toast just as if no panel had been given.
  QPointer<NoticePanel> box(errorBox);
  runGuarded(this, std::move(task), [this, box](const QString& failure) {
    if (box != nullptr) {
      box->setText(failure);
    } else {
      _controller->showToast(failure);
    }
  });
}

// ---- sync panel --------------------------------------------------------------------

void SyncMigrationView::_detectLanIp() {
  QList<QHostAddress> addresses;
  try {
    addresses = _interfaces->addresses();
  } catch (const std::exception&) {
    _controller->showToast(QStringLiteral("无法枚举网卡，请手动输入 http://<主机IP>:4789"));
    return;
  }
  for (const QHostAddress& address : addresses) {
    // The first address that passes wins, in the order the lister returns them. Given a loopback,
    // a link-local and then an ordinary IPv4 address, the third one is used; IPv6 addresses are
    // skipped.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) continue;
    const QString text = address.toString();
    // The 169.254 range is link-local: a host gives itself such an address when it was assigned
    // none, so it is a poor one to offer other devices.
    if (text.startsWith(QStringLiteral("169.254."))) continue;
    _relay->setText(QStringLiteral("http://") + text + QLatin1Char(':') + QString::number(kLanRelayPort));
    return;
  }
  _controller->showToast(QStringLiteral("未检测到局域网 IPv4，请手动输入主机 IP"));
}

QCoro::Task<> SyncMigrationView::_syncNow() {
  // The controller reports the round through syncing and syncError.
  const QString relay = _relay->text();
  // The address is held in a local, so editing the field during the round does not change what
  // this task passes on.
  co_await _controller->syncNow(relay);
}

QCoro::Task<> SyncMigrationView::_generatePairingQr() {
  QPointer<SyncMigrationView> self(this);
  const QString relay = _relay->text().trimmed();
  if (relay.isEmpty()) {
    _controller->showToast(QStringLiteral("请先填写同步服务地址（推荐官方中继 ") + _controller->hostedRelayUrl() +
                           QStringLiteral("）"));
    co_return;
  }
  // Read before the first co_await, so the link is built from what was in the form at the click.
  const QString typedKey = _pairingKey->text().trimmed();
  std::optional<QString> link;
  // A build or check the core refuses (a typed key that is not a secret key)
  // gives no link; the previous one stays shown.
  try {
    link = co_await _controller->buildSyncPairingUri(relay);
  } catch (const std::exception&) {
    link.reset();
  }
  if (!self) co_return;
  // The typed key is only a fallback for when the controller could not build a link itself.
  if (!link && !typedKey.isEmpty()) {
    const std::optional<QString> email = _controller->status().email;
    // Relay and email are encoded because a "&" or "#" inside them would end the value early. The
    // key goes after the "#", in the fragment, as it was typed.
    const QString candidate = QStringLiteral("holdmeresync://pair?relay=") + pairingQueryEncode(relay) +
                              QStringLiteral("&email=") + pairingQueryEncode(email.value_or(QString())) +
                              QLatin1Char('#') + typedKey;
    try {
      const nlohmann::json checked = co_await _controller->parseSyncPairingUri(candidate);
      if (!self) co_return;
      // Rebuilt from the parsed fields, so the link carries the values the core read and not the
      // raw input.
      link = QStringLiteral("holdmeresync://pair?relay=") + pairingQueryEncode(textOf(checked, "relay_url")) +
             QStringLiteral("&email=") + pairingQueryEncode(textOf(checked, "email")) + QLatin1Char('#') +
             textOf(checked, "secret_key");
    } catch (const std::exception&) {
      link.reset();
    }
    // Needed again here because the catch above is also reached after a suspension, when the page
    // may be gone.
    if (!self) co_return;
  }
  if (!link) {
    _controller->showToast(QStringLiteral("请在下方输入本账号 SecretKey (GR1-...) 生成配对码"));
    co_return;
  }
  // Only a link the QR painter can draw replaces the shown one.
  if (encodeQr(*link).size == 0) co_return;
  _qr->setText(*link);
  // Changed together with the code above, so the copy button hands out the link that is on screen.
  _pairingLink = link;
  _pairingResult->show();
}

// ---- Bitwarden panel ---------------------------------------------------------------

QString SyncMigrationView::_bitwardenPassword() const {
  const QString password = _bwPassword->text();
  // A password of only white space is treated as none. Any other is passed on untrimmed, as spaces
  // at its ends may belong to it.
  return password.trimmed().isEmpty() ? QString() : password;
}

// A preview clears the last one first; an import keeps it on screen until its
// own result replaces it, and empties the form once it has succeeded.
QCoro::Task<> SyncMigrationView::_runBitwarden(bool import) {
  QPointer<SyncMigrationView> self(this);
  _bwError->setText({});
  if (!import) {
    _bwPreview.reset();
    _showPreview();
  }
  const QString content = _bwContent->text();
  const QString password = _bitwardenPassword();
  // Holding the exception lets success and failure meet at the one check of self below, before any
  // member is touched.
  std::exception_ptr failure;
  BitwardenPreview preview;
  try {
    if (import) {
      preview = co_await _controller->importBitwarden(content, password);
    } else {
      preview = co_await _controller->previewBitwarden(content, password);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _bwError->setText(failureText(failure));
    co_return;
  }
  // Reached only on success. After a failed preview the old result is already cleared, while a
  // failed import leaves the earlier preview and the form as they were.
  _bwPreview = preview;
  _showPreview();
  if (import) {
    // Emptying the field does not reset _bwPreview, so the summary of the import stays visible.
    _bwContent->setText({});
    _bwPassword->setText({});
  }
}

QCoro::Task<> SyncMigrationView::_pickBitwardenFile() {
  QPointer<SyncMigrationView> self(this);
  _bwError->setText({});
  std::exception_ptr failure;
  std::optional<QString> path;
  QString text;
  // Built before the co_await: g++ 12 cannot keep a braced list alive across it.
  QStringList extensions;
  extensions << QStringLiteral("json") << QStringLiteral("csv");
  const QString title = QStringLiteral("选择 Bitwarden 文件");
  const QString filterLabel = QStringLiteral("Bitwarden 导出文件");
  try {
    // Thrown inside the try so that a missing picker is reported in the panel like any other
    // failure.
    if (_services.filePicker == nullptr) throw PickedFileError(QStringLiteral("文件选择器不可用"));
    path = co_await _services.filePicker->pickFile(this, title, filterLabel, extensions);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // No path and no failure means the dialog was cancelled; the field and the last preview stay.
  if (!failure && !path) co_return;
  if (!failure) {
    try {
      text = readPickedTextFile(*path);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    _bwError->setText(failureText(failure));
    co_return;
  }
  // The number the fill below is about to take: with _bwFilling at 4, this is 5, and the fill
  // raises the counter to 5 as it starts. If another pick or the demo raises it to 6 meanwhile,
  // the check afterwards fails and this task previews nothing.
  const int fill = _bwFilling + 1;
  co_await _fillBitwardenContent(std::move(text));
  // Another file picked meanwhile has the field now, and previews itself.
  if (!self || _bwFilling != fill) co_return;
  co_await _runBitwarden(false);
}

QCoro::Task<> SyncMigrationView::_fillBitwardenContent(QString text) {
  // Set whole, a multi-megabyte export took the field the better part of a
  // second to take in; a piece of this size takes a few milliseconds.
  QPointer<SyncMigrationView> self(this);
  // Taking a new number makes any fill still running stop after its current pause.
  const int fill = ++_bwFilling;
  if (text.size() <= kContentPiece) {
    // Flag and read-only state may be left from a fill this one replaces. The flag must be cleared
    // before setText, whose change signal updates the buttons.
    _bwFillRunning = false;
    _bwContent->edit()->setReadOnly(false);
    _bwContent->setText(text);
    co_return;
  }
  QPlainTextEdit* edit = _bwContent->edit();
  // Nothing typed can land between two pieces, and the buttons wait.
  _bwFillRunning = true;
  edit->setReadOnly(true);
  // Reports an empty text once, so _bwHasContent is false while the pieces go in.
  _bwContent->setText({});
  for (qsizetype at = 0; at < text.size();) {
    // A piece can grow past kContentPiece. If its last character is "\r" and "\n" follows, it
    // takes one more, and the next piece starts after the pair.
    qsizetype upTo = std::min(text.size(), at + kContentPiece);
    // Never between the halves of a "\r\n" or of a surrogate pair: the field
    // reads a line break split in two as two breaks.
    while (upTo < text.size() && (text.at(upTo - 1) == u'\r' || text.at(upTo - 1).isHighSurrogate())) ++upTo;
    {
      // Holds back the field's textChanged for this piece; otherwise each piece would have the
      // whole text so far scanned again by the handler.
      const QSignalBlocker quiet(edit);
      QTextCursor end(edit->document());
      end.movePosition(QTextCursor::End);
      end.insertText(text.mid(at, upTo - at));
    }
    at = upTo;
    if (at < text.size()) {
      // Returns to the event loop so that the window can paint and take input. The page may be
      // destroyed or another fill started here, hence the check. A replaced fill leaves the flags
      // alone, as they now belong to the newer one.
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      if (!self || _bwFilling != fill) co_return;
    }
  }
  // The insertions carried the field's cursor along to the end; this brings the view back to the
  // start of the file.
  edit->moveCursor(QTextCursor::Start);
  edit->setReadOnly(false);
  // Cleared before the signal below, because its handler updates the buttons and would otherwise
  // keep them disabled.
  _bwFillRunning = false;
  // The one change the field reports for the whole file.
  emit edit->textChanged();
}

void SyncMigrationView::_fillDemoBitwarden() {
  ++_bwFilling;  // ends a file still going in
  _bwFillRunning = false;
  // A fill stopped by the new count returns without undoing its own read-only state, so that is
  // done here.
  _bwContent->edit()->setReadOnly(false);
  _bwContent->setText(demoBitwardenJson());
  _start(_runBitwarden(false), _bwError);
}

}  // namespace gorv::app
