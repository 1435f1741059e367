// Base64 through libsodium: the standard alphabet with "=" padding (strict,
// canonical) for record fields, and URL-safe without padding for the
// share-drop key text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secure.h"

namespace gorv::common {

std::string b64_encode(std::span<const std::uint8_t> bytes);
inline std::string b64_encode(std::string_view bytes) {
  return b64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Strict: no inner white space, canonical padding and trailing bits. Callers
// trim surrounding white space first where their format allows it.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text);
// Same, into a wiping buffer (for keys and plaintexts).
std::optional<SecureBytes> b64_decode_secure(std::string_view text);
// trim (Unicode white space) then strict decode.
std::optional<std::vector<std::uint8_t>> b64_decode_trimmed(std::string_view text);

std::string b64url_encode_nopad(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> b64url_decode_nopad(std::string_view text);

}  // namespace gorv::common
