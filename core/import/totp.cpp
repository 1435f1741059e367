/*
 * Computes time-based one-time codes and handles the Base32 text their secrets come in.
 * compute_totp_code decodes the secret, reads the clock and passes both to compute_totp_at, which
 * can also be called with a chosen time; that one runs hmac() over the number of elapsed periods
 * and cuts the result down to decimal digits. normalize_base32 runs the decoder and then the
 * encoder to give a secret one spelling. The HMAC working buffers are wiped before return.
 */
#include "import/totp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/crypto.h>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/try.h"

namespace gorv::import::totp {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Out-of-range digit counts are moved to the nearest limit instead of failing: 0 becomes 6, 10
// becomes 8.
std::uint8_t clamp_digits(std::uint8_t digits) noexcept { return std::clamp<std::uint8_t>(digits, 6, 8); }

// Fetched once: an implicit fetch on every call costs more than the MAC.
struct Digests {
  // A failed fetch leaves a null pointer, which select_digest returns and compute_totp_at reports
  // as an unsupported algorithm.
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  ~Digests() {
    EVP_MD_free(sha1);
    EVP_MD_free(sha256);
    EVP_MD_free(sha512);
  }
};

// Expects trimmed upper-case text. An empty name means SHA-1, the usual default for TOTP.
const EVP_MD* select_digest(std::string_view normalised) noexcept {
  static const Digests digests;
  if (normalised.empty() || normalised == "SHA1" || normalised == "SHA-1") return digests.sha1;
  if (normalised == "SHA256" || normalised == "SHA-256") return digests.sha256;
  if (normalised == "SHA512" || normalised == "SHA-512") return digests.sha512;
  return nullptr;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// HMAC (RFC 2104) over the pre-fetched digest; OpenSSL's one-shot HMAC()
// fetches its algorithms anew on each call, which is most of its cost.
bool hmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg,
          std::array<std::uint8_t, EVP_MAX_MD_SIZE>& out, unsigned int& out_len) {
  constexpr std::size_t kMaxBlock = 128;
  const auto block = static_cast<std::size_t>(EVP_MD_get_block_size(md));
  // k0 and the pads hold kMaxBlock bytes, enough for the 128-byte block of SHA-512; a larger block
  // would overrun them.
  if (block == 0 || block > kMaxBlock) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;

  std::array<std::uint8_t, kMaxBlock> k0{}, ipad{}, opad{};
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> inner{};
  unsigned int inner_len = 0;
  bool ok = true;
  if (key.size() > block) {
    // A key longer than the block is replaced by its hash.
    ok = EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 && EVP_DigestUpdate(ctx.get(), key.data(), key.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), k0.data(), &inner_len) == 1;
  } else if (!key.empty()) {
    std::memcpy(k0.data(), key.data(), key.size());
  }
  for (std::size_t i = 0; i < block; ++i) {
    ipad[i] = static_cast<std::uint8_t>(k0[i] ^ 0x36);
    opad[i] = static_cast<std::uint8_t>(k0[i] ^ 0x5C);
  }
  // Inner hash over ipad and message, then outer hash over opad and the inner result. The && chain
  // stops at the first failed step, and initialising anew lets one context serve all the hashes.
  ok = ok && EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 && EVP_DigestUpdate(ctx.get(), ipad.data(), block) == 1 &&
       EVP_DigestUpdate(ctx.get(), msg.data(), msg.size()) == 1 &&
       EVP_DigestFinal_ex(ctx.get(), inner.data(), &inner_len) == 1 &&
       EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 && EVP_DigestUpdate(ctx.get(), opad.data(), block) == 1 &&
       EVP_DigestUpdate(ctx.get(), inner.data(), inner_len) == 1 &&
       EVP_DigestFinal_ex(ctx.get(), out.data(), &out_len) == 1;
  OPENSSL_cleanse(k0.data(), k0.size());
  OPENSSL_cleanse(ipad.data(), ipad.size());
  OPENSSL_cleanse(opad.data(), opad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return ok;
}

}  // namespace

std::expected<TotpCode, std::string> compute_totp_at(std::span<const std::uint8_t> secret, std::uint8_t digits,
                                                     std::uint64_t period, std::string_view algorithm,
                                                     std::uint64_t unix_time) {
  digits = clamp_digits(digits);
  if (period == 0) period = 1;

  const std::string alg = common::ascii_upper(common::trim(algorithm));
  const EVP_MD* md = select_digest(alg);
  if (md == nullptr) return std::unexpected("unsupported TOTP algorithm `" + alg + "`");

  std::array<std::uint8_t, 8> counter{};
  const std::uint64_t steps = unix_time / period;
  // The counter is hashed as eight bytes, most significant first. Time 59 with period 30 gives
  // step 1, so the bytes are seven zeros and a 1.
  for (int i = 0; i < 8; ++i) counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(steps >> (56 - 8 * i));

  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // offset can reach 15 and four bytes are read from there, up to index 18, so 20 bytes are
  // enough.
  if (!hmac(md, secret, counter, mac, mac_len) || mac_len < 20) {
    OPENSSL_cleanse(mac.data(), mac.size());
    return std::unexpected(std::string("TOTP computation failed"));
  }

  const std::size_t offset = mac[mac_len - 1] & 0x0F;
  const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(mac[offset + 3]);
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;

  std::string code = std::to_string(binary % modulus);
  // Leading zeros are part of the code: 1234 with six digits becomes `001234`.
  if (code.size() < digits) code.insert(0, digits - code.size(), '0');
  OPENSSL_cleanse(mac.data(), mac.size());
  // The second field is the seconds left, from 1 to period: time 59 with period 30 gives 1, time
  // 60 gives 30.
  return TotpCode{std::move(code), period - unix_time % period};
}

std::expected<TotpCode, std::string> compute_totp_code(std::string_view secret_b32, std::uint8_t digits,
                                                       std::uint64_t period, std::string_view algorithm) {
  auto secret = decode_base32(secret_b32);
  GORV_TRY(secret);
  if (secret->empty()) return std::unexpected("empty TOTP secret");
  const std::int64_t now = common::now_unix();
  return compute_totp_at(*secret, digits, period, algorithm, now < 0 ? 0 : static_cast<std::uint64_t>(now));
}

std::expected<common::SecureBytes, std::string> decode_base32(std::string_view text) {
  common::SecureBytes out;
  out.reserve(text.size() * 5 / 8 + 1);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = static_cast<unsigned char>(text[i]);
    if (cp < 0x80) {
      ++i;  // ASCII, the common case, needs no decoding
    } else if (!common::decode_utf8(text, i, cp)) {
      // Not UTF-8: report the byte as the replacement character it reads as.
      return std::unexpected(std::string("invalid base32 char `\xEF\xBF\xBD`"));
    }
    // Padding and separators are ignored wherever they stand, so `ab cd-ef` and `ABCDEF` decode
    // alike.
    if (cp == '-' || cp == '=' || common::is_unicode_white_space(cp)) continue;
    std::uint32_t value = 0;
    if (cp >= 'A' && cp <= 'Z') value = cp - 'A';
    else if (cp >= 'a' && cp <= 'z') value = cp - 'a';
    else if (cp >= '2' && cp <= '7') value = cp - '2' + 26;
    else {
      std::string ch;
      common::append_utf8(ch, cp);
      return std::unexpected("invalid base32 char `" + ch + "`");
    }
    // Bits collect at the low end and leave in bytes. For `MY`, 12 and 24 make 408 in ten bits;
    // shifting by the two left over gives 102, the byte `f`. Old bits above need no clearing, as
    // the output is masked.
    buffer = (buffer << 5) | value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Fewer than eight leftover bits are dropped without a check. A lone character thus decodes to
  // nothing, which is why both callers here test for an empty result.
  buffer = 0;
  return out;
}

std::string encode_base32(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(buffer >> bits) & 0x1F]);
    }
  }
  // The last group is filled with zero bits on the right: byte `f` leaves 110, which becomes 11000
  // and gives `Y`. No '=' padding is written.
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

std::expected<std::string, std::string> normalize_base32(std::string_view text) {
  auto bytes = decode_base32(text);
  GORV_TRY(bytes);
  if (bytes->empty()) return std::unexpected("empty Base32 TOTP secret");
  return encode_base32(*bytes);
}

// Works on bytes, so a two-byte UTF-8 character becomes two escapes, and a space becomes %20, not
// '+'.
std::string percent_encode_component(std::string_view text) {
  static constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || ch == '-' ||
                            ch == '.' || ch == '_' || ch == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace gorv::import::totp
