// The positioning's fast arcsine, arccosine and arctangent against numpy over dense grids. The
// vectors come from fast_trig_reference.py through FENVO_FAST_TRIG_REFERENCE.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"

TEST(FastTrigReference, WithinTheirErrorBounds) {
  const char* path = getenv("FENVO_FAST_TRIG_REFERENCE");
  ASSERT_NE(nullptr, path) << "run through CTest, which makes the reference first";
  FILE* f = fopen(path, "rb");
  ASSERT_NE(nullptr, f);
  ZuUInt32 n = 0;
  ASSERT_EQ(1u, fread(&n, sizeof(n), 1, f));
  std::vector<double> recs(static_cast<size_t>(n) * 4);
  ASSERT_EQ(recs.size(), fread(recs.data(), sizeof(double), recs.size(), f));
  fclose(f);
  ASSERT_GT(n, 100000u);

  const double bound[3] = {0.034, 0.034, 0.005};
  double worst[3] = {0, 0, 0};
  ZuUInt32 count[3] = {0, 0, 0};
  for (ZuUInt32 i = 0; i < n; ++i) {
    const double* r = &recs[static_cast<size_t>(i) * 4];
    const int kind = static_cast<int>(r[0]);
    const ZuReal32 x = static_cast<ZuReal32>(r[1]), z = static_cast<ZuReal32>(r[2]);
    const ZuReal32 v = kind == 0 ? ZuMath::FastAsin(x) : kind == 1 ? ZuMath::FastAcos(x) : ZuMath::FastAtanXOverZ(x, z);
    const double err = fabs(v - r[3]);
    if (err > worst[kind]) worst[kind] = err;
    ++count[kind];
    ASSERT_LE(err, bound[kind]) << "kind " << kind << " x " << r[1] << " z " << r[2];
  }
  for (int k = 0; k < 3; ++k) EXPECT_GT(count[k], 0u);
  RecordProperty("worst_asin", testing::PrintToString(worst[0]));
  RecordProperty("worst_acos", testing::PrintToString(worst[1]));
  RecordProperty("worst_atan", testing::PrintToString(worst[2]));
}

// The decided values at the ends, and inputs outside [-1, 1] or NaN reaching the functions clamped.
TEST(FastTrig, DecidedValuesAndClamping) {
  EXPECT_EQ(0.0f, ZuMath::FastAsin(0.0f));
  EXPECT_NEAR(0.0328511f, ZuMath::FastAcos(1.0f), 1e-5f);
  EXPECT_EQ(ZuMath::FastAsin(1.0f), ZuMath::FastAsin(7.0f));
  EXPECT_EQ(ZuMath::FastAsin(-1.0f), ZuMath::FastAsin(-INFINITY));
  EXPECT_EQ(ZuMath::FastAcos(-1.0f), ZuMath::FastAcos(-3.0f));
  EXPECT_EQ(0.0f, ZuMath::FastAsin(nanf("")));
  EXPECT_EQ(ZuMath::FastAcos(0.0f), ZuMath::FastAcos(nanf("")));
  EXPECT_NEAR(1.5707963f, ZuMath::FastAtanXOverZ(1.0f, 0.0f), 1e-6f);
  EXPECT_NEAR(-1.5707963f, ZuMath::FastAtanXOverZ(-1.0f, 0.0f), 1e-6f);
}

// The four-lane arccosine is the scalar one lane for lane, bit for bit, over a grid and the values
// the clamping decides (ends, beyond them, infinities, NaN, signed zeros).
TEST(FastTrig, FourLaneArccosineIsTheScalarOne) {
  std::vector<ZuReal32> x = {0.0f, -0.0f, 1.0f, -1.0f, 1.0000001f, -1.0000001f, 3.0f, -3.0f, INFINITY, -INFINITY,
                             nanf(""), 1e-30f, -1e-30f, 0.5f};
  for (int i = -4000; i <= 4000; ++i) x.push_back(i / 4000.0f);
  while (x.size() % 4) x.push_back(0.25f);
  for (size_t i = 0; i < x.size(); i += 4) {
    ZuReal32 out[4];
    ZuSimd::Store(out, ZuMath::FastAcos_V4F32(ZuSimd::Load(&x[i])));
    for (int l = 0; l < 4; ++l) {
      const ZuReal32 want = ZuMath::FastAcos(x[i + l]);
      ASSERT_EQ(0, memcmp(&want, &out[l], sizeof(want))) << x[i + l] << ": " << want << " vs " << out[l];
    }
  }
}
