// HDR buses and bus volume callbacks in one 512-sample frame at 48 kHz.
// - HDR: 512 voices report through their connections into 32 HDR bus instances (16 voices each);
//   the frame's HDR step then computes each window top from the last instance to the first,
//   publishes, and every voice applies its attenuation. Against the same connection updates into 32
//   plain buses. Besides the ratio, the HDR step alone (the difference) as a share of the period.
// - Callbacks: 200 bus instances compute their connections' gains and matrices, each reporting them
//   to its bus's volume callback (an empty one), against the same frame without callbacks; once with
//   only that computation, once with the connections' audio mixed as well.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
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
#include "ZuBenchRatio.h"
#include "ZuTestBehavioralCtx.h"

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

// Each bus instance's output matrices, as its post-processing computes them; with bMix, each
// connection's 512 stereo samples are then mixed with its gains and matrices, as the frame does.
template <bool bCallback, bool bMix>
void CallbackFrame(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  {
    CZuAudioLibIndex index;
    if (!index.Init()) abort();
    g_pIndex = &index;
    CZuBusCallbackMgr callbacks;
    g_pBusCallbackMgr = &callbacks;
    {
      Graph g(kCallbackBuses, 1, false);
      if (index.SetIDToPtr(CZuIndexable::Busses, g.pBus) != ZU_Success ||
          (bCallback && callbacks.SetVolumeCallback(kWatchedBus, &EmptyCallback, nullptr) != ZU_Success))
        abort();
      std::vector<ZuReal32> in((size_t)kFrames * 2, 0.25f), out((size_t)kFrames * 2);
      std::vector<ZuAudioBuffer> sources(g.voices.size());
      for (ZuAudioBuffer& b : sources) {
        b.AttachContiguousDeinterleavedData(in.data(), kFrames, kFrames, kStereo);
        b.eState = ZU_DataReady;
      }
      ZuAudioBuffer dest;
      dest.AttachContiguousDeinterleavedData(out.data(), kFrames, kFrames, kStereo);
      std::vector<CZuSrcLpHpFilter*> filters(g.voices.size());
      std::vector<ZuAudioBuffer*> buffers(g.voices.size());
      std::vector<ZuRamp> ramps(g.voices.size());
      std::vector<const ZuReal32*> prev(g.voices.size()), next(g.voices.size());
      for (auto _ : state) {
        BeginTick();
        for (auto& v : g.voices) {
          SpeakerVolumeMatrixCallback report(0, v->mix.m_gameObjectID, kWatchedBus);
          v->mix.UpdateConnections(true);
          v->mix.GetVolumes(&v->ctx, 1.f, false, bCallback ? &report : nullptr);
          v->mix.m_bFirstBufferProcessed = true;
        }
        if (bMix) {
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
      callbacks.Term();
    }
    g_pBusCallbackMgr = nullptr;
    index.Term();
    g_pIndex = nullptr;
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Zu/frame with 32 HDR buses, 512 voices", HdrFrame<true>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/frame with 32 HDR buses, 512 voices", HdrFrame<false>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Zu/200 connections with volume callbacks", CallbackFrame<true, false>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/200 connections with volume callbacks", CallbackFrame<false, false>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Zu/200 mixed connections with volume callbacks", CallbackFrame<true, true>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/200 mixed connections with volume callbacks", CallbackFrame<false, true>)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.Rates();
  const auto ns = [&rates](const char* in_name) {
    auto it = rates.find(in_name);
    return it == rates.end() || it->second <= 0 ? 0.0 : 1e9 / it->second;
  };
  const double hdr = ns("Zu/frame with 32 HDR buses, 512 voices"), plain = ns("Ref/frame with 32 HDR buses, 512 voices");
  const double cb = ns("Zu/200 connections with volume callbacks"), nocb = ns("Ref/200 connections with volume callbacks");
  printf("\nperiod %.0f ns (512 samples at 48 kHz)\n", kPeriodNs);
  if (hdr > 0 && plain > 0)
    printf("  HDR frame %.1f ns = %.3f %% of the period; plain frame %.1f ns; HDR / plain %.3f; HDR step alone "
           "%.1f ns = %.3f %% (goal under 1 %%)\n",
           hdr, 100.0 * hdr / kPeriodNs, plain, hdr / plain, hdr - plain, 100.0 * (hdr - plain) / kPeriodNs);
  if (cb > 0 && nocb > 0)
    printf("  callbacks, gains and matrices only: %.1f ns vs %.1f ns without, %.2f %% added\n", cb, nocb,
           100.0 * (cb - nocb) / nocb);
  const double mcb = ns("Zu/200 mixed connections with volume callbacks");
  const double mnocb = ns("Ref/200 mixed connections with volume callbacks");
  if (mcb > 0 && mnocb > 0)
    printf("  callbacks, frame with the mix: %.1f ns vs %.1f ns without, %.2f %% added (goal under 5 %%)\n", mcb,
           mnocb, 100.0 * (mcb - mnocb) / mnocb);
  benchmark::Shutdown();
  return 0;
}
