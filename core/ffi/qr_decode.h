// QR codes read from pictures: an image file or image bytes (PNG, JPEG or
// WebP) in, the texts of every QR code found out. Error texts are shown to the
// user as they stand.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gorv::ffi {

using QrDecodeResult = std::expected<std::vector<std::string>, std::string>;

QrDecodeResult decode_qr_from_file(const std::string& path);
QrDecodeResult decode_qr_from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace gorv::ffi
