#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"

#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

ZuUInt32 CZuLEngine::GetNumBufferNeededAndSubmit() {
  const ZuUInt32 uNeeded = CZuOutputMgr::DataNeeded();
  ZuSeamCalls::Record("CZuLEngine::GetNumBufferNeededAndSubmit", uNeeded);
  return uNeeded;
}

void CZuLEngine::DoGraphReeval() { ZuSeamCalls::Record("CZuLEngine::DoGraphReeval"); }

void CZuLEngine::PerformAsync(ZU::JobMgr::Job& io_job) {
  (void)io_job;
  ZuSeamCalls::Record("CZuLEngine::PerformAsync");
}

void CZuLEngine::OnThreadStart() { ZuSeamCalls::Record("CZuLEngine::OnThreadStart"); }

void CZuLEngine::OnThreadEnd() {
  ZuSeamCalls::Record("CZuLEngine::OnThreadEnd");
  CZuOutputMgr::Term();
}

void CZuLEngine::SetAllCtxDirty() { ZuSeamCalls::Record("CZuLEngine::SetAllCtxDirty"); }
