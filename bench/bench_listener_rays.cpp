// Emitter-listener rays: one ray's distance and angles against the same computed with libm's acos
// and a double-precision length; and a frame's rays for 512 instances on their own emitters with one
// and with two listeners (no reference: a budget, printed as a share of a 1024-frame buffer).
#include <benchmark/benchmark.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuInstanceRays.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "bench/ZuBenchRatio.h"

namespace {

const ZuUInt32 kRays = 256;

void InitMemory() {
  if (ZU::MemoryMgr::IsInitialized()) return;
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  ZU::MemoryMgr::Init(&settings);
}

std::vector<ZuRayVolumeData> Rays() {
  std::vector<ZuRayVolumeData> rays(kRays);
  for (ZuUInt32 i = 0; i < kRays; ++i) {
    const double a = i * 0.0245;
    rays[i].emitter.position = ZuVector64{10 * sin(a), 0.5 * cos(3 * a), 10 * cos(a)};
    rays[i].emitter.orientationFront = ZuVector{0.f, 0.f, -1.f};
    rays[i].emitter.orientationTop = ZuVector{0.f, 1.f, 0.f};
  }
  return rays;
}

void ZuRayDistanceAndAngles(benchmark::State& state) {
  InitMemory();
  CZuListener listener;
  std::vector<ZuRayVolumeData> rays = Rays();
  for (auto _ : state) {
    for (ZuRayVolumeData& r : rays) benchmark::DoNotOptimize(listener.ComputeRayDistanceAndAngles(nullptr, r));
  }
  state.SetItemsProcessed(state.iterations() * kRays);
  CZuListener::Term();
}

void RefRayDistanceAndAngles(benchmark::State& state) {
  const ZuVector front{0.f, 0.f, 1.f};
  const ZuVector64 pos{0, 0, 0};
  const ZuReal32 scaling = 1.f;
  std::vector<ZuRayVolumeData> rays = Rays();
  for (auto _ : state) {
    for (ZuRayVolumeData& r : rays) {
      const double dx = r.emitter.position.X - pos.X, dy = r.emitter.position.Y - pos.Y,
                   dz = r.emitter.position.Z - pos.Z;
      const double len = sqrt(dx * dx + dy * dy + dz * dz);
      if (len > 0) {
        const ZuVector& ef = r.emitter.orientationFront;
        r.fListenerAngle = acosf(fmaxf(-1.f, fminf(1.f, (ZuReal32)((front.X * dx + front.Y * dy + front.Z * dz) / len))));
        r.fEmitterAngle = acosf(fmaxf(-1.f, fminf(1.f, (ZuReal32)(-(ef.X * dx + ef.Y * dy + ef.Z * dz) / len))));
      }
      r.fScalingFactor = scaling;
      r.fDistance = (ZuReal32)len / scaling;
      benchmark::DoNotOptimize(r.fDistance);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}

BENCHMARK(ZuRayDistanceAndAngles)->Name("Zu/RayDistanceAndAngles");
BENCHMARK(RefRayDistanceAndAngles)->Name("Ref/RayDistanceAndAngles");

// 512 instances, each on its own emitter heard by the listeners, their rays built once (the
// emitters do not move) and copied into each instance every frame.
void ZuEmitterListenerPairs512(benchmark::State& state) {
  InitMemory();
  const ZuUInt32 kInstances = 512;
  const ZuUInt32 uListeners = (ZuUInt32)state.range(0);
  CZuRegistryMgr registry;
  registry.Init();
  g_pRegistryMgr = &registry;
  ZuListenerSet listeners;
  for (ZuUInt32 l = 0; l < uListeners; ++l) {
    registry.RegisterObject(1000 + l);
    registry.EnsureListenerExists(1000 + l);
    listeners.Set(1000 + l);
  }
  registry.UpdateDefaultListeners(listeners, ZuListenerOp_Set);
  std::vector<CZuInstanceRays> instances(kInstances);
  std::vector<CZuRegisteredObj*> objs;
  for (ZuUInt32 i = 0; i < kInstances; ++i) {
    registry.RegisterObject(i + 1);
    ZuChannelEmitter p{};
    p.position.orientationFront = ZuVector{0.f, 0.f, 1.f};
    p.position.orientationTop = ZuVector{0.f, 1.f, 0.f};
    p.position.position = ZuVector64{(double)i, 0, 5};
    p.uInputChannels = 3;
    registry.SetPosition(i + 1, &p, 1, ZU::SoundEngine::MultiPositionType_SingleSource, ZuSetPositionFlags_Default);
    objs.push_back(registry.GetObjAndAddref(i + 1));
  }
  registry.UpdateGameObjectPositions();
  CZuInstanceRays::Settings s{};
  for (auto _ : state) {
    for (ZuUInt32 i = 0; i < kInstances; ++i) {
      ZuReal32 d;
      benchmark::DoNotOptimize(instances[i].ComputeEmitterListenerPairs(objs[i], s, nullptr, d));
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Elapsed time over iterations x the 21.3 ms of a 1024-frame buffer at 48 kHz.
  state.counters["share_of_1024_frames"] = benchmark::Counter(
      (double)state.iterations() * 1024.0 / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (CZuInstanceRays& r : instances) r.Term();
  for (CZuRegisteredObj* p : objs) p->Release();
  listeners.Term();
  registry.Term();
  CZuListener::Term();
  g_pRegistryMgr = nullptr;
}
BENCHMARK(ZuEmitterListenerPairs512)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One connection's matrix from one ray, a spatialised source onto stereo (the gathering, the
// transform, the stand-in 3D pan in temporary memory and the weighting), per connection.
void ZuMatrixWithOneRay(benchmark::State& state) {
  InitMemory();
  const ZuChannelConfig in = ZU::ChannelConfig::Standard(state.range(0) == 1 ? 0x4u : 0x3u);
  const ZuChannelConfig out = ZU::ChannelConfig::Standard(0x3);
  CZuSpeakerPan::SpeakerInfo info;
  ZuReal32 angles[3], h;
  CZuSpeakerPan::GetDefaultSpeakerAngles(out, angles, h);
  info.SetSpeakerAngles(angles, 3, h);
  CZuVPL3dMixable owner;
  ZuVPL bus;
  bus.m_cfg = out;
  bus.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
  ZuMixConnection* pConn = CZuMixConnections::Create(&owner, &bus, nullptr, ConnectionType_Direct, false);
  ZuConnectedObject& obj = pConn->m_objects[0];
  obj.mxDirect.Allocate(in.uNumChannels, out.uNumChannels);
  obj.metadata.positioning.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  obj.metadata.positioning.behavioral.panSpatMix = 1.f;
  CZuListener listener;
  ZuVolumeDataArray rays;
  ZuRayVolumeData* pRay = rays.AddLast();
  pRay->emitter.orientationFront = ZuVector{0.f, 0.f, 1.f};
  pRay->emitter.orientationTop = ZuVector{0.f, 1.f, 0.f};
  pRay->emitter.position = ZuVector64{1, 0, 2};
  ZuMixInstance inst;
  inst.eMultiPositionType = ZU::SoundEngine::MultiPositionType_MultiDirections;
  inst.pSpeakers = &info;
  ZuUInt32 uCalls = 0;
  for (auto _ : state) {
    ZuRayVolumeData* p[1];
    ZuReal32 w[1];
    const ZuUInt32 n = ZuListenerMix::GatherRays(rays, 0, ConnectionType_Direct, p, w);
    Zu3dData d[1];
    ZuListenerMix::Apply3dTransforms(obj.metadata.positioning.threeD, n, p, ZU_SpatializationMode_None,
                                     ZU_SpatializationMode_PositionOnly, listener, nullptr, nullptr, d);
    benchmark::DoNotOptimize(
        ZuListenerMix::ComputeSpeakerMatrixWithRays(listener, n, p, w, d, true, in, *pConn, obj, inst));
    // A frame's worth of connections, then the temporary memory goes back as at a frame's end.
    if (++uCalls % 512 == 0) {
      ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
      ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    }
  }
  state.SetItemsProcessed(state.iterations());
  rays.Term();
  owner.m_connections.Remove(pConn);
  CZuMixConnections::Destroy(pConn);
  CZuListener::Term();
}
BENCHMARK(ZuMatrixWithOneRay)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithRatios(argc, argv); }
