// Image bytes (PNG, JPEG or WebP, told by their first bytes) to one 8-bit
// grey plane. Every decoder reads the dimensions from the header and refuses
// an oversized image before it allocates anything for the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gorv::ffi {

// Above this a picture is refused: no screenshot or photo the app is sent
// comes near it, and the decoders' working memory stays a few bytes per
// pixel of it.
inline constexpr std::uint64_t kMaxImagePixels = 64'000'000;

struct GreyImage {
  std::vector<std::uint8_t> pixels;  // width * height, row after row
  int width = 0;
  int height = 0;
};

enum class ImageKind { Png, Jpeg, WebP, Unknown };

ImageKind sniff_image(std::span<const std::uint8_t> bytes) noexcept;

// Transparent pixels are shown over white: a code saved with a transparent
// background is dark modules on nothing. A failure is the decoder's message,
// always valid UTF-8 and never empty.
std::expected<GreyImage, std::string> decode_grey_image(std::span<const std::uint8_t> bytes);

}  // namespace gorv::ffi
