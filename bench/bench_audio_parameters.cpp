// A voice's parameter gathering on a 6-level hierarchy (sound under five actor-mixers) with 10 curves
// (3 on one game parameter), 2 override values and ranges on three nodes; and the override look-up
// of one node holding per-object overrides for 500 game objects. There is no outside reference:
// each time is printed against its budget and the 512-frame buffer at 48 kHz (10.7 ms).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuActorMixer.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "bench/ZuBenchRatio.h"

namespace {

const double kBufferNs = 512.0 / 48000.0 * 1e9;

// The benchmark library calls a benchmark function several times while it settles the iteration
// count, so the memory manager is started only if it is not already running.
void EnsureMemory() {
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
}

// Adds a four-point linear curve. At the value 40 set below it lies a third of the way from (30,
// -3) to (60, -6), which gives -4. numPoints has to match the length of pts.
void AddCurve(CZuParameterNodeBase& io_node, ZuUInt32 in_curveID, ZuUInt32 in_param, ZuRtpcID in_rtpc) {
  ZuRtpcCurveParams p{};
  p.rtpcType = ZuGameSyncType_GameParameter;
  p.scaling = ZuCurveScaling_None;
  p.rtpcID = in_rtpc;
  p.paramID = in_param;
  p.curveID = in_curveID;
  p.numPoints = 4;
  const ZuRTPCGraphPoint pts[4] = {{0, 0, ZuCurveInterpolation_Linear}, {30, -3, ZuCurveInterpolation_Linear},
                                   {60, -6, ZuCurveInterpolation_Linear}, {100, -12, ZuCurveInterpolation_Linear}};
  io_node.AddRtpcCurve(p, pts);
}

void Range(CZuParameterNode& io_node, ZuPropID in_id, float in_lo, float in_hi) {
  RANGED_MODIFIERS<ZuPropValue>* r = io_node.m_ranges.AddZuProp(in_id);
  r->m_min.fValue = in_lo;
  r->m_max.fValue = in_hi;
}

void GatherVoiceParameters(benchmark::State& state) {
  EnsureMemory();
  CZuGameSyncMgr gameSyncs;
  g_pGameSyncMgr = &gameSyncs;
  std::vector<CZuParameterNode*> nodes;
  nodes.push_back(CZuSound::Create(1));
  for (ZuUInt32 i = 0; i < 5; ++i) nodes.push_back(CZuActorMixer::Create(2 + i));
  // Links each node to the next, so nodes[0], the sound, is the leaf and nodes[5] is the top.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->Parent(nodes[i + 1]);
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(9);
  const ZuPropID props[] = {ZuPropID_Volume, ZuPropID_Pitch, ZuPropID_LPF, ZuPropID_HPF, ZuPropID_MakeUpGain};
  // Nodes 0 to 3 get two curves, nodes 4 and 5 one, and each property is driven twice. The first
  // three curves share game parameter 7, the others use 13 to 19.
  for (ZuUInt32 c = 0; c < 10; ++c) AddCurve(*nodes[c % 6], c + 1, props[c % 5], c < 3 ? 7 : 10 + c);
  for (CZuParameterNode* n : nodes) n->SetZuProp(ZuPropID_Volume, -1.f, 0.f, 0.f);
  // One override belongs to this game object, on the sound's direct parent; the other is a global
  // one two levels higher. Both values are written through the returned pointer.
  nodes[1]->m_sisOwner.GetOrCreateSIS(obj, nodes[1])->GetSISValue(ZuPropID_Volume, 0.f)->fValue = -3.f;
  nodes[3]->m_sisOwner.GetOrCreateGlobalSIS(nodes[3], true)->GetSISValue(ZuPropID_Pitch, 0.f)->fValue = 50.f;
  Range(*nodes[0], ZuPropID_Volume, -2.f, 0.f);
  Range(*nodes[0], ZuPropID_Pitch, -100.f, 100.f);
  Range(*nodes[2], ZuPropID_LPF, 0.f, 10.f);
  Range(*nodes[5], ZuPropID_Volume, -1.f, 1.f);
  ZuRTPCKey key;
  key.pGameObj = obj;
  // Parameter 7 gets its value under the same key that the gathering uses.
  gameSyncs.SetGameSyncValue(ZuGameSyncID{7, ZuGameSyncType_GameParameter}, key, 40.f, nullptr,
                             ZuValueMeaning_Default, false);
  ZuSoundParams params;
  ZuMutedMap muted;
  for (auto _ : state) {
    // params is reused, so it is reset in every round to keep results from carrying over; the
    // range offsets start fresh as well.
    params.Reset(false);
    ZuPBIModValues ranges;
    nodes[0]->GetAudioParameters(params, muted, key, &ranges, nullptr);
    benchmark::DoNotOptimize(params.fVolume + ranges.VolumeOffset);
  }
  state.SetItemsProcessed(state.iterations());
  params.nonAdditiveValues.Term();
  // The links are undone while all nodes still exist, and the overrides are dropped before the
  // nodes and the game object they were made for are released.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->Parent(nullptr);
  for (CZuParameterNode* n : nodes) n->m_sisOwner.Term();
  for (CZuParameterNode* n : nodes) n->Release();
  obj->Release();
  gameSyncs.Term();
  // gameSyncs is a local variable, so the global pointer must not outlive this function.
  g_pGameSyncMgr = nullptr;
}

void LookUpPerObjectOverrides(benchmark::State& state) {
  EnsureMemory();
  CZuActorMixer* node = CZuActorMixer::Create(1);
  std::vector<CZuRegisteredObj*> objs;
  for (ZuUInt32 i = 0; i < 500; ++i) {
    objs.push_back(CZuRegisteredObj::Create(100 + i));
    node->m_sisOwner.GetOrCreateSIS(objs.back(), node)->GetSISValue(ZuPropID_Volume, 0.f)->fValue = -1.f;
  }
  ZuSoundParams params;
  // Reset once, outside the loop, so the timed part is only the key and the look-up with its
  // application.
  params.Reset(false);
  ZuMutedMap muted;
  ZuUInt32 i = 0;
  for (auto _ : state) {
    ZuRTPCKey key;
    // The index jumps about, 13, 104, 241, 200, 413 and so on, so that successive look-ups do not
    // ask for neighbouring entries.
    key.pGameObj = objs[(i = (i * 7 + 13) % 500)];
    node->ApplyTransitionsOnProperties(params, muted, key);
  }
  benchmark::DoNotOptimize(params.fVolume);
  state.SetItemsProcessed(state.iterations());
  // The 500 overrides go first, then the node, and the game objects they were made for last.
  node->m_sisOwner.Term();
  node->Release();
  for (CZuRegisteredObj* o : objs) o->Release();
}

}  // namespace

BENCHMARK(GatherVoiceParameters)->Name("Zu/GetAudioParameters6Levels");
BENCHMARK(LookUpPerObjectOverrides)->Name("Zu/OverrideLookUp500Objects");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nagainst the budgets and the 512-frame buffer at 48 kHz (10.7 ms):\n");
  const struct {
    const char* name;
    double budgetNs;
  } rows[] = {{"Zu/GetAudioParameters6Levels", 1500.0}, {"Zu/OverrideLookUp500Objects", 1000.0}};
  // The names in rows must equal the registered ones; a benchmark that was filtered out is passed
  // over.
  for (const auto& r : rows) {
    auto it = reporter.Rates().find(r.name);
    if (it == reporter.Rates().end() || it->second <= 0) continue;
    // One item is one call, so a million per second means 1000 ns: 0.67 of the 1500 ns budget and
    // about 9.4e-05 of the buffer.
    const double ns = 1e9 / it->second;
    printf("  %-32s %8.1f ns  %.2f of its budget  %.2e of the buffer\n", r.name, ns, ns / r.budgetNs, ns / kBufferNs);
  }
  benchmark::Shutdown();
  return 0;
}
