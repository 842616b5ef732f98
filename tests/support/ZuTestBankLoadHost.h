// A stand-in for the bank manager as the chunk loop sees it: it keeps what a usage slot would (the
// media index, the data block), registers media by counting them, copies prepared media by
// skipping them, and records bank names. Frees what it was handed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuTest {

// What a usage slot keeps of a load; the parser only passes its address around.
struct FakeSlot {
  std::vector<ZuBank::MediaHeader> index;
  ZuBank::MediaHeader* paIndex = nullptr;
  ZuUInt32 uIndexSize = 0;
  ZuUInt8* pData = nullptr;
  ZuUInt32 uDataSize = 0;
  ZuUInt32 uAlignment = 16;
  bool bOwnsData = false;
  bool bDataSet = false;
  ZuUInt32 uNumHandled = 0;
  std::vector<ZuUInt32> registered;  // media IDs
  std::vector<ZuUInt32> prepared;    // chunk sizes given to PrepareMedia
};

class BankLoadHost : public IZuBankLoadHost {
 public:
  ~BankLoadHost() override { Free(); }
  void Free() {
    if (slot.paIndex) ZU::MemoryMgr::Free(ZuMemID_Object, slot.paIndex);
    if (slot.bOwnsData && slot.pData) ZU::MemoryMgr::Free(ZuMemID_Media | ZuMemType_Media, slot.pData);
    slot = FakeSlot();
  }
  CZuUsageSlot* Slot() { return reinterpret_cast<CZuUsageSlot*>(&slot); }

  bool HasRegisteredMedia(CZuUsageSlot*) override { return slot.uNumHandled != 0; }
  void SetMediaIndex(CZuUsageSlot*, ZuBank::MediaHeader* in_pa, ZuUInt32 in_u) override {
    if (slot.paIndex) ZU::MemoryMgr::Free(ZuMemID_Object, slot.paIndex);
    slot.paIndex = in_pa;
    slot.uIndexSize = in_u;
    slot.index.assign(in_pa, in_pa + in_u);
  }
  void GetMediaIndex(CZuUsageSlot*, const ZuBank::MediaHeader*& out_pa, ZuUInt32& out_u) override {
    out_pa = slot.paIndex;
    out_u = slot.uIndexSize;
  }
  void SetDataBlock(CZuUsageSlot*, ZuUInt8* in_p, ZuUInt32 in_u, ZuUInt32 in_uAlign, bool in_bOwned) override {
    slot.pData = in_p;
    slot.uDataSize = in_u;
    slot.uAlignment = in_uAlign;
    slot.bOwnsData = in_bOwned;
    slot.bDataSet = true;
  }
  ZURESULT LoadMedia(CZuUsageSlot*) override {
    for (ZuUInt32 i = slot.uNumHandled; i < slot.uIndexSize; ++i) {
      if (slot.paIndex[i].id) slot.registered.push_back(slot.paIndex[i].id);
      ++slot.uNumHandled;
    }
    return loadMediaResult;
  }
  ZURESULT PrepareMedia(CZuUsageSlot*, ZuUInt32 in_uChunkSize, bool) override {
    slot.prepared.push_back(in_uChunkSize);
    ZuUInt32 n = 0;
    const ZURESULT r = pReader->Skip(in_uChunkSize, n);
    return r == ZU_Success && n == in_uChunkSize ? ZU_Success : ZU_BankReadError;
  }
  ZURESULT AddBankFileName(ZuBankID in_id, const char* in_p, ZuUInt32 in_u) override {
    names.push_back(std::make_pair(in_id, std::string(in_p, in_u)));
    return ZU_Success;
  }

  ZURESULT ReserveLoadedItems(CZuUsageSlot*, ZuUInt32 in_uCount) override {
    reserved.push_back(in_uCount);
    return reserveResult;
  }
  void ReinitOutput() override { ++uReinitOutputCalls; }
  FakeSlot slot;
  CZuBankReader* pReader = nullptr;
  // The item counts of the hierarchy chunks, and what reserving their room answers.
  std::vector<ZuUInt32> reserved;
  ZURESULT reserveResult = ZU_Success;
  ZuUInt32 uReinitOutputCalls = 0;
  ZURESULT loadMediaResult = ZU_Success;
  std::vector<std::pair<ZuBankID, std::string>> names;
};

}  // namespace ZuTest
