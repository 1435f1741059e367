/*
 * Shows the controller's audit entries and raw item rows as two lists of cards and offers
 * reloading and chain verification. Data flows one way: buttons and the first show start
 * controller tasks, the controller signals a change, and _update copies its state into the
 * widgets. Both lists go through syncKeyedRows, which keeps the existing box for a key and returns
 * the boxes in the order of the data, so the callers can fill them by index. The box maps and the
 * layouts must agree, so rows should be added or removed only through that helper.
 */
#include "screens/inspector/inspector_view.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

#include "theme/gorv_theme.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

// Puts the boxes for `keys` into `list` in that order, reusing the box kept
// for a key so that a selection inside it survives a reload; boxes whose key
// is gone are deleted. A key listed twice gets a box per occurrence.
template <typename Key, typename Box, typename Make>
std::vector<Box*> syncKeyedRows(QVBoxLayout* list, std::map<std::pair<Key, int>, Box*>& boxes,
                                const std::vector<Key>& keys, Make make) {
  // Collects the boxes still in use. Whatever is left in boxes after the loop belongs to keys that
  // are gone.
  std::map<std::pair<Key, int>, Box*> next;
  std::map<Key, int> seen;
  std::vector<Box*> ordered;
  ordered.reserve(keys.size());
  for (const Key& key : keys) {
    // The second part counts earlier occurrences of the same key, starting from the zero that
    // operator[] creates. Keys 7, 7, 5 become (7,0), (7,1) and (5,0), so repeated keys never
    // compete for one box.
    const std::pair<Key, int> id{key, seen[key]++};
    Box* box = nullptr;
    if (auto it = boxes.find(id); it != boxes.end()) {
      box = it->second;
      // A reused box must leave the old map here, or the clean-up below would delete a box that is
      // still shown.
      boxes.erase(it);
    } else {
      box = make();
    }
    next.emplace(id, box);
    ordered.push_back(box);
  }
  // Deleting a widget also takes it out of its layout and its parent, so the positions below count
  // only surviving rows.
  for (auto& [id, box] : boxes) delete box;
  boxes = std::move(next);
  // Settles positions from the top, so an insertion at i never disturbs a row already placed. With
  // rows A, B and keys N, A, B, only N is inserted at 0; A and B then match and are not touched.
  for (int i = 0; i < static_cast<int>(ordered.size()); ++i) {
    QLayoutItem* at = list->itemAt(i);
    if (at == nullptr || at->widget() != ordered[i]) {
      // For a box that was just made this does nothing; for a reused one it prevents a second
      // layout entry.
      list->removeWidget(ordered[i]);
      list->insertWidget(i, ordered[i]);
    }
    // A child created under a parent that is already visible starts hidden, so new boxes need an
    // explicit show.
    ordered[i]->show();
  }
  return ordered;
}

}  // namespace

// Takes seconds since the epoch, so 0 and negative values give "-". An event on 5 March at
// 14:07:09 local time reads "3/5 14:07:09"; month and day are not padded, the time is, and the
// year is left out.
QString formatAuditTimestamp(std::int64_t ts) {
  if (ts < 1) return QStringLiteral("-");
  const QDateTime at = QDateTime::fromSecsSinceEpoch(ts).toLocalTime();
  return QStringLiteral("%1/%2 %3")
      .arg(at.date().month())
      .arg(at.date().day())
      .arg(at.time().toString(QStringLiteral("HH:mm:ss")));
}

bool isAlarmingAuditEvent(const QString& eventType) {
  // Matches the words anywhere in the event type, so a prefix or suffix around them makes no
  // difference.
  return eventType.contains(QStringLiteral("deny"), Qt::CaseSensitive) ||
         eventType.contains(QStringLiteral("exfil"), Qt::CaseSensitive);
}

// One audit event: the badge and time, who and what request, the detail.
class AuditEntryBox : public QFrame {
 public:
  explicit AuditEntryBox(QWidget* parent) : QFrame(parent) {
    setProperty("gorvCard", true);
    setObjectName(QStringLiteral("audit_entry"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // The badge's colours come from the theme's tone rules, so a theme
    // switch restyles it with everything else.
    _badgeFrame = new QFrame(this);
    _badgeFrame->setObjectName(QStringLiteral("audit_badge_frame"));
    auto* badgeRow = new QHBoxLayout(_badgeFrame);
    badgeRow->setContentsMargins(8, 2, 8, 2);
    _badge = new PlainLabel(QString(), _badgeFrame);
    _badge->setObjectName(QStringLiteral("audit_badge"));
    _badge->setFont(monospaceFont(11.5, true));
    badgeRow->addWidget(_badge);
    top->addWidget(_badgeFrame);
    _time = PlainLabel::muted(QString(), 11, this);
    _time->setObjectName(QStringLiteral("audit_time"));
    top->addWidget(_time);
    top->addStretch(1);
    column->addLayout(top);
    _who = new PlainLabel(QString(), this);
    _who->setObjectName(QStringLiteral("audit_request"));
    _who->setWordWrap(true);
    column->addWidget(_who);
    _detail = PlainLabel::muted(QString(), 0, this);
    _detail->setObjectName(QStringLiteral("audit_detail"));
    _detail->setFont(monospaceFont(11));
    _detail->setWordWrap(true);
    column->addWidget(_detail);
  }

  // Rewrites every label, because a reused box may still show values from the previous update.
  void setEntry(const AuditEntry& entry) {
    _badge->setText(QStringLiteral("#") + QString::number(entry.seq) + QLatin1Char(' ') + entry.eventType);
    const QString tone =
        QString::fromLatin1(GorvTheme::toneKey(isAlarmingAuditEvent(entry.eventType) ? Tone::Error : Tone::Info));
    // setEntry runs at each controller notification, so the costly repolish is limited to a real
    // change of tone. On a new box the unset property reads as an empty string, which differs from
    // any non-empty key.
    if (_badgeFrame->property("gorvTone").toString() != tone) {
      _badgeFrame->setProperty("gorvTone", tone);
      // A changed property only takes effect once the style polishes again.
      _badgeFrame->style()->unpolish(_badgeFrame);
      _badgeFrame->style()->polish(_badgeFrame);
      // The label is polished too, so that style rules reaching it through the frame are evaluated
      // again.
      _badge->style()->unpolish(_badge);
      _badge->style()->polish(_badge);
    }
    _time->setText(formatAuditTimestamp(entry.ts));
    // The actor comes first, and the three optional parts join only when present and not empty.
    // Actor "agent", method "GET", no host and path "/v1" give "agent · GET · /v1", with no stray
    // separator for the host.
    QStringList parts{entry.actor};
    for (const auto* part : {&entry.httpMethod, &entry.targetHost, &entry.httpPath}) {
      if (part->has_value() && !(*part)->isEmpty()) parts << **part;
    }
    _who->setText(parts.join(QStringLiteral(" · ")));
    // An empty JSON object carries no detail, so it is treated like an empty string and the line
    // takes no space.
    const bool detail = !entry.detailJson.isEmpty() && entry.detailJson != QStringLiteral("{}");
    _detail->setText(detail ? entry.detailJson : QString());
    _detail->setVisible(detail);
  }

 private:
  QFrame* _badgeFrame;
  PlainLabel* _badge;
  PlainLabel* _time;
  PlainLabel* _who;
  PlainLabel* _detail;
};

// One stored item row: its id, revision and size, then nonce and the start of
// the ciphertext, selectable for copying.
class RawBlobBox : public QFrame {
 public:
  explicit RawBlobBox(QWidget* parent) : QFrame(parent) {
    setProperty("gorvCard", true);
    setObjectName(QStringLiteral("raw_blob"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    _head = PlainLabel::heading(QString(), 12.5, this);
    _head->setObjectName(QStringLiteral("raw_blob_head"));
    _head->setWordWrap(true);
    column->addWidget(_head);
    _bytes = PlainLabel::muted(QString(), 0, this);
    _bytes->setObjectName(QStringLiteral("raw_blob_bytes"));
    _bytes->setFont(monospaceFont(11.5));
    _bytes->setWordWrap(true);
    _bytes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(_bytes);
  }

  void setBlob(const RawCiphertextBlob& blob) {
    _head->setText(QStringLiteral("item: ") + blob.itemId + QStringLiteral(" · rev ") + QString::number(blob.revision) +
                   QStringLiteral(" · ") + QString::number(blob.ciphertextBytes) + QStringLiteral(" bytes"));
    // The 24 is fixed caption text, the nonce length of XChaCha20-Poly1305, and is not measured
    // from the blob. The dots are always added, since only a prefix of the ciphertext is at hand.
    _bytes->setText(QStringLiteral("nonce(24B): ") + blob.nonceHex + QLatin1Char('\n') +
                    QStringLiteral("ciphertext: ") + blob.ciphertextPrefixHex + QStringLiteral("..."));
  }

 private:
  PlainLabel* _head;
  PlainLabel* _bytes;
};

InspectorView::InspectorView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {
  QVBoxLayout* column = scrollingColumn(this, QStringLiteral("inspector"));
  // The cards are parented to the widget that scrolls, not to the view itself.
  QWidget* page = column->parentWidget();

  // The audit chain.
  auto* chain = titledCard(QStringLiteral("SHA-256 防篡改审计哈希链"),
                           QStringLiteral("每条增删、导入、策略判定与外泄拦截均级联签名不可篡改"), page, 15);
  chain->setObjectName(QStringLiteral("audit_chain_card"));
  _refresh = kitButton(QStringLiteral("刷新"), false, chain);
  _refresh->setObjectName(QStringLiteral("audit_refresh_btn"));
  _verify = kitButton(QStringLiteral("校验哈希链"), true, chain);
  _verify->setObjectName(QStringLiteral("audit_verify_btn"));
  chain->body()->addLayout(buttonRow({_refresh, _verify}));
  // Both result panels exist from the start; _update gives a text to one of them at most.
  _verifyOk = new NoticePanel(Tone::Success, chain);
  _verifyOk->setObjectName(QStringLiteral("audit_verify_ok_panel"));
  _verifyFailed = new NoticePanel(Tone::Error, chain);
  _verifyFailed->setObjectName(QStringLiteral("audit_verify_failed_panel"));
  chain->body()->addWidget(_verifyOk);
  chain->body()->addWidget(_verifyFailed);
  _entryList = new QVBoxLayout;
  _entryList->setSpacing(8);
  chain->body()->addLayout(_entryList);
  _noEntries = PlainLabel::muted(QStringLiteral("暂无审计记录"), 0, chain);
  _noEntries->setObjectName(QStringLiteral("audit_empty_text"));
  chain->body()->addWidget(_noEntries);
  column->addWidget(chain);

  // The raw item rows.
  auto* raw = titledCard(QStringLiteral("零明文 SQLite 密文底层透视 (Raw Ciphertext Blobs)"),
                         QStringLiteral("直接读取数据库磁盘 `items` 表原始列，确认标题、密码、Host 白名单、Repo 绑定均以 "
                                        "XChaCha20-Poly1305 密文落盘"),
                         page, 15);
  raw->setObjectName(QStringLiteral("raw_blobs_card"));
  _blobList = new QVBoxLayout;
  _blobList->setSpacing(8);
  raw->body()->addLayout(_blobList);
  _noBlobs = PlainLabel::muted(QStringLiteral("当前数据库暂无密文块"), 0, raw);
  _noBlobs->setObjectName(QStringLiteral("raw_blobs_empty_text"));
  raw->body()->addWidget(_noBlobs);
  column->addWidget(raw);
  column->addStretch(1);

  _applyIcons();

  VaultController* controller = _services.controller;
  // A failed reload shows nothing: the lists keep what they held.
  connect(_refresh, &QPushButton::clicked, this,
          [this, controller] { runGuarded(this, controller->refreshInspectorAndDrafts(), [](const QString&) {}); });
  connect(_verify, &QPushButton::clicked, this,
          [this, controller] { runGuarded(this, controller->verifyAuditChain(), [](const QString&) {}); });
  // Connected before the first _update, which fills the page with whatever the controller already
  // holds.
  connect(controller, &VaultController::changed, this, &InspectorView::_update);
  _update();
}

void InspectorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The automatic reload happens once per view; showing the page again later only displays the
  // controller's current state. The flag is set before the timer is started, so a second show
  // event in between cannot queue another reload.
  if (_reloadRequested) return;
  _reloadRequested = true;
  // After the first frame: the page paints what the controller holds, then
  // reloads.
  QTimer::singleShot(
      0, this, [this] { runGuarded(this, _services.controller->refreshInspectorAndDrafts(), [](const QString&) {}); });
}

void InspectorView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    _applyIcons();
  }
}

void InspectorView::_applyIcons() {
  // _verify is created after _refresh, so testing it alone proves that both buttons exist.
  if (_verify == nullptr) return;  // a palette change while the view is being built
  const QColor primary = GorvTheme::primaryOf(this);
  _refresh->setIcon(Icons::icon(IconName::Refresh, primary));
  _verify->setIcon(Icons::icon(IconName::Verified, GorvTheme::colors(GorvTheme::brightnessOf(this)).onPrimary));
}

void InspectorView::_update() {
  const VaultController* c = _services.controller;
  // Three states: no value means the chain has not been checked and both texts stay empty, true
  // fills the success panel, and false fills the error panel.
  const std::optional<bool>& valid = c->auditValid();
  _verifyOk->setText(valid.value_or(false)
                         ? QStringLiteral("审计链校验通过：共 ") + QString::number(c->auditCount().value_or(0)) +
                               QStringLiteral(" 条记录完整性 100% 完好")
                         : QString());
  _verifyFailed->setText(valid.has_value() && !*valid ? QStringLiteral("审计链校验异常！") : QString());
  _updateEntries();
  _updateBlobs();
}

void InspectorView::_updateEntries() {
  const QList<AuditEntry>& all = _services.controller->auditEntries();
  // With 35 entries loaded the first 20 are listed in the controller's order; with none the
  // placeholder appears.
  const int shown = std::min<int>(static_cast<int>(all.size()), kShownEntries);
  std::vector<std::int64_t> keys;
  keys.reserve(shown);
  for (int i = 0; i < shown; ++i) keys.push_back(all[i].seq);
  // The returned boxes follow the order of keys, so boxes[i] belongs to all[i] in the loop below.
  const auto boxes = syncKeyedRows(_entryList, _entryBoxes, keys, [this] { return new AuditEntryBox(this); });
  for (int i = 0; i < shown; ++i) boxes[i]->setEntry(all[i]);
  _noEntries->setVisible(shown == 0);
}

// Unlike the audit list this one has no limit: each blob the controller holds gets a row, keyed by
// its item id.
void InspectorView::_updateBlobs() {
  const QList<RawCiphertextBlob>& all = _services.controller->rawBlobs();
  std::vector<QString> keys;
  keys.reserve(all.size());
  for (const auto& blob : all) keys.push_back(blob.itemId);
  const auto boxes = syncKeyedRows(_blobList, _blobBoxes, keys, [this] { return new RawBlobBox(this); });
  for (int i = 0; i < static_cast<int>(all.size()); ++i) boxes[i]->setBlob(all[i]);
  _noBlobs->setVisible(all.isEmpty());
}

}  // namespace gorv::app
