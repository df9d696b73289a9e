// A classical night-sky segmenter. The sky of a night shot is the dark, smooth region that reaches
// the frame's top edge (as the orientation turns it); the stars and the moon inside it belong to
// it, the landscape and lit objects below the skyline do not.
//
// 0. Large frames are classified on a reduced image (the mean of f x f pixels, f a power of two
//    that keeps the shorter side at least kReducedSide); the blocks below are 4 x 4 pixels of it,
//    and only the skyline's band is decided per pixel of the frame.
// 1. Levels (the mean of the middle half of a 4 x 4 block's luma) and robust spreads (from the
//    median absolute deviation) of the blocks; a star inside a block moves neither. The noise
//    grows with the light: its gain over the square root of the level is a low percentile over
//    the blocks, so the tests below follow the shot's noise at every brightness. The noise is
//    measured on the frame's pixels by a high-pass that smooth texture hardly passes, so that a
//    frame of landscape alone does not take its smoothest texture for the noise.
// 2. A block is a sky candidate when its level is not above the darkness threshold, its pixels
//    spread little and its level differs from its neighbours' by no more than the noise allows.
// 3. Candidates connected to the top edge through small steps are sky; regions smaller than a
//    share of the frame are dropped (a few smooth patches of landscape are no sky). The sky then
//    grows into dark, low-spread neighbours one small step at a time (narrow gaps of sky).
// 4. Every region of non-sky that does not reach the bottom edge (stars, the moon) becomes sky.
// 5. Along the skyline each pixel, smoothed over 3 x 3, goes to the nearer of the local sky and
//    ground levels (on a reduced frame: each reduced pixel first, then the frame's pixels only
//    where neighbouring reduced pixels disagree).
#include "sky_seg_night.h"
#include "sky_seg_rows.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kBlock = 4;
// Frames are reduced while the reduced image keeps its shorter side at least this long.
constexpr int kReducedSide = 600;
constexpr uint32_t kHandleMagic = 0x534b5953u; // "SKYS"
constexpr const char* kVersionText = "sky_seg_night 1.0.0 classical";

struct Params {
    float smoothFactor = 3.0f; // allowed neighbour contrast, in noise units of a block level
    float smoothFloor = 2.0f;  // plus this many 8-bit codes
    float minSkyShare = 0.01f; // smallest sky region kept, share of the frame
    float spreadFactor = 3.0f; // largest spread of a sky block's pixels, in noise units
    float stepFactor = 1.0f;   // largest step between neighbouring sky blocks, in allowed contrasts
    int bandBlocks = 1;        // blocks on each side of the skyline decided per pixel
};

struct Handle {
    uint32_t magic;
    Params params;
};

bool parseFloat(const char* text, float lo, float hi, float* out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !(v >= lo && v <= hi)) {
        return false;
    }
    *out = static_cast<float>(v);
    return true;
}

// Reads "name value" lines into `params`; false for an unreadable file, an unknown name or a
// value out of range.
bool readParams(const char* path, Params* params)
{
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    char line[256];
    bool ok = true;
    while (ok && std::fgets(line, sizeof(line), f) != nullptr) {
        if (char* hash = std::strchr(line, '#')) {
            *hash = '\0';
        }
        char name[64];
        char value[64];
        const int n = std::sscanf(line, "%63s %63s", name, value);
        if (n <= 0) {
            continue;
        }
        float v = 0.0f;
        if (n != 2) {
            ok = false;
        } else if (std::strcmp(name, "smooth_factor") == 0) {
            ok = parseFloat(value, 0.0f, 100.0f, &params->smoothFactor);
        } else if (std::strcmp(name, "smooth_floor") == 0) {
            ok = parseFloat(value, 0.0f, 255.0f, &params->smoothFloor);
        } else if (std::strcmp(name, "spread_factor") == 0) {
            ok = parseFloat(value, 0.0f, 100.0f, &params->spreadFactor);
        } else if (std::strcmp(name, "step_factor") == 0) {
            ok = parseFloat(value, 0.0f, 100.0f, &params->stepFactor);
        } else if (std::strcmp(name, "min_sky_share") == 0) {
            ok = parseFloat(value, 0.0f, 1.0f, &params->minSkyShare);
        } else if (std::strcmp(name, "band_blocks") == 0) {
            ok = parseFloat(value, 0.0f, 8.0f, &v) && v == std::floor(v);
            params->bandBlocks = static_cast<int>(v);
        } else {
            ok = false;
        }
    }
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Which block-grid edges are the top (where the sky is) and the bottom for an orientation.
struct Edges {
    int quarter;
    int bw;
    int bh;
    bool top(int bx, int by) const
    {
        switch (quarter) {
        case 1: return bx == bw - 1;
        case 2: return by == bh - 1;
        case 3: return bx == 0;
        default: return by == 0;
        }
    }
    bool bottom(int bx, int by) const
    {
        switch (quarter) {
        case 1: return bx == 0;
        case 2: return by == 0;
        case 3: return bx == bw - 1;
        default: return by == bh - 1;
        }
    }
};

// Reduction factor of a frame: the largest power of two f with min(width, height) / f >= kReducedSide
// (1 for small frames).
int reductionOf(int width, int height)
{
    int f = 1;
    while (std::min(width, height) / (2 * f) >= kReducedSide && f < 16) {
        f *= 2;
    }
    return f;
}

// The mean of every f x f cell of the luma (rw = width / f by rh = height / f cells; the last
// width % f columns and height % f rows are left out), exact in single precision for f <= 16.
void reduceLuma(const uint8_t* luma, int stride, int width, int height, int f, std::vector<float>& out)
{
    const int rw = width / f;
    const int rh = height / f;
    out.assign(static_cast<size_t>(rw) * rh, 0.0f);
    std::vector<uint32_t> cells(rw);
    const float scale = 1.0f / static_cast<float>(f * f);
    const auto cellRow = pickSkySegCellSumsRow().get();
    for (int ry = 0; ry < rh; ++ry) {
        cellRow(luma + static_cast<size_t>(ry) * f * stride, stride, f, rw, cells.data());
        float* dst = out.data() + static_cast<size_t>(ry) * rw;
        for (int rx = 0; rx < rw; ++rx) {
            dst[rx] = static_cast<float>(cells[rx]) * scale;
        }
    }
}

// Compare-exchange pairs (i < j) of Batcher's odd-even merge sort of N values (N a power of two).
struct SortPair {
    uint8_t i;
    uint8_t j;
};
template <int N, int Pairs>
constexpr std::array<SortPair, Pairs> makeSortNetwork()
{
    std::array<SortPair, Pairs> pairs{};
    int n = 0;
    for (int p = 1; p < N; p *= 2) {
        for (int k = p; k >= 1; k /= 2) {
            for (int j = k % p; j + k < N; j += 2 * k) {
                for (int i = 0; i < k && i + j + k < N; ++i) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        pairs[n++] = {static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k)};
                    }
                }
            }
        }
    }
    // A wrong pair count fails the constant evaluation (out of range, or pairs left empty).
    return n == Pairs ? pairs : std::array<SortPair, Pairs>{};
}
constexpr auto kSortNetwork16 = makeSortNetwork<16, 63>();
constexpr auto kSortNetwork8 = makeSortNetwork<8, 19>();
static_assert(kSortNetwork16[62].j != 0 && kSortNetwork8[18].j != 0, "complete networks");

// Sorts entry k of every column (row k of `lanes`, n columns of stride n) increasingly.
template <size_t Pairs>
void sortLanes(const std::array<SortPair, Pairs>& network, float* lanes, size_t n)
{
    for (const auto& [i, j] : network) {
        float* a = lanes + static_cast<size_t>(i) * n;
        float* b = lanes + static_cast<size_t>(j) * n;
        for (size_t x = 0; x < n; ++x) {
            const float lo = std::min(a[x], b[x]);
            const float hi = std::max(a[x], b[x]);
            a[x] = lo;
            b[x] = hi;
        }
    }
}

class Segmenter {
public:
    // `levels` is the reduced luma (rw x rh, factor f); `luma` the frame itself.
    Segmenter(const Params& params, const float* levels, int rw, int rh, int f, const uint8_t* luma, int stride,
              int width, int height, int orientation, float threshold)
        : p_(params), lv_(levels), rw_(rw), f_(f), y_(luma), stride_(stride), w_(width), h_(height),
          bw_(rw / kBlock), bh_(rh / kBlock)
    {
        rh_ = rh;
        const int o = ((orientation % 360) + 360) % 360;
        edges_ = {o % 90 == 0 ? o / 90 : 0, bw_, bh_};
        dark_ = (threshold > 0.0f && threshold < 256.0f) ? threshold : 127.0f;
    }

    // Writes 0 (sky) or 255 into the mask.
    void run(uint8_t* mask, int maskStride)
    {
        const size_t n = static_cast<size_t>(bw_) * bh_;
        mean_.assign(n, 0.0f);
        std::vector<float> spread(n, 0.0f);
        blockStatistics(spread);
        // The shot's noise grows with the light (shot noise): noise = gain x sqrt(level). The
        // gain is a low percentile of noise / sqrt(level) over the blocks, the noise measured on
        // the frame's own pixels by a 2 x 2 high-pass that smooth texture hardly passes, so a
        // frame of smooth landscape does not pass its texture for noise. A reduced pixel holds
        // the mean of f x f pixels: its noise is the frame's over f.
        // Blocks without any noise (flat black, or luma that a curve left on coarse steps) say
        // nothing about it and are left out.
        std::vector<float> noise(n, 0.0f);
        pixelNoise(noise);
        std::vector<float> sorted;
        sorted.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (noise[i] > 0.0f) {
                sorted.push_back(noise[i] / std::sqrt(std::max(mean_[i], 1.0f)));
            }
        }
        float gain = 0.0f;
        if (!sorted.empty()) {
            const size_t k = sorted.size() / 10;
            std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
            gain = sorted[k] / static_cast<float>(f_);
        }
        std::vector<uint8_t> candidate(n, 0);
        allowed_.assign(n, 0.0f);
        spreadLimit_.assign(n, 0.0f);
        std::vector<float> contrasts(n, 0.0f);
        neighbourContrasts(contrasts);
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = index(bx, by);
                const float noise = gain * std::sqrt(std::max(mean_[i], 1.0f));
                allowed_[i] = p_.smoothFactor * noise / kBlock + p_.smoothFloor;
                spreadLimit_[i] = p_.spreadFactor * noise + p_.smoothFloor;
                candidate[i] = mean_[i] <= dark_ && spread[i] <= spreadLimit_[i] && contrasts[i] <= allowed_[i];
            }
        }
        label_.assign(n, 0);
        growFromTop(candidate);
        growAlongSky(spread);
        fillEnclosed();
        writeMask(mask, maskStride);
    }

private:
    size_t index(int bx, int by) const { return static_cast<size_t>(by) * bw_ + bx; }

    // Level (mean of the middle half) and robust spread (1.4826 x the median absolute deviation)
    // of each block, so that a star inside a block moves neither.
    // Blocks of one block row are handled side by side: sample k of every block in lane row k,
    // sorted across k by a sorting network, so each compare-exchange is one loop over the
    // blocks that the compiler can vectorise (min and max select exact values).
    void blockStatistics(std::vector<float>& spread)
    {
        constexpr int kCount = kBlock * kBlock;
        const size_t bw = static_cast<size_t>(bw_);
        std::vector<float> lanes(kCount * bw);
        std::vector<float> med(bw);
        auto lane = [&](int k) { return lanes.data() + k * bw; };
        for (int by = 0; by < bh_; ++by) {
            for (int y = 0; y < kBlock; ++y) {
                const float* row = lv_ + static_cast<size_t>(by * kBlock + y) * rw_;
                for (int x = 0; x < kBlock; ++x) {
                    float* dst = lane(y * kBlock + x);
                    for (size_t bx = 0; bx < bw; ++bx) {
                        dst[bx] = row[bx * kBlock + x];
                    }
                }
            }
            sortLanes(kSortNetwork16, lanes.data(), bw);
            float* meanRow = mean_.data() + static_cast<size_t>(by) * bw;
            for (size_t bx = 0; bx < bw; ++bx) {
                med[bx] = 0.5f * (lane(kCount / 2 - 1)[bx] + lane(kCount / 2)[bx]);
                // The mean of the middle half: as robust as the median to a star, but it moves
                // smoothly where a curve has left the luma on coarse steps.
                float middle = 0.0f;
                for (int i = kCount / 4; i < kCount - kCount / 4; ++i) {
                    middle += lane(i)[bx];
                }
                meanRow[bx] = middle / (kCount / 2);
            }
            for (int k = 0; k < kCount; ++k) {
                float* v = lane(k);
                for (size_t bx = 0; bx < bw; ++bx) {
                    v[bx] = std::fabs(v[bx] - med[bx]);
                }
            }
            sortLanes(kSortNetwork16, lanes.data(), bw);
            float* spreadRow = spread.data() + static_cast<size_t>(by) * bw;
            for (size_t bx = 0; bx < bw; ++bx) {
                spreadRow[bx] = 1.4826f * (0.5f * (lane(kCount / 2 - 1)[bx] + lane(kCount / 2)[bx]));
            }
        }
    }

    // Pixel noise of each block from its pixels: h = a - b - c + d over the corners a, b / c, d
    // of a 2 x 2 cell of samples two pixels apart, which cancels a Bayer mosaic's colour
    // pattern and smooth gradients. Each 4 x 4 group gives four such cells, each pixel once.
    // For white noise of deviation s, h has deviation 2 s and mean |h| = 2 s sqrt(2 / pi).
    void pixelNoise(std::vector<float>& noise) const
    {
        const int side = kBlock * f_;
        std::vector<uint32_t> sums(bw_);
        const float perCell = 1.0f / (2.0f * 0.7978846f * static_cast<float>(side * side / 4));
        const auto blockRow = pickSkySegNoiseBlockRow().get();
        for (int by = 0; by < bh_; ++by) {
            blockRow(y_ + static_cast<size_t>(by) * side * stride_, stride_, side, bw_, sums.data());
            for (int bx = 0; bx < bw_; ++bx) {
                noise[index(bx, by)] = static_cast<float>(sums[bx]) * perCell;
            }
        }
    }

    // Median of n values (mean of the two middle ones for even n); reorders them.
    static float median(float* v, int n)
    {
        for (int i = 1; i < n; ++i) {
            const float t = v[i];
            int j = i;
            for (; j > 0 && v[j - 1] > t; --j) {
                v[j] = v[j - 1];
            }
            v[j] = t;
        }
        return (n & 1) ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
    }

    // contrast() of every block; the blocks with all eight neighbours side by side, as in
    // blockStatistics.
    void neighbourContrasts(std::vector<float>& out) const
    {
        for (int by = 0; by < bh_; ++by) {
            const bool interiorRow = by > 0 && by < bh_ - 1 && bw_ > 2;
            for (int bx = 0; bx < bw_; ++bx) {
                if (!interiorRow || bx == 0 || bx == bw_ - 1) {
                    out[index(bx, by)] = contrast(bx, by);
                }
            }
            if (!interiorRow) {
                continue;
            }
            const size_t n = static_cast<size_t>(bw_ - 2);
            std::vector<float> lanes(8 * n);
            int k = 0;
            const float* centre = mean_.data() + index(1, by);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) {
                        continue;
                    }
                    const float* other = mean_.data() + index(1 + dx, by + dy);
                    float* d = lanes.data() + static_cast<size_t>(k++) * n;
                    for (size_t x = 0; x < n; ++x) {
                        d[x] = std::fabs(other[x] - centre[x]);
                    }
                }
            }
            sortLanes(kSortNetwork8, lanes.data(), n);
            float* dst = out.data() + index(1, by);
            for (size_t x = 0; x < n; ++x) {
                dst[x] = 0.5f * (lanes[3 * n + x] + lanes[4 * n + x]);
            }
        }
    }

    // Median absolute difference of a block's level to its neighbours' levels.
    float contrast(int bx, int by) const
    {
        const float m = mean_[index(bx, by)];
        float d[8];
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = bx + dx;
                const int y = by + dy;
                if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= bw_ || y >= bh_) {
                    continue;
                }
                d[count++] = std::fabs(mean_[index(x, y)] - m);
            }
        }
        return count > 0 ? median(d, count) : 0.0f;
    }

    // 4-connected region of blocks with flag `want` in `flags`, from (bx, by); marks `seen`.
    // With `steps`, a region only crosses from a block to its neighbour when their levels
    // differ by no more than the larger of the two blocks' allowed contrasts: the skyline's
    // edge stops it even where dark, smooth ground lies behind it.
    void region(const std::vector<uint8_t>& flags, uint8_t want, int bx, int by, std::vector<uint8_t>& seen,
                std::vector<int>& out, bool steps) const
    {
        out.clear();
        out.push_back(static_cast<int>(index(bx, by)));
        seen[index(bx, by)] = 1;
        spread4(out, [&](int i, size_t j) {
            if (seen[j] || flags[j] != want) {
                return false;
            }
            if (steps && std::fabs(mean_[j] - mean_[i]) > p_.stepFactor * std::max(allowed_[i], allowed_[j])) {
                return false;
            }
            seen[j] = 1;
            return true;
        });
    }

    // Breadth-first walk from the blocks already in `queue`: each in-frame 4-neighbour j of a
    // queued block i joins the queue when `take(i, j)` accepts (and marks) it.
    template <typename Take>
    void spread4(std::vector<int>& queue, Take take) const
    {
        for (size_t head = 0; head < queue.size(); ++head) {
            const int i = queue[head];
            const int x = i % bw_;
            const int y = i / bw_;
            const int nx[4] = {x - 1, x + 1, x, x};
            const int ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= bw_ || ny[k] >= bh_) {
                    continue;
                }
                const size_t j = index(nx[k], ny[k]);
                if (take(i, j)) {
                    queue.push_back(static_cast<int>(j));
                }
            }
        }
    }

    void growFromTop(const std::vector<uint8_t>& candidate)
    {
        std::vector<uint8_t> seen(candidate.size(), 0);
        std::vector<int> blocks;
        const double minBlocks = p_.minSkyShare * static_cast<double>(candidate.size());
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = index(bx, by);
                if (!edges_.top(bx, by) || !candidate[i] || seen[i]) {
                    continue;
                }
                region(candidate, 1, bx, by, seen, blocks, true);
                if (static_cast<double>(blocks.size()) >= minBlocks) {
                    for (int b : blocks) {
                        label_[b] = 1;
                    }
                }
            }
        }
    }

    // Narrow sky between trees and buildings fails the contrast test, which sees the ground
    // around it: sky grows into dark blocks of low spread one small step at a time.
    void growAlongSky(const std::vector<float>& spread)
    {
        std::vector<int> queue;
        for (size_t i = 0; i < label_.size(); ++i) {
            if (label_[i] != 0) {
                queue.push_back(static_cast<int>(i));
            }
        }
        // Each grown block keeps the level of the sky block its chain started from: small steps
        // that drift away from it (noisy ground below the skyline) stop there.
        std::vector<float> origin(label_.size(), 0.0f);
        for (int i : queue) {
            origin[i] = mean_[i];
        }
        const float drift = 2.0f;
        spread4(queue, [&](int i, size_t j) {
            if (label_[j] != 0 || mean_[j] > dark_ || spread[j] > spreadLimit_[j] ||
                std::fabs(mean_[j] - mean_[i]) > p_.stepFactor * allowed_[j] ||
                std::fabs(mean_[j] - origin[i]) > drift * p_.stepFactor * allowed_[j]) {
                return false;
            }
            label_[j] = 1;
            origin[j] = origin[i];
            return true;
        });
    }

    // Non-sky that the bottom edge cannot reach lies inside the sky.
    void fillEnclosed()
    {
        std::vector<uint8_t> seen(label_.size(), 0);
        std::vector<int> blocks;
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = index(bx, by);
                if (edges_.bottom(bx, by) && label_[i] == 0 && !seen[i]) {
                    region(label_, 0, bx, by, seen, blocks, false);
                }
            }
        }
        bool anySky = false;
        for (size_t i = 0; i < label_.size(); ++i) {
            anySky = anySky || label_[i] != 0;
        }
        if (!anySky) {
            return; // nothing encloses anything
        }
        for (size_t i = 0; i < label_.size(); ++i) {
            if (label_[i] == 0 && !seen[i]) {
                label_[i] = 1;
            }
        }
    }

    bool nearOtherLabel(int bx, int by) const
    {
        const uint8_t own = label_[index(bx, by)];
        for (int dy = -p_.bandBlocks; dy <= p_.bandBlocks; ++dy) {
            for (int dx = -p_.bandBlocks; dx <= p_.bandBlocks; ++dx) {
                const int x = bx + dx;
                const int y = by + dy;
                if (x >= 0 && y >= 0 && x < bw_ && y < bh_ && label_[index(x, y)] != own) {
                    return true;
                }
            }
        }
        return false;
    }

    // Blocks away from the skyline's band fill their pixels with one value; in the band each
    // pixel, smoothed over 3 x 3, goes to the nearer of the local sky and ground levels. Pixel
    // (x, y) of the frame belongs to block (x / B, y / B), B = 4 f, the last block row and
    // column taking the rest of the frame.
    void writeMask(uint8_t* mask, int maskStride)
    {
        const size_t n = label_.size();
        std::vector<uint8_t> band(n, 0);
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                band[index(bx, by)] = p_.bandBlocks > 0 && nearOtherLabel(bx, by);
            }
        }
        // The levels come from the blocks around the band; a reduced frame's band blocks are
        // larger, and its textured ground needs more of them for a steady level.
        const int reach = p_.bandBlocks + 2 * f_;
        // Per block: 0 sky, 255 ground, 1 decided per pixel, with its two levels.
        std::vector<uint8_t> fill(n, 0);
        std::vector<float> groundOf(n, 0.0f);
        std::vector<float> skyOf(n, 0.0f);
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = index(bx, by);
                const bool sky = label_[i] != 0;
                float levels[2] = {0.0f, 0.0f};
                int counts[2] = {0, 0};
                if (band[i]) {
                    for (int y = std::max(0, by - reach); y <= std::min(bh_ - 1, by + reach); ++y) {
                        for (int x = std::max(0, bx - reach); x <= std::min(bw_ - 1, bx + reach); ++x) {
                            const size_t j = index(x, y);
                            if (!band[j]) {
                                levels[label_[j]] += mean_[j];
                                counts[label_[j]] += 1;
                            }
                        }
                    }
                }
                const bool perPixel = band[i] && counts[0] > 0 && counts[1] > 0;
                fill[i] = perPixel ? 1 : (sky ? 0 : 255);
                groundOf[i] = perPixel ? levels[0] / counts[0] : 0.0f;
                skyOf[i] = perPixel ? levels[1] / counts[1] : 0.0f;
            }
        }
        if (f_ > 1) {
            writeReducedMask(mask, maskStride, fill, groundOf, skyOf);
            return;
        }
        const int side = kBlock * f_;
        std::vector<int> columns(w_);
        for (int y = 0; y < h_; ++y) {
            const int by = std::min(y / side, bh_ - 1);
            uint8_t* out = mask + static_cast<size_t>(y) * maskStride;
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = index(bx, by);
                const int x0 = bx * side;
                if (fill[i] != 1) {
                    // One fill for the run of blocks of the same value.
                    int last = bx;
                    while (last + 1 < bw_ && fill[i + (last + 1 - bx)] == fill[i]) {
                        ++last;
                    }
                    const int end = last == bw_ - 1 ? w_ : (last + 1) * side;
                    std::memset(out + x0, fill[i], static_cast<size_t>(end - x0));
                    bx = last;
                    continue;
                }
                const int x1 = bx == bw_ - 1 ? w_ : x0 + side;
                const bool sky = label_[i] != 0;
                // Column sums of the three rows around y (clamped at the frame's edges).
                const uint8_t* rows[3] = {y_ + static_cast<size_t>(std::max(y - 1, 0)) * stride_,
                                          y_ + static_cast<size_t>(y) * stride_,
                                          y_ + static_cast<size_t>(std::min(y + 1, h_ - 1)) * stride_};
                const int c0 = std::max(x0 - 1, 0);
                const int c1 = std::min(x1 + 1, w_);
                for (int x = c0; x < c1; ++x) {
                    columns[x] = rows[0][x] + rows[1][x] + rows[2][x];
                }
                for (int x = x0; x < x1; ++x) {
                    const int sum = columns[std::max(x - 1, 0)] + columns[x] + columns[std::min(x + 1, w_ - 1)];
                    const float v = sum / 9.0f;
                    const bool nearerSky = std::fabs(v - skyOf[i]) <= std::fabs(v - groundOf[i]);
                    const bool s = v > dark_ ? sky : nearerSky;
                    out[x] = s ? 0 : 255;
                }
            }
        }
    }

    // writeMask of a reduced frame: the band is decided per reduced pixel first (smoothed over
    // 3 x 3 of them, far less noisy than the frame's pixels); only reduced pixels whose 3 x 3
    // neighbourhood disagrees are decided per pixel of the frame.
    void writeReducedMask(uint8_t* mask, int maskStride, const std::vector<uint8_t>& fill,
                          const std::vector<float>& groundOf, const std::vector<float>& skyOf)
    {
        const size_t cells = static_cast<size_t>(rw_) * rh_;
        std::vector<uint8_t> decided(cells);
        auto blockOfCell = [&](int cx, int cy) {
            return index(std::min(cx / kBlock, bw_ - 1), std::min(cy / kBlock, bh_ - 1));
        };
        auto decide = [&](size_t i, float v) {
            const bool nearerSky = std::fabs(v - skyOf[i]) <= std::fabs(v - groundOf[i]);
            const bool s = v > dark_ ? label_[i] != 0 : nearerSky;
            return static_cast<uint8_t>(s ? 0 : 255);
        };
        for (int cy = 0; cy < rh_; ++cy) {
            const size_t rowBlocks = index(0, std::min(cy / kBlock, bh_ - 1));
            const float* lvRow = lv_ + static_cast<size_t>(cy) * rw_;
            uint8_t* dst = decided.data() + static_cast<size_t>(cy) * rw_;
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = rowBlocks + bx;
                const int c0 = bx * kBlock;
                const int c1 = bx == bw_ - 1 ? rw_ : c0 + kBlock;
                for (int cx = c0; cx < c1; ++cx) {
                    dst[cx] = fill[i] == 1 ? decide(i, lvRow[cx]) : fill[i];
                }
            }
        }
        // 1 where a reduced pixel and its eight neighbours agree.
        std::vector<uint8_t> uniform(cells);
        const auto agree = pickSkySegUniformRow().get();
        for (int cy = 0; cy < rh_; ++cy) {
            agree(decided.data() + static_cast<size_t>(std::max(cy - 1, 0)) * rw_,
                  decided.data() + static_cast<size_t>(cy) * rw_,
                  decided.data() + static_cast<size_t>(std::min(cy + 1, rh_ - 1)) * rw_,
                  uniform.data() + static_cast<size_t>(cy) * rw_, rw_);
        }
        // Per reduced row: runs of agreeing reduced pixels of one value (filled), and the
        // reduced pixels decided per pixel of the frame, for each of the frame's rows they cover.
        struct Run {
            int x0;
            int x1;
            int value; // 0 or 255; -1 decided per pixel
            size_t block;
        };
        std::vector<Run> runs;
        // Neighbouring runs of one fill value, or decided per pixel in one block, join.
        auto push = [&](const Run& run) {
            if (!runs.empty() && runs.back().x1 == run.x0 && runs.back().value == run.value &&
                (run.value >= 0 || runs.back().block == run.block)) {
                runs.back().x1 = run.x1;
            } else {
                runs.push_back(run);
            }
        };
        std::vector<int> columns(w_);
        for (int cy = 0; cy < rh_; ++cy) {
            const uint8_t* dRow = decided.data() + static_cast<size_t>(cy) * rw_;
            const uint8_t* uRow = uniform.data() + static_cast<size_t>(cy) * rw_;
            runs.clear();
            for (int cx = 0; cx < rw_; ++cx) {
                const int x0 = cx * f_;
                if (uRow[cx]) {
                    int last = cx;
                    while (last + 1 < rw_ && uRow[last + 1] && dRow[last + 1] == dRow[cx]) {
                        ++last;
                    }
                    push({x0, last == rw_ - 1 ? w_ : (last + 1) * f_, dRow[cx], 0});
                    cx = last;
                    continue;
                }
                const size_t i = blockOfCell(cx, cy);
                const int x1 = cx == rw_ - 1 ? w_ : x0 + f_;
                push({x0, x1, fill[i] == 1 ? -1 : dRow[cx], i});
            }
            const int y1 = cy == rh_ - 1 ? h_ : (cy + 1) * f_;
            for (int y = cy * f_; y < y1; ++y) {
                uint8_t* out = mask + static_cast<size_t>(y) * maskStride;
                for (const Run& run : runs) {
                    if (run.value >= 0) {
                        std::memset(out + run.x0, run.value, static_cast<size_t>(run.x1 - run.x0));
                        continue;
                    }
                    // Column sums of the three rows around y (clamped at the frame's edges).
                    const uint8_t* rows[3] = {y_ + static_cast<size_t>(std::max(y - 1, 0)) * stride_,
                                              y_ + static_cast<size_t>(y) * stride_,
                                              y_ + static_cast<size_t>(std::min(y + 1, h_ - 1)) * stride_};
                    const int c0 = std::max(run.x0 - 1, 0);
                    const int c1 = std::min(run.x1 + 1, w_);
                    for (int x = c0; x < c1; ++x) {
                        columns[x] = rows[0][x] + rows[1][x] + rows[2][x];
                    }
                    for (int x = run.x0; x < run.x1; ++x) {
                        const int sum = columns[std::max(x - 1, 0)] + columns[x] + columns[std::min(x + 1, w_ - 1)];
                        out[x] = decide(run.block, sum / 9.0f);
                    }
                }
            }
        }
    }

    Params p_;
    const float* lv_;
    int rw_;
    int rh_;
    int f_;
    const uint8_t* y_;
    int stride_;
    int w_;
    int h_;
    int bw_;
    int bh_;
    Edges edges_{};
    float dark_ = 127.0f;
    std::vector<float> mean_;
    std::vector<float> allowed_;
    std::vector<float> spreadLimit_;
    std::vector<uint8_t> label_;
};

} // namespace

extern "C" SkySegVersion sky_seg_night_version(void)
{
    SkySegVersion v{};
    v.major = 1;
    v.minor = 0;
    v.patch = 0;
    v.build = 0;
    v.versionText = kVersionText;
    return v;
}

extern "C" void* sky_seg_night_init(const SkySegConfig* config)
{
    if (config == nullptr) {
        return nullptr;
    }
    Params params;
    if (config->modelPath != nullptr && !readParams(config->modelPath, &params)) {
        return nullptr;
    }
    Handle* h = new (std::nothrow) Handle{kHandleMagic, params};
    return h;
}

extern "C" int sky_seg_night_process(void* handle, const ZImage* input, const SkySegSettings* settings,
                                     SkySegOutput* output)
{
    const Handle* h = static_cast<const Handle*>(handle);
    if (h == nullptr || h->magic != kHandleMagic) {
        return SKY_SEG_NIGHT_ERR_HANDLE;
    }
    if (input == nullptr || settings == nullptr || output == nullptr) {
        return SKY_SEG_NIGHT_ERR_ARGUMENT;
    }
    const ZImage& mask = output->mask;
    if ((input->dataType != ZIMAGE_FMT_NV21 && input->dataType != ZIMAGE_FMT_NV12) || input->data[0] == nullptr ||
        mask.data[0] == nullptr) {
        return SKY_SEG_NIGHT_ERR_ARGUMENT;
    }
    if (input->width < kBlock || input->height < kBlock || input->width % kBlock != 0 ||
        input->height % kBlock != 0 || mask.width != input->width || mask.height != input->height) {
        return SKY_SEG_NIGHT_ERR_SIZE;
    }
    if (input->stride[0] < input->width || mask.stride[0] < mask.width) {
        return SKY_SEG_NIGHT_ERR_ARGUMENT;
    }
    try {
        const uint8_t* luma = static_cast<const uint8_t*>(input->data[0]);
        const int f = reductionOf(input->width, input->height);
        std::vector<float> levels;
        reduceLuma(luma, input->stride[0], input->width, input->height, f, levels);
        Segmenter seg(h->params, levels.data(), input->width / f, input->height / f, f, luma, input->stride[0],
                      input->width, input->height, settings->orientation, settings->threshold);
        seg.run(static_cast<uint8_t*>(mask.data[0]), mask.stride[0]);
    } catch (const std::bad_alloc&) {
        return SKY_SEG_NIGHT_ERR_MEMORY;
    }
    return SKY_SEG_NIGHT_OK;
}

extern "C" int sky_seg_night_uninit(void* handle)
{
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || h->magic != kHandleMagic) {
        return SKY_SEG_NIGHT_ERR_HANDLE;
    }
    h->magic = 0;
    delete h;
    return SKY_SEG_NIGHT_OK;
}
