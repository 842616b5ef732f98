// The engine's hash list and sorted-key array against the standard containers that would replace
// them. Prints, after the usual table, the time of ours divided by the time of the standard one
// (below 1: ours is faster): against the standard containers as they come (glibc malloc), and against
// the same containers allocating through the engine's memory manager, which isolates the container
// from the allocator.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

namespace {

// Each container operation is timed three ways on the same keys: with the engine's container, with
// the standard one, and with the standard one allocating through EngineAllocator. RatioReporter
// stores the CPU time of each run under its name, and PrintRatios later finds the partners by
// swapping the "_Zu/" part of the name, so the function names are part of the mechanism. The
// memory manager must be running before any benchmark starts and until the last container is gone.
template <class T>
struct EngineAllocator {
  typedef T value_type;
  EngineAllocator() = default;
  // Standard containers rebind the allocator to their own node types, which needs this conversion.
  // There is no state to carry over.
  template <class U>
  EngineAllocator(const EngineAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, n * sizeof(T))); }
  void deallocate(T* p, size_t) { ZU::MemoryMgr::Free(ZuMemID_Object, p); }
  // All instances are equal, since a block from one can be freed through any other; containers may
  // therefore hand over storage when moved.
  template <class U>
  bool operator==(const EngineAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const EngineAllocator<U>&) const {
    return false;
  }
};

// The same seed gives the same sequence, so all three variants of a benchmark get identical input.
// Repeated keys are not removed: among 200000 random 32-bit values about five equal pairs are to
// be expected, so a container may end slightly smaller than n.
std::vector<ZuUInt32> Keys(size_t n, ZuUInt32 seed) {
  std::mt19937 rng(seed);
  std::vector<ZuUInt32> v(n);
  for (ZuUInt32& k : v) k = rng();  // like IDs: FNV hashes of names
  return v;
}

// ---- hash list

void BM_HashInsert_Zu(benchmark::State& state) {
  const std::vector<ZuUInt32> keys = Keys((size_t)state.range(0), 1);
  for (auto _ : state) {
    // Starts empty in each iteration, so growing the table is part of the time.
    ZuHashList<ZuUInt32, ZuUInt32, ZuArrayAllocatorNoAlign<ZuMemID_Object>> h;
    for (ZuUInt32 k : keys) *h.Set(k) = k;
    benchmark::DoNotOptimize(h.Length());
    // Release is timed too, matching the standard map, which is destroyed at the end of each loop
    // pass.
    h.Term();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Map>
void HashInsertStd(benchmark::State& state) {
  const std::vector<ZuUInt32> keys = Keys((size_t)state.range(0), 1);
  for (auto _ : state) {
    Map h;
    for (ZuUInt32 k : keys) h[k] = k;
    benchmark::DoNotOptimize(h.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Half of the looked-up keys are present.
std::vector<ZuUInt32> Lookups(const std::vector<ZuUInt32>& in_keys) {
  // A different seed from that of the stored keys, so the entries left as they are nearly always
  // miss.
  std::vector<ZuUInt32> l = Keys(in_keys.size(), 2);
  // Even places get stored keys, in steps that scatter them: with 100 keys, place 2 takes key 14
  // and place 16 takes key 112 % 100 = 12. Since 7 has no common factor with the sizes used, no
  // stored position is picked twice.
  for (size_t i = 0; i < l.size(); i += 2) l[i] = in_keys[(i * 7) % in_keys.size()];
  return l;
}

// The table is filled before the loop, so only lookups are timed, hits and misses alternating.
void BM_HashFind_Zu(benchmark::State& state) {
  const std::vector<ZuUInt32> keys = Keys((size_t)state.range(0), 1);
  const std::vector<ZuUInt32> lookups = Lookups(keys);
  ZuHashList<ZuUInt32, ZuUInt32> h;
  for (ZuUInt32 k : keys) *h.Set(k) = k;
  for (auto _ : state) {
    ZuUInt32 found = 0;
    // Adds 1 for a hit; using the sum keeps the lookups from being optimised away.
    for (ZuUInt32 k : lookups) found += h.Exists(k) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  h.Term();
}

template <class Map>
void HashFindStd(benchmark::State& state) {
  const std::vector<ZuUInt32> keys = Keys((size_t)state.range(0), 1);
  const std::vector<ZuUInt32> lookups = Lookups(keys);
  Map h;
  for (ZuUInt32 k : keys) h[k] = k;
  for (auto _ : state) {
    ZuUInt32 found = 0;
    for (ZuUInt32 k : lookups) found += h.find(k) != h.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- sorted-key array

struct Entry {
  ZuUInt32 key;
  ZuUInt32 value;
};

// Keys arrive in random order, so most inserts land inside the array and not at its end.
void BM_SortedInsert_Zu(benchmark::State& state) {
  const std::vector<ZuUInt32> keys = Keys((size_t)state.range(0), 3);
  for (auto _ : state) {
    ZuSortedKeyArray<ZuUInt32, Entry> a;
    for (ZuUInt32 k : keys) a.Set(k)->value = k;
    benchmark::DoNotOptimize(a.Length());
    a.Term();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Vector>
void SortedInsertStd(benchmark::State& state) {
  const std::vector<ZuUInt32> keys = Keys((size_t)state.range(0), 3);
  for (auto _ : state) {
    Vector a;
    for (ZuUInt32 k : keys) {
      // Finds the first entry whose key is not below k. With keys 10 and 30, k = 20 stops at 30
      // and is inserted before it; a second 20 stops at the existing entry and only rewrites its
      // value. The iterator is taken again from insert because growth invalidates the old one.
      auto it = std::lower_bound(a.begin(), a.end(), k, [](const Entry& e, ZuUInt32 key) { return e.key < key; });
      if (it == a.end() || it->key != k) it = a.insert(it, Entry{k, 0});
      it->value = k;
    }
    benchmark::DoNotOptimize(a.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

typedef std::unordered_map<ZuUInt32, ZuUInt32> StdMap;
// The allocator's value type must be the map's own pair, with a const key.
typedef std::unordered_map<ZuUInt32, ZuUInt32, std::hash<ZuUInt32>, std::equal_to<ZuUInt32>,
                           EngineAllocator<std::pair<const ZuUInt32, ZuUInt32>>>
    StdMapEngineAlloc;

// Plain functions around the templates, so that the registered names carry the "_Std" and
// "_StdEngineAlloc" endings that the ratios look for.
void BM_HashInsert_Std(benchmark::State& state) { HashInsertStd<StdMap>(state); }
void BM_HashInsert_StdEngineAlloc(benchmark::State& state) { HashInsertStd<StdMapEngineAlloc>(state); }
void BM_HashFind_Std(benchmark::State& state) { HashFindStd<StdMap>(state); }
void BM_HashFind_StdEngineAlloc(benchmark::State& state) { HashFindStd<StdMapEngineAlloc>(state); }
void BM_SortedInsert_Std(benchmark::State& state) { SortedInsertStd<std::vector<Entry>>(state); }
void BM_SortedInsert_StdEngineAlloc(benchmark::State& state) {
  SortedInsertStd<std::vector<Entry, EngineAllocator<Entry>>>(state);
}

// The library appends each argument after a slash, as in BM_HashFind_Zu/100.
#define ZU_BENCH_SIZES(name, a, b, c) BENCHMARK(name)->Arg(a)->Arg(b)->Arg(c)
ZU_BENCH_SIZES(BM_HashInsert_Zu, 100, 10000, 200000);
ZU_BENCH_SIZES(BM_HashInsert_Std, 100, 10000, 200000);
ZU_BENCH_SIZES(BM_HashInsert_StdEngineAlloc, 100, 10000, 200000);
ZU_BENCH_SIZES(BM_HashFind_Zu, 100, 10000, 200000);
ZU_BENCH_SIZES(BM_HashFind_Std, 100, 10000, 200000);
ZU_BENCH_SIZES(BM_HashFind_StdEngineAlloc, 100, 10000, 200000);
// Smaller sizes than for the hash list, because shifting the tail makes the total work quadratic:
// 20000 random inserts into a vector move about 20000 * 20000 / 4 = 100 million entries.
ZU_BENCH_SIZES(BM_SortedInsert_Zu, 16, 1000, 20000);
ZU_BENCH_SIZES(BM_SortedInsert_Std, 16, 1000, 20000);
ZU_BENCH_SIZES(BM_SortedInsert_StdEngineAlloc, 16, 1000, 20000);

// Keeps the per-item time of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& in_runs) override {
    // The median of repetitions when there are some, else the single run. CPU time is steadier than
    // wall time on a shared machine.
    for (const Run& r : in_runs) {
      // Single runs and their aggregates share one run name. A median replaces whatever is stored,
      // while a single run is stored only if the name is still free, so it cannot displace a
      // median.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        m_times[r.run_name.str()] = r.GetAdjustedCPUTime();
      else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !m_times.count(r.run_name.str()))
        m_times[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(in_runs);
  }

  void PrintRatios() const {
    printf("\nratio = ours / standard (CPU time; below 1 is faster)\n");
    printf("  %-28s %10s %22s\n", "", "standard", "standard, engine alloc");
    for (const auto& kv : m_times) {
      const std::string& name = kv.first;
      // Names without this part are the standard variants, which serve only as divisors.
      const size_t pos = name.find("_Zu/");
      if (pos == std::string::npos) continue;
      printf("  %-28s %10.2f %22.2f\n", name.c_str(), Ratio(kv.second, name, pos, "_Std/"),
             Ratio(kv.second, name, pos, "_StdEngineAlloc/"));
    }
  }

 private:
  // The name is a copy because it is edited: "BM_HashFind_Zu/100" with position 11 becomes
  // "BM_HashFind_Std/100". At 30 ns against 40 ns the result is 0.75. When the partner did not
  // run, for instance because of a filter, it is 0, so a printed 0.00 means that there is no
  // figure.
  double Ratio(double in_ours, std::string in_name, size_t in_pos, const char* in_suffix) const {
    in_name.replace(in_pos, 4, in_suffix);
    const auto it = m_times.find(in_name);
    return (it == m_times.end() || it->second <= 0) ? 0.0 : in_ours / it->second;
  }

  // Ordered by name, which also sets the order of the printed rows.
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) {
    fprintf(stderr, "memory manager failed to start\n");
    return 1;
  }
  ZU::MemoryMgr::InitForThread();  // as engine threads do: this thread's own heap
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Only after all runs, since a ratio needs the times of the variants that run later.
  reporter.PrintRatios();
  benchmark::Shutdown();
  // The thread's part ends before the manager as a whole, in reverse order of the start.
  ZU::MemoryMgr::TermForThread();
  ZU::MemoryMgr::Term();
  return 0;
}
