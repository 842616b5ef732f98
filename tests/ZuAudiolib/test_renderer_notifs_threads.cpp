// Voice-rendering jobs on several workers report to the renderer at once; the frame's end delivers
// every report, each voice's destruction last.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"
#include "ZuRendererTestFixture.h"

using namespace ZU::JobMgr;

namespace {

const ZuUInt32 kVoices = 32;
const ZuUInt32 kPlaysPerVoice = 5;  // more than the pool holds in all: some come from the heap

TEST(RendererNotifsThreads, VoiceJobsOnFourWorkersEnqueueWithoutLosingADestruction) {
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(ZuTest::JobWorkers::kThreads));
  ASSERT_EQ(ZU_Success, CZuURenderer::InitContextNotifs());
  // Taken after InitContextNotifs and before the first voice, so whatever that call allocated
  // belongs to the baseline and the last comparison covers just the voices and the heap items.
  const long baseline = ZuTest::MemHooks::LiveCount();
  std::vector<CZuPBI*> voices;
  for (ZuUInt32 i = 0; i < kVoices; ++i) {
    voices.push_back(ZuTest::NotifVoice::Create());
    ASSERT_NE(nullptr, voices.back());
    CZuURenderer::EnqueueContext(voices.back());
  }
  // Cleared once the voices exist, so the counts read below cover the jobs and the delivery alone.
  ZuTestSeamCalls::Reset();
  Job root = ZuTest::SpawnJob([] {});
  std::vector<Job> jobs;
  for (CZuPBI* pVoice : voices)
    jobs.push_back(root.Then([pVoice] {
      for (ZuUInt32 k = 0; k < kPlaysPerVoice; ++k)
        CZuURenderer::EnqueueContextNotif(pVoice, CtxStatePlay, CtxDestroyReasonFinished, 10.f);
      // One job makes all the reports of its voice, so this one is enqueued after the voice's five
      // plays, while reports of different voices may interleave in any way.
      CZuURenderer::EnqueueContextNotif(pVoice, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
    }));
  // The counts below are read after this wait, so no job is still enqueueing when they are
  // compared.
  WorkUntilDone(WhenAll(jobs.data(), (ZuUInt32)jobs.size(), "voices", ZuJobType_AudioProcessing));
  // 32 voices with 5 plays and 1 destruction each make 192 reports, none of them delivered yet.
  EXPECT_EQ(kVoices * (kPlaysPerVoice + 1), CZuURenderer::NumPendingContextNotifs());
  CZuURenderer::PerformContextNotif();
  EXPECT_EQ(0u, CZuURenderer::NumDroppedContextNotifs());
  EXPECT_EQ(kVoices * (kPlaysPerVoice + 1), ZuTestSeamCalls::Count("CZuPBI::ProcessContextNotif"));
  EXPECT_EQ(kVoices, ZuTestSeamCalls::Count("CZuPBI::Term"));
  EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  EXPECT_EQ(baseline, ZuTest::MemHooks::LiveCount()) << "voices and heap items freed";
  CZuURenderer::TermContextNotifs();
  ZuTest::StopJobMgr();
}

}  // namespace
