// The engine's FFT against numpy.fft, its plans against the stage rules, and its bad sizes.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftButterflies.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftStages.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using namespace ZuFft;

struct Plan {
  Plan(FftInputType in_eType, ZuUInt32 in_uBins) {
    const ZuUInt32 size = GetFftConfigSize(in_eType, in_uBins);
    if (size == 0) return;
    block.assign(size / 8 + 2, 0.0);
    InitFftConfig(Config(), in_eType, in_uBins, ZU::ZuSIMDProcessorSupport_None);
    scratch.assign(GetFftTempSize(Config()) / 4, 0.0f);
  }
  FftConfig& Config() { return *reinterpret_cast<FftConfig*>(block.data()); }
  std::vector<double> block;  // 8-aligned storage for the plan
  std::vector<float> scratch;
};

double Rms(const std::vector<double>& in_v) {
  double s = 0;
  for (double v : in_v) s += v * v;
  return sqrt(s / (double)(in_v.size() ? in_v.size() : 1));
}

TEST(Fft, MatchesNumpyBothDirections) {
  const char* path = getenv("FENVO_FFT_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_GT(cases.size(), 40u);
  for (auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    const bool real = f["real"][0] != 0;
    const ZuUInt32 n = (ZuUInt32)f["n"][0];
    Plan plan(real ? FftInputType_Real : FftInputType_Cpx, n);
    ASSERT_FALSE(plan.block.empty());
    const double tol = 2e-6 * log2((double)n < 2 ? 2.0 : (double)n);
    std::vector<float> in(f["input"].begin(), f["input"].end());
    const std::vector<float> inCopy = in;
    const ZuUInt32 outBins = real ? n / 2 + 1 : n;
    std::vector<float> out(2 * outBins + 2, 0.0f);
    if (real)
      FftReal(in.data(), reinterpret_cast<cpx_bin*>(out.data()), plan.scratch.data(), plan.Config());
    else
      FftCpx(reinterpret_cast<const cpx_bin*>(in.data()), reinterpret_cast<cpx_bin*>(out.data()), plan.scratch.data(),
             plan.Config());
    EXPECT_EQ(inCopy, in);  // the input is never written
    const double rms = Rms(f["forward"]);
    for (ZuUInt32 i = 0; i < 2 * outBins; ++i) ASSERT_NEAR(f["forward"][i], out[i], tol * rms) << i;
    if (real) {
      EXPECT_EQ(0.0f, out[1]);
      EXPECT_EQ(0.0f, out[2 * outBins - 1]);
    }
    std::vector<float> inv(f["inv_input"].begin(), f["inv_input"].end());
    std::vector<float> back(2 * n + 2, 0.0f);
    if (real)
      IfftReal(reinterpret_cast<const cpx_bin*>(inv.data()), back.data(), plan.scratch.data(), plan.Config());
    else
      IfftCpx(reinterpret_cast<const cpx_bin*>(inv.data()), reinterpret_cast<cpx_bin*>(back.data()),
              plan.scratch.data(), plan.Config());
    const double rmsInv = Rms(f["inverse"]);
    for (size_t i = 0; i < f["inverse"].size(); ++i) ASSERT_NEAR(f["inverse"][i], back[i], tol * rmsInv) << i;
  }
}

struct PlanCase {
  FftInputType type;
  ZuUInt32 bins;
  std::vector<FftSimdStage> kinds;
};

TEST(Fft, PlansFollowTheStageRules) {
  const PlanCase cases[] = {
      {FftInputType_Real, 1024, {Fft_Radix8_Stage0, Fft_Radix4_SIMD, Fft_Radix4_SIMD, Fft_Radix4_Fin, Fft_CpxToReal}},
      {FftInputType_Cpx, 48, {Fft_Radix4_SIMD, Fft_Radix3_SIMD, Fft_Radix4_Fin}},
      {FftInputType_Cpx, 112, {Fft_Radix4_SIMD, Fft_Radix4_Scalar, Fft_Generic}},
      {FftInputType_Cpx, 14, {Fft_Generic}},
      {FftInputType_Cpx, 2, {Fft_Generic}},
      {FftInputType_Cpx, 8, {Fft_Radix8_Stage0_Scalar}},
      {FftInputType_Cpx, 4, {Fft_Radix4_Scalar}},
      {FftInputType_Cpx, 1024, {Fft_Radix4_SIMD, Fft_Radix4_SIMD, Fft_Radix4_SIMD, Fft_Radix4_SIMD, Fft_Radix4_Fin}},
      {FftInputType_Cpx, 240, {Fft_Radix4_SIMD, Fft_Radix3_SIMD, Fft_Radix5_SIMD, Fft_Radix4_Fin}},
      {FftInputType_Cpx, 60, {Fft_Radix3_SIMD, Fft_Radix5_SIMD, Fft_Radix4_Scalar}},
      {FftInputType_Cpx, 45, {Fft_Radix3_Scalar, Fft_Radix3_Scalar, Fft_Radix5_Scalar}},
      {FftInputType_Real, 2, {Fft_CpxToReal}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bins << (c.type == FftInputType_Real ? " real" : " complex"));
    Plan plan(c.type, c.bins);
    ASSERT_FALSE(plan.block.empty());
    const FftConfig& cfg = plan.Config();
    ASSERT_EQ(c.kinds.size(), cfg.numStages);
    const ZuUInt32 N = c.type == FftInputType_Real ? c.bins / 2 : c.bins;
    ZuUInt32 L = N;
    for (ZuUInt32 s = 0; s < cfg.numStages; ++s) {
      EXPECT_EQ(StageFunction(c.kinds[s], FftProcessMode_Forward), cfg.pfForwardStages[s]) << s;
      EXPECT_EQ(StageFunction(c.kinds[s], FftProcessMode_Inverse), cfg.pfInverseStages[s]) << s;
      L /= StageRadix(c.kinds[s]);
      EXPECT_EQ(L, cfg.pBinBlockSizes[s]);
      EXPECT_EQ(N / StageRadix(c.kinds[s]) / L, cfg.pNumBlocks[s]);
      // Tables start on 16 bytes from the pointer array.
      EXPECT_EQ(0u, (size_t)((const char*)cfg.ppTwiddleTable[s] - (const char*)cfg.ppTwiddleTable) % 16);
      // A radix stage's block 0 is W^0 = 1 exactly, which the stages rely on to skip its products.
      const ZuUInt32 r = StageRadix(c.kinds[s]);
      if (r > 1 && r != 8 && c.kinds[s] != Fft_Radix4_Fin)
        for (ZuUInt32 q = 0; q + 1 < r; ++q) {
          EXPECT_EQ(1.0f, cfg.ppTwiddleTable[s][q].r) << s;
          EXPECT_EQ(0.0f, cfg.ppTwiddleTable[s][q].i) << s;
        }
    }
    EXPECT_EQ(0u, (size_t)((const char*)cfg.pfForwardStages - (const char*)&cfg) % 8);
  }
}

ZuUInt32 Bits(float in_f) {
  ZuUInt32 u;
  memcpy(&u, &in_f, 4);
  return u;
}

// Each split copy against the table it comes from, every entry bit for bit (the sign of W^0's zero
// imaginary part included), inside the plan's block: the final stage's, from its pairs, and the one of
// the stage run in one pass with it, from its blocks, exactly where that pass runs.
void ExpectSplitCopy(const cpx_bin* in_pTable, ZuUInt32 Q, ZuUInt32 M, bool in_bPairLayout) {
  const cpx_bin* split = in_pTable + SplitTwiddleOffset(Q, M);
  for (ZuUInt32 p = 0; p < M / 2; ++p)
    for (ZuUInt32 q = 0; q < Q; ++q) {
      const cpx_bin w0 = in_bPairLayout ? in_pTable[p * 2 * Q + 2 * q] : in_pTable[2 * p * Q + q];
      const cpx_bin w1 = in_bPairLayout ? in_pTable[p * 2 * Q + 2 * q + 1] : in_pTable[(2 * p + 1) * Q + q];
      const float* e = &split[p * 4 * Q + q * 4].r;
      const float want[8] = {w0.r, w0.r, w1.r, w1.r, -w0.i, w0.i, -w1.i, w1.i};
      for (int l = 0; l < 8; ++l) ASSERT_EQ(Bits(want[l]), Bits(e[l])) << "pair " << p << " q " << q << " lane " << l;
    }
}

TEST(Fft, SplitTwiddlesCopyTheirTables) {
  const struct {
    FftInputType type;
    ZuUInt32 bins;
    bool passToFinal;
  } cases[] = {{FftInputType_Cpx, 16, false},  {FftInputType_Cpx, 32, false},   {FftInputType_Cpx, 48, true},
               {FftInputType_Cpx, 240, true},  {FftInputType_Cpx, 256, true},   {FftInputType_Cpx, 4096, true},
               {FftInputType_Real, 32, false}, {FftInputType_Real, 256, true},  {FftInputType_Real, 1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bins << (c.type == FftInputType_Real ? " real" : " complex"));
    Plan plan(c.type, c.bins);
    ASSERT_FALSE(plan.block.empty());
    const FftConfig& cfg = plan.Config();
    const char* pEnd = (const char*)&cfg + GetFftConfigSize(c.type, c.bins);
    const ZuUInt32 N = c.type == FftInputType_Real ? c.bins / 2 : c.bins;
    ZuUInt32 s = 0;
    while (s < cfg.numStages && cfg.pfForwardStages[s] != StageFunction(Fft_Radix4_Fin, FftProcessMode_Forward)) ++s;
    ASSERT_LT(s, cfg.numStages);
    const ZuUInt32 M = cfg.pNumBlocks[s];
    ASSERT_EQ(N / 4, M);
    const cpx_bin* t = cfg.ppTwiddleTable[s];
    EXPECT_LE((const char*)(t + SplitTwiddleEntries(3, M)), pEnd);
    EXPECT_EQ(0u, (size_t)((const char*)(t + SplitTwiddleOffset(3, M)) - (const char*)cfg.ppTwiddleTable) % 16);
    ExpectSplitCopy(t, 3, M, true);
    // The stage before runs in one pass with the final one where its block count is even.
    ASSERT_GE(s, 1u);
    FftSimdStage kinds[kMaxStages];
    DetermineFftStages(kinds, c.type, c.bins);
    const ZuUInt32 Mp = cfg.pNumBlocks[s - 1];
    EXPECT_EQ(c.passToFinal, PassesToFinal(kinds, cfg.numStages, s - 1, Mp));
    EXPECT_EQ(c.passToFinal, Mp % 2 == 0 && nullptr != PassToFinal<FftProcessMode_Forward>(cfg.pfForwardStages[s - 1],
                                                                                          cfg.pfForwardStages[s]));
    if (c.passToFinal) {
      const ZuUInt32 Q = StageRadix(kinds[s - 1]) - 1;
      const cpx_bin* tp = cfg.ppTwiddleTable[s - 1];
      EXPECT_LE((const char*)(tp + SplitTwiddleEntries(Q, Mp)), (const char*)t);
      EXPECT_EQ(0u, (size_t)((const char*)(tp + SplitTwiddleOffset(Q, Mp)) - (const char*)cfg.ppTwiddleTable) % 16);
      ExpectSplitCopy(tp, Q, Mp, false);
    }
  }
}

TEST(Fft, SizesWithoutAPlan) {
  const struct {
    FftInputType type;
    ZuUInt32 bins;
  } none[] = {{FftInputType_Cpx, 1}, {FftInputType_Cpx, 0}, {FftInputType_Real, 0},    {FftInputType_Real, 7},
              {FftInputType_Real, 1001}, {FftInputType_Cpx, 1031}, {FftInputType_Real, 2 * 1031}, {FftInputType_Cpx, 3 * 2053}};
  for (const auto& c : none) {
    EXPECT_EQ(0u, GetFftConfigSize(c.type, c.bins)) << c.bins;
    std::vector<unsigned char> block(256, 0xAB);
    InitFftConfig(*reinterpret_cast<FftConfig*>(block.data()), c.type, c.bins, ZU::ZuSIMDProcessorSupport_None);
    for (unsigned char b : block) ASSERT_EQ(0xAB, b);  // left untouched
  }
  // The largest direct factor still plans.
  EXPECT_NE(0u, GetFftConfigSize(FftInputType_Cpx, 1021));
}

std::vector<cpx_bin> Noise(size_t in_n, unsigned in_seed) {
  std::vector<cpx_bin> v(in_n);
  srand(in_seed);
  for (cpx_bin& c : v) c = {(float)(rand() % 2001) / 1000.0f - 1.0f, (float)(rand() % 2001) / 1000.0f - 1.0f};
  return v;
}

void ExpectSameBins(const std::vector<cpx_bin>& in_ref, const std::vector<cpx_bin>& in_v) {
  ASSERT_EQ(in_ref.size(), in_v.size());
  for (size_t k = 0; k < in_ref.size(); ++k) {
    ASSERT_NEAR(in_ref[k].r, in_v[k].r, 1e-5f) << k;
    ASSERT_NEAR(in_ref[k].i, in_v[k].i, 1e-5f) << k;
  }
}

template <FftProcessMode Mode>
void ScalarFormula(ZuUInt32 r, ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  if (r == 3) Detail::RadixStage<3, Mode>(N, L, M, x, tw, y);
  if (r == 4) Detail::RadixStage<4, Mode>(N, L, M, x, tw, y);
  if (r == 5) Detail::RadixStage<5, Mode>(N, L, M, x, tw, y);
  if (r == 8) Detail::RadixStage<8, Mode>(N, L, M, x, nullptr, y);
}

// Every radix kind, 4-lane and scalar, against the scalar formula point by point, both directions, on
// block shapes that take each vector path: widths that pair up, odd widths paired across blocks (with an
// odd block count leaving one block over), one block of odd width, and L = 1, where the inverse scales.
// The output is filled with a marker first, so a stage that leaves an output point unwritten shows.
TEST(Fft, RadixStagesEqualTheScalarFormula) {
  const struct {
    FftSimdStage kind;
    ZuUInt32 r, L, M;
  } cases[] = {{Fft_Radix8_Stage0, 8, 4, 1},       {Fft_Radix8_Stage0, 8, 64, 1},     {Fft_Radix8_Stage0_Scalar, 8, 15, 1},
               {Fft_Radix8_Stage0_Scalar, 8, 125, 1}, {Fft_Radix8_Stage0_Scalar, 8, 1, 1}, {Fft_Radix3_SIMD, 3, 4, 3},
               {Fft_Radix3_SIMD, 3, 20, 4},        {Fft_Radix3_SIMD, 3, 5, 2},        {Fft_Radix3_Scalar, 3, 5, 8},
               {Fft_Radix3_Scalar, 3, 1, 9},       {Fft_Radix3_Scalar, 3, 3, 1},      {Fft_Radix3_Scalar, 3, 2, 3},
               {Fft_Radix4_SIMD, 4, 8, 4},         {Fft_Radix4_SIMD, 4, 16, 8},       {Fft_Radix4_Scalar, 4, 1, 6},
               {Fft_Radix4_Scalar, 4, 3, 5},       {Fft_Radix4_Scalar, 4, 1, 1},      {Fft_Radix5_SIMD, 5, 4, 5},
               {Fft_Radix5_SIMD, 5, 12, 4},        {Fft_Radix5_SIMD, 5, 3, 2},        {Fft_Radix5_Scalar, 5, 25, 8},
               {Fft_Radix5_Scalar, 5, 5, 40},      {Fft_Radix5_Scalar, 5, 1, 200},    {Fft_Radix5_Scalar, 5, 1, 7},
               {Fft_Radix5_Scalar, 5, 7, 3},       {Fft_Radix4_Fin, 4, 1, 4},         {Fft_Radix4_Fin, 4, 1, 128},
               {Fft_Radix4_Fin, 4, 1, 3}};
  for (const auto& c : cases)
    for (FftProcessMode mode : {FftProcessMode_Forward, FftProcessMode_Inverse}) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " L " << c.L << " M " << c.M << " mode " << mode);
      const ZuUInt32 N = c.r * c.L * c.M;
      const std::vector<cpx_bin> x = Noise(N, c.r * 1000 + c.L * 10 + c.M);
      // The final stage's table pairs blocks (j, j+1): W^j, W^(j+1), W^2j, W^(2j+2), W^3j, W^(3j+3); the
      // formula reads the same twiddles per block as W^j, W^2j, W^3j.
      std::vector<cpx_bin> tw(c.M * (c.r - 1) + 6), twBlocks(tw.size());
      for (ZuUInt32 k = 0; k < tw.size(); ++k) tw[k] = {cosf(0.1f * (float)k), -sinf(0.1f * (float)k)};
      // Block 0's twiddles are W^0 in every plan (the stages skip those products); the final stage's
      // block 0 reads its pair like any other.
      if (c.kind != Fft_Radix4_Fin)
        for (ZuUInt32 q = 0; q + 1 < c.r; ++q) tw[q] = {1.0f, -0.0f};
      twBlocks = tw;
      if (c.kind == Fft_Radix4_Fin)
        for (ZuUInt32 j = 0; j < c.M; ++j)
          for (ZuUInt32 q = 0; q < 3; ++q) twBlocks[j * 3 + q] = tw[(j / 2) * 6 + 2 * q + (j & 1)];
      // A block table ends where the stage's last block needs it (ASan shows a read past it); the paired
      // table of the final stage has room for an even number of blocks and, for an even count, ends
      // with its split copy.
      std::vector<cpx_bin> twStage(tw.begin(), c.kind == Fft_Radix4_Fin ? tw.end() : tw.begin() + c.M * (c.r - 1));
      if (c.kind == Fft_Radix4_Fin && c.M % 2 == 0) {
        twStage.resize(SplitTwiddleEntries(3, c.M));
        SplitTwiddles(3, c.M, true, twStage.data());
      }
      std::vector<cpx_bin> a(N, cpx_bin{1e9f, 1e9f}), b(N, cpx_bin{-1e9f, -1e9f});
      StageFunction(c.kind, mode)(N, c.L, c.M, x.data(), c.r == 8 ? nullptr : twStage.data(), a.data());
      (mode == FftProcessMode_Forward ? &ScalarFormula<FftProcessMode_Forward> : &ScalarFormula<FftProcessMode_Inverse>)(
          c.r, N, c.L, c.M, x.data(), twBlocks.data(), b.data());
      ExpectSameBins(b, a);
    }
}

// A stage of width 4 and the final radix-4 stage as one pass give the values of the two stages run apart
// (the same operations in the same order), for each radix that can precede the final stage, both
// directions, block counts from 2 up. Both tables, with their split copies, are cut to their exact
// length (ASan sees a read past them); the pass leaves no output point unwritten.
TEST(Fft, PassToFinalEqualsTheTwoStages) {
  const struct {
    FftSimdStage kind;
    ZuUInt32 r, M;
  } cases[] = {{Fft_Radix3_SIMD, 3, 2},  {Fft_Radix3_Scalar, 3, 4}, {Fft_Radix4_SIMD, 4, 2},
               {Fft_Radix4_SIMD, 4, 16}, {Fft_Radix5_SIMD, 5, 12},  {Fft_Radix5_Scalar, 5, 6}};
  for (const auto& c : cases)
    for (FftProcessMode mode : {FftProcessMode_Forward, FftProcessMode_Inverse}) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " M " << c.M << " mode " << mode);
      const ZuUInt32 N = c.r * 4 * c.M;
      const std::vector<cpx_bin> x = Noise(N, N + c.r);
      std::vector<cpx_bin> twFinal = Noise(3 * (N / 4), N + 2);
      twFinal.resize(SplitTwiddleEntries(3, N / 4));
      SplitTwiddles(3, N / 4, true, twFinal.data());
      // Block 0's twiddles are W^0, as in every plan: the stage apart skips those products, the pass
      // multiplies block 0 beside block 1, and the two agree but for the sign of a zero.
      std::vector<cpx_bin> tw = Noise(c.M * (c.r - 1), N + 1);
      for (ZuUInt32 q = 0; q + 1 < c.r; ++q) tw[q] = {1.0f, -0.0f};
      tw.resize(SplitTwiddleEntries(c.r - 1, c.M));
      SplitTwiddles(c.r - 1, c.M, false, tw.data());
      const pfunc_fft_stage pfStage = StageFunction(c.kind, mode), pfFinal = StageFunction(Fft_Radix4_Fin, mode);
      const pfunc_fft_pass_to_final pfPass =
          mode == FftProcessMode_Forward ? PassToFinal<FftProcessMode_Forward>(pfStage, pfFinal)
                                         : PassToFinal<FftProcessMode_Inverse>(pfStage, pfFinal);
      ASSERT_NE(nullptr, pfPass);
      std::vector<cpx_bin> mid(N), apart(N), fused(N, cpx_bin{1e9f, 1e9f});
      pfStage(N, 4, c.M, x.data(), tw.data(), mid.data());
      pfFinal(N, 1, N / 4, mid.data(), twFinal.data(), apart.data());
      pfPass(N, c.M, x.data(), tw.data(), twFinal.data(), fused.data());
      for (ZuUInt32 k = 0; k < N; ++k) {
        ASSERT_EQ(apart[k].r, fused[k].r) << k;
        ASSERT_EQ(apart[k].i, fused[k].i) << k;
      }
    }
  // No pass for the radix-8 first stage, nor for a last stage other than the final radix-4 one.
  EXPECT_EQ(nullptr, PassToFinal<FftProcessMode_Forward>(StageFunction(Fft_Radix8_Stage0, FftProcessMode_Forward),
                                                         StageFunction(Fft_Radix4_Fin, FftProcessMode_Forward)));
  EXPECT_EQ(nullptr, PassToFinal<FftProcessMode_Forward>(StageFunction(Fft_Radix4_SIMD, FftProcessMode_Forward),
                                                         StageFunction(Fft_Radix4_SIMD, FftProcessMode_Forward)));
}

// The first stage (one block) and the stage after it as one pass give the values of the two stages run
// apart, for each pair the stage order gives, both directions, widths from 2 up. The second stage's table
// is cut to its exact length (ASan sees a read past it), block 0 W^0 as in every plan; the output starts
// as a marker, so a point the pass leaves unwritten shows.
TEST(Fft, FirstTwoStagesEqualTheStagesApart) {
  const struct {
    FftSimdStage first, second;
    ZuUInt32 r0, r1, L1;
  } cases[] = {{Fft_Radix4_SIMD, Fft_Radix4_SIMD, 4, 4, 2},   {Fft_Radix4_SIMD, Fft_Radix4_SIMD, 4, 4, 16},
               {Fft_Radix4_SIMD, Fft_Radix3_SIMD, 4, 3, 20},  {Fft_Radix4_SIMD, Fft_Radix5_Scalar, 4, 5, 4},
               {Fft_Radix3_Scalar, Fft_Radix3_Scalar, 3, 3, 4}, {Fft_Radix3_SIMD, Fft_Radix5_SIMD, 3, 5, 2},
               {Fft_Radix3_SIMD, Fft_Radix5_SIMD, 3, 5, 6}};
  for (const auto& c : cases)
    for (FftProcessMode mode : {FftProcessMode_Forward, FftProcessMode_Inverse}) {
      SCOPED_TRACE(testing::Message() << "radix " << c.r0 << " then " << c.r1 << " L " << c.L1 << " mode " << mode);
      const ZuUInt32 N = c.r0 * c.r1 * c.L1;
      const std::vector<cpx_bin> x = Noise(N, N + c.r0);
      std::vector<cpx_bin> tw = Noise(c.r0 * (c.r1 - 1), N + 3);
      for (ZuUInt32 q = 0; q + 1 < c.r1; ++q) tw[q] = {1.0f, -0.0f};
      const pfunc_fft_stage pfFirst = StageFunction(c.first, mode), pfSecond = StageFunction(c.second, mode);
      const pfunc_fft_first_pass pfPass = mode == FftProcessMode_Forward
                                              ? FirstTwoStages<FftProcessMode_Forward>(pfFirst, pfSecond)
                                              : FirstTwoStages<FftProcessMode_Inverse>(pfFirst, pfSecond);
      ASSERT_NE(nullptr, pfPass);
      std::vector<cpx_bin> mid(N), apart(N), fused(N, cpx_bin{1e9f, 1e9f});
      pfFirst(N, c.r1 * c.L1, 1, x.data(), nullptr, mid.data());
      pfSecond(N, c.L1, c.r0, mid.data(), tw.data(), apart.data());
      pfPass(N, x.data(), tw.data(), fused.data());
      for (ZuUInt32 k = 0; k < N; ++k) {
        ASSERT_EQ(Bits(apart[k].r), Bits(fused[k].r)) << k;
        ASSERT_EQ(Bits(apart[k].i), Bits(fused[k].i)) << k;
      }
    }
  // None where the first stage is the radix-8 one, for two radix-5 stages, nor before a last stage.
  const auto pass = [](FftSimdStage in_first, FftSimdStage in_second) {
    return FirstTwoStages<FftProcessMode_Forward>(StageFunction(in_first, FftProcessMode_Forward),
                                                  StageFunction(in_second, FftProcessMode_Forward));
  };
  EXPECT_EQ(nullptr, pass(Fft_Radix8_Stage0, Fft_Radix4_SIMD));
  EXPECT_EQ(nullptr, pass(Fft_Radix5_SIMD, Fft_Radix5_SIMD));
  EXPECT_EQ(nullptr, pass(Fft_Radix4_SIMD, Fft_Radix4_Fin));
  EXPECT_EQ(nullptr, pass(Fft_Radix3_SIMD, Fft_Generic));
}

// The real-spectrum stage's 4-lane form against the scalar one for every remainder of the vector loop.
TEST(Fft, FourLaneRealSpectrumEqualsScalar) {
  for (ZuUInt32 N : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 15u, 16u, 17u, 512u})
    for (FftProcessMode mode : {FftProcessMode_Forward, FftProcessMode_Inverse}) {
      SCOPED_TRACE(testing::Message() << "N " << N << " mode " << mode);
      const std::vector<cpx_bin> in = Noise(N + 1, N), T = Noise(2 * N, N + 7);
      const ZuUInt32 outBins = mode == FftProcessMode_Forward ? N + 1 : N;
      std::vector<cpx_bin> a(outBins, cpx_bin{1e9f, 1e9f}), b(outBins, cpx_bin{-1e9f, -1e9f});
      // The forward input holds N points only: a read of point N would be out of bounds (ASan).
      const std::vector<cpx_bin> fwdIn(in.begin(), in.begin() + (mode == FftProcessMode_Forward ? N : N + 1));
      StageFunction(Fft_CpxToReal, mode)(N, 1, N, fwdIn.data(), T.data(), a.data());
      (mode == FftProcessMode_Forward ? &CpxToReal_Scalar<FftProcessMode_Forward>
                                      : &CpxToReal_Scalar<FftProcessMode_Inverse>)(N, 1, N, fwdIn.data(), T.data(),
                                                                                    b.data());
      ExpectSameBins(b, a);
      if (mode == FftProcessMode_Forward) {
        EXPECT_EQ(0.0f, a[0].i);
        EXPECT_EQ(0.0f, a[N].i);
      }
    }
}

}  // namespace

namespace {

TEST(FftSimdLayer, PairSwapAndSignMaskEqualScalarForms) {
  const float v[4] = {1.5f, -2.0f, 0.0f, -0.0f};
  const ZuInt32 s = (ZuInt32)0x80000000u;
  const ZuInt32 masks[3][4] = {{s, 0, s, 0}, {0, s, 0, s}, {s, s, s, s}};
  namespace NS = ZuSimd;
  namespace SS = ZuSimd::Scalar;
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(SS::Lane(SS::SwapPairs(SS::Load(v)), l), NS::Lane(NS::SwapPairs(NS::Load(v)), l));
    EXPECT_EQ(v[l ^ 1], SS::Lane(SS::SwapPairs(SS::Load(v)), l));
    EXPECT_EQ(v[l ^ 1], NS::Lane(NS::SwapPairsApart(NS::Load(v)), l));
    EXPECT_EQ(v[l ^ 1], SS::Lane(SS::SwapPairsApart(SS::Load(v)), l));
  }
  // The half swaps, half combines and pair-lane duplicates, native against scalar and the lane rule.
  const float w[4] = {7.0f, 8.0f, 9.0f, 10.0f};
  const float expect[5][4] = {{v[2], v[3], v[0], v[1]}, {v[0], v[1], w[0], w[1]}, {v[2], v[3], w[2], w[3]},
                              {v[0], v[0], v[2], v[2]}, {v[1], v[1], v[3], v[3]}};
  for (int l = 0; l < 4; ++l) {
    const float natives[5] = {NS::Lane(NS::SwapHalves(NS::Load(v)), l), NS::Lane(NS::LowHalves(NS::Load(v), NS::Load(w)), l),
                              NS::Lane(NS::HighHalves(NS::Load(v), NS::Load(w)), l), NS::Lane(NS::DupEven(NS::Load(v)), l),
                              NS::Lane(NS::DupOdd(NS::Load(v)), l)};
    const float scalars[5] = {SS::Lane(SS::SwapHalves(SS::Load(v)), l), SS::Lane(SS::LowHalves(SS::Load(v), SS::Load(w)), l),
                              SS::Lane(SS::HighHalves(SS::Load(v), SS::Load(w)), l), SS::Lane(SS::DupEven(SS::Load(v)), l),
                              SS::Lane(SS::DupOdd(SS::Load(v)), l)};
    for (int op = 0; op < 5; ++op) {
      EXPECT_EQ(expect[op][l], natives[op]) << op << " lane " << l;
      EXPECT_EQ(expect[op][l], scalars[op]) << op << " lane " << l;
    }
  }
  // Two floats from each of two places, the places apart and out of order.
  const float pairs[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  for (int l = 0; l < 4; ++l) {
    const float want = l < 2 ? pairs[4 + l] : pairs[l - 2];
    EXPECT_EQ(want, NS::Lane(NS::LoadHalves(pairs + 4, pairs), l)) << l;
    EXPECT_EQ(want, SS::Lane(SS::LoadHalves(pairs + 4, pairs), l)) << l;
  }
  for (const auto& m : masks)
    for (int l = 0; l < 4; ++l) {
      const float a = SS::Lane(SS::XorSign(SS::Load(v), SS::SetI4(m[0], m[1], m[2], m[3])), l);
      const float b = NS::Lane(NS::XorSign(NS::Load(v), NS::SetI4(m[0], m[1], m[2], m[3])), l);
      EXPECT_EQ(signbit(a), signbit(b));
      EXPECT_EQ(fabsf(a), fabsf(b));
      EXPECT_EQ(m[l] != 0, signbit(a) != signbit(v[l]));
    }
}

}  // namespace
