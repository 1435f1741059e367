#include "ffi/image_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "common/text.h"

namespace gorv::ffi {

namespace {

// Memory libjpeg may give its whole-image buffers (progressive and
// multi-scan files): enough for a 4:2:0 progressive picture at the pixel
// limit. A file that needs more is refused rather than spilled to disk.
constexpr long kJpegWorkingMemory = 4 * static_cast<long>(kMaxImagePixels);
// Every scan of a progressive file passes over the whole coefficient buffer:
// thousands of tiny scans would cost minutes. Encoders write about ten.
constexpr int kMaxJpegScans = 500;

using Decoded = std::expected<GreyImage, std::string>;

// Decoder texts reach the user after a fixed prefix; one that is not valid
// UTF-8 (a chunk name of raw bytes, say) would break the reply, so it is
// replaced as a whole.
std::string decoder_text(std::string_view text, const char* fallback) {
  if (text.empty() || !common::is_valid_utf8(text)) return fallback;
  return std::string(text);
}

std::unexpected<std::string> too_large(std::uint64_t width, std::uint64_t height) {
  return std::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels is larger than the limit of " + std::to_string(kMaxImagePixels / 1'000'000) +
                         " megapixels");
}

bool within_limit(std::uint64_t width, std::uint64_t height) { return width * height <= kMaxImagePixels; }

// ---- PNG ---------------------------------------------------------------------

Decoded decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(decoder_text(image.message, "corrupt PNG data"));
  }
  if (!within_limit(image.width, image.height)) {
    const auto w = image.width, h = image.height;
    png_image_free(&image);
    return too_large(w, h);
  }
  image.format = PNG_FORMAT_GRAY;
  GreyImage grey;
  grey.width = static_cast<int>(image.width);
  grey.height = static_cast<int>(image.height);
  grey.pixels.resize(PNG_IMAGE_SIZE(image));
  const png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, grey.pixels.data(), 0, nullptr) == 0) {
    return std::unexpected(decoder_text(image.message, "corrupt PNG data"));
  }
  return grey;
}

// ---- JPEG --------------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegProgress {
  jpeg_progress_mgr mgr;
  JpegErrors* errors;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// The library's warnings would go to standard error, which is not ours.
void jpeg_quiet(j_common_ptr) {}

void jpeg_count_scans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxJpegScans) return;
  auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
  std::snprintf(progress->errors->message, sizeof progress->errors->message,
                "progressive JPEG with more than %d scans", kMaxJpegScans);
  std::longjmp(progress->errors->jump, 1);
}

// Everything a longjmp out of libjpeg leaves behind lives here, reached
// through a pointer set before setjmp, so nothing depends on the values of
// locals changed in between.
struct JpegRun {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  JpegProgress progress;
  bool created = false;
  GreyImage grey;
  std::vector<std::uint8_t> row;  // one CMYK row
  std::string refusal;            // a refusal of ours, not the library's

  ~JpegRun() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

void read_jpeg(JpegRun& run, std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct& cinfo = run.cinfo;
  jpeg_create_decompress(&cinfo);
  run.created = true;
  cinfo.mem->max_memory_to_use = kJpegWorkingMemory;
  run.progress.mgr.progress_monitor = &jpeg_count_scans;
  run.progress.errors = &run.errors;
  cinfo.progress = &run.progress.mgr;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    run.refusal = "no image in JPEG data";
    return;
  }
  if (!within_limit(cinfo.image_width, cinfo.image_height)) {
    run.refusal = too_large(cinfo.image_width, cinfo.image_height).error();
    return;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);

  const std::size_t width = cinfo.output_width;
  run.grey.width = static_cast<int>(cinfo.output_width);
  run.grey.height = static_cast<int>(cinfo.output_height);
  run.grey.pixels.resize(width * cinfo.output_height);
  if (cmyk) run.row.resize(width * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* out = &run.grey.pixels[width * cinfo.output_scanline];
    JSAMPROW rows[1] = {cmyk ? run.row.data() : out};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;  // data ran out: the rest stays black
    if (!cmyk) continue;
    // Stored inverted, as the files Photoshop writes: 255 is no ink.
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &run.row[4 * x];
      const unsigned k = p[3];
      const unsigned r = p[0] * k / 255, g = p[1] * k / 255, b = p[2] * k / 255;
      out[x] = static_cast<std::uint8_t>((306 * r + 601 * g + 117 * b + 512) >> 10);
    }
  }
}

Decoded decode_jpeg(std::span<const std::uint8_t> bytes) {
  const auto run = std::make_unique<JpegRun>();
  run->cinfo.err = jpeg_std_error(&run->errors.mgr);
  run->errors.mgr.error_exit = &jpeg_fail;
  run->errors.mgr.output_message = &jpeg_quiet;
  run->errors.message[0] = '\0';
  if (setjmp(run->errors.jump) != 0) return std::unexpected(decoder_text(run->errors.message, "corrupt JPEG data"));
  read_jpeg(*run, bytes);
  if (!run->refusal.empty()) return std::unexpected(run->refusal);
  return std::move(run->grey);
}

// ---- WebP --------------------------------------------------------------------

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    default: return "corrupt WebP data";
  }
}

Decoded decode_webp(std::span<const std::uint8_t> bytes) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return std::unexpected("WebP decoder unavailable");
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_status_text(status));
  if (config.input.has_animation) return std::unexpected("animated WebP is not supported");
  const int width = config.input.width, height = config.input.height;
  if (width <= 0 || height <= 0) return std::unexpected("corrupt WebP data");
  if (!within_limit(width, height)) return too_large(width, height);

  // Decoded as planes straight into our buffers: luma is the grey picture,
  // and the chroma planes are a quarter of its size each.
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const int chroma_width = (width + 1) / 2;
  const std::size_t chroma = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>((height + 1) / 2);
  GreyImage grey;
  grey.width = width;
  grey.height = height;
  grey.pixels.resize(n);
  std::vector<std::uint8_t> u(chroma), v(chroma), alpha(config.input.has_alpha ? n : 0);
  config.output.colorspace = config.input.has_alpha ? MODE_YUVA : MODE_YUV;
  config.output.is_external_memory = 1;
  WebPYUVABuffer& planes = config.output.u.YUVA;
  planes.y = grey.pixels.data();
  planes.y_stride = width;
  planes.y_size = n;
  planes.u = u.data();
  planes.v = v.data();
  planes.u_stride = planes.v_stride = chroma_width;
  planes.u_size = planes.v_size = chroma;
  planes.a = alpha.empty() ? nullptr : alpha.data();
  planes.a_stride = width;
  planes.a_size = alpha.size();
  status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_status_text(status));

  // Luma comes in video range (16 to 235); stretched to the full range so
  // that opaque white and a transparent background are the same grey.
  for (std::size_t i = 0; i < n; ++i) {
    const int y = std::clamp((static_cast<int>(grey.pixels[i]) - 16) * 255 / 219, 0, 255);
    const unsigned a = alpha.empty() ? 255u : alpha[i];
    grey.pixels[i] = static_cast<std::uint8_t>((static_cast<unsigned>(y) * a + 255u * (255u - a) + 127u) / 255u);
  }
  return grey;
}

}  // namespace

ImageKind sniff_image(std::span<const std::uint8_t> b) noexcept {
  static constexpr std::uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return ImageKind::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::Jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageKind::WebP;
  return ImageKind::Unknown;
}

std::expected<GreyImage, std::string> decode_grey_image(std::span<const std::uint8_t> bytes) {
  switch (sniff_image(bytes)) {
    case ImageKind::Png: return decode_png(bytes);
    case ImageKind::Jpeg: return decode_jpeg(bytes);
    case ImageKind::WebP: return decode_webp(bytes);
    case ImageKind::Unknown: break;
  }
  return std::unexpected("unsupported image format (PNG, JPEG or WebP expected)");
}

}  // namespace gorv::ffi
