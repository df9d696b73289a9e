// A classical night-sky segmenter. The sky of a night shot is the dark, smooth region that reaches
// the frame's top edge (as the orientation turns it); the stars and the moon inside it belong to
// it, the landscape and lit objects below the skyline do not.
//
// 1. Levels (the mean of the middle half of a 4 x 4 block's luma) and robust spreads (from the
//    median absolute deviation) of the blocks; a star inside a block moves neither. The noise
//    grows with the light: its gain over the square root of the level is a low percentile over
//    the blocks, so the tests below follow the shot's noise at every brightness.
// 2. A block is a sky candidate when its level is not above the darkness threshold, its pixels
//    spread little and its level differs from its neighbours' by no more than the noise allows.
// 3. Candidates connected to the top edge through small steps are sky; regions smaller than a
//    share of the frame are dropped (a few smooth patches of landscape are no sky). The sky then
//    grows into dark, low-spread neighbours one small step at a time (narrow gaps of sky).
// 4. Every region of non-sky that does not reach the bottom edge (stars, the moon) becomes sky.
// 5. Along the skyline each pixel, smoothed over 3 x 3, goes to the nearer of the local sky and
//    ground levels.
#include "sky_seg_night.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kBlock = 4;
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

class Segmenter {
public:
    Segmenter(const Params& params, const uint8_t* luma, int stride, int width, int height, int orientation,
              float threshold)
        : p_(params), y_(luma), stride_(stride), w_(width), h_(height), bw_(width / kBlock), bh_(height / kBlock)
    {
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
        // The shot's noise grows with the light (shot noise): spread = gain x sqrt(level). The
        // gain is a low percentile of spread / sqrt(level) over the blocks, which the smooth sky
        // dominates; blocks across an edge or on texture spread far more.
        // Blocks without any spread (flat black, or luma that a curve left on coarse steps) say
        // nothing about the noise and are left out.
        std::vector<float> sorted;
        sorted.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (spread[i] > 0.0f) {
                sorted.push_back(spread[i] / std::sqrt(std::max(mean_[i], 1.0f)));
            }
        }
        float gain = 0.0f;
        if (!sorted.empty()) {
            const size_t k = sorted.size() / 10;
            std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
            gain = sorted[k];
        }
        std::vector<uint8_t> candidate(n, 0);
        allowed_.assign(n, 0.0f);
        spreadLimit_.assign(n, 0.0f);
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                const size_t i = index(bx, by);
                const float noise = gain * std::sqrt(std::max(mean_[i], 1.0f));
                allowed_[i] = p_.smoothFactor * noise / kBlock + p_.smoothFloor;
                spreadLimit_[i] = p_.spreadFactor * noise + p_.smoothFloor;
                candidate[i] = mean_[i] <= dark_ && spread[i] <= spreadLimit_[i] && contrast(bx, by) <= allowed_[i];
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
    void blockStatistics(std::vector<float>& spread)
    {
        constexpr int kCount = kBlock * kBlock;
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                float v[kCount];
                for (int y = 0; y < kBlock; ++y) {
                    const uint8_t* row = y_ + static_cast<size_t>(by * kBlock + y) * stride_ + bx * kBlock;
                    for (int x = 0; x < kBlock; ++x) {
                        v[y * kBlock + x] = row[x];
                    }
                }
                const float med = median(v, kCount); // sorts v
                // The mean of the middle half: as robust as the median to a star, but it moves
                // smoothly where a curve has left the luma on coarse steps.
                float middle = 0.0f;
                for (int i = kCount / 4; i < kCount - kCount / 4; ++i) {
                    middle += v[i];
                }
                for (float& d : v) {
                    d = std::fabs(d - med);
                }
                mean_[index(bx, by)] = middle / (kCount / 2);
                spread[index(bx, by)] = 1.4826f * median(v, kCount);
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
        spread4(queue, [&](int i, size_t j) {
            if (label_[j] != 0 || mean_[j] > dark_ || spread[j] > spreadLimit_[j] ||
                std::fabs(mean_[j] - mean_[i]) > p_.stepFactor * allowed_[j]) {
                return false;
            }
            label_[j] = 1;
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

    float smoothedPixel(int x, int y) const
    {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            const int yy = std::clamp(y + dy, 0, h_ - 1);
            for (int dx = -1; dx <= 1; ++dx) {
                sum += y_[static_cast<size_t>(yy) * stride_ + std::clamp(x + dx, 0, w_ - 1)];
            }
        }
        return sum / 9.0f;
    }

    void writeMask(uint8_t* mask, int maskStride)
    {
        const size_t n = label_.size();
        std::vector<uint8_t> band(n, 0);
        for (int by = 0; by < bh_; ++by) {
            for (int bx = 0; bx < bw_; ++bx) {
                band[index(bx, by)] = p_.bandBlocks > 0 && nearOtherLabel(bx, by);
            }
        }
        const int reach = p_.bandBlocks + 2;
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
                const float ground = perPixel ? levels[0] / counts[0] : 0.0f;
                const float skyLevel = perPixel ? levels[1] / counts[1] : 0.0f;
                for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
                    uint8_t* out = mask + static_cast<size_t>(y) * maskStride;
                    for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                        bool s = sky;
                        if (perPixel) {
                            const float v = smoothedPixel(x, y);
                            const bool nearerSky = std::fabs(v - skyLevel) <= std::fabs(v - ground);
                            s = v > dark_ ? sky : nearerSky;
                        }
                        out[x] = s ? 0 : 255;
                    }
                }
            }
        }
    }

    Params p_;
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
        Segmenter seg(h->params, static_cast<const uint8_t*>(input->data[0]), input->stride[0], input->width,
                      input->height, settings->orientation, settings->threshold);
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
