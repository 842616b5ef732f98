/*
 * Passes plug-in memory requests to the engine's memory manager under the category each instance
 * was built with, ignoring the caller's file and line. Free names the instance's own category, so
 * a block should go back through the instance that allocated it.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"

namespace {
const ZuUInt32 kDefaultAlignment = 16;
}

ZuFXMemAlloc ZuFXMemAlloc::m_instanceUpper(ZuMemID_Structure);
ZuFXMemAlloc ZuFXMemAlloc::m_instanceLower(ZuMemID_ProcessingPlugin);

void* ZuFXMemAlloc::Malloc(size_t in_uSize, const char*, ZuUInt32) {
  return ZU::MemoryMgr::Malign(m_poolId, in_uSize, kDefaultAlignment);
}

void ZuFXMemAlloc::Free(void* in_pMemAddress) { ZU::MemoryMgr::Free(m_poolId, in_pMemAddress); }

void* ZuFXMemAlloc::Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char*, ZuUInt32) {
  return ZU::MemoryMgr::Malign(m_poolId, in_uSize, in_uAlignment);
}

void* ZuFXMemAlloc::Realloc(void* in_pMemAddress, size_t in_uSize, const char*, ZuUInt32) {
  // Uses the same alignment as Malloc, so a block that moves keeps its 16 bytes.
  return ZU::MemoryMgr::ReallocAligned(m_poolId, in_pMemAddress, in_uSize, kDefaultAlignment);
}

void* ZuFXMemAlloc::ReallocAligned(void* in_pMemAddress, size_t in_uSize, ZuUInt32 in_uAlignment, const char*,
                                   ZuUInt32) {
  return ZU::MemoryMgr::ReallocAligned(m_poolId, in_pMemAddress, in_uSize, in_uAlignment);
}
