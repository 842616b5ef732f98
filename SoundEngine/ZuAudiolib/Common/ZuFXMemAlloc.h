// The allocator handed to plug-ins: one memory category, 16-byte alignment unless one is asked for.
// The upper instance serves parameter sets of authored effects; the lower one creates, initialises
// and terminates plug-in instances.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

class ZuFXMemAlloc : public IZuPluginMemAlloc {
 public:
  explicit ZuFXMemAlloc(ZuMemPoolId in_poolId) : m_poolId(in_poolId) {}

  void* Malloc(size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) override;
  void Free(void* in_pMemAddress) override;
  void* Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char* in_pszFile, ZuUInt32 in_uLine) override;
  void* Realloc(void* in_pMemAddress, size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) override;
  void* ReallocAligned(void* in_pMemAddress, size_t in_uSize, ZuUInt32 in_uAlignment, const char* in_pszFile,
                       ZuUInt32 in_uLine) override;

  ZuMemPoolId m_poolId;

  static ZuFXMemAlloc m_instanceUpper;  // ZuMemID_Structure
  static ZuFXMemAlloc m_instanceLower;  // ZuMemID_ProcessingPlugin
};
