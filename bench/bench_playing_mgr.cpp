// A marker notification delivered to a registered callback, and a playing ID registered and ended
// with its end-of-event callback; against a std::mutex-guarded std::unordered_map look-up (insert and
// erase for the second) with an indirect call.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <mutex>
#include <unordered_map>

#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "bench/ZuBenchRatio.h"

namespace {

// Both sides preload IDs 1 to 64, so their look-ups run over the same number of entries.
const ZuPlayingID kLiveIDs = 64;  // other IDs in the map, as during play

// The default settings serve every request from the global heap under its lock; an engine may give
// its threads heaps of their own for small blocks. Playing-ID items are measured both ways.
void StartMemoryMgr(ZuUInt32 in_uMaxThreadLocal) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  settings.uMaxThreadLocalHeapAllocSize = in_uMaxThreadLocal;
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
}
// The library calls Setup before the benchmark function and Teardown after it returns, so the
// memory manager outlives every local in there, ThreadHeap included.
void StartGlobalHeap(const benchmark::State&) { StartMemoryMgr(0); }
void StartThreadHeaps(const benchmark::State&) { StartMemoryMgr(4096); }
void StopMemoryMgr(const benchmark::State&) { ZU::MemoryMgr::Term(); }

// Registered with the memory manager, as the engine's threads are.
struct ThreadHeap {
  // Declared first in a benchmark, so it is destroyed last, after the playing manager has gone.
  ThreadHeap() { ZU::MemoryMgr::InitForThread(); }
  ~ThreadHeap() { ZU::MemoryMgr::TermForThread(); }
};

// Sums the playing IDs rather than counting calls, so the callback has to read the info it is
// handed. Unsigned wrap-around does no harm, as the value only feeds DoNotOptimize.
ZuUInt32 g_uCalls = 0;
// The cast needs every notification sent here to carry a ZuEventCallbackInfo or a type derived
// from it.
void GameCallback(ZuCallbackType, ZuCallbackInfo* in_pInfo) { g_uCalls += static_cast<ZuEventCallbackInfo*>(in_pInfo)->playingID; }

// ---- ours

void ZuNotifyMarker(benchmark::State& state) {
  ThreadHeap heap;
  CZuPlayingMgr mgr;
  mgr.Init();
  for (ZuPlayingID id = 1; id <= kLiveIDs; ++id) mgr.AddPlayingID(id, 1, GameCallback, nullptr, ZU_Marker, 7);
  ZuAudioMarker marker = {1, 0, nullptr, 0};
  ZuPlayingID id = 0;
  for (auto _ : state) {
    // Cycles through the registered IDs: 0 gives 1, 63 gives 64, 64 gives 1 again, so each look-up
    // hits.
    mgr.NotifyMarker(id % kLiveIDs + 1, &marker);
    ++id;
  }
  benchmark::DoNotOptimize(g_uCalls);
  state.SetItemsProcessed(state.iterations());
  mgr.Term();
}

void ZuAddPlayingIDEndOfEvent(benchmark::State& state) {
  ThreadHeap heap;
  CZuPlayingMgr mgr;
  mgr.Init();
  for (ZuPlayingID id = 1; id <= kLiveIDs; ++id) mgr.AddPlayingID(id, 1, GameCallback, nullptr, ZU_EndOfEvent, 7);
  // The first ID added in the loop is 65, clear of the live ones. Each is ended before the next is
  // added, which keeps the map from growing with the iteration count.
  ZuPlayingID id = kLiveIDs;
  for (auto _ : state) {
    ++id;
    mgr.AddPlayingID(id, 1, GameCallback, nullptr, ZU_EndOfEvent, 7);
    mgr.RemoveItemActiveCount(id);
  }
  benchmark::DoNotOptimize(g_uCalls);
  state.SetItemsProcessed(state.iterations());
  mgr.Term();
}

// ---- reference

struct RefItem {
  ZuCallbackFunc pfn;
  void* pCookie;
  ZuUInt32 uNotif;
  ZuUniqueID eventID;
  ZuGameObjectID obj;
};

struct RefMgr {
  std::mutex mutex;
  std::unordered_map<ZuPlayingID, RefItem> map;
};

void RefNotifyMarker(benchmark::State& state) {
  RefMgr mgr;
  for (ZuPlayingID id = 1; id <= kLiveIDs; ++id) mgr.map[id] = {GameCallback, nullptr, ZU_Marker, 7, 1};
  ZuPlayingID id = 0;
  for (auto _ : state) {
    const ZuPlayingID key = id % kLiveIDs + 1;
    ++id;
    // Filled under the lock and passed on after it is released, so the callback never runs with
    // the mutex held.
    ZuMarkerCallbackInfo info;
    ZuCallbackFunc pfn = nullptr;
    {
      std::lock_guard<std::mutex> lock(mgr.mutex);
      auto it = mgr.map.find(key);
      // The end test must come first, since the iterator may not be dereferenced otherwise.
      // Neither condition holds here, as IDs 1 to 64 all ask for ZU_Marker.
      if (it == mgr.map.end() || !(it->second.uNotif & ZU_Marker)) continue;
      pfn = it->second.pfn;
      info.pCookie = it->second.pCookie;
      info.gameObjID = it->second.obj;
      info.playingID = key;
      info.eventID = it->second.eventID;
      // The same values as the marker given to NotifyMarker.
      info.uIdentifier = 1;
      info.uPosition = 0;
      info.strLabel = nullptr;
      info.uLabelSize = 0;
    }
    pfn(ZU_Marker, &info);
  }
  benchmark::DoNotOptimize(g_uCalls);
  state.SetItemsProcessed(state.iterations());
}

void RefAddPlayingIDEndOfEvent(benchmark::State& state) {
  RefMgr mgr;
  for (ZuPlayingID id = 1; id <= kLiveIDs; ++id) mgr.map[id] = {GameCallback, nullptr, ZU_EndOfEvent, 7, 1};
  ZuPlayingID id = kLiveIDs;
  for (auto _ : state) {
    ++id;
    {
      // Locked once to register and again to end, as these are two separate calls on our side.
      std::lock_guard<std::mutex> lock(mgr.mutex);
      mgr.map.emplace(id, RefItem{GameCallback, nullptr, ZU_EndOfEvent, 7, 1});
    }
    ZuEventCallbackInfo info;
    ZuCallbackFunc pfn = nullptr;
    {
      std::lock_guard<std::mutex> lock(mgr.mutex);
      auto it = mgr.map.find(id);
      // No end test is needed: this thread has just inserted the ID. The fields are copied before
      // the erase, which invalidates the iterator.
      pfn = it->second.pfn;
      info.pCookie = it->second.pCookie;
      info.gameObjID = it->second.obj;
      info.playingID = id;
      info.eventID = it->second.eventID;
      mgr.map.erase(it);
    }
    pfn(ZU_EndOfEvent, &info);
  }
  benchmark::DoNotOptimize(g_uCalls);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ZuNotifyMarker)->Name("Zu/NotifyMarker")->Setup(StartGlobalHeap)->Teardown(StopMemoryMgr);
BENCHMARK(RefNotifyMarker)->Name("Ref/NotifyMarker");
BENCHMARK(ZuAddPlayingIDEndOfEvent)
    ->Name("Zu/AddPlayingIDEndOfEvent/globalheap")
    ->Setup(StartGlobalHeap)
    ->Teardown(StopMemoryMgr);
// The same reference runs under both names because the reporter pairs Zu/ and Ref/ entries by the
// rest of the name. It needs no Setup, as its map uses the standard allocator.
BENCHMARK(RefAddPlayingIDEndOfEvent)->Name("Ref/AddPlayingIDEndOfEvent/globalheap");
BENCHMARK(ZuAddPlayingIDEndOfEvent)
    ->Name("Zu/AddPlayingIDEndOfEvent/threadheaps")
    ->Setup(StartThreadHeaps)
    ->Teardown(StopMemoryMgr);
BENCHMARK(RefAddPlayingIDEndOfEvent)->Name("Ref/AddPlayingIDEndOfEvent/threadheaps");

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
