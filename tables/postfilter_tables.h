#ifndef LORVAN_TABLES_POSTFILTER_TABLES_H
#define LORVAN_TABLES_POSTFILTER_TABLES_H

namespace lorvan {

// 0.135^k for k = 1..6, the nearest single-precision values: the bandwidth
// weighting of the formant postfilter's all-pole section.
inline constexpr float FormantWeightTable[6] = {
    0x1.147ae2p-3f,  // 0.135
    0x1.2a9930p-6f,  // 0.018225
    0x1.427c7cp-9f,  // 0.002460375
    0x1.5c4902p-12f, // 0.000332150625
    0x1.7825e2p-15f, // 0.000044840334375
    0x1.963d66p-18f, // 0.000006053445140625
};

}  // namespace lorvan

#endif  // LORVAN_TABLES_POSTFILTER_TABLES_H
