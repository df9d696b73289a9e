// The exported functions (declared in include/nocturnix/nocturnix.h) and the steps of one shot
// that live beside them.
#pragma once

#include "nocturnix/nocturnix.h"

class CNocturnix;

// Lines of the exported functions' check lines; the numbers are part of the log text.
namespace zorpLine {
inline constexpr int kCreateNoPath = 23;
inline constexpr int kCreateNoObject = 31;
inline constexpr int kSetParamNoHandle = 51;
inline constexpr int kSetParamFailed = 53;
inline constexpr int kGetParamNoHandle = 60;
inline constexpr int kInitNoHandle = 67;
inline constexpr int kInitFailed = 69;
inline constexpr int kWatermarkNoHandle = 75;
inline constexpr int kWatermarkNoImage = 76;
inline constexpr int kProcessNoHandle = 98;
inline constexpr int kProcessNoInput = 99;
inline constexpr int kProcessNoOutput = 100;
inline constexpr int kProcessNoFrame = 101;
inline constexpr int kProcessNoOutputImage = 102;
inline constexpr int kCheckInputFailed = 119;
inline constexpr int kControlBlockFailed = 123;
inline constexpr int kBypassCopyFailed = 126;
inline constexpr int kSetInputFailed = 131;
inline constexpr int kCoreMaskCharacter = 147;
inline constexpr int kCoreMaskEmpty = 153;
inline constexpr int kUpdateParamsFailed = 165;
inline constexpr int kCheckFramesFailed = 168;
inline constexpr int kProcessFailed = 171;
inline constexpr int kWatermarkFailed = 174;
inline constexpr int kCheckOutputFailed = 177;
inline constexpr int kUninitNoHandle = 189;
inline constexpr int kUninitFailed = 191;
inline constexpr int kGetVersionNoRecord = 209;
inline constexpr int kSetDebugLevelNoHandle = 222;
} // namespace zorpLine

namespace nocturnix {

// Stamps "(NocturnixV2) V2.2.5" into the first plane of `image` when waterMarkerEn is set, ink
// of max(bitPerPixel of the shot's metadata, 8) bits. 3 for a null handle, image or first
// plane; otherwise 0.
int addVersionWatermark(CNocturnix* handle, ZImage* image);

// The dump level from the system property "vendor.zorp.nocturnix.dump_enable": its integer
// value, 0 when it is missing or empty.
int readDumpLevel();

// Parses an 8-character core mask into 8 bytes of 0 or 1. 3 with a check_range line for a
// character other than '0' and '1' (parse stops there) or when no core is selected.
int parseCoreMask(const char* mask, unsigned char (&bytes)[8]);

} // namespace nocturnix
