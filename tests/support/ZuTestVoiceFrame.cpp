#include "ZuTestVoiceFrame.h"

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"

namespace {
bool HasData(ZURESULT in_e) { return in_e == ZU_DataReady || in_e == ZU_NoMoreData; }
}  // namespace

void ZuTestVoiceFrame::RunVPL(CZuVPLSrcCbxNode& io_voice) {
  ZuVPLState& state = io_voice.GetVPLState();
  ZuVPLSrcCbxRec::FilterArray& filters = io_voice.m_cbxRec.m_Filters;
  const ZuUInt32 uNum = filters.Length();
  ZuUInt32 uFrom = uNum;  // the node the pull starts from, counting towards the source
  for (;;) {
    // 1. Towards the source until a node has data.
    ZuUInt32 i = uFrom;
    while (i > 0 && state.result == ZU_DataNeeded) {
      filters[i - 1].pFilter->GetBuffer(state);
      if (state.result != ZU_DataNeeded) break;
      --i;
    }
    if (state.result == ZU_DataNeeded) {
      io_voice.GetBuffer(state);
      i = 0;
    }
    // 2. Forward through the following nodes.
    bool bRepull = false;
    for (ZuUInt32 k = i; k < uNum && HasData(state.result); ++k) {
      filters[k].pFilter->ConsumeBuffer(state);
      if (state.result == ZU_DataNeeded) {
        uFrom = k + 1;
        bRepull = true;
        break;
      }
    }
    if (!bRepull) break;
  }
  // 3.
  if (HasData(state.result)) {
    io_voice.m_cbxRec.m_VolAutm.ConsumeBuffer(state);
    io_voice.ConsumeBuffer(state);
  }
}

void ZuTestVoiceFrame::FinishRun(CZuVPLSrcCbxNode& io_voice, ZuVPLState& io_state) {
  CZuPBI* pCtx = io_voice.GetCurrentPBI();
  const bool bStopping = io_voice.GetState() == NodeStateStop || !pCtx ||
                         (pCtx->m_bWasStopped && (pCtx->m_ulStopOffset == 0xFFFFFFFFu || pCtx->m_bTerminatedByStop));
  if (!bStopping && io_state.result == ZU_NoMoreData && io_voice.HasNextSource()) {
    CZuVPLSrcNode* pNext = io_voice.m_pSources[1];
    io_voice.m_pSources[1] = nullptr;
    io_voice.RemovePipeline(CtxDestroyReasonFinished);
    if (io_voice.AddSrc(pNext, true, false) == ZU_Success && io_voice.AddPipeline() == ZU_Success)
      pNext->Start();
    else
      io_voice.Stop();
    return;
  }
  if (!bStopping && io_state.result != ZU_Fail && io_state.result != ZU_InsufficientMemory &&
      io_state.result != ZU_NoMoreData) {
    if (io_voice.GetState() == NodeStatePlay && pCtx->m_bWasPaused) io_voice.Pause();
    return;
  }
  io_voice.Stop();
}

void ZuTestVoiceFrame::Run(std::vector<CZuVPLSrcCbxNode*>* out_pStopped) {
  m_ran.clear();
  m_filters.clear();
  m_buffers.clear();
  for (CZuVPLSrcCbxNode* pVoice : m_voices) {
    if (pVoice->GetState() != NodeStatePlay) continue;
    ZuVPLState& state = pVoice->GetVPLState();
    state.result = ZU_NoDataNeeded;
    if (pVoice->StartRun(state)) {
      state.result = ZU_DataNeeded;
      state.ClearMarkers();
      state.uValidFrames = 0;
      state.posInfo.uStartPos = 0xFFFFFFFFu;
      RunVPL(*pVoice);
    }
    m_ran.push_back(pVoice);
  }
  for (CZuVPLSrcCbxNode* pVoice : m_ran) {
    ZuVPLState& state = pVoice->GetVPLState();
    if (HasData(state.result)) {
      state.ZeroPadToMaxFrames();
      m_filters.push_back(&pVoice->GetLpHpFilter());
      m_buffers.push_back(&state);
    }
    state.eState = state.result;
    pVoice->SetMixableBuffer();
    pVoice->NotifyMarkers(&state);
  }
  if (!m_filters.empty())
    CZuSrcLpHpFilter::ExecuteSrcLpHpFilters((ZuUInt32)m_filters.size(), m_filters.data(), nullptr, m_buffers.data());
  for (CZuVPLSrcCbxNode* pVoice : m_ran) {
    ZuVPLState& state = pVoice->GetVPLState();
    if (m_pfMixed) m_pfMixed(*pVoice, state, m_pMixedCookie);
    if (state.result == ZU_NoDataReady) pVoice->RestorePreviousVolumes();
    else if (state.result != ZU_NoDataNeeded) pVoice->ReleaseBuffer();
    pVoice->ResetMixingState();
    FinishRun(*pVoice, state);
  }
  for (size_t i = 0; i < m_voices.size();) {
    if (m_voices[i]->GetState() == NodeStateStop) {
      if (out_pStopped) out_pStopped->push_back(m_voices[i]);
      m_voices.erase(m_voices.begin() + (ptrdiff_t)i);
    } else {
      ++i;
    }
  }
}
