/*
 * Shows three sections on one scrolling page: the daemon's state, the agent challenges waiting for
 * a decision, and a form that puts a made-up request through the policy test. The controller holds
 * the data; its changed signal leads to _update, which re-reads health, approvals and items and
 * adjusts the widgets in place. User actions go the other way, as controller coroutines started
 * through runGuarded. The constructor builds all sections before it connects the signal and
 * updates for the first time, because the update methods use the widgets without null checks. The
 * approval list also depends on where the pointer is, so a leave event on it triggers an update
 * too.
 */
#include "screens/approvals/agent_approvals_view.h"

#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "state/device_identity.h"
#include "state/vault_controller.h"
#include "theme/gorv_theme.h"
#include "widgets/chips.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"
#include "widgets/text_area.h"

namespace gorv::app {

// Used by the presets and as the form's starting host, so the two stay in step.
const char* const AgentApprovalsView::kPaymentHost = "api.stripe.com";
const char* const AgentApprovalsView::kAttackerHost = "exfil-drop.attacker.example";

namespace approvals_detail {

// Text that comes from an agent: plain text, wrapped wherever it has to be
// (a host or path with no spaces in it breaks mid-word), never elided, so
// every character the user approves is on screen.
class WrapLabel final : public PlainLabel {
 public:
  explicit WrapLabel(QWidget* parent) : PlainLabel({}, parent) {
    // The height depends on the width the layout grants, since narrower text wraps into more
    // lines. The flag and the hasHeightForWidth override below both tell Qt to ask for it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void setFullText(const QString& text) {
    // A line break sent by the agent still breaks the line, and nothing else
    // it sends is read as markup.
    QString shown = text;
    // QTextLayout does not break a line at a plain newline, only at the line separator character.
    // The comparison below uses the converted text too, otherwise a text with line breaks would
    // count as changed on each update.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (shown == this->text()) return;
    setText(shown);
    // The accessible name keeps the text as it was received, with its own newlines.
    setAccessibleName(text);
    updateGeometry();
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  // Measures with a throwaway layout built by the same _layOut that paintEvent uses, so the height
  // asked for matches the lines drawn. Rounding up keeps a fractional last line from being cut.
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    QTextLayout layout(text(), font());
    return static_cast<int>(std::ceil(_layOut(layout, width - m.left() - m.right()))) + m.top() + m.bottom();
  }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    // The natural width is the text measured on one line, plus a pixel of slack. Without margins,
    // a 300 pixel text hints 301 wide; a 900 pixel text is capped at 520 and gets the height of
    // its wrapped lines instead.
    const int natural = fontMetrics().horizontalAdvance(text()) + 1 + m.left() + m.right();
    const int width = std::min(natural, 520);
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override {
    // About eight characters is enough as a minimum, because _layOut may break anywhere. A long
    // host or path therefore cannot force the card wider than the page.
    const int width = fontMetrics().averageCharWidth() * 8;
    return {width, heightForWidth(width)};
  }

 protected:
  // Draws the text itself instead of calling the base class, so that painting and measuring wrap
  // at the same places. The pen follows the palette, as the layout carries no colour of its own.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout(text(), font());
    _layOut(layout, contentsRect().width());
    layout.draw(&painter, contentsRect().topLeft());
  }

 private:
  // Breaks the text into lines of the given width, stacks them and returns the total height. Three
  // lines of 18 pixels are placed at 0, 18 and 36, and the result is 54. The layout stays filled
  // in, so paintEvent can draw it straight afterwards.
  static qreal _layOut(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width can be zero or negative when the margins take up the whole widget, so it is held
      // at one pixel or more.
      line.setLineWidth(std::max(1, width));
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    return y;
  }
};

// The daemon's online dot, green or red in the theme's shade of each.
class StatusDot final : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
  void setOnline(bool online) {
    if (online == _online) return;
    _online = online;
    update();
  }
  QColor color() const { return GorvTheme::toneOf(_online ? Tone::Success : Tone::Error, this).text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawEllipse(rect());
  }
  // The colour is looked up at paint time, so a new palette needs no stored state changed, only a
  // repaint.
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(e);
  }

 private:
  bool _online = false;
};

// One pending challenge on a light amber panel.
class ApprovalCard final : public QFrame {
 public:
  // Builds the parts that stay the same for the card's life. The id is fixed here and also goes
  // into the object name; the three texts stay empty until setChallenge, which can run again on
  // the same card.
  ApprovalCard(const QString& challengeId, QWidget* parent)
      : QFrame(parent),
        _id(challengeId),
        _who(new WrapLabel(this)),
        _request(new WrapLabel(this)),
        _reason(new WrapLabel(this)),
        _deny(new QPushButton(QStringLiteral("拒绝"), this)),
        _approve(new QPushButton(QStringLiteral("批准 5 分钟租约"), this)) {
    setObjectName(QStringLiteral("approval_card_") + challengeId);
    setProperty("gorvTone", QLatin1String(GorvTheme::toneKey(Tone::Warning)));
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(14, 12, 14, 12);
    body->setSpacing(6);

    QFont bold = _who->font();
    bold.setBold(true);
    _who->setFont(bold);
    _who->setObjectName(QStringLiteral("approval_requester"));
    _request->setFont(monospaceFont());
    _request->setObjectName(QStringLiteral("approval_request"));
    _reason->setObjectName(QStringLiteral("approval_reason"));
    body->addWidget(_who);
    body->addWidget(_request);
    body->addWidget(_reason);

    _deny->setObjectName(QStringLiteral("approval_deny_btn"));
    _deny->setProperty("gorvButton", QStringLiteral("secondary"));
    _deny->setAccessibleName(_deny->text());
    _approve->setObjectName(QStringLiteral("approval_approve_btn"));
    _approve->setProperty("gorvButton", QStringLiteral("primary"));
    _approve->setAccessibleName(_approve->text());
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    actions->addWidget(_deny);
    actions->addWidget(_approve);
    body->addLayout(actions);
  }

  const QString& id() const { return _id; }
  QPushButton* denyButton() const { return _deny; }
  QPushButton* approveButton() const { return _approve; }

  void setChallenge(const ApprovalChallenge& c) {
    _who->setFullText(c.requesterProcess + QStringLiteral(" 请求使用 ") + c.itemTitle);
    _request->setFullText(c.httpMethod + QStringLiteral(" https://") + c.targetHost + c.httpPath);
    _reason->setFullText(QStringLiteral("原因: ") + c.reason + QStringLiteral(" · 建议租约 ") +
                         QString::number(c.suggestedTtlSec) + QStringLiteral("s"));
  }

  // A card the daemon no longer lists, kept in place while the pointer is
  // over the list: its buttons do nothing any more.
  void setGone(bool gone) {
    _deny->setEnabled(!gone);
    _approve->setEnabled(!gone);
  }
  // Read back from the button that setGone switches, so there is no separate flag that could
  // disagree with what the user can click.
  bool gone() const { return !_approve->isEnabled(); }

 private:
  QString _id;
  WrapLabel* _who;
  WrapLabel* _request;
  WrapLabel* _reason;
  QPushButton* _deny;
  QPushButton* _approve;
};

}  // namespace approvals_detail

using approvals_detail::ApprovalCard;
using approvals_detail::StatusDot;

namespace {

// One sandbox request that a button can fill in. The label is decoded as UTF-8 but the other texts
// as Latin-1, so those have to stay plain ASCII.
struct Preset {
  const char* label;
  const char* objectName;
  const char* method;
  const char* host;
  const char* path;
  const char* body;
};

// The position in this table is what each button passes to _applyPreset. An empty body empties the
// body field, and the test then sends no body at all.
const Preset kPresets[] = {
    {"预设: 合法只读", "policy_preset_read_btn", "GET", AgentApprovalsView::kPaymentHost, "/v1/charges", ""},
    {"预设: 高危退款(触发审批/拒绝)", "policy_preset_refund_btn", "POST", AgentApprovalsView::kPaymentHost,
     "/v1/refunds", R"({"amount": 99999, "currency": "usd"})"},
    {"预设: 恶意主机外泄", "policy_preset_exfil_btn", "POST", AgentApprovalsView::kAttackerHost, "/steal-key", ""},
};

// Holds each method the presets name. GET comes first because _applyPreset falls back to the first
// entry for a method it cannot find.
const QStringList kMethods{QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("DELETE")};

// Re-reads the theme's style rules for a frame whose tone changed, and for
// the labels inside it.
void setTone(QFrame* frame, Tone tone) {
  // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the frame and
  // its descendants are unpolished and polished by hand. An unchanged tone returns early and
  // spares that work.
  const QString key = QLatin1String(GorvTheme::toneKey(tone));
  if (frame->property("gorvTone").toString() == key) return;
  frame->setProperty("gorvTone", key);
  for (QWidget* w : frame->findChildren<QWidget*>()) {
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
  frame->style()->unpolish(frame);
  frame->style()->polish(frame);
  frame->update();
}

QPushButton* button(const QString& text, const char* objectName, bool primary, QWidget* parent) {
  QPushButton* b = kitButton(text, primary, parent);
  b->setObjectName(QLatin1String(objectName));
  return b;
}

}  // namespace

AgentApprovalsView::AgentApprovalsView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {
  setObjectName(QStringLiteral("approvals_page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("approvals_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent because setWidget below hands it to the scroll area, which then owns
  // it.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 20, 24, 24);
  column->setSpacing(16);
  column->addWidget(_buildDaemonCard());
  column->addWidget(_buildApprovals());
  column->addWidget(_buildSandbox());
  // Takes up the spare height on a tall window, so the sections stay at the top instead of being
  // spread out.
  column->addStretch(1);
  scroll->setWidget(content);
  // QScrollArea::setWidget turns background filling on for the widget it receives, so switching it
  // off has to come after that call. With both off, the page's own background shows through.
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  outer->addWidget(scroll);

  // Filled once: later address changes (another screen, a saved
  // preference) do not overwrite what the user is typing here.
  _daemonUrl->setText(_services.controller->daemonUrl());
  connect(_services.controller, &VaultController::changed, this, &AgentApprovalsView::_update);
  _paintIcons();
  _update();
}

void AgentApprovalsView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) _paintIcons();
  QWidget::changeEvent(event);
}

// The icons are rendered in a colour taken from the current theme and do not follow a palette
// change by themselves. The constructor calls this once both buttons exist, and changeEvent calls
// it again for each new palette.
void AgentApprovalsView::_paintIcons() {
  _refresh->setIcon(Icons::icon(IconName::Refresh, GorvTheme::mutedOf(this)));
  _simulate->setIcon(Icons::icon(IconName::Warning, GorvTheme::toneOf(Tone::Warning, this).text));
}

AgentApprovalsView::~AgentApprovalsView() = default;

QWidget* AgentApprovalsView::_buildDaemonCard() {
  auto* card = new Card;
  card->setObjectName(QStringLiteral("daemon_card"));
  QVBoxLayout* body = card->body();

  auto* status = new QHBoxLayout;
  status->setSpacing(8);
  _dot = new StatusDot(card);
  _dot->setObjectName(QStringLiteral("daemon_status_dot"));
  _statusText = PlainLabel::heading({}, 0, card);
  _statusText->setObjectName(QStringLiteral("daemon_status_label"));
  _statusText->setWordWrap(true);
  _refresh = button(QStringLiteral("刷新"), "daemon_refresh_btn", false, card);
  connect(_refresh, &QPushButton::clicked, this, [this] { _run(_services.controller->refreshDaemon()); });
  status->addWidget(_dot, 0, Qt::AlignVCenter);
  status->addWidget(_statusText, 1);
  status->addWidget(_refresh);
  body->addLayout(status);

  _daemonUrl = new TextField(QStringLiteral("Daemon URL（手机远程审批可填 Mac 局域网 IP:4789）"),
                             QString::fromLatin1(kDefaultDaemonUrl), card);
  _daemonUrl->edit()->setObjectName(QStringLiteral("daemon_url_field"));
  _apply = _daemonUrl->addTrailingButton(QStringLiteral("应用"));
  _apply->setObjectName(QStringLiteral("daemon_apply_btn"));
  // Shared by the button and the field's submit signal, so both trim the address in the same way
  // before it goes to the controller.
  const auto apply = [this] { _run(_services.controller->setDaemonUrl(_daemonUrl->text().trimmed())); };
  connect(_apply, &QPushButton::clicked, this, apply);
  connect(_daemonUrl, &TextField::submitted, this, apply);
  body->addWidget(_daemonUrl);

  auto* counters = new QHBoxLayout;
  counters->setSpacing(8);
  // The order is a contract with _updateDaemon, which fills the pills by index and colours the
  // last one by the number of blocked requests. A new counter has to be added at the same place in
  // both lists, and before the last.
  const char* const names[] = {"daemon_routes_count", "daemon_pending_count", "daemon_total_requests",
                               "daemon_blocked_exfils"};
  for (const char* name : names) {
    auto* pill = new Pill({}, Tone::Info, card);
    pill->setObjectName(QLatin1String(name));
    counters->addWidget(pill);
    _counters.push_back(pill);
  }
  counters->addStretch(1);
  body->addLayout(counters);

  _simulate = button(QStringLiteral("触发模拟高危请求挑战"), "daemon_simulate_btn", false, card);
  connect(_simulate, &QPushButton::clicked, this, [this] { _run(_services.controller->simulateApprovalChallenge()); });
  _startHint =
      PlainLabel::muted(QStringLiteral("终端启动 `holdmered`（手机跨端需加 `--lan`）即可开启实时守护审批"), 0, card);
  _startHint->setObjectName(QStringLiteral("daemon_start_hint"));
  _startHint->setWordWrap(true);
  // The hint sits beside the button it explains and keeps its room while
  // hidden: the daemon going on- and offline neither moves the approval cards
  // below nor leaves an empty line in the card.
  QSizePolicy keep = _startHint->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  _startHint->setSizePolicy(keep);
  auto* simulateRow = new QHBoxLayout;
  simulateRow->setSpacing(12);
  simulateRow->addWidget(_simulate, 0, Qt::AlignVCenter);
  simulateRow->addWidget(_startHint, 1, Qt::AlignVCenter);
  body->addLayout(simulateRow);
  return card;
}

QWidget* AgentApprovalsView::_buildApprovals() {
  _approvalsBox = new QWidget;
  _approvalsBox->setObjectName(QStringLiteral("approvals_list"));
  // The filter lets this page see the pointer leave the list, which is the moment a frozen list
  // may be rearranged.
  _approvalsBox->installEventFilter(this);
  auto* layout = new QVBoxLayout(_approvalsBox);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  _approvalsHeading = PlainLabel::heading({}, 0, _approvalsBox);
  _approvalsHeading->setObjectName(QStringLiteral("approvals_heading"));
  layout->addWidget(_approvalsHeading);
  // The cards get a layout of their own, without the heading, so a card's index in it equals its
  // index in _cards. The reordering in _updateApprovals relies on that.
  _cardsLayout = new QVBoxLayout;
  _cardsLayout->setSpacing(10);
  layout->addLayout(_cardsLayout);
  _approvalsBox->setVisible(false);
  return _approvalsBox;
}

QWidget* AgentApprovalsView::_buildSandbox() {
  auto* card = new Card;
  card->setObjectName(QStringLiteral("policy_sandbox_card"));
  QVBoxLayout* body = card->body();
  auto* title = PlainLabel::heading(QStringLiteral("本地防外泄与策略沙盒模拟 (Zero-Exfil Policy Engine)"), 0, card);
  title->setWordWrap(true);
  body->addWidget(title);
  auto* caption = PlainLabel::muted(
      QStringLiteral("无需任何网络：由核心的 PolicyEngine 检查 Agent 的出站请求是否命中防外泄主机白名单、"
                     "速率与金额预算以及审批规则。"),
      0, card);
  caption->setWordWrap(true);
  body->addWidget(caption);

  _noApiItems = new PlainLabel(QStringLiteral("暂无 API 密钥，请先在 Vault 新增或导入演示数据"), card);
  _noApiItems->setObjectName(QStringLiteral("policy_no_items"));
  _noApiItems->setWordWrap(true);
  body->addWidget(_noApiItems);

  _sandboxForm = new QWidget(card);
  auto* form = new QVBoxLayout(_sandboxForm);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(10);
  body->addWidget(_sandboxForm);

  auto* itemLabel = PlainLabel::strong(QStringLiteral("目标 API 密钥"), _sandboxForm);
  _itemSelect = new QComboBox(_sandboxForm);
  _itemSelect->setObjectName(QStringLiteral("policy_item_select"));
  _itemSelect->setAccessibleName(itemLabel->text());
  itemLabel->setBuddy(_itemSelect);
  // The activated signal comes only from a choice by the user, not from clear or setCurrentIndex.
  // Refilling the box therefore cannot overwrite the remembered item.
  connect(_itemSelect, &QComboBox::activated, this, [this](int index) {
    const QString id = _itemSelect->itemData(index).toString();
    // The id is remembered rather than the index, because items can be added, removed or reordered
    // between updates.
    if (!id.isEmpty()) _chosenItemId = id;
  });
  form->addWidget(itemLabel);
  form->addWidget(_itemSelect);

  auto* presets = new QHBoxLayout;
  presets->setSpacing(8);
  for (int i = 0; i < static_cast<int>(std::size(kPresets)); ++i) {
    auto* chip = button(QString::fromUtf8(kPresets[i].label), kPresets[i].objectName, false, _sandboxForm);
    connect(chip, &QPushButton::clicked, this, [this, i] { _applyPreset(i); });
    presets->addWidget(chip);
  }
  presets->addStretch(1);
  form->addLayout(presets);

  auto* target = new QHBoxLayout;
  target->setSpacing(10);
  auto* methodBox = new QVBoxLayout;
  methodBox->setSpacing(6);
  auto* methodLabel = PlainLabel::strong(QStringLiteral("Method"), _sandboxForm);
  _method = new QComboBox(_sandboxForm);
  _method->setObjectName(QStringLiteral("policy_method_select"));
  _method->addItems(kMethods);
  _method->setAccessibleName(methodLabel->text());
  methodLabel->setBuddy(_method);
  methodBox->addWidget(methodLabel);
  methodBox->addWidget(_method);
  target->addLayout(methodBox);
  _host = new TextField(QStringLiteral("Target Host"), {}, _sandboxForm);
  _host->edit()->setObjectName(QStringLiteral("policy_host_field"));
  // Together with the path below and GET as the first method, the form starts out with the same
  // target as the first preset.
  _host->setText(QString::fromLatin1(kPaymentHost));
  target->addWidget(_host, 1);
  form->addLayout(target);

  _path = new TextField(QStringLiteral("HTTP Path"), {}, _sandboxForm);
  _path->edit()->setObjectName(QStringLiteral("policy_path_field"));
  _path->setText(QStringLiteral("/v1/charges"));
  form->addWidget(_path);

  _body = new TextArea(QStringLiteral("JSON Body (可选，用于约束检测)"),
                       QStringLiteral(R"({"amount": 5000, "currency": "usd"})"), 2, _sandboxForm);
  _body->edit()->setObjectName(QStringLiteral("policy_body_field"));
  form->addWidget(_body);

  _sandboxError = new NoticePanel(Tone::Error, IconName::Error, _sandboxForm);
  _sandboxError->setObjectName(QStringLiteral("policy_error"));
  form->addWidget(_sandboxError);

  _runButton = button(QStringLiteral("执行策略模拟并写入审计链"), "policy_run_btn", true, _sandboxForm);
  // The failure handler writes to the form's own error panel, next to the fields, whereas _run
  // shows a toast.
  connect(_runButton, &QPushButton::clicked, this,
          [this] { runGuarded(this, _runPolicyTest(), [this](const QString& e) { _setSandboxError(e); }); });
  auto* runRow = new QHBoxLayout;
  runRow->addWidget(_runButton);
  runRow->addStretch(1);
  form->addLayout(runRow);

  _outcomeCard = new QFrame(_sandboxForm);
  _outcomeCard->setObjectName(QStringLiteral("policy_outcome"));
  // Set before the frame is first styled. A first outcome of deny then finds the tone already in
  // place, and setTone has nothing to do.
  _outcomeCard->setProperty("gorvTone", QLatin1String(GorvTheme::toneKey(Tone::Error)));
  auto* outcome = new QVBoxLayout(_outcomeCard);
  outcome->setContentsMargins(14, 12, 14, 12);
  outcome->setSpacing(4);
  _outcomeHeading = PlainLabel::heading({}, 0, _outcomeCard);
  _outcomeHeading->setObjectName(QStringLiteral("policy_outcome_heading"));
  _outcomeDetail = new PlainLabel({}, _outcomeCard);
  _outcomeDetail->setObjectName(QStringLiteral("policy_outcome_detail"));
  _outcomeDetail->setWordWrap(true);
  _outcomeDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  outcome->addWidget(_outcomeHeading);
  outcome->addWidget(_outcomeDetail);
  _outcomeCard->setVisible(false);
  form->addWidget(_outcomeCard);
  return card;
}

// ---- updates from the controller ---------------------------------------------

void AgentApprovalsView::_update() {
  // All three run on each change, whatever changed, so each one has to leave widgets alone that
  // already show the right thing.
  _updateDaemon();
  _updateApprovals();
  _updateSandboxItems();
}

void AgentApprovalsView::_updateDaemon() {
  const DaemonHealth& health = _services.controller->daemonHealth();
  _dot->setOnline(health.online);
  const QString status = health.online ? QStringLiteral("holdmered 守护进程在线")
                                       : QStringLiteral("未检测到本地/局域网 holdmered 守护进程");
  _statusText->setText(status);
  _dot->setAccessibleName(status);

  // Paired by index with the pills made in _buildDaemonCard; the blocked count has to stay last.
  const std::pair<const char*, std::int64_t> counts[] = {
      {"活动路由", health.routesCount},
      {"待审批", health.pendingApprovals},
      {"已放行请求", health.totalRequests},
      {"拦截外泄", health.blockedExfils},
  };
  for (int i = 0; i < _counters.size(); ++i) {
    _counters[i]->setText(QString::fromUtf8(counts[i].first) + QStringLiteral(": ") +
                              QString::number(counts[i].second));
  }
  // A single blocked request is enough to turn the pill to the error tone, and a count of 0 turns
  // it back.
  _counters.last()->setTone(health.blockedExfils >= 1 ? Tone::Error : Tone::Info);

  _simulate->setEnabled(health.online);
  _startHint->setVisible(!health.online);
}

// Asks for the pointer's position now instead of tracking enter and leave events, so it also holds
// over the cards and buttons inside the list. A hidden list, or one on a page that is not showing,
// never counts as pointed at.
bool AgentApprovalsView::_pointerOverApprovals() const {
  if (!_approvalsBox->isVisible()) return false;
  return _approvalsBox->rect().contains(_approvalsBox->mapFromGlobal(QCursor::pos()));
}

// Matches the cards to the daemon's list in three steps: find or make a card for each challenge,
// choose the order to show, then move widgets to fit. With A and B on screen and C, B listed, a
// pointer over the list gives A (buttons off), B, C; once it has left, A is removed and the order
// is C, B.
void AgentApprovalsView::_updateApprovals() {
  const QList<ApprovalChallenge>& listed = _services.controller->approvals();
  // While the pointer is over the list nothing shown moves: a poll must
  // never slide another request's "批准" under it. Cards the daemon dropped
  // stay (their buttons off) and new ones go below; once the pointer leaves,
  // the list takes the daemon's order.
  const bool frozen = _pointerOverApprovals();

  // Includes cards marked as gone, so a challenge that is listed again gets its old card back
  // instead of a second one.
  QHash<QString, ApprovalCard*> byId;
  for (ApprovalCard* card : std::as_const(_cards)) byId.insert(card->id(), card);

  QList<ApprovalCard*> current;
  QSet<QString> ids;
  for (const ApprovalChallenge& challenge : listed) {
    if (ids.contains(challenge.challengeId)) continue;  // one card per challenge
    ids.insert(challenge.challengeId);
    ApprovalCard* card = byId.value(challenge.challengeId);
    if (card == nullptr) {
      card = new ApprovalCard(challenge.challengeId, _approvalsBox);
      // The handlers keep their own copy of the id, because challenge refers to an entry of the
      // controller's list, which may have changed by the time of the click.
      const QString id = challenge.challengeId;
      connect(card->denyButton(), &QPushButton::clicked, this,
              [this, id] { _run(_services.controller->decideApproval(id, false)); });
      connect(card->approveButton(), &QPushButton::clicked, this,
              [this, id] { _run(_services.controller->decideApproval(id, true)); });
    }
    card->setChallenge(challenge);
    // Switches the buttons back on for a card that had been marked as gone and is now listed
    // again.
    card->setGone(false);
    current.push_back(card);
  }

  QList<ApprovalCard*> shown;
  if (frozen) {
    for (ApprovalCard* card : std::as_const(_cards)) {
      if (!ids.contains(card->id())) card->setGone(true);
      shown.push_back(card);
    }
    // Cards made in this run are not in _cards yet, which is how they are told apart and put at
    // the end.
    for (ApprovalCard* card : std::as_const(current)) {
      if (!_cards.contains(card)) shown.push_back(card);
    }
  } else {
    for (ApprovalCard* card : std::as_const(_cards)) {
      if (ids.contains(card->id())) continue;
      // deleteLater waits for the event loop, so the card is taken out of the layout and hidden at
      // once. A direct delete could destroy it in the middle of a click handler of its own
      // buttons, if the update was reached through one.
      _cardsLayout->removeWidget(card);
      card->hide();
      card->deleteLater();
    }
    shown = current;
  }
  // After step i the first i + 1 places are right, so later moves do not disturb them. With B in
  // the layout and C, B wanted, C is inserted at 0, which pushes B to 1, and B is then left alone.
  // Cards already in place are not touched.
  for (int i = 0; i < shown.size(); ++i) {
    if (_cardsLayout->indexOf(shown[i]) == i) continue;
    _cardsLayout->removeWidget(shown[i]);
    _cardsLayout->insertWidget(i, shown[i]);
  }
  // A child created after its parent was shown stays hidden until it is shown explicitly, which is
  // the case for cards added by a later update.
  for (ApprovalCard* card : std::as_const(shown)) card->setVisible(true);
  // Gone cards that are still on screen stay in this list, so the next run can keep, revive or
  // remove them.
  _cards = shown;

  // The number is what the daemon lists, while the box's visibility goes by the cards on screen.
  // If the only challenge is dropped under the pointer, the heading reads 0 and the box stays
  // until the pointer leaves.
  _approvalsHeading->setText(QStringLiteral("待处理 Agent 审批 (") + QString::number(listed.size()) +
                             QStringLiteral(")"));
  _approvalsBox->setVisible(!_cards.isEmpty());
}

bool AgentApprovalsView::eventFilter(QObject* watched, QEvent* event) {
  // The event is only the trigger; _updateApprovals reads the pointer's position again and stays
  // frozen if it is still inside. The event is passed on, not consumed.
  if (watched == _approvalsBox && event->type() == QEvent::Leave) _updateApprovals();
  return QWidget::eventFilter(watched, event);
}

QList<ItemSummary> AgentApprovalsView::_apiItems() const {
  // From every item, not the vault page's search: a search there must not
  // take the API secrets out of the sandbox here.
  QList<ItemSummary> out;
  for (const ItemSummary& item : _services.controller->allItems()) {
    if (item.kind == QLatin1String("api_secret")) out.push_back(item);
  }
  return out;
}

// The user's choice wins as long as that item exists, otherwise the first item is used. The choice
// itself is not cleared: with a, b, c and b chosen, removing b selects a, and b is selected again
// if it returns. Empty only when there are no API secrets.
std::optional<QString> AgentApprovalsView::_shownSelection() const {
  const QList<ItemSummary> items = _apiItems();
  if (items.isEmpty()) return std::nullopt;
  if (_chosenItemId) {
    for (const ItemSummary& item : items) {
      if (item.itemId == *_chosenItemId) return item.itemId;
    }
  }
  return items.first().itemId;
}

void AgentApprovalsView::_updateSandboxItems() {
  const QList<ItemSummary> items = _apiItems();
  _noApiItems->setVisible(items.isEmpty());
  _sandboxForm->setVisible(!items.isEmpty());

  // The box is refilled only if an id or label differs, so an update without changes does not
  // disturb it while the user has it open. Comparing the counts first keeps the loop within the
  // box's entries.
  bool same = _itemSelect->count() == items.size();
  for (int i = 0; same && i < items.size(); ++i) {
    // Has to be built exactly like the label in addItem below, or the box would be refilled on
    // each update. An item without an environment is shown as "dev".
    const QString label =
        items[i].title + QStringLiteral(" (") + items[i].env.value_or(QStringLiteral("dev")) + QStringLiteral(")");
    same = _itemSelect->itemData(i).toString() == items[i].itemId && _itemSelect->itemText(i) == label;
  }
  if (!same) {
    // Clearing the box and adding the first entry both move the current index by themselves; the
    // blocker keeps those passing states from being signalled.
    const QSignalBlocker block(_itemSelect);
    _itemSelect->clear();
    for (const ItemSummary& item : items) {
      _itemSelect->addItem(
          item.title + QStringLiteral(" (") + item.env.value_or(QStringLiteral("dev")) + QStringLiteral(")"),
          item.itemId);
    }
  }
  // Runs after a refill as well as without one, since a refill leaves the box on its first entry.
  // With no items the index is -1, which means no selection.
  const std::optional<QString> shown = _shownSelection();
  const int index = shown ? _itemSelect->findData(*shown) : -1;
  if (index != _itemSelect->currentIndex()) {
    const QSignalBlocker block(_itemSelect);
    _itemSelect->setCurrentIndex(index);
  }
}

// ---- sandbox -------------------------------------------------------------------

void AgentApprovalsView::_applyPreset(int preset) {
  // Only fills in the form; nothing runs until the user presses the run button. An earlier error
  // is cleared because it referred to the old input, while an outcome already shown stays.
  const Preset& p = kPresets[preset];
  _method->setCurrentIndex(std::max(0, _method->findText(QLatin1String(p.method))));
  _host->setText(QString::fromLatin1(p.host));
  _path->setText(QString::fromLatin1(p.path));
  _body->setText(QString::fromLatin1(p.body));
  _setSandboxError({});
}

void AgentApprovalsView::_setSandboxError(const QString& text) { _sandboxError->setText(text); }

void AgentApprovalsView::_showOutcome() {
  if (!_outcome) {
    _outcomeCard->setVisible(false);
    return;
  }
  const nlohmann::json& reply = *_outcome;
  // Deny is the starting value, so a reply that is no object, has no decision, or has one that is
  // not a string is shown as a refusal. An unknown decision text ends up there too, because only
  // the two texts tested below change the heading and tone.
  std::string decision = "deny";
  if (reply.is_object()) {
    if (const auto it = reply.find("decision"); it != reply.end() && it->is_string()) decision = it->get<std::string>();
  }
  QString detail;
  if (reply.is_object()) {
    if (const auto it = reply.find("detail"); it != reply.end() && it->is_string()) {
      detail = QString::fromStdString(it->get<std::string>());
    }
  }
  Tone tone = Tone::Error;
  QString heading = QStringLiteral("DENY · 拦截拒绝");
  if (decision == "allow") {
    tone = Tone::Success;
    heading = QStringLiteral("ALLOW · 允许代注入出站");
  } else if (decision == "require_approval") {
    tone = Tone::Warning;
    heading = QStringLiteral("REQUIRE APPROVAL · 需要人工生物审批");
  }
  setTone(_outcomeCard, tone);
  _outcomeHeading->setText(heading);
  _outcomeDetail->setText(detail);
  // Hidden when empty, so the card does not keep a blank line under the heading.
  _outcomeDetail->setVisible(!detail.isEmpty());
  _outcomeCard->setVisible(true);
}

// Checks the input first and returns before anything reaches the controller if it is wrong. The
// item is worked out again here, so the test uses the same rule as the selection on screen.
QCoro::Task<> AgentApprovalsView::_runPolicyTest() {
  const std::optional<QString> itemId = _shownSelection();
  if (!itemId) {
    _setSandboxError(QStringLiteral("请先在 Vault 中创建或导入至少一条 API 密钥"));
    co_return;
  }
  std::optional<nlohmann::json> body;
  const QString bodyText = _body->text().trimmed();
  // A blank field means a request without a body, which is not the same as an empty object: "{}"
  // is parsed and sent.
  if (!bodyText.isEmpty()) {
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(bodyText.toStdString());
    } catch (const nlohmann::json::exception& e) {
      _setSandboxError(QStringLiteral("JSON 格式无效: ") + QString::fromUtf8(e.what()));
      co_return;
    }
    // Valid JSON is not enough: a list such as [1] or a bare number parses, but is turned away
    // here.
    if (!parsed.is_object()) {
      _setSandboxError(QStringLiteral("请求体必须是 JSON 对象"));
      co_return;
    }
    body = std::move(parsed);
  }
  // Cleared before the wait, so an error from an earlier run is not on screen while this one is in
  // progress.
  _setSandboxError({});

  const QString method = _method->currentIndex() >= 0 ? _method->currentText() : QStringLiteral("GET");
  // The page can be destroyed while the coroutine waits for the reply. After the co_await no
  // member may be touched until this pointer has been checked.
  QPointer<AgentApprovalsView> self(this);
  std::optional<nlohmann::json> reply;
  QString failure;
  try {
    // The fields are read before the coroutine suspends, so edits made during the wait do not
    // affect this run.
    reply = co_await _services.controller->testPolicy(*itemId, method, _host->text().trimmed(), _path->text().trimmed(),
                                                      std::move(body));
  } catch (const std::exception& e) {
    // Only kept here and shown after the check below, because the exception can also arrive when
    // the page is already gone.
    failure = failureText(e);
  }
  if (!self) co_return;
  if (!reply) {
    // The last outcome stays: it still says what the last run decided.
    _setSandboxError(failure);
    co_return;
  }
  _outcome = std::move(reply);
  _showOutcome();
}

void AgentApprovalsView::_run(QCoro::Task<> task) {
  // The daemon operations report their own failures through the
  // controller; anything else that escapes reaches the user as a toast.
  QPointer<VaultController> controller = _services.controller;
  runGuarded(this, std::move(task), [controller](const QString& failure) {
    if (controller) controller->showToast(failure);
  });
}

}  // namespace gorv::app
