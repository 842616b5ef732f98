// Plug-ins on job workers and the audio thread draw from the engine's one generator at once: every
// draw is one step of the sequence, none is lost or repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestRandom.h"

namespace {

TEST(PluginServicesThreads, ConcurrentDrawsAreStepsOfOneSequence) {
  const ZuUInt32 workers = std::max<ZuUInt32>(ZuTest::JobWorkers::CountFromEnvironment(), 2u);
  constexpr ZuUInt32 kDrawsPerThread = 20000;
  ZuTest::ScopedRandomState state(12345);
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  ZU::IZuPluginServiceRNG* rng = ZU::GetPluginServiceRNG();
  std::vector<std::vector<ZuUInt64>> seeds(workers);
  std::vector<std::thread> threads;
  for (ZuUInt32 t = 0; t < workers; ++t) {
    threads.emplace_back([&, t] {
      for (ZuUInt32 i = 0; i < kDrawsPerThread; ++i) {
        // Half the threads mix in the context's draws, as a bus effect would.
        if (t % 2 && i % 2) {
          c->Random();
        } else {
          seeds[t].push_back(rng->RandomSeed());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  // The shared state stepped exactly once per draw.
  ZuUInt64 expected = 12345;
  for (ZuUInt64 i = 0; i < (ZuUInt64)workers * kDrawsPerThread; ++i) ZuTest::ExpectedDraw(expected);
  EXPECT_EQ(ZuTest::GetRandomState(), expected);

  // No two RandomSeed calls saw the same state.
  std::vector<ZuUInt64> all;
  for (const auto& v : seeds) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
