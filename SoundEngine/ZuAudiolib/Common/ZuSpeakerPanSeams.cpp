// Seam: stand-in for the steering panner still to be built. It records its call; the real one
// replaces this file.
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"

// Steering pans as balance-fade.
void SpeakerPan::Steering::Pan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32, ZuReal32 in_fCenterPct,
                               ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  ZuSeamCalls::Record("SpeakerPan::Steering::Pan", in_inputConfig.uNumChannels);
  CZuSpeakerPan::BalanceFadePan(in_fX, in_fY, in_fCenterPct, in_inputConfig, in_outputConfig, out_pVolumes);
}
