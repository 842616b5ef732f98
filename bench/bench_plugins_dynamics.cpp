// The Compressor, Expander and Peak limiter on a stereo buffer of 512 frames with linked channels,
// each against LADSPA peers of the same kind loaded with dlopen: the RMS compressor sc4_1882 and
// expander se4_1883, and for the limiter fast_lookahead_limiter_1913 and tap_limiter. Printed as the
// ratio of throughputs and as each of ours' share of the 10.67 ms period (budget 0.1 %).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXParams.h"
#include "bench/ZuBenchPluginPeers.h"
#include "bench/ZuBenchRatio.h"

namespace {

using namespace ZuBenchPlugins;

const double kPeriodNs = 512.0 / 48000.0 * 1e9;
std::string Lib(const char* in_psz) { return std::string("/usr/lib/ladspa/") + in_psz; }

// Threshold -20 dB, ratio 4, attack 10 ms, release 100 ms, linked; the peers at the same settings
// (RMS detection, the narrowest knee, no makeup or attenuation).
const std::vector<std::pair<ZuPluginParamID, float>> kRmsValues = {
    {ZURMSDYNAMICSPARAMID_THRESHOLD, -20.f}, {ZURMSDYNAMICSPARAMID_RATIO, 4.f}, {ZURMSDYNAMICSPARAMID_ATTACK, 0.01f},
    {ZURMSDYNAMICSPARAMID_RELEASE, 0.1f}, {ZURMSDYNAMICSPARAMID_CHANNELLINK, 1.f}};
const std::map<unsigned long, float> kRmsPeerControls = {{0, 0.f},   {1, 10.f}, {2, 100.f}, {3, -20.f},
                                                         {4, 4.f},   {5, 1.f},  {6, 0.f}};
void ZuCompressor(benchmark::State& s) { Ours(s, 108, kRmsValues, true); }
void RefCompressor(benchmark::State& s) { Peer(s, Lib("sc4_1882.so").c_str(), "sc4", kRmsPeerControls); }
void ZuExpander(benchmark::State& s) { Ours(s, 109, kRmsValues, true); }
void RefExpander(benchmark::State& s) { Peer(s, Lib("se4_1883.so").c_str(), "se4", kRmsPeerControls); }
// Threshold -6 dB, 5 ms look-ahead, release 200 ms, linked; the peers limit at -6 dB.
void ZuLimiter(benchmark::State& s) {
  Ours(s, 110,
       {{ZUPEAKLIMITERPARAMID_THRESHOLD, -6.f}, {ZUPEAKLIMITERPARAMID_LOOKAHEAD, 0.005f},
        {ZUPEAKLIMITERPARAMID_RELEASE, 0.2f}, {ZUPEAKLIMITERPARAMID_CHANNELLINK, 1.f}},
       false);
}
void RefFastLookahead(benchmark::State& s) {
  Peer(s, Lib("fast_lookahead_limiter_1913.so").c_str(), "fastLookaheadLimiter", {{0, 0.f}, {1, -6.f}, {2, 0.2f}});
}
void RefTapLimiter(benchmark::State& s) { Peer(s, Lib("tap_limiter.so").c_str(), "tap_limiter", {{0, -6.f}, {1, 0.f}}); }

BENCHMARK(ZuCompressor)->Name("Zu/compressor_stereo_linked_512");
BENCHMARK(RefCompressor)->Name("Ref/compressor_stereo_linked_512");
BENCHMARK(ZuExpander)->Name("Zu/expander_stereo_linked_512");
BENCHMARK(RefExpander)->Name("Ref/expander_stereo_linked_512");
BENCHMARK(ZuLimiter)->Name("Zu/limiter_stereo_linked_512_vs_fast_lookahead");
BENCHMARK(RefFastLookahead)->Name("Ref/limiter_stereo_linked_512_vs_fast_lookahead");
BENCHMARK(ZuLimiter)->Name("Zu/limiter_stereo_linked_512_vs_tap_limiter");
BENCHMARK(RefTapLimiter)->Name("Ref/limiter_stereo_linked_512_vs_tap_limiter");

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }
