// The sink and output-metadata parameter objects over arbitrary bank blocks. The first byte picks the
// object (0 system sink, 1 background-music sink, 2 dummy sink, 3 output metadata); the rest is the
// block, then each parameter ID is set from its start.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"

namespace {

class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  void* Malign(size_t in_uSize, ZuUInt32, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize < 1 || in_uSize > 4096) return 0;
  MallocAlloc alloc;
  typedef IZuPluginParam* (*Create)(IZuPluginMemAlloc*);
  const Create creators[4] = {ZuCreateSystemSinkParam, ZuCreateBGMSinkParam, ZuCreateDummySinkParam,
                              CreateZuSystemOutputMeta};
  IZuPluginParam* pParam = creators[in_pData[0] & 3](&alloc);
  if (!pParam) return 0;
  // An exact-size copy: any read past the block is caught.
  const std::vector<uint8_t> block(in_pData + 1, in_pData + in_uSize);
  pParam->Init(&alloc, block.empty() ? nullptr : block.data(), (ZuUInt32)block.size());
  for (ZuPluginParamID id = -1; id <= 5; ++id)
    pParam->SetParam(id, block.empty() ? nullptr : block.data(), (ZuUInt32)block.size());
  IZuPluginParam* pClone = pParam->Clone(&alloc);
  if (pClone) pClone->Term(&alloc);
  pParam->Term(&alloc);
  return 0;
}
