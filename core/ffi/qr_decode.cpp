#include "ffi/qr_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <ZXing/ReadBarcode.h>

#include "common/text.h"
#include "ffi/image_decode.h"

namespace gorv::ffi {

namespace qr_detail {

std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> grey, int width, int height) {
  // Each 8x8 block gets a black point: its mean when it holds contrast, else
  // a value that keeps a flat block the colour of its neighbours. A pixel is
  // black when it is no lighter than the mean black point of the 5x5 blocks
  // around its own.
  constexpr int kBlock = 8;
  constexpr int kMinContrast = 24;
  const int bw = (width + kBlock - 1) / kBlock, bh = (height + kBlock - 1) / kBlock;
  std::vector<int> black(static_cast<std::size_t>(bw) * bh);
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const int x1 = std::min(width, (bx + 1) * kBlock), y1 = std::min(height, (by + 1) * kBlock);
      int lo = 255, hi = 0, sum = 0, n = 0;
      for (int y = by * kBlock; y < y1; ++y) {
        const std::uint8_t* row = &grey[static_cast<std::size_t>(y) * width];
        for (int x = bx * kBlock; x < x1; ++x) {
          lo = std::min<int>(lo, row[x]);
          hi = std::max<int>(hi, row[x]);
          sum += row[x];
          ++n;
        }
      }
      int point = sum / n;
      if (hi - lo <= kMinContrast) {
        point = lo / 2;
        if (bx > 0 && by > 0) {
          const std::size_t i = static_cast<std::size_t>(by) * bw + bx;
          const int around = (black[i - bw] + 2 * black[i - 1] + black[i - bw - 1]) / 4;
          if (lo < around) point = around;
        }
      }
      black[static_cast<std::size_t>(by) * bw + bx] = point;
    }
  }
  // Sums over the block grid, for the 5x5 means.
  std::vector<std::int64_t> sums(static_cast<std::size_t>(bw + 1) * (bh + 1));
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx)
      sums[static_cast<std::size_t>(by + 1) * (bw + 1) + bx + 1] =
          black[static_cast<std::size_t>(by) * bw + bx] + sums[static_cast<std::size_t>(by) * (bw + 1) + bx + 1] +
          sums[static_cast<std::size_t>(by + 1) * (bw + 1) + bx] - sums[static_cast<std::size_t>(by) * (bw + 1) + bx];
  std::vector<std::uint8_t> out(grey.size());
  for (int by = 0; by < bh; ++by) {
    const int ya = std::max(0, by - 2), yb = std::min(bh - 1, by + 2);
    for (int bx = 0; bx < bw; ++bx) {
      const int xa = std::max(0, bx - 2), xb = std::min(bw - 1, bx + 2);
      const auto at = [&](int x, int y) { return sums[static_cast<std::size_t>(y) * (bw + 1) + x]; };
      const std::int64_t total = at(xb + 1, yb + 1) - at(xa, yb + 1) - at(xb + 1, ya) + at(xa, ya);
      const int threshold = static_cast<int>(total / ((xb - xa + 1) * (yb - ya + 1)));
      const int x1 = std::min(width, (bx + 1) * kBlock), y1 = std::min(height, (by + 1) * kBlock);
      for (int y = by * kBlock; y < y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        for (int x = bx * kBlock; x < x1; ++x) out[row + x] = grey[row + x] <= threshold ? 0 : 255;
      }
    }
  }
  return out;
}

namespace {

// The detector's own test of five runs against 1:1:3:1:1: each within half a
// module and half a pixel of its share (three quarters of a module when
// relaxed), in whole numbers: |r - share * total / 7| <= k * total / 7 + 1/2,
// times 28.
// Asked of every run of every row: kept inline, the core checked first.
[[gnu::always_inline]] inline bool finder_like(const int (&runs)[5], bool relaxed = false) {
  const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  if (total < 7) return false;
  const int slack = (relaxed ? 3 : 2) * total + 14;
  if (std::abs(28 * runs[2] - 12 * total) > slack) return false;
  for (int i : {0, 1, 3, 4})
    if (std::abs(28 * runs[i] - 4 * total) > slack) return false;
  return true;
}

// Counts what the detector's finder search would accept, by the tests it
// applies before it settles on a centre: a row of five runs, then the same
// proportions down, across again and along both diagonals through the
// centre, each within the reach the detector allows. It skips the detector's
// later checks and looks at every row, not every third, so it never counts
// fewer.
class CandidateCounter {
 public:
  CandidateCounter(std::span<const std::uint8_t> binary, int width, int height)
      : bin_(binary), width_(width), height_(height) {}

  std::size_t count(std::size_t limit) {
    std::vector<int> starts;
    for (int y = 0; y < height_; ++y) {
      run_starts(y, starts);
      // Runs alternate in colour; a core is a black run with two runs on
      // either side. Run i spans starts[i] to starts[i + 1].
      const std::size_t runs = starts.size() - 1;
      const auto run = [&](std::size_t i) { return starts[i + 1] - starts[i]; };
      const std::size_t first_black = black(0, y) ? 0 : 1;
      for (std::size_t i = first_black + 2; i + 2 < runs; i += 2) {
        const int across[5] = {run(i - 2), run(i - 1), run(i), run(i + 1), run(i + 2)};
        if (!finder_like(across)) continue;
        const int total = starts[i + 3] - starts[i - 2];
        // Light space before the pattern, half a module less a pixel.
        if (i >= 3 && 14 * run(i - 3) < total - 14) continue;
        int x = starts[i] + run(i) / 2, cy = y;
        const int range = total * 3 / 2;
        if (!located(x, cy, range)) continue;
        if (seen(x, cy, total)) continue;
        if (!ringed(x, cy, range)) continue;
        found_.push_back({x, cy, std::max(2, total / 8)});
        if (found_.size() > limit) return found_.size();
      }
    }
    return found_.size();
  }

 private:
  struct Candidate {
    int x, y, reach;
  };

  bool black(int x, int y) const { return bin_[static_cast<std::size_t>(y) * width_ + x] == 0; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Where each run of row y starts, then the row's width. Written without a
  // branch per pixel: in a noisy picture the runs are short and a branch
  // would miss every other pixel.
  void run_starts(int y, std::vector<int>& starts) const {
    starts.resize(static_cast<std::size_t>(width_) + 1);
    const std::uint8_t* row = &bin_[static_cast<std::size_t>(y) * width_];
    int* out = starts.data();
    std::size_t n = 1;
    out[0] = 0;
    for (int x = 1; x < width_; ++x) {
      out[n] = x;
      n += row[x] != row[x - 1];
    }
    out[n++] = width_;
    starts.resize(n);
  }

  // Steps from (x, y) by (dx, dy) until the colour changes: the number of
  // steps, 0 when `range` runs out first. The step past the picture's edge
  // ends a run too.
  int steps_to_edge(int& x, int& y, int dx, int dy, int range) const {
    int to_border = std::numeric_limits<int>::max();
    if (dx != 0) to_border = dx > 0 ? width_ - 1 - x : x;
    if (dy != 0) to_border = std::min(to_border, dy > 0 ? height_ - 1 - y : y);
    const std::ptrdiff_t stride = dx + static_cast<std::ptrdiff_t>(dy) * width_;
    const std::uint8_t* p = &bin_[static_cast<std::size_t>(y) * width_ + x];
    const std::uint8_t colour = *p;
    const int most = std::min(range, to_border);
    int n = 1;
    while (n <= most && p[n * stride] == colour) ++n;
    if (n > most) {
      if (to_border >= range) return 0;
      n = to_border + 1;
    }
    x += n * dx;
    y += n * dy;
    return n;
  }

  // Five runs through (x, y) in direction (dx, dy), both ways, within
  // `range` pixels in all: their total, or 0 when they do not have the
  // proportions. With `recentre` (x, y) moves to the middle of the core.
  int symmetric(int& x, int& y, int dx, int dy, int range, bool relaxed, bool recentre) const {
    int fx = x, fy = y, bx = x, by = y;
    const int forward = steps_to_edge(fx, fy, dx, dy, range);
    if (forward == 0) return 0;
    const int backward = steps_to_edge(bx, by, -dx, -dy, range);
    if (backward == 0) return 0;
    int runs[5] = {};
    runs[2] = forward + backward - 1;
    range -= runs[2];
    // Past the picture's edge a run counts one pixel, as in the detector.
    for (int k = 1; k <= 2; ++k) {
      if ((runs[2 + k] = inside(fx, fy) ? steps_to_edge(fx, fy, dx, dy, range) : 1) == 0) return 0;
      range -= runs[2 + k];
      if ((runs[2 - k] = inside(bx, by) ? steps_to_edge(bx, by, -dx, -dy, range) : 1) == 0) return 0;
      range -= runs[2 - k];
    }
    if (!finder_like(runs, relaxed)) return 0;
    if (recentre) {
      const int shift = runs[2] / 2 - (backward - 1);
      x += shift * dx;
      y += shift * dy;
    }
    return runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  }

  // Down, across, then both diagonals, as the detector checks a candidate
  // before it refines its centre; (x, y) ends on the centre it would use.
  bool located(int& x, int& y, int range) const {
    int lo = width_ + height_, hi = 0;
    for (const auto& [dx, dy] : {std::pair{0, 1}, std::pair{1, 0}}) {
      const int spread = symmetric(x, y, dx, dy, range, false, true);
      if (spread == 0) return false;
      lo = std::min(lo, spread);
      hi = std::max(hi, spread);
    }
    for (const auto& [dx, dy] : {std::pair{1, 1}, std::pair{1, -1}}) {
      int px = x, py = y;
      const int spread = symmetric(px, py, dx, dy, range * 2, true, false);
      if (spread == 0) return false;
      lo = std::min(lo, spread);
      hi = std::max(hi, spread);
    }
    return hi <= 5 * lo;
  }

  // A place counted already: the rows of one core all land on its centre.
  // Places refused by the ring test are remembered too, so that the rows of
  // one core do not repeat it.
  bool seen(int x, int y, int size) {
    const int reach = std::max(2, size / 8);
    for (const auto& c : found_) {
      const int r = std::min(c.reach, reach);
      if (std::abs(c.x - x) <= r && std::abs(c.y - y) <= r) return true;
    }
    return !refused_.insert(static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width_) + x).second;
  }

  // The detector then walks the edge below the centre all the way round and
  // keeps the place only when that walk stays within `range` of it and has
  // passed the centre on all eight sides. Such a walk can exist only when
  // the centre's dark region (its pixels joined at sides or corners) lies
  // within that reach, or the light region the walk starts in (joined at
  // sides) does and reaches round the centre.
  bool ringed(int x, int y, int range) {
    int sx = x, sy = y;
    if (steps_to_edge(sx, sy, 0, 1, range) == 0 || !inside(sx, sy)) return false;
    return bounded(x, y, true, range, x, y) || bounded(sx, sy, false, range, x, y);
  }

  // Whether the region of (x, y)'s colour around it stays within `range` of
  // (cx, cy): dark pixels join at corners as well, light ones at sides only.
  bool bounded(int x, int y, bool dark, int range, int cx, int cy) {
    const int side = 2 * range + 1;
    mark_.assign(static_cast<std::size_t>(side) * side, 0);
    stack_.clear();
    unsigned sides = 0;
    auto visit = [&](int px, int py) {
      const int dx = px - cx, dy = py - cy;
      if (std::abs(dx) > range || std::abs(dy) > range) return false;
      if (!inside(px, py) || black(px, py) != dark) return true;
      std::uint8_t& m = mark_[static_cast<std::size_t>(dy + range) * side + (dx + range)];
      if (m == 0) {
        m = 1;
        stack_.push_back({px, py});
        // The side of the centre this pixel lies on, as the detector rounds it.
        const int reach = std::max(std::abs(dx), std::abs(dy));
        if (reach > 0) {
          const long ux = std::lround(static_cast<double>(dx) / reach), uy = std::lround(static_cast<double>(dy) / reach);
          sides |= 1u << (4 + ux + 3 * uy);
        }
      }
      return true;
    };
    visit(x, y);
    while (!stack_.empty()) {
      const auto [px, py] = stack_.back();
      stack_.pop_back();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!dark && dx != 0 && dy != 0)) continue;
          if (!visit(px + dx, py + dy)) return false;
        }
    }
    return dark || sides == 0b111101111u;
  }

  std::span<const std::uint8_t> bin_;
  int width_, height_;
  std::vector<Candidate> found_;
  std::unordered_set<std::uint64_t> refused_;
  std::vector<std::uint8_t> mark_;
  std::vector<std::pair<int, int>> stack_;
};

}  // namespace

std::size_t count_finder_candidates(std::span<const std::uint8_t> binary, int width, int height, std::size_t limit) {
  return CandidateCounter(binary, width, height).count(limit);
}

}  // namespace qr_detail

namespace {

// A picture larger than this is also searched at a third of its size (and a
// ninth...), which finds big codes whose modules are blurred or noisy.
constexpr int kPyramidThreshold = 500;
constexpr int kPyramidFactor = 3;

GreyImage shrink(const GreyImage& src) {
  GreyImage out;
  out.width = src.width / kPyramidFactor;
  out.height = src.height / kPyramidFactor;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sum = 0;
      for (int dy = 0; dy < kPyramidFactor; ++dy) {
        const std::uint8_t* row =
            &src.pixels[static_cast<std::size_t>(y * kPyramidFactor + dy) * src.width + x * kPyramidFactor];
        for (int dx = 0; dx < kPyramidFactor; ++dx) sum += row[dx];
      }
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          static_cast<std::uint8_t>(sum / (kPyramidFactor * kPyramidFactor));
    }
  }
  return out;
}

struct Found {
  ZXing::Quadrilateral<ZXing::PointI> where;  // in the full picture
  std::string text;
};

// One pass over one size of the picture. Codes already found at a larger
// size are not taken twice.
void detect(const GreyImage& image, double scale, std::vector<Found>& found) {
  const auto binary = qr_detail::binarize(image.pixels, image.width, image.height);
  if (qr_detail::count_finder_candidates(binary, image.width, image.height, qr_detail::kMaxFinderCandidates) >
      qr_detail::kMaxFinderCandidates)
    return;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode)
      .setTryHarder(true)
      .setTryRotate(false)  // finder patterns show a code at any angle
      .setTryDownscale(false)
      .setBinarizer(ZXing::Binarizer::BoolCast)  // the pixels above, unchanged
      .setMaxNumberOfSymbols(255);
  const ZXing::ImageView view(binary.data(), image.width, image.height, ZXing::ImageFormat::Lum);
  for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    ZXing::Quadrilateral<ZXing::PointI> where;
    for (int i = 0; i < 4; ++i) {
      const auto p = result.position()[i];
      where[i] = ZXing::PointI(static_cast<int>(std::lround(p.x * scale)), static_cast<int>(std::lround(p.y * scale)));
    }
    const auto centre = ZXing::Center(where);
    const bool seen = std::any_of(found.begin(), found.end(), [&](const Found& f) {
      return ZXing::IsInside(centre, f.where) || ZXing::IsInside(ZXing::Center(f.where), where);
    });
    if (!seen && found.size() < 255) found.push_back({where, result.text()});
  }
}

}  // namespace

QrDecodeResult decode_qr_from_bytes(std::span<const std::uint8_t> bytes) {
  auto image = decode_grey_image(bytes);
  if (!image) return std::unexpected("无法解码图片格式: " + image.error());
  if (image->width <= 0 || image->height <= 0) return std::unexpected("图片尺寸无效");

  std::vector<Found> found;
  detect(*image, 1.0, found);
  GreyImage level;
  const GreyImage* current = &*image;
  double scale = 1.0;
  while (std::max(current->width, current->height) > kPyramidThreshold &&
         std::min(current->width, current->height) >= 21 * kPyramidFactor) {
    level = shrink(*current);
    current = &level;
    scale *= kPyramidFactor;
    detect(level, scale, found);
  }

  std::vector<std::string> codes;
  for (const auto& f : found) {
    const std::string_view trimmed = common::trim(f.text);
    if (!trimmed.empty()) codes.emplace_back(trimmed);
  }
  if (codes.empty()) return std::unexpected("未在图片中识别到有效二维码");
  return codes;
}

QrDecodeResult decode_qr_from_file(const std::string& path) {
  auto fail = [](const std::string& why) { return QrDecodeResult(std::unexpect, "读取图片文件失败: " + why); };
  auto fail_errno = [&](int err) { return fail(std::generic_category().message(err)); };
  // A NUL inside the text would silently name a different, shorter path.
  if (path.find('\0') != std::string::npos) return fail_errno(EINVAL);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail_errno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  // A device or a pipe may never end, or never answer.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const std::string too_large = "file larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes) return fail(too_large);

  // The size may change while it is read; never more than the limit.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > kMaxImageFileBytes) return fail(too_large);
      bytes.resize(std::min(kMaxImageFileBytes + 1, std::max<std::size_t>(bytes.size() * 2, 1 << 16)));
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxImageFileBytes) return fail(too_large);
  bytes.resize(have);
  return decode_qr_from_bytes(bytes);
}

}  // namespace gorv::ffi
