// The plug-in hash table against absl's flat_hash_map and std::unordered_map, all three with a
// maximum load of 7/8: building a table of 10 000 64-bit keys from empty and into reserved room,
// and finding every key.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/ZuHashTable.h"
#include "ZuBenchRatio.h"

namespace {

constexpr size_t kNumKeys = 10000;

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
const std::vector<ZuUInt64>& Keys() {
  static std::vector<ZuUInt64> s_keys = [] {
    std::mt19937_64 rng(42);
    std::vector<ZuUInt64> keys(kNumKeys);
    for (ZuUInt64& k : keys) k = rng();
    return keys;
  }();
  return s_keys;
}

// A look-up order other than the insertion order.
const std::vector<ZuUInt64>& ShuffledKeys() {
  static std::vector<ZuUInt64> s_keys = [] {
    std::vector<ZuUInt64> keys = Keys();
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
    return keys;
  }();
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
