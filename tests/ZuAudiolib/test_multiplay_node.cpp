/*
 * Plays several children under one enclosing continuation list and checks that at most one of them
 * carries that list on. SafeContinuationList takes a count on the list for the play itself, and
 * AddMultiplayItem adds one per child and builds the child a list whose last item names the node
 * and the enclosing list. When a child reaches that item, ContGetList gives its count back and
 * returns the enclosing list only if that was the last count and the node is not continuous. The
 * fixture compares live allocations, so each reference handed out along this path has to be
 * released before a test ends.
 */
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZuMultiPlayTestNode.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"

namespace {

using ZuTest::MemHooks;

class MultiPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    // A test that stopped early may leave a failure armed, so it is switched off before anything
    // else runs. The live count is compared while the memory manager still exists.
    MemHooks::Disarm();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // A continuous request whose continuation is in_pList.
  static void Request(ZuPBIParams& io_params, ZuContParams& io_cont, CZuContinuationList* in_pList) {
    io_params.ePBIType = ZuPBIParams::ContinuousPBI;
    io_cont = ZuContParams{nullptr, nullptr, in_pList, 2, nullptr};
    // Only the address is stored, so io_cont has to outlive io_params.
    io_params.pContinuousParams = &io_cont;
  }
  long m_baseline = 0;
};

// What a multi-play play does for n children: each gets a list that ends in the node's item.
struct Children {
  // Stops at the first child that fails and does not add it to count, so count tells how many
  // children really hold the enclosing list. There is room for four lists over the life of the
  // struct.
  ZURESULT Play(CZuMultiPlayNode* in_pNode, ZuPBIParams& in_request, const SafeContinuationList& in_safe,
                int in_n) {
    for (int i = 0; i < in_n; ++i) {
      ZuContParamsAndPath path(in_request.pContinuousParams);
      ZuPBIParams child;
      child.ePBIType = in_request.ePBIType;
      child.pContinuousParams = in_request.pContinuousParams;
      const ZURESULT eResult = in_pNode->AddMultiplayItem(path, child, in_safe);
      if (eResult != ZU_Success) return eResult;
      // The child's voice keeps the list until it ends.
      lists[count++] = path.m_continuousParams.pContList;
      // Clearing the pointer hands the reference over to lists, where End or the destructor gives
      // it back.
      path.m_continuousParams.pContList = nullptr;
    }
    return ZU_Success;
  }
  // The child reached its multi-play item: what the enclosing playback goes on with, if anything.
  CZuContinuationList* End(int in_i) {
    CZuContinuationList* pList = lists[in_i];
    // The slot is emptied first, so the destructor does not release the same list again.
    lists[in_i] = nullptr;
    CZuContinueListItem& item = *pList->m_listItems.Last();
    // The item lives inside pList, so it has to be used before RemoveLast and Release. A list
    // returned here comes with a reference that the caller must release.
    CZuContinuationList* pNext = item.m_pMultiPlayNode->ContGetList(item.m_pAlternateContList);
    pList->m_listItems.RemoveLast();
    pList->Release();
    return pNext;
  }
  ~Children() {
    for (CZuContinuationList* p : lists)
      if (p) p->Release();
  }
  CZuContinuationList* lists[4] = {};
  int count = 0;
};

TEST_F(MultiPlay, TheEnclosingListContinuesOnceAfterTheLastChild) {
  for (const bool bContinuous : {false, true}) {
    SCOPED_TRACE(bContinuous);
    ZuTestMultiPlayNode* pNode = ZuTestMultiPlayNode::Create(5, bContinuous);
    CZuContinuationList* pEnclosing = CZuContinuationList::Create();
    ASSERT_TRUE(pNode && pEnclosing);
    ZuLoop loop{3, 1, 0};
    // The enclosing list needs a first item whose loop the children can copy. A count of 3 tells
    // the copy from the count of 1 that a child without an enclosing list gets.
    pEnclosing->m_listItems.AddLast()->m_LoopingInfo = loop;
    {
      ZuPBIParams request;
      ZuContParams cont;
      Request(request, cont, pEnclosing);
      Children children;
      {
        SafeContinuationList safe(request, pNode);
        ASSERT_TRUE(safe.IsCounted());
        EXPECT_EQ(1u, pNode->ContListHolders(pEnclosing));
        ASSERT_EQ(ZU_Success, children.Play(pNode, request, safe, 3));
        EXPECT_EQ(4u, pNode->ContListHolders(pEnclosing)) << "the play and its three children";
        CZuContinueListItem& item = *children.lists[0]->m_listItems.Last();
        EXPECT_EQ(pNode, item.m_pMultiPlayNode.Get());
        EXPECT_EQ(pEnclosing, item.m_pAlternateContList);
        EXPECT_EQ(3, item.m_LoopingInfo.lLoopCount) << "the loop of the enclosing list's first item";
        // The play's end lets go of its own count.
        EXPECT_EQ(ZU_Success, pNode->ContUnrefList(safe.Get()));
      }
      // The children end out of order on purpose. With the play's count gone, three are left: they
      // fall to 2, to 1, and then to 0 with child 2, so the last to end matters and not the last
      // to start.
      EXPECT_EQ(nullptr, children.End(1));
      EXPECT_EQ(nullptr, children.End(0));
      CZuContinuationList* pNext = children.End(2);
      if (bContinuous) {
        EXPECT_EQ(nullptr, pNext) << "a continuous node ends the enclosing playback";
      } else {
        EXPECT_EQ(pEnclosing, pNext) << "only the third child goes on";
        pNext->Release();
      }
      EXPECT_EQ(0u, pNode->ContListCount());
    }
    // Only the test's own reference is left, so neither the children nor the continuation kept
    // one.
    EXPECT_EQ(1, pEnclosing->m_iRefCount);
    pEnclosing->Release();
    EXPECT_EQ(1, pNode->GetRefCount());
    pNode->Release();
  }
}

TEST_F(MultiPlay, APlayThatEndsFirstLeavesTheLastChildToContinue) {
  ZuTestMultiPlayNode* pNode = ZuTestMultiPlayNode::Create(5);
  CZuContinuationList* pEnclosing = CZuContinuationList::Create();
  ASSERT_TRUE(pNode && pEnclosing);
  {
    ZuPBIParams request;
    ZuContParams cont;
    Request(request, cont, pEnclosing);
    Children children;
    SafeContinuationList safe(request, pNode);
    ASSERT_EQ(ZU_Success, children.Play(pNode, request, safe, 2));
    // Both children end during the play: neither may take the play's count for its own.
    EXPECT_EQ(nullptr, children.End(0));
    // Three counts were taken, one by the play and two by the children. This second end leaves the
    // play's own, so the count is not yet zero and no child gets the enclosing list.
    EXPECT_EQ(nullptr, children.End(1));
    EXPECT_EQ(1u, pNode->ContListHolders(pEnclosing));
    // A voice whose list goes without reaching its item gives its count back as well.
    EXPECT_EQ(ZU_Success, pNode->ContUnrefList(safe.Get()));
    EXPECT_EQ(0u, pNode->ContListCount());
    EXPECT_EQ(ZU_Success, pNode->ContUnrefList(pEnclosing)) << "an unknown list is nothing";
  }
  pEnclosing->Release();
  pNode->Release();
}

TEST_F(MultiPlay, ARequestWithoutAListHoldsNothing) {
  ZuTestMultiPlayNode* pNode = ZuTestMultiPlayNode::Create(5);
  ASSERT_NE(nullptr, pNode);
  ZuPBIParams plain;
  ZuContParams cont{nullptr, nullptr, nullptr, 0, nullptr};
  plain.pContinuousParams = &cont;
  {
    SafeContinuationList safe(plain, pNode);
    EXPECT_EQ(nullptr, safe.Get());
    // A child of a play with no enclosing list still gets a list, with an item that points nowhere.
    ZuContParamsAndPath path(&cont);
    ZuPBIParams child;
    ASSERT_EQ(ZU_Success, pNode->AddMultiplayItem(path, child, safe));
    ASSERT_NE(nullptr, path.m_continuousParams.pContList);
    const CZuContinueListItem& item = *path.m_continuousParams.pContList->m_listItems.Last();
    EXPECT_EQ(nullptr, item.m_pAlternateContList);
    EXPECT_EQ(1, item.m_LoopingInfo.lLoopCount);
    EXPECT_EQ(0, item.m_LoopingInfo.bIsEnabled);
    EXPECT_EQ(0u, pNode->ContListCount());
  }
  // The request's list is null, so the node reports failure instead of starting anything.
  EXPECT_EQ(ZU_Fail, pNode->PlayAndContinueAlternateMultiPlay(plain)) << "nothing to continue";
  pNode->Release();
}

TEST_F(MultiPlay, AChildsParametersKeepTheFadesPauseCountAndAClaimedPath) {
  CZuPathManager paths;
  g_pPathManager = &paths;
  ASSERT_EQ(ZU_Success, paths.Init(4));
  CZuPath* pPath = paths.AddPathToList();
  ASSERT_NE(nullptr, pPath);
  ASSERT_EQ(ZU_Success, paths.AddPotentialUser(pPath));  // the test's hold keeps it alive
  ZuPathInfo info{pPath, 77};
  CZuTransition* pFade = reinterpret_cast<CZuTransition*>(0x80);
  ZuContParams from{pFade, nullptr, nullptr, 3, &info};
  // The reset comes after the test's own claim on the path, so the counts below show just the
  // claim made by the copy.
  ZuTestSeamCalls::Reset();
  {
    ZuContParamsAndPath path(&from);
    EXPECT_EQ(pFade, path.m_continuousParams.pPlayStopTransition);
    EXPECT_EQ(3u, path.m_continuousParams.ulPauseCount);
    EXPECT_EQ(nullptr, path.m_continuousParams.pContList);
    EXPECT_EQ(pPath, path.m_continuousParams.pPathInfo->pPBPath);
    EXPECT_EQ(77u, path.m_continuousParams.pPathInfo->PathOwnerID);
    EXPECT_NE(&info, path.m_continuousParams.pPathInfo) << "a copy of its own";
  }
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPathManager::AddPotentialUser"));
  // Checked behind the closing brace, because the copy gives its claim back when it is destroyed.
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPathManager::RemovePotentialUser"));
  // A path that cannot be claimed is not carried on.
  EXPECT_TRUE(paths.IsActive(pPath));
  info.pPBPath = reinterpret_cast<CZuPath*>(0x40);  // not one of the manager's paths
  ZuTestSeamCalls::Reset();
  {
    ZuContParamsAndPath path(&from);
    EXPECT_EQ(nullptr, path.m_continuousParams.pPathInfo->pPBPath);
  }
  // A claim that failed must not be given back, or the path would lose a user it never had.
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPathManager::RemovePotentialUser"));
  // The manager is a local of this test, so the global pointer must not outlast it.
  g_pPathManager = nullptr;
}

// Every allocation of a play with three children may fail: the play fails, nothing is counted twice,
// and the enclosing list still goes on exactly once when what did start has ended.
TEST_F(MultiPlay, AllocationFailuresNeverContinueTwice) {
  // Each round makes the n-th allocation of the play fail, starting at the first. The loop ends
  // with the first round in which n is beyond the last allocation and nothing fails.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ZuTestMultiPlayNode* pNode = ZuTestMultiPlayNode::Create(5);
    CZuContinuationList* pEnclosing = CZuContinuationList::Create();
    ASSERT_TRUE(pNode && pEnclosing);
    int continued = 0;
    bool bFailed = false;
    {
      ZuPBIParams request;
      ZuContParams cont;
      Request(request, cont, pEnclosing);
      Children children;
      MemHooks::Reset();
      // Armed only once the node and the enclosing list exist, so the failure falls within the
      // play.
      MemHooks::FailAt(n);
      {
        SafeContinuationList safe(request, pNode);
        // Taking the play's count can itself run out of memory. No child is then started, and the
        // round is treated as a failed play.
        ZURESULT eResult = safe.IsCounted() ? children.Play(pNode, request, safe, 3) : ZU_InsufficientMemory;
        bFailed = MemHooks::FailureHappened();
        MemHooks::Disarm();
        EXPECT_EQ(bFailed ? ZU_InsufficientMemory : ZU_Success, eResult);
        if (safe.IsCounted()) {
          // If the second child fails, count is 1 and two holders remain: the play and the first
          // child. The failed child must leave no count behind.
          EXPECT_EQ(1u + children.count, pNode->ContListHolders(pEnclosing));
          pNode->ContUnrefList(safe.Get());
        } else {
          EXPECT_EQ(0u, pNode->ContListCount());
        }
      }
      for (int i = 0; i < children.count; ++i) {
        CZuContinuationList* pNext = children.End(i);
        if (pNext) {
          ++continued;
          pNext->Release();
        }
      }
    }
    EXPECT_EQ(0u, pNode->ContListCount());
    // Zero is right when the failure came before the first child was kept, since nobody is left to
    // go on.
    EXPECT_LE(continued, 1);
    EXPECT_EQ(1, pEnclosing->m_iRefCount);
    pEnclosing->Release();
    pNode->Release();
    if (!bFailed) {
      EXPECT_EQ(1, continued);
      // The first round without a failure being the fourth or later means that at least three
      // allocations were each made to fail.
      EXPECT_GT(n, 3);
      break;
    }
  }
}

}  // namespace
