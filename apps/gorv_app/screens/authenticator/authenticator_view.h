#pragma once

// The authenticator page: every TOTP entry of the vault as a card with its
// current code and the seconds left, refreshed once a second on the
// controller's clock while the page exists; import by scanning or by hand,
// and any entry shown as a transfer QR code. Built once; cards are keyed by
// item id and updated in place on every controller notification.

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace gorv::app {

class ControllerTimer;
class TextField;

namespace authenticator_detail {
class TotpCard;
}  // namespace authenticator_detail

class AuthenticatorView : public QWidget {
  Q_OBJECT
 public:
  explicit AuthenticatorView(AppServices services, QWidget* parent = nullptr);
  ~AuthenticatorView() override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  bool _onScreen(const QWidget* card) const;
  void _update();
  void _applyFilter();
  void _tick();
  void _refresh();
  void _paintIcons();

  QCoro::Task<> _scanAndImport();
  QCoro::Task<> _showManualAddDialog();
  QCoro::Task<> _showExportQr(QString itemId, QString title);

  AppServices _services;
  TextField* _search = nullptr;
  QPushButton* _scan = nullptr;
  QPushButton* _manual = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _list = nullptr;
  QVBoxLayout* _cardsLayout = nullptr;
  QWidget* _empty = nullptr;
  QLabel* _emptyIcon = nullptr;
  QAction* _searchIcon = nullptr;
  QList<authenticator_detail::TotpCard*> _cards;  // in the controller's order
  QHash<QString, authenticator_detail::TotpCard*> _byId;

  std::unique_ptr<ControllerTimer> _timer;
};

}  // namespace gorv::app
