// Row kernel of the sky stage's alpha blend, with a scalar reference and a vector twin that
// gives the same bytes.
#pragma once

#include <cstdint>

// dst = source + mask / 255 x (processed - source) for one row of 16-bit samples and 8-bit
// mask values, in single precision with k the float nearest to 1/255: the samples in groups of 8
// from the row's start form fma(m, k x (p - o), o), the width mod 8 left over at the end
// fma(m x k, p - o, o); the result is truncated toward zero. dst may be source: each sample is
// read before it is written.
using AlphaBlendRowFn = void (*)(const uint16_t* processed, const uint16_t* source, const uint8_t* mask,
                                 uint16_t* dst, int width);
void alphaBlendRowC(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst,
                    int width);
void alphaBlendRowVector(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst,
                         int width);
