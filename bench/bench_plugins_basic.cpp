// The built-in Gain, Delay, Parametric EQ, Tremolo and Flanger on a stereo buffer of 512 frames,
// each against a LADSPA plug-in of the same kind loaded with dlopen (one mono instance per channel):
// amp_1181, cmt's fbdelay_1s, triple_para_1204, tap_tremolo and flanger_1191. Printed as the ratio of
// throughputs and as each of ours' share of the 10.67 ms period. Also the effects' biquads on 1 to 8
// channels against a plain scalar loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchTurns.h"
#include "bench/ZuBiquadPairRef.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"

namespace {

const ZuUInt16 kFrames = 512;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;

void Ours(benchmark::State& state, ZuUInt32 in_uPluginID, std::vector<std::pair<ZuPluginParamID, float>> in_values,
          bool in_bObjects) {
  ZuBench::RunOurEffect(state, in_uPluginID, in_values, in_bObjects, kFrames);
}

void Peer(benchmark::State& state, const std::string& in_lib, const char* in_pszLabel,
          std::map<unsigned long, float> in_controls) {
  ZuBench::RunLadspaPeer(state, in_lib, in_pszLabel, in_controls, kFrames);
}

std::string Lib(const char* in_psz) { return ZuBench::LadspaLib(in_psz); }

void ZuGain(benchmark::State& s) { Ours(s, 139, {{0, -6.0f}}, false); }
void RefGain(benchmark::State& s) { Peer(s, Lib("amp_1181.so"), "amp", {{0, -6.0f}}); }
void ZuDelay(benchmark::State& s) { Ours(s, 106, {{0, 0.25f}, {1, 40.0f}, {4, 1.0f}}, false); }
void RefDelay(benchmark::State& s) { Peer(s, Lib("cmt.so"), "fbdelay_1s", {{0, 0.25f}, {1, 0.5f}, {4, 0.4f}}); }
// Three bands: low shelf, peak, high shelf.
void ZuParametricEQ(benchmark::State& s) { Ours(s, 105, {{1, 6.0f}, {6, -6.0f}, {11, 3.0f}}, true); }
void RefParametricEQ(benchmark::State& s) {
  Peer(s, Lib("triple_para_1204.so"), "triplePara",
       {{0, 6.f}, {1, 120.f}, {2, 0.5f}, {3, -6.f}, {4, 2000.f}, {5, 1.f}, {6, 0.f}, {7, 4000.f}, {8, 1.f},
        {9, 0.f}, {10, 8000.f}, {11, 1.f}, {12, 3.f}, {13, 5000.f}, {14, 0.5f}});
}
void ZuTremolo(benchmark::State& s) { Ours(s, 131, {{1, 80.0f}, {2, 5.0f}}, false); }
void RefTremolo(benchmark::State& s) { Peer(s, Lib("tap_tremolo.so"), "tap_tremolo", {{0, 5.f}, {1, 80.f}, {2, 0.f}}); }
void ZuFlanger(benchmark::State& s) { Ours(s, 125, {{5, 0.7f}, {6, 0.7f}, {7, 0.3f}, {10, 80.0f}}, false); }
void RefFlanger(benchmark::State& s) { Peer(s, Lib("flanger_1191.so"), "flanger", {{0, 3.f}, {1, 2.5f}, {2, 1.f}, {3, 0.3f}}); }

BENCHMARK(ZuGain)->Name("Zu/gain_stereo_512");
BENCHMARK(RefGain)->Name("Ref/gain_stereo_512");
BENCHMARK(ZuDelay)->Name("Zu/delay_stereo_512");
BENCHMARK(RefDelay)->Name("Ref/delay_stereo_512");
BENCHMARK(ZuParametricEQ)->Name("Zu/parametric_eq_3bands_stereo_512");
BENCHMARK(RefParametricEQ)->Name("Ref/parametric_eq_3bands_stereo_512");
BENCHMARK(ZuTremolo)->Name("Zu/tremolo_stereo_512");
BENCHMARK(RefTremolo)->Name("Ref/tremolo_stereo_512");
BENCHMARK(ZuFlanger)->Name("Zu/flanger_stereo_512");
BENCHMARK(RefFlanger)->Name("Ref/flanger_stereo_512");

// Per channel a low-pass then a high-pass biquad, 1 to 8 planar channels of 512 frames at 48 kHz:
// two of the effects' multi-channel filters in cascade, as the multi-band EQ runs its bands, against
// the plain scalar pair of bench_voice_filter with the same coefficients. Both filter the same
// restored buffer in place, in turns within each iteration.
const float kBiquadRate = 48000.0f;
const float kLpValue = 40.0f, kHpValue = 30.0f;  // about 2.9 kHz and 220 Hz

struct BiquadTurnsResult {
  std::vector<double> ours, ref;
  ZuUInt64 uIterations = 0;
};
std::map<ZuUInt32, BiquadTurnsResult> g_biquadTurns;

void BiquadsInTurns(benchmark::State& state) {
  const ZuUInt32 uChannels = (ZuUInt32)state.range(0);
  const size_t uSamples = (size_t)uChannels * kFrames;
  std::vector<float> source(uSamples);
  ZuBench::Noise(source);
  std::vector<float> buf[2] = {source, source};

  std::vector<ZuBenchRef::BiquadPairVoice> voices(uChannels);
  for (auto& v : voices) {
    v = ZuBenchRef::BiquadPairVoice();
    ZuBenchRef::DesignPair(v, kLpValue, kHpValue, kBiquadRate);
  }
  std::vector<float*> planes(uChannels);

  ZuBench::MallocAlloc alloc;
  DSP::SIMD::BiquadFilterMultiSIMD filters[2];
  const float* designs[2] = {voices[0].lp, voices[0].hp};
  for (int f = 0; f < 2; ++f) {
    if (filters[f].Init(&alloc, uChannels, false) != ZU_Success) {
      state.SkipWithError("filter init failed");
      return;
    }
    const float* c = designs[f];
    DSP::SIMD::_SetCoefs(filters[f].m_coefs, c[0], c[1], c[2], c[3], c[4]);
  }
  DSP::SIMD::BiquadFilterMultiSIMD* cascade[2] = {&filters[0], &filters[1]};

  // Side 0 the scalar pair, side 1 ours.
  auto run = [&](int side) {
    float* p = buf[side].data();
    if (side == 1) {
      DSP::SIMD::ProcessCascade(cascade, 2, p, kFrames, kFrames);
    } else {
      for (ZuUInt32 c = 0; c < uChannels; ++c) planes[c] = p + (size_t)c * kFrames;
      ZuBenchRef::RunSteady(voices.data(), planes.data(), planes.data(), uChannels, kFrames);
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  };
  // Both sides must compute the same filter: one untimed pass from rest, compared.
  run(0);
  run(1);
  float fMaxDiff = 0.0f;
  for (size_t i = 0; i < uSamples; ++i) fMaxDiff = std::max(fMaxDiff, std::fabs(buf[0][i] - buf[1][i]));
  if (!(fMaxDiff < 1e-4f)) {
    state.SkipWithError("the two sides disagree");
    for (auto& f : filters) f.Term(&alloc);
    return;
  }
  const ZuBenchTurns::Medians m = ZuBenchTurns::InTurns(
      state, [&](int side) { ZuBench::CopySamples(buf[side].data(), source.data(), uSamples); }, run);
  for (auto& f : filters) f.Term(&alloc);

  state.counters["ours_ns"] = m.ns[1];
  state.counters["scalar_ns"] = m.ns[0];
  state.counters["x"] = m.ns[1] > 0 ? m.ns[0] / m.ns[1] : 0.0;
  // Only the runs of the final iteration count (the repetitions), not the ones that chose it.
  BiquadTurnsResult& r = g_biquadTurns[uChannels];
  if ((ZuUInt64)state.iterations() < r.uIterations) return;
  if ((ZuUInt64)state.iterations() > r.uIterations) r = BiquadTurnsResult();
  r.uIterations = (ZuUInt64)state.iterations();
  r.ours.push_back(m.ns[1]);
  r.ref.push_back(m.ns[0]);
}

BENCHMARK(BiquadsInTurns)->Name("Turns/biquads_512")->DenseRange(1, 8)->ArgName("ch");

void PrintBiquadSummary() {
  if (g_biquadTurns.empty()) return;
  printf("\n");
  for (auto& e : g_biquadTurns) {
    const double ours = ZuBenchMedian(e.second.ours), ref = ZuBenchMedian(e.second.ref);
    printf("biquads %u ch: ours %.0f ns, scalar loop %.0f ns, %.2f x (goal 2x from 4 channels)\n", (unsigned)e.first,
           ours, ref, ours > 0 ? ref / ours : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The Parametric EQ's object (its metadata array) takes the engine's memory manager.
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  const int rc = ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs);
  PrintBiquadSummary();
  return rc;
}
