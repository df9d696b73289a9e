// The parameter block of a handle and the tuning manager that fills it.
//
// CParaManager::loadTuningFile reads the JSON tuning file once, at handle creation, into a
// zero-filled ParamBlock; afterwards nothing of the JSON text or tree is kept. At every shot
// interpolateIsoParams and interpolateDrcGainParams place the shot among the tuning knees.
// Every stage reads the block through its pointer; the sky-optimisation and single-frame NR
// records come in a tripod and a handheld variant, picked by frameMetadata.handheldMode.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_types.h"

struct cJSON;

namespace nocturnix {

// Table capacities; a count read from the tuning file above its capacity is refused.
inline constexpr int kIsoKneeMax = 9;
inline constexpr int kDrcGainKneeMax = 4;
inline constexpr int kRadialKneeMax = 14;
inline constexpr int kLuxIdxMax = 12;
inline constexpr int kSimulatedExposureMax = 8;
inline constexpr int kWaveletLevelMax = 5;
inline constexpr int kTuningTextMax = 256; // optional strings: at most 255 characters

} // namespace nocturnix

struct ControlBlock {
    int debugLevel;
    int waterMarkerEn;
    int bypassEn;
    int dumpEn;
    char dumpFolder[256]; // user key 0x602: the folder of every debug dump
    union {               // user key 0x601; nothing reads it
        char dumpFolder2[256];
        char secondDumpFolder[256];
    };
};

struct AuxGainKneeParams {
    uint32_t isoKneeNum;
    uint32_t isoKnee[9];
    float isoIndex; // per shot: fractional position of the ISO among the knees
    uint32_t drcGainKneeNum;
    uint32_t drcGainKnee[4];
    float drcGainIndex; // per shot: fractional position of the DRC gain among the knees
    uint32_t radialKneeNum;
    float radialGainKnee[14];
};

struct DisFlowParams {
    int disfinestscale;
    int dispatchsize;
    int dispatchstride;
    int disiteration;
    int disrefinementiteration;
    int dispropagation;
};

struct MismatchParams {
    int mismatchEnable;
    float mismatchC[9];
    float mismatchCInterp;
    float mismatchMax[9];
    float mismatchMaxInterp;
};

struct AlignmentParams {
    float epsilon;
    int finestScale;
    int alignmethod;
    int opticalflowmethod;
    int globalAlignment;
    DisFlowParams disflow;
    MismatchParams mismatch;
};

struct BurstDenoiseParams {
    int burstdenoisemethod;
    int temporaldenoisemethod;
};

struct ChromaDenoiseParams {
    int temporallumafilterEn;
    int temporalchromafiltermethod;
    int spatialchromafiltermethod;
    int preditherEn;
    int postditherEn;
    int ditherthreholdluma[16];
    int ditherthreholdchroma[16];
    int updatespatialnoiseprofileEn;
    int rangeradius;
    float rangefliterC;
    int chromaspaceweight;
    int nlmSimgaCalcMethod;
    float nonlocalmeansC;
    int chromascaleradius[2];
    float chromascaleweight[2];
    float chromaisothreshold[9][2];
    int guideradius[9];
    int guidescale[9];
    int wmcPyramid[9];
    int wmcGaussian[5];
    int wmcLaplacian[5];
    int wmcRadius[9][5];
    int wmcKernelNum[5];
    uint8_t jointRadius[3];
    float kSigma;
    int jointSimgaCalcMethod;
    int jointPostChromaFilterMethod;
    int wmCopyNum;
    int noiseShapingEn;
};

struct LuckyFrameParams {
    int method;
    int fixedLuckyFrameID;
};

struct NoiseEstimationParams {
    int noiseestimationmethod;
    float noisesigma;
    int pixelCountThreshold;
    int noisecalculationmethod;
    float percentagethresholdLuma[9];
    float percentagethresholdLumaInterp;
    float percentagethresholdChroma[9];
    float percentagethresholdChromaInterp;
};

struct FusionParams {
    int blocksize;
    int transformMethod;
    int fusionMethod;
    float overlapratio;
    int softHardThreshold;
    int wbdctSFafterWEnable;
    int detailEnhanceEnable;
    int blockmvRefinementMethod;
    float detail2NoiseRatio;
    float postDctDenoiseWeightClip;
    float wienerMergeCMatrix[4][9][5];
    float postDctDenoiseCMatrix[9][5];
    float detailEnhanceStrength[9][5];
    int waveletLevels;
    float waveletWienerCMatrix[5][9][4];
    int pPower;
    float postDctDenoiseGamma[4];
    float postDctDenoiseGammaInterp;
};

struct SharpenStrengthParams {
    float totalStrengthPos[9];
    float totalStrengthNeg[9];
    float detailStrength[9];
    float edgeHighFreqStrength[9];
    float edgeMiddleFreqStrength[9];
    int amountWeightMedianFilterStrength[9];
    float antiAliasStrength;
};

struct SharpenDetectionParams {
    float noiseThreshold[9];
    float detailThreshold[9];
    float edgeThreshold1[9];
    float edgeThreshold2[9];
};

struct BasicSharpenParams {
    int filterIndex[2];
    float contrastGain[9][16]; // 15 entries of each row are filled
    float lumaGain[9][16];
};

struct SharpenClampParams {
    int clampType;
    float clampPosPercent[9];
    float clampNegPercent[9];
    int clampPosBase[9];
    int clampNegBase[9];
};

struct LocalContrastEnhanceParams {
    int lceMethod;
    int lceScope;
    float lceStrength;
};

struct UpsampleParams {
    int upscalePosition;
    int upscaleMethod;
    int upscaleRatio;
};

struct HeuristicParams {
    int heuristicMethod;
    float heuristicStrength[4];
};

struct SharpenParams {
    int sharpenMethod;
    SharpenStrengthParams strength;
    SharpenDetectionParams detection;
    BasicSharpenParams basicSharpen;
    SharpenClampParams clamp;
    LocalContrastEnhanceParams localContrastEnhance;
    UpsampleParams upsample;
    HeuristicParams heuristic;
};

// The sky stage's tuning.
struct SkyOptParams {
    char comment_version[256];
    int inputFormat; // 1 unprocessed raw, 0 processed raw; user key 0x60a overwrites it
    int enableRawSkyAWB;
    int enableRawSkyDenoise;
    int enableRawSkyToneMap;
    int skySegPerformance;
    int skySegThreadNum;
    int skySegThreshold;
    int skymaskRemoveSmallRegionSize;
    int skymaskGFRadius;
    float skymaskGFSigma;
    int starDetectionThreshold;
    int maxStarRadius;
    char skySegPath[256];
    int useDefaultShadingTable;
    uint32_t luxIdxNum;
    int luxIdxKnee[12];
    float coefBrightAmount[12];
    float coefBrightProtect[12];
    float coefDarkenAmount[12];
    float coefDarkenProtect[12];
    float coefMidPoint[12];
};

struct MultiFrameNRParams {
    int method;
    float thresFlatRegionSigma;
    int mergeBaseRadius;
    float mergeGlobalGain[9];
    float mergeCornerGain[9];
    float minMergeRatio[9];
    float maxMergeRatio[9];
    float minRadialRatio[9];
    float maxRadialRatio[9];
};

// The single-frame NR's tuning: rows are ISO knees, columns pyramid levels.
struct SingleFrameNRParams {
    int method; // 1 YUV NR, 2 raw NR, any other value no NR
    uint8_t ynrEnable[4];
    uint8_t ynrSkySigma[9][4];
    uint8_t ynrLandSigma[9][4];
    int ynrBaseRadius;
    int ynrRadialGain[9][4];
    uint8_t cnrEnable[3];
    uint8_t cnrSigmaY[9][3];
    uint8_t cnrSigmaU[9][3];
    uint8_t cnrSigmaV[9][3];
    int cnrBaseRadius;
    int cnrRadialGain[9][3];
};

struct SefParams {
    int method;
    int localRadius;
    float brightnessBoostAlpha;
    float maxLumaEnhancedRatio;
    float colorRestorationGamma;
    int numPyrLevel;
    uint32_t numSimulatedExposure;
    float weightWellExposedness[8];
    float weightWellExposednessArcTan[8];
    float weightContrast[8];
    float weightSaturation[8];
    float btfBeta[8];
    float btfGamma[8];
    float btfK[8];
    float btfA[8];
    float btfB[8];
};

// One per handle, created zero-filled; the load leaves unread rows and absent strings zero.
struct ParamBlock {
    ControlBlock controlBlock;
    FrameMetadata frameMetadata; // the shot's metadata, copied in at every Process
    int imageNum;
    int imageHeight;
    int imageWidth;
    AuxGainKneeParams auxgainknee;
    AlignmentParams alignment;
    BurstDenoiseParams burstdenoise;
    ChromaDenoiseParams chromadenoise;
    LuckyFrameParams luckyframe;
    NoiseEstimationParams noiseestimation;
    FusionParams fusion;
    SharpenParams sharpen;
    SkyOptParams skyopt_tripod;
    SkyOptParams skyopt_handheld;
    MultiFrameNRParams multiFrameNR;
    SingleFrameNRParams singleFrameNR_tripod;
    SingleFrameNRParams singleFrameNR_handheld;
    SefParams sef;
};

// The variant records of the shot: tripod when handheldMode is 0, handheld otherwise.
inline const SkyOptParams& skyOptParamsOf(const ParamBlock& block)
{
    return block.frameMetadata.handheldMode == 0 ? block.skyopt_tripod : block.skyopt_handheld;
}

inline const SingleFrameNRParams& singleFrameNRParamsOf(const ParamBlock& block)
{
    return block.frameMetadata.handheldMode == 0 ? block.singleFrameNR_tripod : block.singleFrameNR_handheld;
}

// The tuning manager. It keeps no state: every operation works on the block it is given.
class CParaManager {
public:
    // Reads the tuning file at `path` into `block` (freshly created, zero-filled).
    // 0; 5 a null block or no memory for the text; 18 the file cannot be opened, sized, read
    // or parsed; 3 a missing section, key or array element or an out-of-range value.
    // The file, the text and the tree are released on every exit.
    static int loadTuningFile(const char* path, ParamBlock* block);

    // Per shot: places `iso` among the ISO knees, stores the index and the ISO itself, and
    // interpolates the four per-ISO tables. Always 0.
    static int interpolateIsoParams(uint32_t iso, ParamBlock* block);
    // Per shot: places `drcGain` among the DRC-gain knees and interpolates
    // postDctDenoiseGamma. Always 0.
    static int interpolateDrcGainParams(ParamBlock* block, float drcGain);

    // Section readers, in load order. Each takes the section's object (null when the file
    // lacks it) and returns 0 or 3; parseDebug never fails.
    static int parseDebug(const cJSON* section, ParamBlock* block);
    static int parseAuxGainKnee(const cJSON* section, ParamBlock* block);
    static int parseAlignment(const cJSON* section, ParamBlock* block);
    static int parseDisFlow(const cJSON* section, ParamBlock* block);
    static int parseMismatch(const cJSON* section, ParamBlock* block);
    static int parseBurstDenoise(const cJSON* section, ParamBlock* block);
    static int parseChromaDenoise(const cJSON* section, ParamBlock* block);
    static int parseLuckyFrame(const cJSON* section, ParamBlock* block);
    static int parseNoiseEstimation(const cJSON* section, ParamBlock* block);
    static int parseFusion(const cJSON* section, ParamBlock* block);
    static int parseSkyOptTripod(const cJSON* section, ParamBlock* block);
    static int parseSkyOptHandheld(const cJSON* section, ParamBlock* block);
    static int parseMultiFrameNR(const cJSON* section, ParamBlock* block);
    static int parseSingleFrameNRTripod(const cJSON* section, ParamBlock* block);
    static int parseSingleFrameNRHandheld(const cJSON* section, ParamBlock* block);
    static int parseSharpen(const cJSON* section, ParamBlock* block);
    static int parseSef(const cJSON* section, ParamBlock* block);
};
