#pragma once

// The tools view: the account's security summary with the master-password,
// emergency-kit and reset entries; the password generator, whose every
// password is kept as an encrypted draft; the agent-tool configuration text;
// the lock button. Its generator settings and last password live only as long
// as the view: the page creates a new one each time the segment is chosen.

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QFrame;
class QPushButton;
class QSlider;
class QToolButton;

namespace gorv::app {

class Pill;
class PlainLabel;
class Switch;
class TextField;

// The text that registers the command-line tool as an agent-tool server.
QString mcpConfigurationText();

class ToolsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDefaultLength = 22;
  static constexpr int kMinLength = 10;
  static constexpr int kMaxLength = 48;
  // How many of the loaded drafts are listed.
  static constexpr int kShownDrafts = 6;
  // The purpose field's first text and hint.
  static constexpr const char* kSamplePurpose = "github.com";

  explicit ToolsView(AppServices services, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct DraftRow {
    QWidget* row;
    PlainLabel* icon;
    PlainLabel* title;
    QToolButton* copy;
  };

  void _update();
  void _updateLength();
  void _updateGenerated();
  void _updateDrafts();
  void _applyIcons();
  void _applyChipIcons();
  QCoro::Task<> _generate();
  void _copy(const QString& text, const QString& label);

  AppServices _services;
  bool _reloadRequested = false;
  std::optional<QString> _lastPassword;

  // Card 1.
  PlainLabel* _account = nullptr;
  QWidget* _chipRow = nullptr;
  PlainLabel* _keyChipIcon = nullptr;
  Pill* _keyChip = nullptr;
  PlainLabel* _syncChipIcon = nullptr;
  Pill* _syncChip = nullptr;
  bool _keySaved = false;
  bool _relaySet = false;
  QPushButton* _changePassword = nullptr;
  QPushButton* _copyKit = nullptr;
  QPushButton* _reset = nullptr;
  // Card 2.
  TextField* _purpose = nullptr;
  PlainLabel* _lengthText = nullptr;
  QSlider* _length = nullptr;
  Switch* _symbols = nullptr;
  QPushButton* _generateButton = nullptr;
  QFrame* _generatedPanel = nullptr;
  PlainLabel* _generatedText = nullptr;
  QToolButton* _copyGenerated = nullptr;
  QFrame* _draftDivider = nullptr;
  PlainLabel* _draftHeading = nullptr;
  QList<DraftRow> _draftRows;
  // Card 3.
  PlainLabel* _mcpText = nullptr;
  QPushButton* _copyMcp = nullptr;
  QPushButton* _lock = nullptr;
  PlainLabel* _dbPath = nullptr;
};

}  // namespace gorv::app
