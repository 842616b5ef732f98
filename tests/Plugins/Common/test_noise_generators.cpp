// The synthesizer's noise generators against noise_reference.py, over buffers of many lengths (the
// purple filter runs four samples a step across calls): white and pink bit for bit, red and purple
// within rounding of their double-precision filters. Also the trailing-zero lookup.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuColoredNoise.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

TEST(NoiseGenerators, CountTrailingZerosOfEveryBit) {
  EXPECT_EQ(0u, DSP::CountTrailingZeros(0));
  for (ZuUInt32 b = 0; b < 32; ++b) {
    EXPECT_EQ(b, DSP::CountTrailingZeros(1u << b));
    EXPECT_EQ(b, DSP::CountTrailingZeros(0xFFFFFFFFu << b));
  }
}

TEST(NoiseGenerators, ColoursMatchTheModel) {
  const char* szPath = getenv("FENVO_NOISE_REFERENCE");
  ASSERT_NE(nullptr, szPath);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(szPath, cases));
  ASSERT_EQ(4u, cases.size());
  const struct {
    const char* szName;
    DSP::CZuColoredNoise::ZuNoiseColor eColor;
    double fTol;
  } kColours[] = {{"white", DSP::CZuColoredNoise::NOISECOLOR_WHITE, 0.0},
                  {"pink", DSP::CZuColoredNoise::NOISECOLOR_PINK, 0.0},
                  {"red", DSP::CZuColoredNoise::NOISECOLOR_RED, 2e-5},
                  {"purple", DSP::CZuColoredNoise::NOISECOLOR_PURPLE, 2e-6}};
  for (auto& named : cases) {
    SCOPED_TRACE(named.first);
    ZuTest::ReferenceFields& c = named.second;
    int k = 0;
    while (named.first != kColours[k].szName) ++k;
    DSP::CZuColoredNoise noise;
    noise.Init(kColours[k].eColor, 48000.0f, (ZuUInt32)c["seed"][0]);
    std::vector<float> y;
    for (double n : c["sizes"]) {
      std::vector<float> b((size_t)n + 1, 12345.0f);
      noise.GenerateBuffer(b.data(), (ZuUInt32)n);
      EXPECT_EQ(12345.0f, b[(size_t)n]);  // nothing past the frames asked for
      y.insert(y.end(), b.begin(), b.end() - 1);
    }
    const std::vector<double>& x = c["x"];
    ASSERT_EQ(x.size(), y.size());
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) worst = fmax(worst, fabs(x[i] - y[i]));
    EXPECT_LE(worst, kColours[k].fTol);
  }
}

TEST(NoiseGenerators, AColourOutsideTheFourIsWhiteAndInitRestarts) {
  DSP::CZuColoredNoise a, b;
  a.Init((DSP::CZuColoredNoise::ZuNoiseColor)7, 48000.0f, 99);
  b.Init(DSP::CZuColoredNoise::NOISECOLOR_PURPLE, 48000.0f, 5);
  std::vector<float> x(37), y(37);
  b.GenerateBuffer(y.data(), 3);  // leaves filtered samples waiting
  b.Init(DSP::CZuColoredNoise::NOISECOLOR_WHITE, 48000.0f, 99);
  a.GenerateBuffer(x.data(), 37);
  b.GenerateBuffer(y.data(), 37);
  EXPECT_EQ(DSP::CZuColoredNoise::NOISECOLOR_WHITE, a.Color());
  EXPECT_EQ(x, y);
}

}  // namespace
