// Bitwarden export fixtures for tests: the files under data/bitwarden and
// cipher strings sealed with OpenSSL directly (never with the importer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gorv::testing {

using Bytes = std::vector<std::uint8_t>;

std::string read_file_bytes(const std::string& path);
// Encrypts and seals a text under the keys of one case of the protected
// fixtures (its enc_key_hex and mac_key_hex).
std::string seal_text_with_keys(const nlohmann::json& fixture_case, const std::string& plain);

#ifdef GORV_TEST_DATA_DIR
// The bytes of data/bitwarden/<name>.
inline std::string bitwarden_data(const std::string& name) {
  return read_file_bytes(std::string(GORV_TEST_DATA_DIR) + "/bitwarden/" + name);
}
// data/bitwarden/protected_exports.json, parsed once.
inline const nlohmann::json& bitwarden_protected_fixtures() {
  static const nlohmann::json j = nlohmann::json::parse(bitwarden_data("protected_exports.json"));
  return j;
}
inline std::string seal_text_for_case(const std::string& case_name, const std::string& plain) {
  return seal_text_with_keys(bitwarden_protected_fixtures()["cases"][case_name], plain);
}
#endif

Bytes unhex(const std::string& hex);

// AES-256-CBC; with `pad` false the text must be whole blocks and is left as is.
Bytes aes256_cbc_encrypt(const Bytes& key, const Bytes& iv, const std::string& plain, bool pad = true);
Bytes hmac_sha256(const Bytes& key, const Bytes& data);
// "2.iv|ct|mac" with the MAC given as is.
std::string cipher_string(const Bytes& iv, const Bytes& ct, const Bytes& mac);
// "2.iv|ct|mac" with the right MAC over iv||ct.
std::string seal_cipher_string(const Bytes& iv, const Bytes& ct, const Bytes& mac_key);
}  // namespace gorv::testing
