// Lens-shading gain map of unprocessed raw: a coarse gain table per Bayer channel (the built-in
// one or the frame's own) is resized to half the frame's size, optionally smoothed, normalised
// so that its smallest gain becomes 1, and spread over the channel's positions of the mosaic.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "imgproc/qel_boxblurV1.h"
#include "imgproc/qel_resize_bilinear_V1.h"
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "skyOptimization/sky_kernels.h"
#include "skyOptimization/sky_optimization.h"

// Built-in gains, channels r, g1, g2, b; 13 rows of 17 gains laid over the whole frame, in
// steps of 1/1024. Each channel is smallest at the centre (row 6, columns 7 to 9) and rises
// towards the edges and corners: along every row and column away from the centre.
const float kDefaultShadingTable[4][13][17] = {
    // r
    {
        {3.37891f, 3.22852f, 2.97559f, 2.63184f, 2.45703f, 2.23828f, 2.09082f, 2.02734f, 2.00781f, 2.04590f, 2.14453f, 2.28125f, 2.42285f, 2.62891f, 2.85059f, 3.20117f, 3.38867f},
        {3.17969f, 2.95020f, 2.67676f, 2.34180f, 2.14648f, 1.93555f, 1.79395f, 1.72949f, 1.71094f, 1.74707f, 1.83594f, 1.97266f, 2.12598f, 2.34961f, 2.60840f, 2.93262f, 3.19336f},
        {3.01660f, 2.72266f, 2.43164f, 2.10449f, 1.89160f, 1.68750f, 1.55078f, 1.48633f, 1.46875f, 1.50195f, 1.58301f, 1.71973f, 1.88281f, 2.12012f, 2.41016f, 2.71289f, 3.03320f},
        {2.89062f, 2.54590f, 2.24121f, 1.91992f, 1.69336f, 1.49414f, 1.36230f, 1.29688f, 1.27930f, 1.31152f, 1.38672f, 1.52344f, 1.69336f, 1.94238f, 2.25684f, 2.54199f, 2.90820f},
        {2.79980f, 2.41992f, 2.10449f, 1.78809f, 1.55273f, 1.35645f, 1.22754f, 1.16211f, 1.14453f, 1.17578f, 1.24609f, 1.38281f, 1.55859f, 1.81543f, 2.14648f, 2.41992f, 2.81934f},
        {2.74609f, 2.34375f, 2.02344f, 1.70898f, 1.46777f, 1.27344f, 1.14648f, 1.08105f, 1.06445f, 1.09473f, 1.16211f, 1.29883f, 1.47754f, 1.73926f, 2.08105f, 2.34668f, 2.76562f},
        {2.72754f, 2.31836f, 1.99609f, 1.68262f, 1.43945f, 1.24609f, 1.11914f, 1.05371f, 1.03711f, 1.06738f, 1.13379f, 1.27051f, 1.45020f, 1.71387f, 2.05859f, 2.32227f, 2.74805f},
        {2.74805f, 2.34668f, 2.02637f, 1.71191f, 1.47168f, 1.27734f, 1.14941f, 1.08398f, 1.06738f, 1.09766f, 1.16504f, 1.30176f, 1.48047f, 1.74219f, 2.08301f, 2.34961f, 2.76758f},
        {2.80859f, 2.43164f, 2.11816f, 1.80078f, 1.56641f, 1.37012f, 1.24023f, 1.17480f, 1.15820f, 1.18945f, 1.25977f, 1.39648f, 1.57129f, 1.82812f, 2.15723f, 2.43164f, 2.82812f},
        {2.91016f, 2.57422f, 2.27148f, 1.94922f, 1.72559f, 1.52441f, 1.39160f, 1.32715f, 1.30957f, 1.34180f, 1.41797f, 1.55469f, 1.72363f, 1.97070f, 2.28125f, 2.56934f, 2.92773f},
        {3.05273f, 2.77246f, 2.48535f, 2.15625f, 1.94727f, 1.74121f, 1.60449f, 1.54004f, 1.52148f, 1.55566f, 1.63867f, 1.77539f, 1.93555f, 2.17090f, 2.45410f, 2.76074f, 3.06836f},
        {3.23535f, 3.02832f, 2.76074f, 2.42285f, 2.23340f, 2.02051f, 1.87695f, 1.81348f, 1.79492f, 1.83105f, 1.92188f, 2.05859f, 2.20898f, 2.42773f, 2.67676f, 3.00781f, 3.24805f},
        {3.45898f, 3.34082f, 3.09668f, 2.74902f, 2.58301f, 2.36035f, 2.21094f, 2.14746f, 2.12793f, 2.16699f, 2.26953f, 2.40625f, 2.54297f, 2.74219f, 2.94824f, 3.30957f, 3.46777f},
    },
    // g1
    {
        {2.98926f, 2.87305f, 2.66602f, 2.39062f, 2.23633f, 2.06055f, 1.95020f, 1.88770f, 1.88184f, 1.90430f, 1.99316f, 2.10254f, 2.21680f, 2.36719f, 2.52441f, 2.88574f, 2.97852f},
        {2.81445f, 2.62891f, 2.40332f, 2.13672f, 1.96289f, 1.79395f, 1.68945f, 1.62695f, 1.62109f, 1.64160f, 1.72168f, 1.83105f, 1.95605f, 2.12109f, 2.31152f, 2.65039f, 2.80664f},
        {2.67090f, 2.42969f, 2.18750f, 1.92773f, 1.74023f, 1.57617f, 1.47559f, 1.41309f, 1.40820f, 1.42676f, 1.50000f, 1.60938f, 1.74316f, 1.92090f, 2.13770f, 2.45703f, 2.66602f},
        {2.55957f, 2.27441f, 2.02051f, 1.76562f, 1.56641f, 1.40723f, 1.30957f, 1.24707f, 1.24219f, 1.25977f, 1.32715f, 1.43652f, 1.57715f, 1.76465f, 2.00293f, 2.30762f, 2.55664f},
        {2.48047f, 2.16309f, 1.90137f, 1.65039f, 1.44238f, 1.28613f, 1.19141f, 1.12793f, 1.12402f, 1.14062f, 1.20410f, 1.31348f, 1.45801f, 1.65234f, 1.90625f, 2.20020f, 2.47852f},
        {2.43262f, 2.09668f, 1.82910f, 1.58105f, 1.36719f, 1.21387f, 1.12012f, 1.05664f, 1.05273f, 1.06836f, 1.12988f, 1.23926f, 1.38672f, 1.58594f, 1.84863f, 2.13574f, 2.43164f},
        {2.41699f, 2.07422f, 1.80566f, 1.55762f, 1.34277f, 1.18945f, 1.09668f, 1.03320f, 1.02930f, 1.04492f, 1.10547f, 1.21484f, 1.36328f, 1.56348f, 1.82910f, 2.11426f, 2.41602f},
        {2.43457f, 2.09961f, 1.83203f, 1.58398f, 1.37109f, 1.21680f, 1.12305f, 1.05957f, 1.05566f, 1.07129f, 1.13281f, 1.24219f, 1.38965f, 1.58887f, 1.85059f, 2.13867f, 2.43359f},
        {2.48828f, 2.17383f, 1.91309f, 1.66211f, 1.45410f, 1.29785f, 1.20312f, 1.13965f, 1.13574f, 1.15234f, 1.21582f, 1.32520f, 1.46973f, 1.66406f, 1.91602f, 2.21094f, 2.48633f},
        {2.57715f, 2.29883f, 2.04688f, 1.79199f, 1.59375f, 1.43457f, 1.33594f, 1.27344f, 1.26855f, 1.28613f, 1.35449f, 1.46387f, 1.60352f, 1.78906f, 2.02441f, 2.33105f, 2.57422f},
        {2.70215f, 2.47363f, 2.23535f, 1.97363f, 1.78906f, 1.62402f, 1.52246f, 1.45996f, 1.45508f, 1.47363f, 1.54883f, 1.65820f, 1.79004f, 1.96484f, 2.17676f, 2.50000f, 2.69727f},
        {2.86328f, 2.69727f, 2.47656f, 2.20801f, 2.04004f, 1.86914f, 1.76270f, 1.70020f, 1.69434f, 1.71484f, 1.79785f, 1.90723f, 2.02930f, 2.19043f, 2.37207f, 2.71680f, 2.85449f},
        {3.05957f, 2.97168f, 2.77148f, 2.49414f, 2.34668f, 2.16797f, 2.05566f, 1.99414f, 1.98730f, 2.00977f, 2.10254f, 2.21191f, 2.32324f, 2.46582f, 2.61035f, 2.98145f, 3.04785f},
    },
    // g2
    {
        {2.96777f, 2.93066f, 2.69336f, 2.41504f, 2.27246f, 2.09570f, 1.97656f, 1.92383f, 1.90332f, 1.93359f, 2.02734f, 2.12402f, 2.24805f, 2.39551f, 2.55273f, 2.92090f, 3.00879f},
        {2.78809f, 2.67969f, 2.42285f, 2.15332f, 1.99219f, 1.82324f, 1.70898f, 1.65625f, 1.63672f, 1.66406f, 1.74902f, 1.84570f, 1.98047f, 2.14355f, 2.33398f, 2.67871f, 2.83203f},
        {2.64160f, 2.47461f, 2.20312f, 1.93945f, 1.76270f, 1.59961f, 1.49023f, 1.43652f, 1.41797f, 1.44336f, 1.52148f, 1.61816f, 1.76172f, 1.93750f, 2.15625f, 2.48047f, 2.68848f},
        {2.52734f, 2.31543f, 2.03125f, 1.77344f, 1.58496f, 1.42578f, 1.32031f, 1.26660f, 1.24805f, 1.27246f, 1.34473f, 1.44141f, 1.59082f, 1.77734f, 2.01758f, 2.32715f, 2.57617f},
        {2.44629f, 2.20117f, 1.90820f, 1.65430f, 1.45703f, 1.30176f, 1.19922f, 1.14453f, 1.12598f, 1.14941f, 1.21875f, 1.31543f, 1.46973f, 1.66309f, 1.91797f, 2.21680f, 2.49609f},
        {2.39746f, 2.13281f, 1.83496f, 1.58301f, 1.38086f, 1.22656f, 1.12598f, 1.07129f, 1.05371f, 1.07617f, 1.14258f, 1.23926f, 1.39648f, 1.59375f, 1.85840f, 2.15137f, 2.44727f},
        {2.38086f, 2.11035f, 1.81055f, 1.55957f, 1.35547f, 1.20215f, 1.10156f, 1.04688f, 1.02930f, 1.05176f, 1.11719f, 1.21387f, 1.37207f, 1.57129f, 1.83887f, 2.12891f, 2.43164f},
        {2.39941f, 2.13574f, 1.83789f, 1.58594f, 1.38379f, 1.23047f, 1.12891f, 1.07422f, 1.05664f, 1.07910f, 1.14551f, 1.24219f, 1.39941f, 1.59668f, 1.86133f, 2.15332f, 2.44922f},
        {2.45410f, 2.21289f, 1.92090f, 1.66602f, 1.46973f, 1.31348f, 1.21094f, 1.15625f, 1.13867f, 1.16211f, 1.23047f, 1.32715f, 1.48145f, 1.67383f, 1.92773f, 2.22754f, 2.50391f},
        {2.54590f, 2.34082f, 2.05859f, 1.79980f, 1.61328f, 1.45312f, 1.34766f, 1.29297f, 1.27539f, 1.29980f, 1.37305f, 1.46973f, 1.61816f, 1.80273f, 2.03906f, 2.35156f, 2.59375f},
        {2.67383f, 2.51953f, 2.25098f, 1.98633f, 1.81348f, 1.64844f, 1.53906f, 1.48535f, 1.46582f, 1.49219f, 1.57227f, 1.66895f, 1.80957f, 1.98340f, 2.19531f, 2.52441f, 2.71973f},
        {2.83887f, 2.75000f, 2.49902f, 2.22656f, 2.07031f, 1.89941f, 1.78418f, 1.73145f, 1.71191f, 1.73926f, 1.82812f, 1.92480f, 2.05566f, 2.21484f, 2.39551f, 2.74707f, 2.88184f},
        {3.04004f, 3.03125f, 2.80176f, 2.52051f, 2.38574f, 2.20605f, 2.08496f, 2.03223f, 2.01172f, 2.04199f, 2.14062f, 2.23730f, 2.35645f, 2.49707f, 2.64062f, 3.01855f, 3.08008f},
    },
    // b
    {
        {2.79590f, 2.70898f, 2.48145f, 2.24121f, 2.08789f, 1.91699f, 1.81543f, 1.75781f, 1.75879f, 1.78809f, 1.86328f, 1.95508f, 2.06348f, 2.22559f, 2.32324f, 2.67188f, 2.86426f},
        {2.64062f, 2.49219f, 2.24805f, 2.01562f, 1.84668f, 1.68164f, 1.58398f, 1.52637f, 1.52832f, 1.55566f, 1.62305f, 1.71484f, 1.83301f, 2.00879f, 2.13574f, 2.46289f, 2.71191f},
        {2.51367f, 2.31543f, 2.05859f, 1.83105f, 1.64844f, 1.48828f, 1.39551f, 1.33691f, 1.33887f, 1.36523f, 1.42676f, 1.51855f, 1.64355f, 1.83105f, 1.98145f, 2.29199f, 2.58789f},
        {2.41602f, 2.17773f, 1.91016f, 1.68750f, 1.49512f, 1.33789f, 1.24805f, 1.19043f, 1.19238f, 1.21777f, 1.27344f, 1.36523f, 1.49707f, 1.69238f, 1.86230f, 2.15918f, 2.49023f},
        {2.34570f, 2.08008f, 1.80469f, 1.58496f, 1.38477f, 1.23145f, 1.14355f, 1.08496f, 1.08789f, 1.11230f, 1.16406f, 1.25586f, 1.39160f, 1.59375f, 1.77637f, 2.06445f, 2.42188f},
        {2.30273f, 2.02051f, 1.74121f, 1.52344f, 1.31934f, 1.16699f, 1.08008f, 1.02246f, 1.02441f, 1.04883f, 1.09863f, 1.19043f, 1.32910f, 1.53418f, 1.72559f, 2.00684f, 2.37988f},
        {2.28906f, 2.00098f, 1.71973f, 1.50293f, 1.29688f, 1.14551f, 1.05957f, 1.00098f, 1.00391f, 1.02734f, 1.07715f, 1.16895f, 1.30762f, 1.51465f, 1.70801f, 1.98828f, 2.36621f},
        {2.30469f, 2.02344f, 1.74316f, 1.52637f, 1.32129f, 1.16992f, 1.08301f, 1.02441f, 1.02734f, 1.05078f, 1.10156f, 1.19336f, 1.33105f, 1.53711f, 1.72754f, 2.00977f, 2.38184f},
        {2.35254f, 2.08887f, 1.81445f, 1.59473f, 1.39551f, 1.24219f, 1.15430f, 1.09570f, 1.09766f, 1.12207f, 1.17480f, 1.26660f, 1.40234f, 1.60352f, 1.78516f, 2.07324f, 2.42871f},
        {2.43164f, 2.20020f, 1.93359f, 1.70996f, 1.51953f, 1.36230f, 1.27148f, 1.21387f, 1.21582f, 1.24121f, 1.29785f, 1.38965f, 1.51953f, 1.71484f, 1.88086f, 2.18066f, 2.50586f},
        {2.54199f, 2.35449f, 2.09961f, 1.87109f, 1.69238f, 1.53027f, 1.43652f, 1.37891f, 1.38086f, 1.40723f, 1.46973f, 1.56152f, 1.68555f, 1.87012f, 2.01562f, 2.32910f, 2.61523f},
        {2.68457f, 2.55273f, 2.31348f, 2.07910f, 1.91406f, 1.74707f, 1.64941f, 1.59180f, 1.59277f, 1.62109f, 1.69043f, 1.78223f, 1.89746f, 2.06934f, 2.18848f, 2.52148f, 2.75488f},
        {2.85840f, 2.79590f, 2.57520f, 2.33203f, 2.18555f, 2.01172f, 1.90820f, 1.85156f, 1.85156f, 1.88184f, 1.95996f, 2.05176f, 2.15723f, 2.31348f, 2.39941f, 2.75586f, 2.92578f},
    },
};

namespace {

// Wraps a packed float table in an image descriptor so that the resize, which takes images, can
// read it. Nothing is copied and nothing is allocated: the view borrows `data`, so it must not
// outlive the table and must never be handed to the pool's free function.
ZImage floatView(const float* data, int width, int height)
{
    ZImage image{};
    image.dataType = ZIMAGE_FMT_F32;
    image.width = width;
    image.height = height;
    // The stride is counted in bytes, not in floats: a row of 17 gains gives 68.
    image.stride[0] = width * static_cast<int>(sizeof(float));
    // The descriptor has no const pointer, so the cast only makes the types fit. A view is meant
    // as a source: the built-in gains are const data, and writing to them through it would be
    // undefined behaviour.
    image.data[0] = const_cast<float*>(data);
    return image;
}

// Linear scan over `count` packed gains. `count` must be at least 1 because the first gain is read
// before the loop; the caller ensures this by refusing a frame table whose width or height is
// below 1.
float smallestGain(const float* table, int count)
{
    float m = table[0];
    for (int i = 1; i < count; ++i) {
        // With this argument order a NaN later in the table is passed over, since the comparison
        // with it is false and `m` is kept. A NaN in the first place stays to the end.
        m = std::min(m, table[i]);
    }
    return m;
}

// Start of row `y` as floats. The stride is in bytes, so the offset is added to a byte pointer
// before the cast to float, and the product is formed in 64 bits so that it cannot overflow int on
// a large image.
float* floatRow(const ZImage& image, int y)
{
    return reinterpret_cast<float*>(static_cast<uint8_t*>(image.data[0]) + static_cast<long long>(y) * image.stride[0]);
}

// The two half-size maps, released on every exit.
struct HalfMaps {
    // Must be the pool both maps are taken from, because the destructor gives them back to it.
    qelMemPool* pool;
    // Zeroed from the start, so the null data pointer tells the destructor that this map was not
    // allocated.
    ZImage map{};
    ZImage scratch{};
    ~HalfMaps()
    {
        // Each map is tested by itself, so an exit after only one of the two allocations succeeded
        // frees just that one.
        if (map.data[0] != nullptr) {
            qelFreePoolImageWithBorder(pool, &map);
        }
        if (scratch.data[0] != nullptr) {
            qelFreePoolImageWithBorder(pool, &scratch);
        }
    }
};

} // namespace

// Fills `shadingMap` in place, one Bayer channel per pass: pick the coarse table, resize it to the
// half-size map, derive the channel's factor, then write the gains to that channel's cells.
// `bayerLayout` must be set before the call and name four different cells, otherwise some
// positions keep their old content. All argument checks come before the first write to the map.
int CSkyOptimization::computeShadingData(ZImage* shadingMap)
{
    // The stride test uses 4 bytes per float and a 64-bit product, so a very large width cannot
    // wrap round and pass. `paramBlock` is tested here because the mode and the frame's metadata
    // are read from it below.
    if (paramBlock == nullptr || shadingMap == nullptr || shadingMap->data[0] == nullptr ||
        shadingMap->dataType != ZIMAGE_FMT_F32 || shadingMap->width < 1 || shadingMap->height < 1 ||
        static_cast<long long>(shadingMap->stride[0]) < static_cast<long long>(shadingMap->width) * 4) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = shadingMap->width;
    const int h = shadingMap->height;
    // The map is built per whole 2 x 2 cell.
    if ((w & 1) != 0 || (h & 1) != 0) {
        // An odd size would break the loops below. With a height of 5 the half-size map has 2
        // rows, yet the row loop would reach y = 4, reading row 2 of that map and, for a channel
        // on odd rows, writing row 5 of the output.
        SKY_CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // Mode 1 takes the built-in table, mode 2 takes the frame's table and smooths it after the
    // resize, and every other value takes the frame's table without smoothing.
    const int mode = skyOptParamsOf(*paramBlock).useDefaultShadingTable;
    const FrameMetadata& meta = paramBlock->frameMetadata;
    // The constants 17 and 13 are the columns and rows of the built-in table and must change
    // together with its array bounds.
    const int tw = mode == 1 ? 17 : meta.shadingTableWidth;
    const int th = mode == 1 ? 13 : meta.shadingTableHeight;
    // The frame's four planes must fit its table.
    if (mode != 1 && (tw < 1 || th < 1 || 4LL * tw * th > NOCTURNIX_SHADING_TABLE_SIZE)) {
        // The count is formed in 64 bits so that large metadata values cannot overflow. A frame
        // table of 17 x 13, for example, needs 4 x 221 = 884 entries.
        SKY_CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }

    // Declared before the allocations, so each return from here on gives back whatever was
    // obtained.
    HalfMaps maps{memPool};
    // Each channel has one sample per 2 x 2 cell, hence half the size both ways: a 4000 x 3000
    // frame gives maps of 2000 x 1500. The same two maps are reused for all four channels.
    maps.map = qelAllocPoolImageWithBorder(memPool, w / 2, h / 2, ZIMAGE_FMT_F32, 0, 0, nullptr);
    maps.scratch = qelAllocPoolImageWithBorder(memPool, w / 2, h / 2, ZIMAGE_FMT_F32, 0, 0, nullptr);
    if (maps.map.data[0] == nullptr || maps.scratch.data[0] == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    ZImage& m = maps.map;
    ZImage& s = maps.scratch;
    // Same order as the table planes: r, g1, g2, b. Index `i` selects both the plane and the
    // position, so changing one order alone would put gains on the wrong channel.
    const BayerPosition* positions[4] = {&bayerLayout.r, &bayerLayout.g1, &bayerLayout.g2, &bayerLayout.b};
    char name[64];
    for (int i = 0; i < 4; ++i) {
        // The frame's planes lie one after another without gaps, so plane `i` starts at i x tw x
        // th; for a 17 x 13 table plane 2 starts at entry 442.
        const float* plane = mode == 1 ? &defaultShadingTable[i][0][0] : meta.shadingTable + i * tw * th;
        ZImage table = floatView(plane, tw, th);
        std::snprintf(name, sizeof(name), mode == 1 ? "shadingDataMeta%d" : "systemShadingDataMeta%d", i);
        dumpImage(&table, kDumpNormalized, 1, name);

        int ret = 0;
        if (mode == 2) {
            // The smoothed path resizes into the scratch map so that the blur has a source
            // separate from its destination.
            ret = qelResizeBilinearFloatRows(&table, &s, 0, s.height);
            if (ret == 0) {
                std::snprintf(name, sizeof(name), "systemShadingDataoMeta%d", i);
                dumpImage(&s, kDumpNormalized, 1, name);
                // The blur size follows the map's width: 2000 columns give 125, 32 give 2. Up to
                // 31 columns it is fixed at 1, since the division would yield 0 below 16.
                ret = qelBoxBlurFloat(&s, &m, m.width > 31 ? m.width / 16 : 1, 0, m.height);
            }
        } else {
            // Without smoothing the resize writes straight into `m`. Both branches therefore leave
            // the finished channel there, and the code below need not know which one ran.
            ret = qelResizeBilinearFloatRows(&table, &m, 0, m.height);
        }
        if (ret != 0) {
            // Channels handled before the failure have already been written, so on an error the
            // caller must not take `shadingMap` as complete.
            SKY_CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        std::snprintf(name, sizeof(name), mode == 1 ? "shadingDataSingleChannel%d" : "systemShadingDataoMetaBlurB%d",
                      i);
        dumpImage(&m, kDumpNormalized, 1, name);

        // A table whose gains are all at least 1 is scaled so that its smallest becomes 1.
        const float smallest = smallestGain(plane, tw * th);
        // The smallest gain is taken from the coarse plane, not from the resized map, and each
        // channel gets its own factor. The built-in r plane has 1.03711 as its minimum, giving
        // about 0.9642. A table holding 0.8 keeps factor 1, and the same test keeps a zero gain
        // out of the division. This is a member, overwritten in each pass, so after the loop it
        // holds the factor of b.
        shadingNormalizer = smallest >= 1.0f ? 1.0f / smallest : 1.0f;

        // Only the lowest bit counts, which keeps the offset inside the 2 x 2 cell. A channel at x
        // = 1, y = 1 goes to the odd columns of the odd rows.
        const int ex = positions[i]->x & 1;
        const int ey = positions[i]->y & 1;
        for (int y = 0; y < h; y += 2) {
            // Row y / 2 of the half-size map feeds row y + ey of the mosaic: with y = 6 and ey =
            // 1, row 3 goes to row 7. As `h` is even, y + ey stays at most h - 1. The destination
            // starts at column `ex`, and w / 2 gains are spread from there.
            sky::shadingSpreadRowFast(floatRow(m, y / 2), floatRow(*shadingMap, y + ey) + ex, w / 2,
                                      shadingNormalizer);
        }
    }
    // Dumped after the loop, once all four channels are in place.
    dumpImage(shadingMap, kDumpNormalized, 1, "shadingData");
    return NOCTURNIX_OK;
}
