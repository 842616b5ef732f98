// Speaker panning: speaker angles, the planar ring and its gains, the pan caches, direct assignment
// with its downmix, the balance-fade laws and the positioning entry.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;
typedef CZuSpeakerPan SP;

namespace {

// The expected tables rely on the channel order of these layouts: left, right, centre, back pair,
// side pair, heights, and the LFE last. In 5.1 that puts the surrounds in columns 3 and 4 and the
// LFE in column 5.
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig k30 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO);
const ZuChannelConfig k40 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_4);
const ZuChannelConfig k50 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5);
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
const ZuChannelConfig k70 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7);
// Bits 0x30 are the back pair and 0x600 the side pair, so the back speakers take columns 2 and 3
// and the sides 4 and 5.
const ZuChannelConfig k60 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | 0x30 | 0x600);
const ZuChannelConfig kBackQuad = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | 0x30);
// The two extra bits add a height pair. Its rows, 5 and 6, fold to front left and front right when
// the output has no heights.
const ZuChannelConfig k51Heights = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1 | 0x1000 | 0x4000);
const ZuReal32 kPi = 3.14159265f;

// Gives each test a SpeakerInfo with the default angles and checks afterwards that its memory came
// back. Tests that inject allocation failures rely on the hooks being reset here.
class SpeakerPanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    ZuTestSeamCalls::Reset();
    // Taken before m_info exists, so that TearDown sees whatever the object and its caches failed
    // to give back.
    m_live = MemHooks::LiveCount();
    m_info = new CZuSpeakerPan::SpeakerInfo();
    ZuReal32 angles[3], h;
    // Fills three angles even for a stereo layout. Later tests count on 45 for the front, 135 for
    // the last and a height of 54.7.
    SP::GetDefaultSpeakerAngles(kStereo, angles, h);
    ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(angles, 3, h));
  }
  void TearDown() override {
    // Has to go before the count is compared, since the angles and caches it holds are still live
    // allocations until then.
    delete m_info;
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // The fill of -7 is no possible gain, so a cell the panner forgets to write shows up as a
  // mismatch instead of passing as silence.
  std::vector<ZuReal32> Matrix(ZuChannelConfig in, ZuChannelConfig out) {
    return std::vector<ZuReal32>(SP::MatrixSize(in, out), -7.f);  // panners clear first
  }
  long m_live = 0;
  CZuSpeakerPan::SpeakerInfo* m_info = nullptr;
};

// Checks one input channel's gains over the full row width, padding included. Columns past the end
// of the expected list must be 0, so {0} stands for a silent row of whatever width.
void ExpectRow(const std::vector<ZuReal32>& m, ZuUInt32 row, ZuChannelConfig out, std::vector<ZuReal32> expected,
               float tol = 1e-5f) {
  // The stride is RowSize and not the channel count: 5.1 has six channels but rows of eight cells.
  const ZuUInt32 rs = SP::RowSize(out);
  for (ZuUInt32 c = 0; c < rs; ++c)
    EXPECT_NEAR(c < expected.size() ? expected[c] : 0.f, m[row * rs + c], tol) << "row " << row << " column " << c;
}

}  // namespace

// ----------------------------------------------------------------------------------------------------
// Speaker angles

TEST(SpeakerAngles, ValidationTable) {
  // In the table below, the smallest angle counts the first speaker's distance from the front as
  // well as the gaps: {30, 110, 135} has 30, 80 and 25, so 25, and {20} alone gives 20. An empty
  // list, 4 and 179 give ZU_InvalidParameter, while equal or falling angles, 185 and NaN give
  // ZU_Fail.
  const ZuReal32 kNaN = NAN;
  struct Case {
    std::vector<ZuReal32> a;
    ZURESULT res;
    ZuReal32 minAngle;
  } cases[] = {
      {{30, 110, 135}, ZU_Success, 25},      {{45, 90, 179}, ZU_InvalidParameter, 0}, {{90, 100}, ZU_Fail, 0},
      {{30, 30, 120}, ZU_Fail, 0},           {{4}, ZU_InvalidParameter, 0},           {{20}, ZU_Success, 20},
      {{45, 90, 135}, ZU_Success, 45},       {{30, 20}, ZU_Fail, 0},                  {{10, 185}, ZU_Fail, 0},
      {{kNaN, 90}, ZU_Fail, 0},              {{30, kNaN}, ZU_Fail, 0},                {{}, ZU_InvalidParameter, 0},
  };
  for (const Case& c : cases) {
    ZuReal32 fMin = -1.f;
    EXPECT_EQ(c.res, SP::ValidateSpeakerAngles(c.a.data(), (ZuUInt32)c.a.size(), &fMin)) << c.a.size();
    // The smallest angle is only compared for accepted lists; what a refusal leaves in fMin is not
    // part of the check.
    if (c.res == ZU_Success) {
      EXPECT_FLOAT_EQ(c.minAngle, fMin);
    }
  }
  ZuReal32 rad[3], fMinRad = 0;
  const ZuReal32 a[3] = {30, 110, 135};
  // Takes degrees and stores radians, for the angles and for the smallest gap alike.
  ASSERT_EQ(ZU_Success, SP::SetSpeakerAngles(a, 3, rad, fMinRad));
  EXPECT_FLOAT_EQ(30 * 0.017453294f, rad[0]);
  EXPECT_FLOAT_EQ(25 * 0.017453294f, fMinRad);
}

// A list of two angles overwrites the first two of the three stored ones, and the caches that
// already exist follow the change without being added again.
TEST_F(SpeakerPanTest, DeviceAnglesKeepTheRestAndRebuildCaches) {
  // Built before the angles change, so that there is something to rebuild. The LFE takes no part
  // in the ring, which is why 5.1 yields a 5.0 entry.
  ASSERT_EQ(ZU_Success, m_info->EnsurePanCacheExists(k51));
  EXPECT_EQ(2u, m_info->NumPanCaches()) << "5.0 and its centre-less 4.0";
  const ZuReal32 a[2] = {30, 110};
  ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(a, 2, 30));
  ZuReal32 out[3] = {0, 0, 0}, h = 0;
  ZuUInt32 n = 3;
  m_info->GetSpeakerAngles(out, n, h);
  EXPECT_EQ(3u, n);
  EXPECT_NEAR(30, out[0], 1e-4);
  EXPECT_NEAR(110, out[1], 1e-4);
  EXPECT_NEAR(135, out[2], 1e-4) << "the third angle kept from the defaults";
  EXPECT_NEAR(30, h, 1e-4);
  // The smallest gap is now the 25 degrees between 110 and 135. The field holds its inverse in
  // radians, 57.295773 / 25, about 2.29.
  EXPECT_NEAR(57.295773f / 25.f, m_info->m_fOneOverMinAngleBetweenSpeakers, 1e-5);
  EXPECT_EQ(2u, m_info->NumPanCaches()) << "rebuilt in place";
  // A stereo output now has its speakers at 30 degrees.
  ZuReal32 g[2];
  // Positive angles turn to the right, so a source at 30 degrees sits on the right speaker and the
  // left one gets nothing.
  ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(m_info, 30 * kPi / 180, kStereo, 0, g));
  EXPECT_NEAR(0, g[0], 1e-3);
  EXPECT_NEAR(1, g[1], 1e-5);
  // The count goes in as the room in the list and comes back as the number of angles. With a null
  // list only the count is answered, here 3 for 7.
  n = 7;
  m_info->GetSpeakerAngles(nullptr, n, h);
  EXPECT_EQ(3u, n);

  // The heights 91 and NaN are refused even with a good angle. The empty list succeeds and leaves
  // the front at 30.
  struct Bad {
    std::vector<ZuReal32> a;
    ZuReal32 h;
    ZURESULT res;
  } bad[] = {{{45}, 91, ZU_InvalidParameter}, {{45}, NAN, ZU_InvalidParameter}, {{90, 100}, 10, ZU_Fail},
             {{45, 90, 179}, 10, ZU_InvalidParameter}, {{}, 10, ZU_Success}};
  for (const Bad& b : bad) {
    EXPECT_EQ(b.res, m_info->SetSpeakerAngles(b.a.data(), (ZuUInt32)b.a.size(), b.h));
    // Set again on each pass, because the call below also writes to n.
    n = 3;
    m_info->GetSpeakerAngles(out, n, h);
    EXPECT_NEAR(30, out[0], 1e-4) << "a refused list changes nothing";
  }
}

// The new list must be allocated before the old state is given up: after the failure both the
// front angle and the height are still the defaults, 45 and 54.7, not the 30 and 0 that were asked
// for.
TEST_F(SpeakerPanTest, AngleListAllocationFailureKeepsTheAngles) {
  const ZuReal32 a[3] = {30, 100, 150};
  // Makes the next allocation fail, which is the one inside SetSpeakerAngles.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, m_info->SetSpeakerAngles(a, 3, 0));
  ZuReal32 out[3], h;
  ZuUInt32 n = 3;
  m_info->GetSpeakerAngles(out, n, h);
  EXPECT_NEAR(45, out[0], 1e-4);
  EXPECT_NEAR(54.7, h, 1e-4);
}

// ----------------------------------------------------------------------------------------------------
// Planar gains and pan caches

TEST_F(SpeakerPanTest, PlanarGainsTable) {
  const ZuReal32 d = kPi / 180;
  struct Case {
    ZuChannelConfig out;
    ZuPanningRule rule;
    ZuReal32 deg;
    std::vector<ZuReal32> g;
  } cases[] = {
      {kStereo, ZuPanningRule_Speakers, 0, {0.70710677f, 0.70710677f}},
      {kStereo, ZuPanningRule_Speakers, 45, {0, 1}},
      {kStereo, ZuPanningRule_Speakers, -45, {1, 0}},
      {kStereo, ZuPanningRule_Headphones, 90, {0, 1}},
      {kStereo, ZuPanningRule_Headphones, -90, {1, 0}},
      {kStereo, ZuPanningRule_Headphones, 0, {0.70710677f, 0.70710677f}},
      {k30, ZuPanningRule_Speakers, 0, {0, 0, 1}},
      {k51, ZuPanningRule_Speakers, 0, {0, 0, 1, 0, 0, 0}},
      {k51, ZuPanningRule_Speakers, 112.5f, {0, 0, 0, 0, 1, 0}},
      {k50, ZuPanningRule_Headphones, -45, {1, 0, 0, 0, 0}},
      {k70, ZuPanningRule_Speakers, 135, {0, 0, 0, 0, 1, 0, 0}},
      {k70, ZuPanningRule_Speakers, -90, {0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    // The headphones rule puts a stereo pair at 90 degrees instead of 45, as the stereo rows show.
    // The 5.0 row keeps its front left at 45 under the same rule.
    m_info->m_ePanningRule = c.rule;
    ZuReal32 g[8];
    ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(m_info, c.deg * d, c.out, 0.5f, g)) << c.deg;
    for (size_t i = 0; i < c.g.size(); ++i) EXPECT_NEAR(c.g[i], g[i], 1e-3) << c.deg << " channel " << i;
  }
  // Whatever the front angle, straight ahead on stereo is sqrt(0.5) each.
  for (ZuReal32 front : {10.f, 30.f, 60.f, 85.f}) {
    m_info->m_ePanningRule = ZuPanningRule_Speakers;
    // Replaces only the front angle; the later ones stay, so even 85 still lies in front of the
    // side angle.
    const ZuReal32 a[1] = {front};
    ASSERT_EQ(ZU_Success, m_info->SetSpeakerAngles(a, 1, 0));
    ZuReal32 g[2];
    ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(m_info, 0, kStereo, 0, g));
    EXPECT_NEAR(0.70710677f, g[0], 1e-6);
    EXPECT_NEAR(0.70710677f, g[1], 1e-6);
  }
}

// The ring needs a flat standard layout with at least two speakers that it knows. One channel,
// heights, an anonymous layout and an unusual front bit are refused, and so is a missing
// SpeakerInfo.
TEST_F(SpeakerPanTest, PlanarGainsRefuseWhatHasNoRing) {
  ZuReal32 g[16];
  const ZuChannelConfig cfgs[] = {kMono, k51Heights, ZU::ChannelConfig::Anonymous(2),
                                  ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | 0x40)};
  for (ZuChannelConfig c : cfgs) EXPECT_EQ(ZU_Fail, SP::ComputePlanarVBAPGains(m_info, 0, c, 0, g));
  EXPECT_EQ(ZU_Fail, SP::ComputePlanarVBAPGains(nullptr, 0, kStereo, 0, g));
  // A refusal must not leave an empty cache entry behind.
  EXPECT_EQ(0u, m_info->NumPanCaches());
  // A NaN angle pans to the front.
  ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(m_info, NAN, kStereo, 0, g));
  EXPECT_NEAR(0.70710677f, g[0], 1e-6);
}

TEST_F(SpeakerPanTest, HeightLayoutsTakeAVBAPMapAndPlanarOnesTheRing) {
  // GetPanCache hands back an untyped pointer and the layout decides what it points to. The cast
  // holds only because this layout has heights; a planar one would give a ring. Layouts are looked
  // up without their LFE.
  const ZuVBAPMap* pMap = static_cast<const ZuVBAPMap*>(m_info->GetPanCache(ZU::ChannelConfig::RemoveLFE(k51Heights)));
  ASSERT_NE(nullptr, pMap);
  EXPECT_EQ(8u, pMap->m_VerticesCount) << "seven speakers and the one below";
  EXPECT_GT(pMap->m_VBAPSlicesHull.Length(), 0u);
  EXPECT_GT(pMap->m_VBAPSlicesHullBelow.Length(), 0u);
  EXPECT_EQ(1u, m_info->NumPanCaches());
  // The full layout is already cached by the line above, so this adds just one entry, the one
  // without a centre.
  EXPECT_EQ(ZU_Success, m_info->EnsurePanCacheExists(k51Heights));
  EXPECT_EQ(2u, m_info->NumPanCaches()) << "and the layout without its centre";
  EXPECT_NE(nullptr, m_info->GetPanCache(ZU::ChannelConfig::RemoveLFE(k51)));
  EXPECT_EQ(3u, m_info->NumPanCaches()) << "planar 5.0 takes the ring";
  const SP::ArraySimdVector* pPoints = m_info->GetSpreadCache(2, false);
  ASSERT_NE(nullptr, pPoints);
  // The vectors are processed in blocks of four, so the count must be a multiple of four.
  EXPECT_EQ(0u, pPoints->uNumVectors % 4);
  EXPECT_EQ(1u, m_info->NumSpreadCaches());
}

// Fails the first allocation, then the second and so on, until a run gets through without reaching
// the failing one. That run must succeed with both caches, and the loop ends there.
TEST_F(SpeakerPanTest, PanCacheAllocationSweep) {
  for (long n = 1; n < 10; ++n) {
    // Each pass starts without caches; otherwise an entry kept from the last pass would hide an
    // allocation.
    m_info->DestroyPanCaches();
    MemHooks::FailAt(n);
    const ZURESULT res = m_info->EnsurePanCacheExists(k51);
    const bool bFailed = MemHooks::FailureHappened();
    // Switches the injected failure off, so the panner call further down can allocate again.
    MemHooks::FailAt(0);
    if (!bFailed) {
      EXPECT_EQ(ZU_Success, res);
      EXPECT_EQ(2u, m_info->NumPanCaches());
      break;
    }
    EXPECT_EQ(ZU_Fail, res) << n;
    // A failed build may leave finished caches in the map, but not an entry whose pointer is null.
    for (ZuUInt32 i = 0; i < m_info->NumPanCaches(); ++i) EXPECT_NE(nullptr, m_info->m_mapConfig2PanCache[i].pCache);
    // The panner gets no cache: silent, never a crash; the next call builds it.
    ZuReal32 g[6];
    EXPECT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(m_info, 0, k51, 0, g));
    EXPECT_NEAR(1, g[2], 1e-5);
  }
}

// Uses a fresh SpeakerInfo that never had the default angles set, unlike m_info. With only 30
// given, the ring still needs a side and a back angle, and takes 90 and 135, whose middle is
// 112.5.
TEST_F(SpeakerPanTest, AShortAngleListTakesTheRestOfTheRingFromTheDefaults) {
  CZuSpeakerPan::SpeakerInfo info;
  const ZuReal32 a[1] = {30};
  ASSERT_EQ(ZU_Success, info.SetSpeakerAngles(a, 1, 0));
  ZuReal32 g[6];
  ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(&info, 112.5f * kPi / 180, k51, 0, g));
  EXPECT_NEAR(1, g[4], 1e-5) << "the surround speaker between the default side and back angles";
  ASSERT_EQ(ZU_Success, SP::ComputePlanarVBAPGains(&info, 30 * kPi / 180, k51, 0, g));
  EXPECT_NEAR(1, g[1], 1e-5);
}

// A single channel has nothing to pan between, so it succeeds even without angles, while stereo
// cannot be built.
TEST_F(SpeakerPanTest, NoAnglesNoCache) {
  CZuSpeakerPan::SpeakerInfo empty;
  EXPECT_EQ(nullptr, empty.GetPanCache(kStereo));
  EXPECT_EQ(ZU_Fail, empty.EnsurePanCacheExists(kStereo));
  EXPECT_EQ(ZU_Success, empty.EnsurePanCacheExists(kMono)) << "nothing to build for one channel";
}

// ----------------------------------------------------------------------------------------------------
// Direct assignment and downmix

TEST_F(SpeakerPanTest, DirectAssignmentTable) {
  // The same level from two places: s is the even split of a mono input, a is the rounded value in
  // the downmix tables. The third column, q, is the share of a mono input sent to the centre: 1
  // moves it there completely, and has no effect on 4.0, which has no centre.
  const ZuReal32 s = 0.70710677f, a = 0.707107f;
  struct Case {
    ZuChannelConfig in, out;
    ZuReal32 q;
    std::vector<std::vector<ZuReal32>> rows;
  } cases[] = {
      {kMono, k51, 0, {{s, s, 0, 0, 0, 0}}},
      {kMono, k51, 1, {{0, 0, 1, 0, 0, 0}}},
      {kMono, k40, 0, {{s, s, 0, 0}}},
      {kMono, k40, 1, {{s, s, 0, 0}}},
      {kMono, kMono, 0.3f, {{1}}},
      {kStereo, kMono, 0, {{a}, {a}}},
      {kStereo, kStereo, 0, {{1, 0}, {0, 1}}},
      {k51, kStereo, 0, {{1, 0}, {0, 1}, {a, a}, {a, 0}, {0, a}, {0, 0}}},
      {k51, k51, 0, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0},
                     {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
      {k70, k50, 0, {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1},
                     {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
      {k50, k30, 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {a, 0, 0}, {0, a, 0}}},
      // A back pair without a side pair stands in for the side pair.
      {kStereo, kBackQuad, 0, {{1, 0, 0, 0}, {0, 1, 0, 0}}},
      {k50, kBackQuad, 0, {{1, 0, 0, 0}, {0, 1, 0, 0}, {a, a, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
      // A back centre output channel is left out of the layout match (and gets nothing).
      {k50, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5 | ZU_SPEAKER_BACK_CENTER), 0,
       {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
      // Heights go to the same speaker when the output has it.
      {k51Heights, k51Heights, 0, {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0},
                                   {0, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 1}}},
      {k51Heights, k51, 0, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0},
                            {0, 0, 0, 0, 1, 0}, {a, 0, 0, 0, 0, 0}, {0, a, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}}},
      // Other speaker sets have no downmix: silent rows.
      {kStereo, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | 0x40 | 0x80 | 0x10), 0, {{0}, {0}}},
  };
  for (const Case& c : cases) {
    std::vector<ZuReal32> m = Matrix(c.in, c.out);
    SP::GetSpeakerVolumesDirect(c.in, c.out, c.q, m.data());
    // Guards the table itself: a case must list a row for each input channel, silent ones
    // included, or the missing row would go unchecked.
    ASSERT_EQ(c.in.uNumChannels, c.rows.size());
    for (ZuUInt32 r = 0; r < c.rows.size(); ++r) ExpectRow(m, r, c.out, c.rows[r]);
  }
}

TEST(SpeakerPanDownmix, EveryTableRowHasTheLayoutsWidth) {
  // Spot checks of the tables: top centre spreads evenly, LFE and wide fronts are silent.
  const ZuReal32 top[7] = {1, 0.707107f, 0.57735f, 0.5f, 0.447214f, 0.408248f, 0.377964f};
  for (ZuUInt32 l = 0; l < 7; ++l) {
    // Layout l has l + 1 columns, so only that many carry the gain.
    for (ZuUInt32 c = 0; c <= l; ++c) EXPECT_FLOAT_EQ(top[l], SP::DownmixRow(l, 11)[c]);
    for (ZuUInt32 bit : {3u, 6u, 7u, 16u})
      for (ZuUInt32 c = 0; c < 7; ++c) EXPECT_EQ(0.f, SP::DownmixRow(l, bit)[c]);
  }
  // Layouts end at 6, and bit 18 is past the speakers covered. Both answer null, so a caller has
  // to test the row before reading it.
  EXPECT_EQ(nullptr, SP::DownmixRow(7, 0));
  EXPECT_EQ(nullptr, SP::DownmixRow(0, 18));
}

// ----------------------------------------------------------------------------------------------------
// Balance-fade

TEST_F(SpeakerPanTest, BalanceFadeTable) {
  const ZuReal32 r2 = 1.4142135f;
  struct Case {
    ZuChannelConfig in, out;
    ZuReal32 x, y, q;
    std::vector<std::vector<ZuReal32>> rows;
  } cases[] = {
      {kStereo, kStereo, 0, 0, 0, {{1, 0}, {0, 1}}},
      {kStereo, kStereo, 1, 0, 0, {{0, 0}, {0, r2}}},
      {kStereo, kStereo, -1, 0, 0, {{r2, 0}, {0, 0}}},
      {kMono, k50, 0, -1, 0, {{0, 0, 0, 0.70710677f, 0.70710677f}}},
      {kMono, k50, 0, 1, 1, {{0, 0, 1, 0, 0}}},
      {kMono, kStereo, 1, 0, 0, {{0, 1}}},
      {kMono, k30, 0, 0, 0, {{0.70710677f, 0.70710677f, 0}}},
      {kMono, k30, 0, 0, 1, {{0, 0, 1}}},
      {kMono, k40, 0, 1, 0, {{0.70710677f, 0.70710677f, 0, 0}}},
      {kMono, k60, 0, -1, 0, {{0, 0, 0.70710677f, 0.70710677f, 0, 0}}},
      {kMono, k70, -1, 1, 0, {{1, 0, 0, 0, 0, 0, 0}}},
      {kStereo, k40, 0, -1, 0, {{0, 0, 1, 0}, {0, 0, 0, 1}}},
      {k51, k51, 0, 1, 0, {{1.2909944f, 0, 0, 0, 0, 0}, {0, 1.2909944f, 0, 0, 0, 0}, {0, 0, 1.2909944f, 0, 0, 0},
                           {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}}},
      // A surround-only-back stereo input pans its back pair as the side pair.
      {kBackQuad, kBackQuad, 0, -1, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, r2, 0}, {0, 0, 0, r2}}},
  };
  for (const Case& c : cases) {
    std::vector<ZuReal32> m = Matrix(c.in, c.out);
    // x runs from left to right and y from back to front, both from -1 to 1, and q is the centre
    // share of a mono input.
    SP::GetSpeakerVolumes2DPan(c.x, c.y, 0, c.q, ZU_BalanceFadeHeight, c.in, c.out, m.data(), m_info);
    ASSERT_EQ(c.in.uNumChannels, c.rows.size());
    for (ZuUInt32 r = 0; r < c.rows.size(); ++r) ExpectRow(m, r, c.out, c.rows[r], 1e-5f);
  }
}

// Walks x and y from -1 to 1 in steps of 0.05 for each layout and centre share. The shares NaN and
// 7 lie outside 0 to 1 and must still give a valid mix.
TEST_F(SpeakerPanTest, MonoLawsPreservePowerAndNeverGiveNaN) {
  const ZuChannelConfig outs[] = {kStereo, k30, k40, k50, k51, k60, k70, kBackQuad};
  const ZuReal32 qs[] = {0, 0.3f, 1, NAN, 7};
  for (ZuChannelConfig out : outs) {
    for (ZuReal32 q : qs) {
      for (int ix = -20; ix <= 20; ++ix) {
        for (int iy = -20; iy <= 20; ++iy) {
          std::vector<ZuReal32> m = Matrix(kMono, out);
          SP::BalanceFadePan(ix / 20.f, iy / 20.f, q, kMono, out, m.data());
          double p = 0;
          for (ZuUInt32 c = 0; c < out.uNumChannels; ++c) {
            // A value differs from itself only when it is NaN.
            ASSERT_TRUE(m[c] == m[c]) << ix << " " << iy;
            p += (double)m[c] * m[c];
          }
          // The squared gains of a mono input must add up to 1 wherever it is panned, so its
          // loudness does not change with its position.
          EXPECT_NEAR(1.0, p, 1e-5) << out.uChannelMask << " x " << ix << " y " << iy << " q " << q;
        }
      }
    }
  }
  // x' = 1, y' = 0.2 on 5.0 with a centre share: the left power stays 0, not negative.
  for (ZuChannelConfig out : {k50, k70}) {
    std::vector<ZuReal32> m = Matrix(kMono, out);
    // The law works on pans rescaled to 0..1: x' = (1 + 1) / 2 = 1 and y' = (-0.6 + 1) / 2 = 0.2.
    // At full right nothing is left for the left side, and a power rounded just below 0 would turn
    // into NaN under the square root.
    SP::BalanceFadePan(1.f, -0.6f, 0.5f, kMono, out, m.data());
    for (ZuUInt32 c = 0; c < out.uNumChannels; ++c) EXPECT_TRUE(m[c] == m[c]);
    // Compared exactly, since the left power is to be 0 and not merely small.
    EXPECT_EQ(0.f, m[0]);
  }
  // NaN pans count as 0.
  std::vector<ZuReal32> m = Matrix(kMono, kStereo);
  SP::BalanceFadePan(NAN, NAN, 0, kMono, kStereo, m.data());
  ExpectRow(m, 0, kStereo, {0.70710677f, 0.70710677f});
}

// ----------------------------------------------------------------------------------------------------
// Entry

TEST_F(SpeakerPanTest, TwoDMatricesThroughTheEntry) {
  for (ZuSpeakerPanningType type : {ZU_DirectSpeakerAssignment, ZU_BalanceFadeHeight}) {
    for (int pan : {-100, -50, 0, 50, 100}) {
      ZuPositioningData pos = {};
      pos.behavioral.panLR = pan * 0.01f;
      pos.behavioral.spatMode = ZU_SpatializationMode_None;
      pos.behavioral.panType = type;
      // Maps -100..100 to 0..1, as the law does with panLR: -100 gives 0, 0 gives 0.5 and 50 gives
      // 0.75.
      const ZuReal32 x = pan / 200.f + 0.5f;
      std::vector<ZuReal32> m = Matrix(kMono, kStereo);
      ASSERT_EQ(ZU_Success, SP::ComputePositioning(pos, kMono, kStereo, m_info, m.data()));
      if (type == ZU_DirectSpeakerAssignment) {
        ExpectRow(m, 0, kStereo, {0.70710677f, 0.70710677f});
      } else {
        // The mono power is split as 1 - x and x. A pan of 50 gives gains of 0.5 and 0.866.
        ExpectRow(m, 0, kStereo, {sqrtf(1 - x), sqrtf(x)});
      }
      m = Matrix(kStereo, kStereo);
      ASSERT_EQ(ZU_Success, SP::ComputePositioning(pos, kStereo, kStereo, m_info, m.data()));
      if (type == ZU_DirectSpeakerAssignment) {
        ExpectRow(m, 0, kStereo, {1, 0});
        ExpectRow(m, 1, kStereo, {0, 1});
      } else {
        // Each stereo input stays on its own side and only its level changes. The factor 2 makes
        // the middle come out at 1; a pan of 50 gives 0.707 on the left and 1.225 on the right.
        ExpectRow(m, 0, kStereo, {sqrtf(2 * (1 - x)), 0});
        ExpectRow(m, 1, kStereo, {0, sqrtf(2 * x)});
      }
    }
  }
}

TEST_F(SpeakerPanTest, EntryResultsAndTheAmbisonicAndSteeringBranches) {
  ZuPositioningData pos = {};
  pos.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
  pos.threeD.uEmitterChannelMask = 0xFFFFFFFF;
  std::vector<ZuReal32> m = Matrix(k51, kStereo);
  EXPECT_EQ(ZU_InvalidParameter,
            SP::ComputePositioning(pos, kMono, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0), m_info, m.data()));
  // Without speaker data a 3D position cannot be panned, so a null SpeakerInfo gives ZU_Fail,
  // unlike the unsupported output layout above.
  EXPECT_EQ(ZU_Fail, SP::ComputePositioning(pos, kMono, kStereo, nullptr, m.data()));
  // A source on the front-right speaker with spread 0: every planar row on it, power 1/5 each.
  pos.threeD.xform.position.X = 1;
  // X = 1 and Z = 1 is 45 degrees to the right, exactly the default front-right angle.
  pos.threeD.xform.position.Z = 1;
  m = Matrix(k51, k51);
  ASSERT_EQ(ZU_Success, SP::ComputePositioning(pos, k51, k51, m_info, m.data()));
  // With no spread the five planar inputs pile up on one speaker. Each gets 1 / sqrt(5) = 0.447,
  // so their powers add up to 1. Rows are eight cells apart and column 1 is front right.
  for (ZuUInt32 r = 0; r < 5; ++r) EXPECT_NEAR(1 / sqrtf(5), m[r * 8 + 1], 1e-3);
  ExpectRow(m, 5, k51, {0, 0, 0, 0, 0, 1});  // the LFE cell
  // First-order ambisonics onto stereo: W to both sides, Y to the left and against the right.
  const ZuChannelConfig amb4 = ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0);
  m = Matrix(amb4, kStereo);
  SP::GetSpeakerVolumes2DPan(0, 0, 0, 0, ZU_BalanceFadeHeight, amb4, kStereo, m.data(), m_info);
  ExpectRow(m, 0, kStereo, {0.5f, 0.5f});
  ExpectRow(m, 1, kStereo, {0.5f, -0.5f});
  ExpectRow(m, 2, kStereo, {0, 0});
  // Stereo encoded at the sides.
  m = Matrix(kStereo, amb4);
  SP::GetSpeakerVolumes2DPan(0, 0, 0, 0, ZU_BalanceFadeHeight, kStereo, amb4, m.data(), m_info);
  // The left input points at 90 degrees to the left: full W, full Y and nothing on Z and X. The
  // right input differs only in the sign of Y.
  ExpectRow(m, 0, amb4, {1, 1, 0, 0});
  ExpectRow(m, 1, amb4, {1, -1, 0, 0});
  m = Matrix(kMono, amb4);
  SP::GetSpeakerVolumes2DPan(0, 0, 0, 0, ZU_BalanceFadeHeight, kMono, amb4, m.data(), m_info);
  // A mono input without a direction goes to W alone.
  ExpectRow(m, 0, amb4, {1, 0, 0, 0});
  m = Matrix(kStereo, kStereo);
  // Steering fully right moves both inputs onto the right speaker.
  SP::GetSpeakerVolumes2DPan(1, 0, 0, 0, ZU_SteeringPanner, kStereo, kStereo, m.data(), m_info);
  ExpectRow(m, 0, kStereo, {0, 1});
  ExpectRow(m, 1, kStereo, {0, 1});
}

// Nothing may be written by following the mask when the count disagrees with it. The matrix
// functions clear the output instead, and the planar gains return ZU_Fail.
TEST_F(SpeakerPanTest, ACountThatDisagreesWithTheSpeakerBitsGivesSilence) {
  // Counts below their masks: rows and columns of the mask would fall outside the matrix.
  const ZuChannelConfig badIn = ZU::ChannelConfig::Make(1, ZU_ChannelConfigType_Standard, ZU_SPEAKER_SETUP_5POINT1);
  const ZuChannelConfig badOut = ZU::ChannelConfig::Make(2, ZU_ChannelConfigType_Standard, ZU_SPEAKER_SETUP_7POINT1);
  const ZuChannelConfig badLfe = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Standard, ZU_SPEAKER_LOW_FREQUENCY);
  for (ZuSpeakerPanningType type : {ZU_DirectSpeakerAssignment, ZU_BalanceFadeHeight, ZU_SteeringPanner}) {
    for (auto io : {std::make_pair(badIn, k51), std::make_pair(k51, badOut), std::make_pair(badLfe, k51)}) {
      // Starts from -7, so zeros afterwards prove that the matrix was cleared and not just left
      // alone.
      std::vector<ZuReal32> m = Matrix(io.first, io.second);
      SP::GetSpeakerVolumes2DPan(0.3f, 0, 0, 0, type, io.first, io.second, m.data(), m_info);
      for (ZuReal32 v : m) EXPECT_EQ(0.f, v);
      ZuPositioningData pos = {};
      pos.behavioral.spatMode = ZU_SpatializationMode_PositionOnly;
      // The mismatch counts as silence and not as an error, so the call still succeeds. It starts
      // from the zeros of the check above and must leave them.
      EXPECT_EQ(ZU_Success, SP::ComputePositioning(pos, io.first, io.second, m_info, m.data()));
      for (ZuReal32 v : m) EXPECT_EQ(0.f, v);
    }
  }
  ZuReal32 g[2];
  EXPECT_EQ(ZU_Fail, SP::ComputePlanarVBAPGains(m_info, 0, badOut, 0, g));
}

// A channel count also tells which harmonics are present. The full sets 4, 9 and 16 are numbered
// straight through; 3 and 5 are horizontal sets that skip the others, so their third channel is
// harmonic 3 and the last of five is harmonic 8.
TEST_F(SpeakerPanTest, AmbisonicToAmbisonicCopiesTheCommonHarmonics) {
  struct Case {
    ZuUInt32 nIn, nOut;
    std::vector<ZuUInt32> acn;  // output channel of each input channel, 99 = none
  } cases[] = {{4, 9, {0, 1, 2, 3}}, {9, 4, {0, 1, 2, 3, 99, 99, 99, 99, 99}}, {3, 4, {0, 1, 3}},
               {5, 9, {0, 1, 3, 4, 8}}, {16, 4, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    const ZuChannelConfig in = ZU::ChannelConfig::Make(c.nIn, ZU_ChannelConfigType_Ambisonic, 0);
    const ZuChannelConfig out = ZU::ChannelConfig::Make(c.nOut, ZU_ChannelConfigType_Ambisonic, 0);
    std::vector<ZuReal32> m = Matrix(in, out);
    SP::GetSpeakerVolumes2DPan(0, 0, 0, 0, ZU_DirectSpeakerAssignment, in, out, m.data(), m_info);
    for (ZuUInt32 r = 0; r < c.nIn; ++r) {
      std::vector<ZuReal32> row(c.nOut, 0.f);
      // An input without a partner in the output expects a silent row. That is written either as
      // 99 or by ending the list early, as in 16 to 4, where rows 4 to 15 have no entry.
      if (r < c.acn.size() && c.acn[r] < c.nOut) row[c.acn[r]] = 1.f;
      ExpectRow(m, r, out, row);
    }
  }
}
