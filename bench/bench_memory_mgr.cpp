// Malloc/Free of 16- to 256-byte blocks through the memory manager's default hooks, on the global heap
// and on thread heaps, against the C library's malloc/free in the same program, on 1 and 4 threads.
// Each iteration allocates a batch of blocks and frees it in the same order. At the end the ratio of
// each case to the C library's time at the same thread count is printed.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

const int kBatch = 32;
const int kSizeCount = 1024;
size_t g_sizes[kSizeCount];  // 16 to 256 bytes, the same sequence for every case

void MakeSizes() {
  ZuUInt32 x = 0x2545F491u;
  for (size_t& s : g_sizes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s = 16 + x % 241;
  }
}

struct CLibrary {
  static void Begin() {}
  static void End() {}
  static void* Alloc(size_t size) { return malloc(size); }
  static void Release(void* p) { free(p); }
};

// The benchmark threads never register, so every request goes to the global heap.
struct GlobalHeap {
  static void Begin() {}
  static void End() {}
  static void* Alloc(size_t size) { return ZU::MemoryMgr::Malloc(ZuMemID_Object, size); }
  static void Release(void* p) { ZU::MemoryMgr::Free(ZuMemID_Object, p); }
};

struct ThreadHeap : GlobalHeap {
  static void Begin() { ZU::MemoryMgr::InitForThread(); }
  static void End() { ZU::MemoryMgr::TermForThread(); }
};

template <typename A>
void Pairs(benchmark::State& state) {
  A::Begin();
  void* blocks[kBatch];
  int next = (int)(state.thread_index() * 97) % kSizeCount;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = A::Alloc(g_sizes[next]);
      *static_cast<char*>(blocks[i]) = (char)i;
      next = (next + 1) % kSizeCount;
    }
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) A::Release(blocks[i]);
    benchmark::ClobberMemory();
  }
  A::End();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void StartMemoryMgr(ZuUInt32 in_uMaxThreadLocal) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  settings.uMaxThreadLocalHeapAllocSize = in_uMaxThreadLocal;
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
}
void StartGlobalOnly(const benchmark::State&) { StartMemoryMgr(0); }
void StartWithThreadHeaps(const benchmark::State&) { StartMemoryMgr(4096); }
void StopMemoryMgr(const benchmark::State&) { ZU::MemoryMgr::Term(); }

// Keeps each case's median time per iteration (wall clock and processor), by name and thread count.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    for (const Run& r : in_runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        m_times[{r.run_name.function_name, r.threads}] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(in_runs);
  }
  void PrintRatios() const {
    printf("\nRatio of the median time per batch, ours / C library (below 1: ours is faster)\n");
    printf("  %-12s %-9s %6s %6s\n", "case", "threads", "wall", "cpu");
    for (const auto& entry : m_times) {
      const std::string& name = entry.first.first;
      if (name == "clib") continue;
      auto ref = m_times.find({"clib", entry.first.second});
      if (ref == m_times.end() || ref->second.first <= 0 || ref->second.second <= 0) continue;
      printf("  %-12s %-9d %6.2f %6.2f\n", name.c_str(), (int)entry.first.second,
             entry.second.first / ref->second.first, entry.second.second / ref->second.second);
    }
  }

 private:
  std::map<std::pair<std::string, int64_t>, std::pair<double, double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  MakeSizes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // As once the job manager runs: the lock spins for 0.01 ms before it sleeps.
  ZU::g_fFreqRatio = 1000000.0f;
  for (int threads : {1, 4}) {
    benchmark::internal::Benchmark* cases[] = {
        benchmark::RegisterBenchmark("clib", Pairs<CLibrary>),
        benchmark::RegisterBenchmark("global_heap", Pairs<GlobalHeap>)->Setup(StartGlobalOnly),
        benchmark::RegisterBenchmark("thread_heap", Pairs<ThreadHeap>)->Setup(StartWithThreadHeaps)};
    for (benchmark::internal::Benchmark* b : cases) {
      b->Threads(threads)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
      if (b != cases[0]) b->Teardown(StopMemoryMgr);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
