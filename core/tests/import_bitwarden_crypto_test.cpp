// Password-protected exports. The fixtures come from
// data/bitwarden/make_protected_exports.py (Python's hashlib/hmac, the argon2
// and openssl command-line tools); the cipher strings made below are built
// with OpenSSL directly, not with the code under test.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/bytes.h"
#include "import/bitwarden/crypto.h"
#include "support/bitwarden_fixtures.h"

namespace bw = gorv::import::bitwarden;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using namespace gorv::testing;

std::string hex(std::span<const std::uint8_t> b) { return gorv::common::hex_encode(b); }
const nlohmann::json& fixtures() { return bitwarden_protected_fixtures(); }

bw::BwExportFile export_of(const nlohmann::json& doc) {
  auto file = bw::read_bw_export(doc.dump());
  EXPECT_TRUE(file.has_value());
  return *file;
}

Bytes aes_cbc(const Bytes& key, const Bytes& iv, const std::string& plain, bool pad = true) {
  return aes256_cbc_encrypt(key, iv, plain, pad);
}
std::string seal(const Bytes& iv, const Bytes& ct, const Bytes& mac_key) { return seal_cipher_string(iv, ct, mac_key); }

struct Keys {
  Bytes enc, mac;
};
Keys pbkdf2_keys() {
  const auto& c = fixtures()["cases"]["pbkdf2"];
  return {unhex(c["enc_key_hex"]), unhex(c["mac_key_hex"])};
}

TEST(BitwardenKdf, ParametersFromTheFile) {
  struct Case {
    nlohmann::json kdf;
    bw::KdfAlgorithm alg;
    std::uint32_t iterations, memory_kib, lanes;
  } cases[] = {
      {nlohmann::json::object(), bw::KdfAlgorithm::Pbkdf2Sha256, 600000, 0, 0},
      {{{"kdfType", 0}, {"kdfIterations", 0}}, bw::KdfAlgorithm::Pbkdf2Sha256, 1, 0, 0},
      {{{"kdfType", 1}}, bw::KdfAlgorithm::Argon2id, 600000, 65536, 4},
      {{{"kdfType", 1}, {"kdfIterations", 0}, {"kdfMemory", 0}, {"kdfParallelism", 0}}, bw::KdfAlgorithm::Argon2id, 1,
       1024, 1},
      {{{"kdfType", 1}, {"kdfIterations", 3}, {"kdfMemory", 64}, {"kdfParallelism", 4}}, bw::KdfAlgorithm::Argon2id, 3,
       65536, 4},
      {{{"kdfType", 1}, {"kdfMemory", 4194303}}, bw::KdfAlgorithm::Argon2id, 600000, 4294966272u, 4},
      {{{"kdfType", 1}, {"kdfMemory", 4194304}}, bw::KdfAlgorithm::Argon2id, 600000, 4294967295u, 4},
      {{{"kdfType", 1}, {"kdfMemory", 4294967295u}}, bw::KdfAlgorithm::Argon2id, 600000, 4294967295u, 4},
  };
  for (const auto& c : cases) {
    auto p = bw::export_kdf_params(export_of(c.kdf));
    ASSERT_TRUE(p.has_value()) << c.kdf.dump();
    EXPECT_EQ(p->algorithm, c.alg) << c.kdf.dump();
    EXPECT_EQ(p->iterations, c.iterations) << c.kdf.dump();
    if (c.alg == bw::KdfAlgorithm::Argon2id) {
      EXPECT_EQ(p->memory_kib, c.memory_kib) << c.kdf.dump();
      EXPECT_EQ(p->lanes, c.lanes) << c.kdf.dump();
    }
  }
  EXPECT_EQ(bw::export_kdf_params(export_of({{"kdfType", 2}})).error(), "不支持的 Bitwarden KDF 类型 2");
}

TEST(BitwardenKdf, MasterKeysMatchIndependentDerivations) {
  const auto& fx = fixtures();
  const std::string password = fx["password"];
  const std::string salt = fx["salt"];
  const auto& v = fx["kdf_vectors"];
  struct Case {
    nlohmann::json kdf;
    std::string salt;
    std::string expected_hex;
  } cases[] = {
      {nlohmann::json::object(), salt, v["pbkdf2_default_600000"]},
      {{{"kdfType", 0}, {"kdfIterations", 0}}, salt, v["pbkdf2_one_iteration"]},
      {{{"kdfIterations", 1}}, "", v["pbkdf2_empty_salt"]},
      {{{"kdfType", 1}, {"kdfIterations", 0}, {"kdfMemory", 0}, {"kdfParallelism", 0}}, salt,
       v["argon2id_floors_t1_m1024_p1"]},
      {{{"kdfType", 1}, {"kdfIterations", 1}, {"kdfMemory", 2}}, salt, v["argon2id_t1_m2048_p4"]},
  };
  for (const auto& c : cases) {
    auto params = bw::export_kdf_params(export_of(c.kdf));
    ASSERT_TRUE(params.has_value());
    auto key = bw::derive_export_master_key(password, c.salt, *params);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(hex(*key), c.expected_hex) << c.kdf.dump();
  }
}

TEST(BitwardenKdf, StretchIsHkdfExpandOnly) {
  for (const char* name : {"pbkdf2", "argon2id"}) {
    const auto& c = fixtures()["cases"][name];
    const Bytes master = unhex(c["master_key_hex"]);
    auto keys = bw::stretch_master_key(master);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(hex(keys->enc), c["enc_key_hex"]) << name;
    EXPECT_EQ(hex(keys->mac), c["mac_key_hex"]) << name;
  }
  EXPECT_EQ(bw::stretch_master_key(Bytes(16, 1)).error(), "HKDF-Expand PRK 长度无效");
}

TEST(BitwardenKdf, SettingsBeyondTheExportersBoundsAreRefusedUpFront) {
  const nlohmann::json base = {{"encrypted", true}, {"passwordProtected", true}, {"salt", "s"}, {"data", "2.x|y|z"}};
  struct Case {
    nlohmann::json kdf;
    std::string prefix;
  } cases[] = {
      {{{"kdfType", 1}}, "Argon2 参数错误: "},  // 600000 passes by default
      {{{"kdfType", 1}, {"kdfIterations", 11}, {"kdfMemory", 1}, {"kdfParallelism", 1}}, "Argon2 参数错误: "},
      {{{"kdfType", 1}, {"kdfIterations", 1}, {"kdfMemory", 1025}, {"kdfParallelism", 1}}, "Argon2 参数错误: "},
      {{{"kdfType", 1}, {"kdfIterations", 1}, {"kdfMemory", 4194304}}, "Argon2 参数错误: "},
      {{{"kdfType", 1}, {"kdfIterations", 1}, {"kdfMemory", 1}, {"kdfParallelism", 200}}, "Argon2 参数错误: "},
      {{{"kdfType", 1}, {"kdfIterations", 1}, {"kdfMemory", 1}, {"kdfParallelism", 17}}, "Argon2 参数错误: "},
      {{{"kdfType", 0}, {"kdfIterations", 2000001}}, "PBKDF2 参数错误: "},
      {{{"kdfIterations", 4294967295u}}, "PBKDF2 参数错误: "},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = base;
    doc.update(c.kdf);
    auto inner = bw::decrypt_bitwarden_protected_json(export_of(doc), "pw");
    ASSERT_FALSE(inner.has_value()) << c.kdf.dump();
    EXPECT_THAT(inner.error(), StartsWith(c.prefix)) << c.kdf.dump();
  }
  // The bounds themselves are allowed.
  const auto p =
      bw::export_kdf_params(export_of({{"kdfType", 1}, {"kdfIterations", 10}, {"kdfMemory", 1}, {"kdfParallelism", 16}}));
  EXPECT_TRUE(bw::derive_export_master_key("pw", "s", *p).has_value());
}

TEST(BitwardenCipherString, FaultsInOrder) {
  const Keys k = pbkdf2_keys();
  const Bytes iv16(16, 7), iv12(12, 7);
  const Bytes ct = aes_cbc(k.enc, iv16, "secret");
  const Bytes zero_mac(32, 0);
  const std::string bad_padding = seal(iv16, aes_cbc(k.enc, iv16, std::string(16, '\0'), false), k.mac);
  Bytes short_mac = hmac_sha256(k.mac, ct);
  short_mac.pop_back();

  struct Case {
    std::string text;
    std::string error;  // empty: any text not among the fixed ones
  } cases[] = {
      {"no dot here", "无效 Bitwarden CipherString 格式"},
      {"0.abc", "仅支持 CipherType 2 (AES-256-CBC + HMAC)，收到 `0`"},
      {"2x.abc", "仅支持 CipherType 2 (AES-256-CBC + HMAC)，收到 `2x`"},
      {"2.AAAA|AAAA", "CipherString 缺少 iv|ct|mac 分段"},
      {"2.AAAA|AAAA|AAAA|AAAA", "CipherString 缺少 iv|ct|mac 分段"},
      {cipher_string(iv16, ct, zero_mac), "HMAC-SHA256 验签失败"},
      {seal(iv12, ct, k.mac), "AES-CBC IV 长度非 16 字节"},  // a good MAC over a short IV
      {cipher_string(iv12, ct, zero_mac), "HMAC-SHA256 验签失败"},  // the MAC is checked first
      {cipher_string(iv16, ct, short_mac), "HMAC-SHA256 验签失败"},
      {seal(iv16, {}, k.mac), "AES-256-CBC PKCS7 解密失败"},
      {seal(iv16, Bytes(15, 1), k.mac), "AES-256-CBC PKCS7 解密失败"},
      {bad_padding, "AES-256-CBC PKCS7 解密失败"},
      {"2.AAAAAAAAAAAAAAAAAAAAAA|AAAA|AAAA", ""},  // IV without its padding
      {"2.AAAAAAAAAAAAAAAAAAAAAA==|AAB=|AAAA", ""},  // non-canonical trailing bits
      {"2. AAAAAAAAAAAAAAAAAAAAAA==|AAAA|AAAA", ""},
  };
  for (const auto& c : cases) {
    auto plain = bw::decrypt_bitwarden_cipherstring(c.text, k.enc, k.mac);
    ASSERT_FALSE(plain.has_value()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(plain.error(), c.error) << c.text;
    } else {
      EXPECT_THAT(plain.error(), HasSubstr("base64")) << c.text;
    }
  }
  auto plain = bw::decrypt_bitwarden_cipherstring(seal(iv16, ct, k.mac), k.enc, k.mac);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(gorv::common::view(*plain), "secret");
}

TEST(BitwardenProtectedJson, DecryptsTheFixtures) {
  const std::string password = fixtures()["password"];
  const std::string plain = bitwarden_data("plain_export.json");
  for (const char* name : {"pbkdf2", "pbkdf2_no_check", "argon2id"}) {
    auto inner = bw::decrypt_bitwarden_protected_json(export_of(fixtures()["cases"][name]["export"]), password);
    ASSERT_TRUE(inner.has_value()) << name << ": " << inner.error();
    // The pbkdf2 fixture's inner file carries different flags on purpose.
    EXPECT_EQ(bw::read_bw_export(gorv::common::view(*inner))->items.size(), 13u) << name;
    if (std::string_view(name) != "pbkdf2") {
      EXPECT_EQ(gorv::common::view(*inner), plain) << name;
    }
  }
}

TEST(BitwardenProtectedJson, Failures) {
  const std::string password = fixtures()["password"];
  const nlohmann::json with_check = fixtures()["cases"]["pbkdf2"]["export"];
  const nlohmann::json without_check = fixtures()["cases"]["pbkdf2_no_check"]["export"];
  const Keys k = pbkdf2_keys();
  const Bytes iv(16, 9);

  auto edit = [](nlohmann::json doc, auto&& f) {
    f(doc);
    return doc;
  };
  struct Case {
    std::string label;
    nlohmann::json doc;
    std::string password;
    std::string error;
  } cases[] = {
      {"wrong password, check value", with_check, "wrong", "Bitwarden 导出密码错误（校验失败）"},
      {"wrong password, no check value", without_check, "wrong", "Bitwarden 导出密码错误或密文损坏"},
      {"no salt", edit(with_check, [](auto& d) { d.erase("salt"); }), password, "加密 JSON 缺少 salt 字段"},
      {"no salt before the KDF type",
       edit(with_check, [](auto& d) { d.erase("salt"); d["kdfType"] = 2; }), password, "加密 JSON 缺少 salt 字段"},
      {"unknown KDF", edit(with_check, [](auto& d) { d["kdfType"] = 2; }), password, "不支持的 Bitwarden KDF 类型 2"},
      {"no data", edit(with_check, [](auto& d) { d.erase("data"); }), password, "加密 JSON 缺少 data 密文段"},
      {"damaged check value",
       edit(with_check, [](auto& d) { d["encKeyValidation_DO_NOT_EDIT"] = "2.AAAA|AAAA"; }), password,
       "Bitwarden 导出密码错误（校验失败）"},
      {"damaged data", edit(with_check, [](auto& d) { d["data"] = "2.AAAA"; }), password,
       "Bitwarden 导出密码错误或密文损坏"},
      {"inner text not UTF-8",
       edit(with_check, [&](auto& d) { d["data"] = seal(iv, aes_cbc(k.enc, iv, "{\"a\": \"\xc3\x28\"}"), k.mac); }),
       password, "解密内容非有效 UTF-8: invalid byte sequence at offset 7"},
  };
  for (const auto& c : cases) {
    auto inner = bw::decrypt_bitwarden_protected_json(export_of(c.doc), c.password);
    ASSERT_FALSE(inner.has_value()) << c.label;
    EXPECT_EQ(inner.error(), c.error) << c.label;
  }

  // Any check value that decrypts passes, whatever it holds.
  const nlohmann::json odd_check =
      edit(with_check, [&](auto& d) { d["encKeyValidation_DO_NOT_EDIT"] = seal(iv, aes_cbc(k.enc, iv, "\xff"), k.mac); });
  EXPECT_TRUE(bw::decrypt_bitwarden_protected_json(export_of(odd_check), password).has_value());
}

}  // namespace
