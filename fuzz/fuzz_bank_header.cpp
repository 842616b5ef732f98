// The checks on a bank handed over in memory, and the header as the chunk loop reads it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestBankLoadHost.h"
#include "support/ZuTestMemHooks.h"

// Counted allocations, so that a block an input leaves behind stops the run; the memory manager's
// own blocks are made here, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return 1;
  atexit(ZuTest::MemHooks::TermMemoryMgr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize > 0xFFFFFFFFu) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  const ZuUInt32 uSize = (ZuUInt32)in_uSize;
  ZuBankID id = 0;
  ZuBankType type = 0;
  CZuBankParser::GetBankInfoFromPtr(in_pData, uSize, false, id, type);
  // Aligned and misaligned views of the same bytes.
  std::vector<ZuUInt8> storage(in_uSize + 64);
  ZuUInt8* pAligned = storage.data() + (64 - (uintptr_t)storage.data() % 64) % 64;
  if (in_uSize) memcpy(pAligned, in_pData, in_uSize);
  CZuBankParser::GetBankInfoFromPtr(pAligned, uSize, true, id, type);

  CZuBankReader reader;
  reader.Init();
  reader.SetFile(pAligned, uSize);
  ZuTest::BankLoadHost host;
  CZuBankParser parser(reader, host);
  ZuBank::ZuBankHeader header;
  bool bCompat = false;
  parser.ProcessBankHeader(header, bCompat);
  reader.Term();
  if (ZuTest::MemHooks::LiveCount() != live) __builtin_trap();
  return 0;
}
