// The number of trailing zero bits of a 32-bit word by a de Bruijn lookup: the lowest set bit times
// 0x077CB531 puts a distinct 5-bit pattern in the top bits. 0 for a word of 0.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

extern const ZuUInt8 CountTrailingZerosTable[32];

inline ZuUInt32 CountTrailingZeros(ZuUInt32 in_u) {
  return CountTrailingZerosTable[((in_u & (0u - in_u)) * 0x077CB531u) >> 27];
}

}  // namespace DSP
