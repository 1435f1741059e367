/*
 * Exercises command lookup and the rules for the handle's lock on real handles opened in a
 * temporary directory. Names must match byte for byte, a poisoned handle refuses whatever it is
 * asked, and picture decoding must finish while another thread holds the lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "common/base64.h"
#include "ffi/dispatch.h"
#include "support/ffi_client.h"
#include "support/qr_images.h"

using namespace gorv::ffi;

TEST(FfiDispatch, NamesMatchExactly) {
  for (const char* name : {"status", "sync_parse_pairing_uri", "change_master_password", "decode_qr_image"}) {
    EXPECT_NE(find_command(name), nullptr) << name;
  }
  for (const char* name : {"Status", "status ", " status", "", "statu", "statuss", "sync_", "lock\n"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The length is given so that the NUL and the x belong to the name. A comparison that stopped at
  // the NUL would find "lock".
  EXPECT_EQ(find_command(std::string_view("lock\0x", 6)), nullptr);
}

TEST(FfiDispatch, PoisonedLockRefusesEveryCommand) {
  gorv::testing::TempDir dir;
  auto handle = open_handle((dir.path() / "v.db").string());
  ASSERT_TRUE(handle.has_value()) << handle.error();
  Handle& h = **handle;

  // The same command works before the flag is set, so the refusals below come from the flag alone.
  EXPECT_TRUE(dispatch_command(h, "lock", nullptr).has_value());
  h.poisoned = true;
  // The unknown name gets the poison message too, so the flag takes precedence over an unknown
  // command's own error.
  for (const char* name : {"lock", "status", "no_such_command"}) {
    auto r = dispatch_command(h, name, nullptr);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "vault mutex poisoned");
  }
  // The refusal released the lock like every other answer.
  EXPECT_TRUE(h.mutex.try_lock());
  // Gives back what try_lock took, so that the handle is not destroyed with its mutex held.
  h.mutex.unlock();
}

TEST(FfiDispatch, PictureDecodingRunsWithoutTheLock) {
  gorv::testing::TempDir dir;
  auto handle = open_handle((dir.path() / "v.db").string());
  ASSERT_TRUE(handle.has_value()) << handle.error();
  Handle& h = **handle;
  auto canvas = gorv::testing::Canvas::white(300, 300);
  gorv::testing::draw_qr(canvas, "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV", 30, 30, 240);
  const nlohmann::json args = {{"image_b64", gorv::common::b64_encode(gorv::testing::encode_png(canvas))}};

  // Another command holds the lock (a slow unlock, say) all the while: a
  // decode that waited for it would never come back.
  std::lock_guard busy(h.mutex);
  // The call needs a thread of its own because this one owns the mutex. busy is declared after
  // handle and is therefore released before the handle goes away.
  auto decoded = std::async(std::launch::async, [&] { return dispatch_command(h, "decode_qr_image", args); }).get();
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ((*decoded)["codes"], nlohmann::json::array({"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV"}));

  // Static storage lets the lambda reach the string without capturing anything. The lambda copies
  // the bytes because it is lent the reply only by reference.
  static std::string delivered;
  const auto keep = [](gorv::common::SecureString& reply) noexcept -> char* {
    delivered.assign(reply.data(), reply.size());
    return nullptr;
  };
  std::async(std::launch::async, [&] { return run_command(h, "decode_qr_image", args, keep); }).get();
  EXPECT_EQ(delivered, R"({"data":{"codes":["otpauth://totp/a?secret=JBSWY3DPEHPK3PXP"]},"ok":true})");
}
