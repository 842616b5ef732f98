/*
 * Runs one audio frame for a list of voices in separate passes: pull every playing voice, pad and
 * collect those with data, filter them in one batch, then report, release and finish each. A
 * voice's state object carries its result from pass to pass, and m_ran fixes which voices take
 * part.
 */
#include "ZuTestVoiceFrame.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"

namespace {
bool HasData(ZURESULT in_e) { return in_e == ZU_DataReady || in_e == ZU_NoMoreData; }
}  // namespace

void ZuTestVoiceFrame::RunVPL(CZuVPLSrcCbxNode& io_voice) { CZuLEngine::RunVPL(io_voice); }

void ZuTestVoiceFrame::FinishRun(CZuVPLSrcCbxNode& io_voice, ZuVPLState& io_state) {
  CZuLEngine::FinishRun(io_voice, io_state);
}

void ZuTestVoiceFrame::Run(std::vector<CZuVPLSrcCbxNode*>* out_pStopped) {
  m_ran.clear();
  m_filters.clear();
  m_buffers.clear();
  for (CZuVPLSrcCbxNode* pVoice : m_voices) {
    if (pVoice->GetState() != NodeStatePlay) continue;
    ZuVPLState& state = pVoice->GetVPLState();
    // This result stays when StartRun declines: the voice is still finished below, but its buffer
    // is neither filtered nor released.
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
      // Padding comes before the filter batch, which works on these same buffers in place.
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
    // A voice whose data was not ready has no buffer to release.
    if (state.result == ZU_NoDataReady) pVoice->RestorePreviousVolumes();
    else if (state.result != ZU_NoDataNeeded) pVoice->ReleaseBuffer();
    pVoice->ResetMixingState();
    FinishRun(*pVoice, state);
  }
  // The index stands still after an erase, since the next voice has moved into that slot.
  for (size_t i = 0; i < m_voices.size();) {
    if (m_voices[i]->GetState() == NodeStateStop) {
      if (out_pStopped) out_pStopped->push_back(m_voices[i]);
      m_voices.erase(m_voices.begin() + (ptrdiff_t)i);
    } else {
      ++i;
    }
  }
}
