#pragma once

namespace gorv::common {
// Idempotent and thread-safe; aborts when libsodium cannot start (no usable
// random source), since no key may ever be made without one.
void init_sodium() noexcept;
}  // namespace gorv::common
