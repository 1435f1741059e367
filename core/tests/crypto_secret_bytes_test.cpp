#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "common/secure.h"
#include "crypto/error.h"
#include "crypto/secret_bytes.h"

using namespace gorv::crypto;
using gorv::common::SecureBytes;
using gorv::common::SecureString;

namespace {
// The compiler can no longer assume anything about the memory `storage`
// points at: what was stored before is written out, what is read after is
// loaded afresh.
void memory_barrier(const void* storage) { asm volatile("" : : "r"(storage) : "memory"); }
}  // namespace

TEST(CryptoErrorText, TemplatesCarryTheirText) {
  EXPECT_EQ(CryptoError::kdf_failed("too many threads").to_string(), "KDF derivation failed: too many threads");
  EXPECT_EQ(CryptoError::weak_password("主密码至少需要 8 位字符").to_string(),
            "weak password: 主密码至少需要 8 位字符");
  EXPECT_EQ(CryptoError(CryptoError::Kind::AeadDecrypt).to_string(),
            "AEAD authentication failed (tampered ciphertext or AAD mismatch)");
}

TEST(SecretBytes32Json, RoundTripIsCompact) {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const SecretBytes32 s(raw);
  SecureBytes out;
  s.write_json(out);
  const std::string text(out.begin(), out.end());
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 31);
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
  EXPECT_EQ(text.substr(0, 12), "[5,42,79,116");
  auto back = SecretBytes32::read_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->equals(s));
}

TEST(SecretBytes32Json, RefusesOtherShapes) {
  auto nums = [](int n, const std::string& last = "1") {
    std::string s = "[";
    for (int i = 0; i < n - 1; ++i) s += "1,";
    return s + last + "]";
  };
  const std::string bad[] = {nums(31),        nums(33),          nums(32, "256"), nums(32, "-1"), nums(32, "1.0"),
                             nums(32, "1e0"), nums(32, "\"1\""), "\"AAAA\"",      "[]",           nums(32) + ","};
  for (const auto& b : bad) {
    auto r = SecretBytes32::read_json(b);
    ASSERT_FALSE(r.has_value()) << b;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Serialization);
  }
  EXPECT_TRUE(SecretBytes32::read_json(nums(32)).has_value());
}

TEST(SecretBytes32Memory, WipedOnRequestOnMoveAndOnDrop) {
  auto s = SecretBytes32::random();
  s.wipe();
  EXPECT_TRUE(std::all_of(s.data(), s.data() + 32, [](auto b) { return b == 0; }));

  auto a = SecretBytes32::random();
  auto b = std::move(a);
  EXPECT_TRUE(std::all_of(a.data(), a.data() + 32, [](auto v) { return v == 0; }));  // NOLINT: moved-from on purpose

  // Drop: destroy in storage we keep, then look at it.
  alignas(SecretBytes32) unsigned char storage[sizeof(SecretBytes32)];
  auto* p = new (storage) SecretBytes32(SecretBytes32::random());
  memory_barrier(storage);  // as for SecureString below
  p->~SecretBytes32();
  memory_barrier(storage);
  EXPECT_TRUE(std::all_of(storage, storage + sizeof(storage), [](auto v) { return v == 0; }));
}

TEST(SecureStringMemory, ShortStringsAreWipedOnDropToo) {
  // A short text sits in the string's inline buffer, which the wiping
  // allocator never sees.
  alignas(SecureString) unsigned char storage[sizeof(SecureString)];
  auto* p = new (storage) SecureString("hunter2");
  const auto* text = reinterpret_cast<const unsigned char*>(p->data());
  ASSERT_TRUE(text >= storage && text < storage + sizeof(storage)) << "the text left the inline buffer";
  // The optimiser may drop stores into an object that is destroyed unread,
  // and then nothing would be left to wipe: make the text land in memory
  // before the drop, and read the storage afresh after it.
  memory_barrier(storage);
  p->~SecureString();
  memory_barrier(storage);
  const std::string_view raw(reinterpret_cast<const char*>(storage), sizeof(storage));
  EXPECT_EQ(raw.find("hunter2"), std::string_view::npos);

  SecureString grown = "short";
  grown.append(100, 'x');  // moves to the heap through the wiping allocator
  EXPECT_EQ(grown.substr(0, 5), "short");
}
