// Pictures with QR codes in them, made on the fly for the QR tests and
// benchmarks: ZXing draws the code, we place it (optionally turned) on an RGBA
// canvas and encode the canvas as PNG, JPEG, WebP or BMP.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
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

// Finder patterns (the 7x7-module corner squares of a QR code) on a grid, each
// turned by `degrees` about its centre: what a picture built to make the
// detector try every triple of them looks like.
inline Canvas finder_tiles(int width, int height, int module, int gap_modules, double degrees, int* drawn = nullptr) {
  Canvas c = Canvas::white(width, height);
  const double rad = degrees * M_PI / 180.0, cs = std::cos(rad), sn = std::sin(rad);
  const int size = 7 * module, step = (7 + gap_modules) * module;
  // Room for the turned corners.
  const int margin = degrees == 0 ? 0 : size / 4 + 1;
  int count = 0;
  for (int oy = margin; oy + size + margin <= height; oy += step + 2 * margin) {
    for (int ox = margin; ox + size + margin <= width; ox += step + 2 * margin) {
      ++count;
      const double cx = ox + size / 2.0, cy = oy + size / 2.0;
      for (int py = oy - margin; py < oy + size + margin; ++py) {
        for (int px = ox - margin; px < ox + size + margin; ++px) {
          const double dx = px + 0.5 - cx, dy = py + 0.5 - cy;
          const double ux = cs * dx + sn * dy + size / 2.0, uy = -sn * dx + cs * dy + size / 2.0;
          if (ux < 0 || uy < 0 || ux >= size || uy >= size) continue;
          const int mx = static_cast<int>(ux / module), my = static_cast<int>(uy / module);
          const bool ring = mx == 0 || my == 0 || mx == 6 || my == 6;
          const bool core = mx >= 2 && mx <= 4 && my >= 2 && my <= 4;
          if (ring || core) c.set(px, py, 0, 0, 0);
        }
      }
    }
  }
  if (drawn != nullptr) *drawn = count;
  return c;
}

namespace detail {
inline std::vector<std::uint8_t> rgb_of(const Canvas& c) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(c.rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < c.rgba.size(); i += 4) rgb.insert(rgb.end(), &c.rgba[i], &c.rgba[i] + 3);
  return rgb;
}
inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace detail

inline std::vector<std::uint8_t> encode_png(const Canvas& c, bool interlaced = false) {
  if (interlaced) {
    // The simplified writer has no interlacing: the full interface.
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
          auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
          o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, c.width, c.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(c.height);
    for (int y = 0; y < c.height; ++y) rows[y] = const_cast<png_bytep>(&c.rgba[static_cast<std::size_t>(y) * c.width * 4]);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.width);
  image.height = static_cast<png_uint_32>(c.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_get_memory_size(image, size, 0, c.rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, c.rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> encode_jpeg(const Canvas& c, int quality = 90, bool progressive = false) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = static_cast<JDIMENSION>(c.width);
  cinfo.image_height = static_cast<JDIMENSION>(c.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const auto rgb = detail::rgb_of(c);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(cinfo.next_scanline) * c.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(mem, mem + size);
  std::free(mem);
  jpeg_destroy_compress(&cinfo);
  return out;
}

// 24-bit, bottom-up, rows padded to four bytes.
inline std::vector<std::uint8_t> encode_bmp(const Canvas& c) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(c.width) * 3 + 3) & ~3u;
  const std::uint32_t data = stride * static_cast<std::uint32_t>(c.height);
  std::vector<std::uint8_t> out = {'B', 'M'};
  detail::put_le(out, 54 + data, 4);
  detail::put_le(out, 0, 4);
  detail::put_le(out, 54, 4);
  detail::put_le(out, 40, 4);
  detail::put_le(out, static_cast<std::uint32_t>(c.width), 4);
  detail::put_le(out, static_cast<std::uint32_t>(c.height), 4);
  detail::put_le(out, 1, 2);
  detail::put_le(out, 24, 2);
  for (int i = 0; i < 6; ++i) detail::put_le(out, 0, 4);
  for (int y = c.height - 1; y >= 0; --y) {
    for (int x = 0; x < c.width; ++x) {
      const std::uint8_t* p = &c.rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    out.resize(out.size() + (stride - static_cast<std::uint32_t>(c.width) * 3), 0);
  }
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

// A 1×1 GIF89a: a real picture, of a format we do not take.
inline std::vector<std::uint8_t> tiny_gif() {
  return {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
          0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

}  // namespace gorv::testing
