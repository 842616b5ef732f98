// A bus or aux-bus item (the first byte's low bit picks which) read as the bank loader reads it,
// under a top bus 1 loaded beforehand that it may name as parent or duck; then it plays and stops
// once, so that what its ducks name is looked up, and everything is released.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bInit = [] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    atexit([] { ZuTest::MemHooks::TermMemoryMgr(); });
    return true;
  }();
  if (!s_bInit || size < 1) return 0;
  CZuAudioLibIndex index;
  if (!index.Init()) return 0;
  g_pIndex = &index;
  ZuTest::HircBus top;
  top.id = 1;
  CZuIndexable* pTop = nullptr;
  ZuTest::LoadHircItem(index, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(top), &pTop);
  const std::vector<uint8_t> body(data + 1, data + size);
  CZuIndexable* p = nullptr;
  ZuTest::LoadHircItem(index, (data[0] & 1) ? ZuBank::HIRCType_AuxBus : ZuBank::HIRCType_Bus, body, &p);
  if (p) {
    CZuBus* pBus = static_cast<CZuBus*>(p);
    pBus->StartDucking();
    pBus->StopDucking();
    p->Release();
  }
  if (pTop) pTop->Release();
  index.Term();
  g_pIndex = nullptr;
  return 0;
}
