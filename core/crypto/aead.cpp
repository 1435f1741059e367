/*
 * Seals and opens byte strings with XChaCha20-Poly1305, builds the associated data that ties a
 * ciphertext to its place, and turns the envelope to and from JSON. Encryption draws a fresh nonce
 * and returns it with the ciphertext and tag; decryption checks version and length first, then
 * lets the tag decide. The associated data is not stored in the envelope, so the opening side must
 * rebuild it byte for byte from the same values. Parsing judges only the form of the JSON: an
 * envelope with an unsupported version parses and is refused at decryption.
 */
#include "crypto/aead.h"

#include <sodium.h>

#include <cstring>

#include "common/sodium_init.h"
#include "common/text.h"
#include "crypto/json_reader.h"
#include "crypto/labels.h"

namespace gorv::crypto {

// The header writes these sizes as plain numbers. The build stops here if they differ from what
// libsodium reads and writes through the raw pointers below.
static_assert(EncryptedEnvelope::kNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(EncryptedEnvelope::kTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(SecretBytes32::kSize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// The ciphertext is 16 bytes longer than the plaintext: five bytes in give 21 out, and an empty
// plaintext still gives the bare tag. The version stays at the struct's default.
CryptoResult<EncryptedEnvelope> encrypt_aead(const SecretBytes32& key, std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> aad) {
  common::init_sodium();
  // Comes before the resize, so that adding the tag size cannot wrap around.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return std::unexpected(CryptoError(CryptoError::Kind::AeadEncrypt));
  EncryptedEnvelope env;
  // A new nonce for each call lets one key seal many messages. Two messages under the same key and
  // nonce would reveal the XOR of their plaintexts.
  randombytes_buf(env.nonce.data(), env.nonce.size());
  env.ciphertext.resize(plaintext.size() + EncryptedEnvelope::kTagSize);
  unsigned long long written = 0;
  // libsodium works on the caller's key in place and wipes its own subkey.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(env.ciphertext.data(), &written, plaintext.data(), plaintext.size(),
                                                 aad.data(), aad.size(), nullptr, env.nonce.data(),
                                                 key.data()) != 0 ||
      written != env.ciphertext.size())
    return std::unexpected(CryptoError(CryptoError::Kind::AeadEncrypt));
  return env;
}

CryptoResult<common::SecureBytes> decrypt_aead(const SecretBytes32& key, const EncryptedEnvelope& envelope,
                                               std::span<const std::uint8_t> aad) {
  common::init_sodium();
  const auto fail = [] { return std::unexpected(CryptoError(CryptoError::Kind::AeadDecrypt)); };
  if (envelope.crypto_version != EncryptedEnvelope::kCurrentVersion) return fail();
  // Protects the unsigned subtraction below: with a 10-byte ciphertext, 10 - 16 would wrap to a
  // huge size. Exactly 16 bytes pass and open to an empty plaintext.
  if (envelope.ciphertext.size() < EncryptedEnvelope::kTagSize) return fail();
  common::SecureBytes plain(envelope.ciphertext.size() - EncryptedEnvelope::kTagSize);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, envelope.ciphertext.data(),
                                                 envelope.ciphertext.size(), aad.data(), aad.size(),
                                                 envelope.nonce.data(), key.data()) != 0)
    return fail();  // libsodium leaves nothing of the plaintext behind on failure
  plain.resize(static_cast<std::size_t>(written));
  return plain;
}

CryptoResult<void> decrypt_aead_into(const SecretBytes32& key, const EncryptedEnvelope& envelope,
                                     std::span<const std::uint8_t> aad, common::SecureBytes& out) {
  common::init_sodium();
  // Cleared before the first check, so that an early return cannot leave the previous item's
  // plaintext looking like this one's result.
  out.clear();
  const auto fail = [] { return std::unexpected(CryptoError(CryptoError::Kind::AeadDecrypt)); };
  if (envelope.crypto_version != EncryptedEnvelope::kCurrentVersion) return fail();
  if (envelope.ciphertext.size() < EncryptedEnvelope::kTagSize) return fail();
  out.resize(envelope.ciphertext.size() - EncryptedEnvelope::kTagSize);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, envelope.ciphertext.data(),
                                                 envelope.ciphertext.size(), aad.data(), aad.size(),
                                                 envelope.nonce.data(), key.data()) != 0) {
    out.clear();  // libsodium leaves nothing of the plaintext behind on failure
    return fail();
  }
  out.resize(static_cast<std::size_t>(written));
  return {};
}

// The e-mail goes in normalised, so spellings that normalise alike give the same bytes. Any other
// change to the account, version, parameters or e-mail changes them, and the tag check then fails.
std::vector<std::uint8_t> keyset_aad(std::string_view account_id, std::uint32_t keyset_version,
                                     const KdfParams& params, std::string_view email) {
  const std::string text = params.params_text();
  const std::string normalised = common::normalise(email);
  std::vector<std::uint8_t> out;
  // The 16 covers three 4-byte lengths and the 4-byte version.
  out.reserve(labels::kKeysetAad.size() + 16 + account_id.size() + text.size() + normalised.size());
  common::append_bytes(out, labels::kKeysetAad);
  common::append_lp(out, account_id);
  common::append_u32be(out, keyset_version);
  common::append_lp(out, text);
  common::append_lp(out, normalised);
  return out;
}

std::vector<std::uint8_t> item_aad(std::string_view vault_id, std::string_view item_id, std::uint64_t revision,
                                   std::uint16_t crypto_version) {
  std::vector<std::uint8_t> out;
  item_aad_into(out, vault_id, item_id, revision, crypto_version);
  return out;
}

// The length prefixes keep the two ids apart: without them vault "ab" with item "c" would give the
// same bytes as vault "a" with item "bc". In the size, 18 is two 4-byte lengths, the 8-byte
// revision and the 2-byte version.
void item_aad_into(std::vector<std::uint8_t>& out, std::string_view vault_id, std::string_view item_id,
                   std::uint64_t revision, std::uint16_t crypto_version) {
  // Written in place: every item of a vault passes through here on unlock.
  out.resize(labels::kItemAad.size() + 18 + vault_id.size() + item_id.size());
  // The writes go through this bare pointer with no bounds check, so their total must equal the
  // size above. A new field has to be added in both places.
  std::uint8_t* w = out.data();
  const auto put_text = [&w](std::string_view t) {
    std::memcpy(w, t.data(), t.size());
    w += t.size();
  };
  // Highest byte first: put_be(258, 4) writes 0, 0, 1, 2.
  const auto put_be = [&w](std::uint64_t v, int bytes) {
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8) *w++ = static_cast<std::uint8_t>((v >> s) & 0xFF);
  };
  put_text(labels::kItemAad);
  put_be(vault_id.size(), 4);
  put_text(vault_id);
  put_be(item_id.size(), 4);
  put_text(item_id);
  put_be(revision, 8);
  put_be(crypto_version, 2);
}

// ---- JSON form ----

namespace {
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back('[');
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    const unsigned v = bytes[i];
    int n = 0;
    if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
    // Tests the whole value, not the tens digit, so that 205 keeps its middle zero and gives 2, 0,
    // 5, while 7 gives a single digit.
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
    buf[n++] = static_cast<char>('0' + v % 10);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.push_back(']');
}
}  // namespace

std::string EncryptedEnvelope::to_json() const {
  std::string out;
  // An array needs at most four characters a byte, three digits and a comma. The 64 leaves room
  // for the key names, brackets and version.
  out.reserve(64 + 4 * (nonce.size() + ciphertext.size()));
  out += "{\"crypto_version\":";
  out += std::to_string(crypto_version);
  out += ",\"nonce\":";
  append_byte_array(out, nonce);
  out += ",\"ciphertext\":";
  append_byte_array(out, ciphertext);
  out.push_back('}');
  return out;
}

// Takes the keys in whatever order they come. The seen flags catch a repeated key inside the loop
// and a missing one after it.
CryptoResult<EncryptedEnvelope> EncryptedEnvelope::from_json(std::string_view json) {
  detail::JsonReader r(json);
  const auto bad_json = [&] {
    return detail::unreadable("EncryptedEnvelope: invalid JSON at byte " + std::to_string(r.pos()));
  };
  if (!r.valid_utf8()) return detail::unreadable("EncryptedEnvelope: invalid UTF-8");
  if (!r.begin_object()) return detail::unreadable("EncryptedEnvelope: expected a JSON object");
  EncryptedEnvelope env;
  bool seen_version = false, seen_nonce = false, seen_ct = false;
  std::string key;
  while (true) {
    // Negative means malformed input and zero the end of the object; otherwise the name is in key
    // and its value must be read or skipped before the next call.
    const int k = r.next_key(key);
    if (k < 0) return bad_json();
    if (k == 0) break;
    if (key == "crypto_version") {
      if (seen_version) return detail::unreadable("EncryptedEnvelope: duplicate field `crypto_version`");
      seen_version = true;
      std::uint64_t v = 0;
      // The limit makes the cast below lossless: 65535 fits, 65536 is refused.
      if (!r.read_uint(0xFFFF, v))
        return detail::unreadable(
            "EncryptedEnvelope: invalid type for `crypto_version`: expected an integer 0 to 65535");
      env.crypto_version = static_cast<std::uint16_t>(v);
    } else if (key == "nonce") {
      if (seen_nonce) return detail::unreadable("EncryptedEnvelope: duplicate field `nonce`");
      seen_nonce = true;
      std::size_t count = 0;
      const bool ok = r.read_byte_array(
          [&](std::size_t i, std::uint8_t b) {
            // Stops a 25th element from being written past the array. An array that is too short
            // is caught by the count test after the call.
            if (i >= kNonceSize) return false;
            env.nonce[i] = b;
            return true;
          },
          count);
      if (!ok || count != kNonceSize)
        return detail::unreadable("EncryptedEnvelope: invalid `nonce`: expected an array of 24 integers 0 to 255");
    } else if (key == "ciphertext") {
      if (seen_ct) return detail::unreadable("EncryptedEnvelope: duplicate field `ciphertext`");
      seen_ct = true;
      std::size_t count = 0;
      env.ciphertext.clear();
      const bool ok = r.read_byte_array(
          [&](std::size_t, std::uint8_t b) {
            env.ciphertext.push_back(b);
            return true;
          },
          count);
      if (!ok)
        return detail::unreadable("EncryptedEnvelope: invalid `ciphertext`: expected an array of integers 0 to 255");
    } else if (!r.skip_value()) {
      return bad_json();
    }
  }
  if (!seen_version) return detail::unreadable("EncryptedEnvelope: missing field `crypto_version`");
  if (!seen_nonce) return detail::unreadable("EncryptedEnvelope: missing field `nonce`");
  if (!seen_ct) return detail::unreadable("EncryptedEnvelope: missing field `ciphertext`");
  if (!r.at_end())
    return detail::unreadable("EncryptedEnvelope: trailing characters at byte " + std::to_string(r.pos()));
  return env;
}

}  // namespace gorv::crypto
