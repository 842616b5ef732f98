// Game threads register, move, route and unregister game objects under the global-lock guard while
// the frame's thread brings positions up to date in a job under the global lock, takes and drops
// users as voices would, and sources report positions that the game threads query.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZuRegistryTestFixture.h"
#include "support/ZuTestJobWorkers.h"

using namespace ZU::JobMgr;

namespace {

// The result points at no object, so it can serve only as a key: 1 to 4 give the distinct,
// non-null addresses 16 to 64.
const CZuVPLSrcNode* Node(ZuUIntPtr in_n) { return reinterpret_cast<const CZuVPLSrcNode*>(in_n * 16); }

class RegistryThreads : public ::testing::TestWithParam<ZuUInt32> {
 protected:
  // The baseline is read after the job manager has started but before the registry and the
  // repository exist, so whatever those two allocate in the three categories must be gone again by
  // TearDown.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(GetParam()));
    // Jobs keep their slabs until the job manager ends: the registry's categories are what count.
    for (ZuUInt32 i = 0; i < kNumCategories; ++i) m_baseline[i] = ZuTest::MemHooks::LiveCount(kCategories[i]);
    m_env.Start();
    ASSERT_EQ(ZU_Success, m_repo.Init());
  }
  // The repository and the registry end before the counts are compared, and the job manager stops
  // last because its slabs are part of the baseline.
  void TearDown() override {
    m_repo.Term();
    m_env.Stop();
    for (ZuUInt32 i = 0; i < kNumCategories; ++i)
      EXPECT_EQ(m_baseline[i], ZuTest::MemHooks::LiveCount(kCategories[i])) << "category " << kCategories[i];
    ZuTest::StopJobMgr();
  }

  static constexpr ZuUInt32 kNumCategories = 3;
  static constexpr ZuMemPoolId kCategories[kNumCategories] = {ZuMemID_GameObject, ZuMemID_Object, ZuMemID_Processing};
  long m_baseline[kNumCategories] = {};
  RegistryEnv m_env;
  CZuRegistryMgr& m_registry = m_env.registry;
  CZuPositionRepository m_repo;
};

TEST_P(RegistryThreads, GameThreadsChangeObjectsWhileFramesUpdatePositions) {
  const ZuGameObjectID kListener = 1;
  {
    CZuFunctionCritical guard;
    ASSERT_EQ(ZU_Success, m_registry.RegisterObject(kListener));
    ZuListenerSet listeners;
    listeners.Set(kListener);
    m_registry.UpdateDefaultListeners(listeners, ZuListenerOp_Set);
  }
  std::atomic<bool> bStop{false};
  std::atomic<int> frames{0};
  // The vector needs no lock of its own: the frame thread waits for each job before it spawns the
  // next, and empties the vector only after its loop has ended.
  std::vector<CZuRegisteredObj*> voices;  // only touched by the frame's jobs

  std::thread frameThread([&] {
    ZuUInt32 tick = 0;
    while (!bStop.load()) {
      AcquireGlobalLock();
      Job frame = ZuTest::SpawnJob([] {});
      frame = frame.ThenWithGlobalLock([&] {
        // Voices start on whatever is registered now and end after a few frames.
        for (ZuGameObjectID id = 100; id < 100 + 4 * 8; id += 3)
          if (CZuRegisteredObj* p = m_registry.GetObjAndAddref(id)) voices.push_back(p);
        // A frame adds at most 11 references and the oldest beyond 20 are released, so a reference
        // outlives its frame and an object can be unregistered while a voice still holds it.
        while (voices.size() > 20) {
          voices.front()->Release();
          voices.erase(voices.begin());
        }
        m_registry.UpdateGameObjectPositions();
        ++tick;
        m_repo.StampFrameTime(tick);
        for (ZuUIntPtr n = 1; n <= 4; ++n)
          m_repo.UpdatePositionInfo(7, ZuBufferPosInformation{tick * 512, 1.0f, 0xFFFFFFFFu, 48000}, Node(n),
                                    ZuSourceIDs{(ZuUniqueID)n, 9});
        if (tick % 16 == 0) m_repo.RemoveSource(7, Node(tick % 4 + 1));
      });
      // The job captures tick and voices by reference, so it has to be finished before the loop
      // goes on or the thread leaves this scope.
      WorkUntilDone(std::move(frame));
      ReleaseGlobalLock();
      ++frames;
    }
    // The last references are dropped before this thread ends, hence before the main thread
    // unregisters everything and TearDown counts what is left.
    AcquireGlobalLock();
    for (CZuRegisteredObj* p : voices) p->Release();
    voices.clear();
    ReleaseGlobalLock();
  });

  std::vector<std::thread> games;
  for (ZuUInt32 t = 0; t < 4; ++t) {
    games.emplace_back([&, t] {
      ZuChannelEmitter pos[2];
      for (ZuChannelEmitter& p : pos) {
        p.position.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
        p.position.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
        p.position.position = ZuVector64{(double)t, 0.0, 0.0};
        p.uInputChannels = 0x3;
      }
      ZuSourcePosition out[4];
      for (int i = 0; i < 300; ++i) {
        // Each thread has eight ids of its own, such as 108 to 115 for t = 1. They come round
        // every eight turns but only every third turn unregisters, so RegisterObject must also
        // succeed for an id that is still registered.
        const ZuGameObjectID id = 100 + t * 8 + (ZuGameObjectID)(i % 8);
        {
          CZuFunctionCritical guard;
          EXPECT_EQ(ZU_Success, m_registry.RegisterObject(id));
          m_registry.SetPosition(id, pos, (ZuUInt16)(1 + i % 2), ZU::SoundEngine::MultiPositionType_MultiSources,
                                 ZuSetPositionFlags_Default);
          m_registry.SetObjectObstructionAndOcclusion(id, kListener, 0.5f, 0.25f);
          // The probe is the first object of the next thread, and thread 3 wraps round to id 100.
          // That object may be unregistered at this moment, so the result is not checked.
          m_registry.SetDistanceProbe(id, 100 + ((t + 1) % 4) * 8);
        }
        ZuUInt32 count = 4;
        // The query is made outside the guard, so it can run while the frame's job is updating the
        // same repository. The count of 4 matches the size of out.
        m_repo.GetCurrPositions(7, out, count, true);
        if (i % 3 == 0) {
          CZuFunctionCritical guard;
          m_registry.UnregisterObject(id);
        }
      }
    });
  }
  for (std::thread& g : games) g.join();
  while (frames.load() < 10) std::this_thread::yield();
  // Setting the flag only after the game threads have ended and ten frames are done ensures that
  // frames really ran, however quickly the game threads finished.
  bStop = true;
  frameThread.join();
  CZuFunctionCritical guard;
  m_registry.UnregisterAll(nullptr);
  EXPECT_EQ(0u, m_registry.NumRegistered());
}

// Each value goes to StartJobMgr through GetParam, so the whole test runs once with 0 and once
// with kThreads.
INSTANTIATE_TEST_SUITE_P(Workers, RegistryThreads, ::testing::Values(0u, ZuTest::JobWorkers::kThreads));

}  // namespace
