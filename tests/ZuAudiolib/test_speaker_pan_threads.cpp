// Pan caches looked up and created from several threads at once: one entry per configuration, every
// thread gets the same gains.
#include <gtest/gtest.h>

#include <math.h>

#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

TEST(SpeakerPanThreads, ConcurrentLookupsBuildEachCacheOnce) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  const ZuChannelConfig outs[] = {ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO),
                                  ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1),
                                  ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1),
                                  ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_4)};
  for (int round = 0; round < 20; ++round) {
    CZuSpeakerPan::SpeakerInfo info;
    const ZuReal32 a[3] = {45, 90, 135};
    ASSERT_EQ(ZU_Success, info.SetSpeakerAngles(a, 3, 0));
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          ZuReal32 g[8];
          const ZuChannelConfig out = outs[(t + i) % 4];
          // Half the threads check the caches first on their own, as the 3D panner does.
          if (t % 2 && info.EnsurePanCacheExists(out) != ZU_Success) ++bad[t];
          if (CZuSpeakerPan::ComputePlanarVBAPGains(&info, 0.f, out, 0.f, g) != ZU_Success) ++bad[t];
          // Straight ahead: the centre when there is one, else both fronts.
          const bool bCentre = ZU::ChannelConfig::HasCenter(out);
          if (fabsf(g[bCentre ? 2 : 0] - (bCentre ? 1.f : 0.70710677f)) > 1e-5f) ++bad[t];
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(0, bad[t]);
    // stereo, 5.0 + 4.0 (its centre-less form and the 4.0 output), 7.0 + 6.0
    EXPECT_EQ(5u, info.NumPanCaches());
  }
  MemHooks::TermMemoryMgr();
}
