// The guitar chain's blocks: distortion curves and rectifier against a single-precision model, the
// 4-lane forms against the scalar ones, the DC blocker's response, and the multi-band equaliser
// against the direct recursion.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuDistortion.h"
#include "SoundEngine/Plugins/Common/ZuMultiBandEQ.h"
#include "SoundEngine/Plugins/Common/ZuRamp4.h"
#include "SoundEngine/Plugins/Common/ZuRectifier.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleZeroHPFilter.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

namespace C = DSP::DistortionCurves;
using DSP::CZuDistortion;
using DSP::CZuRectifier;

// Distance in units in the last place; signed zeros are equal.
long long UlpDistance(float a, float b) {
  // Also covers equal infinities.
  if (a == b) return 0;
  ZuInt32 ia, ib;
  memcpy(&ia, &a, 4);
  memcpy(&ib, &b, 4);
  // Negative floats read as integers run backwards, so they are mirrored around zero: -0 maps to 0
  // and the smallest negative denormal to -1, two steps from its positive twin. The 64-bit type
  // keeps the difference between far-apart values from overflowing.
  const long long la = ia < 0 ? (long long)(ZuInt32)0x80000000 - ia : ia;
  const long long lb = ib < 0 ? (long long)(ZuInt32)0x80000000 - ib : ib;
  return la > lb ? la - lb : lb - la;
}

// Stricter than ==: it tells -0 from +0, and it accepts a NaN only against the same bit pattern.
bool SameBits(float a, float b) { return memcmp(&a, &b, 4) == 0; }

// Reads the reference file once and shares it between the tests. If the variable is unset or
// reading fails, the tests that use it fail through their case counts or an explicit check, and
// the next call tries again.
const ZuTest::ReferenceCases& Cases() {
  static ZuTest::ReferenceCases cases;
  static bool loaded = false;
  if (!loaded) {
    const char* path = getenv("FENVO_DISTORTION_REFERENCE");
    if (path) loaded = ZuTest::ReadReferenceCases(path, cases);
  }
  return cases;
}

// A string shorter than the prefix compares unequal, so it gives false.
bool StartsWith(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// The case name selects the curve, and any name that matches none of the three prefixes falls
// through to Clip. Only Fuzz uses the shape.
float ScalarCurve(const std::string& name, float x, const C::FuzzShape& shape) {
  if (StartsWith(name, "curve overdrive")) return C::Overdrive(x);
  if (StartsWith(name, "curve heavy")) return C::Heavy(x);
  if (StartsWith(name, "curve fuzz")) return C::Fuzz(x, shape);
  return C::Clip(x);
}

// The branches must stay in step with ScalarCurve, or the lane comparison would set two different
// curves against each other.
ZuSimd::V4F32 VectorCurve(const std::string& name, ZuSimd::V4F32 x, const C::FuzzShape& shape) {
  if (StartsWith(name, "curve overdrive")) return C::Overdrive_V4F32(x);
  if (StartsWith(name, "curve heavy")) return C::Heavy_V4F32(x);
  if (StartsWith(name, "curve fuzz")) return C::Fuzz_V4F32(x, shape);
  return C::Clip_V4F32(x);
}

TEST(DistortionCurves, MatchTheModelAndTheFourLaneForm) {
  const ZuTest::ReferenceCases& cases = Cases();
  ASSERT_FALSE(cases.empty());
  // Counting the cases makes a reference file that lacks some of them fail instead of passing with
  // fewer checks.
  int curves = 0;
  for (const auto& c : cases) {
    if (!StartsWith(c.first, "curve ")) continue;
    ++curves;
    SCOPED_TRACE(c.first);
    const std::vector<double>& x = c.second.at("x");
    const std::vector<double>& y = c.second.at("y");
    // Built for each curve, so each curve case needs a tone entry even where the curve ignores it.
    const C::FuzzShape shape = C::MakeFuzzShape((float)c.second.at("tone")[0]);
    std::vector<float> got(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      got[i] = ScalarCurve(c.first, (float)x[i], shape);
      ASSERT_TRUE(isfinite(got[i])) << x[i];
      ASSERT_LE(UlpDistance(got[i], (float)y[i]), 2) << "x " << x[i] << " got " << got[i] << " model " << y[i];
    }
    // Lane by lane, at every alignment of the grid.
    for (size_t i = 0; i + 4 <= x.size(); ++i) {
      // The window moves by one sample, so x[3] is lane 3 at i = 0 and lane 0 at i = 3. The lanes
      // must equal the scalar results bit for bit, with none of the tolerance the model gets.
      const ZuSimd::V4F32 v = VectorCurve(c.first, ZuSimd::Set4((float)x[i], (float)x[i + 1], (float)x[i + 2], (float)x[i + 3]), shape);
      for (int l = 0; l < 4; ++l) ASSERT_TRUE(SameBits(got[i + l], ZuSimd::Lane(v, l))) << "x " << x[i + l] << " lane " << l;
    }
    if (StartsWith(c.first, "curve fuzz")) {
      // Both half-waves rise; the negative one used to turn into garbage once -dist (x + 0.2) passed 88.
      // Next to x = -0.2 the fast exponential's error (0.999 at 0) bends the curve, so that strip is left out.
      for (size_t i = 1; i < x.size(); ++i) {
        // The grid ascends, so the first test puts both neighbours at or below -0.25 and the
        // second puts both at or above 0. Pairs that touch the strip between are skipped.
        if ((x[i] <= -0.25) || (x[i - 1] >= 0.0)) {
          ASSERT_GE(got[i], got[i - 1]) << x[i];
        }
      }
      // The grid has to reach far enough on both sides for the curve to saturate: 1 at the top and
      // -q at the bottom.
      EXPECT_EQ(1.0f, got.back());
      EXPECT_EQ(-shape.fQ, got.front());
    }
  }
  EXPECT_EQ(6, curves);
}

TEST(DistortionCurves, EdgeValues) {
  // The three gains fit 4 x 5^(drive / 50) - 3: drive 0 gives 1, drive 50 gives 20 - 3 = 17 and
  // drive 100 gives 100 - 3 = 97.
  EXPECT_EQ(1.0f, C::DriveGain(0));
  // log2(5) / 50 in single precision leaves 17 and 97 a few ulp short.
  EXPECT_NEAR(17.0f, C::DriveGain(50), 17.0f * 4e-7f);
  EXPECT_NEAR(97.0f, C::DriveGain(100), 97.0f * 4e-7f);
  EXPECT_EQ(1.0f, C::OutputGain(0));
  EXPECT_NEAR(0.1f, C::OutputGain(100), 0.1f * 3e-3f);
  EXPECT_EQ(0.5f, C::Overdrive(0.25f));
  // Between the linear part and the limit, (2 - 3 x 0.5) squared is 0.25, so the expected value is
  // 1 - 0.25 / 3, about 0.9167. At -0.9 the curve has already reached its limit of -1.
  EXPECT_NEAR(0.99999994f - 0.25f / 3.0f, C::Overdrive(0.5f), 1e-7f);
  EXPECT_EQ(-1.0f, C::Overdrive(-0.9f));
  EXPECT_EQ(0.0f, C::Overdrive(0.0f));
  // This curve inverts the sign: the magnitude at 1 is 1 - 1/e = 0.632, and a positive input comes
  // out negative.
  EXPECT_NEAR(-0.632f, C::Heavy(1.0f), 3e-3f);
  EXPECT_NEAR(0.632f, C::Heavy(-1.0f), 3e-3f);
  for (float tone : {0.0f, 50.0f, 100.0f}) {
    const C::FuzzShape s = C::MakeFuzzShape(tone);
    EXPECT_NEAR(0.0f, C::Fuzz(0.0f, s), 2e-3f) << tone;
    EXPECT_EQ(1.0f, C::Fuzz(50.0f, s)) << tone;
    // At x = -0.2 the exponent -dist (x + 0.2) is 0. With u = x + 0.2, the quotient u / (1 -
    // exp(-dist u)) would be 0 / 0 there, and 1 / dist is its limit.
    EXPECT_EQ(1.0f / s.fDist - s.fQ, C::Fuzz(-0.2f, s)) << tone;
    // Far into the negative half-wave the exponential is +inf: the output is -q exactly.
    EXPECT_EQ(-s.fQ, C::Fuzz(-100.0f, s)) << tone;
    EXPECT_EQ(-s.fQ, C::Fuzz(-1e30f, s)) << tone;
    EXPECT_EQ(-s.fQ, C::Fuzz(-INFINITY, s)) << tone;
  }
  EXPECT_NEAR(4.0f, C::MakeFuzzShape(0).fDist, 4.0f * 3e-3f);
  EXPECT_NEAR(32.0f, C::MakeFuzzShape(100).fDist, 32.0f * 3e-3f);
}

// One channel holding the given samples. The capacity equals their number unless in_uMax is given,
// which must then be at least as large. Both are 16-bit, so a signal can have at most 65535
// samples.
struct Mono {
  explicit Mono(const std::vector<double>& in_s, ZuUInt16 in_uMax = 0)
      : buffer(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO), in_uMax ? in_uMax : (ZuUInt16)in_s.size()) {
    for (size_t i = 0; i < in_s.size(); ++i) buffer.Channel(0)[i] = (float)in_s[i];
    buffer->uValidFrames = (ZuUInt16)in_s.size();
  }
  ZuTest::PlanarBuffer buffer;
};

// A failed ASSERT returns from this helper only, so the calling test goes on with its next step.
// The length comes from the model, and in_pGot must hold at least that many samples.
void ExpectNearModel(const float* in_pGot, const std::vector<double>& in_y) {
  for (size_t i = 0; i < in_y.size(); ++i)
    ASSERT_LE(UlpDistance(in_pGot[i], (float)in_y[i]), 2) << i << " got " << in_pGot[i] << " model " << in_y[i];
}

TEST(Distortion, BuffersMatchTheModelWithAndWithoutRamps) {
  int n = 0;
  for (const auto& c : Cases()) {
    const bool bRamp = StartsWith(c.first, "ramp ");
    if (!bRamp && !StartsWith(c.first, "shape ")) continue;
    ++n;
    SCOPED_TRACE(c.first);
    const ZuTest::ReferenceFields& f = c.second;
    const auto type = (CZuDistortion::DistortionType)(int)f.at("type")[0];
    CZuDistortion d;
    // The first call passes true and takes the start settings at once. The second passes false, so
    // the change to the target settings is spread over the next buffer.
    if (bRamp) {
      d.SetParameters(type, (float)f.at("d0")[0], (float)f.at("t0")[0], true);
      d.SetParameters(type, (float)f.at("drive")[0], (float)f.at("tone")[0], false);
    } else {
      d.SetParameters(type, (float)f.at("drive")[0], (float)f.at("tone")[0], true);
    }
    Mono m(f.at("s"));
    d.ProcessBuffer(m.buffer.Get());
    ExpectNearModel(m.buffer.Channel(0), f.at("y"));
    if (bRamp) {
      // The ramp is spent: the next buffer runs at the new settings throughout.
      CZuDistortion steady;
      steady.SetParameters(type, (float)f.at("drive")[0], (float)f.at("tone")[0], true);
      // Both objects get the same samples, and the results must be exactly equal: a leftover step
      // in the ramped object would show as a difference.
      Mono a(f.at("s")), b(f.at("s"));
      d.ProcessBuffer(a.buffer.Get());
      steady.ProcessBuffer(b.buffer.Get());
      for (size_t i = 0; i < f.at("s").size(); ++i) ASSERT_EQ(b.buffer.Channel(0)[i], a.buffer.Channel(0)[i]) << i;
    }
  }
  // 48 steady cases and 4 ramps, 52 in all; an empty or shortened reference file fails here.
  EXPECT_EQ(4 * 4 * 3 + 4, n);
}

TEST(Distortion, NoneLeavesTheBufferAndBadSettingsStayBounded) {
  std::vector<double> s;
  // The samples peak near 1.2, beyond full scale, and 67 of them make 16 groups of four plus three
  // left over.
  for (int i = 0; i < 67; ++i) s.push_back(sin(i * 0.3) * 1.2);
  CZuDistortion d;
  // Full drive and tone are set on purpose: with type None they must not touch a single sample.
  d.SetParameters(CZuDistortion::DistortionType_None, 100, 100, true);
  Mono m(s);
  d.ProcessBuffer(m.buffer.Get());
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ((float)s[i], m.buffer.Channel(0)[i]);

  const float bad[] = {NAN, INFINITY, -INFINITY, -5.0f, 1e30f};
  // The last three types lie outside the enumeration, whose highest accepted value is 4.
  for (ZuUInt32 type : {1u, 2u, 3u, 4u, 5u, 200u, 0xFFFFFFFFu})
    for (float drive : bad)
      for (float tone : bad) {
        CZuDistortion b;
        b.SetParameters((CZuDistortion::DistortionType)type, drive, tone, true);
        // Swapping the two values makes the buffer ramp from one bad setting to another, which
        // exercises the step computation as well as the settings.
        b.SetParameters((CZuDistortion::DistortionType)type, tone, drive, false);
        EXPECT_LE((ZuUInt32)b.Type(), 4u);
        Mono o(s);
        b.ProcessBuffer(o.buffer.Get());
        // NaN fails this comparison too. Because the input goes beyond 1, an out-of-range type
        // that merely passed the signal through would also be caught.
        for (size_t i = 0; i < s.size(); ++i)
          ASSERT_TRUE(fabsf(o.buffer.Channel(0)[i]) <= 1.0f) << type << " " << drive << " " << tone << " " << i;
      }
}

// The ramp runner hands sample i the parameters p0 + i x step in either form, whatever the leftover
// count; unchanged parameters (computed once) included, with the sign of a zero kept.
TEST(Ramp4, EverySampleGetsItsRampedParameters) {
  // Ignores the sample and returns one of the two parameters, so the buffer ends up holding
  // exactly what the runner passed in. The scalar and the 4-lane overload must choose alike, since
  // one run can use both.
  struct Probe {
    float operator()(float, float p, float q) const { return bQ ? q : p; }
    ZuSimd::V4F32 operator()(ZuSimd::V4F32, ZuSimd::V4F32 p, ZuSimd::V4F32 q) const { return bQ ? q : p; }
    bool bQ;
  };
  struct Case {
    float p0, pStep, q0, qStep;
  } cases[] = {{0.5f, 0.0f, -0.0f, 0.0f}, {-0.0f, -0.0f, 2.0f, 0.0f}, {0.5f, 0.01f, 3.0f, 0.0f},
               {1.0f, -0.002f, 2.0f, 0.5f}, {-0.0f, 0.0f, 1.0f, 1e-7f}};
  for (const Case& k : cases)
    for (bool bQ : {false, true})
      for (ZuUInt32 uFrames : {1u, 2u, 3u, 4u, 5u, 7u, 13u, 512u}) {
        std::vector<float> v(uFrames, 0.25f);
        // The lengths cover buffers shorter than one vector, exact multiples and leftovers: 13
        // frames are three vectors and one single sample.
        DSP::RunRamped4(v.data(), uFrames, k.p0, k.pStep, k.q0, k.qStep, Probe{bQ});
        for (ZuUInt32 i = 0; i < uFrames; ++i) {
          // The sign of a zero follows IEEE addition: -0 + i x 0 is +0, while -0 + i x -0 stays
          // -0. SameBits tells them apart, so a shortcut for a zero step must still give the sign
          // of the sum.
          const float want = bQ ? k.q0 + (float)i * k.qStep : k.p0 + (float)i * k.pStep;
          ASSERT_TRUE(SameBits(want, v[i])) << k.p0 << " " << k.pStep << " " << bQ << " " << uFrames << " at " << i;
        }
      }
}

TEST(Rectifier, MatchesTheModel) {
  int n = 0;
  for (const auto& c : Cases()) {
    if (!StartsWith(c.first, "rectifier")) continue;
    ++n;
    SCOPED_TRACE(c.first);
    CZuRectifier r;
    // Start value taken at once, then a ramp to the target, as in the distortion ramps.
    r.SetRectification((float)c.second.at("r0")[0], true);
    r.SetRectification((float)c.second.at("r")[0], false);
    Mono m(c.second.at("s"));
    r.ProcessBuffer(m.buffer.Get());
    ExpectNearModel(m.buffer.Channel(0), c.second.at("y"));
  }
  EXPECT_EQ(6, n);
}

TEST(Rectifier, ModesAndBounds) {
  // Up to 50 the negative half is held above a floor that rises with r. At 25 the floor is -0.5,
  // so -0.7 becomes -0.5 while -0.3 passes; at 50 it is 0. At 100 the negative half is fully
  // mirrored. Negative and NaN settings act like 0, and huge ones like 100.
  struct Case {
    float r;
    CZuRectifier::RectifierMode mode;
    float in, out;
  } cases[] = {
      {0, CZuRectifier::RectifierMode_Bypass, -0.7f, -0.7f},   {25, CZuRectifier::RectifierMode_HalfWave, -0.7f, -0.5f},
      {25, CZuRectifier::RectifierMode_HalfWave, -0.3f, -0.3f}, {50, CZuRectifier::RectifierMode_HalfWave, -0.7f, 0.0f},
      {100, CZuRectifier::RectifierMode_FullWave, -0.7f, 0.7f}, {100, CZuRectifier::RectifierMode_FullWave, 0.4f, 0.4f},
      {-3, CZuRectifier::RectifierMode_Bypass, -0.7f, -0.7f},   {NAN, CZuRectifier::RectifierMode_Bypass, -0.7f, -0.7f},
      {1e9f, CZuRectifier::RectifierMode_FullWave, -0.7f, 0.7f},
  };
  for (const Case& k : cases) {
    CZuRectifier r;
    r.SetRectification(k.r, true);
    EXPECT_EQ(k.mode, r.Mode()) << k.r;
    // Nine samples make two groups of four and one left over, so a form for either part has to
    // give the same result.
    Mono m(std::vector<double>(9, k.in));
    r.ProcessBuffer(m.buffer.Get());
    for (int i = 0; i < 9; ++i) ASSERT_NEAR(k.out, m.buffer.Channel(0)[i], 1e-6f) << k.r << " " << i;
  }
}

TEST(OnePoleZeroHP, StepResponseAndGain) {
  DSP::OnePoleZeroHPFilter f;
  f.Init(0.99f);
  std::vector<float> x(5, 1.0f);
  f.ProcessBuffer(x.data(), 5);
  // A step gives successive powers of the coefficient: the input difference is 1 for the first
  // sample and 0 afterwards, so each output is 0.99 times the one before.
  const float expected[] = {1.0f, 0.99f, 0.9801f, 0.970299f, 0.96059601f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(expected[i], x[i], 1e-6f) << i;
  const float x1 = f.m_fFFwd1, y1 = f.m_fFbk1;
  // An empty buffer may come with a null pointer and must leave both state values as they are.
  f.ProcessBuffer(nullptr, 0);
  EXPECT_EQ(x1, f.m_fFFwd1);
  EXPECT_EQ(y1, f.m_fFbk1);
  // With gain the state keeps the scaled input: a constant 2 x 0.5 continues the same step.
  std::vector<float> g(1, 2.0f);
  // 2 x 0.5 equals the previous scaled input of 1, so the difference is 0 and the output is 0.99 x
  // 0.96059601 = 0.95099005. Keeping the unscaled 2 in the state would make the next call see a
  // jump.
  f.ProcessBufferWithGain(g.data(), 1, 0.5f);
  EXPECT_EQ(1.0f, f.m_fFFwd1);
  EXPECT_NEAR(0.95099005f, g[0], 1e-6f);
}

// Two planes in one pass, with their own coefficients and states carried over uneven buffers, give
// each plane the bits of its own pass.
TEST(OnePoleZeroHP, APairGivesTheBitsOfTwoSinglePasses) {
  DSP::OnePoleZeroHPFilter pair[2], single[2];
  pair[0].Init(0.995f);
  pair[1].Init(0.9f);
  // Copied after Init, so both sets start with the same coefficients and states.
  single[0] = pair[0];
  single[1] = pair[1];
  ZuUInt32 n = 0;
  for (ZuUInt32 uFrames : {7u, 512u, 0u, 1u, 33u}) {
    std::vector<float> a(uFrames), b(uFrames);
    for (ZuUInt32 i = 0; i < uFrames; ++i, ++n) {
      a[i] = sinf(0.01f * (float)n) + 0.3f;
      // The product wraps at 32 bits and its upper 16 bits give a repeatable noise from -0.2 to
      // just under 0.8.
      b[i] = (float)((n * 2654435761u) >> 16) / 65536.0f - 0.2f;
    }
    std::vector<float> a1(a), b1(b);
    DSP::OnePoleZeroHPFilter::ProcessPair(pair[0], a.data(), pair[1], b.data(), uFrames);
    single[0].ProcessBuffer(a1.data(), uFrames);
    single[1].ProcessBuffer(b1.data(), uFrames);
    ASSERT_EQ(a1, a) << uFrames;
    ASSERT_EQ(b1, b) << uFrames;
  }
  // Equal outputs are not enough: the states must match as well, or the next buffer would drift
  // apart.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(single[k].m_fFFwd1, pair[k].m_fFFwd1);
    EXPECT_EQ(single[k].m_fFbk1, pair[k].m_fFbk1);
  }
}

TEST(OnePoleZeroHP, ResponseOfTheFortyHertzBlocker) {
  for (const auto& c : Cases()) {
    if (c.first != "blocker") continue;
    const double rate = c.second.at("rate")[0];
    DSP::OnePoleZeroHPFilter f;
    // 251.32742 is 2 pi x 40, so at 48 kHz the coefficient is 1 - 0.005236 = 0.994764.
    f.Init(1.0f - 251.32742f / (float)rate);
    // An impulse of 131072 samples is long enough for the response to die away, so cutting it off
    // there doesn't disturb the sum below.
    std::vector<float> h(1 << 17, 0.0f);
    h[0] = 1.0f;
    f.ProcessBuffer(h.data(), (ZuUInt32)h.size());
    const std::vector<double>& freqs = c.second.at("freqs");
    for (size_t k = 0; k < freqs.size(); ++k) {
      // A plain Fourier sum of the impulse response at one frequency. Ten times the logarithm of
      // the squared magnitude is the gain in dB.
      double re = 0, im = 0;
      for (size_t n = 0; n < h.size(); ++n) {
        const double w = -2 * M_PI * freqs[k] / rate * (double)n;
        re += h[n] * cos(w);
        im += h[n] * sin(w);
      }
      EXPECT_NEAR(c.second.at("db")[k], 10 * log10(re * re + im * im), 0.01) << freqs[k];
    }
    return;
  }
  // Reached only when no case is named blocker; the loop returns after the first one.
  FAIL() << "no blocker case";
}

// Filters in place with double-precision history, laid out as the last two inputs and then the
// last two outputs. The sample is read before it is overwritten, and the older value of each pair
// is moved before the newer one replaces it.
void Direct(const ZU::ZuBiquadCoefficients& c, float* io_x, ZuUInt32 in_uFrames, double* io_state) {
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    const double x = io_x[i];
    const double y = c.fB0 * x + c.fB1 * io_state[0] + c.fB2 * io_state[1] - c.fA1 * io_state[2] - c.fA2 * io_state[3];
    io_state[1] = io_state[0];
    io_state[0] = x;
    io_state[3] = io_state[2];
    io_state[2] = y;
    io_x[i] = (float)y;
  }
}

TEST(MultiBandEQ, EqualsTheDirectRecursionOfItsActiveBands) {
  struct Band {
    DSP::FilterType type;
    float f, g, q;
    bool on;
  } bands[] = {{DSP::FilterType_LowShelf, 200, 6, 0.7f, true},
               {DSP::FilterType_Peaking, 1500, -9, 2, false},
               {DSP::FilterType_HighShelf, 6000, 4, 1, true}};
  const ZuUInt16 kFrames = 256;
  for (ZuUInt16 channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    ZuTest::CountingPluginAlloc alloc;
    DSP::CZuMultiBandEQ eq;
    ASSERT_EQ(ZU_Success, eq.Init(&alloc, channels, 3));
    for (ZuUInt32 b = 0; b < 3; ++b) {
      eq.SetCoefficients(b, 48000, bands[b].type, bands[b].f, bands[b].g, bands[b].q);
      eq.SetBandActive(b, bands[b].on);
    }
    ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Anonymous(channels), kFrames);
    std::vector<float> ref((size_t)channels * kFrames);
    // Four history values for each of three bands make 12 per channel: band 1 of channel 2 starts
    // at 2 x 12 + 4 = 28.
    std::vector<double> state((size_t)channels * 12, 0.0);
    // The second call continues the sine where the first stopped, so history lost between buffers
    // shows up as an error at the seam.
    for (int call = 0; call < 2; ++call) {
      for (ZuUInt32 ch = 0; ch < channels; ++ch)
        for (ZuUInt32 i = 0; i < kFrames; ++i)
          ref[ch * kFrames + i] = buf.Channel(ch)[i] = (float)sin(0.05 * (i + call * kFrames) * (ch + 1)) * 0.5f;
      buf->uValidFrames = kFrames;
      eq.ProcessBuffer(buf.Get());
      for (ZuUInt32 b = 0; b < 3; ++b) {
        if (!bands[b].on) continue;
        ZU::ZuBiquadCoefficients c;
        // The reference takes its coefficients from the library's own design function, so this
        // test checks the filtering and band selection, not the design formulas.
        DSP::ComputeBiquadDesign(bands[b].type, 48000, bands[b].f, bands[b].g, bands[b].q, c);
        for (ZuUInt32 ch = 0; ch < channels; ++ch) Direct(c, &ref[ch * kFrames], kFrames, &state[ch * 12 + b * 4]);
      }
      for (ZuUInt32 ch = 0; ch < channels; ++ch)
        for (ZuUInt32 i = 0; i < kFrames; ++i) ASSERT_NEAR(ref[ch * kFrames + i], buf.Channel(ch)[i], 1e-4f) << ch << " " << i;
    }
    // With every band off the buffer is untouched.
    for (ZuUInt32 b = 0; b < 3; ++b) eq.SetBandActive(b, false);
    // Only the low three bits belong to the bands set up here.
    EXPECT_EQ(0u, eq.EnabledBandMask() & 7u);
    for (ZuUInt32 i = 0; i < kFrames; ++i) buf.Channel(0)[i] = 0.25f;
    eq.ProcessBuffer(buf.Get());
    for (ZuUInt32 i = 0; i < kFrames; ++i) ASSERT_EQ(0.25f, buf.Channel(0)[i]);
    eq.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

// Stereo bands run as one cascade: six active bands (a group of four, then two) with one off between
// them, over buffers whose lengths leave 0 to 3 frames past the last whole vector, give the bits of
// the same filters run one after the other over the whole buffer.
TEST(MultiBandEQ, StereoCascadeGivesTheBitsOfTheBandsOneByOne) {
  const DSP::FilterType types[7] = {DSP::FilterType_LowShelf, DSP::FilterType_Peaking,  DSP::FilterType_HighShelf,
                                    DSP::FilterType_LowPass,  DSP::FilterType_HighPass, DSP::FilterType_BandPass,
                                    DSP::FilterType_Notch};
  const float freqs[7] = {120, 900, 4000, 12000, 60, 2500, 7000};
  ZuTest::CountingPluginAlloc alloc;
  {
    DSP::CZuMultiBandEQ eq;
    DSP::SIMD::BiquadFilterMultiSIMD single[7];
    ASSERT_EQ(ZU_Success, eq.Init(&alloc, 2, 7));
    for (ZuUInt32 b = 0; b < 7; ++b) {
      eq.SetCoefficients(b, 48000, types[b], freqs[b], 5.0f, 1.3f);
      // Band 2 is set up like the others and then switched off, so the cascade has to skip a gap
      // inside its first group. The filter single[2] exists but is never run.
      eq.SetBandActive(b, b != 2);
      ASSERT_EQ(ZU_Success, single[b].Init(&alloc, 2, false));
      single[b].ComputeCoefs(types[b], 48000.0f, freqs[b], 5.0f, 1.3f);
    }
    const ZuUInt16 kMax = 520;
    ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kMax);
    // The two planes lie kMax samples apart whatever the frame count, and the single filters are
    // given the same spacing.
    std::vector<float> ref(2 * (size_t)kMax);
    ZuUInt32 n = 0;
    // The remainders by 4 run through 0, 1, 2 and 3, and the empty buffer in the middle must leave
    // the states alone. All buffers continue one signal through n.
    for (ZuUInt16 frames : {512, 517, 518, 519, 4, 3, 0, 520}) {
      for (ZuUInt32 i = 0; i < frames; ++i, ++n)
        for (ZuUInt32 ch = 0; ch < 2; ++ch)
          ref[ch * kMax + i] = buf.Channel(ch)[i] = (float)sin(0.031 * n * (ch + 1)) * 0.6f + (ch ? 0.1f : -0.2f);
      buf->uValidFrames = frames;
      eq.ProcessBuffer(buf.Get());
      // Each filter finishes the whole buffer before the next one starts, which is the plain order
      // the cascade has to reproduce bit for bit.
      for (ZuUInt32 b = 0; b < 7; ++b)
        if (b != 2) single[b].ProcessBuffer(ref.data(), frames, kMax);
      for (ZuUInt32 ch = 0; ch < 2; ++ch)
        for (ZuUInt32 i = 0; i < frames; ++i)
          ASSERT_EQ(ref[ch * kMax + i], buf.Channel(ch)[i]) << frames << " " << ch << " " << i;
    }
    for (auto& f : single) f.Term(&alloc);
    eq.Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

// The cascade's first and last steps run stages that have no frame pair yet or any more: every count
// of stages in a group (1 to 4, and 5 = four and one) over lengths that end before the stages are all
// filled, on an odd or even step, give the bits of the filters one after the other.
TEST(MultiBandEQ, StereoCascadeOfEveryDepthAndShortLengthGivesTheBandsBits) {
  const DSP::FilterType types[5] = {DSP::FilterType_Peaking, DSP::FilterType_LowShelf, DSP::FilterType_HighPass,
                                    DSP::FilterType_HighShelf, DSP::FilterType_LowPass};
  const float freqs[5] = {700, 150, 90, 5000, 9000};
  // Each band count starts with new filters and a new allocator, so no history passes from one
  // depth to the next.
  for (ZuUInt16 bands = 1; bands <= 5; ++bands) {
    ZuTest::CountingPluginAlloc alloc;
    {
      DSP::CZuMultiBandEQ eq;
      DSP::SIMD::BiquadFilterMultiSIMD single[5];
      ASSERT_EQ(ZU_Success, eq.Init(&alloc, 2, bands));
      for (ZuUInt32 b = 0; b < bands; ++b) {
        // The gains run from -4 dB in steps of 3, so the five bands get -4, -1, 2, 5 and 8; the
        // single filters must be given the same values.
        eq.SetCoefficients(b, 48000, types[b], freqs[b], -4.0f + 3.0f * b, 0.9f);
        ASSERT_EQ(ZU_Success, single[b].Init(&alloc, 2, false));
        single[b].ComputeCoefs(types[b], 48000.0f, freqs[b], -4.0f + 3.0f * b, 0.9f);
      }
      const ZuUInt16 kMax = 80;
      ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kMax);
      std::vector<float> ref(2 * (size_t)kMax);
      ZuUInt32 n = 0;
      // The short lengths come first and build up history, so the later, longer buffers also show
      // whether a short one left the states right.
      for (ZuUInt16 frames : {1, 2, 4, 5, 6, 8, 10, 12, 13, 14, 16, 18, 20, 22, 24, 64, 66, 68, 70, 77, 80}) {
        for (ZuUInt32 i = 0; i < frames; ++i, ++n)
          for (ZuUInt32 ch = 0; ch < 2; ++ch)
            ref[ch * kMax + i] = buf.Channel(ch)[i] = (float)sin(0.17 * n * (ch + 2)) * 0.7f + (ch ? 0.05f : -0.1f);
        buf->uValidFrames = frames;
        eq.ProcessBuffer(buf.Get());
        for (ZuUInt32 b = 0; b < bands; ++b) single[b].ProcessBuffer(ref.data(), frames, kMax);
        for (ZuUInt32 ch = 0; ch < 2; ++ch)
          for (ZuUInt32 i = 0; i < frames; ++i)
            ASSERT_EQ(ref[ch * kMax + i], buf.Channel(ch)[i]) << bands << " " << frames << " " << ch << " " << i;
      }
      // Everything is released inside the inner scope, before the live count is checked.
      for (ZuUInt32 b = 0; b < bands; ++b) single[b].Term(&alloc);
      eq.Term(&alloc);
    }
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(MultiBandEQ, AllocationFailuresAndNoBands) {
  // Init for six channels and three bands makes at least seven allocations, and each of the first
  // seven is made to fail in turn.
  for (unsigned failAt = 1; failAt <= 7; ++failAt) {
    ZuTest::CountingPluginAlloc alloc;
    alloc.m_uFailAt = failAt;
    DSP::CZuMultiBandEQ eq;
    EXPECT_EQ(ZU_InsufficientMemory, eq.Init(&alloc, 6, 3)) << failAt;
    // Term has to cope with an Init that broke off halfway and release whatever it had already
    // obtained.
    eq.Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive) << failAt;
  }
  ZuTest::CountingPluginAlloc alloc;
  DSP::CZuMultiBandEQ none;
  // Zero bands is a valid setup that succeeds without allocating, and ProcessBuffer and Term must
  // then work on an object that owns nothing.
  EXPECT_EQ(ZU_Success, none.Init(&alloc, 2, 0));
  EXPECT_EQ(0u, alloc.m_uCalls);
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 16);
  buf->uValidFrames = 16;
  none.ProcessBuffer(buf.Get());
  none.Term(&alloc);
}

}  // namespace
