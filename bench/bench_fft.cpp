// The engine's FFT against FFTW (single precision, planned with FFTW_MEASURE) and KISS FFT, complex and
// real forward transforms of the same sizes. Prints each case's throughput as a fraction of each peer's
// (the figures to meet: at least 0.4 of FFTW's, 1.0 of KISS FFT's) and a 2048-point real transform as
// its share of a 512-frame buffer period at 48 kHz (budget 0.05 %).
//
// One benchmark a case: each iteration runs a batch of transforms of ours, of FFTW and of KISS FFT in
// turns (the order rotating), all on the same input, and times each batch. Run as three benchmarks one
// after another, a burst of load on this shared machine fell on one of them only and moved a ratio by
// a quarter; in turns it weighs on all three alike, and the medians over the iterations (each side's
// time, each peer's ratio within one iteration) leave out the batches another process preempted.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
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

// The three transforms of one case, each with its own plan and output, reading the same signal.
class Case {
 public:
  Case(int in_n, bool in_bReal) : m_n(in_n), m_bReal(in_bReal), m_signal(Signal(2 * (size_t)in_n)) {
    const ZuFft::FftInputType type = in_bReal ? ZuFft::FftInputType_Real : ZuFft::FftInputType_Cpx;
    m_plan.resize(ZuFft::GetFftConfigSize(type, (ZuUInt32)in_n) / 8 + 2);
    ZuFft::InitFftConfig(Config(), type, (ZuUInt32)in_n, ZU::ZuSIMDProcessorSupport_None);
    m_scratch.resize(ZuFft::GetFftTempSize(Config()) / 4 + 4);
    m_out.resize((size_t)in_n + 1);

    m_pFftwIn = fftwf_alloc_real(2 * (size_t)in_n);
    m_pFftwOut = fftwf_alloc_complex((size_t)in_n + 1);
    // FFTW_MEASURE overwrites the arrays while planning: fill them afterwards.
    m_fftw = in_bReal ? fftwf_plan_dft_r2c_1d(in_n, m_pFftwIn, m_pFftwOut, FFTW_MEASURE)
                      : fftwf_plan_dft_1d(in_n, reinterpret_cast<fftwf_complex*>(m_pFftwIn), m_pFftwOut, FFTW_FORWARD,
                                          FFTW_MEASURE);
    for (size_t k = 0; k < m_signal.size(); ++k) m_pFftwIn[k] = m_signal[k];

    m_kissOut.resize((size_t)in_n + 1);
    if (in_bReal)
      m_kissr = kiss_fftr_alloc(in_n, 0, nullptr, nullptr);
    else
      m_kiss = kiss_fft_alloc(in_n, 0, nullptr, nullptr);
  }
  ~Case() {
    kiss_fftr_free(m_kissr);
    kiss_fft_free(m_kiss);
    fftwf_destroy_plan(m_fftw);
    fftwf_free(m_pFftwOut);
    fftwf_free(m_pFftwIn);
  }
  Case(const Case&) = delete;
  Case& operator=(const Case&) = delete;

  void Ours() {
    if (m_bReal)
      ZuFft::FftReal(m_signal.data(), m_out.data(), m_scratch.data(), Config());
    else
      ZuFft::FftCpx(reinterpret_cast<const ZuFft::cpx_bin*>(m_signal.data()), m_out.data(), m_scratch.data(), Config());
    benchmark::DoNotOptimize(m_out.data());
    benchmark::ClobberMemory();
  }
  void Fftw() {
    fftwf_execute(m_fftw);
    benchmark::DoNotOptimize(m_pFftwOut);
    benchmark::ClobberMemory();
  }
  void Kiss() {
    if (m_bReal)
      kiss_fftr(m_kissr, m_signal.data(), m_kissOut.data());
    else
      kiss_fft(m_kiss, reinterpret_cast<const kiss_fft_cpx*>(m_signal.data()), m_kissOut.data());
    benchmark::DoNotOptimize(m_kissOut.data());
    benchmark::ClobberMemory();
  }
  // Transforms a timed batch: a few microseconds, well above the clock's resolution and cost.
  int Batch() const { return m_n >= 2048 ? 1 : 2048 / m_n; }

 private:
  ZuFft::FftConfig& Config() { return *reinterpret_cast<ZuFft::FftConfig*>(m_plan.data()); }

  int m_n;
  bool m_bReal;
  std::vector<float> m_signal;
  std::vector<double> m_plan;
  std::vector<float> m_scratch;
  std::vector<ZuFft::cpx_bin> m_out;
  float* m_pFftwIn = nullptr;
  fftwf_complex* m_pFftwOut = nullptr;
  fftwf_plan m_fftw = nullptr;
  kiss_fft_cfg m_kiss = nullptr;
  kiss_fftr_cfg m_kissr = nullptr;
  std::vector<kiss_fft_cpx> m_kissOut;
};

enum Side { Side_Ours, Side_Fftw, Side_Kiss, Side_Count };
const char* const kCounters[] = {"zu_ns", "fftw_ns", "kiss_ns", "of_fftw", "of_kiss"};

void Paired(benchmark::State& state, bool in_bReal) {
  Case c((int)state.range(0), in_bReal);
  const int batch = c.Batch();
  std::vector<double> ns[Side_Count], ofFftw, ofKiss;
  for (auto& v : ns) v.reserve((size_t)state.max_iterations);
  ofFftw.reserve((size_t)state.max_iterations);
  ofKiss.reserve((size_t)state.max_iterations);
  int first = 0;
  for (auto _ : state) {
    double t[Side_Count];
    for (int k = 0; k < Side_Count; ++k) {
      const int side = (first + k) % Side_Count;
      const double t0 = ZuBenchNowNs();
      for (int b = 0; b < batch; ++b) {
        if (side == Side_Ours)
          c.Ours();
        else if (side == Side_Fftw)
          c.Fftw();
        else
          c.Kiss();
      }
      t[side] = (ZuBenchNowNs() - t0) / batch;
    }
    for (int s = 0; s < Side_Count; ++s) ns[s].push_back(t[s]);
    // Throughput of ours over the peer's is the peer's time over ours.
    ofFftw.push_back(t[Side_Fftw] / t[Side_Ours]);
    ofKiss.push_back(t[Side_Kiss] / t[Side_Ours]);
    first = (first + 1) % Side_Count;
  }
  for (int s = 0; s < Side_Count; ++s) state.counters[kCounters[s]] = ZuBenchMedian(ns[s]);
  state.counters["of_fftw"] = ZuBenchMedian(ofFftw);
  state.counters["of_kiss"] = ZuBenchMedian(ofKiss);
  state.SetItemsProcessed(state.iterations() * batch);
}

void Register() {
  for (bool real : {false, true})
    for (int n : kSizes) {
      // A real transform of 1000 samples is a complex one of 500 (4 x 125); every size here plans.
      const std::string name = std::string("Fft/") + (real ? "real/" : "cpx/") + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), Paired, real)->Arg(n);
    }
}

// The run names carry the argument ("Fft/real/1024/1024"); the case is what follows the first slash.
void PrintRatios(const ZuCounterReporter& in_reporter) {
  printf("\nthroughput of ours as a fraction of each peer's, medians over iterations in turns (figures: FFTW >= 0.4, "
         "KISS FFT >= 1.0):\n");
  for (const auto& run : in_reporter.Counters()) {
    const std::map<std::string, double>& c = run.second;
    if (!std::all_of(std::begin(kCounters), std::end(kCounters), [&c](const char* n) { return c.count(n) > 0; }))
      continue;
    printf("  %-22s FFTW %5.2f  KISS FFT %5.2f  (%.0f ns, %.0f ns, %.0f ns)\n", run.first.substr(4).c_str(),
           c.at("of_fftw"), c.at("of_kiss"), c.at("zu_ns"), c.at("fftw_ns"), c.at("kiss_ns"));
  }
  auto real2048 = in_reporter.Counters().find("Fft/real/2048/2048");
  if (real2048 != in_reporter.Counters().end() && real2048->second.count("zu_ns")) {
    const double periodNs = 512.0 / 48000.0 * 1e9, ns = real2048->second.at("zu_ns");
    printf("\n2048-point real transform: %.0f ns, %.4f %% of the 512-frame period (budget 0.05 %%)\n", ns,
           100.0 * ns / periodNs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  ZuCounterReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
