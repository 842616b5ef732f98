/*
 * Turns the mixed frame into interleaved output and closes it. Consume fills the buffer that
 * NextWriteBuffer supplies and raises m_bDataReady; OnFrameEnd reads that flag to choose PassData
 * or PassSilence, then clears it for the next frame.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSinkBase.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"

ZURESULT CZuSinkBase::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

void CZuSinkBase::FillSinkPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo.eType = ZuPluginTypeSink;
  out_rPluginInfo.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
  out_rPluginInfo.bIsInPlace = false;
}

ZURESULT CZuSinkBase::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  FillSinkPluginInfo(out_rPluginInfo);
  return ZU_Success;
}

void CZuSinkBase::Consume(ZuAudioBuffer* in_pInputBuffer, ZuRamp in_gain) {
  if (!in_pInputBuffer || in_pInputBuffer->uValidFrames == 0) return;
  ZuAudioBuffer& out = NextWriteBuffer();
  if (out.HasData()) {
    ZuMixer::ApplyGainAndInterleave(in_pInputBuffer, &out, in_gain, m_outputDataType != ZU_FLOAT);
    out.uValidFrames = in_pInputBuffer->uValidFrames;
  }
  m_bDataReady = true;
}

void CZuSinkBase::OnFrameEnd() {
  if (!m_bDataReady) {
    // Consume has not asked for a buffer in this frame, so it is done here: a derived sink sees
    // NextWriteBuffer before PassSilence as well.
    NextWriteBuffer();
    PassSilence();
  } else {
    PassData();
  }
  m_bDataReady = false;
}
