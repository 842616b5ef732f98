#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"

ZuUniqueID ZU::CZuBusCtx::ID() const { return m_pBus ? m_pBus->ID() : 0; }

ZU::CZuBusCtx ZU::CZuBusCtx::FindParentCtx() const {
  CZuBus* pParent = m_pBus ? m_pBus->GetMixingBusOfParent() : nullptr;
  return pParent ? CZuBusCtx(pParent, m_gameObjectID) : CZuBusCtx();
}

bool ZU::CZuBusCtx::IsAuxBus() const { return m_pBus && m_pBus->IsAuxBus(); }
bool ZU::CZuBusCtx::IsTopBusCtx() const { return m_pBus && m_pBus->IsTopBus(); }

void ZU::CZuBusCtx::GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) const {
  out_dataID = 0xFFFFFFFFu;
  if (m_pBus) m_pBus->GetFXDataID(in_uSlot, in_uDataIndex, out_dataID, m_gameObjectID);
}
