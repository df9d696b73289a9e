// Row stores that may go past the caches: streamed where the target has streaming stores and the
// caller asks for them, the plain store otherwise. Included by the per-target row kernels.
#if defined(QELBASE_QEL_STREAM_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QELBASE_QEL_STREAM_ROWS_INL_H_
#undef QELBASE_QEL_STREAM_ROWS_INL_H_
#else
#define QELBASE_QEL_STREAM_ROWS_INL_H_
#endif

#include "hwy/cache_control.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {

// Streaming stores where the target has them (elsewhere the plain twin serves).
#if HWY_ARCH_X86
inline constexpr bool kCanStream = true;
#else
inline constexpr bool kCanStream = false;
#endif

template <bool kStream, class D, class V>
HWY_INLINE void storeRow(V v, D d, hwy::HWY_NAMESPACE::TFromD<D>* p)
{
    if constexpr (kStream) {
        hwy::HWY_NAMESPACE::Stream(v, d, p);
    } else {
        hwy::HWY_NAMESPACE::StoreU(v, d, p);
    }
}

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#endif
