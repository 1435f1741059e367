#pragma once

// What the window shows while the vault is not unlocked: set-up (register on
// a relay, a local-only vault, or join from another device) without a local
// account, else the unlock form. Built once; every controller notification
// updates it in place, so typed text, focus and the screen's own state
// survive. Controls carry the keys the end-to-end runs drive them by (the
// line edit of a field, the switch or checkbox of a row).

#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/vault_models.h"
#include "screens/app_services.h"
#include "screens/code_cooldown.h"

class QPushButton;
class QLabel;

namespace gorv::app {

class BusyButton;
class CheckboxRow;
class CodeField;
class NoticePanel;
class PasswordStrengthMeter;
class PlainLabel;
class SecretField;
class SegmentedControl;
class SwitchRow;
class TextField;

class UnlockScreen : public QWidget {
  Q_OBJECT
 public:
  explicit UnlockScreen(AppServices services, QWidget* parent = nullptr);
  ~UnlockScreen() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class Mode { RegisterWithRelay, LocalOnly, Join, Unlock };
  enum class Verification { Undetermined, Required, NotRequired };

  Mode _mode() const;
  void _build();
  void _refresh();
  void _syncSavedSecretKey();
  void _setOwnError(const QString& text);
  void _clearMessages();
  void _startProbe();
  void _startSubmit();

  QCoro::Task<Verification> _probeRelay();
  QCoro::Task<> _probeInBackground();
  QCoro::Task<> _sendRegistrationCode();
  QCoro::Task<> _submit();
  QCoro::Task<> _scanPairingQr();
  QCoro::Task<> _openResetSheet();

  AppServices _services;
  VaultController* _c;

  // ---- screen state ----
  bool _joinMode = false;
  bool _registerWithRelay = true;
  bool _hideMaster = true;
  bool _remember = true;
  bool _replaceSavedKey = false;
  Verification _verification = Verification::Undetermined;
  bool _probing = false;
  bool _sendingCode = false;
  CodeCooldown _cooldown;
  QString _notice;
  QString _error;
  std::optional<PasswordStrengthInfo> _lastReport;
  // The saved key the SecretKey field was last filled from: the field is
  // filled again only when that key changes, never on every notification
  // (a user who cleared the field to paste another key keeps it empty).
  std::optional<QString> _seenSavedKey;
  bool _firstFrameDone = false;

  // ---- controls ----
  QLabel* _tile = nullptr;
  PlainLabel* _title = nullptr;
  PlainLabel* _subtitle = nullptr;
  QLabel* _itemPill = nullptr;
  SegmentedControl* _segment = nullptr;
  QPushButton* _scanButton = nullptr;
  SwitchRow* _cloudSwitch = nullptr;
  TextField* _relay = nullptr;
  QPushButton* _probeButton = nullptr;
  TextField* _email = nullptr;
  NoticePanel* _noVerificationNote = nullptr;
  QWidget* _codeGroup = nullptr;
  QPushButton* _sendCodeButton = nullptr;
  CodeField* _code = nullptr;
  SecretField* _master = nullptr;
  QWidget* _meterBox = nullptr;
  PasswordStrengthMeter* _meter = nullptr;
  TextField* _confirm = nullptr;
  SecretField* _secretKey = nullptr;
  QWidget* _savedKeyRow = nullptr;
  QPushButton* _replaceButton = nullptr;
  CheckboxRow* _rememberRow = nullptr;
  NoticePanel* _noticePanel = nullptr;
  NoticePanel* _errorPanel = nullptr;
  BusyButton* _submitButton = nullptr;
  QPushButton* _forgotButton = nullptr;
  QWidget* _dbFootnote = nullptr;
};

}  // namespace gorv::app
