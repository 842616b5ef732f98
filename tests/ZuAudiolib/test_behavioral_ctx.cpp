// The behaviour context of a playing instance: what it holds from construction to Term, the
// attenuation and cone values PreInit loads, parameter and positioning changes, its control bus,
// and its set-up with allocations failing.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZuAudioParamsTestNodes.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestBehavioralCtx.h"

using namespace ZuTest;

namespace {

// Both attenuations carry the same cone and the same dry-volume curve and differ only in their
// game-parameter curves, so a test that swaps one for the other sees the effect of those curves
// alone.
constexpr ZuUniqueID kAttWithCurves = 401;
constexpr ZuUniqueID kAttPlain = 402;
constexpr ZuRtpcID kConeParam = 7;
constexpr ZuRtpcID kConeLpfParam = 8;
// In the case tables NaN has two uses: a game parameter left unset, and a bad input value that
// must not reach a field.
const ZuReal32 kNaN = std::numeric_limits<ZuReal32>::quiet_NaN();
const ZuReal32 kInf = std::numeric_limits<ZuReal32>::infinity();

ZuRTPCGraphPoint P(float x, float y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

// A straight line from (0, 0) to (100, in_y100), so the expected value at a parameter value x is
// in_y100 * x / 100: with -10 at x = 50 it is -5. Each caller passes its own curve ID, which keeps
// two curves on the same property apart.
HircRtpcCurve ConeCurve(uint32_t in_curveID, uint32_t in_param, ZuRtpcID in_rtpc, float in_y100) {
  HircRtpcCurve c;
  c.rtpcID = in_rtpc;
  c.rtpcType = ZuGameSyncType_GameParameter;
  c.paramID = in_param;
  c.curveID = in_curveID;
  c.points = {P(0, 0), P(100, in_y100)};
  return c;
}

// sound -> actor-mixer -> top; the sound's instance plays on one game object.
class BehaviouralContext : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // Contexts find game parameters through this global, so it must point at the fixture's manager
    // before a test sets a parameter or builds a context.
    g_pGameSyncMgr = &m_gameSyncs;
    m_sound = Keep(TestNode::Create(100));
    m_mixer = Keep(TestNode::Create(200));
    m_top = Keep(TestNode::Create(300));
    m_sound->Parent(m_mixer);
    m_mixer->Parent(m_top);
    // The object is built in engine memory and the test never deletes it: TearDown only gives back
    // the one reference taken here.
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuRegisteredObj));
    ASSERT_NE(nullptr, p);
    m_pObj = ::new (p) CZuRegisteredObj(5);  // the test's reference
  }
  void TearDown() override {
    m_sound->Parent(nullptr);
    m_mixer->Parent(nullptr);
    // Tests write m_pBusOutputNode directly, without taking a reference on the bus, so it is
    // cleared by hand before the base class tears the nodes down.
    for (TestNode* n : {m_sound, m_mixer, m_top}) n->m_pBusOutputNode = nullptr;
    // Null when SetUp stopped at its allocation check; TearDown runs even then.
    if (m_pObj) m_pObj->Release();
    // The manager is terminated while the global still points at it, and only then is the global
    // cleared.
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    NodeTest::TearDown();
  }
  // Cone -6 dB, LPF 20, HPF 30; the one with curves drives the cone volume by two game-parameter
  // curves (0 to -10 and 0 to -2 dB) and the cone LPF by one (0 to 50).
  void LoadAttenuations() {
    HircAttenuation att;
    att.id = kAttWithCurves;
    att.bCone = true;
    att.cone[0] = 90.f;
    att.cone[1] = 180.f;
    att.cone[2] = -6.f;
    att.cone[3] = 20.f;
    att.cone[4] = 30.f;
    HircCurve dry;
    // The last point's distance, 200, is the radius that 3D pans are scaled by: -10 % of it is
    // -20.
    dry.points = {P(0, 0), P(200.f, -40.f)};
    att.curves.push_back(dry);
    // The value is an index into att.curves: 0 is the dry curve just pushed.
    att.curveToUse[AttenuationCurveID_VolumeDry] = 0;
    // Curves 1 and 2 drive the same property from the same parameter, so their results must be
    // summed. The LPF has a parameter of its own and can be moved independently. The HPF has no
    // curve and keeps the cone's 30.
    att.rtpcCurves = {ConeCurve(1, ZuPropID_Positioning_Cone_Attenuation, kConeParam, -10.f),
                      ConeCurve(2, ZuPropID_Positioning_Cone_Attenuation, kConeParam, -2.f),
                      ConeCurve(3, ZuPropID_Positioning_Cone_LPF, kConeLpfParam, 50.f)};
    ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Attenuation, WriteAttenuationBody(att)));
    // The same description is loaded again under another ID. Only the game-parameter curves are
    // dropped, so the cone and the dry curve stay identical.
    att.id = kAttPlain;
    att.rtpcCurves.clear();
    ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Attenuation, WriteAttenuationBody(att)));
  }
  // Sets the ID on the top node, two levels above the sound, so a context only finds it by walking
  // up the parents. An existing property is overwritten, which lets a test call this repeatedly. A
  // context that already holds an attenuation keeps it until it is notified of the change.
  void UseAttenuation(ZuUniqueID in_id) {
    ZuPropValue* p = m_top->m_props.FindProp(ZuPropID_AttenuationID);
    if (!p) p = m_top->m_props.AddZuProp(ZuPropID_AttenuationID);
    ASSERT_NE(nullptr, p);
    p->iValue = (ZuInt32)in_id;
  }
  // The attenuation with curves, a cone game parameter, and 3D automation on the top node.
  void UseCurvesAndAutomation() {
    LoadAttenuations();
    // Set for this object only. At 50 the two cone curves give -5 and -1, so a context set up
    // whole has a cone volume of -6.
    SetGameParam(m_gameSyncs, kConeParam, 50.f, m_pObj);
    UseAttenuation(kAttWithCurves);
    m_top->m_posSettings.m_e3DPositionType = ZU_3DPositionType_EmitterWithAutomation;
    m_top->m_bHasListenerRelativeRouting = true;
    // This leaves automation data on the top node itself, apart from the copy a context makes.
    // Tests that call this helper end with Free3DAutomation on that node.
    ASSERT_EQ(ZU_Success, m_top->PosSetTransition(10));
  }
  static ZURESULT PreInit(CZuBehavioralCtx& io_ctx, bool in_bAllowUnder, NotificationReason& out_reason,
                          bool& out_bUnder) {
    return io_ctx.PreInit(100.f, nullptr, in_bAllowUnder, out_reason, nullptr, out_bUnder);
  }
  // For tests that don't care about the threshold: an instance under it is allowed, so the result
  // does not depend on its volume.
  static ZURESULT PreInit(CZuBehavioralCtx& io_ctx) {
    NotificationReason reason = NotificationReason_None;
    bool bUnder = false;
    return PreInit(io_ctx, true, reason, bUnder);
  }

  CZuGameSyncMgr m_gameSyncs;
  TestNode* m_sound = nullptr;
  TestNode* m_mixer = nullptr;
  TestNode* m_top = nullptr;
  CZuRegisteredObj* m_pObj = nullptr;
};

TEST_F(BehaviouralContext, ConstructionReferencesObjectAndNodeAndTermLetsThemGo) {
  // The fixture holds references of its own, so the checks compare against these starting counts
  // and not against fixed numbers.
  const ZuInt32 iNodeRefs = m_sound->GetRefCount();
  const ZuUInt32 uObjRefs = m_pObj->RefCount();
  {
    ZuTest::BehavioralCtx a(m_pObj, m_sound, false);
    ZuTest::BehavioralCtx b(m_pObj, m_sound, false);
    // Holds because the two contexts are built one right after the other, with no other context
    // made in between.
    EXPECT_EQ(a.m_PipelineID + 1, b.m_PipelineID) << "one global counter";
    EXPECT_EQ(iNodeRefs + 2, m_sound->GetRefCount());
    EXPECT_EQ(uObjRefs + 2, m_pObj->RefCount());
    EXPECT_EQ(m_pObj, a.GetGameObjectPtr());
    EXPECT_EQ(ZU_INVALID_MIDI_CHANNEL, a.m_rtpcKey.midiChannel);
    EXPECT_EQ(ZU_INVALID_MIDI_NOTE, a.m_rtpcKey.midiNote);
    EXPECT_EQ(100u, a.GetSoundID());
    EXPECT_EQ(kZuInvalidPrevPan, a.m_Prev2DParams.m_fPAN_X_2D) << "the first matrices are always computed";
    EXPECT_EQ(1.f, a.m_EffectiveParams.fFadeRatio);
    EXPECT_TRUE(a.m_bFadeRatioDirty);
    EXPECT_FALSE(a.m_bAreParametersValid);
    EXPECT_FALSE(a.m_bIsHDR);
    EXPECT_EQ(nullptr, a.GetAttenuation());
    EXPECT_EQ(1.f, a.GetOutputBusVolumeLinear()) << "0 dB";
    // Term on one context must give back one reference of each kind and leave the other context's
    // in place. The first context is still destroyed at the end of the scope, so the final counts
    // also show that its destructor does not release a second time.
    a.Term();
    EXPECT_EQ(iNodeRefs + 1, m_sound->GetRefCount());
    EXPECT_EQ(uObjRefs + 1, m_pObj->RefCount());
    EXPECT_EQ(nullptr, a.GetGameObjectPtr());
  }
  // b was never terminated: its destruction lets go all the same.
  EXPECT_EQ(iNodeRefs, m_sound->GetRefCount());
  EXPECT_EQ(uObjRefs, m_pObj->RefCount());
}

TEST_F(BehaviouralContext, HdrWhenANodeOrBusUpTheOutputPathOverridesAnHdrProperty) {
  CZuBus* pBus = Keep(CZuBus::Create(10));
  ASSERT_NE(nullptr, pBus);
  struct Case {
    const char* name;
    CZuParameterNodeBase* pOverriding;
    ZuUInt32 prop;
    bool bViaBus;
    bool bHdr;
  };
  // The output path is the sound, then its own bus if it has one, else its parents. In the last
  // case the mixer does override an HDR bus property, but the sound's bus takes the path away from
  // the mixer, so the instance is not HDR.
  const Case cases[] = {
      {"none", nullptr, 0, false, false},
      {"mixer, threshold", m_mixer, ZuPropID_HDRBusThreshold, false, true},
      {"top, release time", m_top, ZuPropID_HDRBusReleaseTime, false, true},
      {"mixer, active range is not one", m_mixer, ZuPropID_HDRActiveRange, false, false},
      {"the sound's bus, ratio", pBus, ZuPropID_HDRBusRatio, true, true},
      {"the parents of a sound with a bus are not on its path", m_mixer, ZuPropID_HDRBusRatio, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_sound->m_pBusOutputNode = c.bViaBus ? pBus : nullptr;
    // The override bits are indexed by property ID. They must be set before the context is built,
    // because m_bIsHDR is read right after construction, without PreInit.
    if (c.pOverriding) c.pOverriding->SetOverrideBits(1u << c.prop, true);
    ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
    EXPECT_EQ(c.bHdr, ctx.m_bIsHDR != 0);
    // The nodes are shared by all cases, so the bit is taken off again or it would make the next
    // case HDR.
    if (c.pOverriding) c.pOverriding->SetOverrideBits(1u << c.prop, false);
  }
}

// The cone values of the attenuation, replaced by the sums of its curves at the game-parameter values.
TEST_F(BehaviouralContext, PreInitTakesTheConeFromTheAttenuationAndItsCurves) {
  LoadAttenuations();
  struct Case {
    const char* name;
    ZuUniqueID att;
    float fCone, fLpf;  // game-parameter values; NaN: not set
    float expVolume, expLpf, expHpf;
  };
  // With curves, the cone's own value is replaced, not added to. At the default parameter value 0
  // the curves give 0, not -6 and 20. Half way, the volume is -5 + -1 = -6, which happens to equal
  // the cone's own value, so the LPF, 25 against 20, tells the two apart. At the end the volume is
  // -10 + -2 = -12, and the LPF at parameter 20 is 50 * 20 / 100 = 10.
  const Case cases[] = {
      {"no curves", kAttPlain, 50.f, 50.f, -6.f, 20.f, 30.f},
      {"curves at their defaults", kAttWithCurves, kNaN, kNaN, 0.f, 0.f, 30.f},
      {"half way", kAttWithCurves, 50.f, 50.f, -6.f, 25.f, 30.f},
      {"at the end", kAttWithCurves, 100.f, 20.f, -12.f, 10.f, 30.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the values set by the previous case; without this the case with unset parameters would
    // still see 50.
    m_gameSyncs.Term();
    // False only for NaN, the mark for a parameter to leave unset.
    if (c.fCone == c.fCone) SetGameParam(m_gameSyncs, kConeParam, c.fCone);
    if (c.fLpf == c.fLpf) SetGameParam(m_gameSyncs, kConeLpfParam, c.fLpf);
    UseAttenuation(c.att);
    ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
    EXPECT_EQ(ZU_Success, PreInit(ctx));
    ASSERT_NE(nullptr, ctx.GetAttenuation());
    EXPECT_EQ(c.att, ctx.GetAttenuation()->ID());
    EXPECT_FLOAT_EQ(c.expVolume, ctx.m_posParams.m_fConeOutsideVolume);
    EXPECT_FLOAT_EQ(c.expLpf, ctx.m_posParams.m_fConeLoPass);
    EXPECT_FLOAT_EQ(c.expHpf, ctx.m_posParams.m_fConeHiPass);
    const bool bCurves = c.att == kAttWithCurves;
    // All three curves are held when the attenuation has them. Without curves the context must not
    // be registered for the parameter either, or it would be told of changes it has no use for.
    EXPECT_EQ(bCurves ? 3u : 0u, ctx.m_attenuationRtpcCurves.Length());
    EXPECT_EQ(bCurves, ctx.IsRegistered(ZuGameSyncID{kConeParam, ZuGameSyncType_GameParameter}));
    ctx.Term();
  }
}

TEST_F(BehaviouralContext, ACurveChangeMovesTheConeSumAndAnAttenuationChangeReloadsAtTheNextFrame) {
  LoadAttenuations();
  SetGameParam(m_gameSyncs, kConeParam, 50.f, m_pObj);
  UseAttenuation(kAttWithCurves);
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  ASSERT_EQ(ZU_Success, PreInit(ctx));
  ASSERT_EQ(ZU_Success, ctx.Init());
  EXPECT_FLOAT_EQ(-6.f, ctx.m_posParams.m_fConeOutsideVolume);
  // No frame runs between this and the next check: the change reaches the context through its
  // registration. At 100 the curves give -10 and -2, and keeping only the last one would leave -2.
  SetGameParam(m_gameSyncs, kConeParam, 100.f, m_pObj);
  EXPECT_FLOAT_EQ(-12.f, ctx.m_posParams.m_fConeOutsideVolume) << "both curves moved: the sum, not the last one";

  // The notification drops the attenuation, its curves and their registrations at once, but loads
  // nothing. Until RefreshAutomationAndAttenation runs, the context has no attenuation and
  // parameter changes do not reach it.
  ctx.PositioningChangeNotification(0.f, ZuPositioningPropID_Attenuation);
  EXPECT_EQ(nullptr, ctx.GetAttenuation());
  EXPECT_FALSE(ctx.IsRegistered(ZuGameSyncID{kConeParam, ZuGameSyncType_GameParameter}));
  EXPECT_EQ(0u, ctx.m_attenuationRtpcCurves.Length());
  ctx.RefreshAutomationAndAttenation();
  ASSERT_NE(nullptr, ctx.GetAttenuation());
  // The parameter is still at 100, so the reloaded curves must start from its current value and
  // give -12 again, not the cone's -6.
  EXPECT_FLOAT_EQ(-12.f, ctx.m_posParams.m_fConeOutsideVolume);
  EXPECT_TRUE(ctx.IsRegistered(ZuGameSyncID{kConeParam, ZuGameSyncType_GameParameter}));
  ctx.Term();
  EXPECT_EQ(0u, ctx.NumRegistrations());
}

TEST_F(BehaviouralContext, PreInitRefusesAnInstanceUnderTheThresholdUnlessAllowedOrPlayedDirectly) {
  struct Case {
    const char* name;
    bool bDirect, bAllow;
    float fFade;
    ZURESULT eResult;
    bool bUnder;
  };
  // A fade ratio of 0 puts the instance under the threshold. PreInit refuses it with
  // ZU_PartialSuccess only when it is neither allowed nor played directly. The flag is reported as
  // true even where the instance is accepted.
  const Case cases[] = {
      {"audible", false, false, 1.f, ZU_Success, false},
      {"silent", false, false, 0.f, ZU_PartialSuccess, true},
      {"silent, allowed", false, true, 0.f, ZU_Success, true},
      {"silent, played directly", true, false, 0.f, ZU_Success, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuTest::BehavioralCtx ctx(m_pObj, m_sound, c.bDirect);
    // Set before PreInit, which takes the fade into account when it judges the volume.
    ctx.m_EffectiveParams.fFadeRatio = c.fFade;
    NotificationReason reason = NotificationReason_None;
    // Starts as the opposite of the expected value, so the check fails if PreInit leaves it
    // unwritten.
    bool bUnder = !c.bUnder;
    EXPECT_EQ(c.eResult, PreInit(ctx, c.bAllow, reason, bUnder));
    EXPECT_EQ(c.bUnder, bUnder);
    EXPECT_EQ(c.eResult == ZU_PartialSuccess ? NotificationReason_KilledVolumeUnderThreshold : NotificationReason_None,
              reason);
    EXPECT_EQ(c.bUnder, ctx.IsInitiallyUnderThreshold(nullptr));
    // Term also follows a refused PreInit: the context still holds its node and object from
    // construction.
    ctx.Term();
  }
}

TEST_F(BehaviouralContext, PlayedDirectlyPositionsAtTheCentreByDirectAssignmentAndIgnoresChanges) {
  // A pan of 40 on the top node would show in the context if it read its positioning from the
  // hierarchy; the fixed 0.5 below proves that it does not.
  SetProp(*m_top, ZuPropID_Positioning_Pan_X_2D, 40.f);
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, true);
  ASSERT_EQ(ZU_Success, PreInit(ctx));
  EXPECT_EQ(0.5f, ctx.m_BasePosParams.m_fPAN_X_2D);
  EXPECT_EQ(1.f, ctx.m_BasePosParams.m_fPAN_Y_2D);
  EXPECT_EQ(100.f, ctx.m_BasePosParams.m_fCenterPCT);
  EXPECT_EQ(ZU_DirectSpeakerAssignment, ctx.m_BasePosParams.ePannerType);
  ctx.UpdateTargetParam(ZuParamSourceInfo{}, ZuPropID_Volume, ZuPropID_Volume, -3.f, -3.f);
  ctx.PositioningChangeNotification(10.f, ZuPropID_Positioning_Pan_X_2D);
  EXPECT_EQ(0.f, ctx.m_EffectiveParams.fVolume);
  EXPECT_EQ(0.5f, ctx.m_BasePosParams.m_fPAN_X_2D);
  EXPECT_EQ(nullptr, ctx.GetControlBus());
  EXPECT_EQ(nullptr, ctx.GetOutputBusPtr());
  ctx.Term();
}

// Each property range of a change: a slot's sum, a positioning field, or nothing.
TEST_F(BehaviouralContext, UpdateTargetParamByPropertyRange) {
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  ZuParamSourceInfo src;
  src.type = ZuParamSourceInfo::Type_Node;
  src.nodeID = 200;
  // Value and delta are passed apart because the properties differ in which one they use. The
  // calls below give the two different numbers, so the result shows which was taken.
  auto Update = [&](ZuUInt32 in_prop, float in_value, float in_delta) {
    ctx.UpdateTargetParam(src, in_prop, in_prop, in_value, in_delta);
  };
  // Slots add the delta; a delta that is not finite is left out.
  for (ZuUInt32 prop = 0; prop <= ZuPropID_HDRActiveRange; ++prop) {
    // Properties without a slot give null. They are still updated, to run through those IDs, but
    // have no sum to check.
    ZuReal32* pSlot = ctx.m_EffectiveParams.PropSlot(prop);
    const ZuReal32 before = pSlot ? *pSlot : 0.f;
    // The slot must grow by the delta of 2 and ignore the value of 99. The two calls after it
    // carry NaN and infinity; adding either once would spoil the sum for good, since no later
    // delta could bring it back.
    Update(prop, 99.f, 2.f);
    Update(prop, kNaN, kNaN);
    Update(prop, kInf, kInf);
    if (pSlot) {
      EXPECT_EQ(before + 2.f, *pSlot) << prop;
    }
  }
  EXPECT_EQ(2.f, ctx.m_EffectiveParams.fVolume);
  EXPECT_EQ(2.f, ctx.m_EffectiveParams.fHDRActiveRange);
  // Pans take the delta, the others the value; EnableAttenuation also empties the rays.
  Update(ZuPropID_Positioning_Pan_X_2D, 50.f, 5.f);
  Update(ZuPropID_Positioning_Pan_Z_2D, 50.f, -5.f);
  Update(ZuPropID_Positioning_CenterPercent, 70.f, 1.f);
  Update(ZuPropID_Positioning_TypeBlend, 30.f, 1.f);
  EXPECT_EQ(5.f, ctx.m_BasePosParams.m_fPAN_X_2D);
  EXPECT_EQ(-5.f, ctx.m_BasePosParams.m_fPAN_Z_2D);
  EXPECT_EQ(70.f, ctx.m_BasePosParams.m_fCenterPCT);
  EXPECT_EQ(30.f, ctx.m_posParams.positioningTypeBlend);
  // One ray is put in by hand so that the emptying can be seen; the list would otherwise be empty
  // already.
  ASSERT_NE(nullptr, ctx.m_arVolumeData.AddLast());
  Update(ZuPropID_Positioning_EnableAttenuation, 1.f, 1.f);
  EXPECT_TRUE(ctx.m_posParams.settings.m_bEnableAttenuation);
  EXPECT_EQ(0u, ctx.m_arVolumeData.Length());
  // Outside the context's ranges nothing changes.
  const BaseGenParams base = ctx.m_BasePosParams;
  const ZuReal32 fVolume = ctx.m_EffectiveParams.fVolume;
  for (ZuUInt32 prop : {31u, 33u, 34u, 48u, 49u, 53u, 55u, 56u, 64u, 70u, 85u, 200u}) Update(prop, 1.f, 1.f);
  EXPECT_EQ(fVolume, ctx.m_EffectiveParams.fVolume);
  EXPECT_EQ(base.m_fPAN_X_2D, ctx.m_BasePosParams.m_fPAN_X_2D);
  EXPECT_EQ(base.ePannerType, ctx.m_BasePosParams.ePannerType);
  EXPECT_EQ(base.bHasListenerRelativeRouting, ctx.m_BasePosParams.bHasListenerRelativeRouting);
  ctx.Term();
}

TEST_F(BehaviouralContext, FiltersUnderTheMaximumBehaviourAreKeptApartByContributor) {
  // The behaviour is a global shared by the whole process, so the old value is kept and written
  // back after the checks.
  const ZuFilterBehavior::FilterBehavior saved = ZuFilterBehavior::g_behavior;
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Maximum;
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  // A mask of property bits: a property in it is stored per contributor, any other is summed in
  // its slot. Here it holds only the filters, which is why the volume change below still lands in
  // fVolume.
  ctx.m_EffectiveParams.nonAdditiveProps = ZuSoundParams::kFilterProps;
  ZuParamSourceInfo node;
  node.nodeID = 200;
  ZuParamSourceInfo rtpc;
  rtpc.type = ZuParamSourceInfo::Type_Rtpc;
  rtpc.sourceID = 5;  // the curve
  rtpc.nodeID = 300;
  // Node and bus flag are filled in on purpose: the checks below show that neither reaches the key
  // of a game-parameter contribution.
  rtpc.bNodeIsBus = true;
  // The node's 10 makes one entry. The curve's 15 makes a second, which its later 5 raises to 20,
  // and a delta of 0 adds no entry. That leaves two entries, while fLPF itself stays 0.
  ctx.UpdateTargetParam(node, ZuPropID_LPF, ZuPropID_LPF, 0.f, 10.f);
  ctx.UpdateTargetParam(rtpc, ZuPropID_LPF, ZuPropID_LPF, 0.f, 15.f);
  ctx.UpdateTargetParam(rtpc, ZuPropID_LPF, ZuPropID_LPF, 0.f, 5.f);  // the same curve again: its entry
  ctx.UpdateTargetParam(rtpc, ZuPropID_LPF, ZuPropID_LPF, 0.f, 0.f);  // no contribution
  ctx.UpdateTargetParam(node, ZuPropID_Volume, ZuPropID_Volume, 0.f, -3.f);
  EXPECT_EQ(0.f, ctx.m_EffectiveParams.fLPF);
  EXPECT_EQ(-3.f, ctx.m_EffectiveParams.fVolume) << "volumes still add";
  ASSERT_EQ(2u, ctx.m_EffectiveParams.nonAdditiveValues.Length());
  EXPECT_TRUE(ctx.m_EffectiveParams.bNonAdditiveDirty);
  // The loop does not rely on the order of the entries. This flag makes sure the curve's entry was
  // met at all, as the loop would also pass with only base entries.
  bool bFoundRtpc = false;
  for (const ZuParamUpdatesItem& item : ctx.m_EffectiveParams.nonAdditiveValues)
    if (item.key.srcType == ZuParamUpdateSrcType_Rtpc) {
      bFoundRtpc = true;
      EXPECT_EQ(20.f, item.value);
      EXPECT_EQ(0u, item.key.nodeID) << "a game parameter is keyed by its curve, without its node";
      EXPECT_EQ(5u, item.key.sourceID);
      EXPECT_FALSE(item.key.bIsBus);
    } else {
      EXPECT_EQ(ZuParamUpdateSrcType_Base, item.key.srcType);
      EXPECT_EQ(200u, item.key.nodeID);
      EXPECT_EQ(10.f, item.value);
    }
  EXPECT_TRUE(bFoundRtpc);
  ZuFilterBehavior::g_behavior = saved;
  ctx.Term();
}

// A bus's ducking and its own volume change reach the voice under their own keys: neither
// overwrites nor folds into the other.
TEST_F(BehaviouralContext, UnderTheMaximumBehaviourABusDuckAndItsOwnVolumeBothCount) {
  const ZuFilterBehavior::FilterBehavior saved = ZuFilterBehavior::g_behavior;
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Maximum;
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  ctx.m_EffectiveParams.nonAdditiveProps = 1ull << ZuPropID_Volume;
  ZuParamSourceInfo own;
  own.nodeID = 300;
  own.bNodeIsBus = true;
  // Copied from the bus's own source, so the two share the node ID 300 and differ only in type and
  // source ID. A key made of the node alone would fold -4 and -9 into one entry of -13.
  ZuParamSourceInfo duck = own;
  duck.type = ZuParamSourceInfo::Type_Other;
  duck.sourceID = 300;
  ctx.UpdateTargetParam(own, ZuPropID_Volume, ZuPropID_Volume, 0.f, -4.f);
  ctx.UpdateTargetParam(duck, ZuPropID_Volume, ZuPropID_Volume, 0.f, -9.f);
  ASSERT_EQ(2u, ctx.m_EffectiveParams.nonAdditiveValues.Length());
  for (const ZuParamUpdatesItem& item : ctx.m_EffectiveParams.nonAdditiveValues) {
    EXPECT_EQ(300u, item.key.nodeID);
    if (item.key.srcType == ZuParamUpdateSrcType_Other) {
      EXPECT_EQ(300u, item.key.sourceID);
      EXPECT_EQ(-9.f, item.value);
    } else {
      EXPECT_EQ(ZuParamUpdateSrcType_Base, item.key.srcType);
      EXPECT_EQ(0u, item.key.sourceID);
      EXPECT_EQ(-4.f, item.value);
    }
  }
  ZuFilterBehavior::g_behavior = saved;
  ctx.Term();
}

// Each positioning property reaching its field, values outside the field brought into it.
TEST_F(BehaviouralContext, PositioningNotificationsReachTheirFieldsInRange) {
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  // PreInit is not called here, so the automation is made by hand, in engine memory, as the
  // context expects to own it. It is freed further down through Free3DAutomationCopy.
  ctx.m_p3DAutomation = ::new (ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZu3DAutomationParams)))
      CZu3DAutomationParams();
  CZu3DAutomationParams& a = *ctx.m_p3DAutomation;
  // Takes the property first, to read like the table; the notification itself takes the value
  // first.
  auto N = [&](ZuUInt32 in_prop, float in_f) { ctx.PositioningChangeNotification(in_f, in_prop); };
  struct Case {
    const char* name;
    ZuUInt32 prop;
    float value;
    // A plain function pointer is enough, since the readers capture nothing.
    float (*read)(const ZuTest::BehavioralCtx&);
    float expected;
  };
  // The cases share one context and run in order, so some start from the one before: pan X keeps
  // its 30 when NaN is added. 3D pan Y and Z swap axes: Y moves the position's Z, and Z its Y.
  // Out-of-range values stop at the field's ends, so path mode 300 gives 3, where keeping its two
  // low bits would give 0. A transition of 1e20 gives 2147483520, the largest float below 2^31.
  // NaN gives 0 or false even after a true case, although NaN != 0 holds in C++. Looping accepts
  // -1 as true; routing does not.
  const Case cases[] = {
      {"pan X 2D adds", ZuPropID_Positioning_Pan_X_2D, 30.f, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fPAN_X_2D; }, 30.f},
      {"pan X 2D NaN adds nothing", ZuPropID_Positioning_Pan_X_2D, kNaN, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fPAN_X_2D; }, 30.f},
      {"pan Y 2D", ZuPropID_Positioning_Pan_Y_2D, -20.f, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fPAN_Y_2D; }, -20.f},
      {"pan Z 2D inf adds nothing", ZuPropID_Positioning_Pan_Z_2D, kInf, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fPAN_Z_2D; }, 0.f},
      {"pan X 3D moves X", ZuPropID_Positioning_Pan_X_3D, 4.f, [](const ZuTest::BehavioralCtx& c) { return c.m_p3DAutomation->m_Position.X; }, 4.f},
      {"pan Y 3D moves Z", ZuPropID_Positioning_Pan_Y_3D, 5.f, [](const ZuTest::BehavioralCtx& c) { return c.m_p3DAutomation->m_Position.Z; }, 5.f},
      {"pan Z 3D moves Y", ZuPropID_Positioning_Pan_Z_3D, 6.f, [](const ZuTest::BehavioralCtx& c) { return c.m_p3DAutomation->m_Position.Y; }, 6.f},
      {"centre", ZuPropID_Positioning_CenterPercent, 40.f, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fCenterPCT; }, 40.f},
      {"centre above 100", ZuPropID_Positioning_CenterPercent, 1e9f, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fCenterPCT; }, 100.f},
      {"centre NaN", ZuPropID_Positioning_CenterPercent, kNaN, [](const ZuTest::BehavioralCtx& c) { return c.m_BasePosParams.m_fCenterPCT; }, 0.f},
      {"blend", ZuPropID_Positioning_TypeBlend, 25.f, [](const ZuTest::BehavioralCtx& c) { return c.m_posParams.positioningTypeBlend; }, 25.f},
      {"blend -inf", ZuPropID_Positioning_TypeBlend, -kInf, [](const ZuTest::BehavioralCtx& c) { return c.m_posParams.positioningTypeBlend; }, 0.f},
      {"cone volume", ZuPropID_Positioning_Cone_Attenuation, -9.f, [](const ZuTest::BehavioralCtx& c) { return c.m_posParams.m_fConeOutsideVolume; }, -9.f},
      {"cone volume NaN", ZuPropID_Positioning_Cone_Attenuation, kNaN, [](const ZuTest::BehavioralCtx& c) { return c.m_posParams.m_fConeOutsideVolume; }, 0.f},
      {"cone LPF", ZuPropID_Positioning_Cone_LPF, 60.f, [](const ZuTest::BehavioralCtx& c) { return c.m_posParams.m_fConeLoPass; }, 60.f},
      {"cone HPF negative", ZuPropID_Positioning_Cone_HPF, -5.f, [](const ZuTest::BehavioralCtx& c) { return c.m_posParams.m_fConeHiPass; }, 0.f},
      {"panner type", ZuPositioningPropID_PanningType, 3.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.ePannerType; }, 3.f},
      {"panner type huge", ZuPositioningPropID_PanningType, 4e9f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.ePannerType; }, 7.f},
      {"panner type negative", ZuPositioningPropID_PanningType, -1.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.ePannerType; }, 0.f},
      {"panner type NaN", ZuPositioningPropID_PanningType, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.ePannerType; }, 0.f},
      {"transition", ZuPositioningPropID_Transition, 250.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_transitionTime; }, 250.f},
      {"transition huge", ZuPositioningPropID_Transition, 1e20f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_transitionTime; }, 2147483520.f},
      {"transition negative", ZuPositioningPropID_Transition, -5.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_transitionTime; }, 0.f},
      {"transition NaN", ZuPositioningPropID_Transition, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_transitionTime; }, 0.f},
      {"path mode", ZuPositioningPropID_PathMode, 2.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_ePathMode; }, 2.f},
      {"path mode huge", ZuPositioningPropID_PathMode, 300.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_ePathMode; }, 3.f},
      {"path mode NaN", ZuPositioningPropID_PathMode, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_ePathMode; }, 0.f},
      {"enable attenuation", ZuPropID_Positioning_EnableAttenuation, 1.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_posParams.settings.m_bEnableAttenuation; }, 1.f},
      {"enable attenuation NaN", ZuPropID_Positioning_EnableAttenuation, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_posParams.settings.m_bEnableAttenuation; }, 0.f},
      {"hold: a non-zero value sets it", ZuPositioningPropID_IsPositionDynamic, 1.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_posParams.settings.m_bHoldEmitterPosAndOrient; }, 1.f},
      {"hold NaN", ZuPositioningPropID_IsPositionDynamic, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_posParams.settings.m_bHoldEmitterPosAndOrient; }, 0.f},
      {"looping", ZuPositioningPropID_IsLooping, -1.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_bIsLooping; }, 1.f},
      {"looping NaN", ZuPositioningPropID_IsLooping, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_p3DAutomation->m_bIsLooping; }, 0.f},
      {"routing", ZuPositioningPropID_ListenerRelativeRouting, 1.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.bHasListenerRelativeRouting; }, 1.f},
      {"routing negative", ZuPositioningPropID_ListenerRelativeRouting, -1.f, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.bHasListenerRelativeRouting; }, 0.f},
      {"routing NaN", ZuPositioningPropID_ListenerRelativeRouting, kNaN, [](const ZuTest::BehavioralCtx& c) { return (float)c.m_BasePosParams.bHasListenerRelativeRouting; }, 0.f},
  };
  for (const Case& c : cases) {
    N(c.prop, c.value);
    EXPECT_EQ(c.expected, c.read(ctx)) << c.name;
  }
  (void)a;
  // Without automation, the automation's properties change nothing.
  CZuParameterNodeBase::Free3DAutomationCopy(ctx.m_p3DAutomation);
  ctx.m_p3DAutomation = nullptr;
  for (ZuUInt32 prop : {(ZuUInt32)ZuPropID_Positioning_Pan_X_3D, (ZuUInt32)ZuPositioningPropID_IsLooping,
                        (ZuUInt32)ZuPositioningPropID_Transition, (ZuUInt32)ZuPositioningPropID_PathMode})
    N(prop, 1.f);
  ctx.Term();
}

TEST_F(BehaviouralContext, ThreeDPansArePercentOfTheAttenuationRadius) {
  LoadAttenuations();
  UseAttenuation(kAttPlain);
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  EXPECT_EQ(7.f, ctx.Scale3DUserDefRTPCValue(7.f)) << "before PreInit there is none";
  ASSERT_EQ(ZU_Success, PreInit(ctx));
  EXPECT_FLOAT_EQ(-20.f, ctx.Scale3DUserDefRTPCValue(-10.f)) << "-10 % of 200";
  // Drops the held attenuation, but the ID on the top node stays. Scaling then looks it up for the
  // one call: 50 % of 200 is 100, and not the unscaled 50.
  ctx.PositioningChangeNotification(0.f, ZuPositioningPropID_Attenuation);
  ASSERT_EQ(nullptr, ctx.GetAttenuation());
  EXPECT_FLOAT_EQ(100.f, ctx.Scale3DUserDefRTPCValue(50.f)) << "let go: looked up by its ID";
  // The property is changed before the notification, so the refresh that follows looks for the new
  // ID, finds nothing and leaves the context without an attenuation.
  UseAttenuation(999);  // not loaded
  ctx.PositioningChangeNotification(0.f, ZuPositioningPropID_Attenuation);
  ctx.RefreshAutomationAndAttenation();
  EXPECT_EQ(nullptr, ctx.GetAttenuation());
  EXPECT_EQ(7.f, ctx.Scale3DUserDefRTPCValue(7.f)) << "no attenuation: unchanged";
  ctx.Term();
}

// A held emitter without listeners: no rays, and the priority still follows the (far) distance.
TEST_F(BehaviouralContext, RaysFollowTheContextsPositioningAndFeedItsPriority) {
  LoadAttenuations();
  UseAttenuation(kAttPlain);
  CZuEmitter* pEmitter = m_pObj->CreateComponent<CZuEmitter>();
  ASSERT_NE(nullptr, pEmitter);
  ZuChannelEmitter pos{};
  // Front and top are set to perpendicular unit vectors; zero initialisation alone would leave the
  // emitter with no orientation.
  pos.position.orientationFront = ZuVector{0.f, 0.f, 1.f};
  pos.position.orientationTop = ZuVector{0.f, 1.f, 0.f};
  pos.uInputChannels = 1;
  pEmitter->SetPosition(&pos, 1, ZU::SoundEngine::MultiPositionType_SingleSource);
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  ASSERT_EQ(ZU_Success, PreInit(ctx));
  // Makes the context hold the emitter's position, so the first computation of pairs must freeze
  // it.
  ctx.PositioningChangeNotification(1.f, ZuPositioningPropID_IsPositionDynamic);
  EXPECT_EQ(0u, ctx.ComputeEmitterListenerPairs());
  EXPECT_TRUE(ctx.m_bGameObjPositionCached) << "the held position was frozen";
  // No listener means no pair, yet the priority is still fed once, with the far distance of 1e10.
  EXPECT_EQ(1, ctx.m_iPriorityUpdates);
  EXPECT_EQ(1e10f, ctx.m_fPriorityDistance);
  // Without attenuation the priority is left alone.
  ctx.PositioningChangeNotification(0.f, ZuPositioningPropID_Attenuation);
  // With the ID at 0 there is nothing to look up, so the update count must stay at 1.
  UseAttenuation(0);
  ctx.ComputeEmitterListenerPairs();
  EXPECT_EQ(1, ctx.m_iPriorityUpdates);
  // One loaded after the context took its positioning: looked up by its ID for the frame, not held.
  constexpr ZuUniqueID kLate = 403;
  UseAttenuation(kLate);
  ctx.PositioningChangeNotification(0.f, ZuPositioningPropID_Attenuation);
  // The ID is set but nothing is loaded under it yet, so the lookup fails and the priority is
  // again left alone.
  ctx.ComputeEmitterListenerPairs();
  EXPECT_EQ(nullptr, ctx.GetAttenuation()) << "not loaded yet";
  EXPECT_EQ(1, ctx.m_iPriorityUpdates);
  HircAttenuation late;
  late.id = kLate;
  HircCurve dry;
  dry.points = {P(0, 0), P(100.f, -20.f)};
  late.curves.push_back(dry);
  late.curveToUse[AttenuationCurveID_VolumeDry] = 0;
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Attenuation, WriteAttenuationBody(late)));
  // The test takes a reference of its own to read the count, and gives it back after the
  // comparison. The count must be the same before and after the computation, since the context
  // only borrows the attenuation for that call.
  CZuAttenuation* pLate = g_pIndex->GetPtrAndAddRef<CZuAttenuation>(kLate);
  ASSERT_NE(nullptr, pLate);
  const ZuInt32 iRefs = pLate->GetRefCount();
  // No notification was sent after loading: this computation finds the attenuation by itself, so
  // the count goes from 1 to 2 while the context still holds none.
  ctx.ComputeEmitterListenerPairs();
  EXPECT_EQ(2, ctx.m_iPriorityUpdates);
  EXPECT_EQ(nullptr, ctx.GetAttenuation());
  EXPECT_EQ(iRefs, pLate->GetRefCount()) << "the looked-up reference is given back";
  pLate->Release();
  EXPECT_EQ(ZU::SoundEngine::MultiPositionType_SingleSource, ctx.MultiPositionType());
  ctx.Term();
  CZuConnectedListeners::TermDefault();
  CZuRegistryMgr::s_activeEmitters.Term();  // an emitter referenced twice became active there
}

TEST_F(BehaviouralContext, GetControlBusIsTheOwnBusOverrideElseTheNearestAncestors) {
  CZuBus* pMixerBus = Keep(CZuBus::Create(11));
  CZuBus* pOwnBus = Keep(CZuBus::Create(12));
  ASSERT_TRUE(pMixerBus && pOwnBus);
  ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
  EXPECT_EQ(nullptr, ctx.GetControlBus()) << "no bus anywhere";
  // The context is not told of the bus. The next call must find it by walking up from the sound,
  // so the answer is not one kept from the first call.
  m_mixer->m_pBusOutputNode = pMixerBus;
  EXPECT_EQ(pMixerBus, ctx.GetControlBus());
  m_sound->m_pBusOutputNode = pOwnBus;
  EXPECT_EQ(pOwnBus, ctx.GetControlBus()) << "the sound's own output bus overrides";
  ctx.Term();
  EXPECT_EQ(nullptr, ctx.GetControlBus()) << "the node is gone after Term";
}

TEST_F(BehaviouralContext, AuxSendsComeFromTheEffectiveParameters) {
  ZuTest::BehavioralCtx probe(m_pObj, m_sound, false);
  // The double overrides the sends; the real ones are the base's.
  CZuBehavioralCtx& ctx = probe;
  EXPECT_FALSE(ctx.CZuBehavioralCtx::IsAuxRoutable());
  // Only slot 2 is filled, with its matching volume and LPF. The other slots keep the ID 0 and
  // must be skipped, which is why exactly one send comes out.
  ctx.m_EffectiveParams.aAuxSend[2] = 77;
  ctx.m_EffectiveParams.fUserAuxSendVolume2 = -6.f;
  ctx.m_EffectiveParams.fUserAuxSendLPF2 = 15.f;
  EXPECT_TRUE(ctx.CZuBehavioralCtx::IsAuxRoutable());
  ZuAuxSendsArray sends;
  ctx.CZuBehavioralCtx::GetAuxSendsValues(sends);
  ASSERT_EQ(1u, sends.Length());
  EXPECT_EQ(77u, sends[0].auxBusID);
  EXPECT_EQ(5u, sends[0].listenerID) << "without listener-relative routing the object sends to itself";
  EXPECT_FLOAT_EQ(ZuMath::dBToLin(-6.f), sends[0].fControlValue);
  EXPECT_EQ(15.f, sends[0].fLPFValue);
  sends.Term();
  // With the user send gone, the game-defined flag alone must be enough to make the context
  // routable.
  ctx.m_EffectiveParams.aAuxSend[2] = 0;
  ctx.m_EffectiveParams.bGameDefinedAuxEnabled = true;
  EXPECT_TRUE(ctx.CZuBehavioralCtx::IsAuxRoutable());
  probe.Term();
  CZuConnectedListeners::TermDefault();  // made on first use
}

// Set up whole (attenuation curves, an automation copy, a registered target) and destroyed with
// or without Term: either way everything is given back once.
TEST_F(BehaviouralContext, ASetUpContextLetsGoOfAllItHoldsWithOrWithoutTerm) {
  // A failed ASSERT inside a helper only returns from that helper; this wrapper makes it stop the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(UseCurvesAndAutomation());
  const ZuInt32 iNodeRefs = m_sound->GetRefCount();
  const ZuUInt32 uObjRefs = m_pObj->RefCount();
  for (bool bTerm : {true, false}) {
    {
      ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
      ASSERT_EQ(ZU_Success, PreInit(ctx));
      ASSERT_EQ(ZU_Success, ctx.Init());
      // These checks make sure the context really holds an automation copy, the curves and a
      // registration; otherwise the counts after the scope would match without proving anything
      // was given back.
      ASSERT_NE(nullptr, ctx.m_p3DAutomation);
      ASSERT_EQ(3u, ctx.m_attenuationRtpcCurves.Length());
      ASSERT_EQ(m_sound, ctx.RootNode());
      if (bTerm) ctx.Term();
    }
    EXPECT_EQ(iNodeRefs, m_sound->GetRefCount()) << bTerm;
    EXPECT_EQ(uObjRefs, m_pObj->RefCount()) << bTerm;
    // A context left in the table of roots would be a target that no longer exists, still reached
    // by later parameter changes.
    EXPECT_EQ(0u, CZuParamTarget::NumRoots()) << bTerm;
  }
  CZuParamTarget::TermTargets();
  // The context frees only its own copy; the automation made by UseCurvesAndAutomation belongs to
  // the top node.
  m_top->Free3DAutomation();
}

TEST_F(BehaviouralContext, SetUpWithAllocationsFailingFailsCleanlyAndLeaksNothing) {
  ASSERT_NO_FATAL_FAILURE(UseCurvesAndAutomation());
  const ZuInt32 iNodeRefs = m_sound->GetRefCount();
  // One whole set-up and tear-down, true only if nothing was missing. It checks the counts itself
  // at the end, so each run must leave things as it found them, whichever allocation failed.
  auto body = [&]() {
    bool bOk = false;
    {
      ZuTest::BehavioralCtx ctx(m_pObj, m_sound, false);
      // The result is ignored on purpose: Init and Term must cope with a context whose PreInit
      // failed part way.
      PreInit(ctx);
      const ZURESULT r = ctx.Init();
      EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << r;
      // ZU_Success from Init does not prove the set-up is whole, because PreInit may have failed
      // before it. The automation copy, all three curves and the registration are therefore
      // checked too.
      bOk = r == ZU_Success && ctx.m_p3DAutomation && ctx.m_attenuationRtpcCurves.Length() == 3 &&
            ctx.RootNode() == m_sound;
      if (bOk) {
        // Only a whole set-up has the curves' sum, -5 + -1 = -6 at the parameter value 50.
        EXPECT_FLOAT_EQ(-6.f, ctx.m_posParams.m_fConeOutsideVolume);
      }
      ctx.Term();
      EXPECT_EQ(nullptr, ctx.RootNode());
    }
    EXPECT_EQ(iNodeRefs, m_sound->GetRefCount());
    EXPECT_EQ(0u, CZuParamTarget::NumRoots());
    // The table of roots may keep its buckets after a failed insertion.
    CZuParamTarget::TermTargets();
    return bOk;
  };
  // The game syncs' entries stay once made: made before the sweep counts the live blocks.
  ASSERT_TRUE(body());
  const long failing = SweepAllocationFailures(body);
  // Zero would mean that no allocation was made to fail, and the sweep would have tested nothing.
  EXPECT_GT(failing, 0);
  m_top->Free3DAutomation();
}

}  // namespace
