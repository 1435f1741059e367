/*
 * Fills 32-byte key holders from a span or libsodium's random bytes and carries them through JSON
 * as an array of decimals. Both writers share one template, and the strict reader takes back what
 * they write. It fills a local holder, whose destructor clears the partial key on every refusal.
 */
#include "crypto/secret_bytes.h"

#include <algorithm>

namespace gorv::crypto {

CryptoResult<SecretBytes32> SecretBytes32::from_bytes(std::span<const std::uint8_t> src) {
  // The length is tested first because first<kSize>() on a shorter span is undefined behaviour.
  if (src.size() != kSize) return std::unexpected(CryptoError::Kind::InvalidKeyMaterial);
  return SecretBytes32(src.first<kSize>());
}

SecretBytes32 SecretBytes32::random() {
  SecretBytes32 s;
  randombytes_buf(s.bytes_.data(), kSize);
  return s;
}

namespace {
template <class Buf>
void write_into(const std::array<std::uint8_t, 32>& bytes, Buf& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    char digits[3];
    int n = 0;
    unsigned v = bytes[i];
    // Digits come out lowest first, so they are popped in reverse: 105 is held as 5, 0, 1. Testing
    // after the body lets 0 still give one digit.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) out.push_back(static_cast<typename Buf::value_type>(digits[--n]));
  }
  out.push_back(']');
}
bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

void SecretBytes32::write_json(common::SecureBytes& out) const { write_into(bytes_, out); }
void SecretBytes32::write_json(common::SecureString& out) const { write_into(bytes_, out); }

CryptoResult<SecretBytes32> SecretBytes32::read_json(std::string_view s) {
  // A tiny strict reader: only the array of plain integers is accepted, so no
  // general JSON parser (and no unwiped copy of the key) is involved.
  SecretBytes32 out;
  std::size_t i = 0, count = 0;
  const auto fail = [] { return std::unexpected(CryptoError(CryptoError::Kind::Serialization)); };
  auto skip = [&] { while (i < s.size() && is_json_ws(s[i])) ++i; };
  skip();
  if (i >= s.size() || s[i] != '[') return fail();
  ++i;
  skip();
  if (i < s.size() && s[i] == ']') return fail();
  while (true) {
    skip();
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail();
    if (s[i] == '0' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') return fail();
    unsigned v = 0;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      // Checking after each digit keeps v at 2559 or less, so a long run of digits cannot overflow
      // it.
      if (++digits > 3 || v > 255) return fail();
      ++i;
    }
    if (i < s.size() && (s[i] == '.' || s[i] == 'e' || s[i] == 'E')) return fail();
    // A 33rd number has to be refused before the write below, which would land past the array.
    if (count >= kSize) return fail();
    out.bytes_[count++] = static_cast<std::uint8_t>(v);
    skip();
    if (i >= s.size()) return fail();
    if (s[i] == ',') { ++i; continue; }
    if (s[i] == ']') { ++i; break; }
    return fail();
  }
  skip();
  if (i != s.size() || count != kSize) return fail();
  return out;
}

}  // namespace gorv::crypto
