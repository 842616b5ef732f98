// The engine's reference-counted copy of a post's external-source descriptions. Stand-in until the
// event interface creates real ones: only the count words and the reference count exist here.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuExternalSourceArray {
  ZuAtomicU32 m_cRefCount;  // first word: holders that copy user parameters raise it directly
  ZuUInt32 m_nCount;

  // An array of in_nCount sources with one reference; null without memory.
  static ZuExternalSourceArray* Create(ZuUInt32 in_nCount);
  void AddRef() { m_cRefCount.fetch_add(1, std::memory_order_relaxed); }
  // The last release frees the array.
  void Release();
};
