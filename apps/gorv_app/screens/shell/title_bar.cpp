#include "screens/shell/title_bar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/page_parts.h"

namespace gorv::app {

namespace {

// The bar's buttons: the kit's icon button, a size up.
QToolButton* barButton(const char* name, const QString& tooltip, QWidget* parent) {
  QToolButton* b = iconButton(name, tooltip, parent);
  b->setIconSize(QSize(22, 22));
  b->setFixedSize(36, 36);
  return b;
}

IconName themeIcon(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::Light:
      return IconName::DarkMode;
    case ThemeMode::Dark:
      return IconName::LightMode;
    case ThemeMode::System:
      break;
  }
  return IconName::BrightnessAuto;
}

// Style-sheet rules keyed on a property only apply again after a re-polish.
void repolish(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
}

}  // namespace

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent),
      _shield(new QLabel(this)),
      _name(new ElidedLabel(QStringLiteral("Holdmere"), this)),
      _pill(new QFrame(this)),
      _pillText(new PlainLabel(QString(), _pill)),
      _theme(barButton("shell_theme_button", QStringLiteral("切换亮色/暗色主题"), this)),
      _lock(barButton("shell_lock_button", QStringLiteral("锁定保险库"), this)) {
  setObjectName(QStringLiteral("shell_title_bar"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  _shield->setFixedSize(24, 24);
  _shield->setAccessibleName(QString());  // decoration: the name beside it says it all
  _name->setObjectName(QStringLiteral("shell_app_name"));
  QFont nameFont = _name->font();
  nameFont.setPixelSize(17);
  nameFont.setWeight(QFont::DemiBold);
  _name->setFont(nameFont);
  _name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

  _pill->setObjectName(QStringLiteral("shell_daemon_pill"));
  auto* pillRow = new QHBoxLayout(_pill);
  pillRow->setContentsMargins(10, 3, 10, 3);
  pillRow->addWidget(_pillText);
  QFont pillFont = _pillText->font();
  pillFont.setPixelSize(12);
  pillFont.setWeight(QFont::DemiBold);
  _pillText->setFont(pillFont);
  _pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 12, 8);
  row->setSpacing(10);
  row->addWidget(_shield);
  row->addWidget(_name);
  row->addSpacing(2);
  row->addWidget(_pill);
  row->addStretch(1);
  row->addWidget(_theme);
  row->addWidget(_lock);
  row->setAlignment(_pill, Qt::AlignVCenter);

  connect(_theme, &QToolButton::clicked, this, &TitleBar::themeToggleRequested);
  connect(_lock, &QToolButton::clicked, this, &TitleBar::lockRequested);
  setDaemonOnline(false);
  _refreshIcons();
}

void TitleBar::setDaemonOnline(bool online) {
  const bool first = _pillText->text().isEmpty();
  if (!first && online == _online) return;
  _online = online;
  _pillText->setText(online ? QStringLiteral("守护在线") : QStringLiteral("本地保险库"));
  _pill->setProperty("gorvTone", GorvTheme::toneKey(online ? Tone::Success : Tone::Info));
  repolish(_pill);
  repolish(_pillText);
}

void TitleBar::setThemeMode(ThemeMode mode) {
  _mode = mode;
  _refreshIcons();
}

void TitleBar::_refreshIcons() {
  const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(this));
  _shield->setPixmap(Icons::pixmap(IconName::Shield, c.primary, 24));
  _theme->setIcon(Icons::icon(themeIcon(_mode), c.text));
  _lock->setIcon(Icons::icon(IconName::Lock, c.text));
}

void TitleBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) _refreshIcons();
  QWidget::changeEvent(event);
}

void TitleBar::paintEvent(QPaintEvent*) {
  const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(this));
  QPainter p(this);
  p.fillRect(rect(), c.surface);
  p.setPen(c.border);
  p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace gorv::app
