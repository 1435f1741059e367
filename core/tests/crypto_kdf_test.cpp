/*
 * Pins the derivation of account keys from password, secret key, e-mail and salt, together with
 * the settings that control its cost. The building blocks, HKDF and Argon2id, are checked first
 * against answers obtained elsewhere, then the whole chain against a golden vector. The remaining
 * tests cover the limits on the settings, the influence of each input, and the JSON form. Reading
 * settings and accepting them are separate steps: KdfParams::from_json checks shape and number
 * range, and derive_account_keys applies the policy.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "crypto/kdf.h"

using namespace gorv::crypto;
using gorv::common::as_bytes;
using gorv::common::hex_decode;
using gorv::common::hex_encode;

namespace {

std::vector<std::uint8_t> unhex(std::string_view h) { return *hex_decode(h); }

// Bytes 0 to 15 in order, with flip XORed into the last one. The default 0 leaves the key
// unchanged, and 0x01 turns the final 15 into 14, a change of one bit.
SecretKey test_secret_key(std::uint8_t flip = 0) {
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  b[15] ^= flip;
  return SecretKey(b);
}

// Byte i is 0xA5 XOR i, and flip is applied to the first byte: 0x80 turns 0xA5 into 0x25.
SecretBytes32 test_salt(std::uint8_t flip = 0) {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  b[0] ^= flip;
  return SecretBytes32(b);
}

// The algorithm name comes last so that it can be left out, although it is the first field of
// KdfParams. The three numbers share one type, so the compiler won't notice if they are swapped:
// memory, iterations, lanes.
KdfParams params(std::uint32_t mem, std::uint32_t it, std::uint32_t par, std::string alg = "argon2id-v19") {
  return KdfParams{std::move(alg), mem, it, par};
}

struct Keys {
  std::string auk, server_auth;
};
// Derives both keys and returns them as hex, so that tests can compare them and print them
// readably.
Keys derive(std::string_view pw, const SecretKey& sk, std::string_view email, const SecretBytes32& salt,
            const KdfParams& p = KdfParams::default_params()) {
  auto k = derive_account_keys(pw, sk, email, salt, p);
  // The streamed text is only evaluated when the check fails, so error() isn't called on a
  // success. An ASSERT can't be used in a function that returns a value, hence the separate return
  // of empty strings.
  EXPECT_TRUE(k.has_value()) << k.error().to_string();
  if (!k) return {};
  return {hex_encode(k->auk.span()), hex_encode(k->server_auth.span())};
}

}  // namespace

TEST(Hkdf, Rfc5869Vectors) {
  struct Case {
    const char* name;
    // The function returns 32 bytes while the published outputs are longer. HKDF output of a
    // shorter length is a prefix of the longer one, so comparing the first 32 bytes is enough.
    std::string ikm, salt, info, okm_prefix;
  };
  const Case cases[] = {
      {"case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      // Empty salt and info: the shape of the master-password salt for an empty e-mail.
      {"case 3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const auto& c : cases) {
    auto out = hkdf_sha256_32(unhex(c.ikm), unhex(c.salt), unhex(c.info));
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(hex_encode(out->span()), c.okm_prefix) << c.name;
  }
}

TEST(Argon2id, MatchesIndependentlyComputedAnswers) {
  // Computed with the Debian `argon2` command-line tool (reference
  // implementation, its own threads) at the same settings.
  const std::string_view salt_text = "holdmere-argon2-known-answer-32b";
  // The copy below writes as many bytes as the text has, so the length must be confirmed before it
  // fills the 32-byte array.
  ASSERT_EQ(salt_text.size(), 32u);
  std::array<std::uint8_t, 32> salt{};
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  struct Case {
    // Memory stays at 65536 KiB; only these two vary. Using both four lanes and one lane shows
    // that the result depends on the lane count as a parameter of the algorithm.
    std::uint32_t iterations, lanes;
    const char* hex;
  };
  const Case cases[] = {
      {3, 4, "a6361e2e963a77b1be912f92d04501af9a1a6b2aa0a51a8c916ea2c5fc254e07"},
      {4, 1, "8c1fcc2e797b01467e9dcbba121d61d1a68ff73965b698c5abc6de3607c0f943"},
  };
  for (const auto& c : cases) {
    auto out = argon2id_32("correct horse battery staple", salt, 65536, c.iterations, c.lanes);
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    EXPECT_EQ(hex_encode(out->span()), c.hex) << c.lanes << " lanes";
  }
}

TEST(DeriveAccountKeys, GoldenVectorGuardsTheVaultFormat) {
  // Cross-checked outside this code base (Python HMAC for HKDF, the argon2
  // tool for the stretch). If this changes, existing vaults stop opening.
  const Keys k = derive("correct horse battery staple", test_secret_key(), "  Alice@Example.COM ", test_salt());
  // The address is passed with capitals and spaces and the settings are the defaults, so
  // normalisation and default costs are part of what this value pins, along with the labels and
  // the order of the steps.
  EXPECT_EQ(k.auk, "39eada01fd68f74faf3165e80e07b999d503043c8ca9a83b6a66b917b222fdfb");
  EXPECT_EQ(k.server_auth, "e29c01880fa05c37614487e829542f2183495fba62d60ae658a4be1e2ba47ecb");
}

TEST(DeriveAccountKeys, ParameterPolicy) {
  const KdfParams base = KdfParams::default_params();
  struct Case {
    const char* name;
    KdfParams p;
    // An optional lower bound, compared field by field. Being stronger in one field doesn't make
    // up for being weaker in another.
    std::optional<KdfParams> floor;
    bool accepted;
  };
  // The boundaries from both sides: 65536 KiB passes and 65535 doesn't, 3 iterations pass and 2
  // don't, 1 lane passes and 0 doesn't. The algorithm name must match exactly, including case and
  // the version suffix. With a floor of 4 iterations, 3 are refused although the general minimum
  // allows them.
  const Case cases[] = {
      {"default", base, std::nullopt, true},
      {"one lane", params(65536, 3, 1), std::nullopt, true},
      {"more memory above floor", params(131072, 3, 4), base, true},
      {"capitalised alg", params(65536, 3, 4, "Argon2id-v19"), std::nullopt, false},
      {"alg without version", params(65536, 3, 4, "argon2id"), std::nullopt, false},
      {"alg with trailing space", params(65536, 3, 4, "argon2id-v19 "), std::nullopt, false},
      {"memory below minimum", params(65535, 3, 4), std::nullopt, false},
      {"two iterations", params(65536, 2, 4), std::nullopt, false},
      {"zero lanes", params(65536, 3, 0), std::nullopt, false},
      {"fewer lanes than floor", params(65536, 3, 2), base, false},
      {"fewer iterations than floor", params(65536, 3, 4), params(65536, 4, 4), false},
      {"less memory than floor", params(65536, 3, 4), params(131072, 3, 4), false},
      {"most lanes allowed", params(65536, 3, 16), std::nullopt, true},
  };
  const auto sk = test_secret_key();
  const auto salt = test_salt();
  for (const auto& c : cases) {
    // The password has two characters and is still accepted in the good rows, so its strength
    // isn't judged here; that is the job of validate_master_password.
    auto r = derive_account_keys("pw", sk, "a@b.c", salt, c.p, c.floor);
    if (c.accepted) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), CryptoError(CryptoError::Kind::KdfRejected)) << c.name;
    }
  }
}

TEST(DeriveAccountKeys, CostsAboveTheMaximumsAreRefusedNamingTheField) {
  // Settings a relay or a vault file may carry: each would cost hours or all
  // memory if derived. The minimums are met, so only the maximum refuses.
  const auto sk = test_secret_key();
  const auto salt = test_salt();
  struct Case {
    KdfParams p;
    std::optional<KdfParams> floor;
    const char* text;
  };
  // The limits themselves are 1048576 KiB, 10 iterations and 16 lanes; several rows are just one
  // above. The second row exceeds both the memory and the lane limit, and its text names mem_kib,
  // so memory is checked first.
  const Case cases[] = {
      {params(1048577, 3, 4), std::nullopt, "KDF parameters rejected: mem_kib 1048577 exceeds the limit of 1048576"},
      {params(4294967295u, 3, 4294967295u), std::nullopt,
       "KDF parameters rejected: mem_kib 4294967295 exceeds the limit of 1048576"},
      {params(65536, 11, 4), std::nullopt, "KDF parameters rejected: iterations 11 exceeds the limit of 10"},
      {params(65536, 1000000, 4), std::nullopt, "KDF parameters rejected: iterations 1000000 exceeds the limit of 10"},
      {params(65536, 3, 17), std::nullopt, "KDF parameters rejected: parallelism 17 exceeds the limit of 16"},
      {params(65536, 3, 8193), std::nullopt, "KDF parameters rejected: parallelism 8193 exceeds the limit of 16"},
      // A floor above the maximum (a stored record) does not open the door either.
      {params(65536, 12, 4), params(65536, 12, 4), "KDF parameters rejected: iterations 12 exceeds the limit of 10"},
  };
  for (const auto& c : cases) {
    auto r = derive_account_keys("pw", sk, "a@b.c", salt, c.p, c.floor);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::KdfRejected) << c.text;
    // The full text is compared, including the field name, the offending value and the limit.
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

// Calls argon2id_32 directly, so the policy of derive_account_keys isn't involved. These are
// combinations that Argon2 itself rules out.
TEST(Argon2id, SettingsItCannotRun) {
  std::array<std::uint8_t, 32> salt{};
  struct Case {
    std::uint32_t mem, lanes;
    const char* text;
  };
  // Argon2 needs at least 8 KiB per lane: 8 * 8193 is 65544, above 65536. In the second row a
  // 32-bit product would wrap to 4294967288, just below the memory given, and pass by mistake. The
  // third has exactly 8 KiB per lane, so it passes the memory check and is stopped by its thread
  // count.
  const Case cases[] = {
      // 8 * 8193 > 65536: checked in 64 bits, before the thread limit.
      {65536, 8193, "KDF derivation failed: memory cost is too small"},
      // 8 * 0xFFFFFFFF would wrap in 32-bit arithmetic.
      {4294967295u, 4294967295u, "KDF derivation failed: memory cost is too small"},
      {134217728, 1u << 24, "KDF derivation failed: too many threads"},
  };
  for (const auto& c : cases) {
    // The refusal must come before any allocation; the last row alone would ask for 128 GiB.
    auto r = argon2id_32("pw", salt, c.mem, 3, c.lanes);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(DeriveAccountKeys, EveryInputChangesBothKeys) {
  const auto sk = test_secret_key();
  const auto salt = test_salt();
  const Keys base = derive("pw-0", sk, "a@b.c", salt);
  // The unlock key and the server key come from the same inputs but must differ, otherwise whoever
  // receives the second would hold the first.
  EXPECT_NE(base.auk, base.server_auth);

  const auto other_sk = test_secret_key(0x01);  // one bit
  const auto other_salt = test_salt(0x80);
  // One change per row against the base. With 65537 KiB and four lanes, Argon2 rounds its working
  // memory down to the same 65536 blocks, but the requested cost is itself hashed in, so the keys
  // still change.
  const Keys variants[] = {
      derive("pw-1", sk, "a@b.c", salt),
      derive("pw-0", other_sk, "a@b.c", salt),
      derive("pw-0", sk, "a@b.c", other_salt),
      derive("pw-0", sk, "b@b.c", salt),
      derive("pw-0", sk, "a@b.c", salt, params(65537, 3, 4)),
      derive("pw-0", sk, "a@b.c", salt, params(65536, 4, 4)),
      derive("pw-0", sk, "a@b.c", salt, params(65536, 3, 3)),
  };
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    EXPECT_NE(variants[i].auk, base.auk) << "variant " << i;
    EXPECT_NE(variants[i].server_auth, base.server_auth) << "variant " << i;
  }
}

TEST(DeriveAccountKeys, EmailIsTrimmedAndAsciiLowerCasedOnly) {
  const auto sk = test_secret_key();
  const auto salt = test_salt();
  // Outer white space is removed, including the ideographic space U+3000, and only A to Z are
  // lowered. The address feeds the derivation, so folding further letters would change the keys of
  // accounts that use them.
  const Keys plain = derive("pw", sk, "\xC3\xA4lice@example.com", salt);  // ä
  EXPECT_EQ(derive("pw", sk, " \t\xC3\xA4LICE@Example.COM\xE3\x80\x80", salt).auk, plain.auk);
  EXPECT_NE(derive("pw", sk, "\xC3\x84lice@example.com", salt).auk, plain.auk);  // Ä is not folded
}

TEST(KdfParamsJson, WritesCompactTextInDeclaredOrder) {
  const auto p = KdfParams::default_params();
  EXPECT_EQ(p.to_json(), R"({"alg":"argon2id-v19","mem_kib":65536,"iterations":3,"parallelism":4})");
  // A second, compact form with the fields joined by bars, in the same order as the JSON.
  EXPECT_EQ(p.params_text(), "argon2id-v19|65536|3|4");
  auto back = KdfParams::from_json(p.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().detail();
  EXPECT_EQ(*back, p);
}

TEST(KdfParamsJson, ReaderAcceptsAndRefuses) {
  struct Case {
    const char* json;
    const char* error_mentions;  // nullptr: accepted
  };
  // The accepted rows show that the reader doesn't apply the policy: 7 KiB, 0 iterations or an
  // unknown algorithm are read without complaint. Order is free, and unknown members are skipped
  // even when nested. Numbers must be plain integers that fit 32 bits: 4294967295 is read, while
  // 4294967296, 65536.0, 3e0 and -1 are refused.
  const Case cases[] = {
      {R"( { "parallelism":1, "iterations":9, "mem_kib":7, "alg":"x", "extra":{"a":[1,2.5e3,null]} } )", nullptr},
      {R"({"alg":"argon2id-v19","mem_kib":4294967295,"iterations":0,"parallelism":0})", nullptr},
      {R"({"mem_kib":65536,"iterations":3,"parallelism":4})", "`alg`"},
      {R"({"alg":"a","mem_kib":65536,"iterations":3})", "`parallelism`"},
      {R"({"alg":"a","mem_kib":65536,"mem_kib":65536,"iterations":3,"parallelism":4})", "`mem_kib`"},
      {R"({"alg":1,"mem_kib":65536,"iterations":3,"parallelism":4})", "`alg`"},
      {R"({"alg":"a","mem_kib":"65536","iterations":3,"parallelism":4})", "`mem_kib`"},
      {R"({"alg":"a","mem_kib":65536.0,"iterations":3,"parallelism":4})", "`mem_kib`"},
      {R"({"alg":"a","mem_kib":65536,"iterations":3e0,"parallelism":4})", "`iterations`"},
      {R"({"alg":"a","mem_kib":65536,"iterations":-1,"parallelism":4})", "`iterations`"},
      {R"({"alg":"a","mem_kib":4294967296,"iterations":3,"parallelism":4})", "`mem_kib`"},
      {R"({"alg":"a","mem_kib":65536,"iterations":3,"parallelism":null})", "`parallelism`"},
      {R"({"alg":"a","mem_kib":65536,"iterations":3,"parallelism":4,})", "byte"},
      {R"({"alg":"a","mem_kib":65536,"iterations":3,"parallelism":4} x)", "trailing"},
      {R"(["argon2id-v19",65536,3,4])", "object"},
  };
  for (const auto& c : cases) {
    auto r = KdfParams::from_json(c.json);
    if (c.error_mentions == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error().detail();
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().kind(), CryptoError::Kind::Serialization);
      // Searches for a fragment only, so the wording may change as long as the field or the kind
      // of problem is named.
      EXPECT_NE(r.error().detail().find(c.error_mentions), std::string::npos) << c.json << " -> " << r.error().detail();
    }
  }
  // In a raw literal the backslashes reach the parser unchanged, so this exercises the JSON
  // escapes for a quote, a two-byte character, a tab, a control character and a backslash.
  auto unusual = KdfParams::from_json(R"({"alg":"a\"\u00e9\t\u0001\\","mem_kib":1,"iterations":2,"parallelism":3})");
  ASSERT_TRUE(unusual.has_value());
  EXPECT_EQ(unusual->alg, "a\"\xC3\xA9\t\x01\\");
  // Writing isn't a copy of the input: the accented letter comes out as plain UTF-8, while the
  // quote, the backslash and the control characters stay escaped. Reading that text back must give
  // an equal value.
  EXPECT_EQ(unusual->to_json(), R"({"alg":"a\"é\t\u0001\\","mem_kib":1,"iterations":2,"parallelism":3})");
  EXPECT_EQ(KdfParams::from_json(unusual->to_json()).value(), *unusual);
}
