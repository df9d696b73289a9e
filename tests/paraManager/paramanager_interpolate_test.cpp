/*
 * Checks how a light value is turned into a fractional index over a list of knees, and how that
 * index then blends neighbouring table entries. The tests fill a ParamBlock, call the static
 * CParaManager functions on it and read the results back from the same block. Covered are values
 * between, on and beyond the knees, and lists that are unsorted, of one knee or empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "paraManager/paramanager.h"

namespace {

// Four per-ISO tables with values that interpolate exactly in float.
std::unique_ptr<ParamBlock> isoBlock(const std::vector<uint32_t>& knees)
{
    auto block = std::make_unique<ParamBlock>();
    block->auxgainknee.isoKneeNum = static_cast<uint32_t>(knees.size());
    for (size_t i = 0; i < knees.size(); ++i) {
        block->auxgainknee.isoKnee[i] = knees[i];
    }
    for (int i = 0; i < 9; ++i) {
        block->alignment.mismatch.mismatchC[i] = 10.0f * static_cast<float>(i + 1);
        block->alignment.mismatch.mismatchMax[i] = std::ldexp(1.0f, i);
        block->noiseestimation.percentagethresholdLuma[i] = std::ldexp(0.5f, -i);
        block->noiseestimation.percentagethresholdChroma[i] = -static_cast<float>(i + 1);
    }
    return block;
}

struct IsoValues {
    float index, c, max, luma, chroma;
};

IsoValues isoResult(const ParamBlock& b)
{
    return {b.auxgainknee.isoIndex, b.alignment.mismatch.mismatchCInterp, b.alignment.mismatch.mismatchMaxInterp,
            b.noiseestimation.percentagethresholdLumaInterp, b.noiseestimation.percentagethresholdChromaInterp};
}

// EXPECT_FLOAT_EQ allows a few units in the last place, enough for the rounding of the blend.
void expectIso(const IsoValues& got, const IsoValues& want)
{
    EXPECT_FLOAT_EQ(got.index, want.index);
    EXPECT_FLOAT_EQ(got.c, want.c);
    EXPECT_FLOAT_EQ(got.max, want.max);
    EXPECT_FLOAT_EQ(got.luma, want.luma);
    EXPECT_FLOAT_EQ(got.chroma, want.chroma);
}

} // namespace

TEST(TuningInterpolation, IsoIndexAndTablesOverAscendingKnees)
{
    // Knees 100, 200, 400, 800; tables {10, 20, 30, 40}, {1, 2, 4, 8}, {0.5, 0.25, ...}, {-1, -2, ...}.
    struct Case {
        uint32_t iso;
        IsoValues want;
    };
    // ISO 250 lies a quarter of the way from 200 to 400, so the index is 1.25. The tables then
    // give 20 + 0.25 * 10 = 22.5, 2 + 0.25 * 2 = 2.5, 0.25 - 0.25 * 0.125 = 0.21875 and -2.25.
    // Below the first knee and above the last the index is held at the end.
    const Case cases[] = {
        {50, {0.0f, 10.0f, 1.0f, 0.5f, -1.0f}},
        {100, {0.0f, 10.0f, 1.0f, 0.5f, -1.0f}},
        {250, {1.25f, 22.5f, 2.5f, 0.21875f, -2.25f}},
        {300, {1.5f, 25.0f, 3.0f, 0.1875f, -2.5f}},
        {400, {2.0f, 30.0f, 4.0f, 0.125f, -3.0f}},
        {800, {3.0f, 40.0f, 8.0f, 0.0625f, -4.0f}},
        {6400, {3.0f, 40.0f, 8.0f, 0.0625f, -4.0f}},
        {3000000000u, {3.0f, 40.0f, 8.0f, 0.0625f, -4.0f}}, // compared as unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso);
        auto block = isoBlock({100, 200, 400, 800});
        EXPECT_EQ(CParaManager::interpolateIsoParams(c.iso, block.get()), 0);
        expectIso(isoResult(*block), c.want);
        // The block keeps the ISO as an int, so 3000000000 is expected in its converted form,
        // although the knee search has to treat it as unsigned.
        EXPECT_EQ(block->frameMetadata.isoValue, static_cast<int>(c.iso));
    }
}

TEST(TuningInterpolation, IsoOverUnsortedSingleAndMissingKnees)
{
    // 100, 400, 200: the first knee at or above 150 is 400, so the index is 50 / 300.
    auto block = isoBlock({100, 400, 200});
    CParaManager::interpolateIsoParams(150, block.get());
    const float idx = 50.0f / 300.0f;
    EXPECT_EQ(block->auxgainknee.isoIndex, idx);
    EXPECT_FLOAT_EQ(block->alignment.mismatch.mismatchCInterp, 10.0f + 10.0f * idx);
    // 300 lies above the last knee (200).
    CParaManager::interpolateIsoParams(300, block.get());
    // The result is index 2, the last one, although 400 at index 1 is already above 300. The
    // comparison with the last knee therefore takes precedence over the search.
    expectIso(isoResult(*block), {2.0f, 30.0f, 4.0f, 0.125f, -3.0f});

    for (uint32_t iso : {50u, 100u, 5000u}) {
        auto single = isoBlock({100});
        CParaManager::interpolateIsoParams(iso, single.get());
        expectIso(isoResult(*single), {0.0f, 10.0f, 1.0f, 0.5f, -1.0f});
    }

    // No knee at all: nothing to read before the tables.
    auto none = isoBlock({});
    // A leftover value shows that the results are really set to 0 rather than skipped. The ISO
    // itself is recorded even without knees.
    none->alignment.mismatch.mismatchCInterp = 7.0f;
    EXPECT_EQ(CParaManager::interpolateIsoParams(400, none.get()), 0);
    expectIso(isoResult(*none), {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(none->frameMetadata.isoValue, 400);
}

TEST(TuningInterpolation, DrcGainIndexAndGamma)
{
    // Knees 1, 2, 4, 8 and gammas 8, 4, 2, 1.
    struct Case {
        float gain;
        float index;
        float gamma;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Gain 2.5 lies a quarter of the way from 2 to 4: index 1.25, gamma 4 - 0.25 * 2 = 3.5. Gain 5
    // gives 2.25 and 1.75. NaN compares false with everything, and the expected outcome is the
    // last knee, as for infinity.
    const Case cases[] = {
        {0.5f, 0.0f, 8.0f}, {1.0f, 0.0f, 8.0f},  {2.5f, 1.25f, 3.5f}, {5.0f, 2.25f, 1.75f},
        {8.0f, 3.0f, 1.0f}, {20.0f, 3.0f, 1.0f}, {nan, 3.0f, 1.0f},    {-inf, 0.0f, 8.0f},
        {inf, 3.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        auto block = std::make_unique<ParamBlock>();
        block->auxgainknee.drcGainKneeNum = 4;
        const uint32_t knees[] = {1, 2, 4, 8};
        const float gammas[] = {8.0f, 4.0f, 2.0f, 1.0f};
        for (int i = 0; i < 4; ++i) {
            block->auxgainknee.drcGainKnee[i] = knees[i];
            block->fusion.postDctDenoiseGamma[i] = gammas[i];
        }
        EXPECT_EQ(CParaManager::interpolateDrcGainParams(block.get(), c.gain), 0);
        // The chosen numbers are exact in binary, so plain equality is enough.
        EXPECT_EQ(block->auxgainknee.drcGainIndex, c.index);
        EXPECT_EQ(block->fusion.postDctDenoiseGammaInterp, c.gamma);
    }

    auto none = std::make_unique<ParamBlock>();
    none->fusion.postDctDenoiseGamma[0] = 5.0f;
    none->fusion.postDctDenoiseGammaInterp = 7.0f;
    EXPECT_EQ(CParaManager::interpolateDrcGainParams(none.get(), 3.0f), 0);
    EXPECT_EQ(none->auxgainknee.drcGainIndex, 0.0f);
    // The zero comes from the missing knees, not from the table, whose first entry is 5.
    EXPECT_EQ(none->fusion.postDctDenoiseGammaInterp, 0.0f);
}
