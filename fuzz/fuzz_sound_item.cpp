// A sound item over arbitrary bytes, read as the bank reads it: the first byte's bit 0 has an
// actor-mixer hold the item's ID first (the item must then be refused untouched), bit 1 reads it a
// second time as a shared ID does; the rest is the body from the ID. Nothing may be read outside the
// bytes, and once released nothing is left behind.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bInit = [] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    atexit([] { ZuTest::MemHooks::TermMemoryMgr(); });
    return true;
  }();
  if (!s_bInit || size < 5 || size > 0x100000) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  {
    CZuAudioLibIndex index;
    if (!index.Init()) return 0;
    g_pIndex = &index;
    const std::vector<uint8_t> body(data + 1, data + size);
    const ZuUniqueID id = (ZuUniqueID)body[0] | (ZuUniqueID)body[1] << 8 | (ZuUniqueID)body[2] << 16 |
                          (ZuUniqueID)body[3] << 24;
    CZuActorMixer* mixer = nullptr;
    if ((data[0] & 1) && id != 0) {
      mixer = CZuActorMixer::Create(id);
      if (mixer && index.SetIDToPtr(CZuIndexable::AudioNode, mixer) != ZU_Success) {
        mixer->Release();
        mixer = nullptr;
      }
    }
    CZuIndexable* p = nullptr;
    ZuTest::LoadHircItem(index, HIRCType_Sound, body, &p);
    if (p && (data[0] & 2) && static_cast<CZuParameterNodeBase*>(p)->NodeCategory() == ZuNodeCategory_Sound)
      static_cast<CZuSound*>(p)->SetInitialValues(ZuReadCursor(body.data(), (ZuUInt32)body.size()), true);
    if (mixer && mixer->m_props.Count() != 0) abort();  // the other class's node was written to
    if (p) p->Release();
    if (mixer) mixer->Release();
    index.Term();
    g_pIndex = nullptr;
  }
  if (ZuTest::MemHooks::LiveCount() != live) abort();
  return 0;
}
