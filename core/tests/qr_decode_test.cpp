#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "ffi/qr_decode.h"
#include "support/qr_images.h"
#include "support/temp_dir.h"

using gorv::ffi::decode_qr_from_bytes;
using gorv::ffi::decode_qr_from_file;
namespace qr_detail = gorv::ffi::qr_detail;
using gorv::testing::Canvas;
using gorv::testing::draw_qr;
using gorv::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

const std::string kUri = "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example";

Canvas one_code(const std::string& text, double degrees = 0) {
  Canvas c = Canvas::white(320, 320);
  draw_qr(c, text, 40, 40, 240, degrees);
  return c;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + from, static_cast<uInt>(out.size() - from))));
}

// A grey PNG whose header claims width x height, with the compressed data of
// its first row only: a few hundred bytes.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height, const char* extra_chunk = nullptr) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  if (extra_chunk != nullptr) png_chunk(out, extra_chunk, {1, 2, 3});
  std::vector<std::uint8_t> row(width + 1, 0);
  uLongf packed_size = compressBound(static_cast<uLong>(row.size()));
  std::vector<std::uint8_t> packed(packed_size);
  compress(packed.data(), &packed_size, row.data(), static_cast<uLong>(row.size()));
  packed.resize(packed_size);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", {});
  return out;
}

// A small real JPEG whose frame header is made to claim width x height.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  auto jpeg = gorv::testing::encode_jpeg(Canvas::white(16, 16));
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// A small lossless WebP whose header is made to claim width x height (14 bits each).
std::vector<std::uint8_t> webp_claiming(std::uint32_t width, std::uint32_t height) {
  auto webp = gorv::testing::encode_webp(Canvas::white(16, 16), true);
  // RIFF header, "VP8L", chunk size, signature byte 0x2F, then the sizes.
  const std::uint32_t old_bits = webp[21] | (webp[22] << 8) | (webp[23] << 16) | (std::uint32_t{webp[24]} << 24);
  const std::uint32_t bits = (width - 1) | ((height - 1) << 14) | (old_bits & 0xF0000000u);
  for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return webp;
}

std::vector<std::uint8_t> grey_of(const Canvas& c) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(c.width) * c.height);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = c.rgba[4 * i + 1];
  return grey;
}

std::size_t candidates_in(const Canvas& c) {
  const auto binary = qr_detail::binarize(grey_of(c), c.width, c.height);
  return qr_detail::count_finder_candidates(binary, c.width, c.height, 100000);
}

// A grey JPEG written with the given progressive scan script.
std::vector<std::uint8_t> jpeg_with_scans(const Canvas& c, const std::vector<jpeg_scan_info>& scans) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = static_cast<JDIMENSION>(c.width);
  cinfo.image_height = static_cast<JDIMENSION>(c.height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.scan_info = scans.data();
  cinfo.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&cinfo, TRUE);
  const auto grey = grey_of(c);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&grey[static_cast<std::size_t>(cinfo.next_scanline) * c.width]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(mem, mem + size);
  std::free(mem);
  jpeg_destroy_compress(&cinfo);
  return out;
}

}  // namespace

TEST(QrDecode, ReadsOneCodeFromEachAcceptedFormat) {
  const Canvas c = one_code(kUri);
  struct Case { const char* name; std::vector<std::uint8_t> bytes; };
  const Case cases[] = {
      {"png", gorv::testing::encode_png(c)},
      {"png interlaced", gorv::testing::encode_png(c, /*interlaced=*/true)},
      {"jpeg", gorv::testing::encode_jpeg(c, 85)},
      {"jpeg progressive", gorv::testing::encode_jpeg(c, 85, /*progressive=*/true)},
      {"webp lossless", gorv::testing::encode_webp(c, true)},
      {"webp lossy", gorv::testing::encode_webp(c, false)},
  };
  for (const auto& k : cases) {
    auto r = decode_qr_from_bytes(k.bytes);
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error();
    EXPECT_THAT(*r, ElementsAre(kUri)) << k.name;
  }
}

TEST(QrDecode, FindsEveryCodeAndKeepsEqualTexts) {
  Canvas two = Canvas::white(700, 340);
  draw_qr(two, "first", 20, 40, 260);
  draw_qr(two, "second", 400, 40, 260);
  auto r = decode_qr_from_bytes(gorv::testing::encode_png(two));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(*r, UnorderedElementsAre("first", "second"));

  Canvas same = Canvas::white(700, 340);
  draw_qr(same, "twin", 20, 40, 260);
  draw_qr(same, "twin", 400, 40, 260);
  r = decode_qr_from_bytes(gorv::testing::encode_png(same));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(*r, ElementsAre("twin", "twin"));
}

TEST(QrDecode, ReadsTurnedCodes) {
  for (double degrees : {25.0, 90.0, 180.0}) {
    Canvas c = Canvas::white(420, 420);
    draw_qr(c, kUri, 90, 90, 240, degrees);
    auto r = decode_qr_from_bytes(gorv::testing::encode_png(c));
    ASSERT_TRUE(r.has_value()) << degrees << ": " << r.error();
    EXPECT_THAT(*r, ElementsAre(kUri)) << degrees;
  }
}

TEST(QrDecode, TrimsTextsAndKeepsUtf8) {
  auto r = decode_qr_from_bytes(gorv::testing::encode_png(one_code("  holdmeresync://pair\n")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(*r, ElementsAre("holdmeresync://pair"));

  r = decode_qr_from_bytes(gorv::testing::encode_png(one_code("密钥 ✓")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(*r, ElementsAre("密钥 ✓"));
}

TEST(QrDecode, TransparentBackgroundCountsAsWhite) {
  // Black modules on fully transparent black: read without compositing, the
  // whole picture would be black.
  Canvas c = Canvas::filled(320, 320, 0, 0, 0, 0);
  draw_qr(c, kUri, 40, 40, 240, 0, /*light_alpha=*/0);
  for (const auto& bytes : {gorv::testing::encode_png(c), gorv::testing::encode_webp(c, true)}) {
    auto r = decode_qr_from_bytes(bytes);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_THAT(*r, ElementsAre(kUri));
  }
}

TEST(QrDecode, RefusesDataThatIsNotPngJpegOrWebp) {
  const Canvas c = one_code(kUri);
  auto png = gorv::testing::encode_png(c);
  std::vector<std::uint8_t> truncated_png(png.begin(), png.begin() + 60);
  std::vector<std::uint8_t> bad_webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  struct Case { const char* name; std::vector<std::uint8_t> bytes; };
  const Case cases[] = {
      {"gif", gorv::testing::tiny_gif()},
      {"bmp", gorv::testing::encode_bmp(c)},
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated png", truncated_png},
      {"broken webp", bad_webp},
  };
  for (const auto& k : cases) {
    auto r = decode_qr_from_bytes(k.bytes);
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_THAT(r.error(), StartsWith("无法解码图片格式: ")) << k.name;
    EXPECT_GT(r.error().size(), std::string("无法解码图片格式: ").size()) << k.name;
  }
}

TEST(QrDecode, PicturesWithoutUsableCodes) {
  const std::vector<std::vector<std::uint8_t>> pictures = {
      gorv::testing::encode_png(Canvas::white(200, 120)),
      gorv::testing::encode_png(one_code("   ")),
      gorv::testing::encode_png(one_code("\t\n")),
  };
  for (const auto& bytes : pictures) {
    auto r = decode_qr_from_bytes(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "未在图片中识别到有效二维码");
  }
}

TEST(QrDecodeFile, FormatComesFromTheBytesNotTheName) {
  TempDir dir;
  const auto path = dir.write("screenshot.jpg", gorv::testing::encode_png(one_code(kUri)));
  auto r = decode_qr_from_file(path);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(*r, ElementsAre(kUri));

  const auto gif = dir.write("code.png", gorv::testing::tiny_gif());
  r = decode_qr_from_file(gif);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("无法解码图片格式: "));
}

TEST(QrDecodeFile, UnreadablePathsNameTheSystemError) {
  TempDir dir;
  struct Case { std::string path; const char* reason; };
  const Case cases[] = {
      {(dir.path() / "missing.png").string(), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
      {dir.write("a.png", {}) + std::string("\0.x", 3), "Invalid argument"},
  };
  for (const auto& c : cases) {
    auto r = decode_qr_from_file(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), std::string("读取图片文件失败: ") + c.reason);
  }
  // An empty but readable file gets as far as the image decoder.
  auto r = decode_qr_from_file(dir.write("empty.png", {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("无法解码图片格式: "));
}

// Found by fuzzing: a PNG whose chunk list holds a zero-length chunk made the
// decoder copy from a null buffer. It must be refused, as undecodable or as a
// blank picture without a code, never crash or trip the sanitizers.
TEST(QrDecode, PngWithZeroLengthChunkIsHandled) {
  const std::vector<std::uint8_t> png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x47, 0x0f, 0x04, 0x0c, 0xa8, 0x04, 0x08, 0x00, 0x00, 0x00,
      0x00, 0x8c, 0x9a, 0xc1, 0xa2, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto r = decode_qr_from_bytes(png);
  ASSERT_FALSE(r.has_value()) << "a 4x4 picture holds no code";
  EXPECT_THAT(r.error(), ::testing::AnyOf(StartsWith("无法解码图片格式: "), StartsWith("未在图片中识别到有效二维码")));
}

// Found by fuzzing: a PNG chunk claiming ~240 MB in a 76-byte file, and a
// JPEG Huffman table with more than 256 codes. Both are refused as data that
// does not decode.
TEST(QrDecode, DataTheDecoderWouldMishandleIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"png chunk longer than the data", {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x8c, 0x9a, 0xc1, 0xa2, 0x00, 0x00, 0x00,
      0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x0f, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00,
      0x00, 0xff, 0xd8, 0xff, 0xe0, 0x60, 0x07, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x60, 0x52, 0x49,
      0x46, 0x46, 0x82}, "无法解码图片格式: "},
      {"jpeg table of 1738 codes", {
      0xff, 0xd8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xc4, 0x24, 0x02, 0x02, 0x10, 0x4a, 0x00, 0x50, 0x89, 0x00, 0x4e, 0x4e, 0xff, 0xff, 0xff, 0xff, 0xff}, "无法解码图片格式: "},
  };
  for (const auto& c : cases) {
    auto r = decode_qr_from_bytes(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_THAT(r.error(), StartsWith(c.error)) << c.name;
    EXPECT_GT(r.error().size(), std::string(c.error).size()) << c.name;
  }
}

// Bytes after the end marker, made to look like more segments, are left alone.
TEST(QrDecode, WellFormedPicturesPassTheChecks) {
  for (const bool jpeg : {false, true}) {
    auto bytes = jpeg ? gorv::testing::encode_jpeg(one_code(kUri)) : gorv::testing::encode_png(one_code(kUri));
    bytes.insert(bytes.end(), {0xff, 0xc4, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 'J', 'U', 'N', 'K'});
    auto r = decode_qr_from_bytes(bytes);
    ASSERT_TRUE(r.has_value()) << jpeg << ": " << r.error();
    EXPECT_THAT(*r, ElementsAre(kUri));
  }
}

// Small files that claim huge pictures (a 34-byte WebP once cost 2.1 GB, a
// 568 KB PNG 2.6 GB): refused from the header, before anything is allocated
// for the pixels.
TEST(QrDecode, PicturesAboveThePixelLimitAreRefusedFromTheirHeader) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* size;
  };
  const Case cases[] = {
      {"png one row over", png_claiming(8001, 8000), "8001x8000"},
      {"png", png_claiming(60000, 60000), "60000x60000"},
      {"jpeg", jpeg_claiming(65000, 65000), "65000x65000"},
      {"webp", webp_claiming(16384, 16384), "16384x16384"},
  };
  for (const auto& c : cases) {
    auto r = decode_qr_from_bytes(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), std::string("无法解码图片格式: image of ") + c.size +
                             " pixels is larger than the limit of 64 megapixels")
        << c.name;
  }
  // At the limit the header passes, and the decoder finds the data missing.
  auto r = decode_qr_from_bytes(png_claiming(8000, 8000));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("无法解码图片格式: "));
  EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("limit")));
}

// Whatever a decoder says about broken data, the reply keeps its prefix and
// stays valid UTF-8 (a chunk named with bytes that are not text, too).
TEST(QrDecode, DecoderMessagesStayValidUtf8AfterThePrefix) {
  const auto png = gorv::testing::encode_png(one_code(kUri));
  const auto jpeg = gorv::testing::encode_jpeg(one_code(kUri));
  auto bad_depth = png_claiming(16, 16);
  bad_depth[24] = 7;  // bit depth
  const std::vector<std::vector<std::uint8_t>> broken = {
      png_claiming(16, 16, "\xC3\x28\xFF\xFE"),
      png_claiming(16, 16, "\xE4\xBD\xA0X"),
      bad_depth,
      std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2),
      std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40),
      std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
  };
  for (std::size_t i = 0; i < broken.size(); ++i) {
    auto r = decode_qr_from_bytes(broken[i]);
    if (r.has_value()) continue;  // a cut-off JPEG may decode, greyed below the cut
    EXPECT_THAT(r.error(), ::testing::AnyOf(StartsWith("无法解码图片格式: "), StartsWith("未在图片中识别到有效二维码")))
        << i;
    EXPECT_TRUE(gorv::common::is_valid_utf8(r.error())) << i;
  }
}

// Every progressive scan passes over the whole picture: thousands of tiny
// scans would cost minutes on a large one.
TEST(QrDecode, JpegWithThousandsOfScansIsRefused) {
  const Canvas c = Canvas::white(64, 64);
  auto scan = [](int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = 1;
    s.component_index[0] = 0;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    return s;
  };
  // The DC scan, then each AC coefficient alone, sent a bit at a time.
  std::vector<jpeg_scan_info> many = {scan(0, 0, 0, 0)};
  for (int k = 1; k <= 63; ++k) {
    many.push_back(scan(k, k, 0, 9));
    for (int al = 8; al >= 0; --al) many.push_back(scan(k, k, al + 1, al));
  }
  ASSERT_GT(many.size(), 500u);
  auto r = decode_qr_from_bytes(jpeg_with_scans(c, many));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "无法解码图片格式: progressive JPEG with more than 500 scans");

  // A script of an ordinary length decodes.
  const std::vector<jpeg_scan_info> few = {scan(0, 0, 0, 0), scan(1, 63, 0, 0)};
  r = decode_qr_from_bytes(jpeg_with_scans(c, few));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "未在图片中识别到有效二维码");
}

TEST(QrDecodeFile, OnlyRegularFilesUpToTheLimitAreRead) {
  TempDir dir;
  const std::string fifo = (dir.path() / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: no disk space taken.
  auto sized = [&](const char* name, off_t size) {
    const std::string path = (dir.path() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  };
  const off_t limit = static_cast<off_t>(gorv::ffi::kMaxImageFileBytes);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      // Neither would ever end: a pipe no one writes to, a device of zeros.
      {fifo, "读取图片文件失败: not a regular file"},
      {"/dev/zero", "读取图片文件失败: not a regular file"},
      {sized("big.png", limit + 1), "读取图片文件失败: file larger than 64 MiB"},
      // At the limit the whole file is read and handed on.
      {sized("zeros.png", limit), "无法解码图片格式: unsupported image format (PNG, JPEG or WebP expected)"},
  };
  for (const auto& c : cases) {
    auto r = decode_qr_from_file(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

// ---- Pictures built to keep the detector busy ---------------------------------

TEST(QrFinderBudget, EveryFinderPatternOfAnySizeOrAngleIsCounted) {
  struct Case {
    int module, gap;
    double degrees;
  };
  const Case cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {3, 4, 0}, {5, 2, 0}, {3, 2, 30}, {4, 2, 45}, {2, 3, 60}};
  for (const auto& c : cases) {
    int drawn = 0;
    const Canvas tiles = gorv::testing::finder_tiles(240, 240, c.module, c.gap, c.degrees, &drawn);
    const std::size_t counted = candidates_in(tiles);
    // Never fewer than there are (the budget would let the detector see
    // more than it allows for), and not many more (a real picture's three
    // per code must stay far below the budget).
    EXPECT_GE(counted, static_cast<std::size_t>(drawn)) << c.module << "px " << c.degrees << "°";
    EXPECT_LE(counted, static_cast<std::size_t>(3 * drawn)) << c.module << "px " << c.degrees << "°";
  }
}

TEST(QrFinderBudget, RealPicturesStayFarBelowTheBudget) {
  auto photo = Canvas::photo_like(1920, 1080);
  draw_qr(photo, kUri, 1180, 380, 360, 8.0);
  Canvas two = Canvas::white(700, 340);
  draw_qr(two, "first", 20, 40, 260);
  draw_qr(two, "second", 400, 40, 260, 30.0);
  for (const Canvas* c : {&photo, &two}) EXPECT_LE(candidates_in(*c), qr_detail::kMaxFinderCandidates / 8);
}

TEST(QrDecode, PicturesTiledWithFinderPatternsAnswerThatTheyHoldNoCode) {
  // 625 finder patterns in 200x200 pixels, and 1,089 in 800x800: the
  // detector alone would take seconds and minutes.
  for (const auto& tiles : {gorv::testing::finder_tiles(200, 200, 1, 1, 0), gorv::testing::finder_tiles(800, 800, 3, 1, 0)}) {
    for (const auto& bytes : {gorv::testing::encode_png(tiles), gorv::testing::encode_webp(tiles, true)}) {
      auto r = decode_qr_from_bytes(bytes);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "未在图片中识别到有效二维码");
    }
  }
}

TEST(QrDecode, ACodeBesideARowOfStrayFinderPatternsStillDecodes) {
  // Marks that look like finder patterns do not stop the search while there
  // are not too many of them.
  Canvas c = Canvas::white(1000, 480);
  const Canvas row = gorv::testing::finder_tiles(1000, 24, 3, 5, 0);
  std::copy(row.rgba.begin(), row.rgba.end(), c.rgba.begin() + 4 * 1000 * 10);
  draw_qr(c, kUri, 330, 100, 340);
  ASSERT_GT(candidates_in(c), 20u);
  auto r = decode_qr_from_bytes(gorv::testing::encode_png(c));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(*r, ElementsAre(kUri));
}
