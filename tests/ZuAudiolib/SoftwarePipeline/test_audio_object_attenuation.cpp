// The attenuation service's curves: which curve stands for each use (own, project default, none),
// copies through the plug-in's allocator that answer like their source, every entry written after a
// failed copy, and the plug-in-side operations on copies and on null.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectAttenuation.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "support/ZuTestBehavioralCtx.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::MemHooks;
typedef CZuEnvironmentsMgr Env;
namespace Att = ZuAudioObjectAttenuation;

ZuRTPCGraphPoint P(ZuReal32 x, ZuReal32 y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

// Each test assigns curves to uses with Use and then asks the service for them, either directly
// through Att or through the interface a plug-in sees. Curves come from m_att or from the
// project's set in m_env, and copies are allocated and deleted through m_pAlloc.
class AudioObjectAttenuation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken before the environment manager and the attenuation exist, so TearDown must free both
    // before it compares.
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, m_env.Init());
    // SelectCurve is given only the attenuation and the use; the project's curves are reached
    // through this global.
    g_pEnvironmentMgr = &m_env;
    m_att = CZuAttenuation::Create();
    ASSERT_NE(nullptr, m_att);
    // Slots 0 and 1 hold curves, slot 2 none; the project has obstruction volume and occlusion LPF.
    const ZuRTPCGraphPoint own0[] = {P(0, 0), P(100, -40)};
    const ZuRTPCGraphPoint own1[] = {P(0, 10), P(50, 20), P(100, 30)};
    ASSERT_EQ(ZU_Success, m_att->m_curves[0].Set(own0, 2, ZuCurveScaling_dB));
    ASSERT_EQ(ZU_Success, m_att->m_curves[1].Set(own1, 3, ZuCurveScaling_None));
    const ZuRTPCGraphPoint obsVol[] = {P(0, 0), P(100, -12)};
    const ZuRTPCGraphPoint occLpf[] = {P(0, 5), P(100, 50)};
    ASSERT_EQ(ZU_Success, m_env.SetObsOccCurve(Env::CurveObs, Env::CurveVol, 2, obsVol, ZuCurveScaling_None));
    ASSERT_EQ(ZU_Success, m_env.SetObsOccCurve(Env::CurveOcc, Env::CurveLPF, 2, occLpf, ZuCurveScaling_None));
    // Setting a curve is not enough: a project default counts only while it is also enabled.
    m_env.SetCurveEnabled(Env::CurveObs, Env::CurveVol, true);
    m_env.SetCurveEnabled(Env::CurveOcc, Env::CurveLPF, true);
  }
  void TearDown() override {
    m_att->Release();
    m_env.Term();
    g_pEnvironmentMgr = nullptr;
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Maps a use to a slot of m_curves or to the project's default. A use that no test sets stays at
  // 255 and has no curve.
  void Use(ZuUInt32 in_uType, ZuUInt8 in_slot) { m_att->m_curveToUse[in_uType] = in_slot; }
  // Entries may be null, as they are after a failed extraction.
  void DeleteAll(CZuConversionTable** io_p, ZuUInt32 in_n) {
    for (ZuUInt32 i = 0; i < in_n; ++i) Att::Delete(m_pAlloc, io_p[i]);
  }

  long m_baseline = 0;
  CZuEnvironmentsMgr m_env;
  CZuAttenuation* m_att = nullptr;
  IZuPluginMemAlloc* m_pAlloc = &ZuFXMemAlloc::m_instanceLower;
};

// Curves are compared by address, because selection hands out the source's own table and copies
// nothing.
TEST_F(AudioObjectAttenuation, EachUseSelectsItsOwnCurveTheProjectsOrNone) {
  // Slots 0 and 1 hold curves and slot 2 is empty, so a valid slot number can still lead to no
  // curve.
  Use(AttenuationCurveID_VolumeDry, 0);
  Use(AttenuationCurveID_LowPassFilter, 2);  // an empty slot
  Use(AttenuationCurveID_Spread, AttenuationCurveID_Project);
  Use(AttenuationCurveID_ObstructionVolume, AttenuationCurveID_Project);
  Use(AttenuationCurveID_OcclusionLPF, AttenuationCurveID_Project);
  Use(AttenuationCurveID_TransmissionLPF, AttenuationCurveID_Project);
  Use(AttenuationCurveID_DiffractionLPF, AttenuationCurveID_Project);
  Use(AttenuationCurveID_VolumeAuxGameDef, 1);
  const CZuConversionTable* obsVol = m_env.GetUsableCurve(Env::CurveObs, Env::CurveVol);
  const CZuConversionTable* occLpf = m_env.GetUsableCurve(Env::CurveOcc, Env::CurveLPF);
  const struct {
    ZuUInt32 type;
    const CZuConversionTable* expected;
  } cases[] = {
      {AttenuationCurveID_VolumeDry, &m_att->m_curves[0]},
      {AttenuationCurveID_VolumeAuxGameDef, &m_att->m_curves[1]},
      {AttenuationCurveID_VolumeAuxUserDef, nullptr},  // 255
      {AttenuationCurveID_LowPassFilter, nullptr},
      {AttenuationCurveID_Spread, obsVol},  // no default of its own: the obstruction volume
      {AttenuationCurveID_ObstructionVolume, obsVol},
      {AttenuationCurveID_OcclusionLPF, occLpf},
      {AttenuationCurveID_TransmissionLPF, occLpf},
      {AttenuationCurveID_DiffractionLPF, nullptr},  // obstruction LPF is not set
      {AttenuationCurveID_MaxCount, nullptr},
  };
  for (const auto& k : cases) EXPECT_EQ(k.expected, Att::SelectCurve(*m_att, k.type)) << k.type;
  // The use still points to the project and the curve is still set; only the switch changes.
  m_env.SetCurveEnabled(Env::CurveObs, Env::CurveVol, false);
  EXPECT_EQ(nullptr, Att::SelectCurve(*m_att, AttenuationCurveID_ObstructionVolume)) << "a disabled default";
}

TEST_F(AudioObjectAttenuation, CopiesAnswerAsTheirSourceAndAreThePluginsToDelete) {
  Use(AttenuationCurveID_VolumeDry, 0);
  Use(AttenuationCurveID_HighPassFilter, 1);
  Use(AttenuationCurveID_ObstructionVolume, AttenuationCurveID_Project);
  // The results are packed: one entry per set bit, from the lowest bit up, so four bits need four
  // entries whatever their positions. A bit without a curve still takes its entry, which keeps the
  // later ones in place.
  const ZuUInt32 mask = (1u << AttenuationCurveID_VolumeDry) | (1u << AttenuationCurveID_Spread) |
                        (1u << AttenuationCurveID_HighPassFilter) | (1u << AttenuationCurveID_ObstructionVolume);
  CZuConversionTable* curves[4];
  const long before = MemHooks::LiveCount();
  ASSERT_TRUE(Att::ExtractCurves(m_pAlloc, m_att, mask, curves));
  // Bit order: dry (slot 0), HPF (slot 1), spread (255), obstruction (the project's).
  ASSERT_NE(nullptr, curves[0]);
  ASSERT_NE(nullptr, curves[1]);
  EXPECT_EQ(nullptr, curves[2]);
  ASSERT_NE(nullptr, curves[3]);
  EXPECT_NE(&m_att->m_curves[0], curves[0]) << "a copy";
  ZU::IZuPluginServiceAudioObjectAttenuation* s = ZU::GetPluginServiceAudioObjectAttenuation();
  EXPECT_EQ(2u, s->GetNumPoints(curves[0]));
  EXPECT_EQ(3u, s->GetNumPoints(curves[1]));
  EXPECT_EQ(2u, s->GetNumPoints(curves[3]));
  EXPECT_EQ(-12.f, s->GetPoint(curves[3], 1).To);
  EXPECT_EQ(50.f, s->GetPoint(curves[1], 1).From);
  EXPECT_EQ(20.f, s->GetPoint(curves[1], 1).To);
  EXPECT_EQ(0.f, s->GetPoint(curves[1], 3).To) << "past the last point";
  // The inputs cover both ends, the inside of segments and a point past the end: 25 and 75 are the
  // middles of slot 1's two segments, and 130 lies beyond its last point at 100.
  for (ZuReal32 x : {0.f, 25.f, 75.f, 100.f, 130.f}) {
    EXPECT_EQ(m_att->m_curves[1].Convert(x), s->Evaluate(curves[1], x)) << x;
    EXPECT_EQ(m_att->m_curves[0].Convert(x), s->Evaluate(curves[0], x)) << x;
  }
  // Slot 0 is the curve with dB scaling, so it is the one with something to linearize. The source
  // is changed only now, because the checks above compare against its original form.
  s->Linearize(curves[0]);
  m_att->m_curves[0].Linearize();
  EXPECT_EQ(m_att->m_curves[0].Convert(50.f), s->Evaluate(curves[0], 50.f));
  EXPECT_LT(before, MemHooks::LiveCount()) << "the copies hold memory";
  // Delete nulls the pointer it is given, so the loop has to bind by reference. The entry that is
  // already null goes through it as well.
  for (CZuConversionTable*& c : curves) s->Delete(m_pAlloc, c);
  for (CZuConversionTable* c : curves) EXPECT_EQ(nullptr, c);
  EXPECT_EQ(before, MemHooks::LiveCount());

  // Each operation must accept a null curve, since extraction hands out null entries to plug-ins.
  CZuConversionTable* none = nullptr;
  EXPECT_EQ(0.f, s->Evaluate(none, 3.f));
  s->Linearize(none);
  s->Delete(m_pAlloc, none);
  EXPECT_EQ(0u, s->GetNumPoints(nullptr));
  EXPECT_EQ(0.f, s->GetPoint(nullptr, 0).From);
}

TEST_F(AudioObjectAttenuation, WithoutAnAttenuationEveryRequestedEntryIsNull) {
  // One bit, the highest bit alone, and all 19. Bit 18 alone fills entry 0, not entry 18.
  for (ZuUInt32 mask : {1u, 1u << 18, 0x7FFFFu}) {
    // The marker 1 is neither null nor a real table, so a null found later was certainly written.
    // It is only compared, never followed.
    std::vector<CZuConversionTable*> curves(19, reinterpret_cast<CZuConversionTable*>(1));
    EXPECT_TRUE(Att::ExtractCurves(m_pAlloc, nullptr, mask, curves.data())) << mask;
    const ZuUInt32 n = (ZuUInt32)__builtin_popcount(mask);
    for (ZuUInt32 i = 0; i < n; ++i) EXPECT_EQ(nullptr, curves[i]) << mask << " " << i;
    // A caller may size its array by the number of bits, so nothing past that count may be
    // written.
    for (ZuUInt32 i = n; i < 19; ++i) EXPECT_EQ(reinterpret_cast<CZuConversionTable*>(1), curves[i]) << "not asked";
  }
  // An object whose voice carries no context reachable by the service.
  ZuAudioObject object;
  CZuConversionTable* one = reinterpret_cast<CZuConversionTable*>(1);
  // Having no attenuation is not a failure: the call returns true and gives a null curve.
  EXPECT_TRUE(ZU::GetPluginServiceAudioObjectAttenuation()->ExtractCurves(m_pAlloc, object, 1u << 3, &one));
  EXPECT_EQ(nullptr, one);
  EXPECT_EQ(0u, ZU::GetPluginServiceAudioObjectAttenuation()->GetAttenuationID(object));
}

// The path under test runs from the object's metadata entry to the context's parameter object and
// on to the attenuation, whose key 33 shows that the right one was found.
TEST_F(AudioObjectAttenuation, AnObjectReachesItsContextsAttenuationThroughItsMetadataEntry) {
  Use(AttenuationCurveID_VolumeDry, 0);
  m_att->m_key = 33;
  ZU::IZuPluginServiceAudioObjectAttenuation* s = ZU::GetPluginServiceAudioObjectAttenuation();
  int foreign = 0;
  IZuPluginParam* pForeign = reinterpret_cast<IZuPluginParam*>(&foreign);  // never dereferenced
  const struct {
    bool enabled, held, nullParam, foreignAfter;
    ZuUniqueID expected;
  } cases[] = {
      {true, true, false, false, 33},
      {false, true, false, false, 0},  // attenuation not enabled: no entry, no attenuation
      {true, false, false, false, 0},  // none held: no entry
      {true, true, true, false, 0},    // an entry without its parameter object
      {true, true, false, true, 33},   // other plug-ins' entries after it do not hide it
  };
  for (const auto& k : cases) {
    // The inner scope ends before the count is compared, so the context and the object have
    // released their memory and references by then.
    const long before = MemHooks::LiveCount();
    {
      ZuTest::BehavioralCtx ctx;
      ctx.m_posParams.settings.m_bEnableAttenuation = k.enabled;
      if (k.held) {
        // The context lets go of one reference when it is destroyed. Without this one it would use
        // up the fixture's, and the count of 1 checked below would not hold.
        m_att->AddRef();  // the context's, let go when it goes
        ctx.m_posParams.m_pAttenuation = m_att;
      }
      ZuAudioObject object;
      object.arCustomMetadata.SetAllocator(m_pAlloc);
      // An entry with the attenuation key and no parameter is there beforehand, as if left from an
      // earlier pass. The context has to replace it rather than add a second; when it has nothing
      // to add, the old entry stays, so the length is 1 in all cases.
      ASSERT_NE(nullptr, object.arCustomMetadata.AddLast(ZuAudioObject::CustomMetadata{Att::kMetadataKey, 4, nullptr}));
      ctx.AppendObjectMetadata(object.arCustomMetadata);
      const bool bEntry = k.enabled && k.held;
      ASSERT_EQ(1u, object.arCustomMetadata.Length()) << "one attenuation entry per object";
      if (bEntry) {
        EXPECT_EQ(ctx.GetPluginParam(), object.arCustomMetadata[0].pParam) << "the context's replaces it";
      }
      if (k.nullParam) object.arCustomMetadata[0].pParam = nullptr;
      if (k.foreignAfter) {
        ASSERT_NE(nullptr, object.arCustomMetadata.AddLast(ZuAudioObject::CustomMetadata{77, 0, pForeign}));
      }
      EXPECT_EQ(k.expected, s->GetAttenuationID(object)) << k.enabled << k.held << k.nullParam;
      // Starts as a marker that is not null, so the check for a missing attenuation proves that
      // null was written.
      CZuConversionTable* dry = reinterpret_cast<CZuConversionTable*>(1);
      EXPECT_TRUE(s->ExtractCurves(m_pAlloc, object, 1u << AttenuationCurveID_VolumeDry, &dry));
      EXPECT_EQ(k.expected != 0, dry != nullptr);
      s->Delete(m_pAlloc, dry);
    }
    EXPECT_EQ(before, MemHooks::LiveCount());
    EXPECT_EQ(1, m_att->GetRefCount()) << "nothing kept by the lookups";
  }
}

TEST_F(AudioObjectAttenuation, AFailedCopyNullsItsEntryAndEveryLaterOne) {
  // Uses alternate between slots 0 and 1, both filled, so every requested bit calls for a copy and
  // any null entry comes from a failure.
  for (ZuUInt32 k = 0; k < AttenuationCurveID_MaxCount; ++k) Use(k, (ZuUInt8)(k % 2));
  const ZuUInt32 mask = 0x7FFFFu;
  // Each run starts with marked entries and reports whether the extraction succeeded.
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    std::vector<CZuConversionTable*> curves(19, reinterpret_cast<CZuConversionTable*>(1));
    const bool ok = Att::ExtractCurves(m_pAlloc, m_att, mask, curves.data());
    ZuUInt32 copies = 0;
    // Once a null is seen, all later entries must be null too: extraction stops copying at the
    // first failure but still writes the rest.
    bool seenNull = false;
    for (CZuConversionTable* c : curves) {
      EXPECT_NE(reinterpret_cast<CZuConversionTable*>(1), c) << "every entry written";
      if (!c) seenNull = true;
      EXPECT_FALSE(seenNull && c) << "no copy after the failed one";
      copies += c != nullptr;
    }
    EXPECT_EQ(ok, copies == 19u);
    // Copies made before the failure remain the caller's to delete, also when extraction returns
    // false.
    DeleteAll(curves.data(), 19);
    return ok;
  });
  // 19 copies with two allocations each give 38 places to fail. The number changes if a copy
  // starts to allocate differently.
  EXPECT_EQ(38, failing) << "each copy makes two allocations";
}

}  // namespace
