/*
 * Shows the selected item decrypted, or a hint when nothing is selected. The controller's change
 * signal drives _update, which compares id and payload with what is shown and calls _rebuild only
 * on a difference. _rebuild makes a new section widget for the item's kind and registers closures
 * that repaint icons and masked values; those closures hold plain pointers into the section, so
 * the lists must be cleared before it is deleted. A login's LiveTotpCard runs its own one-second
 * timer and is moved from one section to the next. Copying, editing and deleting run as guarded
 * tasks.
 */
#include "screens/item/item_detail.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "models/json_read.h"
#include "models/totp_code_format.h"
#include "screens/item/item_badges.h"
#include "screens/item/item_sheet.h"
#include "theme/gorv_theme.h"
#include "widgets/chips.h"
#include "widgets/countdown_ring.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/panels.h"
#include "widgets/qr_code.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

using nlohmann::json;

// Twenty bullets for a masked value, eight for a masked bundle entry; the
// mask never tells how long the secret is.
const QString kMasked = QStringLiteral("••••••••••••••••••••");
const QString kMaskedEntry = QStringLiteral("••••••••");

// Given to runGuarded where a failed task leaves the page as it stands and shows no message.
void ignoreFailure(const QString&) {}

// The fallback covers a value that is no object, a missing key and a value that is no string. An
// empty string that is present is returned as it is: a title of "" stays empty, while a title of
// 42 gives the fallback.
QString textOf(const json& object, const char* key, const QString& fallback = QString()) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

int integerOf(const json& object, const char* key, int fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  // The clamp comes before the narrowing cast, so a huge stored number cannot overflow int:
  // 5000000 becomes 1000000. A number written as a string is not a number here and gives the
  // fallback.
  return static_cast<int>(std::clamp<std::int64_t>(truncateToInteger(*it), -1000000, 1000000));
}

// Returns a reference, either into the object passed in or to a shared empty array, so callers can
// loop without a check. The object must outlive the use of the result; do not pass a temporary.
const json& listOf(const json& object, const char* key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

QStringList textsOf(const json& list) {
  QStringList out;
  for (const json& v : list) {
    // Elements that are not strings are skipped, so the result can be shorter than the list.
    if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
  }
  return out;
}

QStringList repoIdsOf(const json& payload) {
  QStringList out;
  // A binding without a textual repo_id adds an empty string, so this list has as many elements as
  // git_repos.
  for (const json& binding : listOf(payload, "git_repos")) out << textOf(binding, "repo_id");
  return out;
}

PlainLabel* selectable(const QString& text, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// The small muted caption every card starts with.
PlainLabel* caption(const QString& text, QWidget* parent) {
  auto* label = PlainLabel::muted(text, 0, parent);
  QFont f = label->font();
  // Scales to nine tenths but never below 7 points: 10 becomes 9, and 7 would be 6.3 and stays 7.
  // A font sized in pixels reports -1 here, and the lower bound catches that as well.
  f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.9));
  label->setFont(f);
  label->setWordWrap(true);
  return label;
}

// The item id under the title: one muted line, cut with an ellipsis.
class MutedElidedLabel : public ElidedLabel {
 public:
  using ElidedLabel::ElidedLabel;

 protected:
  QColor textColour() const override { return GorvTheme::mutedOf(this); }
};

// Returns the card with only its caption. The caller adds the content and then places the card in
// the column.
Card* sectionCard(const char* name, const QString& title, QWidget* parent) {
  auto* card = new Card(parent);
  card->setObjectName(QLatin1String(name));
  card->body()->setSpacing(8);
  card->body()->addWidget(caption(title, card));
  return card;
}

}  // namespace

// ---- live TOTP card ----------------------------------------------------------------

LiveTotpCard::LiveTotpCard(VaultController* controller, Values values, QWidget* parent)
    : QWidget(parent), _controller(controller), _values(std::move(values)) {
  setObjectName(QStringLiteral("item_totp_card"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new Card(this);
  outer->addWidget(card);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  card->body()->addLayout(row);
  _ring = new CountdownRing(40, card);
  _ring->setObjectName(QStringLiteral("item_totp_ring"));
  row->addWidget(_ring, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _line = caption(QString(), card);
  _line->setObjectName(QStringLiteral("item_totp_line"));
  texts->addWidget(_line);
  _codeLabel = new PlainLabel(QString(), card);
  _codeLabel->setObjectName(QStringLiteral("item_totp_code"));
  QFont codeFont = monospaceFont();
  codeFont.setPointSizeF(20);
  codeFont.setWeight(QFont::Bold);
  _codeLabel->setFont(codeFont);
  _codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The code changes every period; its accessible name stays the card's.
  _codeLabel->setAccessibleName(QStringLiteral("TOTP 验证码"));
  texts->addWidget(_codeLabel);
  row->addLayout(texts, 1);
  _qrButton = iconButton("item_totp_qr_button", QStringLiteral("显示 2FA 二维码"), card);
  _copyButton = iconButton("item_totp_copy_button", QStringLiteral("复制 TOTP"), card);
  row->addWidget(_qrButton);
  row->addWidget(_copyButton);

  connect(_qrButton, &QToolButton::clicked, this, [this] { runGuarded(this, _showQr(), ignoreFailure); });
  connect(_copyButton, &QToolButton::clicked, this, [this] {
    // _code is read at the moment of the click and copied as the controller gave it, without the
    // grouping that _show applies for display.
    runGuarded(this, _controller->copySensitive(_code, QStringLiteral("TOTP 验证码")), ignoreFailure);
  });
  _applyIcons();
  // Shows the initial state first and asks for a code at once, so the user does not wait a full
  // second for the timer's first tick. The timer is held by the card and ends with it.
  _show();
  _tickNow();
  _timer = _controller->timings()->periodic(1000, [this] { _tickNow(); });
}

LiveTotpCard::~LiveTotpCard() = default;

void LiveTotpCard::setValues(Values values) {
  // Must be worked out before the move replaces _values. A new secret or algorithm asks for a code
  // immediately; a change of only digits or period is picked up by the next regular tick.
  const bool differs = values.secret != _values.secret || values.algorithm != _values.algorithm;
  _values = std::move(values);
  _show();
  if (differs) _tickNow();
}

void LiveTotpCard::_tickNow() { runGuarded(this, _tick(), ignoreFailure); }

QCoro::Task<> LiveTotpCard::_tick() {
  // Without a secret there is nothing to compute, so the controller is not called.
  if (_values.secret.isEmpty()) co_return;
  QPointer<LiveTotpCard> self(this);
  VaultController* controller = _controller;
  // The inputs are copied into the coroutine, because setValues may replace _values while the
  // reply is on its way.
  const QString secret = _values.secret;
  const QString algorithm = _values.algorithm;
  const int digits = _values.digits;
  const int period = _values.period;
  const json reply = co_await controller->computeTotp(secret, algorithm, digits, period);
  // A rebuild can delete the card during the wait, so no member may be touched before this test.
  if (!self) co_return;
  // An incomplete reply still gives a displayable state: dashes for the code and 30 for both
  // numbers.
  _code = textOf(reply, "code", QStringLiteral("------"));
  _secondsLeft = integerOf(reply, "remaining_sec", 30);
  _period = integerOf(reply, "period", 30);
  _show();
}

void LiveTotpCard::_show() {
  // Guards the division below against a period of zero or less. With 12 seconds left of 30 the
  // ring is at 0.4.
  const int period = _period < 1 ? 30 : _period;
  _ring->setFraction(static_cast<double>(_secondsLeft) / period);
  _line->setText(QStringLiteral("动态 TOTP 验证码 (") + _values.algorithm + QStringLiteral(" · 剩余 ") +
                 QString::number(_secondsLeft) + QStringLiteral(" 秒)"));
  _codeLabel->setText(groupTotpCode(_code));
}

QCoro::Task<> LiveTotpCard::_showQr() {
  // The URI is fetched before any dialog is made, so a failure opens nothing. The item id is
  // copied first, since the card may be given another item while the controller works.
  QPointer<LiveTotpCard> self(this);
  VaultController* controller = _controller;
  const QString itemId = _values.itemId;
  QString uri;
  try {
    uri = co_await controller->buildOtpAuthUri(itemId);
  } catch (...) {
    co_return;
  }
  if (!self) co_return;
  auto* dialog = new ActionDialog(this, _values.title + QStringLiteral(" · 2FA 二维码"));
  dialog->setObjectName(QStringLiteral("item_qr_dialog"));
  // A white panel whatever the theme, so the code reads on a dark screen too.
  auto* panel = new QFrame(dialog);
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);
  panel->setStyleSheet(QStringLiteral("QFrame { background-color: #FFFFFF; border-radius: 12px; }"));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(16, 16, 16, 16);
  auto* code = new QrCodeView(200, panel);
  code->setObjectName(QStringLiteral("item_qr_code"));
  code->setText(uri);
  panelLayout->addWidget(code, 0, Qt::AlignCenter);
  dialog->body()->addWidget(panel, 0, Qt::AlignHCenter);
  auto* note = PlainLabel::muted(QStringLiteral("可扫描此二维码将此 2FA 导出到其他验证器"), 0, dialog);
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  dialog->body()->addWidget(note);
  dialog
      ->addAction(QStringLiteral("复制链接"), ActionDialog::Style::Outlined,
                  [controller, uri] {
                    // The action uses only the captured controller and URI, so it does not depend
                    // on the card's members at the time of the click.
                    runGuarded(controller, controller->copySensitive(uri, QStringLiteral("otpauth 链接")),
                               ignoreFailure);
                  })
      ->setObjectName(QStringLiteral("item_qr_copy_button"));
  dialog->addAction(QStringLiteral("关闭"), ActionDialog::Style::Filled, 0)
      ->setObjectName(QStringLiteral("item_qr_close_button"));
  // The answer is not used; the wait lasts until the dialog has ended.
  co_await dialog->run();
}

void LiveTotpCard::_applyIcons() {
  const QColor muted = GorvTheme::mutedOf(this);
  _qrButton->setIcon(Icons::icon(IconName::QrCode, muted));
  _copyButton->setIcon(Icons::icon(IconName::Copy, muted));
}

void LiveTotpCard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) _applyIcons();
}

// ---- detail -------------------------------------------------------------------------------

ItemDetail::ItemDetail(AppServices services, QWidget* parent)
    : QWidget(parent), _services(services), _controller(services.controller) {
  setObjectName(QStringLiteral("item_detail"));
  // Two pages, the hint and the scrolling detail; _update switches between them.
  _stack = new QStackedLayout(this);

  _hint = PlainLabel::muted(QStringLiteral("点击左侧凭证查看解密详情、TOTP 验证码或 Agent 策略"), 0, this);
  _hint->setObjectName(QStringLiteral("item_detail_hint"));
  _hint->setAlignment(Qt::AlignCenter);
  _hint->setWordWrap(true);
  _stack->addWidget(_hint);

  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  // The content takes the width of the viewport, and with the horizontal bar off long values have
  // to wrap rather than scroll sideways.
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(_scroll);
  _column = new QVBoxLayout(content);
  _column->setContentsMargins(20, 18, 20, 20);
  _column->setSpacing(14);

  // Header: badge, title and id, and at the other end the edit and delete
  // actions; on a narrow detail the actions wrap under the title.
  _header = new QWidget(content);
  _headerGrid = new QGridLayout(_header);
  _headerGrid->setContentsMargins(0, 0, 0, 0);
  _headerGrid->setHorizontalSpacing(12);
  _headerGrid->setVerticalSpacing(8);
  _identity = new QWidget(_header);
  auto* identityRow = new QHBoxLayout(_identity);
  identityRow->setContentsMargins(0, 0, 0, 0);
  identityRow->setSpacing(12);
  _badge = new KindBadge(40, _identity);
  identityRow->addWidget(_badge, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  _title = PlainLabel::heading(QString(), 16, _identity);
  _title->setObjectName(QStringLiteral("item_detail_title"));
  _title->setWordWrap(true);
  _title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  names->addWidget(_title);
  _id = new MutedElidedLabel(QString(), _identity);
  _id->setObjectName(QStringLiteral("item_detail_id"));
  QFont idFont = _id->font();
  idFont.setPointSizeF(std::max(7.0, idFont.pointSizeF() * 0.85));
  _id->setFont(idFont);
  // Room below the line for an underscore's stroke.
  _id->setContentsMargins(0, 0, 0, 2);
  names->addWidget(_id);
  identityRow->addLayout(names, 1);
  _actions = new QWidget(_header);
  auto* actionRow = new QHBoxLayout(_actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(6);
  _editButton = new QPushButton(QStringLiteral("编辑"), _actions);
  _editButton->setObjectName(QStringLiteral("item_edit_button"));
  _editButton->setAccessibleName(_editButton->text());
  _editButton->setProperty("gorvButton", QStringLiteral("secondary"));
  actionRow->addWidget(_editButton);
  _deleteButton = iconButton("item_delete_button", QStringLiteral("删除条目"), _actions);
  actionRow->addWidget(_deleteButton);
  // Watches the header rather than this view, because the wrapping decision depends on the width
  // the header really gets.
  _header->installEventFilter(this);
  _placeHeader(false);
  _column->addWidget(_header);

  _tags = new QWidget(content);
  _tags->setObjectName(QStringLiteral("item_detail_tags"));
  _tagsLayout = new FlowLayout(_tags, 6, 6);
  _column->addWidget(_tags);
  // The stretch has to remain the last item of the column: _rebuild inserts its section just
  // before it.
  _column->addStretch(1);
  _scroll->setWidget(content);
  _stack->addWidget(_scroll);

  connect(_editButton, &QPushButton::clicked, this, [this] { runGuarded(this, _edit(), ignoreFailure); });
  connect(_deleteButton, &QToolButton::clicked, this, [this] { runGuarded(this, _confirmDelete(), ignoreFailure); });
  // The signal comes for changes of every sort; _update decides whether this page is concerned.
  connect(_controller, &VaultController::changed, this, [this] { _update(); });
  _applyIcons();
  _update();
}

ItemDetail::~ItemDetail() = default;

void ItemDetail::_placeHeader(bool wrapped) {
  // Both are taken out before being placed again, so neither sits in two cells. On the first call,
  // from the constructor, they are not in the grid yet and the removal does nothing.
  _headerGrid->removeWidget(_identity);
  _headerGrid->removeWidget(_actions);
  _headerGrid->addWidget(_identity, 0, 0);
  if (wrapped) {
    _headerGrid->addWidget(_actions, 1, 0, Qt::AlignLeft);
  } else {
    _headerGrid->addWidget(_actions, 0, 1, Qt::AlignRight | Qt::AlignTop);
  }
  // The title's column takes all spare width in both arrangements.
  _headerGrid->setColumnStretch(0, 1);
  _headerWrapped = wrapped;
}

bool ItemDetail::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _header && event->type() == QEvent::Resize) {
    // Two lines once the title would get less than a fair share of the row.
    const bool wrap = _header->width() < _actions->sizeHint().width() + 260;
    // The grid is changed only when the decision flips, not on every resize. With actions 120 wide
    // the limit is 380: at 379 they go to the second row, at 380 they stay beside the title. The
    // limit uses the size hint, which does not depend on the present arrangement.
    if (wrap != _headerWrapped) _placeHeader(wrap);
  }
  // The event is only observed here and is passed on to the base class.
  return QWidget::eventFilter(watched, event);
}

void ItemDetail::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) _applyIcons();
}

void ItemDetail::_applyIcons() {
  _editButton->setIcon(Icons::icon(IconName::Edit, GorvTheme::primaryOf(this)));
  _deleteButton->setIcon(Icons::icon(IconName::Delete, GorvTheme::toneOf(Tone::Error, this).text));
  // Also repaints the icons inside the current section. Both lists hold pointers to its buttons
  // and labels, which is why they are emptied before the section goes.
  for (const auto& paint : _iconViews) paint();
  for (const auto& refresh : _revealViews) refresh();
}

void ItemDetail::_update() {
  const std::optional<QString>& id = _controller->selectedItemId();
  const std::optional<json>& payload = _controller->selectedPayload();
  // Both are needed: an id whose payload is not there shows the hint too.
  if (!id || !payload) {
    _stack->setCurrentWidget(_hint);
    if (_shownId) {
      // Nothing selected: the sections go, and with them a TOTP card's timer.
      _shownId.reset();
      _shownPayload.reset();
      // The closures go before the widgets they point to. _totp is a child of the section and is
      // deleted with it, so its pointer is cleared as well.
      _revealViews.clear();
      _iconViews.clear();
      delete _section;
      _section = nullptr;
      _totp = nullptr;
    }
    return;
  }
  _stack->setCurrentWidget(_scroll);
  // Compares the payload by value. Unrelated controller notifications end here, which keeps text
  // selections, the scroll position and the running TOTP card.
  if (_shownId == id && _shownPayload == payload) return;
  const bool sameItem = _shownId == id;
  // Read before _rebuild, which deletes the content that gives this position its meaning.
  const int scrolled = _scroll->verticalScrollBar()->value();
  _rebuild(*id, *payload);
  // The same item read again (after a save) keeps its place on the page.
  if (sameItem) _scroll->verticalScrollBar()->setValue(scrolled);
}

void ItemDetail::_copy(const QString& text, const QString& label) {
  runGuarded(this, _controller->copySensitive(text, label), ignoreFailure);
}

void ItemDetail::_toggleReveal(const QString& key) {
  // The set stores keys rather than widgets, so a revealed field stays revealed when its card is
  // built anew. Keys contain the item id, so opening a field in one item does not open the same
  // field in another.
  if (_revealed.contains(key)) {
    _revealed.remove(key);
  } else {
    _revealed.insert(key);
  }
  // Every refresher runs and looks up its own key; those whose state did not change just set the
  // same text again.
  for (const auto& refresh : _revealViews) refresh();
}

// Records what is shown first and then fills the fixed header, the tags and a fresh section. The
// order around the TOTP card matters: detach it, clear the closures, delete the old section, and
// build the new one.
void ItemDetail::_rebuild(const QString& itemId, const json& payload) {
  _shownId = itemId;
  _shownPayload = payload;
  const QString kind = textOf(payload, "kind");
  _badge->setKind(kind);
  _title->setText(textOf(payload, "title", QStringLiteral("未命名")));
  _id->setText(QStringLiteral("ID: ") + itemId);

  // The layout item and its widget are separate objects, and takeAt hands over the item, so both
  // need deleting.
  while (QLayoutItem* item = _tagsLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QStringList tags = textsOf(listOf(payload, "tags"));
  for (const QString& tag : tags) _tagsLayout->addWidget(new Pill(tag, std::nullopt, _tags));
  _tags->setVisible(!tags.isEmpty());

  // The TOTP card outlives a rebuild for another login, so its timer and
  // last code carry on; it is placed into the new section below.
  LiveTotpCard* totp = _totp;
  _totp = nullptr;
  // Deleting the section would delete its children, so the card is detached first. From here until
  // it is placed again, the local pointer is its only owner.
  if (totp != nullptr) totp->setParent(nullptr);
  _revealViews.clear();
  _iconViews.clear();
  delete _section;
  _section = new QWidget(_scroll->widget());
  auto* column = new QVBoxLayout(_section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // The index before last keeps the section above the stretch. With header, tags and stretch the
  // count is 3, so the section goes in at 2.
  _column->insertWidget(_column->count() - 1, _section);

  // The sections' icons are painted again when the theme changes.
  const auto mutedIcon = [this](QToolButton* button, IconName icon) {
    // Paints at once and is stored for later theme changes. Button and icon are captured by value
    // because the closure outlives this call.
    const auto paint = [this, button, icon] { button->setIcon(Icons::icon(icon, GorvTheme::mutedOf(this))); };
    paint();
    _iconViews.push_back(paint);
  };

  // The displayed value and the copied text are separate arguments because they can differ: an API
  // secret shows its variable with the environment in brackets but copies only the name. This
  // lambda captures by reference and is used only during the rebuild, while the click handler
  // inside it keeps copies.
  const auto fieldCard = [&](const char* name, const QString& label, const QString& value, const QString& copyText,
                             const QString& copyLabel) {
    auto* card = new Card(_section);
    card->setObjectName(QStringLiteral("item_field_") + QLatin1String(name));
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(caption(label, card));
    PlainLabel* shown = selectable(value, card);
    shown->setObjectName(QStringLiteral("item_field_") + QLatin1String(name) + QStringLiteral("_value"));
    texts->addWidget(shown);
    row->addLayout(texts, 1);
    QToolButton* copy = iconButton("", QStringLiteral("复制"), card);
    copy->setObjectName(QStringLiteral("item_field_") + QLatin1String(name) + QStringLiteral("_copy"));
    mutedIcon(copy, IconName::Copy);
    row->addWidget(copy, 0, Qt::AlignTop);
    card->body()->addLayout(row);
    connect(copy, &QToolButton::clicked, this, [this, copyText, copyLabel] { _copy(copyText, copyLabel); });
    column->addWidget(card);
  };

  // The label starts empty and gets the secret only through refresh, when its key is in _revealed.
  // The copy button takes the value from its own capture, so copying works while the field is
  // masked.
  const auto secretCard = [&](const char* name, const QString& label, const QString& value, const QString& key,
                              const QString& copyLabel) {
    auto* card = new Card(_section);
    card->setObjectName(QStringLiteral("item_secret_") + QLatin1String(name));
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(caption(label, card));
    PlainLabel* shown = selectable(QString(), card);
    shown->setObjectName(QStringLiteral("item_secret_") + QLatin1String(name) + QStringLiteral("_value"));
    shown->setFont(monospaceFont());
    // The accessible name is the card's label, never the secret.
    shown->setAccessibleName(label);
    texts->addWidget(shown);
    row->addLayout(texts, 1);
    QToolButton* reveal = iconButton("", QString(), card);
    reveal->setObjectName(QStringLiteral("item_secret_") + QLatin1String(name) + QStringLiteral("_reveal"));
    QToolButton* copy = iconButton("", QStringLiteral("复制（30 秒自毁）"), card);
    copy->setObjectName(QStringLiteral("item_secret_") + QLatin1String(name) + QStringLiteral("_copy"));
    mutedIcon(copy, IconName::Copy);
    row->addWidget(reveal, 0, Qt::AlignTop);
    row->addWidget(copy, 0, Qt::AlignTop);
    card->body()->addLayout(row);
    // Serves three occasions with one closure: the first display just below, a toggle, and a theme
    // change. Text, tooltip, accessible name and icon are set together so they cannot disagree.
    const auto refresh = [this, shown, reveal, value, key] {
      const bool plain = _revealed.contains(key);
      shown->setText(plain ? value : kMasked);
      const QString action = plain ? QStringLiteral("隐藏") : QStringLiteral("显示");
      reveal->setToolTip(action);
      reveal->setAccessibleName(action);
      reveal->setIcon(Icons::icon(plain ? IconName::VisibilityOff : IconName::Visibility, GorvTheme::mutedOf(this)));
    };
    refresh();
    _revealViews.push_back(refresh);
    connect(reveal, &QToolButton::clicked, this, [this, key] { _toggleReveal(key); });
    connect(copy, &QToolButton::clicked, this, [this, value, copyLabel] { _copy(value, copyLabel); });
    column->addWidget(card);
  };

  if (kind == QLatin1String("login")) {
    fieldCard("username", QStringLiteral("用户名"), textOf(payload, "username"), textOf(payload, "username"),
              QStringLiteral("用户名"));
    secretCard("password", QStringLiteral("登录密码"), textOf(payload, "password"),
               QStringLiteral("login_pw_") + itemId, QStringLiteral("登录密码"));
    const auto totpIt = payload.find("totp");
    // A null or otherwise malformed value counts as no TOTP settings, and the card is left out.
    if (totpIt != payload.end() && totpIt->is_object()) {
      // Missing settings fall back to six digits, 30 seconds and SHA1, the usual TOTP defaults.
      LiveTotpCard::Values values{
          .itemId = itemId,
          .title = textOf(payload, "title", QStringLiteral("未命名")),
          .secret = textOf(*totpIt, "secret_b32"),
          .digits = integerOf(*totpIt, "digits", 6),
          .period = integerOf(*totpIt, "period", 30),
          .algorithm = textOf(*totpIt, "algorithm", QStringLiteral("SHA1")),
      };
      // Reuses the detached card when there is one. Clearing the local pointer hands ownership to
      // the section and keeps the final delete from destroying a card in use.
      if (totp != nullptr) {
        totp->setParent(_section);
        totp->setValues(std::move(values));
        _totp = totp;
        totp = nullptr;
      } else {
        _totp = new LiveTotpCard(_controller, std::move(values), _section);
      }
      column->addWidget(_totp);
      // Giving a widget a new parent hides it, so a reused card has to be shown again.
      _totp->show();
    }
    QStringList uris;
    for (const json& entry : listOf(payload, "uris")) uris << textOf(entry, "uri");
    if (!uris.isEmpty()) {
      Card* card = sectionCard("item_section_uris", QStringLiteral("关联网址"), _section);
      card->body()->addWidget(selectable(uris.join(QLatin1Char('\n')), card));
      column->addWidget(card);
    }
    const QString notes = textOf(payload, "notes");
    if (!notes.isEmpty()) {
      Card* card = sectionCard("item_section_notes", QStringLiteral("备注"), _section);
      card->body()->addWidget(selectable(notes, card));
      column->addWidget(card);
    }
  } else if (kind == QLatin1String("api_secret")) {
    const QString envVar = textOf(payload, "env_var");
    fieldCard("env_var", QStringLiteral("环境变量 / 环境"),
              envVar + QStringLiteral(" (") + textOf(payload, "env", QStringLiteral("dev")) + QStringLiteral(")"),
              envVar, QStringLiteral("变量名"));
    secretCard("api_value", QStringLiteral("真实密钥值（Agent 不可见，仅代理内存注入）"), textOf(payload, "value"),
               QStringLiteral("api_") + itemId, QStringLiteral("API 密钥"));
    QStringList lines;
    lines << QStringLiteral("允许 Hosts: ") + textsOf(listOf(payload, "allowed_hosts")).join(QStringLiteral(", "));
    // Only the number of rules is shown; a missing or malformed list counts as 0.
    lines << QStringLiteral("风险等级: ") + textOf(payload, "risk_tier", QStringLiteral("medium")) +
                 QStringLiteral(" · 策略规则数: ") + QString::number(listOf(payload, "rules").size());
    const QStringList repos = repoIdsOf(payload);
    if (!repos.isEmpty()) lines << QStringLiteral("Git 仓库: ") + repos.join(QStringLiteral(", "));
    Card* card = sectionCard("item_section_policy", QStringLiteral("防外泄出口白名单与 Git 绑定"), _section);
    card->body()->addWidget(selectable(lines.join(QLatin1Char('\n')), card));
    column->addWidget(card);
  } else if (kind == QLatin1String("env_bundle")) {
    Card* card = sectionCard(
        "item_section_bundle",
        QStringLiteral("项目 ") + textOf(payload, "project") + QStringLiteral(" · 环境 ") + textOf(payload, "env"),
        _section);
    const QStringList repos = repoIdsOf(payload);
    if (!repos.isEmpty()) {
      auto* bound = selectable(QStringLiteral("绑定仓库: ") + repos.join(QStringLiteral(", ")), card);
      QFont f = bound->font();
      f.setWeight(QFont::Bold);
      bound->setFont(f);
      card->body()->addWidget(bound);
    }
    // Counts rows for the object names, so they stay distinct even when two entries have the same
    // key.
    int index = 0;
    for (const json& entry : listOf(payload, "entries")) {
      const QString key = textOf(entry, "key");
      const QString value = textOf(entry, "value");
      // find is used only on an object; for other values the iterator is a placeholder that the
      // next condition never reads. An entry is secret only when the flag is a boolean and true.
      const auto secretIt = entry.is_object() ? entry.find("secret") : entry.end();
      const bool secret =
          entry.is_object() && secretIt != entry.end() && secretIt->is_boolean() && secretIt->get<bool>();
      // Built from the item id and the entry's key, so entries that share a key within one bundle
      // are revealed together.
      const QString revealKey = QStringLiteral("env_") + itemId + QLatin1Char('_') + key;
      const QString prefix = QStringLiteral("item_env_row_") + QString::number(index++);
      auto* row = new QHBoxLayout;
      PlainLabel* text = selectable(QString(), card);
      text->setObjectName(prefix + QStringLiteral("_text"));
      text->setFont(monospaceFont());
      text->setAccessibleName(key);
      row->addWidget(text, 1);
      // Stays null for an entry that is not secret; refresh tests for that before touching the
      // button.
      QToolButton* reveal = nullptr;
      if (secret) {
        reveal = iconButton("", QString(), card);
        reveal->setObjectName(prefix + QStringLiteral("_reveal"));
        // No tooltip on the row's eye; its accessible name says what it does.
        reveal->setToolTip(QString());
        row->addWidget(reveal);
        connect(reveal, &QToolButton::clicked, this, [this, revealKey] { _toggleReveal(revealKey); });
      }
      QToolButton* copy = iconButton("", QStringLiteral("复制"), card);
      copy->setObjectName(prefix + QStringLiteral("_copy"));
      mutedIcon(copy, IconName::Copy);
      row->addWidget(copy);
      card->body()->addLayout(row);
      const auto refresh = [this, text, reveal, key, value, secret, revealKey] {
        // An entry that is not secret is always plain. A secret one reads "TOKEN = ••••••••" until
        // its key is revealed.
        const bool plain = !secret || _revealed.contains(revealKey);
        text->setText(key + QStringLiteral(" = ") + (plain ? value : kMaskedEntry));
        if (reveal != nullptr) {
          reveal->setAccessibleName(plain ? QStringLiteral("隐藏") : QStringLiteral("显示"));
          reveal->setIcon(
              Icons::icon(plain ? IconName::VisibilityOff : IconName::Visibility, GorvTheme::mutedOf(this)));
        }
      };
      refresh();
      _revealViews.push_back(refresh);
      // Copies in the form of an environment file, "TOKEN=value" without the spaces seen on
      // screen, and uses the key as the label.
      connect(copy, &QToolButton::clicked, this, [this, key, value] { _copy(key + QLatin1Char('=') + value, key); });
    }
    column->addWidget(card);
  } else if (kind == QLatin1String("ssh_key")) {
    const QString publicKey = textOf(payload, "public_key");
    // Shows the algorithm above the key, but copies the public key alone.
    fieldCard("ssh_public", QStringLiteral("算法与公钥"),
              textOf(payload, "algorithm", QStringLiteral("ed25519")) + QLatin1Char('\n') + publicKey, publicKey,
              QStringLiteral("SSH 公钥"));
    secretCard("ssh_private", QStringLiteral("SSH 私钥 (仅签名代理内存使用)"), textOf(payload, "private_key"),
               QStringLiteral("ssh_") + itemId, QStringLiteral("SSH 私钥"));
  } else {
    // Any kind not handled above ends here and shows its markdown field.
    Card* card = sectionCard("item_section_note", QStringLiteral("安全笔记内容"), _section);
    PlainLabel* markdown = selectable(textOf(payload, "markdown"), card);
    markdown->setObjectName(QStringLiteral("item_note_text"));
    card->body()->addWidget(markdown);
    column->addWidget(card);
  }
  // A login without TOTP settings (or another kind) ends the card.
  delete totp;
}

QCoro::Task<> ItemDetail::_edit() {
  // Copies, not references: the controller's selection can change while the sheet is open, and the
  // sheet was opened for this item.
  const std::optional<QString> id = _controller->selectedItemId();
  const std::optional<json> payload = _controller->selectedPayload();
  if (!id || !payload) co_return;
  const AppServices services = _services;
  co_await showAddOrEditItemSheet(this, services, id, payload);
}

QCoro::Task<> ItemDetail::_confirmDelete() {
  const std::optional<QString> id = _controller->selectedItemId();
  if (!id || !_controller->selectedPayload()) co_return;
  // After the dialog only locals are used, so the coroutine does not touch this view again once
  // the wait is over.
  VaultController* controller = _controller;
  const QString title = textOf(*_controller->selectedPayload(), "title", QStringLiteral("未命名"));
  auto* dialog = new ActionDialog(this, QStringLiteral("删除加密条目？"));
  dialog->setObjectName(QStringLiteral("item_delete_dialog"));
  dialog->setMessage(QStringLiteral("确定删除「") + title + QStringLiteral("」吗？操作将永久写入 SHA-256 审计日志。"));
  dialog->addAction(QStringLiteral("取消"), ActionDialog::Style::Outlined, 0)
      ->setObjectName(QStringLiteral("item_delete_cancel_button"));
  dialog->addAction(QStringLiteral("删除"), ActionDialog::Style::Destructive, 1)
      ->setObjectName(QStringLiteral("item_delete_confirm_button"));
  const std::optional<int> answer = co_await dialog->run();
  // Only the delete button gives 1. Cancel gives 0, and a dialog that ends without an answer gives
  // no value; both stop here.
  if (answer != 1) co_return;
  // The question was about this item: if the selection moved on meanwhile
  // (a sync replaced it), nothing is deleted.
  if (controller->selectedItemId() != id) co_return;
  co_await controller->deleteSelectedItem();
}

}  // namespace gorv::app
