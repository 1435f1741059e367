/*
 * Creates secret keys and converts them to and from their printed form. Printing treats the 128
 * key bits and 7 check bits as one stream of 135 bits and cuts it into 27 symbols of 5 bits.
 * Parsing rebuilds both parts from the symbols, then recomputes the check over the key, so both
 * directions depend on the same bit order and CRC.
 */
#include "crypto/secret_key.h"

#include "common/secure.h"
#include "common/sodium_init.h"
#include "common/text.h"

namespace gorv::crypto {

namespace {
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kSymbols = 27;
constexpr std::string_view kCheckedPrefix = "GR1";  // the CRC covers the upper-case form

// Symbol value of an (already upper-cased) character, or -1.
int symbol_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  switch (c) {
    case 'I': case 'L': return 1;  // read as the digit they resemble
    case 'O': return 0;
    default: break;
  }
  // The alphabet has no U, so U ends as -1 like any foreign character; A gives 10 and Z gives 31.
  const auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos || pos < 10 ? -1 : static_cast<int>(pos);
}

// The 135-bit stream: 16 key bytes then the low 7 bits of the check.
std::uint8_t check_byte(std::span<const std::uint8_t, SecretKey::kSize> key) {
  std::array<std::uint8_t, 3 + SecretKey::kSize> buf{};
  std::copy(kCheckedPrefix.begin(), kCheckedPrefix.end(), buf.begin());
  std::copy(key.begin(), key.end(), buf.begin() + 3);
  const auto crc = secret_key_crc8(buf);
  sodium_memzero(buf.data(), buf.size());
  return crc;
}

// Bit k (0-based, most significant first) of the stream.
unsigned stream_bit(std::span<const std::uint8_t, SecretKey::kSize> key, std::uint8_t check, std::size_t k) {
  // Bit 10 is in byte 1, shifted down by 5. From 128 on the bits come from the check, starting at
  // its bit 6, so the CRC's top bit is never printed.
  if (k < 128) return (key[k / 8] >> (7 - k % 8)) & 1u;
  return (check >> (6 - (k - 128))) & 1u;
}
}  // namespace

std::uint8_t secret_key_crc8(std::span<const std::uint8_t> data) noexcept {
  std::uint8_t crc = 0x5A;
  for (auto b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

SecretKey SecretKey::generate() {
  // libsodium has to be initialised before its random generator is used.
  common::init_sodium();
  SecretKey k;
  randombytes_buf(k.bytes_.data(), k.bytes_.size());
  return k;
}

std::string SecretKey::to_formatted_string() const {
  const auto key = bytes();
  const std::uint8_t check = check_byte(key);
  std::string out;
  // Reserving the full length keeps the string from reallocating, which would leave pieces of the
  // key text in freed memory.
  out.reserve(kTextSize);
  out.append("GR1-");
  for (std::size_t sym = 0; sym < kSymbols; ++sym) {
    if (sym == 6 || sym == 12 || sym == 17 || sym == 22) out.push_back('-');
    unsigned v = 0;
    for (std::size_t b = 0; b < 5; ++b) v = (v << 1) | stream_bit(key, check, sym * 5 + b);
    out.push_back(kAlphabet[v]);
  }
  return out;
}

CryptoResult<SecretKey> SecretKey::parse(std::string_view text) {
  const auto refuse = [] { return std::unexpected(CryptoError(CryptoError::Kind::InvalidSecretKey)); };
  const auto t = common::trim(text);
  if (t.size() < 4 || (t.substr(0, 4) != "GR1-" && t.substr(0, 4) != "gr1-")) return refuse();

  std::array<std::uint8_t, kSymbols> symbols{};
  std::size_t n = 0;
  bool ok = true;
  for (char c : t.substr(4)) {
    if (c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int v = symbol_value(c);
    // The count is tested before the store below, so a 28th symbol is refused instead of written
    // past the array.
    if (v < 0 || n == kSymbols) {
      ok = false;
      break;
    }
    symbols[n++] = static_cast<std::uint8_t>(v);
  }
  if (!ok || n != kSymbols) {
    sodium_memzero(symbols.data(), symbols.size());
    return refuse();
  }

  SecretKey key;
  std::uint8_t check_bits = 0;
  // Reverses stream_bit: bit 7 is read from symbol 1, shifted by 2, and becomes the lowest bit of
  // key byte 0. The bits are ORed in, which relies on the key starting as zeros.
  for (std::size_t k = 0; k < kSymbols * 5; ++k) {
    const unsigned bit = (symbols[k / 5] >> (4 - k % 5)) & 1u;
    if (k < 128) {
      key.bytes_[k / 8] = static_cast<std::uint8_t>(key.bytes_[k / 8] | (bit << (7 - k % 8)));
    } else {
      check_bits = static_cast<std::uint8_t>((check_bits << 1) | bit);
    }
  }
  sodium_memzero(symbols.data(), symbols.size());
  // Only seven check bits were printed, so the recomputed CRC is masked to match.
  if ((check_byte(key.bytes()) & 0x7F) != check_bits) return refuse();  // key wipes itself
  return key;
}

}  // namespace gorv::crypto
