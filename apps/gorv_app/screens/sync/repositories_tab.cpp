#include "screens/sync/repositories_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <string>
#include <utility>

#include "state/controller_json.h"
#include "state/relay_http.h"
#include "widgets/chips.h"
#include "widgets/fields.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/segmented.h"
#include "widgets/task_runner.h"
#include "widgets/text_area.h"

namespace gorv::app {

namespace {

const QStringList kEnvironments = {QStringLiteral("dev"), QStringLiteral("staging"), QStringLiteral("prod")};

// Keys are made-up placeholders with the providers' real prefixes, so the
// import recognises them as API keys.
const char* const kSampleEnv =
    "# 自动识别高敏密钥与普通配置\n"
    "OPENAI_API_KEY=sk-proj-mockup-tag-413052\n"
    "STRIPE_SECRET_KEY=sk_test_filler_73xyz\n"
    "DATABASE_URL=postgres://dev:vomk@127.0.0.1:5432/app\n"
    "LOG_LEVEL=debug\n"
    "APP_PORT=8080\n";

// The value of key as a message shows it (a missing key reads as null).
QString field(const nlohmann::json& map, const char* key) {
  const auto it = map.find(key);
  return jsonText(it == map.end() ? nlohmann::json() : *it);
}

QString textOr(const nlohmann::json& map, const char* key, const QString& fallback = {}) {
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : fallback;
}

QStringList textList(const nlohmann::json& map, const char* key) {
  QStringList out;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_array()) return out;
  for (const auto& v : *it) out.append(jsonText(v));
  return out;
}

QFrame* tonePanel(Tone tone, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setProperty("gorvTone", QString::fromLatin1(GorvTheme::toneKey(tone)));
  return panel;
}

// A wrapping row of read-only pills, rebuilt only when its texts change.
class PillRow : public QWidget {
 public:
  explicit PillRow(QWidget* parent) : QWidget(parent), _flow(new FlowLayout(this, 6, 6)) {
    _flow->setContentsMargins(0, 0, 0, 0);
    hide();
  }
  void setTexts(const QStringList& texts) {
    if (texts == _texts) return;
    _texts = texts;
    while (QLayoutItem* item = _flow->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const QString& text : texts) _flow->addWidget(new Pill(text, std::nullopt, this));
    setVisible(!texts.isEmpty());
  }

 private:
  FlowLayout* _flow;
  QStringList _texts;
};

// A wrapping line in the weight of the fields' labels.
PlainLabel* strongLine(const QString& text, QWidget* parent) {
  auto* label = PlainLabel::strong(text, parent);
  label->setWordWrap(true);
  return label;
}

// Puts a keyed row at `index` of its list unless it stands there already, so
// that a row in place is never taken out (its focus and selection stay).
void placeRow(QVBoxLayout* list, QWidget* row, qsizetype index) {
  if (list->indexOf(row) == index) return;
  list->removeWidget(row);
  list->insertWidget(static_cast<int>(index), row);
}

// Drops the rows whose key `keep` no longer lists. Later, not at once: the
// click that led here may come from a button inside one of them.
template <typename Row, typename Keep>
void dropRows(QVBoxLayout* list, QHash<QString, Row*>& rows, Keep keep) {
  for (auto it = rows.begin(); it != rows.end();) {
    if (keep(it.key())) {
      ++it;
      continue;
    }
    list->removeWidget(it.value());
    it.value()->deleteLater();
    it = rows.erase(it);
  }
}

// Relay failures carry the controller's "Exception: " word; the tab drops it.
QString relayFailure(const std::exception_ptr& e) { return relay::withoutFirstException(failureText(e)); }

}  // namespace

// ---- one inbox entry -----------------------------------------------------------

class ReposShareView::InboxEntry : public QFrame {
 public:
  InboxEntry(const QString& shareId, QWidget* parent) : QFrame(parent) {
    setProperty("gorvCard", true);
    setObjectName(QStringLiteral("inbox_entry_") + shareId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    header = strongLine({}, this);
    column->addWidget(header);
    detail = PlainLabel::muted({}, 0, this);
    detail->setWordWrap(true);
    column->addWidget(detail);
    chips = new PillRow(this);
    column->addWidget(chips);
    warning = new NoticePanel(Tone::Warning, IconName::Warning, this);
    column->addWidget(warning);
    accept = kitButton(QStringLiteral("接收导入到 SharedIn"), true, this);
    accept->setObjectName(QStringLiteral("accept_inbox_btn_") + shareId);
    reject = kitButton(QStringLiteral("拒绝"), false, this);
    reject->setObjectName(QStringLiteral("reject_inbox_btn_") + shareId);
    column->addLayout(buttonRow({accept, reject}));
  }

  void showPreview(const nlohmann::json& preview) {
    entry = preview;
    header->setText(QStringLiteral("来自 ") + field(preview, "sender_email") + QStringLiteral(" · ") +
                    field(preview, "repo_id"));
    const QStringList hosts = textList(preview, "allowed_hosts");
    detail->setText(QStringLiteral("标题: ") + field(preview, "title") + QStringLiteral(" · 共 ") +
                    field(preview, "item_count") + QStringLiteral(" 项 · 允许主机: ") +
                    (hosts.isEmpty() ? QStringLiteral("无外部主机") : hosts.join(QStringLiteral(", "))));
    chips->setTexts(textList(preview, "env_vars"));
    const auto conflict = preview.find("has_higher_trust_conflict");
    const bool higherTrust = conflict != preview.end() && conflict->is_boolean() && conflict->get<bool>();
    const auto warn = preview.find("warning");
    warning->setText(higherTrust && warn != preview.end() && !warn->is_null() ? jsonText(*warn) : QString());
    if (higherTrust != conflictBorder) {
      conflictBorder = higherTrust;
      setProperty("gorvWarningBorder", higherTrust);
      setStyleSheet(higherTrust ? QStringLiteral("QFrame#%1 { border: 2px solid %2; }")
                                      .arg(objectName(), GorvTheme::toneOf(Tone::Warning, this).text.name())
                                : QString());
    }
  }

  void setPending(bool pending) {
    accept->setEnabled(!pending);
    reject->setEnabled(!pending);
  }

  nlohmann::json entry;
  PlainLabel* header;
  PlainLabel* detail;
  PillRow* chips;
  NoticePanel* warning;
  QPushButton* accept;
  QPushButton* reject;
  bool conflictBorder = false;
};

// ---- one repository group ------------------------------------------------------

class ReposShareView::RepoGroup : public QFrame {
 public:
  RepoGroup(const QString& repoId, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("repo_group_") + repoId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    auto* name = strongLine(repoId, this);
    row->addWidget(name, 1);
    share = kitButton(QStringLiteral("一键分享此仓库"), false, this);
    row->addWidget(share);
    column->addLayout(row);
    chips = new PillRow(this);
    column->addWidget(chips);
  }

  QPushButton* share;
  PillRow* chips;
};

// ---- the tab ---------------------------------------------------------------------

ReposShareView::ReposShareView(AppServices services, QWidget* parent)
    : QWidget(parent), _services(services), _controller(services.controller) {
  setObjectName(QStringLiteral("repos_share_view"));
  _build();
  connect(_controller, &VaultController::changed, this, &ReposShareView::_update);
  _update();
}

ReposShareView::~ReposShareView() = default;

void ReposShareView::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("repos_share_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(kPageMargin, 0, kPageMargin, kPageMargin);
  column->setSpacing(14);

  _error = new NoticePanel(Tone::Error, IconName::Error, page);
  _error->setObjectName(QStringLiteral("repos_share_error"));
  column->addWidget(_error);
  column->addWidget(_buildDirectSendCard());
  column->addWidget(_buildInboxCard());
  column->addWidget(_buildBindingsCard());
  column->addWidget(_buildEnvImportCard());
  column->addWidget(_buildSharePackageCard());
  column->addStretch(1);
  scroll->setWidget(page);
}

QWidget* ReposShareView::_buildDirectSendCard() {
  auto* card = titledCard(QStringLiteral("在线账号直发（端到端加密 X25519 + Ed25519）"),
                          QStringLiteral("输入对方 Holdmere 注册邮箱即可直发项目密钥；中继仅存储对方公钥加密后的密文，任何时候无法解密"),
                          this);
  auto* body = card->body();
  _noRelayHint = new NoticePanel(Tone::Warning, IconName::CloudOff, card);
  _noRelayHint->setObjectName(QStringLiteral("direct_send_no_relay_hint"));
  body->insertWidget(2, _noRelayHint);  // after the title and caption

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  _recipient = new TextField(QStringLiteral("接收方邮箱"), QStringLiteral("teammate@example.com"), card);
  _recipient->edit()->setObjectName(QStringLiteral("direct_send_email_field"));
  _sendRepo = new TextField(QStringLiteral("要分享的 Git 仓库 ID"), {}, card);
  _sendRepo->edit()->setObjectName(QStringLiteral("direct_send_repo_field"));
  _sendRepo->setText(QString::fromLatin1(kSampleRepoId));
  top->addWidget(_recipient, 1);
  top->addWidget(_sendRepo, 1);
  body->addLayout(top);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(10);
  _sendTitle = new TextField(QStringLiteral("分享备注名称 (可选)"), {}, card);
  _sendTitle->edit()->setObjectName(QStringLiteral("direct_send_title_field"));
  _sendButton = kitButton(QStringLiteral("发送加密分享"), true, card);
  _sendButton->setObjectName(QStringLiteral("direct_send_btn"));
  bottom->addWidget(_sendTitle, 1);
  bottom->addWidget(_sendButton, 0, Qt::AlignBottom);
  body->addLayout(bottom);
  connect(_sendButton, &QPushButton::clicked, this, [this] { _start(runDirectSend()); });

  _sendResultLine = new NoticePanel(Tone::Success, IconName::Send, card);
  _sendResultLine->setObjectName(QStringLiteral("direct_send_result"));
  body->addWidget(_sendResultLine);
  return card;
}

QWidget* ReposShareView::_buildInboxCard() {
  auto* card = titledCard(QStringLiteral("我的分享收件箱"),
                          QStringLiteral("拉取后在本地使用您的 X25519 私钥解包并校验发送方 Ed25519 签名；确认后才写入 SharedIn 层级"),
                          this);
  _refreshButton = kitButton(QStringLiteral("刷新收件箱"), false, card);
  _refreshButton->setObjectName(QStringLiteral("refresh_inbox_btn"));
  card->body()->addLayout(buttonRow({_refreshButton}));
  connect(_refreshButton, &QPushButton::clicked, this, [this] { _start(runRefreshInbox()); });
  _inboxEmpty = PlainLabel::muted(
      QStringLiteral("收件箱暂无待接收分享。点击「刷新收件箱」可检查云端新投递。"), 0, card);
  _inboxEmpty->setObjectName(QStringLiteral("inbox_empty"));
  _inboxEmpty->setWordWrap(true);
  card->body()->addWidget(_inboxEmpty);
  _inboxList = new QVBoxLayout;
  _inboxList->setSpacing(8);
  card->body()->addLayout(_inboxList);
  return card;
}

QWidget* ReposShareView::_buildBindingsCard() {
  auto* card = titledCard(QStringLiteral("Git 仓库自动注入绑定"),
                          QStringLiteral("在项目目录运行 holdmere run -- <cmd> 或 eval \"$(holdmere hook-env)\"，"
                                         "无需复制 .env 文件即可启动项目"),
                          this);
  _groupsEmpty = PlainLabel::muted(
      QStringLiteral("暂未绑定 Git 仓库。可点击「Vault」一键导入演示数据，或在下方导入 .env 时填写仓库 ID。"), 0, card);
  _groupsEmpty->setObjectName(QStringLiteral("repo_groups_empty"));
  _groupsEmpty->setWordWrap(true);
  card->body()->addWidget(_groupsEmpty);
  _groupList = new QVBoxLayout;
  _groupList->setSpacing(4);
  card->body()->addLayout(_groupList);
  return card;
}

QWidget* ReposShareView::_buildEnvImportCard() {
  auto* card = titledCard(QStringLiteral(".env 智能分级导入"),
                          QStringLiteral("自动拆分高敏 API 密钥 (ApiSecret) 与普通配置 (EnvBundle)，并可绑定 Git 仓库"), this);
  auto* body = card->body();
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  _binding = new TextField(QStringLiteral("绑定 Git 仓库 (可选)"), {}, card);
  _binding->edit()->setObjectName(QStringLiteral("env_repo_field"));
  _binding->setText(QString::fromLatin1(kSampleRepoId));
  row->addWidget(_binding, 1);
  _environment = new SegmentedControl(kEnvironments, card);
  _environment->setObjectName(QStringLiteral("env_environment_segment"));
  _environment->setCurrentIndex(0);
  row->addWidget(_environment, 0, Qt::AlignBottom);
  body->addLayout(row);

  _envContent = new TextArea(QStringLiteral("粘贴 .env 内容"),
                                  QStringLiteral("OPENAI_API_KEY=sk-proj-...\nLOG_LEVEL=debug"), 5, card);
  _envContent->edit()->setObjectName(QStringLiteral("env_content_field"));
  body->addWidget(_envContent);

  auto* sample = kitButton(QStringLiteral("填入示例 .env"), false, card);
  sample->setObjectName(QStringLiteral("env_sample_btn"));
  auto* import = kitButton(QStringLiteral("自动分类并加密导入"), true, card);
  import->setObjectName(QStringLiteral("env_import_btn"));
  body->addLayout(buttonRow({sample, import}));
  connect(sample, &QPushButton::clicked, this, [this] { _envContent->setText(QString::fromUtf8(kSampleEnv)); });
  connect(import, &QPushButton::clicked, this, [this] { _start(runImport()); });
  return card;
}

QWidget* ReposShareView::_buildSharePackageCard() {
  auto* card = titledCard(QStringLiteral("Zero-Server 项目密钥分享 (.holdmereshare + #fragment)"),
                          QStringLiteral("密文与片段密钥分渠道传递，任何中转服务器/聊天记录均无法单独解密；接收方本地写入最低信任 SharedIn 层级"),
                          this);
  auto* body = card->body();
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  _exportRepo = new TextField(QStringLiteral("要分享的 Git 仓库 ID"), {}, card);
  _exportRepo->edit()->setObjectName(QStringLiteral("share_export_repo_field"));
  _exportRepo->setText(QString::fromLatin1(kSampleRepoId));
  auto* exportButton = kitButton(QStringLiteral("生成分享包"), true, card);
  exportButton->setObjectName(QStringLiteral("share_export_btn"));
  row->addWidget(_exportRepo, 1);
  row->addWidget(exportButton, 0, Qt::AlignBottom);
  body->addLayout(row);
  connect(exportButton, &QPushButton::clicked, this, [this] { _start(runExportShare()); });

  // The export result: summary, the shortened sealed text and the fragment,
  // each with its copy button, and the fill-in shortcut.
  _exportPanel = tonePanel(Tone::Info, card);
  _exportPanel->setObjectName(QStringLiteral("share_export_result"));
  auto* panel = new QVBoxLayout(_exportPanel);
  panel->setContentsMargins(12, 10, 12, 10);
  panel->setSpacing(6);
  _exportSummary = new PlainLabel({}, _exportPanel);
  _exportSummary->setWordWrap(true);
  panel->addWidget(_exportSummary);
  auto* sealedRow = new QHBoxLayout;
  _exportSealed = new PlainLabel({}, _exportPanel);
  _exportSealed->setWordWrap(true);
  auto* copySealed = kitButton(QStringLiteral("复制密文"), false, _exportPanel);
  copySealed->setObjectName(QStringLiteral("share_copy_sealed_btn"));
  sealedRow->addWidget(_exportSealed, 1);
  sealedRow->addWidget(copySealed);
  panel->addLayout(sealedRow);
  auto* fragmentRow = new QHBoxLayout;
  _exportFragment = new PlainLabel({}, _exportPanel);
  _exportFragment->setWordWrap(true);
  auto* copyFragment = kitButton(QStringLiteral("复制密钥"), false, _exportPanel);
  copyFragment->setObjectName(QStringLiteral("share_copy_fragment_btn"));
  fragmentRow->addWidget(_exportFragment, 1);
  fragmentRow->addWidget(copyFragment);
  panel->addLayout(fragmentRow);
  auto* fill = kitButton(QStringLiteral("填入下方接收框立即验证解包"), false, _exportPanel);
  fill->setObjectName(QStringLiteral("share_fill_accept_btn"));
  panel->addWidget(fill, 0, Qt::AlignLeft);
  _exportPanel->hide();
  body->addWidget(_exportPanel);
  connect(copySealed, &QPushButton::clicked, this, [this] {
    if (!_exportResult) return;
    _start(_controller->copySensitive(textOr(*_exportResult, "sealed_b64"), QStringLiteral("密文包裹")));
  });
  connect(copyFragment, &QPushButton::clicked, this, [this] {
    if (!_exportResult) return;
    _start(_controller->copySensitive(textOr(*_exportResult, "fragment_key"), QStringLiteral("Fragment 密钥")));
  });
  connect(fill, &QPushButton::clicked, this, [this] {
    if (!_exportResult) return;
    _sealed->setText(textOr(*_exportResult, "sealed_b64"));
    _fragment->setText(textOr(*_exportResult, "fragment_key"));
  });

  auto* divider = new QFrame(card);
  divider->setProperty("gorvDivider", true);
  divider->setFixedHeight(1);
  body->addWidget(divider);

  _sealed = new TextArea(QStringLiteral("接收密文包裹 (sealed_b64，或完整 sealed#fragment)"), {}, 2, card);
  _sealed->edit()->setObjectName(QStringLiteral("share_sealed_field"));
  body->addWidget(_sealed);
  _fragment = new TextField(QStringLiteral("Fragment 解密密钥"), {}, card);
  _fragment->edit()->setObjectName(QStringLiteral("share_fragment_field"));
  body->addWidget(_fragment);
  auto* acceptButton = kitButton(QStringLiteral("解包并导入到 SharedIn"), true, card);
  acceptButton->setObjectName(QStringLiteral("share_accept_btn"));
  body->addWidget(acceptButton, 0, Qt::AlignLeft);
  connect(acceptButton, &QPushButton::clicked, this, [this] { _start(runAcceptShare()); });

  _acceptPanel = new QWidget(card);
  _acceptPanel->setObjectName(QStringLiteral("share_accept_result"));
  auto* acceptColumn = new QVBoxLayout(_acceptPanel);
  acceptColumn->setContentsMargins(0, 0, 0, 0);
  acceptColumn->setSpacing(6);
  _acceptSummary = new NoticePanel(Tone::Success, IconName::Check, _acceptPanel);
  acceptColumn->addWidget(_acceptSummary);
  _acceptWarning = new NoticePanel(Tone::Warning, IconName::Warning, _acceptPanel);
  _acceptWarning->setObjectName(QStringLiteral("share_accept_warning"));
  acceptColumn->addWidget(_acceptWarning);
  _acceptPanel->hide();
  body->addWidget(_acceptPanel);
  return card;
}

// ---- state into widgets ----------------------------------------------------------

void ReposShareView::_update() {
  const auto& relay = _controller->syncStatus().relayUrl;
  _noRelayHint->setText(relay && !relay->isEmpty()
                            ? QString()
                            : QStringLiteral("提示：当前尚未连接云中继，请先在「云端零知识同步」中点击「立即同步」。"));
  _sendButton->setText(_sending ? QStringLiteral("加密发送中...") : QStringLiteral("发送加密分享"));
  _sendButton->setEnabled(!_sending);
  const bool loading = _controller->inboxLoading();
  _refreshButton->setText(loading ? QStringLiteral("拉取解密中...") : QStringLiteral("刷新收件箱"));
  _refreshButton->setEnabled(!loading);
  _updateInbox();
  _updateGroups();
}

void ReposShareView::_updateInbox() {
  const QList<nlohmann::json>& inbox = _controller->shareInbox();
  _inboxEmpty->setVisible(inbox.isEmpty());
  QSet<QString> seen;
  for (qsizetype i = 0; i < inbox.size(); ++i) {
    const nlohmann::json& preview = inbox.at(i);
    const QString id = textOr(preview, "share_id", field(preview, "share_id"));
    if (seen.contains(id)) continue;  // one entry per share
    seen.insert(id);
    InboxEntry* entry = _inboxEntries.value(id);
    if (entry == nullptr) {
      entry = new InboxEntry(id, this);
      _inboxEntries.insert(id, entry);
      connect(entry->accept, &QPushButton::clicked, this, [this, entry] { _start(runAcceptInboxItem(entry->entry)); });
      connect(entry->reject, &QPushButton::clicked, this,
              [this, entry] { _start(runRejectInboxItem(textOr(entry->entry, "share_id"))); });
    }
    entry->showPreview(preview);
    entry->setPending(_inboxPending.contains(id));
    placeRow(_inboxList, entry, seen.size() - 1);
  }
  dropRows(_inboxList, _inboxEntries, [&](const QString& id) { return seen.contains(id); });
}

void ReposShareView::_updateGroups() {
  // Every item, whatever the vault page's search narrows its list to.
  QStringList order;
  QHash<QString, QStringList> chipsOf;
  for (const ItemSummary& item : _controller->allItems()) {
    const QString chip = item.title + QStringLiteral(" (") + item.env.value_or(item.kindLabel()) + QStringLiteral(")");
    for (const QString& repo : item.gitRepos) {
      if (!chipsOf.contains(repo)) order.append(repo);
      chipsOf[repo].append(chip);
    }
  }
  _groupsEmpty->setVisible(order.isEmpty());
  for (qsizetype i = 0; i < order.size(); ++i) {
    const QString& repo = order.at(i);
    RepoGroup* group = _groups.value(repo);
    if (group == nullptr) {
      group = new RepoGroup(repo, this);
      _groups.insert(repo, group);
      connect(group->share, &QPushButton::clicked, this, [this, repo] {
        _exportRepo->setText(repo);
        _start(runExportShare());
      });
    }
    group->chips->setTexts(chipsOf.value(repo));
    placeRow(_groupList, group, i);
  }
  dropRows(_groupList, _groups, [&](const QString& repo) { return chipsOf.contains(repo); });
}

void ReposShareView::_showSendResult() {
  if (!_sendResult) return;
  _sendResultLine->setText(QStringLiteral("已通过 X25519 发送 ") + field(*_sendResult, "item_count") +
                           QStringLiteral(" 条 (") + field(*_sendResult, "repo_id") + QStringLiteral(") -> ") +
                           field(*_sendResult, "recipient_email"));
}

void ReposShareView::_showExportResult() {
  _exportPanel->setVisible(_exportResult.has_value());
  if (!_exportResult) return;
  const QString sealed = textOr(*_exportResult, "sealed_b64", field(*_exportResult, "sealed_b64"));
  _exportSummary->setText(QStringLiteral("已打包 ") + field(*_exportResult, "count") + QStringLiteral(" 条项目凭证 (") +
                          field(*_exportResult, "repo_id") + QStringLiteral(")"));
  _exportSealed->setText(QStringLiteral("密文包裹 (Base64): ") + sealed.left(44) + QStringLiteral("..."));
  _exportFragment->setText(QStringLiteral("Fragment 解密片段: ") + field(*_exportResult, "fragment_key"));
}

void ReposShareView::_showAcceptResult() {
  _acceptPanel->setVisible(_acceptResult.has_value());
  if (!_acceptResult) return;
  _acceptSummary->setText(QStringLiteral("导入成功：") + field(*_acceptResult, "imported_count") + QStringLiteral(" 条 (") +
                        field(*_acceptResult, "repo_id") + QStringLiteral(")"));
  const auto warn = _acceptResult->find("warning");
  _acceptWarning->setText(warn != _acceptResult->end() && !warn->is_null() ? jsonText(*warn) : QString());
}

void ReposShareView::_setError(const QString& text) { _error->setText(text); }

void ReposShareView::_start(QCoro::Task<> task) {
  runGuarded(this, std::move(task), [this](const QString& failure) { _setError(failure); });
}

// ---- handlers ----------------------------------------------------------------------

QCoro::Task<> ReposShareView::runDirectSend() {
  QPointer<ReposShareView> self(this);
  _setError({});
  _sending = true;
  _update();
  const QString recipient = _recipient->text();
  const QString repo = _sendRepo->text();
  const QString title = _sendTitle->text();
  std::exception_ptr failure;
  nlohmann::json result;
  try {
    result = co_await _controller->sendDirectShare(recipient, repo, title);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _sending = false;
  if (failure) {
    _setError(relayFailure(failure));
  } else {
    _sendResult = std::move(result);
    _showSendResult();
  }
  _update();
}

QCoro::Task<> ReposShareView::runRefreshInbox() {
  QPointer<ReposShareView> self(this);
  _setError({});
  std::exception_ptr failure;
  try {
    co_await _controller->fetchDirectShareInbox();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) _setError(relayFailure(failure));
}

QCoro::Task<> ReposShareView::runAcceptInboxItem(nlohmann::json entry) {
  QPointer<ReposShareView> self(this);
  _setError({});
  const QString id = textOr(entry, "share_id", field(entry, "share_id"));
  // One share must not be imported twice: its buttons stay off until the
  // accept has ended.
  _inboxPending.insert(id);
  _updateInbox();
  std::exception_ptr failure;
  nlohmann::json result;
  try {
    result = co_await _controller->acceptDirectShareItem(std::move(entry));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _inboxPending.remove(id);
  if (failure) {
    _setError(relayFailure(failure));
  } else {
    _acceptResult = std::move(result);
    _showAcceptResult();
  }
  _updateInbox();
}

QCoro::Task<> ReposShareView::runRejectInboxItem(QString shareId) {
  QPointer<ReposShareView> self(this);
  _setError({});
  _inboxPending.insert(shareId);
  _updateInbox();
  std::exception_ptr failure;
  try {
    co_await _controller->rejectDirectShareItem(shareId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  _inboxPending.remove(shareId);
  if (failure) _setError(relayFailure(failure));
  _updateInbox();
}

QCoro::Task<> ReposShareView::runImport() {
  QPointer<ReposShareView> self(this);
  _setError({});
  const QString content = _envContent->text();
  if (content.trimmed().isEmpty()) co_return;
  const QString env = kEnvironments.value(_environment->currentIndex(), kEnvironments.first());
  const QString repo = _binding->text().trimmed();
  std::exception_ptr failure;
  try {
    co_await _controller->importEnv(content, env, repo);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _setError(failureText(failure));
  } else {
    _envContent->setText({});
  }
}

QCoro::Task<> ReposShareView::runExportShare() {
  QPointer<ReposShareView> self(this);
  _setError({});
  const QString repo = _exportRepo->text().trimmed();
  if (repo.isEmpty()) co_return;
  std::exception_ptr failure;
  nlohmann::json result;
  try {
    result = co_await _controller->exportShareInline(repo);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _setError(failureText(failure));
    co_return;
  }
  _exportResult = std::move(result);
  _showExportResult();
  _controller->showToast(QStringLiteral("已生成 Zero-Server 加密分享包裹"));
}

QCoro::Task<> ReposShareView::runAcceptShare() {
  QPointer<ReposShareView> self(this);
  QString sealed = _sealed->text().trimmed();
  QString fragment = _fragment->text().trimmed();
  // A whole "sealed#fragment" text pasted into the sealed field alone.
  if (fragment.isEmpty()) {
    if (const qsizetype hash = sealed.indexOf(QLatin1Char('#')); hash >= 0) {
      fragment = sealed.mid(hash + 1).trimmed();
      sealed = sealed.left(hash).trimmed();
    }
  }
  if (sealed.isEmpty() || fragment.isEmpty()) {
    _setError(QStringLiteral("请填写密文包裹 (sealed_b64) 和片段密钥 (fragment_key)"));
    co_return;
  }
  _setError({});
  std::exception_ptr failure;
  nlohmann::json result;
  try {
    result = co_await _controller->acceptShareInline(sealed, fragment);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _setError(failureText(failure));
    co_return;
  }
  _acceptResult = std::move(result);
  _showAcceptResult();
  _controller->showToast(QStringLiteral("已导入 ") + field(*_acceptResult, "imported_count") +
                         QStringLiteral(" 条项目凭证到 SharedIn 信任层级"));
}

}  // namespace gorv::app
