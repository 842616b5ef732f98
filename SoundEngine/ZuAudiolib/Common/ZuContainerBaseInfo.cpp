#include "ZU/SoundEngine/Common/ZuContainerBaseInfo.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuContainerBaseInfo* CZuContainerBaseInfo::Create(ZuUInt16 in_uPlaylistLength) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuContainerBaseInfo));
  return p ? ::new (p) CZuContainerBaseInfo(in_uPlaylistLength) : nullptr;
}

CZuContainerBaseInfo* CZuContainerBaseInfo::Clone(ZuUInt16 in_uPlaylistLength) {
  ZuSeamCalls::Record("CZuContainerBaseInfo::Clone", in_uPlaylistLength);
  return Create(in_uPlaylistLength);
}

void CZuContainerBaseInfo::Destroy() {
  ZuSeamCalls::Record("CZuContainerBaseInfo::Destroy", m_uPlaylistLength);
  this->~CZuContainerBaseInfo();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}
