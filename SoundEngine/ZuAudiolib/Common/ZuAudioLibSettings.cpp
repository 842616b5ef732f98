/*
 * Holds the pipeline's sample rate and frame length with the timing values derived from them,
 * which SetAudioBufferSettings recomputes together once both inputs pass its check.
 */
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

namespace ZuAudioLibSettings {

ZuUInt32 g_pipelineCoreFrequency = 48000;
ZuUInt32 g_uNumSamplesPerFrame = 1024;
ZuTimeMs g_msPerBufferTick = 21;
ZuUInt32 g_pcWaitTime = 5;
ZuUInt32 g_uLpfUpdatePeriod = 128;
ZuUInt16 g_uNumBlockToReachTarget = 8;

ZURESULT SetAudioBufferSettings(ZuUInt32 in_uSampleRate, ZuUInt32 in_uNumSamplesPerFrame) {
  if (in_uSampleRate == 0 || in_uNumSamplesPerFrame == 0 || in_uNumSamplesPerFrame > kMaxSamplesPerFrame)
    return ZU_InvalidParameter;

  g_pipelineCoreFrequency = in_uSampleRate;
  g_uNumSamplesPerFrame = in_uNumSamplesPerFrame;

  // Rounds up to a multiple of 8: 44100 / 375 gives 117, then 120.
  ZuUInt32 period = (in_uSampleRate / 375 + 7) & ~7u;
  // Rates below 375 give 0, which would break the division below.
  if (period == 0) period = 8;
  g_uLpfUpdatePeriod = period;

  const ZuUInt32 s = in_uNumSamplesPerFrame;
  g_uNumBlockToReachTarget = (ZuUInt16)((s - 1) / period + 1);

  // 1024 samples at 48000 last 21.33 ms: tick 21, wait 5.
  const ZuReal32 ms = (ZuReal32)(s * 1000u) / (ZuReal32)in_uSampleRate;
  const ZuTimeMs tick = (ZuTimeMs)ms;
  g_msPerBufferTick = tick < 1 ? 1 : tick;
  g_pcWaitTime = (ZuUInt32)(ms * 0.25f);
  return ZU_Success;
}

}  // namespace ZuAudioLibSettings
