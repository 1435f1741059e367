// Account key derivation: master password, secret key, e-mail, account salt
// and settings -> the account unlock key and the relay authentication key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/error.h"
#include "crypto/secret_bytes.h"
#include "crypto/secret_key.h"

namespace gorv::crypto {

struct KdfParams {
  static constexpr std::string_view kAlg = "argon2id-v19";

  // Settings arrive from vault files and from the relay, and the derivation
  // runs with the handle's lock held: anything costlier than this is refused
  // before any work. Nothing this system writes exceeds them (a password
  // change keeps the field-wise maximum of the stored and the default
  // settings), and they are the bounds the Bitwarden import already applies.
  static constexpr std::uint32_t kMaxMemKib = 1048576;
  static constexpr std::uint32_t kMaxIterations = 10;
  static constexpr std::uint32_t kMaxParallelism = 16;

  std::string alg{kAlg};
  std::uint32_t mem_kib = 65536;
  std::uint32_t iterations = 3;
  std::uint32_t parallelism = 4;

  // The settings of new accounts and of every master-password change.
  static KdfParams default_params() { return {}; }

  // {"alg":...,"mem_kib":...,"iterations":...,"parallelism":...}, no spaces.
  std::string to_json() const;
  // Strict: a missing, repeated or mistyped key is an error naming it;
  // unknown keys are ignored. Values are not checked here (the derivation
  // checks them). A fault is the Serialization error with the reader's
  // description as its detail().
  static CryptoResult<KdfParams> from_json(std::string_view json);

  // "alg|mem_kib|iterations|parallelism", bound into the keyset's associated data.
  std::string params_text() const;

  bool operator==(const KdfParams&) const = default;
};

struct DerivedAccountKeys {
  SecretBytes32 auk;          // wraps the account keyset
  SecretBytes32 server_auth;  // the relay's authentication token

  void wipe() noexcept {
    auk.wipe();
    server_auth.wipe();
  }
};

// HKDF-SHA256 (RFC 5869): extract with salt over ikm, expand with info to 32 bytes.
CryptoResult<SecretBytes32> hkdf_sha256_32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                           std::span<const std::uint8_t> info);

// Checks the settings (and the floor, when given) before any work: KdfRejected
// below the minimums or the floor, and KdfRejected naming the field above the
// maximums; KdfFailed for what Argon2id refuses.
CryptoResult<DerivedAccountKeys> derive_account_keys(std::string_view master_password, const SecretKey& secret_key,
                                                     std::string_view email, const SecretBytes32& account_salt,
                                                     const KdfParams& params,
                                                     const std::optional<KdfParams>& floor = std::nullopt);

// Argon2id v0x13 over the password with a 32-byte salt, 32-byte output,
// lanes = parallelism computed on the calling thread. The stretching step of
// derive_account_keys, without its parameter policy (it still refuses what
// Argon2 itself cannot run, with the same texts).
CryptoResult<SecretBytes32> argon2id_32(std::string_view password, std::span<const std::uint8_t, 32> salt,
                                        std::uint32_t mem_kib, std::uint32_t iterations, std::uint32_t parallelism);

}  // namespace gorv::crypto
