#pragma once

// The shell's fifth page: a two-segment switch between the audit inspector
// and the tools. Only the chosen view exists; switching drops the other one
// with all its state, and a view shown again starts afresh.

#include <QPointer>
#include <QWidget>

#include "screens/app_services.h"

class QVBoxLayout;

namespace gorv::app {

class SegmentedControl;

class InspectorAndToolsView : public QWidget {
  Q_OBJECT
 public:
  explicit InspectorAndToolsView(AppServices services, QWidget* parent = nullptr);
  int segment() const { return _segment; }
  // The view of the chosen segment (an InspectorView or a ToolsView).
  QWidget* currentView() const { return _view; }
  SegmentedControl* segmentedControl() const { return _segments; }

 private:
  void _show(int segment);

  AppServices _services;
  SegmentedControl* _segments;
  QVBoxLayout* _layout;
  QPointer<QWidget> _view;
  int _segment = 0;
};

}  // namespace gorv::app
