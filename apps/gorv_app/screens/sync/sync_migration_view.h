#pragma once

// The sync and migration page: the relay and a manual sync round with its
// state, the pairing link and QR code for a new device, the Bitwarden import
// with its preview, and the repositories and sharing tab. The page holds no
// protocol logic; it calls the controller and follows its changed().

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/vault_models.h"
#include "screens/app_services.h"
#include "screens/sync/repositories_tab.h"

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace gorv::app {

class BusyButton;
class NoticePanel;
class PlainLabel;
class QrCodeView;
class SecretField;
class SegmentedControl;
class Pill;
class SyncNowButton;
class TextArea;
class TextField;

// The LAN relay's port (the daemon's --lan mode).
inline constexpr int kLanRelayPort = 4789;

// The pairing link's query encoding: ASCII letters, digits and "-._~" stay,
// a space becomes "+", every other UTF-8 byte "%XX" in upper-case hex.
QString pairingQueryEncode(const QString& text);

// "尚未同步" for none or a time at or before the epoch, else local
// month/day hour:minute:second, month and day unpadded.
QString formatLastSync(std::optional<std::int64_t> unixSeconds);

class SyncMigrationView : public QWidget {
  Q_OBJECT
 public:
  // A picked file longer than this goes into the Bitwarden content field in
  // pieces of this size.
  static constexpr qsizetype kContentPiece = 64 * 1024;

  explicit SyncMigrationView(AppServices services, QWidget* parent = nullptr);
  ~SyncMigrationView() override;

  int currentTab() const { return _tab; }
  void selectTab(int tab);
  // The last pairing link produced (for tests).
  const std::optional<QString>& pairingLink() const { return _pairingLink; }
  // The repositories tab while it is shown.
  ReposShareView* reposTab() const { return _repos; }

 private:
  QWidget* _buildSyncPanel();
  QWidget* _buildBitwardenPanel();
  void _update();
  void _updateBitwardenButtons();
  void _showPreview();
  void _start(QCoro::Task<> task, NoticePanel* errorBox);

  void _detectLanIp();
  QCoro::Task<> _syncNow();
  QCoro::Task<> _generatePairingQr();
  // Previews the Bitwarden export, or imports it.
  QCoro::Task<> _runBitwarden(bool import);
  QCoro::Task<> _pickBitwardenFile();
  // Puts a picked file's text into the content field; a large one a piece at
  // a time (kContentPiece UTF-16 units or a little more), so the window
  // keeps painting while it goes in.
  QCoro::Task<> _fillBitwardenContent(QString text);
  void _fillDemoBitwarden();
  QString _bitwardenPassword() const;

  AppServices _services;
  VaultController* _controller;
  std::unique_ptr<NetworkInterfaceLister> _ownInterfaces;
  NetworkInterfaceLister* _interfaces;
  int _tab = 0;

  SegmentedControl* _tabs = nullptr;
  QStackedWidget* _stack = nullptr;
  QVBoxLayout* _reposHost = nullptr;
  QPointer<ReposShareView> _repos;

  // Sync panel.
  TextField* _relay = nullptr;
  SyncNowButton* _syncButton = nullptr;
  Pill* _accountChip = nullptr;
  Pill* _cursorChip = nullptr;
  Pill* _dirtyChip = nullptr;
  Pill* _lastSyncChip = nullptr;
  NoticePanel* _syncError = nullptr;
  SecretField* _pairingKey = nullptr;
  QWidget* _pairingResult = nullptr;
  QrCodeView* _qr = nullptr;
  std::optional<QString> _pairingLink;

  // Bitwarden panel.
  TextArea* _bwContent = nullptr;
  SecretField* _bwPassword = nullptr;
  QPushButton* _bwPreviewButton = nullptr;
  BusyButton* _bwImportButton = nullptr;
  NoticePanel* _bwError = nullptr;
  NoticePanel* _bwNeedsPassword = nullptr;
  NoticePanel* _bwSummary = nullptr;
  std::optional<BitwardenPreview> _bwPreview;
  // Whether the content field holds more than white space, kept as it
  // changes: reading a file of megabytes back out of the field costs
  // milliseconds, and every controller notification asks.
  bool _bwHasContent = false;
  int _bwFilling = 0;  // counts the fills started; odd while one runs
  bool _bwFillRunning = false;
};

}  // namespace gorv::app
