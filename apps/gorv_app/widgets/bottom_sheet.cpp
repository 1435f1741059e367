#include "widgets/bottom_sheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

#include "theme/gorv_theme.h"
#include "widgets/one_time_result.h"

namespace gorv::app {

struct BottomSheet::Shared : OneTimeResult<QVariant> {};

namespace {

constexpr int kSideMargin = 16;
constexpr int kTopMargin = 24;
constexpr int kBottomMargin = 16;
// The content keeps clear of the panel's rounded corners (radius 16).
constexpr int kPanelInset = 6;

// Open sheets, oldest first; only the newest one of a window guards focus,
// so a sheet opened from a sheet takes over and hands back when it ends.
QList<BottomSheet*>& openSheets() {
  static QList<BottomSheet*> sheets;
  return sheets;
}

bool isInputField(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
         qobject_cast<const QTextEdit*>(w) != nullptr;
}

}  // namespace

BottomSheet::BottomSheet(QWidget* host, int maxWidth)
    : QWidget(host != nullptr ? host->window() : nullptr),
      _shared(std::make_shared<Shared>()),
      _window(host != nullptr ? host->window() : nullptr),
      _panel(new QFrame(this)),
      _scroll(new QScrollArea(_panel)),
      _content(new QWidget),
      _body(new QVBoxLayout(_content)),
      _maxWidth(std::max(1, maxWidth)) {
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::NoFocus);
  hide();

  _panel->setProperty("gorvSheet", true);
  auto* panelLayout = new QVBoxLayout(_panel);
  panelLayout->setContentsMargins(kPanelInset, kPanelInset, kPanelInset, kPanelInset);
  panelLayout->addWidget(_scroll);

  _scroll->setProperty("gorvSheetScroll", true);
  _scroll->setFrameShape(QFrame::NoFrame);
  // The wheel scrolls it; Tab should go from field to field, not stop here.
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _body->setContentsMargins(14, 12, 14, 14);
  _body->setSpacing(12);
  _scroll->setWidget(_content);
  // setWidget turns the content's background on; the panel shows through.
  _scroll->viewport()->setAutoFillBackground(false);
  _content->setAutoFillBackground(false);
  _content->installEventFilter(this);

  if (_window) _window->installEventFilter(this);
  // A sheet belongs to the screen that opened it: when that screen goes
  // (the vault locks under it), the sheet ends without a value.
  if (host != nullptr && host != _window) {
    _hostWatch = connect(host, &QObject::destroyed, this, [this] { dismiss(); });
  }
  _focusWatch = connect(qApp, &QApplication::focusChanged, this,
                        [this](QWidget* old, QWidget* now) { _keepFocus(old, now); });
}

BottomSheet::~BottomSheet() {
  // Deleting the children below moves focus and touches the window; none of
  // that may reach this half-destroyed sheet.
  disconnect(_focusWatch);
  disconnect(_hostWatch);
  if (_window) _window->removeEventFilter(this);
  _content->removeEventFilter(this);
  openSheets().removeAll(this);
  _shared->complete(std::nullopt);
}

void BottomSheet::present() {
  if (_shared->done || _presented) return;
  _presented = true;
  openSheets().removeAll(this);
  openSheets().append(this);
  _layoutOverHost();
  show();
  raise();
  const QList<QWidget*> focusables = _focusables();
  auto first = std::find_if(focusables.begin(), focusables.end(), isInputField);
  if (first == focusables.end()) first = focusables.begin();
  if (first != focusables.end()) {
    (*first)->setFocus(Qt::PopupFocusReason);
  } else {
    // Nothing to focus inside: at least take focus from the page behind.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::PopupFocusReason);
  }
}

void BottomSheet::finish(QVariant value) { _end(std::move(value)); }

void BottomSheet::dismiss() { _end(std::nullopt); }

bool BottomSheet::finished() const { return _shared->done; }

void BottomSheet::setDismissGuard(std::function<QCoro::Task<bool>()> guard) { _guard = std::move(guard); }

QCoro::Task<std::optional<QVariant>> BottomSheet::result() { return awaitResult<QVariant>(_shared); }

void BottomSheet::_end(std::optional<QVariant> value) {
  if (_shared->done) return;
  _shared->complete(std::move(value));
  openSheets().removeAll(this);
  hide();
  emit ended();
  deleteLater();
}

QCoro::Task<> BottomSheet::_tryDismiss() {
  if (_shared->done || _guardRunning) co_return;
  if (!_guard) {
    dismiss();
    co_return;
  }
  _guardRunning = true;
  QPointer<BottomSheet> self(this);
  // A copy: the guard may be replaced or the sheet destroyed while it asks.
  auto guard = _guard;
  bool allowed = false;
  try {
    allowed = co_await guard();
  } catch (...) {
    // A guard that failed has not agreed; the sheet stays open.
    allowed = false;
  }
  if (!self) co_return;
  _guardRunning = false;
  if (allowed) dismiss();
}

void BottomSheet::_layoutOverHost() {
  _relayoutPending = false;
  if (!_window) return;
  const QRect area = _window->rect();
  setGeometry(area);
  const int width = std::max(1, std::min(_maxWidth, area.width() - 2 * kSideMargin));
  // The theme's border is drawn inside the panel and takes its pixels from
  // the content: measured at the panel's full width, wrapped text comes out a
  // line short at some widths, and with no scroll bar that line is lost.
  _panel->ensurePolished();
  const QMargins frame = _panel->contentsMargins() + _panel->layout()->contentsMargins();
  const int inner = std::max(1, width - frame.left() - frame.right());
  const int chrome = frame.top() + frame.bottom();
  int contentHeight = _body->hasHeightForWidth() ? _body->totalHeightForWidth(inner)
                                                 : _body->totalSizeHint().height();
  contentHeight = std::max(contentHeight, _body->totalMinimumSize().height());
  const int maxHeight = std::max(1, area.height() - kTopMargin - kBottomMargin);
  const int height = std::min(contentHeight + chrome, maxHeight);
  // A scroll bar only when the content does not fit: an "as needed" bar
  // also shows for content that fits to the pixel.
  _scroll->setVerticalScrollBarPolicy(contentHeight + chrome > maxHeight ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
  const int x = (area.width() - width) / 2;
  const int y = std::max(0, area.height() - kBottomMargin - height);
  _panel->setGeometry(x, y, width, height);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Resize) {
    _layoutOverHost();
  } else if (watched == _content && event->type() == QEvent::LayoutRequest && !_relayoutPending) {
    // The content grew or shrank (an error line appeared): fit the panel
    // once the layout has settled.
    _relayoutPending = true;
    QTimer::singleShot(0, this, &BottomSheet::_layoutOverHost);
  } else if (watched == _window && event->type() == QEvent::ChildAdded && isVisible()) {
    // Widgets added to the window later must not end up above the scrim.
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) raise();
    });
  }
  return QWidget::eventFilter(watched, event);
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    _tryDismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
  // Every press on the sheet is taken here, so nothing behind the scrim is
  // reachable; only a press on the scrim itself asks to dismiss.
  event->accept();
  if (event->button() == Qt::LeftButton && !_panel->geometry().contains(event->position().toPoint())) {
    _tryDismiss();
  }
}

void BottomSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool dark = GorvTheme::brightnessOf(this) == ThemeBrightness::Dark;
  p.fillRect(rect(), QColor(0, 0, 0, dark ? 150 : 110));
}

void BottomSheet::closeEvent(QCloseEvent* event) {
  event->accept();
  dismiss();
}

QList<QWidget*> BottomSheet::_focusables() const {
  QList<QWidget*> out;
  for (QWidget* w = _panel->nextInFocusChain(); w != nullptr && w != _panel; w = w->nextInFocusChain()) {
    if (!_panel->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isEnabled() || !w->isVisibleTo(_panel)) continue;
    if (w->focusProxy() != nullptr) continue;
    if (!out.contains(w)) out.append(w);
  }
  return out;
}

bool BottomSheet::focusNextPrevChild(bool next) {
  const QList<QWidget*> list = _focusables();
  if (list.isEmpty()) return true;
  QWidget* current = QApplication::focusWidget();
  qsizetype at = list.indexOf(current);
  if (at < 0) {
    at = next ? 0 : list.size() - 1;
  } else {
    at = (at + (next ? 1 : list.size() - 1)) % list.size();
  }
  list.at(at)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool BottomSheet::_isTopmost() const {
  const QList<BottomSheet*>& sheets = openSheets();
  for (auto it = sheets.crbegin(); it != sheets.crend(); ++it) {
    if ((*it)->_window == _window) return *it == this;
  }
  return false;
}

void BottomSheet::_keepFocus(QWidget* old, QWidget* now) {
  if (now == nullptr || _shared->done || !isVisible() || !_window) return;
  if (now->window() != _window || isAncestorOf(now) || now == this || !_isTopmost()) return;
  // Focus went behind the scrim (a shortcut, a programmatic setFocus):
  // bring it back to where it was in the sheet.
  if (old != nullptr && isAncestorOf(old)) {
    old->setFocus(Qt::OtherFocusReason);
    return;
  }
  const QList<QWidget*> list = _focusables();
  if (!list.isEmpty()) list.first()->setFocus(Qt::OtherFocusReason);
}

}  // namespace gorv::app
