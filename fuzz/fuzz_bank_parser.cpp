// A whole bank through the chunk loop in every load mode, copied and in place, with item readers
// that read source records, and the settings managers standing by.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"
#include "support/ZuTestBankLoadHost.h"
#include "support/ZuTestMemHooks.h"

namespace {
ZURESULT ReadSound(ZuReadCursor& io_body, ZuHircItemContext&) {
  ZuBankSourceData source;
  return CZuBankParser::LoadSource(io_body, source);
}
}  // namespace

// Counted allocations, so that a block an input leaves behind stops the run; the memory manager's
// own blocks are made here, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return 1;
  atexit(ZuTest::MemHooks::TermMemoryMgr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  static bool s_bInit = false;
  static CZuStateMgr s_stateMgr;
  static CZuGameSyncMgr s_gameSyncMgr;
  static CZuEnvironmentsMgr s_envMgr;
  static ZuHircItemReaderTable s_readers;
  if (!s_bInit) {
    g_pStateMgr = &s_stateMgr;
    g_pGameSyncMgr = &s_gameSyncMgr;
    g_pEnvironmentMgr = &s_envMgr;
    s_readers.Set(ZuBank::HIRCType_Sound, ReadSound);
    s_readers.Set(ZuBank::HIRCType_Track, ReadSound);
    s_bInit = true;
  }
  if (in_uSize > 0xFFFFFFFFu) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  std::vector<ZuUInt8> storage(in_uSize + 16);
  ZuUInt8* pBank = storage.data() + (16 - (uintptr_t)storage.data() % 16) % 16;
  if (in_uSize) memcpy(pBank, in_pData, in_uSize);

  CZuBankReader reader;
  reader.Init();
  for (int mode = ZuLoadBankDataMode_OneBlock; mode <= ZuLoadBankDataMode_Media; ++mode) {
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      if (inPlace && mode != ZuLoadBankDataMode_OneBlock) continue;
      ZuTest::BankLoadHost host;
      host.pReader = &reader;
      reader.SetFile(pBank, (ZuUInt32)in_uSize);
      CZuBankParser parser(reader, host, s_readers);
      parser.LoadBank(host.Slot(), (ZuLoadBankDataMode)mode, inPlace != 0, false);
      ZU::SoundEngine::TermCustomPlatformName();
    }
  }
  reader.Term();
  // The game syncs, state groups and environment curves a bank's settings made stay until their
  // managers end.
  s_gameSyncMgr.Term();
  s_stateMgr.Term();
  s_envMgr.Term();
  if (ZuTest::MemHooks::LiveCount() != live) __builtin_trap();
  return 0;
}
