// Frame timing derived from the output's sample rate and frame size, process-wide.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuAudioLibSettings {

// Until the first accepted SetAudioBufferSettings these hold the values of 48000 Hz and 1024
// samples, so no reader ever divides by zero.
extern ZuUInt32 g_pipelineCoreFrequency;  // sample rate
extern ZuUInt32 g_uNumSamplesPerFrame;
extern ZuTimeMs g_msPerBufferTick;        // at least 1
extern ZuUInt32 g_pcWaitTime;
extern ZuUInt32 g_uLpfUpdatePeriod;       // samples, a multiple of 8, at least 8
extern ZuUInt16 g_uNumBlockToReachTarget;

constexpr ZuUInt32 kMaxSamplesPerFrame = 65535;  // the frame size is read as 16 bits elsewhere

// Sets the globals. ZU_InvalidParameter, and nothing changes, for a rate of 0 or a frame size
// outside 1 to 65535. Rates under 375 Hz get the shortest low-pass update period (8 samples), and
// frames shorter than 1 ms count as 1 ms per buffer tick.
ZURESULT SetAudioBufferSettings(ZuUInt32 in_uSampleRate, ZuUInt32 in_uNumSamplesPerFrame);

}  // namespace ZuAudioLibSettings
