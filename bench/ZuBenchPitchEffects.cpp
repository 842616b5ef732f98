// The Pitch shifter (+700 cents, 50 ms window) against swh's am_pitchshift_1433 and tap_pitch, and the
// Harmonizer (two voices at +700 and -500 cents, window 1024) against two of swh's pitch_scale_1193
// per channel, all on a stereo buffer of 512 frames at 48 kHz, the peers loaded with dlopen. Printed as
// the ratio of throughputs and as each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>

#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt16 kFrames = 512;

// Pitch shifter IDs: 6 pitch (cents). Harmonizer IDs: 6 and 13 enable, 7 and 14 pitch, 5 window.
void ZuPitchShifter(benchmark::State& s) { ZuBench::RunOurEffect(s, 136, {{6, 700.0f}}, false, kFrames); }
void RefAmPitchShift(benchmark::State& s) {
  ZuBench::RunLadspaPeer(s, ZuBench::LadspaLib("am_pitchshift_1433.so"), "amPitchshift", {{0, 1.4983071f}, {1, 4.0f}},
                         kFrames);
}
void RefTapPitch(benchmark::State& s) {
  ZuBench::RunLadspaPeer(s, ZuBench::LadspaLib("tap_pitch.so"), "tap_pitch", {{0, 7.0f}, {1, 0.0f}, {2, -90.0f}, {3, 0.0f}},
                         kFrames);
}
void ZuHarmonizer(benchmark::State& s) {
  ZuBench::RunOurEffect(s, 138, {{5, 1024.0f}, {6, 1.0f}, {7, 700.0f}, {13, 1.0f}, {14, -500.0f}}, false, kFrames);
}
void RefPitchScale(benchmark::State& s) {
  ZuBench::RunLadspaPeer(s, ZuBench::LadspaLib("pitch_scale_1193.so"), "pitchScale", {{0, 1.4983071f}}, kFrames, 2);
}

BENCHMARK(ZuPitchShifter)->Name("Zu/pitch_shifter_am_stereo_512");
BENCHMARK(RefAmPitchShift)->Name("Ref/pitch_shifter_am_stereo_512");
BENCHMARK(ZuPitchShifter)->Name("Zu/pitch_shifter_tap_stereo_512");
BENCHMARK(RefTapPitch)->Name("Ref/pitch_shifter_tap_stereo_512");
BENCHMARK(ZuHarmonizer)->Name("Zu/harmonizer_2voices_n1024_stereo_512");
BENCHMARK(RefPitchScale)->Name("Ref/harmonizer_2voices_n1024_stereo_512");

}  // namespace

