#include "ZU/SoundEngine/Common/ZuActivityChunk.h"

#include <new>

ZuActivityChunk* ZuActivityChunk::Create() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuActivityChunk));
  return p ? ::new (p) ZuActivityChunk() : nullptr;
}

void ZuActivityChunk::Destroy() {
  this->~ZuActivityChunk();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}
