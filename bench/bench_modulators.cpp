// Modulators: 64 sine LFOs against a loop of std::sin filling the same 64 x 512 floats; 64 envelopes
// against a per-sample scalar envelope loop; the engine's whole pass over 64 LFOs (sine and triangle)
// and 64 envelopes at audio rate, and 1,000 voice-scoped triggers in one buffer, each printed as its
// share of a 512-frame buffer at 48 kHz (10.67 ms).
#include <benchmark/benchmark.h>

#include <math.h>

#include <chrono>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/LFO.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "bench/ZuBenchRatio.h"

namespace {

const int kCount = 64;
const int kFrames = 512;
const double kPeriodUs = 512.0 / 48000.0 * 1e6;

void InitMemory() {
  if (ZU::MemoryMgr::IsInitialized()) return;
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  ZU::MemoryMgr::Init(&settings);
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
}

void ZuSine(benchmark::State& state) {
  std::vector<DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy>> lfos(kCount);
  for (int i = 0; i < kCount; ++i) {
    DSP::LFO::Params p{DSP::LFO::WAVEFORM_SINE, 30.f + (float)i, 0.f, 0.5f};
    lfos[i].Setup(48000, p, (float)i, 0);
  }
  std::vector<float> out(kCount * kFrames);
  DSP::ModulatorLFOOutputPolicy policy;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) lfos[i].ProduceBuffer(&out[i * kFrames], kFrames, 0.8f, 0.7f, 0.5f, policy);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount * kFrames);
}

void RefSine(benchmark::State& state) {
  std::vector<float> phase(kCount), inc(kCount);
  for (int i = 0; i < kCount; ++i) inc[i] = 6.2831855f * (30.f + (float)i) / 48000.f;
  std::vector<float> out(kCount * kFrames);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      float p = phase[i], a = 0.7f;
      const float da = 0.1f / (float)kFrames;
      for (int n = 0; n < kFrames; ++n) {
        p += inc[i];
        if (p >= 6.2831855f) p -= 6.2831855f;
        a += da;
        out[i * kFrames + n] = (0.5f * std::sin(p) + 0.5f) * a;
      }
      phase[i] = p;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount * kFrames);
}

ZuEnvelopeParams EnvAt(int i) {
  ZuEnvelopeParams p{};
  p.m_uAttack = 400 + 16 * (ZuUInt32)i;
  p.m_fCurve = 0.6f;
  p.m_uDecay = 700;
  p.m_fSustain = 0.4f;
  p.m_uRelease = 900;
  p.m_uReleaseFrame = 3000;
  return p;
}

void ZuEnvelope(benchmark::State& state) {
  std::vector<float> out(kCount * kFrames + 4);
  ZuUInt32 buffer = 0;
  for (auto _ : state) {
    const ZuUInt32 b = buffer++ % 8;
    for (int i = 0; i < kCount; ++i) {
      ZuEnvelopeParams p = EnvAt(i);
      p.m_uElapsedFrames = (b + 1) * kFrames;
      p.m_fPreviousOutput = 0.5f;
      ZuEnvelopeOutput o{};
      ZuEnvelopeProcess(p, kFrames, o, &out[i * kFrames]);
      benchmark::DoNotOptimize(o.m_fOutput);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount * kFrames);
}

// The plain form: every sample finds its segment and computes its value.
float RefEnvelopeAt(const ZuEnvelopeParams& p, ZuUInt32 t) {
  const float h = (float)(p.m_uAttack / 2);
  if (t < p.m_uAttack / 2) return p.m_fCurve * (float)t / h;
  if (t < p.m_uAttack) return p.m_fCurve + (1.f - p.m_fCurve) * (float)(t - p.m_uAttack / 2) / h;
  if (t < p.m_uAttack + p.m_uDecay) return 1.f + (p.m_fSustain - 1.f) * (float)(t - p.m_uAttack) / (float)p.m_uDecay;
  if (t < p.m_uReleaseFrame) return p.m_fSustain;
  if (t < p.m_uReleaseFrame + p.m_uRelease) return p.m_fSustain * (1.f - (float)(t - p.m_uReleaseFrame) / (float)p.m_uRelease);
  return 0.f;
}

void RefEnvelope(benchmark::State& state) {
  std::vector<float> out(kCount * kFrames);
  ZuUInt32 buffer = 0;
  for (auto _ : state) {
    const ZuUInt32 b = buffer++ % 8;
    for (int i = 0; i < kCount; ++i) {
      const ZuEnvelopeParams p = EnvAt(i);
      for (int n = 0; n < kFrames; ++n) out[i * kFrames + n] = RefEnvelopeAt(p, b * kFrames + (ZuUInt32)n);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount * kFrames);
}

// The time per buffer and its share of the period; the engine goes.
void Report(benchmark::State& state, double in_seconds, CZuModulatorEngine* in_pEngine) {
  const double us = in_seconds * 1e6 / (double)state.iterations();
  state.counters["us_per_buffer"] = us;
  state.counters["share_of_512_at_48k"] = us / kPeriodUs;
  in_pEngine->Term();
  delete in_pEngine;
}

// The engine's pass: every instance at audio rate, as a voice pipeline reading the buffers would have it.
void EnginePass(benchmark::State& state) {
  InitMemory();
  CZuModulator* lfo = CZuModulator::Create(ZuModulatorType_LFO);
  CZuModulator* env = CZuModulator::Create(ZuModulatorType_Envelope);
  CZuModulatorEngine* engine = new CZuModulatorEngine();
  for (int i = 0; i < 2 * kCount; ++i) {
    const bool bLfo = i < kCount;
    CZuModulatorCtx* c =
        CZuModulatorCtx::Create(bLfo ? ZuModulatorType_LFO : ZuModulatorType_Envelope, bLfo ? lfo : env,
                                ZuModulatorScope_Global, ZuRTPCKey());
    ZuModulatorTriggerParams t;
    c->Trigger(t, nullptr);
    c->InitOutputAfterTrigger();
    if (bLfo) {
      CZuLFOCtx* l = static_cast<CZuLFOCtx*>(c);
      l->SetParam(ZuModulatorPropID_Lfo_Waveform, (float)(i % 2));
      l->SetParam(ZuModulatorPropID_Lfo_Frequency, 30.f + (float)(i % kCount));
    } else {
      CZuEnvelopeCtx* e = static_cast<CZuEnvelopeCtx*>(c);
      e->SetParam(ZuModulatorPropID_Envelope_AttackTime, 0.01f);
      e->SetParam(ZuModulatorPropID_Envelope_DecayTime, 0.01f);
      e->SetParam(ZuModulatorPropID_Envelope_SustainTime, 1e6f);
    }
    c->m_iBufferUserCount = 1;
    c->CalcBufferNeeded();
    engine->AddContext(c);
    c->Release();
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    engine->ProcessModulators(kFrames);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, engine);
  lfo->Release();
  env->Release();
}

// 1,000 voice-scoped triggers of one envelope, each with its voice's modulation data, then the first
// buffer; the voices then go (not timed).
void VoiceTriggers(benchmark::State& state) {
  InitMemory();
  const int n = 1000;
  CZuModulator* env = CZuModulator::Create(ZuModulatorType_Envelope);
  env->m_key = 77;
  CZuModulatorEngine* engine = new CZuModulatorEngine();
  std::vector<CZuModulatorData> data(n);
  double seconds = 0, bufferSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      ZuModulatorTriggerParams t;
      t.pPbi = reinterpret_cast<CZuPBI*>((ZuUIntPtr)(0x10000 + 16 * i));
      t.playingID = 5;
      ZuModulatorProviderInfo provider;
      CZuModulatorCtx* c = nullptr;
      bool bCreated = false, bTriggered = false;
      env->Trigger(provider, t, &data[i], c, bCreated, bTriggered);
      if (c && bCreated) engine->AddContext(c);
    }
    const auto t1 = std::chrono::steady_clock::now();
    engine->ProcessModulators(kFrames);
    const auto t2 = std::chrono::steady_clock::now();
    seconds += std::chrono::duration<double>(t2 - t0).count();
    bufferSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    for (CZuModulatorData& d : data) d.ReleaseData(nullptr);
    engine->ProcessModulators(kFrames);
    state.ResumeTiming();
  }
  // Of which the first buffer.
  state.counters["first_buffer_us"] = bufferSeconds * 1e6 / (double)state.iterations();
  Report(state, seconds, engine);
  env->Release();
}

}  // namespace

BENCHMARK(ZuSine)->Name("Zu/Sine64x512");
BENCHMARK(RefSine)->Name("Ref/Sine64x512");
BENCHMARK(ZuEnvelope)->Name("Zu/Envelope64x512");
BENCHMARK(RefEnvelope)->Name("Ref/Envelope64x512");
BENCHMARK(EnginePass)->Name("EnginePass/64LFO+64Env")->UseRealTime();
BENCHMARK(VoiceTriggers)->Name("VoiceTriggers/1000")->UseRealTime();

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
