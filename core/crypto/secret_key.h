// The account's secret key: 16 random bytes the user keeps beside the master
// password, printed as "GR1-XXXXXX-XXXXXX-XXXXX-XXXXX-XXXXX" with a CRC check.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "crypto/error.h"

namespace gorv::crypto {

class SecretKey {
 public:
  static constexpr std::size_t kSize = 16;
  // "GR1-" and 27 symbols in groups of 6, 6, 5, 5, 5.
  static constexpr std::size_t kTextSize = 35;

  explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  static SecretKey generate();

  // Tolerant of case, spaces and dashes after the prefix and of I/L/O typed
  // for 1/1/0; refuses anything else. Every fault is InvalidSecretKey.
  static CryptoResult<SecretKey> parse(std::string_view text);

  // Upper-case canonical text form, 35 characters. The caller wipes it
  // (common::wipe_string) once shown.
  std::string to_formatted_string() const;

  SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretKey& operator=(SecretKey&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { wipe(); }

  SecretKey clone() const noexcept { return SecretKey(std::span<const std::uint8_t, kSize>(bytes_)); }
  void wipe() noexcept { sodium_memzero(bytes_.data(), bytes_.size()); }

  std::span<const std::uint8_t, kSize> bytes() const noexcept { return std::span<const std::uint8_t, kSize>(bytes_); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

 private:
  SecretKey() noexcept { bytes_.fill(0); }
  std::array<std::uint8_t, kSize> bytes_;
};

// CRC-8, polynomial 0x07, initial value 0x5A, no reflection, no final XOR:
// the check of the secret key's text form.
std::uint8_t secret_key_crc8(std::span<const std::uint8_t> data) noexcept;

}  // namespace gorv::crypto
