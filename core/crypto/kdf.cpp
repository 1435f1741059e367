#include "crypto/kdf.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "common/bytes.h"
#include "common/json.h"
#include "common/secure.h"
#include "common/text.h"
#include "crypto/json_reader.h"
#include "crypto/labels.h"
#include "common/try.h"

namespace gorv::crypto {

namespace {

// Fetched once: the provider lookup costs far more than a 32-byte derivation.
EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

CryptoError hkdf_failed() { return CryptoError::kdf_failed("hkdf expand failed"); }

}  // namespace

CryptoResult<SecretBytes32> hkdf_sha256_32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                           std::span<const std::uint8_t> info) {
  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) return std::unexpected(hkdf_failed());
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  if (ctx == nullptr) return std::unexpected(hkdf_failed());

  // OpenSSL only reads these buffers; the casts drop const for its C API.
  // An empty salt is passed as absent, which RFC 5869 defines as HashLen
  // zero bytes, the same HMAC key as an empty one.
  static const std::uint8_t kEmpty[1] = {0};
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.empty() ? kEmpty : ikm.data()), ikm.size());
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.empty() ? kEmpty : info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();

  SecretBytes32 out;
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);  // clears its copies of the key material
  if (ok != 1) return std::unexpected(hkdf_failed());
  return out;
}

CryptoResult<SecretBytes32> argon2id_32(std::string_view password, std::span<const std::uint8_t, 32> salt,
                                        std::uint32_t mem_kib, std::uint32_t iterations, std::uint32_t parallelism) {
  // Our own checks come first, in 64-bit arithmetic: libargon2 multiplies
  // 8 * lanes in 32 bits, and speaks of lanes where our callers see threads.
  if (static_cast<std::uint64_t>(mem_kib) < 8ull * parallelism)
    return std::unexpected(CryptoError::kdf_failed("memory cost is too small"));
  if (parallelism >= (1u << 24)) return std::unexpected(CryptoError::kdf_failed("too many threads"));

  if (password.size() > 0xFFFFFFFFu)
    return std::unexpected(CryptoError::kdf_failed(argon2_error_message(ARGON2_PWD_TOO_LONG)));

  SecretBytes32 out;
  static std::uint8_t empty_password = 0;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads the password (no ARGON2_FLAG_CLEAR_PASSWORD).
  ctx.pwd = password.empty() ? &empty_password : reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = iterations;
  ctx.m_cost = mem_kib;
  ctx.lanes = parallelism;
  // One thread computes every lane in turn: the output is that of a threaded
  // run, and the core starts no threads of its own.
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;  // wipes its memory blocks when done
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return std::unexpected(CryptoError::kdf_failed(argon2_error_message(rc)));
  return out;
}

CryptoResult<DerivedAccountKeys> derive_account_keys(std::string_view master_password, const SecretKey& secret_key,
                                                     std::string_view email, const SecretBytes32& account_salt,
                                                     const KdfParams& params, const std::optional<KdfParams>& floor) {
  // 1. Policy before any work.
  bool accepted =
      params.alg == KdfParams::kAlg && params.parallelism != 0 && params.iterations >= 3 && params.mem_kib >= 65536;
  if (floor) {
    accepted = accepted && params.mem_kib >= floor->mem_kib && params.iterations >= floor->iterations &&
               params.parallelism >= floor->parallelism;
  }
  if (!accepted) return std::unexpected(CryptoError(CryptoError::Kind::KdfRejected));
  const struct {
    const char* field;
    std::uint32_t value;
    std::uint32_t limit;
  } maxima[] = {{"mem_kib", params.mem_kib, KdfParams::kMaxMemKib},
                {"iterations", params.iterations, KdfParams::kMaxIterations},
                {"parallelism", params.parallelism, KdfParams::kMaxParallelism}};
  for (const auto& m : maxima) {
    if (m.value > m.limit) {
      return std::unexpected(CryptoError(
          CryptoError::Kind::KdfRejected,
          std::string(m.field) + " " + std::to_string(m.value) + " exceeds the limit of " + std::to_string(m.limit)));
    }
  }

  // 2. Master-password salt, bound to the normalised e-mail.
  const std::string normalised_email = common::normalise(email);
  auto mp_salt = hkdf_sha256_32(account_salt.span(), common::as_bytes(normalised_email),
                                common::as_bytes(labels::kMasterPasswordSalt));
  GORV_TRY(mp_salt);

  // 3-4. Stretch the password.
  auto stretched = argon2id_32(master_password, mp_salt->span(), params.mem_kib, params.iterations, params.parallelism);
  GORV_TRY(stretched);

  // 5. The secret key's part.
  auto sk_part = hkdf_sha256_32(secret_key.bytes(), account_salt.span(), common::as_bytes(labels::kSecretKey));
  GORV_TRY(sk_part);

  // 6-8. Combine and split.
  std::array<std::uint8_t, 64> combined;
  std::copy(stretched->span().begin(), stretched->span().end(), combined.begin());
  std::copy(sk_part->span().begin(), sk_part->span().end(), combined.begin() + 32);
  auto auk = hkdf_sha256_32(combined, account_salt.span(), common::as_bytes(labels::kUnlockKey));
  auto server_auth = hkdf_sha256_32(combined, account_salt.span(), common::as_bytes(labels::kRelayAuth));
  sodium_memzero(combined.data(), combined.size());
  // mp_salt, stretched and sk_part wipe themselves as they go out of scope.
  GORV_TRY(auk);
  GORV_TRY(server_auth);
  return DerivedAccountKeys{std::move(*auk), std::move(*server_auth)};
}

// ---- KdfParams forms ----

std::string KdfParams::to_json() const {
  // alg comes from our own constant or a parsed record; it is written as
  // every record string is, so the output is always one valid JSON object.
  common::SecureString alg_text;
  common::json::append_string(alg_text, alg, common::json::BadUtf8::Replace);
  std::string out = "{\"alg\":";
  out += common::view(alg_text);
  out += ",\"mem_kib\":" + std::to_string(mem_kib) + ",\"iterations\":" + std::to_string(iterations) +
         ",\"parallelism\":" + std::to_string(parallelism) + "}";
  return out;
}

std::string KdfParams::params_text() const {
  return alg + "|" + std::to_string(mem_kib) + "|" + std::to_string(iterations) + "|" + std::to_string(parallelism);
}

CryptoResult<KdfParams> KdfParams::from_json(std::string_view json) {
  detail::JsonReader r(json);
  if (!r.valid_utf8()) return detail::unreadable("KdfParams: invalid UTF-8");
  if (!r.begin_object()) return detail::unreadable("KdfParams: expected a JSON object");
  KdfParams p;
  bool seen[4] = {false, false, false, false};
  static constexpr std::string_view kKeys[4] = {"alg", "mem_kib", "iterations", "parallelism"};
  std::string key;
  while (true) {
    const int k = r.next_key(key);
    if (k < 0) return detail::unreadable("KdfParams: invalid JSON at byte " + std::to_string(r.pos()));
    if (k == 0) break;
    int idx = -1;
    for (int i = 0; i < 4; ++i)
      if (key == kKeys[i]) idx = i;
    if (idx < 0) {
      if (!r.skip_value()) return detail::unreadable("KdfParams: invalid JSON at byte " + std::to_string(r.pos()));
      continue;
    }
    if (seen[idx]) return detail::unreadable("KdfParams: duplicate field `" + key + "`");
    seen[idx] = true;
    if (idx == 0) {
      if (!r.read_string(p.alg)) return detail::unreadable("KdfParams: invalid type for `alg`: expected a string");
      continue;
    }
    std::uint64_t v = 0;
    if (!r.read_uint(0xFFFFFFFFu, v))
      return detail::unreadable("KdfParams: invalid type for `" + key + "`: expected an integer 0 to 4294967295");
    const auto u = static_cast<std::uint32_t>(v);
    (idx == 1 ? p.mem_kib : idx == 2 ? p.iterations : p.parallelism) = u;
  }
  for (int i = 0; i < 4; ++i)
    if (!seen[i]) return detail::unreadable("KdfParams: missing field `" + std::string(kKeys[i]) + "`");
  if (!r.at_end()) return detail::unreadable("KdfParams: trailing characters at byte " + std::to_string(r.pos()));
  return p;
}

}  // namespace gorv::crypto
