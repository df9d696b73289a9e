// The exported functions (declared in include/nocturnix/nocturnix.h) and the steps of one shot
// that live beside them.
#pragma once

#include "nocturnix/nocturnix.h"

class CNocturnix;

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
