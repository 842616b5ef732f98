// What pipeline-level tests stand on: the memory manager over the counting hooks, the mixer's
// kernel table and the pipeline buffer cache, at 48 kHz with a chosen frame size.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "support/ZuTestMemHooks.h"

namespace ZuTest {

class PipelineHost {
 public:
  ZURESULT Start(ZuUInt32 in_uFrames) {
    const ZURESULT e = MemHooks::InitMemoryMgr();
    if (e != ZU_Success) return e;
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ZuMixer::InitMixerFunctTable();
    m_savedFrames = ZuAudioLibSettings::g_uNumSamplesPerFrame;
    m_savedRate = ZuAudioLibSettings::g_pipelineCoreFrequency;
    m_savedTick = ZuAudioLibSettings::g_msPerBufferTick;
    // The cache sizes its buckets by the frame size in force when it starts.
    const ZURESULT eSettings = ZuAudioLibSettings::SetAudioBufferSettings(48000, in_uFrames);
    ZuPipelineBufferBase::InitFreeListBuckets();
    return eSettings;
  }
  // False when blocks were left behind.
  bool Stop() {
    ZuPipelineBufferBase::TermFreeListBuckets();
    ZuAudioLibSettings::g_uNumSamplesPerFrame = m_savedFrames;
    ZuAudioLibSettings::g_pipelineCoreFrequency = m_savedRate;
    ZuAudioLibSettings::g_msPerBufferTick = m_savedTick;
    const bool bClean = MemHooks::LiveCount() == m_live;
    MemHooks::TermMemoryMgr();
    return bClean;
  }

 private:
  long m_live = 0;
  ZuUInt32 m_savedFrames = 0, m_savedRate = 0;
  ZuTimeMs m_savedTick = 0;
};

}  // namespace ZuTest
