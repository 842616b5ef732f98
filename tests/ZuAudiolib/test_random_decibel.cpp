/*
 * Checks the engine's random generator, its fast decibel and logarithm approximations, and the
 * four-lane vector layer under them. Random draws are compared with a model that advances its own
 * copy of the state, so both the values and the number of draws must agree. The approximations are
 * held to exact bit patterns at chosen points and to error bounds against the C math library over
 * wide ranges. The scalar forms then serve as the reference for the four-lane forms, which must
 * give the same bits in each lane.
 */
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <string.h>
#include <time.h>

#include <limits>
#include <random>
#include <vector>

#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "support/ZuTestRandom.h"

namespace {

// Comparing bits instead of floats tells 0.0 from -0.0 and lets two NaNs match, which == cannot
// do. memcpy is the defined way to read a float's representation.
ZuUInt32 Bits(float f) {
  ZuUInt32 u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Random generator

TEST(ZuRandomTest, SequencesForFixedSeeds) {
  // Rows 0 and 1 overlap: the draws of seed 1 are those of seed 0 moved up by one place, as if the
  // first draw from 0, which returns 0, left the state at 1. The last row starts at the top of the
  // 64-bit range, where the state arithmetic has to wrap.
  const struct {
    ZuUInt64 seed;
    ZuUInt32 draws[4];
  } cases[] = {
      {0, {0, 740882966, 1616430695, 1708849955}},
      {1, {740882966, 1616430695, 1708849955, 1669437588}},
      {12345, {67366457, 1092397125, 70888153, 494493491}},
      {0xFFFFFFFFFFFFFFFFull, {1406600681, 2012818885, 1524011436, 1748262321}},
  };
  for (const auto& c : cases) {
    CZuRng rng;
    rng.Seed(c.seed);
    for (ZuUInt32 d : c.draws) EXPECT_EQ(d, rng.Random()) << c.seed;
  }
}

TEST(ZuRandomTest, EngineGeneratorFollowsTheFormulaFromTheTestState) {
  ZuTest::ScopedRandomState scope(0xC0FFEE1234ull);
  // The model's state starts equal to the engine's and ExpectedDraw advances it, so the two run in
  // step for the whole loop.
  ZuUInt64 state = 0xC0FFEE1234ull;
  for (int i = 0; i < 1000; ++i) {
    const ZuUInt32 expected = ZuTest::ExpectedDraw(state);
    const ZuUInt32 got = ZURANDOM::ZuRandom();
    ASSERT_EQ(expected, got) << i;
    ASSERT_LE(got, (ZuUInt32)ZU_RANDOM_MAX);
  }
  // Equal states at the end show that each call took exactly one step; equal outputs alone would
  // not prove it.
  EXPECT_EQ(state, ZuTest::GetRandomState());

  ZURANDOM::ZuRandomInit(77);
  EXPECT_EQ(77u, ZuTest::GetRandomState());
  state = 77;
  const ZuUInt32 expectedBelow = ZuTest::ExpectedDraw(state) % 10;
  EXPECT_EQ(expectedBelow, ZURANDOM::ZuRandomBelow(10));
  // A bound of 0 returns 0. The modulo used for other bounds would divide by zero.
  EXPECT_EQ(0u, ZURANDOM::ZuRandomBelow(0));
}

TEST(ZuRandomTest, ClockSeedIsTheCalendarTime) {
  ZuTest::ScopedRandomState scope(0);
  // time() counts whole seconds, so the seed is bracketed by two readings. If the second changes
  // during the call, the seed still lies between them.
  const ZuInt64 before = (ZuInt64)time(nullptr);
  ZURANDOM::ZuRandomInit();
  const ZuInt64 after = (ZuInt64)time(nullptr);
  const ZuInt64 seed = (ZuInt64)ZuTest::GetRandomState();
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
}

TEST(ZuRandomTest, RandomisedValues) {
  ZuTest::ScopedRandomState scope(99);
  // No draw when min equals max.
  EXPECT_EQ(12, ZURANDOM::RandomiseInt(10, 2, 2));
  EXPECT_FLOAT_EQ(1.5f, ZURANDOM::RandomiseFloat(1.0f, 0.5f, 0.5f));
  // The state still being the seed 99 is the proof that neither call above drew a number.
  EXPECT_EQ(99u, ZuTest::GetRandomState());

  ZuUInt64 state = 99;
  for (int i = 0; i < 200; ++i) {
    const ZuUInt32 r = ZuTest::ExpectedDraw(state);
    // The spread 10 is scaled by r and rounded by adding 0.5 before truncation. r = 0 gives 100 -
    // 5 + 0 = 95, and r = 2147483647 gives 10.5, cut to 10, so 105. The two end values cover half
    // as much of r's range as the inner ones.
    const ZuInt32 expected = 100 + -5 + (ZuInt32)(10.0 * r / 2147483647.0 + 0.5);
    const ZuInt32 v = ZURANDOM::RandomiseInt(100, -5, 5);
    EXPECT_EQ(expected, v);
    EXPECT_GE(v, 95);
    EXPECT_LE(v, 105);
  }
  // The model has followed the 200 integer draws, so this is the draw that RandomiseFloat takes
  // next. The result lies between 1 and 4.
  const ZuUInt32 r = ZuTest::ExpectedDraw(state);
  EXPECT_FLOAT_EQ(2.0f + -1.0f + 3.0f * (float)r / 2147483647.0f, ZURANDOM::RandomiseFloat(2.0f, -1.0f, 2.0f));
  // Wide ranges do not overflow.
  const ZuInt32 wide = ZURANDOM::RandomiseInt(0, -2000000000, 2000000000);
  EXPECT_GE(wide, -2000000000);
  EXPECT_LE(wide, 2000000000);
}

// ---------------------------------------------------------------------------------------------------
// Decibels

TEST(ZuDecibelTest, StatedPoints) {
  EXPECT_EQ(1.0f, ZU::dBToLin(0.0f));
  EXPECT_EQ(1.0f, ZU::dBToLin(-0.0f));
  // The cut to exact zero lies just below -740 dB: -741 gives 0 while -740 still gives a positive
  // value. In powers of ten the same limit is -37, so -37.5 gives 0 further down.
  EXPECT_EQ(0.0f, ZU::dBToLin(-741.0f));
  EXPECT_GT(ZU::dBToLin(-740.0f), 0.0f);
  EXPECT_NEAR(0.501, ZU::dBToLin(-6.0f), 1e-3);
  EXPECT_EQ(1.0f, ZuMath::FastPow10(0.0f));
  EXPECT_EQ(0.0f, ZuMath::FastPow10(-37.5f));
  EXPECT_EQ(ZuMath::dBToLin(-20.0f), ZU::dBToLin(-20.0f));
}

// Out-of-range input never reaches the integer conversion: the same results on every build.
TEST(ZuDecibelTest, ClampedInputs) {
  // 770 dB is 10 to the power 38.5, about 3.16e38, just under the largest float of about 3.40e38.
  // Higher input is held at this result instead of becoming infinite.
  const float top = ZU::dBToLin(770.0f);
  EXPECT_TRUE(isfinite(top));
  EXPECT_GT(top, 1e38f);
  const struct {
    float dB, expected;
  } cases[] = {
      {kNaN, 0.0f}, {-kNaN, 0.0f}, {-kInf, 0.0f}, {-1e30f, 0.0f}, {-740.01f, 0.0f},
      {kInf, top},  {1e30f, top},  {771.0f, top}, {5000.0f, top},
  };
  for (const auto& c : cases) EXPECT_EQ(Bits(c.expected), Bits(ZU::dBToLin(c.dB))) << c.dB;

  // 38.5 is 770 / 20, the same upper limit expressed as an exponent.
  const float topPow = ZuMath::FastPow10(38.5f);
  EXPECT_EQ(Bits(topPow), Bits(ZuMath::FastPow10(kInf)));
  EXPECT_EQ(Bits(topPow), Bits(ZuMath::FastPow10(1e20f)));
  EXPECT_EQ(0.0f, ZuMath::FastPow10(kNaN));
  EXPECT_EQ(0.0f, ZuMath::FastPow10(-kInf));
}

// Bit patterns that the 32-bit Arm build and the x86_64 build both produce.
TEST(ZuDecibelTest, ExactBitsOnEveryBuild) {
  // The tables also agree with each other: 770 dB and the exponent 38.5 share one pattern, and 0.5
  // and 2.0 differ only in the sign bit, at about -6.02 and +6.02 dB. FastLinTodB(0) is a finite
  // value of about -764.6 dB, not minus infinity.
  const struct {
    float in;
    ZuUInt32 bits;
  } dB[] = {{-6.0f, 0x3F002BCE}, {3.0f, 0x3FB50566},   {-40.0f, 0x3C23C0C8},  {100.0f, 0x47C3B8B9},
            {-96.0f, 0x3784B48E}, {-740.0f, 0x0207D23C}, {770.0f, 0x7F6DFC68}, {0.5f, 0x3F874C76}},
    pow10[] = {{-1.0f, 0x3DCD44E6}, {0.25f, 0x3FE3EEFA}, {2.0f, 0x42C8729B}, {38.5f, 0x7F6DFC68}},
    linTodB[] = {{1.0f, 0x00000000}, {0.5f, 0xC0C0A8A0}, {2.0f, 0x40C0A8A0}, {0.001f, 0xC26FFFFF},
                 {0.0f, 0xC43F2770}};
  for (const auto& c : dB) EXPECT_EQ(c.bits, Bits(ZU::dBToLin(c.in))) << c.in;
  for (const auto& c : pow10) EXPECT_EQ(c.bits, Bits(ZuMath::FastPow10(c.in))) << c.in;
  for (const auto& c : linTodB) EXPECT_EQ(c.bits, Bits(ZuMath::FastLinTodB(c.in))) << c.in;
}

// The approximation's relative error is below 2.5e-3 over the whole range.
TEST(ZuDecibelTest, AgainstPowf) {
  double worst = 0;
  for (float d = -740.0f; d <= 770.0f; d += 0.173f) {
    const double ref = pow(10.0, (double)d / 20.0);
    // The error is relative because the results run from 1e-37 to about 3e38; one absolute
    // tolerance could not fit both ends. The reference is computed in double so that its own
    // rounding does not count.
    const double err = fabs(ZU::dBToLin(d) - ref) / ref;
    worst = err > worst ? err : worst;
    ASSERT_LT(err, 2.5e-3) << d;
  }
  EXPECT_GT(worst, 1e-3);  // the measure is meaningful: an exact powf would be far below
  for (float x = -37.0f; x <= 38.5f; x += 0.0131f) {
    const double ref = pow(10.0, (double)x);
    ASSERT_LT(fabs(ZuMath::FastPow10(x) - ref) / ref, 2.5e-3) << x;
  }
  // Monotonic where volumes are combined.
  float prev = 0;
  for (float d = -100.0f; d <= 24.0f; d += 0.01f) {
    const float v = ZU::dBToLin(d);
    // Equal neighbours are allowed, a drop is not: raising a volume by 0.01 dB must not make the
    // result quieter.
    ASSERT_GE(v, prev) << d;
    prev = v;
  }
}

TEST(ZuDecibelTest, LinTodBAgainstLog10) {
  // Multiplying by 1.0137 spaces the points evenly in decibels, about 0.12 dB apart, over 1200 dB.
  // The reference uses f, not v, so the rounding to float is not taken for an error of the
  // function.
  for (double v = 1e-30; v < 1e30; v *= 1.0137) {
    const float f = (float)v;
    ASSERT_NEAR(20.0 * log10((double)f), ZuMath::FastLinTodB(f), 0.02) << v;
  }
  EXPECT_EQ(Bits(ZuMath::FastLinTodB(0.25f)), Bits(ZuMath::FastLinTodB(-0.25f)));  // magnitude
}

// ---------------------------------------------------------------------------------------------------
// Four lanes against the scalar forms

namespace {

// Builds the shared input for the lane tests: limits and special values first, then 400 draws from
// a fixed seed, padded with 1.0. The 22 listed values and 400 draws make 422, so two are added to
// reach 424. The length must be a multiple of 4 because callers load four floats from each fourth
// index.
std::vector<float> LaneInputs() {
  std::vector<float> v = {0.0f,   -0.0f, -6.0f, -740.0f, -740.01f, -741.0f, 770.0f, 771.0f, 1e30f, -1e30f,
                          kNaN,   kInf,  -kInf, 1e-30f,  -1e-30f,  -37.0f,  38.5f,  38.6f,  -3.0f, 12.5f,
                          -99.9f, 0.05f};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-800.0f, 800.0f);
  for (int i = 0; i < 400; ++i) v.push_back(d(rng));
  while (v.size() % 4) v.push_back(1.0f);
  return v;
}

}  // namespace

// Both functions get the same inputs. As exponents, the values beyond -37 and 38.5 exercise the
// clamps of FastPow10, often next to lanes that need no clamp, so a clamp that leaks into its
// neighbours shows.
TEST(ZuDecibelTest, FourLaneFormsGiveTheScalarBits) {
  const std::vector<float> in = LaneInputs();
  for (size_t i = 0; i < in.size(); i += 4) {
    float out[4], outPow[4];
    ZuSimd::Store(out, ZuMath::dbToLin_V4F32(ZuSimd::Load(&in[i])));
    ZuSimd::Store(outPow, ZuMath::FastPow10_V4F32(ZuSimd::Load(&in[i])));
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(Bits(ZU::dBToLin(in[i + l])), Bits(out[l])) << in[i + l];
      EXPECT_EQ(Bits(ZuMath::FastPow10(in[i + l])), Bits(outPow[l])) << in[i + l];
    }
  }
}

// Every exponent field (subnormals, infinities and NaNs included) with a spread of mantissas and
// both signs, plus the named special values.
TEST(ZuDecibelTest, FourLaneLog10GivesTheScalarBits) {
  std::vector<float> in = {0.0f,  -0.0f, FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(),
                           kInf,  -kInf, kNaN,    -kNaN,    1.0f,    0.5f,
                           1e-25f, 1e30f, 1e-40f, -1e-40f};
  std::mt19937 rng(57);
  const ZuUInt32 fixedMantissas[] = {0u, 1u, 2u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu, 0x000800u, 0x3504F3u};
  // 256 exponents, 2 signs and 32 mantissas make 16384 patterns on top of the 16 named values.
  for (ZuUInt32 e = 0; e < 256; ++e) {
    for (ZuUInt32 s = 0; s < 2; ++s) {
      std::vector<ZuUInt32> mantissas(std::begin(fixedMantissas), std::end(fixedMantissas));
      for (int k = 0; k < 24; ++k) mantissas.push_back(rng() & 0x7FFFFFu);
      for (ZuUInt32 mant : mantissas) {
        // Assembles sign, exponent field and mantissa by position: s = 1, e = 127 and mantissa 0
        // give 0xBF800000, which is -1.0.
        const ZuUInt32 u = (s << 31) | (e << 23) | mant;
        float f;
        memcpy(&f, &u, sizeof(f));
        in.push_back(f);
      }
    }
  }
  // Each value visits every lane.
  const size_t n = in.size();
  while (in.size() % 4) in.push_back(1.0f);
  for (size_t shift = 0; shift < 4; ++shift) {
    for (size_t i = 0; i < n; i += 4) {
      float lanes[4], out[4];
      // The shift moves each value through the lanes. The value at index 5 sits in lane 1 for
      // shift 0, then in lanes 0, 3 and 2 for shifts 1, 2 and 3. The modulo wraps the last group
      // round to the start.
      for (int l = 0; l < 4; ++l) lanes[l] = in[(i + l + shift) % in.size()];
      ZuSimd::Store(out, ZuMath::Log10Approx_V4F32(ZuSimd::Load(lanes)));
      for (int l = 0; l < 4; ++l) {
        ASSERT_EQ(Bits(ZuMath::Log10Approx(lanes[l])), Bits(out[l])) << std::hex << Bits(lanes[l]) << " lane " << l;
        // The result must be finite even where the input is zero, infinite or NaN.
        ASSERT_TRUE(isfinite(out[l])) << std::hex << Bits(lanes[l]);
      }
    }
  }
}

TEST(ZuDecibelTest, SpeakerVolumeVector) {
  const std::vector<float> in = LaneInputs();
  // The counts cover an empty vector, fewer than four values, exact groups of four, and groups
  // with one or three left over.
  for (ZuUInt32 count : {0u, 1u, 3u, 4u, 7u, 9u, (ZuUInt32)in.size()}) {
    std::vector<float> v(in.begin(), in.begin() + count);
    v.push_back(-6.0f);  // beyond the count: untouched
    ZU::SpeakerVolumes::Vector::dBToLin(v.data(), count);
    for (ZuUInt32 i = 0; i < count; ++i) EXPECT_EQ(Bits(ZU::dBToLin(in[i])), Bits(v[i])) << count << " " << i;
    EXPECT_EQ(-6.0f, v[count]);
  }
}

// The native vector layer against the scalar one, lane by lane, on values without NaN.
TEST(ZuSimdTest, NativeMatchesScalar) {
  namespace N = ZuSimd::Native;
  namespace S = ZuSimd::Scalar;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  for (int round = 0; round < 200; ++round) {
    float a[4], b[4];
    for (int l = 0; l < 4; ++l) {
      a[l] = d(rng);
      // One lane per round holds the same value in a and b, and it moves with the round. Random
      // floats would hardly ever be equal, so CmpEq, CmpLe and CmpGe would otherwise miss their
      // equal case.
      b[l] = (l == round % 4) ? a[l] : d(rng);  // some equal lanes for the comparisons
    }
    const N::V4F32 na = N::Load(a), nb = N::Load(b);
    const S::V4F32 sa = S::Load(a), sb = S::Load(b);
// Each macro applies the operation of the same name in both namespaces and compares lane by lane:
// this one by float bits, the next one by the integer masks that comparisons return.
#define ZU_CHECK_F(op)                                                                         \
  for (int l = 0; l < 4; ++l)                                                                  \
    ASSERT_EQ(Bits(S::Lane(S::op(sa, sb), l)), Bits(N::Lane(N::op(na, nb), l))) << #op << l;
#define ZU_CHECK_M(op) \
  for (int l = 0; l < 4; ++l) ASSERT_EQ(S::LaneI(S::op(sa, sb), l), N::LaneI(N::op(na, nb), l)) << #op << l;
    ZU_CHECK_F(Add)
    ZU_CHECK_F(Sub)
    ZU_CHECK_F(Mul)
    ZU_CHECK_F(Div)
    ZU_CHECK_F(Min)
    ZU_CHECK_F(Max)
    ZU_CHECK_M(CmpLt)
    ZU_CHECK_M(CmpLe)
    ZU_CHECK_M(CmpGt)
    ZU_CHECK_M(CmpGe)
    ZU_CHECK_M(CmpEq)
#undef ZU_CHECK_F
#undef ZU_CHECK_M
    const N::V4F32 nsel = N::Select(N::CmpLt(na, nb), na, nb);
    const S::V4F32 ssel = S::Select(S::CmpLt(sa, sb), sa, sb);
    const N::V4I32 ni = N::TruncToI32(na);
    const S::V4I32 si = S::TruncToI32(sa);
    const N::V4I32 nbits = N::CastF32ToI32(na);
    const S::V4I32 sbits = S::CastF32ToI32(sa);
    // The result depends on which operand AndNotI complements: the first gives 0xFF800000, the
    // second gives 0. A layer with the order swapped would therefore differ in the upper nine
    // bits.
    const N::V4I32 nmix = N::OrI(N::AndI(nbits, N::SetI(0x007FFFFF)), N::AndNotI(N::SetI(0x007FFFFF), N::SetI(-1)));
    const S::V4I32 smix = S::OrI(S::AndI(sbits, S::SetI(0x007FFFFF)), S::AndNotI(S::SetI(0x007FFFFF), S::SetI(-1)));
    for (int l = 0; l < 4; ++l) {
      ASSERT_EQ(Bits(S::Lane(ssel, l)), Bits(N::Lane(nsel, l)));
      ASSERT_EQ(S::LaneI(si, l), N::LaneI(ni, l));
      ASSERT_EQ(Bits(S::Lane(S::I32ToF32(si), l)), Bits(N::Lane(N::I32ToF32(ni), l)));
      ASSERT_EQ(S::LaneI(sbits, l), N::LaneI(nbits, l));
      ASSERT_EQ(S::LaneI(smix, l), N::LaneI(nmix, l));
      ASSERT_EQ(Bits(S::Lane(S::CastI32ToF32(smix), l)), Bits(N::Lane(N::CastI32ToF32(nmix), l)));
      ASSERT_EQ(Bits(S::Lane(S::Set(a[1]), l)), Bits(N::Lane(N::Set(a[1]), l)));
    }
    float outN[4], outS[4];
    N::Store(outN, na);
    S::Store(outS, sa);
    ASSERT_EQ(0, memcmp(outN, outS, sizeof(outN)));
  }
  // NaN compares false in every form.
  const float n[4] = {kNaN, 1.0f, kNaN, 0.0f};
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(S::LaneI(S::CmpGe(S::Load(n), S::Set(0.0f)), l), N::LaneI(N::CmpGe(N::Load(n), N::Set(0.0f)), l));
    EXPECT_EQ(S::LaneI(S::CmpEq(S::Load(n), S::Load(n)), l), N::LaneI(N::CmpEq(N::Load(n), N::Load(n)), l));
  }
}
