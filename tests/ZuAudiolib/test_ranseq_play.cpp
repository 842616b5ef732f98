// A random and sequence container playing through the engine's audio manager: step plays with
// their history, the continuous playback a plain play opens, trigger-rate re-triggers on the
// pending list, and a playlist edit that stops a running playback.
#include <gtest/gtest.h>

#include <algorithm>

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::RecordingNode;

// m_nodes[i] is the child with ID i + 1, because Cntr() adds the IDs 1 to n in that order.
class RanSeqPlay : public EventTest {
 protected:
  // A sequence container over children 1..n (recording nodes), indexed under 100.
  CZuRanSeqCntr* Cntr(ZuUInt32 in_n) {
    CZuRanSeqCntr* p = CZuRanSeqCntr::Create(ContainerMode_Sequence, 100);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    for (ZuUInt32 id = 1; id <= in_n; ++id) {
      m_nodes.push_back(Node(id));
      EXPECT_EQ(ZU_Success, p->AddPlaylistItem(id, 50000));
    }
    return p;
  }
  // Fills in the fields a play needs and leaves the rest of io_params alone, so a test can preset
  // the history or the game object first. The lock is held for the whole call into the container.
  ZURESULT Play(CZuRanSeqCntr* in_p, ZuPBIParams& io_params) {
    CZuFunctionCritical lock;
    io_params.pInstigator = in_p;
    io_params.userParams.Init(ZuCustomParamType{}, 9);
    io_params.bPlayDirectly = true;
    return in_p->Play(io_params);
  }
  // Every play of the children in order of arrival, as (child index, absolute frame).
  std::vector<std::pair<int, ZuUInt64>> Plays() const {
    std::vector<std::pair<int, ZuUInt64>> out;
    // An absolute frame is the buffer tick times 1024 plus the offset within that buffer: tick 4
    // with offset 704 gives 4800.
    for (size_t i = 0; i < m_nodes.size(); ++i)
      for (const RecordingNode::PlayRequest& r : m_nodes[i]->m_plays)
        out.push_back({(int)i, (ZuUInt64)r.uBufferTick * 1024 + r.uFrameOffset});
    // Compares the frames alone, and std::sort is not stable, so two plays on the same frame come
    // out in no fixed order. Checks on the child order need plays on different frames.
    std::sort(out.begin(), out.end(), [](const std::pair<int, ZuUInt64>& a, const std::pair<int, ZuUInt64>& b) {
      return a.second < b.second;
    });
    return out;
  }
  std::vector<RecordingNode*> m_nodes;
};

// One container serves the four plays, so the sequence moves on from case to case and wraps to the
// first child at the fourth. The sizes sit on both sides of the 32-entry limit: 31 still finds a
// free slot, 32 and 40 do not.
TEST_F(RanSeqPlay, StepPlaysPushTheirPositionOnTheHistory) {
  CZuRanSeqCntr* p = Cntr(3);
  struct Case {
    ZuUInt32 uSizeBefore;
    ZuUInt32 uSizeAfter;
    bool bStored;
  } cases[] = {{0, 1, true}, {31, 32, true}, {32, 33, false}, {40, 41, false}};
  for (const Case& c : cases) {
    ZuPBIParams params;
    params.playHistory.HistArray.uiArraySize = c.uSizeBefore;
    // Every bit starts set, so a bit found cleared afterwards must have been cleared by the play.
    params.playHistory.arrayIsContinuous = 0xFFFFFFFFu;
    ASSERT_EQ(ZU_Success, Play(p, params)) << c.uSizeBefore;
  }
  // Positions 0, 1, 2, 0.
  ASSERT_EQ(2u, m_nodes[0]->m_plays.size());
  ASSERT_EQ(1u, m_nodes[1]->m_plays.size());
  ASSERT_EQ(1u, m_nodes[2]->m_plays.size());
  const PlayHistory& h0 = m_nodes[0]->m_plays[0].playHistory;
  EXPECT_EQ(1u, h0.HistArray.uiArraySize);
  EXPECT_EQ(0u, h0.HistArray.aCntrHist[0]);
  EXPECT_EQ(0u, h0.arrayIsContinuous & 1) << "a step play is not continuous";
  const PlayHistory& h1 = m_nodes[1]->m_plays[0].playHistory;
  EXPECT_EQ(32u, h1.HistArray.uiArraySize);
  EXPECT_EQ(1u, h1.HistArray.aCntrHist[31]);
  EXPECT_EQ(0u, h1.arrayIsContinuous >> 31);
  EXPECT_EQ(33u, m_nodes[2]->m_plays[0].playHistory.HistArray.uiArraySize) << "counted, not stored";
  EXPECT_EQ(41u, m_nodes[0]->m_plays[1].playHistory.HistArray.uiArraySize);
  EXPECT_EQ(ZuPBIParams::PBI, m_nodes[0]->m_plays[0].ePBIType);

  // No child: a plain play fails.
  CZuRanSeqCntr* pEmpty = CZuRanSeqCntr::Create(ContainerMode_Random, 101);
  ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, pEmpty));
  m_kept.push_back(pEmpty);
  ZuPBIParams params;
  EXPECT_EQ(ZU_Fail, Play(pEmpty, params));
}

TEST_F(RanSeqPlay, APlainPlayOfAContinuousContainerOpensAContinuousPlayback) {
  CZuRanSeqCntr* p = Cntr(3);
  p->Continuous(true);
  ZuPBIParams params;
  ASSERT_EQ(ZU_Success, Play(p, params));
  ASSERT_EQ(1u, m_nodes[0]->m_plays.size());
  const RecordingNode::PlayRequest& r = m_nodes[0]->m_plays[0];
  EXPECT_EQ(ZuPBIParams::ContinuousPBI, r.ePBIType);
  EXPECT_EQ(static_cast<CZuPBIAware*>(p), r.pInstigator) << "the container makes the playback's voices";
  EXPECT_EQ(1u, r.uContListItems) << "the container's item";
  EXPECT_EQ(1u, r.playHistory.HistArray.uiArraySize);
  EXPECT_EQ(1u, r.playHistory.arrayIsContinuous & 1);
  // The child saw ContinuousPBI and one history entry; these two checks show that neither reached
  // the caller's params, although Play() takes them by reference.
  EXPECT_EQ(ZuPBIParams::PBI, params.ePBIType) << "the caller's request is left as it was";
  EXPECT_EQ(0u, params.playHistory.HistArray.uiArraySize);
  m_engine.Step(4);
  EXPECT_EQ(1, p->GetRefCount()) << "no list keeps the container";
}

// 100 ms gives 4800 frames, that is 48 frames per millisecond. A time of 0 still puts 48 frames,
// or 1 ms, between two children, so they do not start on the same frame and sorting by frame gives
// a definite order.
TEST_F(RanSeqPlay, TriggerRateChildrenStartOneTransitionTimeApart) {
  struct Case {
    ZuReal32 fMs;
    ZuUInt64 uFrames;
  } cases[] = {{100, 4800}, {0, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fMs);
    // The next container reuses ID 100 and the child IDs, so the old objects go first. m_nodes
    // must be emptied too, or Plays() would still go through the nodes of the previous case and
    // shift the child indexes.
    for (CZuIndexable* pKept : m_kept) pKept->Release();
    m_kept.clear();
    m_nodes.clear();
    CZuRanSeqCntr* p = Cntr(3);
    p->Continuous(true);
    p->TransitionMode(Transition_TriggerRate);
    p->TransitionTime(c.fMs, 0, 0);
    ZuPBIParams params;
    ASSERT_EQ(ZU_Success, Play(p, params));
    // The limit of 20 ends the loop if the pending list never empties, and the check on Pending()
    // at the end of the case then fails.
    for (int i = 0; i < 20 && Pending(); ++i) m_engine.Step();
    const std::vector<std::pair<int, ZuUInt64>> plays = Plays();
    ASSERT_EQ(3u, plays.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i, plays[i].first);
    EXPECT_EQ(c.uFrames, plays[1].second - plays[0].second);
    EXPECT_EQ(c.uFrames, plays[2].second - plays[1].second);
    // Only the last child carries the continuation; the container's item is gone from it.
    EXPECT_EQ(~0u, m_nodes[0]->m_plays[0].uContListItems);
    EXPECT_EQ(~0u, m_nodes[1]->m_plays[0].uContListItems);
    EXPECT_EQ(0u, m_nodes[2]->m_plays[0].uContListItems);
    EXPECT_EQ(0u, Pending());
  }
}

TEST_F(RanSeqPlay, APlaylistEditStopsARunningPlayback) {
  CZuRanSeqCntr* p = Cntr(3);
  p->Continuous(true);
  p->TransitionMode(Transition_TriggerRate);
  p->TransitionTime(100, 0, 0);
  ZuPBIParams params;
  ASSERT_EQ(ZU_Success, Play(p, params));
  ASSERT_EQ(1u, Pending()) << "the re-trigger waits, holding the playback's state";
  {
    CZuFunctionCritical lock;
    // Child 1 is already in the playlist; adding it a second time succeeds and makes the length 4,
    // which is the change that ends the playback.
    ASSERT_EQ(ZU_Success, p->AddPlaylistItem(1, 50000));
  }
  EXPECT_EQ(0u, Pending()) << "no item of the old length goes on";
  m_engine.Step(20);
  EXPECT_EQ(1u, Plays().size());
  // A change that changes nothing keeps the playback.
  ASSERT_EQ(ZU_Success, Play(p, params));
  ASSERT_EQ(1u, Pending());
  {
    CZuFunctionCritical lock;
    // The mode already is trigger rate, so this call has nothing to change and must leave the
    // pending re-trigger in place.
    p->TransitionMode(Transition_TriggerRate);
    p->RestartBackward(true);
  }
  EXPECT_EQ(1u, Pending());
}

TEST_F(RanSeqPlay, ARetriggerWithoutTheContainersItemFails) {
  CZuRanSeqCntr* p = Cntr(2);
  p->Continuous(true);
  p->TransitionMode(Transition_TriggerRate);
  CZuContinuationList* pList = CZuContinuationList::Create();
  ASSERT_NE(nullptr, pList);
  ZuContParams cont{nullptr, nullptr, pList, 0, nullptr};
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::ContinuousPBI;
  params.pContinuousParams = &cont;
  // Child 2 exists, so the failure comes from the empty list and not from an unknown child.
  params.delayParams.uNextSelectedNodeID = 2;
  {
    CZuFunctionCritical lock;
    EXPECT_EQ(ZU_Fail, p->_PlayTrigger(params));
  }
  EXPECT_TRUE(m_nodes[1]->m_plays.empty());
  pList->Release();
}

// Game-parameter curves on the transition offset add their value in seconds, as states do.
TEST_F(RanSeqPlay, TransitionTimeAddsTheOffsetPropertysCurves) {
  CZuRanSeqCntr* p = Cntr(1);
  p->TransitionTime(100, 0, 0);
  const ZuRtpcID kParam = 901;
  ZuRtpcCurveParams curve{};
  curve.rtpcType = ZuGameSyncType_GameParameter;
  curve.rtpcAccum = ZuRtpcAccum_Additive;
  curve.scaling = ZuCurveScaling_None;
  curve.rtpcID = kParam;
  curve.paramID = ZuPropID_PlayMechanismSpecialTransitionsValue;
  curve.curveID = 1;
  curve.numPoints = 2;
  // From -1 s at 0 to +1 s at 100.
  const ZuRTPCGraphPoint points[2] = {{0.f, -1.f, ZuCurveInterpolation_Linear}, {100.f, 1.f, ZuCurveInterpolation_Linear}};
  CZuFunctionCritical lock;
  ASSERT_EQ(ZU_Success, p->AddRtpcCurve(curve, points));
  // At 62.5 the curve gives -1 + 2 * 0.625 = 0.25 s, so 100 ms becomes 350 ms. At 50 it adds
  // nothing. At 0 the sum would be 100 - 1000 = -900 ms, and the result is held at 0.
  struct Case {
    ZuReal32 fParam;
    ZuReal32 fMs;
  } cases[] = {{62.5f, 350.f}, {50.f, 100.f}, {0.f, 0.f}};
  for (const Case& c : cases) {
    ASSERT_EQ(ZU_Success, g_pGameSyncMgr->SetGameSyncValue(ZuGameSyncID{kParam, ZuGameSyncType_GameParameter},
                                                           ZuRTPCKey{}, c.fParam, nullptr, ZuValueMeaning_Independent,
                                                           false));
    EXPECT_NEAR(c.fMs, p->TransitionTime(ZuRTPCKey{}), 1e-3) << c.fParam;
  }
}

TEST_F(RanSeqPlay, AllocationFailuresOfAFirstPlayPlayNothing) {
  CZuRanSeqCntr* p = Cntr(3);
  p->ResetPlayListAtEachPlay(false);
  CZuRegisteredObj* pObj = Object(7);
  for (bool bContinuous : {false, true}) {
    p->Continuous(bContinuous);
    p->IsGlobal(!bContinuous);
    for (long n = 1; n < 12; ++n) {
      {
        CZuFunctionCritical lock;
        // Drops the state left by the previous round, so that each round makes the allocations of
        // a first play.
        p->DestroySpecificInfo();
      }
      size_t before = 0;
      for (RecordingNode* pNode : m_nodes) before += pNode->m_plays.size();
      ZuPBIParams params;
      params.pGameObj = pObj;
      // Lets allocation number n fail. When Play() makes fewer than n allocations nothing fails,
      // so both results are possible and the check below accepts either.
      ZuTest::MemHooks::FailAt(n);
      const ZURESULT r = Play(p, params);
      ZuTest::MemHooks::Disarm();
      size_t after = 0;
      for (RecordingNode* pNode : m_nodes) after += pNode->m_plays.size();
      // The nodes keep the plays of earlier rounds, so the count is compared with the one taken
      // before: one more on success, none on failure.
      EXPECT_EQ(r == ZU_Success ? before + 1 : before, after) << bContinuous << " " << n;
    }
  }
  m_engine.Step(4);
}

}  // namespace
