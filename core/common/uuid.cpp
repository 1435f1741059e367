/*
 * Fills 16 bytes at random, then overwrites the front with the clock and fixes the version and
 * variant bits before printing hyphenated hex.
 */
#include "common/uuid.h"

#include <array>
#include <chrono>
#include <cstdint>

#include <sodium.h>

#include "common/bytes.h"

namespace gorv::common {

std::string uuid7() {
  std::array<std::uint8_t, 16> b{};
  randombytes_buf(b.data(), b.size());
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  // Big-endian, so ids from different milliseconds sort by time as text: byte 0 takes bits 40 to
  // 47, byte 5 the lowest eight.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>((ms >> (8 * (5 - i))) & 0xFF);
  // The mask keeps the random low half: 0xA5 becomes 0x75.
  b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0F));
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
  const std::string hex = hex_encode(std::span<const std::uint8_t>(b));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace gorv::common
