/*
 * Sets up the card surface and the notice panel. Both NoticePanel constructors create the label
 * and then go through buildNotice, which lays out the optional icon and the label and leaves the
 * panel hidden. From then on setText decides the visibility from the text alone. No colour is
 * stored: the panel's come from the style sheet through a property, the icon's is looked up at
 * each paint.
 */
#include "widgets/panels.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <optional>

#include "widgets/labels.h"

namespace gorv::app {

Card::Card(QWidget* parent) : QFrame(parent) {
  setProperty("gorvCard", true);
  _body = new QVBoxLayout(this);
  _body->setContentsMargins(16, 16, 16, 16);
  _body->setSpacing(10);
}

namespace {

// The panel's leading icon, painted in the tone's text colour at paint time so
// a theme switch recolours it without anyone re-rendering it.
class ToneIcon : public QWidget {
 public:
  ToneIcon(Tone tone, IconName icon, QWidget* parent) : QWidget(parent), _tone(tone), _icon(icon) {
    setFixedSize(18, 18);
    // Clicks on the icon go to the panel beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(0, 0, Icons::pixmap(_icon, GorvTheme::toneOf(_tone, this).text, width()));
  }
  void changeEvent(QEvent* e) override {
    // The colour is looked up in paintEvent, so a repaint is all a theme switch needs.
    if (e->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(e);
  }

 private:
  Tone _tone;
  IconName _icon;
};

void buildNotice(NoticePanel* panel, Tone tone, std::optional<IconName> icon, PlainLabel* label) {
  // The colours live in the theme's style sheet under this property.
  panel->setProperty("gorvTone", QLatin1String(GorvTheme::toneKey(tone)));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(8);
  if (icon) row->addWidget(new ToneIcon(tone, *icon, panel), 0, Qt::AlignTop);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  // The label starts empty, so the panel starts hidden, by the same rule that setText keeps.
  panel->setVisible(false);
}

}  // namespace

NoticePanel::NoticePanel(Tone tone, QWidget* parent)
    : QFrame(parent), _tone(tone), _label(new PlainLabel({}, this)) {
  buildNotice(this, tone, std::nullopt, _label);
}

NoticePanel::NoticePanel(Tone tone, IconName icon, QWidget* parent)
    : QFrame(parent), _tone(tone), _label(new PlainLabel({}, this)) {
  buildNotice(this, tone, icon, _label);
}

void NoticePanel::setText(const QString& text) {
  _label->setText(text);
  setVisible(!text.isEmpty());
}

QString NoticePanel::text() const { return _label->text(); }

}  // namespace gorv::app
