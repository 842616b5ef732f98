// The reverb's building blocks: delay line and all-pass lengths, the four-line network and the dual
// multi-tap unit against float64 per-sample models, the network's decay coefficients and stability
// limit, the mixdown table, the mono biquad block against the recursion, and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/AllpassFilter.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/ConstantPowerChannelMixdown.h"
#include "SoundEngine/Plugins/Effects/Common/DelayLine.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ERUnitDual.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/FDN4.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestPluginAlloc.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

// The 32-bit state wraps by unsigned overflow and its top 24 bits become the sample, from -1 for 0
// up to 1 - 2^-23 for 0xFFFFFF. Each value is a multiple of 2^-23, so the float holds it exactly
// and a given seed repeats bit for bit.
std::vector<float> Noise(size_t in_n, ZuUInt32 in_uSeed) {
  std::vector<float> v(in_n);
  ZuUInt32 s = in_uSeed;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = (float)((double)(s >> 8) / 8388608.0 - 1.0);
  }
  return v;
}

// The file named by the environment variable is read on first use and then kept. Without the
// variable the list stays empty, Case returns null, and the tests that need a model fail at their
// ASSERT_NE instead of being skipped. After a failed read bRead stays false, so the next call
// tries again.
const ZuTest::ReferenceCases& Reference() {
  static ZuTest::ReferenceCases cases;
  static bool bRead = false;
  if (!bRead) {
    const char* path = getenv("FENVO_REVERB_BLOCKS_REFERENCE");
    bRead = path && ZuTest::ReadReferenceCases(path, cases);
  }
  return cases;
}

// The result points into the static list, so callers hold no copy. Null means that the name is
// missing or that nothing was read.
const ZuTest::ReferenceFields* Case(const char* in_szName) {
  for (const auto& c : Reference())
    if (c.first == in_szName) return &c.second;
  return nullptr;
}

// Within 1e-5 of the reference's peak.
void ExpectClose(const std::vector<double>& in_ref, const float* in_p, size_t in_n) {
  // The tolerance scales with the loudest reference sample, so a quiet tail is judged against the
  // peak and not against itself. in_ref needs at least in_n values.
  double peak = 0.0;
  for (size_t i = 0; i < in_n; ++i) peak = fmax(peak, fabs(in_ref[i]));
  // A silent reference would make the tolerance zero and the comparison meaningless. An ASSERT
  // here leaves only this helper; the calling test goes on.
  ASSERT_GT(peak, 0.0);
  for (size_t i = 0; i < in_n; ++i) ASSERT_NEAR(in_ref[i], in_p[i], 1e-5 * peak) << "frame " << i;
}

// The time is in milliseconds: at 48000 Hz and room size 0, T(1.0f, g) lands on sample 48.
ZuRiriDeve::TapInfo T(float t, float g) { return ZuRiriDeve::TapInfo{t, g}; }
// Times ascend within each side. The test passes the counts 8 and 9 to Init as literals, so adding
// or removing a tap here means changing them there as well.
const ZuRiriDeve::TapInfo kCathedralL[] = {T(65.89584f, 0.5937938f), T(67.39584f, 0.6760437f), T(68.89584f, -0.3875403f),
                                           T(70.39584f, 0.2214817f), T(71.89584f, -0.1256145f), T(150.7083f, 0.2292744f),
                                           T(152.2083f, 0.2636653f), T(153.7083f, -0.1503374f)};
const ZuRiriDeve::TapInfo kCathedralR[] = {T(138.2708f, 0.3724479f), T(139.7708f, 0.4236084f), T(141.2708f, -0.2436689f),
                                           T(158.4375f, 0.4264951f), T(159.9375f, 0.4840069f), T(161.4375f, -0.2781035f),
                                           T(161.6875f, -0.3861597f), T(163.1875f, -0.4191411f), T(164.6875f, 0.2387908f)};

TEST(ReverbBlocks, DelayLineDelaysByItsLengthOfAtLeastFour) {
  ZuTest::PluginAlloc alloc;
  // Short lines move whole calls at once, long ones in chunks: both at every phase of the wrap.
  for (ZuUInt32 len : {0u, 1u, 3u, 4u, 5u, 37u, 64u, 65u, 97u}) {
    SCOPED_TRACE(len);
    // A requested length below four acts as four, so 0, 1 and 3 must all give the output of 4.
    const ZuUInt32 d = len < 4 ? 4 : len;
    const std::vector<float> x = Noise(300, len + 1);
    // Odd call sizes cross the wrap at every phase; in place and out of place agree.
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      DSP::DelayLine line;
      ASSERT_EQ(ZU_Success, line.Init(&alloc, len));
      line.Reset();
      std::vector<float> y = x;
      // The step reads k before it is incremented, so it matches the size used in the body. The
      // 300 samples go in as 30, 31 and so on to 36, then 30, 31 and a last 8.
      for (size_t at = 0, k = 0; at < x.size(); at += k % 7 + 30, ++k) {
        const ZuUInt32 n = (ZuUInt32)std::min<size_t>(k % 7 + 30, x.size() - at);
        if (inPlace)
          line.ProcessBuffer(&y[at], n);
        else
          line.ProcessBuffer(&x[at], &y[at], n);
      }
      // A delay does no arithmetic, so the comparison is exact. The first d outputs are the
      // silence that Reset left in the line; for length 5, y[5] is x[0].
      for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(i < d ? 0.0f : x[i - d], y[i]) << i;
      line.Term(&alloc);
      // Term must clear the pointer as well as free the memory, so that a later Term finds nothing
      // to free.
      EXPECT_EQ(nullptr, line.pfDelay);
    }
  }
  EXPECT_EQ(0, alloc.m_live);
}

TEST(ReverbBlocks, AllpassMatchesTheModelAndIsADelayWithGainZero) {
  ZuTest::PluginAlloc alloc;
  const std::vector<float> x = Noise(600, 7);
  for (const char* name : {"allpass_1", "allpass_7", "allpass_13"}) {
    SCOPED_TRACE(name);
    const ZuTest::ReferenceFields* c = Case(name);
    ASSERT_NE(nullptr, c);
    DSP::AllpassFilter ap;
    ASSERT_EQ(ZU_Success, ap.Init(&alloc, (ZuUInt32)c->at("D")[0], (float)c->at("g")[0]));
    ap.Reset();
    std::vector<float> y = x;
    // In-place calls of 100 samples carry the filter's state across six calls, while the model
    // describes one unbroken run.
    for (size_t at = 0; at < y.size(); at += 100) ap.ProcessBuffer(&y[at], 100);
    ExpectClose(c->at("y"), y.data(), y.size());
    ap.Term(&alloc);
  }
  // With gain zero nothing is fed back or passed straight through, so what remains is the bare
  // delay, tested here out of place in one call. Length 0 acts as 1, unlike the plain delay line,
  // whose minimum is four.
  for (ZuUInt32 len : {0u, 9u}) {
    DSP::AllpassFilter ap;
    ASSERT_EQ(ZU_Success, ap.Init(&alloc, len, 0.0f));
    ap.Reset();
    std::vector<float> y(x.size());
    ap.ProcessBuffer(x.data(), y.data(), (ZuUInt32)x.size());
    const size_t d = len ? len : 1;
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(i < d ? 0.0f : x[i - d], y[i]);
    ap.Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_live);
}

TEST(ReverbBlocks, FDNCoefficientsAndOutputsMatchTheModel) {
  ZuTest::PluginAlloc alloc;
  std::vector<float> x = Noise(900, 11);
  // A full-scale first sample gives every line a strong, known start before the noise.
  x[0] = 1.0f;
  for (const char* name : {"fdn_1", "fdn_2.25", "fdn_50"}) {
    SCOPED_TRACE(name);
    const ZuTest::ReferenceFields* c = Case(name);
    ASSERT_NE(nullptr, c);
    const ZuUInt32 L[4] = {37, 41, 53, 67};
    const float r = (float)c->at("r")[0];
    EXPECT_EQ((float)c->at("e")[0], DSP::FDN4::ComputeMaxStableHFRatio(L[3], 0.05f, r, 48000));
    DSP::FDN4 fdn;
    ASSERT_EQ(ZU_Success, fdn.Init(&alloc, L, 0.05f, r, 48000));
    fdn.Reset();
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ((float)c->at("b0")[i], fdn.delayLowPassFilter[i].fB0);
      EXPECT_FLOAT_EQ((float)c->at("a1")[i], fdn.delayLowPassFilter[i].fA1);
      // The bound is on the negated coefficient: fA1 may go down to -0.999 but no further, which
      // keeps the feedback below one even for the ratio of 50.
      EXPECT_GE(0.999f, -fdn.delayLowPassFilter[i].fA1);
    }
    // At ratio 1 high and low frequencies decay alike, so each filter shrinks to the plain gain
    // fB0.
    if (r == 1.0f) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(0.0f, fdn.delayLowPassFilter[i].fA1);
    }
    // The outputs are added to what the arrays hold: start from 1 and run the three variants.
    std::vector<float> o1(x.size(), 1.0f), o2(x.size(), 1.0f), o3(x.size(), 1.0f);
    for (size_t at = 0; at < x.size(); at += 300) fdn.ProcessBufferAccum(&x[at], &o1[at], &o2[at], &o3[at], 300);
    // Taking the starting 1 off again leaves the network's own output. Had the call overwritten
    // the arrays, this would shift every sample by -1 and fail the comparison.
    for (size_t i = 0; i < x.size(); ++i) o1[i] -= 1.0f, o2[i] -= 1.0f, o3[i] -= 1.0f;
    ExpectClose(c->at("out1"), o1.data(), o1.size());
    ExpectClose(c->at("out2"), o2.data(), o2.size());
    ExpectClose(c->at("out3"), o3.data(), o3.size());
    // One and two outputs give the same first rows.
    DSP::FDN4 one;
    ASSERT_EQ(ZU_Success, one.Init(&alloc, L, 0.05f, r, 48000));
    one.Reset();
    std::vector<float> p1(x.size()), p2(x.size());
    // The run switches from the one-output to the two-output overload at frame 450. Both must
    // leave the same state behind, or out1 would break at the seam.
    one.ProcessBufferAccum(x.data(), p1.data(), 450);
    one.ProcessBufferAccum(x.data() + 450, p1.data() + 450, p2.data() + 450, 450);
    ExpectClose(c->at("out1"), p1.data(), p1.size());
    fdn.Term(&alloc);
    one.Term(&alloc);
  }
  const ZuTest::ReferenceFields* c = Case("fdn_4801");
  ASSERT_NE(nullptr, c);
  DSP::FDN4 fdn;
  const ZuUInt32 L[4] = {4801, 4801, 4801, 4801};
  ASSERT_EQ(ZU_Success, fdn.Init(&alloc, L, 1.0f, 1.0f, 48000));
  // Worked by hand: a line's gain is 10^(-3 * length / (rate * decay)), here -3 * 4801 / 48000 =
  // -0.3000625, or about 0.501. That is 60 dB lost per decay time, spread over the passes through
  // the line.
  EXPECT_FLOAT_EQ((float)pow(10.0, -0.3000625), fdn.delayLowPassFilter[0].fB0);
  EXPECT_FLOAT_EQ((float)c->at("b0")[0], fdn.delayLowPassFilter[0].fB0);
  fdn.Term(&alloc);
  EXPECT_EQ(0, alloc.m_live);
}

// Four networks in the lanes of a vector against the same four run one by one: the same samples bit
// for bit, for one to three outputs, over buffers that cut the blocks of four and the lines' wraps
// (lines as short as 4 and 5 wrap inside a buffer).
TEST(ReverbBlocks, FDNQuadEqualsTheNetworksOneByOne) {
  ZuTest::PluginAlloc alloc;
  // The four networks differ in length, decay and ratio, so a lane that picked up a neighbour's
  // coefficient or line position would show at once.
  const ZuUInt32 L[4][4] = {{4, 5, 7, 9}, {37, 41, 53, 67}, {11, 13, 17, 19}, {101, 103, 107, 131}};
  const float fDecay[4] = {0.01f, 0.05f, 0.2f, 0.03f}, fRatio[4] = {1.0f, 2.25f, 50.0f, 3.0f};
  const ZuUInt32 uSizes[] = {1, 3, 4, 7, 64, 129, 2, 300};
  for (ZuUInt32 uOutputs = 1; uOutputs <= 3; ++uOutputs) {
    SCOPED_TRACE(uOutputs);
    DSP::FDN4 quad[4], solo[4];
    std::vector<std::vector<float>> in(4);
    for (int n = 0; n < 4; ++n) {
      ASSERT_EQ(ZU_Success, quad[n].Init(&alloc, L[n], fDecay[n], fRatio[n], 48000));
      ASSERT_EQ(ZU_Success, solo[n].Init(&alloc, L[n], fDecay[n], fRatio[n], 48000));
      quad[n].Reset();
      solo[n].Reset();
      in[n] = Noise(610, 20 + n);
    }
    // q receives the quad's output and r that of the single runs. Both start from the same noise,
    // because the calls add to what is there and the rounding depends on the starting value.
    std::vector<float> q[2][3], r[2][3];
    for (int side = 0; side < 2; ++side)
      for (int k = 0; k < 3; ++k) q[side][k] = r[side][k] = Noise(610, 40 + 3 * side + k);
    ZuUInt32 at = 0;
    for (ZuUInt32 uSize : uSizes) {
      float* qe[3] = {&q[0][0][at], &q[0][1][at], &q[0][2][at]};
      float* qo[3] = {&q[1][0][at], &q[1][1][at], &q[1][2][at]};
      DSP::FDN4* const nets[4] = {&quad[0], &quad[1], &quad[2], &quad[3]};
      const float* const ins[4] = {&in[0][at], &in[1][at], &in[2][at], &in[3][at]};
      // Networks 0 and 2 add into qe, 1 and 3 into qo. The loop below mirrors this with n % 2 and
      // runs in ascending order: float addition is not associative, so side 0 must take network 0
      // before network 2 to match bit for bit.
      DSP::FDN4::ProcessQuadAccum(nets, ins, qe, qo, uOutputs, uSize);
      for (int n = 0; n < 4; ++n) {
        float* o[3] = {&r[n % 2][0][at], &r[n % 2][1][at], &r[n % 2][2][at]};
        if (uOutputs == 1)
          solo[n].ProcessBufferAccum(&in[n][at], o[0], uSize);
        else if (uOutputs == 2)
          solo[n].ProcessBufferAccum(&in[n][at], o[0], o[1], uSize);
        else
          solo[n].ProcessBufferAccum(&in[n][at], o[0], o[1], o[2], uSize);
      }
      at += uSize;
    }
    // 1 + 3 + 4 + 7 + 64 + 129 + 2 + 300 = 510, which fits in the 610 samples of each array. A
    // change to uSizes has to keep the sum within 610 and update this number.
    ASSERT_EQ(510u, at);
    for (int side = 0; side < 2; ++side)
      for (int k = 0; k < 3; ++k)
        for (ZuUInt32 i = 0; i < at; ++i) ASSERT_EQ(r[side][k][i], q[side][k][i]) << side << " " << k << " " << i;
    for (int n = 0; n < 4; ++n) {
      // The filter memories must agree too, since a difference there might reach the outputs only
      // after a later call.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(solo[n].delayLowPassFilter[i].fFFbk1, quad[n].delayLowPassFilter[i].fFFbk1);
      quad[n].Term(&alloc);
      solo[n].Term(&alloc);
    }
  }
  EXPECT_EQ(0, alloc.m_live);
}

TEST(ReverbBlocks, FDNStabilityLimitOfTheHFRatio) {
  // Ratios up to 1 are used as they are; a huge one gives the limit sqrt(1 + 1 / |a|) of line 3.
  EXPECT_FLOAT_EQ(0.5f, DSP::FDN4::ComputeMaxStableHFRatio(2000, 1.2f, 0.5f, 48000));
  // With these numbers a is about 0.05996, so the limit is sqrt(1 + 16.68), about 4.204. A ratio
  // of 1000 is cut to that, while 2.25 lies below it and passes unchanged.
  const double a = 1.7269388197455346 * 2000 / (48000 * 1.2);
  const float lim = (float)sqrt(1.0 + 1.0 / a);
  EXPECT_FLOAT_EQ(lim, DSP::FDN4::ComputeMaxStableHFRatio(2000, 1.2f, 1000.0f, 48000));
  EXPECT_FLOAT_EQ(2.25f, DSP::FDN4::ComputeMaxStableHFRatio(2000, 1.2f, 2.25f, 48000));
  ZuTest::PluginAlloc alloc;
  DSP::FDN4 fdn;
  const ZuUInt32 L[4] = {1627, 1823, 2039, 2237};
  ASSERT_EQ(ZU_Success, fdn.Init(&alloc, L, 100.0f, 100.0f, 48000));
  fdn.Reset();
  // A decay of 100 s with a ratio of 100 pushes the coefficients towards their bound, which must
  // still hold.
  for (int i = 0; i < 4; ++i) EXPECT_GE(0.999f, -fdn.delayLowPassFilter[i].fA1);
  // Impulse then a long silence: the network decays, never grows.
  std::vector<float> x(48000), o(48000);
  x[0] = 1.0f;
  // ChangeDecay retunes the network without a new Init, and the run below uses the short decay.
  fdn.ChangeDecay(0.2f, 100.0f, 48000);
  fdn.ProcessBufferAccum(x.data(), o.data(), 48000);
  float late = 0.0f;
  // Frame 40000 is 0.83 s in, more than four decay times of 0.2 s. At 60 dB each that is about 250
  // dB of nominal decay, so 1e-4 leaves wide room for rounding and still catches a network that
  // rings on.
  for (size_t i = 40000; i < o.size(); ++i) late = fmaxf(late, fabsf(o[i]));
  EXPECT_LT(late, 1e-4f);
  fdn.Term(&alloc);
}

TEST(ReverbBlocks, EarlyReflectionsMatchTheModel) {
  ZuTest::PluginAlloc alloc;
  const std::vector<float> x = Noise(12000, 3);
  for (const char* name : {"er_0_48000", "er_-50_44100", "er_100_48000"}) {
    SCOPED_TRACE(name);
    const ZuTest::ReferenceFields* c = Case(name);
    ASSERT_NE(nullptr, c);
    DSP::ERUnitDual er;
    ASSERT_EQ(ZU_Success,
              er.Init(&alloc, (float)c->at("room")[0], kCathedralL, kCathedralR, 8, 9, (ZuUInt32)c->at("rate")[0]));
    er.Reset();
    // The line length and both tap counts are compared after Init has merged close taps, so the
    // counts can be lower than the 8 and 9 passed in.
    EXPECT_EQ((ZuUInt32)c->at("len")[0], er.uDelayLineLength);
    ASSERT_EQ(c->at("dl").size(), er.uNumTapsL);
    ASSERT_EQ(c->at("dr").size(), er.uNumTapsR);
    // The buffer size comes from the reference because the cut is part of the result: frames
    // beyond the last whole group of four come out as zero and never enter the history.
    const ZuUInt32 chunk = (ZuUInt32)c->at("chunk")[0];
    // The unit overwrites its outputs, unlike the network, which adds to them. A frame it failed
    // to write would keep the 9.
    std::vector<float> l(x.size(), 9.0f), r(x.size(), 9.0f);
    for (size_t at = 0; at < x.size(); at += chunk) {
      const ZuUInt32 n = (ZuUInt32)std::min<size_t>(chunk, x.size() - at);
      er.ProcessBuffer(&x[at], &l[at], &r[at], n);
    }
    ExpectClose(c->at("l"), l.data(), l.size());
    ExpectClose(c->at("r"), r.data(), r.size());
    er.Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_live);
}

TEST(ReverbBlocks, EarlyReflectionTapsCollapseAndBadPatternsFail) {
  ZuTest::PluginAlloc alloc;
  DSP::ERUnitDual er;
  // Taps less than four samples apart share a position: only the first of a run survives.
  const ZuRiriDeve::TapInfo close[] = {T(0.0f, 0.5f), T(0.05f, 0.25f), T(1.0f, -0.5f), T(1.02f, 0.1f), T(2.0f, 0.3f)};
  ASSERT_EQ(ZU_Success, er.Init(&alloc, 0.0f, close, close, 5, 5, 48000));
  EXPECT_EQ(3, er.uNumTapsL);
  EXPECT_EQ(96u, er.uDelayLineLength);
  EXPECT_EQ(0, er.uTapDelaysL[0]);
  EXPECT_EQ(48, er.uTapDelaysL[1]);
  EXPECT_EQ(92, er.uTapDelaysL[2]);  // past the span: the last group of the line
  // The survivor keeps its own gain: the 0.1 of the dropped tap is not added to the -0.5.
  EXPECT_EQ(-0.5f, er.fTapGainsL[1]);
  // The earliest tap has no delay: it outputs the current input.
  er.Reset();
  std::vector<float> x(200), l(200), r(200);
  x[0] = 1.0f;
  // 200 is a multiple of four, so every frame is processed and there is no zeroed tail.
  er.ProcessBuffer(x.data(), l.data(), r.data(), 200);
  EXPECT_EQ(0.5f, l[0]);
  EXPECT_EQ(-0.5f, l[48]);
  EXPECT_EQ(0.0f, l[49]);
  // 65 taps, none, and a span of 65536 samples or more fail without allocating.
  std::vector<ZuRiriDeve::TapInfo> many(65);
  for (size_t i = 0; i < many.size(); ++i) many[i] = T((float)i, 0.1f);
  // The unit still owns the line of the successful Init, so it is released before Init is called
  // again.
  er.Term(&alloc);
  EXPECT_EQ(ZU_Fail, er.Init(&alloc, 0.0f, many.data(), close, 65, 5, 48000));
  EXPECT_EQ(ZU_Fail, er.Init(&alloc, 0.0f, close, close, 0, 5, 48000));
  // 1365.334 ms is 65536.03 samples and just too long; the 1365.3 ms of the next pattern is
  // 65534.4 and fits.
  const ZuRiriDeve::TapInfo wide[] = {T(0.0f, 0.5f), T(1365.334f, 0.5f)};
  EXPECT_EQ(ZU_Fail, er.Init(&alloc, 0.0f, wide, wide, 2, 2, 48000));
  const ZuRiriDeve::TapInfo justInside[] = {T(0.0f, 0.5f), T(1365.3f, 0.5f)};
  EXPECT_EQ(ZU_Success, er.Init(&alloc, 0.0f, justInside, justInside, 2, 2, 48000));
  er.Term(&alloc);
  // Room size 100 stretches the tap times, so the pattern that fitted at size 0 now exceeds the
  // span. A NaN room size must be refused as well.
  EXPECT_EQ(ZU_Fail, er.Init(&alloc, 100.0f, justInside, justInside, 2, 2, 48000));
  EXPECT_EQ(ZU_Fail, er.Init(&alloc, NAN, justInside, justInside, 2, 2, 48000));
  EXPECT_EQ(0, alloc.m_live);
  // With a valid pattern, a failed allocation has its own result code, distinct from the ZU_Fail
  // of a bad pattern. The line pointer stays null, so Term can follow.
  alloc.m_bFail = true;
  EXPECT_EQ(ZU_InsufficientMemory, er.Init(&alloc, 0.0f, close, close, 5, 5, 48000));
  EXPECT_EQ(nullptr, er.pfDelay);
  er.Term(&alloc);
}

// The taps summed one after another over groups of four frames of the whole input stream, as a
// straight line with no ring: the unit must give exactly these sums for any buffer cut.
TEST(ReverbBlocks, EarlyReflectionsEqualPlainTapSums) {
  using namespace ZuSimd;
  ZuTest::PluginAlloc alloc;
  std::vector<ZuRiriDeve::TapInfo> left(64), right(37);
  // The fixed seed makes the pattern, and so the number of merged taps, the same on each run.
  ZuUInt32 seed = 11;
  auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (auto* side : {&left, &right}) {
    float t = 0.0f;
    for (auto& tap : *side) {
      // A quarter of the taps fall within four samples of the one before and collapse.
      t += next() % 4 == 0 ? 0.02f : (float)(next() % 300) * 0.01f;
      tap = T(t, (float)(next() % 1000) * 0.001f - 0.4f);
    }
  }
  DSP::ERUnitDual er;
  ASSERT_EQ(ZU_Success, er.Init(&alloc, 0.0f, left.data(), right.data(), 64, 37, 48000));
  er.Reset();
  // These bounds make sure that merging took place on both sides; otherwise the sums below would
  // not cover it.
  EXPECT_LT(er.uNumTapsL, 56);
  EXPECT_LT(er.uNumTapsR, 33);
  const std::vector<float> x = Noise(24000, 5);
  std::vector<float> l(x.size(), 9.0f), r(x.size(), 9.0f);
  // The silence is as long as the line, so the furthest tap, at most the length less four, always
  // reads inside the vector.
  std::vector<float> fed(er.uDelayLineLength, 0.0f);  // history ahead of the first frame is silence
  std::vector<std::pair<size_t, size_t>> cuts;        // (start in x, frames taken)
  // The sizes mix whole groups with remainders of 1 and 3, and with calls shorter than a group,
  // which feed nothing at all.
  const ZuUInt32 lengths[] = {512, 17, 4, 3, 100, 16, 1, 64, 257, 12, 1024, 8};
  size_t at = 0;
  for (size_t i = 0; at < x.size(); ++i) {
    const ZuUInt32 n = (ZuUInt32)std::min<size_t>(lengths[i % 12], x.size() - at);
    er.ProcessBuffer(&x[at], &l[at], &r[at], n);
    cuts.emplace_back(at, n);
    at += n;
  }
  for (const auto& cut : cuts) {
    // Rounds down to whole groups: 17 gives 16, 257 gives 256 and 3 gives 0.
    const size_t whole = cut.second & ~size_t(3);
    for (size_t j = 0; j < whole; j += 4) {
      // Only whole groups join the history. The frames left over in a call are missing from it, so
      // later taps count their delay as if those frames had never come.
      for (size_t i = 0; i < 4; ++i) fed.push_back(x[cut.first + j + i]);
      // The pointer is taken anew for each group because push_back can move the vector's storage.
      const float* now = fed.data() + fed.size() - 4;
      V4F32 sumL = Set(0.0f), sumR = sumL;
      // Multiply and add are separate steps, in tap order and on four lanes, because the exact
      // comparison below holds only if both sides round alike. Reordering the sum or fusing the
      // operations would change the last bits.
      for (ZuUInt32 k = 0; k < er.uNumTapsL; ++k) sumL = Add(sumL, Mul(Set(er.fTapGainsL[k]), Load(now - er.uTapDelaysL[k])));
      for (ZuUInt32 k = 0; k < er.uNumTapsR; ++k) sumR = Add(sumR, Mul(Set(er.fTapGainsR[k]), Load(now - er.uTapDelaysR[k])));
      float wl[4], wr[4];
      Store(wl, sumL);
      Store(wr, sumR);
      for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(wl[i], l[cut.first + j + i]) << "frame " << cut.first + j + i;
        ASSERT_EQ(wr[i], r[cut.first + j + i]) << "frame " << cut.first + j + i;
      }
    }
    for (size_t i = whole; i < cut.second; ++i) {
      ASSERT_EQ(0.0f, l[cut.first + i]);
      ASSERT_EQ(0.0f, r[cut.first + i]);
    }
  }
  er.Term(&alloc);
  EXPECT_EQ(0, alloc.m_live);
}

TEST(ReverbBlocks, MixdownTable) {
  // Inside this test the struct hides the function Case above.
  struct Case {
    const char* name;
    ZuChannelConfig cfg;
    float wc, wl;
    std::vector<float> gains;  // per channel
  };
  const float s2 = 1.0f / sqrtf(2.0f), s5 = 1.0f / sqrtf(5.0f);
  // In 2.1 the squared weights sum to 1 + 1 + 0.25 = 2.25, so the common factor is 2/3: both
  // fronts get 0.667 and the low-frequency channel, weighted 0.5, gets 0.333.
  const float b21 = sqrtf(1.0f / (2.0f + 0.25f));
  // Gains follow the buffer's channel order, low frequency last. The rows also fix the edges:
  // weights above 1 count as 1, a NaN weight as 0, and a lone centre at 0.5 is normalised back to
  // 1. Where the weights sum to zero, the gain is 0 instead of a division by zero.
  const Case cases[] = {
      {"stereo", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 1.0f, 1.0f, {s2, s2}},
      {"5.1", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 1.0f, 0.0f, {s5, s5, s5, s5, s5, 0.0f}},
      {"centre 0.5", ZU::ChannelConfig::Standard(ZU_SPEAKER_FRONT_CENTER), 0.5f, 1.0f, {1.0f}},
      {"2.1", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_LOW_FREQUENCY), 1.0f, 0.5f,
       {b21, b21, b21 * 0.5f}},
      {"weights above 1", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO), 4.0f, 1.0f,
       {sqrtf(1 / 3.0f), sqrtf(1 / 3.0f), sqrtf(1 / 3.0f)}},
      {"centre weighted 0", ZU::ChannelConfig::Standard(ZU_SPEAKER_FRONT_CENTER), 0.0f, 1.0f, {0.0f}},
      {"centre NaN", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_3STEREO), NAN, 1.0f, {s2, s2, 0.0f}},
      {"height counted by no one", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_TOP), 1.0f, 1.0f,
       {s2, s2, s2}},
      {"empty mask", ZU::ChannelConfig::Make(2, ZU_ChannelConfigType_Standard, 0), 1.0f, 1.0f, {0.0f, 0.0f}},
      {"ambisonic", ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0), 1.0f, 1.0f, {1.0f, 0, 0, 0}},
      {"anonymous", ZU::ChannelConfig::Anonymous(4), 1.0f, 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"no channels", ZU::ChannelConfig::Anonymous(0), 1.0f, 1.0f, {}},
  };
  const ZuUInt16 kMax = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.gains.size(), c.cfg.uNumChannels);
    // The extra element keeps the data pointer valid when there are no channels.
    std::vector<float> planes(kMax * c.cfg.uNumChannels + 1);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = (float)((i * 7919) % 101) / 50.0f - 1.0f;
    ZuAudioBuffer buf;
    buf.AttachContiguousDeinterleavedData(planes.data(), kMax, kMax, c.cfg);
    // The filler shows that the mixdown overwrites: even with no channels all eight frames must
    // become 0.
    std::vector<float> out(8, 99.0f);
    // Mixes eight frames starting at frame 5, so the expected sum reads each plane, 20 samples
    // apart, from 5 + i.
    DSP::ConstantPowerChannelMixdown(&buf, 8, 5, out.data(), c.wc, c.wl);
    for (int i = 0; i < 8; ++i) {
      double want = 0.0;
      for (size_t ch = 0; ch < c.gains.size(); ++ch) want += c.gains[ch] * planes[ch * kMax + 5 + i];
      EXPECT_NEAR(want, out[i], 1e-6) << i;
    }
  }
}

TEST(ReverbBlocks, MonoBiquadBlockEqualsTheRecursion) {
  DSP::BiquadFilterMonoSIMD filter;
  // The last type is no known filter. The block must still agree with whatever ComputeBiquadDesign
  // returns for it.
  const DSP::FilterType types[] = {DSP::FilterType_LowShelf, DSP::FilterType_Peaking, DSP::FilterType_HighShelf,
                                   (DSP::FilterType)77};
  for (DSP::FilterType t : types) {
    SCOPED_TRACE((int)t);
    filter.ComputeCoefs(t, 48000.0f, 700.0f, 9.0f, 0.8f);
    // One filter object serves all the types, so Reset drops the memory of the previous one before
    // the run.
    filter.Reset();
    ZU::ZuBiquadCoefficients c;
    DSP::ComputeBiquadDesign(t, 48000.0f, 700.0f, 9.0f, 0.8f, c);
    const std::vector<float> x = Noise(256, 5);
    std::vector<float> y = x;
    // 96 + 160 frames: multiples of 4 give the recursion exactly (up to rounding).
    filter.ProcessBuffer(y.data(), 96);
    filter.ProcessBuffer(y.data() + 96, 160);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
      const double v = c.fB0 * x[n] + c.fB1 * x1 + c.fB2 * x2 - c.fA1 * y1 - c.fA2 * y2;
      // Order matters: the older sample takes the newer one's value before that is overwritten.
      x2 = x1, x1 = x[n], y2 = y1, y1 = v;
      ASSERT_NEAR(v, y[n], 2e-5) << n;
    }
  }
  // A count that is not a multiple of 4 filters zeros up to the next one, in the buffer.
  filter.ComputeCoefs(DSP::FilterType_Peaking, 48000.0f, 700.0f, 9.0f, 0.8f);
  filter.Reset();
  // The buffer has eight places for a count of five, because the call writes up to the next
  // multiple of four. A caller has to provide that room.
  std::vector<float> y(8, 1.0f);
  filter.ProcessBuffer(y.data(), 5);
  DSP::BiquadFilterMonoSIMD ref;
  ref.ComputeCoefs(DSP::FilterType_Peaking, 48000.0f, 700.0f, 9.0f, 0.8f);
  // The same five ones, padded by hand with three zeros. ref is not Reset, so the match also
  // relies on a new filter starting with empty memory.
  std::vector<float> z = {1, 1, 1, 1, 1, 0, 0, 0};
  ref.ProcessBuffer(z.data(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], y[i]);
  // The padding zeros count as real input for the memories too, so a later call continues from
  // frame 8, not from frame 5.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ref.m_memories.m_memories[i], filter.m_memories.m_memories[i]);
}

TEST(ReverbBlocks, AllocationFailuresLeaveNothingBehind) {
  ZuTest::PluginAlloc alloc;
  alloc.m_bFail = true;
  DSP::DelayLine line;
  EXPECT_EQ(ZU_InsufficientMemory, line.Init(&alloc, 10));
  EXPECT_EQ(nullptr, line.pfDelay);
  // The length goes back to 0 along with the null pointer, so the failed line describes itself as
  // empty.
  EXPECT_EQ(0u, line.uDelayLineLength);
  DSP::AllpassFilter ap;
  EXPECT_EQ(ZU_InsufficientMemory, ap.Init(&alloc, 10, 0.5f));
  EXPECT_EQ(nullptr, ap.pfDelay);
  alloc.m_bFail = false;
  // A network whose third line fails keeps the first two for Term.
  struct FailThird : public ZuTest::PluginAlloc {
    int n = 0;
    // The third call returns null without reaching the base class, so m_live counts only the
    // blocks really handed out.
    void* Malloc(size_t s, const char* f, ZuUInt32 l) override { return ++n == 3 ? nullptr : PluginAlloc::Malloc(s, f, l); }
  } failing;
  DSP::FDN4 fdn;
  const ZuUInt32 L[4] = {5, 6, 7, 8};
  EXPECT_EQ(ZU_InsufficientMemory, fdn.Init(&failing, L, 1.0f, 1.0f, 48000));
  // Each line takes one allocation, so two are held when the third fails. Init does not free them
  // itself; that is left to Term.
  EXPECT_EQ(2, failing.m_live);
  fdn.Term(&failing);
  EXPECT_EQ(0, failing.m_live);
  // Term twice, and on a block never initialised.
  fdn.Term(&failing);
  line.Term(&alloc);
}

}  // namespace
