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
  QCoro::Task<> _generate();
  void _copy(const QString& text, const QString& label);

  AppServices _services;
  bool _reloadRequested = false;
  std::optional<QString> _lastPassword;

  // Card 1.
  PlainLabel* _account;
  QWidget* _chipRow;
  PlainLabel* _keyChip;
  PlainLabel* _syncChip;
  QPushButton* _changePassword;
  QPushButton* _copyKit;
  QPushButton* _reset;
  // Card 2.
  TextField* _purpose;
  PlainLabel* _lengthText;
  QSlider* _length;
  Switch* _symbols;
  QPushButton* _generateButton;
  QFrame* _generatedPanel;
  PlainLabel* _generatedText;
  QToolButton* _copyGenerated;
  QFrame* _draftDivider;
  PlainLabel* _draftHeading;
  QList<DraftRow> _draftRows;
  // Card 3.
  PlainLabel* _mcpText;
  QPushButton* _copyMcp;
  QPushButton* _lock;
  PlainLabel* _dbPath;
};

}  // namespace gorv::app
