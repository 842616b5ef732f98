// Resolving a path of a depth-3 decision tree of 1,000 leaves (10 values per level) against a walk
// of nested std::maps holding the same tree, exact values and fallbacks alike. Prints the ratio of
// throughput (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "ZU/SoundEngine/Common/ZuDecisionTree.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuBenchRatio.h"

namespace {

constexpr ZuUInt32 kFanOut = 10;

// Breadth-first nodes: keys 0 (the fallback) and 1..9 at every level; leaf audio node IDs count up.
std::vector<ZuUInt8> TreeBytes() {
  std::vector<ZuUInt8> out;
  auto put32 = [&](ZuUInt32 v) {
    for (int i = 0; i < 4; ++i) out.push_back((ZuUInt8)(v >> (8 * i)));
  };
  auto node = [&](ZuUInt32 key, ZuUInt32 word) {
    put32(key);
    put32(word);
    out.insert(out.end(), {50, 0, 100, 0});
  };
  node(0, 1 | (kFanOut << 16));
  ZuUInt32 next = 1 + kFanOut;
  for (ZuUInt32 i = 0; i < kFanOut; ++i, next += kFanOut) node(i, next | (kFanOut << 16));
  for (ZuUInt32 i = 0; i < kFanOut * kFanOut; ++i, next += kFanOut) node(i % kFanOut, next | (kFanOut << 16));
  for (ZuUInt32 i = 0; i < kFanOut * kFanOut * kFanOut; ++i) node(i % kFanOut, 1000 + i);
  return out;
}

typedef std::map<ZuUInt32, std::map<ZuUInt32, std::map<ZuUInt32, ZuUInt32>>> NestedMaps;

NestedMaps Maps() {
  NestedMaps m;
  ZuUInt32 leaf = 1000;
  for (ZuUInt32 a = 0; a < kFanOut; ++a)
    for (ZuUInt32 b = 0; b < kFanOut; ++b)
      for (ZuUInt32 c = 0; c < kFanOut; ++c) m[a][b][c] = leaf++;
  return m;
}

// The same best match over the maps: the exact value, else the fallback 0, level by level.
template <class M>
bool Find(const M& in_m, ZuUInt32 in_v, typename M::const_iterator& out_it) {
  out_it = in_m.find(in_v);
  return out_it != in_m.end();
}

ZuUInt32 ResolveMaps(const NestedMaps& in_m, const ZuUInt32* in_p) {
  for (ZuUInt32 a : {in_p[0], 0u}) {
    NestedMaps::const_iterator ia;
    if (!Find(in_m, a, ia)) continue;
    for (ZuUInt32 b : {in_p[1], 0u}) {
      std::map<ZuUInt32, std::map<ZuUInt32, ZuUInt32>>::const_iterator ib;
      if (!Find(ia->second, b, ib)) continue;
      std::map<ZuUInt32, ZuUInt32>::const_iterator ic;
      if (Find(ib->second, in_p[2], ic) || Find(ib->second, 0u, ic)) return ic->second;
    }
    if (in_p[0] == 0) break;
  }
  return 0;
}

std::vector<ZuUInt32> Paths() {
  std::mt19937 rng(7);
  std::vector<ZuUInt32> v(3 * 4096);
  for (ZuUInt32& x : v) x = rng() % (kFanOut + 3);  // some values above 9 take the fallback
  return v;
}

void Zu(benchmark::State& state) {
  ZuDecisionTree tree;
  const std::vector<ZuUInt8> bytes = TreeBytes();
  if (tree.SetTree(bytes.data(), (ZuUInt32)bytes.size(), 3) != ZU_Success) {
    state.SkipWithError("no tree");
    return;
  }
  const std::vector<ZuUInt32> paths = Paths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.ResolvePath(1, &paths[i], 3));
    i = (i + 3) % paths.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void Ref(benchmark::State& state) {
  const NestedMaps m = Maps();
  const std::vector<ZuUInt32> paths = Paths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResolveMaps(m, &paths[i]));
    i = (i + 3) % paths.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Zu)->Name("Zu/ResolvePath depth 3, 1000 leaves");
BENCHMARK(Ref)->Name("Ref/ResolvePath depth 3, 1000 leaves");

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  const int r = ZuRunBenchmarksWithRatios(argc, argv);
  ZU::MemoryMgr::Term();
  return r;
}
