// QR decoding of pictures the app really sends: a full-HD photo-like
// screenshot with one code in it, and a small 640×480 code picture. Both go
// through the file path, as the screen-selection import does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ffi/qr_decode.h"
#include "tests/support/qr_images.h"

namespace {

const std::string kUri =
    "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Example&period=30";

std::string write_temp(const std::vector<std::uint8_t>& bytes, const char* name) {
  const auto path = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path.string();
}

void run(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto r = gorv::ffi::decode_qr_from_file(path);
    if (!r || r->size() != 1 || (*r)[0] != kUri) {
      state.SkipWithError("code not found");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_DecodeQr_Photo1920x1080(benchmark::State& state) {
  auto canvas = gorv::testing::Canvas::photo_like(1920, 1080);
  gorv::testing::draw_qr(canvas, kUri, 1180, 380, 360, 8.0);
  const std::string path = write_temp(gorv::testing::encode_png(canvas), "gorv-bench-photo");
  run(state, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_DecodeQr_Photo1920x1080)->Unit(benchmark::kMillisecond);

void BM_DecodeQr_Code640x480(benchmark::State& state) {
  auto canvas = gorv::testing::Canvas::white(640, 480);
  gorv::testing::draw_qr(canvas, kUri, 140, 60, 360);
  const std::string path = write_temp(gorv::testing::encode_png(canvas), "gorv-bench-code");
  run(state, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_DecodeQr_Code640x480)->Unit(benchmark::kMillisecond);

// Pictures built to make the detector try every triple of finder patterns:
// a grid of the 7x7-module corner squares, one module apart. Unbounded, the
// 800x800 one took minutes. Each must answer (a code or none) within the
// target. One named benchmark per picture: the table reads one figure each.
void decode_finder_tiles(benchmark::State& state, int size, int module) {
  const auto png = gorv::testing::encode_png(gorv::testing::finder_tiles(size, size, module, 1, 0));
  for (auto _ : state) {
    auto r = gorv::ffi::decode_qr_from_bytes(png);
    benchmark::DoNotOptimize(r);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
void BM_DecodeQr_FinderTiles200Px1(benchmark::State& s) { decode_finder_tiles(s, 200, 1); }
void BM_DecodeQr_FinderTiles800Px3(benchmark::State& s) { decode_finder_tiles(s, 800, 3); }
void BM_DecodeQr_FinderTiles1600Px3(benchmark::State& s) { decode_finder_tiles(s, 1600, 3); }
void BM_DecodeQr_FinderTiles2400Px1(benchmark::State& s) { decode_finder_tiles(s, 2400, 1); }
BENCHMARK(BM_DecodeQr_FinderTiles200Px1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQr_FinderTiles800Px3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQr_FinderTiles1600Px3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQr_FinderTiles2400Px1)->Unit(benchmark::kMillisecond);

}  // namespace
