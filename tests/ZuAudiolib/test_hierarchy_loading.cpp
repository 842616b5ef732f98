// The hierarchy chunk's item loop and the bank manager's item readers: dispatch by type, the
// external handler and skipped items, shared IDs across banks, re-reads of existing objects, the
// output re-initialisation a bus asks for, and the undo of failed loads.
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZuAudiolib/ZuBankMgrTestFixture.h"
#include "support/ZuTestBankLoadHost.h"
#include "support/ZuTestHircStandIns.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestSlotHost.h"

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

namespace {

// The case table in the item loop test writes these types as the literals 2 and 8, so changing a
// constant alone leaves those rows without a reader. In the bank tests type 2 carries the source
// items instead.
const ZuUInt8 kTestType = 2;
const ZuUInt8 kBusLikeType = 8;
// No reader is set for this type in the loop test's table, so its items go to the external handler
// when one is registered and are skipped otherwise.
const ZuUInt8 kUnknownType = 200;

// ---- the item loop over a chunk body in memory

struct LoopLog {
  // The readers and the handler are plain function pointers without a context argument, so what
  // they saw is kept in statics that outlive a case and must be cleared between cases. The IDs
  // stand in reading order, and the test compares the whole list, order included.
  static inline std::vector<ZuUniqueID> read;
  static inline std::vector<ZuBank::ZUBKSubHircSection> handled;
  static inline ZURESULT handlerResult = ZU_Success;
  static inline ZURESULT itemResult = ZU_Success;

  // The ID is recorded before the result is chosen, so an item that fails still shows in the list:
  // the row with 0xBAD expects {1, 0xBAD}. The body is consumed to its end whatever the result.
  static ZURESULT Reader(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
    read.push_back(io_ctx.id);
    io_body.Skip(io_body.Remaining());
    return io_ctx.id == 0xBAD ? ZU_BankReadError : itemResult;
  }
  static ZURESULT BusReader(ZuReadCursor& io_body, ZuHircItemContext& io_ctx) {
    // Raised before the body is read, so the request stands even when this item or a later one
    // fails.
    io_ctx.bReinitOutput = true;
    return Reader(io_body, io_ctx);
  }
  // Takes only the four ID bytes and leaves the rest of the body to the loop. The unknown item
  // with 7 extra bytes has a section size of 11, so 7 bytes remain to be stepped over before the
  // next item can be found.
  static ZURESULT Handler(const ZuBank::ZUBKSubHircSection& in_section, ZuReadCursor& io_body, CZuUsageSlot*,
                          ZuUInt32& io_uIndexType, ZuUniqueID& io_ID) {
    // The index type and ID arrive as "no object": LAST_INDEX and 0. The handler leaves both as
    // they are, so it never names an object for the slot to hold.
    EXPECT_EQ((ZuUInt32)CZuIndexable::LAST_INDEX, io_uIndexType);
    EXPECT_EQ(0u, io_ID);
    handled.push_back(in_section);
    io_body.U32();
    return handlerResult;
  }
};

// One item of a hand-made chunk. The extra bytes are zeros following the ID, and the override
// changes only the size that is declared, not the bytes that are written, which is how the rows
// get sections that run past the chunk.
struct Item {
  ZuUInt8 type;
  ZuUniqueID id;
  ZuUInt32 extraBytes;
  int sizeOverride;  // written as the section size when not -1
};

// Writes the item count, then type, section size, ID and padding for each item. The size includes
// the ID but not the type and size fields: {2, 1, 3, -1} declares 4 + 3 = 7 and takes 1 + 4 + 7 =
// 12 bytes in the chunk.
std::vector<ZuUInt8> ChunkBody(const std::vector<Item>& in_items, int in_countOverride = -1) {
  ByteWriter w;
  w.U32(in_countOverride >= 0 ? (ZuUInt32)in_countOverride : (ZuUInt32)in_items.size());
  for (const Item& it : in_items) {
    w.U8(it.type).U32(it.sizeOverride >= 0 ? (ZuUInt32)it.sizeOverride : 4 + it.extraBytes).U32(it.id);
    w.Zeros(it.extraBytes);
  }
  return w.Data();
}

// Each row is one chunk run through ProcessHircItems with a table that knows only types 2 and 8.
// An overlong section gives ZU_BankReadError for a known type but ZU_InvalidFile for an unknown
// one, because the latter fails in the skip and not in a reader.
TEST(HircItemLoop, DispatchHandlerSkipsAndFailures) {
  ZuHircItemReaderTable readers;
  readers.Set(kTestType, LoopLog::Reader);
  readers.Set(kBusLikeType, LoopLog::BusReader);
  struct Case {
    const char* name;
    std::vector<Item> items;
    bool withHandler;
    // ZU_PartialSuccess means the handler did not take the item. The loop still skips the body and
    // then stops with that result, so item 2 is not read. If the skip itself runs short, as with a
    // declared size of 500, ZU_InvalidFile replaces it.
    ZURESULT handlerResult;
    ZURESULT reserveResult;
    ZURESULT expected;
    std::vector<ZuUniqueID> read;
    size_t handled;
    ZuUInt32 reinit;
    // -1 writes the true count. With 0x40000000 the chunk claims far more items than its bytes
    // could hold, and the loop must refuse it before it reserves room or reads the one valid item.
    int countOverride;
  } cases[] = {
      {"unknown type skipped without a handler", {{2, 1, 3, -1}, {kUnknownType, 9, 7, -1}, {2, 2, 0, -1}}, false,
       ZU_Success, ZU_Success, ZU_Success, {1, 2}, 0, 0, -1},
      {"the handler reads it", {{2, 1, 0, -1}, {kUnknownType, 9, 7, -1}, {2, 2, 0, -1}}, true, ZU_Success,
       ZU_Success, ZU_Success, {1, 2}, 1, 0, -1},
      {"not the handler's either", {{2, 1, 0, -1}, {kUnknownType, 9, 7, -1}, {2, 2, 0, -1}}, true,
       ZU_PartialSuccess, ZU_Success, ZU_PartialSuccess, {1}, 1, 0, -1},
      {"the handler fails", {{kUnknownType, 9, 0, -1}, {2, 2, 0, -1}}, true, ZU_Fail, ZU_Success, ZU_Fail, {}, 1,
       0, -1},
      {"short skip without a handler", {{2, 1, 0, -1}, {kUnknownType, 9, 0, 500}}, false, ZU_Success, ZU_Success,
       ZU_InvalidFile, {1}, 0, 0, -1},
      {"short skip after the handler", {{kUnknownType, 9, 0, 500}}, true, ZU_PartialSuccess, ZU_Success,
       ZU_InvalidFile, {}, 1, 0, -1},
      {"known item longer than the chunk", {{2, 1, 0, -1}, {2, 2, 0, 500}}, false, ZU_Success, ZU_Success,
       ZU_BankReadError, {1}, 0, 0, -1},
      {"known item without room for its ID", {{2, 1, 0, 3}}, false, ZU_Success, ZU_Success, ZU_BankReadError, {},
       0, 0, -1},
      {"count beyond the chunk's bytes", {{2, 1, 0, -1}}, false, ZU_Success, ZU_Success, ZU_BankReadError, {}, 0, 0,
       0x40000000},
      {"no items", {}, false, ZU_Success, ZU_Success, ZU_Success, {}, 0, 0, -1},
      {"no room in the slot", {{2, 1, 0, -1}}, false, ZU_Success, ZU_InsufficientMemory, ZU_InsufficientMemory, {},
       0, 0, -1},
      {"output set up once after the chunk", {{8, 1, 0, -1}, {8, 2, 0, -1}, {2, 3, 0, -1}}, false, ZU_Success,
       ZU_Success, ZU_Success, {1, 2, 3}, 0, 1, -1},
      {"and after a failure", {{8, 1, 0, -1}, {2, 0xBAD, 0, -1}, {8, 2, 0, -1}}, false, ZU_Success, ZU_Success,
       ZU_BankReadError, {1, 0xBAD}, 0, 1, -1},
  };
  for (const Case& c : cases) {
    LoopLog::read.clear();
    LoopLog::handled.clear();
    LoopLog::handlerResult = c.handlerResult;
    // The handler is registered for the whole engine and not for this host, so each row sets it or
    // clears it, and the test clears it again at the end.
    SE::AddExternalBankHandler(c.withHandler ? LoopLog::Handler : nullptr);
    BankLoadHost host;
    host.reserveResult = c.reserveResult;
    const std::vector<ZuUInt8> body = ChunkBody(c.items, c.countOverride);
    ZuReadCursor cur(body.data(), (ZuUInt32)body.size());
    EXPECT_EQ(c.expected,
              CZuBankParser::ProcessHircItems(cur, host.Slot(), host, ZuLoadBankDataMode_OneBlock, readers))
        << c.name;
    EXPECT_EQ(c.read, LoopLog::read) << c.name;
    EXPECT_EQ(c.handled, LoopLog::handled.size()) << c.name;
    if (c.handled) {
      EXPECT_EQ(kUnknownType, LoopLog::handled[0].eHircType) << c.name;
    }
    // Counted per chunk, not per bus: two type 8 items ask twice and give one call. In the failing
    // row the first item has asked already, so the call is still due after 0xBAD ends the loop.
    EXPECT_EQ(c.reinit, host.uReinitOutputCalls) << c.name;
    // The slot's list grows once, by the count, before any item.
    const bool bReserves = c.countOverride < 0 && !c.items.empty();
    // A chunk with no items or a refused count must not reach the reservation at all. The row with
    // no room in the slot still expects its request in the list, since the host is asked before it
    // answers ZU_InsufficientMemory.
    EXPECT_EQ(bReserves ? std::vector<ZuUInt32>{(ZuUInt32)c.items.size()} : std::vector<ZuUInt32>{}, host.reserved)
        << c.name;
  }
  SE::AddExternalBankHandler(nullptr);
}

// ---- the bank manager's readers

const ZuUInt32 kBankA = 0x1111;
const ZuUInt32 kBankB = 0x2222;

// An item spec carries the ID in a field of its own, while the body writers put it first in the
// body. The four bytes are cut off so that the ID is not written twice; the body must hold at
// least those four.
std::vector<ZuUInt8> AfterID(const std::vector<uint8_t>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// The target comes back as the loaded action's ElementID(), which is how the tests tell one
// definition from another. The parameter bytes are the same for each play action here.
HircAction Play(ZuUniqueID in_id, ZuUniqueID in_target) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_Play;
  a.target = in_target;
  a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  return a;
}

HircItemSpec ActionItem(const HircAction& in_a) { return {ZuBank::HIRCType_Action, in_a.id, AfterID(WriteActionBody(in_a))}; }
HircItemSpec EventItem(ZuUniqueID in_id, const std::vector<uint32_t>& in_actions) {
  return {ZuBank::HIRCType_Event, in_id, AfterID(WriteEventBody(in_id, in_actions))};
}

std::vector<ZuUInt8> HierarchyBank(ZuUInt32 in_bankID, const std::vector<HircItemSpec>& in_items) {
  BankWriter w;
  BankHeaderSpec h;
  h.uBankID = in_bankID;
  w.Header(h).Hierarchy(in_items);
  return w.Bytes();
}

// A source record after the ID, as the source stand-in reads it.
std::vector<ZuUInt8> SourceBody() {
  ByteWriter w;
  w.U32(0x00040001).U8(0).U32(77).U32(0).U8(0);
  return w.Data();
}

class HierarchyLoading : public BankMgrTest {
 protected:
  void SetUp() override {
    BankMgrTest::SetUp();
    m_lib = g_hircItemReaders;
    RegisterHircStandIns(m_lib);
    m_pBankMgr->SetItemReaders(&m_lib);
  }
  // The bank ID handed back is dropped, since the tests unload by the ID they wrote in the header.
  // With no callback given, the load's result comes straight from the call.
  ZURESULT LoadCopy(const std::vector<ZuUInt8>& in_bank) {
    ZuBankID id = 0;
    return SE::LoadBankMemoryCopy(in_bank.data(), (ZuUInt32)in_bank.size(), id);
  }
  // Adds a reference that the caller must release, so a reference count read afterwards is one
  // higher than what the banks hold. The cast is unchecked: T has to fit the table and the kind of
  // node loaded under that ID.
  template <class T>
  static T* Get(CZuIndexable::ZuIndexableType in_eTable, ZuUniqueID in_id) {
    return static_cast<T*>(g_pIndex->GetPtrAndAddRef(in_eTable, in_id));
  }
  static ZuUInt32 TableLength(CZuIndexable::ZuIndexableType in_eTable) {
    CZuIndexBase& t = g_pIndex->Table(in_eTable);
    AutoIndexReadLock lock(t);
    return t.Length();
  }
  ZuHircItemReaderTable m_lib;
};

// The fuzz seeds are chunks that load; FENVO_FUZZ_SEED_DIR=<dir> writes them there.
TEST(HircItemLoop, FuzzSeedsLoad) {
  // This test has no fixture, so it sets up the memory manager and the index itself. The live
  // count is taken after the manager's start and compared once the inner block has destroyed the
  // index and the reader table.
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  const long live = MemHooks::LiveCount();
  {
    CZuAudioLibIndex index;
    ASSERT_TRUE(index.Init());
    g_pIndex = &index;
    ZuHircItemReaderTable readers = g_hircItemReaders;
    RegisterHircStandIns(readers);
    SE::AddExternalBankHandler(TestExternalHandler);
    for (const std::vector<uint8_t>& seed : HircSeedChunks()) {
      // A fresh host for each seed, destroyed at the end of the pass. What the seed created must
      // go with it, because the index tables are expected to be empty after the loop.
      SlotHost host;
      ASSERT_NE(nullptr, host.HircSlot());
      ZuReadCursor cur(seed.data(), (ZuUInt32)seed.size());
      EXPECT_EQ(ZU_Success,
                CZuBankParser::ProcessHircItems(cur, host.HircSlot(), host, ZuLoadBankDataMode_OneBlock, readers));
    }
    SE::AddExternalBankHandler(nullptr);
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, index.m_AllIndex[k].Length()) << k;
    index.Term();
    g_pIndex = nullptr;
  }
  EXPECT_EQ(live, MemHooks::LiveCount());
  MemHooks::TermMemoryMgr();
  if (const char* dir = getenv("FENVO_FUZZ_SEED_DIR")) {
    EXPECT_TRUE(WriteHircFuzzSeeds(std::string(dir) + "/hirc"));
  }
}

TEST_F(HierarchyLoading, TwoBanksDefiningOneEventKeepTheFirstDefinition) {
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankA, {ActionItem(Play(402, 5)), EventItem(403, {402})})));
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankB, {ActionItem(Play(412, 6)), EventItem(403, {412})})));
  CZuEvent* e = Get<CZuEvent>(CZuIndexable::Events, 403);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(1u, e->ActionCount());
  EXPECT_EQ(402u, e->Actions()->ID()) << "the second bank only shares the event";
  // Held by the first bank's slot, the second's and this test.
  EXPECT_EQ(3, e->GetRefCount());
  e->Release();

  // Bank A brought in action 402, so from here on only the reference in the event's own list can
  // keep that action alive.
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  e = Get<CZuEvent>(CZuIndexable::Events, 403);
  ASSERT_NE(nullptr, e) << "the second bank keeps it";
  ASSERT_EQ(1u, e->ActionCount());
  EXPECT_EQ(402u, e->Actions()->ID());
  EXPECT_EQ(5u, e->Actions()->ElementID()) << "its action lives on through the event's list";
  e->Release();

  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankB, nullptr));
  EXPECT_EQ(0u, TableLength(CZuIndexable::Events));
  EXPECT_EQ(0u, TableLength(CZuIndexable::Actions));
}

// A container item whose ID another bank gave to a node of another kind is dropped, and the load
// goes on; a second bank's definition of a loaded container only shares it.
TEST_F(HierarchyLoading, AContainerItemNeverReplacesAnotherNodeOfItsID) {
  // Two rounds on ID 450. In the first, bank A makes it an actor-mixer and bank B's container item
  // is dropped without failing the load. In the second, both banks define a container and the
  // later one shares the earlier.
  HircRanSeqCntr cntr;
  cntr.id = 450;
  cntr.mode = ContainerMode_Random;
  cntr.playlist = {{451, 50000}, {452, 150000}};
  const HircItemSpec mixer{ZuBank::HIRCType_ActorMixer, 450, AfterID(WriteActorMixerBody(450, HircNodeBase(), {}))};
  const HircItemSpec item{ZuBank::HIRCType_RanSeqCntr, 450, AfterID(WriteRanSeqCntrBody(cntr))};
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankA, {mixer})));
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankB, {item, EventItem(453, {})})));
  CZuParameterNodeBase* p = Get<CZuParameterNodeBase>(CZuIndexable::AudioNode, 450);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ZuNodeCategory_ActorMixer, p->NodeCategory());
  // One reference from bank A and one from Get. Had bank B's slot taken the node as well, the
  // count would be 3, as it is in the second round below.
  EXPECT_EQ(2, p->GetRefCount()) << "held by the first bank and this test only";
  p->Release();
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankB, nullptr));

  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankA, {item})));
  // The body in item was written while the mode was still random, so this change reaches only the
  // second bank's item and the two definitions differ.
  cntr.mode = ContainerMode_Sequence;
  const HircItemSpec other{ZuBank::HIRCType_RanSeqCntr, 450, AfterID(WriteRanSeqCntrBody(cntr))};
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankB, {other})));
  CZuRanSeqCntr* c = Get<CZuRanSeqCntr>(CZuIndexable::AudioNode, 450);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ContainerMode_Random, c->Mode()) << "the first definition stays";
  EXPECT_EQ(3, c->GetRefCount());
  c->Release();
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankB, nullptr));
  EXPECT_EQ(0u, TableLength(CZuIndexable::AudioNode));
}

// Each case puts a valid action 31 before the failing item. The undo therefore has an object to
// remove, and empty tables show that the items already read went away with the slot.
TEST_F(HierarchyLoading, ItemsThatMakeNoObjectFailTheLoadAndAreUndone) {
  HircAction noClass = Play(30, 5);
  struct Case {
    const char* name;
    std::vector<HircItemSpec> items;
    ZURESULT expected;
  };
  std::vector<Case> cases;
  cases.push_back({"event ID 0", {ActionItem(Play(31, 5)), EventItem(0, {31})}, ZU_InsufficientMemory});
  for (ZuUInt16 code : {0x0503, 0x1820, 0x4000, 0x0000}) {
    // One action is reused for all the codes. ActionItem writes its body at once, so each case
    // keeps the bytes of its own code.
    noClass.type = code;
    cases.push_back({"action code without a class", {ActionItem(Play(31, 5)), ActionItem(noClass)},
                     ZU_InsufficientMemory});
  }
  cases.push_back({"action without room for its code", {ActionItem(Play(31, 5)), {ZuBank::HIRCType_Action, 32, {3}}},
                   ZU_BankReadError});
  cases.push_back({"event naming an unknown action", {ActionItem(Play(31, 5)), EventItem(33, {31, 999})},
                   ZU_IDNotFound});
  cases.push_back({"source object failing its reading", {ActionItem(Play(31, 5)), {kTestType, 34, {0xEE}}},
                   ZU_Fail});
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, LoadCopy(HierarchyBank(kBankA, c.items))) << c.name;
    EXPECT_EQ(0u, m_pBankMgr->NumSlots()) << c.name;
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, TableLength((CZuIndexable::ZuIndexableType)k)) << c.name;
  }
}

TEST_F(HierarchyLoading, ExistingPlayActionIsReadFromTheFirstBankThatDefinesIt) {
  // A play action the engine made itself, before any bank defined it.
  CZuAction* pOwn = CZuAction::Create(ZuActionType_Play);
  ASSERT_NE(nullptr, pOwn);
  // SetIDToPtr is given no ID and files the object under its key, so the key has to be set first.
  pOwn->m_key = 900;
  ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::Actions, pOwn));
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankA, {ActionItem(Play(900, 77))})));
  EXPECT_EQ(77u, pOwn->ElementID());
  EXPECT_TRUE(pOwn->WasLoadedFromBank());
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankB, {ActionItem(Play(900, 88))})));
  EXPECT_EQ(77u, pOwn->ElementID()) << "from then on it is shared";
  // The test's own reference plus one for each bank; the index table adds none. That is why the
  // action leaves the table only with the last Release, after ClearBanks has dropped the two bank
  // references.
  EXPECT_EQ(3, pOwn->GetRefCount());
  ASSERT_EQ(ZU_Success, SE::ClearBanks());
  pOwn->Release();
  EXPECT_EQ(0u, TableLength(CZuIndexable::Actions));
}

TEST_F(HierarchyLoading, SourceObjectsReReadTheirSourceForEachBank) {
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankA, {{kTestType, 50, SourceBody()}})));
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankB, {{kTestType, 50, SourceBody()}})));
  TestSourceNode* p = Get<TestSourceNode>(CZuIndexable::AudioNode, 50);
  ASSERT_NE(nullptr, p);
  // The first bank reads the source in full, and the second, finding the object there, asks for a
  // partial read only.
  EXPECT_EQ((std::vector<bool>{false, true}), p->partialReads);
  // A re-read that answers a duplicate drops the item from that bank only.
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(0x3333, {{kTestType, 50, {0xDD}}})));
  EXPECT_EQ(3, p->GetRefCount()) << "two banks and this test; the third bank dropped it";
  m_pBankMgr->EnableLiveAssetSwap(true);
  ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(0x4444, {{kTestType, 50, SourceBody()}})));
  // The three reads are those of bank A, bank B and the bank that answered a duplicate. The load
  // under live asset swap adds no fourth.
  EXPECT_EQ(3u, p->partialReads.size()) << "live asset swap keeps the source as it is";
  m_pBankMgr->EnableLiveAssetSwap(false);
  p->Release();
  ASSERT_EQ(ZU_Success, SE::ClearBanks());
}

// A share set already named in the settings wins and is written into the bus: 9 beats 5. Settings
// of 0 take the bus's value instead, 5 in the first row. The second top bus names 7, which must
// appear in neither place.
TEST_F(HierarchyLoading, TheFirstTopBusAppliesTheDeviceRuleAndTheOutputIsSetUpOnce) {
  // A top bus, a child, and a second top bus: only the first finds no top bus before it.
  struct Case {
    const char* what;
    ZuUniqueID settingsShareset;
    ZuUniqueID busShareset;
    ZuUniqueID expectedBus;
    ZuUniqueID expectedSettings;
  } cases[] = {
      {"the bus names the device", 0, 5, 5, 5},
      {"the settings name it", 9, 5, 9, 9},
      {"the bus names share set 0", 0, 0, 0, 0},
  };
  const ZuUniqueID sharesetBefore = g_settings.settingsMainOutput.audioDeviceShareset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter runs on through the whole program, so each case compares against its value
    // before the load.
    const ZuUInt32 before = ZuTestSeamCalls::Count("CZuOutputMgr::InitMainDevice");
    HircBus master;
    master.id = 60;
    master.deviceShareset = c.busShareset;
    HircBus child;
    child.id = 61;
    child.parent = 60;
    HircBus other;
    other.id = 62;
    other.deviceShareset = 7;
    g_settings.settingsMainOutput.audioDeviceShareset = c.settingsShareset;
    ASSERT_EQ(ZU_Success, LoadCopy(HierarchyBank(kBankA, {{ZuBank::HIRCType_Bus, 60, AfterID(WriteBusBody(master))},
                                                          {ZuBank::HIRCType_Bus, 61, AfterID(WriteBusBody(child))},
                                                          {ZuBank::HIRCType_Bus, 62, AfterID(WriteBusBody(other))}})));
    EXPECT_EQ(c.expectedSettings, g_settings.settingsMainOutput.audioDeviceShareset);
    CZuBus* bus = Get<CZuBus>(CZuIndexable::Busses, 60);
    ASSERT_NE(nullptr, bus);
    EXPECT_EQ(c.expectedBus, bus->DeviceShareset());
    bus->Release();
    // Several passes, so that a request left standing after the first set-up would show as a
    // second call.
    for (int i = 0; i < 3; ++i) g_pAudioMgr->RenderAudio(true, false);
    EXPECT_EQ(before + 1, ZuTestSeamCalls::Count("CZuOutputMgr::InitMainDevice"));
    ASSERT_EQ(ZU_Success, SE::ClearBanks());
    // The rule applies only when no top bus exists yet, so the count must be back at 0 for bus 60
    // to be the first again in the next case.
    EXPECT_EQ(0u, CZuBus::NumTopBusses());
  }
  g_settings.settingsMainOutput.audioDeviceShareset = sharesetBefore;
}

TEST_F(HierarchyLoading, AllocationFailuresWhileLoadingAttenuationsActionsAndEvents) {
  HircAttenuation att;
  att.id = 70;
  // The values are positions in att.curves: 0 picks the dB curve pushed first and 1 the unscaled
  // one pushed second.
  att.curveToUse[AttenuationCurveID_VolumeDry] = 0;
  att.curveToUse[AttenuationCurveID_LowPassFilter] = 1;
  att.curves.push_back({ZuCurveScaling_dB, {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, -1.f, ZuCurveInterpolation_Linear}}});
  att.curves.push_back({ZuCurveScaling_None, {{0.f, 0.f, ZuCurveInterpolation_Log1}, {50.f, 30.f, ZuCurveInterpolation_Linear}}});
  HircAction stop;
  stop.id = 72;
  stop.type = ZuActionType_Stop_ALL;
  stop.props = {{ZuPropID_DelayTime, 10}, {ZuPropID_TransitionTime, 20}};
  stop.ranges = {{ZuPropID_DelayTime, 0, 5}};
  stop.params = {4, 0};
  const std::vector<uint8_t> list = WriteExceptions({{1, false}, {2, true}});
  stop.params.insert(stop.params.end(), list.begin(), list.end());
  const std::vector<ZuUInt8> bank =
      HierarchyBank(kBankA, {{ZuBank::HIRCType_Attenuation, 70, AfterID(WriteAttenuationBody(att))},
                             ActionItem(Play(71, 5)), ActionItem(stop), EventItem(73, {71, 72})});
  // A bank sharing the same objects: the shared path's allocations too.
  const std::vector<ZuUInt8> second = HierarchyBank(kBankB, {ActionItem(Play(71, 5)), EventItem(73, {71})});
  // The bank list keeps its buckets once grown: have them made first.
  ASSERT_EQ(ZU_Success, LoadCopy(bank));
  ASSERT_EQ(ZU_Success, LoadCopy(second));
  ASSERT_EQ(ZU_Success, SE::ClearBanks());
  // Each run loads both banks and then clears them. It returns true only when both loads
  // succeeded, and the tables must be empty either way, so a failed run may leave nothing behind
  // for the next.
  const long runs = SweepAllocationFailures([&]() {
    ZURESULT r = LoadCopy(bank);
    if (r == ZU_Success) r = LoadCopy(second);
    const bool ok = r == ZU_Success;
    // The failing allocation has happened: what follows allocates freely.
    if (ok)
      MemHooks::FailAt(0);
    else
      EXPECT_TRUE(r == ZU_InsufficientMemory || r == ZU_Fail) << r;
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, TableLength((CZuIndexable::ZuIndexableType)k));
    return ok;
  });
  EXPECT_GE(runs, 10);
}

}  // namespace
