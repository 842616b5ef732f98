// The bus graph over the provisional primary device and a registry: instance chains along a voice's
// routing, listener-relative fan-out, the device's mix as the only top-level instance, rebuilds and
// re-evaluations with live voices, idle removal, and allocation failures while connecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAuxBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuNotifParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuAudiolib/ZuRegistryTestFixture.h"
#include "support/ZuTestBehavioralCtx.h"
#include "support/ZuTestPipelineHost.h"
#include "support/ZuTestSeamCalls.h"

namespace {

using ZuTest::MemHooks;

const ZuGameObjectID kEmitter = 10;
const ZuGameObjectID kListenerA = 100;
const ZuGameObjectID kListenerB = 101;
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);

struct Voice {
  ZuTest::BehavioralCtx ctx;
  CZuVPLSrcCbxNode node;
};

class BusGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_host.Start(512));
    m_live = MemHooks::LiveCount();
    CZuSpeakerPan::Init();
    g_PDSettings = ZuPlatformInitSettings();
    g_PDSettings.uNumRefillsInVoice = 4;
    g_PDSettings.threadOutputMgr = {0, 131072, 0, 0};
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    CZuOutputMgr::ResetStandIn();
    ASSERT_EQ(ZU_Success, CZuOutputMgr::Init());
    m_env.Start();
    for (ZuGameObjectID id : {kEmitter, kListenerA, kListenerB}) ASSERT_EQ(ZU_Success, m_env.registry.RegisterObject(id));
    SetListeners({kListenerA});
    m_pTop = CZuBus::Create(1);
    m_pChild = CZuBus::Create(2);
    m_pOther = CZuBus::Create(3);
    ASSERT_TRUE(m_pTop && m_pChild && m_pOther);
    m_pTop->ChannelConfig(kStereo);
    ASSERT_EQ(ZU_Success, m_pTop->AddChildInternal(m_pChild));
    m_pOther->ChannelConfig(kStereo);
    // Setting the buses up asked for a rebuild of a graph that has nothing yet.
    CZuLEngine::m_eGraphState = CZuLEngine::eGraphClean;
  }
  void TearDown() override {
    for (auto& v : m_voices) v->node.RemoveAllOutputBusses();
    CZuLEngine::m_Sources.Term();
    CZuLEngine::DestroyAllVPLMixBusses();
    CZuLEngine::m_arrayVPLs.Term();
    CZuLEngine::m_vplAdjacencyMatrix.Term();
    CZuLEngine::m_bVPLsDirty = false;
    CZuLEngine::m_eGraphState = CZuLEngine::eGraphClean;
    m_voices.clear();
    if (m_pTop && m_pChild) m_pTop->RemoveChild(m_pChild);
    for (CZuBus* p : {m_pChild, m_pOther, m_pTop})
      if (p) p->Release();
    m_env.Stop();
    CZuOutputMgr::Term();
    CZuEffectsMgr::Term();
    CZuSpeakerPan::Term();
    EXPECT_TRUE(m_host.Stop()) << "blocks left behind";
  }

  void SetListeners(std::initializer_list<ZuGameObjectID> in_ids) {
    ZuListenerSet set;
    for (ZuGameObjectID id : in_ids) set.Set(id);
    m_env.registry.UpdateListeners(kEmitter, set, ZuListenerOp_Set);
    set.Term();
  }
  // A voice of the emitter into in_pBus, listed in the lower engine's sources.
  CZuVPLSrcCbxNode* AddVoice(CZuBus* in_pBus, bool in_bListenerRelative = false, bool in_bConnect = true) {
    m_voices.emplace_back(new Voice);
    Voice& v = *m_voices.back();
    v.ctx.m_pOutputBus = in_pBus;
    v.ctx.m_BasePosParams.bHasListenerRelativeRouting = in_bListenerRelative;
    v.node.m_pContext = &v.ctx;
    v.node.m_gameObjectID = kEmitter;
    EXPECT_NE(nullptr, CZuLEngine::m_Sources.AddLast(&v.node));
    if (in_bConnect) CZuLEngine::ConnectSourceToGraph(&v.node);
    return &v.node;
  }
  // A stereo aux bus under the top bus, found by its ID; null after a failure.
  CZuAuxBus* AddAuxBus(ZuUniqueID in_id) {
    CZuAuxBus* pAux = CZuAuxBus::Create(in_id);
    if (!pAux) return nullptr;
    const bool bInit = pAux->Init() == ZU_Success;
    pAux->ChannelConfig(kStereo);
    if (!bInit || m_pTop->AddChildInternal(pAux) != ZU_Success ||
        m_env.index.SetIDToPtr(CZuIndexable::Busses, pAux) != ZU_Success)
      ADD_FAILURE() << "aux bus " << in_id;
    return pAux;
  }
  // A voice into the child bus whose context sends to aux buses; its context.
  ZuTest::BehavioralCtx& AddSendingVoice(CZuVPLSrcCbxNode*& out_pVoice) {
    out_pVoice = AddVoice(m_pChild);
    ZuTest::BehavioralCtx& ctx = m_voices.back()->ctx;
    ctx.m_bAuxRoutable = true;
    return ctx;
  }
  static ZuVPL* Find(CZuBus* in_pBus, ZuGameObjectID in_obj) {
    return CZuLEngine::FindExistingVPLMixBus(ZU::CZuBusCtx(in_pBus, in_obj));
  }
  static ZuDevice* Primary() { return CZuOutputMgr::GetPrimaryDevice(); }
  static std::vector<ZuVPL*> Outputs(const CZuVPL3dMixable* in_p) {
    std::vector<ZuVPL*> out;
    for (ZuMixConnection* c = in_p->m_connections.First(); c; c = c->pNextLightItem) out.push_back(c->GetOutputBus());
    return out;
  }
  static ZuUInt32 NumInputs(const ZuVPL* in_p) {
    ZuUInt32 n = 0;
    for (ZuMixConnection* c = in_p->m_inputs.First(); c; c = c->pNextInput) ++n;
    return n;
  }
  // Instances without an output connection.
  static std::vector<ZuVPL*> TopLevel() {
    std::vector<ZuVPL*> out;
    for (ZuVPL* p : CZuLEngine::m_arrayVPLs)
      if (p->m_connections.IsEmpty()) out.push_back(p);
    return out;
  }
  static void Reevaluate(bool in_bDestroyAll) {
    CZuLEngine::ReevaluateGraph(in_bDestroyAll);
    CZuLEngine::DoGraphReeval();
  }

  ZuTest::PipelineHost m_host;
  RegistryEnv m_env;
  long m_live = 0;
  CZuBus* m_pTop = nullptr;
  CZuBus* m_pChild = nullptr;
  CZuBus* m_pOther = nullptr;
  std::vector<std::unique_ptr<Voice>> m_voices;
};

TEST_F(BusGraph, AVoiceGetsItsBusChainDownToTheDeviceMix) {
  CZuVPLSrcCbxNode* v = AddVoice(m_pChild);
  ZuVPL* child = Find(m_pChild, kEmitter);
  ZuVPL* top = Find(m_pTop, kEmitter);
  ZuVPL* mix = Primary()->m_pDeviceMix;
  ASSERT_NE(nullptr, child);
  ASSERT_NE(nullptr, top);
  ASSERT_NE(nullptr, mix);
  EXPECT_EQ(std::vector<ZuVPL*>{child}, Outputs(v));
  EXPECT_EQ(std::vector<ZuVPL*>{top}, Outputs(child));
  EXPECT_EQ(std::vector<ZuVPL*>{mix}, Outputs(top));
  EXPECT_EQ(std::vector<ZuVPL*>{mix}, TopLevel());
  EXPECT_EQ(mix, CZuLEngine::m_arrayVPLs[0]) << "top-level instances sit at the front";
  // An anonymous bus takes its parent's configuration; the mix the device's.
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, child->GetChannelConfig()));
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(Primary()->m_speakerConfig, mix->GetChannelConfig()));
  EXPECT_EQ(kEmitter, child->m_connections.First()->m_ListenerID);
  EXPECT_TRUE(CZuLEngine::m_bVPLsDirty);

  // Connecting again adds nothing.
  CZuLEngine::ConnectSourceToGraph(v);
  EXPECT_EQ(3u, CZuLEngine::m_arrayVPLs.Length());
  EXPECT_EQ(1u, NumInputs(child));
}

TEST_F(BusGraph, AListenerRelativeBusWithTwoListenersFeedsOneParentInstancePerListener) {
  m_pChild->SetListenerRelativeRouting(true);
  SetListeners({kListenerA, kListenerB});
  CZuVPLSrcCbxNode* v = AddVoice(m_pChild);
  ZuVPL* child = Find(m_pChild, kEmitter);
  ZuVPL* parentA = Find(m_pTop, kListenerA);
  ZuVPL* parentB = Find(m_pTop, kListenerB);
  ASSERT_NE(nullptr, child);
  ASSERT_NE(nullptr, parentA);
  ASSERT_NE(nullptr, parentB);
  EXPECT_EQ(nullptr, Find(m_pTop, kEmitter));
  EXPECT_EQ(std::vector<ZuVPL*>{child}, Outputs(v));
  std::vector<ZuVPL*> outs = Outputs(child);
  std::sort(outs.begin(), outs.end());
  std::vector<ZuVPL*> expected{parentA, parentB};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, outs);
  EXPECT_EQ(1u, NumInputs(parentA));
  EXPECT_EQ(1u, NumInputs(parentB));

  // One listener goes: re-evaluation cuts that path only.
  SetListeners({kListenerA});
  Reevaluate(false);
  EXPECT_EQ(std::vector<ZuVPL*>{parentA}, Outputs(child));
  EXPECT_EQ(0u, NumInputs(parentB));
}

TEST_F(BusGraph, AListenerRelativeBusGivesItsGameObjectAnEmitterAndConnectsNothingWithoutOne) {
  m_pChild->SetListenerRelativeRouting(true);
  CZuRegisteredObj* pObj = m_env.registry.GetObj(kEmitter);
  ASSERT_NE(nullptr, pObj);
  CZuVPLSrcCbxNode* v = AddVoice(m_pChild, false, false);
  // A first pass makes what stays: the device's pan cache and the frame's scratch block.
  CZuLEngine::ConnectSourceToGraph(v);
  v->RemoveAllOutputBusses();
  CZuLEngine::DestroyAllVPLMixBusses();
  CZuLEngine::m_arrayVPLs.Term();
  pObj->DestroyComponent(GameObjComponentIdx_Emitter);

  // The component cannot be made: no instance, no connection, nothing left allocated.
  const long live = MemHooks::LiveCount();
  long runsWithoutEmitter = 0;
  ZuTest::SweepAllocationFailures([&]() {
    CZuLEngine::ConnectSourceToGraph(v);
    const bool bDone = !MemHooks::FailureHappened();
    if (!pObj->GetComponent<CZuEmitter>()) {
      ++runsWithoutEmitter;
      EXPECT_TRUE(Outputs(v).empty());
      EXPECT_EQ(nullptr, Find(m_pChild, kEmitter));
      EXPECT_EQ(nullptr, Find(m_pTop, kListenerA));
    }
    v->RemoveAllOutputBusses();
    CZuLEngine::DestroyAllVPLMixBusses();
    CZuLEngine::m_arrayVPLs.Term();
    pObj->DestroyComponent(GameObjComponentIdx_Emitter);
    EXPECT_EQ(live, MemHooks::LiveCount());
    return bDone;
  });
  EXPECT_GE(runsWithoutEmitter, 1);

  // Made on demand, the chain goes through the listener's parent instance.
  CZuLEngine::ConnectSourceToGraph(v);
  EXPECT_NE(nullptr, pObj->GetComponent<CZuEmitter>());
  ZuVPL* child = Find(m_pChild, kEmitter);
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(std::vector<ZuVPL*>{child}, Outputs(v));
  EXPECT_EQ(std::vector<ZuVPL*>{Find(m_pTop, kListenerA)}, Outputs(child));
}

TEST_F(BusGraph, EveryTopBusOfADeviceFeedsItsMixBeforeAndAfterAReconnect) {
  // A listener-relative top bus: its path into the mix is by output, not by listener.
  m_pOther->SetListenerRelativeRouting(true);
  AddVoice(m_pTop);
  AddVoice(m_pOther);
  ZuVPL* mix = Primary()->m_pDeviceMix;
  ZuVPL* top = Find(m_pTop, kEmitter);
  ZuVPL* other = Find(m_pOther, kEmitter);
  ASSERT_NE(nullptr, other);
  auto bothReachTheMix = [&](const char* in_when) {
    EXPECT_EQ(std::vector<ZuVPL*>{mix}, TopLevel()) << in_when;
    EXPECT_EQ(std::vector<ZuVPL*>{mix}, Outputs(top)) << in_when;
    EXPECT_EQ(std::vector<ZuVPL*>{mix}, Outputs(other)) << in_when;
    EXPECT_EQ(2u, NumInputs(mix)) << in_when;
  };
  bothReachTheMix("after creation");
  Reevaluate(false);
  bothReachTheMix("after a reconnect");
  EXPECT_EQ(top, Find(m_pTop, kEmitter)) << "a reconnect keeps instances";

  // A new mix takes every top-level instance of its device, not just the first.
  Primary()->DeleteDeviceAndDisconnectMix();
  EXPECT_EQ(2u, TopLevel().size());
  m_pTop->RemoveChild(m_pChild);
  m_pChild->ChannelConfig(kStereo);
  AddVoice(m_pChild);
  mix = Primary()->m_pDeviceMix;
  ASSERT_NE(nullptr, mix);
  EXPECT_EQ(std::vector<ZuVPL*>{mix}, TopLevel());
  EXPECT_EQ(3u, NumInputs(mix));
}

TEST_F(BusGraph, EffectRequestsOfABusReachEveryInstanceOfItAndNoOther) {
  m_pChild->SetListenerRelativeRouting(true);
  SetListeners({kListenerA, kListenerB});
  AddVoice(m_pChild);
  AddVoice(m_pOther);
  ZuVPL* topA = Find(m_pTop, kListenerA);
  ZuVPL* topB = Find(m_pTop, kListenerB);
  ZuVPL* other = Find(m_pOther, kEmitter);
  ASSERT_TRUE(topA && topB && other);
  CZuLEngine::BypassAllBusFx(m_pTop->ID(), true);
  EXPECT_NE(0, topA->m_iBypassAllFX);
  EXPECT_NE(0, topB->m_iBypassAllFX);
  EXPECT_EQ(0, other->m_iBypassAllFX);
  EXPECT_EQ(0, Find(m_pChild, kEmitter)->m_iBypassAllFX);
  CZuLEngine::BypassAllBusFx(m_pTop->ID(), false);
  EXPECT_EQ(0, topA->m_iBypassAllFX);
  EXPECT_EQ(0, topB->m_iBypassAllFX);
  // Slots without an effect have nothing to bypass or rebuild.
  CZuLEngine::BypassBusFx(m_pTop->ID(), 2, true);
  CZuLEngine::UpdateMixBusFX(m_pTop->ID(), 2);
  EXPECT_EQ(0, topA->m_iBypassAllFX);
}

// Two game objects' instances of one bus: a request naming one object reaches only its instance,
// one naming none reaches both, through the bus as through the lower engine.
TEST_F(BusGraph, ABypassForOneGameObjectReachesOnlyItsInstanceOfTheBus) {
  AddVoice(m_pOther);
  m_voices.emplace_back(new Voice);
  Voice& w = *m_voices.back();
  w.ctx.m_pOutputBus = m_pOther;
  w.node.m_pContext = &w.ctx;
  w.node.m_gameObjectID = kListenerA;
  ASSERT_NE(nullptr, CZuLEngine::m_Sources.AddLast(&w.node));
  CZuLEngine::ConnectSourceToGraph(&w.node);
  ZuVPL* mine = Find(m_pOther, kEmitter);
  ZuVPL* theirs = Find(m_pOther, kListenerA);
  ASSERT_TRUE(mine && theirs);
  CZuRegisteredObj* pEmitter = m_env.registry.GetObj(kEmitter);
  m_pOther->NotifyBypassAllFX(true, pEmitter);
  EXPECT_NE(0, mine->m_iBypassAllFX);
  EXPECT_EQ(0, theirs->m_iBypassAllFX);
  EXPECT_TRUE(mine->m_bBypassChanged);
  EXPECT_FALSE(theirs->m_bBypassChanged);
  CZuLEngine::BypassAllBusFx(m_pOther->ID(), true);
  EXPECT_NE(0, theirs->m_iBypassAllFX);
  // Read again from the bus, which bypasses nothing: both clear.
  m_pOther->NotifyBypassFX(nullptr);
  EXPECT_EQ(0, mine->m_iBypassAllFX);
  EXPECT_EQ(0, theirs->m_iBypassAllFX);
  // The frame's analysis applies the pending change and clears the mark.
  CZuLEngine::AnalyzeMixingGraph();
  EXPECT_FALSE(mine->m_bBypassChanged);
  EXPECT_TRUE(mine->m_bEffectCreated);
}

// What a bus tells its mix stage reaches the behavioural context of each of its instances: a bus
// volume change moves the gain carried downstream by the dB amount, a positioning change lands in
// the context, a reset has everything gathered again from the bus.
TEST_F(BusGraph, BusNotificationsReachTheContextsOfItsInstances) {
  m_pChild->SetListenerRelativeRouting(true);
  SetListeners({kListenerA, kListenerB});
  AddVoice(m_pChild);
  ZuVPL* topA = Find(m_pTop, kListenerA);
  ZuVPL* topB = Find(m_pTop, kListenerB);
  ZuVPL* child = Find(m_pChild, kEmitter);
  ASSERT_TRUE(topA && topB && child);
  ASSERT_TRUE(topA->GetMixBusCtx() && topB->GetMixBusCtx() && child->GetMixBusCtx());
  CZuLEngine::AnalyzeMixingGraph();
  EXPECT_TRUE(topA->GetMixBusCtx()->m_bAreParametersValid) << "gathered in the frame's analysis";
  const ZuReal32 fBefore = topA->m_fBehavioralVolume;
  ASSERT_GT(fBefore, 0.f);
  const ZuReal32 fChildBefore = child->m_fBehavioralVolume;

  NotifParams params{};
  params.eParamID = ZuPropID_BusVolume;
  params.fDelta = -6.f;
  m_pTop->ParamNotification(params);
  CZuLEngine::AnalyzeMixingGraph();
  for (ZuVPL* p : {topA, topB}) EXPECT_NEAR(fBefore * 0.501187f, p->m_fBehavioralVolume, 1e-3f) << "the engine's fast conversion";
  EXPECT_FLOAT_EQ(fChildBefore, child->m_fBehavioralVolume) << "another bus";
  ZuMixConnection* pToMix = topA->m_connections.First();
  ASSERT_NE(nullptr, pToMix);
  EXPECT_NEAR(20.f * std::log10(fBefore) - 6.f, topA->m_fDownstreamGainDB, 0.05f);

  // Another property only marks the parameters stale.
  params.eParamID = ZuPropID_UserAuxSendVolume0;
  m_pTop->ParamNotification(params);
  EXPECT_FALSE(topA->GetMixBusCtx()->m_bAreParametersValid);
  CZuLEngine::AnalyzeMixingGraph();

  // Positioning: a top bus has none to change; a bus below one does.
  const ZuReal32 fPan = child->GetMixBusCtx()->m_BasePosParams.m_fPAN_X_2D;
  const ZuReal32 fTopPan = topA->GetMixBusCtx()->m_BasePosParams.m_fPAN_X_2D;
  m_pChild->PositioningChangeNotification(20.f, (ZuRtpcPropID)ZuPropID_Positioning_Pan_X_2D, nullptr);
  m_pTop->PositioningChangeNotification(20.f, (ZuRtpcPropID)ZuPropID_Positioning_Pan_X_2D, nullptr);
  EXPECT_FLOAT_EQ(fPan + 20.f, child->GetMixBusCtx()->m_BasePosParams.m_fPAN_X_2D);
  EXPECT_FLOAT_EQ(fTopPan, topA->GetMixBusCtx()->m_BasePosParams.m_fPAN_X_2D);

  // A reset gathers the bus's own values again: the change that did not come from them goes.
  CZuLEngine::ResetBusVolume(m_pTop->ID());
  EXPECT_FALSE(topA->GetMixBusCtx()->m_bAreParametersValid);
  EXPECT_FALSE(topB->GetMixBusCtx()->m_bAreParametersValid);
  EXPECT_TRUE(child->GetMixBusCtx()->m_bAreParametersValid);
  CZuLEngine::AnalyzeMixingGraph();
  EXPECT_NEAR(fBefore, topA->m_fBehavioralVolume, 1e-5f);
}

// The bus-side handling of parameter updates: bypass counts, HDR marks, and the volume kept apart
// under the Maximum filter behaviour.
TEST_F(BusGraph, AMixBusContextCountsBypassesMarksHdrAndKeepsTheLargestVolumeUnderMaximum) {
  AddVoice(m_pTop);
  ZuVPL* top = Find(m_pTop, kEmitter);
  ASSERT_NE(nullptr, top);
  CZuMixBusCtx& ctx = *top->GetMixBusCtx();
  ZuParamSourceInfo src;
  src.type = ZuParamSourceInfo::Type_Rtpc;
  ctx.UpdateTargetParam(src, ZuPropID_BypassAllFX, ZuPropID_BypassAllFX, 1.f, 1.f);
  ctx.UpdateTargetParam(src, ZuPropID_BypassAllFX, ZuPropID_BypassAllFX, 1.f, 1.f);
  EXPECT_EQ(2, top->m_iBypassAllFX);
  top->m_bBypassChanged = false;
  ctx.UpdateTargetParam(src, ZuPropID_BypassAllFX, ZuPropID_BypassAllFX, 0.f, -1.f);
  EXPECT_FALSE(top->m_bBypassChanged) << "still bypassed";
  ctx.UpdateTargetParam(src, ZuPropID_BypassAllFX, ZuPropID_BypassAllFX, 0.f, -1.f);
  EXPECT_TRUE(top->m_bBypassChanged);
  EXPECT_EQ(0, top->m_iBypassAllFX);

  m_pTop->m_bHdrGainComputerDirty = m_pTop->m_bHdrReleaseTimeDirty = false;
  ctx.UpdateTargetParam(src, ZuPropID_HDRBusRatio, ZuPropID_HDRBusRatio, 4.f, 1.f);
  EXPECT_TRUE(m_pTop->m_bHdrGainComputerDirty);
  EXPECT_FALSE(m_pTop->m_bHdrReleaseTimeDirty);
  ctx.UpdateTargetParam(src, ZuPropID_HDRBusReleaseTime, ZuPropID_HDRBusReleaseTime, 4.f, 1.f);
  EXPECT_TRUE(m_pTop->m_bHdrReleaseTimeDirty);

  const ZuReal32 fVolume = ctx.m_EffectiveParams.fVolume;
  const ZuReal32 inf = std::numeric_limits<ZuReal32>::infinity();
  ctx.UpdateTargetParam(src, ZuPropID_BusVolume, ZuPropID_BusVolume, 0.f, inf);
  EXPECT_FLOAT_EQ(fVolume, ctx.m_EffectiveParams.fVolume) << "a delta that is not finite is not kept";

  const ZuFilterBehavior::FilterBehavior eWas = ZuFilterBehavior::g_behavior;
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Maximum;
  ctx.m_EffectiveParams.nonAdditiveProps |= 1ull << ZuPropID_Volume;
  for (ZuUInt32 id : {1u, 2u}) {
    src.sourceID = id;
    ctx.UpdateTargetParam(src, ZuPropID_BusVolume, ZuPropID_BusVolume, 0.f, id == 1 ? -12.f : -3.f);
  }
  ctx.RefreshNonAdditive();
  EXPECT_FLOAT_EQ(-3.f, ctx.m_EffectiveParams.fVolume) << "the largest contribution";
  ZuFilterBehavior::g_behavior = eWas;
}

TEST_F(BusGraph, AChannelChangeRebuildsEveryInstanceAndAReconnectRequestDoesNotLowerIt) {
  CZuVPLSrcCbxNode* v1 = AddVoice(m_pChild);
  CZuVPLSrcCbxNode* v2 = AddVoice(m_pChild);
  AddVoice(m_pOther);
  EXPECT_EQ(4u, CZuLEngine::m_arrayVPLs.Length());
  m_pTop->ChannelConfig(k51);  // has the graph rebuilt
  CZuLEngine::ReevaluateGraph(false);
  EXPECT_EQ(CZuLEngine::eGraphInvalid, CZuLEngine::m_eGraphState);
  CZuLEngine::DoGraphReeval();
  EXPECT_EQ(CZuLEngine::eGraphClean, CZuLEngine::m_eGraphState);
  ASSERT_EQ(4u, CZuLEngine::m_arrayVPLs.Length());
  ZuVPL* child = Find(m_pChild, kEmitter);
  ASSERT_NE(nullptr, child);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(k51, child->GetChannelConfig())) << "built anew from the new parent";
  EXPECT_EQ(std::vector<ZuVPL*>{child}, Outputs(v1));
  EXPECT_EQ(std::vector<ZuVPL*>{child}, Outputs(v2));
  EXPECT_EQ(2u, NumInputs(child));
  for (auto& v : m_voices) EXPECT_EQ(1u, Outputs(&v->node).size()) << "every voice connected again";
  EXPECT_EQ(std::vector<ZuVPL*>{Primary()->m_pDeviceMix}, TopLevel());
}

TEST_F(BusGraph, IdleInstancesGoAtTheEndOfTheFrameUnlessReferencedOrPlaying) {
  CZuVPLSrcCbxNode* v = AddVoice(m_pChild);
  CZuLEngine::RemoveMixBusses();
  EXPECT_EQ(3u, CZuLEngine::m_arrayVPLs.Length()) << "fed instances stay";
  v->RemoveAllOutputBusses();
  Find(m_pTop, kEmitter)->m_bReferenced = true;
  CZuLEngine::RemoveMixBusses();
  EXPECT_EQ(nullptr, Find(m_pChild, kEmitter));
  ASSERT_NE(nullptr, Find(m_pTop, kEmitter));
  EXPECT_FALSE(Find(m_pTop, kEmitter)->m_bReferenced);
  Find(m_pTop, kEmitter)->m_eState = NodeStatePlay;
  CZuLEngine::RemoveMixBusses();
  EXPECT_EQ(2u, CZuLEngine::m_arrayVPLs.Length());
  Find(m_pTop, kEmitter)->m_eState = NodeStateStop;
  CZuLEngine::RemoveMixBusses();
  EXPECT_TRUE(CZuLEngine::m_arrayVPLs.IsEmpty()) << "the chain goes in one pass, mix included";
  EXPECT_EQ(nullptr, Primary()->m_pDeviceMix);

  // The device is armed again by the next request, which also gets the mix.
  AddVoice(m_pTop);
  EXPECT_NE(nullptr, Primary()->m_pDeviceMix);
}

TEST_F(BusGraph, WithoutAUsableDeviceAVoiceStaysUnconnected) {
  CZuVPLSrcCbxNode* v = AddVoice(nullptr);
  ASSERT_NE(nullptr, Primary()->m_pDeviceMix);
  EXPECT_EQ(std::vector<ZuVPL*>{Primary()->m_pDeviceMix}, Outputs(v)) << "no bus: straight into the mix";
  CZuLEngine::DestroyAllVPLMixBusses();
  EXPECT_TRUE(v->m_connections.IsEmpty());

  Primary()->m_speakerConfig = ZuChannelConfig();
  CZuVPLSrcCbxNode* w = AddVoice(m_pChild);
  EXPECT_TRUE(w->m_connections.IsEmpty());
  EXPECT_TRUE(CZuLEngine::m_arrayVPLs.IsEmpty());
  Primary()->m_speakerConfig = kStereo;
  Reevaluate(false);
  EXPECT_EQ(1u, Outputs(w).size()) << "connected at the next re-evaluation";
}

TEST_F(BusGraph, AnInstanceKeepsItsGameObjectUntilItGoes) {
  CZuRegisteredObj* obj = m_env.registry.GetObj(kEmitter);
  const ZuUInt32 refs = obj->RefCount();
  ZU::CZuBusCtx a = ZU::CZuBusCtx::LookupGameObjectAndCreateBusCtx(m_pTop, kEmitter);
  EXPECT_EQ(refs + 1, obj->RefCount());
  ZU::CZuBusCtx b(static_cast<ZU::CZuBusCtx&&>(a));
  EXPECT_EQ(refs + 1, obj->RefCount()) << "a move hands the reference over";
  EXPECT_EQ(nullptr, a.GetGameObject());
  EXPECT_EQ(ZU::CZuBusCtx::kNoGameObject, a.GameObjectID());
  EXPECT_FALSE(a.HasBus());
  EXPECT_EQ(kEmitter, b.GameObjectID());
  b = ZU::CZuBusCtx();
  EXPECT_EQ(refs, obj->RefCount());
  EXPECT_EQ(nullptr, ZU::CZuBusCtx::LookupGameObjectAndCreateBusCtx(m_pTop, 999).GetGameObject());
  EXPECT_EQ(0u, ZU::CZuBusCtx((ZuOutputDeviceID)7).ID());

  // Unregistered while its bus instance plays: the object lives on with the instance.
  // The instance's bus context and its behavioural context each hold one.
  CZuVPLSrcCbxNode* v = AddVoice(m_pTop);
  EXPECT_EQ(refs + 2, obj->RefCount());
  m_env.registry.UnregisterObject(kEmitter);
  EXPECT_EQ(kEmitter, Find(m_pTop, kEmitter)->GetBusContext().GetGameObject()->ID());
  EXPECT_TRUE(m_pTop->IsActive()) << "an instance keeps its bus active";
  v->RemoveAllOutputBusses();
  CZuLEngine::RemoveMixBusses();
  EXPECT_TRUE(CZuLEngine::m_arrayVPLs.IsEmpty());  // the object went with it; the leak check says so
  EXPECT_FALSE(m_pTop->IsActive());
}

TEST_F(BusGraph, TheFrameAnalysisGivesEachInstanceItsGainAndStopTakesEverythingDown) {
  AddVoice(m_pChild);
  ZuVPL* child = Find(m_pChild, kEmitter);
  CZuMixBusCtx ctx(nullptr, m_pChild);
  ctx.m_EffectiveParams.fVolume = -6.f;
  ctx.m_EffectiveParams.fFadeRatio = 0.5f;
  ctx.m_bAreParametersValid = true;  // as set, not gathered from the bus
  child->m_pContext = &ctx;
  ZuVPL* top = Find(m_pTop, kEmitter);
  CZuBehavioralCtx* pTopCtx = top->m_pContext;
  top->m_pContext = nullptr;  // an instance without behaviour context
  top->m_fDownstreamGainDB = 12.f;
  CZuLEngine::AnalyzeMixingGraph();
  EXPECT_FALSE(CZuLEngine::m_bVPLsDirty) << "sorted";
  EXPECT_NEAR(0.5f * 0.501187f, child->m_fBehavioralVolume, 1e-3f);
  EXPECT_NEAR(0.f, top->m_fDownstreamGainDB, 1e-3f) << "no context: unity";
  ctx.m_EffectiveParams.fVolume = -800.f;
  CZuLEngine::AnalyzeMixingGraph();
  EXPECT_EQ(0.f, child->m_fBehavioralVolume);
  child->m_pContext = nullptr;
  top->m_pContext = pTopCtx;

  // Stop takes every instance down; a voice it did not destroy keeps no connection into one.
  CZuLEngine::m_Sources.Term();
  CZuLEngine::Stop();
  EXPECT_TRUE(CZuLEngine::m_arrayVPLs.IsEmpty());
  EXPECT_EQ(nullptr, Primary()->m_pDeviceMix);
  EXPECT_TRUE(m_voices[0]->node.m_connections.IsEmpty());
}

TEST_F(BusGraph, ASendConnectsTheMixableToTheAuxBusInstanceOfItsListenerOnce) {
  CZuAuxBus* pAux = AddAuxBus(10);
  ASSERT_NE(nullptr, pAux);
  CZuVPLSrcCbxNode* v = nullptr;
  ZuTest::BehavioralCtx& ctx = AddSendingVoice(v);
  ASSERT_NE(nullptr, ctx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerA, 10, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f}));
  // A bus that is not loaded is no destination.
  ASSERT_NE(nullptr, ctx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerA, 99, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f}));
  const ZuUInt32 uBefore = (ZuUInt32)Outputs(v).size();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(v->ManageAuxSends());
    ZuVPL* pInstance = Find(pAux, kListenerA);
    ASSERT_NE(nullptr, pInstance);
    ASSERT_EQ(uBefore + 1, Outputs(v).size()) << "pass " << pass << ": one connection, made once";
    ZuMixConnection* c = v->FindConnection(pInstance);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(ConnectionType_GameDefSend, c->m_eType);
  }

  // The aux bus's own instance does not send to itself on its own game object.
  ZuVPL* pInstance = Find(pAux, kListenerA);
  ASSERT_NE(nullptr, pInstance->m_pContext);
  // The instance's own context asks for a send to its own bus.
  CZuBehavioralCtx* pOwnCtx = pInstance->m_pContext;
  ZuTest::BehavioralCtx auxCtx;
  pInstance->m_pContext = &auxCtx;
  auxCtx.m_bAuxRoutable = true;
  ASSERT_NE(nullptr, auxCtx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerA, 10, 1.f, ConnectionType_GameDefSend, 0.f, 0.f}));
  const size_t uAuxOutputs = Outputs(pInstance).size();
  EXPECT_TRUE(pInstance->ManageAuxSends());
  EXPECT_EQ(uAuxOutputs, Outputs(pInstance).size());
  pInstance->m_pContext = pOwnCtx;

  auxCtx.m_standInSends.Term();
  ctx.m_standInSends.Term();
  v->RemoveAllOutputBusses();
  CZuLEngine::DestroyAllVPLMixBusses();
  m_pTop->RemoveChild(pAux);
  pAux->Release();
}

// A height layout is panned through its VBAP map: a voice and its send connect to such a device. A
// device without a known geometry refuses every connection into its mix. A send that fails so is not
// tried again each buffer, which would build and drop its instances every time, but only after the
// next re-evaluation; a send that the game adds meanwhile gets its try.
TEST_F(BusGraph, ASendThatCannotConnectWaitsForTheNextReevaluation) {
  const ZuChannelConfig k714 =
      ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1 | ZU_SPEAKER_HEIGHT_FRONT_LEFT | ZU_SPEAKER_HEIGHT_FRONT_RIGHT |
                                  ZU_SPEAKER_HEIGHT_BACK_LEFT | ZU_SPEAKER_HEIGHT_BACK_RIGHT);
  Primary()->m_speakerConfig = k714;
  CZuAuxBus* pAux = CZuAuxBus::Create(10);
  CZuAuxBus* pAux2 = CZuAuxBus::Create(11);
  ASSERT_TRUE(pAux && pAux2);
  for (CZuAuxBus* p : {pAux, pAux2}) {
    ASSERT_EQ(ZU_Success, p->Init());
    ASSERT_EQ(ZU_Success, m_pTop->AddChildInternal(p));
    ASSERT_EQ(ZU_Success, m_env.index.SetIDToPtr(CZuIndexable::Busses, p));
  }
  CZuVPLSrcCbxNode* v = AddVoice(m_pChild);
  ASSERT_NE(nullptr, v->GetFirstDirectConnection()) << "the height layout connects";
  EXPECT_NE(nullptr, Primary()->m_SpeakerInfo.FindPanCache(ZU::ChannelConfig::RemoveLFE(k714)));
  ZuTest::BehavioralCtx& ctx = m_voices.back()->ctx;
  ctx.m_bAuxRoutable = true;
  ASSERT_NE(nullptr, ctx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerA, 10, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f}));
  EXPECT_TRUE(v->ManageAuxSends());
  ASSERT_NE(nullptr, Find(pAux, kListenerA));
  EXPECT_NE(nullptr, v->FindConnection(Find(pAux, kListenerA)));

  // Without angles the device can build no pan cache.
  Primary()->m_SpeakerInfo.Term();
  ASSERT_NE(nullptr, ctx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerB, 10, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f}));
  MemHooks::Reset();
  EXPECT_TRUE(v->ManageAuxSends());
  const long nTry = MemHooks::AllocationCount();
  EXPECT_GE(nTry, 1);
  EXPECT_EQ(nullptr, v->FindConnection(Find(pAux, kListenerB)));
  for (int buffer = 0; buffer < 16; ++buffer) EXPECT_TRUE(v->ManageAuxSends());
  EXPECT_EQ(nTry, MemHooks::AllocationCount()) << "tried once: no instance built and dropped per buffer";

  // A send to another bus is another send.
  ASSERT_NE(nullptr, ctx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerB, 11, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f}));
  EXPECT_TRUE(v->ManageAuxSends());
  const long nTwoTries = MemHooks::AllocationCount();
  EXPECT_GT(nTwoTries, nTry);
  for (int buffer = 0; buffer < 4; ++buffer) EXPECT_TRUE(v->ManageAuxSends());
  EXPECT_EQ(nTwoTries, MemHooks::AllocationCount());

  // With the geometry back, the failed sends wait for the next re-evaluation, which connects them.
  const ZuReal32 angles[3] = {45.f, 90.f, 135.f};
  ASSERT_EQ(ZU_Success, Primary()->m_SpeakerInfo.SetSpeakerAngles(angles, 3, 54.7f));
  const long nWithAngles = MemHooks::AllocationCount();
  for (int buffer = 0; buffer < 4; ++buffer) EXPECT_TRUE(v->ManageAuxSends());
  EXPECT_EQ(nWithAngles, MemHooks::AllocationCount());
  EXPECT_EQ(nullptr, v->FindConnection(Find(pAux, kListenerB)));
  Reevaluate(false);
  EXPECT_TRUE(v->ManageAuxSends());
  for (CZuAuxBus* p : {pAux, pAux2}) {
    ZuVPL* pInstance = Find(p, kListenerB);
    ASSERT_NE(nullptr, pInstance);
    ZuMixConnection* c = v->FindConnection(pInstance);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(ConnectionType_GameDefSend, c->m_eType);
  }
  EXPECT_NE(nullptr, v->FindConnection(Find(pAux, kListenerA)));
  EXPECT_NE(nullptr, v->GetFirstDirectConnection());

  ctx.m_standInSends.Term();
  v->RemoveAllOutputBusses();
  CZuLEngine::DestroyAllVPLMixBusses();
  for (CZuAuxBus* p : {pAux, pAux2}) {
    m_pTop->RemoveChild(p);
    p->Release();
  }
}

// Out of memory, the send's instance cannot be made and neither can the record of its failure: the
// send still waits for the next re-evaluation instead of being tried every buffer.
TEST_F(BusGraph, ASendWhoseFailureCannotBeRecordedAlsoWaitsForTheNextReevaluation) {
  CZuAuxBus* pAux = AddAuxBus(10);
  ASSERT_NE(nullptr, pAux);
  CZuVPLSrcCbxNode* v = nullptr;
  ZuTest::BehavioralCtx& ctx = AddSendingVoice(v);
  // A first buffer towards a bus that is not loaded gives the frame's send array its room.
  ASSERT_NE(nullptr, ctx.m_standInSends.AddLast(ZuAuxSendValueEx{kListenerA, 99, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f}));
  EXPECT_TRUE(v->ManageAuxSends());
  ctx.m_standInSends[0].auxBusID = 10;
  MemHooks::Reset();
  MemHooks::FailFrom(1);
  EXPECT_TRUE(v->ManageAuxSends());
  const long nTry = MemHooks::AllocationCount();
  EXPECT_GE(nTry, 2) << "the instance and the failure's record were asked for";
  EXPECT_EQ(nullptr, Find(pAux, kListenerA));
  for (int buffer = 0; buffer < 16; ++buffer) EXPECT_TRUE(v->ManageAuxSends());
  EXPECT_EQ(nTry, MemHooks::AllocationCount()) << "tried again before the re-evaluation";
  MemHooks::Disarm();
  for (int buffer = 0; buffer < 4; ++buffer) EXPECT_TRUE(v->ManageAuxSends());
  EXPECT_EQ(nullptr, Find(pAux, kListenerA));
  Reevaluate(false);
  EXPECT_TRUE(v->ManageAuxSends());
  ASSERT_NE(nullptr, Find(pAux, kListenerA));
  EXPECT_NE(nullptr, v->FindConnection(Find(pAux, kListenerA)));

  ctx.m_standInSends.Term();
  v->RemoveAllOutputBusses();
  CZuLEngine::DestroyAllVPLMixBusses();
  m_pTop->RemoveChild(pAux);
  pAux->Release();
}

TEST_F(BusGraph, ARemovedDeviceTakesItsMixAlong) {
  CZuVPLSrcCbxNode* v = AddVoice(m_pTop);
  ZuVPL* top = Find(m_pTop, kEmitter);
  ASSERT_EQ(1u, Outputs(top).size());
  ASSERT_EQ(ZU_Success, CZuOutputMgr::RemoveOutputDevice(0, true));
  EXPECT_EQ(std::vector<ZuVPL*>{top}, TopLevel()) << "the mix left the array";
  EXPECT_TRUE(Outputs(top).empty());
  EXPECT_EQ(std::vector<ZuVPL*>{top}, Outputs(v));
  CZuLEngine::DoGraphReeval();  // the removal asked for a reconnect
  EXPECT_TRUE(v->m_connections.IsEmpty()) << "no device: the voice waits unconnected";
  EXPECT_TRUE(CZuLEngine::m_arrayVPLs.IsEmpty());
}

TEST_F(BusGraph, APanningRuleGoesToTheNamedDeviceOnly) {
  const ZuPanningRule before = Primary()->m_SpeakerInfo.m_ePanningRule;
  const ZuPanningRule other = before == ZuPanningRule_Speakers ? ZuPanningRule_Headphones : ZuPanningRule_Speakers;
  CZuLEngine::SetPanningRule(0x1234, other);
  EXPECT_EQ(before, Primary()->m_SpeakerInfo.m_ePanningRule);
  CZuLEngine::SetPanningRule(0, other);
  EXPECT_EQ(other, Primary()->m_SpeakerInfo.m_ePanningRule);
}

TEST_F(BusGraph, AllocationFailuresWhileConnectingAndRebuildingLeaveNothingHalfBuilt) {
  m_pChild->SetListenerRelativeRouting(true);
  SetListeners({kListenerA, kListenerB});
  CZuVPLSrcCbxNode* v = AddVoice(m_pChild, false, false);
  // A first pass makes what stays: the device's pan cache and the frame's scratch block.
  CZuLEngine::ConnectSourceToGraph(v);
  v->RemoveAllOutputBusses();
  CZuLEngine::DestroyAllVPLMixBusses();
  CZuLEngine::m_arrayVPLs.Term();
  const long live = MemHooks::LiveCount();
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    CZuLEngine::ConnectSourceToGraph(v);
    const bool bDone = !MemHooks::FailureHappened();
    // Whatever was made is sound: each instance but the mix has an output, and the mix is the device's.
    for (ZuVPL* p : CZuLEngine::m_arrayVPLs) {
      if (p->m_connections.IsEmpty()) {
        EXPECT_EQ(Primary()->m_pDeviceMix, p);
      }
    }
    v->RemoveAllOutputBusses();
    CZuLEngine::DestroyAllVPLMixBusses();
    CZuLEngine::m_arrayVPLs.Term();
    EXPECT_EQ(nullptr, Primary()->m_pDeviceMix);
    EXPECT_EQ(live, MemHooks::LiveCount());
    return bDone;
  });
  EXPECT_GT(failing, 5);
  // A rebuild with live voices under failures, from an empty graph each run.
  CZuVPLSrcCbxNode* w = AddVoice(m_pOther, false, false);
  const long failingRebuild = ZuTest::SweepAllocationFailures([&]() {
    CZuLEngine::ConnectSourceToGraph(v);
    CZuLEngine::ConnectSourceToGraph(w);
    Reevaluate(true);
    const bool bDone = !MemHooks::FailureHappened();
    if (bDone) {
      EXPECT_EQ(1u, Outputs(v).size());
      EXPECT_EQ(1u, Outputs(w).size());
    }
    v->RemoveAllOutputBusses();
    w->RemoveAllOutputBusses();
    CZuLEngine::DestroyAllVPLMixBusses();
    CZuLEngine::m_arrayVPLs.Term();
    return bDone;
  });
  EXPECT_GT(failingRebuild, 5);
}

}  // namespace
