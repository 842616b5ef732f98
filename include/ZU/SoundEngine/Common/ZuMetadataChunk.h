// A node's metadata effect list: which effect sits at which index, whether it names a share set,
// and which party set the list last (bank < authoring proxy < game).
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"

struct MetadataChunk : public SharedSetOverrideBox {
  MetadataChunk() : aMetadata(nullptr), numMetadata(0) {}
  ~MetadataChunk() { Free(); }

  // count empty entries at that level; a level below the chunk's changes nothing.
  // ZU_InsufficientMemory keeps the previous list.
  ZURESULT Allocate(ZuUInt32 in_uCount, SharedSetOverride in_eLevel);
  // ZU_InvalidParameter for an index past the list.
  ZURESULT Set(ZuUInt32 in_uIndex, ZuUniqueID in_id, bool in_bShareSet, SharedSetOverride in_eLevel);
  // The list replaced by the updates: the array is kept unless it must grow, and emptied first when
  // the count changes. Count 0 empties it. ZU_InsufficientMemory keeps the previous list.
  ZURESULT Update(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates);
  void Free();

  ZuEffectStruct* aMetadata;
  ZuUInt32 numMetadata;

 private:
  MetadataChunk(const MetadataChunk&) = delete;
  MetadataChunk& operator=(const MetadataChunk&) = delete;

  ZuUInt32 m_uCapacity = 0;
};
