// The random and sequence container without the engine: draws against the model that
// ranseq_reference.py writes (CTest names its file in FENVO_RANSEQ_REFERENCE), sequence walks,
// continuous selection with loops, the history records, the bank item and its bad forms.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

#include <set>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestByteWriter.h"
#include "support/ZuTestRecordingNode.h"
#include "support/ZuTestReferenceVectors.h"
#include "support/ZuTestStateChunk.h"

namespace {

using ZuTest::HircPlaylistItem;
using ZuTest::HircRanSeqCntr;
using ZuTest::MemHooks;
using ZuTest::RecordingNode;

// A child that says it cannot play.
class UnplayableNode : public CZuParameterNode {
 public:
  // Returns null without running the constructor when the allocation fails. The constructor is
  // private, so each node is built in memory from the engine's manager.
  static UnplayableNode* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(UnplayableNode));
    return p ? ::new (p) UnplayableNode(in_id) : nullptr;
  }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_Sound; }
  bool IsPlayable() const override { return false; }

 private:
  explicit UnplayableNode(ZuUniqueID in_id) : CZuParameterNode(in_id, false) {}
};

// Helpers for driving a container without the engine. Picks calls the random selection directly
// and needs no child nodes; Steps and Continuous go through the selection that returns nodes, so
// tests call Children before them. History and Restore turn the remembered state into bytes and
// back. The selection helpers report playlist positions, with -1 where nothing was chosen.
class RanSeq : public NodeTest {
 protected:
  // Item IDs start at 1 while positions start at 0, so position 2 holds child 3. Tests with
  // several containers pass a different in_id for each.
  CZuRanSeqCntr* Cntr(ZuContainerMode in_eMode, const std::vector<ZuUInt32>& in_weights, ZuUniqueID in_id = 1000) {
    CZuRanSeqCntr* p = Keep(CZuRanSeqCntr::Create(in_eMode, in_id));
    for (size_t i = 0; p && i < in_weights.size(); ++i)
      EXPECT_EQ(ZU_Success, p->AddPlaylistItem((ZuUniqueID)(1 + i), in_weights[i]));
    return p;
  }
  // Children 1..n in the index; playable unless listed.
  void Children(ZuUInt32 in_n, std::set<ZuUInt32> in_unplayable = {}) {
    for (ZuUInt32 id = 1; id <= in_n; ++id) {
      if (in_unplayable.count(id))
        Keep(UnplayableNode::Create(id));
      else
        Keep(RecordingNode::Create(id));
    }
  }
  static std::vector<int> Picks(CZuRanSeqCntr* in_p, int in_n) {
    std::vector<int> out;
    // With a null object this gives the container's global state, and creates it if there is none.
    // Repeated calls to Picks therefore continue one history of draws.
    CZuRandomInfo* pInfo = in_p->GetExistingRandomInfo(in_p->GetPlaylistLength(), nullptr);
    EXPECT_NE(nullptr, pInfo);
    for (int i = 0; pInfo && i < in_n; ++i) {
      bool bValid = false;
      const ZuUInt16 p = in_p->SelectRandomly(pInfo, bValid, nullptr);
      out.push_back(bValid ? p : -1);
    }
    return out;
  }
  // Positions of the step plays: -1 for none.
  static std::vector<int> Steps(CZuRanSeqCntr* in_p, int in_n, CZuRegisteredObj* in_pObj = nullptr) {
    std::vector<int> out;
    for (int i = 0; i < in_n; ++i) {
      ZuUInt16 uPos = 0;
      ZuUniqueID id = 0;
      CZuParameterNodeBase* pNode = in_p->GetNextToPlay(in_pObj, uPos, id);
      out.push_back(pNode ? uPos : -1);
      // The returned node carries a reference that the caller has to give back.
      if (pNode) pNode->Release();
    }
    return out;
  }
  // Runs one continuous playback of in_n choices. The selection creates the info on the way and
  // keeps its loop and position there, so all choices of one call share it. Passing io_ppInfo lets
  // a caller carry the playback into another call.
  static std::vector<int> Continuous(CZuRanSeqCntr* in_p, ZuLoop in_loop, int in_n,
                                     CZuContainerBaseInfo** io_ppInfo = nullptr) {
    std::vector<int> out;
    CZuContainerBaseInfo* pInfo = io_ppInfo ? *io_ppInfo : nullptr;
    for (int i = 0; i < in_n; ++i) {
      ZuUInt16 uPos = 0;
      ZuUniqueID id = 0;
      CZuParameterNodeBase* pNode = in_p->GetNextToPlayContinuous(nullptr, uPos, id, pInfo, in_loop);
      out.push_back(pNode ? uPos : -1);
      if (pNode) pNode->Release();
    }
    // Without io_ppInfo this helper owns the info and destroys it, so the next call begins a new
    // playback.
    if (io_ppInfo)
      *io_ppInfo = pInfo;
    else if (pInfo)
      pInfo->Destroy();
    return out;
  }
  static std::vector<ZuUInt8> History(CZuRanSeqCntr* in_p) {
    ZU::WriteBytesMem w;
    w.SetMemPool(ZuMemID_Object);
    EXPECT_EQ(ZU_Success, in_p->SerializeHistory(&w));
    // The bytes are copied out because the writer's buffer ends with this function.
    return std::vector<ZuUInt8>(w.Bytes(), w.Bytes() + w.Count());
  }
  static ZURESULT Restore(CZuRanSeqCntr* in_p, const std::vector<ZuUInt8>& in_bytes) {
    ZU::ReadBytesMem r(in_bytes.data(), (ZuInt32)in_bytes.size());
    return in_p->DeserializeHistory(&r);
  }
};

// ---- draws

TEST_F(RanSeq, DrawsFollowTheModel) {
  const char* path = getenv("FENVO_RANSEQ_REFERENCE");
  ZuTest::ReferenceCases cases;
  // Outside CTest there is no table and the test is skipped. With one, it must hold at least seven
  // cases, so a truncated file does not pass unnoticed.
  if (!path || !ZuTest::ReadReferenceCases(path, cases)) GTEST_SKIP() << "no reference tables (run through CTest)";
  ASSERT_GE(cases.size(), 7u);
  ZuUniqueID id = 1000;
  for (const auto& c : cases) {
    const ZuTest::ReferenceFields& f = c.second;
    std::vector<ZuUInt32> weights;
    for (double w : f.at("weights")) weights.push_back((ZuUInt32)w);
    // A new ID and container for each case, so no case starts with the draws or blocked items of
    // the one before.
    CZuRanSeqCntr* p = Cntr(ContainerMode_Random, weights, ++id);
    ASSERT_NE(nullptr, p);
    p->RandomMode(f.at("shuffle").at(0) != 0 ? RandomMode_Shuffle : RandomMode_Normal);
    p->AvoidRepeatingCount((ZuUInt16)f.at("avoid").at(0));
    // Seeding comes last, right before the picks, because the generator is shared by the process:
    // any draw in between would shift the whole sequence against the model.
    ZURANDOM::ZuRandomInit((ZuUInt64)f.at("seed").at(0));
    const std::vector<double>& expect = f.at("picks");
    const std::vector<int> got = Picks(p, (int)expect.size());
    EXPECT_EQ(std::vector<int>(expect.begin(), expect.end()), got) << c.first;
  }
}

TEST_F(RanSeq, AWeightThreeTimesAnotherIsDrawnThreeTimesInFour) {
  CZuRanSeqCntr* p = Cntr(ContainerMode_Random, {50000, 150000});
  ASSERT_TRUE(p->IsUsingWeight());
  ZURANDOM::ZuRandomInit(12345);
  int ones = 0;
  const int n = 100000;
  for (int v : Picks(p, n)) ones += v == 1;
  // 150000 of a total of 200000 is 0.75. For 100000 draws the standard deviation is about 0.0014,
  // so 0.01 leaves room for chance but not for a wrong weighting.
  EXPECT_NEAR(0.75, (double)ones / n, 0.01);
  // Equal weights of 50000 keep the draw unweighted.
  EXPECT_FALSE(Cntr(ContainerMode_Random, {50000, 50000}, 2000)->IsUsingWeight());
}

TEST_F(RanSeq, AvoidRepeatAndShuffleRules) {
  ZURANDOM::ZuRandomInit(1);
  // Normal mode, avoid 2: no pick repeats either of the two before it.
  CZuRanSeqCntr* p = Cntr(ContainerMode_Random, {50000, 50000, 50000, 50000});
  // Avoiding two of four items leaves two to draw from each time.
  p->AvoidRepeatingCount(2);
  const std::vector<int> normal = Picks(p, 400);
  for (size_t i = 2; i < normal.size(); ++i) {
    EXPECT_NE(normal[i], normal[i - 1]) << i;
    EXPECT_NE(normal[i], normal[i - 2]) << i;
  }
  // The count is capped at L - 1: two items with count 5 alternate.
  CZuRanSeqCntr* two = Cntr(ContainerMode_Random, {50000, 50000}, 2000);
  two->AvoidRepeatingCount(5);
  const std::vector<int> alt = Picks(two, 50);
  for (size_t i = 1; i < alt.size(); ++i) ASSERT_NE(alt[i], alt[i - 1]) << i;
  // Shuffle, avoid 0 and 2: every cycle holds each item once and starts with another item than the
  // one that ended the cycle before.
  for (ZuUInt16 avoid : {0, 2}) {
    CZuRanSeqCntr* s = Cntr(ContainerMode_Random, {50000, 50000, 50000, 50000}, 3000 + avoid);
    s->RandomMode(RandomMode_Shuffle);
    s->AvoidRepeatingCount(avoid);
    const std::vector<int> v = Picks(s, 400);
    // 400 picks from four items are 100 whole cycles, and each slice of four must hold every
    // position. Comparing v[c] with v[c - 1] then checks the seam between two cycles.
    for (size_t c = 0; c + 4 <= v.size(); c += 4) {
      EXPECT_EQ((std::set<int>{0, 1, 2, 3}), std::set<int>(v.begin() + c, v.begin() + c + 4)) << avoid << " " << c;
      if (c) {
        EXPECT_NE(v[c], v[c - 1]) << avoid << " " << c;
      }
    }
  }
}

TEST_F(RanSeq, ADrawWithNoWeightLeftOrInconsistentCountersStaysInThePlaylist) {
  ZURANDOM::ZuRandomInit(3);
  // Every weight 0: weighted, but nothing to divide by; drawn unweighted.
  CZuRanSeqCntr* zero = Cntr(ContainerMode_Random, {0, 0, 0});
  ASSERT_TRUE(zero->IsUsingWeight());
  std::set<int> seen;
  for (int v : Picks(zero, 200)) {
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 3);
    seen.insert(v);
  }
  EXPECT_EQ(3u, seen.size());
  // Counters and bits that disagree: no walk runs past the playlist.
  for (ZuRandomMode mode : {RandomMode_Normal, RandomMode_Shuffle}) {
    CZuRanSeqCntr* p = Cntr(ContainerMode_Random, {50000, 100000, 50000}, 2000 + mode);
    p->RandomMode(mode);
    p->AvoidRepeatingCount(1);
    CZuRandomInfo* pInfo = p->GetExistingRandomInfo(3, nullptr);
    ASSERT_NE(nullptr, pInfo);
    for (int i = 0; i < 200; ++i) {
      // Writes counts that do not fit a playlist of three: i = 1 claims 7919 remaining items. The
      // cast keeps the low 16 bits.
      pInfo->m_wRemainingItemsToPlay = (ZuUInt16)(i * 7919);
      // The unsigned product wraps, which spreads the values over all 32 bits; already i = 1 is
      // above the signed maximum of 2147483647.
      pInfo->m_ulRemainingWeight = (ZuUInt32)i * 2654435761u;
      // Every third round blocks all three items, whatever the counters claim, so a search for an
      // unblocked item finds none.
      if (i % 3 == 0)
        for (ZuUInt16 k = 0; k < 3; ++k) pInfo->FlagAsBlocked(k);
      bool bValid = false;
      const ZuUInt16 v = p->SelectRandomly(pInfo, bValid, nullptr);
      // A valid position is still required; the draw may not give up or leave the range 0 to 2.
      ASSERT_TRUE(bValid) << i;
      ASSERT_LT(v, 3) << i;
    }
  }
}

TEST_F(RanSeq, TotalWeightsPastTheSignedRangeAreRefused) {
  CZuRanSeqCntr* p = Cntr(ContainerMode_Random, {0x40000000u});
  // 0x40000000 twice is 0x80000000, one more than the signed maximum 0x7FFFFFFF. The item is
  // refused and the length stays at 1.
  EXPECT_EQ(ZU_InvalidParameter, p->AddPlaylistItem(2, 0x40000000u));
  EXPECT_EQ(1u, p->GetPlaylistLength());
  // One less brings the total to exactly 0x7FFFFFFF, the largest that is accepted.
  EXPECT_EQ(ZU_Success, p->AddPlaylistItem(2, 0x3FFFFFFFu));
  // Changing a weight obeys the same limit as adding an item: this would again make 0x80000000, so
  // the old weight stays.
  EXPECT_EQ(ZU_InvalidParameter, p->SetItemWeight(1, 0x40000000u));
  EXPECT_EQ(0x3FFFFFFFu, p->PlayList()->GetWeight(1));
  // The total is already at its maximum, so this weight would go past it too. The result shows
  // that the duplicate ID is reported first.
  EXPECT_EQ(ZU_ElementAlreadyInList, p->AddPlaylistItem(2, 1));
  ZuTest::ByteWriter block;
  // The block is a u16 count followed by pairs of ID and weight. Here 0x7FFFFFFF and 1 add up to
  // 0x80000000.
  block.U16(2).U32(7).U32(0x7FFFFFFFu).U32(8).U32(1);
  EXPECT_EQ(ZU_InvalidParameter, p->SetPlaylist(block.Data().data(), (ZuUInt32)block.Data().size()));
  EXPECT_EQ(2u, p->GetPlaylistLength());
  // The first item is still ID 1, not 7: a refused block leaves the old playlist in place.
  EXPECT_EQ(1u, p->PlayList()->ID(0));
  // A sequence playlist has no weights to sum.
  CZuRanSeqCntr* s = Cntr(ContainerMode_Sequence, {}, 2000);
  EXPECT_EQ(ZU_Success, s->SetPlaylist(block.Data().data(), (ZuUInt32)block.Data().size()));
  EXPECT_EQ(2u, s->GetPlaylistLength());
}

// ---- step selection

TEST_F(RanSeq, SequenceStepsWithAndWithoutRestartBackward) {
  Children(3);
  CZuRanSeqCntr* fwd = Cntr(ContainerMode_Sequence, {50000, 50000, 50000});
  EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2, 0}), Steps(fwd, 7));
  CZuRanSeqCntr* back = Cntr(ContainerMode_Sequence, {50000, 50000, 50000}, 2000);
  back->RestartBackward(true);
  // At each end the direction turns without playing the end item twice: after 2 comes 1, and after
  // 0 comes 1.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 0, 1, 2, 1, 0}), Steps(back, 9));
  // Per game object when not global.
  CZuRanSeqCntr* per = Cntr(ContainerMode_Sequence, {50000, 50000, 50000}, 3000);
  per->IsGlobal(false);
  CZuRegisteredObj* pA = CZuRegisteredObj::Create(1);
  CZuRegisteredObj* pB = CZuRegisteredObj::Create(2);
  ASSERT_TRUE(pA && pB);
  // Object A takes positions 0 and 1, B starts its own sequence at 0, and A then goes on with 2.
  // With one shared state B would have received 2.
  EXPECT_EQ((std::vector<int>{0, 1}), Steps(per, 2, pA));
  EXPECT_EQ((std::vector<int>{0}), Steps(per, 1, pB));
  EXPECT_EQ((std::vector<int>{2}), Steps(per, 1, pA));
  EXPECT_EQ(2u, per->ObjectStateCount());
  // Unregistering an object drops its state at once, leaving only B's.
  per->Unregister(pA);
  EXPECT_EQ(nullptr, per->FindObjectState(pA));
  EXPECT_EQ(1u, per->ObjectStateCount());
  // B's state is still there, so it is cleared before the objects are released.
  per->DestroySpecificInfo();
  pA->Release();
  pB->Release();
}

TEST_F(RanSeq, OneItemAndUnplayablePicks) {
  Children(4, {3});
  // One item: its child always, without a state, even when it cannot play.
  CZuRanSeqCntr* one = Cntr(ContainerMode_Random, {});
  // The only entry is child 3, which cannot play. It is still returned as position 0, because with
  // one item there is nothing to choose and playability is not asked.
  ASSERT_EQ(ZU_Success, one->AddPlaylistItem(3, 50000));
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Steps(one, 3));
  EXPECT_EQ(nullptr, one->GlobalState());
  // Normal mode: the first draw with seed 1 is position 2 (child 3), which cannot play: the walk
  // goes on in playlist order.
  CZuRanSeqCntr* p = Cntr(ContainerMode_Random, {50000, 50000, 50000, 50000}, 2000);
  ZURANDOM::ZuRandomInit(1);
  EXPECT_EQ((std::vector<int>{3}), Steps(p, 1));
  // Nothing playable at all: null after L attempts.
  CZuRanSeqCntr* none = Cntr(ContainerMode_Sequence, {}, 3000);
  // The same child is entered twice, which a sequence allows. With a single entry the one-item
  // rule above would return it although it cannot play.
  ASSERT_EQ(ZU_Success, none->AddPlaylistItem(3, 50000));
  ASSERT_EQ(ZU_Success, none->AddPlaylistItem(3, 50000));
  EXPECT_EQ((std::vector<int>{-1}), Steps(none, 1));
}

// ---- continuous selection

TEST_F(RanSeq, ContinuousSequencesEndWithTheirLoop) {
  Children(3);
  CZuRanSeqCntr* p = Cntr(ContainerMode_Sequence, {50000, 50000, 50000});
  // The loop's fields are count, enabled and infinite. A count of 2 over three items gives six
  // choices, and the seventh returns none.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2, -1}), Continuous(p, ZuLoop{2, 1, 0}, 7));
  EXPECT_EQ((std::vector<int>{0, 1, 2, -1}), Continuous(p, ZuLoop{1, 0, 0}, 4)) << "a loop that is off: one pass";
  p->RestartBackward(true);
  // One pass forward and back takes four steps from 0 to 0, and the turning items are not
  // repeated. Two passes are eight steps after the first item, nine choices in all.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 0, 1, 2, 1, 0, -1}), Continuous(p, ZuLoop{2, 1, 0}, 10));
  EXPECT_EQ(10u, Continuous(p, ZuLoop{1, 1, 1}, 10).size());
  // Random: the loop counts cycles of the playback's own state.
  CZuRanSeqCntr* r = Cntr(ContainerMode_Random, {50000, 50000}, 2000);
  r->RandomMode(RandomMode_Shuffle);
  const std::vector<int> v = Continuous(r, ZuLoop{2, 1, 0}, 5);
  // Two shuffled cycles of two items use up four choices, so the fifth finds the loop finished.
  EXPECT_EQ(-1, v[4]);
  EXPECT_EQ((std::set<int>{0, 1}), std::set<int>(v.begin(), v.begin() + 2));
  EXPECT_EQ(nullptr, r->GlobalState()) << "a continuous random playback keeps its own state";
  // One item: its child as often as the loop count says.
  CZuRanSeqCntr* one = Cntr(ContainerMode_Sequence, {50000}, 3000);
  EXPECT_EQ((std::vector<int>{0, 0, 0, -1}), Continuous(one, ZuLoop{3, 1, 0}, 4));
}

TEST_F(RanSeq, AContinuousSequenceContinuesTheRememberedOneUnlessResetAtEachPlay) {
  Children(3);
  CZuRanSeqCntr* p = Cntr(ContainerMode_Sequence, {50000, 50000, 50000});
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Continuous(p, ZuLoop{1, 1, 1}, 3));
  // The playback before ended at position 2, yet this one starts at 0 again: by default nothing is
  // carried over.
  EXPECT_EQ((std::vector<int>{0, 1}), Continuous(p, ZuLoop{1, 1, 1}, 2)) << "reset at each play";
  p->ResetPlayListAtEachPlay(false);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Continuous(p, ZuLoop{1, 1, 1}, 3));
  // The remembered state stands one step behind the last choice: the next playback starts there.
  const CZuSequenceInfo* pGlobal = static_cast<const CZuSequenceInfo*>(p->GlobalState());
  ASSERT_NE(nullptr, pGlobal);
  EXPECT_EQ(1, pGlobal->m_i16LastPositionChosen);
  // The last choice was 2 and the remembered position is 1, so the next playback starts at 1 + 1 =
  // 2. It plays the item that ended the previous playback again, then wraps to 0.
  EXPECT_EQ((std::vector<int>{2, 0}), Continuous(p, ZuLoop{1, 1, 1}, 2));
}

TEST_F(RanSeq, EachPlaybackDrawsItsLoopCount) {
  CZuRanSeqCntr* p = Cntr(ContainerMode_Sequence, {50000, 50000});
  p->Continuous(true);
  // The arguments are enabled, infinite, base, minimum and maximum offset. Base 2 with offsets 0
  // to 3 gives the counts 2 to 5.
  p->Loop(true, false, 2, 0, 3);
  CZuContinuationList* pList = CZuContinuationList::Create();
  ASSERT_NE(nullptr, pList);
  ZuContParams cont{nullptr, nullptr, pList, 0, nullptr};
  ZuPBIParams params;
  params.pContinuousParams = &cont;
  // The fixed seed makes the run repeatable, and 400 draws are plenty to meet all four counts.
  ZURANDOM::ZuRandomInit(5);
  std::set<int> counts;
  for (int i = 0; i < 400; ++i) {
    CZuContinueListItem* pItem = p->AddNewContListItem(params);
    ASSERT_NE(nullptr, pItem);
    EXPECT_EQ(p, pItem->m_pContainer.Get());
    EXPECT_TRUE(pItem->m_LoopingInfo.bIsEnabled);
    EXPECT_FALSE(pItem->m_LoopingInfo.bIsInfinite);
    counts.insert(pItem->m_LoopingInfo.lLoopCount);
    // Each item is taken off again after its count is read, so the list does not grow over the
    // loop.
    pList->m_listItems.RemoveLast();
  }
  EXPECT_EQ((std::set<int>{2, 3, 4, 5}), counts);
  // A sum past the i16 count is held at 32767; one at or below 1 plays once.
  p->Loop(true, false, 32000, 1000, 1000);
  // 32000 + 1000 is 33000, which a signed 16-bit count cannot hold.
  EXPECT_EQ(32767, p->AddNewContListItem(params)->m_LoopingInfo.lLoopCount);
  p->Loop(true, false, 2, -5, -5);
  // 2 - 5 is -3, which is raised to 1. A loop of one pass is no loop, so it is also marked as off.
  const ZuLoop low = p->AddNewContListItem(params)->m_LoopingInfo;
  EXPECT_EQ(1, low.lLoopCount);
  EXPECT_FALSE(low.bIsEnabled);
  p->Loop(true, true, 0, 0, 0);
  const ZuLoop inf = p->AddNewContListItem(params)->m_LoopingInfo;
  EXPECT_TRUE(inf.bIsInfinite && inf.bIsEnabled);
  EXPECT_TRUE(p->IsInfiniteLooping(p));
  pList->Release();
}

// ---- transition time

TEST_F(RanSeq, TransitionTimeAddsTheOffsetPropertysStateValue) {
  constexpr ZuUInt32 kGroup = 7, kHalf = 3, kMinus = 4;
  ASSERT_EQ(ZU_Success, m_stateMgr.AddStateGroup(kGroup));
  HircRanSeqCntr item;
  item.id = 50;
  item.transitionTime = 100;
  // The property is additive and its state values are in seconds, while the item's transition time
  // is in milliseconds: 100 + 0.5 * 1000 = 600. The second state gives 100 - 500 = -400, which is
  // held at 0.
  item.node.stateChunk = ZuTest::StateChunk(
      {{ZuPropID_PlayMechanismSpecialTransitionsValue, ZuRtpcAccum_Additive, 0}},
      {{kGroup, 0,
        {{kHalf, {{ZuPropID_PlayMechanismSpecialTransitionsValue, 0.5f}}},
         {kMinus, {{ZuPropID_PlayMechanismSpecialTransitionsValue, -0.5f}}}}}});
  CZuIndexable* pObj = nullptr;
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_RanSeqCntr, ZuTest::WriteRanSeqCntrBody(item), &pObj));
  CZuRanSeqCntr* p = static_cast<CZuRanSeqCntr*>(pObj);
  ZuRTPCKey key;
  m_stateMgr.SetStateInternal(kGroup, kHalf, true, true);
  EXPECT_FLOAT_EQ(600.f, p->TransitionTime(key)) << "0.5 s on top of 100 ms";
  m_stateMgr.SetStateInternal(kGroup, kMinus, true, true);
  EXPECT_EQ(0.f, p->TransitionTime(key)) << "a negative total";
  // With states switched off for the node only the base of 100 remains, although the state group
  // is still set.
  p->UseState(false);
  EXPECT_FLOAT_EQ(100.f, p->TransitionTime(key));
  // Without states or curves: the ranged base, never negative.
  CZuRanSeqCntr* plain = Cntr(ContainerMode_Sequence, {}, 2000);
  plain->TransitionTime(-50, 0, 0);
  EXPECT_EQ(0.f, plain->TransitionTime(key));
  plain->TransitionTime(100, 10, 20);
  // The offset of 10 to 20 is drawn anew at each call, so many calls are needed to test the
  // bounds.
  for (int i = 0; i < 50; ++i) {
    const ZuReal32 t = plain->TransitionTime(key);
    EXPECT_GE(t, 110.f);
    EXPECT_LE(t, 120.f);
  }
}

// ---- history

TEST_F(RanSeq, HistoryRecordsRoundTripByteForByte) {
  ZURANDOM::ZuRandomInit(9);
  // Nine items are one more than a byte has bits, so the played and blocked sets take two bytes
  // each.
  CZuRanSeqCntr* r = Cntr(ContainerMode_Random, std::vector<ZuUInt32>(9, 50000));
  r->AvoidRepeatingCount(2);
  Picks(r, 5);
  const std::vector<ZuUInt8> random = History(r);
  // Mode, count, ID, then L, two u32, three u16, 2 + 2 bit bytes and the two avoided positions.
  ASSERT_EQ(1u + 4 + 8 + 16 + 4 + 4, random.size());
  EXPECT_EQ(0, random[0]);
  EXPECT_EQ(1, random[1]);
  // The global state has no game object, so its entry carries an ID of all ones.
  EXPECT_EQ(std::vector<ZuUInt8>(8, 0xFF), std::vector<ZuUInt8>(random.begin() + 5, random.begin() + 13));
  EXPECT_EQ(9, random[13]);
  // The fields before it put the avoid length at 13 + 2 + 4 + 4 + 2 + 2 = 27.
  EXPECT_EQ(2, random[27]) << "avoid list length";
  // The live state is dropped first, so the comparison after Restore can only succeed through the
  // bytes.
  r->DestroySpecificInfo();
  ASSERT_EQ(ZU_Success, Restore(r, random));
  EXPECT_EQ(random, History(r));

  CZuRanSeqCntr* s = Cntr(ContainerMode_Sequence, {50000, 50000, 50000}, 2000);
  s->RestartBackward(true);
  Children(3);
  // The four steps play 0, 1, 2, 1, so the state is at position 1 and heading back.
  Steps(s, 4);
  const std::vector<ZuUInt8> sequence = History(s);
  // After mode, count and the all-ones ID come one direction byte, 0 for backward, and the
  // position as a u16, here 1.
  EXPECT_EQ((std::vector<ZuUInt8>{1, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0}), sequence);
  s->DestroySpecificInfo();
  ASSERT_EQ(ZU_Success, Restore(s, sequence));
  EXPECT_EQ(sequence, History(s));
  EXPECT_EQ((std::vector<int>{0, 1}), Steps(s, 2)) << "continues backward";

  // An empty avoid list writes its length 0 and no positions; no state writes no entry.
  CZuRanSeqCntr* fresh = Cntr(ContainerMode_Random, {50000, 50000}, 3000);
  EXPECT_EQ((std::vector<ZuUInt8>{0, 0, 0, 0, 0}), History(fresh));
  // This call creates the state, so the next history has an entry where the one above had none.
  ASSERT_NE(nullptr, fresh->GetExistingRandomInfo(2, nullptr));
  EXPECT_EQ(0, History(fresh)[27]);
}

TEST_F(RanSeq, HistoryOfObjectsThatAreGoneOrOfAnotherPlaylistLength) {
  CZuRegistryMgr registry;
  ASSERT_EQ(ZU_Success, registry.Init());
  // The global pointer refers to a local object, so it has to be cleared before this test returns.
  g_pRegistryMgr = &registry;
  ASSERT_EQ(ZU_Success, registry.RegisterObject(77));
  CZuRegisteredObj* pObj = registry.GetObj(77);
  CZuRanSeqCntr* p = Cntr(ContainerMode_Sequence, {50000, 50000, 50000});
  p->IsGlobal(false);
  Children(3);
  ASSERT_NE(nullptr, pObj);
  Steps(p, 2, pObj);
  std::vector<ZuUInt8> saved = History(p);
  // Five bytes of mode and count, then one entry of 8 bytes ID, 1 byte direction and 2 bytes
  // position.
  ASSERT_EQ(5u + 11, saved.size());
  // Another object's entry first (not registered), then an all-ones entry that this container,
  // which is not global, reads past.
  std::vector<ZuUInt8> stream = {1, 3, 0, 0, 0};
  ZuTest::ByteWriter w;
  // The first entry is object 5, moving forward at position 2; the second has the all-ones ID of a
  // global state.
  w.U32(5).U32(0).U8(1).U16(2).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U8(0).U16(0);
  stream.insert(stream.end(), w.Data().begin(), w.Data().end());
  // The header of the saved bytes is left out, since the stream already has its own with a count
  // of 3. The known object comes last, so it is restored only if both entries before it are
  // skipped by their exact size.
  stream.insert(stream.end(), saved.begin() + 5, saved.end());
  p->DestroySpecificInfo();
  ASSERT_EQ(ZU_Success, Restore(p, stream));
  EXPECT_EQ(1u, p->ObjectStateCount()) << "only the registered object's state";
  EXPECT_EQ(saved, History(p));

  // A random record of a playlist of another length: ZU_Fail, the state unchanged.
  CZuRanSeqCntr* r = Cntr(ContainerMode_Random, {50000, 50000, 50000}, 2000);
  CZuRanSeqCntr* r4 = Cntr(ContainerMode_Random, {50000, 50000, 50000, 50000}, 3000);
  Picks(r, 1);
  Picks(r4, 2);
  const std::vector<ZuUInt8> before = History(r4);
  EXPECT_EQ(ZU_Fail, Restore(r4, History(r)));
  EXPECT_EQ(before, History(r4));
  EXPECT_EQ(ZU_Fail, Restore(r4, History(p))) << "another mode";
  // The per-object state goes before the object, the object before its registry, and the global
  // pointer last.
  p->DestroySpecificInfo();
  registry.UnregisterObject(77);
  registry.Term();
  g_pRegistryMgr = nullptr;
}

TEST_F(RanSeq, BadRandomRecordsLeaveTheStateAndTheNextPicksInRange) {
  ZURANDOM::ZuRandomInit(4);
  CZuRanSeqCntr* p = Cntr(ContainerMode_Random, std::vector<ZuUInt32>(9, 50000));
  p->AvoidRepeatingCount(3);
  Picks(p, 4);
  const std::vector<ZuUInt8> good = History(p);
  // Offsets in the record: 13 L, 15 total, 19 remaining, 23 items, 25 counter, 27 avoid length,
  // 29 played bits, 31 blocked bits, 33 avoid list.
  struct Case {
    // Each case overwrites the given bytes at an offset of a valid record. An empty list means
    // that the record is cut to 30 bytes instead, which leaves only the first of the two bytes of
    // played bits. Values are little-endian: {10, 0} is 10 against a length of 9, and 0x02 in the
    // second bit byte is position 9, one past the last item.
    const char* what;
    size_t at;
    std::vector<ZuUInt8> bytes;
  } cases[] = {
      {"counter above L", 25, {10, 0}},
      {"remaining weight above the total", 19, {0xFF, 0xFF, 0xFF, 0x00}},
      {"total above the signed range", 15, {0, 0, 0, 0x80}},
      {"avoid entry past L", 33, {9, 0}},
      {"played bit past L", 30, {0x02}},
      {"blocked bit past L", 32, {0x80}},
      {"remaining items not the drawable count", 23, {1, 0}},
      {"cut inside the bits", 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<ZuUInt8> bad = good;
    if (c.bytes.empty())
      bad.resize(30);
    else
      memcpy(bad.data() + c.at, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ZU_Fail, Restore(p, bad)) << c.what;
    // A refused record must not be applied in part: the state still writes the same bytes as
    // before.
    EXPECT_EQ(good, History(p)) << c.what;
  }
  // An avoid length of L - 1 or more than L: refused too.
  std::vector<ZuUInt8> longAvoid = good;
  longAvoid[27] = 9;
  // The record held three avoided positions and now claims nine. The 12 added bytes supply the
  // other six, so the refusal comes from the length itself and not from running out of data.
  longAvoid.insert(longAvoid.end(), 12, 0);
  EXPECT_EQ(ZU_Fail, Restore(p, longAvoid));
  EXPECT_EQ(good, History(p));
  // After all the refused records the container still draws only positions 0 to 8.
  for (int v : Picks(p, 100)) {
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 9);
  }
}

// The history fuzzer's seeds are records these containers write: a flags byte (bit 0 sequence,
// bit 1 global, bit 2 shuffle, bit 3 weighted, avoid-repeat count above), the playlist length, the
// record. FENVO_FUZZ_SEED_DIR=<dir> writes them there.
TEST_F(RanSeq, HistoryFuzzSeedsReadBack) {
  CZuRegistryMgr registry;
  ASSERT_EQ(ZU_Success, registry.Init());
  g_pRegistryMgr = &registry;
  ASSERT_EQ(ZU_Success, registry.RegisterObject(1));
  ASSERT_EQ(ZU_Success, registry.RegisterObject(2));
  Children(9);
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  // The result is ignored because the directory may exist already. If it cannot be created, the
  // fopen check below fails.
  if (dir) mkdir(dir, 0755);
  // Read with the bits described above, 0x26 is a global shuffle that avoids two repeats, 0x0A is
  // global and weighted, 0x01 is a sequence per object, and 0x14 is a shuffle per object that
  // avoids one.
  const ZuUInt8 kFlags[] = {0x02, 0x26, 0x0A, 0x03, 0x01, 0x14};
  ZuUniqueID id = 1000;
  for (ZuUInt8 flags : kFlags) {
    std::vector<ZuUInt32> weights;
    // Weighted playlists use 1000 to 9000. The other playlists use 50000 throughout, which keeps
    // the draw unweighted.
    for (ZuUInt32 i = 0; i < 9; ++i) weights.push_back((flags & 8) ? 1000 * (i + 1) : 50000);
    CZuRanSeqCntr* p = Keep(CZuRanSeqCntr::Create((flags & 1) ? ContainerMode_Sequence : ContainerMode_Random, ++id));
    p->IsGlobal((flags & 2) != 0);
    p->RandomMode((flags & 4) ? RandomMode_Shuffle : RandomMode_Normal);
    p->AvoidRepeatingCount((ZuUInt16)(flags >> 4));
    for (ZuUInt32 i = 0; i < 9; ++i) ASSERT_EQ(ZU_Success, p->AddPlaylistItem(1 + i, weights[i]));
    ZURANDOM::ZuRandomInit(flags);
    // A global container advances one state with all eight steps. One per object gets two entries,
    // so the seeds include records with more than one object.
    Steps(p, 5, registry.GetObj(1));
    Steps(p, 3, registry.GetObj(2));
    std::vector<ZuUInt8> seed = {flags, 8};
    const std::vector<ZuUInt8> record = History(p);
    seed.insert(seed.end(), record.begin(), record.end());
    p->DestroySpecificInfo();
    ASSERT_EQ(ZU_Success, Restore(p, record)) << (int)flags;
    EXPECT_EQ(record, History(p)) << (int)flags;
    // The state of the registered objects is cleared before they are unregistered after the loop.
    p->DestroySpecificInfo();
    if (dir) {
      const std::string path = std::string(dir) + "/seed_" + std::to_string(flags) + ".hist";
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      EXPECT_EQ(seed.size(), fwrite(seed.data(), 1, seed.size(), f));
      fclose(f);
    }
  }
  registry.UnregisterObject(1);
  registry.UnregisterObject(2);
  registry.Term();
  g_pRegistryMgr = nullptr;
}

// ---- bank item

TEST_F(RanSeq, TheBankItemSetsTheContainer) {
  Children(2);
  HircRanSeqCntr item;
  item.id = 40;
  item.loopCount = 3;
  item.loopMin = -1;
  item.loopMax = 2;
  item.transitionTime = 250;
  item.transitionMin = -10;
  item.transitionMax = 10;
  item.avoidRepeatCount = 1;
  item.transitionMode = Transition_TriggerRate;
  item.randomMode = RandomMode_Shuffle;
  item.mode = ContainerMode_Random;
  item.flags = 0x04 | 0x08;  // restart backward, continuous; not global, no reset at each play
  item.children = {1, 2, 99};  // 99 is not loaded
  // The order differs from that of the children, so position 0 must hold ID 2 if the playlist is
  // read on its own. A weight of 60000 also makes the draw weighted, and the total is 110000.
  item.playlist = {{2, 60000}, {1, 50000}};
  CZuIndexable* pObj = nullptr;
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_RanSeqCntr, ZuTest::WriteRanSeqCntrBody(item), &pObj));
  CZuRanSeqCntr* p = static_cast<CZuRanSeqCntr*>(pObj);
  EXPECT_EQ(ContainerMode_Random, p->Mode());
  EXPECT_EQ(RandomMode_Shuffle, p->RandomMode());
  EXPECT_EQ(Transition_TriggerRate, p->TransitionMode());
  EXPECT_EQ(1u, p->AvoidRepeatingCount());
  EXPECT_TRUE(p->RestartBackward() && p->Continuous());
  EXPECT_FALSE(p->IsGlobal() || p->ResetPlayListAtEachPlay());
  EXPECT_EQ(3, p->LoopRange().m_base);
  EXPECT_EQ(-1, p->LoopRange().m_min);
  EXPECT_EQ(2, p->LoopRange().m_max);
  EXPECT_EQ(250.f, p->TransitionTimeRange().m_base);
  // Three children are listed but only the two loaded ones are attached; an ID that is not loaded
  // does not fail the item.
  EXPECT_EQ(2u, p->Children());
  ASSERT_EQ(2u, p->GetPlaylistLength());
  EXPECT_EQ(2u, p->PlayList()->ID(0));
  EXPECT_EQ(60000u, p->PlayList()->GetWeight(0));
  EXPECT_TRUE(p->IsUsingWeight());
  EXPECT_EQ(110000u, p->CalculateTotalWeight());
  // An infinite loop has no range.
  item.id = 41;
  // A count of 0 means infinite. The item still carries offsets of -1 and 2 from above, and they
  // must be dropped.
  item.loopCount = 0;
  item.children.clear();
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_RanSeqCntr, ZuTest::WriteRanSeqCntrBody(item), &pObj));
  EXPECT_EQ(0, static_cast<CZuRanSeqCntr*>(pObj)->LoopRange().m_max);
  // The ID of a node of another kind.
  item.id = 1;
  item.children.clear();
  // ID 1 already belongs to a sound node. The load is refused, and the lookup below shows that the
  // old node is still in place.
  EXPECT_EQ(ZU_DuplicateUniqueID, Load(ZuBank::HIRCType_RanSeqCntr, ZuTest::WriteRanSeqCntrBody(item)));
  CZuIndexable* pOne = m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, 1);
  ASSERT_NE(nullptr, pOne);
  EXPECT_EQ(ZuNodeCategory_Sound, static_cast<CZuParameterNodeBase*>(pOne)->NodeCategory());
  pOne->Release();
}

TEST_F(RanSeq, BadBankItemsAreRefusedAndLeaveNothing) {
  // Returns a fresh valid item, so each case differs from a good one in a single field.
  auto Base = [] {
    HircRanSeqCntr item;
    item.id = 60;
    item.mode = ContainerMode_Random;
    item.playlist = {{1, 50000}, {2, 50000}};
    return item;
  };
  struct Case {
    const char* what;
    HircRanSeqCntr item;
    ZURESULT result;
  };
  std::vector<Case> cases;
  cases.push_back({"transition mode 6", Base(), ZU_BankReadError});
  cases.back().item.transitionMode = 6;
  cases.push_back({"random mode 2", Base(), ZU_BankReadError});
  cases.back().item.randomMode = 2;
  cases.push_back({"container mode 2", Base(), ZU_BankReadError});
  cases.back().item.mode = 2;
  cases.push_back({"children past the bytes", Base(), ZU_BankReadError});
  // At four bytes per ID this count needs 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so a
  // size check on the wrapped product would let it through.
  cases.back().item.childCountOverride = 0x40000000;
  cases.push_back({"playlist past the bytes", Base(), ZU_BankReadError});
  // Three entries are claimed and two are written.
  cases.back().item.playlistCountOverride = 3;
  cases.push_back({"total weight past the signed range", Base(), ZU_BankReadError});
  // The sum is 0x80000000, the same limit that AddPlaylistItem and SetPlaylist keep.
  cases.back().item.playlist = {{1, 0x7FFFFFFF}, {2, 1}};
  cases.push_back({"a random duplicate", Base(), ZU_ElementAlreadyInList});
  cases.back().item.playlist = {{1, 50000}, {1, 50000}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Load(ZuBank::HIRCType_RanSeqCntr, ZuTest::WriteRanSeqCntrBody(c.item))) << c.what;
    // No children have been created yet, so an index length of 0 shows that nothing of the refused
    // item stayed behind.
    EXPECT_EQ(0u, m_index.m_AllIndex[CZuIndexable::AudioNode].Length()) << c.what;
  }
  // A cut item: every length short of the whole.
  HircRanSeqCntr item = Base();
  item.mode = ContainerMode_Sequence;
  item.playlist.push_back({1, 50000});
  const std::vector<uint8_t> body = ZuTest::WriteRanSeqCntrBody(item);
  // Each prefix from empty to one byte short has to fail, which covers a cut inside every field.
  for (size_t n = 0; n < body.size(); ++n) {
    const std::vector<uint8_t> cut(body.begin(), body.begin() + n);
    ASSERT_NE(ZU_Success, Load(ZuBank::HIRCType_RanSeqCntr, cut)) << n;
  }
  // The whole body loads, so the failures above came from the cuts. Its playlist is 1, 2, 1.
  EXPECT_EQ(ZU_Success, Load(ZuBank::HIRCType_RanSeqCntr, body)) << "a sequence accepts repeats";
  // A refused playlist leaves the loaded children without the item as their parent.
  Children(2);
  HircRanSeqCntr dup = Base();
  // ID 60 is now taken by the loaded sequence, and reusing it would hide the playlist error behind
  // a duplicate ID.
  dup.id = 61;
  dup.children = {1, 2};
  dup.playlist = {{1, 50000}, {1, 50000}};
  EXPECT_EQ(ZU_ElementAlreadyInList, Load(ZuBank::HIRCType_RanSeqCntr, ZuTest::WriteRanSeqCntrBody(dup)));
  for (ZuUniqueID id : {1u, 2u}) {
    CZuIndexable* pChild = m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, id);
    ASSERT_NE(nullptr, pChild);
    // A parent pointer left here would refer to a container that no longer exists.
    EXPECT_EQ(nullptr, static_cast<CZuParameterNodeBase*>(pChild)->ParentNode());
    pChild->Release();
  }
  EXPECT_EQ(nullptr, m_index.GetPtrAndAddRef(CZuIndexable::AudioNode, 61));
}

// ---- allocation failures

TEST_F(RanSeq, AllocationFailuresWhileReadingPickingAndRestoring) {
  Children(3);
  HircRanSeqCntr item;
  item.id = 70;
  item.mode = ContainerMode_Random;
  item.avoidRepeatCount = 1;
  item.flags = 0;  // per object
  item.playlist = {{1, 50000}, {2, 50000}, {3, 70000}};
  const std::vector<uint8_t> body = ZuTest::WriteRanSeqCntrBody(item);
  CZuRegisteredObj* pObj = CZuRegisteredObj::Create(5);
  ASSERT_NE(nullptr, pObj);
  std::vector<ZuUInt8> saved;
  for (long n = 1; n < 200; ++n) {
    MemHooks::FailAt(n);
    CZuIndexable* pLoaded = nullptr;
    const ZURESULT r = Load(ZuBank::HIRCType_RanSeqCntr, body, &pLoaded);
    // Disarmed right after the call, so that allocations of the checks or of the next step are not
    // hit.
    MemHooks::Disarm();
    if (r != ZU_Success) {
      ASSERT_EQ(nullptr, pLoaded) << n;
      // While n falls inside the load there is no container to play, so the next n is tried.
      continue;
    }
    CZuRanSeqCntr* p = static_cast<CZuRanSeqCntr*>(pLoaded);
    // The first play on an object: its state and its modified-nodes component.
    MemHooks::FailAt(n);
    std::vector<int> steps = Steps(p, 1, pObj);
    MemHooks::Disarm();
    ASSERT_TRUE(steps[0] >= -1 && steps[0] < 3) << n;
    if (steps[0] == -1) {
      // A play that found nothing must not leave a half-built state on the container.
      EXPECT_EQ(nullptr, p->FindObjectState(pObj)) << n;
    }
    // The same play without a failure has to choose an item, so the failure before did no lasting
    // harm.
    steps = Steps(p, 1, pObj);
    ASSERT_NE(-1, steps[0]) << n;
    // Taken once, from the first container that gets this far, and restored into all later ones,
    // which have the same playlist.
    if (saved.empty()) saved = History(p);
    p->DestroySpecificInfo();
    MemHooks::FailAt(n);
    const ZURESULT eRestore = Restore(p, saved);
    MemHooks::Disarm();
    EXPECT_TRUE(eRestore == ZU_Success || eRestore == ZU_InsufficientMemory) << n;
    p->DestroySpecificInfo();
    // The fixture has to let go of the container before it is released here. The next round loads
    // the same ID 70 again, so the old one must be gone by then.
    Forget(p);
    p->Release();
    // The loop ends at the first successful load with n above 40; the bound of 200 only stops a
    // load that keeps failing.
    if (n > 40) break;
  }
  // The component was added to the object by the plays above and is removed before the object is
  // released.
  pObj->DestroyComponent(CZuModifiedNodes::kIndex);
  pObj->Release();
}

}  // namespace
