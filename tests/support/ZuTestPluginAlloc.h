// A plug-in allocator over malloc that counts live blocks and can refuse every allocation.
#pragma once

#include <stdlib.h>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"

namespace ZuTest {

class PluginAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override {
    if (m_bFail) return nullptr;
    ++m_live;
    return malloc(in_uSize);
  }
  void Free(void* in_p) override {
    --m_live;
    free(in_p);
  }
  void* Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char*, ZuUInt32) override {
    if (m_bFail) return nullptr;
    // posix_memalign rejects an alignment smaller than a pointer, so a request for 4 is raised to
    // 8 on a 64-bit build.
    if (in_uAlignment < sizeof(void*)) in_uAlignment = sizeof(void*);
    void* p = nullptr;
    // A zero size is asked for as one byte, since posix_memalign may give null for zero; the block
    // is counted only once it exists.
    if (posix_memalign(&p, in_uAlignment, in_uSize ? in_uSize : 1) != 0) return nullptr;
    ++m_live;
    return p;
  }
  // Reallocation is refused whatever m_bFail says, and the old block stays live and counted.
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }

  int m_live = 0;
  bool m_bFail = false;
};

}  // namespace ZuTest
