/*
 * Checks how positioning settings, game parameter curves, attenuation data and 3D automation
 * resolve through a three-level node tree. The fixture links a sound to a mixer and the mixer to a
 * top node, and publishes its own game sync manager through a global so that curves on the nodes
 * can read parameter values. Tests set values on one level, usually the mixer, and then query the
 * sound to see which level answered. Nodes that record their notifications show which setters
 * report a change, and allocation failures are forced to test the setters' results.
 */
#include <gtest/gtest.h>

#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZuAudioParamsTestNodes.h"
#include "ZuNodeTestFixture.h"

using namespace ZuTest;

namespace {

constexpr ZuUniqueID kAttID = 401;

class NotifyNode : public TestNode {
 public:
  // Storage is sized for NotifyNode rather than its base, since m_notes needs room too, and the
  // object is then constructed in place. A failed allocation returns null before any constructor
  // runs.
  static NotifyNode* Create(ZuUniqueID in_id) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(NotifyNode));
    return p ? ::new (p) NotifyNode(in_id) : nullptr;
  }
  // Records the call without forwarding it to the base, so m_notes holds the notifications this
  // node received, in order, with the property first and the value second.
  void PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp, CZuRegisteredObj*) override {
    m_notes.push_back({in_eProp, in_fValue});
  }
  std::vector<std::pair<ZuRtpcPropID, ZuReal32>> m_notes;

 private:
  // Private, so outside code has to go through Create and its memory manager allocation.
  explicit NotifyNode(ZuUniqueID in_id) : TestNode(in_id, false) {}
};

ZuRTPCGraphPoint P(float x, float y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

// sound -> actor-mixer overriding positioning -> top.
class Positioning : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // The global points at a fixture member, so it is valid only while this fixture lives;
    // TearDown clears it.
    g_pGameSyncMgr = &m_gameSyncs;
    m_sound = Keep(NotifyNode::Create(100));
    m_mixer = Keep(NotifyNode::Create(200));
    m_top = Keep(NotifyNode::Create(300));
    m_sound->Parent(m_mixer);
    m_mixer->Parent(m_top);
    // Makes the upward search for positioning stop at the mixer. Without it the top node would
    // supply the settings.
    m_mixer->SetPositioningInfoOverrideParent(true);
  }
  void TearDown() override {
    // The links are undone while all three nodes are still set up, and the base teardown runs
    // last.
    m_sound->Parent(nullptr);
    m_mixer->Parent(nullptr);
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    NodeTest::TearDown();
  }
  // Loads an attenuation under kAttID with a cone, a low-pass curve ending at 55 and, if in_bDry
  // is set, a dry volume curve ending at -24. Both curves end at in_fMaxDist. The ASSERT inside
  // leaves only this helper on failure, so the calling test still runs on.
  void LoadAttenuation(bool in_bDry, float in_fMaxDist = 100.f) {
    HircAttenuation att;
    att.id = kAttID;
    att.bCone = true;
    att.cone[0] = 90.f;
    att.cone[1] = 180.f;
    att.cone[2] = -6.f;
    att.cone[3] = 20.f;
    att.cone[4] = 30.f;
    HircCurve other;
    other.points = {P(0, 0), P(in_fMaxDist, 55.f)};
    att.curves.push_back(other);
    // curveToUse holds an index into att.curves, so the order of the push_back calls matters:
    // low-pass is 0 and dry is 1.
    att.curveToUse[AttenuationCurveID_LowPassFilter] = 0;
    if (in_bDry) {
      HircCurve dry;
      dry.points = {P(0, 0), P(in_fMaxDist, -24.f)};
      att.curves.push_back(dry);
      att.curveToUse[AttenuationCurveID_VolumeDry] = 1;
    }
    ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Attenuation, WriteAttenuationBody(att)));
  }

  CZuGameSyncMgr m_gameSyncs;
  NotifyNode* m_sound = nullptr;
  NotifyNode* m_mixer = nullptr;
  NotifyNode* m_top = nullptr;
  ZuRTPCKey m_key;
};

TEST_F(Positioning, ANonOverridingSoundTakesTheMixersSettings) {
  // A decoy: 99 must not show up below, because the sound does not override positioning and the
  // mixer's 20 wins.
  SetProp(*m_sound, ZuPropID_Positioning_Pan_X_2D, 99.f);
  SetProp(*m_mixer, ZuPropID_Positioning_Pan_X_2D, 20.f);
  SetProp(*m_mixer, ZuPropID_Positioning_TypeBlend, 50.f);
  SetProp(*m_mixer, ZuPropID_Positioning_CenterPercent, 40.f);
  // The slot is written through iValue because it carries an ID, not a float.
  m_mixer->m_props.AddZuProp(ZuPropID_AttenuationID)->iValue = (ZuInt32)kAttID;
  m_mixer->m_posSettings.m_e3DPositionType = ZU_3DPositionType_EmitterWithAutomation;
  m_mixer->m_posSettings.m_bEnableAttenuation = true;
  m_mixer->m_posSettings.m_bHoldEmitterPosAndOrient = true;
  m_mixer->m_ePannerType = ZU_SteeringPanner;
  m_top->m_ePannerType = ZU_BalanceFadeHeight;
  LoadAttenuation(true);

  EXPECT_EQ(m_mixer, m_sound->GetPositioningNode());
  BaseGenParams base;
  ZuPositioningParams params;
  m_sound->GetPositioningParams(m_key, base, params);
  EXPECT_EQ(20.f, base.m_fPAN_X_2D);
  EXPECT_EQ(40.f, base.m_fCenterPCT);
  EXPECT_EQ(ZU_SteeringPanner, base.ePannerType);
  EXPECT_EQ(50.f, params.positioningTypeBlend);
  EXPECT_EQ(kAttID, params.m_uAttenuationID);
  EXPECT_TRUE(params.settings.m_bEnableAttenuation);

  ZuPositioningInfo info;
  ASSERT_EQ(ZU_Success, m_sound->GetStatic3DParams(info));
  EXPECT_EQ((ZuUInt32)ZU_SteeringPanner, info.pannerType);
  EXPECT_EQ((ZuUInt32)ZU_3DPositionType_EmitterWithAutomation, info.e3dPositioningType);
  EXPECT_TRUE(info.bHoldEmitterPosAndOrient && info.bEnableAttenuation && info.bUseConeAttenuation);
  // The centre stays a percentage in the base parameters (40) but becomes a fraction here: 40 /
  // 100 = 0.4.
  EXPECT_FLOAT_EQ(0.4f, info.fCenterPct);
  EXPECT_FLOAT_EQ(100.f, info.fMaxDistance);
  EXPECT_FLOAT_EQ(-24.f, info.fVolDryAtMaxDist);
  EXPECT_FLOAT_EQ(55.f, info.LPFValueAtMaxDist);
  EXPECT_FLOAT_EQ(-6.f, info.fConeMaxAttenuation);
  EXPECT_FLOAT_EQ(0.f, info.HPFValueAtMaxDist) << "no curve for it";

  // Without its override the top decides, and an unloaded attenuation gives no data.
  m_mixer->SetPositioningInfoOverrideParent(false);
  // info still holds the first result, so the checks for false and 0 also prove that the call
  // overwrites old values.
  ASSERT_EQ(ZU_Success, m_sound->GetStatic3DParams(info));
  EXPECT_EQ((ZuUInt32)ZU_BalanceFadeHeight, info.pannerType);
  EXPECT_FALSE(info.bUseConeAttenuation);
  EXPECT_EQ(0.f, info.fMaxDistance);
}

TEST_F(Positioning, CurvesReplaceTheCentreAddToPansAndDriveBlendAndAttenuation) {
  SetProp(*m_mixer, ZuPropID_Positioning_CenterPercent, 40.f);
  SetProp(*m_mixer, ZuPropID_Positioning_Pan_Y_2D, 20.f);
  SetProp(*m_mixer, ZuPropID_Positioning_TypeBlend, 50.f);
  // These curves run linearly over parameter values 0 to 100. At 30 the centre curve gives 30,
  // which replaces the property's 40.
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 1, ZuPropID_Positioning_CenterPercent, 7, 0.f, 100.f));
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 2, ZuPropID_Positioning_Pan_Y_2D, 7, 0.f, 10.f));
  // Despite its Maximum accumulation this curve is added like the other one: 20 from the property
  // + 3 + 3 = 26.
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 3, ZuPropID_Positioning_Pan_Y_2D, 7, 0.f, 10.f, ZuRtpcAccum_Maximum));
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 4, ZuPropID_Positioning_TypeBlend, 7, 0.f, 100.f));
  // A float curve drives a switch. At 30 it gives -1 + 2 * 0.3 = -0.4, which reads as off; at 80
  // it gives 0.6, which reads as on.
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 5, ZuPropID_Positioning_EnableAttenuation, 7, -1.f, 1.f));
  SetGameParam(m_gameSyncs, 7, 30.f);
  BaseGenParams base;
  ZuPositioningParams params;
  m_sound->GetPositioningParams(m_key, base, params);
  EXPECT_FLOAT_EQ(30.f, base.m_fCenterPCT) << "the curve alone";
  EXPECT_FLOAT_EQ(26.f, base.m_fPAN_Y_2D) << "plain sum of both curves on the property";
  EXPECT_FLOAT_EQ(30.f, params.positioningTypeBlend);
  EXPECT_FALSE(params.settings.m_bEnableAttenuation) << "-0.4";
  SetGameParam(m_gameSyncs, 7, 80.f);
  m_sound->GetPositioningParams(m_key, base, params);
  EXPECT_TRUE(params.settings.m_bEnableAttenuation);
}

TEST_F(Positioning, ThreeDPansSwapYAndZAndScaleByTheRadius) {
  // Distinct non-zero values make an untouched vector distinguishable from one that was written.
  ZuVector v{1.f, 2.f, 3.f};
  m_mixer->Get3DPanning(m_key, v);
  EXPECT_EQ(1.f, v.X) << "no 3D pan curve: unchanged";
  EXPECT_EQ(2.f, v.Y);

  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 1, ZuPropID_Positioning_Pan_Y_3D, 7, 0.f, 100.f));
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_mixer, 2, ZuPropID_Positioning_Pan_Z_3D, 7, 0.f, -100.f));
  SetGameParam(m_gameSyncs, 7, 50.f);
  m_mixer->Get3DPanning(m_key, v);
  // Once any 3D pan curve exists the whole vector is written: X has no curve and drops from 1 to
  // 0.
  EXPECT_FLOAT_EQ(0.f, v.X);
  EXPECT_FLOAT_EQ(50.f, v.Z) << "parameter 39";
  EXPECT_FLOAT_EQ(-50.f, v.Y) << "parameter 40";

  m_mixer->m_props.AddZuProp(ZuPropID_AttenuationID)->iValue = (ZuInt32)kAttID;
  ZuReal32 radius = -1.f;
  EXPECT_FALSE(m_mixer->GetMaxRadius(radius)) << "not loaded";
  LoadAttenuation(true, 200.f);
  ASSERT_TRUE(m_sound->GetMaxRadius(radius)) << "through the positioning node";
  EXPECT_FLOAT_EQ(200.f, radius);
  // The same curve value of 50 now counts as a percentage of the loaded radius: 0.5 * 200 = 100.
  // Before the load it was passed through unscaled.
  m_mixer->Get3DPanning(m_key, v);
  EXPECT_FLOAT_EQ(100.f, v.Z) << "50 % of the radius";

  CZu3DAutomationParams* p3D = nullptr;
  // Setting a property gives the mixer automation parameters, which the sound then obtains through
  // its positioning node.
  ASSERT_EQ(ZU_Success, m_mixer->PosSetIsLooping(true));
  m_sound->Get3DAutomationParams(p3D);
  ASSERT_NE(nullptr, p3D);
  BaseGenParams base;
  m_sound->UpdateBaseParams(m_key, base, p3D);
  EXPECT_FLOAT_EQ(100.f, p3D->m_Position.Z);
  // The caller owns what Get3DAutomationParams handed out and has to free it.
  CZuParameterNodeBase::Free3DAutomationCopy(p3D);
}

TEST_F(Positioning, AnAttenuationWithoutDryCurveGivesNoRadius) {
  m_mixer->m_props.AddZuProp(ZuPropID_AttenuationID)->iValue = (ZuInt32)kAttID;
  LoadAttenuation(false);
  // Starts at -1 to show that a failed query still writes 0 to the output. The low-pass curve
  // alone does not supply a radius.
  ZuReal32 radius = -1.f;
  EXPECT_FALSE(m_sound->GetMaxRadius(radius));
  EXPECT_EQ(0.f, radius);
}

TEST_F(Positioning, AutomationCopiesOwnTheirPathAndSettersReportFailure) {
  const ZuPathVertex v1[2] = {{{1, 2, 3}, 100}, {{4, 5, 6}, 200}};
  const ZuPathListItemOffset items[1] = {{0, 2}};
  ASSERT_EQ(ZU_Success, m_sound->PosSetPath(v1, 2, items, 1));
  EXPECT_TRUE(m_sound->IsOverridden(CZuParameterNodeBase::kOverridePositioning)) << "automation overrides";
  EXPECT_EQ(m_sound, m_sound->GetPositioningNode());
  // The clone is taken before the path is replaced, so shared arrays would show up as one vertex
  // instead of two.
  CZu3DAutomationParams* copy = m_sound->Get3DCloneForObject();
  ASSERT_NE(nullptr, copy);
  const ZuPathVertex v2[1] = {{{7, 8, 9}, 300}};
  const ZuPathListItemOffset oneVertex[1] = {{0, 1}};
  ASSERT_EQ(ZU_Success, m_sound->PosSetPath(v2, 1, oneVertex, 1));  // the node's arrays are replaced
  ASSERT_EQ(2u, copy->NumVertices());
  EXPECT_EQ(4.f, copy->Vertex(1).Vertex.X) << "the playing copy keeps its own path";
  CZuParameterNodeBase::Free3DAutomationCopy(copy);

  EXPECT_EQ(ZU_Success, m_sound->PosSetPathRange(0, 1.f, 2.f, 3.f));
  EXPECT_EQ(3.f, m_sound->AutomationParams()->Item(0).fRangeZ);
  EXPECT_EQ(ZU_Success, m_sound->PosSetPathRange(5, 1.f, 2.f, 3.f)) << "past the items: nothing";

  // Clears the existing automation so that the sweep's first pass has to allocate it anew; the
  // lambda does the same after each attempt.
  m_sound->Free3DAutomation();
  EXPECT_EQ(nullptr, m_sound->AutomationParams());
  SweepAllocationFailures([&] {
    const ZURESULT r = m_sound->PosSetPath(v1, 2, items, 1);
    EXPECT_TRUE(r == ZU_Success || r == ZU_Fail || r == ZU_InsufficientMemory) << r;
    m_sound->Free3DAutomation();
    return r == ZU_Success;
  });
  MemHooks::FailFrom(1);
  // The top node has no automation yet, so these setters must allocate it first and fail when they
  // cannot.
  EXPECT_EQ(ZU_Fail, m_top->PosSetPath(v1, 2, items, 1)) << "no parameters, no success";
  EXPECT_EQ(ZU_Fail, m_top->PosSetPathMode(ZuPathMode_StepRandom));
  CZu3DAutomationParams* none = nullptr;
  // Reset before the query, so that a null result comes from the missing automation and not from a
  // forced failure.
  MemHooks::FailFrom(0);
  m_top->Get3DAutomationParams(none);
  EXPECT_EQ(nullptr, none) << "no automation on the top";
}

TEST_F(Positioning, SettersNotifyOnlyFromAnOverridingNode) {
  m_sound->PosSetHoldEmitterPosAndOrient(true);
  EXPECT_TRUE(m_sound->m_notes.empty()) << "the sound does not override positioning";
  // The value is stored even though nobody is notified.
  EXPECT_TRUE(m_sound->m_posSettings.m_bHoldEmitterPosAndOrient);
  m_mixer->PosSetHoldEmitterPosAndOrient(true);
  ASSERT_EQ(1u, m_mixer->m_notes.size());
  EXPECT_EQ((ZuRtpcPropID)ZuPositioningPropID_IsPositionDynamic, m_mixer->m_notes[0].first);
  ASSERT_EQ(ZU_Success, m_mixer->PosSetTransition(250));
  ASSERT_EQ(ZU_Success, m_mixer->PosSetTransition(250));
  ASSERT_EQ(2u, m_mixer->m_notes.size()) << "an unchanged transition tells nobody";
  EXPECT_EQ((ZuRtpcPropID)ZuPositioningPropID_Transition, m_mixer->m_notes[1].first);
  EXPECT_EQ(250.f, m_mixer->m_notes[1].second);
  ASSERT_EQ(ZU_Success, m_mixer->PosSetPathMode(ZuPathMode_ContinuousRandom));
  EXPECT_EQ((ZuRtpcPropID)ZuPositioningPropID_PathMode, m_mixer->m_notes.back().first);
  EXPECT_EQ(ZuPathMode_ContinuousRandom, m_mixer->AutomationParams()->m_ePathMode);
  m_mixer->PosSetPanningType(ZU_SteeringPanner);  // inactive: stored only
  // The count stays at 3, one each for hold, transition and path mode, so the panner change added
  // no note.
  EXPECT_EQ(3u, m_mixer->m_notes.size());
  EXPECT_EQ(ZU_SteeringPanner, m_mixer->m_ePannerType);
}

}  // namespace
