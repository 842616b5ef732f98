// The whole voice chain through the one-thread stand-in of the lower engine's frame, mixing left
// out: 512 voices of mono 16-bit 44.1 kHz looping PCM from memory, each at a pitch within +-200
// cents (a quarter of them changing pitch every buffer), low-pass held on three quarters and moving
// on the last quarter, 1024-frame buffers at 48 kHz. One iteration is one buffer of every voice;
// the time is printed as a fraction of the buffer's 21.3 ms budget (the aim: below 10 %).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <memory>
#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "bench/ZuBenchEngineIO.h"
#include "tests/support/ZuTestMediaWriter.h"
#include "tests/support/ZuTestVoiceFrame.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

namespace {

const ZuUInt32 kVoices = 512;
const ZuUInt32 kFrameSize = 1024;
const ZuUInt32 kRate = 48000;
const double kBudgetMs = 1000.0 * kFrameSize / kRate;

std::vector<uint8_t>& Media() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) {
    ZuTest::Media::PcmSpec spec;
    spec.nChannels = 1;
    spec.uRate = 44100;
    spec.uFrames = 44100;
    spec.bLoop = true;
    spec.loop = {0, 44099};
    bytes = ZuTest::Media::PcmFile(spec);
  }
  return bytes;
}

struct Voice {
  CZuSource source;
  CZuPBI pbi;
  CZuVPLSrcCbxNode* pChain = nullptr;

  Voice() {
    source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    source.m_sSrcTypeInfo.dwID = 0x10001;
    pbi.m_pSource = &source;
    pbi.m_LoopCount = 0;
    pbi.m_mediaRef.pDataPtr = Media().data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)Media().size();
  }
  ~Voice() {
    if (!pChain) return;
    pChain->~CZuVPLSrcCbxNode();
    ZU::MemoryMgr::Free(ZuMemID_Processing, pChain);
  }
};

// A fixed sequence, the same on every run.
ZuUInt32 NextRandom(ZuUInt32& io_uState) {
  io_uState = io_uState * 1664525u + 1013904223u;
  return io_uState >> 8;
}
ZuReal32 Cents(ZuUInt32& io_uState) { return (ZuReal32)((ZuInt32)(NextRandom(io_uState) % 401u) - 200); }

void ZuVoiceChain512(benchmark::State& state) {
  std::vector<std::unique_ptr<Voice>> voices;
  ZuTestVoiceFrame frame;
  ZuUInt32 uRandom = 12345;
  for (ZuUInt32 i = 0; i < kVoices; ++i) {
    voices.emplace_back(new Voice);
    Voice& v = *voices.back();
    v.pbi.m_EffectiveParams.fPitch = Cents(uRandom);
    v.pbi.m_EffectiveParams.fLPF = 30.f;
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuVPLSrcCbxNode));
    if (!p) {
      state.SkipWithError("out of memory");
      return;
    }
    v.pChain = ::new (p) CZuVPLSrcCbxNode();
    if (v.pChain->AddSrc(&v.pbi, true) != ZU_Success) {
      state.SkipWithError("voice failed to start");
      return;
    }
    v.pChain->Start();
    frame.Add(v.pChain);
  }
  ZuUInt32 uBuffer = 0;
  for (int i = 0; i < 4; ++i) frame.Run();  // chains built, buffers cached
  for (auto _ : state) {
    ++uBuffer;
    for (ZuUInt32 i = 0; i < kVoices; ++i) {
      Voice& v = *voices[i];
      if (i % 4 == 0) v.pbi.m_EffectiveParams.fPitch = Cents(uRandom);
      if (i >= kVoices * 3 / 4) v.pbi.m_EffectiveParams.fLPF = (ZuReal32)(10 + (uBuffer + i) % 60);
    }
    frame.Run();
    if (frame.m_voices.size() != kVoices) {
      state.SkipWithError("a voice stopped");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ZuVoiceChain512)->Name("Zu/VoiceChain512Mono44k1Pitched")->Unit(benchmark::kMillisecond)->MinTime(2.0);

class BudgetReporter : public benchmark::ConsoleReporter {
 public:
  BudgetReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& in_runs) override {
    ConsoleReporter::ReportRuns(in_runs);
    for (const Run& run : in_runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double ms = run.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      printf("  %s: %.3f ms per buffer = %.1f %% of the %.1f ms budget (aim: below 10 %%, 2.13 ms)\n",
             run.benchmark_name().c_str(), ms, 100.0 * ms / kBudgetMs, kBudgetMs);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!ZuBenchInitEngineIO()) return 1;
  ZuAudioLibSettings::SetAudioBufferSettings(kRate, kFrameSize);
  CZuResampler::InitDSPFunctTable();
  ZuPipelineBufferBase::InitFreeListBuckets();
  if (CZuEffectsMgr::Init(nullptr) != ZU_Success) return 1;
  benchmark::Initialize(&argc, argv);
  BudgetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  CZuEffectsMgr::Term();
  ZuPipelineBufferBase::TermFreeListBuckets();
  ZuBenchTermEngineIO();
  return 0;
}
