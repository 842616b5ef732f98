// The engine's reference-counted copy of the external sources that the game passes with a post. The
// block holds the count words and the copied descriptions; given file names are copied into buffers
// the array owns. The last release frees the names and the block.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// What the game passes for each external source of an event.
struct ZuExternalSourceInfo {
  ZuUInt32 iExternalSrcCookie;  // names the external source of the event
  ZuCodecID idCodec;
  const ZuOSChar* szFile;  // or null
  void* pInMemory;         // media in memory, or null
  ZuUInt32 uiMemorySize;
  ZuFileID idFile;
};

struct ZuExternalSourceArray {
  ZuAtomicU32 m_cRefCount;  // first word: holders that copy user parameters raise it directly
  ZuUInt32 m_nCount;
  ZuExternalSourceInfo m_pSrcs[1];  // m_nCount entries

  // Copies the sources with one reference. ZU_InsufficientMemory without memory for the block or a
  // name; ZU_InvalidParameter for a source without a name whose memory has a size of 0. Whatever
  // was built is freed on failure. A media header that does not parse is tolerated.
  static ZURESULT Create(ZuUInt32 in_nCount, const ZuExternalSourceInfo* in_pSrcs, ZuExternalSourceArray*& out_pArray);
  // In_nCount empty sources with one reference; null without memory.
  static ZuExternalSourceArray* Create(ZuUInt32 in_nCount);
  // The block's size for in_nCount sources.
  static size_t SizeFor(ZuUInt32 in_nCount) {
    return offsetof(ZuExternalSourceArray, m_pSrcs) + sizeof(ZuExternalSourceInfo) * (in_nCount ? in_nCount : 1);
  }
  void AddRef() { m_cRefCount.fetch_add(1, std::memory_order_relaxed); }
  // The last release frees the names and the array.
  void Release();
  ZuUInt32 Count() const { return m_nCount; }
  const ZuExternalSourceInfo& Source(ZuUInt32 in_i) const { return m_pSrcs[in_i]; }

 private:
  void FreeNames();
};
