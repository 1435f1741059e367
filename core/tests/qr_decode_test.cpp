#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffi/qr_decode.h"
#include "support/qr_images.h"

using gorv::ffi::decode_qr_from_bytes;
using gorv::ffi::decode_qr_from_file;
using gorv::testing::Canvas;
using gorv::testing::draw_qr;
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

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gorv-qr-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p.string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

TEST(QrDecode, ReadsOneCodeFromEachAcceptedFormat) {
  const Canvas c = one_code(kUri);
  struct Case { const char* name; std::vector<std::uint8_t> bytes; };
  const Case cases[] = {
      {"png", gorv::testing::encode_png(c)},
      {"jpeg", gorv::testing::encode_jpeg(c, 85)},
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
// decoder copy from a null buffer. It must decode (to a blank picture) or be
// refused, never crash or trip the sanitizers.
TEST(QrDecode, PngWithZeroLengthChunkIsHandled) {
  const std::vector<std::uint8_t> png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x47, 0x0f, 0x04, 0x0c, 0xa8, 0x04, 0x08, 0x00, 0x00, 0x00,
      0x00, 0x8c, 0x9a, 0xc1, 0xa2, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto r = decode_qr_from_bytes(png);
  if (r.has_value()) {
    EXPECT_TRUE(r->empty());
  }
}

// Found by fuzzing, both in the packaged decoder: a PNG chunk claiming
// ~240 MB in a 76-byte file made it grow a buffer to 2 GiB before reading, and
// a JPEG Huffman table with more than 256 codes made it write past its table.
// Such data is refused before it reaches the decoder.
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
      0x46, 0x46, 0x82}, "无法解码图片格式: truncated PNG data"},
      {"jpeg table of 1738 codes", {
      0xff, 0xd8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xc4, 0x24, 0x02, 0x02, 0x10, 0x4a, 0x00, 0x50, 0x89, 0x00, 0x4e, 0x4e, 0xff, 0xff, 0xff, 0xff, 0xff}, "无法解码图片格式: bad Huffman table in JPEG data"},
  };
  for (const auto& c : cases) {
    auto r = decode_qr_from_bytes(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// The checks above leave well-formed pictures alone, including bytes after
// the end marker.
TEST(QrDecode, WellFormedPicturesPassTheChecks) {
  for (const bool jpeg : {false, true}) {
    auto bytes = jpeg ? gorv::testing::encode_jpeg(one_code(kUri)) : gorv::testing::encode_png(one_code(kUri));
    bytes.insert(bytes.end(), {0xff, 0xc4, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 'J', 'U', 'N', 'K'});
    auto r = decode_qr_from_bytes(bytes);
    ASSERT_TRUE(r.has_value()) << jpeg << ": " << r.error();
    EXPECT_THAT(*r, ElementsAre(kUri));
  }
}
