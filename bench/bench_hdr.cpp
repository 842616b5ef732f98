// HDR buses and bus volume callbacks in one 512-sample frame at 48 kHz.
// - HDR: 512 voices report through their connections into 32 HDR bus instances (16 voices each);
//   the frame's HDR step then computes each window top from the last instance to the first,
//   publishes, and every voice applies its attenuation. Against the same connection updates into 32
//   plain buses. Besides the ratio, the HDR step alone (the difference) as a share of the period.
// - Callbacks: 200 bus instances compute their connections' gains and matrices, each reporting them
//   to its bus's volume callback (an empty one), against the same frame without callbacks, both run
//   in turns within one benchmark; once with only that computation, once with the connections' audio
//   mixed as well.
// - Callbacks on the lower engine's own frame: 200 looping PCM voices, each on its own game object,
//   into a bus whose volume callback (an empty one) is registered, against the same frame with no
//   callback registered for that bus; both frames in turns on one engine, without host workers and
//   with four.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZuBenchMemory.h"
#include "ZuBenchPairs.h"
#include "ZuBenchRatio.h"
#include "ZuBenchTurns.h"
#include "ZuTestBehavioralCtx.h"
#include "bench/ZuBenchEngineIO.h"
#include "bench/ZuBenchLowerEngine.h"

namespace {

const ZuUInt16 kFrames = 512;
const double kPeriodNs = 512.0 * 1e9 / 48000.0;
const ZuUInt32 kVoices = 512;
const ZuUInt32 kHdrBuses = 32;
const ZuUInt32 kCallbackBuses = 200;
const ZuUniqueID kWatchedBus = 77;
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);

struct Voice {
  ZuTest::BehavioralCtx ctx;
  CZuVPL3dMixable mix;
};

void BeginTick() {
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
}

// Voices spread over buses, each with one direct connection; HDR buses get HDR connections.
struct Graph {
  CZuBus* pBus = nullptr;
  std::vector<std::unique_ptr<Voice>> voices;
  std::vector<std::unique_ptr<ZuVPL>> buses;
  Graph(ZuUInt32 in_uVoices, ZuUInt32 in_uBuses, bool in_bHdr) {
    pBus = CZuBus::Create(kWatchedBus);
    if (!pBus) abort();
    for (ZuUInt32 b = 0; b < in_uBuses; ++b) {
      ZuVPL* p = in_bHdr ? new ZuHdrBus(pBus, b) : new ZuVPL();
      p->m_BusContext = ZU::CZuBusCtx(pBus, b);
      p->m_cfg = kStereo;
      p->m_fDownstreamGainDB = 0.f;
      if (in_bHdr) {
        ZuHdrBus* pHdr = static_cast<ZuHdrBus*>(p);
        pHdr->m_bExpMode = true;
        pHdr->m_fReleaseCoef = ZuHdrBus::ReleaseCoefficient(1.f);
      }
      buses.emplace_back(p);
    }
    for (ZuUInt32 v = 0; v < in_uVoices; ++v) {
      voices.emplace_back(new Voice);
      Voice& voice = *voices.back();
      voice.mix.m_pContext = &voice.ctx;
      voice.mix.m_gameObjectID = v % in_uBuses;
      // Levels from -30 to 0 dB, so that some voices reach the window and some do not.
      voice.mix.m_fBehavioralVolume = ZuMath::dBToLin(-30.f + 30.f * (ZuReal32)(v % 16) / 15.f);
      voice.ctx.m_bIsHDR = in_bHdr;
      voice.ctx.m_EffectiveParams.fHDRActiveRange = 12.f;
      ZuVPL* pOut = buses[v % in_uBuses].get();
      ZuHdrBus* pHdr = in_bHdr ? static_cast<ZuHdrBus*>(pOut) : nullptr;
      ZuMixConnection* p = CZuMixConnections::Create(&voice.mix, pOut, pHdr, ConnectionType_Direct, false);
      if (!p) abort();
      pOut->m_inputs.AddLast(p);
      p->m_objects[0].m_desiredInputCfg = kStereo;
      p->m_objects[0].m_skipNewMxDirectRamp = true;
    }
  }
  ~Graph() {
    buses.clear();  // each bus takes its inputs out of the voices
    voices.clear();
    ZuHdrBus::TermHdrWinTopMap();
    pBus->Release();
  }
  void UpdateConnections() {
    for (auto& v : voices) v->mix.UpdateConnections(true);
  }
  void HdrStep() {
    for (ZuUInt32 i = (ZuUInt32)buses.size(); i-- > 0;) static_cast<ZuHdrBus*>(buses[i].get())->ComputeHdrAttenuation();
    ZuHdrBus::SendMaxHdrWindowTop();
    for (auto& v : voices) v->mix.UpdateHDR();
  }
};

template <bool bHdr>
void HdrFrame(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  {
    Graph g(kVoices, kHdrBuses, bHdr);
    for (auto _ : state) {
      BeginTick();
      g.UpdateConnections();
      if (bHdr) g.HdrStep();
      benchmark::DoNotOptimize(g.voices[0]->mix.m_connections.First()->m_fVolume);
    }
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

void EmptyCallback(ZuSpeakerVolumeMatrixCallbackInfo*) {}

// 200 voices on one bus whose volume callback is registered. A frame computes each connection's
// gains and matrices, reporting them to the callback or not; with bMix each connection's 512 stereo
// samples are then mixed with them, as the frame does.
struct CallbackGraph {
  CZuAudioLibIndex index;
  CZuBusCallbackMgr callbacks;
  std::unique_ptr<Graph> pGraph;  // made once the index is up, gone before it
  std::vector<ZuReal32> in, out;
  std::vector<ZuAudioBuffer> sources;
  ZuAudioBuffer dest;
  std::vector<CZuSrcLpHpFilter*> filters;
  std::vector<ZuAudioBuffer*> buffers;
  std::vector<ZuRamp> ramps;
  std::vector<const ZuReal32*> prev, next;

  CallbackGraph()
      : in((size_t)kFrames * 2, 0.25f),
        out((size_t)kFrames * 2),
        sources(kCallbackBuses),
        filters(kCallbackBuses),
        buffers(kCallbackBuses),
        ramps(kCallbackBuses),
        prev(kCallbackBuses),
        next(kCallbackBuses) {
    if (!index.Init()) abort();
    g_pIndex = &index;
    g_pBusCallbackMgr = &callbacks;
    pGraph.reset(new Graph(kCallbackBuses, 1, false));
    if (index.SetIDToPtr(CZuIndexable::Busses, pGraph->pBus) != ZU_Success ||
        callbacks.SetVolumeCallback(kWatchedBus, &EmptyCallback, nullptr) != ZU_Success)
      abort();
    for (ZuAudioBuffer& b : sources) {
      b.AttachContiguousDeinterleavedData(in.data(), kFrames, kFrames, kStereo);
      b.eState = ZU_DataReady;
    }
    dest.AttachContiguousDeinterleavedData(out.data(), kFrames, kFrames, kStereo);
  }
  ~CallbackGraph() {
    callbacks.Term();
    pGraph.reset();
    g_pBusCallbackMgr = nullptr;
    index.Term();
    g_pIndex = nullptr;
  }

  void Frame(bool in_bCallback, bool in_bMix) {
    Graph& g = *pGraph;
    BeginTick();
    for (auto& v : g.voices) {
      SpeakerVolumeMatrixCallback report(0, v->mix.m_gameObjectID, kWatchedBus);
      v->mix.UpdateConnections(true);
      v->mix.GetVolumes(&v->ctx, 1.f, false, in_bCallback ? &report : nullptr);
      v->mix.m_bFirstBufferProcessed = true;
    }
    if (in_bMix) {
      for (size_t i = 0; i < g.voices.size(); ++i) {
        ZuMixConnection* c = g.voices[i]->mix.m_connections.First();
        ZuConnectedObject& o = c->m_objects[0];
        filters[i] = &o.m_BQF;
        buffers[i] = &sources[i];
        ramps[i] = ZuRamp(c->mixVolume.fPrev, c->mixVolume.fNext);
        prev[i] = o.mxDirect.pPrevious;
        next[i] = o.mxDirect.pNext;
      }
      memset(out.data(), 0, out.size() * sizeof(ZuReal32));
      CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync((ZuUInt32)g.voices.size(), filters.data(), buffers.data(),
                                                         &dest, ramps.data(), prev.data(), next.data(), false);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(g.voices[0]->mix.m_connections.First()->m_objects[0].mxDirect.pNext);
  }
};

// Each iteration runs the frame once with the callbacks and once without, on the same graph, in
// turns of order: the load of a shared machine then weighs on both alike, where two benchmarks run
// one after the other saw it differently and their difference swung far beyond the callbacks' cost.
// The medians over the pairs leave out the frames another process preempted, which in sums moved
// the share by a point or more. Counters: each side's median frame and the median added share.
template <bool bMix>
void CallbackFramePair(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  {
    CallbackGraph graph;
    const ZuBenchTurns::Medians m = ZuBenchTurns::InTurns(
        state, [](int) {}, [&graph](int in_bWith) { graph.Frame(in_bWith != 0, bMix); });
    state.counters["with_ns"] = m.ns[1];
    state.counters["without_ns"] = m.ns[0];
    state.counters["added_pct"] = m.addedPct;
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

// The paired cases' figures, from the median with repetitions.
class CallbackReporter : public ZuCounterReporter {
 public:
  // with_ns, without_ns and added_pct of the named case; false when it did not run.
  bool Get(const std::string& in_name, double* out_with, double* out_without, double* out_added) const {
    auto it = Counters().find(in_name);
    if (it == Counters().end()) return false;
    const auto& v = it->second;
    if (!v.count("with_ns") || !v.count("without_ns") || !v.count("added_pct")) return false;
    *out_with = v.at("with_ns");
    *out_without = v.at("without_ns");
    *out_added = v.at("added_pct");
    return true;
  }
};

const char* const kCallbackCase = "Zu/200 connections, frames with and without volume callbacks";
const char* const kMixedCallbackCase = "Zu/200 mixed connections, frames with and without volume callbacks";

// ---- Volume callbacks on the lower engine's own frame

// The voices play into the leaf of the three-bus chain; each game object gets its own instance of
// every bus, so the frame runs one volume callback per voice, from the leaf instance's connection.
const ZuUInt32 kEngineVoices = 200;
const ZuGameObjectID kFirstVoiceObject = 1000;
const ZuUInt32 kCallbackBusLevel = 2;

std::atomic<ZuUInt32> g_uCountedCallbacks{0};
void CountingCallback(ZuSpeakerVolumeMatrixCallbackInfo*) { g_uCountedCallbacks.fetch_add(1, std::memory_order_relaxed); }

// The voices on their own game objects, into the leaf bus.
class EngineCallbackScene {
 public:
  bool Start(int in_workers) {
    if (!m_scene.Start(in_workers)) return false;
    for (ZuUInt32 i = 0; i < kEngineVoices; ++i)
      if (!m_scene.Play(kFirstVoiceObject + i, kCallbackBusLevel)) return false;
    return true;
  }
  // The game's call: registers the callback on the bus, or (null) removes it.
  bool SetCallback(ZuBusCallbackFunc in_pCallback) {
    return m_scene.Callbacks().SetVolumeCallback(Bus()->ID(), in_pCallback, nullptr) == ZU_Success;
  }
  static CZuBus* Bus() { return ZuBenchLowerEngine::g_pBuses[kCallbackBusLevel]; }

 private:
  ZuBenchLowerEngine::Scene m_scene;
};

// Each side's frame in a function of its own (not folded into one), so that a profile of the run
// tells them apart.
ZU_BENCH_OWN_FUNCTION void EngineFrameWithCallback() { ZuBenchLowerEngine::JobFrame(); }
ZU_BENCH_OWN_FUNCTION void EngineFrameWithoutCallback() { ZuBenchLowerEngine::JobFrame(); }

// As CallbackFramePair, on the engine's whole frame (as jobs under the global lock). Before each
// frame the game registers the empty callback, or removes it, outside the timing: both sides make
// the same call, and the frame without sees the bus as one with nothing registered does.
template <int iWorkers>
void EngineCallbackFramePair(benchmark::State& state) {
  EngineCallbackScene scene;
  if (!scene.Start(iWorkers)) {
    state.SkipWithError("start-up");
    return;
  }
  // First frames: the voices start, then every leaf instance reports to the callback once a frame.
  ZuBenchLowerEngine::JobFrame();
  g_uCountedCallbacks = 0;
  if (!scene.SetCallback(&CountingCallback)) state.SkipWithError("registration");
  ZuBenchLowerEngine::JobFrame();
  if (CZuLEngine::m_Sources.Length() != kEngineVoices || g_uCountedCallbacks != kEngineVoices)
    state.SkipWithError("not one callback per voice");
  const ZuBenchTurns::Medians m = ZuBenchTurns::InTurns(
      state,
      [&](int in_bWith) {
        if (!scene.SetCallback(in_bWith ? &EmptyCallback : nullptr)) state.SkipWithError("registration");
      },
      [](int in_bWith) {
        if (in_bWith)
          EngineFrameWithCallback();
        else
          EngineFrameWithoutCallback();
      });
  state.counters["with_ns"] = m.ns[1];
  state.counters["without_ns"] = m.ns[0];
  state.counters["added_pct"] = m.addedPct;
  state.SetItemsProcessed(state.iterations());
}

const char* const kEngineCallbackCase = "Zu/engine frame, 200 voices into a bus with and without its volume callback";
const char* const kEngineCallbackCase4 =
    "Zu/engine frame on 4 workers, 200 voices into a bus with and without its volume callback";

void RegisterEngineCallbackCases() {
  benchmark::RegisterBenchmark(kEngineCallbackCase, EngineCallbackFramePair<0>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(kEngineCallbackCase4, EngineCallbackFramePair<4>)->Unit(benchmark::kMicrosecond);
}

void PrintEngineCallbackLines(const CallbackReporter& in_reporter) {
  double with = 0, without = 0, added = 0;
  const std::pair<const char*, const char*> cases[] = {{kEngineCallbackCase, "no host workers"},
                                                       {kEngineCallbackCase4, "4 host workers"}};
  for (const auto& c : cases)
    if (in_reporter.Get(c.first, &with, &without, &added))
      printf("  callbacks, engine frame of %u samples (200 voices on their own game objects, %s): %.1f us vs %.1f us "
             "without, %.2f %% added (goal under 5 %%)\n",
             (unsigned)ZuBenchLowerEngine::kFrames, c.second, with / 1000.0, without / 1000.0, added);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Zu/frame with 32 HDR buses, 512 voices", HdrFrame<true>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/frame with 32 HDR buses, 512 voices", HdrFrame<false>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(kCallbackCase, CallbackFramePair<false>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(kMixedCallbackCase, CallbackFramePair<true>)->Unit(benchmark::kMicrosecond);
  RegisterEngineCallbackCases();
  benchmark::Initialize(&argc, argv);
  CallbackReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.Rates();
  const auto ns = [&rates](const char* in_name) {
    auto it = rates.find(in_name);
    return it == rates.end() || it->second <= 0 ? 0.0 : 1e9 / it->second;
  };
  const double hdr = ns("Zu/frame with 32 HDR buses, 512 voices"), plain = ns("Ref/frame with 32 HDR buses, 512 voices");
  printf("\nperiod %.0f ns (512 samples at 48 kHz)\n", kPeriodNs);
  if (hdr > 0 && plain > 0)
    printf("  HDR frame %.1f ns = %.3f %% of the period; plain frame %.1f ns; HDR / plain %.3f; HDR step alone "
           "%.1f ns = %.3f %% (goal under 1 %%)\n",
           hdr, 100.0 * hdr / kPeriodNs, plain, hdr / plain, hdr - plain, 100.0 * (hdr - plain) / kPeriodNs);
  double with = 0, without = 0, added = 0;
  if (reporter.Get(kCallbackCase, &with, &without, &added))
    printf("  callbacks, gains and matrices only: %.1f ns vs %.1f ns without, %.2f %% added\n", with, without, added);
  if (reporter.Get(kMixedCallbackCase, &with, &without, &added))
    printf("  callbacks, frame with the mix: %.1f ns vs %.1f ns without, %.2f %% added (goal under 5 %%)\n", with,
           without, added);
  PrintEngineCallbackLines(reporter);
  benchmark::Shutdown();
  return 0;
}
