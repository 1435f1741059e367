/*
 * Shows the vault's one-time codes as a searchable list of cards, and lets entries be scanned in,
 * typed in or passed to another device as a QR code. A one-second tick asks the controller to
 * refresh; the controller's change signal runs _update, which hands each card its newest entry. A
 * card then writes that entry to its widgets at once, or leaves it for its next paint if it is out
 * of sight. Cards are keyed by item id and reused from one update to the next. The import, add and
 * transfer flows are coroutines, so after a wait they check that the page or dialog still exists
 * before touching it.
 */
#include "screens/authenticator/authenticator_view.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "models/totp_code_format.h"
#include "screens/sheets.h"
#include "state/vault_controller.h"
#include "theme/gorv_theme.h"
#include "widgets/countdown_ring.h"
#include "widgets/dialogs.h"
#include "widgets/fields.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/panels.h"
#include "widgets/qr_code.h"
#include "widgets/task_runner.h"
#include "widgets/text_area.h"

namespace gorv::app {

namespace {

// From this many seconds left down, the ring and the code warn that the code
// is about to change.
constexpr std::int64_t kWarnBelowSeconds = 6;

// The account wins over the username, and algorithm and digits appear only when they differ from
// SHA1 with 6 digits. Account "ann" with SHA1/6 gives "ann"; with SHA256/8 it gives "ann · SHA256
// · 8位". With no names and the default settings the result is empty, and _show then hides the
// label.
QString detailLine(const TotpItemEntry& e) {
  QStringList parts;
  if (e.account && !e.account->isEmpty()) {
    parts << *e.account;
  } else if (!e.username.isEmpty()) {
    parts << e.username;
  }
  if (e.algorithm != QLatin1String("SHA1") || e.digits != 6) {
    parts << e.algorithm + QStringLiteral(" · ") + QString::number(e.digits) + QStringLiteral("位");
  }
  return parts.join(QStringLiteral(" · "));
}

// The query must already be in lower case, since only the entry's side is lowered here;
// _applyFilter sees to that. An absent issuer or account counts as an empty string and so cannot
// match a query that has text.
bool matches(const TotpItemEntry& e, const QString& query) {
  if (query.isEmpty()) return true;
  return e.title.toLower().contains(query) || e.username.toLower().contains(query) ||
         e.issuer.value_or(QString()).toLower().contains(query) ||
         e.account.value_or(QString()).toLower().contains(query);
}

}  // namespace

namespace authenticator_detail {

// One entry: ring, title and detail, the grouped code and the transfer-QR
// button. A click anywhere else on the card copies the code.
class TotpCard final : public QFrame {
 public:
  // The labels start out empty: a card has nothing to show until setEntry has been called and
  // _show has run.
  TotpCard(const QString& itemId, QWidget* parent)
      : QFrame(parent),
        _itemId(itemId),
        _ring(new CountdownRing(40, this)),
        _title(new ElidedLabel({}, this)),
        _detail(PlainLabel::muted({}, 0, this)),
        _code(new PlainLabel({}, this)),
        _export(new QToolButton(this)) {
    setObjectName(QStringLiteral("totp_card_") + itemId);
    setProperty("gorvCard", true);
    // Strong focus lets the card be reached by Tab as well as by a click, which keyPressEvent
    // needs to receive its copy keys.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(14);
    _ring->setObjectName(QStringLiteral("totp_ring"));
    row->addWidget(_ring, 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QFont bold = _title->font();
    bold.setWeight(QFont::DemiBold);
    _title->setFont(bold);
    _title->setObjectName(QStringLiteral("totp_title"));
    _detail->setObjectName(QStringLiteral("totp_detail"));
    names->addWidget(_title);
    names->addWidget(_detail);
    row->addLayout(names, 1);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(24);
    mono.setWeight(QFont::DemiBold);
    _code->setFont(mono);
    _code->setObjectName(QStringLiteral("totp_code"));
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The code is on screen for whoever looks, but it is not handed to
    // assistive tools as the label's name.
    _code->setAccessibleName(QStringLiteral("验证码"));
    row->addWidget(_code, 0, Qt::AlignVCenter);

    _export->setObjectName(QStringLiteral("totp_export_btn"));
    _export->setProperty("gorvIconButton", true);
    _export->setToolTip(QStringLiteral("显示转移二维码"));
    _export->setAccessibleName(QStringLiteral("显示转移二维码"));
    _export->setIconSize(QSize(20, 20));
    _export->setCursor(Qt::ArrowCursor);
    row->addWidget(_export, 0, Qt::AlignVCenter);
    paintIcons();
  }

  const QString& itemId() const { return _itemId; }
  // This is the latest entry handed in, which may be newer than what the widgets show, so a copy
  // reads from here and not from the label.
  const TotpItemEntry& entry() const { return _entry; }
  QToolButton* exportButton() const { return _export; }
  std::function<void()> onCopy;

  // onScreen false: the card is scrolled out of sight (or the page is
  // hidden); it keeps the entry, so a copy takes the current code, and shows
  // it when it is next painted. A tick then costs nothing for the cards
  // nobody sees.
  void setEntry(const TotpItemEntry& e, bool onScreen) {
    // The stale mark is set before the call because _show clears it. Left set for a card out of
    // sight, it makes paintEvent do the work later; several updates in between collapse into one,
    // with the last entry winning.
    _entry = e;
    _stale = true;
    if (onScreen) _show();
  }

  bool warning() const { return _warn; }

  // The code's colour follows the theme: normal text, or the warning tone.
  // A rule of the label's own, since the application's style sheet repolishes
  // labels and would put back a palette set by hand.
  void applyColours() {
    // Uses _warn, the state last shown, so _show must store the new value before calling here.
    // Without a tone the ring gets nullopt, and an empty rule gives the label back to the
    // application's style sheet.
    _ring->setTone(_warn ? std::optional<Tone>(Tone::Warning) : std::nullopt);
    const QString rule =
        _warn ? QStringLiteral("color: %1;").arg(GorvTheme::toneOf(Tone::Warning, this).text.name()) : QString();
    // Setting a style sheet repolishes the label even when the text is the same, so an unchanged
    // rule is skipped. A theme switch on a card in the normal state compares empty with empty and
    // costs nothing here.
    if (_code->styleSheet() != rule) _code->setStyleSheet(rule);
  }
  QColor codeColour() const { return _code->palette().color(QPalette::WindowText); }

  void paintIcons() { _export->setIcon(Icons::icon(IconName::QrCode, GorvTheme::mutedOf(this))); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) _pressed = true;
    QFrame::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A copy needs both halves of a click on the card: a left press that began here and a left
    // release still inside its bounds. Pressing and then dragging off the card cancels it.
    const bool tap = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    _pressed = false;
    if (tap && onCopy) onCopy();
    QFrame::mouseReleaseEvent(event);
  }
  // By the time a card hears of a theme switch its own palette is the new
  // one, so the tone is read for the right theme.
  void changeEvent(QEvent* event) override {
    // Recolouring sets a style sheet and an icon on child widgets, which can raise further change
    // events. The flag keeps such an event from starting the recolouring again while it is still
    // running.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !_recolouring) {
      _recolouring = true;
      applyColours();
      paintIcons();
      _recolouring = false;
    }
    QFrame::changeEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    // The children paint after the card in this same pass, so they come out
    // with what _show gives them.
    if (_stale) _show();
    QFrame::paintEvent(event);
  }
  // The copy keys return without calling the base class, which leaves the event accepted, so the
  // parent widgets do not get the same key press as well.
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onCopy) {
      onCopy();
      return;
    }
    QFrame::keyPressEvent(event);
  }

 private:
  // Brings the widgets from _shown to _entry and touches just the parts that differ, because this
  // runs every second for the cards in view. The first run must write everything: a blank title,
  // for instance, equals the one in the default-constructed _shown and would otherwise be taken as
  // already set.
  void _show() {
    _stale = false;
    const TotpItemEntry& e = _entry;
    const bool first = !_shownOnce;
    _shownOnce = true;
    if (first || e.title != _shown.title) {
      _title->setText(e.title);
      setAccessibleName(e.title);
    }
    const QString detail = detailLine(e);
    // The old line is worked out again from _shown, so a change in the account, username,
    // algorithm or digits is noticed through the one text they produce.
    if (first || detail != detailLine(_shown)) {
      _detail->setText(detail);
      _detail->setVisible(!detail.isEmpty());
    }
    const QString grouped = groupTotpCode(e.code);
    if (first || grouped != _code->text()) {
      // A label of fixed size takes a new text without asking the list to
      // lay out all its cards again: the code changes every period, its
      // length (the font is monospace) hardly ever.
      if (first || grouped.size() != _code->text().size()) {
        // The width is measured from the actual text in the label's own font, with 4 pixels to
        // spare. It is measured again only when the length changes, for example when an entry goes
        // from 6 to 8 digits.
        const QFontMetrics fm(_code->font());
        _code->setFixedSize(fm.horizontalAdvance(grouped) + 4, fm.height());
      }
      _code->setText(grouped);
    }
    // The ring shows the share of the period that is left: 12 seconds of 30 gives 0.4. A period of
    // zero or less gives an empty ring instead of a division by zero.
    _ring->setFraction(e.period > 0 ? static_cast<double>(e.remainingSec) / static_cast<double>(e.period) : 0.0);
    _ring->setCentreText(QString::number(e.remainingSec));
    // The comparison is strict: with 6 seconds left the tone is still normal, and 5 is the first
    // value that warns.
    const bool warn = e.remainingSec < kWarnBelowSeconds;
    // Colours are set only when the warning state flips, about twice a period, not on every tick.
    // A theme change in between is handled by changeEvent.
    if (first || warn != _warn) {
      _warn = warn;
      applyColours();
    }
    // This has to come last, since the comparisons above need the previous entry.
    _shown = e;
  }

  QString _itemId;
  TotpItemEntry _entry;  // the latest
  TotpItemEntry _shown;  // what the widgets show
  // True while _entry is newer than what the widgets show; paintEvent clears it through _show.
  bool _stale = false;
  bool _shownOnce = false;
  CountdownRing* _ring;
  ElidedLabel* _title;
  PlainLabel* _detail;
  PlainLabel* _code;
  QToolButton* _export;
  // The warning state as last shown. On a card out of sight it can lag behind the remaining time
  // in _entry.
  bool _warn = false;
  bool _pressed = false;
  bool _recolouring = false;
};

}  // namespace authenticator_detail

using authenticator_detail::TotpCard;

// Builds the widgets once, then connects to the controller. The order matters: _paintIcons and
// _update use the toolbar, the card layout and the empty state without checking that they exist.
AuthenticatorView::AuthenticatorView(AppServices services, QWidget* parent) : QWidget(parent), _services(services) {
  setObjectName(QStringLiteral("authenticator_page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 0);
  outer->setSpacing(14);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(10);
  _search = new TextField({}, QStringLiteral("搜索 2FA 服务名称或账号..."), this);
  _search->edit()->setObjectName(QStringLiteral("totp_search_field"));
  _search->edit()->setClearButtonEnabled(true);
  // Typing filters the cards already on the page and does not ask the controller for anything.
  connect(_search, &TextField::textChanged, this, &AuthenticatorView::_applyFilter);
  toolbar->addWidget(_search, 1);
  _scan = new QPushButton(QStringLiteral("扫码导入 2FA"), this);
  _scan->setObjectName(QStringLiteral("totp_scan_btn"));
  _scan->setProperty("gorvButton", QStringLiteral("primary"));
  _scan->setAccessibleName(_scan->text());
  connect(_scan, &QPushButton::clicked, this, [this] {
    runGuarded(this, _scanAndImport(), [this](const QString& e) { _services.controller->showToast(e); });
  });
  toolbar->addWidget(_scan);
  _manual = new QPushButton(QStringLiteral("手动/粘贴链接"), this);
  _manual->setObjectName(QStringLiteral("totp_manual_btn"));
  _manual->setProperty("gorvButton", QStringLiteral("secondary"));
  _manual->setAccessibleName(_manual->text());
  connect(_manual, &QPushButton::clicked, this, [this] {
    runGuarded(this, _showManualAddDialog(), [this](const QString& e) { _services.controller->showToast(e); });
  });
  toolbar->addWidget(_manual);
  outer->addLayout(toolbar);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("totp_scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list = new QWidget;
  _list->setObjectName(QStringLiteral("totp_list"));
  auto* listColumn = new QVBoxLayout(_list);
  listColumn->setContentsMargins(0, 0, 0, 20);
  listColumn->setSpacing(10);
  // The cards get a layout of their own, apart from the empty state and the stretch below them. An
  // index in this layout is therefore a card's position in the list, which the reordering in
  // _update relies on.
  _cardsLayout = new QVBoxLayout;
  _cardsLayout->setSpacing(10);
  listColumn->addLayout(_cardsLayout);

  _empty = new QWidget(_list);
  _empty->setObjectName(QStringLiteral("totp_empty_state"));
  auto* emptyColumn = new QVBoxLayout(_empty);
  emptyColumn->setContentsMargins(24, 48, 24, 24);
  emptyColumn->setSpacing(10);
  _emptyIcon = new QLabel(_empty);
  _emptyIcon->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(_emptyIcon);
  auto* emptyHeading = PlainLabel::heading(QStringLiteral("暂无 2FA 两步验证码"), 14, _empty);
  emptyHeading->setObjectName(QStringLiteral("totp_empty_heading"));
  emptyHeading->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(emptyHeading);
  auto* emptyHint = PlainLabel::muted(
      QStringLiteral("支持扫标准 otpauth:// 二维码、Google Authenticator 迁移码，或直接从「同步与迁移」导入 "
                     "Bitwarden 自带的全部 TOTP。"),
      0, _empty);
  emptyHint->setObjectName(QStringLiteral("totp_empty_hint"));
  emptyHint->setAlignment(Qt::AlignCenter);
  emptyHint->setWordWrap(true);
  emptyColumn->addWidget(emptyHint);
  listColumn->addWidget(_empty);
  listColumn->addStretch(1);

  // The scroll area takes ownership of the list here and also turns on its background fill, so the
  // fill can only be switched off after this call.
  _scroll->setWidget(_list);
  _scroll->viewport()->setAutoFillBackground(false);
  _list->setAutoFillBackground(false);
  outer->addWidget(_scroll, 1);
  _paintIcons();

  VaultController* controller = _services.controller;
  connect(controller, &VaultController::changed, this, &AuthenticatorView::_update);
  // Shows whatever the controller already holds, without waiting for its next change signal.
  _update();
  // The first refresh once the page is up, then one a second on the
  // controller's clock for as long as the page exists (hidden behind another
  // page too): the codes are fresh whenever it comes to the front.
  QMetaObject::invokeMethod(
      this, [this] { _refresh(); }, Qt::QueuedConnection);
  _timer = controller->timings()->periodic(1000, [this] { _tick(); });
}

AuthenticatorView::~AuthenticatorView() = default;

void AuthenticatorView::changeEvent(QEvent* event) {
  // The icons are drawn in theme colours when they are made, so they do not follow a palette
  // change by themselves and have to be made again.
  if (event->type() == QEvent::PaletteChange) _paintIcons();
  QWidget::changeEvent(event);
}

void AuthenticatorView::_paintIcons() {
  const QIcon search = Icons::icon(IconName::Search, GorvTheme::mutedOf(this));
  // The search action is added once and afterwards only given a new icon; adding it on each theme
  // change would line up one more magnifier in the field every time.
  if (_searchIcon == nullptr) {
    _searchIcon = _search->edit()->addAction(search, QLineEdit::LeadingPosition);
  } else {
    _searchIcon->setIcon(search);
  }
  _scan->setIcon(Icons::icon(IconName::QrScanner, GorvTheme::colors(GorvTheme::brightnessOf(this)).onPrimary));
  _manual->setIcon(Icons::icon(IconName::Add, GorvTheme::colors(GorvTheme::brightnessOf(this)).text));
  _emptyIcon->setPixmap(Icons::pixmap(IconName::Lock, GorvTheme::mutedOf(this), 48));
}

void AuthenticatorView::_tick() {
  VaultController* controller = _services.controller;
  // The list is read on the UI thread; while the controller is busy (a key
  // derivation, an import) the core is taken, and the tick would wait for
  // it there. It skips to the next second instead.
  if (!controller->status().unlocked || controller->busy()) return;
  _refresh();
}

// Nothing is taken from the result here: the cards are filled by _update, which reads the
// controller's list when it signals a change.
void AuthenticatorView::_refresh() {
  // A failed refresh keeps the last codes and is the controller's to report;
  // the next tick tries again.
  runGuarded(this, _services.controller->refreshTotpItems(), [](const QString&) {});
}

// Tells _update whether a card should be written now or left for its next paint. Cards hidden by
// the filter count as off screen, and so does a card just made, which has not been shown yet and
// is filled by its first paint.
bool AuthenticatorView::_onScreen(const QWidget* card) const {
  if (!isVisible() || card->isHidden()) return false;
  // The part of the list in the viewport, and a screen's height to spare
  // either side so a short scroll finds the cards current.
  const int top = _scroll->verticalScrollBar()->value();
  const int height = _scroll->viewport()->height();
  // The scroll value and the card's geometry are both in the list's coordinates, so they compare
  // directly. Scrolled to 1000 with a viewport 600 high, the band runs from 400 to 2200: one
  // viewport above, the visible part and one below.
  const QRect band(0, top - height, _list->width(), 3 * height);
  return card->geometry().intersects(band);
}

// Makes the cards match the controller's list in four steps: update or create a card for each
// entry, drop the cards whose entry is gone, put the rest in order, then filter. Reusing cards
// keeps their focus and text selection across the one-second refreshes.
void AuthenticatorView::_update() {
  const QList<TotpItemEntry>& entries = _services.controller->totpItems();
  QList<TotpCard*> ordered;
  ordered.reserve(entries.size());
  QSet<QString> seen;
  for (const TotpItemEntry& entry : entries) {
    // Only the first entry with a given id counts. A repeat would put the same card into the
    // ordered list twice, and the two positions would then compete in the reordering below.
    if (seen.contains(entry.itemId)) continue;
    seen.insert(entry.itemId);
    TotpCard* card = _byId.value(entry.itemId);
    if (card == nullptr) {
      card = new TotpCard(entry.itemId, _list);
      const QString id = entry.itemId;
      // The entry is read from the card when the click comes, because the loop's reference is gone
      // by then and its code may have expired. The raw card pointer is valid there, as the card
      // itself holds this function.
      card->onCopy = [this, card] {
        const TotpItemEntry& e = card->entry();
        runGuarded(this, _services.controller->copySensitive(e.code, e.title + QStringLiteral(" 验证码")),
                   [](const QString&) {});
      };
      // The id and title are looked up at the click and passed by value, so the transfer flow does
      // not depend on the card while it waits.
      connect(card->exportButton(), &QToolButton::clicked, this, [this, card] {
        runGuarded(this, _showExportQr(card->itemId(), card->entry().title),
                   [this](const QString& e) { _services.controller->showToast(e); });
      });
      _byId.insert(id, card);
    }
    card->setEntry(entry, _onScreen(card));
    ordered.push_back(card);
  }
  // _cards still holds the previous list here, which is how the cards that have dropped out are
  // found. It may be replaced only after this loop.
  for (TotpCard* card : std::as_const(_cards)) {
    if (seen.contains(card->itemId())) continue;
    // Forgetting the id at once means that an entry which comes back later gets a new card, not
    // one about to be deleted.
    _byId.remove(card->itemId());
    _cardsLayout->removeWidget(card);
    card->hide();
    // Deletion waits for the event loop, so a card whose own click handler is still on the stack
    // survives until that handler returns.
    card->deleteLater();
  }
  // After step i, positions 0 to i are right, so cards already in place are not touched. With A,
  // B, C in the layout and C, A, B wanted, only C moves, to index 0; A and B then sit at 1 and 2.
  // A new card has index -1 and is simply inserted.
  for (int i = 0; i < ordered.size(); ++i) {
    if (_cardsLayout->indexOf(ordered[i]) == i) continue;
    _cardsLayout->removeWidget(ordered[i]);
    _cardsLayout->insertWidget(i, ordered[i]);
  }
  _cards = std::move(ordered);
  // The filter runs again because new cards are still hidden and a changed title or account may
  // match differently.
  _applyFilter();
}

// The empty state appears both when there are no entries at all and when the query matches none of
// them.
void AuthenticatorView::_applyFilter() {
  const QString query = _search->text().trimmed().toLower();
  bool any = false;
  for (TotpCard* card : std::as_const(_cards)) {
    const bool keep = matches(card->entry(), query);
    // Tests the card's own hidden flag. isVisible() would be false for every card while the page
    // is behind another one, and would make each update set visibility again for nothing.
    if (card->isHidden() == keep) card->setVisible(keep);
    any = any || keep;
  }
  if (_empty->isHidden() == !any) _empty->setVisible(!any);
}

// ---- scan import ---------------------------------------------------------------

QCoro::Task<> AuthenticatorView::_scanAndImport() {
  // The page may be destroyed while the scanner is open, so it is watched through a guarded
  // pointer, and the controller is copied out while the members can still be read.
  QPointer<AuthenticatorView> self(this);
  VaultController* controller = _services.controller;
  const std::optional<QString> text = co_await showQrScannerSheet(
      this, _services, QStringLiteral("扫描 2FA 验证器二维码"),
      QStringLiteral("支持标准 otpauth://totp 与 Google Authenticator 批量导出码 otpauth-migration://"));
  // Closing the scanner without a result is not an error, so it ends here without a toast.
  if (!self || !text || text->isEmpty()) co_return;
  QString failure;
  bool failed = false;
  try {
    // One scanned code can yield several entries, as a batch export does; they are added in a
    // single call.
    QList<nlohmann::json> entries = co_await controller->parseOtpAuth(*text);
    co_await controller->addTotpEntries(std::move(entries));
  } catch (const std::exception& e) {
    failed = true;
    failure = failureText(e);
  }
  if (failed && self) controller->showToast(QStringLiteral("解析 2FA 失败: ") + failure);
}

// ---- manual add ------------------------------------------------------------------

namespace {

// State shared by the save button's handler and a running save. The raw pointers are widgets owned
// by the dialog, so they may be used only while the guarded dialog pointer is not null; the form
// itself can outlive the dialog.
struct ManualForm {
  QPointer<ActionDialog> dialog;
  TextArea* secret = nullptr;
  TextField* name = nullptr;
  TextField* account = nullptr;
  QComboBox* algorithm = nullptr;
  QComboBox* digits = nullptr;
  NoticePanel* error = nullptr;
  QPushButton* save = nullptr;
};

// Validates the form, reads it, then parses and stores through the controller. The form is taken
// by value, so the coroutine keeps it alive across its waits.
QCoro::Task<> saveManualEntry(std::shared_ptr<ManualForm> form, VaultController* controller) {
  if (!form->dialog) co_return;
  const QString text = form->secret->text().trimmed();
  if (text.isEmpty()) {
    form->error->setText(QStringLiteral("请输入密钥或 otpauth:// 链接"));
    co_return;
  }
  // Read before the first wait: the dialog may close while the core works.
  const QString name = form->name->text().trimmed();
  const QString account = form->account->text().trimmed();
  const QString algorithm =
      form->algorithm->currentIndex() >= 0 ? form->algorithm->currentText() : QStringLiteral("SHA1");
  // The digit count is the number stored with the item, 6 or 8, not its label text. With nothing
  // selected it falls back to 6, just as the algorithm falls back to SHA1.
  const int digits = form->digits->currentIndex() >= 0 ? form->digits->currentData().toInt() : 6;
  // A link carries its own algorithm and digits; only a bare secret takes
  // the dropdowns.
  const bool bareSecret = !text.contains(QLatin1String("://"));
  // One save at a time: a second click while the first is stored would
  // store the entries twice.
  form->save->setEnabled(false);

  QString failure;
  bool failed = false;
  try {
    QList<nlohmann::json> entries = co_await controller->parseOtpAuth(text);
    // A typed name or account replaces the parsed one in every entry that the text yields; a field
    // left empty keeps what was parsed.
    for (nlohmann::json& entry : entries) {
      if (!name.isEmpty()) entry["title"] = name.toStdString();
      if (!account.isEmpty()) entry["account"] = account.toStdString();
      if (bareSecret) {
        entry["algorithm"] = algorithm.toStdString();
        entry["digits"] = digits;
      }
    }
    co_await controller->addTotpEntries(std::move(entries));
  } catch (const std::exception& e) {
    failed = true;
    failure = failureText(e);
  }
  // The wait is over and the dialog may have been closed meanwhile, taking the save button and the
  // error panel with it. An entry already stored stays stored.
  if (!form->dialog) co_return;
  // Enabled again before the outcome is looked at, so that after a failure the user can correct
  // the input in the open dialog and retry.
  form->save->setEnabled(true);
  if (failed) {
    form->error->setText(failure);
    co_return;
  }
  form->dialog->accept();
}

}  // namespace

QCoro::Task<> AuthenticatorView::_showManualAddDialog() {
  VaultController* controller = _services.controller;
  auto* dialog = new ActionDialog(this, QStringLiteral("添加 2FA 验证码"));
  dialog->setObjectName(QStringLiteral("totp_manual_dialog"));
  dialog->setMinimumWidth(440);
  auto form = std::make_shared<ManualForm>();
  // The form refers to the dialog only weakly. The save handler below holds the form, so an owning
  // pointer here would make a cycle.
  form->dialog = dialog;

  form->secret = new TextArea(QStringLiteral("otpauth:// 链接或 Base32 密钥 *"),
                              QStringLiteral("otpauth://totp/... 或 QRTMZ7KWNA4LVCYD"), 2, dialog);
  form->secret->edit()->setObjectName(QStringLiteral("totp_manual_secret_field"));
  dialog->body()->addWidget(form->secret);

  form->name = new TextField(QStringLiteral("名称 (如 GitHub、Cloudflare；粘贴链接可留空)"), {}, dialog);
  form->name->edit()->setObjectName(QStringLiteral("totp_manual_name_field"));
  dialog->body()->addWidget(form->name);
  form->account = new TextField(QStringLiteral("账号/邮箱 (可选)"), {}, dialog);
  form->account->edit()->setObjectName(QStringLiteral("totp_manual_account_field"));
  dialog->body()->addWidget(form->account);

  auto* choices = new QHBoxLayout;
  choices->setSpacing(12);
  auto* algorithmColumn = new QVBoxLayout;
  auto* algorithmLabel = PlainLabel::strong(QStringLiteral("算法"), dialog);
  form->algorithm = new QComboBox(dialog);
  form->algorithm->setObjectName(QStringLiteral("totp_manual_algorithm"));
  form->algorithm->addItems({QStringLiteral("SHA1"), QStringLiteral("SHA256"), QStringLiteral("SHA512")});
  form->algorithm->setAccessibleName(algorithmLabel->text());
  algorithmLabel->setBuddy(form->algorithm);
  algorithmColumn->addWidget(algorithmLabel);
  algorithmColumn->addWidget(form->algorithm);
  choices->addLayout(algorithmColumn, 1);
  auto* digitsColumn = new QVBoxLayout;
  auto* digitsLabel = PlainLabel::strong(QStringLiteral("位数"), dialog);
  form->digits = new QComboBox(dialog);
  form->digits->setObjectName(QStringLiteral("totp_manual_digits"));
  form->digits->addItem(QStringLiteral("6 位"), 6);
  form->digits->addItem(QStringLiteral("8 位"), 8);
  form->digits->setAccessibleName(digitsLabel->text());
  digitsLabel->setBuddy(form->digits);
  digitsColumn->addWidget(digitsLabel);
  digitsColumn->addWidget(form->digits);
  choices->addLayout(digitsColumn, 1);
  dialog->body()->addLayout(choices);

  form->error = new NoticePanel(Tone::Error, IconName::Error, dialog);
  form->error->setObjectName(QStringLiteral("totp_manual_error"));
  dialog->body()->addWidget(form->error);

  dialog->addAction(QStringLiteral("取消"), ActionDialog::Style::Outlined, 0)
      ->setObjectName(QStringLiteral("totp_manual_cancel_btn"));
  // Closing on success is left to saveManualEntry. The callback shows errors that escape its own
  // catch, and checks the dialog first since it may have closed by then.
  form->save = dialog->addAction(QStringLiteral("加密保存"), ActionDialog::Style::Filled, [form, controller] {
    if (!form->dialog) return;
    runGuarded(form->dialog, saveManualEntry(form, controller), [form](const QString& e) {
      if (form->dialog) form->error->setText(e);
    });
  });
  form->save->setObjectName(QStringLiteral("totp_manual_save_btn"));

  co_await dialog->run();
}

// ---- transfer QR ------------------------------------------------------------------

QCoro::Task<> AuthenticatorView::_showExportQr(QString itemId, QString title) {
  QPointer<AuthenticatorView> self(this);
  VaultController* controller = _services.controller;
  QString uri;
  QString failure;
  bool failed = false;
  try {
    uri = co_await controller->buildOtpAuthUri(itemId);
  } catch (const std::exception& e) {
    failed = true;
    failure = failureText(e);
  }
  // Checked before both outcomes, because the dialog below takes the page as its parent.
  if (!self) co_return;
  if (failed) {
    controller->showToast(QStringLiteral("生成二维码失败: ") + failure);
    co_return;
  }

  auto* dialog = new ActionDialog(this, title + QStringLiteral(" · 2FA 转移二维码"));
  dialog->setObjectName(QStringLiteral("totp_export_dialog"));
  dialog->setMinimumWidth(340);
  auto* qr = new QrCodeView(210, dialog);
  qr->setObjectName(QStringLiteral("totp_export_qr"));
  qr->setText(uri);
  dialog->body()->addWidget(qr, 0, Qt::AlignHCenter);
  auto* caption =
      PlainLabel::muted(QStringLiteral("使用任意验证器（或另一台 Holdmere）扫码即可导入该 2FA 密钥"), 0, dialog);
  caption->setWordWrap(true);
  caption->setAlignment(Qt::AlignHCenter);
  dialog->body()->addWidget(caption);
  // The handler keeps its own copy of the link, and its task is tied to the dialog instead of the
  // page.
  dialog
      ->addAction(QStringLiteral("复制链接"), ActionDialog::Style::Outlined,
                  [dialog, controller, uri] {
                    runGuarded(dialog, controller->copySensitive(uri, QStringLiteral("otpauth 链接")),
                               [](const QString&) {});
                  })
      ->setObjectName(QStringLiteral("totp_export_copy_btn"));
  dialog->addAction(QStringLiteral("完成"), ActionDialog::Style::Filled, 0)
      ->setObjectName(QStringLiteral("totp_export_done_btn"));
  co_await dialog->run();
}

}  // namespace gorv::app
