// The built-in Gain, Delay, Parametric EQ, Tremolo and Flanger on a stereo buffer of 512 frames,
// each against a LADSPA plug-in of the same kind loaded with dlopen (one mono instance per channel):
// amp_1181, cmt's fbdelay_1s, triple_para_1204, tap_tremolo and flanger_1191. Printed as the ratio of
// throughputs and as each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"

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

}  // namespace

int main(int argc, char** argv) {
  // The Parametric EQ's object (its metadata array) takes the engine's memory manager.
  if (!ZU::MemoryMgr::IsInitialized()) {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    ZU::MemoryMgr::Init(&settings);
  }
  return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs);
}
