// The cases of the memory manager's benchmarks, shared by the program that measures against the C
// library and the programs that measure against other allocators (each of those links one of them,
// which then serves malloc for the whole process, so each has a program of its own).
//
// - pairs: each iteration allocates a batch of 32 blocks of 16 to 256 bytes and frees it in the same
//   order, on the global heap (threads that never register) and on thread heaps, on 1 and 4 threads.
// - voice: each iteration stops the oldest of 16 live voices and starts a new one, with the
//   allocations a voice makes over its life: mixed sizes of 24 to 4096 bytes, two of them media
//   buffers from the global heap, two freed soon after the start, the rest at the stop in an order
//   of their own; on one registered thread (as the audio thread is).
// At the end the ratio of each of ours to the reference case at the same thread count is printed,
// with the wall-clock times per iteration (ns) of both.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuBenchMemory {

const int kBatch = 32;
const int kSizeCount = 1024;

// 16 to 256 bytes, the same sequence for every case.
inline const size_t* Sizes() {
  static size_t s_sizes[kSizeCount];
  static bool s_made = false;
  if (!s_made) {
    ZuUInt32 x = 0x2545F491u;
    for (size_t& s : s_sizes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s = 16 + x % 241;
    }
    s_made = true;
  }
  return s_sizes;
}

// An allocator under test: Begin/End run on each benchmark thread around its loop. A reference
// allocator derives from NoThreadSetup and adds Alloc(pool, size) and Release(pool, pointer).
struct NoThreadSetup {
  static void Begin() {}
  static void End() {}
};

// The benchmark threads of the global heap never register, so every request goes to that heap.
struct GlobalHeap : NoThreadSetup {
  static void* Alloc(ZuMemPoolId in_poolId, size_t in_size) { return ZU::MemoryMgr::Malloc(in_poolId, in_size); }
  static void Release(ZuMemPoolId in_poolId, void* in_p) { ZU::MemoryMgr::Free(in_poolId, in_p); }
};

struct ThreadHeap : GlobalHeap {
  static void Begin() { ZU::MemoryMgr::InitForThread(); }
  static void End() { ZU::MemoryMgr::TermForThread(); }
};

template <typename A>
void Pairs(benchmark::State& state) {
  const size_t* sizes = Sizes();
  A::Begin();
  void* blocks[kBatch];
  int next = (int)(state.thread_index() * 97) % kSizeCount;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = A::Alloc(ZuMemID_Object, sizes[next]);
      *static_cast<char*>(blocks[i]) = (char)i;
      next = (next + 1) % kSizeCount;
    }
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) A::Release(ZuMemID_Object, blocks[i]);
    benchmark::ClobberMemory();
  }
  A::End();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

struct VoiceBlock {
  size_t size;
  ZuMemPoolId poolId;
};
// In the order a voice makes them: playing record, voice, event action, source, media buffer,
// pipeline node, list link, effect state, panning matrix, second media buffer.
const VoiceBlock kVoiceBlocks[] = {
    {24, ZuMemID_Object},         {320, ZuMemID_Object},
    {96, ZuMemID_Event},          {448, ZuMemID_Processing},
    {4096, ZuMemID_Media | ZuMemType_Media}, {1024, ZuMemID_Processing},
    {40, ZuMemID_Object},         {2048, ZuMemID_ProcessingPlugin},
    {176, ZuMemID_Processing},    {3072, ZuMemID_Media | ZuMemType_Media},
};
const int kVoiceBlockCount = sizeof(kVoiceBlocks) / sizeof(kVoiceBlocks[0]);
const int kFreedAtStart[] = {2, 6};                    // the event action and the list link
const int kFreedAtStop[] = {4, 7, 1, 9, 3, 8, 5, 0};   // the rest
const int kLiveVoices = 16;

struct Voice {
  void* blocks[kVoiceBlockCount];
};

template <typename A>
void StartVoice(Voice& out_voice) {
  for (int i = 0; i < kVoiceBlockCount; ++i) {
    out_voice.blocks[i] = A::Alloc(kVoiceBlocks[i].poolId, kVoiceBlocks[i].size);
    *static_cast<char*>(out_voice.blocks[i]) = (char)i;
  }
  benchmark::DoNotOptimize(out_voice.blocks);
  for (int i : kFreedAtStart) A::Release(kVoiceBlocks[i].poolId, out_voice.blocks[i]);
}

template <typename A>
void StopVoice(Voice& io_voice) {
  for (int i : kFreedAtStop) A::Release(kVoiceBlocks[i].poolId, io_voice.blocks[i]);
}

template <typename A>
void Voices(benchmark::State& state) {
  A::Begin();
  Voice voices[kLiveVoices];
  for (Voice& v : voices) StartVoice<A>(v);
  int oldest = 0;
  for (auto _ : state) {
    StopVoice<A>(voices[oldest]);
    StartVoice<A>(voices[oldest]);
    oldest = (oldest + 1) % kLiveVoices;
    benchmark::ClobberMemory();
  }
  for (Voice& v : voices) StopVoice<A>(v);
  A::End();
  state.SetItemsProcessed(state.iterations());
}

inline void StartMemoryMgr(ZuUInt32 in_uMaxThreadLocal) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  settings.uMaxThreadLocalHeapAllocSize = in_uMaxThreadLocal;
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
}
inline void StartGlobalOnly(const benchmark::State&) { StartMemoryMgr(0); }
inline void StartWithThreadHeaps(const benchmark::State&) { StartMemoryMgr(4096); }
inline void StopMemoryMgr(const benchmark::State&) { ZU::MemoryMgr::Term(); }

// Keeps each case's median time per iteration (wall clock and processor), by name and thread count.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(const char* in_reference) : m_reference(in_reference) {}
  void ReportRuns(const std::vector<Run>& in_runs) override {
    for (const Run& r : in_runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        m_times[{r.run_name.function_name, r.threads}] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(in_runs);
  }
  // A case "x" is compared with "<reference>" when it is a pair case, with "<reference>_voice" when
  // its name ends in "_voice".
  void PrintRatios() const {
    printf("\nRatio of the median time per iteration, ours / %s (below 1: ours is faster)\n", m_reference.c_str());
    printf("  %-16s %-9s %6s %6s %10s %10s\n", "case", "threads", "wall", "cpu", "ours ns", "ref ns");
    for (const auto& entry : m_times) {
      const std::string& name = entry.first.first;
      if (name.compare(0, m_reference.size(), m_reference) == 0) continue;
      const bool voice = name.size() > 6 && name.compare(name.size() - 6, 6, "_voice") == 0;
      auto ref = m_times.find({voice ? m_reference + "_voice" : m_reference, entry.first.second});
      if (ref == m_times.end() || ref->second.first <= 0 || ref->second.second <= 0) continue;
      printf("  %-16s %-9d %6.2f %6.2f %10.1f %10.1f\n", name.c_str(), (int)entry.first.second,
             entry.second.first / ref->second.first, entry.second.second / ref->second.second, entry.second.first,
             ref->second.first);
    }
  }

 private:
  std::string m_reference;
  std::map<std::pair<std::string, int64_t>, std::pair<double, double>> m_times;
};

// Registers the reference allocator's cases (under in_reference) and ours, runs them and prints the
// ratios. R is the reference allocator (see NoThreadSetup).
template <typename R>
int Run(int argc, char** argv, const char* in_reference) {
  Sizes();
  // Repetitions of all cases interleaved, so that a change of load on a shared machine falls on
  // ours and the reference alike (a later flag on the command line still decides).
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = (int)args.size();
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // As once the job manager runs: the global heap's lock spins for 0.01 ms before it sleeps.
  ZU::g_fFreqRatio = 1000000.0f;
  const std::string ref = in_reference;
  for (int threads : {1, 4}) {
    benchmark::internal::Benchmark* cases[] = {
        benchmark::RegisterBenchmark(ref.c_str(), Pairs<R>),
        benchmark::RegisterBenchmark("global_heap", Pairs<GlobalHeap>)->Setup(StartGlobalOnly),
        benchmark::RegisterBenchmark("thread_heap", Pairs<ThreadHeap>)->Setup(StartWithThreadHeaps)};
    for (benchmark::internal::Benchmark* b : cases) {
      b->Threads(threads)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
      if (b != cases[0]) b->Teardown(StopMemoryMgr);
    }
  }
  benchmark::internal::Benchmark* voices[] = {
      benchmark::RegisterBenchmark((ref + "_voice").c_str(), Voices<R>),
      benchmark::RegisterBenchmark("registered_voice", Voices<ThreadHeap>)->Setup(StartWithThreadHeaps)};
  for (benchmark::internal::Benchmark* b : voices) {
    b->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    if (b != voices[0]) b->Teardown(StopMemoryMgr);
  }
  RatioReporter reporter(in_reference);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ZuBenchMemory
