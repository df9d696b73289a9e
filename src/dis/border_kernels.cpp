// The refinement's exported matrix utilities: copy with a border, one element from a scalar,
// and the Sobel and Scharr derivative kernels.
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zorp_dis.h"
#include "qelLog/qel_log.h"
#include "qelBase/qel_math.h"

namespace {

// copyMakeBorder accepts a mode by comparing it with the first and last values, so they must stay
// contiguous.
enum BorderMode { kConstant = 0, kRepeat = 1, kMirror = 2, kWrap = 3, kMirror101 = 4 };

// Source index of p for a row or column of n >= 1 elements; p inside [0, n) maps to itself.
long long borderIndex(long long p, long long n, int mode)
{
    if (p >= 0 && p < n) {
        return p;
    }
    switch (mode) {
    case kRepeat:
        return p < 0 ? 0 : n - 1;
    case kMirror:
    case kMirror101: {
        // With one element the kMirror101 period would be 0 and the remainder below would divide
        // by zero.
        if (n == 1) {
            return 0;
        }
        // The mirror repeats with period 2n (edge repeated) or 2n - 2 (edge not repeated).
        const long long m = mode == kMirror101 ? 1 : 0;
        const long long period = 2 * n - 2 * m;
        long long q = p % period;
        // The remainder takes the sign of p, so a negative one is moved up into [0, period).
        if (q < 0) {
            q += period;
        }
        // For n = 4 and p = -1, kMirror has period 8, q = 7 and gives 0; kMirror101 has period 6,
        // q = 5 and gives 1.
        return q < n ? q : period - 1 - q + m;
    }
    case kWrap: {
        long long q = p;
        if (q < 0) {
            // The remainder lies in -(n - 1)..0, so the result is already inside [0, n). For n =
            // 4, p = -1 gives 3 + (-4 % 4) = 3 and p = -4 gives 3 + (-7 % 4) = 0.
            q = n - 1 + (q - n + 1) % n;
        }
        if (q >= n) {
            q %= n;
        }
        return q;
    }
    default:
        return 0;
    }
}

} // namespace

// Fills `buffer` with the scalar converted to the depth of `type`. `length` counts channel values,
// not bytes or elements, and `value` must supply as many floats as the smaller of the channel
// count and `length`.
int zorpVariationalRefinementImpl::scalarToRawData(const float* value, void* buffer, int type, int length)
{
    // The low three bits of a type are its depth and the next nine its channel count less one:
    // type 16 is depth 0 with 3 channels.
    const int cn = ((type >> 3) & 511) + 1;
    const int depth = type & 7;
    if (value == nullptr || buffer == nullptr || length < 1 || cn > 4 || depth == 7) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // One element, written channel by channel (never more channel values than the buffer holds),
    // then repeated over the rest of the buffer.
    const int first = cn < length ? cn : length;
    auto fill = [&](auto* out, auto convert) {
        for (int i = 0; i < first; ++i) {
            out[i] = convert(value[i]);
        }
        // Each value is taken from one element earlier; with 3 channels and length 8, the last
        // element is cut after its second channel.
        for (int i = first; i < length; ++i) {
            out[i] = out[i - cn];
        }
    };
    const auto whole = [](float v) { return qel::saturateCast<int32_t>(v); };
    switch (depth) {
    // The integer depths below 32 bits keep the low bits and do not clamp: 300 becomes 44 here,
    // not 255.
    case 0: fill(static_cast<uint8_t*>(buffer), [&](float v) { return static_cast<uint8_t>(whole(v) & 0xff); }); break;
    case 1: fill(static_cast<int8_t*>(buffer), [&](float v) { return static_cast<int8_t>(whole(v) & 0xff); }); break;
    case 2: fill(static_cast<uint16_t*>(buffer), [&](float v) { return static_cast<uint16_t>(whole(v) & 0xffff); }); break;
    case 3: fill(static_cast<int16_t*>(buffer), [&](float v) { return static_cast<int16_t>(whole(v) & 0xffff); }); break;
    case 4: fill(static_cast<int32_t*>(buffer), whole); break;
    case 5: fill(static_cast<float*>(buffer), [](float v) { return v; }); break;
    default: fill(static_cast<double*>(buffer), [](float v) { return static_cast<double>(v); }); break;
    }
    return NOCTURNIX_OK;
}

void zorpVariationalRefinementImpl::copyMakeBorder(const zorp::Mat& srcIn, zorp::Mat& dst, int top, int bottom,
                                                   int left, int right, int mode, const float* value)
{
    // Own header of the source: dst may be the source itself, and re-creating it then keeps
    // the source's elements alive here.
    const zorp::Mat src = srcIn;
    if (mode < kConstant || mode > kMirror101) {
        QEL_LOG_RET(NOCTURNIX_ERR_UNSUPPORTED);
        // No code is returned, so a failure shows to the caller as an empty dst.
        dst.release();
        return;
    }
    // Summed in 64 bits so that the INT_MAX test below sees the true size before it is narrowed to
    // int.
    const long long rows = static_cast<long long>(src.rows) + top + bottom;
    const long long cols = static_cast<long long>(src.cols) + left + right;
    if (top < 0 || bottom < 0 || left < 0 || right < 0 || src.empty() || rows > INT_MAX || cols > INT_MAX) {
        QEL_LOG_RET(NOCTURNIX_ERR_ARGUMENT);
        dst.release();
        return;
    }
    dst.create(static_cast<int>(rows), static_cast<int>(cols), src.type());
    if (dst.empty()) {
        return;
    }
    const size_t e = static_cast<size_t>(src.elemSize());
    const size_t rowBytes = static_cast<size_t>(src.cols) * e;
    const size_t dstRowBytes = static_cast<size_t>(cols) * e;
    const size_t leftBytes = static_cast<size_t>(left) * e;
    const size_t rightBytes = static_cast<size_t>(right) * e;

    // One full destination row of border elements is prepared, and each border piece is copied
    // from it.
    if (mode == kConstant) {
        std::vector<unsigned char> border;
        try {
            border.assign(dstRowBytes, 0);
        } catch (const std::bad_alloc&) {
            QEL_LOG_PTR(nullptr);
            dst.release();
            return;
        }
        if (value != nullptr) {
            // A type it cannot write leaves the border zero.
            scalarToRawData(value, border.data(), src.type(), static_cast<int>(cols) * src.channels());
        }
        for (int r = 0; r < src.rows; ++r) {
            unsigned char* d = dst.ptr<unsigned char>(top + r);
            std::memcpy(d, border.data(), leftBytes);
            std::memcpy(d + leftBytes, src.ptr<unsigned char>(r), rowBytes);
            // The right border begins on an element boundary, so the pattern can be read from the
            // start of the prepared row again.
            std::memcpy(d + leftBytes + rowBytes, border.data(), rightBytes);
        }
        for (int i = 0; i < top; ++i) {
            std::memcpy(dst.ptr<unsigned char>(i), border.data(), dstRowBytes);
        }
        for (int i = 0; i < bottom; ++i) {
            std::memcpy(dst.ptr<unsigned char>(top + src.rows + i), border.data(), dstRowBytes);
        }
        return;
    }

    // Byte offsets into a source row for the left and then the right border columns.
    std::vector<size_t> table;
    try {
        table.resize(leftBytes + rightBytes);
    } catch (const std::bad_alloc&) {
        QEL_LOG_PTR(nullptr);
        dst.release();
        return;
    }
    // Working in bytes serves every element size with one loop. For 3-byte elements, 4 columns,
    // left = 2 and kMirror101, the source columns are 2 and 1 and the table starts 6 7 8 3 4 5.
    for (int i = 0; i < left; ++i) {
        const size_t c = static_cast<size_t>(borderIndex(static_cast<long long>(i) - left, src.cols, mode));
        for (size_t k = 0; k < e; ++k) {
            table[i * e + k] = c * e + k;
        }
    }
    for (int i = 0; i < right; ++i) {
        const size_t c = static_cast<size_t>(borderIndex(static_cast<long long>(src.cols) + i, src.cols, mode));
        for (size_t k = 0; k < e; ++k) {
            table[leftBytes + i * e + k] = c * e + k;
        }
    }
    for (int r = 0; r < src.rows; ++r) {
        const unsigned char* s = src.ptr<unsigned char>(r);
        unsigned char* d = dst.ptr<unsigned char>(top + r);
        for (size_t j = 0; j < leftBytes; ++j) {
            d[j] = s[table[j]];
        }
        // Equal pointers mean the row already lies in its place, as can happen when dst shares the
        // source's elements; memcpy must not be given overlapping ranges.
        if (d + leftBytes != s) {
            std::memcpy(d + leftBytes, s, rowBytes);
        }
        unsigned char* dr = d + leftBytes + rowBytes;
        for (size_t j = 0; j < rightBytes; ++j) {
            dr[j] = s[table[leftBytes + j]];
        }
    }
    // Border rows copy whole destination rows, so the corners follow the rows' own borders.
    for (int i = 0; i < top; ++i) {
        // The index always falls on one of the source's rows, so the row copied from was completed
        // by the loop above. With 4 rows, top = 1 and kWrap, row 0 copies destination row 4.
        const long long q = borderIndex(static_cast<long long>(i) - top, src.rows, mode);
        std::memcpy(dst.ptr<unsigned char>(i), dst.ptr<unsigned char>(top + static_cast<int>(q)), dstRowBytes);
    }
    for (int i = 0; i < bottom; ++i) {
        const long long q = borderIndex(static_cast<long long>(src.rows) + i, src.rows, mode);
        std::memcpy(dst.ptr<unsigned char>(top + src.rows + i), dst.ptr<unsigned char>(top + static_cast<int>(q)),
                    dstRowBytes);
    }
}

// Builds the integer coefficients of a derivative filter of the given order by repeated passes
// over a unit impulse. The vector gets taps + 1 entries; the last stays 0 and the coefficients are
// the first `taps`.
int zorpVariationalRefinementImpl::calcSobelKernel1D(int order, int aperture, int taps, std::vector<int>& kernel)
{
    if (taps < 1 || order < 0) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    try {
        kernel.assign(static_cast<size_t>(taps) + 1, 0);
    } catch (const std::exception&) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    if (aperture < 0) {
        // Scharr: three taps, orders 0 and 1.
        if (taps != 3 || order > 1) {
            return NOCTURNIX_ERR_UNSUPPORTED;
        }
        const int smooth[3] = {3, 10, 3};
        const int derive[3] = {-1, 0, 1};
        for (int i = 0; i < 3; ++i) {
            kernel[i] = order == 0 ? smooth[i] : derive[i];
        }
        return NOCTURNIX_OK;
    }
    // Binomial smoothing passes, then difference passes; the sums wrap rather than overflow
    // for very long kernels.
    std::vector<uint32_t> k(kernel.size(), 0);
    k[0] = 1;
    // Each pass convolves in place with (1, 1), `previous` keeping the value just overwritten. For
    // taps = 5 and order = 2, two passes turn 1 0 0 0 0 into 1 2 1 0 0.
    for (int pass = 0; pass < taps - order - 1; ++pass) {
        uint32_t previous = k[0];
        for (int m = 1; m < taps; ++m) {
            const uint32_t current = k[m];
            k[m] = previous + current;
            previous = current;
        }
    }
    // Each pass convolves with (-1, 1). The example goes on from 1 2 1 0 0 to -1 -1 1 1 0 and then
    // to 1 0 -2 0 1.
    for (int pass = 0; pass < order; ++pass) {
        uint32_t previous = k[0];
        k[0] = 0u - k[0];
        for (int m = 1; m < taps; ++m) {
            const uint32_t current = k[m];
            k[m] = previous - current;
            previous = current;
        }
    }
    for (size_t i = 0; i < k.size(); ++i) {
        kernel[i] = static_cast<int>(k[i]);
    }
    return NOCTURNIX_OK;
}

// Forms the 2D kernel as the product of a column filter of order dy and a row filter of order dx.
// Aperture -1 selects the Scharr taps, for which calcSobelKernel1D refuses orders above 1; other
// apertures must be positive and odd.
int zorpVariationalRefinementImpl::calcSobelKernel2D(zorp::Mat* kernel, int dx, int dy, int aperture, int flipOddY)
{
    if (kernel == nullptr || (aperture != -1 && (aperture < 1 || aperture % 2 == 0)) || dx < 0 || dy < 0 ||
        dx + dy > 3) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    int xTaps = aperture;
    int yTaps = aperture;
    if (aperture == -1) {
        xTaps = yTaps = 3;
    } else if (aperture == 1) {
        // Aperture 1 differentiates without smoothing across: dx > 0 gives a single row of three
        // taps, otherwise a single column of three.
        xTaps = dx > 0 ? 3 : 1;
        yTaps = dx > 0 ? 1 : 3;
    }
    std::vector<int> xs;
    std::vector<int> ys;
    int ret = calcSobelKernel1D(dx, aperture, xTaps, xs);
    if (ret == NOCTURNIX_OK) {
        ret = calcSobelKernel1D(dy, aperture, yTaps, ys);
    }
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    // Created only after both filters succeed, so a refused order leaves the caller's matrix as it
    // was.
    kernel->create(yTaps, xTaps, zorp::MAT_32F);
    if (kernel->empty()) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Only odd dy changes sign: with aperture 3 and dy = 1, the column -1 0 1 becomes 1 0 -1.
    const float sign = (flipOddY != 0 && dy % 2 == 1) ? -1.0f : 1.0f;
    for (int i = 0; i < yTaps; ++i) {
        for (int j = 0; j < xTaps; ++j) {
            // The coefficients are not normalised. For dx = 1, dy = 0 and aperture 3, the column 1
            // 2 1 times the row -1 0 1 gives -2 0 2 in the middle row.
            kernel->at<float>(i, j) = (static_cast<float>(ys[i]) * sign) * static_cast<float>(xs[j]);
        }
    }
    return NOCTURNIX_OK;
}
