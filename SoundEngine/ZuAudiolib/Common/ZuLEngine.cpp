#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"

#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

CZuLEngine::GraphState CZuLEngine::m_eGraphState = CZuLEngine::GraphState_None;

ZuUInt32 CZuLEngine::GetNumBufferNeededAndSubmit() {
  const ZuUInt32 uNeeded = CZuOutputMgr::DataNeeded();
  ZuSeamCalls::Record("CZuLEngine::GetNumBufferNeededAndSubmit", uNeeded);
  return uNeeded;
}

void CZuLEngine::DoGraphReeval() { ZuSeamCalls::Record("CZuLEngine::DoGraphReeval"); }

void CZuLEngine::ReevaluateGraph(bool in_bDestroyAll) {
  ZuSeamCalls::Record("CZuLEngine::ReevaluateGraph", in_bDestroyAll ? 1u : 0u);
  if (in_bDestroyAll)
    m_eGraphState = GraphState_Rebuild;
  else if (m_eGraphState != GraphState_Rebuild)
    m_eGraphState = GraphState_Reevaluate;
}

void CZuLEngine::PerformAsync(ZU::JobMgr::Job& io_job) {
  (void)io_job;
  ZuSeamCalls::Record("CZuLEngine::PerformAsync");
  if (g_pPositionRepository) g_pPositionRepository->StampFrameTime(ZUPLATFORM::PerformanceCounter());
}

void CZuLEngine::OnThreadStart() { ZuSeamCalls::Record("CZuLEngine::OnThreadStart"); }

void CZuLEngine::OnThreadEnd() {
  ZuSeamCalls::Record("CZuLEngine::OnThreadEnd");
  CZuOutputMgr::Term();
}

void CZuLEngine::SetAllCtxDirty() { ZuSeamCalls::Record("CZuLEngine::SetAllCtxDirty"); }
