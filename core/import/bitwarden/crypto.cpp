/*
 * Turns a password-protected export into its inner JSON text, held in a wiping buffer. Control
 * starts in decrypt_bitwarden_protected_json: the file's settings are normalised, password and
 * salt become a 32-byte master key, and that key is stretched into one key for AES and one for the
 * MAC. The two keys then open the optional validation string first and the data string after it.
 * Each step needs the result of the one before, and the first failure ends the run with an error
 * text. The functions share no mutable state; everything passes through arguments and return
 * values.
 */
#include "import/bitwarden/crypto.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include "common/base64.h"
#include "common/text.h"

namespace gorv::import::bitwarden {
namespace {

constexpr std::uint32_t kDefaultIterations = 600000;
constexpr std::uint32_t kDefaultArgon2MemoryKib = 65536;
// Argon2 wants at least 8 KiB per lane. This floor stays above that for every accepted lane count:
// 16 lanes need 128 KiB.
constexpr std::uint32_t kMinArgon2MemoryKib = 1024;
constexpr std::uint32_t kDefaultArgon2Lanes = 4;
// One length serves every derived key: it is what AES-256 takes, and it meets the minimum that
// stretch_master_key demands of its input.
constexpr std::size_t kKeyLen = 32;

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// The context holds its own reference to the algorithm, so the fetched handle can be freed right
// away. The result is null when the algorithm can't be fetched or the context can't be allocated,
// and callers must test for that before deriving.
KdfCtx new_kdf_ctx(const char* name) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  if (kdf == nullptr) return nullptr;
  KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  EVP_KDF_free(kdf);
  return ctx;
}

// OpenSSL reads these buffers but its parameter API wants non-const pointers.
void* mut(const void* p) { return const_cast<void*>(p); }

std::string argon2_params_error(std::string_view reason) {
  return "Argon2 参数错误: " + std::string(reason);
}

// Separates settings the library rejects from failures while it runs, such as a failed memory
// allocation, so that derive_argon2id can word the two differently.
bool is_argon2_parameter_code(int code) {
  switch (code) {
    case ARGON2_OUTPUT_PTR_NULL:
    case ARGON2_OUTPUT_TOO_SHORT:
    case ARGON2_OUTPUT_TOO_LONG:
    case ARGON2_PWD_TOO_SHORT:
    case ARGON2_PWD_TOO_LONG:
    case ARGON2_SALT_TOO_SHORT:
    case ARGON2_SALT_TOO_LONG:
    case ARGON2_AD_TOO_SHORT:
    case ARGON2_AD_TOO_LONG:
    case ARGON2_SECRET_TOO_SHORT:
    case ARGON2_SECRET_TOO_LONG:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_THREADS_TOO_FEW:
    case ARGON2_THREADS_TOO_MANY:
    case ARGON2_INCORRECT_PARAMETER:
    case ARGON2_INCORRECT_TYPE:
    case ARGON2_PWD_PTR_MISMATCH:
    case ARGON2_SALT_PTR_MISMATCH:
      return true;
    default:
      return false;
  }
}

BwResult<common::SecureBytes> derive_pbkdf2(std::string_view password, std::string_view salt,
                                            std::uint32_t iterations) {
  // Checked before anything is fetched or allocated, because the running time grows with the
  // count. The lower end is handled in export_kdf_params, which raises 0 to 1.
  if (iterations > kMaxPbkdf2Iterations) {
    return std::unexpected("PBKDF2 参数错误: iteration count " + std::to_string(iterations) +
                           " exceeds the limit of " + std::to_string(kMaxPbkdf2Iterations));
  }
  KdfCtx ctx = new_kdf_ctx("PBKDF2");
  if (!ctx) return std::unexpected(std::string("PBKDF2 派生失败: PBKDF2 is unavailable"));
  // The parameter array stores pointers, not values, so this copy, the flag and the digest name
  // must all stay alive until EVP_KDF_derive returns. The copy also gives the count the 64-bit
  // width that the constructor below takes.
  std::uint64_t iter = iterations;
  // A value of 1 turns off the SP 800-132 lower bounds on salt length and iteration count. With
  // them enforced, an export with a short salt or a low count could not be opened.
  int no_sp800_checks = 1;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mut(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mut(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &no_sp800_checks),
      OSSL_PARAM_construct_end(),
  };
  common::SecureBytes key(kKeyLen);
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
    return std::unexpected(std::string("PBKDF2 派生失败: derivation refused"));
  }
  return key;
}

BwResult<common::SecureBytes> derive_argon2id(std::string_view password, std::string_view salt_text,
                                              const ExportKdfParams& p) {
  // The three upper bounds come first because argon2_ctx would otherwise allocate the requested
  // memory and start working. Values that are too low are left to the library's own validation,
  // whose codes are translated after the call.
  if (p.memory_kib > kMaxArgon2MemoryKib) {
    return std::unexpected(argon2_params_error("memory cost " + std::to_string(p.memory_kib) +
                                               " KiB exceeds the limit of " +
                                               std::to_string(kMaxArgon2MemoryKib) + " KiB"));
  }
  if (p.iterations > kMaxArgon2Passes) {
    return std::unexpected(argon2_params_error("time cost " + std::to_string(p.iterations) +
                                               " exceeds the limit of " + std::to_string(kMaxArgon2Passes)));
  }
  if (p.lanes > kMaxArgon2Lanes) {
    return std::unexpected(argon2_params_error(std::to_string(p.lanes) + " lanes exceed the limit of " +
                                               std::to_string(kMaxArgon2Lanes)));
  }
  // Argon2 gets the SHA-256 digest of the salt text, not the text itself. The salt is therefore 32
  // bytes whatever the export holds, so even a very short text meets the library's minimum length.
  // PBKDF2 uses the same text unhashed.
  std::uint8_t salt[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(salt_text.data()), salt_text.size(), salt);
  // The context wants a non-const password pointer, so the password is copied into a buffer of the
  // secure type instead of casting away const.
  common::SecureBytes pwd(password.begin(), password.end());
  common::SecureBytes key(kKeyLen);
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(key.size());
  // An empty password goes in as a null pointer with length 0, a pair the library accepts; it
  // rejects null only together with a nonzero length.
  ctx.pwd = pwd.empty() ? nullptr : pwd.data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = salt;
  ctx.saltlen = sizeof salt;
  ctx.t_cost = p.iterations;
  ctx.m_cost = p.memory_kib;
  // The lane count is part of the computation and changes the key, so it must match the export.
  // The thread count below affects only how the work is scheduled.
  ctx.lanes = p.lanes;
  ctx.threads = 1;  // lanes are filled on this thread: the core starts no threads
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    const std::string why = argon2_error_message(rc);
    if (is_argon2_parameter_code(rc)) return std::unexpected(argon2_params_error(why));
    return std::unexpected("Argon2id 派生失败: " + why);
  }
  return key;
}

// Expands the key to 32 bytes under the label in `info`. The input goes in as the pseudorandom key
// directly, because expand-only mode skips the extract step. Failure gives nullopt, and the caller
// knows which label to name in its message.
std::optional<common::SecureBytes> hkdf_expand(std::span<const std::uint8_t> prk, std::string_view info) {
  KdfCtx ctx = new_kdf_ctx("HKDF");
  if (!ctx) return std::nullopt;
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mut(prk.data()), prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mut(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  common::SecureBytes out(kKeyLen);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
  return out;
}

}  // namespace

BwResult<ExportKdfParams> export_kdf_params(const BwExportFile& file) {
  ExportKdfParams p;
  // An explicit 0 becomes 1, while a missing value takes the default; the two cases are not the
  // same. Upper limits are not applied here but in the derivation functions.
  p.iterations = file.kdf_iterations ? std::max<std::uint32_t>(*file.kdf_iterations, 1) : kDefaultIterations;
  // A missing type counts as 0, which selects PBKDF2. That branch returns early and leaves memory
  // and lanes at 0, since PBKDF2 reads neither.
  const std::uint32_t type = file.kdf_type.value_or(0);
  if (type == 0) {
    p.algorithm = KdfAlgorithm::Pbkdf2Sha256;
    return p;
  }
  if (type != 1) return std::unexpected("不支持的 Bitwarden KDF 类型 " + std::to_string(type));
  p.algorithm = KdfAlgorithm::Argon2id;
  if (file.kdf_memory) {
    // The file counts in MiB and Argon2 in KiB, so 64 becomes 65536. The product is formed in 64
    // bits because 4194304 * 1024 is 2^32 and would wrap to 0 in 32 bits. Clamped to the 32-bit
    // maximum instead, it stays huge and derive_argon2id refuses it.
    const std::uint64_t kib = static_cast<std::uint64_t>(*file.kdf_memory) * 1024;
    p.memory_kib = static_cast<std::uint32_t>(std::min<std::uint64_t>(kib, 0xFFFFFFFFu));
  } else {
    p.memory_kib = kDefaultArgon2MemoryKib;
  }
  // Applied after the conversion, so a stored 0 ends up at 1024 KiB.
  p.memory_kib = std::max(p.memory_kib, kMinArgon2MemoryKib);
  p.lanes = file.kdf_parallelism ? std::max<std::uint32_t>(*file.kdf_parallelism, 1) : kDefaultArgon2Lanes;
  return p;
}

BwResult<common::SecureBytes> derive_export_master_key(std::string_view password, std::string_view salt,
                                                       const ExportKdfParams& params) {
  if (params.algorithm == KdfAlgorithm::Pbkdf2Sha256) return derive_pbkdf2(password, salt, params.iterations);
  return derive_argon2id(password, salt, params);
}

BwResult<StretchedKeys> stretch_master_key(std::span<const std::uint8_t> master_key) {
  // RFC 5869 wants a pseudorandom key of at least one hash length.
  if (master_key.size() < SHA256_DIGEST_LENGTH) return std::unexpected(std::string("HKDF-Expand PRK 长度无效"));
  // The same master key gives two different keys because the labels differ. Swapping the labels
  // would make every MAC check fail.
  auto enc = hkdf_expand(master_key, "enc");
  if (!enc) return std::unexpected(std::string("HKDF enc 失败"));
  auto mac = hkdf_expand(master_key, "mac");
  if (!mac) return std::unexpected(std::string("HKDF mac 失败"));
  return StretchedKeys{std::move(*enc), std::move(*mac)};
}

BwResult<common::SecureBytes> decrypt_bitwarden_cipherstring(std::string_view cipher_string,
                                                              std::span<const std::uint8_t> enc_key,
                                                              std::span<const std::uint8_t> mac_key) {
  const std::size_t dot = cipher_string.find('.');
  if (dot == std::string_view::npos) return std::unexpected(std::string("无效 Bitwarden CipherString 格式"));
  const std::string_view type = cipher_string.substr(0, dot);
  if (type != "2") {
    return std::unexpected("仅支持 CipherType 2 (AES-256-CBC + HMAC)，收到 `" + std::string(type) + "`");
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = cipher_string.substr(dot + 1);
  // Keeps empty pieces, so the count below is exact: "a|b" gives two pieces and "a|b|c|" gives
  // four, and both are refused. Without a bar, substr takes the whole remainder as the last piece.
  for (;;) {
    const std::size_t bar = rest.find('|');
    pieces.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (pieces.size() != 3) return std::unexpected(std::string("CipherString 缺少 iv|ct|mac 分段"));

  const auto iv = common::b64_decode(pieces[0]);
  if (!iv) return std::unexpected(std::string("invalid base64 in the IV piece"));
  const auto ct = common::b64_decode(pieces[1]);
  if (!ct) return std::unexpected(std::string("invalid base64 in the ciphertext piece"));
  const auto mac = common::b64_decode(pieces[2]);
  if (!mac) return std::unexpected(std::string("invalid base64 in the MAC piece"));

  // Authenticate before the IV or the padding is looked at, so a tampered
  // value tells nothing about why it failed.
  std::vector<std::uint8_t> signed_bytes(*iv);
  // The MAC covers the decoded IV followed directly by the decoded ciphertext, with no separator
  // and without the type prefix.
  signed_bytes.insert(signed_bytes.end(), ct->begin(), ct->end());
  std::uint8_t expected[EVP_MAX_MD_SIZE];
  unsigned int expected_len = 0;
  // The length tests stand before the comparison, so short-circuiting keeps it from reading past a
  // short MAC. CRYPTO_memcmp takes the same time wherever the first difference lies.
  if (HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()), signed_bytes.data(),
           signed_bytes.size(), expected, &expected_len) == nullptr ||
      expected_len != SHA256_DIGEST_LENGTH || mac->size() != SHA256_DIGEST_LENGTH ||
      CRYPTO_memcmp(expected, mac->data(), SHA256_DIGEST_LENGTH) != 0) {
    return std::unexpected(std::string("HMAC-SHA256 验签失败"));
  }
  if (iv->size() != 16) return std::unexpected(std::string("AES-CBC IV 长度非 16 字节"));

  const std::string cbc_failed = "AES-256-CBC PKCS7 解密失败";
  // OpenSSL is given bare pointers for key and IV and reads 32 and 16 bytes from them, so both
  // sizes must be settled before the init call. Padded CBC output is never empty and always fills
  // whole 16-byte blocks.
  if (ct->empty() || ct->size() % 16 != 0 || enc_key.size() != 32) return std::unexpected(cbc_failed);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, enc_key.data(), iv->data()) != 1) {
    return std::unexpected(cbc_failed);
  }
  // The extra block is the headroom OpenSSL documents for decrypt output.
  common::SecureBytes plain(ct->size() + 16);
  int len = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ct->data(), static_cast<int>(ct->size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
    return std::unexpected(cbc_failed);
  }
  // Removing the padding takes off 1 to 16 bytes, so 32 bytes of ciphertext leave 16 to 31 bytes
  // of text.
  plain.resize(static_cast<std::size_t>(len + tail));
  return plain;
}

BwResult<common::SecureString> decrypt_bitwarden_protected_json(const BwExportFile& file,
                                                                 std::string_view password) {
  if (!file.salt) return std::unexpected(std::string("加密 JSON 缺少 salt 字段"));
  auto params = export_kdf_params(file);
  if (!params) return std::unexpected(std::move(params.error()));
  auto master = derive_export_master_key(password, *file.salt, *params);
  if (!master) return std::unexpected(std::move(master.error()));
  auto keys = stretch_master_key(*master);
  // The stretched keys own their bytes, so the master key has no further use. Wiping it before the
  // check covers the failure path too.
  common::wipe_vector(*master);
  if (!keys) return std::unexpected(std::move(keys.error()));

  // When present, this value settles whether the password is right before the data is touched.
  // Without it, a failure on the data can't tell a wrong password from damaged content, hence the
  // broader message there.
  if (file.enc_key_validation) {
    auto check = decrypt_bitwarden_cipherstring(*file.enc_key_validation, keys->enc, keys->mac);
    if (!check) return std::unexpected(std::string("Bitwarden 导出密码错误（校验失败）"));
  }
  if (!file.data) return std::unexpected(std::string("加密 JSON 缺少 data 密文段"));
  auto plain = decrypt_bitwarden_cipherstring(*file.data, keys->enc, keys->mac);
  if (!plain) return std::unexpected(std::string("Bitwarden 导出密码错误或密文损坏"));

  const std::string_view text = common::view(*plain);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    // decode_utf8 moves `i` forward, so the start of the sequence is kept for the message. The
    // message gives only an offset and never quotes decrypted content.
    const std::size_t at = i;
    if (!common::decode_utf8(text, i, cp)) {
      return std::unexpected("解密内容非有效 UTF-8: invalid byte sequence at offset " + std::to_string(at));
    }
  }
  return common::SecureString(text.data(), text.size());
}

}  // namespace gorv::import::bitwarden
