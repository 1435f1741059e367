// Image bytes into the QR decoder: format sniffing, PNG/JPEG/WebP decoding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ffi/qr_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = gorv::ffi::decode_qr_from_bytes(std::span<const std::uint8_t>(data, size));
  (void)r;
  return 0;
}
