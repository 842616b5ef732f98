// Emitter-listener rays: one ray's distance and angles against the same computed with libm's acos
// and a double-precision length; a frame's rays for 512 voices' behaviour contexts on their own
// emitters with one and with two listeners (a budget, printed as a share of a 1024-frame buffer); and
// the renderer's positioning share of a frame for 512 voices, rays and every connection's matrix
// recomputed, against a plain loop computing the same gains.
#include <benchmark/benchmark.h>
#include <math.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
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
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(0x4u);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(0x3u);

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

// An emitter's rays to one listener, as the engine measures them: all of them in one call.
void ZuRayDistanceAndAngles(benchmark::State& state) {
  InitMemory();
  CZuListener listener;
  std::vector<ZuRayVolumeData> rays = Rays();
  for (auto _ : state) {
    listener.ComputeRaysDistanceAndAngles(nullptr, rays.data(), kRays);
    benchmark::DoNotOptimize(rays.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRays);
  CZuListener::Term();
}

// The same rays one call each, as a single-position emitter has them (no reference: for comparison).
void ZuOneRayDistanceAndAngles(benchmark::State& state) {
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
BENCHMARK(ZuOneRayDistanceAndAngles)->Name("Zu/OneRayDistanceAndAngles");

// A behaviour context outside the hierarchy, as the voices' contexts are to the ray computation:
// its parameters are set, not refreshed.
class BenchCtx : public CZuBehavioralCtx {
 public:
  BenchCtx(CZuRegisteredObj* in_pObj) : CZuBehavioralCtx(in_pObj, nullptr, false) {}
  void RefreshParameters(ZuInitialSoundParams*) override { m_bAreParametersValid = true; }
  void RefreshNonAdditive() override {}
};

const ZuUInt32 kInstances = 512;
const ZuGameObjectID kFirstListener = 1000;

// 512 voices' contexts, each on its own emitter heard by the default listeners, with one direct
// connection into a stereo bus; even voices are spatialised and listener-relative, odd ones 2D.
struct Scene {
  explicit Scene(ZuUInt32 in_uListeners) {
    InitMemory();
    registry.Init();
    g_pRegistryMgr = &registry;
    for (ZuUInt32 l = 0; l < in_uListeners; ++l) {
      registry.RegisterObject(kFirstListener + l);
      registry.EnsureListenerExists(kFirstListener + l);
      listeners.Set(kFirstListener + l);
    }
    registry.UpdateDefaultListeners(listeners, ZuListenerOp_Set);
    ZuReal32 angles[3], h;
    CZuSpeakerPan::GetDefaultSpeakerAngles(kStereo, angles, h);
    speakers.SetSpeakerAngles(angles, 3, h);
    bus.m_cfg = kStereo;
    bus.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
    owners.reset(new CZuVPL3dMixable[kInstances]);
    for (ZuUInt32 i = 0; i < kInstances; ++i) {
      const ZuGameObjectID id = i + 1;
      registry.RegisterObject(id);
      ZuChannelEmitter p{};
      p.position.orientationFront = ZuVector{0.f, 0.f, 1.f};
      p.position.orientationTop = ZuVector{0.f, 1.f, 0.f};
      p.position.position = ZuVector64{(double)i - 256.0, 0.25 * (i % 7), 5.0 + (i % 11)};
      p.uInputChannels = 1;
      registry.SetPosition(id, &p, 1, ZU::SoundEngine::MultiPositionType_SingleSource, ZuSetPositionFlags_Default);
      CZuRegisteredObj* pObj = registry.GetObjAndAddref(id);
      contexts.emplace_back(new BenchCtx(pObj));
      pObj->Release();  // the context holds its own reference
      BenchCtx& ctx = *contexts.back();
      const bool b3D = i % 2 == 0;
      ctx.m_BasePosParams.bHasListenerRelativeRouting = b3D;
      ctx.m_posParams.settings.m_eSpatializationMode = b3D ? 1u : 0u;
      ctx.m_BasePosParams.m_fPAN_X_2D = (ZuReal32)((int)(i % 201) - 100);
      ctx.m_BasePosParams.ePannerType = ZU_BalanceFadeHeight;
      ZuMixConnection* pConn = CZuMixConnections::Create(&owners[i], &bus, nullptr, ConnectionType_Direct, false);
      pConn->m_ListenerID = kFirstListener;
      ZuConnectedObject& obj = pConn->m_objects[0];
      obj.m_desiredInputCfg = kMono;
      obj.mxDirect.Allocate(1, 2);
      connections.push_back(pConn);
    }
    registry.UpdateGameObjectPositions();
  }
  ~Scene() {
    for (ZuUInt32 i = 0; i < kInstances; ++i) {
      owners[i].m_connections.Remove(connections[i]);
      CZuMixConnections::Destroy(connections[i]);
    }
    for (std::unique_ptr<BenchCtx>& p : contexts) p->Term();
    contexts.clear();
    owners.reset();
    listeners.Term();
    registry.Term();
    CZuListener::Term();
    g_pRegistryMgr = nullptr;
  }

  // One frame: every context's rays, then every connection's next matrix, recomputed (not reused).
  void Frame() {
    for (std::unique_ptr<BenchCtx>& p : contexts) benchmark::DoNotOptimize(p->ComputeEmitterListenerPairs());
    const CZuListener* pListener = CZuListener::GetListenerData(kFirstListener);
    ZuMixInstance inst;
    inst.eMultiPositionType = ZU::SoundEngine::MultiPositionType_SingleSource;
    inst.pSpeakers = &speakers;
    for (ZuUInt32 i = 0; i < kInstances; ++i) {
      BenchCtx& ctx = *contexts[i];
      ZuMixConnection& conn = *connections[i];
      ZuConnectedObject& obj = conn.m_objects[0];
      ZuBehavioralPositioningData& b = obj.metadata.positioning.behavioral;
      b.panLR = ctx.m_BasePosParams.m_fPAN_X_2D * 0.01f;
      b.panType = ZU_BalanceFadeHeight;
      b.panSpatMix = 1.f;
      if (!ctx.HasListenerRelativeRouting()) {
        ZuListenerMix::ComputeSpeakerMatrix(true, kMono, conn, obj, &speakers);
        continue;
      }
      ZuRayVolumeData* apRays[4];
      ZuReal32 aWeights[4];
      const ZuUInt32 n = ZuListenerMix::GatherRays(ctx.m_arVolumeData, conn.m_ListenerID, conn.m_eType, apRays, aWeights);
      Zu3dData data[4];
      ZuListenerMix::Apply3dTransforms(obj.metadata.positioning.threeD, n, apRays, ZU_SpatializationMode_None,
                                       ZU_SpatializationMode_PositionOnly, *pListener, nullptr, nullptr, data);
      b.spatMode = ZU_SpatializationMode_PositionOnly;
      ZuListenerMix::ComputeSpeakerMatrixWithRays(*pListener, n, apRays, aWeights, data, true, kMono, conn, obj, inst);
    }
    // The frame ends: its temporary memory goes back.
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  }

  CZuRegistryMgr registry;
  ZuListenerSet listeners;
  CZuSpeakerPan::SpeakerInfo speakers;
  ZuVPL bus;
  std::unique_ptr<CZuVPL3dMixable[]> owners;
  std::vector<std::unique_ptr<BenchCtx>> contexts;
  std::vector<ZuMixConnection*> connections;
};

// Elapsed time over iterations x the 21.3 ms of a 1024-frame buffer at 48 kHz.
void ShareOfBuffer(benchmark::State& state) {
  state.counters["share_of_1024_frames"] = benchmark::Counter(
      (double)state.iterations() * 1024.0 / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A frame's rays for the 512 contexts (the emitters do not move: the object's rays are built once
// and copied into each context every frame). A budget, no reference.
void ZuEmitterListenerPairs512(benchmark::State& state) {
  Scene scene((ZuUInt32)state.range(0));
  for (auto _ : state)
    for (std::unique_ptr<BenchCtx>& p : scene.contexts) benchmark::DoNotOptimize(p->ComputeEmitterListenerPairs());
  state.SetItemsProcessed(state.iterations());
  ShareOfBuffer(state);
}
BENCHMARK(ZuEmitterListenerPairs512)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The renderer's positioning share of a frame for 512 voices, matrices recomputed every frame.
void ZuFrameRaysAndMatrices512(benchmark::State& state) {
  Scene scene(1);
  for (auto _ : state) scene.Frame();
  state.SetItemsProcessed(state.iterations());
  ShareOfBuffer(state);
}
BENCHMARK(ZuFrameRaysAndMatrices512)->Name("Zu/FrameRaysAndMatrices512")->Unit(benchmark::kMicrosecond);

// The same outputs by a plain loop: libm angles and distance per voice, the stereo pair's 2 x 2
// solve per 3D voice, the pan law's square roots per 2D voice; no caches, no engine records.
void RefFrameRaysAndMatrices512(benchmark::State& state) {
  struct Voice {
    double x, y, z;
    float pan;
    bool b3D;
    float angles[2], distance, mx[4];
  };
  std::vector<Voice> voices(kInstances);
  for (ZuUInt32 i = 0; i < kInstances; ++i)
    voices[i] = Voice{(double)i - 256.0, 0.25 * (i % 7), 5.0 + (i % 11), (float)((int)(i % 201) - 100) * 0.01f,
                      i % 2 == 0, {0, 0}, 0, {0, 0, 0, 0}};
  const double kFront = 30.0 * 0.017453292519943295;
  for (auto _ : state) {
    for (Voice& v : voices) {
      const double len = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      v.angles[0] = acosf(fmaxf(-1.f, fminf(1.f, (float)(v.z / len))));
      v.angles[1] = acosf(fmaxf(-1.f, fminf(1.f, (float)(-v.z / len))));
      v.distance = (float)len;
    }
    for (Voice& v : voices) {
      if (!v.b3D) {
        const float x = v.pan * 0.5f + 0.5f;
        v.mx[0] = sqrtf(1.f - x);
        v.mx[1] = sqrtf(x);
        continue;
      }
      const double az = atan2(v.x, v.z);
      const double dx = sin(az), dz = cos(az);
      const double ax = -sin(kFront), az2 = cos(kFront), bx = sin(kFront), bz = cos(kFront);
      const double det = ax * bz - bx * az2;
      double gL = (bz * dx - bx * dz) / det, gR = (-az2 * dx + ax * dz) / det;
      gL = gL < 0 ? 0 : gL;
      gR = gR < 0 ? 0 : gR;
      const double norm = 1.0 / sqrt(gL * gL + gR * gR + 1e-20);
      v.mx[0] = (float)(gL * norm);
      v.mx[1] = (float)(gR * norm);
    }
    benchmark::DoNotOptimize(voices.data());
  }
  state.SetItemsProcessed(state.iterations());
  ShareOfBuffer(state);
}
BENCHMARK(RefFrameRaysAndMatrices512)->Name("Ref/FrameRaysAndMatrices512")->Unit(benchmark::kMicrosecond);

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
