// The 4-lane estimates against the Arm architecture's estimate functions written out here from their
// published form (integer arithmetic, 32-bit Advanced SIMD modes: denormals flushed, default NaN). The
// same table passes on x86_64 and on armhf, where the instructions themselves answer, so both builds
// give the same bits. Also the 4-lane fast trigonometry against its scalar forms.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "support/ZuTestCrossBuild.h"

namespace {

ZuUInt32 Bits(float in_f) {
  ZuUInt32 u;
  memcpy(&u, &in_f, 4);
  return u;
}
float Float(ZuUInt32 in_u) {
  float f;
  memcpy(&f, &in_u, 4);
  return f;
}

// Reciprocal of a 9-bit fixed-point value a in [256, 512) standing for a / 512.
ZuUInt32 ArmRecipEstimate(ZuUInt32 a) {
  a = a * 2 + 1;
  const ZuUInt32 b = (1u << 19) / a;
  return (b + 1) / 2;
}
// Reciprocal square root of a in [128, 512) standing for a / 512.
ZuUInt32 ArmRecipSqrtEstimate(ZuUInt32 a) {
  if (a < 256) {
    a = a * 2 + 1;
  } else {
    a = (a >> 1) << 1;
    a = (a + 1) * 2;
  }
  ZuUInt32 b = 512;
  while ((unsigned long long)a * (b + 1) * (b + 1) < (1ull << 28)) ++b;
  return (b + 1) / 2;
}

ZuUInt32 RefRecipe(ZuUInt32 u) {
  const ZuUInt32 sign = u & 0x80000000u;
  ZuUInt32 e = (u >> 23) & 0xFF;
  const ZuUInt32 frac = u & 0x7FFFFF;
  if (e == 0xFF) return frac ? 0x7FC00000u : sign;
  if (e == 0) return sign | 0x7F800000u;  // flushed to zero: division by zero
  if (fabs((double)Float(u)) >= ldexp(1.0, 126)) return sign;
  const ZuUInt32 scaled = 256 + (frac >> 15);
  const ZuUInt32 est = ArmRecipEstimate(scaled);
  const ZuUInt32 resultExp = 253 - e;
  return sign | (resultExp << 23) | ((est & 0xFF) << 15);
}

ZuUInt32 RefRsqrte(ZuUInt32 u) {
  const ZuUInt32 sign = u & 0x80000000u;
  const ZuUInt32 e = (u >> 23) & 0xFF;
  const ZuUInt32 frac = u & 0x7FFFFF;
  if (e == 0xFF && frac) return 0x7FC00000u;
  if (e == 0) return sign | 0x7F800000u;
  if (sign) return 0x7FC00000u;
  if (e == 0xFF) return 0;
  const ZuUInt32 scaled = (e & 1) == 0 ? 256 + (frac >> 15) : 128 + (frac >> 16);
  const ZuUInt32 est = ArmRecipSqrtEstimate(scaled);
  return (((380 - e) / 2) << 23) | ((est & 0xFF) << 15);
}

// Every mantissa pattern the tables see at several exponents, the edges of the ranges and specials.
std::vector<ZuUInt32> EstimateInputs() {
  std::vector<ZuUInt32> v;
  const ZuUInt32 exps[] = {1, 2, 63, 64, 126, 127, 128, 129, 200, 251, 252, 253, 254};
  for (ZuUInt32 e : exps)
    for (ZuUInt32 m = 0; m < 256; ++m)
      for (ZuUInt32 sign = 0; sign < 2; ++sign) {
        v.push_back((sign << 31) | (e << 23) | (m << 15));
        v.push_back((sign << 31) | (e << 23) | (m << 15) | 0x7FFF);  // the bits below the table's
      }
  const ZuUInt32 specials[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00400000u, 0x7F800000u,
                               0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x7F7FFFFFu, 0x00800000u,
                               0x3F800000u, 0x40000000u, 0x3E800000u};
  for (ZuUInt32 s : specials) v.push_back(s);
  ZuUInt32 state = 12345;
  for (int k = 0; k < 4000; ++k) v.push_back(state = state * 1664525u + 1013904223u);
  return v;
}


TEST(ZuSimdEstimates, MatchTheArmEstimateFunctionsBitForBit) {
  const std::vector<ZuUInt32> in = EstimateInputs();
  for (size_t k = 0; k < in.size(); k += 4) {
    float x[4] = {0, 0, 0, 0};
    for (size_t l = 0; l < 4 && k + l < in.size(); ++l) x[l] = Float(in[k + l]);
    float rn[4], rs[4], sn[4], ss[4];
    ZuSimd::Store(rn, ZuSimd::RecipEstimate(ZuSimd::Load(x)));
    ZuSimd::Scalar::Store(rs, ZuSimd::Scalar::RecipEstimate(ZuSimd::Scalar::Load(x)));
    ZuSimd::Store(sn, ZuSimd::RSqrtEstimate(ZuSimd::Load(x)));
    ZuSimd::Scalar::Store(ss, ZuSimd::Scalar::RSqrtEstimate(ZuSimd::Scalar::Load(x)));
    for (size_t l = 0; l < 4; ++l) {
      const ZuUInt32 u = Bits(x[l]);
      ASSERT_EQ(RefRecipe(u), Bits(rn[l])) << std::hex << u;
      ASSERT_EQ(RefRecipe(u), Bits(rs[l])) << std::hex << u;
      ASSERT_EQ(RefRsqrte(u), Bits(sn[l])) << std::hex << u;
      ASSERT_EQ(RefRsqrte(u), Bits(ss[l])) << std::hex << u;
    }
  }
  // Values known from the instructions themselves.
  struct Known {
    float x;
    ZuUInt32 recip, rsqrt;
  } known[] = {{1.0f, 0x3F7F8000u, 0x3F7F8000u}, {2.0f, 0x3EFF8000u, 0x3F348000u}, {4.0f, 0x3E7F8000u, 0x3EFF8000u}};
  for (const Known& c : known) {
    EXPECT_EQ(c.recip, Bits(ZuSimd::Lane(ZuSimd::RecipEstimate(ZuSimd::Set(c.x)), 0))) << c.x;
    EXPECT_EQ(c.rsqrt, Bits(ZuSimd::Lane(ZuSimd::RSqrtEstimate(ZuSimd::Set(c.x)), 0))) << c.x;
  }
}

// The steps are 2 - a b and (3 - a b) / 2, an infinite product minus included; inf times 0 (or a
// flushed denormal) counts as 0.
TEST(ZuSimdEstimates, StepsFollowTheInstructions) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float denorm = Float(0x00000100u);
  struct Case {
    float a, b, recps, rsqrts;
  } cases[] = {
      {1.5f, 0.5f, 1.25f, 1.125f},      {inf, 0.0f, 2.0f, 1.5f},          {0.0f, -inf, 2.0f, 1.5f},
      {inf, 2.0f, -inf, -inf},          {-inf, 2.0f, inf, inf},         {denorm, inf, 2.0f, 1.5f},
      {denorm, 1e38f, 2.0f, 1.5f},      {3e38f, 3e38f, -inf, -inf},       {-2.0f, 3.0f, 8.0f, 4.5f},
      {nan, 1.0f, Float(0x7FC00000u), Float(0x7FC00000u)},
  };
  for (const Case& c : cases) {
    float r[4], s[4], rs[4], ss[4];
    ZuSimd::Store(r, ZuSimd::RecipStep(ZuSimd::Set(c.a), ZuSimd::Set(c.b)));
    ZuSimd::Store(s, ZuSimd::RSqrtStep(ZuSimd::Set(c.a), ZuSimd::Set(c.b)));
    ZuSimd::Scalar::Store(rs, ZuSimd::Scalar::RecipStep(ZuSimd::Scalar::Set(c.a), ZuSimd::Scalar::Set(c.b)));
    ZuSimd::Scalar::Store(ss, ZuSimd::Scalar::RSqrtStep(ZuSimd::Scalar::Set(c.a), ZuSimd::Scalar::Set(c.b)));
    EXPECT_EQ(Bits(c.recps), Bits(r[0])) << c.a << " " << c.b;
    EXPECT_EQ(Bits(c.rsqrts), Bits(s[0])) << c.a << " " << c.b;
    EXPECT_EQ(Bits(c.recps), Bits(rs[0])) << c.a << " " << c.b;
    EXPECT_EQ(Bits(c.rsqrts), Bits(ss[0])) << c.a << " " << c.b;
  }
  // Ordinary values: the plain formula, on random operands.
  ZuUInt32 state = 99;
  for (int k = 0; k < 2000; ++k) {
    state = state * 1664525u + 1013904223u;
    const float a = (float)(state >> 8) / 65536.0f - 128.0f;
    state = state * 1664525u + 1013904223u;
    const float b = (float)(state >> 8) / 1048576.0f;
    EXPECT_EQ(Bits(2.0f - a * b), Bits(ZuSimd::Lane(ZuSimd::RecipStep(ZuSimd::Set(a), ZuSimd::Set(b)), 0)));
    EXPECT_EQ(Bits((3.0f - a * b) * 0.5f), Bits(ZuSimd::Lane(ZuSimd::RSqrtStep(ZuSimd::Set(a), ZuSimd::Set(b)), 0)));
  }
}

// The refined reciprocal is the estimate times its step, bit for bit, special lanes included.
TEST(ZuSimdEstimates, RefinedReciprocalIsEstimateTimesStep) {
  namespace Sc = ZuSimd::Scalar;
  const std::vector<ZuUInt32> in = EstimateInputs();
  for (size_t k = 0; k < in.size(); k += 4) {
    float x[4] = {1, 1, 1, 1};
    for (size_t l = 0; l < 4 && k + l < in.size(); ++l) x[l] = Float(in[k + l]);
    float r[4], rs[4];
    ZuSimd::Store(r, ZuMath::RecipRefined_V4F32(ZuSimd::Load(x)));
    const Sc::V4F32 e = Sc::RecipEstimate(Sc::Load(x));
    Sc::Store(rs, Sc::Mul(e, Sc::RecipStep(Sc::Load(x), e)));
    for (size_t l = 0; l < 4; ++l) ASSERT_EQ(Bits(rs[l]), Bits(r[l])) << std::hex << Bits(x[l]);
  }
}

// Every pair of special operands, mixed across the lanes, against the per-lane form: the lanes
// are patched independently.
TEST(ZuSimdEstimates, StepsOnMixedSpecialLanes) {
  const ZuUInt32 specials[] = {0x00000000u, 0x80000000u, 0x00000100u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u,
                               0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x7F7FFFFFu, 0x00800000u, 0x80800001u,
                               0x3F800000u, 0xC0400000u, 0x1E000000u, 0x60000000u};
  const size_t n = sizeof(specials) / sizeof(specials[0]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      float a[4], b[4];
      for (size_t l = 0; l < 4; ++l) {
        a[l] = Float(specials[(i + l * 5) % n]);
        b[l] = Float(specials[(j + l * 3) % n]);
      }
      float r[4], s[4], rs[4], ss[4];
      ZuSimd::Store(r, ZuSimd::RecipStep(ZuSimd::Load(a), ZuSimd::Load(b)));
      ZuSimd::Store(s, ZuSimd::RSqrtStep(ZuSimd::Load(a), ZuSimd::Load(b)));
      ZuSimd::Scalar::Store(rs, ZuSimd::Scalar::RecipStep(ZuSimd::Scalar::Load(a), ZuSimd::Scalar::Load(b)));
      ZuSimd::Scalar::Store(ss, ZuSimd::Scalar::RSqrtStep(ZuSimd::Scalar::Load(a), ZuSimd::Scalar::Load(b)));
      for (size_t l = 0; l < 4; ++l) {
        ASSERT_EQ(Bits(rs[l]), Bits(r[l])) << std::hex << Bits(a[l]) << " " << Bits(b[l]);
        ASSERT_EQ(Bits(ss[l]), Bits(s[l])) << std::hex << Bits(a[l]) << " " << Bits(b[l]);
      }
    }
}

#if defined(ZU_SIMD_SSE2) && !defined(ZU_SIMD_FORCE_SCALAR)
// The x86 square-root entries start from the fast estimate instruction, whose values differ between
// processors within 1.5 x 2^-12: seeds at both ends of that range (and exact ones) give every table
// entry. (The reciprocal entries come from a division, which every processor rounds alike.)
TEST(ZuSimdEstimates, TableEntriesHoldForAnySeedTheInstructionsMayGive) {
  const double kErr[] = {-1.5 / 4096.0, 0.0, 1.5 / 4096.0};
  auto entry = [](__m128 w) {
    const float f = _mm_cvtss_f32(w);
    EXPECT_TRUE(f >= 256.0f && f < 512.0f) << f;
    return (Bits(f) >> 15) & 0xFFu;
  };
  for (ZuUInt32 odd = 0; odd < 2; ++odd)
    for (ZuUInt32 b7 = 0; b7 < 128; ++b7) {
      const double d = (1.0 + b7 / 128.0 + 1.0 / 256.0) * (odd ? 1.0 : 2.0);
      for (ZuUInt32 low = 0; low < 2; ++low) {
        const ZuUInt32 expected = ArmRecipSqrtEstimate(odd ? 128 + b7 : 256 + 2 * b7 + low) & 0xFFu;
        for (double err : kErr) {
          const __m128 w = ZuSimd::Sse::RSqrtEntryFromSeed(_mm_set1_ps((float)(d / 65536.0)),
                                                           _mm_set1_ps((float)(256.0 / sqrt(d) * (1.0 + err))));
          ASSERT_EQ(expected, entry(w)) << odd << " " << b7 << " " << err;
        }
      }
    }
}
#endif

// The estimated square root is the reciprocal estimate of the square-root estimate, bit for bit,
// whichever lanes are special.
TEST(ZuSimdEstimates, SquareRootIsTheTwoEstimatesComposed) {
  namespace Sc = ZuSimd::Scalar;
  const std::vector<ZuUInt32> in = EstimateInputs();
  for (size_t k = 0; k < in.size(); k += 3) {
    float x[4] = {1, 1, 1, 1};
    for (size_t l = 0; l < 4 && k + l < in.size(); ++l) x[l] = Float(in[k + l]);
    float r[4], rs[4];
    ZuSimd::Store(r, ZuMath::SqrtEstimate_V4F32(ZuSimd::Load(x)));
    Sc::Store(rs, Sc::RecipEstimate(Sc::RSqrtEstimate(Sc::Load(x))));
    for (size_t l = 0; l < 4; ++l) ASSERT_EQ(Bits(rs[l]), Bits(r[l])) << std::hex << Bits(x[l]);
  }
}

TEST(ZuSimdFastMath, FourLaneTrigonometry) {
  // Sine and cosine give the scalar forms' bits; the arctangent stays within its approximation of the
  // exact one with estimated divisions, in every quadrant and on the axes.
  for (float x = -3.14159265f; x <= 3.14159265f; x += 0.00731f) {
    const ZuSimd::V4F32 v = ZuSimd::Set4(x, -x, x * 0.5f, -x * 0.25f);
    float s[4], c[4];
    ZuSimd::Store(s, ZuMath::FastSin_V4F32(v));
    ZuSimd::Store(c, ZuMath::FastCos_V4F32(v));
    for (int l = 0; l < 4; ++l) {
      const float in = ZuSimd::Lane(v, l);
      ASSERT_EQ(Bits(ZuMath::FastSin(in)), Bits(s[l])) << in;
      ASSERT_EQ(Bits(ZuMath::FastCos(in)), Bits(c[l])) << in;
    }
  }
  double worst = 0;
  for (float a = -3.14f; a <= 3.14f; a += 0.0113f)
    for (float r : {1e-6f, 0.37f, 1.0f, 512.0f}) {
      const float y = r * sinf(a), x = r * cosf(a);
      const float got = ZuSimd::Lane(ZuMath::FastAtan2f_V4F32(ZuSimd::Set(y), ZuSimd::Set(x)), 0);
      double d = fabs((double)got - atan2((double)y, (double)x));
      if (d > 3.14159265) d = fabs(d - 2 * 3.14159265358979);
      worst = d > worst ? d : worst;
    }
  EXPECT_LT(worst, 0.0065);
  const float axes[][3] = {{1.0f, 0.0f, 1.5707963f}, {-1.0f, 0.0f, -1.5707963f}, {0.0f, 2.0f, 0.0f}};
  for (const auto& c : axes)
    EXPECT_NEAR(c[2], ZuSimd::Lane(ZuMath::FastAtan2f_V4F32(ZuSimd::Set(c[0]), ZuSimd::Set(c[1])), 0), 1e-3);
  // The refined reciprocal holds about 16 bits; the estimated square root about 8.
  for (float x = 1e-3f; x < 1e4f; x *= 1.37f) {
    EXPECT_NEAR(1.0, ZuSimd::Lane(ZuMath::RecipRefined_V4F32(ZuSimd::Set(x)), 0) * x, 4e-5);
    EXPECT_NEAR(1.0, ZuSimd::Lane(ZuMath::SqrtEstimate_V4F32(ZuSimd::Set(x)), 0) / sqrt(x), 8e-3);
  }
  EXPECT_EQ(0.0f, ZuSimd::Lane(ZuMath::SqrtEstimate_V4F32(ZuSimd::Set(0.0f)), 0));
}

// The same inputs give the same bits on x86_64 and armhf (one channel per result, against the native
// build's table): each input's estimates, steps (against the next input), refined reciprocal and
// estimated square root, special values included; the arctangent of a pair of ordinary operands or
// zeros; the sine and cosine over a grid of [-pi, pi]. Beside the estimates these use plain
// multiplies and adds, which agree only while no operand or result is a denormal (NEON flushes
// them, SSE2 does not) or a NaN (NEON gives the default NaN, SSE2 keeps a payload or sets the sign),
// so the arctangent's operands lie within 2^-60..2^60 or are zero.
TEST(ZuSimdEstimates, TheTableOfResultsIsTheSameOnBothBuilds) {
  const std::vector<ZuUInt32> in = EstimateInputs();
  const size_t n = in.size() / 4 * 4;
  const ZuUInt32 kChannels = 9;
  std::vector<float> out(n * kChannels);
  ZuUInt32 state = 2024;
  auto ordinary = [&](size_t k) {
    state = state * 1664525u + 1013904223u;
    if (k % 13 == 0) return Float(state & 0x80000000u);  // a signed zero
    const ZuUInt32 e = 127 - 60 + (state >> 8) % 121;
    state = state * 1664525u + 1013904223u;
    return Float((state & 0x80000000u) | (e << 23) | (state & 0x7FFFFF));
  };
  for (size_t k = 0; k < n; k += 4) {
    float x[4], y[4], ay[4], ax[4], t[4];
    for (size_t l = 0; l < 4; ++l) {
      x[l] = Float(in[k + l]);
      y[l] = Float(in[(k + l + 1) % n]);
      ay[l] = ordinary(k + l);
      ax[l] = ordinary(k + l + 5);
      t[l] = -3.14159265f + 6.2831853f * (float)(k + l) / (float)(n - 1);
    }
    const ZuSimd::V4F32 vx = ZuSimd::Load(x), vy = ZuSimd::Load(y), vt = ZuSimd::Load(t);
    const ZuSimd::V4F32 r[kChannels] = {ZuSimd::RecipEstimate(vx),
                                        ZuSimd::RSqrtEstimate(vx),
                                        ZuSimd::RecipStep(vx, vy),
                                        ZuSimd::RSqrtStep(vx, vy),
                                        ZuMath::RecipRefined_V4F32(vx),
                                        ZuMath::SqrtEstimate_V4F32(vx),
                                        ZuMath::FastAtan2f_V4F32(ZuSimd::Load(ay), ZuSimd::Load(ax)),
                                        ZuMath::FastSin_V4F32(vt),
                                        ZuMath::FastCos_V4F32(vt)};
    for (ZuUInt32 c = 0; c < kChannels; ++c) {
      float lanes[4];
      ZuSimd::Store(lanes, r[c]);
      for (size_t l = 0; l < 4; ++l) out[(k + l) * kChannels + c] = lanes[l];
    }
  }
  ZuTest::ExpectSameAcrossBuilds("simd_estimates_table", out, kChannels, 0.0);
}

}  // namespace
