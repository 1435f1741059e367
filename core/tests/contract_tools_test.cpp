// The audit and tool commands through gorv_call, as the app sends them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "crypto/secret_key.h"
#include "ffi/password_gen.h"
#include "store/db.h"
#include "store/models.h"
#include "support/ffi_client.h"
#include "support/qr_images.h"

using gorv::testing::FfiSession;
using gorv::testing::TempDir;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr const char* kEmail = "dev@example.com";
constexpr const char* kMaster = "correct horse battery staple 42";

std::string png_b64(const std::string& text) {
  auto canvas = gorv::testing::Canvas::white(300, 300);
  gorv::testing::draw_qr(canvas, text, 30, 30, 240);
  return gorv::common::b64_encode(gorv::testing::encode_png(canvas));
}

std::string write_png(const TempDir& dir, const std::string& name, const std::string& text) {
  auto canvas = gorv::testing::Canvas::white(300, 300);
  gorv::testing::draw_qr(canvas, text, 30, 30, 240);
  const auto bytes = gorv::testing::encode_png(canvas);
  const auto path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

class ToolsLocked : public ::testing::Test {
 protected:
  TempDir dir;
  FfiSession session{gorv::testing::ffi_api(), (dir.path() / "holdmere.db").string()};
};

}  // namespace

TEST_F(ToolsLocked, GeneratePasswordLengthAndSymbols) {
  struct Case { json args; std::size_t length; };
  const Case cases[] = {
      {json::object(), 20},
      {{{"length", 4}}, 8},
      {{{"length", 100}}, 64},
      {{{"length", 33}}, 33},
      {{{"length", 2.5}}, 20},
      {{{"length", "12"}}, 20},
      {{{"length", -9}}, 20},
      {{{"length", 12.0}}, 20},
      {{{"length", 18446744073709551615u}}, 64},
  };
  for (const auto& c : cases) {
    const json data = session.ok("generate_password", c.args);
    ASSERT_TRUE(data.is_object()) << c.args.dump();
    EXPECT_EQ(data.at("password").get<std::string>().size(), c.length) << c.args.dump();
    EXPECT_TRUE(data.at("draft_id").is_null()) << c.args.dump();
  }
  // Symbols default on; only JSON false turns them off.
  auto has_symbol = [](const std::string& pw) { return pw.find_first_of(gorv::ffi::kPasswordSymbols) != std::string::npos; };
  EXPECT_TRUE(has_symbol(session.ok("generate_password", {{"symbols", "no"}})["password"].get<std::string>()));
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(has_symbol(session.ok("generate_password", {{"symbols", false}})["password"].get<std::string>()));
}

TEST_F(ToolsLocked, GeneratePasswordSavesNoDraftWhileLocked) {
  const json data = session.ok("generate_password", {{"save_draft", true}});
  EXPECT_EQ(data.at("password").get<std::string>().size(), 20u);
  EXPECT_TRUE(data.at("draft_id").is_null());
  EXPECT_EQ(session.error("list_generator_drafts"), "vault is locked");
}

TEST_F(ToolsLocked, AuditAndInspectionWorkWithoutAnAccount) {
  EXPECT_EQ(session.ok("list_audit"), json({{"entries", json::array()}}));
  EXPECT_EQ(session.ok("verify_audit"), json({{"valid", true}, {"count", 0}}));
  EXPECT_EQ(session.ok("inspect_raw_blobs", {{"limit", 5}}), json({{"blobs", json::array()}}));
}

TEST_F(ToolsLocked, DecodeQrImageChoosesItsSource) {
  const std::string from_file = write_png(dir, "shot.jpg", "otpauth://totp/A?secret=JBSWY3DPEHPK3PXP");
  const std::string b64 = png_b64("holdmeresync://pair#key");

  EXPECT_EQ(session.ok("decode_qr_image", {{"path", from_file}, {"image_b64", b64}}),
            json({{"codes", {"otpauth://totp/A?secret=JBSWY3DPEHPK3PXP"}}}));
  EXPECT_EQ(session.ok("decode_qr_image", {{"path", "   "}, {"image_b64", "\n " + b64 + " \t"}}),
            json({{"codes", {"holdmeresync://pair#key"}}}));
  EXPECT_EQ(session.ok("decode_qr_image", {{"path", 7}, {"image_b64", b64}}),
            json({{"codes", {"holdmeresync://pair#key"}}}));

  struct Case { json args; std::string error; };
  const Case cases[] = {
      {json::object(), "请提供图片路径 path 或 Base64 数据 image_b64"},
      {nullptr, "请提供图片路径 path 或 Base64 数据 image_b64"},
      {{{"path", ""}, {"image_b64", " "}}, "请提供图片路径 path 或 Base64 数据 image_b64"},
      {{{"image_b64", 42}}, "请提供图片路径 path 或 Base64 数据 image_b64"},
      // The path is used as sent: a blank before it names another file.
      {{{"path", " " + from_file}}, "读取图片文件失败: No such file or directory"},
      {{{"path", (dir.path() / "missing.png").string()}, {"image_b64", b64}},
       "读取图片文件失败: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error("decode_qr_image", c.args), c.error) << c.args.dump();

  for (const std::string bad : {"abc", "ab$d", "YWJj\nZA==", "YR==", "YQ===", "data:image/png;base64,iVBO"}) {
    EXPECT_THAT(session.error("decode_qr_image", {{"image_b64", bad}}), StartsWith("图片 Base64 无效: ")) << bad;
  }
  EXPECT_THAT(session.error("decode_qr_image", {{"image_b64", gorv::common::b64_encode(gorv::testing::tiny_gif())}}),
              StartsWith("无法解码图片格式: "));
  EXPECT_EQ(session.error("decode_qr_image", {{"image_b64", png_b64(" \n ")}}), "未在图片中识别到有效二维码");
}

TEST_F(ToolsLocked, TestPolicyReadsItsArgumentsInOrder) {
  struct Case { json args; std::string error; };
  const Case cases[] = {
      {json::object(), "missing string argument `item_id`"},
      {{{"item_id", 5}, {"method", "GET"}, {"target_host", "h"}}, "missing string argument `item_id`"},
      {{{"item_id", "x"}, {"target_host", "h"}}, "missing string argument `method`"},
      {{{"item_id", "x"}, {"method", "GET"}, {"target_host", nullptr}}, "missing string argument `target_host`"},
      {{{"item_id", "x"}, {"method", "GET"}, {"target_host", "h"}}, "vault is locked"},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error("test_policy", c.args), c.error) << c.args.dump();
}
