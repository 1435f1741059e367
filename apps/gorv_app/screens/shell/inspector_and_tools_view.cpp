#include "screens/shell/inspector_and_tools_view.h"

#include <QVBoxLayout>

#include "screens/inspector/inspector_view.h"
#include "screens/tools/tools_view.h"
#include "widgets/segmented.h"

namespace gorv::app {

InspectorAndToolsView::InspectorAndToolsView(AppServices services, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _segments(new SegmentedControl({QStringLiteral("零明文审计透视"), QStringLiteral("密码生成器与设置")}, this)),
      _layout(new QVBoxLayout(this)) {
  _segments->setObjectName(QStringLiteral("audit_tools_segment"));
  _segments->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  auto* top = new QVBoxLayout;
  top->setContentsMargins(16, 12, 16, 4);
  top->addWidget(_segments);
  _layout->addLayout(top);
  connect(_segments, &SegmentedControl::currentChanged, this, &InspectorAndToolsView::_show);
  _show(0);
}

void InspectorAndToolsView::_show(int segment) {
  _segment = segment;
  _segments->setCurrentIndex(segment);
  if (_view) {
    // Out of sight and out of the layout now; gone once the click that got
    // here has been handled.
    _layout->removeWidget(_view);
    _view->hide();
    _view->deleteLater();
  }
  QWidget* view = segment == 0 ? static_cast<QWidget*>(new InspectorView(_services, this))
                               : static_cast<QWidget*>(new ToolsView(_services, this));
  _view = view;
  _layout->addWidget(view, 1);
}

}  // namespace gorv::app
