/*
 * Draws a switch and a checkbox in the theme's colours and wraps each in a row that toggles when
 * its text or margins are clicked. TapRow turns a left click into tap(), which clicks the inner
 * control, and the control's own signal is passed on as the row's toggled. Mouse, keyboard and row
 * clicks therefore share one path that emits, while setChecked changes the state silently. The
 * inner control alone holds the checked state; the rows keep no copy. The first Switch constructed
 * installs the factory that gives screen readers their view of it.
 */
#include "widgets/toggle_rows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "theme/gorv_theme.h"
#include "widgets/labels.h"

namespace gorv::app {

namespace {

// Screen readers see the switch as what it is: a checkable control with a
// toggle action, not an anonymous widget.
class SwitchAccessible : public QAccessibleWidget {
 public:
  explicit SwitchAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {
    addControllingSignal(QStringLiteral("toggled(bool)"));
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    // The cast holds because switchAccessibleFactory makes this interface only for the Switch
    // class name.
    s.checked = static_cast<Switch*>(widget())->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& action) override {
    if (action == QAccessibleActionInterface::toggleAction() || action == QAccessibleActionInterface::pressAction()) {
      // Goes through click(), so a screen reader's action emits toggled like a user's click and
      // does nothing on a disabled switch.
      static_cast<Switch*>(widget())->click();
    }
  }
};

// Qt asks the installed factories by class name; a null answer leaves the object to the others.
QAccessibleInterface* switchAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(Switch::staticMetaObject.className()) && object != nullptr &&
      object->isWidgetType()) {
    return new SwitchAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

void notifyChecked(QWidget* w) {
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  // This marks which state changed, not its new value, so it is true when the switch goes off as
  // well. The value is read through state(), which is why callers set _checked before they notify.
  changed.checked = true;
  QAccessibleStateChangeEvent event(w, changed);
  QAccessible::updateAccessibility(&event);
}

// Qt sends the release to the widget that took the press, even when the pointer has left it. The
// rectangle test lets the user cancel a click by dragging off the row.
bool insideRow(const QWidget* row, const QMouseEvent* e) {
  return row->isEnabled() && e->button() == Qt::LeftButton && row->rect().contains(e->position().toPoint());
}

// The row's checkbox, drawn in the theme's colours (the platform style's box
// all but disappears on the dark surface).
class CheckMark : public QCheckBox {
 public:
  explicit CheckMark(QWidget* parent) : QCheckBox(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return {22, 22}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // The whole 22 by 22 area takes clicks, because the platform style's indicator area need not
  // match the box drawn here.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColors& c = GorvTheme::colors(GorvTheme::brightnessOf(this));
    if (!isEnabled()) p.setOpacity(0.45);
    const QRectF box = QRectF(2, 2, 18, 18);
    // A partially checked box is filled like a checked one and gets a dash instead of the tick.
    const bool on = checkState() != Qt::Unchecked;
    p.setPen(on ? Qt::NoPen : QPen(c.muted, 1.5));
    p.setBrush(on ? c.primary : c.surface);
    // The inset is half the 1.5 pen, so the outline stays within the box: its centre line runs
    // from 2.75 to 19.25 and its outer edge from 2 to 20.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    if (checkState() == Qt::Checked) {
      // With the box from 2 to 20 the tick runs from (6.5, 11.5) down to (9.8, 15) and up to (16,
      // 7).
      QPainterPath tick;
      tick.moveTo(box.left() + 4.5, box.center().y() + 0.5);
      tick.lineTo(box.left() + 7.8, box.bottom() - 5);
      tick.lineTo(box.right() - 4, box.top() + 5);
      p.setPen(QPen(c.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    } else if (checkState() == Qt::PartiallyChecked) {
      p.setPen(QPen(c.onPrimary, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(box.left() + 5, box.center().y()), QPointF(box.right() - 5, box.center().y()));
    }
    if (hasFocus()) {
      p.setPen(QPen(c.primary, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
  }
};

}  // namespace

Switch::Switch(QWidget* parent) : QWidget(parent) {
  // A static local runs its initializer once, so the factory is installed once however many
  // switches are made.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(switchAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Tells screen readers and repaints but does not emit toggled, so a screen can load a value
// without setting off its own handler.
void Switch::setChecked(bool checked) {
  if (_checked == checked) return;
  _checked = checked;
  notifyChecked(this);
  update();
}

// The user's path, also used by SwitchRow and the accessible actions. The signal goes out last, so
// a handler sees the new state and may put it back with setChecked.
void Switch::click() {
  if (!isEnabled()) return;
  _checked = !_checked;
  notifyChecked(this);
  update();
  emit toggled(_checked);
}

QSize Switch::sizeHint() const { return {40, 24}; }

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeBrightness b = GorvTheme::brightnessOf(this);
  const ThemeColors& c = GorvTheme::colors(b);
  if (!isEnabled()) p.setOpacity(0.45);

  const QSizeF track(36, 20);
  // Centres the track: at the hinted size of 40 by 24 it spans (2, 2) to (38, 22), leaving 2 px
  // around it for the focus ring.
  const QRectF r(QPointF((width() - track.width()) / 2.0, (height() - track.height()) / 2.0), track);
  const QColor off = b == ThemeBrightness::Dark ? QColor(0x3A, 0x42, 0x50) : QColor(0xD0, 0xD5, 0xDD);
  p.setPen(Qt::NoPen);
  p.setBrush(_checked ? c.primary : off);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

  const qreal knob = r.height() - 4;
  // The knob is 20 - 4 = 16 wide and keeps 2 px from the track's end: at the hinted size x is 38 -
  // 2 - 16 = 20 when on and 2 + 2 = 4 when off.
  const qreal x = _checked ? r.right() - 2 - knob : r.left() + 2;
  p.setBrush(QColor(Qt::white));
  p.drawEllipse(QRectF(x, r.top() + 2, knob, knob));

  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.primary, 2));
    p.drawRoundedRect(r.adjusted(-2, -2, 2, 2), r.height() / 2 + 2, r.height() / 2 + 2);
  }
}

// Accepting the press keeps it from the row around the switch and brings the release back here,
// where the toggle happens.
void Switch::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void Switch::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the switch does not toggle, so dragging off cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    e->accept();
    click();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void Switch::keyPressEvent(QKeyEvent* e) {
  // Space with a modifier, and every other key, goes on to the base class, so shortcuts and focus
  // keys keep working.
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    e->accept();
    click();
    return;
  }
  QWidget::keyPressEvent(e);
}

// Presses that reach the row (on its labels or its margins) are taken here,
// so the release that follows comes back to the row and toggles.
void TapRow::mousePressEvent(QMouseEvent* e) {
  if (insideRow(this, e)) {
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void TapRow::mouseReleaseEvent(QMouseEvent* e) {
  if (insideRow(this, e)) {
    e->accept();
    // Called for an enabled row only, since insideRow refuses a disabled one; the subclass decides
    // which control is clicked.
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void TapRow::changeEvent(QEvent* e) {
  // A disabled row ignores clicks, so it drops the pointing hand too.
  if (e->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::changeEvent(e);
}

SwitchRow::SwitchRow(const QString& title, const QString& subtitle, QWidget* parent)
    : TapRow(parent),
      _switch(new Switch(this)),
      _title(new PlainLabel(title, this)),
      _subtitle(PlainLabel::muted(subtitle, 0, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title->setWordWrap(true);
  _subtitle->setWordWrap(true);
  _subtitle->setVisible(!subtitle.isEmpty());
  texts->addWidget(_title);
  texts->addWidget(_subtitle);
  row->addLayout(texts, 1);
  row->addWidget(_switch, 0, Qt::AlignVCenter);
  // The name and description go on the switch, the control that takes focus, so a screen reader
  // announces the row's texts there.
  _switch->setAccessibleName(title);
  _switch->setAccessibleDescription(subtitle);
  setCursor(Qt::PointingHandCursor);
  connect(_switch, &Switch::toggled, this, &SwitchRow::toggled);
}

bool SwitchRow::isChecked() const { return _switch->isChecked(); }
void SwitchRow::setChecked(bool checked) { _switch->setChecked(checked); }

void SwitchRow::setSubtitle(const QString& subtitle) {
  _subtitle->setText(subtitle);
  _subtitle->setVisible(!subtitle.isEmpty());
  // Kept in step with the visible subtitle, as in the constructor.
  _switch->setAccessibleDescription(subtitle);
}

void SwitchRow::tap() { _switch->click(); }

CheckboxRow::CheckboxRow(const QString& text, bool bold, QWidget* parent)
    : TapRow(parent), _box(new CheckMark(this)), _text(new PlainLabel(text, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  if (bold) {
    QFont f = _text->font();
    f.setBold(true);
    _text->setFont(f);
  }
  _text->setWordWrap(true);
  row->addWidget(_box, 0, Qt::AlignTop);
  row->addWidget(_text, 1);
  // The box draws no text of its own (the label wraps), so it carries the
  // row's text as its accessible name.
  _box->setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  // Connected to clicked, not to QCheckBox's toggled, which setChecked would fire too; this keeps
  // the row's setChecked silent, as SwitchRow's is.
  connect(_box, &QCheckBox::clicked, this, &CheckboxRow::toggled);
}

bool CheckboxRow::isChecked() const { return _box->isChecked(); }

void CheckboxRow::setChecked(bool checked) {
  _box->setChecked(checked);
}

void CheckboxRow::setText(const QString& text) {
  _text->setText(text);
  // The label and the accessible name hold the same text and have to change together.
  _box->setAccessibleName(text);
}

// click() changes the box and emits clicked, so a tap on the text reports just like one on the
// box.
void CheckboxRow::tap() { _box->click(); }

}  // namespace gorv::app
