#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

ZuExternalSourceArray* ZuExternalSourceArray::Create(ZuUInt32 in_nCount) {
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuExternalSourceArray));
  if (!pMem) return nullptr;
  ZuExternalSourceArray* pArray = ::new (pMem) ZuExternalSourceArray();
  pArray->m_cRefCount.store(1, std::memory_order_relaxed);
  pArray->m_nCount = in_nCount;
  return pArray;
}

void ZuExternalSourceArray::Release() {
  if (m_cRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~ZuExternalSourceArray();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}
