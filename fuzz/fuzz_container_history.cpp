// A container's history record over arbitrary bytes: the first byte chooses the container (bit 0
// sequence, bit 1 global, bit 2 shuffle, bit 3 weighted), the second its playlist length (1 to 64),
// the rest is the record. Objects 1 and 2 are registered. Whatever the record, nothing is read
// outside the bytes, the states it leaves draw only positions inside the playlist, they write a
// record again, and nothing is left behind.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "support/ZuTestMemHooks.h"

namespace {

void DrawFrom(CZuRanSeqCntr* in_p, CZuContainerBaseInfo* in_pInfo) {
  const ZuUInt16 L = in_p->GetPlaylistLength();
  for (int i = 0; i < 100; ++i) {
    bool bValid = false;
    const ZuUInt16 v = in_pInfo->Type() == ContainerMode_Random
                           ? in_p->SelectRandomly(static_cast<CZuRandomInfo*>(in_pInfo), bValid, nullptr)
                           : in_p->SelectSequentially(static_cast<CZuSequenceInfo*>(in_pInfo), bValid, nullptr);
    if (bValid && v >= L) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bInit = [] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    atexit([] { ZuTest::MemHooks::TermMemoryMgr(); });
    return true;
  }();
  if (!s_bInit || size < 2 || size > 0x10000) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  {
    CZuAudioLibIndex index;
    CZuRegistryMgr registry;
    if (!index.Init() || registry.Init() != ZU_Success) return 0;
    g_pIndex = &index;
    g_pRegistryMgr = &registry;
    registry.RegisterObject(1);
    registry.RegisterObject(2);
    const ZuUInt8 flags = data[0];
    const ZuUInt32 L = 1 + data[1] % 64;
    CZuRanSeqCntr* p = CZuRanSeqCntr::Create((flags & 1) ? ContainerMode_Sequence : ContainerMode_Random, 50);
    if (p) {
      p->IsGlobal((flags & 2) != 0);
      p->RandomMode((flags & 4) ? RandomMode_Shuffle : RandomMode_Normal);
      p->AvoidRepeatingCount((ZuUInt16)(flags >> 4));
      for (ZuUInt32 i = 0; i < L; ++i) p->AddPlaylistItem(100 + i, (flags & 8) ? 1000 * (i + 1) : 50000);
      ZU::ReadBytesMem reader(data + 2, (ZuInt32)(size - 2));
      p->DeserializeHistory(&reader);
      ZURANDOM::ZuRandomInit(size);
      if (p->GlobalState()) DrawFrom(p, p->GlobalState());
      for (ZuGameObjectID id = 1; id <= 2; ++id)
        if (CZuContainerBaseInfo* pInfo = p->FindObjectState(registry.GetObj(id))) DrawFrom(p, pInfo);
      ZU::WriteBytesMem writer;
      writer.SetMemPool(ZuMemID_Object);
      if (p->SerializeHistory(&writer) != ZU_Success) abort();
      p->DestroySpecificInfo();
      p->Release();
    }
    registry.UnregisterObject(1);
    registry.UnregisterObject(2);
    registry.Term();
    index.Term();
    g_pRegistryMgr = nullptr;
    g_pIndex = nullptr;
  }
  if (ZuTest::MemHooks::LiveCount() != live) abort();
  return 0;
}
