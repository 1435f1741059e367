/*
 * Checks the public-key half of the crypto layer against published vectors, exact byte layouts and
 * expected refusals. The pattern is the same through the tests: produce a good signature, envelope
 * or box, show that it verifies or opens, then alter one thing and expect a particular CryptoError
 * kind. Fixed hex key pairs are used where an answer is known in advance, random keys where only
 * the relation between two calls matters. Failures that come from decryption are expected as
 * AeadDecrypt, unusable keys as InvalidKeyMaterial, and unreadable JSON as Serialization.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "crypto/asymmetric.h"
#include "crypto/labels.h"

using namespace gorv::crypto;
using gorv::common::as_bytes;
using gorv::common::hex_decode;
using gorv::common::hex_encode;
using Kind = CryptoError::Kind;

namespace {

// Dereferences the decoded result without looking at it, so the argument must be valid hex. That
// holds for the literals used here; text that may be malformed has to go through hex_decode and be
// checked.
std::vector<std::uint8_t> unhex(std::string_view h) { return *hex_decode(h); }
// Expects 64 hex digits, which decode to the 32 bytes a SecretBytes32 holds. The call to value()
// relies on from_bytes having accepted them.
SecretBytes32 secret(std::string_view h) { return SecretBytes32::from_bytes(unhex(h)).value(); }
std::string text(const gorv::common::SecureBytes& b) { return std::string(b.begin(), b.end()); }

// Two matching X25519 pairs: each public key is what x25519_public_from_secret must give for the
// secret with the same prefix. The secrets also serve as arbitrary 32-byte values in the keyset
// tests, where their first bytes are recognised in the JSON.
const char* kAliceSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char* kAlicePk = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char* kBobSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char* kBobPk = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

}  // namespace

TEST(PublicKeys, Rfc7748AndRfc8032Vectors) {
  EXPECT_EQ(hex_encode(x25519_public_from_secret(secret(kAliceSk))), kAlicePk);
  EXPECT_EQ(hex_encode(x25519_public_from_secret(secret(kBobSk))), kBobPk);

  // RFC 8032, section 7.1, test 1 (empty message).
  const auto seed = secret("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
  const auto pk = ed25519_public_from_seed(seed);
  EXPECT_EQ(hex_encode(pk), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The empty braces pass a message of no bytes. Ed25519 is deterministic, so seed and message fix
  // the signature completely and it can be compared with a literal.
  const auto sig = sign_ed25519(seed, {});
  EXPECT_EQ(hex_encode(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
            "595bbe24655141438e7a100b");
  EXPECT_TRUE(verify_ed25519(pk, {}, sig).has_value());
}

// Separates the two ways a verification can fail. A signature of the wrong length counts as
// InvalidSignature, just like a wrong one, while a public key that has the wrong length or is not
// a curve point is InvalidKeyMaterial.
TEST(Signatures, RefusalsNameTheFault) {
  const auto seed = SecretBytes32::random();
  const auto pk = ed25519_public_from_seed(seed);
  const std::string msg = "message";
  const auto sig = sign_ed25519(seed, as_bytes(msg));
  std::vector<std::uint8_t> good(sig.begin(), sig.end());

  auto flipped = good;
  // Changes a single bit in byte 10, which lies in the first half of the 64-byte signature. The
  // length stays right, so the refusal must come from the verification itself.
  flipped[10] ^= 0x04;
  auto short_sig = good;
  short_sig.pop_back();
  auto long_sig = good;
  long_sig.push_back(0);
  const std::vector<std::uint8_t> not_a_point(32, 0xFF);  // non-canonical encoding
  const std::vector<std::uint8_t> pk31(pk.begin(), pk.end() - 1);
  // Copied into a vector so that the table can hold keys of different lengths; the 31-byte case
  // would not fit the fixed-size key type.
  const std::vector<std::uint8_t> pkv(pk.begin(), pk.end());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> pk, sig;
    std::string msg;
    Kind kind;
  };
  const Case cases[] = {
      {"one bit", pkv, flipped, msg, Kind::InvalidSignature},
      {"63 bytes", pkv, short_sig, msg, Kind::InvalidSignature},
      {"65 bytes", pkv, long_sig, msg, Kind::InvalidSignature},
      {"changed message", pkv, good, "messagf", Kind::InvalidSignature},
      {"public key not a point", not_a_point, good, msg, Kind::InvalidKeyMaterial},
      {"public key 31 bytes", pk31, good, msg, Kind::InvalidKeyMaterial},
  };
  for (const auto& c : cases) {
    auto r = verify_ed25519(c.pk, as_bytes(c.msg), c.sig);
    // ASSERT rather than EXPECT, because the next line reads r.error(), which is only meaningful
    // when there is no value.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
  }
  // The control for the table: the untouched key, message and signature verify, so the refusals
  // above come from the single change in each row.
  EXPECT_TRUE(verify_ed25519(pk, as_bytes(msg), good).has_value());
}

TEST(Keyset, JsonFormAndPublicKeys) {
  // The arguments are the version, the vault key, the signing seed and the encryption secret. The
  // first and last keys are deliberately equal here, so the checks below tell the fields apart by
  // name as well as by content.
  AccountKeyset ks(9, secret(kAliceSk), secret(kBobSk), secret(kAliceSk));
  const auto json = ks.to_json();
  const std::string s(json.begin(), json.end());
  // Keys are written as arrays of decimal byte values: the secret starts with hex 77 07 6d, giving
  // 119,7,109. Requiring the match at position 0 also pins the field order and the absence of
  // leading space.
  EXPECT_EQ(s.rfind("{\"keyset_version\":9,\"master_vault_key\":[119,7,109,", 0), 0u) << s;
  // The leading bracket and comma show that the previous array closes right before this name. The
  // other secret starts with hex 5d ab, hence 93,171.
  EXPECT_NE(s.find("],\"account_sign_sk\":[93,171,"), std::string::npos);
  EXPECT_NE(s.find("],\"account_enc_sk\":[119,7,"), std::string::npos);
  EXPECT_EQ(s.find_first_of(" \n\t"), std::string::npos);

  auto back = AccountKeyset::from_json(s);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->keyset_version, 9u);
  EXPECT_TRUE(back->account_sign_sk.equals(ks.account_sign_sk));

  // Public keys are derived from the stored secrets on request. The encryption key goes through
  // X25519, so it must equal the known partner of that secret, while the signing key is derived
  // with Ed25519.
  EXPECT_EQ(hex_encode(ks.account_enc_pk()), kAlicePk);
  // The Ed25519 public key of that seed, computed with `openssl pkey -pubout`.
  EXPECT_EQ(hex_encode(ks.account_sign_pk()), "f751eff93f70f1248bc8786370ffcb85ce8a4a2481ec82267bf17cd5c6d684cc");
  EXPECT_TRUE(ks.account_enc_sk.equals(secret(kAliceSk)));  // deriving leaves the keyset as it was
}

TEST(Keyset, ReaderRefusesMalformedPlaintext) {
  const std::string k32 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32]";
  const std::string k31 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]";
  // Takes the values as JSON text, not as numbers or arrays, so that a row can insert something
  // malformed in one place. The last argument is added after the final member and must bring its
  // own leading comma.
  auto doc = [&](std::string v, std::string a, std::string b, std::string c, std::string extra = "") {
    return "{\"keyset_version\":" + v + ",\"master_vault_key\":" + a + ",\"account_sign_sk\":" + b +
           ",\"account_enc_sk\":" + c + extra + "}";
  };
  // An unknown member is ignored, so a keyset written with additional fields can still be read.
  // This also proves that the template itself is valid before the broken variants are tried.
  EXPECT_TRUE(AccountKeyset::from_json(doc("1", k32, k32, k32, ",\"later\":true")).has_value());
  // In order: a key of 31 bytes, a stray bracket, a negative version, a repeated member, a missing
  // member, a string where an array is expected, and text that is not JSON. A repeated member is
  // refused even though both copies are equal, so no reader has to choose between them.
  const std::string bad[] = {
      doc("1", k31, k32, k32),
      doc("1", k32, k32 + "]", k32),
      doc("-1", k32, k32, k32),
      doc("1", k32, k32, k32, ",\"account_enc_sk\":" + k32),
      "{\"keyset_version\":1,\"master_vault_key\":" + k32 + ",\"account_sign_sk\":" + k32 + "}",
      doc("1", k32, k32, "\"AQID\""),
      "not json",
  };
  for (const auto& b : bad) {
    auto r = AccountKeyset::from_json(b);
    ASSERT_FALSE(r.has_value()) << b;
    EXPECT_EQ(r.error().kind(), Kind::Serialization);
  }
}

// Wrapping ties the envelope to its context: the account, keyset version, KDF settings and e-mail
// must be supplied again when opening. If one of them differs, decryption fails even with the
// right key.
TEST(Keyset, WrapBindsAccountVersionSettingsAndEmail) {
  const auto ks = AccountKeyset::generate();
  EXPECT_EQ(ks.keyset_version, 1u);
  // A cheap check that generate() draws separate keys instead of using one value for several
  // fields.
  EXPECT_FALSE(ks.master_vault_key.equals(ks.account_sign_sk));
  const auto auk = SecretBytes32::random();
  const KdfParams p;
  const auto env = wrap_keyset(auk, ks, "acct", p, "Me@Example.com").value();

  // Wrapped with capitals in the address and opened with lower case, so the address must be
  // normalised on both sides. The later call with surrounding spaces and upper case checks the
  // same rule.
  auto opened = unwrap_keyset(auk, env, "acct", 1, p, "me@example.com");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->keyset_version, 1u);
  EXPECT_TRUE(opened->master_vault_key.equals(ks.master_vault_key));
  EXPECT_TRUE(opened->account_sign_sk.equals(ks.account_sign_sk));
  EXPECT_TRUE(opened->account_enc_sk.equals(ks.account_enc_sk));
  EXPECT_TRUE(unwrap_keyset(auk, env, "acct", 1, p, "  ME@EXAMPLE.COM ").has_value());

  KdfParams more_iterations = p;
  // Must differ from the count in p, otherwise the row that uses it would open normally.
  more_iterations.iterations = 4;
  const auto wrong_auk = SecretBytes32::random();
  struct Case {
    const char* name;
    // Points at one of the two keys above, which must outlive the table.
    const SecretBytes32* auk;
    std::string account;
    std::uint32_t version;
    KdfParams params;
    std::string email;
  };
  const Case cases[] = {
      {"next version", &auk, "acct", 2, p, "me@example.com"},
      {"other iterations", &auk, "acct", 1, more_iterations, "me@example.com"},
      {"other account", &auk, "acct2", 1, p, "me@example.com"},
      {"other e-mail", &auk, "acct", 1, p, "you@example.com"},
      {"wrong auk", &wrong_auk, "acct", 1, p, "me@example.com"},
  };
  for (const auto& c : cases) {
    auto r = unwrap_keyset(*c.auk, env, c.account, c.version, c.params, c.email);
    ASSERT_FALSE(r.has_value()) << c.name;
    // A wrong key and a wrong context give the same error kind, so a caller can't learn from it
    // which of the inputs was wrong.
    EXPECT_EQ(r.error().kind(), Kind::AeadDecrypt) << c.name;
  }
}

TEST(SealedBox, RoundTripSizesAndFreshness) {
  const auto bob_sk = secret(kBobSk);
  const auto bob_pk = unhex(kBobPk);
  const std::string aad = "vault-1";

  auto empty = seal_for_recipient(bob_pk, {}, as_bytes(aad));
  ASSERT_TRUE(empty.has_value());
  // The fixed overhead of a box: 32 bytes of sender key, 24 of nonce and 16 of authentication tag
  // make 72. An empty message adds nothing to it.
  EXPECT_EQ(empty->size(), 72u);
  auto opened = open_from_sender(bob_sk, *empty, as_bytes(aad));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());

  const std::string msg = "team vault key";
  auto a = seal_for_recipient(bob_pk, as_bytes(msg), as_bytes(aad)).value();
  auto b = seal_for_recipient(bob_pk, as_bytes(msg), as_bytes(aad)).value();
  // The ciphertext is as long as the message: 14 bytes of text give a box of 86.
  ASSERT_EQ(a.size(), msg.size() + 72);
  // Sealing the same message twice must use a fresh sender key (bytes 0 to 31) and a fresh nonce
  // (bytes 32 to 55). The rest, ciphertext and tag, then differs as well.
  EXPECT_NE(std::vector(a.begin(), a.begin() + 32), std::vector(b.begin(), b.begin() + 32));
  EXPECT_NE(std::vector(a.begin() + 32, a.begin() + 56), std::vector(b.begin() + 32, b.begin() + 56));
  EXPECT_NE(std::vector(a.begin() + 56, a.end()), std::vector(b.begin() + 56, b.end()));
  EXPECT_EQ(text(open_from_sender(bob_sk, b, as_bytes(aad)).value()), msg);
}

TEST(SealedBox, Refusals) {
  const auto bob_sk = secret(kBobSk);
  const std::string aad = "vault-1", msg = "k";
  const auto box = seal_for_recipient(unhex(kBobPk), as_bytes(msg), as_bytes(aad)).value();

  auto low_order_sender = box;
  std::fill(low_order_sender.begin(), low_order_sender.begin() + 32, 0);  // the point 0
  auto altered = box;
  // Byte 40 lies inside the nonce, which spans bytes 32 to 55. The sender key is intact, so this
  // case gets past the key agreement and fails at authentication.
  altered[40] ^= 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> box;
    std::string aad;
    const char* secret_hex;
  };
  // The first row is one byte short of the 72-byte minimum, so it can't contain the fixed parts.
  // It gets the same AeadDecrypt as a box that fails authentication.
  const Case cases[] = {
      {"71 bytes", std::vector<std::uint8_t>(71, 1), aad, kBobSk},
      {"other vault", box, "vault-2", kBobSk},
      {"wrong recipient", box, aad, kAliceSk},
      {"altered nonce", altered, aad, kBobSk},
      {"low-order sender key", low_order_sender, aad, kBobSk},
  };
  for (const auto& c : cases) {
    auto r = open_from_sender(secret(c.secret_hex), c.box, as_bytes(c.aad));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), Kind::AeadDecrypt) << c.name;
  }

  // Low-order or malformed recipient keys give no shared secret.
  std::vector<std::uint8_t> order_one(32, 0);
  // X25519 reads coordinates as little-endian, so setting the first byte gives the value 1, one of
  // the low-order points.
  order_one[0] = 1;
  for (const auto& pk : {std::vector<std::uint8_t>(32, 0), order_one, std::vector<std::uint8_t>(31, 9)}) {
    auto r = seal_for_recipient(pk, as_bytes(msg), as_bytes(aad));
    ASSERT_FALSE(r.has_value());
    // When sealing, a bad key is the caller's own input and is named as such. When opening, a bad
    // sender key is part of the box and is reported as AeadDecrypt.
    EXPECT_EQ(r.error().kind(), Kind::InvalidKeyMaterial);
  }
}

TEST(ShareDrop, KeyTextAndRefusals) {
  const std::string aad = "share-file", msg = "{\"bundle\":1}";
  auto drop = seal_share_drop(as_bytes(msg), as_bytes(aad));
  ASSERT_TRUE(drop.has_value());
  const std::string& key = drop->key_text;
  // A 32-byte key is 256 bits; at 6 bits per character that needs 43 characters when base64
  // padding is left out.
  ASSERT_EQ(key.size(), 43u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(EncryptedEnvelope::from_json(std::string(drop->sealed.begin(), drop->sealed.end())).has_value());

  // White space around the key is tolerated, as happens when it is pasted, and a trailing newline
  // counts as such. Space inside the key is refused further down.
  for (const std::string& k : {key, "  " + key + " ", key + "\n"}) {
    auto r = open_share_drop(drop->sealed, k, as_bytes(aad));
    ASSERT_TRUE(r.has_value()) << k;
    EXPECT_EQ(text(*r), msg);
  }

  std::string plus = key, slash = key;
  plus[5] = '+';
  slash[5] = '/';
  // Padding, the two characters of the ordinary base64 alphabet, 42 or 44 characters instead of
  // 43, and an inner space are refused as InvalidKeyMaterial, before they could show up as a
  // failed decryption.
  for (const std::string& k : {key + "=", plus, slash, key.substr(0, 42), key + "A", key.substr(0, 20) + " " +
                                                                                       key.substr(20)}) {
    auto r = open_share_drop(drop->sealed, k, as_bytes(aad));
    ASSERT_FALSE(r.has_value()) << k;
    EXPECT_EQ(r.error().kind(), Kind::InvalidKeyMaterial) << k;
  }

  const std::string not_json = "garbage";
  // With a good key, the remaining failures stay distinct: text that isn't an envelope is
  // Serialization, and a real envelope with different associated data is AeadDecrypt.
  EXPECT_EQ(open_share_drop(as_bytes(not_json), key, as_bytes(aad)).error().kind(), Kind::Serialization);
  EXPECT_EQ(open_share_drop(drop->sealed, key, as_bytes(std::string("other"))).error().kind(), Kind::AeadDecrypt);
}

TEST(DeviceCert, MessageLayoutAndSignature) {
  const std::string device = "0190c6a2-7b1e-7c3d-8e4f-5a6b7c8d9e0f";
  PublicKey32 sign_pk{}, enc_pk{};
  // Different fill bytes for the two keys, so that swapping them in the payload would show.
  sign_pk.fill(0x11);
  enc_pk.fill(0x22);
  const auto msg = device_cert_payload(device, sign_pk, enc_pk, 0x0000000065000000ull);
  // 14 bytes of label, 4 of length, 36 of device id, two keys of 32 and 8 of time make 126.
  ASSERT_EQ(msg.size(), 126u);
  // The id is preceded by its length as a big-endian 32-bit number (0x24 is 36), and the time
  // closes the message as a big-endian 64-bit number. The explicit counts 4 and 8 are needed
  // because a C string would end at the first zero byte.
  const std::string expected = std::string(labels::kDeviceCert) + std::string("\0\0\0\x24", 4) + device +
                               std::string(32, '\x11') + std::string(32, '\x22') +
                               std::string("\0\0\0\0\x65\0\0\0", 8);
  EXPECT_EQ(std::string(msg.begin(), msg.end()), expected);

  const auto account = SecretBytes32::random();
  const auto cert = sign_device_cert(account, device, sign_pk, enc_pk, 1700000000);
  EXPECT_EQ(cert.device_id, device);
  EXPECT_EQ(cert.sign_public_key, sign_pk);
  EXPECT_EQ(cert.enc_public_key, enc_pk);
  EXPECT_EQ(cert.issued_at, 1700000000u);
  // A verifier rebuilds the payload from the certificate's own fields and checks it under the
  // account's public key. The layout must therefore stay identical on both sides.
  EXPECT_TRUE(verify_ed25519(ed25519_public_from_seed(account),
                             device_cert_payload(device, sign_pk, enc_pk, 1700000000), cert.signature)
                  .has_value());
  // Equal inputs would give equal signatures in Ed25519, so a difference after adding one second
  // shows that the issue time is signed.
  EXPECT_NE(sign_device_cert(account, device, sign_pk, enc_pk, 1700000001).signature, cert.signature);
}
