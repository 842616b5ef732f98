// A bus's mixing node over one frame (16 stereo voices into a stereo bus, 512 frames at 48 kHz:
// gathering the inputs, the filter-and-mix batch, processing, the end of the frame) against the
// same filter-and-mix call made directly on arrays prepared once, after clearing the destination.
// The ratio is the share of the frame that is the mix itself. One item is one bus frame.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZuBenchMemory.h"
#include "ZuBenchRatio.h"
#include "ZuTestBehavioralCtx.h"

namespace {

const ZuUInt32 kVoices = 16;
const ZuUInt16 kFrames = 512;
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);

struct Voice {
  ZuTest::BehavioralCtx ctx;
  CZuVPL3dMixable mix;
  std::vector<ZuReal32> samples = std::vector<ZuReal32>((size_t)kFrames * 2, 0.25f);
  ZuAudioBuffer buffer;
};

void BeginTick() {
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
}

// Voices linked into a bus with their gains and matrices computed, as after a few frames.
struct Graph {
  std::vector<std::unique_ptr<Voice>> voices;
  std::unique_ptr<ZuVPL> bus;
  Graph() : bus(new ZuVPL()) {
    bus->m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
    bus->m_cfg = kStereo;
    bus->m_fDownstreamGainDB = 0.f;
    bus->m_bEffectCreated = true;
    bus->SetupProcessors();
    bus->SetState(NodeStateIdle);
    for (ZuUInt32 v = 0; v < kVoices; ++v) {
      voices.emplace_back(new Voice);
      Voice& voice = *voices.back();
      voice.mix.m_pContext = &voice.ctx;
      voice.mix.m_fBehavioralVolume = 0.5f;
      voice.buffer.AttachContiguousDeinterleavedData(voice.samples.data(), kFrames, kFrames, kStereo);
      voice.buffer.eState = ZU_DataReady;
      ZuMixConnection* p = CZuMixConnections::Create(&voice.mix, bus.get(), nullptr, ConnectionType_Direct, false);
      if (!p) abort();
      bus->m_inputs.AddLast(p);
      p->m_objects[0].m_desiredInputCfg = kStereo;
      p->m_objects[0].m_skipNewMxDirectRamp = true;
    }
    for (int i = 0; i < 2; ++i) {
      BeginTick();
      for (auto& v : voices) {
        v->mix.UpdateConnections(true);
        v->mix.GetVolumes(&v->ctx, 1.f, false, nullptr);
        v->mix.m_bFirstBufferProcessed = true;
      }
    }
  }
  ~Graph() { bus.reset(); }  // the bus takes its inputs out of the voices
};

void Ours(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  {
    Graph g;
    for (auto _ : state) {
      BeginTick();
      for (auto& v : g.voices) v->mix.SetMixableBuffer(&v->buffer);
      g.bus->ConsumeInputConnectionsWithNoFeedbackAsync();
      g.bus->ProcessInputAndPushToConnections();
      benchmark::DoNotOptimize(g.bus->m_arInObjects[0]->buffer.pData);
      for (auto& v : g.voices) v->mix.ReleaseBuffer();
      g.bus->ReleaseMixBuffer();
    }
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

void Ref(benchmark::State& state) {
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  {
    Graph g;
    std::vector<ZuReal32> out((size_t)kFrames * 2);
    ZuAudioBuffer dest;
    dest.AttachContiguousDeinterleavedData(out.data(), kFrames, kFrames, kStereo);
    std::vector<CZuSrcLpHpFilter*> filters;
    std::vector<ZuAudioBuffer*> buffers;
    std::vector<ZuRamp> ramps;
    std::vector<const ZuReal32*> prev, next;
    for (auto& v : g.voices) {
      ZuMixConnection* c = v->mix.m_connections.First();
      ZuConnectedObject& o = c->m_objects[0];
      filters.push_back(&o.m_BQF);
      buffers.push_back(&v->buffer);
      ramps.push_back(ZuRamp(c->mixVolume.fPrev, c->mixVolume.fNext));
      prev.push_back(o.mxDirect.pPrevious);
      next.push_back(o.mxDirect.pNext);
    }
    for (auto _ : state) {
      memset(out.data(), 0, out.size() * sizeof(ZuReal32));
      CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(kVoices, filters.data(), buffers.data(), &dest, ramps.data(),
                                                         prev.data(), next.data(), false);
      benchmark::DoNotOptimize(out.data());
    }
  }
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Zu/16 stereo voices into a stereo bus", Ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Ref/16 stereo voices into a stereo bus", Ref)->Unit(benchmark::kMicrosecond);
  return ZuRunBenchmarksWithRatios(argc, argv);
}
