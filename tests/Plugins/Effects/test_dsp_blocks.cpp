// Windows, the light delay and the ramped mixes of the effects' toolkit.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/Plugins/Common/TimeWindow.h"
#include "SoundEngine/Plugins/Effects/Common/DelayLineLight.h"
#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "SoundEngine/Plugins/Effects/Common/Mix3Interp.h"
#include "support/ZuTestPluginHost.h"

namespace {

using DSP::CZuTimeWindow;

TEST(TimeWindow, ShapesSumsAndApplication) {
  ZuTest::CountingPluginAlloc alloc;
  CZuTimeWindow w;
  ASSERT_EQ(ZU_Success, w.Init(&alloc, 8, CZuTimeWindow::WINDOWTYPE_HANN, false, false));
  // Eight points need only four stored values, since the window is symmetric; the second half is
  // read back mirrored.
  const float kHann[4] = {0.0f, 0.1882551f, 0.6112605f, 0.9504844f};
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(kHann[k], w.Data()[k], 1e-6f);
    // Each stored value stands for two samples, hence the factor 2; the sum is of squared window
    // values, not of the values themselves.
    sum += 2.0 * kHann[k] * kHann[k];
  }
  EXPECT_NEAR(sum, w.CummulativeSum(), 1e-5);
  std::vector<float> ones(8, 1.0f);
  w.Apply(ones.data(), 8, 2.0f);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(2.0f * kHann[k < 4 ? k : 7 - k], ones[k], 1e-6f);

  // With the last flag set the table begins at the peak, 1, where the Hann table above begins at
  // 0.
  ASSERT_EQ(ZU_Success, w.Init(&alloc, 16, CZuTimeWindow::WINDOWTYPE_HANN, false, true));
  EXPECT_FLOAT_EQ(1.0f, w.Data()[0]);
  ASSERT_EQ(ZU_Success, w.Init(&alloc, 16, CZuTimeWindow::WINDOWTYPE_HAMMING, true, false));
  // The first flag stores square roots: a Hamming window starts at 0.54 - 0.46 = 0.08.
  EXPECT_NEAR(sqrtf(0.08f), w.Data()[0], 1e-6f);
  // These types give all ones whatever the flags, so the sum of squares equals the length, 12.
  for (bool a : {false, true})
    for (bool b : {false, true})
      for (ZuUInt32 type : {0u, 4u, 99u}) {
        ASSERT_EQ(ZU_Success, w.Init(&alloc, 12, (CZuTimeWindow::WindowType)type, a, b));
        EXPECT_EQ(12.0f, w.CummulativeSum());
        EXPECT_EQ(1.0f, w.Data()[5]);
      }
  w.Term(&alloc);
  // Makes the very next allocation fail; Term must still leave nothing live after that.
  alloc.m_uFailAt = alloc.m_uCalls + 1;
  EXPECT_EQ(ZU_InsufficientMemory, w.Init(&alloc, 8, CZuTimeWindow::WINDOWTYPE_BLACKMAN, false, false));
  w.Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

TEST(DelayLight, DelaysByWholeGroupsOrPassesThrough) {
  ZuTest::CountingPluginAlloc alloc;
  DSP::CDelayLight d;
  ASSERT_EQ(ZU_Success, d.Init(&alloc, 10));
  // Lengths round down to whole groups of four: 10 gives 8, and 3 below gives 0.
  EXPECT_EQ(8u, d.Length());
  std::vector<float> x(24), y(24);
  for (int i = 0; i < 24; ++i) x[i] = (float)(i + 1);
  // Twelve frames exceed the 8-frame line, so it wraps inside a call and must carry its state into
  // the next.
  d.ProcessBuffer(x.data(), y.data(), 12);
  d.ProcessBuffer(x.data() + 12, y.data() + 12, 12);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(i < 8 ? 0.0f : (float)(i - 7), y[i]) << i;
  ASSERT_EQ(ZU_Success, d.Init(&alloc, 3));
  EXPECT_EQ(0u, d.Length());
  // Checked before Term: the second Init itself has to release the earlier line.
  EXPECT_EQ(0, alloc.m_iLive);
  std::vector<float> io = x;
  d.ProcessBuffer(io.data(), 8);
  EXPECT_EQ(x, io);
  d.Term(&alloc);
}

TEST(MixInterp, RampsAndConstantGains) {
  const std::vector<float> a(7, 1.0f), b(7, 10.0f), c(7, 100.0f);
  std::vector<float> out(7);
  DSP::Mix2Interp(a.data(), b.data(), out.data(), 0.0f, 1.0f, 0.0f, 0.0f, 4);
  // The step is 1/4 per frame from the start gain, so the end gain 1 is not reached within the
  // buffer.
  const float kRamp[4] = {0.0f, 0.25f, 0.5f, 0.75f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(kRamp[i], out[i]);
  // Odd counts continue the same ramp frame by frame.
  DSP::Mix3Interp(a.data(), b.data(), c.data(), out.data(), 1.0f, 0.0f, 0.0f, 0.7f, 0.5f, 0.5f, 7);
  for (int i = 0; i < 7; ++i) {
    // At frame 6, g1 is 1/7 and g2 is 0.6, giving about 0.143 + 6 + 50 = 56.143.
    const float g1 = 1.0f + (float)i * (-1.0f / 7.0f), g2 = (float)i * (0.7f / 7.0f);
    EXPECT_NEAR(g1 + 10.0f * g2 + 50.0f, out[i], 1e-4f) << i;
  }
  std::vector<float> io = a;
  DSP::Mix2Interp(io.data(), b.data(), 0.5f, 0.1f, 7);
  // 0.5 * 1 + 0.1 * 10; swapped gains would give 5.1.
  for (float v : io) EXPECT_FLOAT_EQ(1.5f, v);
  DSP::Mix2(a.data(), b.data(), out.data(), 2.0f, 0.5f, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(7.0f, out[i]);
}

}  // namespace
