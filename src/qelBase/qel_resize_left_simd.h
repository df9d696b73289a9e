// Vector twins of the left-weighted two-pass bilinear rows (qel_resize_left_simd.cpp): the same
// signatures and bytes as their scalar references in qel_resize_rows.cpp. Only the kernel picks
// name them.
#pragma once

#include <cstdint>

void qelInterpRowLeftU8Twin(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft);
void qelInterpRowLeftS16Twin(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft);
void qelInterpRowLeftF32Twin(const float* src, float* out, int count, const int* x0, const float* wLeft);
void qelBlendRowsTopU8Twin(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop);
void qelBlendRowsTopS16Twin(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop);
