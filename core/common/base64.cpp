/*
 * Turns bytes into Base64 text and back through libsodium. One encoder and one decoder template do
 * the work; the public functions choose the variant and, for decoding, the buffer type. Decoding
 * is all or nothing: one bad or surplus character gives std::nullopt.
 */
#include "common/base64.h"

#include <sodium.h>

#include "common/text.h"

namespace gorv::common {

namespace {
std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // drop the NUL libsodium counts in
  return out;
}

template <class Out>
std::optional<Out> decode(std::string_view text, int variant) {
  // Room for the longest result: four characters give three bytes, and the extra three cover an
  // unpadded tail. Seven characters get 7 / 4 * 3 + 3 = 6 bytes for the 5 decoded.
  Out out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, variant) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so text left over must be refused here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}
}  // namespace

std::string b64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  return decode<std::vector<std::uint8_t>>(text, sodium_base64_VARIANT_ORIGINAL);
}
std::optional<SecureBytes> b64_decode_secure(std::string_view text) {
  return decode<SecureBytes>(text, sodium_base64_VARIANT_ORIGINAL);
}
std::optional<std::vector<std::uint8_t>> b64_decode_trimmed(std::string_view text) {
  return b64_decode(trim(text));
}
std::string b64url_encode_nopad(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::optional<std::vector<std::uint8_t>> b64url_decode_nopad(std::string_view text) {
  return decode<std::vector<std::uint8_t>>(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace gorv::common
