#include "qelBase/qel_pyramid.h"

#include "threading/worker_pool.h"

namespace {

// Reflect-101: index -k reads k, index n - 1 + k reads n - 1 - k.
inline int mirror(int i, int n)
{
    return i < 0 ? -i : (i > n - 1 ? 2 * (n - 1) - i : i);
}

inline const int16_t* rowAt(const int16_t* base, ptrdiff_t stride, int row)
{
    return base + row * stride;
}

inline int16_t* rowAt(int16_t* base, ptrdiff_t stride, int row)
{
    return base + row * stride;
}

bool holdsRow(const ZImage* image)
{
    return image->data[0] != nullptr && image->stride[0] >= 2LL * image->width;
}

QelPyrPlanes planesOf(const ZImage* src, ZImage* dst)
{
    return QelPyrPlanes{static_cast<const int16_t*>(src->data[0]), src->stride[0] / 2, src->width, src->height,
                        static_cast<int16_t*>(dst->data[0]),       dst->stride[0] / 2, dst->width, dst->height};
}

} // namespace

void qelPyrDownRow(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3, const int16_t* r4,
                   int16_t* dst, int srcW, int dstW)
{
    auto V = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(r0[c]) + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c];
    };
    // The vertical sums are shared: output x reuses three of the five of output x - 1.
    int32_t v0 = V(-2);
    int32_t v1 = V(-1);
    int32_t v2 = V(0);
    for (int x = 0; x < dstW; ++x) {
        const int c = 2 * x;
        const int32_t v3 = V(c + 1);
        const int32_t v4 = V(c + 2);
        dst[x] = static_cast<int16_t>((v0 + 4 * v1 + 6 * v2 + 4 * v3 + v4) >> 8);
        v0 = v2;
        v1 = v3;
        v2 = v4;
    }
}

void qelPyrDownRows3(const int16_t* src, ptrdiff_t srcStride, int16_t* dst, ptrdiff_t dstStride, int srcW, int dstW)
{
    const int16_t* r[7];
    for (int i = 0; i < 7; ++i) {
        r[i] = rowAt(src, srcStride, i);
    }
    qelPyrDownRow(r[0], r[1], r[2], r[3], r[4], dst, srcW, dstW);
    qelPyrDownRow(r[2], r[3], r[4], r[5], r[6], dst + dstStride, srcW, dstW);
    qelPyrDownRow(r[4], r[5], r[6], rowAt(src, srcStride, 7), rowAt(src, srcStride, 8), dst + 2 * dstStride, srcW,
                  dstW);
}

void qelPyrDownRowsN(const int16_t* src, ptrdiff_t srcStride, int16_t* dst, ptrdiff_t dstStride, int srcW, int dstW,
                     int n)
{
    for (int i = 0; i < n; ++i) {
        const int16_t* s = rowAt(src, srcStride, 2 * i);
        qelPyrDownRow(s, s + srcStride, s + 2 * srcStride, s + 3 * srcStride, s + 4 * srcStride,
                      rowAt(dst, dstStride, i), srcW, dstW);
    }
}

void qelPyrUpRowPair(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                     int srcW, int dstW)
{
    auto P = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(rm1[c]) + 6 * r0[c] + rp1[c];
    };
    auto Q = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(r0[c]) + rp1[c];
    };
    for (int j = 0; j < srcW; ++j) {
        const int32_t p0 = P(j - 1), p1 = P(j), p2 = P(j + 1);
        const int32_t q0 = Q(j - 1), q1 = Q(j), q2 = Q(j + 1);
        dEven[2 * j] = static_cast<int16_t>((p0 + 6 * p1 + p2) >> 6);
        dOdd[2 * j] = static_cast<int16_t>((6 * q1 + q0 + q2) >> 4);
        if (2 * j + 1 < dstW) {
            dEven[2 * j + 1] = static_cast<int16_t>((p1 + p2) >> 4);
            dOdd[2 * j + 1] = static_cast<int16_t>((q1 + q2) >> 2);
        }
    }
}

void qelPyrUpLastRow(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW, int dstW)
{
    auto P = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(rm1[c]) + 6 * r0[c] + rp1[c];
    };
    for (int j = 0; j < srcW; ++j) {
        const int32_t p0 = P(j - 1), p1 = P(j), p2 = P(j + 1);
        dEven[2 * j] = static_cast<int16_t>((p0 + 6 * p1 + p2) >> 6);
        if (2 * j + 1 < dstW) {
            dEven[2 * j + 1] = static_cast<int16_t>((p1 + p2) >> 4);
        }
    }
}

void qelPyrUpRowPairsN(const int16_t* src, ptrdiff_t srcStride, int16_t* dst, ptrdiff_t dstStride, int srcW, int dstW,
                       int n)
{
    for (int i = 0; i < n; ++i) {
        const int16_t* s = rowAt(src, srcStride, i);
        int16_t* d = rowAt(dst, dstStride, 2 * i);
        qelPyrUpRowPair(s, s + srcStride, s + 2 * srcStride, d, d + dstStride, srcW, dstW);
    }
}

void qelPyrDownRowsTask(size_t /*worker*/, void* arg, size_t start, size_t count)
{
    const auto* p = static_cast<const QelPyrPlanes*>(arg);
    const int y = 1 + static_cast<int>(start);
    const int16_t* s = rowAt(p->src, p->srcStride, 2 * y - 2);
    int16_t* d = rowAt(p->dst, p->dstStride, y);
    if (count == 3) {
        qelPyrDownRows3(s, p->srcStride, d, p->dstStride, p->srcW, p->dstW);
    } else {
        qelPyrDownRowsN(s, p->srcStride, d, p->dstStride, p->srcW, p->dstW, static_cast<int>(count));
    }
}

void qelPyrUpRowsTask(size_t /*worker*/, void* arg, size_t start, size_t count)
{
    const auto* p = static_cast<const QelPyrPlanes*>(arg);
    const int k = 1 + static_cast<int>(start);
    qelPyrUpRowPairsN(rowAt(p->src, p->srcStride, k - 1), p->srcStride, rowAt(p->dst, p->dstStride, 2 * k),
                      p->dstStride, p->srcW, p->dstW, static_cast<int>(count));
}

void qelPyrDownS16Planes(const QelPyrPlanes* p)
{
    const int h = p->srcH;
    const int H = p->dstH;
    auto srcRow = [&](int k) { return rowAt(p->src, p->srcStride, mirror(k, h)); };
    qelPyrDownRow(srcRow(-2), srcRow(-1), srcRow(0), srcRow(1), srcRow(2), p->dst, p->srcW, p->dstW);
    if (H > 2) {
        sharedPoolRunTiled(sharedWorkerPool(), qelPyrDownRowsTask, const_cast<QelPyrPlanes*>(p),
                           static_cast<size_t>(H - 2), 3);
    }
    const int c = 2 * (H - 1);
    qelPyrDownRow(srcRow(c - 2), srcRow(c - 1), srcRow(c), srcRow(c + 1), srcRow(c + 2),
                  rowAt(p->dst, p->dstStride, H - 1), p->srcW, p->dstW);
}

void qelPyrUpS16Planes(const QelPyrPlanes* p)
{
    const int h = p->srcH;
    auto srcRow = [&](int k) { return rowAt(p->src, p->srcStride, mirror(k, h)); };
    qelPyrUpRowPair(srcRow(1), srcRow(0), srcRow(1), p->dst, rowAt(p->dst, p->dstStride, 1), p->srcW, p->dstW);
    if (h > 2) {
        sharedPoolRunTiled(sharedWorkerPool(), qelPyrUpRowsTask, const_cast<QelPyrPlanes*>(p),
                           static_cast<size_t>(h - 2), 3);
    }
    int16_t* even = rowAt(p->dst, p->dstStride, 2 * h - 2);
    if (p->dstH == 2 * h) {
        qelPyrUpRowPair(srcRow(h - 2), srcRow(h - 1), srcRow(h), even, even + p->dstStride, p->srcW, p->dstW);
    } else {
        qelPyrUpLastRow(srcRow(h - 2), srcRow(h - 1), srcRow(h), even, p->srcW, p->dstW);
    }
}

void qelPyrDownS16(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || dst->dataType != ZIMAGE_FMT_S16) {
        return;
    }
    const long long w = src->width, h = src->height, W = dst->width, H = dst->height;
    if ((2 * W != w && 2 * W != w + 1) || (2 * H != h && 2 * H != h + 1)) {
        return;
    }
    if (w < 3 || h < 3 || !holdsRow(src) || !holdsRow(dst)) {
        return;
    }
    const QelPyrPlanes planes = planesOf(src, dst);
    qelPyrDownS16Planes(&planes);
}

void qelPyrUpS16(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || dst->dataType != ZIMAGE_FMT_S16) {
        return;
    }
    const long long w = src->width, h = src->height, W = dst->width, H = dst->height;
    if ((W != 2 * w && W != 2 * w - 1) || (H != 2 * h && H != 2 * h - 1)) {
        return;
    }
    if (w < 2 || h < 2 || !holdsRow(src) || !holdsRow(dst)) {
        return;
    }
    const QelPyrPlanes planes = planesOf(src, dst);
    qelPyrUpS16Planes(&planes);
}
