#pragma once

// The agent approvals page: the local daemon's state and address, the
// agents' pending requests as cards, and the offline policy sandbox. Built
// once; every controller notification (each daemon poll among them) updates
// the widgets in place.

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QComboBox;
class QFrame;
class QPushButton;
class QVBoxLayout;

namespace gorv::app {

class NoticePanel;
class Pill;
class PlainLabel;
class TextArea;
class TextField;

namespace approvals_detail {
class ApprovalCard;
class StatusDot;
}  // namespace approvals_detail

class AgentApprovalsView : public QWidget {
  Q_OBJECT
 public:
  explicit AgentApprovalsView(AppServices services, QWidget* parent = nullptr);
  ~AgentApprovalsView() override;

  // The request every host preset aims at: the one the demo payment secret
  // allows; and the one no item allows.
  static const char* const kPaymentHost;
  static const char* const kAttackerHost;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* _buildDaemonCard();
  QWidget* _buildApprovals();
  QWidget* _buildSandbox();

  void _paintIcons();
  void _update();
  void _updateDaemon();
  void _updateApprovals();
  void _updateSandboxItems();

  QList<ItemSummary> _apiItems() const;
  std::optional<QString> _shownSelection() const;
  bool _pointerOverApprovals() const;

  void _applyPreset(int preset);
  void _setSandboxError(const QString& text);
  void _showOutcome();
  QCoro::Task<> _runPolicyTest();
  void _run(QCoro::Task<> task);

  AppServices _services;

  // Daemon card.
  approvals_detail::StatusDot* _dot = nullptr;
  PlainLabel* _statusText = nullptr;
  QPushButton* _refresh = nullptr;
  TextField* _daemonUrl = nullptr;
  QPushButton* _apply = nullptr;
  QList<Pill*> _counters;
  QPushButton* _simulate = nullptr;
  PlainLabel* _startHint = nullptr;

  // Pending approvals, one card per challenge id.
  QWidget* _approvalsBox = nullptr;
  PlainLabel* _approvalsHeading = nullptr;
  QVBoxLayout* _cardsLayout = nullptr;
  QList<approvals_detail::ApprovalCard*> _cards;  // in shown order

  // Policy sandbox.
  PlainLabel* _noApiItems = nullptr;
  QWidget* _sandboxForm = nullptr;
  QComboBox* _itemSelect = nullptr;
  QComboBox* _method = nullptr;
  TextField* _host = nullptr;
  TextField* _path = nullptr;
  TextArea* _body = nullptr;
  NoticePanel* _sandboxError = nullptr;
  QPushButton* _runButton = nullptr;
  QFrame* _outcomeCard = nullptr;
  PlainLabel* _outcomeHeading = nullptr;
  PlainLabel* _outcomeDetail = nullptr;

  std::optional<QString> _chosenItemId;
  std::optional<nlohmann::json> _outcome;
};

}  // namespace gorv::app
