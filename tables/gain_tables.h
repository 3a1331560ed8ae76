#ifndef LORVAN_TABLES_GAIN_TABLES_H
#define LORVAN_TABLES_GAIN_TABLES_H

#include "tables/acb_codebooks.h"

namespace lorvan {

// Fixed-codebook pulse amplitude by amp_index.
inline constexpr float FcbGainTable[24] = {
    2.0f,   4.0f,   6.0f,   8.0f,   12.0f,  18.0f,   26.0f,   36.0f,
    52.0f,  76.0f,  110.0f, 160.0f, 230.0f, 332.0f,  480.0f,  696.0f,
    1004.0f, 1452.0f, 2100.0f, 3034.0f, 4386.0f, 6340.0f, 9164.0f, 13246.0f,
};

// Comfort-noise level (rms per sample) by SID gain index: steps of 2, 4, then 8.
inline constexpr float SidGainTable[64] = {
    0.0f,   2.0f,   4.0f,   6.0f,   8.0f,   10.0f,  12.0f,  14.0f,
    16.0f,  18.0f,  20.0f,  22.0f,  24.0f,  26.0f,  28.0f,  30.0f,
    32.0f,  36.0f,  40.0f,  44.0f,  48.0f,  52.0f,  56.0f,  60.0f,
    64.0f,  68.0f,  72.0f,  76.0f,  80.0f,  84.0f,  88.0f,  92.0f,
    96.0f,  104.0f, 112.0f, 120.0f, 128.0f, 136.0f, 144.0f, 152.0f,
    160.0f, 168.0f, 176.0f, 184.0f, 192.0f, 200.0f, 208.0f, 216.0f,
    224.0f, 232.0f, 240.0f, 248.0f, 256.0f, 264.0f, 272.0f, 280.0f,
    288.0f, 296.0f, 304.0f, 312.0f, 320.0f, 328.0f, 336.0f, 344.0f,
};

}  // namespace lorvan

#endif  // LORVAN_TABLES_GAIN_TABLES_H
