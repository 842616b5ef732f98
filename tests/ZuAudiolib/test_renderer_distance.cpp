// Distances between emitters and listeners as the renderer measures them, a virtual voice's
// priority following them, and how far each game object's voices reach.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

#include "ZuRegistryTestFixture.h"
#include "ZuRendererTestFixture.h"

namespace {

// The orientation and the two-channel mask are the same for every caller, and the coordinates pass
// through unchecked, so a NaN or a huge value reaches the code under test.
ZuChannelEmitter At(double in_x, double in_y, double in_z) {
  ZuChannelEmitter p;
  p.position.orientationFront = ZuVector{0.f, 0.f, 1.f};
  p.position.orientationTop = ZuVector{0.f, 1.f, 0.f};
  p.position.position = ZuVector64{in_x, in_y, in_z};
  p.uInputChannels = 0x3;
  return p;
}

class RendererDistance : public RegistryFixture {
 protected:
  // A failed ASSERT in here returns from this helper only: the test is marked as failed but
  // carries on after the call.
  void Listener(ZuGameObjectID in_id, ZuChannelEmitter in_at, ZuReal32 in_fScaling = 1.f) {
    CZuListener* p = Register(in_id)->CreateComponent<CZuListener>();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(ZU_Success, p->SetPosition(in_at.position));
    ASSERT_EQ(ZU_Success, p->SetScalingFactor(in_fScaling));
  }
};

TEST_F(RendererDistance, TheNearestPairOfKnownListenersCountsAndBrokenPairsDoNot) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The scaling of 2 divides the distance: the nearest position is 10 units away, which gives the
  // expected 5.
  Listener(1, At(0, 0, 0), 2.f);
  Listener(2, At(kNaN, 0, 0));
  // The square of 1e300 exceeds the range of a double, so this distance overflows to infinity
  // instead of becoming NaN as the one for listener 2 does.
  Listener(3, At(1e300, 0, 0));
  // The second position is the nearer one, at sqrt(36 + 64) = 10 from the origin. Measuring only
  // the first would give 100 / 2 = 50.
  const ZuChannelEmitter pos[2] = {At(100, 0, 0), At(6, 8, 0)};
  struct Case {
    const char* what;
    std::initializer_list<ZuGameObjectID> listeners;
    ZuUInt32 uNumPositions;
    ZuReal32 expected;
  } cases[] = {
      {"nearest position, scaled by its listener", {1}, 2, 5.f},
      {"no position", {1}, 0, 1.0e10f},
      {"no listener", {}, 2, 1.0e10f},
      {"a listener not registered is skipped", {1, 77}, 2, 5.f},
      {"a difference that is not a number is skipped", {2}, 2, 1.0e10f},
      {"an overflowing distance is far", {3}, 2, 1.0e10f},
      {"the broken pairs beside a good one", {1, 2, 3}, 2, 5.f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, CZuURenderer::GetMinDistance(pos, c.uNumPositions, Set(c.listeners))) << c.what;
}

// Listener 1 is 50 units from the emitter and listener 2 only 40. Halved by the emitter's scaling
// that is 20, a fifth of the attenuation's 100 units, so a fifth of the -20 offset is added: 50 -
// 4 = 46. Listener 1 would have given 45.
TEST_F(RendererDistance, AVirtualVoiceTakesItsPriorityFromItsNearestListener) {
  ZuTest::Attenuation100 a;
  Listener(1, At(0, 0, 0));
  Listener(2, At(0, 0, 90));
  CZuRegisteredObj* pObj = Register(5);
  const ZuChannelEmitter pos = At(0, 0, 50);
  ASSERT_EQ(ZU_Success, m_registry.SetPosition(5, &pos, 1, ZU::SoundEngine::MultiPositionType_SingleSource,
                                               ZuSetPositionFlags_Emitter));
  m_registry.UpdateDefaultListeners(Set({1, 2}), ZuListenerOp_Set);
  pObj->GetComponent<CZuEmitter>()->m_fScalingFactor = 2.f;
  {
    CZuPBI v;
    pObj->AddRef();  // the context's, as a play's voice takes it
    v.m_rtpcKey.pGameObj = pObj;
    v.m_PriorityInfoCurrent.priorityInfo = PriorityInfo{50.f, -20.f};
    v.VirtualPositionUpdate();
    EXPECT_EQ(50.f, v.m_PriorityInfoCurrent.GetCurrent()) << "without an attenuation distance adds nothing";
    EXPECT_EQ(kZuInvalidPrevPan, v.m_Prev2DParams.m_fPAN_X_2D);
    ZuTest::HoldAttenuation(v, a.att);
    v.VirtualPositionUpdate();
    EXPECT_EQ(46.f, v.m_PriorityInfoCurrent.GetCurrent()) << "40 units to the nearest listener, halved";
  }
  // The voice has ended with its scope by now, and the default listeners set for this test are
  // taken away again.
  m_registry.UpdateDefaultListeners(Set({}), ZuListenerOp_Set);
}

TEST_F(RendererDistance, EachGameObjectReachesAsFarAsItsFarthestVoice) {
  CZuRegisteredObj* pA = Register(5);
  CZuRegisteredObj* pB = Register(6);
  Register(7);  // no voice
  // Object 5 has two voices, of which the larger reach must win. Object 6 has a reach of 0, which
  // must stay distinct from the -1 for no voice, and the 500 of the voice without an object must
  // show up nowhere.
  struct V {
    CZuRegisteredObj* pObj;
    ZuReal32 fMaxDistance;
  } spec[] = {{pA, 40.f}, {pA, 100.f}, {pB, 0.f}, {nullptr, 500.f}};
  CZuPBI voices[4];
  for (int i = 0; i < 4; ++i) {
    if (spec[i].pObj) spec[i].pObj->AddRef();  // the context's, as a play's voice takes it
    voices[i].m_rtpcKey.pGameObj = spec[i].pObj;
    voices[i].m_fMaxDistance = spec[i].fMaxDistance;
    // The renderer's list links these stack objects themselves, so each has to be dequeued before
    // the array goes out of scope.
    CZuURenderer::EnqueueContext(&voices[i]);
  }
  EXPECT_EQ(100.f, CZuURenderer::GetMaxRadius(5));
  EXPECT_EQ(0.f, CZuURenderer::GetMaxRadius(6));
  EXPECT_EQ(-1.f, CZuURenderer::GetMaxRadius(7)) << "registered, no voice";
  EXPECT_EQ(-1.f, CZuURenderer::GetMaxRadius(8)) << "not registered";

  ZU::SoundEngine::Query::ZuRadiusList list;
  ZU::SoundEngine::Query::GameObjDst stale;
  // Object 99 has no voice, so it can appear in the result only if the call kept old entries.
  stale.m_gameObjID = 99;
  ASSERT_NE(nullptr, list.AddLast(stale));
  ASSERT_EQ(ZU_Success, CZuURenderer::GetMaxRadius(list));
  // Collecting into a map makes the comparison independent of the list's order. It would also hide
  // a duplicate id, which the length check in the sweep below catches.
  std::map<ZuGameObjectID, ZuReal32> got;
  for (const auto& e : list) got[e.m_gameObjID] = e.m_dst;
  EXPECT_EQ((std::map<ZuGameObjectID, ZuReal32>{{5, 100.f}, {6, 0.f}}), got) << "what the list held is gone";
  list.Term();

  // Each run either succeeds with both entries or reports insufficient memory and leaves the list
  // empty. Term releases the list's storage every time, so the next run has to allocate it again.
  const long failing = ZuTest::SweepAllocationFailures([&] {
    const ZURESULT r = CZuURenderer::GetMaxRadius(list);
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory) << r;
    const bool ok = r == ZU_Success && list.Length() == 2;
    if (r != ZU_Success) {
      EXPECT_EQ(0u, list.Length());
    }
    list.Term();
    return ok;
  });
  EXPECT_GT(failing, 2) << "buckets, entries and the list can each fail";

  for (CZuPBI& v : voices) CZuURenderer::DequeueContext(&v);
  EXPECT_EQ(-1.f, CZuURenderer::GetMaxRadius(5));
  // Having nothing to report is a success with an empty list, not an error.
  ASSERT_EQ(ZU_Success, CZuURenderer::GetMaxRadius(list));
  EXPECT_EQ(0u, list.Length()) << "no voice, no entry";
}

}  // namespace
