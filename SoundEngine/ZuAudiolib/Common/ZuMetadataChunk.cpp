/*
 * Holds an array of effect entries that can be set at several override levels. Allocate and Set
 * act only at the current level or above and raise it; Update replaces the entries whatever the
 * level and reuses the array when it is large enough.
 */
#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"

#include <new>

namespace {
ZuEffectStruct* NewEntries(ZuUInt32 in_uCount) {
  if (!in_uCount) return nullptr;
  ZuEffectStruct* p =
      static_cast<ZuEffectStruct*>(ZU::MemoryMgr::Malloc(ZuMemID_Structure, in_uCount * sizeof(ZuEffectStruct)));
  if (p)
    for (ZuUInt32 i = 0; i < in_uCount; ++i) ::new (p + i) ZuEffectStruct();
  return p;
}
}  // namespace

ZURESULT MetadataChunk::Allocate(ZuUInt32 in_uCount, SharedSetOverride in_eLevel) {
  // A weaker level is ignored and still reports success.
  if (in_eLevel < m_eOverride) return ZU_Success;
  ZuEffectStruct* p = NewEntries(in_uCount);
  // Null is a failure only when entries were asked for. The old array is freed after this check,
  // so it survives a failed allocation.
  if (in_uCount && !p) return ZU_InsufficientMemory;
  Free();
  m_eOverride = in_eLevel;
  aMetadata = p;
  numMetadata = in_uCount;
  m_uCapacity = in_uCount;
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

ZURESULT MetadataChunk::Update(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates) {
  if (in_uCount == 0) {
    Free();
    return ZU_Success;
  }
  if (in_uCount > m_uCapacity) {
    ZuEffectStruct* p = NewEntries(in_uCount);
    if (!p) return ZU_InsufficientMemory;
    Free();
    aMetadata = p;
    m_uCapacity = in_uCount;
  } else if (in_uCount != numMetadata) {
    // Going from 5 entries to 3 resets all 5, leaving no old values past the new end.
    for (ZuUInt32 i = 0; i < m_uCapacity; ++i) aMetadata[i] = ZuEffectStruct();
  }
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    aMetadata[i].id = in_pUpdates[i].ulEffectID;
    aMetadata[i].bShareSet = in_pUpdates[i].bShared;
  }
  numMetadata = in_uCount;
  return ZU_Success;
}

void MetadataChunk::Free() {
  if (aMetadata) ZU::MemoryMgr::Free(ZuMemID_Structure, aMetadata);
  aMetadata = nullptr;
  numMetadata = 0;
  m_uCapacity = 0;
}
