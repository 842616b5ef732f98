// Scoped game-sync values: the value that applies to a key among the values of 1,000 game objects,
// at depth 1 (one value per object) and depth 6 (one value per object's voice, under its playing ID,
// MIDI target, channel and note); a change at an object's scope told to the 10 targets under it; and
// a curve read through its cache while its game sync does not move (with the value's look-up, and the
// curve alone). The reference is the plain form:
// a std::map keyed by the six fields, the best match found by trying the keys of the query with
// fields made any, broadest first, and a 16-point curve evaluated by std::upper_bound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "bench/ZuBenchRatio.h"

namespace {

constexpr ZuUInt32 kObjects = 1000;
constexpr ZuUInt32 kTargets = 10;
constexpr ZuGameSyncID kGp = {7, ZuGameSyncType_GameParameter};

void StartMemory() {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
}

// 1,000 objects, each with one voice.
struct Scopes {
  Scopes() {
    StartMemory();
    for (ZuUInt32 i = 0; i < kObjects; ++i) {
      objs.push_back(CZuRegisteredObj::Create(1 + i));
      voices.emplace_back(new CZuPBI);
    }
  }
  ~Scopes() {
    mgr.Term();
    for (auto& v : voices) v->m_scopeUsers.Term();
    for (CZuRegisteredObj* p : objs) p->Release();
    voices.clear();
    ZU::MemoryMgr::Term();
  }
  ZuRTPCKey Key(ZuUInt32 i, bool in_bDeep) const {
    ZuRTPCKey k;
    k.pGameObj = objs[i];
    if (in_bDeep) {
      k.playingID = 100 + i;
      k.midiTargetID = 5;
      k.midiChannel = 1;
      k.midiNote = 60;
      k.pPBI = voices[i].get();
    }
    return k;
  }
  std::vector<CZuRegisteredObj*> objs;
  std::vector<std::unique_ptr<CZuPBI>> voices;
  CZuGameSyncMgr mgr;
};

typedef std::array<ZuUIntPtr, 6> Fields;
const Fields kAny = {0, 0, 0, 0xFF, 0xFF, 0};
Fields FieldsOf(const ZuRTPCKey& in_k) {
  Fields f;
  for (int l = 1; l <= 6; ++l) f[l - 1] = ZuRTPCKeyLevels::Field(in_k, l);
  return f;
}

// The reference: the query's exact key first, then every form with fields made any, in the order that
// prefers an exact field over any at the broadest level first.
struct RefStore {
  std::map<Fields, float> values;
  float fDefault = 0.f;
  float Best(const Fields& in_q) const {
    for (int mask = 63; mask >= 0; --mask) {
      Fields k = kAny;
      bool bUsable = true;
      for (int l = 0; l < 6; ++l) {
        if (mask & (32 >> l)) {
          if (in_q[l] == kAny[l]) bUsable = false;
          k[l] = in_q[l];
        }
      }
      if (!bUsable) continue;
      auto it = values.find(k);
      if (it != values.end()) return it->second;
    }
    return fDefault;
  }
};

// Arguments: the depth of the values, the depth of the queries (a voice reading its object's value
// is 1, 6).
void ZuBestMatch(benchmark::State& state) {
  const bool bDeep = state.range(0) == 6, bDeepQuery = state.range(1) == 6;
  Scopes s;
  for (ZuUInt32 i = 0; i < kObjects; ++i)
    s.mgr.SetGameSyncValue(kGp, s.Key(i, bDeep), (float)i, nullptr, ZuValueMeaning_Independent, false);
  ZuUInt32 i = 0;
  float sum = 0.f;
  for (auto _ : state) {
    float f = 0.f;
    s.mgr.GetGameSyncValue(kGp, s.Key(i, bDeepQuery), f);
    sum += f;
    i = (i + 389) % kObjects;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void RefBestMatch(benchmark::State& state) {
  const bool bDeep = state.range(0) == 6, bDeepQuery = state.range(1) == 6;
  Scopes s;
  RefStore ref;
  for (ZuUInt32 i = 0; i < kObjects; ++i) ref.values[FieldsOf(s.Key(i, bDeep))] = (float)i;
  ZuUInt32 i = 0;
  float sum = 0.f;
  for (auto _ : state) {
    sum += ref.Best(FieldsOf(s.Key(i, bDeepQuery)));
    i = (i + 389) % kObjects;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

struct CountingTarget final : public IZuGameSyncTarget {
  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return key; }
  void OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey&, ZuReal32, ZuReal32 in_fNew) override { sum += in_fNew; }
  ZuRTPCKey key;
  float sum = 0.f;
};

// A value at object 0's scope going back and forth, told to the 10 targets of its playing IDs.
void ZuSetWithTargets(benchmark::State& state) {
  Scopes s;
  for (ZuUInt32 i = 0; i < kObjects; ++i)
    s.mgr.SetGameSyncValue(kGp, s.Key(i, false), 1.f, nullptr, ZuValueMeaning_Independent, false);
  std::vector<CountingTarget> targets(kTargets);
  for (ZuUInt32 t = 0; t < kTargets; ++t) {
    targets[t].key = s.Key(0, false);
    targets[t].key.playingID = 100 + t;
    s.mgr.RegisterGameSyncTarget(kGp, &targets[t]);
  }
  float v = 2.f;
  for (auto _ : state) {
    s.mgr.SetGameSyncValue(kGp, s.Key(0, false), v, nullptr, ZuValueMeaning_Independent, false);
    v = 5.f - v;
  }
  if (targets[kTargets - 1].sum == 0.f) abort();  // told, or nothing was measured
  for (CountingTarget& t : targets) s.mgr.UnregisterGameSyncTarget(kGp, &t);
  state.SetItemsProcessed(state.iterations());
}

void RefSetWithTargets(benchmark::State& state) {
  Scopes s;
  RefStore ref;
  for (ZuUInt32 i = 0; i < kObjects; ++i) ref.values[FieldsOf(s.Key(i, false))] = 1.f;
  std::vector<CountingTarget> targets(kTargets);
  std::vector<Fields> keys(kTargets);
  for (ZuUInt32 t = 0; t < kTargets; ++t) {
    targets[t].key = s.Key(0, false);
    targets[t].key.playingID = 100 + t;
    keys[t] = FieldsOf(targets[t].key);
  }
  const Fields at = FieldsOf(s.Key(0, false));
  float v = 2.f;
  std::vector<float> before(kTargets);
  for (auto _ : state) {
    for (ZuUInt32 t = 0; t < kTargets; ++t) before[t] = ref.Best(keys[t]);
    ref.values[at] = v;
    for (ZuUInt32 t = 0; t < kTargets; ++t) {
      const float now = ref.Best(keys[t]);
      if (now != before[t]) targets[t].OnGameSyncValueChanged(kGp, targets[t].key, before[t], now);
    }
    v = 5.f - v;
  }
  benchmark::DoNotOptimize(targets[0].sum);
  state.SetItemsProcessed(state.iterations());
}

// A 16-point curve of a game parameter that does not move.
std::vector<ZuRTPCGraphPoint> Points16() {
  std::vector<ZuRTPCGraphPoint> p;
  for (int i = 0; i < 16; ++i) p.push_back({i * 10.f, (float)((i * 7) % 13), ZuCurveInterpolation_Linear});
  return p;
}

void ZuCurveCacheHit(benchmark::State& state) {
  Scopes s;
  const std::vector<ZuRTPCGraphPoint> pts = Points16();
  ZuRtpcCurveArray curves;
  ZuRtpcCurveParams cp{};
  cp.rtpcID = kGp.id;
  cp.rtpcType = ZuGameSyncType_GameParameter;
  cp.curveID = 1;
  cp.numPoints = 16;
  ZuRtpcCurve* pCurve = nullptr;
  if (curves.Add(ZuRtpcCurve::ParameterNode, 0, cp, pts.data(), &pCurve) != ZU_Success) abort();
  s.mgr.SetGameSyncValue(kGp, ZuRTPCKey(), 73.f, nullptr, ZuValueMeaning_Independent, false);
  const ZuRTPCKey key = s.Key(3, false);
  float sum = 0.f;
  for (auto _ : state) sum += s.mgr.GetRtpcCurveValue(pCurve, key);
  benchmark::DoNotOptimize(sum);
  curves.Term();
  state.SetItemsProcessed(state.iterations());
}

void RefCurveEval(benchmark::State& state) {
  Scopes s;
  const std::vector<ZuRTPCGraphPoint> pts = Points16();
  s.mgr.SetGameSyncValue(kGp, ZuRTPCKey(), 73.f, nullptr, ZuValueMeaning_Independent, false);
  const ZuRTPCKey key = s.Key(3, false);
  float sum = 0.f;
  for (auto _ : state) {
    float x = 0.f;
    s.mgr.GetGameSyncValue(kGp, key, x);
    auto it = std::upper_bound(pts.begin(), pts.end(), x,
                               [](float v, const ZuRTPCGraphPoint& p) { return v < p.From; });
    float y;
    if (it == pts.begin())
      y = it->To;
    else if (it == pts.end())
      y = pts.back().To;
    else
      y = (it - 1)->To + (it->To - (it - 1)->To) * (x - (it - 1)->From) / (it->From - (it - 1)->From);
    sum += y;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

// The curve alone: the cache's answer for an input it holds, against the 16-point evaluation it saves.
void ZuCurveCacheOnly(benchmark::State& state) {
  StartMemory();
  const std::vector<ZuRTPCGraphPoint> pts = Points16();
  {
    ZuRtpcCurveArray curves;
    ZuRtpcCurveParams cp{};
    cp.rtpcID = kGp.id;
    cp.rtpcType = ZuGameSyncType_GameParameter;
    cp.curveID = 1;
    cp.numPoints = 16;
    ZuRtpcCurve* pCurve = nullptr;
    if (curves.Add(ZuRtpcCurve::ParameterNode, 0, cp, pts.data(), &pCurve) != ZU_Success) abort();
    float x = 73.f, sum = 0.f;
    pCurve->Convert(x);
    for (auto _ : state) {
      benchmark::DoNotOptimize(x);
      sum += pCurve->Convert(x);
    }
    benchmark::DoNotOptimize(sum);
    curves.Term();
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

void RefCurveOnly(benchmark::State& state) {
  const std::vector<ZuRTPCGraphPoint> pts = Points16();
  float x = 73.f, sum = 0.f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    auto it = std::upper_bound(pts.begin(), pts.end(), x,
                               [](float v, const ZuRTPCGraphPoint& p) { return v < p.From; });
    float y;
    if (it == pts.begin())
      y = it->To;
    else if (it == pts.end())
      y = pts.back().To;
    else
      y = (it - 1)->To + (it->To - (it - 1)->To) * (x - (it - 1)->From) / (it->From - (it - 1)->From);
    sum += y;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ZuBestMatch)->Name("Zu/BestMatch/values_queries")->Args({1, 1})->Args({6, 6})->Args({1, 6});
BENCHMARK(RefBestMatch)->Name("Ref/BestMatch/values_queries")->Args({1, 1})->Args({6, 6})->Args({1, 6});
BENCHMARK(ZuSetWithTargets)->Name("Zu/SetWith10Targets");
BENCHMARK(RefSetWithTargets)->Name("Ref/SetWith10Targets");
BENCHMARK(ZuCurveCacheHit)->Name("Zu/CurveCacheHit");
BENCHMARK(RefCurveEval)->Name("Ref/CurveCacheHit");
BENCHMARK(ZuCurveCacheOnly)->Name("Zu/CurveCacheHitCurveOnly");
BENCHMARK(RefCurveOnly)->Name("Ref/CurveCacheHitCurveOnly");

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
