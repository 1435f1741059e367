#pragma once

// Shows how strong a typed password is, from the core's strength check; the
// latest request wins. Takes no space while the password is empty or no
// report has arrived.

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/vault_models.h"

namespace gorv::app {

class VaultController;

class PasswordStrengthMeter : public QWidget {
  Q_OBJECT
 public:
  // policyLine: show the master-password policy warning (the two master
  // password forms); off in the item sheet.
  PasswordStrengthMeter(VaultController* controller, bool policyLine, QWidget* parent = nullptr);
  // The parent calls this on every change of the password or the e-mail; an
  // unchanged pair does nothing.
  void setInputs(const QString& password, const QString& email = {});
  const std::optional<PasswordStrengthInfo>& latestReport() const { return _latest; }

 signals:
  // The latest report, or nullopt when the password was emptied.
  void reportChanged(const std::optional<gorv::app::PasswordStrengthInfo>& report);

 private:
  QCoro::Task<> _evaluate();
  VaultController* _controller;
  bool _policyLine;
  QString _password;
  QString _email;
  bool _started = false;
  quint64 _requests = 0;
  std::optional<PasswordStrengthInfo> _latest;
  class QWidget* _panel = nullptr;
};

}  // namespace gorv::app
