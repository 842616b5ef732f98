// The 3D panner onto a height layout and onto stereo, beside a naive VBAP of the same virtual points:
// the same point sets, each point tested against every triangle of the map with a full matrix
// product (no centroid rejection) and normalised with a division. Budget: mono to 7.1.4 under 0.1 %
// of the 512-frame (10.67 ms) buffer period. Ours runs with divergence 1 (the full layout), so both pan
// the same points on the same map.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan3D.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "ZuBenchMemory.h"
#include "ZuBenchRatio.h"

namespace {

using namespace SpeakerPan::Spatialization;

const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k71 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1);
const ZuChannelConfig k714 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1 | 0x1000 | 0x4000 | 0x8000 | 0x20000);

CZuSpeakerPan::SpeakerInfo* g_pInfo = nullptr;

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

// The emitter circles the listener in degree steps; the transforms are made once, outside the timed
// loops of both sides.
struct EmitterCircle {
  ZuWorldTransform t[360];
  EmitterCircle() {
    for (ZuUInt32 i = 0; i < 360; ++i) {
      const ZuReal32 a = (ZuReal32)i * 0.017453294f - 3.1415926f;
      t[i].orientationFront = ZuVector{0, 0, 1};
      t[i].orientationTop = ZuVector{0, 1, 0};
      t[i].position = ZuVector64{sinf(a) * 5.f, 1.f, cosf(a) * 5.f};
    }
  }
};
const EmitterCircle kCircle;

const ZuWorldTransform& Emitter(ZuUInt32 i) { return kCircle.t[i % 360]; }

ZuChannelConfig In(const benchmark::State& s) { return s.range(0) == 1 ? kMono : k71; }

void Zu_GetSpeakerVolumes(benchmark::State& state, ZuChannelConfig in_out, ZuReal32 in_fSpread) {
  const ZuChannelConfig in = ZU::ChannelConfig::RemoveLFE(In(state));
  std::vector<ZuReal32> m(CZuSpeakerPan::MatrixSize(In(state), in_out));
  ZuUInt32 i = 0;
  for (auto _ : state) {
    // Divergence 1: the full layout only, the points the reference pans.
    CZuSpeakerPan::GetSpeakerVolumes(Emitter(i++), 1.f, in_fSpread, 0.f, m.data(), in, 0xFFFFFFFF, in_out, g_pInfo);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The same point sets, panned by testing every triangle.
void Ref_GetSpeakerVolumes(benchmark::State& state, ZuChannelConfig in_out, ZuReal32 in_fSpread) {
  Start(state);
  const ZuChannelConfig in = ZU::ChannelConfig::RemoveLFE(In(state));
  const ZuUInt32 N = in.uNumChannels;
  const ZuChannelConfig noLfe = ZU::ChannelConfig::RemoveLFE(in_out);
  const ZuUInt32 nOut = noLfe.uNumChannels, uRow = CZuSpeakerPan::RowSize(in_out);
  const bool b3D = (noLfe.uChannelMask & 0xFF9C0) != 0;
  g_pInfo->EnsurePanCacheExists(in_out);
  const ZuVBAPMap* pMap = b3D ? static_cast<const ZuVBAPMap*>(g_pInfo->GetPanCache(noLfe)) : nullptr;
  // A stereo map for the planar case: the same triangle search over its ring of two plus the ones below.
  void* pStereoMap = nullptr;
  if (!b3D) {
    const ZuReal32 angles[3] = {45 * 0.017453294f, 90 * 0.017453294f, 135 * 0.017453294f};
    CZuSpeakerPan::CreatePanCache3D(noLfe, angles, 0.9547f, pStereoMap);
    pMap = static_cast<const ZuVBAPMap*>(pStereoMap);
  }
  const CZuSpeakerPan::ArraySimdVector* pCache = in_fSpread > 0.f ? g_pInfo->GetSpreadCache(N, b3D) : nullptr;
  const ZuUInt32 m = pCache ? pCache->uNumVectors : 1;
  std::vector<ZuReal32> pts(4 * N * m), mx(CZuSpeakerPan::MatrixSize(In(state), in_out));
  ZuUInt32 i = 0;
  for (auto _ : state) {
    const ZuWorldTransform& t = Emitter(i++);
    if (pCache) {
      memcpy(pts.data(), pCache->pData, sizeof(ZuReal32) * 4 * m);
      if (N > 1) CopyRotatedCopiesOntoChannels(in, m, pts.data(), pts.data());
      TransformSampledSphereSIMD(pts.data(), N * m, t, in_fSpread, pts.data());
    } else {
      GenPointsForZeroSpread(N, t, pts.data());
    }
    memset(mx.data(), 0, sizeof(ZuReal32) * mx.size());
    for (ZuUInt32 c = 0; c < N; ++c) {
      ZuReal32* row = mx.data() + c * uRow;
      for (ZuUInt32 k = 0; k < m; ++k) {
        const ZuReal32* p = &pts[4 * (c * m + k)];
        const ZuReal32 s[3] = {p[2], -p[0], p[1]};
        // A planar layout has nothing above the horizon: its points pan by their direction in the plane.
        if (b3D && s[2] > 0.f) {
          for (ZuUInt32 h = 0; h < pMap->m_VBAPSlicesHull.Length(); ++h) {
            const ZuVBAPTriplet& tr = pMap->m_VBAPSlicesHull[h];
            ZuReal32 g[3];
            for (int col = 0; col < 3; ++col)
              g[col] = s[0] * tr.InvMat.m[0][col] + s[1] * tr.InvMat.m[1][col] + s[2] * tr.InvMat.m[2][col];
            if (g[0] < -1e-5f || g[1] < -1e-5f || g[2] < -1e-5f) continue;
            const ZuReal32 sum = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
            if (!(sum > 0.f)) continue;
            row[tr.A] += g[0] * g[0] / sum;
            row[tr.B] += g[1] * g[1] / sum;
            row[tr.C] += g[2] * g[2] / sum;
          }
        } else {
          for (ZuUInt32 h = 0; h < pMap->m_VBAPSlicesHullBelow.Length(); ++h) {
            const ZuVBAPTriplet& tr = pMap->m_VBAPSlicesHullBelow[h];
            const ZuReal32 g0 = tr.InvMat.m[0][0] * s[0] + tr.InvMat.m[0][1] * s[1];
            const ZuReal32 g1 = tr.InvMat.m[1][0] * s[0] + tr.InvMat.m[1][1] * s[1];
            if (g0 < -1e-5f || g1 < -1e-5f) continue;
            const ZuReal32 sum = g0 * g0 + g1 * g1;
            if (!(sum > 0.f)) continue;
            row[tr.A] += g0 * g0 / sum;
            row[tr.B] += g1 * g1 / sum;
          }
        }
      }
      ZuReal32 sum = 0.f;
      for (ZuUInt32 j = 0; j < nOut; ++j) sum += row[j];
      for (ZuUInt32 j = 0; j < nOut; ++j) row[j] = sum > 0.f ? sqrtf(row[j] / (sum * (ZuReal32)N)) : 0.f;
    }
    benchmark::DoNotOptimize(mx.data());
  }
  state.SetItemsProcessed(state.iterations());
  CZuSpeakerPan::DestroyPanCache3D(pStereoMap);
  Stop(state);
}

void Zu_To714(benchmark::State& s) { Zu_GetSpeakerVolumes(s, k714, 0.5f); }
void Ref_To714(benchmark::State& s) { Ref_GetSpeakerVolumes(s, k714, 0.5f); }
void Zu_MonoToStereoSpread0(benchmark::State& s) { Zu_GetSpeakerVolumes(s, kStereo, 0.f); }
void Ref_MonoToStereoSpread0(benchmark::State& s) { Ref_GetSpeakerVolumes(s, kStereo, 0.f); }

}  // namespace

BENCHMARK(Zu_To714)->Name("Zu/GetSpeakerVolumes_to_7.1.4_spread0.5")->Arg(1)->Arg(8)->Setup(Start)->Teardown(Stop);
BENCHMARK(Ref_To714)->Name("Ref/GetSpeakerVolumes_to_7.1.4_spread0.5")->Arg(1)->Arg(8);
BENCHMARK(Zu_MonoToStereoSpread0)->Name("Zu/GetSpeakerVolumes_to_stereo_spread0")->Arg(1)->Setup(Start)->Teardown(Stop);
BENCHMARK(Ref_MonoToStereoSpread0)->Name("Ref/GetSpeakerVolumes_to_stereo_spread0")->Arg(1);

namespace {
class Panning3DReporter : public ZuRatioReporter {
 public:
  void Finalize() override {
    ZuRatioReporter::Finalize();
    auto it = Rates().find("Zu/GetSpeakerVolumes_to_7.1.4_spread0.5/1");
    if (it != Rates().end() && it->second > 0) {
      const double ns = 1e9 / it->second;
      printf("\nmono to 7.1.4, spread 0.5: %.1f ns = %.4f %% of the 10.667 ms buffer period (budget 0.1 %%)\n", ns,
             ns / 10666667.0 * 100);
    }
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Panning3DReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
