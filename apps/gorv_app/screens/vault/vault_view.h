#pragma once

// The vault page: the new-secret-key banner, the search field and "新增",
// the kind chips, and the item list beside the item detail (at 780 points and
// wider) or alone, with the detail pushed as a page of its own. Built once;
// every controller notification updates it in place, so typed text, the
// list's scroll position and the selection survive.

#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QAction;
class QFrame;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace gorv::app {

class ChipRow;
class ItemDetail;
class ItemListModel;
class PlainLabel;

class VaultView : public QWidget {
  Q_OBJECT
 public:
  explicit VaultView(AppServices services, QWidget* parent = nullptr);
  ~VaultView() override;

  // The main area's layout at the width it has now.
  enum class Layout { Empty, SideBySide, ListOnly };
  Layout currentLayout() const { return _layout; }

  // The widest main area that still shows the list alone.
  static constexpr int kSideBySideWidth = 780;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build();
  void _update();
  void _applyLayout();
  void _applyIcons();
  void _reload();
  void _openNewItemSheet();
  void _rowClicked(const QModelIndex& index);
  QCoro::Task<> _openDetailPage(QString itemId, QString title);
  void _closeDetailPage();

  AppServices _services;
  VaultController* _controller;
  QString _kind;  // "" for every kind
  Layout _layout = Layout::Empty;
  bool _laidOut = false;

  QStackedWidget* _pages = nullptr;  // the page itself, and a pushed detail page
  QWidget* _main = nullptr;
  QFrame* _banner = nullptr;
  PlainLabel* _bannerIcon = nullptr;
  PlainLabel* _bannerKey = nullptr;
  QToolButton* _bannerCopy = nullptr;
  QToolButton* _bannerClose = nullptr;
  QLineEdit* _search = nullptr;
  QAction* _searchIcon = nullptr;
  QAction* _clear = nullptr;
  QPushButton* _add = nullptr;
  ChipRow* _chips = nullptr;
  QWidget* _area = nullptr;
  QWidget* _empty = nullptr;
  PlainLabel* _emptyIcon = nullptr;
  QPushButton* _seed = nullptr;
  QPushButton* _manual = nullptr;
  QListView* _list = nullptr;
  ItemListModel* _model = nullptr;
  QFrame* _divider = nullptr;
  ItemDetail* _detail = nullptr;  // beside the list; only while side by side
  QWidget* _detailPage = nullptr;
  QToolButton* _back = nullptr;
};

}  // namespace gorv::app
