// The domain-separation labels, byte for byte. The layout tests build their
// expected bytes from the same constants, so only literals written out here
// notice when a label is edited, even to another text of the same width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "crypto/labels.h"

namespace labels = gorv::crypto::labels;
using namespace std::string_view_literals;

namespace {

struct Pinned {
  const char* name;
  std::string_view label;
  std::string_view bytes;
};

constexpr Pinned kPinned[] = {
    {"kMasterPasswordSalt", labels::kMasterPasswordSalt, "gorv-v1-mp-salt"sv},
    {"kSecretKey", labels::kSecretKey, "gorv-v1-sk"sv},
    {"kUnlockKey", labels::kUnlockKey, "gorv-v1-auk"sv},
    {"kRelayAuth", labels::kRelayAuth, "gorv-v1-server-auth"sv},
    {"kKeysetAad", labels::kKeysetAad, "gorv-v1-keyset"sv},
    {"kItemAad", labels::kItemAad, "gorv-v1-item"sv},
    {"kSealedBox", labels::kSealedBox, "gorv-v1-box"sv},
    {"kDeviceCert", labels::kDeviceCert, "gorv-v1-device"sv},
    {"kVaultKeyAad", labels::kVaultKeyAad, "gorv-v1-vkw"sv},
    {"kPublicKeyProof", labels::kPublicKeyProof, "gorv-v1-pubkey-proof"sv},
    {"kDirectShareAad", labels::kDirectShareAad, "gorv-v1-direct-sealed"sv},
    {"kDirectShareSignature", labels::kDirectShareSignature, "gorv-v1-direct-share-sign"sv},
    {"kShareFileAad", labels::kShareFileAad, "gorv-v1-sharefile"sv},
};

}  // namespace

TEST(Labels, EachLabelKeepsItsBytes) {
  for (const Pinned& p : kPinned) EXPECT_EQ(p.label, p.bytes) << p.name;
}

// A label added later must be pinned above as well, the day it is added.
TEST(Labels, EveryLabelIsPinned) {
  for (std::string_view label : labels::detail::kAll) {
    const bool pinned =
        std::any_of(std::begin(kPinned), std::end(kPinned), [&](const Pinned& p) { return p.label == label; });
    EXPECT_TRUE(pinned) << label;
  }
}
