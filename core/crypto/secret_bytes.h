// The in-memory holder of every 32-byte key: move-only, wiped on drop.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "common/secure.h"
#include "crypto/error.h"

namespace gorv::crypto {

class SecretBytes32 {
 public:
  static constexpr std::size_t kSize = 32;

  SecretBytes32() noexcept { bytes_.fill(0); }
  explicit SecretBytes32(std::span<const std::uint8_t, kSize> src) noexcept {
    std::copy(src.begin(), src.end(), bytes_.begin());
  }
  // From a span of any length: InvalidKeyMaterial unless exactly 32 bytes.
  static CryptoResult<SecretBytes32> from_bytes(std::span<const std::uint8_t> src);
  static SecretBytes32 random();

  SecretBytes32(SecretBytes32&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretBytes32& operator=(SecretBytes32&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  SecretBytes32(const SecretBytes32&) = delete;
  SecretBytes32& operator=(const SecretBytes32&) = delete;
  ~SecretBytes32() { wipe(); }

  // Copies are explicit.
  SecretBytes32 clone() const noexcept { return SecretBytes32(std::span<const std::uint8_t, kSize>(bytes_)); }

  void wipe() noexcept { sodium_memzero(bytes_.data(), bytes_.size()); }

  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return kSize; }
  std::span<const std::uint8_t, kSize> span() const noexcept { return std::span<const std::uint8_t, kSize>(bytes_); }

  // Constant-time comparison.
  bool equals(const SecretBytes32& other) const noexcept {
    return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
  }

  // JSON form inside the serialized keyset: "[" 32 decimals joined by "," "]".
  void write_json(common::SecureBytes& out) const;
  void write_json(common::SecureString& out) const;
  // Accepts exactly a JSON array of 32 integers 0..255 (JSON white space
  // between tokens); anything else is a Serialization error.
  static CryptoResult<SecretBytes32> read_json(std::string_view json);

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace gorv::crypto
