// The first byte picks an item type (action, event, attenuation, effect share set, custom effect,
// audio-device share set, layer container, dialogue event, LFO, envelope or time modulator); the rest
// is its body, read as the bank loader reads it: created, indexed, read, then released. Events find
// the actions the body names among a few indexed beforehand.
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
  std::vector<CZuIndexable*> loaded = ZuTest::IndexPlayActions(index, 3);
  static const uint8_t kTypes[] = {3, 4, 14, 16, 17, 21, 9, 15, 19, 20, 22};
  const std::vector<uint8_t> body(data + 1, data + size);
  CZuIndexable* p = nullptr;
  // A type code picks itself (the seeds start with theirs); any other byte picks by its remainder.
  uint8_t uType = kTypes[data[0] % sizeof(kTypes)];
  for (uint8_t t : kTypes)
    if (data[0] == t) uType = t;
  ZuTest::LoadHircItem(index, uType, body, &p);
  if (p) p->Release();
  for (CZuIndexable* q : loaded) q->Release();
  index.Term();
  g_pIndex = nullptr;
  return 0;
}
