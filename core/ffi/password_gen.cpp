/*
 * Draws one character from each required class, fills up from the joined pool, then shuffles,
 * taking every random choice from one IndexSource. The draws run in a fixed order, so a scripted
 * source decides the whole result.
 */
#include "ffi/password_gen.h"

#include <utility>

#include <sodium.h>

#include "common/sodium_init.h"

namespace gorv::ffi {

// libsodium must be initialised before uniform draws from it.
SodiumIndexSource::SodiumIndexSource() { common::init_sodium(); }

std::uint32_t SodiumIndexSource::uniform(std::uint32_t upper_bound) {
  return randombytes_uniform(upper_bound);
}

namespace {

char pick(std::string_view table, IndexSource& source) {
  return table[source.uniform(static_cast<std::uint32_t>(table.size()))];
}

}  // namespace

std::string generate_strong_password(std::size_t length, bool symbols, IndexSource& source) {
  std::string pool;
  pool.append(kPasswordLower).append(kPasswordUpper).append(kPasswordDigits);
  if (symbols) pool.append(kPasswordSymbols);

  std::string out;
  out.reserve(length > 4 ? length : 4);
  out.push_back(pick(kPasswordLower, source));
  out.push_back(pick(kPasswordUpper, source));
  out.push_back(pick(kPasswordDigits, source));
  if (symbols) out.push_back(pick(kPasswordSymbols, source));
  while (out.size() < length) out.push_back(pick(pool, source));

  // Fisher-Yates from the end, so the required characters can land anywhere.
  for (std::size_t i = out.size() - 1; i >= 1; --i) {
    // i + 1 lets a character stay in place; a bound of i would rule out some orders, such as the
    // unshuffled one.
    const std::size_t j = source.uniform(static_cast<std::uint32_t>(i + 1));
    std::swap(out[i], out[j]);
  }
  return out;
}

std::string generate_strong_password(std::size_t length, bool symbols) {
  SodiumIndexSource source;
  return generate_strong_password(length, symbols, source);
}

}  // namespace gorv::ffi
