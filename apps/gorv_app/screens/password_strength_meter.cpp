#include "screens/password_strength_meter.h"

#include "state/vault_controller.h"

namespace gorv::app {

// Not built yet: shows nothing.
PasswordStrengthMeter::PasswordStrengthMeter(VaultController* controller, bool policyLine, QWidget* parent)
    : QWidget(parent), _controller(controller), _policyLine(policyLine) {
  hide();
}

void PasswordStrengthMeter::setInputs(const QString& password, const QString& email) {
  _password = password;
  _email = email;
}

QCoro::Task<> PasswordStrengthMeter::_evaluate() { co_return; }

}  // namespace gorv::app
