// Seam: stands in for the multi-direction normalisation until audio-object positioning is built;
// every gain is 1.
#include "SoundEngine/ZuAudiolib/Common/ZuMultiDirection.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

namespace SpeakerPan {
namespace MultiDirection {

void GetMultiDirObjectNormalizationGains(ZuUInt32 in_uNumDirections, const ZuVector*, const ZuReal32*, const ZuReal32*,
                                         ZuReal32* out_pGains) {
  ZuSeamCalls::Record("SpeakerPan::MultiDirection::GetMultiDirObjectNormalizationGains", in_uNumDirections);
  for (ZuUInt32 i = 0; i < in_uNumDirections; ++i) out_pGains[i] = 1.f;
}

}  // namespace MultiDirection
}  // namespace SpeakerPan
