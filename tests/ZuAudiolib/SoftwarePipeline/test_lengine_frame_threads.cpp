// The lower engine's frame on host workers: no matrix job starts before the jobs it waits for, and
// frames rendered with one worker and with four give the same voices in the same order, the same
// bus order and the same pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "ZuLEngineFrameFixture.h"
#include "support/ZuTestBusEffects.h"
#include "support/ZuTestFxSettings.h"

using namespace ZuTest;

namespace {

// Start and end stamps of every task, from one counter shared by all workers.
struct Stamps {
  std::atomic<ZuUInt32> uClock{1};
  std::vector<std::atomic<ZuUInt32>> start, end;
  std::atomic<ZuUInt32> uThreads{0};
  explicit Stamps(ZuUInt32 in_uCount) : start(in_uCount), end(in_uCount) {}
};

ZU::JobMgr::Job StampedTask(ZuUInt32 in_uIndex, void* in_pCookie) {
  Stamps& s = *static_cast<Stamps*>(in_pCookie);
  s.start[in_uIndex] = s.uClock.fetch_add(1);
  // Some work, so that workers overlap.
  volatile ZuUInt32 x = 0;
  for (ZuUInt32 i = 0; i < 2000; ++i) x = x + i;
  s.end[in_uIndex] = s.uClock.fetch_add(1);
  return ZU::JobMgr::Job();
}

TEST(LEngineFrameThreads, NoMatrixJobStartsBeforeTheJobsItWaitsFor) {
  ASSERT_EQ(ZU_Success, StartJobMgr(JobWorkers::kThreads));
  std::mt19937 rng(25);
  for (int round = 0; round < 20; ++round) {
    const ZuUInt32 n = 1 + rng() % 80;
    CZuAdjacencyMatrix matrix;
    ASSERT_EQ(ZU_Success, matrix.Init(n, n));
    // As the bus sort leaves it: an instance waits only for instances after it.
    std::vector<std::pair<ZuUInt32, ZuUInt32>> cells;
    for (ZuUInt32 x = 0; x < n; ++x)
      for (ZuUInt32 y = x + 1; y < n; ++y)
        if (rng() % 8 == 0) {
          matrix.Set(x, y);
          cells.emplace_back(x, y);
        }
    Stamps stamps(n);
    std::atomic<ZuUInt32> uVoicesEnd{0};
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    ZU::JobMgr::Job voices = SpawnJob([&] {
      volatile ZuUInt32 x = 0;
      for (ZuUInt32 i = 0; i < 5000; ++i) x = x + i;
      uVoicesEnd = stamps.uClock.fetch_add(1);
    });
    ZU::JobMgr::Job join = CZuLEngine::DispatchMatrixJobs(matrix, n, static_cast<ZU::JobMgr::Job&&>(voices),
                                                          StampedTask, &stamps, "test graph");
    ZU::JobMgr::WorkUntilDone(static_cast<ZU::JobMgr::Job&&>(join));
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    std::vector<bool> hasPredecessor(n, false);
    for (const auto& c : cells) {
      EXPECT_GT(stamps.start[c.first].load(), stamps.end[c.second].load()) << round << ": " << c.first << " after " << c.second;
      hasPredecessor[c.first] = true;
    }
    for (ZuUInt32 i = 0; i < n; ++i) {
      ASSERT_NE(0u, stamps.end[i].load()) << "every task ran once the join was done";
      if (!hasPredecessor[i]) {
        EXPECT_GT(stamps.start[i].load(), uVoicesEnd.load()) << round << ": " << i;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  StopJobMgr();
}

// What a run of frames leaves to compare: per frame the voices (as instance indices), the bus
// instances (bus ID and game object) in graph order, and every push.
struct Trace {
  std::vector<std::vector<int>> voices;
  std::vector<std::vector<std::pair<ZuUniqueID, ZuGameObjectID>>> buses;
  std::vector<RecordingSink::Push> pushes;
};

Trace RunFrames(ZuUInt32 in_uWorkers) {
  Trace trace;
  FrameEnv env;
  if (!env.Start(in_uWorkers)) return trace;
  // The child bus halves and then delays its mix by a frame (to mono), the top bus halves it again.
  std::vector<CZuFxBase*> fx;
  for (ZuUInt32 id : {ZuTestBusFx::kGain, ZuTestBusFx::kDelay}) {
    const auto create = id == ZuTestBusFx::kGain ? ZuTestBusFx::CreateEffectPlugin<ZuTestBusFx::Gain>
                                                 : ZuTestBusFx::CreateEffectPlugin<ZuTestBusFx::Delay>;
    EXPECT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, id, create, nullptr));
    fx.push_back(ZuTest::MakeEffect(100 + id, true, ZuTestBusFx::Key(id)));
    if (!fx.back()) return trace;
  }
  EXPECT_EQ(ZU_Success, env.m_pChild->m_effectSlots.SetFX(0, 100 + ZuTestBusFx::kGain, true, SharedSetOverride_SDK));
  EXPECT_EQ(ZU_Success, env.m_pChild->m_effectSlots.SetFX(1, 100 + ZuTestBusFx::kDelay, true, SharedSetOverride_SDK));
  EXPECT_EQ(ZU_Success, env.m_pTop->m_effectSlots.SetFX(0, 100 + ZuTestBusFx::kGain, true, SharedSetOverride_SDK));
  std::vector<Instance*> insts;
  for (int i = 0; i < 24; ++i) {
    CZuBus* pBus = i % 3 == 0 ? env.m_pChild : i % 3 == 1 ? env.m_pTop : nullptr;
    Instance& inst = env.AddInstance(pBus);
    if (i % 5 == 4) {
      Media::PcmSpec spec;
      spec.nChannels = 1;
      spec.uRate = 48000;
      spec.uFrames = 1500 + 700 * (ZuUInt32)i;  // they end in different frames
      inst.SetMedia(Media::PcmFile(spec));
    }
    insts.push_back(&inst);
  }
  for (int frame = 0; frame < 8; ++frame) {
    // A few new plays each frame, in groups of two.
    for (int i = frame * 3; i < frame * 3 + 3 && i < (int)insts.size(); ++i) {
      FrameEnv::Play(*insts[i]);
      if (i % 2) ++CZuLEngineCmds::m_ulPlayEventID;
    }
    FrameEnv::FeedDeviceMix(0.5f);
    FrameEnv::Frame();
    std::vector<int> voices;
    for (CZuVPLSrcCbxNode* v : FrameEnv::Voices()) {
      int index = -1;
      for (size_t k = 0; k < insts.size(); ++k)
        if (insts[k]->Voice() == v) index = (int)k;
      voices.push_back(index);
    }
    trace.voices.push_back(voices);
    std::vector<std::pair<ZuUniqueID, ZuGameObjectID>> buses;
    for (ZuVPL* p : FrameEnv::Buses()) {
      const ZU::CZuBusCtx& ctx = p->GetBusContext();
      buses.emplace_back(ctx.HasBus() ? ctx.GetBus()->ID() : 0, ctx.GameObjectID());
    }
    trace.buses.push_back(buses);
  }
  trace.pushes = env.m_sink.Pushes();
  CZuLEngine::Stop();
  for (CZuBus* p : {env.m_pChild, env.m_pTop}) p->m_effectSlots.Term();
  for (CZuFxBase* p : fx) p->Release();
  EXPECT_TRUE(env.Stop()) << in_uWorkers << " workers: blocks left behind";
  return trace;
}

// The workers take the voices a few at a time from one shared index: whatever the count against
// the claim size and the workers, each frame pulls every playing voice.
TEST(LEngineFrameThreads, EveryPlayingVoiceIsPulledWhateverTheirNumber) {
  FrameEnv env;
  ASSERT_TRUE(env.Start(JobWorkers::kThreads));
  std::vector<Instance*> insts;
  ZuUInt32 uPlaying = 0;
  for (ZuUInt32 uAdd : {1u, 2u, 1u, 1u, 3u, 1u, 4u, 1u}) {
    for (ZuUInt32 i = 0; i < uAdd; ++i) {
      insts.push_back(&env.AddInstance(i % 2 ? env.m_pTop : env.m_pChild));
      FrameEnv::Play(*insts.back());
    }
    uPlaying += uAdd;
    FrameEnv::Frame();
    ASSERT_EQ(uPlaying, CZuLEngine::m_Sources.Length());
    for (size_t k = 0; k < insts.size(); ++k) {
      ASSERT_NE(nullptr, insts[k]->Voice());
      EXPECT_EQ(ZU_DataReady, insts[k]->Voice()->GetVPLState().result) << uPlaying << " voices, voice " << k;
    }
  }
  CZuLEngine::Stop();
  EXPECT_TRUE(env.Stop()) << "blocks left behind";
}

TEST(LEngineFrameThreads, OneAndFourWorkersGiveTheSameVoiceOrderBusOrderAndPushes) {
  const Trace one = RunFrames(0);
  const Trace four = RunFrames(JobWorkers::kThreads);
  ASSERT_EQ(8u, one.voices.size());
  EXPECT_GT(one.voices.back().size(), 4u);
  EXPECT_EQ(one.voices, four.voices);
  EXPECT_EQ(one.buses, four.buses);
  EXPECT_GT(one.pushes.size(), 4u);
  EXPECT_TRUE(std::any_of(one.pushes.back().samples.begin(), one.pushes.back().samples.end(),
                          [](ZuReal32 f) { return f != 0.f; }))
      << "the voices are heard through the effects";
  ASSERT_EQ(one.pushes.size(), four.pushes.size());
  for (size_t i = 0; i < one.pushes.size(); ++i) {
    EXPECT_EQ(one.pushes[i].uFrames, four.pushes[i].uFrames) << i;
    EXPECT_EQ(one.pushes[i].samples, four.pushes[i].samples) << i;
  }
}

}  // namespace
