/*
 * Puts one space at the midpoint by length alone, so 123456 becomes "123 456".
 */
#include "models/totp_code_format.h"

namespace gorv::app {

QString groupTotpCode(const QString& code) {
  if (code.size() == 6) return code.left(3) + QLatin1Char(' ') + code.mid(3);
  if (code.size() == 8) return code.left(4) + QLatin1Char(' ') + code.mid(4);
  return code;
}

}  // namespace gorv::app
