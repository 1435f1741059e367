// The item payload byte reader: decrypted items and received shares pass
// through it, so any bytes must give a payload or an error, and a payload
// must survive a write and a second read unchanged. Its direct way into the
// records must take nothing the document tree refuses, and read what it
// takes as the tree does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/records.h"
#include "records/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto p = gorv::records::ItemPayload::from_bytes(bytes);
  gorv::records::ItemPayload direct;
  if (gorv::records::schema::read_direct(bytes, direct)) {
    auto tree = gorv::records::schema::read_bytes<gorv::records::ItemPayload>(bytes);
    if (!tree || !(*tree == direct)) std::abort();
  }
  if (!p) return 0;
  const auto written = p->to_bytes();
  auto again = gorv::records::ItemPayload::from_bytes(gorv::common::view(written));
  if (!again) std::abort();
  if (gorv::common::view(again->to_bytes()) != gorv::common::view(written)) std::abort();
  return 0;
}
