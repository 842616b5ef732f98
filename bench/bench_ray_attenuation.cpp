// Ray attenuation and paths, one frame each: the volumes of 512 voices with one ray each through one
// five-curve attenuation (dry, two aux, obstruction and occlusion curves of 32 points), against the
// same evaluations searching every curve from its first segment (no cached segment); and the path
// manager's update of 255 running paths with 4 users each (a budget). Both are printed as fractions
// of the 10.67 ms period of 512 frames at 48 kHz.
#include <benchmark/benchmark.h>
#include <math.h>

#include <memory>
#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt32 kVoices = 512;
const ZuUInt32 kPoints = 32;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;

void InitMemory() {
  if (ZU::MemoryMgr::IsInitialized()) return;
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  ZU::MemoryMgr::Init(&settings);
}

class BenchCtx : public CZuBehavioralCtx {
 public:
  void RefreshParameters(ZuInitialSoundParams*) override { m_bAreParametersValid = true; }
  void RefreshNonAdditive() override {}
};

// A curve of kPoints points over [0, in_fTop] in dB, linearized as the loader does.
void VolumeCurve(CZuConversionTable& io_c, ZuReal32 in_fTop, ZuReal32 in_fdB) {
  std::vector<ZuRTPCGraphPoint> p(kPoints);
  for (ZuUInt32 i = 0; i < kPoints; ++i)
    p[i] = ZuRTPCGraphPoint{in_fTop * i / (kPoints - 1), in_fdB * sqrtf((ZuReal32)i / (kPoints - 1)),
                            ZuCurveInterpolation_Linear};
  io_c.Set(p.data(), kPoints, ZuCurveScaling_None);
  io_c.Linearize();
}

struct Scene {
  // in_bScattered: obstruction and occlusion jump between neighbouring voices, so a curve's cached
  // segment rarely holds from one voice to the next.
  explicit Scene(bool in_bScattered = false) {
    InitMemory();
    att = CZuAttenuation::Create();
    VolumeCurve(att->m_curves[0], 200.f, -60.f);
    VolumeCurve(att->m_curves[1], 200.f, -40.f);
    VolumeCurve(att->m_curves[2], 200.f, -30.f);
    VolumeCurve(att->m_curves[3], 100.f, -20.f);
    VolumeCurve(att->m_curves[4], 100.f, -24.f);
    for (ZuUInt32 i = 0; i < 5; ++i) att->m_curveToUse[i < 3 ? i : (i == 3 ? 7 : 10)] = (ZuUInt8)i;
    ctxs.reset(new BenchCtx[kVoices]);
    for (ZuUInt32 v = 0; v < kVoices; ++v) {
      BenchCtx& c = ctxs[v];
      c.m_posParams.settings.m_bEnableAttenuation = true;
      att->AddRef();
      c.m_posParams.m_pAttenuation = att;
      ZuRayVolumeData* r = c.m_arVolumeData.AddLast();
      // Neighbouring voices stand in similar places: their values are close, as their distances are.
      r->fObstruction = (ZuReal32)v * (99.f / kVoices) + 0.5f;
      r->fOcclusion = 99.5f - (ZuReal32)v * (99.f / kVoices);
      if (in_bScattered) {
        r->fObstruction = (ZuReal32)(v % 100);
        r->fOcclusion = (ZuReal32)((v * 7) % 100);
      }
    }
  }
  ~Scene() { att->Release(); }
  // A crowd spread out from 0 to 200 that drifts a little each frame.
  void Move(ZuUInt32 in_uFrame) {
    const ZuReal32 drift = (ZuReal32)(in_uFrame % 64) * 0.05f;
    for (ZuUInt32 v = 0; v < kVoices; ++v) ctxs[v].m_arVolumeData[0].fDistance = v * (196.f / kVoices) + drift;
  }
  CZuAttenuation* att;
  std::unique_ptr<BenchCtx[]> ctxs;
};

void ZuVolumeRays512(benchmark::State& state, bool in_bScattered) {
  Scene s(in_bScattered);
  ZuUInt32 frame = 0;
  for (auto _ : state) {
    s.Move(++frame);
    for (ZuUInt32 v = 0; v < kVoices; ++v) CZuListener::ComputeVolumeRays(&s.ctxs[v], s.ctxs[v].m_arVolumeData);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

ZuReal32 FromStart(const CZuConversionTable& in_c, ZuReal32 in_x) {
  ZuUInt32 idx = 0;
  ZuGSValue out;
  in_c.ConvertInternal(in_x, idx, out);
  return out.f;
}

// The same gains, every curve searched from its first segment.
void RefVolumeRays512(benchmark::State& state, bool in_bScattered) {
  Scene s(in_bScattered);
  const CZuConversionTable* c = s.att->m_curves;
  ZuUInt32 frame = 0;
  for (auto _ : state) {
    s.Move(++frame);
    for (ZuUInt32 v = 0; v < kVoices; ++v) {
      for (ZuRayVolumeData& r : s.ctxs[v].m_arVolumeData) {
        ZuReal32 dry = FromStart(c[0], r.fDistance), game = FromStart(c[1], r.fDistance),
                 user = FromStart(c[2], r.fDistance);
        if (r.fOcclusion != 0.f) {
          const ZuReal32 v = FromStart(c[4], r.fOcclusion);
          dry *= v;
          game *= v;
          user *= v;
        }
        if (r.fObstruction != 0.f) dry *= FromStart(c[3], r.fObstruction);
        r.fDryMixGain = dry * r.fPathGain;
        r.fGameDefAuxMixGain = game * r.fPathGain;
        r.fUserDefAuxMixGain = user * r.fPathGain;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuVolumeRays512Close(benchmark::State& state) { ZuVolumeRays512(state, false); }
void RefVolumeRays512Close(benchmark::State& state) { RefVolumeRays512(state, false); }
void ZuVolumeRays512Scattered(benchmark::State& state) { ZuVolumeRays512(state, true); }
void RefVolumeRays512Scattered(benchmark::State& state) { RefVolumeRays512(state, true); }

BENCHMARK(ZuVolumeRays512Close)->Name("Zu/VolumeRays512")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefVolumeRays512Close)->Name("Ref/VolumeRays512")->Unit(benchmark::kMicrosecond);
BENCHMARK(ZuVolumeRays512Scattered)->Name("Zu/VolumeRays512Scattered")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefVolumeRays512Scattered)->Name("Ref/VolumeRays512Scattered")->Unit(benchmark::kMicrosecond);

// 255 looping continuous paths of three 2 s segments, 4 users each, all running: one buffer tick.
void ZuProcessPaths255x4(benchmark::State& state) {
  InitMemory();
  CZuPathManager manager;
  manager.Init(255);
  g_pPathManager = &manager;
  static ZuPathVertex v[3] = {{{0, 0, 1}, 2000}, {{10, 0, 5}, 2000}, {{-4, 2, 9}, 0}};
  ZuPathListItem list{v, 3, 1.f, 1.f, 1.f};
  std::unique_ptr<BenchCtx[]> users(new BenchCtx[255 * 4]);
  for (ZuUInt32 i = 0; i < 255 * 4; ++i) {
    BenchCtx& u = users[i];
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZu3DAutomationParams));
    u.m_p3DAutomation = ::new (p) CZu3DAutomationParams();
  }
  for (ZuUInt32 i = 0; i < 255; ++i) {
    CZuPath* path = manager.AddPathToList();
    manager.SetPathsList(path, &list, 1, ZuPathMode_ContinuousSequence, true, nullptr);
    for (ZuUInt32 k = 0; k < 4; ++k) manager.AddPathUser(path, &users[i * 4 + k]);
    manager.Start(path, nullptr);
  }
  ZuUInt32 tick = 0;
  for (auto _ : state) {
    manager.ProcessPathsList(++tick);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  for (ZuUInt32 i = 0; i < 255 * 4; ++i) users[i].LeavePath();
  manager.Term();
  g_pPathManager = nullptr;
}

BENCHMARK(ZuProcessPaths255x4)->Name("Zu/ProcessPaths255x4")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }
