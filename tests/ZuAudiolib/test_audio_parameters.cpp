/*
 * Checks how the mix parameters of a sound are gathered on the way from the sound through its
 * parents to the output bus, and how the property tables behind that walk behave. The fixture
 * builds a chain of three nodes and a fake bus; a test puts properties, curves, ranges or states
 * on the nodes, calls Gather and compares the result with sums worked out by hand. Plain mix
 * properties add up along the chain, whereas grouped ones, such as aux sends, come from the one
 * node that decides them. The PropTable tests need no nodes and look at defaults, slots and the
 * zeroing of groups.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>

#include "support/ZuTestHircWriter.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZuAudioParamsTestNodes.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestRandom.h"
#include "support/ZuTestStateChunk.h"

using namespace ZuTest;

namespace {

// The game parameter that drives the test curves. AddLinearCurve spans inputs 0 to 100, so a value
// of 50 lands halfway between the two outputs.
constexpr ZuRtpcID kGp = 7;

// sound -> container (overrides user aux sends, with its own aux buses) -> top actor-mixer routed
// to a fake bus, with a reflections bus.
class AudioParams : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // The global points at a member of the fixture, so TearDown clears it before that member is
    // destroyed.
    g_pGameSyncMgr = &m_gameSyncs;
    m_sound = Keep(TestNode::Create(100));
    m_cntr = Keep(TestNode::Create(200));
    m_top = Keep(TestNode::Create(300));
    m_bus = Keep(FakeBus::Create(900));
    m_sound->Parent(m_cntr);
    m_cntr->Parent(m_top);
    m_top->m_pBusOutputNode = m_bus;  // routed without counting: no voice plays here
    m_top->m_reflectionsAuxBus = 77;
    m_top->m_bUseGameAuxSends = true;
    m_top->m_bNormalizeLoudness = true;
    m_cntr->SetOverrideUserAuxSends(true);
    // Allocated from the same pool that the test without a chunk later frees it to, and
    // constructed in place because Malloc returns raw memory.
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(AuxChunk));
    ASSERT_NE(nullptr, p);
    m_cntr->m_pAuxChunk = ::new (p) AuxChunk();
    for (int i = 0; i < 4; ++i) m_cntr->m_pAuxChunk->aAux[i] = 101 + i;
  }
  void TearDown() override {
    // The bus was assigned without taking a reference, so the pointer is cleared by hand before
    // the base class takes the nodes down.
    m_top->m_pBusOutputNode = nullptr;
    m_sound->Parent(nullptr);
    m_cntr->Parent(nullptr);
    // This setting is global. It is restored here rather than in the tests, because a failed
    // ASSERT leaves a test early and the next one would inherit Maximum.
    ZuFilterBehavior::g_behavior = ZuFilterBehavior::Additive;
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    // These containers may hold memory from the last gather, so they are emptied before the base
    // class tears down.
    m_params.nonAdditiveValues.Term();
    m_muted.Term();
    NodeTest::TearDown();
  }
  // One complete gather from the bottom node. The parameters and the muted map are cleared first,
  // so results do not pile up when a test gathers several times. in_pStop is the node at which the
  // walk ends, without being counted itself, and in_bHdr asks for the HDR active range as well.
  ZURESULT Gather(ZuPBIModValues* io_pRanges = nullptr, CZuParameterNodeBase* in_pStop = nullptr, bool in_bHdr = false) {
    m_params.Reset(in_bHdr);
    m_muted.RemoveAll();
    return m_sound->GetAudioParameters(m_params, m_muted, m_key, io_pRanges, nullptr, true, in_pStop);
  }

  CZuGameSyncMgr m_gameSyncs;
  TestNode* m_sound = nullptr;
  TestNode* m_cntr = nullptr;
  TestNode* m_top = nullptr;
  // Adds 0.5 to the volume unless a test changes that, which is the + 0.5f in the expected sums.
  // It also records its calls, so a test can see whether and how the walk reached it.
  FakeBus* m_bus = nullptr;
  ZuSoundParams m_params;
  ZuMutedMap m_muted;
  ZuRTPCKey m_key;
};

// Puts competing values for the same group on several nodes. A wrong choice gives a different
// number: user aux 0 must be -3, not the -7 of the sound, the -5 of the top or a sum.
TEST_F(AudioParams, EachGroupComesFromItsNodeAndTheMixSumsUp) {
  SetProp(*m_sound, ZuPropID_Volume, -2.f);
  SetProp(*m_sound, ZuPropID_Pitch, 100.f);
  SetProp(*m_sound, ZuPropID_UserAuxSendVolume0, -7.f);  // not its group: not counted
  SetProp(*m_sound, ZuPropID_OutputBusVolume, -9.f);     // nor this
  SetProp(*m_cntr, ZuPropID_UserAuxSendVolume0, -3.f);
  SetProp(*m_cntr, ZuPropID_LPF, 10.f);
  SetProp(*m_cntr, ZuPropID_GameAuxSendVolume, -8.f);    // the top decides game aux sends
  SetProp(*m_top, ZuPropID_Volume, -1.f);
  SetProp(*m_top, ZuPropID_LPF, 5.f);
  SetProp(*m_top, ZuPropID_UserAuxSendVolume0, -5.f);    // serviced below
  SetProp(*m_top, ZuPropID_GameAuxSendVolume, -6.f);
  SetProp(*m_top, ZuPropID_OutputBusVolume, -2.f);
  SetProp(*m_top, ZuPropID_ReflectionBusVolume, -4.f);
  SetProp(*m_top, ZuPropID_Priority, 90.f);              // no slot
  ASSERT_EQ(ZU_Success, Gather());

  struct Row {
    const char* name;
    float got;
    float want;
  };
  // Volume and LPF add up over the nodes: -2 - 1 + 0.5 gives -2.5, and 10 + 5 gives 15. The other
  // groups must show the value of a single node.
  const Row rows[] = {
      {"volume: sound + top + bus", m_params.fVolume, -2.f - 1.f + 0.5f},
      {"pitch", m_params.fPitch, 100.f},
      {"LPF adds up", m_params.fLPF, 15.f},
      {"user aux 0 from the overriding container", m_params.fUserAuxSendVolume0, -3.f},
      {"game aux from the top", m_params.fGameAuxSendVolume, -6.f},
      {"output bus from the routing node", m_params.fOutputBusVolume, -2.f},
      {"reflections from the top", m_params.fReflectionBusVolume, -4.f},
  };
  for (const Row& r : rows) EXPECT_FLOAT_EQ(r.want, r.got) << r.name;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(101u + i, m_params.aAuxSend[i]);
  EXPECT_EQ(77u, m_params.reflectionsAuxBus);
  EXPECT_TRUE(m_params.bGameDefinedAuxEnabled);
  EXPECT_TRUE(m_params.bNormalizeLoudness);
  EXPECT_TRUE(m_params.bUserDefinedServiced && m_params.bGameDefinedServiced && m_params.bOutputBusParamServiced &&
              m_params.bSpatialAudioServiced && m_params.bBypassServiced && m_params.bNormalizationServiced);
  // The bus is asked once, with the top as the previous node and the bus check off, as the routing
  // node has been found by then.
  ASSERT_EQ(1u, m_bus->m_calls.size());
  EXPECT_FALSE(m_bus->m_calls[0].bBusCheck);
  EXPECT_EQ(m_top, m_bus->m_calls[0].pPrevious);
  // The mask covers bits 8 to 26. Once a node has serviced a group, its bits leave the request, so
  // nodes further up and the bus cannot add to it again.
  EXPECT_EQ(0u, m_params.Request & (0x7FFFFull << 8)) << "groups are not taken twice";
}

// The override still ends the search when there is no chunk: neither the container's -3 nor the
// top's -5 is taken. Stopping there matters, as going on would pick up sends that the container
// overrides.
TEST_F(AudioParams, AuxOverrideWithoutChunkZeroesTheBusesAndTakesNoVolumes) {
  ZU::MemoryMgr::Free(ZuMemID_Structure, m_cntr->m_pAuxChunk);
  m_cntr->m_pAuxChunk = nullptr;
  SetProp(*m_cntr, ZuPropID_UserAuxSendVolume0, -3.f);
  SetProp(*m_top, ZuPropID_UserAuxSendVolume0, -5.f);
  ASSERT_EQ(ZU_Success, Gather());
  EXPECT_FLOAT_EQ(0.f, m_params.fUserAuxSendVolume0);
  for (ZuUniqueID id : m_params.aAuxSend) EXPECT_EQ(0u, id);
}

TEST_F(AudioParams, HdrRangeIsReplacedByTheOverridingNode) {
  SetProp(*m_top, ZuPropID_HDRActiveRange, 20.f);
  ASSERT_EQ(ZU_Success, Gather(nullptr, nullptr, true));
  EXPECT_FLOAT_EQ(20.f, m_params.fHDRActiveRange) << "the top's own value";

  // From here on the container decides the HDR envelope, and its 6 takes the place of the top's 20
  // instead of being added to it.
  m_cntr->SetOverrideHdrEnvelope(true);
  m_cntr->m_bEnableEnvelope = true;
  SetProp(*m_cntr, ZuPropID_HDRActiveRange, 6.f);
  ASSERT_EQ(ZU_Success, Gather(nullptr, nullptr, true));
  EXPECT_FLOAT_EQ(6.f, m_params.fHDRActiveRange);
  EXPECT_TRUE(m_params.bEnableEnvelope);

  // The curve runs from 0 to 100, so the parameter value 30 gives 30. Adding it to the property
  // would give 36.
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_cntr, 1, ZuPropID_HDRActiveRange, kGp, 0.f, 100.f));
  SetGameParam(m_gameSyncs, kGp, 30.f);
  ASSERT_EQ(ZU_Success, Gather(nullptr, nullptr, true));
  EXPECT_FLOAT_EQ(30.f, m_params.fHDRActiveRange) << "the curve replaces the property";

  ASSERT_EQ(ZU_Success, Gather(nullptr, nullptr, false));
  EXPECT_FLOAT_EQ(0.f, m_params.fHDRActiveRange) << "not asked for";
}

// The stop node itself is excluded. Stopping at the sound gathers nothing, and stopping at the top
// leaves just the sound's -2, without the top's -1 or the bus's 0.5.
TEST_F(AudioParams, StopNodeEndsTheWalkBelowIt) {
  SetProp(*m_sound, ZuPropID_Volume, -2.f);
  SetProp(*m_top, ZuPropID_Volume, -1.f);
  ASSERT_EQ(ZU_Success, Gather(nullptr, m_sound));
  EXPECT_FLOAT_EQ(0.f, m_params.fVolume);
  EXPECT_FALSE(m_params.bBypassServiced);
  ASSERT_EQ(ZU_Success, Gather(nullptr, m_top));
  EXPECT_FLOAT_EQ(-2.f, m_params.fVolume);
  EXPECT_TRUE(m_bus->m_calls.empty());
}

TEST_F(AudioParams, CurvesAndOverridesAddToTheRequestedProperties) {
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(5);
  ASSERT_NE(nullptr, obj);
  m_key.pGameObj = obj;
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_sound, 1, ZuPropID_Volume, kGp, 0.f, -10.f));
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_sound, 2, ZuPropID_PlaybackSpeed, kGp, 0.f, 1.f));  // not mixed
  SetGameParam(m_gameSyncs, kGp, 50.f);
  // Two sets of overrides on the same node, one for all game objects and one for obj. Both apply
  // to a gather whose key names obj, so their volumes of -1 and -3 add up.
  CZuSIS* global = m_cntr->m_sisOwner.GetOrCreateGlobalSIS(m_cntr, true);
  CZuSIS* own = m_cntr->m_sisOwner.GetOrCreateSIS(obj, m_cntr);
  ASSERT_TRUE(global && own);
  global->GetSISValue(ZuPropID_Volume, 0.f)->fValue = -1.f;
  own->GetSISValue(ZuPropID_Volume, 0.f)->fValue = -3.f;
  own->GetSISValue(ZuPropID_MuteRatio, 1.f)->fValue = 0.25f;
  global->GetSISValue(ZuPropID_MuteRatio, 1.f)->fValue = 1.f;  // unmuted: no entry

  ASSERT_EQ(ZU_Success, Gather());
  // The curve gives -5 at 50, the overrides -1 and -3, and the bus 0.5, together -8.5.
  EXPECT_FLOAT_EQ(-5.f - 1.f - 3.f + 0.5f, m_params.fVolume);
  ASSERT_EQ(1u, m_muted.Length());
  EXPECT_EQ(m_cntr, m_muted[0].key.m_Identifier);
  // The one entry must come from the object's own overrides. The global ratio of 1 means unmuted
  // and leaves no entry.
  EXPECT_FALSE(m_muted[0].key.m_bIsGlobal);
  EXPECT_EQ((ZuUInt32)ZuDelta_Mute, m_muted[0].key.m_eReason);
  EXPECT_FLOAT_EQ(0.25f, m_muted[0].fRatio);

  // The overrides made for obj are dropped while obj still exists; only then is the reference to
  // it released.
  m_cntr->m_sisOwner.Term();
  obj->Release();
}

// One NaN or infinity in a sum would spoil the whole result, so such a contribution is left out
// and the rest still counts: -1 + 0.5 gives -0.5. The same holds for a range with an infinite
// bound, which yields no offset.
TEST_F(AudioParams, NonFiniteContributionsAreSkipped) {
  SetProp(*m_sound, ZuPropID_Volume, NAN);
  SetProp(*m_cntr, ZuPropID_Volume, INFINITY);
  SetProp(*m_top, ZuPropID_Volume, -1.f);
  SetProp(*m_top, ZuPropID_HDRActiveRange, NAN);
  ZuPBIModValues ranges;
  SetRange(*m_sound, ZuPropID_Pitch, -INFINITY, 5.f);
  ASSERT_EQ(ZU_Success, Gather(&ranges, nullptr, true));
  EXPECT_FLOAT_EQ(-0.5f, m_params.fVolume);
  EXPECT_FLOAT_EQ(0.f, ranges.PitchOffset);
  EXPECT_TRUE(isfinite(m_params.fHDRActiveRange));
}

// The sequence of random draws is part of the behaviour: a different order gives other offsets
// from the same seed. The ranges are set in another order than they are drawn, so the result
// cannot depend on the order of insertion.
TEST_F(AudioParams, RangesDrawBottomNodeFirstInPropertyOrder) {
  SetRange(*m_sound, ZuPropID_HPF, 0.f, 10.f);
  SetRange(*m_sound, ZuPropID_Pitch, 5.f, 5.f);  // no draw
  SetRange(*m_sound, ZuPropID_Volume, -2.f, 2.f);
  SetRange(*m_sound, ZuPropID_MakeUpGain, 1.f, 3.f);
  SetRange(*m_top, ZuPropID_Volume, -6.f, 0.f);
  const ZuUInt64 seed = 0x1234567890ABCDEFull;
  ScopedRandomState rs(seed);
  ZuPBIModValues ranges;
  ASSERT_EQ(ZU_Success, Gather(&ranges));

  // A private copy of the seed, which ExpectedDraw advances in step with the draws the gather
  // should make.
  ZuUInt64 state = seed;
  auto expect = [&](float in_min, float in_max) {
    // Dividing by 2147483647 maps the draw to a fraction of the range: in -2 to 2, a fraction of
    // 0.25 gives -1. The fraction is applied in double and rounded to float afterwards, and the
    // exact comparisons below depend on that.
    const double r = (double)ExpectedDraw(state) / 2147483647.0;
    return in_min + (float)((double)(in_max - in_min) * r);
  };
  // These four lines must keep this order, as each one consumes the next draw: the sound's volume,
  // gain and high-pass filter, then the top's volume.
  const float vol = expect(-2.f, 2.f);
  const float gain = expect(1.f, 3.f);
  const float hpf = expect(0.f, 10.f);
  const float topVol = expect(-6.f, 0.f);
  EXPECT_EQ(vol + topVol, ranges.VolumeOffset);
  EXPECT_EQ(gain, ranges.MakeUpGainOffset);
  EXPECT_EQ(5.f, ranges.PitchOffset);
  EXPECT_EQ(hpf, ranges.HPFOffset);
  EXPECT_EQ(0.f, ranges.LPFOffset);
  // Equal end states show that neither more nor fewer draws took place, which the offsets alone
  // would not reveal.
  EXPECT_EQ(state, GetRandomState()) << "four draws, none for the empty range";

  // Without the out-parameter nothing is drawn.
  ASSERT_EQ(ZU_Success, Gather(nullptr));
  EXPECT_EQ(state, GetRandomState());
}

// Under Maximum, filter values are not summed into the parameters but listed one by one with their
// origin. The LPF therefore stays at 0 while 30 and 20 are recorded separately.
TEST_F(AudioParams, MaximumKeepsNonZeroFilterContributionsApart) {
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Maximum;
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_sound, 1, ZuPropID_LPF, kGp, 0.f, 40.f));
  ASSERT_EQ(ZU_Success, AddLinearCurve(*m_sound, 2, ZuPropID_HPF, kGp, 0.f, 40.f));
  SetGameParam(m_gameSyncs, kGp, 0.f);  // both curves give 0
  SetProp(*m_cntr, ZuPropID_LPF, 30.f);
  SetProp(*m_top, ZuPropID_LPF, 20.f);
  SetProp(*m_top, ZuPropID_Volume, -1.f);
  ASSERT_EQ(ZU_Success, Gather());
  EXPECT_FLOAT_EQ(0.f, m_params.fLPF);
  EXPECT_FLOAT_EQ(-0.5f, m_params.fVolume) << "volume still adds up";
  EXPECT_TRUE(m_params.bNonAdditiveDirty);
  ASSERT_EQ(2u, m_params.nonAdditiveValues.Length()) << "the zero curve outputs record nothing";
  ZuParamUpdatesKey k;
  // A property's own value is filed under its property, the Base source type and the node's ID,
  // here the container's 200.
  k.propID = ZuPropID_LPF;
  k.srcType = ZuParamUpdateSrcType_Base;
  k.nodeID = 200;
  ASSERT_NE(nullptr, m_params.nonAdditiveValues.Exists(k));
  EXPECT_FLOAT_EQ(30.f, m_params.nonAdditiveValues.Exists(k)->value);

  SetGameParam(m_gameSyncs, kGp, 50.f);
  ASSERT_EQ(ZU_Success, Gather());
  // A curve's value is filed under the curve's ID with node ID 0. At 50 the curve from 0 to 40
  // gives 20.
  k.srcType = ZuParamUpdateSrcType_Rtpc;
  k.nodeID = 0;
  k.sourceID = 1;  // the curve
  ASSERT_NE(nullptr, m_params.nonAdditiveValues.Exists(k));
  EXPECT_FLOAT_EQ(20.f, m_params.nonAdditiveValues.Exists(k)->value);
  // The two node properties from before plus one entry for each of the two curves.
  EXPECT_EQ(4u, m_params.nonAdditiveValues.Length()) << "both curves now count";
}

TEST_F(AudioParams, TheRoutingNodeAloneGivesTheOutputBusGroup) {
  // Reached with the bus check off, a node routed to a bus starts the group afresh, also what was
  // kept apart for it under Maximum.
  ZuFilterBehavior::g_behavior = ZuFilterBehavior::Maximum;
  m_cntr->m_pBusOutputNode = m_bus;
  SetProp(*m_sound, ZuPropID_OutputBusHPF, 5.f);
  SetProp(*m_sound, ZuPropID_OutputBusVolume, -1.f);
  SetProp(*m_cntr, ZuPropID_OutputBusHPF, 7.f);
  SetProp(*m_cntr, ZuPropID_OutputBusVolume, -2.f);
  m_params.Reset(false);
  // Requests the output bus volume and the two properties after it, and nothing else.
  m_params.SetRequest(7ull << ZuPropID_OutputBusVolume);
  // The last argument turns the bus check off, so the sound contributes first, although it is not
  // the routing node. When the walk reaches the container, those values must be discarded: the
  // result is -2, not -3, and the sound's 5 disappears from the separate list.
  ASSERT_EQ(ZU_Success, m_sound->GetAudioParameters(m_params, m_muted, m_key, nullptr, nullptr, false));
  // Undone here because TearDown clears only the top's bus pointer.
  m_cntr->m_pBusOutputNode = nullptr;
  EXPECT_FLOAT_EQ(-2.f, m_params.fOutputBusVolume);
  ASSERT_EQ(1u, m_params.nonAdditiveValues.Length());
  EXPECT_EQ(200u, m_params.nonAdditiveValues[0].key.nodeID);
  EXPECT_FLOAT_EQ(7.f, m_params.nonAdditiveValues[0].value);
}

// A failure of the bus, the last stop of the walk, must come back to the caller. The second part
// gives the walk a list in which it notes modulators that drive a curve, together with the node
// the curve belongs to.
TEST_F(AudioParams, BusFailureIsReturnedAndModulatorEntriesAreAppended) {
  m_bus->m_result = ZU_Fail;
  EXPECT_EQ(ZU_Fail, Gather());

  m_bus->m_result = ZU_Success;
  ZuRtpcCurveParams params{};
  params.rtpcType = ZuGameSyncType_Modulator;
  params.rtpcID = 55;
  params.paramID = ZuPropID_Pitch;
  params.curveID = 3;
  params.numPoints = 2;
  const ZuRTPCGraphPoint pts[2] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {1.f, 1.f, ZuCurveInterpolation_Linear}};
  ASSERT_EQ(ZU_Success, m_cntr->AddRtpcCurve(params, pts));
  ASSERT_TRUE(m_cntr->m_dynamicParams.CheckModulator());
  ZuModulatorToTriggerArray mods;
  m_params.Reset(false);
  ASSERT_EQ(ZU_Success, m_sound->GetAudioParameters(m_params, m_muted, m_key, nullptr, &mods));
  ASSERT_EQ(1u, mods.Length());
  EXPECT_EQ(m_cntr, mods[0].pTargetNode);

  // Each run starts with an empty list, so adding the entry has to allocate again. The gather must
  // report the lack of memory instead of quietly returning without the modulator.
  const long failing = SweepAllocationFailures([&] {
    ZuModulatorToTriggerArray list;
    m_params.Reset(false);
    const ZURESULT r = m_sound->GetAudioParameters(m_params, m_muted, m_key, nullptr, &list);
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory) << r;
    return r == ZU_Success;
  });
  EXPECT_GE(failing, 1);
}

// A curve on volume driven by the LFO is left out of the gathered sum, while one driven by the
// time modulator is included. Pitch counts in both cases.
TEST_F(AudioParams, VoicePipelineModulatorsAreLeftToTheVoice) {
  // Removes the bus's share, so the volume shows the curve alone.
  m_bus->m_fVolume = 0.f;
  // An LFO (55) supports automated parameters, a time modulator (56) does not.
  ZuTest::HircModulator lfo, time;
  lfo.id = 55;
  time.id = 56;
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_Lfo, ZuTest::WriteModulatorBody(lfo)));
  ASSERT_EQ(ZU_Success, Load(ZuBank::HIRCType_TimeMod, ZuTest::WriteModulatorBody(time)));
  struct Row {
    ZuUniqueID modulator;
    float volume;
  };
  for (const Row& r : {Row{56, -6.f}, Row{55, 0.f}}) {
    for (ZuUInt32 prop : {(ZuUInt32)ZuPropID_Volume, (ZuUInt32)ZuPropID_Pitch}) {
      ZuRtpcCurveParams params{};
      params.rtpcType = ZuGameSyncType_Modulator;
      params.rtpcID = r.modulator;
      params.paramID = prop;
      // Both rounds use the same curve IDs, so the second round replaces the curves of the first.
      // Otherwise the pitch would come to -12 in the second round.
      params.curveID = 10 + prop;
      params.numPoints = 2;
      // The expected -6 is the curve's output at input 0.
      const ZuRTPCGraphPoint pts[2] = {{0.f, -6.f, ZuCurveInterpolation_Linear}, {1.f, 0.f, ZuCurveInterpolation_Linear}};
      ASSERT_EQ(ZU_Success, m_sound->AddRtpcCurve(params, pts));
    }
    ASSERT_EQ(ZU_Success, Gather());
    EXPECT_FLOAT_EQ(r.volume, m_params.fVolume) << r.modulator;
    EXPECT_FLOAT_EQ(-6.f, m_params.fPitch) << "other properties always count";
  }
}

TEST_F(AudioParams, NoteTrackingIsNotDoneByThePlainNode) {
  // The key carries a note, yet the pitch must stay at the node's own 0.
  m_key.midiNote = 72;
  SetProp(*m_sound, ZuPropID_Pitch, 0.f);
  ASSERT_EQ(ZU_Success, Gather());
  EXPECT_FLOAT_EQ(0.f, m_params.fPitch);
}

TEST(PropTable, DefaultsDecibelsAndSlots) {
  // A property without a slot has a default but no place in the mix parameters, so the walk has
  // nowhere to add it.
  struct Row {
    ZuPropID id;
    float def;
    bool dB;
    ZuUInt8 slot;
  };
  const Row rows[] = {
      {ZuPropID_Volume, 0, true, 0},          {ZuPropID_Priority, 50, false, ZuSoundParams::kNoSlot},
      {ZuPropID_MuteRatio, 1, false, ZuSoundParams::kNoSlot}, {ZuPropID_UserAuxSendVolume3, 0, true, 9},
      {ZuPropID_OutputBusVolume, 0, true, 11}, {ZuPropID_OutputBusLPF, 0, false, 13},
      {ZuPropID_GameAuxSendHPF, 0, false, 23}, {ZuPropID_ReflectionBusVolume, 0, true, 24},
      {ZuPropID_HDRBusThreshold, 96, true, ZuSoundParams::kNoSlot}, {ZuPropID_HDRActiveRange, 12, true, 25},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.def, g_ZuPropDefault[r.id].fValue) << (int)r.id;
    EXPECT_EQ(r.dB, g_ZuPropDecibel[r.id]) << (int)r.id;
    EXPECT_EQ(r.slot, ZuSoundParams::s_PropToIdx[r.id]) << (int)r.id;
  }
  // Slots 0 to 25 are each used once, with the HDR active range in the last one.
  int slots = 0;
  for (ZuUInt8 s : ZuSoundParams::s_PropToIdx) slots += s != ZuSoundParams::kNoSlot;
  EXPECT_EQ(26, slots);
  ZuSoundParams p;
  // Writing through Slot and reading through the named fields shows that both reach the same
  // storage, in the order the table assumes.
  for (ZuUInt32 i = 0; i < ZuSoundParams::kNumSlots; ++i) p.Slot(i) = (float)i;
  EXPECT_EQ(25.f, p.fHDRActiveRange);
  EXPECT_EQ(11.f, p.fOutputBusVolume);
  EXPECT_EQ(84, (int)ZuPropID_Loop);
  // This default is read as an integer, unlike those in the table above.
  EXPECT_EQ(1, g_ZuPropDefault[ZuPropID_Loop].iValue);
}

// Zeroing a group of properties touches their slots only; bits past the mixed properties (31 and
// up) are no properties and change nothing.
TEST(PropTable, ZeroingAGroupClearsExactlyItsSlots) {
  // Includes the edges: no bits, the first and the last mixed property (bits 0 and 30), bits
  // beyond them alone, and full masks. The last pattern picks every second property.
  const ZuPropertyBitArray masks[] = {0, 1, 1ull << 30, (1ull << 31) | (1ull << 40) | (1ull << 63),
                                      (1ull << 6) | (1ull << 7) | (1ull << 11), 0x7FFFFFFFull, ~0ull, 0x5555555555555555ull};
  for (ZuPropertyBitArray mask : masks) {
    ZuSoundParams p;
    // Starting from 1 keeps each slot non-zero, so a cleared slot always differs from an untouched
    // one.
    for (ZuUInt32 i = 0; i < ZuSoundParams::kNumSlots; ++i) p.Slot(i) = 1.f + (float)i;
    p.ZeroProps(mask);
    for (ZuUInt32 prop = 0; prop < 31; ++prop) {
      const ZuUInt8 slot = ZuSoundParams::s_PropToIdx[prop];
      if (slot == ZuSoundParams::kNoSlot) continue;
      const bool bZeroed = (mask >> prop) & 1;
      EXPECT_EQ(bZeroed ? 0.f : 1.f + (float)slot, p.Slot(slot)) << std::hex << mask << " prop " << std::dec << prop;
    }
  }
}

// The groups zeroed with plain stores clear what the walk over their slot bits clears.
TEST(PropTable, ConstantGroupsZeroLikeTheirBits) {
  // Applies the same mask twice, once as a run-time argument and once as a template argument, to
  // two equally filled sets. Comparing every slot also catches a store outside the group.
  auto check = [](ZuPropertyBitArray in_mask, void (*in_zero)(ZuSoundParams&)) {
    ZuSoundParams byBits, byStores;
    for (ZuUInt32 i = 0; i < ZuSoundParams::kNumSlots; ++i) byBits.Slot(i) = byStores.Slot(i) = 1.f + (float)i;
    byBits.ZeroProps(in_mask);
    in_zero(byStores);
    for (ZuUInt32 i = 0; i < ZuSoundParams::kNumSlots; ++i)
      EXPECT_EQ(byBits.Slot(i), byStores.Slot(i)) << std::hex << in_mask << " slot " << std::dec << i;
  };
  check(CZuParameterNodeBase::kOverrideUserAux,
        [](ZuSoundParams& p) { p.ZeroProps<CZuParameterNodeBase::kOverrideUserAux>(); });
  check(CZuParameterNodeBase::kOverrideBusOutput,
        [](ZuSoundParams& p) { p.ZeroProps<CZuParameterNodeBase::kOverrideBusOutput>(); });
  check(ZuSoundParams::kFilterProps, [](ZuSoundParams& p) { p.ZeroProps<ZuSoundParams::kFilterProps>(); });
  check(~0ull, [](ZuSoundParams& p) { p.ZeroProps<~0ull>(); });
}

// Several properties found in one pass are what one search each finds: the first of a repeated ID,
// null for a missing one and for an empty bundle.
TEST_F(AudioParams, FindingSeveralOwnValuesAtOnceMatchesOneByOne) {
  // count, IDs, then from offset (count / 4) x 4 + 4 the values.
  const ZuUInt8 ids[] = {85, 35, 6, 35, 41};
  // The input holds the count in byte 0, the five IDs in bytes 1 to 5 and the values from byte 6.
  // That offset is not aligned for 32-bit access, hence the memcpy.
  ZuUInt8 bytes[1 + 5 + 5 * 4] = {5};
  for (int i = 0; i < 5; ++i) {
    bytes[1 + i] = ids[i];
    const ZuInt32 v = 100 + i;
    memcpy(bytes + 6 + 4 * i, &v, 4);
  }
  ZuPropBundle<ZuPropValue, ZuMemID_Object> bundle, empty;
  ZuReadCursor cur(bytes, sizeof(bytes));
  ASSERT_EQ(ZU_Success, bundle.SetInitialParams(cur));
  // IDs 36 and 0 are missing from the bundle, 35 occurs twice in it, and the order differs from
  // the stored one.
  const ZuPropID wanted[] = {35, 36, 41, 85, 6, 0};
  const ZuPropValue* found[6];
  bundle.FindProps(wanted, found);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(bundle.FindProp(wanted[k]), found[k]) << "ID " << (int)wanted[k];
  // ID 35 is stored at indices 1 and 3 with the values 101 and 103; the first must win.
  EXPECT_EQ(101, found[0]->iValue);
  empty.FindProps(wanted, found);
  for (const ZuPropValue* p : found) EXPECT_EQ(nullptr, p);
}

}  // namespace

// Each node's state values join its own: the sound lowers its volume in B, the top raises its
// low-pass filter in A; a multiplying state property scales the sum so far.
TEST_F(AudioParams, StateValuesJoinByTheirAccumulations) {
  constexpr ZuStateGroupID kMode = 0x4D0D;
  constexpr ZuStateID kA = 1, kB = 2;
  SetProp(*m_sound, ZuPropID_Volume, -2.f);
  SetProp(*m_top, ZuPropID_LPF, 5.f);
  SetProp(*m_sound, ZuPropID_Pitch, 100.f);
  // The sound reacts to B alone: its volume drops by 12 and its pitch is multiplied by 0.5. A is
  // listed without values and changes nothing.
  const std::vector<uint8_t> sound = StateChunk(
      {{ZuPropID_Volume, ZuRtpcAccum_Additive, 1}, {ZuPropID_Pitch, ZuRtpcAccum_Multiply, 0}},
      {{kMode, 0, {{kA, {}}, {kB, {{(uint16_t)ZuPropID_Volume, -12.f}, {(uint16_t)ZuPropID_Pitch, 0.5f}}}}}});
  const std::vector<uint8_t> top = StateChunk({{ZuPropID_LPF, ZuRtpcAccum_Additive, 0}},
                                              {{kMode, 0, {{kA, {{(uint16_t)ZuPropID_LPF, 6.f}}}}}});
  // The cursors read straight from the two vectors, which therefore have to stay alive until both
  // chunks are read.
  ZuReadCursor s(sound.data(), (ZuUInt32)sound.size()), t(top.data(), (ZuUInt32)top.size());
  ASSERT_EQ(ZU_Success, m_sound->ReadStateChunk(s));
  ASSERT_EQ(ZU_Success, m_top->ReadStateChunk(t));
  struct Step {
    ZuStateID state;
    bool bUseState;
    float volume, lpf, pitch;
  };
  // In B the volume is -13.5 and the pitch 100 * 0.5 = 50. In A the top's LPF rises from 5 to 11.
  // The last step keeps A but switches off the top's use of states, which brings the LPF back to
  // 5.
  const Step steps[] = {
      {kB, true, -2.f - 12.f + 0.5f, 5.f, 50.f},
      {kA, true, -2.f + 0.5f, 11.f, 100.f},
      {kA, false, -2.f + 0.5f, 5.f, 100.f},  // the top ignores its states
  };
  for (const Step& c : steps) {
    g_pStateMgr->SetStateInternal(kMode, c.state, true, true);
    m_top->UseState(c.bUseState);
    ASSERT_EQ(ZU_Success, Gather());
    EXPECT_FLOAT_EQ(c.volume, m_params.fVolume) << c.state;
    EXPECT_FLOAT_EQ(c.lpf, m_params.fLPF) << c.state;
    EXPECT_FLOAT_EQ(c.pitch, m_params.fPitch) << c.state;
  }
}
