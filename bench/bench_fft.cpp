// The engine's FFT against FFTW (single precision, planned with FFTW_MEASURE) and KISS FFT, complex and
// real forward transforms of the same sizes. Prints each case's throughput as a fraction of each peer's
// (the figures to meet: at least 0.4 of FFTW's, 1.0 of KISS FFT's) and a 2048-point real transform as
// its share of a 512-frame buffer period at 48 kHz (budget 0.05 %).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"
#include "ZuBenchRatio.h"

namespace {

const int kSizes[] = {240, 256, 512, 1000, 1024, 2048, 4096};

std::vector<float> Signal(size_t in_n) {
  std::vector<float> v(in_n);
  for (size_t k = 0; k < in_n; ++k) v[k] = sinf(0.37f * (float)k) + 0.25f * cosf(1.91f * (float)k);
  return v;
}

void Ours(benchmark::State& state, bool in_bReal) {
  const ZuUInt32 n = (ZuUInt32)state.range(0);
  const ZuFft::FftInputType type = in_bReal ? ZuFft::FftInputType_Real : ZuFft::FftInputType_Cpx;
  std::vector<double> block(ZuFft::GetFftConfigSize(type, n) / 8 + 2);
  ZuFft::FftConfig& cfg = *reinterpret_cast<ZuFft::FftConfig*>(block.data());
  ZuFft::InitFftConfig(cfg, type, n, ZU::ZuSIMDProcessorSupport_None);
  std::vector<float> scratch(ZuFft::GetFftTempSize(cfg) / 4 + 4);
  const std::vector<float> in = Signal(in_bReal ? n : 2 * n);
  std::vector<ZuFft::cpx_bin> out(n + 1);
  for (auto _ : state) {
    if (in_bReal)
      ZuFft::FftReal(in.data(), out.data(), scratch.data(), cfg);
    else
      ZuFft::FftCpx(reinterpret_cast<const ZuFft::cpx_bin*>(in.data()), out.data(), scratch.data(), cfg);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Fftw(benchmark::State& state, bool in_bReal) {
  const int n = (int)state.range(0);
  float* in = fftwf_alloc_real(2 * (size_t)n);
  fftwf_complex* out = fftwf_alloc_complex((size_t)n + 1);
  // FFTW_MEASURE overwrites the arrays while planning: fill them afterwards.
  fftwf_plan plan = in_bReal ? fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE)
                             : fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in), out, FFTW_FORWARD,
                                                 FFTW_MEASURE);
  const std::vector<float> sig = Signal(2 * (size_t)n);
  for (size_t k = 0; k < sig.size(); ++k) in[k] = sig[k];
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

void Kiss(benchmark::State& state, bool in_bReal) {
  const int n = (int)state.range(0);
  const std::vector<float> sig = Signal(2 * (size_t)n);
  std::vector<kiss_fft_cpx> out((size_t)n + 1);
  if (in_bReal) {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
      kiss_fftr(cfg, sig.data(), out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    kiss_fftr_free(cfg);
  } else {
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
      kiss_fft(cfg, reinterpret_cast<const kiss_fft_cpx*>(sig.data()), out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
  }
  state.SetItemsProcessed(state.iterations());
}

void Register() {
  for (bool real : {false, true})
    for (int n : kSizes) {
      // A real transform of 1000 samples is a complex one of 500 (4 x 125); every size here plans.
      const std::string kind = real ? "real/" : "cpx/";
      benchmark::RegisterBenchmark(("Zu/" + kind + std::to_string(n)).c_str(), Ours, real)->Arg(n);
      benchmark::RegisterBenchmark(("Fftw/" + kind + std::to_string(n)).c_str(), Fftw, real)->Arg(n);
      benchmark::RegisterBenchmark(("Kiss/" + kind + std::to_string(n)).c_str(), Kiss, real)->Arg(n);
    }
}

// The run names carry the argument ("Zu/real/1024/1024"); the case is what follows the first slash.
void PrintRatios(const std::map<std::string, double>& in_rates) {
  printf("\nthroughput of ours as a fraction of each peer's (figures: FFTW >= 0.4, KISS FFT >= 1.0):\n");
  for (const auto& ours : in_rates) {
    if (ours.first.compare(0, 3, "Zu/") != 0) continue;
    const std::string rest = ours.first.substr(3);
    auto fftw = in_rates.find("Fftw/" + rest), kiss = in_rates.find("Kiss/" + rest);
    if (fftw == in_rates.end() || kiss == in_rates.end()) continue;
    printf("  %-22s FFTW %5.2f  KISS FFT %5.2f  (%.0f ns, %.0f ns, %.0f ns)\n", rest.c_str(), ours.second / fftw->second,
           ours.second / kiss->second, 1e9 / ours.second, 1e9 / fftw->second, 1e9 / kiss->second);
  }
  auto real2048 = in_rates.find("Zu/real/2048/2048");
  if (real2048 != in_rates.end()) {
    const double periodNs = 512.0 / 48000.0 * 1e9;
    printf("\n2048-point real transform: %.0f ns, %.4f %% of the 512-frame period (budget 0.05 %%)\n",
           1e9 / real2048->second, 100.0 * 1e9 / real2048->second / periodNs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.Rates());
  benchmark::Shutdown();
  return 0;
}
