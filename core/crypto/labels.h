// Domain-separation labels: the HKDF info strings, the first bytes of every
// associated-data layout and of every signed message.
//
// FROZEN. These bytes are mixed into every key derivation, every ciphertext
// and every signature of a vault. Once any vault exists, changing one of them
// makes that vault unreadable (and its signatures unverifiable) on every
// device. Never edit a text or a width here; a new purpose gets a new label.
//
// Each label is "gorv", a format version "v1" and a purpose word, ASCII only.
// The widths are part of the byte layouts that peers and stored files rely
// on, so they are pinned below as well.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace gorv::crypto::labels {

// Account key derivation (HKDF info strings).
inline constexpr std::string_view kMasterPasswordSalt = "gorv-v1-mp-salt";  // 15
inline constexpr std::string_view kSecretKey = "gorv-v1-sk";                // 10
inline constexpr std::string_view kUnlockKey = "gorv-v1-auk";               // 11
inline constexpr std::string_view kRelayAuth = "gorv-v1-server-auth";       // 19

// Associated data owned by the crypto core.
inline constexpr std::string_view kKeysetAad = "gorv-v1-keyset";  // 14
inline constexpr std::string_view kItemAad = "gorv-v1-item";      // 12

// Sealed boxes (HKDF info) and device certificates (signed message).
inline constexpr std::string_view kSealedBox = "gorv-v1-box";      // 11
inline constexpr std::string_view kDeviceCert = "gorv-v1-device";  // 14

// Store layouts: wrapped vault keys, the public-key proof, direct shares and
// share files.
inline constexpr std::string_view kVaultKeyAad = "gorv-v1-vkw";                      // 11
inline constexpr std::string_view kPublicKeyProof = "gorv-v1-pubkey-proof";          // 20
inline constexpr std::string_view kDirectShareAad = "gorv-v1-direct-sealed";         // 21
inline constexpr std::string_view kDirectShareSignature = "gorv-v1-direct-share-sign";  // 25
inline constexpr std::string_view kShareFileAad = "gorv-v1-sharefile";               // 17

namespace detail {
inline constexpr std::array<std::string_view, 13> kAll = {
    kMasterPasswordSalt, kSecretKey,      kUnlockKey,      kRelayAuth,
    kKeysetAad,          kItemAad,        kSealedBox,      kDeviceCert,
    kVaultKeyAad,        kPublicKeyProof, kDirectShareAad, kDirectShareSignature,
    kShareFileAad,
};

constexpr bool all_distinct() {
  for (std::size_t i = 0; i < kAll.size(); ++i)
    for (std::size_t j = i + 1; j < kAll.size(); ++j)
      if (kAll[i] == kAll[j]) return false;
  return true;
}

constexpr bool all_printable_ascii() {
  for (auto label : kAll)
    for (char c : label)
      if (c < 0x21 || c > 0x7E) return false;
  return true;
}
}  // namespace detail

static_assert(kMasterPasswordSalt.size() == 15);
static_assert(kSecretKey.size() == 10);
static_assert(kUnlockKey.size() == 11);
static_assert(kRelayAuth.size() == 19);
static_assert(kKeysetAad.size() == 14);
static_assert(kItemAad.size() == 12);
static_assert(kSealedBox.size() == 11);
static_assert(kDeviceCert.size() == 14);
static_assert(kVaultKeyAad.size() == 11);
static_assert(kPublicKeyProof.size() == 20);
static_assert(kDirectShareAad.size() == 21);
static_assert(kDirectShareSignature.size() == 25);
static_assert(kShareFileAad.size() == 17);
static_assert(detail::all_distinct(), "every label must differ from every other");
static_assert(detail::all_printable_ascii(), "labels are plain ASCII without spaces");

}  // namespace gorv::crypto::labels
