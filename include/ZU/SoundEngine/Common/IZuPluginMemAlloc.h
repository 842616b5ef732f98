// The allocation interface handed to plug-ins. The file and line name the calling source unit and
// line; they may be used for accounting and never change the result.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class IZuPluginMemAlloc {
 public:
  virtual ~IZuPluginMemAlloc() {}

  // A block of at least in_uSize bytes, or null.
  virtual void* Malloc(size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) = 0;
  // Releases a block from any of the other operations; null is never passed.
  virtual void Free(void* in_pMemAddress) = 0;
  virtual void* Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char* in_pszFile, ZuUInt32 in_uLine) = 0;
  virtual void* Realloc(void* in_pMemAddress, size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) = 0;
  virtual void* ReallocAligned(void* in_pMemAddress, size_t in_uSize, ZuUInt32 in_uAlignment,
                               const char* in_pszFile, ZuUInt32 in_uLine) = 0;
};

namespace ZU {

// A block for in_uCount objects of T. Malloc promises no alignment, and a plain block on a 32-bit
// platform is only 8-byte aligned: a type with 16-byte aligned members (filter blocks, vectors)
// takes an aligned block, which the compiler's aligned vector stores need.
template <typename T>
void* ZuPluginAllocFor(IZuPluginMemAlloc* in_pAllocator, size_t in_uCount, const char* in_pszFile,
                       ZuUInt32 in_uLine) {
  const size_t uBytes = sizeof(T) * in_uCount;
  if (alignof(T) > 8) return in_pAllocator->Malign(uBytes, (ZuUInt32)alignof(T), in_pszFile, in_uLine);
  return in_pAllocator->Malloc(uBytes, in_pszFile, in_uLine);
}

}  // namespace ZU
