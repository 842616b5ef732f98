// Normalisation of audio objects that one source feeds from several directions, so that their sum
// keeps the source's loudness.
#pragma once

#include "ZU/SoundEngine/Common/ZuVector.h"

namespace SpeakerPan {
namespace MultiDirection {

// One gain per direction, from the directions (unit or zero vectors), their spreads and volumes.
void GetMultiDirObjectNormalizationGains(ZuUInt32 in_uNumDirections, const ZuVector* in_pDirections,
                                         const ZuReal32* in_pSpreads, const ZuReal32* in_pVolumes,
                                         ZuReal32* out_pGains);

}  // namespace MultiDirection
}  // namespace SpeakerPan
