// The parameter side of a playback instance: priority and its limiters, distance, the mute map and
// effective fade, virtual voices and interruptions.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZuRendererTestFixture.h"

namespace {

// NaN compares false with everything, so a clamp built on comparisons can let it through. Infinity
// is kept apart from it because a distance accepts positive infinity while a priority does not.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

typedef ZuBelowThresholdBehavior Beh;

// Builds voices by hand, without a node, and puts them in limiters the fixture owns. A voice holds
// plain pointers to those limiters, so the limiters must outlive it.
class PBIParameters : public ZuTest::RendererFixture {
 protected:
  void TearDown() override {
    CZuURenderer::PerformContextNotif();  // the voices leave the limiters before these go
    m_limiters.clear();
    RendererFixture::TearDown();
  }
  // A voice the renderer owns, as a play leaves it: in the list, in its limiters and the global one.
  CZuPBI* Voice(float in_fPriority, ZuUniqueID in_seq, Beh in_eBehavior, std::vector<CZuLimiter*> in_limiters = {}) {
    CZuPBI* v = NewVoice();
    // Cleared before AddToLimiters below, so that the voice takes its place in the limiters.
    v->m_bIsExemptedFromLimiter = false;
    v->m_eBelowThresholdBehavior = in_eBehavior;
    // The current priority and its base start out equal, so the distance part is zero until a test
    // updates the distance. Both must be set before AddToLimiters, which files the voice under
    // this key.
    v->m_PriorityInfoCurrent.currentPriority.priority = in_fPriority;
    v->m_PriorityInfoCurrent.priorityInfo.priority = in_fPriority;
    v->m_PriorityInfoCurrent.currentPriority.seqID = in_seq;
    v->m_PipelineID = in_seq;
    // The list was passed by value, so appending the global limiter leaves the caller's list
    // alone. Each voice is therefore in the global limiter, even when a test names none.
    in_limiters.push_back(&CZuURenderer::GetGlobalLimiter());
    for (CZuLimiter* l : in_limiters) EXPECT_NE(nullptr, v->m_LimiterArray.AddLast(l));
    v->AddToLimiters();
    CZuURenderer::EnqueueContext(v);
    return v;
  }
  // The reference stays good when a later call grows the vector, because the vector holds pointers
  // and the limiter itself does not move.
  CZuLimiter& Limiter(ZuUniqueID in_id, ZuUInt32 in_depth) {
    m_limiters.emplace_back(new CZuLimiter(8, true, true));
    m_limiters.back()->m_limiterKey = ZuLimiterKey(in_id, in_depth, ZuLimiterKey::LimiterType_Default);
    return *m_limiters.back();
  }
  // Each limiter holds the voices in the order of their current priorities, under their own keys.
  static void ExpectAgreement(const CZuLimiter& in_l) {
    // An entry keeps its own copy of the priority. A voice whose priority changed without its
    // entry being updated shows up here as a mismatch.
    for (const CZuLimiter::Entry& e : in_l.Voices())
      EXPECT_EQ(e.pPBI->m_PriorityInfoCurrent.currentPriority.priority, e.key.priority);
  }
  // Reads the sequence IDs front to back, highest priority first: voice 1 at 70 and voice 2 at 60
  // give {1, 2}.
  static std::vector<ZuUniqueID> Order(const CZuLimiter& in_l) {
    std::vector<ZuUniqueID> v;
    for (const CZuLimiter::Entry& e : in_l.Voices()) v.push_back(e.key.seqID);
    return v;
  }
  ZuParamSourceInfo m_src;
  std::vector<std::unique_ptr<CZuLimiter>> m_limiters;
};

using ZuTest::Attenuation100;

TEST_F(PBIParameters, ANonFinitePriorityChangeLeavesVoiceAndLimitersOnTheOldKeyAndTheVoiceStillLeavesThem) {
  Attenuation100 a;
  CZuLimiter& node = Limiter(7, 3);
  CZuLimiter& bus = Limiter(9, 1);
  CZuPBI* v = Voice(40, 1, ZuBelowThresholdBehavior_KillVoice, {&node, &bus});
  CZuPBI* w = Voice(60, 2, ZuBelowThresholdBehavior_KillVoice, {&node});
  // Set directly, so it has no effect yet: the offset enters the current priority only when a
  // distance is applied, further down.
  v->m_PriorityInfoCurrent.priorityInfo.distanceOffset = -10.f;
  // A game parameter raises the priority: the voice moves in every limiter before it stores it.
  v->UpdateTargetParam(m_src, ZuPropID_Priority, 0, 0.f, 30.f);
  // The change is applied as new minus old: 40 + (30 - 0) = 70. That takes the voice past the
  // other one at 60.
  EXPECT_EQ(70.f, v->m_PriorityInfoCurrent.GetCurrent());
  EXPECT_EQ((std::vector<ZuUniqueID>{1, 2}), Order(node));
  for (float bad : {kNaN, kInf, -kInf}) {
    // Each of the three ways to change a priority gets a bad value. None may alter the base or the
    // current priority, since the voice is found in its limiters by the key it was filed under.
    v->UpdateTargetParam(m_src, ZuPropID_Priority, 0, 0.f, bad);
    v->UpdatePriority(bad);
    v->UpdatePriorityWithDistance(&a.att, kNaN);
    EXPECT_EQ(70.f, v->m_PriorityInfoCurrent.priorityInfo.priority) << bad;
    EXPECT_EQ(70.f, v->m_PriorityInfoCurrent.GetCurrent()) << bad;
  }
  v->UpdatePriorityWithDistance(&a.att, kInf);  // an overflowing distance counts as far
  // At the far end the whole offset applies: 70 - 10 = 60. The base stays at 70.
  EXPECT_EQ(60.f, v->m_PriorityInfoCurrent.GetCurrent());
  for (const CZuLimiter* l : {&node, &bus, &CZuURenderer::GetGlobalLimiter()}) ExpectAgreement(*l);
  End(v);
  CZuURenderer::PerformContextNotif();
  // Only the first voice was in this limiter, so it must be empty now. An entry left behind would
  // point to a voice that is gone.
  EXPECT_TRUE(bus.IsEmpty());
  EXPECT_EQ((std::vector<ZuUniqueID>{2}), Order(node));
  EXPECT_EQ(1u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
  End(w);
  CZuURenderer::PerformContextNotif();
  EXPECT_TRUE(node.IsEmpty());
  EXPECT_TRUE(CZuURenderer::GetGlobalLimiter().IsEmpty());
  EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty()) << "every limiter left the table";
}

TEST_F(PBIParameters, PriorityFollowsDistanceAndAGameParameterKeepsTheDistancePart) {
  Attenuation100 a;
  CZuPBI* v = Voice(50, 1, ZuBelowThresholdBehavior_KillVoice);
  // ComputePriorityWithDistance takes only a distance, so the voice has to hold the attenuation
  // itself. UpdatePriorityWithDistance is handed it as an argument.
  ZuTest::HoldAttenuation(*v, a.att);
  v->m_PriorityInfoCurrent.priorityInfo.distanceOffset = -20.f;
  struct Case {
    float d;
    float expected;
  } cases[] = {{0.f, 50.f}, {25.f, 45.f}, {100.f, 30.f}, {250.f, 30.f}, {kInf, 30.f}, {-5.f, 50.f}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, v->ComputePriorityWithDistance(c.d)) << c.d;
    v->UpdatePriorityWithDistance(&a.att, c.d);
    EXPECT_EQ(c.expected, v->m_PriorityInfoCurrent.GetCurrent()) << c.d;
  }
  v->UpdatePriorityWithDistance(&a.att, 50.f);  // -10 from distance
  v->UpdateTargetParam(m_src, ZuPropID_Priority, 0, 0.f, 5.f);
  EXPECT_EQ(55.f, v->m_PriorityInfoCurrent.priorityInfo.priority);
  // The current priority was 50 - 10 = 40 and moves by the same 5 as the base, so no distance has
  // to be worked out again.
  EXPECT_EQ(45.f, v->m_PriorityInfoCurrent.GetCurrent()) << "new base plus the distance part";
  v->UpdateTargetParam(m_src, ZuPropID_Priority, 0, 0.f, 80.f);
  // The old value is given as 0 again, so the full 80 is added: 45 + 80 = 125, held at 100.
  EXPECT_EQ(100.f, v->m_PriorityInfoCurrent.GetCurrent()) << "clamped";
  // Without a dry-volume curve, or a curve ending at 0, distance adds nothing.
  CZuAttenuation none;
  EXPECT_EQ(0.f, v->ComputePriorityOffset(10.f, nullptr));
  v->UpdatePriorityWithDistance(&none, 10.f);
  EXPECT_EQ(100.f, v->m_PriorityInfoCurrent.GetCurrent());
  const ZuRTPCGraphPoint atZero[1] = {{0.f, 0.f, 4}};
  ASSERT_EQ(ZU_Success, none.m_curves[0].Set(atZero, 1, ZuCurveScaling_None));
  // Selects the curve by its index in m_curves. Without this the dry volume would still have no
  // curve and the check below would repeat the null case.
  none.m_curveToUse[AttenuationCurveID_VolumeDry] = 0;
  EXPECT_EQ(0.f, v->ComputePriorityOffset(10.f, none.GetCurve(AttenuationCurveID_VolumeDry)));
  ExpectAgreement(CZuURenderer::GetGlobalLimiter());
  End(v);
  CZuURenderer::PerformContextNotif();  // while the attenuation it holds lives
}

TEST_F(PBIParameters, MuteMapAndEffectiveFade) {
  CZuPBI* v = Voice(50, 1, ZuBelowThresholdBehavior_KillVoice);
  // Only the address matters: it serves as the identity in the mute key, so no real node is
  // needed.
  int node;
  ZuMutedMapItem global;
  global.m_Identifier = &node;
  global.m_bIsGlobal = 1;
  ZuMutedMapItem object = global;
  object.m_bIsGlobal = 0;
  // Under prioritize the object's unmute hides the global mute, which is then ignored.
  v->MuteNotification(1.f, object, true);
  v->MuteNotification(0.5f, global, true);
  EXPECT_EQ(1.f, v->m_EffectiveParams.fFadeRatio);
  // A ratio of 1.0 is kept as an entry here, because its presence is what blocks the global mute
  // of 0.5.
  ASSERT_EQ(1u, v->m_mapMutedNodes.Length());
  EXPECT_FALSE(v->m_mapMutedNodes[0].key.m_bIsGlobal);
  // An object mute replaces a global one under prioritize.
  v->m_mapMutedNodes.RemoveAll();
  v->MuteNotification(0.5f, global, true);
  v->MuteNotification(0.25f, object, true);
  ASSERT_EQ(1u, v->m_mapMutedNodes.Length());
  // The object's 0.25 stands alone; had both entries stayed, the product would be 0.125.
  EXPECT_EQ(0.25f, v->m_EffectiveParams.fFadeRatio);
  // Without prioritize 1.0 removes; ratios multiply with both fades; 0 or less is 0.
  v->MuteNotification(1.f, object, false);
  EXPECT_TRUE(v->m_mapMutedNodes.IsEmpty());
  int other;
  ZuMutedMapItem persistent;
  persistent.m_Identifier = &other;
  persistent.m_bIsPersistent = 1;
  EXPECT_EQ(ZU_Success, v->SetMuteMapEntry(global, 0.5f));
  EXPECT_EQ(ZU_Success, v->SetMuteMapEntry(persistent, 0.5f));
  v->m_fPlayStopFadeRatio = 0.5f;
  // The fade ratio was written straight to its field, so the product must be recomputed by hand:
  // 0.5 * 0.5 * 0.5 = 0.125. SetMuteMapEntry does this itself.
  v->CalculateMutedEffectiveVolume();
  EXPECT_EQ(0.125f, v->m_EffectiveParams.fFadeRatio);
  EXPECT_EQ(ZU_Success, v->SetMuteMapEntry(global, -1.f));
  EXPECT_EQ(0.f, v->m_EffectiveParams.fFadeRatio) << "never negative";
  // The global entry goes because it is not marked persistent. The persistent one leaves only when
  // its ratio is set to 1.0, as below.
  v->RemoveAllVolatileMuteItems();
  ASSERT_EQ(1u, v->m_mapMutedNodes.Length());
  EXPECT_TRUE(v->m_mapMutedNodes[0].key.m_bIsPersistent);
  EXPECT_EQ(ZU_Success, v->SetMuteMapEntry(persistent, 1.f));
  EXPECT_TRUE(v->m_mapMutedNodes.IsEmpty());
  // Out of memory a new entry is refused; the map is unchanged and the fade recomputed.
  v->m_mapMutedNodes.Term();
  v->m_fPlayStopFadeRatio = 0.25f;
  // Term gave back the map's storage, so the new entry has to allocate and meets the failure.
  ZuTest::MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_Fail, v->SetMuteMapEntry(global, 0.1f));
  ZuTest::MemHooks::FailAt(0);
  EXPECT_TRUE(v->m_mapMutedNodes.IsEmpty());
  // Shows the recomputation ran despite the failure: it holds the new 0.25, without the refused
  // 0.1.
  EXPECT_EQ(0.25f, v->m_EffectiveParams.fFadeRatio);
  End(v);
}

TEST_F(PBIParameters, VirtualizeTwiceCountsOnceAndDevirtualizingAPlayingVoiceChangesNothing) {
  CZuLimiter& node = Limiter(7, 2);
  CZuPBI* v = Voice(50, 1, ZuBelowThresholdBehavior_SetAsVirtualVoice, {&node});
  // The counter is static and shared, so the test compares against its starting value.
  const ZuUInt32 before = CZuURenderer::m_uNumVirtualizedSounds.load();
  // The voice is not virtual yet. Counting down here would throw off an unsigned counter that no
  // Virtualize had raised.
  v->Devirtualize();
  EXPECT_EQ(before, CZuURenderer::m_uNumVirtualizedSounds.load());
  EXPECT_EQ(0u, node.GetCurrentVirtualCount());
  v->Virtualize();
  v->Virtualize();
  EXPECT_EQ(before + 1, CZuURenderer::m_uNumVirtualizedSounds.load());
  EXPECT_EQ(1u, node.GetCurrentVirtualCount());
  EXPECT_EQ(1u, CZuURenderer::GetGlobalLimiter().GetCurrentVirtualCount());
  // Leaving the limiters as a virtual voice takes its virtual count with it; coming back restores it.
  v->ClearLimiters();
  EXPECT_TRUE(node.IsEmpty());
  v->UpdateLimiters();
  EXPECT_EQ(1u, CZuURenderer::GetGlobalLimiter().GetCurrentVirtualCount());
  v->Devirtualize();
  v->Devirtualize();
  EXPECT_EQ(before, CZuURenderer::m_uNumVirtualizedSounds.load());
  EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().GetCurrentVirtualCount());
  // Left virtual on purpose, so that ending the voice has a count to give back.
  v->Virtualize();
  End(v);  // its termination devirtualizes it
  CZuURenderer::PerformContextNotif();
  EXPECT_EQ(before, CZuURenderer::m_uNumVirtualizedSounds.load());
}

TEST_F(PBIParameters, OverALimitAndInterruptedVoicesFollowTheirBehaviour) {
  struct Case {
    Beh behavior;
    bool bMarked;        // forced to virtualize for limiting
    bool bKicked;
    Beh afterInterrupt;  // what the lower engine reads once the source interrupts it
    ZuUInt32 queueAfter;
  } cases[] = {
      {ZuBelowThresholdBehavior_ContinueToPlay, false, false, ZuBelowThresholdBehavior_SetAsVirtualVoice,
       ZuVirtualQueueBehavior_FromElapsedTime},
      {ZuBelowThresholdBehavior_KillVoice, false, true, ZuBelowThresholdBehavior_KillVoice,
       ZuVirtualQueueBehavior_Resume},
      {ZuBelowThresholdBehavior_SetAsVirtualVoice, true, false, ZuBelowThresholdBehavior_SetAsVirtualVoice,
       ZuVirtualQueueBehavior_Resume},
  };
  for (const Case& c : cases) {
    CZuPBI* v = Voice(50, 1, c.behavior);
    // A known start value, so that the switch to FromElapsedTime shows in the first case and its
    // absence in the other two.
    v->m_eVirtualBehavior = ZuVirtualQueueBehavior_Resume;
    v->ForceVirtualize(KickFrom_OverNodeLimit);
    EXPECT_EQ(c.bMarked, (bool)v->m_bIsForcedToVirtualizeForLimiting) << c.behavior;
    EXPECT_EQ(c.bKicked, (bool)v->m_bWasKicked) << c.behavior;
    // Only a voice that would go on playing needs another behaviour when its source is
    // interrupted; the other two already stop or go virtual.
    const bool bChange = c.behavior == ZuBelowThresholdBehavior_ContinueToPlay;
    EXPECT_EQ(bChange, v->ShouldChangeVirtualBehaviourForInterruption()) << c.behavior;
    v->VirtualizeForInterruption();
    EXPECT_TRUE(v->m_bIsVirtualizedForInterruption);
    ZuUInt32 q;
    EXPECT_EQ(c.afterInterrupt, v->GetVirtualBehavior(q)) << c.behavior;
    EXPECT_EQ(c.queueAfter, q) << c.behavior;
    EXPECT_FALSE(v->ShouldChangeVirtualBehaviourForInterruption()) << "changed once";
    v->DevirtualizeForInterruption();
    EXPECT_FALSE(v->m_bIsVirtualizedForInterruption);
    End(v);
    // The voice must leave the global limiter before the next case adds one with the same priority
    // and sequence ID.
    CZuURenderer::PerformContextNotif();
  }
}

TEST_F(PBIParameters, BusVolumeAndBypassChangesReachTheirParameters) {
  CZuPBI* v = Voice(50, 1, ZuBelowThresholdBehavior_KillVoice);
  v->m_EffectiveParams.fOutputBusVolume = -3.f;
  v->UpdateTargetParam(m_src, ZuPropID_BusVolume, 0, 0.f, -2.f);
  EXPECT_EQ(-5.f, v->m_EffectiveParams.fOutputBusVolume);
  // Under Maximum a bus volume kept apart accumulates in its entry and is applied by the next refresh.
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Maximum;
  // The bit marks the output bus volume as kept apart, though the changes below arrive as
  // BusVolume. The ull suffix makes the shift 64 bits wide.
  v->m_EffectiveParams.nonAdditiveProps = 1ull << ZuPropID_OutputBusVolume;
  v->UpdateTargetParam(m_src, ZuPropID_BusVolume, 0, 0.f, 4.f);
  v->UpdateTargetParam(m_src, ZuPropID_BusVolume, 0, 0.f, 2.f);
  // Unchanged for now: the entry has gathered 4 + 2 = 6, and the dirty flag tells the next refresh
  // to apply it.
  EXPECT_EQ(-5.f, v->m_EffectiveParams.fOutputBusVolume);
  EXPECT_TRUE(v->m_EffectiveParams.bNonAdditiveDirty);
  v->m_EffectiveParams.fLPF = 40.f;  // a sum that Maximum replaces by the largest contribution
  v->m_Ranges.LPFOffset = 1.f;
  v->RefreshNonAdditive();
  // The behaviour is a static setting, so it is put back before anything else depends on it.
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Additive;
  // The larger of -5 and 6 wins; the two are not added.
  EXPECT_EQ(6.f, v->m_EffectiveParams.fOutputBusVolume) << "raised to the entry";
  EXPECT_EQ(1.f, v->m_EffectiveParams.fLPF) << "filters zeroed, then the offset";
  EXPECT_FALSE(v->m_EffectiveParams.bNonAdditiveDirty);
  v->UpdateTargetParam(m_src, ZuPropID_BypassAllFX, 0, 0.f, 1.9f);
  v->UpdateBypass(ZuPropID_BypassAllFX, 2);
  // The bypass is an integer count: 1.9 is cut to 1, then 2 more makes 3.
  EXPECT_EQ(3, v->m_EffectiveParams.iBypassAllFX);
  v->UpdateTargetParam(m_src, ZuPropID_BypassAllMetadata, 0, 0.f, 1.f);
  v->m_BasePosParams.m_fPAN_X_2D = 0.f;
  v->UpdateTargetParam(m_src, ZuPropID_Positioning_Pan_X_2D, 0, 0.f, 0.25f);
  EXPECT_EQ(0.25f, v->m_BasePosParams.m_fPAN_X_2D) << "the context keeps what it owns";
  End(v);
}

}  // namespace
