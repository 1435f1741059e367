#include "ffi/qr_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
