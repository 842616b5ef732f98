// Construction and destruction of stream-manager objects in memory-manager blocks.
#pragma once

#include <string.h>

#include <new>
#include <utility>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {
namespace StreamMgr {

// Null when the memory manager has no block.
template <class T, class... Args>
T* ZuStmNew(ZuMemPoolId in_pool, Args&&... in_args) {
  void* p = ZU::MemoryMgr::Malloc(in_pool, sizeof(T));
  return p ? ::new (p) T(std::forward<Args>(in_args)...) : nullptr;
}

// in_p must point to the start of its allocation: the most derived object or its primary base.
template <class T>
void ZuStmDelete(ZuMemPoolId in_pool, T* in_p) {
  if (!in_p) return;
  in_p->~T();
  ZU::MemoryMgr::Free(in_pool, static_cast<void*>(in_p));
}

// Replaces io_pszString by a copy of in_pszNew (null clears it); the old copy stays on failure.
inline ZURESULT ZuStmReplaceString(ZuOSChar*& io_pszString, const ZuOSChar* in_pszNew) {
  ZuOSChar* pCopy = nullptr;
  if (in_pszNew) {
    const size_t len = strlen(in_pszNew) + 1;
    pCopy = static_cast<ZuOSChar*>(ZU::MemoryMgr::Malloc(ZuMemID_Streaming, len));
    if (!pCopy) return ZU_InsufficientMemory;
    memcpy(pCopy, in_pszNew, len);
  }
  if (io_pszString) ZU::MemoryMgr::Free(ZuMemID_Streaming, io_pszString);
  io_pszString = pCopy;
  return ZU_Success;
}

}  // namespace StreamMgr
}  // namespace ZU
