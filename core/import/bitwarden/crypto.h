// Opening password-protected Bitwarden exports: the export-password key
// derivation, the HKDF-Expand key stretch and the "2.iv|ct|mac" cipher
// strings (AES-256-CBC, HMAC-SHA256 checked first).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/secure.h"
#include "import/bitwarden/format.h"

namespace gorv::import::bitwarden {

// Highest settings the exporting application itself offers. The file sets
// these freely, so anything larger is refused before any work is done rather
// than letting a crafted export eat terabytes of memory or hours of CPU.
inline constexpr std::uint32_t kMaxArgon2MemoryKib = 1048576;
inline constexpr std::uint32_t kMaxArgon2Passes = 10;
inline constexpr std::uint32_t kMaxArgon2Lanes = 16;
inline constexpr std::uint32_t kMaxPbkdf2Iterations = 2000000;

enum class KdfAlgorithm { Pbkdf2Sha256, Argon2id };

// The derivation settings after the export's defaults and floors are applied.
struct ExportKdfParams {
  KdfAlgorithm algorithm = KdfAlgorithm::Pbkdf2Sha256;
  std::uint32_t iterations = 0;  // PBKDF2 iterations or Argon2 passes
  std::uint32_t memory_kib = 0;  // Argon2 only
  std::uint32_t lanes = 0;       // Argon2 only
};

// Fails only with the unsupported-KDF text.
BwResult<ExportKdfParams> export_kdf_params(const BwExportFile& file);

// The 32-byte master key. Refuses settings beyond the bounds above and those
// Argon2 itself refuses, before deriving anything.
BwResult<common::SecureBytes> derive_export_master_key(std::string_view password, std::string_view salt,
                                                       const ExportKdfParams& params);

struct StretchedKeys {
  common::SecureBytes enc;
  common::SecureBytes mac;
};

// HKDF-Expand (no extract step) with the infos "enc" and "mac".
BwResult<StretchedKeys> stretch_master_key(std::span<const std::uint8_t> master_key);

// One "2.iv|ct|mac" value; the MAC is verified before anything else is
// looked at. Its error texts are for the caller, never for the user.
BwResult<common::SecureBytes> decrypt_bitwarden_cipherstring(std::string_view cipher_string,
                                                              std::span<const std::uint8_t> enc_key,
                                                              std::span<const std::uint8_t> mac_key);

// The inner export text of a password-protected export (wiping buffer).
BwResult<common::SecureString> decrypt_bitwarden_protected_json(const BwExportFile& file,
                                                                 std::string_view password);

}  // namespace gorv::import::bitwarden
