// The bus sort over 200 bus instances and 400 connections (a random graph of three top buses, every
// instance feeding one to three of those before it), against a plain topological sort (Kahn's, with
// standard containers) that also fills a dependency bit matrix. One item is one whole sort. The time
// is also printed as a fraction of a 1024-frame buffer at 48 kHz (21.3 ms).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZuBenchMemory.h"
#include "ZuBenchRatio.h"

namespace {

const ZuUInt32 kInstances = 200;
const ZuUInt32 kConnections = 400;
const ZuUInt32 kTops = 3;

// Parent index of every connection, input index after it: the same graph for ours and the reference.
std::vector<std::pair<ZuUInt32, ZuUInt32>> Edges() {
  std::mt19937 rng(113);
  std::vector<std::pair<ZuUInt32, ZuUInt32>> edges;
  for (ZuUInt32 i = kTops; i < kInstances; ++i) edges.push_back({rng() % i, i});
  while (edges.size() < kConnections) {
    const ZuUInt32 i = kTops + rng() % (kInstances - kTops);
    const ZuUInt32 p = rng() % i;
    if (std::find(edges.begin(), edges.end(), std::make_pair(p, i)) == edges.end()) edges.push_back({p, i});
  }
  return edges;
}

void Ours(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  {
    // The instances below the top ones belong to a bus that has a parent bus.
    CZuBus* pTop = CZuBus::Create(1);
    CZuBus* pBus = CZuBus::Create(2);
    if (!pTop || !pBus || pTop->AddChildInternal(pBus) != ZU_Success) state.SkipWithError("no buses");
    std::vector<std::unique_ptr<ZuVPL>> vpls;
    for (ZuUInt32 i = 0; i < kInstances; ++i) {
      vpls.emplace_back(new ZuVPL);
      if (i >= kTops) vpls.back()->m_BusContext = ZU::CZuBusCtx(pBus, 1);
    }
    std::vector<ZuMixConnection*> conns;
    for (const auto& e : Edges()) {
      ZuMixConnection* p =
          CZuMixConnections::Create(vpls[e.second].get(), vpls[e.first].get(), nullptr, ConnectionType_Direct, false);
      vpls[e.first]->m_inputs.AddLast(p);
      conns.push_back(p);
    }
    // Listed backwards, as far from graph order as it gets.
    for (ZuUInt32 i = kInstances; i-- > 0;) CZuLEngine::m_arrayVPLs.AddLast(vpls[i].get());
    CZuLEngine::m_vplAdjacencyMatrix.Init(64, 64);
    std::vector<ZuVPL*> listed(CZuLEngine::m_arrayVPLs.begin(), CZuLEngine::m_arrayVPLs.end());
    for (auto _ : state) {
      std::copy(listed.begin(), listed.end(), CZuLEngine::m_arrayVPLs.begin());
      CZuLEngine::m_bVPLsDirty = true;
      if (CZuLEngine::SortVPLs() != ZU_Success) state.SkipWithError("sort failed");
      ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
      ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
      benchmark::DoNotOptimize(CZuLEngine::m_vplAdjacencyMatrix.pData);
    }
    state.SetItemsProcessed(state.iterations());
    for (ZuUInt32 i = 0; i < kInstances; ++i) vpls[i]->m_connections.RemoveAll();
    for (ZuMixConnection* p : conns) CZuMixConnections::Destroy(p);
    CZuLEngine::m_arrayVPLs.Term();
    CZuLEngine::m_vplAdjacencyMatrix.Term();
    if (pTop && pBus) pTop->RemoveChild(pBus);
    if (pBus) pBus->Release();
    if (pTop) pTop->Release();
  }
  ZU::MemoryMgr::Term();
}

// Kahn's algorithm from the tops down, then the matrix from the edges by sorted position.
void Ref(benchmark::State& state) {
  const std::vector<std::pair<ZuUInt32, ZuUInt32>> edges = Edges();
  for (auto _ : state) {
    std::vector<std::vector<ZuUInt32>> inputs(kInstances);
    std::vector<ZuUInt32> pending(kInstances, 0);  // outputs not placed yet
    for (const auto& e : edges) {
      inputs[e.first].push_back(e.second);
      ++pending[e.second];
    }
    std::vector<ZuUInt32> order;
    order.reserve(kInstances);
    for (ZuUInt32 i = kInstances; i-- > 0;)
      if (!pending[i]) order.push_back(i);
    for (size_t k = 0; k < order.size(); ++k)
      for (ZuUInt32 in : inputs[order[k]])
        if (--pending[in] == 0) order.push_back(in);
    std::vector<ZuUInt32> position(kInstances);
    for (ZuUInt32 k = 0; k < kInstances; ++k) position[order[k]] = k;
    std::vector<bool> matrix((size_t)kInstances * kInstances);
    for (const auto& e : edges) matrix[(size_t)position[e.first] * kInstances + position[e.second]] = true;
    benchmark::DoNotOptimize(matrix);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Zu/SortVPLs 200 instances 400 connections", Ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/SortVPLs 200 instances 400 connections", Ref)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& r : reporter.Rates())
    if (r.first.compare(0, 3, "Zu/") == 0 && r.second > 0)
      printf("  %s: %.1f us per sort, %.2f%% of a 21.3 ms buffer (reach: 0.5 ms)\n", r.first.c_str(),
             1e6 / r.second, 100.0 * (1.0 / r.second) / (1024.0 / 48000.0));
  benchmark::Shutdown();
  return 0;
}
