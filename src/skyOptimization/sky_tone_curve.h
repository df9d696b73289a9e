// The pieces of the sky tone curve: the coefficients of the shot's lux row, the knot from the
// sky histogram and the table of the curve.
#pragma once

#include <cstdint>

struct SkyOptParams;

namespace sky {

// The five curve coefficients for one lux index; `valid` is false when the tuning has no lux
// row, and the curve is then the identity.
struct ToneCoefficients {
    bool valid;
    float mid;           // share of the sky below the knot
    float darkProtect;   // DP, fraction of full scale
    float brightProtect; // BP
    float darkAmount;    // DA, weight of the curve against the identity below the knot
    float brightAmount;  // BA, above it
};

// The lux index is a fractional row of the tables: rows k and k + 1 mixed by its fraction,
// row 0 below 0 (or for an undefined index), the last row from the last row on.
ToneCoefficients toneCoefficients(const SkyOptParams& tuning, float luxIdx);

// The last i in 1..maxValue whose running sum hist[0] + ... + hist[i] lies below mid x count
// (compared as floats), or 0.
int knotIndexOf(const uint32_t* hist, uint32_t count, float mid, int maxValue);

// lut[0..maxValue] for the curve through `knot` (fraction of full scale); x = i x step. Outside
// [DP, BP], and on a segment of no width, lut[i] = i; every entry lies within [0, maxValue].
void buildToneTable(uint16_t* lut, int maxValue, float step, float knot, const ToneCoefficients& c);

} // namespace sky
