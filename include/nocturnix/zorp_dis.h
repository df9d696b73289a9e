/* Public interface of the optical-flow module of libNocturnixV2.so: the matrix type zorp::Mat
 * that the module computes in, the red-black plane pair, the variational refinement object, the
 * dense-inverse-search flow object and the module's version function.
 *
 * zorp::Mat is a small header (type, size, row step, element pointer) over a reference-counted
 * buffer. Copying a header shares the elements; only copyTo and the element kernels copy or
 * compute elements. Buffers come from the guarded heap or from a memory pool; a header can also
 * be laid over memory owned by somebody else, and over a rectangle of another matrix.
 *
 * Matrix operations report nothing: a failed allocation prints "<file> <line>: out of memory!"
 * on standard output and leaves the matrix empty; callers test empty(). No exception leaves
 * the module. */
#ifndef NOCTURNIX_ZORP_DIS_H
#define NOCTURNIX_ZORP_DIS_H

#ifndef __cplusplus
#error "zorp_dis.h is a C++ interface"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nocturnix/nocturnix.h"

struct qelMemPool;  // memory pool of the library; null always means the guarded heap
class CoreTaskPool; // core-bound task pool of the library; null runs the work on the caller's thread

namespace zorp {

/* Type codes: depth | (channels - 1) << 3, with the depths below. */
enum MatDepth {
    MAT_8U = 0,  /* unsigned 8-bit */
    MAT_8S = 1,  /* signed 8-bit */
    MAT_16U = 2, /* unsigned 16-bit */
    MAT_16S = 3, /* signed 16-bit */
    MAT_32S = 4, /* signed 32-bit */
    MAT_32F = 5, /* 32-bit float */
    MAT_64F = 6  /* 64-bit float */
};

constexpr int makeMatType(int depth, int channels) { return depth | ((channels - 1) << 3); }

struct Size {
    int width;
    int height;
};

/* A rectangle of a matrix; x and width are counted in elements. */
struct Rect {
    int x;
    int y;
    int width;
    int height;
};

struct MatSumExpr;
struct MatOwner; /* shared owner record of one allocation: atomic count, start, deleter, pool */

/* Shared owning reference to an allocation; both pointers null when nothing is owned. */
struct MatBuffer {
    unsigned char* start;
    MatOwner* owner;
};

class NOCTURNIX_API Mat {
public:
    Mat() = default;
    /* Heap form of create; rows or cols below 1 give an empty matrix. */
    Mat(int rows, int cols, int type);
    Mat(Size size, int type);
    /* Pool form of create (a null pool means the guarded heap). */
    Mat(qelMemPool* pool, int rows, int cols, int type);
    Mat(qelMemPool* pool, Size size, int type);
    /* Header over outside memory: owns nothing, frees nothing, validates nothing. step 0 means
     * packed rows (cols x elemSize). */
    Mat(int rows, int cols, int type, void* data, size_t step);
    Mat(const Mat& other);
    Mat(Mat&& other) noexcept;
    ~Mat() { release(); }

    /* Shares the other matrix's buffer (self-assignment keeps it alive). */
    Mat& operator=(const Mat& other);
    /* Takes over the other matrix's header and reference; the other is left empty. */
    Mat& operator=(Mat&& other) noexcept;
    /* Evaluates a sum expression into this matrix. */
    Mat& operator=(const MatSumExpr& expr);

    /* A fresh packed buffer for rows x cols elements of the type, from the guarded heap or the
     * pool. Rows or cols below 1 change nothing. On failure the matrix is left empty. Always
     * allocates, also for an unchanged size and type; sharers keep the old buffer. */
    void create(int rows, int cols, int type);
    void create(qelMemPool* pool, int rows, int cols, int type);
    void create(qelMemPool* pool, Size size, int type);
    /* Drops the buffer reference (the last owner frees it) and empties the header. */
    void release();

    int type() const { return type_; }
    int depth() const { return depth_; }
    int channels() const { return channels_; }
    int elemSize() const { return elemSize_; }
    bool empty() const { return data == nullptr || static_cast<long long>(rows) * cols == 0; }
    Size size() const { return Size{cols, rows}; }

    /* Stores the value, converted to the depth, into every channel of every element. */
    Mat& setTo(double value);
    /* Deep copy into dst; dst is kept when it has this matrix's rows, cols and type (its sharers
     * see the copy), else re-created from the pool. */
    void copyTo(Mat& dst) const;
    void copyTo(qelMemPool* pool, Mat& dst) const;
    /* View of a rectangle: shares the buffer and the step. A rectangle that does not lie inside
     * the matrix gives an empty matrix. */
    Mat operator()(const Rect& r) const;

    template <typename T>
    T* ptr(int row) { return reinterpret_cast<T*>(data + static_cast<ptrdiff_t>(row) * step); }
    template <typename T>
    const T* ptr(int row) const { return reinterpret_cast<const T*>(data + static_cast<ptrdiff_t>(row) * step); }
    template <typename T>
    T& at(int row, int col) { return ptr<T>(row)[col]; }
    template <typename T>
    const T& at(int row, int col) const { return ptr<T>(row)[col]; }

    /* Fields in layout order. The type fields carry a trailing underscore beside their
     * accessors; they always agree with each other. */
    int type_ = 0;     /* depth | (channels - 1) << 3 */
    int depth_ = 0;    /* type & 7 */
    int channels_ = 0; /* (type >> 3) + 1 */
    int elemSize_ = 0; /* channels << ((type >> 1) & 3) bytes */
    MatBuffer buffer = {nullptr, nullptr};
    int rows = 0;
    int cols = 0;
    int step = 0; /* bytes from the start of one row to the start of the next */
    unsigned char* data = nullptr;
};

} // namespace zorp

/* A float plane of h rows and w columns split by the parity of row + column. Both planes have
 * h + 2 rows and ceil(w / 2) + 2 columns: element j of source row r of a colour sits at padded
 * row r + 1, index j + 1; index 0, the indices after the colour's last element and rows 0 and
 * h + 1 are borders that replicate the edge pixels and the other colour's edge rows. */
struct RedBlackPlanes {
    zorp::Mat redPlane;   /* elements whose row + column is even */
    zorp::Mat blackPlane; /* elements whose row + column is odd */
    int32_t evenRowRedCount = 0;   /* ceil(w / 2) */
    int32_t oddRowRedCount = 0;    /* floor(w / 2) */
    int32_t evenRowBlackCount = 0; /* floor(w / 2) */
    int32_t oddRowBlackCount = 0;  /* ceil(w / 2) */
};

/* Variational refinement of the dense flow of one pyramid tier. The flow object holds one as its
 * member and sets its settings, pools and mask before each refinement. Its planes are released
 * member by member in reverse order when it is destroyed. */
class NOCTURNIX_API zorpVariationalRefinementImpl {
public:
    zorpVariationalRefinementImpl();

    /* Refines (u, v) of one tier between the 8-bit images I0 and I1 (float flow planes of the
     * same size); the result is written into the buffers of u and v. */
    int calcUV(zorp::Mat I0, zorp::Mat I1, zorp::Mat u, zorp::Mat v);

    /* Copy of src into dst (re-created from the heap) with a border of top, bottom, left and
     * right elements: mode 0 constant (value per channel, null means zeros), 1 repeat,
     * 2 mirror with the edge repeated, 3 wrap, 4 mirror without repeating the edge. An unknown
     * mode or a negative border leaves dst empty. dst may be src. */
    static void copyMakeBorder(const zorp::Mat& src, zorp::Mat& dst, int top, int bottom, int left, int right,
                               int mode, const float* value);
    /* Writes value[0 .. channels - 1] as one element of the type, repeated to `length` channel
     * values. 0, or 4 for a type it cannot write, a null pointer or a length below 1. */
    static int scalarToRawData(const float* value, void* buffer, int type, int length);
    /* One-dimensional Sobel kernel of `taps` taps (list resized to taps + 1), or Scharr for
     * aperture below 0 (3 taps only, orders 0 and 1). 0, or 4 when refused. */
    static int calcSobelKernel1D(int order, int aperture, int taps, std::vector<int>& kernel);
    /* Two-dimensional derivative kernel (float) of orders dx, dy for aperture 1, 3, 5, 7 ... or
     * -1 (Scharr); flipOddY negates the kernel for odd dy. 0, or 4 for invalid arguments. */
    static int calcSobelKernel2D(zorp::Mat* kernel, int dx, int dy, int aperture, int flipOddY);

    /* Element operations run from operation lists, each on three zorp::Mat pointers. */
    void averageOp(void* a, void* b, void* dst);
    void subtractOp(void* a, void* b, void* dst);
    void gradHorizAndSplitOp(void* src, void* dst, void* split);
    void gradVertAndSplitOp(void* src, void* dst, void* split);

    /* Re-creates every work plane for the size of I0 and computes the image terms. */
    int prepareRefinementBuffers(const zorp::Mat& I0, const zorp::Mat& I1, const zorp::Mat& u, const zorp::Mat& v);
    /* Warps src by (u, v) into rows [rowStart, rowEnd) of dst through warpMapX and warpMapY. */
    void warpByFlow(zorp::Mat& dst, const zorp::Mat& src, const zorp::Mat& u, const zorp::Mat& v, int rowStart,
                    int rowEnd);
    /* Splits a float plane into dst (already h + 2 rows of ceil(w / 2) + 2 columns), on taskPool
     * when set. 0, 5 when a task cannot be queued, or a non-zero task result. */
    int splitRedBlack(RedBlackPlanes& dst, const zorp::Mat& src);

    int32_t outerIterations;
    int32_t sorSweeps;
    float sorOmega;
    float smoothAlpha;
    float brightDelta;
    float gradGamma;
    float normZeta;
    float penaltyEpsilon;
    uint8_t maskEnabled;
    CoreTaskPool* taskPool;
    qelMemPool* memPool;

    zorp::Mat gradX;
    zorp::Mat gradY;
    zorp::Mat gradT;
    zorp::Mat gradXX;
    zorp::Mat gradXY;
    zorp::Mat gradYY;
    zorp::Mat gradXT;
    zorp::Mat gradYT;

    RedBlackPlanes gradXRb;
    RedBlackPlanes gradYRb;
    RedBlackPlanes gradTRb;
    RedBlackPlanes gradXXRb;
    RedBlackPlanes gradXYRb;
    RedBlackPlanes gradYYRb;
    RedBlackPlanes gradXTRb;
    RedBlackPlanes gradYTRb;

    RedBlackPlanes coefUU;
    RedBlackPlanes coefUV;
    RedBlackPlanes coefVV;
    RedBlackPlanes rhsU;
    RedBlackPlanes rhsV;
    RedBlackPlanes smoothWeight;

    zorp::Mat warpMapX;
    zorp::Mat warpMapY;
    zorp::Mat maskPlane;

    RedBlackPlanes flowInU;
    RedBlackPlanes flowInV;
    RedBlackPlanes flowIncU;
    RedBlackPlanes flowIncV;
    RedBlackPlanes flowOutU;
    RedBlackPlanes flowOutV;
};

/* Dense optical flow between two 8-bit gray images by dense inverse search over an image pyramid
 * ("tiers": tier 0 is the input size, tier k the size of tier k - 1 halved), with a patch search,
 * a densification and a variational refinement per tier.
 *
 * Calling order: construct; set taskPoolA, taskPoolB and memPool when wanted (before
 * InitBuffers and unchanged until ReleaseBuffers: every buffer returns to the pool it came
 * from); setOpticalFlowPrecision; InitBuffers with the input size; setMotionMask when wanted;
 * calc per image pair; getDownScaleFlow when wanted; ReleaseBuffers before the object goes (the
 * destructor does not return the pool buffers).
 *
 * Every field is public: the pools, the dump flag, the iteration caps and fixedCoarsestTier are
 * written by the caller directly. Buffers are remade when calc sees another input size, or a
 * finest tier, patch step, patch side, border or fixed coarsest tier other than the ones they
 * were made for. */
class NOCTURNIX_API zorpDISOpticalFlowImpl {
public:
    zorpDISOpticalFlowImpl();

    /* Presets 0 (fastest) to 3 (most accurate); the constructor's defaults are preset 1.
     * 0, or 3 for any other value (nothing changed). */
    int setOpticalFlowPrecision(int preset);
    /* Chooses the coarsest tier for width x height and allocates every buffer (a held set is
     * released first). 0; 3 for a side below 1 or above 32760 or a patch side other than 8;
     * 5 when a buffer cannot be had (everything then released). Sides whose smaller one is
     * below the patch side give coarsestTier -1 and no tier (calc then refuses with 3). */
    int InitBuffers(int width, int height, bool useInitialFlow);
    /* Returns every buffer to memPool and empties the lists; safe to call at any time. */
    void ReleaseBuffers();
    /* Switches the refinement's mask on and copies an 8-bit gray mask (format 9) of the input
     * size into motionMask: the copy's status (3 before InitBuffers or for another size). A mask
     * of another format is ignored (0, nothing changed). */
    int setMotionMask(ZImage mask);
    /* Copies the finest tier's flow (in pixels of that tier) into u and v, float images of the
     * finest tier's size: 0, or the copy's status. */
    int getDownScaleFlow(ZImage u, ZImage v);
    /* Builds both images and the motion mask at every tier, the bordered second image, the
     * gradients of the first image, the refinement's settings and (with useInitialFlow) the
     * initial flow of u and v per tier. Re-initialises first when the buffers do not fit. */
    int prepareBuffers(ZImage& I0, ZImage& I1, ZImage& u, ZImage& v, bool useInitialFlow);
    /* Flow from I0 to I1 (format 9, the size given to InitBuffers) into u and v (format 25). */
    int calc(ZImage I0, ZImage I1, ZImage u, ZImage v, int useInitialFlow);
    /* The five per-patch sums of the current tier's grid (tierWidth, tierHeight, patchColumns)
     * from its gradients: sum of gx * gx, gy * gy, gx * gy, gx and gy, packed with row pitch
     * patchColumns. */
    void precomputeStructureTensor(ZImage& sumXX, ZImage& sumYY, ZImage& sumXY, ZImage& sumX, ZImage& sumY,
                                   ZImage& gradX, ZImage& gradY);

    ZImage iterPosMap;  /* per patch: 20 x the forward descent step that stopped improving */
    ZImage iterNegMap;  /* the same for the backward pass */
    uint8_t capInnerIterations; /* non-zero: the two caps below limit the descent steps */
    int positiveIterCap;        /* forward pass cap; INT32_MAX (no cap) by default */
    int negativeIterCap;        /* backward pass cap; INT32_MAX by default */
    int finestTier;             /* finest tier computed (2) */
    int coarsestTier;           /* coarsest tier (chosen by InitBuffers unless fixed) */
    int patchSide;              /* 8 */
    int patchStep;              /* distance between patch origins (4) */
    int GradientDescentIterations; /* of the tier being computed */
    int coarseTierIterations;   /* 16 */
    int finestTierIterations;   /* 16 */
    uint8_t flowDumpEn;         /* non-zero: calc writes debug dumps */
    std::string dumpDirectory;  /* "/data/test/disDump" */
    std::string dumpPrefix;     /* "" */
    int refinementIterations;   /* 5; 0 switches the refinement off */
    int skipFinestRefinement;   /* 1: no refinement at the finest tier */
    float refinementAlpha;      /* 20 */
    float refinementGamma;      /* 10 */
    float refinementDelta;      /* 5 */
    uint8_t normalizePatchMean; /* 1: patch costs with the mean difference removed */
    uint8_t propagateSpatially; /* 1: neighbour candidates and two passes per stripe */
    int extensionBorder;        /* border of the bordered second image (16, at least patchSide - 1) */
    int tierWidth;              /* size of the tier being computed */
    int tierHeight;
    int patchColumns;           /* (tierWidth - patchSide) / patchStep + 1 */
    int patchRows;              /* (tierHeight - patchSide) / patchStep + 1 */
    int initWidth;              /* size given to the last InitBuffers */
    int initHeight;
    std::vector<ZImage> i0Pyr;         /* first image per tier (8-bit) */
    std::vector<ZImage> i1Pyr;         /* second image per tier (8-bit) */
    std::vector<ZImage> i1ExtPyr;      /* interior of the bordered second image per tier */
    std::vector<ZImage> i1ExtBlockPyr; /* the whole bordered block, border included */
    std::vector<ZImage> gradXPyr;      /* Sobel derivatives of i0Pyr (s16) */
    std::vector<ZImage> gradYPyr;
    std::vector<ZImage> flowXPyr;      /* dense flow per tier (float) */
    std::vector<ZImage> flowYPyr;
    std::vector<ZImage> initFlowXPyr;  /* caller's initial flow per tier (only when asked) */
    std::vector<ZImage> initFlowYPyr;
    std::vector<ZImage> maskPyr;       /* motion mask per tier (8-bit) */
    ZImage patchFlowX;                 /* per-patch flow of the search (float) */
    ZImage patchFlowY;
    ZImage motionMask;                 /* full-size motion mask (8-bit) */
    ZImage patchSumXX;                 /* per-patch sums (s32) */
    ZImage patchSumYY;
    ZImage patchSumXY;
    ZImage patchSumX;
    ZImage patchSumY;
    ZImage rowSumXX;                   /* scratch of the structure tensor (s32) */
    ZImage rowSumYY;
    ZImage rowSumXY;
    ZImage rowSumX;
    ZImage rowSumY;
    zorpVariationalRefinementImpl refinement;
    CoreTaskPool* taskPoolA; /* banded and per-worker steps; null: the calling thread */
    CoreTaskPool* taskPoolB; /* one-stripe-per-task search and densification; null: not used */
    qelMemPool* memPool;     /* source of every buffer; null: the guarded heap */
    uint8_t fixedCoarsestTier; /* non-zero: InitBuffers keeps coarsestTier (clamped to the size) */

    /* What the buffers were made for (written by InitBuffers, read by prepareBuffers). */
    int sizedFinestTier;
    int sizedPatchStep;
    int sizedPatchSide;
    int sizedExtensionBorder;
    int sizedCoarsestTier;
    uint8_t sizedFixedCoarsestTier;
    uint8_t buffersHeld; /* non-zero between a successful InitBuffers and ReleaseBuffers */
};

extern "C" {
/* Version of the optical-flow module: 3.0.50, "qelDis_3.0.50", "Mar  1 2022". */
NOCTURNIX_API VersionInfo qelDisGetVersion(void);
}

#endif
