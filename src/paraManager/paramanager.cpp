/*
 * Loads a JSON tuning file into a ParamBlock and derives from it the values that depend on the
 * current ISO and DRC gain. loadTuningFile reads the whole file, parses it with cJSON and hands
 * each named section to its reader; a reader copies fields through the small conversion helpers
 * and returns at the first failed check. The knee counts read from "auxgainknee" stay in the block
 * and set how many elements later sections must supply, so that section has to come first. The two
 * interpolate methods work on a loaded block: they turn an ISO or gain into a fractional knee
 * index, store it, and blend neighbouring table entries with it.
 */
#include "paraManager/paramanager.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "utils/check_log.h"

namespace {

constexpr int kOk = 0;
// A key or element is missing, a count is out of range or a string is too long; the section
// readers report no other failure.
constexpr int kInvalid = 3;
// Returned for a null block as well as for a text buffer that cannot be allocated.
constexpr int kNoMemory = 5;
// The file cannot be opened, measured or fully read, or its text is not JSON.
constexpr int kFileError = 18;

// Every failed check logs the line it sits on, so the line tells which section, key or
// element failed: keep one check per line.
#define PM_CHECK(cond)                                                                        \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            CHECK_ERROR_LOG();                                                                \
            return kInvalid;                                                                  \
        }                                                                                     \
    } while (0)

// Returns the same code as PM_CHECK but logs through the range macro, which separates a value that
// is present but does not fit from one that is absent.
#define PM_RANGE(cond)                                                                        \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            CHECK_RANGE_LOG();                                                                \
            return kInvalid;                                                                  \
        }                                                                                     \
    } while (0)

// Member of an object by name, ASCII case ignored, first match. Anything but an object has
// no members.
const cJSON* member(const cJSON* object, const char* name)
{
    if (object == nullptr || !cJSON_IsObject(object)) {
        return nullptr;
    }
    return cJSON_GetObjectItem(object, name);
}

// Element of an array by position; anything but an array has no elements.
const cJSON* element(const cJSON* array, uint32_t index)
{
    // The index limit keeps the cast to int below from turning negative. A position past the end
    // gives null from cJSON itself, which is how a short array is noticed.
    if (array == nullptr || !cJSON_IsArray(array) || index > static_cast<uint32_t>(INT_MAX)) {
        return nullptr;
    }
    // cJSON keeps an array as a linked list and walks it from the head on each call, so reading n
    // elements one by one costs on the order of n * n steps. That is fine for the short tables
    // here but would not suit large ones.
    return cJSON_GetArrayItem(array, static_cast<int>(index));
}

// Value conversions. Nothing is type-checked: a value of another JSON type converts to 0.

// A number truncated toward zero and saturated to int; true gives 1.
int asInt(const cJSON* v)
{
    if (cJSON_IsNumber(v)) {
        return qel::saturateCast<int>(v->valuedouble);
    }
    return cJSON_IsTrue(v) ? 1 : 0;
}

// Goes through int, so the range is not the full unsigned one: 3000000000 saturates to 2147483647,
// and -1 wraps to 4294967295.
uint32_t asUInt(const cJSON* v)
{
    return static_cast<uint32_t>(asInt(v));
}

// Keeps the low eight bits and does not clamp: 300 gives 44 and -1 gives 255. Because asInt
// saturates first, 1e10 becomes 2147483647 and then 255.
uint8_t asLow8(const cJSON* v)
{
    return static_cast<uint8_t>(asInt(v));
}

// The fraction is dropped before the float is made, so 2.7 gives 2.0f where asFloat would give
// 2.7f.
float asIntAsFloat(const cJSON* v)
{
    return static_cast<float>(asInt(v));
}

// Through float precision and back: exact up to 2^24 in magnitude.
int asIntThroughFloat(const cJSON* v)
{
    // 16777217 comes back as 16777216, the nearest float. The saturation matters at the top end:
    // 2147483647 rounds up to 2147483648.0f, which no int holds, and is brought back to
    // 2147483647.
    return qel::saturateCast<int>(static_cast<float>(asInt(v)));
}

// A number narrowed to float; any other value, true included, gives 0.
float asFloat(const cJSON* v)
{
    return cJSON_IsNumber(v) ? static_cast<float>(v->valuedouble) : 0.0f;
}

// The conversion is chosen at each call, because the same JSON number may have to be truncated,
// wrapped to a byte or kept as a float depending on the field it goes to.
template <typename T>
using Conv = T (*)(const cJSON*);

// Unlike store, this overwrites `out` even on failure, with null. A key whose value is JSON null
// still counts as found, since cJSON has an item for it; what follows then depends on the use: as
// a scalar it converts to 0, as an array it has no elements.
bool getKey(const cJSON* object, const char* name, const cJSON*& out)
{
    out = member(object, name);
    return out != nullptr;
}

// A found value converted into `out`; false, `out` untouched, when there is none.
template <typename T>
bool store(const cJSON* v, T& out, Conv<T> conv)
{
    if (v == nullptr) {
        return false;
    }
    out = conv(v);
    return true;
}

// Lookup and conversion in one step. The result says whether the key exists and nothing about the
// type of its value, so a string under a numeric key succeeds and stores 0.
template <typename T>
bool get(const cJSON* object, const char* name, T& out, Conv<T> conv)
{
    return store(member(object, name), out, conv);
}

bool getInt(const cJSON* object, const char* name, int& out)
{
    return get<int>(object, name, out, asInt);
}

bool getFloat(const cJSON* object, const char* name, float& out)
{
    return get<float>(object, name, out, asFloat);
}

// An optional int key: its value, or `fallback` when it is missing.
int intOr(const cJSON* object, const char* name, int fallback)
{
    // Relies on store leaving its target alone when the key is missing. A key that is present with
    // a non-numeric value does not take the fallback: "debuglevel": null gives 0, not 1.
    int value = fallback;
    getInt(object, name, value);
    return value;
}

template <typename T>
bool getElement(const cJSON* array, uint32_t index, T& out, Conv<T> conv)
{
    return store(element(array, index), out, conv);
}

// Elements 0 .. count-1 into dst[0 .. count-1].
template <typename T>
bool getElements(const cJSON* array, T* dst, uint32_t count, Conv<T> conv)
{
    // A count of 0 succeeds without looking at the array at all, so a null or non-array value
    // passes. Elements past `count` are ignored, and on a short array the entries before the gap
    // have already been written to dst.
    for (uint32_t i = 0; i < count; ++i) {
        if (!getElement(array, i, dst[i], conv)) {
            return false;
        }
    }
    return true;
}

bool getInts(const cJSON* array, int* dst, uint32_t count)
{
    return getElements<int>(array, dst, count, asInt);
}

bool getFloats(const cJSON* array, float* dst, uint32_t count)
{
    return getElements<float>(array, dst, count, asFloat);
}

bool getLow8s(const cJSON* array, uint8_t* dst, uint32_t count)
{
    return getElements<uint8_t>(array, dst, count, asLow8);
}

// An optional string: copied when present and a string, left as it is otherwise.
// False when it would not fit its field.
bool getOptionalString(const cJSON* object, const char* name, char (&dst)[nocturnix::kTuningTextMax])
{
    const cJSON* v = member(object, name);
    if (v == nullptr || !cJSON_IsString(v) || v->valuestring == nullptr) {
        return true;
    }
    // The length must leave room for the terminator, so the longest accepted string is one byte
    // shorter than the field. Refusing a longer one instead of cutting it keeps a path from
    // silently naming another file.
    const size_t len = std::strlen(v->valuestring);
    if (len >= sizeof(dst)) {
        return false;
    }
    std::memcpy(dst, v->valuestring, len + 1);
    return true;
}

// A table size: the count, refused when negative or above the capacity of its tables.
#define PM_COUNT(object, name, dst, capacity)                                                 \
    do {                                                                                      \
        int count_ = 0;                                                                       \
        PM_CHECK(getInt(object, name, count_));                                               \
        PM_RANGE(count_ >= 0 && count_ <= (capacity));                                        \
        (dst) = static_cast<uint32_t>(count_);                                                \
    } while (0)

// Shared by the tripod and handheld sections, which have the same keys and differ in their
// destination. Apart from the two strings and "inputFormat", each key is required. Fields are
// written as they are read, so a failure part way leaves the earlier ones changed.
int parseSkyOpt(const cJSON* s, SkyOptParams& p)
{
    PM_CHECK(s != nullptr);
    const cJSON* v = nullptr;
    PM_RANGE(getOptionalString(s, "comment_version", p.comment_version));
    // The one numeric key here that may be absent; it then becomes 1 and does not keep what the
    // block held.
    p.inputFormat = intOr(s, "inputFormat", 1);
    PM_CHECK(getInt(s, "enableRawSkyAWB", p.enableRawSkyAWB));
    PM_CHECK(getInt(s, "enableRawSkyDenoise", p.enableRawSkyDenoise));
    PM_CHECK(getInt(s, "enableRawSkyToneMap", p.enableRawSkyToneMap));
    PM_CHECK(getInt(s, "skySegPerformance", p.skySegPerformance));
    PM_CHECK(getInt(s, "skySegThreadNum", p.skySegThreadNum));
    PM_CHECK(getInt(s, "skySegThreshold", p.skySegThreshold));
    PM_CHECK(getInt(s, "skymaskRemoveSmallRegionSize", p.skymaskRemoveSmallRegionSize));
    PM_RANGE(getOptionalString(s, "skySegPath", p.skySegPath));
    PM_CHECK(getInt(s, "skymaskGFRadius", p.skymaskGFRadius));
    PM_CHECK(getFloat(s, "skymaskGFSigma", p.skymaskGFSigma));
    PM_CHECK(getInt(s, "starDetectionThreshold", p.starDetectionThreshold));
    PM_CHECK(getInt(s, "maxStarRadius", p.maxStarRadius));
    PM_CHECK(getInt(s, "useDefaultShadingTable", p.useDefaultShadingTable));
    // The count has to be read and checked against the capacity before the tables below, since it
    // is the number of elements written into each of them. Entries from luxIdxNum up keep their
    // previous contents.
    PM_COUNT(s, "luxIdxNum", p.luxIdxNum, nocturnix::kLuxIdxMax);
    const uint32_t n = p.luxIdxNum;
    PM_CHECK(getKey(s, "luxIdxKnee", v));
    PM_CHECK(getInts(v, p.luxIdxKnee, n));
    PM_CHECK(getKey(s, "coefBrightAmount", v));
    PM_CHECK(getFloats(v, p.coefBrightAmount, n));
    PM_CHECK(getKey(s, "coefBrightProtect", v));
    PM_CHECK(getFloats(v, p.coefBrightProtect, n));
    PM_CHECK(getKey(s, "coefDarkenAmount", v));
    PM_CHECK(getFloats(v, p.coefDarkenAmount, n));
    PM_CHECK(getKey(s, "coefDarkenProtect", v));
    PM_CHECK(getFloats(v, p.coefDarkenProtect, n));
    PM_CHECK(getKey(s, "coefMidPoint", v));
    PM_CHECK(getFloats(v, p.coefMidPoint, n));
    return kOk;
}

// Rows of `cols` elements per ISO knee, packed in the file as element cols * i + j.
int parseSingleFrameNR(const cJSON* s, uint32_t isoKnees, SingleFrameNRParams& p)
{
    PM_CHECK(s != nullptr);
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "method", p.method));
    PM_CHECK(getKey(s, "ynrEnable", v));
    // The enable flags have a fixed length, one per column of the matrices below, and do not
    // depend on the ISO knee count.
    PM_CHECK(getLow8s(v, p.ynrEnable, 4));
    PM_CHECK(getInt(s, "ynrBaseRadius", p.ynrBaseRadius));
    PM_CHECK(getKey(s, "ynrSkySigma", v));
    // The matrix is filled as one flat run, so file element 4 * i + j lands in [i][j] as long as
    // the declared rows are exactly 4 wide. With 3 knees, 12 elements are read, and element 9 goes
    // to row 2, column 1. Padding the rows would need a loop like the one in getGainRows.
    PM_CHECK(getLow8s(v, &p.ynrSkySigma[0][0], 4 * isoKnees));
    PM_CHECK(getKey(s, "ynrLandSigma", v));
    PM_CHECK(getLow8s(v, &p.ynrLandSigma[0][0], 4 * isoKnees));
    PM_CHECK(getKey(s, "ynrRadialGain", v));
    PM_CHECK(getInts(v, &p.ynrRadialGain[0][0], 4 * isoKnees));
    PM_CHECK(getKey(s, "cnrEnable", v));
    PM_CHECK(getLow8s(v, p.cnrEnable, 3));
    PM_CHECK(getInt(s, "cnrBaseRadius", p.cnrBaseRadius));
    PM_CHECK(getKey(s, "cnrSigmaY", v));
    // The chroma matrices follow the same flat layout with 3 columns, so their declared rows must
    // be 3 wide: with 3 knees, 9 elements are read, and element 7 goes to row 2, column 1.
    PM_CHECK(getLow8s(v, &p.cnrSigmaY[0][0], 3 * isoKnees));
    PM_CHECK(getKey(s, "cnrSigmaU", v));
    PM_CHECK(getLow8s(v, &p.cnrSigmaU[0][0], 3 * isoKnees));
    PM_CHECK(getKey(s, "cnrSigmaV", v));
    PM_CHECK(getLow8s(v, &p.cnrSigmaV[0][0], 3 * isoKnees));
    PM_CHECK(getKey(s, "cnrRadialGain", v));
    PM_CHECK(getInts(v, &p.cnrRadialGain[0][0], 3 * isoKnees));
    return kOk;
}

// Nine rows of 15 read into rows of 16; the 16th entry of each row is never written.
bool getGainRows(const cJSON* array, float (&dst)[9][16])
{
    for (uint32_t r = 0; r < 9; ++r) {
        for (uint32_t c = 0; c < 15; ++c) {
            // File and memory strides differ, 15 against 16, which rules out one flat copy. Row 2,
            // column 3 comes from element 33 but sits at offset 35 in dst. A full table needs 9 *
            // 15 = 135 elements.
            if (!getElement<float>(array, 15 * r + c, dst[r][c], asFloat)) {
                return false;
            }
        }
    }
    return true;
}

// Ties a top-level key to its reader. The reader is called with null when the key is absent, and
// each one listed below answers that with kInvalid, so all of these sections are mandatory.
// "debug" may be missing and is therefore handled outside the table.
struct SectionReader {
    const char* name;
    int (*read)(const cJSON*, ParamBlock*);
};

// The load order is part of the format: "auxgainknee" sizes the per-ISO and per-DRC-gain
// tables of the sections after it.
constexpr SectionReader kSections[] = {
    {"auxgainknee", CParaManager::parseAuxGainKnee},
    {"alignment", CParaManager::parseAlignment},
    {"burstdenoise", CParaManager::parseBurstDenoise},
    {"chromadenoise", CParaManager::parseChromaDenoise},
    {"luckyframe", CParaManager::parseLuckyFrame},
    {"noiseestimation", CParaManager::parseNoiseEstimation},
    {"fusion", CParaManager::parseFusion},
    {"skyopt_tripod", CParaManager::parseSkyOptTripod},
    {"skyopt_handheld", CParaManager::parseSkyOptHandheld},
    {"multiFrameNR", CParaManager::parseMultiFrameNR},
    {"singleFrameNR_tripod", CParaManager::parseSingleFrameNRTripod},
    {"singleFrameNR_handheld", CParaManager::parseSingleFrameNRHandheld},
    {"sharpen", CParaManager::parseSharpen},
    {"sef", CParaManager::parseSef},
};

} // namespace

// Fills a block owned by the caller. Nothing is rolled back on failure: sections before the
// failing one stay loaded, and the failing one may be partly written, so the block should be used
// only after a return of 0. A null block is refused before the file is touched.
int CParaManager::loadTuningFile(const char* path, ParamBlock* block)
{
    if (block == nullptr) {
        CHECK_ERROR_LOG();
        return kNoMemory;
    }
    // A null path takes the same exit as a file that cannot be opened. Binary mode matters because
    // the size measured below is compared with the number of bytes read, and newline translation
    // could make the two differ.
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        CHECK_ERROR_LOG();
        return kFileError;
    }
    // Starts at -1, the value ftell also returns on failure, so a failed seek and a failed ftell
    // are both caught by the single check below.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    // The text buffer holds size + 1 bytes, counted in int.
    if (size < 0 || size >= INT_MAX || std::fseek(file, 0, SEEK_SET) != 0) {
        CHECK_ERROR_LOG();
        std::fclose(file);
        return kFileError;
    }
    // One extra byte for the terminator. The limit above keeps size + 1 within int, which is what
    // the allocator is given here.
    char* text = static_cast<char*>(qelMemAlloc(static_cast<int>(size) + 1));
    if (text == nullptr) {
        CHECK_ERROR_LOG();
        std::fclose(file);
        return kNoMemory;
    }
    const size_t got = std::fread(text, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    // A short read is an error and not a shorter text, because a truncated file should be reported
    // as a file problem before the parser sees it.
    if (got != static_cast<size_t>(size)) {
        CHECK_ERROR_LOG();
        qelMemFree(text);
        return kFileError;
    }
    // cJSON_Parse expects a terminated string. An empty file becomes "", which does not parse, and
    // so ends as kFileError.
    text[size] = '\0';

    // The tree is separate from the text buffer, with its own copies of strings, so both need
    // releasing and the order does not matter. Strings the block needs are copied out by
    // getOptionalString, so no field set here points into the tree after it is deleted.
    cJSON* root = cJSON_Parse(text);
    if (root == nullptr) {
        CHECK_ERROR_LOG();
        qelMemFree(text);
        return kFileError;
    }
    // The result is not examined because parseDebug returns kOk on both of its paths. If the root
    // is not an object, this sets the defaults and the first section below then fails with
    // kInvalid.
    parseDebug(member(root, "debug"), block);
    int ret = kOk;
    for (const SectionReader& section : kSections) {
        ret = section.read(member(root, section.name), block);
        if (ret != kOk) {
            // Stops at the first failure, since later sections may be sized by what this one
            // should have set. Leaving the loop with break, not return, lets the text and the tree
            // be released below on both outcomes.
            CHECK_ERROR_CODE_LOG(ret);
            break;
        }
    }
    qelMemFree(text);
    cJSON_Delete(root);
    return ret;
}

// The section is optional. When it is absent the whole control block is cleared and debugLevel set
// to 1; when it is present three fields are set, each with its own default, and the rest of the
// control block keeps its contents.
int CParaManager::parseDebug(const cJSON* section, ParamBlock* block)
{
    ControlBlock& cb = block->controlBlock;
    if (section == nullptr) {
        std::memset(&cb, 0, sizeof(cb));
        cb.debugLevel = 1;
        return kOk;
    }
    cb.debugLevel = intOr(section, "debuglevel", 1);
    cb.waterMarkerEn = intOr(section, "watermarkerEn", 0);
    cb.bypassEn = intOr(section, "bypassEn", 0);
    return kOk;
}

// Sets the counts that the rest of the load depends on. Each count is read before its own table,
// and a count of 0 is accepted, in which case the table key must still exist but its elements are
// not read.
int CParaManager::parseAuxGainKnee(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    AuxGainKneeParams& k = block->auxgainknee;
    const cJSON* v = nullptr;
    PM_COUNT(s, "isoKneeNum", k.isoKneeNum, nocturnix::kIsoKneeMax);
    PM_CHECK(getKey(s, "isoKnee", v));
    // Knees are stored in file order. The interpolation takes the first one as the lower end and
    // the last as the upper end, so they are meant to rise. As they pass through asUInt, fractions
    // are lost.
    PM_CHECK(getElements<uint32_t>(v, k.isoKnee, k.isoKneeNum, asUInt));
    PM_COUNT(s, "drcGainKneeNum", k.drcGainKneeNum, nocturnix::kDrcGainKneeMax);
    PM_CHECK(getKey(s, "drcGainKnee", v));
    // These are whole numbers too, although the gain they are later compared with is a float: a
    // knee written as 1.5 is stored as 1.
    PM_CHECK(getElements<uint32_t>(v, k.drcGainKnee, k.drcGainKneeNum, asUInt));
    PM_COUNT(s, "radialKneeNum", k.radialKneeNum, nocturnix::kRadialKneeMax);
    PM_CHECK(getKey(s, "radialGainKnee", v));
    PM_CHECK(getFloats(v, k.radialGainKnee, k.radialKneeNum));
    return kOk;
}

// Reads its own scalars and then two nested sections, each with its own reader. A nested failure
// is logged there and again here with its code, so the log shows the path down to the failing key.
int CParaManager::parseAlignment(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    AlignmentParams& a = block->alignment;
    const cJSON* v = nullptr;
    PM_CHECK(getFloat(s, "epsilon", a.epsilon));
    PM_CHECK(getInt(s, "finestScale", a.finestScale));
    PM_CHECK(getInt(s, "alignmethod", a.alignmethod));
    PM_CHECK(getInt(s, "opticalflowmethod", a.opticalflowmethod));
    PM_CHECK(getInt(s, "globalAlignment", a.globalAlignment));
    PM_CHECK(getKey(s, "disflow", v));
    int ret = parseDisFlow(v, block);
    if (ret != kOk) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    // A missing "mismatch" is passed on as null and refused by parseMismatch, so it ends in the
    // same code as a missing "disflow", which is checked here.
    ret = parseMismatch(member(s, "mismatch"), block);
    if (ret != kOk) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    return kOk;
}

int CParaManager::parseDisFlow(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    DisFlowParams& d = block->alignment.disflow;
    PM_CHECK(getInt(s, "disfinestscale", d.disfinestscale));
    PM_CHECK(getInt(s, "dispatchsize", d.dispatchsize));
    PM_CHECK(getInt(s, "dispatchstride", d.dispatchstride));
    PM_CHECK(getInt(s, "disiteration", d.disiteration));
    PM_CHECK(getInt(s, "disrefinementiteration", d.disrefinementiteration));
    PM_CHECK(getInt(s, "dispropagation", d.dispropagation));
    return kOk;
}

int CParaManager::parseMismatch(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    MismatchParams& m = block->alignment.mismatch;
    const cJSON* c = nullptr;
    const cJSON* mx = nullptr;
    PM_CHECK(getInt(s, "mismatchEnable", m.mismatchEnable));
    PM_CHECK(getKey(s, "mismatchC", c));
    PM_CHECK(getKey(s, "mismatchMax", mx));
    // Nine entries are required whatever the ISO knee count is; interpolateIsoParams later uses
    // the first isoKneeNum of them. Both elements are checked before either is stored, so the two
    // tables stay in step up to the point of a failure.
    for (uint32_t i = 0; i < 9; ++i) {
        const cJSON* ec = element(c, i);
        const cJSON* em = element(mx, i);
        PM_CHECK(ec != nullptr);
        PM_CHECK(em != nullptr);
        m.mismatchC[i] = asFloat(ec);
        m.mismatchMax[i] = asFloat(em);
    }
    return kOk;
}

int CParaManager::parseBurstDenoise(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    BurstDenoiseParams& b = block->burstdenoise;
    PM_CHECK(getInt(s, "burstdenoisemethod", b.burstdenoisemethod));
    PM_CHECK(getInt(s, "temporaldenoisemethod", b.temporaldenoisemethod));
    return kOk;
}

int CParaManager::parseChromaDenoise(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    ChromaDenoiseParams& c = block->chromadenoise;
    // Taken from the block, not from this section, so "auxgainknee" must already have been read
    // into the same block.
    const uint32_t isoKnees = block->auxgainknee.isoKneeNum;
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "temporallumafilterEn", c.temporallumafilterEn));
    PM_CHECK(getInt(s, "temporalchromafiltermethod", c.temporalchromafiltermethod));
    PM_CHECK(getInt(s, "spatialchromafiltermethod", c.spatialchromafiltermethod));
    PM_CHECK(getInt(s, "preditherEn", c.preditherEn));
    PM_CHECK(getInt(s, "postditherEn", c.postditherEn));
    PM_CHECK(getKey(s, "ditherthreholdluma", v));
    // Key names are matched as spelled here, apart from case. Respelling one, for example
    // "ditherthreholdluma", would make existing tuning files fail with kInvalid.
    PM_CHECK(getInts(v, c.ditherthreholdluma, 16));
    PM_CHECK(getKey(s, "ditherthreholdchroma", v));
    PM_CHECK(getInts(v, c.ditherthreholdchroma, 16));
    PM_CHECK(getInt(s, "updatespatialnoiseprofileEn", c.updatespatialnoiseprofileEn));
    PM_CHECK(getInt(s, "rangeradius", c.rangeradius));
    PM_CHECK(getFloat(s, "rangefliterC", c.rangefliterC));
    PM_CHECK(getInt(s, "nlmSimgaCalcMethod", c.nlmSimgaCalcMethod));
    PM_CHECK(getFloat(s, "nonlocalmeansC", c.nonlocalmeansC));
    PM_CHECK(getInt(s, "chromaspaceweight", c.chromaspaceweight));

    const cJSON* radius = nullptr;
    const cJSON* weight = nullptr;
    PM_CHECK(getKey(s, "chromascaleradius", radius));
    PM_CHECK(getKey(s, "chromascaleweight", weight));
    for (uint32_t i = 0; i < 2; ++i) {
        PM_CHECK(getElement<int>(radius, i, c.chromascaleradius[i], asInt));
        PM_CHECK(getElement<float>(weight, i, c.chromascaleweight[i], asFloat));
    }
    PM_CHECK(getKey(s, "chromaisothreshold", v));
    // Two values per ISO knee, packed knee after knee: with 4 knees there are 8 elements, and knee
    // 3 takes elements 6 and 7.
    PM_CHECK(getFloats(v, &c.chromaisothreshold[0][0], 2 * isoKnees));

    const cJSON* guideRadius = nullptr;
    const cJSON* guideScale = nullptr;
    const cJSON* pyramid = nullptr;
    PM_CHECK(getKey(s, "guideradius", guideRadius));
    PM_CHECK(getKey(s, "guidescale", guideScale));
    PM_CHECK(getKey(s, "wmcPyramid", pyramid));
    // Nine entries each, independent of the knee count. Reading the three arrays in one loop means
    // a short one is reported at the first index it lacks, after the earlier entries of all three
    // are stored.
    for (uint32_t i = 0; i < 9; ++i) {
        PM_CHECK(getElement<int>(guideRadius, i, c.guideradius[i], asInt));
        PM_CHECK(getElement<int>(guideScale, i, c.guidescale[i], asInt));
        PM_CHECK(getElement<int>(pyramid, i, c.wmcPyramid[i], asInt));
    }
    const cJSON* gaussian = nullptr;
    const cJSON* laplacian = nullptr;
    PM_CHECK(getKey(s, "wmcGaussian", gaussian));
    PM_CHECK(getKey(s, "wmcLaplacian", laplacian));
    for (uint32_t i = 0; i < 5; ++i) {
        PM_CHECK(getElement<int>(gaussian, i, c.wmcGaussian[i], asInt));
        PM_CHECK(getElement<int>(laplacian, i, c.wmcLaplacian[i], asInt));
    }
    PM_CHECK(getKey(s, "wmcRadius", v));
    // Five values per ISO knee, so element 5 * i + j belongs to knee i; the kernel counts that
    // follow are a single set of five with no ISO dimension.
    PM_CHECK(getInts(v, &c.wmcRadius[0][0], 5 * isoKnees));
    PM_CHECK(getKey(s, "wmcKernelNum", v));
    PM_CHECK(getInts(v, c.wmcKernelNum, 5));
    PM_CHECK(getKey(s, "jointRadius", v));
    PM_CHECK(getLow8s(v, c.jointRadius, 3));
    PM_CHECK(getFloat(s, "kSigma", c.kSigma));
    PM_CHECK(getInt(s, "jointSimgaCalcMethod", c.jointSimgaCalcMethod));
    PM_CHECK(getInt(s, "jointPostChromaFilterMethod", c.jointPostChromaFilterMethod));
    PM_CHECK(getInt(s, "wmCopyNum", c.wmCopyNum));
    PM_CHECK(getInt(s, "noiseShapingEn", c.noiseShapingEn));
    return kOk;
}

int CParaManager::parseLuckyFrame(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    LuckyFrameParams& l = block->luckyframe;
    PM_CHECK(getInt(s, "method", l.method));
    PM_CHECK(getInt(s, "fixedLuckyFrameID", l.fixedLuckyFrameID));
    return kOk;
}

int CParaManager::parseNoiseEstimation(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    NoiseEstimationParams& n = block->noiseestimation;
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "noiseestimationmethod", n.noiseestimationmethod));
    PM_CHECK(getFloat(s, "noisesigma", n.noisesigma));
    PM_CHECK(getInt(s, "pixelCountThreshold", n.pixelCountThreshold));
    PM_CHECK(getKey(s, "percentagethresholdLuma", v));
    // A full nine entries are needed even with fewer ISO knees, as for the mismatch tables; the
    // same ISO index later blends all four of them.
    PM_CHECK(getFloats(v, n.percentagethresholdLuma, 9));
    PM_CHECK(getKey(s, "percentagethresholdChroma", v));
    PM_CHECK(getFloats(v, n.percentagethresholdChroma, 9));
    PM_CHECK(getInt(s, "noisecalculationmethod", n.noisecalculationmethod));
    return kOk;
}

int CParaManager::parseFusion(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    FusionParams& f = block->fusion;
    // Both counts come from "auxgainknee" and shape the matrices below. They also enter the
    // element positions, so a changed ISO knee count moves the later planes within the file arrays
    // and the matrices must be repacked with it.
    const uint32_t isoKnees = block->auxgainknee.isoKneeNum;
    const uint32_t drcKnees = block->auxgainknee.drcGainKneeNum;
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "blocksize", f.blocksize));
    PM_CHECK(getInt(s, "transformMethod", f.transformMethod));
    PM_CHECK(getInt(s, "fusionMethod", f.fusionMethod));
    PM_CHECK(getFloat(s, "overlapratio", f.overlapratio));
    PM_CHECK(getInt(s, "softHardThreshold", f.softHardThreshold));
    PM_CHECK(getInt(s, "wbdctSFafterWEnable", f.wbdctSFafterWEnable));
    PM_CHECK(getInt(s, "detailEnhanceEnable", f.detailEnhanceEnable));
    PM_CHECK(getInt(s, "blockmvRefinementMethod", f.blockmvRefinementMethod));
    // Read as a whole number although the field is a float: 2.7 in the file gives 2.0f.
    PM_CHECK(get<float>(s, "detail2NoiseRatio", f.detail2NoiseRatio, asIntAsFloat));
    PM_CHECK(getFloat(s, "postDctDenoiseWeightClip", f.postDctDenoiseWeightClip));

    // The three per-ISO matrices are read together, row position by row position.
    const cJSON* wiener = nullptr;
    const cJSON* postDct = nullptr;
    const cJSON* detail = nullptr;
    PM_CHECK(getKey(s, "wienerMergeCMatrix", wiener));
    PM_CHECK(getKey(s, "postDctDenoiseCMatrix", postDct));
    PM_CHECK(getKey(s, "detailEnhanceStrength", detail));
    for (uint32_t i = 0; i < isoKnees; ++i) {
        for (uint32_t j = 0; j < 5; ++j) {
            for (uint32_t d = 0; d < drcKnees; ++d) {
                // The file holds one plane of 5 * isoKnees values per DRC-gain knee, with the ISO
                // rows inside it. With 4 ISO knees, d = 1, i = 2, j = 3 is element 20 + 10 + 3 =
                // 33. The two matrices read below have no DRC dimension and use just the 5 * i + j
                // part, here 13.
                const uint32_t e = 5 * isoKnees * d + 5 * i + j;
                PM_CHECK(getElement<float>(wiener, e, f.wienerMergeCMatrix[d][i][j], asFloat));
            }
            PM_CHECK(getElement<float>(postDct, 5 * i + j, f.postDctDenoiseCMatrix[i][j], asFloat));
            PM_CHECK(getElement<float>(detail, 5 * i + j, f.detailEnhanceStrength[i][j], asFloat));
        }
    }
    // The unsigned comparison below also refuses negative values, since -1 becomes 4294967295. It
    // has to precede the loop, where the level count bounds the first index of
    // waveletWienerCMatrix.
    PM_CHECK(getInt(s, "waveletLevels", f.waveletLevels));
    PM_RANGE(static_cast<uint32_t>(f.waveletLevels) <= static_cast<uint32_t>(nocturnix::kWaveletLevelMax));
    const uint32_t levels = static_cast<uint32_t>(f.waveletLevels);
    PM_CHECK(getKey(s, "waveletWienerCMatrix", v));
    for (uint32_t i = 0; i < isoKnees; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            for (uint32_t l = 0; l < levels; ++l) {
                // One plane of 4 * isoKnees values per wavelet level, level outermost. With 4 ISO
                // knees, l = 1, i = 2, c = 3 is element 16 + 8 + 3 = 27. With waveletLevels 0 no
                // element is read, but the key must exist.
                const uint32_t e = 4 * isoKnees * l + 4 * i + c;
                PM_CHECK(getElement<float>(v, e, f.waveletWienerCMatrix[l][i][c], asFloat));
            }
        }
    }
    PM_CHECK(getInt(s, "pPower", f.pPower));
    PM_CHECK(getKey(s, "postDctDenoiseGamma", v));
    // Four entries regardless of drcGainKneeNum; interpolateDrcGainParams uses as many of them as
    // there are DRC-gain knees.
    PM_CHECK(getFloats(v, f.postDctDenoiseGamma, 4));
    return kOk;
}

int CParaManager::parseSkyOptTripod(const cJSON* section, ParamBlock* block)
{
    return parseSkyOpt(section, block->skyopt_tripod);
}

int CParaManager::parseSkyOptHandheld(const cJSON* section, ParamBlock* block)
{
    return parseSkyOpt(section, block->skyopt_handheld);
}

// Each table holds one value per ISO knee, so these arrays must be at least isoKneeNum long, while
// entries beyond that count in the block are left as they were.
int CParaManager::parseMultiFrameNR(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    MultiFrameNRParams& m = block->multiFrameNR;
    const uint32_t isoKnees = block->auxgainknee.isoKneeNum;
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "method", m.method));
    PM_CHECK(getFloat(s, "thresFlatRegionSigma", m.thresFlatRegionSigma));
    PM_CHECK(getKey(s, "mergeGlobalGain", v));
    PM_CHECK(getFloats(v, m.mergeGlobalGain, isoKnees));
    PM_CHECK(getKey(s, "mergeCornerGain", v));
    PM_CHECK(getFloats(v, m.mergeCornerGain, isoKnees));
    PM_CHECK(getInt(s, "mergeBaseRadius", m.mergeBaseRadius));
    PM_CHECK(getKey(s, "minMergeRatio", v));
    PM_CHECK(getFloats(v, m.minMergeRatio, isoKnees));
    PM_CHECK(getKey(s, "maxMergeRatio", v));
    PM_CHECK(getFloats(v, m.maxMergeRatio, isoKnees));
    PM_CHECK(getKey(s, "minRadialRatio", v));
    PM_CHECK(getFloats(v, m.minRadialRatio, isoKnees));
    PM_CHECK(getKey(s, "maxRadialRatio", v));
    PM_CHECK(getFloats(v, m.maxRadialRatio, isoKnees));
    return kOk;
}

// Passes the ISO knee count along with the destination, so the tripod and handheld sections share
// one reader and one matrix layout.
int CParaManager::parseSingleFrameNRTripod(const cJSON* section, ParamBlock* block)
{
    return parseSingleFrameNR(section, block->auxgainknee.isoKneeNum, block->singleFrameNR_tripod);
}

int CParaManager::parseSingleFrameNRHandheld(const cJSON* section, ParamBlock* block)
{
    return parseSingleFrameNR(section, block->auxgainknee.isoKneeNum, block->singleFrameNR_handheld);
}

int CParaManager::parseSharpen(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    SharpenParams& p = block->sharpen;
    // `sub` is pointed at each nested object in turn and `v` at the array being read. If a nested
    // key holds something other than an object, the first lookup inside it finds nothing and the
    // section fails with kInvalid.
    const cJSON* sub = nullptr;
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "sharpenMethod", p.sharpenMethod));

    SharpenStrengthParams& st = p.strength;
    PM_CHECK(getKey(s, "strength", sub));
    PM_CHECK(getKey(sub, "totalStrengthPos", v));
    PM_CHECK(getFloats(v, st.totalStrengthPos, 9));
    PM_CHECK(getKey(sub, "totalStrengthNeg", v));
    PM_CHECK(getFloats(v, st.totalStrengthNeg, 9));
    PM_CHECK(getKey(sub, "detailStrength", v));
    PM_CHECK(getFloats(v, st.detailStrength, 9));
    PM_CHECK(getKey(sub, "edgeHighFreqStrength", v));
    PM_CHECK(getFloats(v, st.edgeHighFreqStrength, 9));
    PM_CHECK(getKey(sub, "edgeMiddleFreqStrength", v));
    PM_CHECK(getFloats(v, st.edgeMiddleFreqStrength, 9));
    PM_CHECK(getKey(sub, "amountWeightMedianFilterStrength", v));
    // The one nine-entry strength table read as integers, so a fraction such as 0.5 becomes 0.
    PM_CHECK(getInts(v, st.amountWeightMedianFilterStrength, 9));
    PM_CHECK(getFloat(sub, "antiAliasStrength", st.antiAliasStrength));

    SharpenDetectionParams& de = p.detection;
    PM_CHECK(getKey(s, "detection", sub));
    PM_CHECK(getKey(sub, "noiseThreshold", v));
    PM_CHECK(getFloats(v, de.noiseThreshold, 9));
    PM_CHECK(getKey(sub, "detailThreshold", v));
    PM_CHECK(getFloats(v, de.detailThreshold, 9));
    PM_CHECK(getKey(sub, "edgeThreshold1", v));
    PM_CHECK(getFloats(v, de.edgeThreshold1, 9));
    PM_CHECK(getKey(sub, "edgeThreshold2", v));
    PM_CHECK(getFloats(v, de.edgeThreshold2, 9));

    BasicSharpenParams& bs = p.basicSharpen;
    PM_CHECK(getKey(s, "basicSharpen", sub));
    PM_CHECK(getKey(sub, "filterIndex", v));
    PM_CHECK(getInts(v, bs.filterIndex, 2));
    PM_CHECK(getKey(sub, "contrastGain", v));
    // Goes through getGainRows because these rows are one entry wider in memory than in the file;
    // a flat getFloats would shift each row after the first.
    PM_CHECK(getGainRows(v, bs.contrastGain));
    PM_CHECK(getKey(sub, "lumaGain", v));
    PM_CHECK(getGainRows(v, bs.lumaGain));

    SharpenClampParams& cl = p.clamp;
    PM_CHECK(getKey(s, "clamp", sub));
    PM_CHECK(getInt(sub, "clampType", cl.clampType));
    PM_CHECK(getKey(sub, "clampPosPercent", v));
    PM_CHECK(getFloats(v, cl.clampPosPercent, 9));
    PM_CHECK(getKey(sub, "clampNegPercent", v));
    PM_CHECK(getFloats(v, cl.clampNegPercent, 9));
    PM_CHECK(getKey(sub, "clampPosBase", v));
    // The clamp bases pass through float on the way to int, so large values may be rounded; the
    // percent tables above are plain floats.
    PM_CHECK(getElements<int>(v, cl.clampPosBase, 9, asIntThroughFloat));
    PM_CHECK(getKey(sub, "clampNegBase", v));
    PM_CHECK(getElements<int>(v, cl.clampNegBase, 9, asIntThroughFloat));

    LocalContrastEnhanceParams& lce = p.localContrastEnhance;
    PM_CHECK(getKey(s, "localContrastEnhance", sub));
    PM_CHECK(getInt(sub, "lceMethod", lce.lceMethod));
    PM_CHECK(getInt(sub, "lceScope", lce.lceScope));
    PM_CHECK(getFloat(sub, "lceStrength", lce.lceStrength));

    UpsampleParams& up = p.upsample;
    PM_CHECK(getKey(s, "upsample", sub));
    PM_CHECK(getInt(sub, "upscalePosition", up.upscalePosition));
    PM_CHECK(getInt(sub, "upscaleMethod", up.upscaleMethod));
    PM_CHECK(getInt(sub, "upscaleRatio", up.upscaleRatio));

    HeuristicParams& h = p.heuristic;
    PM_CHECK(getKey(s, "heuristic", sub));
    PM_CHECK(getInt(sub, "heuristicMethod", h.heuristicMethod));
    PM_CHECK(getKey(sub, "heuristicStrength", v));
    PM_CHECK(getFloats(v, h.heuristicStrength, 4));
    return kOk;
}

int CParaManager::parseSef(const cJSON* s, ParamBlock* block)
{
    PM_CHECK(s != nullptr);
    SefParams& p = block->sef;
    const cJSON* v = nullptr;
    PM_CHECK(getInt(s, "method", p.method));
    PM_CHECK(getInt(s, "localRadius", p.localRadius));
    PM_CHECK(getFloat(s, "brightnessBoostAlpha", p.brightnessBoostAlpha));
    PM_CHECK(getFloat(s, "maxLumaEnhancedRatio", p.maxLumaEnhancedRatio));
    PM_CHECK(getFloat(s, "colorRestorationGamma", p.colorRestorationGamma));
    PM_CHECK(getInt(s, "numPyrLevel", p.numPyrLevel));
    // Sizes the nine tables that follow, so it is read and bounded first. This count belongs to
    // the section itself and has no link to the ISO knees.
    PM_COUNT(s, "numSimulatedExposure", p.numSimulatedExposure, nocturnix::kSimulatedExposureMax);
    const uint32_t n = p.numSimulatedExposure;
    PM_CHECK(getKey(s, "weightWellExposedness", v));
    PM_CHECK(getFloats(v, p.weightWellExposedness, n));
    PM_CHECK(getKey(s, "weightWellExposednessArcTan", v));
    PM_CHECK(getFloats(v, p.weightWellExposednessArcTan, n));
    PM_CHECK(getKey(s, "weightContrast", v));
    PM_CHECK(getFloats(v, p.weightContrast, n));
    PM_CHECK(getKey(s, "weightSaturation", v));
    PM_CHECK(getFloats(v, p.weightSaturation, n));
    PM_CHECK(getKey(s, "btfBeta", v));
    PM_CHECK(getFloats(v, p.btfBeta, n));
    PM_CHECK(getKey(s, "btfGamma", v));
    PM_CHECK(getFloats(v, p.btfGamma, n));
    PM_CHECK(getKey(s, "btfK", v));
    PM_CHECK(getFloats(v, p.btfK, n));
    PM_CHECK(getKey(s, "btfA", v));
    PM_CHECK(getFloats(v, p.btfA, n));
    PM_CHECK(getKey(s, "btfB", v));
    PM_CHECK(getFloats(v, p.btfB, n));
    return kOk;
}

// Interpolation. Every step is rounded to float in the order written; fmaf marks the one
// fused step of each operation.

int CParaManager::interpolateIsoParams(uint32_t iso, ParamBlock* block)
{
    // The fractional index is stored for later users of the per-ISO tables and is applied here to
    // four nine-entry tables. The count is capped at 9 below to match their length.
    AuxGainKneeParams& k = block->auxgainknee;
    // A knee count of 0 leaves no table to read: index 0 and value 0.
    const int n = static_cast<int>(k.isoKneeNum < 9u ? k.isoKneeNum : 9u);
    // Recorded before the test for an empty knee table, so the frame's ISO is kept even when there
    // is nothing to interpolate.
    block->frameMetadata.isoValue = static_cast<int>(iso);
    MismatchParams& mm = block->alignment.mismatch;
    NoiseEstimationParams& ne = block->noiseestimation;
    if (n == 0) {
        k.isoIndex = 0.0f;
        mm.mismatchCInterp = 0.0f;
        mm.mismatchMaxInterp = 0.0f;
        ne.percentagethresholdLumaInterp = 0.0f;
        ne.percentagethresholdChromaInterp = 0.0f;
        return kOk;
    }
    const uint32_t* knee = k.isoKnee;
    float idx;
    // Below or at the first knee the index is 0, and above the last it is n - 1, so values are
    // held at the ends and never extrapolated. With a single knee both cases give 0.
    if (iso <= knee[0]) {
        idx = 0.0f;
    } else if (iso <= knee[n - 1]) {
        int j = 1;
        // Ends at n - 1 at the latest, because this branch guarantees iso <= knee[n - 1]. On exit
        // knee[j - 1] < iso <= knee[j], so a repeated knee is stepped over instead of giving a
        // zero-width interval.
        while (knee[j] < iso) {
            ++j;
        }
        const float num = static_cast<float>(iso) - static_cast<float>(knee[j - 1]);
        const float den = static_cast<float>(knee[j]) - static_cast<float>(knee[j - 1]);
        // With knees 100, 200, 400, 800 and ISO 300, j is 2, num is 100 and den is 200, so the
        // index is 1 + 0.5 = 1.5.
        idx = (static_cast<float>(j) - 1.0f) + num / den;
    } else {
        idx = static_cast<float>(n) - 1.0f;
    }
    k.isoIndex = idx;

    // The whole part selects the lower knee. An index of 1.5 gives t = 1, and each result is half
    // of table[1] plus half of table[2].
    const int t = qel::saturateCast<int>(idx);
    auto interp = [&](const float* table) {
        // At the last knee there is no entry t + 1 to blend with, so the last used entry is
        // returned as it is. The upper entry's product is the fused one; swapping the operands
        // could change the last bit of the result.
        if (t < n - 1) {
            return fmaf(table[t + 1], idx - static_cast<float>(t), table[t] * (static_cast<float>(t + 1) - idx));
        }
        return table[n - 1];
    };
    mm.mismatchCInterp = interp(mm.mismatchC);
    mm.mismatchMaxInterp = interp(mm.mismatchMax);
    ne.percentagethresholdLumaInterp = interp(ne.percentagethresholdLuma);
    ne.percentagethresholdChromaInterp = interp(ne.percentagethresholdChroma);
    return kOk;
}

// The DRC-gain counterpart of interpolateIsoParams: it stores the fractional index and blends one
// table. The knee count is capped at 4, the size of both the local knee copy and the gamma table.
int CParaManager::interpolateDrcGainParams(ParamBlock* block, float drcGain)
{
    AuxGainKneeParams& k = block->auxgainknee;
    FusionParams& f = block->fusion;
    const int m = static_cast<int>(k.drcGainKneeNum < 4u ? k.drcGainKneeNum : 4u);
    if (m == 0) {
        k.drcGainIndex = 0.0f;
        f.postDctDenoiseGammaInterp = 0.0f;
        return kOk;
    }
    float g[4];
    for (int i = 0; i < m; ++i) {
        g[i] = static_cast<float>(k.drcGainKnee[i]);
    }
    const float x = drcGain;
    float idx;
    // The comparisons are written with the knee on the left and >= so that a NaN gain fails both
    // tests and falls through to the last branch, which does no arithmetic on it.
    if (g[0] >= x) {
        idx = 0.0f;
    } else if (g[m - 1] >= x) {
        int j = 1;
        // The branch condition makes the last knee satisfy the test, so j stays below m. The knee
        // before j is strictly less than x, which keeps the divisor below above zero.
        while (!(g[j] >= x)) {
            ++j;
        }
        // With knees 1, 2, 4, 8 and a gain of 3, j is 2 and the index is 1 + (3 - 2) / (4 - 2) =
        // 1.5.
        idx = (static_cast<float>(j) - 1.0f) + (x - g[j - 1]) / (g[j] - g[j - 1]);
    } else {
        // Above the last knee, or not a number.
        idx = static_cast<float>(m) - 1.0f;
    }
    k.drcGainIndex = idx;

    const int t = qel::saturateCast<int>(idx);
    const float* p = f.postDctDenoiseGamma;
    if (t < m - 1) {
        // For an index of 1.5 this is 0.5 * p[1] + 0.5 * p[2]. Here the lower entry's product is
        // the fused one, the reverse of the ISO blend, so sharing one helper between the two could
        // alter the last bit.
        f.postDctDenoiseGammaInterp =
            fmaf(static_cast<float>(t + 1) - idx, p[t], (idx - truncf(idx)) * p[t + 1]);
    } else {
        f.postDctDenoiseGammaInterp = p[m - 1];
    }
    return kOk;
}
