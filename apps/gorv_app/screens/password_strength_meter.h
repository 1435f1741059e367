#pragma once

// Shows how strong a typed password is, from the core's strength check; the
// latest request wins. Takes no space while the password is empty or no
// report has arrived.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/vault_models.h"

class QBoxLayout;
class QFrame;

namespace gorv::app {

class PlainLabel;
class VaultController;

class PasswordStrengthMeter : public QWidget {
  Q_OBJECT
 public:
  // Where the estimates come from: the controller's checkPasswordStrength in
  // the app; tests hand one whose answers they release in any order.
  using StrengthCheck =
      std::function<QCoro::Task<PasswordStrengthInfo>(QString password, std::optional<QString> email)>;

  // policyLine: show the master-password policy warning (the two master
  // password forms); off in the item sheet.
  PasswordStrengthMeter(VaultController* controller, bool policyLine, QWidget* parent = nullptr);
  PasswordStrengthMeter(StrengthCheck check, bool policyLine, QWidget* parent = nullptr);
  // The parent calls this on every change of the password or the e-mail; an
  // unchanged pair does nothing.
  void setInputs(const QString& password, const QString& email = {});
  const std::optional<PasswordStrengthInfo>& latestReport() const { return _latest; }

 signals:
  // The latest report, or nullopt when the password was emptied.
  void reportChanged(const std::optional<gorv::app::PasswordStrengthInfo>& report);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> _evaluate();
  void _render();
  void _arrangeLevelRow();

  StrengthCheck _check;
  bool _policyLine;
  QString _password;
  QString _email;
  bool _started = false;
  quint64 _requests = 0;
  std::optional<PasswordStrengthInfo> _latest;
  QList<QFrame*> _bars;
  QBoxLayout* _levelRow = nullptr;
  PlainLabel* _level = nullptr;
  PlainLabel* _crackTime = nullptr;
  PlainLabel* _advice = nullptr;
};

}  // namespace gorv::app
