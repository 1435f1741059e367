#pragma once

// The audit inspector: the newest audit events with a button that verifies
// the whole hash chain in the core, and the raw item rows of the vault file,
// which show that only nonces and ciphertexts are stored. It has no state of
// its own beyond its widgets; everything it shows is the controller's.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <utility>

#include "screens/app_services.h"

class QPushButton;
class QVBoxLayout;

namespace gorv::app {

class NoticePanel;
class PlainLabel;
class AuditEntryBox;
class RawBlobBox;

// An audit time as "M/d HH:mm:ss" in local time; "-" before the epoch's
// first second.
QString formatAuditTimestamp(std::int64_t ts);
// Denials and blocked exfiltration get the red badge (case-sensitive).
bool isAlarmingAuditEvent(const QString& eventType);

class InspectorView : public QWidget {
  Q_OBJECT
 public:
  // How many of the loaded entries the page lists.
  static constexpr int kShownEntries = 20;

  explicit InspectorView(AppServices services, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _update();
  void _updateEntries();
  void _updateBlobs();
  void _applyIcons();

  AppServices _services;
  bool _reloadRequested = false;
  QPushButton* _refresh = nullptr;
  QPushButton* _verify = nullptr;
  NoticePanel* _verifyOk = nullptr;
  NoticePanel* _verifyFailed = nullptr;
  PlainLabel* _noEntries = nullptr;
  QVBoxLayout* _entryList = nullptr;
  std::map<std::pair<std::int64_t, int>, AuditEntryBox*> _entryBoxes;
  PlainLabel* _noBlobs = nullptr;
  QVBoxLayout* _blobList = nullptr;
  std::map<std::pair<QString, int>, RawBlobBox*> _blobBoxes;
};

}  // namespace gorv::app
