// The voice filter's batch against a direct-form biquad pair per voice (plain loops, no vectoriser):
// one batch of 512 mono voices of 1024 frames at 48 kHz, both stages on, steady and all sweeping, and
// the low-pass stage alone, steady and in place as the voices' batch runs.
// One item is one voice's buffer.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilterInternal.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZuBenchMemory.h"
#include "ZuBenchRatio.h"
#include "ZuBiquadPairRef.h"

namespace {

// Times a batch voice filter against a plain biquad reference over equal noise, with fixed
// settings, with settings that change every buffer, and with the low-pass stage alone in place.
// Register enters four benchmarks per case; each run builds its own Planes, prepares one filter
// per voice and then sends the whole batch through once per iteration. Filter state carries over
// from one iteration to the next. Ours also starts and ends the memory manager around its run.
const ZuUInt32 kVoices = 512;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kRate = 48000;

// Sources and destinations of every voice, the same for ours and the reference.
struct Planes {
  // The pointer lists point into in and out, so neither vector may be resized once they are
  // filled. Voice 3, for example, starts at float 3 * 1024 = 3072.
  std::vector<float> in, out;
  std::vector<float*> ins, outs;
  Planes() : in((size_t)kVoices * kFrames), out((size_t)kVoices * kFrames) {
    // The fixed seed makes the noise repeatable, so ours and the reference filter equal samples
    // although each builds its own Planes.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    for (float& f : in) f = d(rng);
    for (ZuUInt32 v = 0; v < kVoices; ++v) {
      ins.push_back(in.data() + (size_t)v * kFrames);
      outs.push_back(out.data() + (size_t)v * kFrames);
    }
  }
};

ZuChannelConfig Mono() {
  ZuChannelConfig c = ZuChannelConfig();
  c.uNumChannels = 1;
  return c;
}

enum Case { kSteady, kSweep, kLowPass };

void Ours(benchmark::State& state, Case in_case, const ZU::ZuLpHpFilterKernels* in_pKernels) {
  const bool bSweep = in_case == kSweep;
  ZuBenchMemory::StartMemoryMgr(0);
  ZuAudioLibSettings::SetAudioBufferSettings(kRate, kFrames);
  Planes planes;
  std::vector<std::unique_ptr<CZuSrcLpHpFilter>> filters;
  std::vector<CZuSrcLpHpFilter*> pFilters;
  // Sized up front because pSrc and pDst keep the addresses of these elements.
  std::vector<ZuAudioBuffer> src(kVoices), dst(kVoices);
  std::vector<ZuAudioBuffer*> pSrc, pDst;
  for (ZuUInt32 v = 0; v < kVoices; ++v) {
    filters.emplace_back(new CZuSrcLpHpFilter);
    filters.back()->Init(Mono());
    filters.back()->SetLPFPar(40.f);
    filters.back()->SetHPFPar(in_case == kLowPass ? 0.f : 20.f);
    pFilters.push_back(filters.back().get());
    src[v].AttachContiguousDeinterleavedData(planes.ins[v], kFrames, kFrames, Mono());
    dst[v].AttachContiguousDeinterleavedData(planes.outs[v], kFrames, kFrames, Mono());
    pSrc.push_back(&src[v]);
    pDst.push_back(&dst[v]);
  }
  // The low-pass case filters in place, as the voices' batch does.
  ZuAudioBuffer** ppSrc = in_case == kLowPass ? nullptr : pSrc.data();
  ZuAudioBuffer** ppDst = in_case == kLowPass ? pSrc.data() : pDst.data();
  // One pass before the timed loop keeps any work done only on a first call out of the
  // measurement.
  ZU::CZuSrcLpHpFilterInternal::ExecuteFilters(*in_pKernels, kVoices, pFilters.data(), ppSrc, ppDst);
  bool flip = false;
  for (auto _ : state) {
    if (bSweep) {
      // The filters start at 40 and 20, so the first timed buffer already moves to 60 and 35 and
      // the next one moves back; no iteration repeats the settings before it.
      flip = !flip;
      for (CZuSrcLpHpFilter* f : pFilters) {
        f->SetLPFPar(flip ? 60.f : 40.f);
        f->SetHPFPar(flip ? 35.f : 20.f);
      }
    }
    ZU::CZuSrcLpHpFilterInternal::ExecuteFilters(*in_pKernels, kVoices, pFilters.data(), ppSrc, ppDst);
    benchmark::ClobberMemory();
  }
  // The filter objects are destroyed only when the function returns, after the manager has ended,
  // so Term has to come first.
  for (auto& f : filters) f->Term();
  ZU::MemoryMgr::Term();
  state.SetItemsProcessed(state.iterations() * kVoices);
}

void Ref(benchmark::State& state, Case in_case) {
  const bool bSweep = in_case == kSweep;
  Planes planes;
  std::vector<ZuBenchRef::BiquadPairVoice> voices(kVoices);
  for (auto& v : voices) {
    v = ZuBenchRef::BiquadPairVoice{};
    ZuBenchRef::DesignPair(v, 40.f, 20.f, (float)kRate);
  }
  bool flip = false;
  for (auto _ : state) {
    if (bSweep) {
      flip = !flip;
      ZuBenchRef::RunSweep(voices.data(), planes.ins.data(), planes.outs.data(), kVoices, 8, kFrames / 8,
                           flip ? 60.f : 40.f, flip ? 35.f : 20.f, (float)kRate);
    } else if (in_case == kLowPass) {
      // Source and destination are both ins, to match the in-place pass in Ours; each iteration
      // therefore filters the result of the one before.
      ZuBenchRef::RunSteadyLowPass(voices.data(), planes.ins.data(), planes.ins.data(), kVoices, kFrames);
    } else {
      ZuBenchRef::RunSteady(voices.data(), planes.ins.data(), planes.outs.data(), kVoices, kFrames);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoices);
}

void Register(const char* in_name, Case in_case) {
  const std::string name(in_name);
  benchmark::RegisterBenchmark(("Zu/" + name).c_str(), [=](benchmark::State& s) {
    Ours(s, in_case, &ZU::ZuLpHpFilterKernels::Native());
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("Ref/" + name).c_str(), [=](benchmark::State& s) { Ref(s, in_case); })
      ->Unit(benchmark::kMicrosecond);
  // The same reference is registered again under this prefix, so that the scalar kernels also have
  // a Ref/ entry whose name differs only in its first part.
  benchmark::RegisterBenchmark(("Zu/scalar-form/" + name).c_str(), [=](benchmark::State& s) {
    Ours(s, in_case, &ZU::ZuLpHpFilterKernels::Scalar());
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("Ref/scalar-form/" + name).c_str(), [=](benchmark::State& s) { Ref(s, in_case); })
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  Register("512 mono voices steady", kSteady);
  Register("512 mono voices sweeping", kSweep);
  Register("512 mono voices low-pass only", kLowPass);
  return ZuRunBenchmarksWithRatios(argc, argv);
}
