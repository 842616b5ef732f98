// Custom data for plug-ins: look-up with the all-objects fallback, replacement and removal with
// the store's ownership of managed blocks, refusals that free them, and the game's copy reaching
// the store through the command queue.
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZuAudioMgrTestFixture.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
typedef ZuCustomPluginDataStore Store;

namespace {

constexpr ZuUInt32 kType = ZuPluginTypeEffect;
constexpr ZuUInt32 kCompany = 7;
constexpr ZuUInt32 kPlugin = 300;
// Look-ups take type, company and plug-in number packed into one value, while writes take the
// three separately; both must lead to the same key.
const ZuUInt32 kPacked = Store::PackPluginID(kType, kCompany, kPlugin);

// A block the store may own: it comes from the memory manager under the category that the leak
// counts in these tests watch.
void* Managed(ZuUInt32 in_uSize) { return ZU::MemoryMgr::Malloc(ZuMemID_Processing, in_uSize); }

// The store is static, so entries and the render flag would outlive a test. The fixture clears
// both after each one and counts live blocks relative to the start of the test.
class CustomPluginData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount(ZuMemID_Processing);
  }
  void TearDown() override {
    // A failed assertion can leave a test early with the flag still set, so it is cleared here
    // before the store is emptied and the blocks are counted.
    Store::SetRenderJobsRunning(false);
    Store::TermPluginCustomGameData();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount(ZuMemID_Processing));
    MemHooks::TermMemoryMgr();
  }
  static void Get(ZuUniqueID in_node, ZuGameObjectID in_obj, void*& out_p, ZuUInt32& out_size) {
    Store::GetPluginCustomGameData(in_node, in_obj, kPacked, out_p, out_size);
  }
  long Live() const { return MemHooks::LiveCount(ZuMemID_Processing) - m_baseline; }
  long m_baseline = 0;
};

// A look-up tries the exact object first and then the entry stored under ZU_INVALID_GAME_OBJECT
// for the same node and plug-in. Object 55 gets its own data and object 56 gets the shared data.
// Node 11 has no shared entry, so object 56 gets nothing there.
TEST_F(CustomPluginData, OwnEntryWinsOverTheAllObjectsOneAndAbsentKeysAnswerNothing) {
  int all = 1, own = 2, other = 3;
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(10, ZU_INVALID_GAME_OBJECT, kType, kCompany, kPlugin, &all,
                                                       4, false));
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(10, 55, kType, kCompany, kPlugin, &own, 8, false));
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(11, 55, kType, kCompany, kPlugin + 1, &other, 2, false));
  const struct {
    const char* name;
    ZuUniqueID node;
    ZuGameObjectID obj;
    ZuUInt32 packed;
    void* expected;
    ZuUInt32 size;
  } cases[] = {
      {"own entry", 10, 55, kPacked, &own, 8},
      {"fallback", 10, 56, kPacked, &all, 4},
      {"all objects asked", 10, ZU_INVALID_GAME_OBJECT, kPacked, &all, 4},
      {"other node", 12, 55, kPacked, nullptr, 0},
      {"other plug-in", 10, 55, Store::PackPluginID(kType, kCompany, kPlugin + 1), nullptr, 0},
      {"other type", 10, 55, Store::PackPluginID(ZuPluginTypeSource, kCompany, kPlugin), nullptr, 0},
      {"no fallback on that node", 11, 56, Store::PackPluginID(kType, kCompany, kPlugin + 1), nullptr, 0},
  };
  for (const auto& tc : cases) {
    // Both outputs start with values that no case expects, so a miss passes only if the look-up
    // itself writes null and 0.
    void* p = reinterpret_cast<void*>(1);
    ZuUInt32 size = 99;
    Store::GetPluginCustomGameData(tc.node, tc.obj, tc.packed, p, size);
    EXPECT_EQ(p, tc.expected) << tc.name;
    EXPECT_EQ(size, tc.size) << tc.name;
  }
}

// The last argument of SetPluginCustomGameData decides ownership: true hands the block to the
// store, which frees it on replacement, removal or termination; false leaves it with the caller.
// Stack variables are passed as unmanaged data, since freeing one would be invalid.
TEST_F(CustomPluginData, ReplacementAndRemovalFreeOnlyManagedBlocks) {
  // Null data for a key without an entry stores nothing.
  EXPECT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, nullptr, 0, true));
  EXPECT_EQ(Store::m_PluginCustomGameData.Length(), 0u);

  void* first = Managed(16);
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, first, 16, true));
  // One block is live although the array has grown too, so the array's own storage is not counted
  // in this category.
  EXPECT_EQ(Live(), 1);
  void* second = Managed(32);
  // Same key as before: the entry is overwritten rather than added, and the earlier block is freed
  // at that moment. A pointer fetched before this call is no longer valid.
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, second, 32, true));
  EXPECT_EQ(Live(), 1);  // the first one was freed
  void* p = nullptr;
  ZuUInt32 size = 0;
  Get(1, 2, p, size);
  EXPECT_EQ(p, second);
  EXPECT_EQ(size, 32u);

  // Unmanaged data replacing managed data frees the managed block; replacing it frees nothing.
  int a = 0, b = 0;
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, &a, 4, false));
  EXPECT_EQ(Live(), 0);
  // Ownership belongs to each entry's current data, not to its key: the key was managed at first,
  // yet replacing &a must not free it.
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, &b, 4, false));
  Get(1, 2, p, size);
  EXPECT_EQ(p, &b);

  // Null data removes the entry.
  void* third = Managed(8);
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, third, 8, true));
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 2, kType, kCompany, kPlugin, nullptr, 0, true));
  EXPECT_EQ(Live(), 0);
  Get(1, 2, p, size);
  EXPECT_EQ(p, nullptr);
  // The entry itself is gone, not just its pointer, so the array does not fill up with empty keys.
  EXPECT_EQ(Store::m_PluginCustomGameData.Length(), 0u);

  // Termination frees what is still managed.
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 3, kType, kCompany, kPlugin, Managed(8), 8, true));
  // A managed and an unmanaged entry stand side by side at termination; only the first may be
  // freed.
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(1, 4, kType, kCompany, kPlugin, &a, 4, false));
  Store::TermPluginCustomGameData();
  EXPECT_EQ(Live(), 0);
}

// The store takes over a managed block even when it returns an error, so a caller must not free or
// reuse the block after a failed call.
TEST_F(CustomPluginData, RefusedWritesFreeTheManagedBlock) {
  // The array cannot grow.
  void* block = Managed(8);
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_InsufficientMemory, Store::SetPluginCustomGameData(5, 6, kType, kCompany, kPlugin, block, 8, true));
  MemHooks::Disarm();
  EXPECT_EQ(Live(), 0);
  void* p = reinterpret_cast<void*>(1);
  ZuUInt32 size = 1;
  Get(5, 6, p, size);
  EXPECT_EQ(p, nullptr);

  // While render jobs run, nothing changes under the plug-ins.
  int kept = 0;
  ASSERT_EQ(ZU_Success, Store::SetPluginCustomGameData(5, 6, kType, kCompany, kPlugin, &kept, 4, false));
  // Plug-ins may hold pointers into the store while they render, so replacing or removing an entry
  // then could free data still in use.
  Store::SetRenderJobsRunning(true);
#ifndef NDEBUG
  // These refusals are checked only in builds where NDEBUG is not defined. The new block is freed
  // and the old entry stays, and a removal is refused in the same way.
  EXPECT_EQ(ZU_Fail, Store::SetPluginCustomGameData(5, 6, kType, kCompany, kPlugin, Managed(8), 8, true));
  EXPECT_EQ(ZU_Fail, Store::SetPluginCustomGameData(5, 6, kType, kCompany, kPlugin, nullptr, 0, true));
  EXPECT_EQ(Live(), 0);
  Get(5, 6, p, size);
  EXPECT_EQ(p, &kept);
#endif
  // With the flag cleared, the entry for the local variable stays until TearDown, which drops it
  // without freeing it because it is unmanaged.
  Store::SetRenderJobsRunning(false);
}

// The game's copy through the queue: before Init refused, then owned by the store.
class CustomPluginDataQueued : public ZuTest::AudioMgrTest {};

// Sending copies the bytes at once and queues a message; the entry reaches the store only when
// RenderAudio processes the queue. The caller's buffer can therefore be reused after the call, and
// a look-up before the next render still gives the former data.
TEST_F(CustomPluginDataQueued, SentDataReachesTheStoreAndReplacesThePreviousCopy) {
  const char bytes[5] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(ZU_NotInitialized, ZU::SoundEngine::SendPluginCustomGameData(3, ZU_INVALID_GAME_OBJECT, ZuPluginTypeEffect,
                                                                         kCompany, kPlugin, bytes, 5));
  // The flag is set directly to open the API without a full start of the engine, and it has to be
  // put back at the end because it is static.
  ZU::SoundEngine::s_bInitialized.store(true);
  const long before = MemHooks::LiveCount(ZuMemID_Processing);
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  ASSERT_EQ(ZU_Success, c->SendPluginCustomGameData(3, ZU_INVALID_GAME_OBJECT, ZuPluginTypeEffect, kCompany, kPlugin,
                                                    bytes, 5));
  EXPECT_EQ(MemHooks::LiveCount(ZuMemID_Processing), before + 1);  // the copy
  Mgr().RenderAudio(true, false);
  void* p = nullptr;
  ZuUInt32 size = 0;
  // The data was sent for all objects, so asking for object 77 reaches it through the fallback.
  Store::GetPluginCustomGameData(3, 77, Store::PackPluginID(ZuPluginTypeEffect, kCompany, kPlugin), p, size);
  ASSERT_NE(p, nullptr);
  // The store must hold a copy, not the address of the caller's array.
  EXPECT_NE(p, static_cast<const void*>(bytes));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(0, memcmp(p, bytes, 5));

  // A second send replaces the copy; size 0 removes the entry.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SendPluginCustomGameData(3, ZU_INVALID_GAME_OBJECT, ZuPluginTypeEffect,
                                                                  kCompany, kPlugin, bytes + 1, 3));
  Mgr().RenderAudio(true, false);
  // The count is read after rendering: until the queue is processed, the old and the new copy can
  // exist together.
  EXPECT_EQ(MemHooks::LiveCount(ZuMemID_Processing), before + 1);
  // A null pointer with size 0 makes no copy; it travels through the queue as a removal, and the
  // last copy is freed when it is processed.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SendPluginCustomGameData(3, ZU_INVALID_GAME_OBJECT, ZuPluginTypeEffect,
                                                                  kCompany, kPlugin, nullptr, 0));
  Mgr().RenderAudio(true, false);
  EXPECT_EQ(MemHooks::LiveCount(ZuMemID_Processing), before);
  Store::GetPluginCustomGameData(3, 77, Store::PackPluginID(ZuPluginTypeEffect, kCompany, kPlugin), p, size);
  EXPECT_EQ(p, nullptr);

  // The copy cannot be had.
  MemHooks::FailFrom(1);
  // The copy is made during the call, so lack of memory is reported straight to the caller and not
  // later, during rendering.
  EXPECT_EQ(ZU_InsufficientMemory, ZU::SoundEngine::SendPluginCustomGameData(3, 1, ZuPluginTypeEffect, kCompany,
                                                                             kPlugin, bytes, 5));
  MemHooks::Disarm();
  ZU::SoundEngine::s_bInitialized.store(false);
  Store::TermPluginCustomGameData();
}

}  // namespace
