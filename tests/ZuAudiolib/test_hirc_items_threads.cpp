// Curves and events under concurrency: job workers evaluating one curve (its segment hint is shared),
// and look-ups of events while the loader thread adds more.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"

namespace {

TEST(HircItemsThreads, FourWorkersEvaluateOneCurve) {
  const ZuUInt32 uEnv = ZuTest::JobWorkers::CountFromEnvironment();
  // A worker count of 0 from the environment is replaced by kThreads, because with no host workers
  // the jobs would run on the waiting thread alone and the shared hint would see no concurrency.
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(uEnv ? uEnv : ZuTest::JobWorkers::kThreads));
  {
    std::vector<ZuRTPCGraphPoint> pts;
    // x runs from 0 to 31, y cycles through 0 to 6, and i % 10 gives the segments ten different
    // interpolation values.
    for (ZuUInt32 i = 0; i < 32; ++i) pts.push_back(ZuRTPCGraphPoint{(float)i, (float)(i % 7), i % 10});
    CZuConversionTable curve;
    ASSERT_EQ(ZU_Success, curve.Set(pts.data(), (ZuUInt32)pts.size(), ZuCurveScaling_None));
    const int kInputs = 512;
    std::vector<ZuUInt32> want(kInputs);
    // The expected bits come from one thread with a fresh hint of 0 per input, so they do not
    // depend on the hint's history. Inputs run from -1, left of the first point, to 511 * 0.0625 -
    // 1 = 30.9375, inside the last segment.
    for (int i = 0; i < kInputs; ++i) {
      ZuUInt32 idx = 0;
      ZuGSValue v;
      curve.ConvertInternal((float)i * 0.0625f - 1.f, idx, v);
      want[i] = v.u;
    }
    const int kJobs = 64;
    std::vector<int> mismatches(kJobs, 0);
    std::vector<ZU::JobMgr::Job> jobs;
    for (int j = 0; j < kJobs; ++j) {
      jobs.push_back(ZuTest::SpawnJob([&, j] {
        for (int r = 0; r < 8; ++r)
          for (int k = 0; k < kInputs; ++k) {
            // Each job walks in its own direction, so the shared hint keeps jumping.
            const int i = (j & 1) ? kInputs - 1 - k : (k * 37 + j) % kInputs;
            // Even jobs still cover every input once per round: 37 is odd and so shares no factor
            // with 512, which makes k * 37 + j a permutation modulo kInputs.
            ZuGSValue in, out;
            in.f = (float)i * 0.0625f - 1.f;
            out = curve.Convert(in);
            // Comparing the raw bits demands the very same float, not a close one. Each job counts
            // in its own element, so the plain ints need no lock.
            if (out.u != want[i]) ++mismatches[j];
          }
      }));
    }
    for (ZU::JobMgr::Job& job : jobs) ZU::JobMgr::WorkUntilDone(std::move(job));
    for (int j = 0; j < kJobs; ++j) EXPECT_EQ(0, mismatches[j]) << j;
  }
  ZuTest::StopJobMgr();
}

TEST(HircItemsThreads, LookUpsWhileTheLoaderAddsTwoThousandEvents) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  {
    CZuAudioLibIndex index;
    ASSERT_TRUE(index.Init());
    g_pIndex = &index;
    const ZuUInt32 kEvents = 2000;
    std::vector<CZuIndexable*> loaded;
    std::atomic<bool> done{false};
    std::atomic<ZuUInt32> found{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&, t] {
        ZuUInt32 id = 1 + t;
        while (!done.load()) {
          // The unsigned product wraps, and the remainder keeps id within 0 to 1999. Many look-ups
          // therefore ask for events that are not loaded yet and get null, which is part of the
          // test.
          id = (id * 1103515245u + 12345u) % kEvents;
          CZuEvent* e = index.GetPtrAndAddRef<CZuEvent>(100000 + id);
          if (!e) continue;
          {
            // As the audio thread would: the list is read under the global lock.
            CZuFunctionCritical lock;
            // Event 100000 + id was written with the single action 1 + id, so a half-read event
            // would not be counted.
            if (e->ActionCount() == 1 && e->Actions()->ID() == 1 + id) found.fetch_add(1);
          }
          e->Release();
        }
      });
    }
    for (ZuUInt32 i = 0; i < kEvents; ++i) {
      ZuTest::HircAction a;
      a.id = 1 + i;
      a.type = ZuActionType_Play;
      a.target = 5;
      a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
      // As the bank thread does: creation, insertion and reading under the global lock.
      CZuFunctionCritical lock;
      CZuIndexable* p = nullptr;
      ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(index, HIRCType_Action, ZuTest::WriteActionBody(a), &p));
      loaded.push_back(p);
      // The action goes in first, so an event that a reader can find names an action already in
      // the index.
      ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(index, HIRCType_Event, ZuTest::WriteEventBody(100000 + i, {1 + i}), &p));
      loaded.push_back(p);
    }
    while (found.load() < 100) std::this_thread::yield();
    done = true;
    // The readers must be gone before the releases below, as they use the index and hold
    // references of their own for short times.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(kEvents, index.Table(CZuIndexable::Events).Length());
    // Reverse order releases an event before the action it names, since the action was pushed
    // first.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) (*it)->Release();
    EXPECT_EQ(0u, index.Table(CZuIndexable::Actions).Length());
    index.Term();
    // The global pointer is cleared while the local index still exists, so it does not dangle
    // after the block.
    g_pIndex = nullptr;
  }
  ZuTest::MemHooks::TermMemoryMgr();
}

}  // namespace
