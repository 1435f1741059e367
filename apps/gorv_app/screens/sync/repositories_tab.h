#pragma once

// The repositories and sharing tab: direct sends to another account through
// the relay, the inbox of received shares, the vault's items grouped by bound
// repository, the .env import and the relay-free share package. The sync page
// creates it anew whenever the tab is selected, so it keeps nothing across
// switches; while shown it follows the controller's changed().

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QPushButton;
class QVBoxLayout;

namespace gorv::app {

class NoticePanel;
class PlainLabel;
class SegmentedControl;
class TextArea;
class TextField;

// The sample repository the tab's repository fields start with.
inline constexpr const char* kSampleRepoId = "github.com/brenso/pemla-global";

class ReposShareView : public QWidget {
  Q_OBJECT
 public:
  explicit ReposShareView(AppServices services, QWidget* parent = nullptr);
  ~ReposShareView() override;

  // The handlers behind the buttons, for tests that await them.
  QCoro::Task<> runDirectSend();
  QCoro::Task<> runRefreshInbox();
  QCoro::Task<> runAcceptInboxItem(nlohmann::json entry);
  QCoro::Task<> runRejectInboxItem(QString shareId);
  QCoro::Task<> runImport();
  QCoro::Task<> runExportShare();
  QCoro::Task<> runAcceptShare();

 private:
  class InboxEntry;
  class RepoGroup;

  void _build();
  QWidget* _buildDirectSendCard();
  QWidget* _buildInboxCard();
  QWidget* _buildBindingsCard();
  QWidget* _buildEnvImportCard();
  QWidget* _buildSharePackageCard();

  void _update();
  void _updateInbox();
  void _updateGroups();
  void _showSendResult();
  void _showExportResult();
  void _showAcceptResult();
  void _setError(const QString& text);
  void _start(QCoro::Task<> task);

  AppServices _services;
  VaultController* _controller;

  NoticePanel* _error = nullptr;

  // Direct send.
  NoticePanel* _noRelayHint = nullptr;
  TextField* _recipient = nullptr;
  TextField* _sendRepo = nullptr;
  TextField* _sendTitle = nullptr;
  QPushButton* _sendButton = nullptr;
  NoticePanel* _sendResultLine = nullptr;
  std::optional<nlohmann::json> _sendResult;
  bool _sending = false;

  // Inbox, keyed by share id.
  QPushButton* _refreshButton = nullptr;
  PlainLabel* _inboxEmpty = nullptr;
  QVBoxLayout* _inboxList = nullptr;
  QHash<QString, InboxEntry*> _inboxEntries;
  QSet<QString> _inboxPending;  // share ids whose accept or reject runs

  // Repository groups, keyed by repository id.
  PlainLabel* _groupsEmpty = nullptr;
  QVBoxLayout* _groupList = nullptr;
  QHash<QString, RepoGroup*> _groups;

  // .env import.
  TextField* _binding = nullptr;
  SegmentedControl* _environment = nullptr;
  TextArea* _envContent = nullptr;

  // Share package.
  TextField* _exportRepo = nullptr;
  QWidget* _exportPanel = nullptr;
  PlainLabel* _exportSummary = nullptr;
  PlainLabel* _exportSealed = nullptr;
  PlainLabel* _exportFragment = nullptr;
  std::optional<nlohmann::json> _exportResult;
  TextArea* _sealed = nullptr;
  TextField* _fragment = nullptr;
  QWidget* _acceptPanel = nullptr;
  NoticePanel* _acceptSummary = nullptr;
  NoticePanel* _acceptWarning = nullptr;
  std::optional<nlohmann::json> _acceptResult;
};

}  // namespace gorv::app
