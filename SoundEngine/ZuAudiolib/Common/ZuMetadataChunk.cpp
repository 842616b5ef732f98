#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"

#include <new>

ZURESULT MetadataChunk::Allocate(ZuUInt32 in_uCount, SharedSetOverride in_eLevel) {
  if (in_eLevel < m_eOverride) return ZU_Success;
  ZuEffectStruct* p = nullptr;
  if (in_uCount) {
    p = static_cast<ZuEffectStruct*>(ZU::MemoryMgr::Malloc(ZuMemID_Structure, in_uCount * sizeof(ZuEffectStruct)));
    if (!p) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < in_uCount; ++i) ::new (p + i) ZuEffectStruct();
  }
  Free();
  m_eOverride = in_eLevel;
  aMetadata = p;
  numMetadata = in_uCount;
  return ZU_Success;
}

ZURESULT MetadataChunk::Set(ZuUInt32 in_uIndex, ZuUniqueID in_id, bool in_bShareSet, SharedSetOverride in_eLevel) {
  if (in_eLevel < m_eOverride) return ZU_Success;
  if (in_uIndex >= numMetadata) return ZU_InvalidParameter;
  m_eOverride = in_eLevel;
  aMetadata[in_uIndex].id = in_id;
  aMetadata[in_uIndex].bShareSet = in_bShareSet;
  return ZU_Success;
}

void MetadataChunk::Free() {
  if (aMetadata) ZU::MemoryMgr::Free(ZuMemID_Structure, aMetadata);
  aMetadata = nullptr;
  numMetadata = 0;
}
