// The media table: which copy a reference gets, copies of banks and of the game coming and going,
// media in use when the game takes them back, kill messages, rollback of a failed SetMedia.
#include "ZuAudiolib/ZuBankMgrTestFixture.h"
#include "support/ZuTestSeamCalls.h"

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

namespace {

// Media is put into the table and taken out through the public bank and SetMedia calls, while the
// test holds a ZuMediaRef in the role of a playing voice. Banks, game copies and references each
// keep an entry alive, so the tests follow copy and reference counts until the entry disappears.
// Taking back a copy in use produces a request to drop it, made during UnsetMedia or, for
// TryUnsetMedia, in the next RenderAudio. ZuTestSeamCalls records those requests, and an observer
// can answer them by releasing the reference.
class MediaTable : public BankMgrTest {
 protected:
  // Callers pass temporary banks that die when this returns, so the variant that copies the bank
  // is needed.
  void LoadCopy(const std::vector<ZuUInt8>& in_bank) {
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(in_bank.data(), (ZuUInt32)in_bank.size(), id));
  }
  // Releases inside the drop request itself, so the hold is gone by the time UnsetMedia gets
  // control back.
  static void ReleaseOnDrop(const char* in_pszName, ZuUInt64, void* in_pCookie) {
    if (strcmp(in_pszName, "CZuURenderer::DropAllUsingThisMedia") == 0) static_cast<ZuMediaRef*>(in_pCookie)->Release();
  }
};

TEST_F(MediaTable, TheBankLoadedLastProvidesTheCopyAndUnloadingFallsBack) {
  // Both copies are 80 bytes, so size cannot decide between them and load order does.
  const std::vector<ZuUInt8> a = Medium(80, 1), b = Medium(80, 2);
  LoadCopy(MakeBank(0xA, {{71, a}}));
  LoadCopy(MakeBank(0xB, {{71, b}}));
  ZuMediaRef ref = TakeMedia(71);
  ASSERT_TRUE(ref.HasData());
  // Contents are compared because the data sits in the engine's copy of the bank, not at b's
  // address.
  EXPECT_EQ(0, memcmp(ref.pDataPtr, b.data(), b.size()));
  EXPECT_EQ(m_pBankMgr->FindSlot(ZuBankKey(0xB, 0, nullptr)), ref.pUsageSlot);
  ref.Release();
  ASSERT_EQ(ZU_Success, SE::UnloadBank(0xBu, nullptr));
  ref = TakeMedia(71);
  ASSERT_TRUE(ref.HasData());
  EXPECT_EQ(0, memcmp(ref.pDataPtr, a.data(), a.size()));
  // Taking again moves the hold without giving the entry up on the way.
  g_pBankManager->GetMedia(71, SrcTypeMemory, ref);
  // A hold lost in the second GetMedia would show here as 3.
  EXPECT_EQ(2u, m_pBankMgr->FindMediaEntry(71)->RefCount()) << "the bank's and the reference's";
  ref.Release();
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
}

TEST_F(MediaTable, ALargerGameCopyWinsOverTheBank) {
  LoadCopy(MakeBank(0xA, {{72, Medium(64, 3)}}));
  std::vector<ZuUInt8> user = Medium(128, 4);
  const ZuSourceSettings src = {72, user.data(), (ZuUInt32)user.size()};
  ASSERT_EQ(ZU_Success, SE::SetMedia(&src, 1));
  ZuMediaRef ref = TakeMedia(72);
  // The same address comes back, so the game's memory is used in place and must outlive the
  // references to it.
  EXPECT_EQ(user.data(), ref.pDataPtr);
  EXPECT_EQ(nullptr, ref.pUsageSlot) << "a game copy holds no bank";
  ref.Release();
  // Only the game's copy goes; the bank's 64 bytes keep the entry alive and serve the next
  // reference.
  ASSERT_EQ(ZU_Success, SE::UnsetMedia(&src, 1));
  ref = TakeMedia(72);
  EXPECT_NE(user.data(), ref.pDataPtr);
  EXPECT_EQ(64u, ref.uDataSize);
  ref.Release();
}

TEST_F(MediaTable, LookUpsThatGiveNothing) {
  ZuMediaRef ref = TakeMedia(99);
  EXPECT_TRUE(ref.IsEmpty()) << "no entry: nothing held";
  EXPECT_EQ(ZU_Fail, m_pBankMgr->UpdateMediaRef(ref));
  g_pBankManager->GetMedia(0xFFFFFFFFu, SrcTypeMemory, ref);
  g_pBankManager->GetMedia(99, SrcTypeModelled, ref);
  EXPECT_TRUE(ref.IsEmpty());
  std::vector<ZuUInt8> user = Medium(16, 5);
  const ZuSourceSettings src = {73, user.data(), (ZuUInt32)user.size()};
  ASSERT_EQ(ZU_Success, SE::SetMedia(&src, 1));
  ref = TakeMedia(73);
  EXPECT_EQ(ZU_Success, m_pBankMgr->UpdateMediaRef(ref));
  // Given back but kept: the entry without data.
  ref.ReleaseMedia();
  // An entry can be held without data, so HasData and IsEmpty are separate questions.
  EXPECT_FALSE(ref.HasData());
  EXPECT_FALSE(ref.IsEmpty());
  EXPECT_EQ(ZU_Fail, m_pBankMgr->UpdateMediaRef(ref)) << "only prepared copies complete a reference";
  // Gives up the entry as well; otherwise it would outlast the UnsetMedia below.
  ref.Release();
  EXPECT_EQ(ZU_Success, SE::UnsetMedia(&src, 1));
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
}

TEST_F(MediaTable, SetMediaChecksAndRollsBack) {
  std::vector<ZuUInt8> m1 = Medium(16, 1), m2 = Medium(16, 2);
  EXPECT_EQ(ZU_InvalidParameter, SE::SetMedia(nullptr, 1));
  // The bad item comes second, so the call fails after the first has already been set and has
  // something to undo.
  const ZuSourceSettings zeroSize[2] = {{74, m1.data(), 16}, {75, m2.data(), 0}};
  EXPECT_EQ(ZU_Success, SE::SetMedia(zeroSize, 0));
  EXPECT_EQ(ZU_InvalidParameter, SE::SetMedia(zeroSize, 2));
  EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(74)) << "the first item is no longer set";
  const ZuSourceSettings nullMem[2] = {{74, m1.data(), 16}, {75, nullptr, 16}};
  EXPECT_EQ(ZU_InvalidParameter, SE::SetMedia(nullMem, 2));
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
  // A rollback keeps what was there before the call.
  ASSERT_EQ(ZU_Success, SE::SetMedia(zeroSize, 1));
  // Item 74 is set a second time before 75 fails. Undoing only that second set leaves one copy and
  // one reference, as before the call.
  EXPECT_EQ(ZU_InvalidParameter, SE::SetMedia(nullMem, 2));
  ASSERT_NE(nullptr, m_pBankMgr->FindMediaEntry(74));
  EXPECT_EQ(1u, m_pBankMgr->FindMediaEntry(74)->NumCopies());
  EXPECT_EQ(1u, m_pBankMgr->FindMediaEntry(74)->RefCount());
  EXPECT_EQ(ZU_Success, SE::UnsetMedia(zeroSize, 1));
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
  EXPECT_EQ(ZU_InvalidParameter, SE::UnsetMedia(nullptr, 1));
  EXPECT_EQ(ZU_Success, SE::UnsetMedia(zeroSize, 1)) << "a copy not found changes nothing";
}

TEST_F(MediaTable, SetMediaAllocationFailuresLeaveTheTableAsItWas) {
  std::vector<ZuUInt8> m = Medium(32, 1);
  // ID 81 appears twice with different memory, so the sweep covers adding a copy to an existing
  // entry as well as making new entries.
  const ZuSourceSettings srcs[3] = {{81, m.data(), 32}, {82, m.data(), 32}, {81, m.data() + 1, 16}};
  // Buckets stay once made.
  ASSERT_EQ(ZU_Success, SE::SetMedia(srcs, 1));
  ASSERT_EQ(ZU_Success, SE::UnsetMedia(srcs, 1));
  // Returns false for a run stopped by a failed allocation and true once all three items were set.
  // Either way the table is left empty, so runs do not affect each other.
  const long runs = SweepAllocationFailures([&]() {
    const ZURESULT r = SE::SetMedia(srcs, 3);
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, r);
      EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
      return false;
    }
    EXPECT_EQ(ZU_Success, SE::UnsetMedia(srcs, 3));
    return true;
  });
  EXPECT_GT(runs, 0);
}

TEST_F(MediaTable, UnsetMediaInUseAsksVoicesToLetGo) {
  std::vector<ZuUInt8> m = Medium(48, 6);
  const ZuSourceSettings src = {76, m.data(), (ZuUInt32)m.size()};
  ASSERT_EQ(ZU_Success, SE::SetMedia(&src, 1));
  ZuMediaRef ref = TakeMedia(76);
  ASSERT_EQ(m.data(), ref.pDataPtr);
  // A voice that does not let go in time.
  EXPECT_EQ(ZU_ResourceInUse, SE::UnsetMedia(&src, 1));
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::DropAllUsingThisMedia"));
  // Taken while the first reference still keeps the leaving copy alive; it gets no data, and is
  // released so that it cannot hold the entry itself.
  ZuMediaRef other = TakeMedia(76);
  EXPECT_FALSE(other.HasData()) << "a copy on its way out is not handed out";
  other.Release();
  ref.Release();
  EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(76)) << "the copy went with its last user";

  // A voice that lets go when asked.
  ASSERT_EQ(ZU_Success, SE::SetMedia(&src, 1));
  ref = TakeMedia(76);
  ZuTestSeamCalls::SetObserver(ReleaseOnDrop, &ref);
  EXPECT_EQ(ZU_Success, SE::UnsetMedia(&src, 1));
  // The observer's cookie points at a local variable, so it is removed before the test ends.
  ZuTestSeamCalls::SetObserver(nullptr, nullptr);
  EXPECT_TRUE(ref.IsEmpty());
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
}

TEST_F(MediaTable, TryUnsetMediaQueuesOneKillPerCopyInUse) {
  std::vector<ZuUInt8> m1 = Medium(48, 1), m2 = Medium(48, 2);
  // Only the first two are set below; 79 shares memory with 78 but has no entry under its own ID.
  const ZuSourceSettings srcs[3] = {{77, m1.data(), 48}, {78, m2.data(), 48}, {79, m2.data(), 48}};
  ASSERT_EQ(ZU_Success, SE::SetMedia(srcs, 2));
  ZuMediaRef ref = TakeMedia(77);
  ZURESULT results[3] = {ZU_Fail, ZU_Fail, ZU_Fail};
  // One item in use decides the overall result, yet the items after it are still processed and get
  // their own results.
  EXPECT_EQ(ZU_ResourceInUse, SE::TryUnsetMedia(srcs, 3, results));
  EXPECT_EQ(ZU_ResourceInUse, results[0]);
  EXPECT_EQ(ZU_Success, results[1]);
  EXPECT_EQ(ZU_Success, results[2]) << "no entry at all";
  // The kill is only queued by TryUnsetMedia; this pass carries it out.
  g_pAudioMgr->RenderAudio(true, false);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::DropAllUsingThisMedia"));
  EXPECT_EQ((ZuUInt64)(ZuUIntPtr)m1.data(),
            ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuURenderer::DropAllUsingThisMedia")).uArg);
  EXPECT_EQ(ZU_ResourceInUse, SE::TryUnsetMedia(srcs, 1, nullptr));
  g_pAudioMgr->RenderAudio(true, false);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::DropAllUsingThisMedia")) << "already on its way out";
  ref.Release();
  EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
  // Starts as success so that the check on the last slot proves the error was written there.
  ZURESULT nullResults[2] = {ZU_Success, ZU_Success};
  EXPECT_EQ(ZU_InvalidParameter, SE::TryUnsetMedia(nullptr, 2, nullResults));
  EXPECT_EQ(ZU_InvalidParameter, nullResults[1]);
}

TEST_F(MediaTable, KillMediaRecordsReachTheExternalHandler) {
  // Static because a lambda used as a plain function pointer cannot capture.
  static const ZuUInt8* s_pSeen = nullptr;
  g_pExternalUnloadMediaHandlerCallback = [](const ZuUInt8* in_p, ZuUInt32) { s_pSeen = in_p; };
  std::vector<ZuUInt8> m = Medium(48, 1);
  const ZuSourceSettings src = {80, m.data(), 48};
  ASSERT_EQ(ZU_Success, SE::SetMedia(&src, 1));
  ZuMediaRef ref = TakeMedia(80);
  EXPECT_EQ(ZU_ResourceInUse, SE::TryUnsetMedia(&src, 1, nullptr));
  g_pAudioMgr->RenderAudio(true, false);
  g_pExternalUnloadMediaHandlerCallback = nullptr;
  EXPECT_EQ(m.data(), s_pSeen);
  // No further unset is needed: the copy is already on its way out and goes with this last hold.
  ref.Release();
}

}  // namespace
