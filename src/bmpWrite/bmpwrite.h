// Debug-dump BMP writer: the 24-bit BMP file writer, the image writer that turns an image of
// any supported format into 8-bit B, G, R at an integer-reduced size, and the small colour
// conversions and normalisations it uses on the way.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Writes a BMP file: 14-byte file header, 40-byte information header (height stored negated,
// rows top row first), the 1024-byte palette when bitsPerPixel is 8, then rowPitch x height
// bytes of `pixels`, rowPitch = ((width x bitsPerPixel / 8) + 3) / 4 x 4.
// 1 when the file was opened and written; 0 for null pixels or a file that cannot be opened.
// A file that cannot be opened and a short write are logged.
int writeBmpFile(const void* pixels, int width, int height, const char* path, int bitsPerPixel,
                 const uint8_t* palette);

// printf into `buf`; text beyond `size` is cut and the buffer always ends with a terminator.
void formatDumpLabel(char* buf, int size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Writes `image` as "<name>.bmp" reduced by `factor` on each side (the file name is printed
// on standard output first). 0 after writing (also when the file cannot be opened) and when
// the first plane is null; 3 for a factor below 1 or a file name longer than 255 characters;
// 5 when a buffer or temporary cannot be had; a resize's non-zero code.
int writeBmp(ZImage image, const char* name, int factor);
// writeBmp with a copy of the descriptor.
int dumpBmp(const ZImage* image, const char* name, int factor);

// Packed B, G, R (1) to NV21 (18), chroma from the top-left pixel of every 2 x 2 cell.
// 0; 3 for a null image or plane, a wrong format, a side below 2, or a destination smaller
// than the source.
int convertBgr888ToNv21(const ZImage* src, ZImage* dst);
// NV12 (17) or NV21 (18) to packed B, G, R (1) through a full-size 4:4:4 image whose chroma
// planes are the half-size chroma enlarged by the resize. 0; 5 when a temporary cannot be had.
int convertNv12ToPlanar(const ZImage* src, ZImage* dst);
// Gray (9) to B, G, R (1), every byte repeated three times; nothing for other formats or sides
// below 2.
void convertGrayToBgr888(const ZImage* src, ZImage* dst);
// NV21 (18) to B, G, R (1) in 2 x 2 blocks; a last odd row or column is left untouched.
void convertNv21ToBgr888(const ZImage* src, ZImage* dst);

// Normalisations into a gray image (9) of the same size. The source's first plane is read
// through its stride.
// 32-bit (21, 23), samples unsigned: (v - min) x 255 / (max - min) limited to 255, with max
// starting at 0 and min at 65535; 0 everywhere when max equals min.
void normalizeU32ToGray(const ZImage* src, ZImage* dst);
// 16-bit (22, 24), samples unsigned: (v - min) x 255 / (max - min) limited to 0..255; the low
// 8 bits of min everywhere when max equals min.
void normalizeU16ToGray(const ZImage* src, ZImage* dst);
// Float (25): v x 255 truncated and limited to 0..255 (NaN gives 0).
void scaleFloatToGray(const ZImage* src, ZImage* dst);

// Row kernels of the conversions above.
void bgr888ToNv21RowC(const uint8_t* bgr, uint8_t* y, uint8_t* vu, int width, bool chromaRow);
void nv21ToBgr888RowPairC(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* bgr0, uint8_t* bgr1,
                          int width);
void grayToBgr888RowC(const uint8_t* gray, uint8_t* bgr, int width);
