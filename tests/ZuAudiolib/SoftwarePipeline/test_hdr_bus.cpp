// HDR bus instances against a small reference of the window-top formulas: hold at the threshold,
// instant follow without release, the exponential and linear releases with the referenced mark,
// the clamped ratio, and the window tops published per game object and globally.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZuAudiolib/ZuRegistryTestFixture.h"
#include "support/ZuTestHircWriter.h"

namespace {

using ZuTest::MemHooks;

// Loads HDR buses from bank items written by hand, builds instances for two game objects and
// checks the window top frame by frame. A frame has a fixed order: RaiseMaxVoiceVolume for the
// voices, ComputeHdrAttenuation, then SendMaxHdrWindowTop where values are published, which
// empties the static map the instances filled. LoadBus and RefFor take the same HdrSettings, so
// the instance and the Reference can be stepped side by side with the same voices.
const ZuGameObjectID kObjA = 20;
const ZuGameObjectID kObjB = 21;
const ZuUniqueID kGameParam = 700;

// Copies the bit pattern, since properties are written as 32-bit integers whatever they hold. A
// cast would convert the number instead.
uint32_t Bits(float in_f) {
  uint32_t u;
  memcpy(&u, &in_f, 4);
  return u;
}

struct HdrSettings {
  float fThreshold;
  float fRatio;
  float fRelease;
  bool bExponential;
  bool bGameParam;
};

// The window-top step as written, in double precision with exact exp and log: the values the
// instance must give (its linear mode uses the engine's fast approximations, hence a tolerance).
struct Reference {
  // The window top before the downstream gain: decibels with bExp, a linear amplitude without. The
  // start value lies below every target used here in either form, so the first step always rises.
  double state = -4096;
  // The share of the distance to the target that is left after one frame; 0 follows at once.
  double coef = 0;
  // The share of the excess that raises the window top, 1 - 1 / ratio: 0 at ratio 1, 0.75 at ratio
  // 4.
  double gain = 0;
  double threshold = 0;
  bool bExp = true;
  bool bReferenced = false;
  // With threshold -10, ratio 4 and a voice at 6, the excess is 16 and the target 16 x 0.75 - 10 =
  // 2. Without a voice the target is the threshold itself, and the state falls towards it by coef.
  double Step(double in_fMaxVoice, double in_fDownstream) {
    const double e = in_fMaxVoice - (in_fDownstream + threshold);
    const double target = (e > 0 ? e * gain : 0) + threshold;
    double w = target;
    if (bExp) {
      if (target >= state) {
        // Strictly greater: a window top that only holds its level is not referenced.
        bReferenced = target > state;
        state = target;
      } else {
        const double r = (state - target) * coef;
        w = target + r;
        state = w;
        bReferenced = r >= 0.5;
      }
    } else {
      const double lin = pow(10.0, target / 20);
      if (lin >= state) {
        bReferenced = lin > state;
        state = lin;
      } else {
        // The release runs on amplitudes, so the state stays linear and only w goes back to
        // decibels, where the half-decibel test applies as in the other mode.
        state = lin + (state - lin) * coef;
        w = 20 * log10(state);
        bReferenced = w - target >= 0.5;
      }
    }
    // Added on the way out only; the state stays relative to this bus, so a changed downstream
    // gain acts at once and is not released.
    return w + in_fDownstream;
  }
};

class HdrBus : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    ASSERT_EQ(ZU_Success, m_env.gameSyncs.Init());
    // RefFor has the same 512 and 48000 written into its release coefficient, so the two must be
    // changed together.
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
    for (ZuGameObjectID id : {kObjA, kObjB}) ASSERT_EQ(ZU_Success, m_env.registry.RegisterObject(id));
  }
  void TearDown() override {
    for (ZuHdrBus* p : m_instances) {
      // The memory came from ::operator new and the object from placement new, so the two are
      // undone separately.
      p->~ZuHdrBus();
      ::operator delete(p);
    }
    m_instances.clear();
    ZuHdrBus::TermHdrWinTopMap();
    // The instances were given a pointer to their bus, so the buses are released after them.
    for (CZuIndexable* p : m_buses) p->Release();
    m_buses.clear();
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
    RegistryFixture::TearDown();
  }

  CZuBus* LoadBus(ZuUniqueID in_id, const HdrSettings& in_s) {
    ZuTest::HircBus b;
    b.id = in_id;
    b.hdrFlags = (ZuUInt8)(0x01 | (in_s.bExponential ? 0x02 : 0));
    // Properties 27, 28 and 29 carry the threshold, the ratio and the release time. The flag 0x02
    // above selects the exponential release.
    b.node.props = {{27, Bits(in_s.fThreshold)}, {28, Bits(in_s.fRatio)}, {29, Bits(in_s.fRelease)}};
    if (in_s.bGameParam) {
      b.node.props.push_back({61, kGameParam});
      b.node.props.push_back({62, Bits(-200.f)});
      b.node.props.push_back({63, Bits(200.f)});
    }
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, ZuTest::LoadHircItem(m_env.index, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(b), &p));
    if (p) m_buses.push_back(p);
    return static_cast<CZuBus*>(p);
  }
  ZuHdrBus* Instance(CZuBus* in_pBus, ZuGameObjectID in_obj) {
    ZuHdrBus* p = ::new (::operator new(sizeof(ZuHdrBus))) ZuHdrBus(in_pBus, in_obj);
    // Set after construction, so the constructor has only the bus and the object ID to go by. With
    // the downstream gain at 0 the window top is the bus's own level.
    p->m_BusContext = ZU::CZuBusCtx(in_pBus, in_obj);
    p->m_fDownstreamGainDB = 0.f;
    m_instances.push_back(p);
    return p;
  }
  static Reference RefFor(const HdrSettings& in_s) {
    Reference r;
    r.threshold = in_s.fThreshold;
    // NaN fails the comparison and so counts as 1, like a ratio below 1. Written the other way
    // round, with < 1, the test would let it through.
    r.gain = 1.0 - 1.0 / (in_s.fRatio >= 1.f ? in_s.fRatio : 1.0);
    // At 1 s this is exp(-512 / 48000), about 0.9894 per frame. A release of zero or less gives 0.
    r.coef = in_s.fRelease > 0 ? exp(-512.0 / (in_s.fRelease * 48000.0)) : 0.0;
    r.bExp = in_s.bExponential;
    return r;
  }
  float Published(ZuGameObjectID in_obj) {
    ZuRTPCKey key;
    // The ID with all bits set asks for the global value: the key then names no game object.
    if (in_obj != ~(ZuGameObjectID)0) key.pGameObj = m_env.registry.GetObj(in_obj);
    // Should the call leave f untouched, NaN makes every later comparison with it fail.
    ZuReal32 f = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ZU_Success, m_env.gameSyncs.GetGameSyncValue(ZuGameSyncID{kGameParam, ZuGameSyncType_GameParameter},
                                                            key, f));
    return f;
  }

  std::vector<CZuIndexable*> m_buses;
  std::vector<ZuHdrBus*> m_instances;
};

TEST_F(HdrBus, WindowTopFollowsTheFormulas) {
  struct Case {
    const char* what;
    HdrSettings s;
    std::vector<float> voices;  // loudest voice of each frame; -4096 for none
    float fTolerance;
  } cases[] = {
      {"ratio 1 holds the threshold", {-10.f, 1.f, 1.f, true, false}, {6.f, 30.f, -4096.f, 0.f}, 1e-5f},
      {"release 0 follows at once", {-10.f, 4.f, 0.f, true, false}, {6.f, -4096.f, 14.f, -20.f}, 1e-5f},
      {"exponential release", {-10.f, 4.f, 1.f, true, false}, {6.f, -4096.f, -4096.f, -4096.f, -4096.f}, 1e-4f},
      {"linear release", {-10.f, 4.f, 1.f, false, false}, {6.f, -4096.f, -4096.f, -4096.f, -4096.f}, 0.05f},
      {"a ratio of 0 counts as 1", {-10.f, 0.f, 1.f, true, false}, {6.f, 20.f}, 1e-5f},
      {"a ratio below 1 counts as 1", {-10.f, 0.5f, 1.f, true, false}, {6.f, 20.f}, 1e-5f},
      {"a NaN ratio counts as 1", {-10.f, std::numeric_limits<float>::quiet_NaN(), 1.f, true, false}, {6.f}, 1e-5f},
      {"a negative release is none", {-10.f, 4.f, -2.f, true, false}, {6.f, -4096.f}, 1e-5f},
  };
  ZuUniqueID id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a bus ID of its own, from 101 up, because all the buses stay loaded until
    // TearDown.
    CZuBus* pBus = LoadBus(++id, c.s);
    ASSERT_NE(nullptr, pBus);
    ASSERT_TRUE(pBus->HasHDROverride());
    ZuHdrBus* p = Instance(pBus, kObjA);
    EXPECT_TRUE(p->m_fGainFactor >= 0.f && p->m_fGainFactor < 1.f) << p->m_fGainFactor;
    Reference ref = RefFor(c.s);
    for (size_t i = 0; i < c.voices.size(); ++i) {
      SCOPED_TRACE(i);
      p->RaiseMaxVoiceVolume(c.voices[i]);
      p->ComputeHdrAttenuation();
      const double w = ref.Step(c.voices[i], 0);
      EXPECT_NEAR(w, p->m_fHdrWinTop, c.fTolerance);
      EXPECT_EQ(ref.bReferenced, p->m_bReferenced);
      // Computing a frame also clears the loudest voice; otherwise a silent frame would still see
      // the last one.
      EXPECT_EQ(ZuHdrBus::kNoVolume, p->m_fHdrMaxVoiceVolume.load());
    }
  }
}

// Threshold -10 dB, ratio 4, a voice at +6 dB, then silence, release 1 s at 512-frame frames.
TEST_F(HdrBus, ExponentialReleaseStaysReferencedWhileItFallsByHalfADecibelOrMore) {
  CZuBus* pBus = LoadBus(5, {-10.f, 4.f, 1.f, true, false});
  ZuHdrBus* p = Instance(pBus, kObjA);
  p->RaiseMaxVoiceVolume(6.f);
  p->RaiseMaxVoiceVolume(-3.f);  // a quieter voice of the same frame changes nothing
  p->ComputeHdrAttenuation();
  EXPECT_NEAR(2.f, p->m_fHdrWinTop, 1e-5f);
  EXPECT_TRUE(p->m_bReferenced);
  // The distance to the threshold starts at 12 and shrinks by 0.9894 a frame: 11.8727, then
  // 11.7467, which is 1.8727 and 1.7467 above zero.
  const float expected[] = {1.8727f, 1.7467f};
  for (float f : expected) {
    p->ComputeHdrAttenuation();
    EXPECT_NEAR(f, p->m_fHdrWinTop, 1e-4f);
    EXPECT_TRUE(p->m_bReferenced);
  }
  // The instance is let go in the first frame whose release r = W - T is under half a decibel.
  float fPrev = p->m_fHdrWinTop;
  int frames = 0;
  // 12 x exp(-n x 512 / 48000) falls under 0.5 at n = 298. The limit of 2000 only ends the loop if
  // the mark never goes away.
  while (p->m_bReferenced && frames < 2000) {
    fPrev = p->m_fHdrWinTop;
    p->ComputeHdrAttenuation();
    ++frames;
  }
  EXPECT_LT(p->m_fHdrWinTop - -10.f, 0.5f);
  EXPECT_GE(fPrev - -10.f, 0.5f);
  EXPECT_GT(frames, 100) << "12 dB at 1 s takes about 300 frames";
}

TEST_F(HdrBus, ADownstreamGainShiftsTheExcessAndTheWindowTop) {
  CZuBus* pBus = LoadBus(6, {-10.f, 4.f, 0.f, true, false});
  ZuHdrBus* p = Instance(pBus, kObjA);
  p->m_fDownstreamGainDB = -6.f;
  p->RaiseMaxVoiceVolume(0.f);  // 16 dB over -16
  p->ComputeHdrAttenuation();
  // 16 x 0.75 - 10 = 2 at this bus, moved to -4 by the downstream gain.
  EXPECT_NEAR(2.f - 6.f, p->m_fHdrWinTop, 1e-5f);
}

TEST_F(HdrBus, TwoInstancesPublishTheirOwnValuesAndTheGlobalMaximum) {
  CZuBus* pBus = LoadBus(7, {-10.f, 4.f, 0.f, true, true});
  ZuHdrBus* pA = Instance(pBus, kObjA);
  ZuHdrBus* pB = Instance(pBus, kObjB);
  pA->RaiseMaxVoiceVolume(6.f);   // W = 2
  pB->RaiseMaxVoiceVolume(14.f);  // W = 8
  // The louder instance goes first, so the global value cannot be right merely by being the last
  // one computed.
  pB->ComputeHdrAttenuation();
  pA->ComputeHdrAttenuation();
  ASSERT_EQ(2u, ZuHdrBus::MaxHdrWinTops().Length());
  ZuHdrBus::SendMaxHdrWindowTop();
  EXPECT_EQ(0u, ZuHdrBus::MaxHdrWinTops().Length()) << "emptied each frame";
  EXPECT_NEAR(2.f, Published(kObjA), 1e-5f);
  EXPECT_NEAR(8.f, Published(kObjB), 1e-5f);
  EXPECT_NEAR(8.f, Published(~(ZuGameObjectID)0), 1e-5f);
  // The next frame without voices: both at the threshold, the global value follows.
  pA->ComputeHdrAttenuation();
  pB->ComputeHdrAttenuation();
  ZuHdrBus::SendMaxHdrWindowTop();
  EXPECT_NEAR(-10.f, Published(kObjB), 1e-5f);
  EXPECT_NEAR(-10.f, Published(~(ZuGameObjectID)0), 1e-5f);
}

TEST_F(HdrBus, AFailedMapInsertionLosesThatFrameOnly) {
  CZuBus* pBus = LoadBus(8, {-10.f, 4.f, 0.f, true, true});
  ZuHdrBus* p = Instance(pBus, kObjA);
  p->RaiseMaxVoiceVolume(6.f);
  // The next allocation fails, and inside ComputeHdrAttenuation that is the map's entry for this
  // instance.
  MemHooks::FailAt(1);
  p->ComputeHdrAttenuation();
  EXPECT_TRUE(MemHooks::FailureHappened());
  MemHooks::Reset();
  EXPECT_NEAR(2.f, p->m_fHdrWinTop, 1e-5f) << "the instance itself is unaffected";
  EXPECT_EQ(0u, ZuHdrBus::MaxHdrWinTops().Length());
  // Runs on an empty map. In the next frame the insertion works again and 24 x 0.75 - 10 = 8 is
  // published.
  ZuHdrBus::SendMaxHdrWindowTop();
  p->RaiseMaxVoiceVolume(14.f);
  p->ComputeHdrAttenuation();
  ZuHdrBus::SendMaxHdrWindowTop();
  EXPECT_NEAR(8.f, Published(kObjA), 1e-5f);
}

// A curve on the threshold replaces the property, read for each instance's game object.
TEST_F(HdrBus, AThresholdCurveIsReadForEachInstancesGameObject) {
  ZuTest::HircBus b;
  b.id = 10;
  b.hdrFlags = 0x03;
  b.node.props = {{27, Bits(-5.f)}, {28, Bits(2.f)}, {29, Bits(0.f)}};
  // Game parameter 9 drives property 27, the threshold, from -40 at 0 to 0 at 100. At 50 that
  // gives -20; the -5 written above is replaced, not added.
  b.node.curves = {{9, 0, 2, 27, 1, 0, {{0.f, -40.f, 4}, {100.f, 0.f, 4}}}};
  CZuIndexable* pItem = nullptr;
  ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(m_env.index, ZuBank::HIRCType_Bus, ZuTest::WriteBusBody(b), &pItem));
  m_buses.push_back(pItem);
  CZuBus* pBus = static_cast<CZuBus*>(pItem);
  const ZuGameSyncID param{9, ZuGameSyncType_GameParameter};
  for (auto v : {std::make_pair(kObjA, 50.f), std::make_pair(kObjB, 100.f)}) {
    ZuRTPCKey key;
    key.pGameObj = m_env.registry.GetObj(v.first);
    ASSERT_EQ(ZU_Success, m_env.gameSyncs.SetGameSyncValue(param, key, v.second, nullptr, ZuValueMeaning_Independent, false));
  }
  // Built only after both values are set, since the constructor already reads the threshold for
  // its game object.
  ZuHdrBus* pA = Instance(pBus, kObjA);
  ZuHdrBus* pB = Instance(pBus, kObjB);
  EXPECT_NEAR(-20.f, pA->m_fThreshold, 1e-4f);
  EXPECT_NEAR(0.f, pB->m_fThreshold, 1e-4f);
  // Re-read each frame: a new value moves the threshold without any dirty mark.
  ZuRTPCKey key;
  key.pGameObj = m_env.registry.GetObj(kObjA);
  ASSERT_EQ(ZU_Success, m_env.gameSyncs.SetGameSyncValue(param, key, 25.f, nullptr, ZuValueMeaning_Independent, false));
  pA->RaiseMaxVoiceVolume(-30.f);
  pA->ComputeHdrAttenuation();
  EXPECT_NEAR(-30.f, pA->m_fThreshold, 1e-4f);
  EXPECT_NEAR(-30.f, pA->m_fHdrWinTop, 1e-4f) << "the voice is at the threshold";
}

TEST_F(HdrBus, ConstructionReadsTheBusAndClearsBothDirtyFlags) {
  CZuBus* pBus = LoadBus(9, {-20.f, 2.f, 0.f, true, false});
  ZuHdrBus* p = Instance(pBus, kObjA);
  EXPECT_EQ(-20.f, p->m_fThreshold);
  EXPECT_NEAR(0.5f, p->m_fGainFactor, 1e-6f);
  // Both flags sit on the bus, while the values taken from it, such as the gain 1 - 1 / 2 = 0.5,
  // sit on the instance.
  EXPECT_FALSE(pBus->m_bHdrGainComputerDirty);
  EXPECT_FALSE(pBus->m_bHdrReleaseTimeDirty);
}

}  // namespace
