#include <gtest/gtest.h>

#include <string>

#include "ffi/dispatch.h"
#include "support/ffi_client.h"

using namespace gorv::ffi;

TEST(FfiDispatch, NamesMatchExactly) {
  for (const char* name : {"status", "sync_parse_pairing_uri", "change_master_password", "decode_qr_image"}) {
    EXPECT_NE(find_command(name), nullptr) << name;
  }
  for (const char* name : {"Status", "status ", " status", "", "statu", "statuss", "sync_", "lock\n"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  EXPECT_EQ(find_command(std::string_view("lock\0x", 6)), nullptr);
}

TEST(FfiDispatch, PoisonedLockRefusesEveryCommand) {
  gorv::testing::TempDir dir;
  auto handle = open_handle((dir.path() / "v.db").string());
  ASSERT_TRUE(handle.has_value()) << handle.error();
  Handle& h = **handle;

  EXPECT_TRUE(dispatch_command(h, "lock", nullptr).has_value());
  h.poisoned = true;
  for (const char* name : {"lock", "status", "no_such_command"}) {
    auto r = dispatch_command(h, name, nullptr);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "vault mutex poisoned");
  }
  // The refusal released the lock like every other answer.
  EXPECT_TRUE(h.mutex.try_lock());
  h.mutex.unlock();
}
