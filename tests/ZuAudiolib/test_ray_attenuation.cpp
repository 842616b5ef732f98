/*
 * Drives the attenuation code with rays built by hand and checks the gains and filter values
 * written back into them. A test puts curves into numbered slots of one attenuation, maps curve
 * types to slots with Use(), and may add project curves to the environment manager.
 * ComputeVolumes() writes the dry gain, the two send gains and the cone interpolation;
 * ComputeFiltering() reads that interpolation and, with weighted filters, the gains, so tests that
 * call it alone set these by hand. Ray arrays are ended with Term() before TearDown() compares the
 * count of live allocations.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuRayAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using ZuTest::MemHooks;
typedef CZuEnvironmentsMgr Env;

constexpr ZuReal32 kPi = 3.14159265f;

// Volume curves are authored in dB, as banks give them, and linearized as the loader does.
void SetCurve(CZuConversionTable& io_c, std::vector<ZuRTPCGraphPoint> in_points, bool in_bVolume) {
  ASSERT_EQ(ZU_Success, io_c.Set(in_points.data(), (ZuUInt32)in_points.size(), ZuCurveScaling_None));
  if (in_bVolume) io_c.Linearize();
}

ZuRTPCGraphPoint P(ZuReal32 x, ZuReal32 y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

class RayAttenuation : public ::testing::Test {
 protected:
  // The baseline is taken before Init(), so memory that the environment manager does not give back
  // in Term() shows up as a leak. The global pointer is needed because
  // CZuEnvironmentsMgr::ProjectCurve() is static and is given no manager to look in.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, m_env.Init());
    g_pEnvironmentMgr = &m_env;
    m_att = CZuAttenuation::Create();
    ASSERT_NE(nullptr, m_att);
  }
  void TearDown() override {
    m_att->Release();
    m_env.Term();
    g_pEnvironmentMgr = nullptr;
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Attenuation slot i used for the curve type.
  void Use(ZuAttenuationCurveType in_eType, ZuUInt8 in_slot) { m_att->m_curveToUse[in_eType] = in_slot; }
  // A curve must be both set and enabled to be used: GetUsableCurve() gives null for a disabled or
  // an empty one.
  void ProjectCurve(Env::eCurveXType x, Env::eCurveYType y, std::vector<ZuRTPCGraphPoint> in_points) {
    ASSERT_EQ(ZU_Success, m_env.SetObsOccCurve(x, y, (ZuUInt32)in_points.size(), in_points.data(), ZuCurveScaling_None));
    m_env.SetCurveEnabled(x, y, true);
  }
  ZuRayAttenuation::Instance Inst(bool in_bAtt = true) const {
    // The last three values are the cone's maxima: -12 dB of volume, 40 of low-pass and 20 of
    // high-pass. A test that needs one of the flags sets it by name on the result.
    return ZuRayAttenuation::Instance{in_bAtt ? m_att : nullptr, false, false, false, -12.f, 40.f, 20.f};
  }
  static ZuVolumeDataArray Rays(std::vector<ZuRayVolumeData> in_rays) {
    ZuVolumeDataArray a;
    for (const ZuRayVolumeData& r : in_rays) a.AddLast(r);
    return a;
  }

  long m_baseline = 0;
  CZuEnvironmentsMgr m_env;
  CZuAttenuation* m_att = nullptr;
};

ZuRayVolumeData Ray(ZuReal32 in_fDistance, ZuReal32 in_fAngle = 0.f) {
  ZuRayVolumeData r;
  r.fDistance = in_fDistance;
  r.fEmitterAngle = in_fAngle;
  return r;
}

TEST_F(RayAttenuation, DistanceAndConeGains) {
  // No curves: every gain 1, then times the path gain.
  {
    ZuVolumeDataArray rays = Rays({Ray(30.f)});
    rays[0].fPathGain = 0.5f;
    ZuRayAttenuation::ComputeVolumes(Inst(), rays);
    EXPECT_EQ(0.5f, rays[0].fDryMixGain);
    EXPECT_EQ(0.5f, rays[0].fGameDefAuxMixGain);
    EXPECT_EQ(0.5f, rays[0].fUserDefAuxMixGain);
    rays.Term();
  }
  SetCurve(m_att->m_curves[0], {P(0, 0), P(100, -40)}, true);
  SetCurve(m_att->m_curves[1], {P(0, -6), P(100, -6)}, true);
  Use(AttenuationCurveID_VolumeDry, 0);
  Use(AttenuationCurveID_VolumeAuxGameDef, 0);  // the dry curve again
  Use(AttenuationCurveID_VolumeAuxUserDef, 1);
  m_att->m_bIsConeEnabled = true;
  // Between the two angles the interpolation runs linearly from 0 to 1: 3/8 pi lies (3/8 - 1/4) /
  // (1/2 - 1/4) = 0.5 of the way, which costs the dry gain 0.5 * -12 = -6 dB. Inside the first
  // angle it stays 0 and beyond the second it stays 1.
  m_att->m_ConeParams = CZuAttenuation::ConeParams{kPi / 4, kPi / 2, -12.f, 40.f, 20.f};
  const ZuReal32 dry50 = m_att->m_curves[0].Convert(50.f);
  const ZuReal32 aux = m_att->m_curves[1].Convert(50.f);
  EXPECT_NEAR(0.1f, dry50, 2e-3f) << "-20 dB";
  struct Case {
    const char* what;
    ZuReal32 angle, interp;
  } cases[] = {
      {"straight ahead", 0.f, 0.f},
      {"on the inside angle", kPi / 4, 0.f},
      {"half way between", 3 * kPi / 8, 0.5f},
      {"on the outside angle", kPi / 2, 1.f},
      {"behind", kPi, 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuVolumeDataArray rays = Rays({Ray(50.f, c.angle)});
    ZuRayAttenuation::ComputeVolumes(Inst(), rays);
    EXPECT_NEAR(c.interp, rays[0].fConeInterp, 1e-6f);
    EXPECT_FLOAT_EQ(dry50 * ZuMath::dBToLin(c.interp * -12.f), rays[0].fDryMixGain) << "the cone acts on dry only";
    EXPECT_FLOAT_EQ(dry50, rays[0].fGameDefAuxMixGain) << "the dry curve's value before the cone";
    EXPECT_FLOAT_EQ(aux, rays[0].fUserDefAuxMixGain);
    rays.Term();
  }
}

TEST_F(RayAttenuation, ObstructionOcclusionDiffractionAndTransmission) {
  // This curve starts at -3 dB, not at 0 dB. Applied at an obstruction of 0 it would give a gain
  // of about 0.71, so the second case shows that an amount of 0 skips the curve.
  SetCurve(m_att->m_curves[2], {P(0, -3), P(100, -30)}, true);
  SetCurve(m_att->m_curves[3], {P(0, -1), P(100, -10)}, true);
  ProjectCurve(Env::CurveObs, Env::CurveVol, {P(0, 0), P(100, -20)});
  ProjectCurve(Env::CurveOcc, Env::CurveVol, {P(0, 0), P(100, -24)});
  CZuConversionTable* obs = m_env.GetUsableCurve(Env::CurveObs, Env::CurveVol);
  CZuConversionTable* occ = m_env.GetUsableCurve(Env::CurveOcc, Env::CurveVol);
  CZuConversionTable* own = &m_att->m_curves[2];
  // Slot 254 selects the project curve and 255 no curve. Obstruction acts on the dry gain alone,
  // while occlusion, diffraction and transmission act on all three gains. With no attenuation the
  // slots play no part and the project's curves apply; on a reflect bus none of the four effects
  // does, even with 254 in each slot.
  struct Case {
    const char* what;
    bool bAttenuation, bReflect;
    ZuUInt8 obsSlot, occSlot, diffSlot, transSlot;
    ZuReal32 obstruction, occlusion, diffraction, transmission;
    CZuConversionTable *dryCurve, *allCurve;  // the factor on dry only, and on all three
    ZuReal32 dryAt, allAt;
  } cases[] = {
      {"attenuation's obstruction: dry only", true, false, 2, 255, 255, 255, 60, 0, 0, 0, own, nullptr, 60, 0},
      {"obstruction 0 leaves the gains", true, false, 2, 255, 255, 255, 0, 0, 0, 0, nullptr, nullptr, 0, 0},
      {"project obstruction (254)", true, false, 254, 255, 255, 255, 50, 0, 0, 0, obs, nullptr, 50, 0},
      {"project occlusion (254): all three", true, false, 255, 254, 255, 255, 0, 50, 0, 0, nullptr, occ, 0, 50},
      {"diffraction takes obstruction's project curve", true, false, 255, 255, 254, 255, 0, 0, 40, 0, nullptr, obs, 0, 40},
      {"transmission takes occlusion's project curve", true, false, 255, 255, 255, 254, 0, 0, 0, 70, nullptr, occ, 0, 70},
      {"no attenuation: project obstruction", false, false, 2, 2, 2, 2, 25, 0, 0, 0, obs, nullptr, 25, 0},
      {"no attenuation: project occlusion", false, false, 2, 2, 2, 2, 0, 75, 0, 0, nullptr, occ, 0, 75},
      {"early reflections: none of them", true, true, 254, 254, 254, 254, 50, 50, 50, 50, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(AttenuationCurveID_ObstructionVolume, c.obsSlot);
    Use(AttenuationCurveID_OcclusionVolume, c.occSlot);
    Use(AttenuationCurveID_DiffractionVolume, c.diffSlot);
    Use(AttenuationCurveID_TransmissionVolume, c.transSlot);
    ZuVolumeDataArray rays = Rays({Ray(10.f)});
    rays[0].fObstruction = c.obstruction;
    rays[0].fOcclusion = c.occlusion;
    rays[0].fDiffraction = c.diffraction;
    rays[0].fTransmissionLoss = c.transmission;
    ZuRayAttenuation::Instance inst = Inst(c.bAttenuation);
    inst.bReflectBus = c.bReflect;
    ZuRayAttenuation::ComputeVolumes(inst, rays);
    // The expected factors come from the tables themselves, so the test pins down which curve acts
    // on which gain at which amount, and not the dB conversion. In the first case that is the
    // attenuation's curve at 60, or -3 - 0.6 * 27 = -19.2 dB.
    const ZuReal32 d = c.dryCurve ? c.dryCurve->Convert(c.dryAt) : 1.f;
    const ZuReal32 a = c.allCurve ? c.allCurve->Convert(c.allAt) : 1.f;
    EXPECT_FLOAT_EQ(d * a, rays[0].fDryMixGain);
    EXPECT_FLOAT_EQ(a, rays[0].fGameDefAuxMixGain);
    EXPECT_FLOAT_EQ(a, rays[0].fUserDefAuxMixGain);
    rays.Term();
  }
  m_env.SetCurveEnabled(Env::CurveObs, Env::CurveVol, false);
  EXPECT_EQ(nullptr, CZuEnvironmentsMgr::ProjectCurve(AttenuationCurveID_ObstructionVolume))
      << "a disabled project curve counts as none";
  EXPECT_EQ(nullptr, CZuEnvironmentsMgr::ProjectCurve(AttenuationCurveID_VolumeDry));
}

TEST_F(RayAttenuation, RoomFormula) {
  // The factors multiply. Distance 3 at scale 1 gives 1 / (1 + 3) = 0.25. An amount of 50 gives (1
  // - 0.5) squared = 0.25, so occlusion and transmission together give 0.0625, and diffraction at
  // distance 1 gives 0.5 * 0.25 = 0.125. NAN has a case of its own because NAN < 0 is false, so a
  // check for a negative scale does not catch it.
  struct Case {
    const char* what;
    ZuReal32 distance, scale, occlusion, obstruction, diffraction, transmission;
    ZuReal32 aux, dry;
  } cases[] = {
      {"all 0", 0, 1, 0, 0, 0, 0, 1, 1},
      {"distance", 3, 1, 0, 0, 0, 0, 0.25f, 0.25f},
      {"occlusion and transmission", 0, 1, 50, 0, 0, 50, 0.0625f, 0.0625f},
      {"obstruction: dry only", 0, 1, 0, 50, 0, 0, 1, 0.25f},
      {"diffraction", 1, 1, 0, 0, 50, 0, 0.125f, 0.125f},
      {"a negative scale counts as 0", 3, -2, 0, 0, 0, 0, 1, 1},
      {"a scale that is not a number counts as 0", 3, NAN, 0, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuVolumeDataArray rays = Rays({Ray(c.distance)});
    rays[0].fOcclusion = c.occlusion;
    rays[0].fObstruction = c.obstruction;
    rays[0].fDiffraction = c.diffraction;
    rays[0].fTransmissionLoss = c.transmission;
    ZuRayAttenuation::RoomGains(rays, c.scale);
    EXPECT_FLOAT_EQ(c.aux, rays[0].fGameDefAuxMixGain);
    EXPECT_FLOAT_EQ(c.aux, rays[0].fUserDefAuxMixGain);
    EXPECT_FLOAT_EQ(c.dry, rays[0].fDryMixGain);
    rays.Term();
  }
}

TEST_F(RayAttenuation, FiltersPerConnection) {
  SetCurve(m_att->m_curves[4], {P(0, 0), P(100, 30)}, false);   // LPF by distance
  SetCurve(m_att->m_curves[5], {P(0, 60), P(100, 60)}, false);  // obstruction LPF
  SetCurve(m_att->m_curves[6], {P(0, 70), P(100, 70)}, false);  // diffraction HPF
  Use(AttenuationCurveID_LowPassFilter, 4);
  Use(AttenuationCurveID_ObstructionLPF, 5);
  Use(AttenuationCurveID_DiffractionHPF, 6);
  m_att->m_bIsConeEnabled = true;
  ZuVolumeDataArray rays = Rays({Ray(50.f), Ray(100.f), Ray(0.f)});
  rays[0].m_uListenerID = rays[1].m_uListenerID = 7;
  rays[2].m_uListenerID = 8;
  rays[0].fConeInterp = 0.f;
  rays[1].fConeInterp = 1.f;  // cone maxima: LPF 40, HPF 20
  rays[0].fObstruction = 10.f;
  rays[1].fDiffraction = 10.f;
  // A ray takes the largest of the filters that act on it, not their sum. Ray 0 has 15 from
  // distance 50 and 60 from obstruction, so 60 on the direct path and 15 on the send. Ray 1 has 30
  // from distance 100 and 40 from the cone, so 40; its high-pass is the larger of the cone's 20
  // and diffraction's 70, and the send keeps both.
  struct Case {
    ZuUInt32 connection;
    ZuReal32 lpf0, lpf1, hpf0, hpf1;
  } cases[] = {
      {ConnectionType_Direct, 60, 40, 0, 70},
      {ConnectionType_GameDefSend, 15, 40, 0, 70},  // obstruction filters only for the direct path
  };
  // Both rounds use the same rays, so the filters must be written afresh each time: the low-pass
  // of ray 0 goes from 60 back to 15.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    ZuReal32 lpf = -1.f, hpf = -1.f;
    ZuRayAttenuation::ComputeFiltering(Inst(), rays, 7, c.connection, lpf, hpf);
    EXPECT_NEAR(c.lpf0, rays[0].fLPF, 1e-4f);
    EXPECT_NEAR(c.lpf1, rays[1].fLPF, 1e-4f);
    EXPECT_NEAR(c.hpf0, rays[0].fHPF, 1e-4f);
    EXPECT_NEAR(c.hpf1, rays[1].fHPF, 1e-4f);
    EXPECT_EQ(0.f, rays[2].fLPF) << "another listener's ray is not touched";
    EXPECT_NEAR(fminf(c.lpf0, c.lpf1), lpf, 1e-4f) << "the smallest of the rays";
    EXPECT_NEAR(fminf(c.hpf0, c.hpf1), hpf, 1e-4f);
  }
  ZuReal32 lpf = -1.f, hpf = -1.f;
  // With no ray to look at, the result is 100, the top of the range a minimum starts from, and not
  // the -1 passed in.
  ZuRayAttenuation::ComputeFiltering(Inst(), rays, 99, ConnectionType_Direct, lpf, hpf);
  EXPECT_EQ(100.f, lpf) << "no ray of the listener";
  EXPECT_EQ(100.f, hpf);
  rays.Term();
}

TEST_F(RayAttenuation, WeightedFiltersFollowTheModel) {
  const char* file = getenv("FENVO_RAY_FILTER_REFERENCE");
  ZuTest::ReferenceCases cases;
  if (!file || !ZuTest::ReadReferenceCases(file, cases)) GTEST_SKIP() << "no reference (run through CTest)";
  // LPF from the distance, HPF from the occlusion: both identity curves.
  SetCurve(m_att->m_curves[0], {P(0, 0), P(100, 100)}, false);
  Use(AttenuationCurveID_LowPassFilter, 0);
  Use(AttenuationCurveID_OcclusionHPF, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::vector<double>& l = c.second.at("lpf");
    const std::vector<double>& h = c.second.at("hpf");
    const std::vector<double>& g = c.second.at("gain");
    const std::vector<double>& expected = c.second.at("connection");
    for (ZuUInt32 type : {(ZuUInt32)ConnectionType_Direct, (ZuUInt32)ConnectionType_UserDefSend}) {
      ZuVolumeDataArray rays;
      for (size_t i = 0; i < l.size(); ++i) {
        ZuRayVolumeData r = Ray((ZuReal32)l[i]);
        r.fOcclusion = (ZuReal32)h[i];
        // The gain of the other path gets 3 as a decoy: weighting by the wrong gain would pull the
        // result away from the reference, which is the same for both connection types.
        r.fDryMixGain = type == ConnectionType_Direct ? (ZuReal32)g[i] : 3.f;
        r.fUserDefAuxMixGain = type == ConnectionType_Direct ? 3.f : (ZuReal32)g[i];
        rays.AddLast(r);
      }
      ZuRayAttenuation::Instance inst = Inst();
      inst.bWeightedFilters = true;
      ZuReal32 lpf = -1.f, hpf = -1.f;
      ZuRayAttenuation::ComputeFiltering(inst, rays, 0, type, lpf, hpf);
      // The tolerance is relative above 1 and absolute below it: an expected 60 allows 6e-4, an
      // expected 0.2 allows 1e-5.
      EXPECT_NEAR(expected[0], lpf, 1e-5 * fmax(1.0, fabs(expected[0])));
      EXPECT_NEAR(expected[1], hpf, 1e-5 * fmax(1.0, fabs(expected[1])));
      rays.Term();
    }
  }
}

TEST_F(RayAttenuation, EnvironmentCurves) {
  Env fresh;
  EXPECT_EQ(ZU_Success, fresh.Init());
  for (int x = 0; x < Env::MAX_CURVE_X_TYPES; ++x)
    for (int y = 0; y < Env::MAX_CURVE_Y_TYPES; ++y)
      EXPECT_FALSE(fresh.IsCurveEnabled((Env::eCurveXType)x, (Env::eCurveYType)y)) << "nothing enabled after Init";
  const ZuRTPCGraphPoint db[2] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, -0.5f, ZuCurveInterpolation_Linear}};
  // The same chunk twice: both succeed and the dB curve is linearized once.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    EXPECT_EQ(ZU_Success, fresh.SetObsOccCurve(Env::CurveObs, Env::CurveVol, 2, db, ZuCurveScaling_dB));
    EXPECT_EQ(ZU_Success, fresh.SetObsOccCurve(Env::CurveObs, Env::CurveLPF, 2, db, ZuCurveScaling_None));
    EXPECT_EQ(ZuCurveScaling_None, fresh.GetCurve(Env::CurveObs, Env::CurveVol)->Scaling());
    // The stored value is -0.5 + 1 = 0.5; linearizing it a second time would give 1.5.
    EXPECT_EQ(0.5f, fresh.GetCurve(Env::CurveObs, Env::CurveVol)->Point(1).To) << "1 added once";
    EXPECT_EQ(ZuCurveScaling_None, fresh.GetCurve(Env::CurveObs, Env::CurveLPF)->Scaling()) << "only volume";
  }
  // A curve with no points is refused and the table stays empty. Enabling it afterwards does not
  // make it usable, and its value reads as 0.
  EXPECT_EQ(ZU_InvalidParameter, fresh.SetObsOccCurve(Env::CurveOcc, Env::CurveHPF, 0, db, ZuCurveScaling_None));
  EXPECT_TRUE(fresh.GetCurve(Env::CurveOcc, Env::CurveHPF)->IsEmpty());
  fresh.SetCurveEnabled(Env::CurveOcc, Env::CurveHPF, true);
  EXPECT_EQ(nullptr, fresh.GetUsableCurve(Env::CurveOcc, Env::CurveHPF)) << "an empty curve counts as none";
  EXPECT_EQ(0.f, fresh.GetCurveValue(Env::CurveOcc, Env::CurveHPF, 50.f));
  EXPECT_EQ(ZU_Success, fresh.Term());
  EXPECT_TRUE(fresh.GetCurve(Env::CurveObs, Env::CurveVol)->IsEmpty());
}

}  // namespace
