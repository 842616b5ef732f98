#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {

namespace {
// The memories follow the fields at a multiple of 16 bytes, so each channel's four floats stay aligned.
constexpr size_t kMemsOffset = (sizeof(ZuInternalBQFState) + 15) & ~(size_t)15;
}  // namespace

ZuInternalBQFState* ZuInternalBQFState::AllocateBqfState(ZuUInt32 in_uNumChannels) {
  const size_t uSize = kMemsOffset + 2 * (size_t)in_uNumChannels * sizeof(ZuBiquadMemories);
  void* pMem = MemoryMgr::Malign(ZuMemID_ProcessingPlugin, uSize, 16);
  if (!pMem) return nullptr;
  memset(pMem, 0, uSize);
  ZuInternalBQFState* pState = static_cast<ZuInternalBQFState*>(pMem);
  pState->m_pLPFMems = reinterpret_cast<ZuBiquadMemories*>(static_cast<ZuUInt8*>(pMem) + kMemsOffset);
  pState->m_pHPFMems = pState->m_pLPFMems + in_uNumChannels;
  return pState;
}

void ZuInternalBQFState::FreeBqfState(ZuInternalBQFState* in_pState) {
  if (in_pState) MemoryMgr::Free(ZuMemID_ProcessingPlugin, in_pState);
}

}  // namespace ZU

CZuSrcLpHpFilter::CZuSrcLpHpFilter() : m_channelConfig(), m_pInternalBQFState(nullptr) {
  m_LPFParams.Reset();
  m_HPFParams.Reset();
}

ZURESULT CZuSrcLpHpFilter::Init(ZuChannelConfig in_channelConfig) {
  Term();
  m_channelConfig = in_channelConfig;
  m_pInternalBQFState = ZU::ZuInternalBQFState::AllocateBqfState(in_channelConfig.uNumChannels);
  return m_pInternalBQFState ? ZU_Success : ZU_Fail;
}

void CZuSrcLpHpFilter::Term() {
  ZU::ZuInternalBQFState::FreeBqfState(m_pInternalBQFState);
  m_pInternalBQFState = nullptr;
}

void CZuSrcLpHpFilter::Transfer(CZuSrcLpHpFilter& io_from) {
  if (&io_from == this) return;
  Term();
  m_pInternalBQFState = io_from.m_pInternalBQFState;
  io_from.m_pInternalBQFState = nullptr;
  m_channelConfig = io_from.m_channelConfig;
  m_LPFParams = io_from.m_LPFParams;
  m_HPFParams = io_from.m_HPFParams;
}
