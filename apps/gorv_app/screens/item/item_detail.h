#pragma once

// The item detail: the decrypted content of the item selected on the vault
// page, beside the list or as the body of a pushed page. It reads the
// controller's selection and rebuilds its sections only when the selected
// item or its payload changes, so the notifications that arrive every second
// keep scroll position and text selection. Secret values stay masked until
// each one is revealed; copies go through the controller's self-wiping
// clipboard.

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "screens/app_services.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace gorv::app {

class CountdownRing;
class ElidedLabel;
class FlowLayout;
class KindBadge;
class LiveTotpCard;
class PlainLabel;

class ItemDetail : public QWidget {
  Q_OBJECT
 public:
  explicit ItemDetail(AppServices services, QWidget* parent = nullptr);
  ~ItemDetail() override;

  // The reveal keys currently shown in plain.
  const QSet<QString>& revealed() const { return _revealed; }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _placeHeader(bool wrapped);
  void _update();
  void _rebuild(const QString& itemId, const nlohmann::json& payload);
  void _toggleReveal(const QString& key);
  void _copy(const QString& text, const QString& label);
  void _applyIcons();
  QCoro::Task<> _confirmDelete();
  QCoro::Task<> _edit();

  AppServices _services;
  VaultController* _controller;
  QSet<QString> _revealed;
  // What the sections were built from; a notification that changes neither
  // leaves them alone.
  std::optional<QString> _shownId;
  std::optional<nlohmann::json> _shownPayload;

  QStackedLayout* _stack = nullptr;
  PlainLabel* _hint = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _header = nullptr;
  QGridLayout* _headerGrid = nullptr;
  QWidget* _identity = nullptr;
  QWidget* _actions = nullptr;
  bool _headerWrapped = false;
  KindBadge* _badge = nullptr;
  PlainLabel* _title = nullptr;
  ElidedLabel* _id = nullptr;
  QPushButton* _editButton = nullptr;
  QToolButton* _deleteButton = nullptr;
  QWidget* _tags = nullptr;
  FlowLayout* _tagsLayout = nullptr;
  QWidget* _section = nullptr;
  QVBoxLayout* _column = nullptr;
  LiveTotpCard* _totp = nullptr;
  std::vector<std::function<void()>> _revealViews;
  std::vector<std::function<void()>> _iconViews;
};

// The live TOTP card of a login: ticks once a second on the controller's
// clock, computing the code through the core.
class LiveTotpCard : public QWidget {
  Q_OBJECT
 public:
  struct Values {
    QString itemId;
    QString title;
    QString secret;
    int digits = 6;
    int period = 30;
    QString algorithm = QStringLiteral("SHA1");
  };
  LiveTotpCard(VaultController* controller, Values values, QWidget* parent = nullptr);
  ~LiveTotpCard() override;
  // Another login in the same place: ticks at once when the secret or the
  // algorithm differs; the timer keeps running either way.
  void setValues(Values values);
  const QString& code() const { return _code; }
  int secondsLeft() const { return _secondsLeft; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _tickNow();
  QCoro::Task<> _tick();
  QCoro::Task<> _showQr();
  void _show();
  void _applyIcons();

  VaultController* _controller;
  Values _values;
  QString _code = QStringLiteral("------");
  int _secondsLeft = 30;
  int _period = 30;
  std::unique_ptr<ControllerTimer> _timer;
  CountdownRing* _ring = nullptr;
  PlainLabel* _line = nullptr;
  PlainLabel* _codeLabel = nullptr;
  QToolButton* _qrButton = nullptr;
  QToolButton* _copyButton = nullptr;
};

}  // namespace gorv::app
