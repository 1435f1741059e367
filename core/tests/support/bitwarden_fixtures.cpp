/*
 * Builds encrypted strings for tests out of known keys, using OpenSSL. Text is encrypted with
 * AES-256-CBC, an HMAC-SHA-256 is taken over the IV followed by the ciphertext, and the three
 * parts are joined in base64 behind a "2." prefix. The steps are separate functions, so a test can
 * also combine parts that do not match.
 */
#include "support/bitwarden_fixtures.h"

#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/base64.h"
#include "common/bytes.h"

namespace gorv::testing {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Text that does not decode gives empty bytes and no error.
Bytes unhex(const std::string& hex) { return common::hex_decode(hex).value_or(Bytes{}); }

Bytes aes256_cbc_encrypt(const Bytes& key, const Bytes& iv, const std::string& plain, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  // Without padding the plaintext must be a multiple of 16 bytes long. With it, 16 bytes of text
  // become 32 of ciphertext, which the 32 spare bytes below cover.
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(plain.size() + 32);
  int len = 0, tail = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

Bytes hmac_sha256(const Bytes& key, const Bytes& data) {
  Bytes mac(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &len);
  return mac;
}

std::string cipher_string(const Bytes& iv, const Bytes& ct, const Bytes& mac) {
  return "2." + common::b64_encode(iv) + "|" + common::b64_encode(ct) + "|" + common::b64_encode(mac);
}

std::string seal_cipher_string(const Bytes& iv, const Bytes& ct, const Bytes& mac_key) {
  Bytes signed_bytes = iv;
  signed_bytes.insert(signed_bytes.end(), ct.begin(), ct.end());
  return cipher_string(iv, ct, hmac_sha256(mac_key, signed_bytes));
}

std::string seal_text_with_keys(const nlohmann::json& c, const std::string& plain) {
  const Bytes enc = unhex(c["enc_key_hex"]), mac = unhex(c["mac_key_hex"]);
  // A fixed IV makes the result repeatable for the same keys and text.
  const Bytes iv(16, 0x5a);
  return seal_cipher_string(iv, aes256_cbc_encrypt(enc, iv, plain), mac);
}

}  // namespace gorv::testing
