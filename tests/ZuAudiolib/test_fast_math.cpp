/*
 * Checks the fast power, exponential, sine, cosine and two-argument arctangent of ZuMath.
 * Reference functions spell out each formula, and the tests sweep a range and demand the same bits
 * from both, then bound the distance to the standard library's result. Tables cover what a sweep
 * misses: NaN, infinities, cut-off points and signed zeros. A last test folds the results into one
 * hash, so a build that rounds differently is noticed.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>

#include "ZU/SoundEngine/Common/ZuMath.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kPi = 3.14159265f;

// memcpy reads the bits without breaking the aliasing rules. Comparing bits also tells 0.0 from
// -0.0, which == does not.
ZuUInt32 Bits(float in_f) {
  ZuUInt32 u;
  memcpy(&u, &in_f, sizeof(u));
  return u;
}
float Float(ZuUInt32 in_u) {
  float f;
  memcpy(&f, &in_u, sizeof(f));
  return f;
}

// The written forms, step by step.
float RefPow2OfScaled(float in_scaled) {
  // The scaled value is itself a float's bit pattern: whole part in the exponent field, fraction
  // in the mantissa. For y = 1.5 it is 0x40400000, so m = 1.5 and e = 2; the quadratic gives
  // 1.41593 and the result is 2.83186, against an exact 2.82843.
  const ZuUInt32 i = (ZuUInt32)in_scaled;
  const float m = Float((i & 0x007FFFFFu) | 0x3F800000u);
  const float e = Float(i & 0xFF800000u);
  return ((0.32518977f * m + 0.020805772f) * m + 0.65304345f) * e;
}
float RefPow2(float y) { return RefPow2OfScaled(y * 8388608.0f + 1065353216.0f); }
// 12102203 is 2^23 / ln 2, which turns a power of e into a power of 2.
float RefExp(float x) { return RefPow2OfScaled(x * 12102203.0f + 1065353216.0f); }
float RefParabola(float x) {
  // The parabola 4/pi x - 4/pi^2 x|x| meets the sine at 0, +-pi/2 and +-pi; the next line bends it
  // closer in between. At pi/6, s = 0.5556 and the correction of -0.0556 gives 0.5.
  const float s = 1.2732395f * x - 0.4052847f * x * fabsf(x);
  return s + 0.225f * (s * fabsf(s) - s);
}
// Cosine is the sine a quarter turn on. Past pi/2 that sum would leave the parabola's range, so a
// full turn is taken off: pi becomes -pi/2, giving -1.
float RefCos(float x) { return x <= 1.57079633f ? RefParabola(x + 1.57079633f) : RefParabola(x - 4.71238898f); }
float RefAtan2(float y, float x) {
  // No quotient exists here. A y of -0.0 fails both comparisons, so the sign of x alone picks pi
  // or 0.
  if (x == 0.0f) return y > 0.0f ? 1.57079633f : y < 0.0f ? -1.57079633f : std::signbit(x) ? kPi : 0.0f;
  const float z = y / x;
  // For steep angles the quotient is inverted and taken from a quarter turn with y's sign. At (1,
  // 1) this gives 1.5708 - 1 / 1.28 = 0.7896, against 0.7854.
  if (fabsf(z) >= 1.0f) return (y < 0.0f ? -1.57079633f : 1.57079633f) - z / (z * z + 0.28f);
  const float a = z / (1.0f + 0.28f * (z * z));
  if (x < 0.0f && y >= 0.0f) return a + kPi;
  if (x < 0.0f && y < 0.0f) return a - kPi;
  return a;
}

// Over the whole range each function gives the written form's bits, and stays within its
// approximation's error of the exact function.
TEST(ZuFastMath, PowersFollowTheirFormAndApproximateExactly) {
  double worst2 = 0, worstE = 0;
  for (float y = -126.0f; y <= 127.9f; y += 0.0173f) {
    ASSERT_EQ(Bits(RefPow2(y)), Bits(ZuMath::FastPow2(y))) << y;
    const double err = fabs(ZuMath::FastPow2(y) / exp2((double)y) - 1.0);
    worst2 = err > worst2 ? err : worst2;
  }
  for (float x = -37.0f; x <= 88.0f; x += 0.0071f) {
    ASSERT_EQ(Bits(RefExp(x)), Bits(ZuMath::FastExp(x))) << x;
    const double err = fabs(ZuMath::FastExp(x) / exp((double)x) - 1.0);
    worstE = err > worstE ? err : worstE;
  }
  EXPECT_LT(worst2, 2.5e-3);
  EXPECT_LT(worstE, 2.5e-3);
  EXPECT_GT(worst2, 1e-3) << "an exact power would be far below";
}

TEST(ZuFastMath, PowersCutAndClampOutsideTheirRange) {
  // Below -126 FastPow2 gives 0, as does FastExp below -37; above 127.9 and 88 the input is held
  // at that limit, which keeps the result finite. NaN gives 0.
  const struct {
    float in, pow2, exp;
  } cases[] = {
      {kNaN, 0.0f, 0.0f},
      {-kInf, 0.0f, 0.0f},
      {-126.5f, 0.0f, 0.0f},
      {-37.01f, RefPow2(-37.01f), 0.0f},
      {-37.0f, RefPow2(-37.0f), RefExp(-37.0f)},
      {0.0f, 0.99903899f, 0.99903899f},  // the quadratic at 1: not exactly 1, unlike FastPow10
      {88.5f, RefPow2(88.5f), RefExp(88.0f)},
      {128.0f, RefPow2(127.9f), RefExp(88.0f)},
      {kInf, RefPow2(127.9f), RefExp(88.0f)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bits(c.pow2), Bits(ZuMath::FastPow2(c.in))) << c.in;
    EXPECT_EQ(Bits(c.exp), Bits(ZuMath::FastExp(c.in))) << c.in;
  }
  EXPECT_TRUE(std::isfinite(ZuMath::FastPow2(kInf)));
  EXPECT_TRUE(std::isfinite(ZuMath::FastExp(kInf)));
  EXPECT_GT(ZuMath::FastPow2(-125.9f), 0.0f);
}

TEST(ZuFastMath, SineAndCosineFollowTheirFormOverMinusPiToPi) {
  double worstS = 0, worstC = 0;
  for (float x = -kPi; x <= kPi; x += 0.000731f) {
    ASSERT_EQ(Bits(RefParabola(x)), Bits(ZuMath::FastSin(x))) << x;
    ASSERT_EQ(Bits(RefCos(x)), Bits(ZuMath::FastCos(x))) << x;
    worstS = fmax(worstS, fabs(ZuMath::FastSin(x) - sin((double)x)));
    worstC = fmax(worstC, fabs(ZuMath::FastCos(x) - cos((double)x)));
  }
  EXPECT_LT(worstS, 1.1e-3);
  EXPECT_LT(worstC, 1.1e-3);
  EXPECT_EQ(0.0f, ZuMath::FastSin(0.0f));
  EXPECT_NEAR(1.0f, ZuMath::FastSin(kPi / 2), 1e-6);
  EXPECT_NEAR(-1.0f, ZuMath::FastCos(kPi), 1e-3);
}

TEST(ZuFastMath, Atan2FollowsItsFormInEveryQuadrant) {
  double worst = 0;
  for (float y = -3.0f; y <= 3.0f; y += 0.0137f)
    for (float x = -3.0f; x <= 3.0f; x += 0.0191f) {
      ASSERT_EQ(Bits(RefAtan2(y, x)), Bits(ZuMath::FastAtan2f(y, x))) << y << " " << x;
      if (x != 0.0f || y != 0.0f) {
        double d = fabs(ZuMath::FastAtan2f(y, x) - atan2((double)y, (double)x));
        d = fmin(d, fabs(d - 2 * M_PI));  // +pi and -pi are the same direction
        worst = fmax(worst, d);
      }
    }
  EXPECT_LT(worst, 5.1e-3);
  const struct {
    float y, x, expected;
  } axis[] = {
      {1.0f, 0.0f, 1.57079633f}, {-2.0f, 0.0f, -1.57079633f}, {0.0f, 0.0f, 0.0f},  {0.0f, -0.0f, kPi},
      {-0.0f, -0.0f, kPi},        {0.0f, 5.0f, 0.0f},           {0.0f, -5.0f, kPi}, {-0.0f, -5.0f, kPi},
      {1.0f, 1.0f, 1.57079633f - 1.0f / 1.28f},
  };
  for (const auto& c : axis) EXPECT_EQ(Bits(c.expected), Bits(ZuMath::FastAtan2f(c.y, c.x))) << c.y << " " << c.x;
}

// A digest of every function over its range, the same on the 32-bit Arm build and the x86_64 build.
TEST(ZuFastMath, SameBitsOnEveryBuild) {
  ZuUInt32 h = 2166136261u;
  // Each value is mixed into the hash so far, so changing a range, a step or the order of the
  // loops changes the expected digest.
  auto mix = [&h](float v) { h = (h ^ Bits(v)) * 16777619u; };
  // These two ranges run past the limits on both sides, so cut and clamped results are hashed too.
  for (float y = -130.0f; y <= 130.0f; y += 0.037f) mix(ZuMath::FastPow2(y));
  for (float x = -40.0f; x <= 90.0f; x += 0.019f) mix(ZuMath::FastExp(x));
  for (float x = -kPi; x <= kPi; x += 0.0031f) {
    mix(ZuMath::FastSin(x));
    mix(ZuMath::FastCos(x));
  }
  for (float y = -2.0f; y <= 2.0f; y += 0.053f)
    for (float x = -2.0f; x <= 2.0f; x += 0.047f) mix(ZuMath::FastAtan2f(y, x));
  EXPECT_EQ(0x95A6ABE4u, h);
  const struct {
    float in;
    ZuUInt32 pow2, exp, sin, cos;
  } known[] = {
      {0.5f, 0x3FB53D2A, 0x3FD381EF, 0x3EF56A9A, 0x3F60D126},
      {-1.75f, 0x3E97F4DA, 0x3E321C9D, 0xBF7BED9C, 0xBE35695E},
      {3.0f, 0x40FFC105, 0x41A08B0A, 0x3E0F738F, 0xBF7D74AC},
  };
  // The digest only shows that something differs; these values show which function and input.
  for (const auto& k : known) {
    EXPECT_EQ(k.pow2, Bits(ZuMath::FastPow2(k.in))) << k.in;
    EXPECT_EQ(k.exp, Bits(ZuMath::FastExp(k.in))) << k.in;
    EXPECT_EQ(k.sin, Bits(ZuMath::FastSin(k.in))) << k.in;
    EXPECT_EQ(k.cos, Bits(ZuMath::FastCos(k.in))) << k.in;
  }
  EXPECT_EQ(0xC02EF998u, Bits(ZuMath::FastAtan2f(-0.3f, -0.7f)));
}

}  // namespace
