/*
 * Processes one buffer in place, channel by channel: a processed channel feeds the enabled voices,
 * their sum gathers in a wet plane, and that plane is mixed with the channel's own signal, delayed
 * first if sync dry is set. The voice plane, wet plane and work block are carved from one scratch
 * block and reused for each channel, so lasting state sits only in the vocoders, filters, delays
 * and tail handler of the info. Levels ramp from PrevParams to Params, and PrevParams is replaced
 * after the last channel so that all channels share the same ramp.
 */
#include <string.h>

#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXChannelSelection.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFX.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const ZuUInt32 kMinFrames = 32;
const ZuUInt32 kTailWindows = 12;

// One voice of channel p into the voice plane: the vocoder, the voice's filter, then added to the wet
// plane at the voice's gain ramped over the buffer.
void ZuHarmonizerDSPProcessVoice(ZuHarmonizerFXInfo& io_info, ZuUInt32 in_uVoice, const float* in_pChannel,
                                 ZuUInt32 in_uFrames, bool in_bNoMoreData, ZuUInt32 in_uProcessed, float* io_pVoice,
                                 float* io_pWet, float* in_pWork) {
  const ZuHarmonizer::ZuPitchVoiceParams& v = io_info.Params.Voice[in_uVoice];
  const ZuHarmonizer::ZuPitchVoiceParams& prev = io_info.PrevParams.Voice[in_uVoice];
  // A vocoder writes fewer frames only while it has none: those are silence.
  memset(io_pVoice, 0, in_uFrames * sizeof(float));
  io_info.PhaseVocoder[in_uVoice].ProcessPitchChannel(in_pChannel, in_uFrames, in_bNoMoreData, in_uProcessed, io_pVoice,
                                                      v.fPitchFactor, in_pWork);
  HarmonizerFilter& filter = io_info.Filter[in_uVoice];
  if (v.Filter.eFilterType != ZuHarmonizer::ZUFILTERTYPE_NONE && filter.m_memories.m_pMemories &&
      in_uProcessed < filter.m_memories.m_uChannels)
    filter.ProcessBufferMono(io_pVoice, in_uFrames, in_uProcessed);
  // The wet plane keeps a gain of 1 on both ends, so the second voice adds to the first instead of
  // replacing it.
  DSP::Mix2Interp(io_pWet, io_pVoice, 1.0f, 1.0f, prev.fGain, v.fGain, in_uFrames);
}

}  // namespace

void ZuHarmonizerDSPProcess(ZuAudioBuffer* io_pBuffer, ZuHarmonizerFXInfo& io_info, float* in_pfTempStorage,
                            ZuUInt32 in_uPlaneFrames) {
  const ZuHarmonizerFXParams& p = io_info.Params;
  const ZuHarmonizerFXParams& q = io_info.PrevParams;
  // Comes before uValidFrames is read, so that F counts any frames the tail adds. A window of 1024
  // asks for 12 * 1024 = 12288 frames.
  io_info.FXTailHandler.HandleTail(io_pBuffer, kTailWindows * p.uWindowSize);
  const ZuUInt32 F = io_pBuffer->uValidFrames;
  // Leaving here keeps PrevParams as it was, so the next buffer that is processed ramps from the
  // levels last applied.
  if (F < kMinFrames || F > in_uPlaneFrames) return;
  float* pVoice = in_pfTempStorage;
  float* pWet = in_pfTempStorage + in_uPlaneFrames;
  float* pWork = in_pfTempStorage + 2 * (size_t)in_uPlaneFrames;
  const bool bNoMoreData = io_pBuffer->eState == ZU_NoMoreData;
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  const ZuChannelConfig processed = io_info.configProcessed;
  const bool bAll = ZU::ChannelConfig::IsEqual(processed, config);
  const bool bLeftOnly = p.eInputType == ZuHarmonizer::ZUINPUTTYPE_LEFTONLY;
  ZuUInt32 uSpeakers = config.eConfigType == ZU_ChannelConfigType_Standard ? (ZuUInt32)config.uChannelMask : 0u;
  ZuUInt32 uProcessed = 0;
  // The wet plane holds this buffer's voices once a processed channel filled it (left only: the
  // front right channel takes the left's).
  bool bWetFilled = false;
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  for (ZuUInt32 k = 0; k < uChannels; ++k) {
    float* pChannel = io_pBuffer->GetChannel(k);
    const ZuUInt32 uSpeaker = ZU::ZuFXNextSpeaker(uSpeakers);
    // Equal configs process every channel up to the count; otherwise the channel's speaker must be
    // in the processed mask.
    const bool bProcessed = processed.uNumChannels > 0 && (bAll || (uSpeaker & processed.uChannelMask) != 0) &&
                            uProcessed < processed.uNumChannels;
    const bool bWet = io_info.bWetPathEnabled && bProcessed;
    if (bWet) {
      memset(pWet, 0, F * sizeof(float));
      for (ZuUInt32 v = 0; v < 2; ++v)
        if (p.Voice[v].bEnable)
          ZuHarmonizerDSPProcessVoice(io_info, v, pChannel, F, bNoMoreData, uProcessed, pVoice, pWet, pWork);
      bWetFilled = true;
    }
    // Vocoder and filter state is indexed by this count and not by k: if the third channel is the
    // only one processed, it uses state 0.
    if (bProcessed) ++uProcessed;
    // The delay overwrites the channel in place, so it must follow the voices, which need the
    // undelayed input. Delays are indexed by k, since unprocessed channels are delayed too.
    DSP::CDelayLight* pDry = p.bSyncDry ? io_info.DryDelay.Get(k) : nullptr;
    if (pDry) pDry->ProcessBuffer(pChannel, F);
    const bool bRightOfLeftOnly = bLeftOnly && uSpeaker == ZU_SPEAKER_FRONT_RIGHT && bWetFilled;
    if (bWet || bRightOfLeftOnly)
      DSP::Mix2Interp(pChannel, pWet, q.fDryLevel, p.fDryLevel, q.fWetLevel, p.fWetLevel, F);
    else
      ZU::ZuFXApplyGainRamp(pChannel, F, q.fDryLevel, p.fDryLevel);
  }
  io_info.PrevParams = p;
}
