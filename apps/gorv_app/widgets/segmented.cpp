#include "widgets/segmented.h"

#include <QButtonGroup>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

namespace gorv::app {

namespace {

// The chosen segment's label is set bolder by the style sheet. Every segment
// asks for the room its label takes in that weight, so that picking one never
// clips its label and the row does not change width as the choice moves.
class SegmentButton : public QPushButton {
 public:
  SegmentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

  QSize sizeHint() const override { return _withBoldRoom(QPushButton::sizeHint()); }
  QSize minimumSizeHint() const override { return _withBoldRoom(QPushButton::minimumSizeHint()); }

 private:
  QSize _withBoldRoom(QSize size) const {
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const int extra = QFontMetrics(bold).horizontalAdvance(text()) - fontMetrics().horizontalAdvance(text());
    if (extra > 0) size.rwidth() += extra;
    return size;
  }
};

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The track is a frame of its own so the style sheet can draw it.
  auto* track = new QFrame(this);
  track->setProperty("gorvSegmented", true);
  outer->addWidget(track);
  auto* row = new QHBoxLayout(track);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);

  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new SegmentButton(labels.at(i), track);
    button->setCheckable(true);
    button->setChecked(i == 0);
    button->setProperty("gorvSegment", true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAccessibleName(labels.at(i));
    group->addButton(button, i);
    row->addWidget(button, 1);
    _buttons.append(button);
  }
  // clicked() comes from the mouse, the keyboard and click() alone, never
  // from setChecked, which is what keeps programmatic changes silent.
  connect(group, &QButtonGroup::idClicked, this, [this](int index) {
    if (index == _current) return;
    _current = index;
    emit currentChanged(index);
  });
}

void SegmentedControl::setCurrentIndex(int index) {
  if (index < 0 || index >= _buttons.size()) return;
  _current = index;
  _buttons.at(index)->setChecked(true);
}

QAbstractButton* SegmentedControl::segment(int index) const {
  return index >= 0 && index < _buttons.size() ? _buttons.at(index) : nullptr;
}

int SegmentedControl::count() const { return static_cast<int>(_buttons.size()); }

}  // namespace gorv::app
