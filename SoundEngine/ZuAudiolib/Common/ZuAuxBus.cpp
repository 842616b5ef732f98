/*
 * Builds an aux bus in two steps, placement construction in engine memory and then Init, which
 * derives the bus category flag from the node's category.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuAuxBus.h"

#include <new>

CZuAuxBus* CZuAuxBus::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuAuxBus));
  if (!p) return nullptr;
  CZuAuxBus* pBus = ::new (p) CZuAuxBus(in_id);
  pBus->Init();
  return pBus;
}

ZURESULT CZuAuxBus::Init() {
  const ZuNodeCategory eCategory = NodeCategory();
  m_bIsBusCategory = eCategory == ZuNodeCategory_Bus || eCategory == ZuNodeCategory_AuxBus;
  return ZU_Success;
}
