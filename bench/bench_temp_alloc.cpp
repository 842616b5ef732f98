// The temporary allocator's fast path against a bare bump pointer (the floor) and against the memory
// manager (what it replaces). Only the allocations are timed; ticks and frees happen between samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

const int kBatch = 1000;  // allocations per sample; they fit one standard block
const size_t kSize = 64;
const ZuUInt32 kAlign = 16;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The floor: a bump pointer kept in memory, as any allocator's state is, with nothing around it.
struct BumpArena {
  ZuUInt8* pBase;
  ZuIntPtr offset;
};
BumpArena g_bump;

inline void* BumpAlloc(size_t in_uSize, ZuUInt32 in_uAlign) {
  const ZuIntPtr offset = (g_bump.offset - (ZuIntPtr)in_uSize) & ~(ZuIntPtr)(in_uAlign - 1);
  if (offset < 0) return nullptr;
  g_bump.offset = offset;
  return g_bump.pBase + offset;
}

void BM_BareBump(benchmark::State& state) {
  static ZuUInt8 s_arena[523264] __attribute__((aligned(256)));
  g_bump.pBase = s_arena;
  for (auto _ : state) {
    g_bump.offset = sizeof(s_arena);
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      void* p = BumpAlloc(kSize, kAlign);
      benchmark::DoNotOptimize(p);
    }
    state.SetIterationTime(Seconds(t0, Clock::now()));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TempAllocMalign(benchmark::State& state) {
  using namespace ZU::TempAlloc;
  Malign(Type_AudioRender, Lifetime_CurrentTick, kSize, kAlign);  // attach a block before timing
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      void* p = Malign(Type_AudioRender, Lifetime_CurrentTick, kSize, kAlign);
      benchmark::DoNotOptimize(p);
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    // A new tick, and the block taken again, off the clock.
    ReleaseBlocksForThread(Type_AudioRender);
    BeginTick(Type_AudioRender);
    Malign(Type_AudioRender, Lifetime_CurrentTick, kSize, kAlign);
  }
  ReleaseBlocksForThread(Type_AudioRender);
  BeginTick(Type_AudioRender);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MemoryMgrMalloc(benchmark::State& state) {
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = ZU::MemoryMgr::Malloc(ZuMemID_Processing, kSize);
      benchmark::DoNotOptimize(blocks[i]);
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    for (void* p : blocks) ZU::MemoryMgr::Free(ZuMemID_Processing, p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

double Min(const std::vector<double>& in_v) { return *std::min_element(in_v.begin(), in_v.end()); }

// The least of several repetitions: the figure least disturbed by other work on the machine.
#define ZU_BENCH(fn) \
  BENCHMARK(fn)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", Min)
ZU_BENCH(BM_BareBump);
ZU_BENCH(BM_TempAllocMalign);
ZU_BENCH(BM_MemoryMgrMalloc);

// Keeps the least time per iteration of each benchmark, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    for (const Run& r : in_runs)
      if (!r.error_occurred && r.iterations > 0 && r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        m_times[r.run_name.function_name] = r.real_accumulated_time / (double)r.iterations;
    ConsoleReporter::ReportRuns(in_runs);
  }
  double Time(const std::string& in_name) const {
    auto it = m_times.find(in_name);
    return it == m_times.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double bump = reporter.Time("BM_BareBump");
  const double temp = reporter.Time("BM_TempAllocMalign");
  const double mgr = reporter.Time("BM_MemoryMgrMalloc");
  if (bump > 0 && temp > 0 && mgr > 0) {
    std::printf("ns per allocation: bump %.2f, TempAlloc %.2f, MemoryMgr %.2f\n", bump * 1e9 / kBatch,
                temp * 1e9 / kBatch, mgr * 1e9 / kBatch);
    std::printf("TempAlloc / bare bump pointer: %.2fx (goal: at most 2x)\n", temp / bump);
    std::printf("TempAlloc / MemoryMgr::Malloc: %.2fx\n", temp / mgr);
  }
  benchmark::Shutdown();
  ZU::MemoryMgr::Term();
  return 0;
}
