// A ducker's recovery time: the delayed duck action waits on the audio manager's pending list and
// ends the ducking in the frame it falls due, unless a later stop's request has replaced it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestHircWriter.h"

using ZuTest::HircBus;
using ZuTest::HircDuck;

namespace {

class BusDuckRecovery : public EventTest {
 protected:
  CZuBus* LoadBus(ZuUniqueID in_id, const std::vector<HircDuck>& in_ducks = {}, ZuUInt32 in_uRecoveryMs = 0) {
    HircBus b;
    b.id = in_id;
    b.ducks = in_ducks;
    b.recoveryMs = in_uRecoveryMs;
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(b), &p));
    if (p) m_kept.push_back(p);
    return static_cast<CZuBus*>(p);
  }
  static void Start(CZuBus* in_pBus) {
    CZuFunctionCritical lock;
    in_pBus->StartDucking();
  }
  static void Stop(CZuBus* in_pBus) {
    CZuFunctionCritical lock;
    in_pBus->StopDucking();
  }
  // Frames until fewer than in_uCount actions wait, at most in_uMax of them.
  void StepWhilePending(ZuUInt32 in_uCount, ZuUInt32 in_uMax = 20) {
    for (ZuUInt32 i = 0; i < in_uMax && Pending() >= in_uCount; ++i) m_engine.Step();
  }
  // The ducked volume that target's voices get.
  static float Ducked(CZuBus* in_pTarget) {
    CZuFunctionCritical lock;
    return in_pTarget->GetDuckedVolume(ZuPropID_Volume);
  }
};

TEST_F(BusDuckRecovery, TheLatestRequestEndsTheDuckingWhenItFallsDue) {
  CZuBus* target = LoadBus(1);
  // 100 ms at 48 kHz: 4800 samples, four whole frames of 1024 and part of a fifth.
  CZuBus* ducker = LoadBus(2, {{1, -6.f, 0, 0, 4, ZuPropID_Volume}}, 100);
  ASSERT_TRUE(target && ducker);
  EXPECT_EQ(4800u, ducker->RecoveryTime());
  Start(ducker);
  Stop(ducker);
  EXPECT_EQ(CZuBus::DuckState_PENDING, ducker->DuckingState());
  ASSERT_EQ(1u, Pending());
  EXPECT_EQ(4800, FirstPending()->pAction->GetDelayTime());
  EXPECT_EQ(Tick() + 4, FirstPending()->LaunchTick);
  m_engine.Step(3);
  EXPECT_EQ(CZuBus::DuckState_PENDING, ducker->DuckingState());
  EXPECT_FLOAT_EQ(-6.f, Ducked(target)) << "frozen while pending";

  // Restarted inside the recovery time, then stopped again: the first request is stale.
  Start(ducker);
  EXPECT_EQ(CZuBus::DuckState_ON, ducker->DuckingState());
  Stop(ducker);
  ASSERT_EQ(2u, Pending());
  StepWhilePending(2);
  ASSERT_EQ(1u, Pending());
  EXPECT_EQ(CZuBus::DuckState_PENDING, ducker->DuckingState()) << "an earlier stop's request ends nothing";
  EXPECT_FLOAT_EQ(-6.f, Ducked(target));
  StepWhilePending(1);
  EXPECT_EQ(0u, Pending());
  EXPECT_EQ(CZuBus::DuckState_OFF, ducker->DuckingState());
  EXPECT_EQ(0.f, Ducked(target));

  // Playing again during the recovery keeps ducking when the request arrives.
  Start(ducker);
  Stop(ducker);
  Start(ducker);
  StepWhilePending(1);
  EXPECT_EQ(0u, Pending());
  EXPECT_EQ(CZuBus::DuckState_ON, ducker->DuckingState());
  EXPECT_FLOAT_EQ(-6.f, Ducked(target));
}

TEST_F(BusDuckRecovery, RecoveryTimesAtTheEdges) {
  struct Case {
    const char* what;
    ZuUInt32 ms;
    ZuUInt32 samples;
    ZuInt32 delay;  // of the queued action
  } cases[] = {
      {"one frame's length gives 0", 21, 0, 0},  // 1008 samples of a 1024-sample frame
      {"just over a frame", 22, 1056, 1056},
      {"saturated into 32 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFF},
  };
  ASSERT_NE(nullptr, LoadBus(1));
  ZuUniqueID id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZuBus* ducker = LoadBus(++id, {{1, -6.f, 0, 0, 4, ZuPropID_Volume}}, c.ms);
    ASSERT_NE(nullptr, ducker);
    EXPECT_EQ(c.samples, ducker->RecoveryTime());
    Start(ducker);
    Stop(ducker);
    EXPECT_EQ(c.samples ? CZuBus::DuckState_PENDING : CZuBus::DuckState_OFF, ducker->DuckingState());
    ASSERT_EQ(c.samples ? 1u : 0u, Pending());
    if (c.samples) {
      EXPECT_EQ(c.delay, FirstPending()->pAction->GetDelayTime());
      CZuFunctionCritical lock;
      g_pAudioMgr->ClearPendingItems(0);
    }
  }
}

TEST_F(BusDuckRecovery, ADuckerDestroyedWhilePendingLeavesAnActionThatFindsNoBus) {
  CZuBus* target = LoadBus(1);
  CZuBus* ducker = LoadBus(2, {{1, -3.f, 0, 0, 4, ZuPropID_Volume}}, 100);
  ASSERT_TRUE(target && ducker);
  Start(ducker);
  Stop(ducker);
  ASSERT_EQ(1u, Pending());
  EXPECT_FLOAT_EQ(-3.f, Ducked(target));
  // The bank goes: the ducker is destroyed and lets its target go.
  m_kept.erase(std::find(m_kept.begin(), m_kept.end(), ducker));
  {
    CZuFunctionCritical lock;
    ducker->Release();
  }
  EXPECT_EQ(0.f, Ducked(target));
  StepWhilePending(1);
  EXPECT_EQ(0u, Pending()) << "the delayed action ran and found no bus";
}

}  // namespace
