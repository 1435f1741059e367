/*
 * Starts libsodium once per process; results 0 and 1 (already started) pass.
 */
#include "common/sodium_init.h"

#include <cstdlib>

#include <sodium.h>

namespace gorv::common {
void init_sodium() noexcept {
  static const bool ok = [] { return sodium_init() >= 0; }();
  if (!ok) std::abort();
}
}  // namespace gorv::common
