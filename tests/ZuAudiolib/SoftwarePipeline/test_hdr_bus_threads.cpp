// Voices on four job workers raise one HDR instance's loudest voice at once: the loudest of all
// stays, whatever the interleaving.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"

namespace {

TEST(HdrBusThreads, TheLoudestVoiceOfAnyWorkerIsKept) {
  ZuHdrBus bus;
  for (int round = 0; round < 200; ++round) {
    bus.m_fHdrMaxVoiceVolume.store(ZuHdrBus::kNoVolume);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&bus, w, round] {
        // Each worker climbs to its own top; the round's loudest is worker (round % 4)'s.
        const float fTop = w == round % 4 ? 12.f : 6.f + (float)w;
        for (int i = 0; i <= 500; ++i) bus.RaiseMaxVoiceVolume(-90.f + (fTop + 90.f) * (float)i / 500.f);
      });
    for (std::thread& t : workers) t.join();
    ASSERT_EQ(12.f, bus.m_fHdrMaxVoiceVolume.load()) << "round " << round;
  }
}

}  // namespace
