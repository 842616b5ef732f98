#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"

ZURESULT CZuVPLSrcNode::TimeSkip(ZuUInt32& io_uFrames) {
  ZuVPLState state;
  state.uMaxFrames = (ZuUInt16)(io_uFrames > 0xFFFFu ? 0xFFFFu : io_uFrames);
  GetBuffer(state);
  const bool bData = state.result == ZU_DataReady || state.result == ZU_NoMoreData;
  io_uFrames = bData ? state.uValidFrames : 0;
  ReleaseBuffer();
  return state.result;
}

ZURESULT CZuVPLSrcNode::Seek() {
  if (m_pCtx && m_pCtx->m_bSeekDirty) return ChangeSourcePosition();
  return ZU_Success;
}

void CZuVPLSrcNode::Term(ZuCtxDestroyReason in_eReason) {
  if (m_pCtx) {
    if ((m_pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) && g_pPositionRepository)
      g_pPositionRepository->RemoveSource(m_pCtx->GetPlayingID(), this);
    m_pCtx->Destroy(in_eReason);
  }
  StopStream();
}
