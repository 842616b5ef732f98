// The 3D panner: VBAP maps, spread point sets and their contractions, the emitter rotations, the
// spread/focus panner on planar, height, headphone and ambisonic outputs, and ambisonic encoding and
// decoding with the shared decoders.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <array>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMultiDirection.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan3D.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
typedef CZuSpeakerPan SP;
using namespace SpeakerPan::Spatialization;
namespace Amb = SpeakerPan::Ambisonics;

namespace {

const ZuReal32 kPi = 3.14159265f;
const ZuReal32 kD2R = kPi / 180.f;
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k50 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5);
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
const ZuChannelConfig k71 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1);
const ZuChannelConfig k714 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1 | 0x1000 | 0x4000 | 0x8000 | 0x20000);
const ZuChannelConfig k70 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7);
ZuChannelConfig Ambi(ZuUInt32 n) { return ZU::ChannelConfig::Make(n, ZU_ChannelConfigType_Ambisonic, 0); }

class Pan3D : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, SP::Init());
    m_info = new SP::SpeakerInfo();
    const ZuReal32 angles[3] = {45.f, 90.f, 135.f};
    ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(angles, 3, 54.7f));
  }
  void TearDown() override {
    delete m_info;
    SP::Term();
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Exactly the matrix's floats: a write past it is caught by the sanitizer.
  static std::vector<ZuReal32> Matrix(ZuChannelConfig in, ZuChannelConfig out) {
    return std::vector<ZuReal32>(SP::MatrixSize(in, out), -7.f);
  }
  static ZuWorldTransform Emitter(ZuReal32 x, ZuReal32 y, ZuReal32 z) {
    ZuWorldTransform t;
    t.orientationFront = ZuVector{0.f, 0.f, 1.f};
    t.orientationTop = ZuVector{0.f, 1.f, 0.f};
    t.position = ZuVector64{x, y, z};
    return t;
  }
  static ZuWorldTransform AtAzimuth(ZuReal32 deg, ZuReal32 elDeg = 0.f) {
    const ZuReal32 a = deg * kD2R, e = elDeg * kD2R;
    return Emitter(cosf(e) * sinf(a) * 10.f, sinf(e) * 10.f, cosf(e) * cosf(a) * 10.f);
  }
  static ZuReal32 RowPower(const std::vector<ZuReal32>& m, ZuChannelConfig out, ZuUInt32 row) {
    ZuReal32 p = 0.f;
    for (ZuUInt32 c = 0; c < out.uNumChannels; ++c) p += m[row * SP::RowSize(out) + c] * m[row * SP::RowSize(out) + c];
    return p;
  }
  long m_live = 0;
  SP::SpeakerInfo* m_info = nullptr;
};

ZuVBAPMap* MakeMap(const std::vector<ZuSphericalCoord>& speakers) {
  ZuVBAPMap* p = new ZuVBAPMap();
  EXPECT_EQ(ZU_Success, p->Allocate(&ZuFXMemAlloc::m_instanceUpper, (ZuUInt32)speakers.size()));
  EXPECT_EQ(ZU_Success, p->PointsToVBAPMap(speakers.data(), (ZuUInt32)speakers.size()));
  return p;
}
void FreeMap(ZuVBAPMap* p) {
  p->Term(&ZuFXMemAlloc::m_instanceUpper);
  delete p;
}

}  // namespace

// ----------------------------------------------------------------------------------------------------
// VBAP

TEST_F(Pan3D, VbapOnASpeakerBelowTheHorizonAndStraightDown) {
  // 5.0 at ear height with a ring of four at 45 degrees up.
  const ZuReal32 h = 45.f * kD2R;
  std::vector<ZuSphericalCoord> spk = {{1, 30 * kD2R, 0},  {1, -30 * kD2R, 0}, {1, 0, 0},          {1, 110 * kD2R, 0},
                                       {1, -110 * kD2R, 0}, {1, 45 * kD2R, h}, {1, -45 * kD2R, h}, {1, 135 * kD2R, h},
                                       {1, -135 * kD2R, h}};
  ZuVBAPMap* pMap = MakeMap(spk);
  ZuReal32 g[9];
  for (ZuUInt32 s = 0; s < spk.size(); ++s) {
    pMap->ComputeVBAP(spk[s].theta, spk[s].phi, 9, g);
    for (ZuUInt32 k = 0; k < 9; ++k) EXPECT_NEAR(k == s ? 1.f : 0.f, g[k], 2e-3) << "speaker " << s << " gain " << k;
  }
  // Above the horizon: only the hull; on or below it: pairs of the lowest speakers.
  pMap->ComputeVBAP(0.f, 30 * kD2R, 9, g);
  EXPECT_GT(g[5] + g[6], 0.1f);
  pMap->ComputeVBAP(70 * kD2R, -40 * kD2R, 9, g);
  EXPECT_GT(g[0], 0.f);
  EXPECT_GT(g[3], 0.f);
  for (ZuUInt32 k : {1u, 2u, 4u, 5u, 6u, 7u, 8u}) EXPECT_EQ(0.f, g[k]);
  // Straight down pans as straight ahead.
  ZuReal32 ahead[9];
  pMap->ComputeVBAPSquared(0.f, 0.f, -1.f, 9, g);
  pMap->ComputeVBAPSquared(1.f, 0.f, 0.f, 9, ahead);
  for (ZuUInt32 k = 0; k < 9; ++k) EXPECT_EQ(ahead[k], g[k]);
  FreeMap(pMap);
}

TEST_F(Pan3D, VbapDropsChannelsBeyondTheCountItIsGiven) {
  ZuVBAPMap* pMap = MakeMap({{1, 30 * kD2R, 0}, {1, -30 * kD2R, 0}, {1, 180 * kD2R, 0}, {1, 0, 1.2f}});
  // Exactly two floats: channels 2 and 3 must not be written.
  std::vector<ZuReal32> g(2, -1.f);
  for (ZuReal32 az = -180.f; az <= 180.f; az += 15.f) {
    pMap->ComputeVBAPSquared(az * kD2R, 20 * kD2R, 2, g.data());
    for (ZuReal32 v : g) EXPECT_TRUE(v >= 0.f && v <= 2.f) << az;
  }
  FreeMap(pMap);
}

TEST_F(Pan3D, VbapOfPointSetsFourAtATimeEqualsOnePointAtATime) {
  // Points: x right, y up, z front. Random directions and the awkward ones: the poles, points just
  // off the vertical axis below, on the horizon, on a speaker, not a number.
  std::mt19937 rng(11);
  std::normal_distribution<float> nd;
  std::vector<ZuReal32> pts;
  auto add = [&](ZuReal32 x, ZuReal32 y, ZuReal32 z) { pts.insert(pts.end(), {x, y, z, 0.f}); };
  add(0, -1, 0);
  add(0, 1, 0);
  add(1e-4f, -1, -2e-4f);
  add(0.7f, 0, 0.7f);
  add(-0.5f, 0, 0.8660254f);
  add(NAN, 0.5f, 0.5f);
  add(0.3f, NAN, 0.5f);
  for (int k = 0; k < 96; ++k) {
    const ZuReal32 x = nd(rng), y = nd(rng), z = nd(rng), l = sqrtf(x * x + y * y + z * z);
    add(x / l, y / l, z / l);
  }
  const ZuUInt32 uNum = (ZuUInt32)pts.size() / 4;  // 103: three left for one at a time
  // Spread sets around several emitters, in their rows of 8.
  SP::ArraySimdVector set = {nullptr, 0};
  SP::ConfigIn2d3d key;
  key.uNumChansIn = 1;
  key.b3D = 1;
  ASSERT_TRUE(SP::BuildSpreadPoints(set, key, 1.f / (30.f * kD2R)));
  ASSERT_EQ(0u, set.uNumVectors % 16);
  std::vector<ZuReal32> spread(4 * set.uNumVectors);

  void* p714 = nullptr;
  const ZuReal32 angles[3] = {45 * kD2R, 90 * kD2R, 135 * kD2R};
  ASSERT_EQ(ZU_Success, SP::CreatePanCache3D(k714, angles, 54.7f * kD2R, p714));
  const ZuReal32 h = 45.f * kD2R;
  ZuVBAPMap* pRing = MakeMap({{1, 30 * kD2R, 0}, {1, -30 * kD2R, 0}, {1, 0, 0}, {1, 110 * kD2R, 0}, {1, -110 * kD2R, 0},
                              {1, 45 * kD2R, h}, {1, -45 * kD2R, h}, {1, 135 * kD2R, h}, {1, -135 * kD2R, h}});
  ZuVBAPMap* pMaps[2] = {static_cast<ZuVBAPMap*>(p714), pRing};
  for (ZuVBAPMap* pMap : pMaps) {
    ASSERT_TRUE(pMap->m_bHullGrid);
    const ZuUInt32 v = pMap->m_VerticesCount - 1;
    // Without the cell grid too (layouts whose hull is too large for it).
    for (bool bGrid : {true, false}) {
      pMap->m_bHullGrid = bGrid;
      for (ZuUInt32 n : {v, v - 3, v + 2}) {
        std::vector<ZuReal32> a(n, 0.25f), b(n, 0.25f);
        AddVBAPSquaredPoints(*pMap, pts.data(), uNum, n, a.data());
        AddVBAPSquaredPointsScalar(*pMap, pts.data(), uNum, n, b.data());
        for (ZuUInt32 k = 0; k < n; ++k) EXPECT_NEAR(b[k], a[k], 1e-4f) << "grid " << bGrid << " n " << n << " ch " << k;
        for (ZuUInt32 k = v; k < n; ++k) EXPECT_EQ(0.25f, a[k]);
      }
      for (ZuReal32 az : {0.f, 37.f, 90.f, 180.f, -120.f}) {
        for (ZuReal32 el : {-80.f, -10.f, 0.f, 30.f, 89.f}) {
          for (ZuReal32 s : {0.2f, 0.7f, 1.f}) {
            TransformSampledSphereSIMD(set.pData, set.uNumVectors, AtAzimuth(az, el), s, spread.data());
            std::vector<ZuReal32> a(v, 0.f), b(v, 0.f);
            AddVBAPSquaredPoints(*pMap, spread.data(), set.uNumVectors, v, a.data(), 8);
            AddVBAPSquaredPointsScalar(*pMap, spread.data(), set.uNumVectors, v, b.data());
            for (ZuUInt32 k = 0; k < v; ++k)
              ASSERT_NEAR(b[k], a[k], 1e-4f) << "grid " << bGrid << " az " << az << " el " << el << " s " << s << " ch " << k;
          }
        }
      }
    }
    pMap->m_bHullGrid = true;
  }
  ZU::MemoryMgr::Free(ZuMemID_Object, set.pData);
  FreeMap(pRing);
  SP::DestroyPanCache3D(p714);
}

// The cells of the hull grid, four lanes at a time, against the one-point form: ties between axes
// (the faces' edges and corners), coordinates on cell edges and just inside them, signed zeros, NaN,
// tiny and huge lengths, and random directions.
TEST(VbapGrid, CellsFourAtATimeEqualTheOnePointForm) {
  std::vector<std::array<ZuReal32, 3>> v = {
      {1, 0, 0},         {-1, 0, 0},        {0, 1, 0},        {0, -1, 0},      {0, 0, 1},          {0, 0, -1},
      {1, 1, 0},         {1, 0, 1},         {0, 1, 1},        {1, 1, 1},       {-1, -1, -1},       {-1, 1, -1},
      {1, 0.75f, -0.5f}, {1, -0.25f, 0.5f}, {0.5f, 1, 0.25f}, {-0.75f, 0.5f, 1}, {1, 0.74999994f, 0}, {1, -1, 0.9999999f},
      {-0.f, -0.f, 1},   {0.f, -0.f, -1},   {1e-30f, 2e-30f, 3e-30f}, {3e30f, -1e30f, 2e30f}, {NAN, 0.5f, 0.5f},
      {0.5f, NAN, 0.5f}, {0.5f, 0.5f, NAN}, {INFINITY, 1, 1}};
  std::mt19937 rng(5);
  std::normal_distribution<float> nd;
  for (int k = 0; k < 400; ++k) v.push_back({nd(rng), nd(rng), nd(rng)});
  while (v.size() % 4) v.push_back({0, 0, 1});
  for (size_t i = 0; i < v.size(); i += 4) {
    const ZuSimd::V4F32 x = ZuSimd::Set4(v[i][0], v[i + 1][0], v[i + 2][0], v[i + 3][0]);
    const ZuSimd::V4F32 y = ZuSimd::Set4(v[i][1], v[i + 1][1], v[i + 2][1], v[i + 3][1]);
    const ZuSimd::V4F32 z = ZuSimd::Set4(v[i][2], v[i + 1][2], v[i + 2][2], v[i + 3][2]);
    const ZuSimd::V4I32 cells = GridCells4(x, y, z);
    for (int l = 0; l < 4; ++l) {
      const std::array<ZuReal32, 3>& p = v[i + l];
      EXPECT_EQ((ZuInt32)ZuVBAPMap::GridCell(p[0], p[1], p[2]), ZuSimd::LaneI(cells, l))
          << p[0] << " " << p[1] << " " << p[2];
    }
  }
}

TEST_F(Pan3D, VbapOfDegenerateLayoutsGivesNoGainRatherThanNaN) {
  struct Case {
    const char* name;
    std::vector<ZuSphericalCoord> spk;
  } cases[] = {
      {"coincident", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
      {"collinear on the horizon", {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}}},
      {"one speaker", {{1, 0.5f, 0.2f}}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    ZuVBAPMap* pMap = MakeMap(c.spk);
    ZuReal32 g[4];
    for (ZuReal32 el : {-0.5f, 0.f, 0.7f})
      for (ZuReal32 az = -3.f; az <= 3.f; az += 0.5f) {
        pMap->ComputeVBAP(az, el, (ZuUInt32)c.spk.size(), g);
        for (ZuUInt32 k = 0; k < c.spk.size(); ++k) EXPECT_TRUE(g[k] == g[k]) << c.name;
      }
    FreeMap(pMap);
  }
}

TEST_F(Pan3D, VbapAllocateThenTermLeavesNothingAndRefusesLargeLayouts) {
  const long live = MemHooks::LiveCount();
  ZuVBAPMap map;
  ASSERT_EQ(ZU_Success, map.Allocate(&ZuFXMemAlloc::m_instanceUpper, 12));
  EXPECT_EQ(13u, map.m_VerticesCount);
  map.Term(&ZuFXMemAlloc::m_instanceUpper);
  EXPECT_EQ(live, MemHooks::LiveCount());
  EXPECT_EQ(ZU_InvalidParameter, map.Allocate(&ZuFXMemAlloc::m_instanceUpper, 65));
  for (long n = 1; n <= 3; ++n) {
    MemHooks::FailAt(n);
    const ZURESULT r = map.Allocate(&ZuFXMemAlloc::m_instanceUpper, 12);
    MemHooks::Disarm();
    if (r == ZU_Success) {
      map.Term(&ZuFXMemAlloc::m_instanceUpper);
    } else {
      EXPECT_EQ(ZU_InsufficientMemory, r);
    }
    EXPECT_EQ(live, MemHooks::LiveCount()) << n;
  }
}

// ----------------------------------------------------------------------------------------------------
// Point sets, contractions and rotations

TEST_F(Pan3D, SpreadPointsCoverTheirChannelsShareOfTheSphere) {
  const ZuReal32 fInv = 1.f / (45.f * kD2R);
  for (ZuUInt32 N : {1u, 2u, 5u, 7u, 11u}) {
    for (bool b3D : {false, true}) {
      SP::ConfigIn2d3d key;
      key.uNumChansIn = N;
      key.b3D = b3D;
      SP::ArraySimdVector pts = {nullptr, 0};
      ASSERT_TRUE(SP::BuildSpreadPoints(pts, key, fInv)) << N;
      const ZuReal32 h = kPi / N;
      const ZuUInt32 v = (ZuUInt32)(h * fInv + 1.01f);
      EXPECT_EQ(b3D ? ((v + 1) & ~1u) * 8 : (v + 3) & ~3u, pts.uNumVectors) << N;
      for (ZuUInt32 k = 0; k < pts.uNumVectors; ++k) {
        const ZuReal32* p = pts.pData + 4 * k;
        EXPECT_NEAR(1.f, p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1e-5);
        EXPECT_GE(p[2], cosf(h) - 1e-5f) << "inside the cap of half-angle pi / N";
        if (!b3D) {
          EXPECT_EQ(0.f, p[1]);
        }
      }
      ZU::MemoryMgr::Free(ZuMemID_Object, pts.pData);
    }
  }
  // The 5-degree minimum bounds a set: a finer geometry is refused.
  SP::ConfigIn2d3d key;
  key.uNumChansIn = 1;
  key.b3D = 1;
  SP::ArraySimdVector pts = {nullptr, 0};
  EXPECT_FALSE(SP::BuildSpreadPoints(pts, key, 1.f / (1.f * kD2R)));
  key.uNumChansIn = 0;
  EXPECT_FALSE(SP::BuildSpreadPoints(pts, key, 1.f));
}

TEST_F(Pan3D, ContractionsFourAtATimeEqualTheScalarForms) {
  std::mt19937 rng(7);
  std::normal_distribution<float> nd;
  std::vector<ZuReal32> in(4 * 103);
  for (ZuUInt32 k = 0; k < 103; ++k) {
    ZuReal32 x = nd(rng), y = nd(rng), z = nd(rng);
    if (k == 0) x = y = 0, z = -1;  // on the back pole
    if (k == 1) x = y = 0, z = 1;
    const ZuReal32 l = sqrtf(x * x + y * y + z * z);
    in[4 * k] = x / l;
    in[4 * k + 1] = y / l;
    in[4 * k + 2] = z / l;
    in[4 * k + 3] = 0;
  }
  for (ZuReal32 s : {0.f, 0.1f, 0.5f, 0.50001f, 0.75f, 1.f}) {
    std::vector<ZuReal32> a(in.size()), b(in.size());
    Contract(in.data(), 103, a.data(), s);
    ContractScalar(in.data(), 103, b.data(), s);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(b[i], a[i]) << "s " << s << " float " << i;
    // Off the poles the points stay on the sphere within the polynomials' error.
    for (ZuUInt32 k = 2; k < 103; ++k) {
      const ZuReal32* p = &a[4 * k];
      EXPECT_NEAR(1.f, p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 2e-2) << s << " point " << k;
    }
  }
  // s = 1 leaves the points (within the polynomials' error); s = 0 collapses them on the front axis.
  std::vector<ZuReal32> a(in.size());
  Contract(in.data(), 103, a.data(), 1.f);
  for (ZuUInt32 k = 2; k < 103; ++k) EXPECT_NEAR(in[4 * k + 2], a[4 * k + 2], 2e-2);
  Contract(in.data(), 103, a.data(), 0.f);
  for (ZuUInt32 k = 0; k < 103; ++k) EXPECT_GT(a[4 * k + 2], 0.9999f);
}

// The panner turns each channel's copy and the emitter's orientation in one pass: the points of the
// copies turned one after the other.
TEST_F(Pan3D, SpreadPointsOfAllChannelsInOnePass) {
  ZuWorldTransform tilted = AtAzimuth(-40.f, 25.f);
  tilted.orientationFront = ZuVector{0.6f, 0.f, 0.8f};
  tilted.orientationTop = ZuVector{0.f, 1.f, 0.f};
  for (ZuChannelConfig in : {kMono, kStereo, k50, k70, ZU::ChannelConfig::Standard(0x3F | 0x1000 | 0x4000)})
    for (bool b3D : {false, true})
      for (const ZuWorldTransform& t : {AtAzimuth(0.f), AtAzimuth(135.f, -30.f), tilted, Emitter(0, 0, 0)})
        for (ZuReal32 spread : {0.2f, 0.5f, 0.9f}) {
          const ZuUInt32 N = ZU::ChannelConfig::RemoveLFE(in).uNumChannels;
          const ZuChannelConfig cfg = ZU::ChannelConfig::RemoveLFE(in);
          const SP::ArraySimdVector* set = m_info->GetSpreadCache(N, b3D);
          ASSERT_TRUE(set != nullptr);
          const ZuUInt32 m = set->uNumVectors;
          std::vector<ZuReal32> a(4 * N * m + 4), b(4 * N * m + 4);
          memcpy(a.data(), set->pData, sizeof(ZuReal32) * 4 * m);
          memcpy(b.data(), set->pData, sizeof(ZuReal32) * 4 * m);
          if (N > 1) CopyRotatedCopiesOntoChannels(cfg, m, a.data(), a.data());
          TransformSampledSphereSIMD(a.data(), N * m, t, spread, a.data());
          SpreadPointsOntoChannels(cfg, m, t, spread, b.data());
          for (ZuUInt32 k = 0; k < 4 * N * m; ++k)
            ASSERT_NEAR(a[k], b[k], 1e-5) << N << " channels, 3D " << b3D << " spread " << spread << " float " << k;
        }
}

TEST_F(Pan3D, EmitterRotations) {
  struct Case {
    const char* name;
    ZuVector64 p;
    Matrix3 expected;
  } cases[] = {
      {"behind: half turn about x", {0, 0, -3}, {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}},
      {"at the listener", {0, 0, 0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {"ahead", {0, 0, 2}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
      {"not a number", {NAN, 0, 1}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
  };
  for (const Case& c : cases) {
    Matrix3 m;
    BuildSphereTransformationsPositionOnly(c.p, m);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(c.expected.m[r][k], m.m[r][k]) << c.name;
  }
  // Any other direction: the front axis goes to it, and the matrix is a rotation.
  for (const ZuVector64& p : {ZuVector64{1, 2, 3}, ZuVector64{0, -5, 0.1}, ZuVector64{-1, 0, -1}}) {
    Matrix3 m;
    BuildSphereTransformationsPositionOnly(p, m);
    const double l = sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
    EXPECT_NEAR(p.X / l, m.m[2][0], 1e-6);
    EXPECT_NEAR(p.Y / l, m.m[2][1], 1e-6);
    EXPECT_NEAR(p.Z / l, m.m[2][2], 1e-6);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) {
        const ZuReal32 d = m.m[r][0] * m.m[k][0] + m.m[r][1] * m.m[k][1] + m.m[r][2] * m.m[k][2];
        EXPECT_NEAR(r == k ? 1.f : 0.f, d, 1e-5);
      }
  }
  // Without spread every point is the rotation's front row, exactly.
  for (const ZuVector64& p : {ZuVector64{0, 0, -3}, ZuVector64{0, 0, 0}, ZuVector64{NAN, 0, 1}, ZuVector64{1e-5, 0, -2},
                              ZuVector64{1, 2, 3}, ZuVector64{0, -5, 0.1}, ZuVector64{-1, 0, -1}}) {
    Matrix3 m;
    BuildSphereTransformationsPositionOnly(p, m);
    ZuWorldTransform t = Emitter(0, 0, 1);
    t.position = p;
    ZuReal32 pts[12];
    GenPointsForZeroSpread(3, t, pts);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(k % 4 == 3 ? 0.f : m.m[2][k % 4], pts[k]) << p.X << " " << p.Y << " " << p.Z;
  }
}

// ----------------------------------------------------------------------------------------------------
// The panner

TEST_F(Pan3D, RowPowersAreOneOverTheChannelCount) {
  struct Case {
    ZuChannelConfig in, out;
  } cases[] = {{kMono, kStereo}, {kStereo, k50}, {k50, k71}, {kMono, k714}, {k71, k714}, {kStereo, k714}, {k70, k51}};
  for (const Case& c : cases) {
    const ZuChannelConfig inNoLfe = ZU::ChannelConfig::RemoveLFE(c.in);
    const ZuUInt32 N = inNoLfe.uNumChannels;
    for (ZuReal32 spread : {0.f, 0.3f, 0.7f, 1.f})
      for (ZuReal32 focus : {0.f, 0.5f, 1.f})
        for (ZuReal32 az : {0.f, 33.f, 90.f, 180.f, -120.f}) {
          std::vector<ZuReal32> m = Matrix(c.in, c.out);
          SP::GetSpeakerVolumes(AtAzimuth(az, az == 33.f ? 40.f : 0.f), 0.5f, spread, focus, m.data(), inNoLfe,
                                0xFFFFFFFF, c.out, m_info);
          for (ZuUInt32 r = 0; r < N; ++r)
            EXPECT_NEAR(1.f / N, RowPower(m, c.out, r), 1e-4)
                << c.in.uNumChannels << "->" << c.out.uNumChannels << " spread " << spread << " focus " << focus
                << " az " << az << " row " << r;
          for (ZuReal32 v : m) EXPECT_TRUE(v == v);
        }
  }
}

TEST_F(Pan3D, SpreadFocusAndDivergenceCases) {
  // Spread 0, stereo: both rows at the emitter's direction (on the right speaker), power 1/2 each.
  std::vector<ZuReal32> m = Matrix(kStereo, k50);
  SP::GetSpeakerVolumes(AtAzimuth(45.f), 1.f, 0.f, 0.f, m.data(), kStereo, 0xFFFFFFFF, k50, m_info);
  for (ZuUInt32 r = 0; r < 2; ++r) EXPECT_NEAR(sqrtf(0.5f), m[r * 8 + 1], 1e-4);
  // Spread 1, mono, planar: every speaker gets power.
  m = Matrix(kMono, k50);
  SP::GetSpeakerVolumes(AtAzimuth(0.f), 1.f, 1.f, 0.f, m.data(), kMono, 0xFFFFFFFF, k50, m_info);
  for (ZuUInt32 c = 0; c < 5; ++c) EXPECT_GT(m[c], 0.1f) << c;
  // Divergence 0 never feeds the centre, 1 pans over all five.
  for (ZuReal32 az : {0.f, 10.f, -20.f}) {
    m = Matrix(kMono, k50);
    SP::GetSpeakerVolumes(AtAzimuth(az), 0.f, 0.2f, 0.f, m.data(), kMono, 0xFFFFFFFF, k50, m_info);
    EXPECT_EQ(0.f, m[2]) << az;
    m = Matrix(kMono, k50);
    SP::GetSpeakerVolumes(AtAzimuth(az), 1.f, 0.2f, 0.f, m.data(), kMono, 0xFFFFFFFF, k50, m_info);
    EXPECT_GT(m[2], 0.5f) << az;
  }
  // The same with a height layout's map.
  m = Matrix(kMono, k714);
  SP::GetSpeakerVolumes(AtAzimuth(0.f), 0.f, 0.f, 0.f, m.data(), kMono, 0xFFFFFFFF, k714, m_info);
  EXPECT_EQ(0.f, m[2]);
  EXPECT_NEAR(sqrtf(0.5f), m[0], 1e-4);
  EXPECT_NEAR(sqrtf(0.5f), m[1], 1e-4);
  // Focus 1 keeps each channel of a wide stereo source on its own side.
  m = Matrix(kStereo, kStereo);
  SP::GetSpeakerVolumes(AtAzimuth(0.f), 1.f, 1.f, 1.f, m.data(), kStereo, 0xFFFFFFFF, kStereo, m_info);
  EXPECT_GT(m[0], m[1]);
  EXPECT_GT(m[4 + 1], m[4 + 0]);
  // Unselected channels and bad percentages.
  m = Matrix(kStereo, k50);
  SP::GetSpeakerVolumes(AtAzimuth(0.f), NAN, NAN, 7.f, m.data(), kStereo, ZU_SPEAKER_FRONT_RIGHT, k50, m_info);
  EXPECT_NEAR(0.f, RowPower(m, k50, 0), 0);
  EXPECT_NEAR(1.f, RowPower(m, k50, 1), 1e-4);
}

// Spread 0 onto planar layouts: the gains of the emitter's horizontal direction at any distance (near
// the listener the direction is normalised, farther the position is used as it is), on every selected
// row, and after the speaker angles change under the arcs already found.
TEST_F(Pan3D, ZeroSpreadOntoPlanarLayoutsAtAnyDistance) {
  const ZuChannelConfig k40 = ZU::ChannelConfig::Standard(0x33);
  for (int pass = 0; pass < 2; ++pass) {
    for (ZuChannelConfig out : {kStereo, k40, k50, k51, k70}) {
      for (ZuReal32 az : {0.f, 30.f, 45.f, 90.f, -100.f, 180.f, 0.05f}) {
        ZuReal32 want[8] = {};
        ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(m_info, az * kD2R, out, 0.f, want));
        for (ZuReal32 d : {1e-4f, 0.5f, 1.f, 7.f, 1e5f, 1e17f, 1.8e19f}) {
          const ZuReal32 a = az * kD2R;
          std::vector<ZuReal32> m = Matrix(kStereo, out);
          SP::GetSpeakerVolumes(Emitter(sinf(a) * d, 0.f, cosf(a) * d), 1.f, 0.f, 0.f, m.data(), kStereo, 0xFFFFFFFF,
                                out, m_info);
          for (ZuUInt32 r = 0; r < 2; ++r)
            for (ZuUInt32 c = 0; c < out.uNumChannels; ++c)
              EXPECT_NEAR(want[c] * sqrtf(0.5f), m[r * SP::RowSize(out) + c], 2e-6)
                  << "pass " << pass << " out " << out.uNumChannels << " az " << az << " d " << d << " row " << r
                  << " channel " << c;
        }
      }
    }
    const ZuReal32 wider[3] = {30.f, 100.f, 150.f};
    ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(wider, 3, 40.f));
  }
}

// One channel without spread onto a planar output takes a shorter path: its rows equal the general
// path's over directions (up, down, on the front-back axis), distances (near the listener, far, not a
// number), layouts with and without LFE or centre, and the cases it leaves to the general path.
TEST_F(Pan3D, ZeroSpreadFastPathEqualsTheGeneralPath) {
  const ZuChannelConfig k21 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_LOW_FREQUENCY);
  const ZuChannelConfig k30 = ZU::ChannelConfig::Standard(0x7);
  const ZuChannelConfig k40 = ZU::ChannelConfig::Standard(0x33);
  const ZuChannelConfig k60 = ZU::ChannelConfig::Standard(0x633);
  const ZuChannelConfig kLeft = ZU::ChannelConfig::Standard(ZU_SPEAKER_FRONT_LEFT);
  std::vector<ZuVector64> positions;
  for (ZuReal32 az = -180.f; az < 180.f; az += 7.5f)
    for (ZuReal32 el : {-90.f, -60.f, 0.f, 20.f, 89.f})
      for (ZuReal32 d : {1e-4f, 0.7f, 1.f, 30.f, 1e6f, 1.8e19f}) {
        const ZuReal32 a = az * kD2R, e = el * kD2R;
        positions.push_back(ZuVector64{cosf(e) * sinf(a) * d, sinf(e) * d, cosf(e) * cosf(a) * d});
      }
  for (const ZuVector64& p : {ZuVector64{0, 0, 0}, ZuVector64{1e-5, 0, -2}, ZuVector64{0, 0, 5}, ZuVector64{NAN, 0, 1},
                              ZuVector64{INFINITY, 0, 1}, ZuVector64{1e30, 1e30, 0}})
    positions.push_back(p);
  struct Case {
    ZuChannelConfig in, out;
    ZuReal32 div;
    ZuUInt32 sel;
    bool bFast;
  } cases[] = {
      {kMono, kStereo, 0.f, 0xFFFFFFFF, true},        {kMono, k21, 0.3f, 0xFFFFFFFF, true},
      {kLeft, k40, 0.f, 0xFFFFFFFF, true},            {kMono, k60, 0.f, 0xFFFFFFFF, true},
      {kMono, k30, 1.f, 0xFFFFFFFF, true},            {kMono, k51, 1.f, 0xFFFFFFFF, true},
      {kMono, k71, 1.f, 0xFFFFFFFF, true},            {kMono, k50, 0.5f, 0xFFFFFFFF, false},
      {kMono, k714, 1.f, 0xFFFFFFFF, false},          {kMono, kStereo, 1.f, ZU_SPEAKER_FRONT_LEFT, false},
      {kStereo, kStereo, 1.f, ZU_SPEAKER_FRONT_LEFT, false},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      for (const ZuVector64& p : positions) {
        const ZuWorldTransform t = Emitter((ZuReal32)p.X, (ZuReal32)p.Y, (ZuReal32)p.Z);
        std::vector<ZuReal32> general = Matrix(c.in, c.out), fast = Matrix(c.in, c.out);
        GetSpeakerVolumesGeneral(t, c.div, 0.f, 0.f, general.data(), c.in, c.sel, c.out, m_info);
        SP::GetSpeakerVolumes(t, c.div, 0.f, 0.f, fast.data(), c.in, c.sel, c.out, m_info);
        std::vector<ZuReal32> direct = Matrix(c.in, c.out);
        ASSERT_EQ(c.bFast, PanOneChannelOntoPlanar(t, c.div, 0.f, direct.data(), c.in, c.sel, c.out, m_info))
            << c.out.uNumChannels << " pass " << pass;
        if (!c.bFast) {
          EXPECT_EQ(-7.f, direct[0]) << "nothing written";
        }
        for (size_t k = 0; k < fast.size(); ++k) {
          ASSERT_NEAR(general[k], fast[k], 2e-6) << "out " << c.out.uNumChannels << " position " << p.X << "," << p.Y
                                                 << "," << p.Z << " entry " << k << " pass " << pass;
          if (c.bFast) {
            ASSERT_EQ(fast[k], direct[k]);
          }
        }
      }
    }
    const ZuReal32 wider[3] = {30.f, 100.f, 150.f};
    ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(wider, 3, 40.f));
  }
  // Spread, headphones, and arcs not made yet go the general way.
  std::vector<ZuReal32> m = Matrix(kMono, kStereo);
  EXPECT_FALSE(PanOneChannelOntoPlanar(AtAzimuth(30.f), 1.f, 0.1f, m.data(), kMono, 0xFFFFFFFF, kStereo, m_info));
  m_info->m_ePanningRule = ZuPanningRule_Headphones;
  EXPECT_FALSE(PanOneChannelOntoPlanar(AtAzimuth(30.f), 1.f, 0.f, m.data(), kMono, 0xFFFFFFFF, kStereo, m_info));
  EXPECT_TRUE(PanOneChannelOntoPlanar(AtAzimuth(30.f), 1.f, 0.f, m.data(), kMono, 0xFFFFFFFF, k40, m_info));
  m_info->m_ePanningRule = ZuPanningRule_Speakers;
  SP::SpeakerInfo fresh;
  const ZuReal32 angles[3] = {45.f, 90.f, 135.f};
  ASSERT_EQ(ZU_Success, fresh.SetSpeakerAngles(angles, 3, 54.7f));
  EXPECT_FALSE(PanOneChannelOntoPlanar(AtAzimuth(30.f), 1.f, 0.f, m.data(), kMono, 0xFFFFFFFF, kStereo, &fresh));
  SP::GetSpeakerVolumes(AtAzimuth(30.f), 1.f, 0.f, 0.f, m.data(), kMono, 0xFFFFFFFF, kStereo, &fresh);
  EXPECT_TRUE(PanOneChannelOntoPlanar(AtAzimuth(30.f), 1.f, 0.f, m.data(), kMono, 0xFFFFFFFF, kStereo, &fresh));
}

TEST_F(Pan3D, HeadphonesAndOneChannelOutputs) {
  // No input channel: nothing to write.
  SP::GetSpeakerVolumes(AtAzimuth(0.f), 0.f, 0.f, 0.f, nullptr, ZU::ChannelConfig::Standard(0), 0xFFFFFFFF, kMono, m_info);
  m_info->m_ePanningRule = ZuPanningRule_Headphones;
  std::vector<ZuReal32> m = Matrix(kMono, kStereo);
  SP::GetSpeakerVolumes(AtAzimuth(90.f), 0.f, 0.f, 0.f, m.data(), kMono, 0xFFFFFFFF, kStereo, m_info);
  EXPECT_NEAR(0.f, m[0], 1e-6);
  EXPECT_NEAR(1.f, m[1], 1e-6);
  m_info->m_ePanningRule = ZuPanningRule_Speakers;
  m = Matrix(kStereo, kMono);
  SP::GetSpeakerVolumes(AtAzimuth(90.f), 0.f, 0.f, 0.f, m.data(), kStereo, 0xFFFFFFFF, kMono, m_info);
  EXPECT_NEAR(sqrtf(0.5f), m[0], 1e-6);
  EXPECT_NEAR(sqrtf(0.5f), m[4], 1e-6);
}

// ----------------------------------------------------------------------------------------------------
// Ambisonics

TEST_F(Pan3D, HarmonicsOfTheAxes) {
  struct Case {
    ZuReal32 x, y, z;
    std::vector<ZuReal32> first;
  } cases[] = {{0, 0, 1, {1, 0, 0, 1}}, {-1, 0, 0, {1, 1, 0, 0}}, {0, 1, 0, {1, 0, 1, 0}}, {1, 0, 0, {1, -1, 0, 0}}};
  for (const Case& c : cases) {
    ZuReal32 h[36];
    Amb::ComputeSN3DSphericalHarmonics(c.x, c.y, c.z, 2, 1, h);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.first[k], h[k], 1e-6);
  }
  ZuReal32 h[36];
  Amb::ComputeSN3DSphericalHarmonics(0, 1, 0, 2, 1, h);
  for (int k = 4; k < 9; ++k) EXPECT_EQ(k == 6 ? 1.f : 0.f, h[k]) << "straight up: only the zonal one";
}

TEST_F(Pan3D, EncodingOntoMixedOrderOutputsFillsOnlyTheirChannels) {
  // Channel c of a mixed-order output takes the c-th harmonic the layout keeps.
  const ZuReal32 x = 0.3f, y = 0.4f, z = sqrtf(1.f - 0.25f);
  ZuReal32 full[16];
  Amb::ComputeSN3DSphericalHarmonics(x, y, z, 3, 1, full);
  const struct {
    ZuUInt32 n;
    std::vector<ZuUInt32> acn;
  } cases[] = {{5, {0, 1, 3, 4, 8}},       {6, {0, 1, 2, 3, 4, 8}},          {7, {0, 1, 3, 4, 8, 9, 15}},
               {8, {0, 1, 2, 3, 4, 8, 9, 15}}, {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15}}, {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const auto& c : cases) {
    // The mono source of the 3D panner, one row of exactly the output's padded width.
    const ZuChannelConfig out = Ambi(c.n);
    std::vector<ZuReal32> m = Matrix(kMono, out);
    SP::GetSpeakerVolumes(Emitter(x, y, z), 0.f, 0.f, 0.f, m.data(), kMono, 0xFFFFFFFF, out, m_info);
    for (ZuUInt32 k = 0; k < c.n; ++k) EXPECT_NEAR(full[c.acn[k]], m[k], 1e-5) << c.n << " channel " << k;
    for (ZuUInt32 k = c.n; k < SP::RowSize(out); ++k) EXPECT_EQ(0.f, m[k]);
    // And the 2D encoder of a standard layout.
    std::vector<ZuReal32> row(c.n, -1.f);
    SP::EncodeToAmbisonics(0.5f, 0.2f, row.data(), c.n);
    ZuReal32 ref[16];
    Amb::ComputeSN3DSphericalHarmonics(cosf(0.2f) * sinf(0.5f), sinf(0.2f), cosf(0.2f) * cosf(0.5f), 3, 1, ref);
    for (ZuUInt32 k = 0; k < c.n; ++k) EXPECT_NEAR(ref[c.acn[k]], row[k], 1e-5) << c.n;
  }
  // A count without an order stays silent.
  std::vector<ZuReal32> m = Matrix(kMono, Ambi(10));
  SP::GetSpeakerVolumes(Emitter(x, y, z), 0.f, 0.f, 0.f, m.data(), kMono, 0xFFFFFFFF, Ambi(10), m_info);
  for (ZuReal32 v : m) EXPECT_EQ(0.f, v);
}

TEST_F(Pan3D, DecodingOntoSpeakersIsBuiltOnceAndPansTheField) {
  // Stereo takes W and Y only: a source at the left gives (1, 0).
  std::vector<ZuReal32> m = Matrix(Ambi(4), kStereo);
  SP::DecodeAmbisonicsBasic(Ambi(4), kStereo, m.data(), m_info);
  const ZuReal32 left[4] = {1, 1, 0, 0};
  ZuReal32 out[2] = {0, 0};
  for (int h = 0; h < 4; ++h)
    for (int j = 0; j < 2; ++j) out[j] += left[h] * m[h * 4 + j];
  EXPECT_NEAR(1.f, out[0], 1e-6);
  EXPECT_NEAR(0.f, out[1], 1e-6);
  EXPECT_EQ(0u, m_info->NumDecodeMatrices());
  // 7.1.4 and 5.1: built once per pair, and a source encoded at a speaker is loudest there.
  for (ZuChannelConfig spk : {k714, k51}) {
    for (int pass = 0; pass < 2; ++pass) {
      m = Matrix(Ambi(9), spk);
      SP::DecodeAmbisonicsBasic(Ambi(9), spk, m.data(), m_info);
    }
    ZuReal32 enc[9];
    SP::EncodeToAmbisonics(45.f * kD2R, 0.f, enc, 9);  // the front right speaker (x to the right)
    std::vector<ZuReal32> g(spk.uNumChannels, 0.f);
    for (int h = 0; h < 9; ++h)
      for (ZuUInt32 j = 0; j < spk.uNumChannels; ++j) g[j] += enc[h] * m[h * SP::RowSize(spk) + j];
    for (ZuUInt32 j = 0; j < spk.uNumChannels; ++j)
      if (j != 1) {
        EXPECT_LT(g[j], g[1]) << j;
      }
  }
  EXPECT_EQ(2u, m_info->NumDecodeMatrices());
}

TEST_F(Pan3D, SharedDecodersFailTheirInitialisationWholly) {
  SP::Term();
  const long live = MemHooks::LiveCount();
  for (long n = 1; n <= 15; ++n) {
    MemHooks::FailAt(n);
    EXPECT_EQ(ZU_InsufficientMemory, SP::Init()) << n;
    MemHooks::Disarm();
    EXPECT_EQ(live, MemHooks::LiveCount()) << n;
    EXPECT_EQ(nullptr, Amb::GetSampledHarmonics3D(0));
    // Without decoders an ambisonic input stays silent.
    std::vector<ZuReal32> m = Matrix(Ambi(4), k51);
    SP::DecodeAmbisonicsBasic(Ambi(4), k51, m.data(), m_info);
    for (ZuReal32 v : m) EXPECT_EQ(0.f, v);
  }
  ASSERT_EQ(ZU_Success, SP::Init());
}

TEST_F(Pan3D, MultiDirectionOntoAmbisonicsKeepsTheLouderDirection) {
  const ZuChannelConfig out = Ambi(4);
  const ZuUInt32 uFloats = SP::MatrixSize(kMono, out);
  std::vector<ZuReal32> rays(2 * uFloats, 0.f), result = Matrix(kMono, out);
  SP::EncodeToAmbisonics(0.f, 0.f, rays.data(), 4);
  SP::EncodeToAmbisonics(kPi, 0.f, rays.data() + uFloats, 4);
  const ZuReal32 w[2] = {1.f, 0.f};
  SP::MultiDirectionAmbisonicPan(kMono, out, rays.data(), uFloats, w, 2, result.data());
  // The front ray alone: the result points to the front.
  EXPECT_GT(result[3], 0.f);
  EXPECT_GT(result[0], 0.f);
  SP::MultiDirectionAmbisonicPan(kMono, out, rays.data(), uFloats, w, 0, result.data());
  for (ZuReal32 v : result) EXPECT_EQ(0.f, v);
}

// ----------------------------------------------------------------------------------------------------
// Steering

TEST_F(Pan3D, SteeringIdentitiesAndCentreShare) {
  const ZuChannelConfig k40 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_4);
  const ZuChannelConfig k30 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO);
  // No pan on a layout onto itself: the identity.
  for (ZuChannelConfig c : {k50, k70, kStereo, k30, k40, k714}) {
    std::vector<ZuReal32> m = Matrix(c, c);
    SP::GetSpeakerVolumes2DPan(0, 0, 0, 1, ZU_SteeringPanner, c, c, m.data(), m_info);
    for (ZuUInt32 r = 0; r < c.uNumChannels; ++r)
      for (ZuUInt32 k = 0; k < c.uNumChannels; ++k)
        EXPECT_NEAR(r == k ? 1.f : 0.f, m[r * SP::RowSize(c) + k], 1e-6) << c.uNumChannels << " " << r << " " << k;
  }
  // A centre source on a layout without a centre speaker splits between front left and right.
  std::vector<ZuReal32> m = Matrix(kMono, k40);
  SP::GetSpeakerVolumes2DPan(0, 0, 0, 1, ZU_SteeringPanner, kMono, k40, m.data(), m_info);
  EXPECT_NEAR(sqrtf(0.5f), m[0], 1e-6);
  EXPECT_NEAR(sqrtf(0.5f), m[1], 1e-6);
  EXPECT_EQ(0.f, m[2]);
  // Centre share 0: nothing stays on the centre speaker.
  m = Matrix(kMono, k30);
  SP::GetSpeakerVolumes2DPan(0, 0, 0, 0, ZU_SteeringPanner, kMono, k30, m.data(), m_info);
  EXPECT_NEAR(sqrtf(0.5f), m[0], 1e-6);
  EXPECT_NEAR(sqrtf(0.5f), m[1], 1e-6);
  EXPECT_EQ(0.f, m[2]);
  // Fully to the front on 5.0: the rear inputs reach the front.
  m = Matrix(k50, k50);
  SP::GetSpeakerVolumes2DPan(0, 1, 0, 1, ZU_SteeringPanner, k50, k50, m.data(), m_info);
  EXPECT_NEAR(1.f, m[3 * 8 + 0], 1e-6);
  EXPECT_NEAR(1.f, m[4 * 8 + 1], 1e-6);
}

TEST_F(Pan3D, SteeringGridGainsSumToOne) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  const bool threes[4][3] = {{false, false, false}, {true, false, false}, {false, true, true}, {true, true, true}};
  std::vector<ZuReal32> grid;
  for (ZuReal32 x : {-1.f, 0.f, 1.f})
    for (ZuReal32 y : {-1.f, 0.f, 1.f})
      for (ZuReal32 z : {-1.f, 0.f, 1.f}) grid.insert(grid.end(), {x, y, z});
  for (const bool* three : threes) {
    // The grid of the chosen axes: -1 and 1 on two-point axes, -1, 0 and 1 on three-point ones.
    std::vector<ZuReal32> g;
    for (size_t j = 0; j < grid.size(); j += 3) {
      bool keep = true;
      for (int d = 0; d < 3; ++d) keep = keep && (three[d] || grid[j + d] != 0.f);
      if (keep) g.insert(g.end(), grid.begin() + j, grid.begin() + j + 3);
    }
    for (int i = 0; i < 200; ++i) {
      const ZuReal32 p[3] = {u(rng), u(rng), u(rng)};
      std::vector<ZuReal32> w(g.size() / 3);
      SpeakerPan::Steering::ComputePowerRegularGrid(1, p, (ZuUInt32)w.size(), g.data(), 3, three, w.data());
      ZuReal32 sum = 0.f;
      for (ZuReal32 v : w) {
        EXPECT_GE(v, -1e-6f);
        sum += v;
      }
      EXPECT_NEAR(1.f, sum, 1e-5);
    }
  }
  // Over whole layouts the rows keep power 1, and an ambisonic output gets W = 1.
  for (ZuChannelConfig out : {k50, k70, k714, kStereo, Ambi(9)}) {
    for (int i = 0; i < 20; ++i) {
      const ZuReal32 x = u(rng), y = u(rng), z = u(rng);
      std::vector<ZuReal32> m = Matrix(k70, out);
      SP::GetSpeakerVolumes2DPan(x, y, z, 1, ZU_SteeringPanner, k70, out, m.data(), m_info);
      for (ZuUInt32 r = 0; r < 7; ++r) {
        const ZuReal32 v = out.eConfigType == ZU_ChannelConfigType_Ambisonic ? m[r * SP::RowSize(out)] : RowPower(m, out, r);
        EXPECT_NEAR(1.f, v, 1e-5) << out.uNumChannels;
      }
    }
  }
  // A height layout with no grid table pans as balance-fade.
  const ZuChannelConfig odd = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO | 0x1000 | 0x4000);
  std::vector<ZuReal32> a = Matrix(kStereo, odd), b = Matrix(kStereo, odd);
  SP::GetSpeakerVolumes2DPan(0.3f, 0.2f, 0, 1, ZU_SteeringPanner, kStereo, odd, a.data(), m_info);
  SP::BalanceFadePan(0.3f, 0.2f, 1, kStereo, odd, b.data());
  EXPECT_EQ(b, a);
}

// ----------------------------------------------------------------------------------------------------
// Audio-object positions and multi-direction normalisation

TEST_F(Pan3D, ObjectPositionsOfMultichannelEmitters) {
  // A mono emitter at distance 10 with spread 0.5: one object there, spread 1/2.
  ZuReal32 pos[4 * 7], spreads[7];
  SP::ComputeMultiChannelObjectPositions(Emitter(6, 0, 8), ZU_SpatializationMode_PositionOnly, kMono, 0.5f, pos, spreads);
  EXPECT_NEAR(6.f, pos[0], 1e-4);
  EXPECT_NEAR(0.f, pos[1], 1e-4);
  EXPECT_NEAR(8.f, pos[2], 1e-4);
  EXPECT_NEAR(0.5f, spreads[0], 1e-5);
  // Spread near 1: a 5-channel emitter ahead puts its objects on its channel directions, spread 1/5.
  SP::ComputeMultiChannelObjectPositions(Emitter(0, 0, 1), ZU_SpatializationMode_PositionOnly, k50, 1.f, pos, spreads);
  const ZuReal32 az[5] = {-72, 72, 0, -144, 144};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(sinf(az[i] * kD2R), pos[4 * i], 2e-3) << i;
    EXPECT_NEAR(cosf(az[i] * kD2R), pos[4 * i + 2], 2e-3) << i;
    EXPECT_NEAR(0.2f, spreads[i], 1e-3);
  }
  // Spread near 0 (and NaN): everything collapses on the emitter's direction, at the listener a unit vector.
  for (ZuReal32 sp : {0.f, NAN}) {
    SP::ComputeMultiChannelObjectPositions(Emitter(0, 0, 0), ZU_SpatializationMode_PositionOnly, k50, sp, pos, spreads);
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(1.f, pos[4 * i + 2], 1e-6);
      EXPECT_LT(spreads[i], 1e-3f);
    }
  }
}

TEST_F(Pan3D, MultiDirectionGains) {
  const ZuVector ahead{0, 0, 1}, behind{0, 0, -1}, right{1, 0, 0};
  struct Case {
    const char* name;
    std::vector<ZuVector> p;
    std::vector<ZuReal32> s, v, gains;
  } cases[] = {
      {"same place, same spread", {ahead, ahead}, {0.5f, 0.5f}, {1, 1}, {0.5f, 0.5f}},
      {"apart, no overlap", {ahead, behind}, {0.2f, 0.2f}, {1, 1}, {1, 1}},
      {"one alone", {right}, {0.3f}, {0.7f}, {1}},
      // A zero spread: the overlap is all or nothing, never NaN.
      {"zero spread, same place", {ahead, ahead}, {0.f, 0.5f}, {1, 1}, {0, 1}},
      {"zero spread, apart", {ahead, behind}, {0.f, 0.2f}, {1, 1}, {1, 1}},
      {"nothing anywhere", {ahead, right}, {0.f, 0.f}, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<ZuReal32> g(c.p.size(), -1.f);
    SpeakerPan::MultiDirection::GetMultiDirObjectNormalizationGains((ZuUInt32)c.p.size(), c.p.data(), c.s.data(),
                                                                    c.v.data(), g.data());
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(c.gains[i], g[i], 1e-6) << c.name << " " << i;
  }
}

TEST(BufferLayoutMask, PositionsOfSpeakers) {
  struct Case {
    ZuUInt32 n, mask, expected;
  } cases[] = {{6, 0x1 | 0x2 | 0x200 | 0x400, 0x33}, {0, 0xFFFFF, 0}, {1, ZU_SPEAKER_FRONT_CENTER, 1},
               {1, 0x1, 0},                        {13, 0x800, 0x80}, {16, 0xFFFFF, 0x1FFF}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, SpeakerPan::GetBufferLayoutMaskForChannelConfigMask(c.n, c.mask)) << c.n << " " << c.mask;
}

// ----------------------------------------------------------------------------------------------------
// Allocation failures

// The first panning of each output kind builds the device's caches; with any allocation failing the
// rows are either silent or the full result, nothing leaks, and a later call builds what is missing.
TEST_F(Pan3D, CacheAllocationFailuresLeaveSilentRows) {
  struct Case {
    const char* name;
    ZuChannelConfig in, out;
    ZuReal32 spread;
  } cases[] = {{"planar with spread", kStereo, k51, 0.6f},
               {"height layout", k51, k714, 0.4f},
               {"height layout, no spread", kMono, k714, 0.f},
               {"ambisonic input onto speakers", Ambi(9), k714, 0.5f},
               {"ambisonic input onto a planar layout", Ambi(4), k51, 0.f},
               {"onto ambisonics", kStereo, Ambi(16), 0.5f}};
  for (const Case& c : cases) {
    // The reference result, from a device of its own.
    std::vector<ZuReal32> want = Matrix(c.in, c.out);
    SP::GetSpeakerVolumes(AtAzimuth(30.f, 20.f), 0.5f, c.spread, 0.f, want.data(), c.in, 0xFFFFFFFF, c.out, m_info);
    if (c.in.eConfigType == ZU_ChannelConfigType_Ambisonic && c.out.eConfigType == ZU_ChannelConfigType_Standard) {
      std::vector<ZuReal32> dec = Matrix(c.in, c.out);
      SP::DecodeAmbisonicsBasic(c.in, c.out, dec.data(), m_info);
      want.insert(want.end(), dec.begin(), dec.end());
    }
    const long runs = ZuTest::SweepAllocationFailures([&]() {
      SP::SpeakerInfo info;
      const ZuReal32 angles[3] = {45.f, 90.f, 135.f};
      if (info.SetSpeakerAngles(angles, 3, 54.7f) != ZU_Success) return false;
      std::vector<ZuReal32> got = Matrix(c.in, c.out);
      SP::GetSpeakerVolumes(AtAzimuth(30.f, 20.f), 0.5f, c.spread, 0.f, got.data(), c.in, 0xFFFFFFFF, c.out, &info);
      if (c.in.eConfigType == ZU_ChannelConfigType_Ambisonic && c.out.eConfigType == ZU_ChannelConfigType_Standard) {
        std::vector<ZuReal32> dec = Matrix(c.in, c.out);
        SP::DecodeAmbisonicsBasic(c.in, c.out, dec.data(), &info);
        got.insert(got.end(), dec.begin(), dec.end());
      }
      // Each call's rows (the panner's, the decoder's) are silent or whole.
      const size_t uPart = SP::MatrixSize(c.in, c.out);
      for (size_t start = 0; start < got.size(); start += uPart) {
        bool bSilent = true, bWhole = true;
        for (size_t k = start; k < start + uPart; ++k) {
          bSilent = bSilent && got[k] == 0.f;
          bWhole = bWhole && got[k] == want[k];
        }
        EXPECT_TRUE(bSilent || bWhole) << c.name << " part " << start / uPart;
      }
      // Once memory is back, the same device gives the full result.
      MemHooks::Disarm();
      std::vector<ZuReal32> again = Matrix(c.in, c.out);
      SP::GetSpeakerVolumes(AtAzimuth(30.f, 20.f), 0.5f, c.spread, 0.f, again.data(), c.in, 0xFFFFFFFF, c.out, &info);
      EXPECT_TRUE(std::equal(again.begin(), again.end(), want.begin())) << c.name;
      return got == want;
    });
    EXPECT_GE(runs, 1) << c.name;
  }
}
