// The bytes are a hierarchy chunk body run through the bank's item loop with the library's item
// types (sounds, actor-mixers and buses among them, so items link to each other) and an external
// handler; then the slot's objects are released. Events find the actions the input itself defines or a few indexed beforehand.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestHircStandIns.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSlotHost.h"

namespace {

ZuHircItemReaderTable s_readers;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return 1;
  atexit(ZuTest::MemHooks::TermMemoryMgr);
  ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  // Only the library's own types: everything in the audio-node table must be a node.
  s_readers = g_hircItemReaders;
  ZU::SoundEngine::AddExternalBankHandler(ZuTest::TestExternalHandler);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize > 0xFFFFFFFFu) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  {
    // An index of its own per input, so that tables grown by one input count against it.
    CZuAudioLibIndex index;
    if (!index.Init()) return 0;
    g_pIndex = &index;
    std::vector<CZuIndexable*> actions = ZuTest::IndexPlayActions(index, 3);
    ZuTest::SlotHost host;
    CZuBankReader reader;
    if (host.HircSlot() && reader.Init() == ZU_Success) {
      reader.SetFile(in_pData, (ZuUInt32)in_uSize);
      CZuBankParser parser(reader, host, s_readers);
      parser.ProcessHircChunk(host.HircSlot(), (ZuUInt32)in_uSize);
      reader.CloseFile();
      reader.Term();
    }
    host.ReleaseSlot();
    // Every object the input made went with its slot.
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k)
      if (index.m_AllIndex[k].Length() != (k == CZuIndexable::Actions ? actions.size() : 0)) __builtin_trap();
    for (CZuIndexable* p : actions) p->Release();
    index.Term();
    g_pIndex = nullptr;
  }
  if (ZuTest::MemHooks::LiveCount() != live) __builtin_trap();
  return 0;
}
