/*
 * Exercises conversion tables, which turn an input such as a distance or a game parameter into an
 * output through curve segments, and the attenuation objects that load such tables from a byte
 * body. The table tests call Set and then read back through Convert, ApplyScaling, Linearize or
 * Clone. The attenuation tests take one sample description, serialize it, sometimes damage the
 * bytes, and feed them to SetInitialValues. The shared fixture compares the number of live
 * allocations before and after each test, so a block left behind on a success or an error path
 * makes the test fail.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// The memory manager must be up before the baseline is read and still be up when it is compared.
// Tables declared in a test body are destroyed before TearDown runs, so their blocks no longer
// count there. Objects obtained through Create have to be released by the test itself.
class Curves : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
};

// The shape given to a point governs the segment that starts at it, up to the next point, so the
// shape of the last point has no segment to act on.
ZuRTPCGraphPoint P(float x, float y, ZuUInt32 s = ZuCurveInterpolation_Linear) { return ZuRTPCGraphPoint{x, y, s}; }

// The shape sits on the first of two points, (0,0) and (1,1), so Convert(0.5) shows the bare
// shape: Log3 gives 1 - 0.5^3 = 0.875 and Exp3 gives 0.5^3 = 0.125. Inputs outside the points,
// infinities included, take the To of the nearest end point. Even the constant shape gives 1 at x
// = 1, because the last point takes over there.
TEST_F(Curves, EachShapeAtTheMiddleOfTheUnitSegmentAndOneAtItsEnd) {
  struct Case {
    ZuCurveInterpolation shape;
    float atHalf;
  } cases[] = {
      {ZuCurveInterpolation_Log3, 0.875f},      {ZuCurveInterpolation_Sine, 0.707812f},
      {ZuCurveInterpolation_Log1, 0.625f},      {ZuCurveInterpolation_InvSCurve, 0.5f},
      {ZuCurveInterpolation_Linear, 0.5f},      {ZuCurveInterpolation_SCurve, 0.499682f},
      {ZuCurveInterpolation_Exp1, 0.375f},      {ZuCurveInterpolation_SineRecip, 0.29289f},
      {ZuCurveInterpolation_Exp3, 0.125f},      {ZuCurveInterpolation_Constant, 0.f},
  };
  for (const Case& c : cases) {
    CZuConversionTable t;
    const ZuRTPCGraphPoint pts[] = {P(0, 0, c.shape), P(1, 1)};
    ASSERT_EQ(ZU_Success, t.Set(pts, 2, ZuCurveScaling_None));
    // The tolerance leaves room for shapes that are approximated: the sine gives 0.707812 where
    // the exact value is about 0.707107.
    EXPECT_NEAR(c.atHalf, t.Convert(0.5f), 1e-5) << c.shape;
    EXPECT_EQ(1.f, t.Convert(1.f)) << c.shape;
    EXPECT_EQ(1.f, t.Convert(7.f)) << c.shape;
    EXPECT_EQ(1.f, t.Convert(INFINITY)) << c.shape;
    EXPECT_EQ(0.f, t.Convert(-3.f)) << c.shape;
    EXPECT_EQ(0.f, t.Convert(-INFINITY)) << c.shape;
  }
}

TEST_F(Curves, SegmentsPointsAndRawBits) {
  CZuConversionTable lin;
  const ZuRTPCGraphPoint a[] = {P(0, 0), P(10, 100)};
  ASSERT_EQ(ZU_Success, lin.Set(a, 2, ZuCurveScaling_None));
  EXPECT_FLOAT_EQ(50.f, lin.Convert(5.f));
  // Two authored points are stored as four: one sentinel is added at each end, so authored point i
  // is stored point i + 1. Size counts the sentinels and AuthoredSize does not.
  EXPECT_EQ(4u, lin.Size());
  EXPECT_EQ(2u, lin.AuthoredSize());

  CZuConversionTable one;
  const ZuRTPCGraphPoint b[] = {P(3, 42)};
  ASSERT_EQ(ZU_Success, one.Set(b, 1, ZuCurveScaling_None));
  // With a single point there is no slope to follow, so its To is the answer on both sides of it.
  for (float x : {-1e30f, 0.f, 3.f, 4.f, 1e30f}) EXPECT_EQ(42.f, one.Convert(x)) << x;

  // At a point's From the segment that starts there is used: here a constant step.
  CZuConversionTable step;
  const ZuRTPCGraphPoint c[] = {P(0, 0), P(1, 5, ZuCurveInterpolation_Constant), P(2, 9)};
  ASSERT_EQ(ZU_Success, step.Set(c, 3, ZuCurveScaling_None));
  EXPECT_EQ(5.f, step.Convert(1.f));
  EXPECT_EQ(5.f, step.Convert(1.999f));
  EXPECT_EQ(9.f, step.Convert(2.f));

  // A switch curve carries IDs in To's bits, NaN patterns included.
  const ZuUInt32 ids[] = {0x7FC12345u, 0xFFFFFFFFu, 0x2CA33BDBu};
  ZuRTPCGraphPoint sw[3];
  for (int i = 0; i < 3; ++i) {
    sw[i].From = (float)i;
    // The ID is copied as bytes because converting it to float would change its value. The first
    // two patterns are NaNs, so the check below compares the u member: a NaN never equals itself
    // as a float.
    memcpy(&sw[i].To, &ids[i], 4);
    sw[i].Interp = ZuCurveInterpolation_Constant;
  }
  CZuConversionTable sc;
  ASSERT_EQ(ZU_Success, sc.Set(sw, 3, ZuCurveScaling_None));
  for (int i = 0; i < 3; ++i) {
    ZuGSValue in;
    // Half-way inputs fall inside a constant segment; the last one, 2.5, lies beyond the last
    // point and must still return the bits of that point unchanged.
    in.f = (float)i + 0.5f;
    EXPECT_EQ(ids[i], sc.Convert(in).u) << i;
  }
  // A table that was never given points answers 0 instead of reading a point.
  CZuConversionTable empty;
  EXPECT_EQ(0.f, empty.Convert(1.f));
}

TEST_F(Curves, Scalings) {
  typedef CZuConversionTable T;
  EXPECT_EQ(1.f, T::ApplyScaling(ZuCurveScaling_dBToLin, 0.f));
  EXPECT_EQ(0.f, T::ApplyScaling(ZuCurveScaling_dBToLin, -800.f));
  // The exact gain is 10^(-6/20) = 0.50119; the wide tolerance admits a fast approximation of the
  // power.
  EXPECT_NEAR(0.5012f, T::ApplyScaling(ZuCurveScaling_dBToLin, -6.f), 2e-3);
  EXPECT_EQ(1.f, T::ApplyScaling(ZuCurveScaling_Log, 0.f));
  EXPECT_NEAR(9.9905f, T::ApplyScaling(ZuCurveScaling_Log, 1.f), 1e-3);
  EXPECT_EQ(0.f, T::ApplyScaling(ZuCurveScaling_Log, -38.f));
  // A negative value v stands for a gain of 1 + v, so -0.5 is 20 * log10(0.5) = -6.0206. At v = -1
  // the gain would be 0 and its logarithm infinite, hence the finite floor of -764.62, mirrored
  // for positive values.
  EXPECT_NEAR(-6.0206f, T::ApplyScaling(ZuCurveScaling_dB, -0.5f), 1e-3);
  EXPECT_NEAR(-764.62f, T::ApplyScaling(ZuCurveScaling_dB, -1.f), 1e-2);
  EXPECT_NEAR(764.62f, T::ApplyScaling(ZuCurveScaling_dB, 1.f), 1e-2);
  EXPECT_NEAR(-764.62f, T::ApplyScaling(ZuCurveScaling_dB, -5.f), 1e-2) << "clamped";
  EXPECT_NEAR(0.f, T::ApplyScaling(ZuCurveScaling_dB, 0.f), 1e-4);
  EXPECT_EQ(3.5f, T::ApplyScaling(ZuCurveScaling_None, 3.5f));
  // A scaling number that matches no known case passes the value through unchanged.
  EXPECT_EQ(3.5f, T::ApplyScaling((ZuCurveScaling)7, 3.5f));
  // Far beyond the float range the result stays finite (the bit trick would overflow a u32).
  EXPECT_TRUE(isfinite(T::ApplyScaling(ZuCurveScaling_Log, 1000.f)));
  EXPECT_GT(T::ApplyScaling(ZuCurveScaling_Log, 1000.f), 1e37f);
  EXPECT_TRUE(isfinite(T::ApplyScaling(ZuCurveScaling_dBToLin, 1e6f)));
  // NaN gives 0, so it does not spread into whatever uses the result.
  EXPECT_EQ(0.f, T::ApplyScaling(ZuCurveScaling_Log, NAN));
}

// Linearize rewrites a dB curve once as plain gain, v becoming 1 + v, and relabels it as unscaled,
// so later conversions skip the logarithm. Here the outputs -1 and 0 become 0 and 1. The stored
// sentinels and the segment coefficients have to follow, or values at and between the points would
// still come from the old numbers.
TEST_F(Curves, LinearizeAndItsDisagreementWithDbScalingAboveZero) {
  CZuConversionTable t;
  const ZuRTPCGraphPoint pts[] = {P(0, -1), P(1, 0)};
  ASSERT_EQ(ZU_Success, t.Set(pts, 2, ZuCurveScaling_dB));
  t.Linearize();
  EXPECT_EQ(ZuCurveScaling_None, t.Scaling());
  EXPECT_EQ(0.f, t.Point(0).To);
  EXPECT_EQ(1.f, t.Point(1).To);
  EXPECT_EQ(0.f, t.StoredPoint(0).To) << "sentinels too";
  EXPECT_EQ(1.f, t.StoredPoint(3).To);
  EXPECT_FLOAT_EQ(0.5f, t.Convert(0.5f)) << "coefficients recomputed";

  CZuConversionTable n;
  ASSERT_EQ(ZU_Success, n.Set(pts, 2, ZuCurveScaling_None));
  n.Linearize();
  // An unscaled curve is relabelled as dB to linear, while a Log curve keeps its label. Calling
  // Linearize on curves whose output is not a level would therefore change what they return.
  EXPECT_EQ(ZuCurveScaling_dBToLin, n.Scaling());
  CZuConversionTable l;
  ASSERT_EQ(ZU_Success, l.Set(pts, 2, ZuCurveScaling_Log));
  l.Linearize();
  EXPECT_EQ(ZuCurveScaling_Log, l.Scaling());
  CZuConversionTable empty;
  // The scaling is set directly because Set refuses a curve without points; the label has to
  // change even when there is nothing to convert.
  empty.m_eScaling = ZuCurveScaling_dB;
  empty.Linearize();
  EXPECT_EQ(ZuCurveScaling_None, empty.Scaling());

  // Kept as they are: a positive dB value means 1/(1-v), Linearize makes it 1+v.
  EXPECT_NEAR(20.f * log10f(1.f / (1.f - 0.5f)), CZuConversionTable::ApplyScaling(ZuCurveScaling_dB, 0.5f), 1e-2);
}

// Setting the same points with the same scaling returns ZU_PartialSuccess and touches nothing: the
// block and the remembered segment both stay. A change in scaling or size alone is enough to
// rebuild the table.
TEST_F(Curves, SetKeepsAnIdenticalCurveAndRefusesNoPoints) {
  CZuConversionTable t;
  const ZuRTPCGraphPoint pts[] = {P(0, 0), P(1, 1), P(2, 0), P(3, 1)};
  ASSERT_EQ(ZU_Success, t.Set(pts, 4, ZuCurveScaling_None));
  t.Convert(2.5f);
  const ZuUInt32 idx = t.LastIndex();
  // The input 2.5 lies in the segment from authored point 2, which is stored point 3 because of
  // the leading sentinel.
  EXPECT_EQ(3u, idx);
  const ZuRTPCGraphPoint* pBlock = t.m_pArrayGraphPoints;
  EXPECT_EQ(ZU_PartialSuccess, t.Set(pts, 4, ZuCurveScaling_None));
  EXPECT_EQ(idx, t.LastIndex());
  EXPECT_EQ(pBlock, t.m_pArrayGraphPoints);
  EXPECT_EQ(ZU_Success, t.Set(pts, 4, ZuCurveScaling_dB)) << "other scaling";
  // A rebuild puts the remembered segment back to 1, the first authored point.
  EXPECT_EQ(1u, t.LastIndex());
  EXPECT_EQ(ZU_Success, t.Set(pts, 3, ZuCurveScaling_dB)) << "other size";
  // A refused Set does not keep the former curve: the table is empty afterwards.
  EXPECT_EQ(ZU_InvalidParameter, t.Set(pts, 0, ZuCurveScaling_None));
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(ZU_InvalidParameter, t.Set(nullptr, 3, ZuCurveScaling_None));

  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, t.Set(pts, 4, ZuCurveScaling_None));
  EXPECT_TRUE(t.IsEmpty());
  MemHooks::FailAt(0);
}

// The segment is the last stored point whose From is at most x, whatever the hint: near it, a few
// segments away on either side, or far off (the binary search over what is left).
TEST_F(Curves, EveryStartingHintGivesTheSameSegmentAndValue) {
  std::vector<ZuRTPCGraphPoint> small, large;
  // The multiplications and remainders only scatter the outputs without a random source, so a
  // failure can be repeated. The index doubles as the shape number, which mixes shapes within one
  // curve.
  for (int i = 0; i < 9; ++i) small.push_back(P((float)i * 2.f, (float)((i * 37) % 11), (ZuUInt32)i));
  // Uneven widths and one vertical step (two points at 10).
  float x = 0.f;
  for (int i = 0; i < 40; ++i) {
    large.push_back(P(x, (float)((i * 13) % 7), (ZuUInt32)(i % 10)));
    // Skipping the advance after point 11 gives points 11 and 12 the same From. At that x the
    // later point has to win, in keeping with the rule of the last point at or below x.
    if (i != 11) x += 0.25f + (float)((i * 5) % 4) * 0.5f;
  }
  for (const std::vector<ZuRTPCGraphPoint>* pts : {&small, &large}) {
    CZuConversionTable t;
    ASSERT_EQ(ZU_Success, t.Set(pts->data(), (ZuUInt32)pts->size(), ZuCurveScaling_None));
    const float top = pts->back().From;
    std::vector<float> xs;
    for (float v = -3.f; v < top + 3.f; v += 0.37f) xs.push_back(v);
    // Each exact From is tried as well, since the boundary between two segments is where an
    // off-by-one in the search would show.
    for (const ZuRTPCGraphPoint& p : *pts) xs.push_back(p.From);
    for (float v : {INFINITY, -INFINITY, 3.4028235e38f, -3.4028235e38f}) xs.push_back(v);
    for (float v : xs) {
      // A plain scan over all stored points gives the expected segment without using the search
      // under test. It starts at 0, so an input below every From still has an answer.
      ZuUInt32 segment = 0;
      for (ZuUInt32 i = 0; i < t.Size(); ++i)
        if (t.StoredPoint(i).From <= v) segment = i;
      ZuUInt32 ref = 0;
      ZuGSValue want;
      t.ConvertInternal(v, ref, want);
      // The hint runs past the last valid index, up to Size() + 2, so a stale or oversized hint
      // must not lead outside the array.
      for (ZuUInt32 hint = 0; hint < t.Size() + 3; ++hint) {
        ZuUInt32 idx = hint;
        ZuGSValue got;
        t.ConvertInternal(v, idx, got);
        // The raw bits are compared: each hint has to give exactly the same result, not merely a
        // close one.
        EXPECT_EQ(want.u, got.u) << "x " << v << " hint " << hint;
        ASSERT_EQ(segment, idx) << "x " << v << " hint " << hint << " of " << t.Size();
      }
    }
  }
}

// Counts blocks handed out and not yet returned. Only Malloc and Free do real work; the other
// calls return null, so a table that relied on them could not get its block.
class TestPluginAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override {
    ++m_live;
    return malloc(in_uSize);
  }
  void Free(void* p) override {
    --m_live;
    free(p);
  }
  void* Malign(size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
  int m_live = 0;
};

TEST_F(Curves, CloneTakesItsBlockFromThePluginAllocator) {
  TestPluginAlloc alloc;
  CZuConversionTable src;
  const ZuRTPCGraphPoint pts[] = {P(0, 0, ZuCurveInterpolation_Sine), P(4, 8)};
  ASSERT_EQ(ZU_Success, src.Set(pts, 2, ZuCurveScaling_Log));
  {
    // The inner scope destroys the copy while the allocator is still alive, because the table
    // returns its block through that allocator. The count then has to be back at 0.
    CZuConversionTable copy;
    ASSERT_EQ(ZU_Success, copy.Clone(&alloc, src));
    EXPECT_EQ(1, alloc.m_live);
    EXPECT_EQ(src.Convert(1.3f), copy.Convert(1.3f));
    EXPECT_EQ(ZuCurveScaling_Log, copy.Scaling());
  }
  EXPECT_EQ(0, alloc.m_live);
  CZuConversionTable empty, copy;
  // Cloning an empty table is a success and leaves the copy empty.
  EXPECT_EQ(ZU_Success, copy.Clone(&alloc, empty));
  EXPECT_TRUE(copy.IsEmpty());
}

// ---- attenuations

ZuTest::HircAttenuation TwoCurves() {
  ZuTest::HircAttenuation a;
  a.id = 77;
  a.bCone = true;
  // The first two cone values are full angles in degrees. They are loaded as half angles in
  // radians: 90 becomes 45 degrees, or 0.785398, and 180 becomes 1.570796.
  a.cone[0] = 90.f;
  a.cone[1] = 180.f;
  a.cone[2] = -6.f;
  a.cone[3] = 20.f;
  a.cone[4] = 30.f;
  // Each slot holds an index into the curves pushed below. The value 254 marks a slot without a
  // curve, for which GetCurve returns null.
  a.curveToUse[AttenuationCurveID_VolumeDry] = 0;
  a.curveToUse[AttenuationCurveID_LowPassFilter] = 1;
  a.curveToUse[AttenuationCurveID_ObstructionVolume] = 254;
  a.curves.push_back({ZuCurveScaling_dB, {P(0, 0), P(100, -1)}});
  a.curves.push_back({ZuCurveScaling_None, {P(0, 0), P(100, 50)}});
  ZuTest::HircRtpcCurve rc;
  rc.rtpcID = 5;
  // The value takes two bytes, seven bits in each: 0x81 0x48 is 1 * 128 + 72 = 200.
  rc.paramID = 200;  // two var-int bytes
  rc.curveID = 9;
  rc.points = {P(0, 0), P(1, 1)};
  a.rtpcCurves.push_back(rc);
  return a;
}

// The caller gets the reference only if loading succeeded and it asked for the object; it must
// then call Release. In all other cases the object is released here, so half-loaded attenuations
// also pass through the leak check.
ZURESULT ReadAttenuation(const std::vector<uint8_t>& in_body, CZuAttenuation** out_pp = nullptr) {
  CZuAttenuation* p = CZuAttenuation::Create();
  if (!p) return ZU_InsufficientMemory;
  const ZURESULT res = p->SetInitialValues(in_body.data(), (ZuUInt32)in_body.size());
  if (out_pp && res == ZU_Success)
    *out_pp = p;
  else
    p->Release();
  return res;
}

TEST_F(Curves, AttenuationReadsConeCurvesAndItsGameParameterCurves) {
  const std::vector<uint8_t> body = ZuTest::WriteAttenuationBody(TwoCurves());
  CZuAttenuation* p = nullptr;
  ASSERT_EQ(ZU_Success, ReadAttenuation(body, &p));
  EXPECT_TRUE(p->m_bIsConeEnabled);
  EXPECT_FALSE(p->m_bIsHeightSpreadEnabled);
  EXPECT_FLOAT_EQ(0.785398f, p->m_ConeParams.fInsideAngle);
  EXPECT_FLOAT_EQ(1.570796f, p->m_ConeParams.fOutsideAngle);
  EXPECT_EQ(-6.f, p->m_ConeParams.fOutsideVolume);
  EXPECT_EQ(30.f, p->m_ConeParams.HiPass);
  // The dry volume curve was linearized: dB -1..0 scaled to gain 0..1.
  ASSERT_NE(nullptr, p->GetCurve(AttenuationCurveID_VolumeDry));
  EXPECT_EQ(ZuCurveScaling_None, p->m_curves[0].Scaling());
  EXPECT_FLOAT_EQ(0.5f, p->GetCurve(AttenuationCurveID_VolumeDry)->Convert(50.f));
  // The second curve is not linearized: its output is still 25 at half the distance.
  EXPECT_FLOAT_EQ(25.f, p->GetCurve(AttenuationCurveID_LowPassFilter)->Convert(50.f));
  EXPECT_EQ(nullptr, p->GetCurve(AttenuationCurveID_ObstructionVolume));
  EXPECT_EQ(254, p->m_curveToUse[AttenuationCurveID_ObstructionVolume]);
  ASSERT_EQ(1u, p->m_rtpcCurves.Length());
  EXPECT_EQ(200u, p->m_rtpcCurves.At(0)->paramID);
  EXPECT_EQ(ZuRtpcCurve::Attenuation, p->m_rtpcCurves.At(0)->ownerType);
  p->Release();
}

TEST_F(Curves, AttenuationBadInput) {
  // Each case edits a fresh copy of the sample. An empty curve is an error only when it is the
  // last one read; an empty first curve followed by a good one still loads.
  struct Case {
    const char* what;
    void (*edit)(ZuTest::HircAttenuation&);
    ZURESULT expected;
  } cases[] = {
      {"no curves", [](ZuTest::HircAttenuation& a) { a.curves.clear(); }, ZU_Fail},
      {"20 curves", [](ZuTest::HircAttenuation& a) { a.curveCountOverride = 20; }, ZU_InvalidFile},
      {"curve to use 19", [](ZuTest::HircAttenuation& a) { a.curveToUse[3] = 19; }, ZU_InvalidFile},
      {"curve to use 253", [](ZuTest::HircAttenuation& a) { a.curveToUse[18] = 253; }, ZU_InvalidFile},
      {"sole curve without points",
       [](ZuTest::HircAttenuation& a) { a.curves.resize(1); a.curves[0].points.clear(); }, ZU_InvalidParameter},
      {"last curve without points", [](ZuTest::HircAttenuation& a) { a.curves[1].points.clear(); },
       ZU_InvalidParameter},
      {"first curve without points is tolerated", [](ZuTest::HircAttenuation& a) { a.curves[0].points.clear(); },
       ZU_Success},
      {"19 curves", [](ZuTest::HircAttenuation& a) { a.curves.resize(19, a.curves[1]); }, ZU_Success},
      {"no game-parameter curves", [](ZuTest::HircAttenuation& a) { a.rtpcCurves.clear(); }, ZU_Success},
  };
  for (const Case& c : cases) {
    ZuTest::HircAttenuation a = TwoCurves();
    c.edit(a);
    EXPECT_EQ(c.expected, ReadAttenuation(ZuTest::WriteAttenuationBody(a))) << c.what;
  }
  // Counts the bytes left cannot hold, and every truncation: an error, nothing read past the end.
  const std::vector<uint8_t> body = ZuTest::WriteAttenuationBody(TwoCurves());
  for (size_t n = 0; n < body.size(); ++n) {
    std::vector<uint8_t> cut(body.begin(), body.begin() + n);
    // The buffer is trimmed to the cut so that a read past the end leaves the allocation, where a
    // memory checker can notice it.
    cut.shrink_to_fit();
    EXPECT_EQ(ZU_BankReadError, ReadAttenuation(cut)) << n;
  }
  ZuTest::HircAttenuation big = TwoCurves();
  big.rtpcCurves[0].points.resize(3);
  std::vector<uint8_t> b = ZuTest::WriteAttenuationBody(big);
  // Three points of 12 bytes end the body and the two-byte count stands just before them, so this
  // is its low byte. A count of 255 would need 3060 bytes where 36 are left.
  b[b.size() - 3 * 12 - 2] = 0xFF;  // a point count of 255 with three points written
  EXPECT_EQ(ZU_BankReadError, ReadAttenuation(b));
  ZuTest::HircAttenuation var = TwoCurves();
  std::vector<uint8_t> v = ZuTest::WriteAttenuationBody(var);
  // The parameter ID 0x81 0x48 becomes six continuation bytes: over 32 bits.
  const size_t at = v.size() - (2 * 12 + 2 + 1 + 4 + 2);
  ASSERT_EQ(0x81, v[at]);
  v[at + 1] = 0xFF;
  // The ID now reads 81 FF FF FF FF 7F: six bytes of seven bits make 42, more than the 32-bit
  // result can hold.
  v.insert(v.begin() + at + 2, {0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_EQ(ZU_BankReadError, ReadAttenuation(v));
}

TEST_F(Curves, AttenuationAllocationFailures) {
  const std::vector<uint8_t> body = ZuTest::WriteAttenuationBody(TwoCurves());
  // The callback returns true once a load succeeds. Each failing run must report lack of memory
  // and nothing else, and the fixture then checks that the partly built objects were freed. At
  // least five failing runs are required, so the sweep cannot pass by stopping early.
  const long failingRuns = ZuTest::SweepAllocationFailures([&]() {
    const ZURESULT res = ReadAttenuation(body);
    EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory) << res;
    return res == ZU_Success;
  });
  EXPECT_GE(failingRuns, 5);
}

}  // namespace
