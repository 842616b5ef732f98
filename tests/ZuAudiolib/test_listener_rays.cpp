// Emitter-listener geometry, the volume rays an emitter builds for its listeners, an instance's rays
// and the connected listeners' sends.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAuxSends.h"
#include "SoundEngine/ZuAudiolib/Common/ZuInstanceRays.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZuRegistryTestFixture.h"

namespace {

const ZuReal32 kPi = 3.14159265f;
ZuReal32 kZuNaN() { return nanf(""); }

ZuChannelEmitter At(double in_x, double in_y, double in_z, ZuChannelMask in_mask = 0x3) {
  ZuChannelEmitter p;
  p.position.orientationFront = ZuVector{0.f, 0.f, 1.f};
  p.position.orientationTop = ZuVector{0.f, 1.f, 0.f};
  p.position.position = ZuVector64{in_x, in_y, in_z};
  p.uInputChannels = in_mask;
  return p;
}

class ListenerRays : public RegistryFixture {
 protected:
  // A registered object with an emitter at the given positions.
  CZuRegisteredObj* Emitter(ZuGameObjectID in_id, std::initializer_list<ZuChannelEmitter> in_pos) {
    CZuRegisteredObj* pObj = Register(in_id);
    std::vector<ZuChannelEmitter> v(in_pos);
    EXPECT_EQ(ZU_Success, m_registry.SetPosition(in_id, v.data(), (ZuUInt16)v.size(),
                                                 ZU::SoundEngine::MultiPositionType_MultiSources,
                                                 ZuSetPositionFlags_Default));
    return pObj;
  }
  CZuListener* Listener(ZuGameObjectID in_id) {
    CZuRegisteredObj* pObj = Register(in_id);
    return pObj->CreateComponent<CZuListener>();
  }
  ZuRayVolumeData Ray(ZuChannelEmitter in_at, ZuGameObjectID in_listener) {
    ZuRayVolumeData r;
    r.emitter = in_at.position;
    r.m_uListenerID = in_listener;
    return r;
  }
};

TEST_F(ListenerRays, GeometryOfOneRay) {
  CZuListener* pL = Listener(1);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  const CZuEmitter* pEm = pE->GetComponent<CZuEmitter>();
  struct Case {
    const char* what;
    double x, y, z;
    ZuReal32 distance, listenerAngle, azimuth, elevation;
  } cases[] = {
      {"(3, 0, 4)", 3, 0, 4, 5.f, acosf(0.8f), atan2f(3.f, 4.f), 0.f},
      {"at the listener", 0, 0, 0, 0.f, 0.f, 0.f, 0.f},
      {"straight above", 0, 2, 0, 2.f, kPi / 2, 0.f, kPi / 2},
      {"behind, slightly right", 0.1, 0, -5, 5.001f, kPi, kPi - 0.02f, 0.f},
      {"below left", -1, -1, 0, sqrtf(2.f), kPi / 2, -kPi / 2, -kPi / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuRayVolumeData ray = Ray(At(c.x, c.y, c.z), 1);
    EXPECT_NEAR(c.distance, pL->ComputeRayDistanceAndAngles(pEm, ray), 1e-3f);
    EXPECT_NEAR(c.listenerAngle, ray.fListenerAngle, 0.04f);
    ZuReal32 az, el;
    pL->ComputeSphericalCoordinates(ray, az, el);
    EXPECT_NEAR(c.azimuth, az, 0.01f);
    EXPECT_NEAR(c.elevation, el, 0.04f);
    if (c.distance == 0.f) {
      EXPECT_EQ(0.f, ray.fListenerAngle);
      EXPECT_EQ(0.f, ray.fEmitterAngle);
      EXPECT_EQ(0.f, az);
      EXPECT_EQ(0.f, el);
    }
  }
  // Straight ahead reads the fast arccosine's own 0.0328511; an emitter facing away from the
  // listener has emitter angle pi.
  ZuRayVolumeData ahead = Ray(At(0, 0, 3), 1);
  pL->ComputeRayDistanceAndAngles(pEm, ahead);
  EXPECT_NEAR(0.0328511f, ahead.fListenerAngle, 1e-5f);
  EXPECT_NEAR(kPi, ahead.fEmitterAngle, 0.04f);
}

TEST_F(ListenerRays, DistancesTooLargeForAFloatGiveNoNaN) {
  CZuListener* pL = Listener(1);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  ZuRayVolumeData ray = Ray(At(1e300, -1e300, 1e300), 1);
  const ZuReal32 d = pL->ComputeRayDistanceAndAngles(pE->GetComponent<CZuEmitter>(), ray);
  EXPECT_TRUE(isinf(d));
  EXPECT_EQ(0.f, ray.fListenerAngle);
  EXPECT_EQ(0.f, ray.fEmitterAngle);
  ZuReal32 az = 1, el = 1;
  pL->ComputeSphericalCoordinates(ray, az, el);
  EXPECT_EQ(0.f, az);
  EXPECT_EQ(0.f, el);
}

TEST_F(ListenerRays, ScalingOfSameAndDifferentObjectsKeepsTheElevation) {
  CZuListener* pL = Listener(1);
  pL->SetScalingFactor(2.f);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  CZuEmitter* pEm = pE->GetComponent<CZuEmitter>();
  pEm->m_fScalingFactor = 5.f;
  // 30 degrees up at distance 10.
  ZuRayVolumeData ray = Ray(At(0, 5, 8.660254), 1);
  EXPECT_NEAR(1.f, pL->ComputeRayDistanceAndAngles(pEm, ray), 1e-4f);
  EXPECT_EQ(10.f, ray.fScalingFactor);
  ZuReal32 az, el;
  pL->ComputeSphericalCoordinates(ray, az, el);
  EXPECT_NEAR(kPi / 6, el, 0.035f);  // within the fast arcsine's error

  // The listener's own emitter is not scaled a second time.
  CZuEmitter* pOwn = m_registry.GetObj(1)->GetComponent<CZuEmitter>();
  ASSERT_NE(nullptr, pOwn);
  pOwn->m_fScalingFactor = 5.f;
  EXPECT_NEAR(5.f, pL->ComputeRayDistanceAndAngles(pOwn, ray), 1e-4f);
  EXPECT_EQ(2.f, ray.fScalingFactor);
}

// Factors set through the registry on two objects that are each emitter and listener: a ray between
// them is divided by both factors, a ray on an object's own listener by the listener's alone.
TEST_F(ListenerRays, ScalingFactorsOfObjectsThatAreEmitterAndListener) {
  CZuRegisteredObj* pA = Emitter(1, {At(0, 0, 0)});
  CZuRegisteredObj* pB = Emitter(2, {At(3, 0, 4)});
  CZuListener* pLA = pA->CreateComponent<CZuListener>();
  CZuListener* pLB = pB->CreateComponent<CZuListener>();
  ASSERT_NE(nullptr, pLA);
  ASSERT_NE(nullptr, pLB);
  ASSERT_EQ(ZU_Success, pLA->SetPosition(At(0, 0, 0).position));
  ASSERT_EQ(ZU_Success, pLB->SetPosition(At(3, 0, 4).position));
  ASSERT_EQ(ZU_Success, m_registry.SetGameObjectScalingFactor(1, 2.f));
  ASSERT_EQ(ZU_Success, m_registry.SetGameObjectScalingFactor(2, 5.f));
  const CZuEmitter* pEA = pA->GetComponent<CZuEmitter>();
  const CZuEmitter* pEB = pB->GetComponent<CZuEmitter>();
  const struct {
    const char* what;
    const CZuListener* listener;
    const CZuEmitter* emitter;
    ZuChannelEmitter at;
    ZuReal32 distance, scaling;
  } cases[] = {
      // |(3, 0, 4)| = 5 between the two; 5 / (2 x 5).
      {"B heard by A", pLA, pEB, At(3, 0, 4), 0.5f, 10.f},
      {"A heard by B", pLB, pEA, At(0, 0, 0), 0.5f, 10.f},
      // |(6, 0, 8)| = 10 from A; 10 / 2.
      {"A heard by itself", pLA, pEA, At(6, 0, 8), 5.f, 2.f},
      // |(9, 0, 16) - (3, 0, 4)| = |(6, 0, 12)| = 13.416408; / 5.
      {"B heard by itself", pLB, pEB, At(9, 0, 16), 2.6832816f, 5.f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZuRayVolumeData ray = Ray(c.at, c.listener == pLA ? 1 : 2);
    EXPECT_NEAR(c.distance, c.listener->ComputeRayDistanceAndAngles(c.emitter, ray), 1e-5f);
    EXPECT_EQ(c.scaling, ray.fScalingFactor);
  }
}

TEST_F(ListenerRays, AProbeMovesTheDistanceButNotTheAngles) {
  CZuListener* pL = Listener(1);
  CZuRegisteredObj* pProbe = Emitter(3, {At(0, 0, 10)});
  ASSERT_EQ(ZU_Success, pL->SetDistanceProbe(pProbe));
  EXPECT_EQ(10.f, pL->GetDistanceProbeDistance());
  EXPECT_EQ(10.0, pL->GetDistanceProbe().Z);
  CZuRegisteredObj* pE = Emitter(2, {At(3, 0, 14)});
  ZuRayVolumeData ray = Ray(At(3, 0, 14), 1);
  EXPECT_NEAR(5.f, pL->ComputeRayDistanceAndAngles(pE->GetComponent<CZuEmitter>(), ray), 1e-4f);
  ZuReal32 az, el;
  pL->ComputeSphericalCoordinates(ray, az, el);
  EXPECT_NEAR(atan2f(3.f, 14.f), az, 0.01f);
  pL->ResetDistanceProbe();
  EXPECT_EQ(0.f, pL->GetDistanceProbeDistance());
}

// Many rays of one emitter are measured four at a time: every count (tails of 1 to 3 rays, starts
// off a multiple of 4) gives, bit for bit, the plain one-ray arithmetic in floats; rays at the
// listener and too far for a float keep angles 0.
TEST_F(ListenerRays, RaysFourAtATimeMatchTheOneRayArithmetic) {
  CZuListener* pL = Listener(1);
  ZuWorldTransform t{};
  t.orientationFront = ZuVector{0.6f, 0.f, 0.8f};
  t.orientationTop = ZuVector{0.f, 1.f, 0.f};
  t.position = ZuVector64{1.5, -0.25, 2.0};
  ASSERT_EQ(ZU_Success, pL->SetPosition(t));
  pL->SetScalingFactor(2.f);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  const CZuEmitter* pEm = pE->GetComponent<CZuEmitter>();
  struct Pos {
    double x, y, z;
    ZuReal32 fx, fy, fz;
  } const pos[] = {
      {4.5, -0.25, 6.0, 0.f, 0.f, -1.f},     // (3, 0, 4) away, facing the listener
      {1.5, -0.25, 2.0, 0.f, 0.f, 1.f},      // at the listener
      {1e300, -1e300, 1e300, 1.f, 0.f, 0.f},  // beyond a float
      {1.5, 1.75, 2.0, 0.f, -1.f, 0.f},      // straight above
      {1.6, -0.25, -3.0, 0.f, 0.f, 1.f},     // behind
      {0.5, -1.25, 2.0, 0.70710677f, 0.f, 0.70710677f},
      {1.501, -0.248, 1.996, 0.f, 1.f, 0.f},  // a few millimetres
      {1e6, 3.0, -2e6, -0.6f, 0.f, 0.8f},
      {-7.0, 0.5, 2.0, 1.f, 0.f, 0.f},
      {1.5, -0.25, 12.0, 0.f, 0.f, -1.f},
      {2.5, -0.25, 2.0, 0.f, 0.f, 1.f},
      {1e38, -0.25, 1e38, 0.f, 0.f, 1.f},  // finite, but its reciprocal is not a normal float
  };
  const ZuUInt32 kPos = sizeof(pos) / sizeof(pos[0]);
  std::vector<ZuRayVolumeData> rays(kPos + 3);
  for (ZuUInt32 start = 0; start < 4; ++start) {
    for (ZuUInt32 n = 0; start + n <= kPos; ++n) {
      SCOPED_TRACE(testing::Message() << "start " << start << " count " << n);
      for (ZuUInt32 i = 0; i < rays.size(); ++i) {
        rays[i] = ZuRayVolumeData();
        rays[i].fDistance = rays[i].fListenerAngle = rays[i].fEmitterAngle = -7.f;  // untouched outside
        if (i < kPos) {
          rays[i].emitter.position = ZuVector64{pos[i].x, pos[i].y, pos[i].z};
          rays[i].emitter.orientationFront = ZuVector{pos[i].fx, pos[i].fy, pos[i].fz};
        }
      }
      pL->ComputeRaysDistanceAndAngles(pEm, rays.data() + start, n);
      for (ZuUInt32 i = 0; i < rays.size(); ++i) {
        const ZuRayVolumeData& r = rays[i];
        if (i < start || i >= start + n) {
          EXPECT_EQ(-7.f, r.fDistance) << i;
          EXPECT_EQ(-7.f, r.fListenerAngle) << i;
          continue;
        }
        const ZuReal32 d[3] = {(ZuReal32)(pos[i].x - t.position.X), (ZuReal32)(pos[i].y - t.position.Y),
                               (ZuReal32)(pos[i].z - t.position.Z)};
        const ZuReal32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        ZuReal32 listenerAngle = 0.f, emitterAngle = 0.f;
        if (len > 0.f && len < INFINITY && 1.f / len >= FLT_MIN) {
          const ZuReal32 inv = 1.f / len;
          const ZuVector& f = t.orientationFront;
          listenerAngle = ZuMath::FastAcos((f.X * d[0] + f.Y * d[1] + f.Z * d[2]) * inv);
          emitterAngle = ZuMath::FastAcos(-(pos[i].fx * d[0] + pos[i].fy * d[1] + pos[i].fz * d[2]) * inv);
        }
        EXPECT_EQ(len / 2.f, r.fDistance) << i;
        EXPECT_EQ(2.f, r.fScalingFactor) << i;
        EXPECT_EQ(listenerAngle, r.fListenerAngle) << i;
        EXPECT_EQ(emitterAngle, r.fEmitterAngle) << i;
      }
    }
  }
  // One ray at a time gives the same, and so does a ray measured beside others with a probe
  // (distance from the probe, angles from the listener).
  pL->ComputeRaysDistanceAndAngles(pEm, rays.data(), kPos);
  ZuRayVolumeData one = rays[0];
  one.fDistance = one.fListenerAngle = one.fEmitterAngle = -7.f;
  EXPECT_EQ(rays[0].fDistance, pL->ComputeRayDistanceAndAngles(pEm, one));
  EXPECT_EQ(rays[0].fListenerAngle, one.fListenerAngle);
  EXPECT_EQ(rays[0].fEmitterAngle, one.fEmitterAngle);
  CZuRegisteredObj* pProbe = Emitter(3, {At(4.5, -0.25, 2.0)});
  ASSERT_EQ(ZU_Success, pL->SetDistanceProbe(pProbe));
  std::vector<ZuRayVolumeData> probed(rays.begin(), rays.begin() + 5);
  pL->ComputeRaysDistanceAndAngles(pEm, probed.data(), 5);
  EXPECT_EQ(2.f, probed[0].fDistance);  // 4 from the probe, scaled by 2
  EXPECT_EQ(rays[0].fListenerAngle, probed[0].fListenerAngle);
  EXPECT_EQ(1.5f, probed[1].fDistance);
  EXPECT_EQ(0.f, probed[1].fListenerAngle);
  EXPECT_TRUE(isinf(probed[2].fDistance));
  EXPECT_EQ(0.f, probed[2].fEmitterAngle);
  pL->ResetDistanceProbe();
}

TEST_F(ListenerRays, ApiRaysPerPositionAndListener) {
  Listener(10);
  Listener(11);
  Listener(12);
  CZuRegisteredObj* pE = Emitter(2, {At(1, 0, 0), At(-1, 0, 0)});
  // 13 is not registered: it has no listener component and gets no rays.
  m_registry.UpdateListeners(2, Set({10, 11, 12, 13}), ZuListenerOp_Set);
  const ZuObstructionOcclusionValues oo[1] = {{0.5f, 0.25f}};
  ASSERT_EQ(ZU_Success, m_registry.SetMultipleObstructionAndOcclusion(2, 11, oo, 1));
  CZuVolumeRayComponent* pRays = pE->CreateComponent<CZuVolumeRayComponent>();
  pRays->BuildCachedVolumeRays();
  ASSERT_EQ(6u, pRays->m_rays.Length());
  for (ZuUInt32 i = 0; i < 6; ++i) {
    EXPECT_EQ(ZuRayCategory_Api, pRays->m_categories[i]);
    EXPECT_EQ(10u + i / 2, pRays->m_rays[i].m_uListenerID);
    EXPECT_EQ(i % 2, pRays->m_rays[i].id);
    EXPECT_EQ(1.f, pRays->m_rays[i].fDistance);
    // The last obstruction-occlusion set repeats for the second position.
    EXPECT_EQ(i / 2 == 1 ? 50.f : 0.f, pRays->m_rays[i].fOcclusion);
    EXPECT_EQ(i / 2 == 1 ? 25.f : 0.f, pRays->m_rays[i].fObstruction);
  }

  // The defaults take Api rays; every category excluded gives none and 1e10.
  ZuVolumeDataArray out;
  EXPECT_EQ(1.f, pRays->GetRayVolumeData(out, nullptr));
  EXPECT_EQ(6u, out.Length());
  CZuVolumeRayComponent::SetDefaults(ZuRayCategory_Api, ZuRayCategory_Api);
  EXPECT_EQ(1e10f, pRays->GetRayVolumeData(out, nullptr));
  EXPECT_EQ(0u, out.Length());
  CZuVolumeRayComponent::SetDefaults(ZuRayCategory_Api, 0);
  out.Term();
}

// The closest ray feeds the built-in parameters in use, in their order and units, and only those.
TEST_F(ListenerRays, TheClosestRayFeedsTheBuiltInParametersInUse) {
  Listener(10);
  Listener(11);
  CZuRegisteredObj* pE = Emitter(2, {At(3, 0, 4), At(30, 0, 40)});
  m_registry.UpdateListeners(2, Set({10, 11}), ZuListenerOp_Set);
  const ZuObstructionOcclusionValues oo[1] = {{0.5f, 0.25f}};
  ASSERT_EQ(ZU_Success, m_registry.SetMultipleObstructionAndOcclusion(2, 10, oo, 1));
  CZuVolumeRayComponent* pRays = pE->CreateComponent<CZuVolumeRayComponent>();
  CZuGameSyncMgr& mgr = m_env.gameSyncs;
  // One game parameter bound to each built-in value, read back at the emitter's scope.
  auto Id = [](ZuBuiltInParam in_e) { return ZuGameSyncID{100u + in_e, ZuGameSyncType_GameParameter}; };
  ZuRTPCKey key;
  key.pGameObj = pE;
  auto Read = [&](ZuBuiltInParam in_e, ZuReal32& out_f) {
    ZuRTPCKey k = key;
    ZuGSValue v;
    const bool bFound = mgr.GetGameSyncEntry(Id(in_e))->GetValue(k, v);
    out_f = v.f;
    return bFound;
  };
  const ZuBuiltInParam used[] = {BuiltInParam_Distance, BuiltInParam_Azimuth, BuiltInParam_Occlusion,
                                 BuiltInParam_ListenerCone, BuiltInParam_TransmissionLoss};
  for (ZuBuiltInParam e : used) ASSERT_EQ(ZU_Success, mgr.BindGameSyncToBuiltIn(Id(e), e));
  pRays->BuildCachedVolumeRays();
  ZuReal32 f = 0.f;
  for (ZuBuiltInParam e : used) EXPECT_FALSE(Read(e, f)) << "nothing in use";

  for (ZuBuiltInParam e : used) pRays->m_builtInUsage |= (ZuUInt16)(1u << (e - 1));
  pRays->BuildCachedVolumeRays();
  struct Expected {
    ZuBuiltInParam e;
    ZuReal32 f, tolerance;
  } expected[] = {
      {BuiltInParam_Distance, 5.f, 1e-4f},
      {BuiltInParam_ListenerCone, acosf(0.8f) * 57.295776f, 2.f},
      {BuiltInParam_Azimuth, atan2f(3.f, 4.f) * 57.295776f, 0.6f},
      {BuiltInParam_Occlusion, 50.f, 0.f},
      {BuiltInParam_TransmissionLoss, 0.f, 0.f},
  };
  for (const Expected& x : expected) {
    ASSERT_TRUE(Read(x.e, f)) << (int)x.e;
    EXPECT_NEAR(x.f, f, x.tolerance) << (int)x.e;
  }
}

// A hook that adds one direct ray towards listener 10: the engine's rays for 10 are then marked as
// also covered by spatial audio.
void DirectRayHook(CZuGameObject*, ZuRayBuilder& io_b) {
  ZuRayVolumeData* p = io_b.AddRay(ZuRayCategory_Direct, true);
  ASSERT_NE(nullptr, p);
  p->m_uListenerID = 10;
  p->fDistance = 0.5f;
  ZuRayVolumeData* pDup = io_b.AddDuplicateRay(ZuRayCategory_Diffraction, 77, true);
  ASSERT_NE(nullptr, pDup);
  EXPECT_EQ(0.5f, pDup->fDistance);
}

TEST_F(ListenerRays, HookRaysComeFirstAndMarkTheirListeners) {
  Listener(10);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 2)});
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  CZuVolumeRayComponent* pRays = pE->CreateComponent<CZuVolumeRayComponent>();
  pRays->SetRayBuilderHook(&DirectRayHook);
  EXPECT_TRUE(pE->GetComponent<CZuEmitter>()->IsPositionDirty());
  pRays->BuildCachedVolumeRays();
  EXPECT_FALSE(pE->GetComponent<CZuEmitter>()->IsPositionDirty());
  ASSERT_EQ(3u, pRays->m_rays.Length());
  EXPECT_EQ(ZuRayCategory_Api | ZuRayCategory_ApiExSpatialAudio, pRays->m_categories[2]);
  ZuVolumeDataArray out;
  pRays->GetRayVolumeData(out, nullptr);
  EXPECT_EQ(1u, out.Length());  // the hook's rays stay with spatial audio
  out.Term();
}

TEST_F(ListenerRays, HeldPositionsOnlyForListenersWithAComponent) {
  Listener(10);
  Register(11);  // no listener component
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 3), At(0, 0, 4)});
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  // A listener added by hand, without its component being made.
  CZuConnectedListeners* pCl = pE->GetComponent<CZuConnectedListeners>();
  pCl->m_listenerSet.Set(11);
  pE->GetComponent<CZuConnectedListeners>()->m_user.m_assoc.Set(CZuLstnrAssoc::Key{11, 0})->m_fGain = 1.f;
  ASSERT_EQ(nullptr, CZuListener::GetListenerData(11));

  CZuInstanceRays rays;
  CZuInstanceRays::Settings s{};
  s.ePositionType = ZU_3DPositionType_Emitter;
  s.bHoldEmitterPosAndOrient = true;
  ZuReal32 minDistance = 0;
  EXPECT_EQ(2u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, minDistance));
  EXPECT_EQ(3.f, minDistance);

  // Moving the object afterwards does not move held rays.
  const ZuChannelEmitter moved = At(0, 0, 30);
  ASSERT_EQ(ZU_Success, m_registry.SetPosition(2, &moved, 1, ZU::SoundEngine::MultiPositionType_SingleSource,
                                               ZuSetPositionFlags_Default));
  EXPECT_EQ(2u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, minDistance));
  EXPECT_EQ(2u, rays.m_prevVolumeDataCount);
  EXPECT_EQ(3.f, rays.m_arVolumeData[0].fDistance);
  EXPECT_EQ(4.f, rays.m_arVolumeData[1].fDistance);

  // Without any listener: no ray, distance 1e10.
  m_registry.UpdateListeners(2, Set({}), ZuListenerOp_Set);
  pCl->m_listenerSet.RemoveAll();
  EXPECT_EQ(0u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, minDistance));
  EXPECT_EQ(1e10f, minDistance);
}

TEST_F(ListenerRays, ListenerAutomationGivesOneRayPerListener) {
  CZuListener* pA = Listener(10);
  Listener(11);
  ZuWorldTransform t{};
  t.orientationFront = ZuVector{0.f, 0.f, 1.f};
  t.orientationTop = ZuVector{0.f, 1.f, 0.f};
  t.position = ZuVector64{5, 0, 0};
  pA->SetPosition(t);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  m_registry.UpdateListeners(2, Set({10, 11}), ZuListenerOp_Set);
  CZuInstanceRays rays;
  CZuInstanceRays::Settings s{};
  s.ePositionType = ZU_3DPositionType_ListenerWithAutomation;
  s.bHasAutomation = true;
  s.automationOffset = ZuVector{3.f, 0.f, 4.f};
  ZuReal32 minDistance = 0;
  ASSERT_EQ(2u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, minDistance));
  for (ZuUInt32 i = 0; i < 2; ++i) {
    const ZuRayVolumeData& r = rays.m_arVolumeData[i];
    EXPECT_EQ(i, r.id);
    EXPECT_NEAR(5.f, r.fDistance, 1e-4f);
    EXPECT_EQ(r.fListenerAngle, r.fEmitterAngle);
  }
  EXPECT_EQ(8.0, rays.m_arVolumeData[0].emitter.position.X);
  EXPECT_NEAR(5.f, minDistance, 1e-4f);
  rays.Term();
}

TEST_F(ListenerRays, ListenerAutomationSkipsListenersWithoutAComponentAndAHeldOrientationKeepsTheFirstRotation) {
  Register(9);  // no listener component, first in the set
  CZuListener* pL = Listener(10);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  CZuConnectedListeners* pCl = pE->GetComponent<CZuConnectedListeners>();
  pCl->m_listenerSet.Set(9);
  pCl->m_user.m_assoc.Set(CZuLstnrAssoc::Key{9, 0})->m_fGain = 1.f;
  ASSERT_EQ(2u, pE->GetListeners().Length());

  CZuInstanceRays rays;
  CZuInstanceRays::Settings s{};
  s.ePositionType = ZU_3DPositionType_ListenerWithAutomation;
  s.bHasAutomation = true;
  s.automationOffset = ZuVector{1.f, 0.f, 0.f};  // to the listener's right
  ZuReal32 d;
  // One ray, for the listener that has a component; its ID is that listener's place in the set.
  ASSERT_EQ(1u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, d));
  EXPECT_EQ(10u, rays.m_arVolumeData[0].m_uListenerID);
  EXPECT_EQ(1u, rays.m_arVolumeData[0].id);

  CZuPath path;
  s.pPath = &path;
  s.bHoldListenerOrient = true;
  ZuTestSeamCalls::Reset();
  ASSERT_EQ(1u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, d));
  // The listener turns to face +x: its right is now -z.
  ZuWorldTransform turned{};
  turned.orientationFront = ZuVector{1.f, 0.f, 0.f};
  turned.orientationTop = ZuVector{0.f, 1.f, 0.f};
  pL->SetPosition(turned);
  struct Case {
    bool bHold;
    ZuVector64 position;
    ZuVector front;
  };
  const Case cases[] = {
      {true, ZuVector64{1, 0, 0}, ZuVector{0.f, 0.f, 1.f}},   // the rotation the path kept
      {false, ZuVector64{0, 0, -1}, ZuVector{1.f, 0.f, 0.f}},  // the listener's own
  };
  for (const Case& c : cases) {
    s.bHoldListenerOrient = c.bHold;
    ASSERT_EQ(1u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, d));
    const ZuRayVolumeData& r = rays.m_arVolumeData[0];
    EXPECT_EQ(c.position.X, r.emitter.position.X) << c.bHold;
    EXPECT_EQ(c.position.Z, r.emitter.position.Z) << c.bHold;
    EXPECT_EQ(c.front.X, r.emitter.orientationFront.X) << c.bHold;
    EXPECT_EQ(c.front.Z, r.emitter.orientationFront.Z) << c.bHold;
    EXPECT_EQ(r.fListenerAngle, r.fEmitterAngle);
  }
  // Taken once, on first use, and only for the listener with a component.
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPath::InitRotationMatrixForListener"));
  ASSERT_EQ(1u, path.m_NoFollowOrientationRotationMatrices.Length());
  EXPECT_EQ(10u, path.m_NoFollowOrientationRotationMatrices[0].listenerID);
  // An object without a listener component gets no entry.
  EXPECT_EQ(nullptr, path.InitRotationMatrixForListener(9));
  EXPECT_EQ(1u, path.m_NoFollowOrientationRotationMatrices.Length());
  ZuTestSeamCalls::Reset();
  rays.Term();
}

TEST_F(ListenerRays, RayStorageFailuresLeaveTheRaysAsTheyWere) {
  Listener(10);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 3)});
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  CZuInstanceRays rays;
  CZuInstanceRays::Settings s{};
  s.bHoldEmitterPosAndOrient = true;
  ZuReal32 d;
  ZuTest::MemHooks::FailFrom(1);
  EXPECT_EQ(0u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, d));
  EXPECT_FALSE(rays.m_bGameObjPositionCached);
  ZuTest::MemHooks::FailAt(0);
  EXPECT_EQ(1u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, d));
  const ZuChannelEmitter two[2] = {At(0, 0, 1), At(0, 0, 2)};
  rays.m_cachedGameObjectPosition.Term();
  rays.m_bGameObjPositionCached = false;
  ASSERT_EQ(ZU_Success, m_registry.SetPosition(2, two, 2, ZU::SoundEngine::MultiPositionType_MultiSources,
                                               ZuSetPositionFlags_Default));
  ZuTest::MemHooks::FailFrom(1);
  EXPECT_EQ(0u, rays.ComputeEmitterListenerPairs(pE, s, nullptr, d));
  EXPECT_EQ(1u, rays.m_arVolumeData.Length());
  ZuTest::MemHooks::FailAt(0);
}

TEST_F(ListenerRays, QueriesOfPositionsListenersProbesAndPairs) {
  CZuListener* pL = Listener(10);
  Listener(11);
  CZuRegisteredObj* pProbe = Emitter(3, {At(7, 0, 0)});
  ASSERT_EQ(ZU_Success, pL->SetDistanceProbe(pProbe));
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 2), At(0, 0, 4)});
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  ZuWorldTransform t;
  EXPECT_EQ(ZU_Success, CZuInstanceRays::GetGameObjectPosition(pE, 1, t));
  EXPECT_EQ(4.0, t.position.Z);
  EXPECT_EQ(ZU_Fail, CZuInstanceRays::GetGameObjectPosition(pE, 2, t));
  CZuListener::ZuListener data;
  EXPECT_EQ(ZU_Success, CZuInstanceRays::GetListenerData(pE, 10, data));
  EXPECT_EQ(ZU_Fail, CZuInstanceRays::GetListenerData(pE, 11, data));  // not a listener of this object
  EXPECT_EQ(ZU_Success, CZuInstanceRays::GetDistanceProbe(pE, 10, t));
  EXPECT_EQ(7.0, t.position.X);
  pL->ResetDistanceProbe();
  EXPECT_EQ(ZU_Fail, CZuInstanceRays::GetDistanceProbe(pE, 10, t));
  pE->GetComponent<CZuEmitter>()->RebuildCachedPositions();
  ZuEmitterListenerPair pair;
  EXPECT_EQ(ZU_Success, CZuInstanceRays::GetEmitterListenerPair(pE, 1, pair));
  EXPECT_EQ(4.f, pair.fDistance);
  EXPECT_EQ(ZU_Fail, CZuInstanceRays::GetEmitterListenerPair(pE, 2, pair));
}

// ---- connected listeners and sends

ZuAuxSendParams NoSends() {
  ZuAuxSendParams p{};
  p.bListenerRelativeRouting = true;
  for (ZuReal32& v : p.fUserAuxSendVolume) v = -200.f;
  return p;
}

TEST_F(ListenerRays, AddingAListenerCopiesTheDefaultFirstAndTheUnionHoldsAuxListeners) {
  Register(10);
  Register(11);
  Register(12);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  m_registry.UpdateDefaultListeners(Set({10}), ZuListenerOp_Set);
  ASSERT_EQ(1u, pE->GetListeners().Length());
  m_registry.UpdateListeners(2, Set({11}), ZuListenerOp_Add);
  EXPECT_EQ(2u, pE->GetListeners().Length());
  // The copy no longer follows the default.
  m_registry.UpdateDefaultListeners(Set({12}), ZuListenerOp_Add);
  EXPECT_EQ(2u, pE->GetListeners().Length());

  // An aux send towards 12 joins 12 to the set in use and makes it a listener.
  const ZuAuxSendValue send{12, 700, 0.5f};
  m_registry.SetGameObjectAuxSendValues(2, &send, 1);
  const ZuListenerSet& set = pE->GetListeners();
  ASSERT_EQ(3u, set.Length());
  EXPECT_TRUE(set.Exists(12));
  EXPECT_NE(nullptr, CZuListener::GetListenerData(12));
  // A shorter list drops the send and its listener.
  m_registry.SetGameObjectAuxSendValues(2, nullptr, 0);
  EXPECT_EQ(2u, pE->GetListeners().Length());

  // An object on the default user list but with its own sends follows a later default change.
  CZuRegisteredObj* pF = Emitter(3, {At(0, 0, 0)});
  m_registry.SetGameObjectAuxSendValues(3, &send, 1);
  m_registry.UpdateDefaultListeners(Set({11}), ZuListenerOp_Set);
  const ZuListenerSet& setF = pF->GetListeners();
  EXPECT_EQ(2u, setF.Length());
  EXPECT_TRUE(setF.Exists(11));
  EXPECT_TRUE(setF.Exists(12));
}

TEST_F(ListenerRays, ACopyOfTheDefaultThatCannotBeMadeLeavesTheObjectOnTheDefault) {
  Register(10);
  Register(11);
  m_registry.UpdateDefaultListeners(Set({10}), ZuListenerOp_Set);
  // One pass first, so that what lives on (the moved-listener set, the default's arrays) exists.
  for (ZuListenerOp op : {ZuListenerOp_Add, ZuListenerOp_Remove}) {
    Register(5);
    m_registry.UpdateListeners(5, Set({11}), op);
    m_registry.UnregisterObject(5);
  }
  for (ZuListenerOp op : {ZuListenerOp_Add, ZuListenerOp_Remove}) {
    const long runs = ZuTest::SweepAllocationFailures([&]() {
      if (m_registry.RegisterObject(5) != ZU_Success) return false;
      CZuRegisteredObj* p = m_registry.GetObj(5);
      m_registry.UpdateListeners(5, Set({11}), op);
      // The default's listener stays heard whatever failed: the copy is whole or not made.
      const ZuListenerSet& set = p->GetListeners();
      EXPECT_TRUE(set.Exists(10)) << op;
      const bool ok = set.Length() == (op == ZuListenerOp_Add ? 2u : 1u);
      m_registry.UnregisterObject(5);
      return ok;
    });
    EXPECT_GT(runs, 0) << op;
  }
}

TEST_F(ListenerRays, GameDefinedSendsWithTheWildcardAndTheCap) {
  Register(10);
  Register(11);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  m_registry.UpdateListeners(2, Set({10, 11}), ZuListenerOp_Set);
  const ZuAuxSendValue sends[4] = {
      {ZU_INVALID_GAME_OBJECT, 700, 0.5f}, {10, 701, kZuNaN()}, {10, 702, -1.f}, {11, 703, 1e-9f}};
  m_registry.SetGameObjectAuxSendValues(2, sends, 4);
  // The wildcard is no listener of its own.
  EXPECT_EQ(2u, pE->GetListeners().Length());

  const ZuReal32 fSavedThreshold = g_fVolumeThreshold;
  g_fVolumeThreshold = 1.5e-5f;  // -96.3 dB
  struct Case {
    ZuReal32 fdB;
    ZuReal32 gain;
  } cases[] = {{0.f, 0.5f}, {12.f, 3.973f * 0.5f}, {18.f, 4.f * 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fdB);
    ZuAuxSendParams p = NoSends();
    p.bGameDefinedAuxEnabled = true;
    p.fGameAuxSendVolume = c.fdB;
    p.fGameAuxSendLPF = 20.f;
    p.fGameAuxSendHPF = 30.f;
    ZuAuxSendsArray out;
    ZuGetAuxSendsValues(pE, p, out);
    // NaN and negative gains were never stored; 1e-9 is below the volume threshold.
    ASSERT_EQ(2u, out.Length());
    for (ZuUInt32 i = 0; i < 2; ++i) {
      EXPECT_EQ(10u + i, out[i].listenerID);
      EXPECT_EQ(700u, out[i].auxBusID);
      EXPECT_NEAR(c.gain, out[i].fControlValue, 1e-3f);
      EXPECT_EQ(ConnectionType_GameDefSend, out[i].eAuxType);
      EXPECT_EQ(20.f, out[i].fLPFValue);
      EXPECT_EQ(30.f, out[i].fHPFValue);
    }
    out.Term();
  }
  g_fVolumeThreshold = fSavedThreshold;
}

TEST_F(ListenerRays, UserDefinedSendsPerSlotAndListener) {
  Register(10);
  Register(11);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  m_registry.UpdateListeners(2, Set({10, 11}), ZuListenerOp_Set);
  ZuAuxSendParams p = NoSends();
  EXPECT_FALSE(ZuIsAuxRoutable(p));
  p.aAuxSend[1] = 801;
  p.fUserAuxSendVolume[1] = -6.f;
  p.fUserAuxSendLPF[1] = 5.f;
  p.aAuxSend[2] = 802;
  p.fUserAuxSendVolume[2] = g_fVolumeThresholdDB;  // at the threshold: not sent
  p.aAuxSend[3] = 803;
  p.fUserAuxSendVolume[3] = 24.f;
  EXPECT_TRUE(ZuIsAuxRoutable(p));
  ZuAuxSendsArray out;
  ZuGetAuxSendsValues(pE, p, out);
  ASSERT_EQ(4u, out.Length());
  EXPECT_EQ(10u, out[0].listenerID);
  EXPECT_EQ(11u, out[1].listenerID);
  EXPECT_EQ(801u, out[1].auxBusID);
  EXPECT_NEAR(0.5012f, out[0].fControlValue, 2e-3f);
  EXPECT_EQ(5.f, out[0].fLPFValue);
  EXPECT_EQ(ConnectionType_UserDefSend, out[0].eAuxType);
  EXPECT_EQ(803u, out[3].auxBusID);
  EXPECT_EQ(4.f, out[3].fControlValue);

  // Without listener-relative routing the object sends to itself.
  out.RemoveAll();
  p.bListenerRelativeRouting = false;
  ZuGetAuxSendsValues(pE, p, out);
  ASSERT_EQ(2u, out.Length());
  EXPECT_EQ(2u, out[0].listenerID);
  out.Term();
}

TEST_F(ListenerRays, NoMemoryForTheDefaultRoutingGivesNoListenersAndTheNextCallRetries) {
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  ASSERT_EQ(nullptr, CZuConnectedListeners::s_pDefaultConnectedListeners);
  ZuTest::MemHooks::FailFrom(1);
  EXPECT_EQ(0u, pE->GetListeners().Length());
  ZuAuxSendParams p = NoSends();
  p.bGameDefinedAuxEnabled = true;
  ZuAuxSendsArray out;
  ZuGetAuxSendsValues(pE, p, out);
  EXPECT_EQ(0u, out.Length());
  ZuTest::MemHooks::FailAt(0);
  EXPECT_NE(nullptr, pE->GetConnectedListeners());
  EXPECT_NE(nullptr, CZuConnectedListeners::s_pDefaultConnectedListeners);
}

TEST_F(ListenerRays, OutputGainNormalisation) {
  Register(10);
  Register(11);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 0)});
  m_registry.UpdateListeners(2, Set({10, 11}), ZuListenerOp_Set);
  m_registry.SetGameObjectOutputBusVolume(2, 10, 0.5f);
  const ZuAuxSendValue sends[2] = {{11, 700, 0.5f}, {2, 701, 4.f}};  // a send to itself does not count
  m_registry.SetGameObjectAuxSendValues(2, sends, 2);
  EXPECT_NEAR(1.f / 2.f, pE->GetComponent<CZuConnectedListeners>()->GetOutputGainNormalizationFactor(), 1e-6f);
}

}  // namespace

// A hook ray that does not count for the built-in parameters.
void UncountedRayHook(CZuGameObject*, ZuRayBuilder& io_b) {
  ZuRayVolumeData* p = io_b.AddRay(ZuRayCategory_Direct, false);
  ASSERT_NE(nullptr, p);
  p->m_uListenerID = 10;
  p->fDistance = 1.5f;
  p->fDiffraction = 30.f;
  io_b.SubmitLast(false);
}

// The built-in diffraction of engine rays (neither direct nor diffraction rays) stays at the largest
// float in the builder and is reported as 0; with no ray counted, no built-in value is set.
TEST_F(ListenerRays, BuiltInDiffractionWithoutDiffractionRaysAndWithoutCountedRays) {
  Listener(10);
  CZuRegisteredObj* pE = Emitter(2, {At(0, 0, 2)});
  m_registry.UpdateListeners(2, Set({10}), ZuListenerOp_Set);
  CZuVolumeRayComponent* pRays = pE->CreateComponent<CZuVolumeRayComponent>();
  CZuGameSyncMgr& mgr = m_env.gameSyncs;
  const ZuGameSyncID diffraction{200u, ZuGameSyncType_GameParameter};
  const ZuGameSyncID distance{201u, ZuGameSyncType_GameParameter};
  ASSERT_EQ(ZU_Success, mgr.BindGameSyncToBuiltIn(diffraction, BuiltInParam_Diffraction));
  ASSERT_EQ(ZU_Success, mgr.BindGameSyncToBuiltIn(distance, BuiltInParam_Distance));
  pRays->m_builtInUsage |= (ZuUInt16)(1u << (BuiltInParam_Diffraction - 1) | 1u << (BuiltInParam_Distance - 1));
  auto Read = [&](const ZuGameSyncID& in_id, ZuReal32& out_f) {
    ZuRTPCKey k;
    k.pGameObj = pE;
    ZuGSValue v;
    const bool bFound = mgr.GetGameSyncEntry(in_id)->GetValue(k, v);
    out_f = v.f;
    return bFound;
  };
  // Only an uncounted hook ray: nothing is set.
  pRays->SetApiRayBuilding(false);
  pRays->SetRayBuilderHook(&UncountedRayHook);
  pRays->BuildCachedVolumeRays();
  ZuReal32 f = -1.f;
  EXPECT_FALSE(Read(distance, f)) << "no ray counted";
  EXPECT_FALSE(Read(diffraction, f));
  // The engine's own ray counts: its distance, and no diffraction ray means a diffraction of 0.
  pRays->SetRayBuilderHook(nullptr);
  pRays->SetApiRayBuilding(true);
  pRays->BuildCachedVolumeRays();
  ASSERT_TRUE(Read(distance, f));
  EXPECT_NEAR(2.f, f, 1e-4f);
  ASSERT_TRUE(Read(diffraction, f));
  EXPECT_EQ(0.f, f) << "the largest float is reported as 0";
}
