// Voice limiters over full 512-voice lists: the kick decision at a new play, the global voice limit
// and a clean per-frame pass over the global limiter and 32 node limiters. The reference is the plain
// form: a std::vector of voices kept sorted with std::upper_bound, walked the same way.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchUpperEngine.h"
#include "ZuTestLowerVoice.h"

namespace {

using ZuBenchUpperEngine::kBufferPeriodNs;
using ZuBenchUpperEngine::kVoices;
using ZuBenchUpperEngine::StartMemoryMgr;

// Times three limiter operations on engine voices and on a small model whose voices have the same
// priorities and sequence numbers. Each engine benchmark starts the memory manager, builds its
// voices, files them in limiters through Fill and runs the timed loop; an inner scope destroys
// them before the manager is terminated. The global limiter and the renderer's context list are
// shared between benchmarks, so those that use them empty the list and put the old voice limit
// back.
struct Voices {
  std::vector<std::unique_ptr<CZuPBI>> pbis;
  ZuTest::AudibleLowerVoice audible;
  explicit Voices(ZuUInt32 in_n) {
    for (ZuUInt32 i = 0; i < in_n; ++i) {
      pbis.emplace_back(new CZuPBI);
      CZuPBI& p = *pbis.back();
      p.m_bIsExemptedFromLimiter = false;
      // 37 and 80 share no factor, so each run of 80 voices takes every priority from 10 to 89
      // once, out of order: 10, 47, 84, 41 and so on. Over 512 voices each priority comes up six
      // or seven times, so the lists hold many ties.
      p.m_PriorityInfoCurrent.currentPriority.priority = (float)(10 + (i * 37) % 80);
      p.m_PriorityInfoCurrent.currentPriority.seqID = i + 1;
      p.m_PipelineID = i + 1;
      p.m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_KillVoice;
      audible.Attach(p);
    }
  }
};

void Fill(CZuLimiter& io_l, Voices& io_v, ZuUInt32 in_from, ZuUInt32 in_count) {
  for (ZuUInt32 i = in_from; i < in_from + in_count; ++i) {
    io_v.pbis[i]->m_LimiterArray.AddLast(&io_l);
    // A voice that failed to enter would leave the list short and the timing meaningless, so the
    // run stops.
    if (io_l.Add(io_v.pbis[i].get()) != ZU_Success) abort();
  }
}

// ---- ours

void ZuKick512(benchmark::State& state) {
  StartMemoryMgr();
  {
    Voices v(kVoices);
    CZuLimiter l(kVoices, true, false);
    l.m_limiterKey = ZuLimiterKey(5, 2, ZuLimiterKey::LimiterType_Default);
    Fill(l, v, 0, kVoices);
    CZuParameterNodeBase* pKicked;
    for (auto _ : state) {
      // Below every voice: the whole list is walked and nothing is kicked.
      benchmark::DoNotOptimize(CZuURenderer::Kick(&l, kVoices, 5.f, nullptr, true, false, pKicked, KickFrom_OverNodeLimit));
    }
    state.SetItemsProcessed(state.iterations());
  }
  ZU::MemoryMgr::Term();
}

void ZuValidateMaximumNumberVoiceLimit512(benchmark::State& state) {
  StartMemoryMgr();
  {
    Voices v(kVoices);
    CZuLimiter& g = CZuURenderer::GetGlobalLimiter();
    const ZuUInt16 uSaved = g.GetMaxInstances();
    CZuURenderer::SetMaxNumVoicesLimit(kVoices);
    Fill(g, v, 0, kVoices);
    // Listed, so the quick check finds the limit reached and the voices are walked.
    for (auto& p : v.pbis) CZuURenderer::EnqueueContext(p.get());
    for (auto _ : state) benchmark::DoNotOptimize(CZuURenderer::ValidateMaximumNumberVoiceLimit(5.f));
    state.SetItemsProcessed(state.iterations());
    while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) CZuURenderer::m_listCtxs.Remove(p);
    v.pbis.clear();
    CZuURenderer::SetMaxNumVoicesLimit(uSaved);
  }
  ZU::MemoryMgr::Term();
}

void ZuProcessLimitersClean(benchmark::State& state) {
  StartMemoryMgr();
  {
    Voices v(kVoices);
    CZuLimiter& g = CZuURenderer::GetGlobalLimiter();
    const ZuUInt16 uSaved = g.GetMaxInstances();
    CZuURenderer::SetMaxNumVoicesLimit(kVoices);
    std::vector<std::unique_ptr<CZuLimiter>> nodes;
    for (ZuUInt32 n = 0; n < 32; ++n) {
      nodes.emplace_back(new CZuLimiter(32, true, true));
      nodes.back()->m_limiterKey = ZuLimiterKey(100 + n, n % 6, ZuLimiterKey::LimiterType_Default);
      // Node n takes voices 16n to 16n + 15, so the 32 nodes cover the 512 voices once, node 31
      // ending at voice 511. Each node is half full, 16 of 32.
      Fill(*nodes.back(), v, n * 16, 16);
    }
    Fill(g, v, 0, kVoices);
    for (auto& p : v.pbis) CZuURenderer::EnqueueContext(p.get());
    for (auto _ : state) CZuURenderer::ProcessLimiters();
    state.SetItemsProcessed(state.iterations());
    while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) CZuURenderer::m_listCtxs.Remove(p);
    // The voices hold pointers to the node limiters in m_LimiterArray, so they are destroyed
    // first. Left to scope exit, nodes, declared later, would go before them.
    v.pbis.clear();
    nodes.clear();
    CZuURenderer::SetMaxNumVoicesLimit(uSaved);
  }
  ZU::MemoryMgr::Term();
}

// ---- reference

struct RefVoice {
  float priority;
  ZuUInt32 seq;
  bool kicked, marked, virt, exempt, audible;
  int behavior;
};
struct RefLimiter {
  std::vector<RefVoice*> voices;
  ZuUInt16 max;
  // Ties go to the lower sequence number, so the weakest voice is at the end of the list.
  static bool Before(const RefVoice* a, const RefVoice* b) {
    return a->priority != b->priority ? a->priority > b->priority : a->seq < b->seq;
  }
  void Add(RefVoice* v) { voices.insert(std::upper_bound(voices.begin(), voices.end(), v, Before), v); }
  // Returns 0 when there is room or a voice was kicked, 1 when neither holds. The last match in
  // the sorted list is the weakest counted voice. With 30, 20, 10 and a limit of 3, a newcomer at
  // 20 kicks the 10; with 40, 30, 20 it kicks nothing and gets 1.
  int Kick(ZuUInt16 in_max, float in_priority) {
    ZuUInt32 counted = 0;
    RefVoice* cand = nullptr;
    for (RefVoice* v : voices) {
      if (v->kicked || v->marked || v->virt || v->exempt) continue;
      ++counted;
      if (v->priority <= in_priority) cand = v;
    }
    if (counted < in_max) return 0;
    // Only a strictly lower voice gives way. The candidate is the lowest one counted, so if it
    // ties with the newcomer no other is lower either.
    if (cand && cand->priority == in_priority) cand = nullptr;
    if (cand) cand->kicked = true;
    return cand ? 0 : 1;
  }
  void UpdateFlags() {
    // A limit of 0 means no limit. In the clean pass every list leaves here: 16 voices against 32,
    // and 512 against 512.
    if (!max || voices.size() <= max) return;
    ZuUInt32 count = 0;
    for (RefVoice* v : voices)
      if (!v->kicked && !v->exempt && !v->marked && (v->audible || v->behavior == 0) && ++count == max) return;
  }
};

std::vector<RefVoice> RefVoices() {
  std::vector<RefVoice> v(kVoices);
  for (ZuUInt32 i = 0; i < kVoices; ++i) v[i] = {(float)(10 + (i * 37) % 80), i + 1, false, false, false, false, true, 1};
  return v;
}

void RefKick512(benchmark::State& state) {
  // The limiter keeps pointers into this vector, so it must not be resized once voices are added.
  std::vector<RefVoice> v = RefVoices();
  RefLimiter l;
  l.max = kVoices;
  for (RefVoice& x : v) l.Add(&x);
  for (auto _ : state) benchmark::DoNotOptimize(l.Kick(kVoices, 5.f));
  state.SetItemsProcessed(state.iterations());
}

void RefValidateMaximumNumberVoiceLimit512(benchmark::State& state) { RefKick512(state); }

void RefProcessLimitersClean(benchmark::State& state) {
  std::vector<RefVoice> v = RefVoices();
  // Entries 0 to 31 are the nodes and entry 32 stands for the global limiter, so each voice is
  // listed twice.
  std::vector<RefLimiter> nodes(33);
  for (ZuUInt32 n = 0; n < 32; ++n) {
    nodes[n].max = 32;
    for (ZuUInt32 i = n * 16; i < n * 16 + 16; ++i) nodes[n].Add(&v[i]);
  }
  nodes[32].max = kVoices;
  for (RefVoice& x : v) nodes[32].Add(&x);
  for (auto _ : state) {
    for (RefVoice& x : v) x.marked = false;
    for (RefLimiter& l : nodes) l.UpdateFlags();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuKick512)->Name("Zu/Kick512");
BENCHMARK(RefKick512)->Name("Ref/Kick512");
BENCHMARK(ZuValidateMaximumNumberVoiceLimit512)->Name("Zu/ValidateMaximumNumberVoiceLimit512");
BENCHMARK(RefValidateMaximumNumberVoiceLimit512)->Name("Ref/ValidateMaximumNumberVoiceLimit512");
BENCHMARK(ZuProcessLimitersClean)->Name("Zu/ProcessLimitersClean33");
BENCHMARK(RefProcessLimitersClean)->Name("Ref/ProcessLimitersClean33");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kBufferPeriodNs); }
