/*
 * Converts decibel volumes to linear gains in place, four at a time and the rest singly: 10
 * volumes take two vector steps and two scalar ones.
 */
#include "ZU/SoundEngine/Common/ZuDecibel.h"

namespace ZU {
namespace SpeakerVolumes {
namespace Vector {

void dBToLin(ZuReal32* io_pVolumes, ZuUInt32 in_uCount) {
  ZuUInt32 i = 0;
  for (; i + 4 <= in_uCount; i += 4)
    ZuSimd::Store(io_pVolumes + i, ZuMath::dbToLin_V4F32(ZuSimd::Load(io_pVolumes + i)));
  for (; i < in_uCount; ++i) io_pVolumes[i] = ZuMath::dBToLin(io_pVolumes[i]);
}

}  // namespace Vector
}  // namespace SpeakerVolumes
}  // namespace ZU
