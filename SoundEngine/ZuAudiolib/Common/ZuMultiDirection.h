// Normalisation of audio objects that one source feeds from several directions, so that their sum
// keeps the source's loudness.
#pragma once

#include "ZU/SoundEngine/Common/ZuVector.h"

namespace SpeakerPan {
namespace MultiDirection {

// One gain per direction, from the directions (unit or zero vectors), their spreads and volumes. An
// object whose overlaps sum to 0 (no spread or no volume anywhere) keeps gain 1.
void GetMultiDirObjectNormalizationGains(ZuUInt32 in_uNumDirections, const ZuVector* in_pDirections,
                                         const ZuReal32* in_pSpreads, const ZuReal32* in_pVolumes,
                                         ZuReal32* out_pGains);

}  // namespace MultiDirection

// Bit i (i below the count) is set when the speaker of buffer position i in the standard layout of
// that many channels is in the mask. Positions from 13 on are never set.
ZuUInt32 GetBufferLayoutMaskForChannelConfigMask(ZuUInt32 in_uNumChannels, ZuUInt32 in_channelMask);

}  // namespace SpeakerPan
