// A play and the termination of its voice on a sound six deep in a tree of actor-mixers, with node
// limits on the way and a limited bus, while 511 voices already play there. The reference is the
// plain form of the same bookkeeping: a heap voice, counts up six parents and a bus, sorted
// std::vector limiters at the three limited levels, the bus and the global one, and the voice list,
// undone at the end.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchUpperEngine.h"

namespace {

using ZuBenchUpperEngine::EndVoice;
using ZuBenchUpperEngine::kBufferPeriodNs;
using ZuBenchUpperEngine::kDepth;
using ZuBenchUpperEngine::kVoices;
using ZuBenchUpperEngine::StartMemoryMgr;
using ZuBenchUpperEngine::Tree;

void ZuPlayAndTerm(benchmark::State& state) {
  StartMemoryMgr();
  if (CZuLEngineCmds::Init() != ZU_Success) abort();
  CZuURenderer::SetMaxNumVoicesLimit(1000);
  {
    Tree t;
    for (ZuUInt32 i = 0; i + 1 < kVoices; ++i)
      if (t.Play(1 + i) != ZU_Success) abort();
    CZuLEngineCmds::m_listCmd.RemoveAll();  // the lower engine has taken the others' plays
    for (auto _ : state) {
      if (t.Play(7000) != ZU_Success) abort();
      EndVoice(CZuURenderer::m_listCtxs.Last());
    }
    state.SetItemsProcessed(state.iterations());
    while (CZuPBI* p = CZuURenderer::m_listCtxs.First()) EndVoice(p);
  }
  CZuURenderer::SetMaxNumVoicesLimit(256);
  CZuLEngineCmds::Term();
  ZU::MemoryMgr::Term();
}

// ---- reference

struct RefVoice {
  float priority;
  ZuUInt32 seq;
};
// Node and bus limiters kill the oldest, so a new voice of equal priority goes before the others;
// the global one kills the newest, so it goes last. The voice list is searched for the ending voice.
struct RefLimiter {
  std::vector<RefVoice*> voices;
  bool bKillNewest = false;
  bool Before(const RefVoice* a, const RefVoice* b) const {
    if (a->priority != b->priority) return a->priority > b->priority;
    return bKillNewest ? a->seq < b->seq : a->seq > b->seq;
  }
  void Add(RefVoice* v) {
    voices.insert(std::upper_bound(voices.begin(), voices.end(), v,
                                   [this](const RefVoice* a, const RefVoice* b) { return Before(a, b); }),
                  v);
  }
  void Remove(RefVoice* v) { voices.erase(std::find(voices.begin(), voices.end(), v)); }
};
struct RefTree {
  int counts[kDepth + 1] = {};
  RefLimiter limiters[4];  // three node levels and the bus, the global one apart
  RefLimiter global;
  std::vector<RefVoice*> list;
  ZuUInt32 seq = 0;
  RefTree() { global.bKillNewest = true; }
  RefVoice* Play() {
    RefVoice* v = new RefVoice{50.f, ++seq};
    for (int& c : counts) ++c;
    for (RefLimiter& l : limiters) l.Add(v);
    global.Add(v);
    list.push_back(v);
    return v;
  }
  void Term(RefVoice* v) {
    list.erase(std::find(list.begin(), list.end(), v));
    for (int& c : counts) --c;
    for (RefLimiter& l : limiters) l.Remove(v);
    global.Remove(v);
    delete v;
  }
};

void RefPlayAndTerm(benchmark::State& state) {
  RefTree t;
  std::vector<RefVoice*> playing;
  for (ZuUInt32 i = 0; i + 1 < kVoices; ++i) playing.push_back(t.Play());
  for (auto _ : state) {
    RefVoice* v = t.Play();
    benchmark::DoNotOptimize(v);
    t.Term(v);
  }
  state.SetItemsProcessed(state.iterations());
  for (RefVoice* v : playing) t.Term(v);
}

}  // namespace

BENCHMARK(ZuPlayAndTerm)->Name("Zu/PlayAndTerm6Deep512");
BENCHMARK(RefPlayAndTerm)->Name("Ref/PlayAndTerm6Deep512");

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kBufferPeriodNs); }
