// A random container's pick: from a 1000-item weighted playlist (normal mode) and from a 16-item
// shuffle, each against one std::discrete_distribution draw over the same weights. Prints the
// throughput ratios (above 1: ours is faster) and each pick's share of a 512-frame buffer at 48 kHz.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "bench/ZuBenchRatio.h"

namespace {

// Builds the same list on each call, so the container and the standard distribution draw over
// equal weights. Weighted values run from 1000 to 100999: item 0 gets 1000, and item 13 gets 1000
// + 102947 % 100000 = 3947. Unweighted items all get 50000.
std::vector<ZuUInt32> Weights(ZuUInt32 in_n, bool in_bWeighted) {
  std::vector<ZuUInt32> w;
  for (ZuUInt32 i = 0; i < in_n; ++i) w.push_back(in_bWeighted ? 1000 + (i * 7919) % 100000 : 50000);
  return w;
}

// Owns one filled container for the length of a benchmark. Any setup failure aborts the process,
// so no timing is ever taken on a half-built playlist.
struct Cntr {
  Cntr(ZuUInt32 in_n, bool in_bWeighted, bool in_bShuffle) {
    p = CZuRanSeqCntr::Create(ContainerMode_Random, 1);
    if (!p) abort();
    p->RandomMode(in_bShuffle ? RandomMode_Shuffle : RandomMode_Normal);
    const std::vector<ZuUInt32> w = Weights(in_n, in_bWeighted);
    for (ZuUInt32 i = 0; i < in_n; ++i)
      if (p->AddPlaylistItem(100 + i, w[i]) != ZU_Success) abort();
    // Fetched once the playlist is complete. The count is narrowed to 16 bits, so in_n has to stay
    // below 65536.
    pInfo = p->GetExistingRandomInfo((ZuUInt16)in_n, nullptr);
    if (!pInfo) abort();
  }
  ~Cntr() { p->Release(); }
  CZuRanSeqCntr* p;
  CZuRandomInfo* pInfo;
};

// Container setup and seeding stay outside the timed loop. All picks share one pInfo, so what a
// pick records there carries over to the next.
void Pick(benchmark::State& io_state, ZuUInt32 in_n, bool in_bWeighted, bool in_bShuffle) {
  Cntr c(in_n, in_bWeighted, in_bShuffle);
  ZURANDOM::ZuRandomInit(1);
  // The sum gives each pick's result a use, so the compiler can't drop it; its value has no
  // meaning and may wrap.
  ZuUInt32 sum = 0;
  for (auto _ : io_state) {
    bool bValid = false;
    sum += c.p->SelectRandomly(c.pInfo, bValid, nullptr);
  }
  benchmark::DoNotOptimize(sum);
  io_state.SetItemsProcessed(io_state.iterations());
}

void Draw(benchmark::State& io_state, ZuUInt32 in_n, bool in_bWeighted) {
  const std::vector<ZuUInt32> w = Weights(in_n, in_bWeighted);
  // The distribution prepares its tables here, before timing starts, so the loop measures draws
  // alone.
  std::discrete_distribution<int> dist(w.begin(), w.end());
  std::mt19937 rng(1);
  int sum = 0;
  for (auto _ : io_state) sum += dist(rng);
  benchmark::DoNotOptimize(sum);
  io_state.SetItemsProcessed(io_state.iterations());
}

void Zu_Weighted1000(benchmark::State& s) { Pick(s, 1000, true, false); }
void Ref_Weighted1000(benchmark::State& s) { Draw(s, 1000, true); }
void Zu_Shuffle16(benchmark::State& s) { Pick(s, 16, false, true); }
void Ref_Shuffle16(benchmark::State& s) { Draw(s, 16, false); }
BENCHMARK(Zu_Weighted1000)->Name("Zu/Weighted1000");
BENCHMARK(Ref_Weighted1000)->Name("Ref/Weighted1000");
BENCHMARK(Zu_Shuffle16)->Name("Zu/Shuffle16");
BENCHMARK(Ref_Shuffle16)->Name("Ref/Shuffle16");

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  // Has to succeed before the benchmarks run, since they create containers. Each one releases its
  // container before returning, hence before Term below.
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  // One buffer of 512 frames at 48 kHz.
  const int r = ZuRunBenchmarksWithBufferFractions(argc, argv, 512.0 * 1e9 / 48000.0);
  ZU::MemoryMgr::Term();
  return r;
}
