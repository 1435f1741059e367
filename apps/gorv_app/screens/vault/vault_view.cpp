/*
 * Runs the vault page as a view over the controller. User actions start controller tasks through
 * runGuarded and don't edit the list themselves; the controller's changed signal then leads to
 * _update, which copies the key, items and selection into the widgets. _applyLayout picks the
 * empty state, the list alone or the list beside a detail, and runs after each update and each
 * resize of the main area. In the narrow layout a clicked row opens a detail page on top of the
 * main one in _pages, and closing it returns to the untouched main page.
 */
#include "screens/vault/vault_view.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

#include "models/item_list_model.h"
#include "screens/item/item_detail.h"
#include "screens/item/item_sheet.h"
#include "screens/vault/item_row_delegate.h"
#include "theme/gorv_theme.h"
#include "widgets/chips.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

constexpr int kListWidth = 340;

// One chip of the filter bar: the kind sent to the controller, the text on the chip, and the
// chip's object name.
struct KindFilter {
  const char* kind;  // "" for all kinds
  const char* label;
  const char* name;
};
// The order here is the order of the chips, and the index a chip reports is looked up in this same
// table. The entry for all kinds has to stay first, since _build preselects index 0 while _kind
// starts empty.
constexpr KindFilter kFilters[] = {
    {"", "全部", "vault_kind_chip_all"},
    {"login", "网页登录", "vault_kind_chip_login"},
    {"api_secret", "API 密钥", "vault_kind_chip_api_secret"},
    {"env_bundle", ".env", "vault_kind_chip_env_bundle"},
    {"ssh_key", "SSH", "vault_kind_chip_ssh_key"},
    {"secure_note", "笔记", "vault_kind_chip_secure_note"},
};

// Failure handler given to runGuarded by the tasks started here; it drops the message, so a failed
// action shows nothing on this page.
void ignoreFailure(const QString&) {}

}  // namespace

// _build has to come first, because _update writes to the widgets and the model it creates. The
// direct call to _update shows what the controller already holds, without waiting for a first
// notification.
VaultView::VaultView(AppServices services, QWidget* parent)
    : QWidget(parent), _services(services), _controller(services.controller) {
  setObjectName(QStringLiteral("vault_view"));
  _build();
  connect(_controller, &VaultController::changed, this, [this] { _update(); });
  _update();
}

VaultView::~VaultView() = default;

void VaultView::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _pages = new QStackedWidget(this);
  outer->addWidget(_pages);

  _main = new QWidget(_pages);
  auto* column = new QVBoxLayout(_main);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(12);
  _pages->addWidget(_main);

  // The new-secret-key banner, in the warning colours of the theme.
  _banner = new QFrame(_main);
  _banner->setObjectName(QStringLiteral("vault_secret_key_banner"));
  _banner->setProperty("gorvTone", QLatin1String(GorvTheme::toneKey(Tone::Warning)));
  auto* bannerRow = new QHBoxLayout(_banner);
  bannerRow->setContentsMargins(14, 12, 10, 12);
  bannerRow->setSpacing(12);
  // Created without a picture, like the other icon holders below; _applyIcons fills them all at
  // the end of _build and again when the palette changes.
  _bannerIcon = new PlainLabel(QString(), _banner);
  bannerRow->addWidget(_bannerIcon, 0, Qt::AlignTop);
  auto* bannerTexts = new QVBoxLayout;
  bannerTexts->setSpacing(4);
  auto* bannerHeading = PlainLabel::strong(QStringLiteral("请离线备份您的 128-bit 恢复密钥 (SecretKey)"), _banner);
  bannerHeading->setWordWrap(true);
  bannerTexts->addWidget(bannerHeading);
  _bannerKey = new PlainLabel(QString(), _banner);
  _bannerKey->setObjectName(QStringLiteral("vault_secret_key_text"));
  _bannerKey->setFont(monospaceFont());
  _bannerKey->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _bannerKey->setWordWrap(true);
  // The key is on screen for the user to copy down; it stays out of the
  // accessibility names.
  _bannerKey->setAccessibleName(QStringLiteral("SecretKey"));
  bannerTexts->addWidget(_bannerKey);
  bannerRow->addLayout(bannerTexts, 1);
  _bannerCopy = iconButton("vault_secret_key_copy_button", QStringLiteral("复制密钥"), _banner);
  _bannerClose = iconButton("vault_secret_key_dismiss_button", QStringLiteral("已备份，关闭提示"), _banner);
  bannerRow->addWidget(_bannerCopy, 0, Qt::AlignTop);
  bannerRow->addWidget(_bannerClose, 0, Qt::AlignTop);
  column->addWidget(_banner);

  // Filter bar: the search field and "新增", then the kind chips.
  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(10);
  _search = new QLineEdit(_main);
  _search->setObjectName(QStringLiteral("vault_search_field"));
  _search->setPlaceholderText(QStringLiteral("搜索名称、仓库、主机域名或环境变量..."));
  _search->setAccessibleName(_search->placeholderText());
  _searchIcon = _search->addAction(QIcon(), QLineEdit::LeadingPosition);
  _clear = _search->addAction(QIcon(), QLineEdit::TrailingPosition);
  _clear->setObjectName(QStringLiteral("vault_search_clear"));
  _clear->setToolTip(QStringLiteral("清除"));
  // Hidden because the field starts empty; the textChanged handler shows it as soon as there is
  // text to clear.
  _clear->setVisible(false);
  searchRow->addWidget(_search, 1);
  _add = new QPushButton(QStringLiteral("新增"), _main);
  _add->setObjectName(QStringLiteral("vault_add_button"));
  _add->setAccessibleName(_add->text());
  _add->setProperty("gorvButton", QStringLiteral("primary"));
  searchRow->addWidget(_add);
  column->addLayout(searchRow);

  QStringList labels;
  // The labels contain Chinese text and need UTF-8 decoding; the kinds and object names are plain
  // ASCII, so Latin-1 is enough for them.
  for (const auto& f : kFilters) labels << QString::fromUtf8(f.label);
  _chips = new ChipRow(labels, ChipRow::Flow::Scroll, _main);
  _chips->setObjectName(QStringLiteral("vault_kind_chips"));
  for (int i = 0; i < _chips->count(); ++i) _chips->chip(i)->setObjectName(QLatin1String(kFilters[i].name));
  // Set before the chosen signal is connected further down, so preselecting a chip can't start a
  // reload from here.
  _chips->setCurrentIndex(0);
  column->addWidget(_chips);

  // The main area: the empty state, or the list (beside the detail when wide).
  _area = new QWidget(_main);
  _area->setObjectName(QStringLiteral("vault_main_area"));
  auto* areaRow = new QHBoxLayout(_area);
  areaRow->setContentsMargins(0, 0, 0, 0);
  areaRow->setSpacing(0);
  // The layout depends on the width of this area, not of the whole view, so its own resize events
  // are watched in eventFilter.
  _area->installEventFilter(this);
  column->addWidget(_area, 1);

  _empty = new QWidget(_area);
  _empty->setObjectName(QStringLiteral("vault_empty_state"));
  auto* emptyColumn = new QVBoxLayout(_empty);
  emptyColumn->setSpacing(12);
  emptyColumn->addStretch(1);
  _emptyIcon = new PlainLabel(QString(), _empty);
  _emptyIcon->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(_emptyIcon);
  auto* emptyHeading = PlainLabel::heading(QStringLiteral("当前筛选下暂无加密凭证"), 15, _empty);
  emptyHeading->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(emptyHeading);
  auto* emptyText = PlainLabel::muted(
      QStringLiteral(
          "您可以手动新增网页密码、API 密钥或 .env，也可以一键生成包含 GitHub 登录+TOTP、Stripe、OpenAI 与 Git "
          "仓库绑定的 4 条真实演示凭证。"),
      0, _empty);
  emptyText->setAlignment(Qt::AlignCenter);
  emptyText->setWordWrap(true);
  // Centred at most 560 points wide; stretches on both sides, so the label
  // itself keeps its full width and wraps to the right height.
  auto* textRow = new QHBoxLayout;
  textRow->addStretch(1);
  textRow->addWidget(emptyText, 100);
  textRow->addStretch(1);
  emptyText->setMaximumWidth(560);
  emptyColumn->addLayout(textRow);
  auto* emptyButtons = new QHBoxLayout;
  emptyButtons->setSpacing(10);
  emptyButtons->addStretch(1);
  _seed = new QPushButton(QStringLiteral("一键导入 4 条演示凭证"), _empty);
  _seed->setObjectName(QStringLiteral("vault_seed_demo_button"));
  _seed->setAccessibleName(_seed->text());
  _seed->setProperty("gorvButton", QStringLiteral("primary"));
  emptyButtons->addWidget(_seed);
  _manual = new QPushButton(QStringLiteral("手动新增"), _empty);
  _manual->setObjectName(QStringLiteral("vault_manual_add_button"));
  _manual->setAccessibleName(_manual->text());
  _manual->setProperty("gorvButton", QStringLiteral("secondary"));
  emptyButtons->addWidget(_manual);
  emptyButtons->addStretch(1);
  emptyColumn->addLayout(emptyButtons);
  emptyColumn->addStretch(2);
  // The order in this row matters: empty state, list, divider, and later the detail, which
  // _applyLayout appends at the end so that it lands beyond the divider.
  areaRow->addWidget(_empty, 1);

  _model = new ItemListModel(this);
  _list = new QListView(_area);
  _list->setObjectName(QStringLiteral("vault_item_list"));
  _list->setAccessibleName(QStringLiteral("凭证列表"));
  _list->setModel(_model);
  _list->setItemDelegate(new ItemRowDelegate(_list));
  _list->setFrameShape(QFrame::NoFrame);
  // Holds because the delegate's size hint depends on the font alone and not on the index. A
  // delegate with row heights that vary by item would need this turned off.
  _list->setUniformItemSizes(true);
  _list->setMouseTracking(true);
  // The view keeps no selection of its own: the highlighted row is the model's selected id, set in
  // _update from the controller. The current index still exists, and eventFilter uses it for the
  // Enter key.
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->viewport()->setAutoFillBackground(false);
  _list->installEventFilter(this);
  areaRow->addWidget(_list, 1);

  _divider = new QFrame(_area);
  _divider->setProperty("gorvDivider", true);
  _divider->setFixedWidth(1);
  // The theme's divider rule is horizontal; this one stands upright.
  _divider->setStyleSheet(QStringLiteral("min-height: 0px; max-height: 16777215px;"));
  areaRow->addWidget(_divider);

  connect(_bannerCopy, &QToolButton::clicked, this, [this] {
    // The key is read at the moment of the click, so nothing is copied once the controller no
    // longer holds one.
    if (const auto& key = _controller->newSecretKey()) {
      runGuarded(this, _controller->copySensitive(*key, QStringLiteral("SecretKey")), ignoreFailure);
    }
  });
  // The banner isn't hidden here; it disappears when _update runs and finds no key.
  connect(_bannerClose, &QToolButton::clicked, this, [this] { _controller->dismissNewSecretKeyBanner(); });
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    _clear->setVisible(!text.isEmpty());
    _reload();
  });
  // clear() emits textChanged, so the handler above hides this action and reloads the list without
  // further calls.
  connect(_clear, &QAction::triggered, this, [this] { _search->clear(); });
  connect(_add, &QPushButton::clicked, this, [this] { _openNewItemSheet(); });
  connect(_manual, &QPushButton::clicked, this, [this] { _openNewItemSheet(); });
  connect(_seed, &QPushButton::clicked, this,
          [this] { runGuarded(this, _controller->seedDemoWorkspace(), ignoreFailure); });
  connect(_chips, &ChipRow::chosen, this, [this](int index) {
    // Keeps an index outside the table, such as -1 for no chip, from reading past kFilters.
    if (index < 0 || index >= static_cast<int>(std::size(kFilters))) return;
    _kind = QLatin1String(kFilters[index].kind);
    _reload();
  });
  connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) { _rowClicked(index); });
  _applyIcons();
}

// Icons are drawn in a fixed colour taken from the theme, so they don't follow a palette change by
// themselves; changeEvent calls this again. An icon added to the page needs a line here too.
void VaultView::_applyIcons() {
  const QColor muted = GorvTheme::mutedOf(this);
  const ToneColors warning = GorvTheme::toneOf(Tone::Warning, this);
  _bannerIcon->setPixmap(Icons::pixmap(IconName::Key, warning.text, 22));
  _bannerCopy->setIcon(Icons::icon(IconName::Copy, warning.text));
  _bannerClose->setIcon(Icons::icon(IconName::Close, warning.text));
  _searchIcon->setIcon(Icons::icon(IconName::Search, muted));
  _clear->setIcon(Icons::icon(IconName::Close, muted));
  _add->setIcon(Icons::icon(IconName::Add, GorvTheme::colors(GorvTheme::brightnessOf(this)).onPrimary));
  _emptyIcon->setPixmap(Icons::pixmap(IconName::LockOpen, muted, 64));
  _seed->setIcon(Icons::icon(IconName::Sparkle, GorvTheme::colors(GorvTheme::brightnessOf(this)).onPrimary));
  _manual->setIcon(Icons::icon(IconName::Add, GorvTheme::primaryOf(this)));
  // The back button exists only while a detail page is open, and _closeDetailPage resets the
  // pointer, so this never touches a deleted button.
  if (_back != nullptr)
    _back->setIcon(Icons::icon(IconName::ArrowBack, GorvTheme::colors(GorvTheme::brightnessOf(this)).text));
}

void VaultView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) _applyIcons();
}

// Watches two children. A resize of the area is passed on after the layout is updated; Qt has
// already stored the new size when it sends the event, so width() is current. Return or Enter on a
// current row acts like a click and is consumed, so the list doesn't handle the key as well.
bool VaultView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _area && event->type() == QEvent::Resize) {
    _applyLayout();
  } else if (watched == _list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && _list->currentIndex().isValid()) {
      _rowClicked(_list->currentIndex());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void VaultView::_update() {
  const std::optional<QString>& key = _controller->newSecretKey();
  _banner->setVisible(key.has_value());
  // Without a key the label is emptied too, so the old key text doesn't linger in the hidden
  // banner.
  _bannerKey->setText(key.value_or(QString()));
  _model->setItems(_controller->items());
  _model->setSelectedId(_controller->selectedItemId());
  // Has to follow setItems, because the choice between the empty state and the list depends on the
  // model's row count.
  _applyLayout();
}

// Chooses the layout from the row count first and the width second: no rows gives Empty at any
// width, otherwise 779 gives ListOnly and 780 gives SideBySide.
void VaultView::_applyLayout() {
  Layout next = Layout::ListOnly;
  if (_model->rowCount() == 0) {
    next = Layout::Empty;
  } else if (_area->width() >= kSideBySideWidth) {
    next = Layout::SideBySide;
  }
  // Tested apart from the chosen layout because Empty says nothing about the width. When a filter
  // matches nothing in a wide area, the detail is only hidden and comes back with the rows; in a
  // narrow area it is deleted.
  const bool wideNow = _area->width() >= kSideBySideWidth;
  // A detail beside the list exists only while the area is wide; the one made
  // after a narrow spell starts with nothing revealed.
  if (!wideNow && _detail != nullptr) {
    delete _detail;
    _detail = nullptr;
  }
  // Most notifications and resizes change nothing and stop here. _laidOut forces the first pass
  // through: _layout starts as Empty, so an empty vault would otherwise look already laid out and
  // the list and divider would stay visible.
  if (_laidOut && next == _layout && (next != Layout::SideBySide || _detail != nullptr)) return;
  _laidOut = true;
  _layout = next;
  _empty->setVisible(next == Layout::Empty);
  _list->setVisible(next != Layout::Empty);
  _divider->setVisible(next == Layout::SideBySide);
  if (next == Layout::SideBySide) {
    // Fixes both the minimum and the maximum width, which is why the other branch has to reset
    // both. The detail takes the rest: in an area 780 wide, 780 - 340 - 1 = 439.
    _list->setFixedWidth(kListWidth);
    if (_detail == nullptr) {
      _detail = new ItemDetail(_services, _area);
      _detail->setObjectName(QStringLiteral("vault_detail_pane"));
      // The cast relies on _build giving the area a QHBoxLayout; another layout type there would
      // make it invalid.
      static_cast<QHBoxLayout*>(_area->layout())->addWidget(_detail, 1);
    }
    // Needed for a new pane as well as a hidden one, since a child added to a visible parent stays
    // hidden until it is shown.
    _detail->show();
  } else {
    _list->setMinimumWidth(0);
    _list->setMaximumWidth(QWIDGETSIZE_MAX);
    if (_detail != nullptr) _detail->hide();
  }
}

// Sends the search text and the kind together, so changing one keeps the other. "  github " with
// the SSH chip asks for "github" and "ssh_key"; a blank field or the first chip sends nullopt,
// meaning no restriction.
void VaultView::_reload() {
  const QString query = _search->text().trimmed();
  const std::optional<QString> q = query.isEmpty() ? std::nullopt : std::optional<QString>(query);
  const std::optional<QString> k = _kind.isEmpty() ? std::nullopt : std::optional<QString>(_kind);
  // Not awaited: the list changes when the controller notifies; a failed
  // reload leaves the previous list in place.
  runGuarded(this, _controller->refreshItems(q, k), ignoreFailure);
}

void VaultView::_openNewItemSheet() { runGuarded(this, showAddOrEditItemSheet(this, _services), ignoreFailure); }

// Reached by a click and by the Enter key. It goes by the layout last applied: beside a detail
// pane, selecting the item is enough, while the list alone needs a page opened for it.
void VaultView::_rowClicked(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString id = index.data(ItemListModel::ItemIdRole).toString();
  if (_layout == Layout::SideBySide) {
    runGuarded(this, _controller->selectItem(id), ignoreFailure);
  } else {
    runGuarded(this, _openDetailPage(id, index.data(Qt::DisplayRole).toString()), ignoreFailure);
  }
}

// Selects the item first and builds the page once that has finished; if the selection throws, no
// page is opened. The id and title are taken by value because the coroutine outlives the caller's
// temporaries while it waits.
QCoro::Task<> VaultView::_openDetailPage(QString itemId, QString title) {
  QPointer<VaultView> self(this);
  VaultController* controller = _controller;
  co_await controller->selectItem(itemId);
  // The view may have been destroyed during the wait, so self is tested before any member is used.
  // A second click made in the meantime finds the page already there and ends without stacking
  // another.
  if (!self || _detailPage != nullptr) co_return;

  auto* page = new QWidget(_pages);
  page->setObjectName(QStringLiteral("vault_detail_page"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(page);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(12, 10, 16, 10);
  barRow->setSpacing(8);
  _back = iconButton("vault_detail_back_button", QStringLiteral("返回"), bar);
  _back->setIcon(Icons::icon(IconName::ArrowBack, GorvTheme::colors(GorvTheme::brightnessOf(this)).text));
  barRow->addWidget(_back);
  auto* heading = PlainLabel::heading(title, 15, bar);
  heading->setObjectName(QStringLiteral("vault_detail_page_title"));
  barRow->addWidget(heading, 1);
  column->addWidget(bar);
  auto* divider = new QFrame(page);
  divider->setProperty("gorvDivider", true);
  column->addWidget(divider);
  auto* detail = new ItemDetail(_services, page);
  column->addWidget(detail, 1);
  _detailPage = page;
  // The main page stays in the stack behind this one, which keeps its search text and scroll
  // position for the return.
  _pages->addWidget(page);
  _pages->setCurrentWidget(page);
  connect(_back, &QToolButton::clicked, this, [this] { _closeDetailPage(); });
}

// Runs inside the clicked signal of the back button, which belongs to the page, so the page is
// released with deleteLater instead of being deleted under its own signal. Both pointers are
// cleared at once: _applyIcons then skips the button, and the next row click may open a page
// again.
void VaultView::_closeDetailPage() {
  if (_detailPage == nullptr) return;
  _pages->setCurrentWidget(_main);
  _detailPage->deleteLater();
  _detailPage = nullptr;
  _back = nullptr;
}

}  // namespace gorv::app
