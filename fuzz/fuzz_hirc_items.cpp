// The first byte picks an item type (action, event or attenuation); the rest is its body, read as the
// bank loader reads it: created, indexed, read, then released. Events find the actions the body
// names among a few indexed beforehand.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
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
  std::vector<CZuIndexable*> loaded;
  for (uint32_t id = 1; id <= 3; ++id) {
    ZuTest::HircAction a;
    a.id = id;
    a.type = 0x0403;
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    CZuIndexable* p = nullptr;
    if (ZuTest::LoadHircItem(index, 3, ZuTest::WriteActionBody(a), &p) == ZU_Success) loaded.push_back(p);
  }
  static const uint8_t kTypes[] = {3, 4, 14};
  const std::vector<uint8_t> body(data + 1, data + size);
  CZuIndexable* p = nullptr;
  ZuTest::LoadHircItem(index, kTypes[data[0] % 3], body, &p);
  if (p) p->Release();
  for (CZuIndexable* q : loaded) q->Release();
  index.Term();
  g_pIndex = nullptr;
  return 0;
}
