// Byte layouts of associated data and signed messages: big-endian integers and
// u32-length-prefixed texts, nothing between fields. Also lower-case hex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gorv::common {

template <class Buf>
void append_u16be(Buf& out, std::uint16_t v) {
  out.push_back(static_cast<typename Buf::value_type>(v >> 8));
  out.push_back(static_cast<typename Buf::value_type>(v & 0xFF));
}
template <class Buf>
void append_u32be(Buf& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<typename Buf::value_type>((v >> s) & 0xFF));
}
template <class Buf>
void append_u64be(Buf& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<typename Buf::value_type>((v >> s) & 0xFF));
}
template <class Buf>
void append_bytes(Buf& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
template <class Buf>
void append_bytes(Buf& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// u32be byte length, then the bytes.
template <class Buf>
void append_lp(Buf& out, std::string_view text) {
  append_u32be(out, static_cast<std::uint32_t>(text.size()));
  append_bytes(out, text);
}

std::string hex_encode(std::span<const std::uint8_t> bytes);
inline std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// The value of one hex digit of either case, or -1.
inline int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts upper and lower case; refuses odd lengths and non-hex characters.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace gorv::common
