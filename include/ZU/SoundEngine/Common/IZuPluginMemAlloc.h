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
