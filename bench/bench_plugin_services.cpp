// The plug-in hash table against absl's flat_hash_map and std::unordered_map, all three with a
// maximum load of 7/8: building a table of 10 000 64-bit keys from empty and into reserved room,
// and finding every key; then the finds of the three in turns within each iteration, once in the
// tables grown to 10 000 keys and once in tables filled to the load limit itself.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/ZuHashTable.h"
#include "ZuBenchPairs.h"
#include "ZuBenchRatio.h"

namespace {

constexpr size_t kNumKeys = 10000;
// The most keys 16384 slots take before the next key grows the table: a load of 14335/16384, 0.875.
// absl's capacity for that many is 16383 slots, the same load.
constexpr size_t kNumFullKeys = 14335;
constexpr ZuUInt32 kFullSlots = 16384;

class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  void* Malign(size_t in_uSize, ZuUInt32 in_uAlign, const char*, ZuUInt32) override {
    return aligned_alloc(in_uAlign, (in_uSize + in_uAlign - 1) / in_uAlign * in_uAlign);
  }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

// Random 64-bit keys, as plug-ins key by object IDs that spread over all bits.
std::vector<ZuUInt64> RandomKeys(size_t in_uCount) {
  std::mt19937_64 rng(42);
  std::vector<ZuUInt64> keys(in_uCount);
  for (ZuUInt64& k : keys) k = rng();
  return keys;
}

// The same keys in another order, for the look-ups.
std::vector<ZuUInt64> Shuffled(std::vector<ZuUInt64> in_keys) {
  std::shuffle(in_keys.begin(), in_keys.end(), std::mt19937_64(7));
  return in_keys;
}

const std::vector<ZuUInt64>& Keys() {
  static const std::vector<ZuUInt64> s_keys = RandomKeys(kNumKeys);
  return s_keys;
}

const std::vector<ZuUInt64>& ShuffledKeys() {
  static const std::vector<ZuUInt64> s_keys = Shuffled(Keys());
  return s_keys;
}

// in_uReserve 0: the tables grow from empty; otherwise room for every key is made first.
void ZuInsert(benchmark::State& state, ZuUInt32 in_uReserve) {
  MallocAlloc alloc;
  for (auto _ : state) {
    ZU::ZuHashTable64 t;
    ZU::HashTable::InitBase(&t, &alloc, in_uReserve, sizeof(ZuUInt64), 8);
    for (ZuUInt64 k : Keys()) *static_cast<ZuUInt64*>(ZU::HashTable::AddKey(&t, &alloc, k)) = k;
    benchmark::DoNotOptimize(t.pKeys);
    ZU::HashTable::Term(&t, &alloc);
  }
  state.SetItemsProcessed(state.iterations() * kNumKeys);
}

template <class Map>
void MapInsert(benchmark::State& state, bool in_bReserve) {
  for (auto _ : state) {
    Map m;
    m.max_load_factor(0.875f);
    if (in_bReserve) m.reserve(kNumKeys);
    for (ZuUInt64 k : Keys()) m[k] = k;
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * kNumKeys);
}

typedef absl::flat_hash_map<ZuUInt64, ZuUInt64> AbslMap;
typedef std::unordered_map<ZuUInt64, ZuUInt64> StdMap;
void AbslInsert(benchmark::State& state, bool in_bReserve) { MapInsert<AbslMap>(state, in_bReserve); }
void StdInsert(benchmark::State& state, bool in_bReserve) { MapInsert<StdMap>(state, in_bReserve); }

void ZuFind(benchmark::State& state) {
  MallocAlloc alloc;
  ZU::ZuHashTable64 t;
  ZU::HashTable::InitBase(&t, &alloc, 0, sizeof(ZuUInt64), 8);
  for (ZuUInt64 k : Keys()) *static_cast<ZuUInt64*>(ZU::HashTable::AddKey(&t, &alloc, k)) = k;
  for (auto _ : state) {
    ZuUInt64 sum = 0;
    for (ZuUInt64 k : ShuffledKeys()) sum += *static_cast<ZuUInt64*>(ZU::HashTable::Find(&t, k));
    benchmark::DoNotOptimize(sum);
  }
  ZU::HashTable::Term(&t, &alloc);
  state.SetItemsProcessed(state.iterations() * kNumKeys);
}

// The two references share the map interface.
template <class Map>
void MapFind(benchmark::State& state, Map& io_map) {
  for (ZuUInt64 k : Keys()) io_map[k] = k;
  for (auto _ : state) {
    ZuUInt64 sum = 0;
    for (ZuUInt64 k : ShuffledKeys()) sum += io_map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kNumKeys);
}

void AbslFind(benchmark::State& state) {
  AbslMap m;
  MapFind(state, m);
}

void StdFind(benchmark::State& state) {
  StdMap m;
  m.max_load_factor(0.875f);
  MapFind(state, m);
}

// One pass of look-ups each, out of line so that the inlining of one does not change another's code.
__attribute__((noinline)) ZuUInt64 FindEach(const ZU::ZuHashTable64& in_t, const std::vector<ZuUInt64>& in_keys) {
  ZuUInt64 sum = 0;
  for (ZuUInt64 k : in_keys) sum += *static_cast<ZuUInt64*>(ZU::HashTable::Find(&in_t, k));
  return sum;
}

template <class Map>
__attribute__((noinline)) ZuUInt64 FindEach(const Map& in_map, const std::vector<ZuUInt64>& in_keys) {
  ZuUInt64 sum = 0;
  for (ZuUInt64 k : in_keys) sum += in_map.find(k)->second;
  return sum;
}

// Each iteration finds every key in ours, absl's and std's table, the order of the three turning
// from one iteration to the next, so that the load of a shared machine weighs on all alike; the
// medians over the iterations leave out the passes another process preempted. in_uReserve 0: the
// tables grow from empty; otherwise each is given room for the keys first (std's and absl's at a
// maximum load of 7/8). Counters: each table's median ns per find, and the medians of the
// per-iteration ratios std / ours and ours / absl (time per find).
void FindInTurns(benchmark::State& state, size_t in_uNumKeys, ZuUInt32 in_uReserve) {
  const std::vector<ZuUInt64> keys = RandomKeys(in_uNumKeys);
  const std::vector<ZuUInt64> lookups = Shuffled(keys);
  MallocAlloc alloc;
  ZU::ZuHashTable64 zu;
  ZU::HashTable::InitBase(&zu, &alloc, in_uReserve, sizeof(ZuUInt64), 8);
  AbslMap abslMap;
  StdMap stdMap;
  stdMap.max_load_factor(0.875f);
  if (in_uReserve) {
    abslMap.reserve(in_uNumKeys);
    stdMap.reserve(in_uNumKeys);
  }
  for (ZuUInt64 k : keys) {
    *static_cast<ZuUInt64*>(ZU::HashTable::AddKey(&zu, &alloc, k)) = k;
    abslMap[k] = k;
    stdMap[k] = k;
  }
  state.counters["zu_load"] = (double)zu.uNumUsedEntries / zu.uNumReservedEntries;
  state.counters["absl_load"] = abslMap.load_factor();
  const auto pass = [&](unsigned in_which) {
    return in_which == 0 ? FindEach(zu, lookups) : in_which == 1 ? FindEach(abslMap, lookups) : FindEach(stdMap, lookups);
  };
  std::vector<double> ns[3], stdOverZu, zuOverAbsl;  // [0] ours, [1] absl, [2] std
  unsigned first = 0;
  for (auto _ : state) {
    double t[3];
    for (unsigned n = 0; n < 3; ++n) {
      const unsigned which = (first + n) % 3;
      benchmark::DoNotOptimize(pass(which));  // the three tables do not fit in L2 together: warm this one
      const double t0 = ZuBenchNowNs();
      benchmark::DoNotOptimize(pass(which));
      t[which] = ZuBenchNowNs() - t0;
    }
    for (unsigned i = 0; i < 3; ++i) ns[i].push_back(t[i] / (double)in_uNumKeys);
    stdOverZu.push_back(t[2] / t[0]);
    zuOverAbsl.push_back(t[0] / t[1]);
    first = (first + 1) % 3;
  }
  state.counters["zu_ns"] = ZuBenchMedian(ns[0]);
  state.counters["absl_ns"] = ZuBenchMedian(ns[1]);
  state.counters["std_ns"] = ZuBenchMedian(ns[2]);
  state.counters["std_over_zu"] = ZuBenchMedian(stdOverZu);
  state.counters["zu_over_absl"] = ZuBenchMedian(zuOverAbsl);
  ZU::HashTable::Term(&zu, &alloc);
  state.SetItemsProcessed(state.iterations() * (ZuInt64)in_uNumKeys * 6);
}

// "Ref/" is absl, which the ratio reporter pairs with ours; std::unordered_map is printed after it.
BENCHMARK_CAPTURE(ZuInsert, grow, 0)->Name("Zu/Insert10000");
BENCHMARK_CAPTURE(AbslInsert, grow, false)->Name("Ref/Insert10000");
BENCHMARK_CAPTURE(StdInsert, grow, false)->Name("Std/Insert10000");
BENCHMARK_CAPTURE(ZuInsert, reserved, 16384)->Name("Zu/InsertReserved10000");
BENCHMARK_CAPTURE(AbslInsert, reserved, true)->Name("Ref/InsertReserved10000");
BENCHMARK_CAPTURE(StdInsert, reserved, true)->Name("Std/InsertReserved10000");
BENCHMARK(ZuFind)->Name("Zu/Find10000");
BENCHMARK(AbslFind)->Name("Ref/Find10000");
BENCHMARK(StdFind)->Name("Std/Find10000");
BENCHMARK_CAPTURE(FindInTurns, grown, kNumKeys, 0)->Name("Turns/Find10000");
BENCHMARK_CAPTURE(FindInTurns, full, kNumFullKeys, kFullSlots)->Name("Turns/Find14335Full");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nratio of throughput, ours / std::unordered_map:\n");
  const auto& rates = reporter.Rates();
  for (const char* c : {"Insert10000", "InsertReserved10000", "Find10000"}) {
    auto ours = rates.find(std::string("Zu/") + c);
    auto ref = rates.find(std::string("Std/") + c);
    if (ours != rates.end() && ref != rates.end() && ref->second > 0)
      printf("  %-40s %6.2f\n", c, ours->second / ref->second);
  }
  benchmark::Shutdown();
  return 0;
}
