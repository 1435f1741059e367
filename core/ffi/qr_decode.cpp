#include "ffi/qr_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

// stb_image is compiled here alone, file-local, and limited to the two
// formats we accept; the packaged header would otherwise also take GIF, BMP,
// PSD, TGA and more.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <webp/decode.h>

#include <ZXing/ReadBarcode.h>

#include "common/text.h"

namespace gorv::ffi {
namespace {

enum class ImageKind { Png, Jpeg, WebP, Unknown };

ImageKind sniff(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return ImageKind::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::Jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageKind::WebP;
  return ImageKind::Unknown;
}

// The PNG decoder sizes its buffer for compressed data from the lengths the
// chunks declare, before it reads them: a few bytes claiming a gigabyte-long
// chunk would have it allocate that much. Every chunk up to the end marker
// must fit in the data we hold.
bool png_chunks_fit(std::span<const std::uint8_t> b) {
  std::size_t pos = 8;  // after the signature
  while (pos + 8 <= b.size()) {
    const std::uint32_t length = (std::uint32_t{b[pos]} << 24) | (std::uint32_t{b[pos + 1]} << 16) |
                                 (std::uint32_t{b[pos + 2]} << 8) | std::uint32_t{b[pos + 3]};
    const bool end = std::memcmp(b.data() + pos + 4, "IEND", 4) == 0;
    if (length > b.size() - pos - 8) return false;
    if (end) break;
    pos += 8 + std::size_t{length} + 4;  // header, data, CRC
  }
  // Whatever is left is too short for a chunk header; the decoder reports it.
  return true;
}

// The JPEG decoder builds each Huffman table into a 257-entry array without
// checking that the table's 16 code counts add up to at most 256: a crafted
// table writes past the array. Every table the decoder could read, wherever
// a marker can be found (between segments, or after a scan header inside the
// compressed data), must have at most 256 codes. Bytes past the end read as
// 0, as they do in the decoder.
bool jpeg_huffman_tables_fit(std::span<const std::uint8_t> b) {
  const auto at = [&](std::size_t i) -> std::size_t { return i < b.size() ? b[i] : 0; };
  std::size_t pos = 2;  // after the start-of-image marker
  while (pos + 1 < b.size()) {
    if (b[pos] != 0xFF) {
      ++pos;
      continue;
    }
    std::size_t m = pos + 1;
    while (m < b.size() && b[m] == 0xFF) ++m;  // fill bytes
    if (m >= b.size()) break;
    const std::uint8_t marker = b[m];
    pos = m + 1;
    // Stuffed zero, restart markers, TEM and a nested start: no length follows.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9) break;  // end of image
    const std::size_t length = (at(pos) << 8) | at(pos + 1);
    if (marker == 0xC4) {
      long left = static_cast<long>(length) - 2;
      std::size_t p = pos + 2;
      while (left > 0) {
        const std::size_t q = at(p++);
        if ((q >> 4) > 1 || (q & 15) > 3) break;  // refused by the decoder itself
        std::size_t codes = 0;
        for (int i = 0; i < 16; ++i) codes += at(p++);
        if (codes > 256) return false;
        p += codes;
        left -= 17 + static_cast<long>(codes);
      }
    }
    pos += std::max<std::size_t>(length, 2);
  }
  return true;
}

struct GreyImage {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// RGBA → grey, with transparent pixels shown over white (a QR code saved with
// a transparent background is dark modules on nothing).
void rgba_to_grey(const std::uint8_t* rgba, int width, int height, GreyImage& out) {
  out.width = width;
  out.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.pixels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    const unsigned a = p[3];
    const unsigned lum = ZXing::RGBToLum(p[0], p[1], p[2]);
    out.pixels[i] = static_cast<std::uint8_t>((lum * a + 255u * (255u - a) + 127u) / 255u);
  }
}

std::expected<GreyImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  GreyImage grey;
  switch (sniff(bytes)) {
    case ImageKind::Png:
    case ImageKind::Jpeg: {
      if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("image data too large");
      if (sniff(bytes) == ImageKind::Png && !png_chunks_fit(bytes)) return std::unexpected("truncated PNG data");
      if (sniff(bytes) == ImageKind::Jpeg && !jpeg_huffman_tables_fit(bytes)) {
        return std::unexpected("bad Huffman table in JPEG data");
      }
      int w = 0, h = 0, channels = 0;
      std::unique_ptr<stbi_uc, void (*)(void*)> data(
          stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4),
          stbi_image_free);
      if (!data) {
        const char* why = stbi_failure_reason();
        return std::unexpected(std::string(why != nullptr ? why : "decoding failed"));
      }
      rgba_to_grey(data.get(), w, h, grey);
      return grey;
    }
    case ImageKind::WebP: {
      int w = 0, h = 0;
      std::unique_ptr<std::uint8_t, void (*)(void*)> data(WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h),
                                                          WebPFree);
      if (!data) {
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
        if (status == VP8_STATUS_OK && features.has_animation) return std::unexpected("animated WebP is not supported");
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) return std::unexpected("truncated WebP data");
        return std::unexpected("corrupt WebP data");
      }
      rgba_to_grey(data.get(), w, h, grey);
      return grey;
    }
    case ImageKind::Unknown:
      break;
  }
  return std::unexpected("unsupported image format (PNG, JPEG or WebP expected)");
}

}  // namespace

QrDecodeResult decode_qr_from_bytes(std::span<const std::uint8_t> bytes) {
  auto image = decode_image(bytes);
  if (!image) return std::unexpected("无法解码图片格式: " + image.error());
  if (image->width <= 0 || image->height <= 0) return std::unexpected("图片尺寸无效");

  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode)
      .setTryHarder(true)
      .setTryRotate(true)
      .setMaxNumberOfSymbols(255);
  const ZXing::ImageView view(image->pixels.data(), image->width, image->height, ZXing::ImageFormat::Lum);

  std::vector<std::string> codes;
  for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    const std::string text = result.text();
    const std::string_view trimmed = common::trim(text);
    if (trimmed.empty()) continue;
    codes.emplace_back(trimmed);
  }
  if (codes.empty()) return std::unexpected("未在图片中识别到有效二维码");
  return codes;
}

QrDecodeResult decode_qr_from_file(const std::string& path) {
  auto fail = [](int err) {
    return QrDecodeResult(std::unexpect, "读取图片文件失败: " + std::generic_category().message(err));
  };
  // A NUL inside the text would silently name a different, shorter path.
  if (path.find('\0') != std::string::npos) return fail(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return decode_qr_from_bytes(bytes);
}

}  // namespace gorv::ffi
