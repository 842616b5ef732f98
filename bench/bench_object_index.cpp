// Look-up with a reference and its release, from 1 to 8 threads over 1000 events, against a
// std::unordered_map under a std::shared_mutex whose objects carry an atomic count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt32 kObjects = 1000;

class BenchEvent : public CZuIndexableObj<CZuIndexable::Events> {
 public:
  // The key is set at construction, so the object already carries its ID when StartZu hands it to
  // SetIDToPtr.
  explicit BenchEvent(ZuUniqueID in_id) { m_key = in_id; }
};

// Spread IDs, as name hashes are.
ZuUniqueID IdOf(ZuUInt32 in_i) { return (in_i + 1) * 2654435761u; }

// ---- ours

CZuAudioLibIndex* g_pBenchIndex = nullptr;
std::vector<BenchEvent*> g_events;

void StartZu(const benchmark::State&) {
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  g_pBenchIndex = new CZuAudioLibIndex;
  g_pBenchIndex->Init();
  // Set before the first object is made and cleared only after the last is released, so the global
  // index is valid for as long as the objects exist.
  g_pIndex = g_pBenchIndex;
  for (ZuUInt32 i = 0; i < kObjects; ++i) {
    BenchEvent* p = ZuNewIndexable<BenchEvent>(IdOf(i));
    g_pBenchIndex->SetIDToPtr(CZuIndexable::Events, p);
    g_events.push_back(p);
  }
}

void StopZu(const benchmark::State&) {
  // The objects go first, while the index is still alive; Term and delete follow.
  for (BenchEvent* p : g_events) p->Release();
  g_events.clear();
  g_pBenchIndex->Term();
  delete g_pBenchIndex;
  g_pIndex = nullptr;
}

void ZuLookUpRelease(benchmark::State& state) {
  // Threads walk the same IDs in the same order from starts 97 apart: thread 3 begins at object
  // 291.
  ZuUInt32 i = (ZuUInt32)state.thread_index() * 97;
  for (auto _ : state) {
    CZuIndexable* p = g_pBenchIndex->GetPtrAndAddRef(CZuIndexable::Events, IdOf(i++ % kObjects));
    benchmark::DoNotOptimize(p);
    p->Release();
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- reference

struct RefEvent {
  // Starts at 1 for the map's own hold. The benchmark's add and subtract balance, so the count
  // never reaches 0, and StopRef does the deleting.
  std::atomic<ZuInt32> ref{1};
};
std::shared_mutex g_mapMutex;
std::unordered_map<ZuUniqueID, RefEvent*> g_map;

void StartRef(const benchmark::State&) {
  // The multiplier in IdOf is odd, so the products stay distinct modulo 2^32 and each object gets
  // its own entry.
  for (ZuUInt32 i = 0; i < kObjects; ++i) g_map[IdOf(i)] = new RefEvent;
}

void StopRef(const benchmark::State&) {
  for (auto& entry : g_map) delete entry.second;
  g_map.clear();
}

void RefLookUpRelease(benchmark::State& state) {
  ZuUInt32 i = (ZuUInt32)state.thread_index() * 97;
  for (auto _ : state) {
    RefEvent* p = nullptr;
    {
      // Covers both the search and the increment, so an entry found can't go away before it is
      // counted. The decrement needs no lock.
      std::shared_lock<std::shared_mutex> lock(g_mapMutex);
      auto it = g_map.find(IdOf(i++ % kObjects));
      if (it != g_map.end()) {
        p = it->second;
        p->ref.fetch_add(1);
      }
    }
    benchmark::DoNotOptimize(p);
    // Not checked for null: i % kObjects always gives an ID that StartRef inserted.
    p->ref.fetch_sub(1);
  }
  state.SetItemsProcessed(state.iterations());
}

// Dense range: every thread count from 1 to 8, not just the powers of two.
BENCHMARK(ZuLookUpRelease)->Name("Zu/LookUpRelease")->Setup(StartZu)->Teardown(StopZu)->DenseThreadRange(1, 8)->UseRealTime();
BENCHMARK(RefLookUpRelease)->Name("Ref/LookUpRelease")->Setup(StartRef)->Teardown(StopRef)->DenseThreadRange(1, 8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
