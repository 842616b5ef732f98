// Job threads getting and releasing pipeline buffers at once. Every block carries the tag of the
// holder that got it; a block handed to two holders at a time would see its tag overwritten (and
// the ThreadSanitizer build would see the two holders race on its planes).
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

#if defined(FENVO_TSAN) || defined(__arm__)
const ZuUInt32 kIterations = 100000;  // instrumented or emulated: same pattern, fewer rounds
#else
const ZuUInt32 kIterations = 1000000;
#endif
const ZuUInt32 kJobs = 4;
const ZuUInt32 kFrame = 64;

void Tag(ZuPipelineBufferBase& io_buf, ZuUInt32 in_uTag) {
  memcpy(io_buf.GetChannel(0), &in_uTag, sizeof(in_uTag));
  memcpy(io_buf.GetChannel(io_buf.NumChannels() - 1) + kFrame - 1, &in_uTag, sizeof(in_uTag));
}

bool HasTag(ZuPipelineBufferBase& in_buf, ZuUInt32 in_uTag) {
  ZuUInt32 a, b;
  memcpy(&a, in_buf.GetChannel(0), sizeof(a));
  memcpy(&b, in_buf.GetChannel(in_buf.NumChannels() - 1) + kFrame - 1, sizeof(b));
  return a == in_uTag && b == in_uTag;
}

TEST(PipelineBufferCacheThreads, FourJobsGetAndReleaseTaggedBlocks) {
  const ZuUInt32 uEnv = ZuTest::JobWorkers::CountFromEnvironment();
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(uEnv ? uEnv : ZuTest::JobWorkers::kThreads));
  MemHooks::Reset();
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrame));
  ZuPipelineBufferBase::InitFreeListBuckets();
  const long baseline = MemHooks::LiveCount(ZuMemID_Processing);  // the job queues

  std::atomic<ZuUInt32> uErrors{0};
  std::atomic<ZuUInt32> uFailures{0};
  std::atomic<ZuUInt32> uRunning{0}, uMaxRunning{0};
  std::vector<ZU::JobMgr::Job> jobs;
  for (ZuUInt32 j = 0; j < kJobs; ++j) {
    jobs.push_back(ZuTest::SpawnJob([&, j] {
      // Two buffers held at once, of the shared 2-channel bucket and of a bucket of this job's
      // own channel count, so the shared bucket sees pushes and pops of every job interleaved.
      ZuPipelineBufferBase shared, own;
      shared.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
      own.channelConfig = ZU::ChannelConfig::Anonymous(3 + (j & 1));
      const ZuUInt32 uActive = ++uRunning;
      for (ZuUInt32 seen = uMaxRunning.load(); uActive > seen && !uMaxRunning.compare_exchange_weak(seen, uActive);) {
      }
      for (ZuUInt32 i = 0; i < kIterations; ++i) {
        const ZuUInt32 uTag = (j << 24) | (i & 0xFFFFFF);
        if (shared.GetCachedBuffer() != ZU_Success) {
          ++uFailures;
          continue;
        }
        Tag(shared, uTag);
        if ((i & 3) == 0 && own.GetCachedBuffer() == ZU_Success) {
          Tag(own, ~uTag);
          if (!HasTag(own, ~uTag)) ++uErrors;
          own.ReleaseCachedBuffer();
        }
        if (!HasTag(shared, uTag)) ++uErrors;
        shared.ReleaseCachedBuffer();
      }
      --uRunning;
    }));
  }
  ZU::JobMgr::WorkUntilDone(ZU::JobMgr::WhenAll(jobs.data(), kJobs, "all", ZuJobType_AudioProcessing));

  EXPECT_EQ(0u, uErrors.load()) << "a block was held by two jobs at once";
  EXPECT_EQ(0u, uFailures.load());
  printf("jobs running at once: up to %u\n", uMaxRunning.load());
  // Each job holds at most one block per bucket, so no bucket ever needs more than four.
  EXPECT_LE(ZuPipelineBufferBase::CountCachedBlocks(2), kJobs);
  EXPECT_GE(ZuPipelineBufferBase::CountCachedBlocks(2), 1u);
  EXPECT_LE(ZuPipelineBufferBase::CountCachedBlocks(3) + ZuPipelineBufferBase::CountCachedBlocks(4), kJobs);
  ZuPipelineBufferBase::TermFreeListBuckets();
  EXPECT_EQ(baseline, MemHooks::LiveCount(ZuMemID_Processing)) << "no block leaks";
  ZuTest::StopJobMgr();
  ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
}

}  // namespace
