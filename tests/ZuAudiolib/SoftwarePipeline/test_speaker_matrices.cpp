// Speaker matrices of a mix connection built from an instance's rays: gathering and weights, the
// filter-energy correction, the listener-frame transform, the per-ray matrices and their combination,
// the temporary memory they live in, and the report to the game.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestWatchedBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
namespace LM = ZuListenerMix;

namespace {

// Matrix cells in the tests are indexed by channel order in these configurations: mono has index
// 0, stereo has left 0 and right 1, and 5.1 has its LFE last, at index 5, after five full-range
// channels.
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);

// Builds a ray at ear height (y = 0) whose emitter faces +z with +y up. The game-defined aux gain
// is set to half the dry gain, so a test that reads the wrong one of the two gets a different
// number.
ZuRayVolumeData RayAt(ZuGameObjectID in_listener, double in_x, double in_z, ZuReal32 in_fDry = 1.f) {
  ZuRayVolumeData r;
  r.emitter.orientationFront = ZuVector{0.f, 0.f, 1.f};
  r.emitter.orientationTop = ZuVector{0.f, 1.f, 0.f};
  r.emitter.position = ZuVector64{in_x, 0., in_z};
  r.m_uListenerID = in_listener;
  r.fDryMixGain = in_fDry;
  r.fGameDefAuxMixGain = in_fDry * 0.5f;
  return r;
}

// Each test runs inside its own memory manager session. SetUp and TearDown bracket it with a count
// of live allocations, so whatever a test allocates must be released either by the test itself or
// by TearDown before the count is compared.
class SpeakerMatrices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken before SpeakerInfo is allocated, so the speaker data counts as something TearDown has
    // to give back.
    m_live = MemHooks::LiveCount();
    m_info = new CZuSpeakerPan::SpeakerInfo();
    ZuReal32 angles[3], h;
    CZuSpeakerPan::GetDefaultSpeakerAngles(kStereo, angles, h);
    ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(angles, 3, h));
    m_owner.m_gameObjectID = 7;
    m_bus.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
  }
  void TearDown() override {
    // Connections stay in the owner's list until here, including those of earlier Connect calls in
    // the same test. Each one is unlinked before it is destroyed, because the loop goes back to
    // First() and must not find a freed connection there.
    while (ZuMixConnection* p = m_owner.m_connections.First()) {
      m_owner.m_connections.Remove(p);
      CZuMixConnections::Destroy(p);
    }
    delete m_info;
    CZuListener::Term();  // the moved-listener set
    // The comparison comes after everything above has been freed and before the memory manager is
    // shut down; moving it up would count the fixture's own allocations as leaks.
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // A connection into an output of the configuration, with one object of the input configuration.
  ZuConnectedObject* Connect(ZuChannelConfig in_in, ZuChannelConfig in_out) {
    m_bus.m_cfg = in_out;
    m_pConn = CZuMixConnections::Create(&m_owner, &m_bus, nullptr, ConnectionType_Direct, false);
    EXPECT_NE(nullptr, m_pConn);
    // This points into the connection's object array, so it goes stale once CreateObject makes the
    // array grow. A test that adds objects has to fetch it again from m_pConn.
    ZuConnectedObject* pObj = &m_pConn->m_objects[0];  // every connection starts with one
    pObj->m_desiredInputCfg = in_in;
    EXPECT_EQ(ZU_Success, pObj->mxDirect.Allocate(in_in.uNumChannels, in_out.uNumChannels));
    return pObj;
  }
  // The speaker data is lent from the fixture, which deletes it in TearDown. The default type,
  // MultiDirections, combines rays by their maximum; tests of summing pass MultiSources.
  ZuMixInstance Instance(ZU::SoundEngine::MultiPositionType in_type = ZU::SoundEngine::MultiPositionType_MultiDirections) {
    ZuMixInstance i;
    i.eMultiPositionType = in_type;
    i.pSpeakers = m_info;
    return i;
  }
  // Reads the next matrix, with input channels as rows and output channels as columns. Rows are
  // RowStride floats apart, which need not equal the output channel count: cell (1, 2) is pNext[1
  // * stride + 2]. Indexing by the plain channel count could read the wrong cell.
  static ZuReal32 Cell(const ZuConnectedObject& in_obj, ZuUInt32 in_row, ZuUInt32 in_col) {
    return in_obj.mxDirect.pNext[in_row * ZuAudioMix::RowStride(in_obj.GetOutputConfig().uNumChannels) + in_col];
  }
  // A mix of 1 takes the result wholly from the 3D position; PanSpatMixZeroIsThe2DPan covers the
  // other end, 0.
  static void Spatialize(ZuConnectedObject& io_obj) {
    io_obj.metadata.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
    io_obj.metadata.positioning.behavioral.panSpatMix = 1.f;
  }
  // A spatialised mono object panned onto stereo from two rays.
  ZuConnectedObject* PanMonoToStereo(ZuRayVolumeData* const* in_rays, const ZuReal32* in_w,
                                     ZU::SoundEngine::MultiPositionType in_type) {
    ZuConnectedObject* pObj = Connect(kMono, kStereo);
    Spatialize(*pObj);
    Zu3dData d[2];
    LM::Apply3dTransforms(pObj->metadata.positioning.threeD, 2, in_rays, ZU_SpatializationMode_None,
                          ZU_SpatializationMode_PositionOnly, m_listener, nullptr, nullptr, d);
    EXPECT_EQ(ZU_Success, LM::ComputeSpeakerMatrixWithRays(m_listener, 2, in_rays, in_w, d, true, kMono, *m_pConn,
                                                           *pObj, Instance(in_type)));
    return pObj;
  }

  long m_live = 0;
  CZuSpeakerPan::SpeakerInfo* m_info = nullptr;
  CZuVPL3dMixable m_owner;
  ZuVPL m_bus;
  // The connection made last by Connect; earlier ones are reachable only through the owner's list.
  ZuMixConnection* m_pConn = nullptr;
  CZuListener m_listener;
};

TEST_F(SpeakerMatrices, GatheredWeightsAreRelativeToTheLargest) {
  ZuVolumeDataArray rays;
  // Only the rays of the listener asked for take part, also in finding the largest gain. For
  // listener 1 the gains are 0.5 and 0.25, giving weights 0.5 / 0.5 = 1 and 0.25 / 0.5 = 0.5; the
  // 1.0 of listener 2 must not pull them down.
  rays.AddLast(RayAt(1, 0, 1, 0.5f));
  rays.AddLast(RayAt(2, 0, 1, 1.f));
  rays.AddLast(RayAt(1, 0, 1, 0.25f));
  ZuRayVolumeData* p[3];
  ZuReal32 w[3];
  ASSERT_EQ(2u, LM::GatherRays(rays, 1, ConnectionType_Direct, p, w));
  EXPECT_EQ(&rays[0], p[0]);
  EXPECT_EQ(&rays[2], p[1]);
  EXPECT_EQ(1.f, w[0]);
  EXPECT_EQ(0.5f, w[1]);
  ASSERT_EQ(2u, LM::GatherRays(rays, 1, ConnectionType_ReflectionsSend, p, w));
  // For a reflections send the dry gains do not set the weights: the ray that weighed 0.5 on the
  // direct connection weighs 1 here.
  EXPECT_EQ(1.f, w[1]);
  // A single ray weighs 1, even at gain 0; so do rays that are all about silent.
  rays[1].fDryMixGain = 0.f;
  ASSERT_EQ(1u, LM::GatherRays(rays, 2, ConnectionType_Direct, p, w));
  EXPECT_EQ(1.f, w[0]);
  EXPECT_EQ(0u, LM::GatherRays(rays, 3, ConnectionType_Direct, p, w));
  rays.Term();
}

TEST_F(SpeakerMatrices, WeightCorrectionByFilterEnergy) {
  ZuRayVolumeData a = RayAt(1, 0, 1), b = RayAt(1, 0, 1);
  b.fLPF = 50.f;
  b.fHPF = 200.f;  // clamped to 100, and its energy capped at 1
  ZuRayVolumeData* p[2] = {&a, &b};
  ZuReal32 w[2] = {1.f, 1.f};
  // Both weights start at 1, so what comes out is the correction alone. Ray a keeps the default
  // filters and stays at 1, which makes it the reference for ray b.
  LM::ComputeRayWeightsCorrection(2, 0.f, 0.f, p, w);
  const ZuReal32 L0 = 0.9843052f, H0 = 0.98224795f;
  EXPECT_NEAR(1.f, w[0], 1e-6f);
  // The low-pass energy is a cubic in the filter value. At 50 it comes to about 0.604, and with
  // the high-pass energy capped at 1 the expected weight is 0.604 / (0.9822 * 0.9843), about
  // 0.625.
  const ZuReal32 L50 = ((9.302722e-07f * 50 - 0.00017546544f) * 50 - 0.0011517591f) * 50 + 0.9843052f;
  EXPECT_NEAR(L50 * 1.f / (H0 * L0), w[1], 1e-5f);
  EXPECT_NEAR(L50, LM::LowPassEnergy(50.f), 1e-6f);
  // A NaN filter value gives the same energy as an open filter, so it cannot spread into the
  // weights.
  EXPECT_EQ(LM::LowPassEnergy(0.f), LM::LowPassEnergy(nanf("")));
}

TEST_F(SpeakerMatrices, TransformIntoTheListenerFrame) {
  // A listener at x = 10 looking along +x: an emitter at x = 10, z = -2 is 2 to its right.
  ZuWorldTransform t{};
  t.orientationFront = ZuVector{1.f, 0.f, 0.f};
  t.orientationTop = ZuVector{0.f, 1.f, 0.f};
  t.position = ZuVector64{10, 0, 0};
  m_listener.SetPosition(t);
  ZuRayVolumeData ray = RayAt(1, 10, -2);
  ray.fScalingFactor = 2.f;
  ray.fSpread = 50.f;
  ray.fAperture = 30.f;
  ray.uEmitterChannelMask = 0x1;
  ZuRayVolumeData* p[1] = {&ray};
  Zu3dData obj{};
  // The object's own spread, focus and mask are set unlike the expected results, so an output that
  // simply kept them would fail the checks below.
  obj.spread = 1.f;
  obj.focus = 1.f;
  obj.uEmitterChannelMask = 0x3;
  Zu3dData out[1];
  LM::Apply3dTransforms(obj, 1, p, ZU_SpatializationMode_None, ZU_SpatializationMode_PositionAndOrientation,
                        m_listener, nullptr, nullptr, out);
  // With the listener facing +x and +y up, its right is -z. The offset of -2 along z therefore
  // becomes +2 on its X axis, and dividing by the scaling factor 2 leaves 1. Nothing lies along
  // its front, so Z is 0.
  EXPECT_NEAR(1.0, out[0].xform.position.X, 1e-6);  // scaled by 2
  EXPECT_NEAR(0.0, out[0].xform.position.Z, 1e-6);
  // The emitter faces +z, which is the listener's left.
  EXPECT_NEAR(-1.f, out[0].xform.orientationFront.X, 1e-6f);
  EXPECT_NEAR(0.3f, out[0].spread, 1e-6f);  // min(spread, aperture) percent
  EXPECT_EQ(0.f, out[0].focus);
  EXPECT_EQ(0x1u, out[0].uEmitterChannelMask);

  // A listener that is not spatialised hears everything from ahead, fully spread.
  ZuWorldTransform t2 = t;
  m_listener.data.bSpatialized = false;
  m_listener.SetPosition(t2);
  LM::Apply3dTransforms(obj, 1, p, ZU_SpatializationMode_None, ZU_SpatializationMode_PositionAndOrientation,
                        m_listener, nullptr, nullptr, out);
  // The same ray gave spread 0.3, X = 1 and a front along -X above, so these checks show that the
  // spread, the position and the orientation are all replaced.
  EXPECT_EQ(1.f, out[0].spread);
  EXPECT_EQ(0.0, out[0].xform.position.X);
  EXPECT_EQ(1.f, out[0].xform.orientationFront.Z);
}

TEST_F(SpeakerMatrices, ANonSpatialisedListenerSpreadsEvenly) {
  ZuConnectedObject* pObj = Connect(kStereo, k51);
  m_listener.data.bSpatialized = false;
  ZuRayVolumeData ray = RayAt(1, 0, 1);
  ZuRayVolumeData* p[1] = {&ray};
  const ZuReal32 w[1] = {1.f};
  Zu3dData d[1] = {};
  ASSERT_EQ(ZU_Success, LM::ComputeSpeakerMatrixWithRays(m_listener, 1, p, w, d, true, kStereo, *m_pConn, *pObj,
                                                         Instance()));
  // Each input is shared among the five full-range speakers and divided by the root of the input
  // count, here two: 1 / (1.4142 * 5) is about 0.1414 in each cell.
  const ZuReal32 g = 1.f / (sqrtf(2.f) * 5.f);
  for (ZuUInt32 row = 0; row < 2; ++row) {
    for (ZuUInt32 c = 0; c < 5; ++c) EXPECT_NEAR(g, Cell(*pObj, row, c), 1e-7f);
    EXPECT_EQ(0.f, Cell(*pObj, row, 5));  // LFE
  }
}

TEST_F(SpeakerMatrices, LFEReachesTheLFEAndOneRayIsScaledByItsWeight) {
  ZuConnectedObject* pObj = Connect(k51, k51);
  Spatialize(*pObj);
  ZuRayVolumeData ray = RayAt(1, 0, 1);
  ZuRayVolumeData* p[1] = {&ray};
  const ZuReal32 w[1] = {0.5f};
  Zu3dData d[1];
  LM::Apply3dTransforms(pObj->metadata.positioning.threeD, 1, p, ZU_SpatializationMode_None,
                        ZU_SpatializationMode_PositionOnly, m_listener, nullptr, nullptr, d);
  ASSERT_EQ(ZU_Success, LM::ComputeSpeakerMatrixWithRays(m_listener, 1, p, w, d, true, k51, *m_pConn, *pObj,
                                                         Instance()));
  // The LFE input passes at unity to the LFE output, so the cell holds the ray's weight 0.5
  // exactly. The loop below checks that none of it leaks into the other speakers.
  EXPECT_EQ(0.5f, Cell(*pObj, 5, 5));
  for (ZuUInt32 c = 0; c < 5; ++c) EXPECT_EQ(0.f, Cell(*pObj, 5, c));
}

TEST_F(SpeakerMatrices, DirectionsKeepTheirMaximaAndSourcesAdd) {
  ZuRayVolumeData left = RayAt(1, -1, 0), right = RayAt(1, 1, 0);
  ZuRayVolumeData* p[2] = {&left, &right};
  const ZuReal32 w[2] = {1.f, 0.5f};
  // The expected left and right cells for each rule. The left ray has weight 1 and the right ray
  // 0.5, and those weights appear unchanged in the cells.
  struct Case {
    ZU::SoundEngine::MultiPositionType type;
    ZuReal32 l, r;
  } cases[] = {{ZU::SoundEngine::MultiPositionType_MultiDirections, 1.f, 0.5f},
               {ZU::SoundEngine::MultiPositionType_MultiSources, 1.f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ZuConnectedObject* pObj = PanMonoToStereo(p, w, c.type);
    // Hard left and hard right rays each reach one speaker only, so both rules give the same cells.
    EXPECT_NEAR(c.l, Cell(*pObj, 0, 0), 1e-5f);
    EXPECT_NEAR(c.r, Cell(*pObj, 0, 1), 1e-5f);
  }
  // Two rays on the same side: directions keep the larger, sources add.
  ZuRayVolumeData a = RayAt(1, -1, 0), b = RayAt(1, -1, 0);
  ZuRayVolumeData* q[2] = {&a, &b};
  const ZuReal32 half[2] = {0.5f, 0.5f};
  for (auto type : {ZU::SoundEngine::MultiPositionType_MultiDirections, ZU::SoundEngine::MultiPositionType_MultiSources}) {
    ZuConnectedObject* pObj = PanMonoToStereo(q, half, type);
    // Both rays put 0.5 into the left cell. The maximum of the two is 0.5, while their sum is 0.5
    // + 0.5 = 1.
    EXPECT_NEAR(type == ZU::SoundEngine::MultiPositionType_MultiSources ? 1.f : 0.5f, Cell(*pObj, 0, 0), 1e-5f);
  }
}

TEST_F(SpeakerMatrices, PanSpatMixZeroIsThe2DPan) {
  ZuConnectedObject* pObj = Connect(kMono, kStereo);
  Spatialize(*pObj);
  ZuBehavioralPositioningData& b = pObj->metadata.positioning.behavioral;
  b.panSpatMix = 0.f;
  b.panLR = 1.f;  // hard right in 2D
  b.panType = ZU_BalanceFadeHeight;
  // Both rays lie to the left while the 2D pan is hard right, so any share of the 3D pan would
  // show up in the left cell. Two rays of full weight must not double the 2D pan either.
  ZuRayVolumeData l1 = RayAt(1, -1, 0), l2 = RayAt(1, -1, 0.1);
  ZuRayVolumeData* p[2] = {&l1, &l2};
  const ZuReal32 w[2] = {1.f, 1.f};
  Zu3dData d[2];
  LM::Apply3dTransforms(pObj->metadata.positioning.threeD, 2, p, ZU_SpatializationMode_None,
                        ZU_SpatializationMode_PositionOnly, m_listener, nullptr, nullptr, d);
  ASSERT_EQ(ZU_Success, LM::ComputeSpeakerMatrixWithRays(m_listener, 2, p, w, d, true, kMono, *m_pConn, *pObj,
                                                         Instance()));
  std::vector<ZuReal32> pure(4, 0.f);
  // The reference comes straight from the 2D panner with the same settings, so the test holds
  // whatever pan law it applies.
  CZuSpeakerPan::GetSpeakerVolumes2DPan(1.f, 0.f, 0.f, b.center, ZU_BalanceFadeHeight, kMono, kStereo, pure.data(),
                                        m_info);
  EXPECT_NEAR(pure[0], Cell(*pObj, 0, 0), 1e-6f);
  EXPECT_NEAR(pure[1], Cell(*pObj, 0, 1), 1e-6f);
}

// The object was prepared (next and previous swapped), so next holds the matrix of two frames ago:
// without temporary memory it must take the last frame's matrix, not ramp back to the older one.
TEST_F(SpeakerMatrices, WithoutTemporaryMemoryTheObjectKeepsItsPreviousMatrix) {
  struct Case {
    const char* what;
    bool bRays;
  } cases[] = {{"from rays", true}, {"not listener-relative, spatialised", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuConnectedObject* pObj = Connect(kMono, kStereo);
    Spatialize(*pObj);
    // Previous and next get four different values, so the cells read at the end tell which matrix
    // was kept.
    pObj->mxDirect.pPrevious[0] = 0.25f;
    pObj->mxDirect.pPrevious[1] = 0.75f;
    pObj->mxDirect.pNext[0] = 0.9f;  // two frames ago
    pObj->mxDirect.pNext[1] = 0.1f;
    ZuRayVolumeData ray = RayAt(1, -1, 0);
    ZuRayVolumeData* p[1] = {&ray};
    const ZuReal32 w[1] = {1.f};
    Zu3dData d[1] = {};
    ZU::TempAlloc::Term();  // nothing to allocate from
    if (c.bRays)
      EXPECT_EQ(ZU_InsufficientMemory, LM::ComputeSpeakerMatrixWithRays(m_listener, 1, p, w, d, true, kMono, *m_pConn,
                                                                        *pObj, Instance()));
    else
      LM::ComputeSpeakerMatrix(true, kMono, *m_pConn, *pObj, m_info);
    ZU::TempAlloc::InitSettings s[ZU::TempAlloc::Type_NUM];
    ZU::TempAlloc::GetDefaultSettings(s);
    // The temporary pool is brought back before the cells are checked, since the next case and
    // TearDown expect it to be running.
    ASSERT_EQ(ZU_Success, ZU::TempAlloc::Init(s));
    EXPECT_EQ(0.25f, Cell(*pObj, 0, 0));
    EXPECT_EQ(0.75f, Cell(*pObj, 0, 1));
    m_owner.m_connections.Remove(m_pConn);
    CZuMixConnections::Destroy(m_pConn);
  }
}

TEST_F(SpeakerMatrices, NotListenerRelative) {
  ZuConnectedObject* pObj = Connect(kMono, kStereo);
  ZuBehavioralPositioningData& b = pObj->metadata.positioning.behavioral;
  b.panLR = -1.f;
  b.panType = ZU_BalanceFadeHeight;
  // A value that a hard-left pan cannot give, so finding it in the next matrix proves it was
  // carried over and not computed.
  pObj->mxDirect.pPrevious[0] = 0.125f;
  // Not forced and not silent before: the previous matrix carries on.
  LM::ComputeSpeakerMatrix(false, kMono, *m_pConn, *pObj, m_info);
  EXPECT_EQ(0.125f, Cell(*pObj, 0, 0));
  LM::ComputeSpeakerMatrix(true, kMono, *m_pConn, *pObj, m_info);
  // Forcing the computation replaces the carried 0.125 with the hard-left pan: everything in the
  // left cell and nothing in the right.
  EXPECT_NEAR(1.f, Cell(*pObj, 0, 0), 1e-6f);
  EXPECT_NEAR(0.f, Cell(*pObj, 0, 1), 1e-6f);
}

TEST_F(SpeakerMatrices, AudioObjectsGetTheDirectAssignmentAndOneCorrectionPerInputKey) {
  ZuConnectedObject* pFirst = Connect(kMono, kStereo);
  Zu3dData d{};
  d.xform.position = ZuVector64{0, 0, 4};
  d.spread = 0.5f;
  // The emitter is straight ahead, where panning would feed both speakers. A direct assignment
  // writes the volume 0.5 to the first channel only, and the 3D data ends up in the object's
  // metadata.
  LM::ComputeSpeakerMatrixForObject(0.5f, d, kMono, *pFirst);
  EXPECT_EQ(4.0, pFirst->metadata.positioning.threeD.xform.position.Z);
  // Channel to channel, whatever the speakers.
  EXPECT_EQ(0.5f, Cell(*pFirst, 0, 0));
  EXPECT_EQ(0.f, Cell(*pFirst, 0, 1));

  // Objects 0 and 1 share input key 0, object 2 has key 5: two runs, two corrections.
  Spatialize(*pFirst);
  for (ZuAudioObjectID key : {0ull, 5ull}) {
    // Each CreateObject call may move the array, so pFirst must not be used from here until it is
    // fetched again below.
    ZuConnectedObject* p = m_pConn->CreateObject(key, 1);
    ASSERT_NE(nullptr, p);
    Spatialize(*p);
  }
  pFirst = &m_pConn->m_objects[0];  // the objects moved as they grew
  ZuRayVolumeData r0 = RayAt(1, 0, 1), r1 = RayAt(1, 1, 0);
  // A different id keeps this ray apart from ray 0, so that each is paired with its own object
  // within an input key.
  r1.id = 1;
  ZuRayVolumeData* p[2] = {&r0, &r1};
  const ZuReal32 w[2] = {1.f, 0.5f};
  LM::MultiDirectionGainCorrectionForObjects(2, p, w, m_pConn->m_objects);
  // Ray 0 meets the first object (ahead, spread 0.5, volume 1), ray 1 the second of key 0 (no
  // direction, spread 1, volume 0.5), which overlaps it wholly: gain = 0.5 / (0.5 + 0.5^2 x 1).
  EXPECT_NEAR(0.5f * 0.5f / 0.75f, Cell(*pFirst, 0, 0), 1e-6);
}

// What the event callback saw: how often it ran, and a copy of its last report. The pointers in
// the report still refer to the connection's own data, so they are only good while that connection
// stays unchanged.
struct Recorded {
  ZuUInt32 uCalls = 0;
  ZuSpeakerVolumeMatrixCallbackInfo info{};
};
// Global because the callback is a plain function registered without a cookie. It outlives a test,
// so a test that uses it resets it first.
Recorded g_recorded;

void RecordMatrix(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  // The type has to be checked before the cast below, which is only valid for a speaker matrix
  // report.
  if (in_eType != ZU_SpeakerVolumeMatrix) return;
  ++g_recorded.uCalls;
  g_recorded.info = *static_cast<ZuSpeakerVolumeMatrixCallbackInfo*>(in_pInfo);
}

TEST_F(SpeakerMatrices, OneReportPerConnection) {
  CZuPlayingMgr mgr;
  ASSERT_EQ(ZU_Success, mgr.Init());
  // The report looks up playing IDs through this global, which here points to a local object, so
  // it has to be cleared before the test ends.
  g_pPlayingMgr = &mgr;
  ZuConnectedObject* pObj = Connect(kMono, kStereo);
  g_recorded = Recorded();
  // Registers playing ID 42 on game object 3 for matrix reports; the reports made with ID 42 below
  // reach RecordMatrix through it.
  ASSERT_EQ(ZU_Success, mgr.AddPlayingID(42, 3, &RecordMatrix, nullptr, ZU_SpeakerVolumeMatrix, 1));
  // A bus instance (no playing ID) reports to its bus's volume callback, not to any event's.
  {
    ZuTest::WatchedBus watched(0x51u);
    ASSERT_EQ(ZU_Success, watched.Watch(ZU_NoMetering));
    SpeakerVolumeMatrixCallback(0, 3, 0x51u)(*m_pConn);
    EXPECT_EQ(0u, g_recorded.uCalls);
    ASSERT_EQ(1u, watched.uVolumeCalls);
    // The report hands out the connection's own next matrix and not a copy, so the callback sees
    // the very values the mix will use.
    EXPECT_EQ(pObj->mxDirect.pNext, watched.lastVolume.pVolumes);
    // Every field of a bus instance's report, the event's ones zero.
    const ZuSpeakerVolumeMatrixCallbackInfo& v = watched.lastVolume;
    EXPECT_EQ(&watched, v.pCookie);
    EXPECT_EQ(3u, v.gameObjID);
    EXPECT_EQ(0u, v.playingID);
    EXPECT_EQ(0u, v.eventID);
    EXPECT_EQ(1u, v.inputConfig.uNumChannels);
    EXPECT_EQ(2u, v.outputConfig.uNumChannels);
    EXPECT_EQ(&m_pConn->mixVolume.fNext, v.pfBaseVolume);
    EXPECT_EQ(&m_pConn->rayVolume.fNext, v.pfEmitterListenerVolume);
    EXPECT_EQ(nullptr, v.pMixerContext);
    // Bus 0x52 is not being watched, so the count for 0x51 has to stay at 1.
    SpeakerVolumeMatrixCallback(0, 3, 0x52u)(*m_pConn);
    EXPECT_EQ(1u, watched.uVolumeCalls) << "another bus has no callback";
  }
  SpeakerVolumeMatrixCallback cb(42, 3);
  cb(*m_pConn);
  EXPECT_EQ(1u, g_recorded.uCalls);
  EXPECT_EQ(pObj->mxDirect.pNext, g_recorded.info.pVolumes);
  EXPECT_EQ(1u, g_recorded.info.inputConfig.uNumChannels);
  EXPECT_EQ(2u, g_recorded.info.outputConfig.uNumChannels);
  EXPECT_EQ(&m_pConn->mixVolume.fNext, g_recorded.info.pfBaseVolume);
  // Two objects: no single matrix to give.
  ASSERT_NE(nullptr, m_pConn->CreateObject(2, 1));
  cb(*m_pConn);
  EXPECT_EQ(2u, g_recorded.uCalls);
  EXPECT_EQ(nullptr, g_recorded.info.pVolumes);
  EXPECT_EQ(ZU_ChannelConfigType_Objects, g_recorded.info.inputConfig.eConfigType);
  {
    ZuTest::WatchedBus watched(0x51u);
    ASSERT_EQ(ZU_Success, watched.Watch(ZU_NoMetering));
    SpeakerVolumeMatrixCallback(0, 3, 0x51u)(*m_pConn);
    ASSERT_EQ(1u, watched.uVolumeCalls);
    EXPECT_EQ(nullptr, watched.lastVolume.pVolumes);
    // With several objects the bus's report also marks the output configuration as objects,
    // besides leaving out the matrix.
    EXPECT_EQ(ZU_ChannelConfigType_Objects, watched.lastVolume.outputConfig.eConfigType);
  }
  // Cleared before Term, so that nothing can reach the manager through the global once it is shut
  // down.
  g_pPlayingMgr = nullptr;
  mgr.Term();
}

}  // namespace
