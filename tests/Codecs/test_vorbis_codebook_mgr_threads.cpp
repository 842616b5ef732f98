// Voices of one medium starting and ending on four threads at once share one decoded setup and free
// it with the last of them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestJobWorkers.h"
#include "ZuTestMemHooks.h"
#include "ZuTestVorbisVoice.h"

using namespace ZuVorbis;

using ZuTest::VorbisVoice;

TEST(VorbisCodebookMgrThreads, FourThreadsStartAndEndVoicesOfOneMedium) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  ZuTest::VorbisEncodeParams p;
  p.seconds = 0.3;
  fenvo_vorbis_tool::ConvertedVorbis media;
  std::string why;
  ASSERT_TRUE(ZuTest::MakeVorbisMedia(p, media, nullptr, why)) << why;
  const long live = ZuTest::MemHooks::LiveCount();
  std::atomic<int> failures{0};
  std::atomic<const codec_setup_info*> seen{nullptr};
  std::vector<std::thread> threads;
  for (ZuUInt32 t = 0; t < ZuTest::JobWorkers::kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        VorbisVoice v;
        if (!v.Start(media, 0, media.lastGranuleExtra)) {
          ++failures;
          continue;
        }
        // Whoever holds the setup reads it without the lock while others start and end.
        const codec_setup_info* expected = nullptr;
        seen.compare_exchange_strong(expected, v.csi);
        if ((round + int(t)) % 3 == 0) v.DecodeAll(media, media.packets.size() - 4);
        v.End();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0u, g_VorbisCodebookMgr.Count());
  EXPECT_EQ(live, ZuTest::MemHooks::LiveCount());
  ZuTest::MemHooks::TermMemoryMgr();
}
