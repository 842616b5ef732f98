#include "SoundEngine/Plugins/Common/ZuCountTrailingZeros.h"

namespace DSP {

// Bit position of the lowest set bit, indexed by the top five bits of (bit x 0x077CB531).
const ZuUInt8 CountTrailingZerosTable[32] = {0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
                                             31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};

}  // namespace DSP
