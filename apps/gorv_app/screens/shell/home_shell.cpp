/*
 * Lays out the unlocked app: a title bar above a body that holds the navigation, a stack of five
 * pages and a toast layer. A navigation choice goes through _select, which moves the stack and the
 * bar to the same index. Controller notifications go through _sync, which copies the online state,
 * the number of pending approvals and the toast text to the widgets. Resizing goes through
 * _applyWidth, which moves the navigation between a side rail and a bottom bar.
 */
#include "screens/shell/home_shell.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "screens/approvals/agent_approvals_view.h"
#include "screens/authenticator/authenticator_view.h"
#include "screens/shell/inspector_and_tools_view.h"
#include "screens/shell/title_bar.h"
#include "screens/shell/toast_overlay.h"
#include "screens/sync/sync_migration_view.h"
#include "screens/vault/vault_view.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

// Index of the approvals entry, counted from 0 in both destinations() and the page stack. It has
// to change with them, or the badge lands on another entry.
constexpr int kApprovalsPage = 3;

// The order must match the order in which the constructor adds the pages, because _select uses one
// index for both. Index 1, for example, is the 2FA entry and the AuthenticatorView.
QList<NavDestination> destinations() {
  return {
      {QStringLiteral("凭证库"), IconName::Key},
      {QStringLiteral("2FA"), IconName::PhoneLock},
      {QStringLiteral("同步与迁移"), IconName::Sync},
      {QStringLiteral("Agent 审批"), IconName::ShieldCheck},
      {QStringLiteral("审计与工具"), IconName::Tune},
  };
}

}  // namespace

HomeShell::HomeShell(AppServices services, ThemeMode themeMode, std::function<void()> onToggleTheme,
                     QWidget* parent)
    : QWidget(parent),
      _services(services),
      _themeMode(themeMode),
      _onToggleTheme(std::move(onToggleTheme)),
      _titleBar(new TitleBar(this)),
      _body(new QWidget(this)),
      _grid(new QGridLayout(_body)),
      _nav(new NavigationBar(destinations(), _body)),
      _stack(new QStackedWidget(_body)),
      _toast(nullptr) {
  setObjectName(QStringLiteral("home_shell"));
  _nav->setObjectName(QStringLiteral("shell_navigation"));
  _stack->setObjectName(QStringLiteral("shell_pages"));
  _body->setObjectName(QStringLiteral("shell_body"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_titleBar);
  column->addWidget(_body, 1);
  _grid->setContentsMargins(0, 0, 0, 0);
  _grid->setSpacing(0);
  // The stretch goes to column 1 and row 0, so the pages take the spare room while a rail in
  // column 0 or a bar in row 1 keeps its own size.
  _grid->setColumnStretch(1, 1);
  _grid->setRowStretch(0, 1);

  // Every page is built now and lives as long as the shell, so hidden pages
  // keep their fields, scroll positions and timers.
  _stack->addWidget(new VaultView(services, _stack));
  _stack->addWidget(new AuthenticatorView(services, _stack));
  _stack->addWidget(new SyncMigrationView(services, _stack));
  _stack->addWidget(new AgentApprovalsView(services, _stack));
  _stack->addWidget(new InspectorAndToolsView(services, _stack));

  // Created last so that it stacks above the rail and the pages.
  _toast = new ToastOverlay(_body);

  _titleBar->setThemeMode(themeMode);
  connect(_titleBar, &TitleBar::themeToggleRequested, this, [this] {
    if (_onToggleTheme) _onToggleTheme();
  });
  connect(_titleBar, &TitleBar::lockRequested, this, &HomeShell::_lock);
  connect(_nav, &NavigationBar::currentChanged, this, &HomeShell::_select);
  connect(services.controller, &VaultController::changed, this, &HomeShell::_sync);

  // The first call places the navigation and the pages in the grid. It needs _toast to exist,
  // since it ends by raising it.
  _applyWidth(width());
  _sync();
}

void HomeShell::setThemeMode(ThemeMode mode) {
  _themeMode = mode;
  _titleBar->setThemeMode(mode);
}

int HomeShell::currentPage() const { return _stack->currentIndex(); }

QWidget* HomeShell::page(int index) const { return _stack->widget(index); }

void HomeShell::_select(int index) {
  _stack->setCurrentIndex(index);
  _nav->setCurrentIndex(index);
}

void HomeShell::_lock() {
  // The controller refreshes its status and notifies; the root then replaces
  // this shell (later, never inside this click).
  VaultController* controller = _services.controller;
  // The failure handler captures the controller and not the shell, which may be on its way out by
  // then.
  runGuarded(this, controller->lock(), [controller](const QString& failure) { controller->showToast(failure); });
}

void HomeShell::_sync() {
  const VaultController& c = *_services.controller;
  _titleBar->setDaemonOnline(c.daemonHealth().online);
  const qsizetype pending = c.approvals().size();
  // An empty text stands for no badge, so 0 approvals give an empty string and 2 give "2".
  _nav->setBadge(kApprovalsPage, pending > 0 ? QString::number(pending) : QString());
  _toast->setMessage(c.toast());
}

void HomeShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _applyWidth(event->size().width());
}

// Does only as much as the width requires. An unchanged mode returns at once, a switch between the
// two rail forms changes just the bar's own layout, and only a change to or from the bottom bar,
// or the first call, rebuilds the grid.
void HomeShell::_applyWidth(int width) {
  const NavLayout mode = width >= kExtendedRailMinWidth ? NavLayout::RailExtended
                         : width >= kRailMinWidth       ? NavLayout::RailCompact
                                                        : NavLayout::Bottom;
  // indexOf gives -1 until the bar is first added, so the first call goes on even if the bar
  // already has the wanted mode.
  const bool placed = _grid->indexOf(_nav) >= 0;
  if (placed && mode == _nav->layoutMode()) return;
  const bool wasBottom = _nav->layoutMode() == NavLayout::Bottom;
  _nav->setLayoutMode(mode);
  if (placed && wasBottom == (mode == NavLayout::Bottom)) return;
  if (placed) _grid->removeWidget(_nav);
  _grid->removeWidget(_stack);
  if (mode == NavLayout::Bottom) {
    // Both widgets span the two columns here, so no empty rail column remains beside the pages.
    _grid->addWidget(_stack, 0, 0, 1, 2);
    _grid->addWidget(_nav, 1, 0, 1, 2);
  } else {
    _grid->addWidget(_nav, 0, 0);
    _grid->addWidget(_stack, 0, 1);
  }
  _toast->raise();
}

}  // namespace gorv::app
