#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "crypto/aead.h"
#include "crypto/labels.h"

using namespace gorv::crypto;
using gorv::common::as_bytes;
using gorv::common::hex_decode;
using gorv::common::hex_encode;

namespace {

std::vector<std::uint8_t> unhex(std::string_view h) { return *hex_decode(h); }

SecretBytes32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return SecretBytes32(b);
}

std::string text(const gorv::common::SecureBytes& b) { return std::string(b.begin(), b.end()); }

const CryptoError kDecryptError(CryptoError::Kind::AeadDecrypt);

}  // namespace

TEST(Aead, OpensTheXChaChaDraftVector) {
  // draft-irtf-cfrg-xchacha, appendix A.3.1.
  auto key = SecretBytes32::from_bytes(unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  ASSERT_TRUE(key.has_value());
  EncryptedEnvelope env;
  const auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::copy(nonce.begin(), nonce.end(), env.nonce.begin());
  env.ciphertext = unhex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216"
      "cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13"
      "b52e"
      "c0875924c1c7987947deafd8780acf49");
  const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  auto plain = decrypt_aead(*key, env, aad);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(text(*plain),
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
            "would be it.");
}

TEST(Aead, RoundTripsAndSizes) {
  const auto key = key_of(7);
  const auto aad = item_aad("v", "i", 1, 1);
  for (std::size_t len : {0u, 1u, 1024u}) {
    const std::string plain(len, 'x');
    auto env = encrypt_aead(key, plain, aad);
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->crypto_version, 1);
    EXPECT_EQ(env->ciphertext.size(), len + 16);
    auto back = decrypt_aead(key, *env, aad);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(text(*back), plain);
  }
}

TEST(Aead, SealingTwiceGivesFreshNonceAndCiphertext) {
  const auto key = key_of(1);
  auto a = encrypt_aead(key, "same", {});
  auto b = encrypt_aead(key, "same", {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
}

TEST(Aead, EveryAlterationIsTheSameAuthenticationFailure) {
  const auto key = key_of(3);
  const auto aad = item_aad("vault", "item", 5, 1);
  const auto good = encrypt_aead(key, "secret payload", aad).value();
  struct Case {
    const char* name;
    EncryptedEnvelope env;
    int key_fill;
  };
  auto altered = [&](auto change) {
    EncryptedEnvelope e = good;
    change(e);
    return e;
  };
  const Case cases[] = {
      {"wrong key", good, 4},
      {"version 0", altered([](auto& e) { e.crypto_version = 0; }), 3},
      {"version 2", altered([](auto& e) { e.crypto_version = 2; }), 3},
      {"nonce bit", altered([](auto& e) { e.nonce[23] ^= 1; }), 3},
      {"ciphertext bit", altered([](auto& e) { e.ciphertext[0] ^= 0x80; }), 3},
      {"tag bit", altered([](auto& e) { e.ciphertext.back() ^= 1; }), 3},
      {"15 bytes", altered([](auto& e) { e.ciphertext.resize(15); }), 3},
      {"empty", altered([](auto& e) { e.ciphertext.clear(); }), 3},
  };
  for (const auto& c : cases) {
    auto r = decrypt_aead(key_of(static_cast<std::uint8_t>(c.key_fill)), c.env, aad);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), kDecryptError) << c.name;
  }
  EXPECT_TRUE(decrypt_aead(key, good, aad).has_value());
}

TEST(ItemAad, LayoutAndBinding) {
  const std::string v = "0190c6a2-7b1e-7c3d-8e4f-5a6b7c8d9e0f", i = "0190c6a2-7b1e-7c3d-8e4f-000000000001";
  const auto aad = item_aad(v, i, 0x0102030405060708ull, 0x0A0B);
  ASSERT_EQ(aad.size(), 102u);
  const std::string expected = std::string(labels::kItemAad) + std::string("\0\0\0\x24", 4) + v +
                               std::string("\0\0\0\x24", 4) + i + "\x01\x02\x03\x04\x05\x06\x07\x08\x0A\x0B";
  EXPECT_EQ(std::string(aad.begin(), aad.end()), expected);

  const auto key = key_of(9);
  const auto env = encrypt_aead(key, "item", item_aad(v, i, 3, 1)).value();
  const std::vector<std::uint8_t> others[] = {
      item_aad(v, i, 4, 1), item_aad(v, i, 3, 2), item_aad(i, i, 3, 1), item_aad(v, v, 3, 1),
      // identifiers are bound byte for byte: no trimming, no case folding
      item_aad(" " + v, i, 3, 1), item_aad(v, "0190C6A2-7B1E-7C3D-8E4F-000000000001", 3, 1),
  };
  for (std::size_t k = 0; k < std::size(others); ++k)
    EXPECT_FALSE(decrypt_aead(key, env, others[k]).has_value()) << "variant " << k;
  EXPECT_TRUE(decrypt_aead(key, env, item_aad(v, i, 3, 1)).has_value());
}

TEST(KeysetAad, LayoutNormalisesOnlyTheEmail) {
  KdfParams p;
  const auto aad = keyset_aad("Acc-1", 7, p, "  Bob@Example.ORG\n");
  const std::string params = "argon2id-v19|65536|3|4";
  const std::string expected = std::string(labels::kKeysetAad) + std::string("\0\0\0\x05", 4) + "Acc-1" +
                               std::string("\0\0\0\x07", 4) + std::string("\0\0\0\x16", 4) + params +
                               std::string("\0\0\0\x0F", 4) + "bob@example.org";
  EXPECT_EQ(std::string(aad.begin(), aad.end()), expected);

  EXPECT_NE(keyset_aad("acc-1", 7, p, "bob@example.org"), aad);  // account id kept as given
  KdfParams upper = p;
  upper.alg = "ARGON2ID-V19";
  EXPECT_NE(keyset_aad("Acc-1", 7, upper, "bob@example.org"), aad);  // alg text kept as given
  EXPECT_EQ(keyset_aad("Acc-1", 7, p, "BOB@example.org"), aad);
}

TEST(EnvelopeJson, CompactRoundTrip) {
  EncryptedEnvelope env;
  for (std::size_t k = 0; k < env.nonce.size(); ++k) env.nonce[k] = static_cast<std::uint8_t>(k * 11);
  env.ciphertext = {0, 9, 10, 99, 100, 255};
  const std::string json = env.to_json();
  EXPECT_EQ(json,
            "{\"crypto_version\":1,\"nonce\":[0,11,22,33,44,55,66,77,88,99,110,121,132,143,154,165,176,187,198,209,"
            "220,231,242,253],\"ciphertext\":[0,9,10,99,100,255]}");
  auto back = EncryptedEnvelope::from_json(json);
  ASSERT_TRUE(back.has_value()) << back.error().detail();
  EXPECT_EQ(*back, env);
}

TEST(EnvelopeJson, ReaderRefusesWrongShapes) {
  const std::string n24 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  const std::string n23 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  struct Case {
    std::string json;
    const char* mentions;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"crypto_version":2,"nonce":)" + n24 + R"(,"ciphertext":[],"other":"x"})", nullptr},
      {R"({"nonce":)" + n24 + R"(,"ciphertext":[1]})", "`crypto_version`"},
      {R"({"crypto_version":1,"ciphertext":[1]})", "`nonce`"},
      {R"({"crypto_version":1,"nonce":)" + n24 + "}", "`ciphertext`"},
      {R"({"crypto_version":1,"nonce":)" + n23 + R"(,"ciphertext":[1]})", "`nonce`"},
      {R"({"crypto_version":1,"nonce":)" + n24 + R"(,"ciphertext":[256]})", "`ciphertext`"},
      {R"({"crypto_version":1,"nonce":)" + n24 + R"(,"ciphertext":[1.0]})", "`ciphertext`"},
      {R"({"crypto_version":65536,"nonce":)" + n24 + R"(,"ciphertext":[]})", "`crypto_version`"},
      {R"({"crypto_version":1,"crypto_version":1,"nonce":)" + n24 + R"(,"ciphertext":[]})", "`crypto_version`"},
      {R"({"crypto_version":1,"nonce":)" + n24 + R"(,"ciphertext":"AAAA"})", "`ciphertext`"},
  };
  for (const auto& c : cases) {
    auto r = EncryptedEnvelope::from_json(c.json);
    if (c.mentions == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().detail();
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().kind(), CryptoError::Kind::Serialization);
      EXPECT_NE(r.error().detail().find(c.mentions), std::string::npos) << r.error().detail();
    }
  }
}
