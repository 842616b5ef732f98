/*
 * Processes one buffer channel by channel, in place. A chosen channel is transposed into the
 * scratch, filtered if a filter exists, then mixed with its dry signal; the others only get the
 * dry delay and level. PrevParams and Params give the two ends of each level ramp, so PrevParams
 * is updated last.
 */
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXChannelSelection.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXGainRamp.h"
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFX.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const ZuUInt32 kMinFrames = 32;

// The dry level of a channel that is not transposed: ramped over the frames up to the last multiple
// of 4; the 1-3 frames past it take the current level, so none overshoots it.
void ApplyDryLevel(float* io_p, ZuUInt32 in_uFrames, float in_fPrev, float in_fCurr) {
  if (in_fPrev == in_fCurr) {
    ZU::ZuFXApplyGainRamp(io_p, in_uFrames, in_fCurr, in_fCurr);
    return;
  }
  // With 35 frames the ramp covers 32 and the last 3 take in_fCurr.
  const ZuUInt32 uRamp = in_uFrames & ~3u;
  ZU::ZuFXApplyGainRamp(io_p, uRamp, in_fPrev, in_fCurr);
  ZU::ZuFXApplyGainRamp(io_p + uRamp, in_uFrames - uRamp, in_fCurr, in_fCurr);
}

}  // namespace

void ZuPitchShifterDSPProcess(ZuAudioBuffer* io_pBuffer, ZuPitchShifterFXInfo& io_info, float* in_pScratch, void*) {
  // Runs before the frame count is read, so F includes any frames the tail handler adds.
  io_info.FXTailHandler.HandleTail(io_pBuffer, io_info.uTailLength);
  const ZuUInt32 F = io_pBuffer->uValidFrames;
  // A shorter buffer returns with PrevParams unchanged, so the next ramp still starts from the
  // last levels applied.
  if (F < kMinFrames) return;
  const ZuPitchShifterFXParams& p = io_info.Params;
  const ZuPitchShifterFXParams& q = io_info.PrevParams;
  const ZuChannelConfig config = io_pBuffer->channelConfig;
  const ZuChannelConfig processed = io_info.configProcessed;
  const bool bAll = processed.uNumChannels > 0 && ZU::ChannelConfig::IsEqual(processed, config);
  const bool bAny = processed.uNumChannels > 0 && in_pScratch != nullptr;
  ZU::DSP::ZuDelayPitchShift& shifter = io_info.PitchShifter;
  PitchShifterFilter* pFilter = p.Voice.Filter.eFilterType != ZuPitchShifter::ZUFILTERTYPE_NONE ? io_info.Filter : nullptr;
  if (pFilter && !pFilter->m_memories.m_pMemories) pFilter = nullptr;
  ZuUInt32 uSpeakers = config.eConfigType == ZU_ChannelConfigType_Standard ? (ZuUInt32)config.uChannelMask : 0u;
  // Counts transposed channels and indexes the shifter and filter state, while k indexes the
  // buffer and the dry delays. If channels 0 and 2 are transposed, they use states 0 and 1.
  ZuUInt32 t = 0;
  const ZuUInt32 uChannels = io_pBuffer->NumChannels();
  for (ZuUInt32 k = 0; k < uChannels; ++k) {
    float* pChannel = io_pBuffer->GetChannel(k);
    // Called for each channel, transposed or not, to keep the speaker in step with k.
    const ZuUInt32 uSpeaker = ZU::ZuFXNextSpeaker(uSpeakers);
    // A dry delay exists for each channel of the format at Init; a wider buffer's others pass undelayed.
    DSP::CDelayLight* pDry = p.bSyncDry ? io_info.DryDelay.Get(k) : nullptr;
    const bool bTranspose =
        bAny && (bAll || (uSpeaker & processed.uChannelMask) != 0) && t < shifter.NumChannels() && shifter.IsReady();
    if (bTranspose) {
      // The shifter must read the channel before the dry delay overwrites it in place; otherwise
      // the wet signal would be delayed too.
      shifter.ProcessChannel(pChannel, in_pScratch, F, t);
      if (pFilter && t < pFilter->m_memories.m_uChannels) pFilter->ProcessBufferMono(in_pScratch, F, t);
      ++t;
      if (pDry) pDry->ProcessBuffer(pChannel, F);
      DSP::Mix2Interp(pChannel, in_pScratch, q.fDryLevel, p.fDryLevel, q.fWetLevel, p.fWetLevel, F);
    } else {
      if (pDry) pDry->ProcessBuffer(pChannel, F);
      ApplyDryLevel(pChannel, F, q.fDryLevel, p.fDryLevel);
    }
  }
  io_info.PrevParams = p;
}
