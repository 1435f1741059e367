// QR codes read from pictures: an image file or image bytes (PNG, JPEG or
// WebP) in, the texts of every QR code found out. Error texts are shown to the
// user as they stand. Nothing here touches a vault: the command runs it
// without the handle's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gorv::ffi {

using QrDecodeResult = std::expected<std::vector<std::string>, std::string>;

// Reads at most this much of a file; a larger one is refused.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{64} << 20;

QrDecodeResult decode_qr_from_file(const std::string& path);
QrDecodeResult decode_qr_from_bytes(std::span<const std::uint8_t> bytes);

namespace qr_detail {

// The detector tries every triple of finder patterns it finds, so its time
// grows with the cube of their number: a picture tiled with them would keep
// it busy for minutes. No pass runs it on a picture that shows more candidate
// patterns than this (real pictures show three per code).
inline constexpr std::size_t kMaxFinderCandidates = 256;

// Local-average threshold: 0 for black, 255 for white. The detector is handed
// exactly these pixels, so the candidates counted below are the ones it sees.
std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> grey, int width, int height);

// Places in a binarized picture that could be a finder pattern's centre: a
// dark core between light and dark bands, roughly 1:1:3:1:1 across and down,
// each place counted once. Counts more loosely than the detector accepts, and
// stops counting past `limit`.
std::size_t count_finder_candidates(std::span<const std::uint8_t> binary, int width, int height, std::size_t limit);

}  // namespace qr_detail

}  // namespace gorv::ffi
