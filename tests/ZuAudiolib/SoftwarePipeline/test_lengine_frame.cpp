// The lower engine's frame over real voices and the bus graph: plays that start together through the
// frame, failed plays, voices that end or stop, frames without rendering, the one push a device takes
// per frame and how the pushed buffer is made, a failed sort, rebuilds with live voices and sends, and
// allocation failures over frames that create instances and over rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "ZU/SoundEngine/Common/ZuNotifParams.h"
#include "ZuLEngineFrameFixture.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestVoices.h"

using namespace ZuTest;

namespace {

class LEngineFrame : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_env.Start(JobWorkers::CountFromEnvironment())); }
  void TearDown() override { EXPECT_TRUE(m_env.Stop()) << "blocks left behind"; }

  static ZuDevice* Primary() { return CZuOutputMgr::GetPrimaryDevice(); }
  size_t Pushes() const { return m_env.m_sink.Pushes().size(); }
  // Frames in which the playing voices feed the device's mix.
  void FedFrames(int in_nFrames) {
    for (int i = 0; i < in_nFrames; ++i) FrameEnv::Frame();
  }

  // A stereo bus of its own (ID 4) to send to; null without memory.
  static CZuBus* NewAuxBus() {
    CZuBus* p = CZuBus::Create(4);
    if (p) p->ChannelConfig(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    return p;
  }
  // Instances into the child bus, the top bus and the device, playing after a frame.
  std::vector<Instance*> PlayOnEachRoute() {
    std::vector<Instance*> insts = {&m_env.AddInstance(m_env.m_pChild), &m_env.AddInstance(m_env.m_pTop),
                                    &m_env.AddInstance(nullptr)};
    for (Instance* p : insts) FrameEnv::Play(*p);
    FedFrames(1);
    return insts;
  }

  FrameEnv m_env;
};

TEST_F(LEngineFrame, AMemorySoundAndALateStreamOfOneGroupStartInTheSameFrame) {
  Instance& memory = m_env.AddInstance(m_env.m_pChild);
  Instance& stream = m_env.AddInstance(m_env.m_pChild, true);
  stream.pbi.nNotReady = 4;  // two opens in the first frame, then one a frame: ready in the fourth
  FrameEnv::Play(memory);
  FrameEnv::Play(stream);
  for (int frame = 1; frame <= 3; ++frame) {
    FrameEnv::Frame();
    EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::Play")) << frame;
    EXPECT_NE(NodeStatePlay, memory.State()) << frame;
  }
  FrameEnv::Frame();
  EXPECT_EQ(2u, ZuTestSeamCalls::Count("CZuPBI::Play")) << "both in the fourth frame";
  EXPECT_EQ(NodeStatePlay, memory.State());
  EXPECT_EQ(NodeStatePlay, stream.State());
  EXPECT_EQ(2u, CZuLEngine::m_Sources.Length());
  EXPECT_EQ(ZU_DataReady, memory.Voice()->GetVPLState().result) << "pulled in the frame it started";
  EXPECT_TRUE(FrameEnv::GraphIsConsistent());
}

TEST_F(LEngineFrame, AnInstanceThatStopsBeforeItsSourceConnectsEndsAsAFailedPlay) {
  Instance& stream = m_env.AddInstance(m_env.m_pChild, true);
  stream.pbi.nNotReady = -1;
  FrameEnv::Play(stream);
  FrameEnv::Frame();
  ASSERT_NE(nullptr, stream.Voice());
  stream.Stop();
  FrameEnv::Frame();
  EXPECT_EQ(nullptr, stream.Voice());
  EXPECT_TRUE(CZuLEngine::m_Sources.IsEmpty());
  EXPECT_TRUE(CZuLEngineCmds::m_listSrcsNotConnected.IsEmpty());
  EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonPlayFailed}), ZuTest::DestroyReasons({&stream.pbi}));
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::Play"));
}

TEST_F(LEngineFrame, VoicesThatEndOrStopGoInTheirFrameAndTheOthersKeepTheirOrder) {
  struct Case {
    const char* pszWhat;
    bool bShortMedia;  // the middle voice ends in the first frame
    bool bStop;        // its instance is stopped before the second frame
  };
  const Case cases[] = {{"ended", true, false}, {"stopped", false, true}};
  for (const Case& c : cases) {
    Instance& a = m_env.AddInstance(m_env.m_pChild);
    Instance& b = m_env.AddInstance(m_env.m_pChild);
    Instance& d = m_env.AddInstance(nullptr);
    if (c.bShortMedia) {
      Media::PcmSpec spec;
      spec.nChannels = 1;
      spec.uRate = 48000;
      spec.uFrames = 100;
      b.SetMedia(Media::PcmFile(spec));
    }
    for (Instance* p : {&a, &b, &d}) FrameEnv::Play(*p);
    FrameEnv::Frame();
    const std::vector<CZuVPLSrcCbxNode*> before = FrameEnv::Voices();
    ASSERT_EQ(c.bShortMedia ? 2u : 3u, before.size()) << c.pszWhat;
    if (c.bStop) {
      b.Stop();
      FrameEnv::Frame();
    }
    EXPECT_EQ(nullptr, b.Voice()) << c.pszWhat;
    std::vector<CZuVPLSrcCbxNode*> expected;
    for (CZuVPLSrcCbxNode* p : before)
      if (p == a.Voice() || p == d.Voice()) expected.push_back(p);
    EXPECT_EQ(expected, FrameEnv::Voices()) << c.pszWhat;
    EXPECT_TRUE(FrameEnv::GraphIsConsistent()) << c.pszWhat;
    CZuLEngine::Stop();
    m_env.m_instances.clear();
  }
}

TEST_F(LEngineFrame, WithoutRenderingVoicesRunAndFinishButNoBusIsProcessedOrPushed) {
  Instance& a = m_env.AddInstance(m_env.m_pChild);
  FrameEnv::Play(a);
  FedFrames(2);
  ASSERT_EQ(2u, Pushes()) << "heard from the first frame on";
  CZuOutputMgr::m_eEngineSuspendState = CZuOutputMgr::eSuspended;
  CZuOutputMgr::m_bRenderWhileSuspended = false;
  FedFrames(2);
  EXPECT_EQ(2u, Pushes());
  EXPECT_EQ(NodeStatePlay, a.State());
  EXPECT_EQ(ZU_NoDataNeeded, a.Voice()->GetVPLState().result) << "started its run, was not pulled";
  CZuOutputMgr::m_bRenderWhileSuspended = true;
  FedFrames(1);
  EXPECT_EQ(3u, Pushes()) << "rendering while suspended";
  CZuOutputMgr::m_eEngineSuspendState = 0;
  CZuOutputMgr::m_bRenderWhileSuspended = false;
}

TEST_F(LEngineFrame, ADeviceTakesOnePushAFrameFromEveryTopBusOfItBeforeAndAfterAReconnect) {
  CZuBus* pOther = CZuBus::Create(3);
  ASSERT_NE(nullptr, pOther);
  pOther->ChannelConfig(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  pOther->SetListenerRelativeRouting(true);
  FrameEnv::Play(m_env.AddInstance(m_env.m_pTop));
  FrameEnv::Play(m_env.AddInstance(pOther));
  FrameEnv::Frame();
  ZuVPL* mix = Primary()->m_pDeviceMix;
  ASSERT_NE(nullptr, mix);
  auto bothReachTheMix = [&](const char* in_pszWhen) {
    ZuUInt32 uTopBuses = 0;
    for (ZuVPL* p : FrameEnv::Buses()) {
      if (p == mix) continue;
      ASSERT_NE(nullptr, p->m_connections.First()) << in_pszWhen;
      EXPECT_EQ(mix, p->m_connections.First()->GetOutputBus()) << in_pszWhen;
      ++uTopBuses;
    }
    EXPECT_EQ(2u, uTopBuses) << in_pszWhen;
  };
  bothReachTheMix("first frame");
  const size_t uFirst = Pushes();
  EXPECT_EQ(1u, uFirst) << "both buses in the first frame's one push";
  FedFrames(2);
  EXPECT_EQ(uFirst + 2, Pushes()) << "one a frame";
  CZuLEngine::ReevaluateGraph(false);
  FedFrames(1);
  bothReachTheMix("after a reconnect");
  EXPECT_EQ(uFirst + 3, Pushes());

  // A second push in one frame finds the device's flag; the frame's end clears it.
  FrameEnv::FeedDeviceMix(0.25f);
  CZuLEngine::PushToDevice(mix, Primary());
  CZuLEngine::PushToDevice(mix, Primary());
  EXPECT_EQ(uFirst + 4, Pushes());
  CZuOutputMgr::EndOfFrame();
  CZuLEngine::PushToDevice(mix, Primary());
  EXPECT_EQ(uFirst + 5, Pushes());
  CZuOutputMgr::EndOfFrame();

  CZuLEngine::Stop();
  pOther->Release();
}

// What the device receives from the mix's objects: one object of the device's configuration as it
// is, scaled by its gain ramp; anything else mixed into the device's main buffer.
TEST_F(LEngineFrame, APushHandsOverOneMatchingObjectScaledByItsRampElseTheMixedMainBuffer) {
  FrameEnv::Play(m_env.AddInstance(m_env.m_pTop));
  FrameEnv::Frame();
  ZuVPL* mix = Primary()->m_pDeviceMix;
  ASSERT_NE(nullptr, mix);
  const ZuChannelConfig stereo = Primary()->m_speakerConfig;
  ASSERT_EQ(2u, stereo.uNumChannels);
  struct Case {
    const char* pszWhat;
    ZuRamp gain;
    bool bSecondObject;  // a second stereo object of 0.25 at a constant 0.5
    ZuReal32 fFirst, fLast;  // expected first and last sample of each channel
  };
  const ZuUInt32 N = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const Case cases[] = {
      {"unity", ZuRamp(1.f, 1.f), false, 0.5f, 0.5f},
      {"constant", ZuRamp(0.5f, 0.5f), false, 0.25f, 0.25f},
      {"ramp", ZuRamp(0.f, 1.f), false, 0.f, 0.5f * (ZuReal32)(N - 1) / (ZuReal32)N},
      {"two objects", ZuRamp(1.f, 1.f), true, 0.5f + 0.125f, 0.5f},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(FrameEnv::FeedDeviceMix(0.5f));
    mix->m_arInObjects[0]->pMetadata->cumulativeGain = c.gain;
    CZuBusFX::Object* pSecond = nullptr;
    if (c.bSecondObject) {
      pSecond = mix->CreateInputObject(2, stereo);
      ASSERT_NE(nullptr, pSecond);
      ASSERT_EQ(ZU_Success, pSecond->AllocateTempAudioBuffer());
      for (ZuUInt32 ch = 0; ch < 2; ++ch)
        for (ZuUInt32 n = 0; n < N; ++n) pSecond->buffer.GetChannel(ch)[n] = 0.25f;
      pSecond->buffer.uValidFrames = (ZuUInt16)(N / 2);  // padded with zeros to the end
      pSecond->pMetadata->cumulativeGain = ZuRamp(0.5f, 0.5f);
    }
    const size_t uBefore = Pushes();
    CZuLEngine::PushToDevice(mix, Primary());
    CZuOutputMgr::EndOfFrame();
    const std::vector<RecordingSink::Push> pushes = m_env.m_sink.Pushes();
    ASSERT_EQ(uBefore + 1, pushes.size()) << c.pszWhat;
    const RecordingSink::Push& p = pushes.back();
    ASSERT_EQ(2u, p.uChannels) << c.pszWhat;
    ASSERT_EQ(N, p.uFrames) << c.pszWhat;
    for (ZuUInt32 ch = 0; ch < 2; ++ch) {
      EXPECT_NEAR(c.fFirst, p.samples[ch * N], 1e-6) << c.pszWhat;
      EXPECT_NEAR(c.fLast, p.samples[ch * N + N - 1], 1e-6) << c.pszWhat;
    }
    if (pSecond) mix->RemoveInputObject(1);
  }
  // A mono object is panned onto the device's two speakers.
  while (!mix->m_arInObjects.IsEmpty()) mix->RemoveInputObject(0);
  CZuBusFX::Object* pMono = mix->CreateInputObject(3, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ASSERT_NE(nullptr, pMono);
  ASSERT_EQ(ZU_Success, pMono->AllocateTempAudioBuffer());
  for (ZuUInt32 n = 0; n < N; ++n) pMono->buffer.GetChannel(0)[n] = 0.5f;
  pMono->buffer.uValidFrames = (ZuUInt16)N;
  CZuLEngine::PushToDevice(mix, Primary());
  CZuOutputMgr::EndOfFrame();
  const RecordingSink::Push p = m_env.m_sink.Pushes().back();
  ASSERT_EQ(2u, p.uChannels);
  ASSERT_EQ(N, p.uFrames);
  EXPECT_GT(p.samples[0], 0.1f);
  EXPECT_LT(p.samples[0], 0.5f);
  EXPECT_FLOAT_EQ(p.samples[0], p.samples[N]) << "centred";
  EXPECT_FLOAT_EQ(p.samples[0], p.samples[N - 1]) << "a constant gain over the buffer";
  CZuLEngine::Stop();
}

// A bus volume change reaches the mixing of the bus's instances: what the device receives is scaled
// by the change. The sound is a ramp, so the slope of a pushed buffer is its level.
TEST_F(LEngineFrame, ABusVolumeChangeScalesWhatTheDeviceReceivesByItsDecibels) {
  FrameEnv::Play(m_env.AddInstance(m_env.m_pTop));
  FedFrames(3);
  auto level = [&] {
    const RecordingSink::Push p = m_env.m_sink.Pushes().back();
    const ZuUInt32 N = p.uFrames;
    EXPECT_EQ(p.gain.fPrev, p.gain.fNext) << "a steady gain";
    return (p.samples[N - 1] - p.samples[1]) / (ZuReal32)(N - 2) * p.gain.fNext;
  };
  const ZuReal32 fBefore = level();
  ASSERT_GT(fBefore, 0.f);
  NotifParams params{};
  params.eParamID = ZuPropID_BusVolume;
  params.fDelta = -6.f;
  m_env.m_pTop->ParamNotification(params);
  FedFrames(2);  // the first ramps to the new gain
  EXPECT_NEAR(0.501f, level() / fBefore, 2e-3f);
  CZuLEngine::Stop();
}

TEST_F(LEngineFrame, AFailedSortSkipsTheBusesOfThatFrameOnlyAndTheVoicesStillRun) {
  Instance& a = m_env.AddInstance(m_env.m_pChild);
  FrameEnv::Play(a);
  FedFrames(2);
  ASSERT_EQ(2u, Pushes());
  // A matrix too small for the graph must grow at the next sort; the growth fails.
  ASSERT_EQ(ZU_Success, CZuLEngine::m_vplAdjacencyMatrix.Init(1, 1));
  CZuLEngine::m_bVPLsDirty = true;
  FrameEnv::FeedDeviceMix(0.5f);
  MemHooks::FailFrom(1);
  FrameEnv::Frame();
  MemHooks::FailAt(0);
  EXPECT_TRUE(CZuLEngine::m_bVPLsDirty);
  EXPECT_EQ(2u, Pushes()) << "no bus ran";
  EXPECT_EQ(NodeStatePlay, a.State());
  EXPECT_EQ(ZU_DataReady, a.Voice()->GetVPLState().result) << "pulled and finalised";
  FedFrames(1);
  EXPECT_FALSE(CZuLEngine::m_bVPLsDirty);
  EXPECT_EQ(3u, Pushes()) << "the next frame sorts and pushes";
}

TEST_F(LEngineFrame, ARebuildWithLiveVoicesAndSendsLeavesNoDanglingConnectionAndConnectsEveryVoice) {
  CZuBus* pAux = NewAuxBus();
  ASSERT_NE(nullptr, pAux);
  const std::vector<Instance*> insts = PlayOnEachRoute();
  for (Instance* p : insts)
    CZuLEngine::CreateOrUpdateAuxConnection(pAux, FrameEnv::kListener, ConnectionType_UserDefSend, p->Voice());
  FedFrames(1);
  for (bool bDestroyAll : {true, false, true}) {
    CZuLEngine::ReevaluateGraph(bDestroyAll);
    FedFrames(1);
    EXPECT_TRUE(FrameEnv::GraphIsConsistent()) << bDestroyAll;
    for (Instance* p : insts) {
      ASSERT_NE(nullptr, p->Voice());
      EXPECT_NE(nullptr, p->Voice()->GetFirstDirectConnection()) << bDestroyAll;
    }
  }
  const size_t uPushes = Pushes();
  FedFrames(1);
  EXPECT_EQ(uPushes + 1, Pushes()) << "the rebuilt mix reaches the device";
  CZuLEngine::Stop();
  pAux->Release();
}

// Connections made after a voice's first buffer start silent: a rebuild that left them so would
// push silence, or nothing at all.
TEST_F(LEngineFrame, VoicesAreHeardAgainInTheFrameAfterEitherRebuild) {
  auto lastPeak = [this]() {
    const std::vector<RecordingSink::Push> pushes = m_env.m_sink.Pushes();
    ZuReal32 f = 0.f;
    for (ZuReal32 s : pushes.back().samples) f = std::fmax(f, std::fabs(s));
    return f;
  };
  for (bool bDestroyAll : {true, false}) {
    const size_t uStart = Pushes();
    Instance& a = m_env.AddInstance(m_env.m_pChild);
    Instance& b = m_env.AddInstance(nullptr);
    FrameEnv::Play(a);
    FrameEnv::Play(b);
    FedFrames(2);
    ASSERT_EQ(uStart + 2, Pushes()) << bDestroyAll;
    ASSERT_GT(lastPeak(), 0.f) << bDestroyAll;
    for (size_t rebuild = 1; rebuild <= 2; ++rebuild) {
      CZuLEngine::ReevaluateGraph(bDestroyAll);
      FedFrames(1);
      ASSERT_EQ(uStart + 2 + rebuild, Pushes()) << bDestroyAll << " " << rebuild;
      EXPECT_GT(lastPeak(), 0.f) << bDestroyAll << " after rebuild " << rebuild;
    }
    CZuLEngine::Stop();
    m_env.m_instances.clear();
  }
}

TEST_F(LEngineFrame, AllocationFailuresOverFramesThatCreateInstancesLeakNothing) {
  auto frames = [&]() {
    Instance& a = m_env.AddInstance(m_env.m_pChild);
    Instance& b = m_env.AddInstance(nullptr);
    FrameEnv::Play(a);
    FrameEnv::Play(b);
    FedFrames(2);
    const bool bAll = a.State() == NodeStatePlay && b.State() == NodeStatePlay && Primary()->m_pDeviceMix;
    EXPECT_TRUE(FrameEnv::GraphIsConsistent());
    CZuLEngine::Stop();
    CZuLEngineCmds::m_listCmd.RemoveAll();
    m_env.m_instances.clear();
    FrameEnv::SettleScratch();
    return bAll;
  };
  ASSERT_TRUE(frames()) << "once, so that arrays, caches and scratch have their room";
  EXPECT_GT(SweepAllocationFailures(frames), 3);
}

// Each run fails one allocation of a rebuild over a graph with live voices and sends; whatever the
// failure left must be sound (ASan sees any freed instance still linked) and the next clean rebuild
// connects every voice again.
TEST_F(LEngineFrame, AllocationFailuresInARebuildWithLiveVoicesAndSendsLeaveASoundGraph) {
  CZuBus* pAux = NewAuxBus();
  ASSERT_NE(nullptr, pAux);
  const std::vector<Instance*> insts = PlayOnEachRoute();
  // Each voice sends to the aux bus on its own object, as its settings ask, frame after frame.
  ASSERT_EQ(ZU_Success, m_env.m_env.index.SetIDToPtr(CZuIndexable::Busses, pAux));
  for (Instance* p : insts) p->pbi.sendBus = 4;
  // A frame, after which every voice feeds the aux instance.
  auto sends = [&]() {
    FedFrames(1);
    ZuVPL* pAuxInstance = CZuLEngine::FindExistingVPLMixBus(ZU::CZuBusCtx(pAux, FrameEnv::kEmitter));
    for (Instance* p : insts)
      EXPECT_TRUE(pAuxInstance && p->Voice() && p->Voice()->FindConnection(pAuxInstance)) << "the send is live";
  };
  sends();
  auto run = [&]() {
    CZuLEngine::ReevaluateGraph(true);
    ZU::JobMgr::AcquireGlobalLock();
    CZuLEngine::DoGraphReeval();
    ZU::JobMgr::ReleaseGlobalLock();
    const bool bFailed = MemHooks::FailureHappened();
    MemHooks::Disarm();
    EXPECT_TRUE(FrameEnv::GraphIsConsistent());
    CZuLEngine::ReevaluateGraph(true);
    FedFrames(1);
    EXPECT_TRUE(FrameEnv::GraphIsConsistent());
    for (Instance* p : insts) {
      EXPECT_EQ(NodeStatePlay, p->State());
      EXPECT_NE(nullptr, p->Voice() ? p->Voice()->GetFirstDirectConnection() : nullptr) << "connected again";
    }
    sends();  // the voices' next frame sends again
    FrameEnv::SettleScratch();
    return !bFailed;
  };
  ASSERT_TRUE(run()) << "once, so that arrays, caches and scratch have their room";
  EXPECT_GT(SweepAllocationFailures(run), 3);
  const size_t uPushes = Pushes();
  FedFrames(1);
  EXPECT_EQ(uPushes + 1, Pushes()) << "the rebuilt mix reaches the device";
  CZuLEngine::Stop();
  pAux->Release();
}

}  // namespace
