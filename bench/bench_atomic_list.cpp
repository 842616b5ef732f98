// The lock-free registration list against a mutex-guarded vector, as the engine uses it: a handful of
// registrations stay while each thread adds its own cookie, finds it and removes it again. Prints the
// ratio of throughput, ours / reference (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAtomicList.h"
#include "ZuBenchRatio.h"

namespace {

const int kResident = 16;  // registrations of other owners that stay in the list
int g_cookies[64];

ZuAtomicList g_list;

void StartZu(const benchmark::State&) {
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  ZuAtomicListInit(&g_list, 8, ZuMemID_Object);
  for (int i = 0; i < kResident; ++i) ZuAtomicListAdd(&g_list, &g_cookies[32 + i], ZuMemID_Object);
}

void StopZu(const benchmark::State&) { ZuAtomicListTerm(&g_list, ZuMemID_Object); }

void ZuAddFindRemove(benchmark::State& state) {
  ZU::MemoryMgr::InitForThread();
  void* pCookie = &g_cookies[state.thread_index()];
  for (auto _ : state) {
    ZuAtomicListAdd(&g_list, pCookie, ZuMemID_Object);
    benchmark::DoNotOptimize(ZuAtomicListGetFirst(&g_list, pCookie));
    ZuAtomicListRemove(&g_list, pCookie);
  }
  state.SetItemsProcessed(state.iterations());
  ZU::MemoryMgr::TermForThread();
}

std::mutex g_mutex;
std::vector<void*> g_vector;

void StartRef(const benchmark::State&) {
  g_vector.clear();
  g_vector.reserve(64);
  for (int i = 0; i < kResident; ++i) g_vector.push_back(&g_cookies[32 + i]);
}

void StopRef(const benchmark::State&) { g_vector.clear(); }

void RefAddFindRemove(benchmark::State& state) {
  void* pCookie = &g_cookies[state.thread_index()];
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_vector.push_back(pCookie);
    }
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      benchmark::DoNotOptimize(std::find(g_vector.begin(), g_vector.end(), pCookie) != g_vector.end());
    }
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = std::find(g_vector.begin(), g_vector.end(), pCookie);
      if (it != g_vector.end()) g_vector.erase(it);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ZuAddFindRemove)->Name("Zu/AddFindRemove")->Setup(StartZu)->Teardown(StopZu)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(RefAddFindRemove)->Name("Ref/AddFindRemove")->Setup(StartRef)->Teardown(StopRef)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
