// Speaker panning: a 2D matrix (mono or stereo to stereo), the spread-0 3D stand-in and the planar
// gains, each beside a plain computation of the same gains without caches (sin, cos and a 2 x 2 solve
// per call for the planar gains; the closed-form pan law for the 2D matrices). Budgets: 150 ns per
// connection for a matrix, 80 ns for the planar gains; printed as a share of a 1024-frame buffer.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZuBenchMemory.h"
#include "ZuBenchRatio.h"

namespace {

const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);

CZuSpeakerPan::SpeakerInfo* g_pInfo = nullptr;

// Order matters: the memory manager is started before the speaker info is made, and Stop undoes
// the two in reverse.
void Start(const benchmark::State& s) {
  ZuBenchMemory::StartGlobalOnly(s);
  g_pInfo = new CZuSpeakerPan::SpeakerInfo();
  const ZuReal32 a[3] = {45, 90, 135};
  g_pInfo->SetSpeakerAngles(a, 3, 54.7f);
}
void Stop(const benchmark::State& s) {
  delete g_pInfo;
  g_pInfo = nullptr;
  ZuBenchMemory::StopMemoryMgr(s);
}

// Whole-degree steps in radians, starting at -pi: i = 0 gives -180 degrees, 180 gives 0, 359 gives
// 179, then it wraps.
ZuReal32 Angle(ZuUInt32 i) { return static_cast<ZuReal32>(i % 360) * 0.017453294f - 3.1415926f; }

void Zu_PlanarGains51(benchmark::State& state) {
  ZuReal32 g[6];
  ZuUInt32 i = 0;
  for (auto _ : state) {
    CZuSpeakerPan::ComputePlanarVBAPGains(g_pInfo, Angle(i++), k51, 0.f, g);
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations());
}

// Without a cache: the speakers' directions and the arc's inverse every call (5.0 ring, libm).
void Ref_PlanarGains51(benchmark::State& state) {
  ZuReal32 g[6];
  const double sp[5] = {-45, 0, 45, 112.5, -112.5};  // ring order: FL FC FR SR SL
  // Output index of each ring position. Index 5 is not in the table, so that gain stays at the 0
  // written for each call.
  const int ch[5] = {0, 2, 1, 4, 3};
  ZuUInt32 i = 0;
  for (auto _ : state) {
    const double az = Angle(i++);
    const double dx = sin(az), dz = cos(az);
    for (int c = 0; c < 6; ++c) g[c] = 0;
    // Tries each arc between a speaker and the one before it on the ring; (k + 4) % 5 is that
    // neighbour, so k = 0 pairs -112.5 with -45.
    for (int k = 0; k < 5; ++k) {
      const double a = sp[(k + 4) % 5] * 0.017453292519943295, b = sp[k] * 0.017453292519943295;
      const double ax = sin(a), az2 = cos(a), bx = sin(b), bz = cos(b);
      // Equals sin(a - b). Neighbours are 45, 67.5 or, across the back, 135 degrees apart, so it
      // is never zero and the division below holds.
      const double det = ax * bz - bx * az2;
      // Solves d = gA * a + gB * b. Halfway between 0 and 45 degrees both come to 0.383 / 0.707 =
      // 0.541, and normalising makes each 0.707.
      const double gA = (bz * dx - bx * dz) / det, gB = (-az2 * dx + ax * dz) / det;
      // Both gains are non-negative only when the direction lies within this arc. A direction
      // right on a speaker fits two arcs; the break keeps the first.
      if (gA >= 0 && gB >= 0) {
        const double n = sqrt(gA * gA + gB * gB);
        g[ch[(k + 4) % 5]] = static_cast<ZuReal32>(gA / n);
        g[ch[k]] = static_cast<ZuReal32>(gB / n);
        break;
      }
    }
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations());
}

void Zu_Matrix2D(benchmark::State& state) {
  // The benchmark argument is the number of input channels: 1 for mono, otherwise stereo.
  const ZuChannelConfig in = state.range(0) == 1 ? kMono : kStereo;
  alignas(16) ZuReal32 m[8];
  ZuPositioningData pos = {};
  pos.behavioral.spatMode = ZU_SpatializationMode_None;
  pos.behavioral.panType = ZU_BalanceFadeHeight;
  ZuUInt32 i = 0;
  for (auto _ : state) {
    // Sweeps the pan from -1 (i = 0) through 0 (i = 100) to 1 (i = 200) in steps of 0.01, then
    // starts over.
    pos.behavioral.panLR = static_cast<ZuReal32>(i++ % 201) * 0.01f - 1.f;
    CZuSpeakerPan::ComputePositioning(pos, in, kStereo, g_pInfo, m);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}

void Ref_Matrix2D(benchmark::State& state) {
  const bool bMono = state.range(0) == 1;
  alignas(16) ZuReal32 m[8];
  ZuUInt32 i = 0;
  for (auto _ : state) {
    // The same sweep as in Zu_Matrix2D, mapped from -1..1 to 0..1, so the centre is x = 0.5.
    const ZuReal32 x = (static_cast<ZuReal32>(i++ % 201) * 0.01f - 1.f) / 2.f + 0.5f;
    for (int c = 0; c < 8; ++c) m[c] = 0;
    if (bMono) {
      // Constant power: the squares sum to 1, and the centre gives 0.707 on both sides.
      m[0] = sqrtf(1 - x);
      m[1] = sqrtf(x);
    } else {
      // Each input feeds only its own side: 1 and 1 at the centre, 0 and 1.414 at full right. Rows
      // are four floats wide, so the second row's second gain is m[5].
      m[0] = sqrtf(2 * (1 - x));
      m[5] = sqrtf(2 * x);
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}

void Zu_Spread0(benchmark::State& state) {
  alignas(16) ZuReal32 m[8];
  ZuPositioningData pos = {};
  pos.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  ZuUInt32 i = 0;
  for (auto _ : state) {
    const ZuReal32 a = Angle(i++);
    // The source moves round a unit circle in the X-Z plane. The sinf and cosf calls are inside
    // the timed loop and count towards the result.
    pos.threeD.xform.position.X = sinf(a);
    pos.threeD.xform.position.Z = cosf(a);
    CZuSpeakerPan::ComputePositioning(pos, kMono, kStereo, g_pInfo, m);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Zu_PlanarGains51)->Name("Zu/PlanarGains_5.1")->Setup(Start)->Teardown(Stop);
BENCHMARK(Ref_PlanarGains51)->Name("Ref/PlanarGains_5.1");
// Arg adds /1 or /2 to the reported name; the budget table below looks the results up by those
// full names.
BENCHMARK(Zu_Matrix2D)->Name("Zu/Matrix2D")->Arg(1)->Arg(2)->Setup(Start)->Teardown(Stop);
BENCHMARK(Ref_Matrix2D)->Name("Ref/Matrix2D")->Arg(1)->Arg(2);
BENCHMARK(Zu_Spread0)->Name("Zu/Spread0_MonoToStereo")->Setup(Start)->Teardown(Stop);

namespace {
class PanningReporter : public ZuRatioReporter {
 public:
  void Finalize() override {
    ZuRatioReporter::Finalize();
    printf("\nbudget, ns per call (share of a 1024-frame buffer at 48 kHz):\n");
    const struct {
      const char* name;
      double budget;
    } budgets[] = {{"Zu/PlanarGains_5.1", 80},
                   {"Zu/Matrix2D/1", 150},
                   {"Zu/Matrix2D/2", 150},
                   {"Zu/Spread0_MonoToStereo", 150}};
    for (const auto& b : budgets) {
      auto it = Rates().find(b.name);
      // A benchmark left out by a filter has no rate, and a zero rate can't be divided by; both
      // are skipped.
      if (it == Rates().end() || it->second <= 0) continue;
      // Rates are calls per second: 10 million a second is 100 ns, or 0.00047 % of the buffer.
      const double ns = 1e9 / it->second;
      printf("  %-28s %7.1f ns (budget %.0f ns) = %.5f %% of 21.333 ms\n", b.name, ns, b.budget, ns / 21333333.0 * 100);
    }
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PanningReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
