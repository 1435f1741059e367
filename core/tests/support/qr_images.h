// Pictures with QR codes in them, made on the fly for the QR tests and
// benchmarks: ZXing draws the code, we place it (optionally turned) on an RGBA
// canvas and encode the canvas as PNG, JPEG, WebP or BMP.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <webp/encode.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace gorv::testing {

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4

  static Canvas filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Canvas c{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < c.rgba.size(); i += 4) {
      c.rgba[i] = r;
      c.rgba[i + 1] = g;
      c.rgba[i + 2] = b;
      c.rgba[i + 3] = a;
    }
    return c;
  }
  static Canvas white(int w, int h) { return filled(w, h, 255, 255, 255); }

  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }

  // Grey gradient with deterministic noise, roughly what a photo of a desk
  // gives a binariser to chew on.
  static Canvas photo_like(int w, int h) {
    Canvas c = white(w, h);
    std::uint32_t state = 0x12345678u;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>((state >> 24) % 41) - 20;
        const int base = 90 + (x * 120) / w + (y * 40) / h;
        const int v = std::clamp(base + noise, 0, 255);
        c.set(x, y, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(std::clamp(v + 10, 0, 255)),
              static_cast<std::uint8_t>(std::clamp(v - 15, 0, 255)));
      }
    }
    return c;
  }
};

// Draws a QR code of `text` with its quiet zone, `size` pixels square with its
// top-left corner at (x, y) before turning it by `degrees` about its centre.
// Dark modules are painted (r, g, b, a); light ones (quiet zone included) are
// painted white unless `light_alpha` makes them see-through.
inline void draw_qr(Canvas& canvas, const std::string& text, int x, int y, int size, double degrees = 0,
                    std::uint8_t light_alpha = 255, std::uint8_t dark_alpha = 255) {
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                    .setMargin(4)
                                    .setEncoding(ZXing::CharacterSet::UTF8)
                                    .encode(text, 0, 0);
  const int modules = bits.width();
  const double scale = static_cast<double>(size) / modules;
  const double cx = x + size / 2.0, cy = y + size / 2.0;
  const double rad = degrees * M_PI / 180.0;
  const double cs = std::cos(rad), sn = std::sin(rad);
  const int reach = static_cast<int>(std::ceil(size * 0.75)) + 2;
  for (int py = static_cast<int>(cy) - reach; py <= static_cast<int>(cy) + reach; ++py) {
    for (int px = static_cast<int>(cx) - reach; px <= static_cast<int>(cx) + reach; ++px) {
      // Inverse rotation: where in the unturned code does this pixel come from?
      const double dx = px + 0.5 - cx, dy = py + 0.5 - cy;
      const double ux = cs * dx + sn * dy + size / 2.0;
      const double uy = -sn * dx + cs * dy + size / 2.0;
      if (ux < 0 || uy < 0 || ux >= size || uy >= size) continue;
      const int mx = static_cast<int>(ux / scale), my = static_cast<int>(uy / scale);
      if (mx >= modules || my >= modules) continue;
      if (bits.get(mx, my))
        canvas.set(px, py, 0, 0, 0, dark_alpha);
      else
        canvas.set(px, py, 255, 255, 255, light_alpha);
    }
  }
}

namespace detail {
inline void append_bytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
inline std::vector<std::uint8_t> rgb_of(const Canvas& c) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(c.rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < c.rgba.size(); i += 4) rgb.insert(rgb.end(), &c.rgba[i], &c.rgba[i] + 3);
  return rgb;
}
}  // namespace detail

inline std::vector<std::uint8_t> encode_png(const Canvas& c) {
  std::vector<std::uint8_t> out;
  stbi_write_png_to_func(detail::append_bytes, &out, c.width, c.height, 4, c.rgba.data(), c.width * 4);
  return out;
}

inline std::vector<std::uint8_t> encode_jpeg(const Canvas& c, int quality = 90) {
  std::vector<std::uint8_t> out;
  const auto rgb = detail::rgb_of(c);
  stbi_write_jpg_to_func(detail::append_bytes, &out, c.width, c.height, 3, rgb.data(), quality);
  return out;
}

inline std::vector<std::uint8_t> encode_bmp(const Canvas& c) {
  std::vector<std::uint8_t> out;
  const auto rgb = detail::rgb_of(c);
  stbi_write_bmp_to_func(detail::append_bytes, &out, c.width, c.height, 3, rgb.data());
  return out;
}

inline std::vector<std::uint8_t> encode_webp(const Canvas& c, bool lossless) {
  std::uint8_t* data = nullptr;
  const std::size_t n = lossless ? WebPEncodeLosslessRGBA(c.rgba.data(), c.width, c.height, c.width * 4, &data)
                                 : WebPEncodeRGBA(c.rgba.data(), c.width, c.height, c.width * 4, 85.0f, &data);
  std::vector<std::uint8_t> out(data, data + n);
  WebPFree(data);
  return out;
}

// A 1×1 GIF89a: the format the packaged stb_image would also read.
inline std::vector<std::uint8_t> tiny_gif() {
  return {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
          0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

}  // namespace gorv::testing
