// The phase vocoders' rings against simple models: a queue for the plain ring, a direct sum of the
// windows for the overlap-add ring, linear interpolation of the whole input for the resampling ring.
#include <gtest/gtest.h>
#include <math.h>

#include <deque>
#include <vector>

#include "SoundEngine/Plugins/Common/CircularBuffer.h"
#include "SoundEngine/Plugins/Common/OLACircularBuffer.h"
#include "SoundEngine/Plugins/Common/ResamplingCircularBuffer.h"
#include "support/ZuTestPluginHost.h"

namespace {

using DSP::CZuCircularBuffer;
using DSP::CZuOLACircularBuffer;
using DSP::CZuResamplingCircularBuffer;

std::vector<float> Ramp(ZuUInt32 in_n, float in_start) {
  std::vector<float> v(in_n);
  for (ZuUInt32 k = 0; k < in_n; ++k) v[k] = in_start + (float)k;
  return v;
}

// Pushes, pops, block reads and advances of many lengths on a ring of 7 against a queue: every call's
// count, every copied frame, the offsets staying in range and the order across the array's end.
TEST(CircularBuffer, FollowsAQueueAcrossTheWrap) {
  ZuTest::CountingPluginAlloc alloc;
  CZuCircularBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Init(&alloc, 7));
  std::deque<float> model;
  float next = 1.0f;
  srand(5);
  for (int step = 0; step < 400; ++step) {
    const ZuUInt32 n = (ZuUInt32)(rand() % 10);
    SCOPED_TRACE(testing::Message() << "step " << step << " n " << n);
    const int op = rand() % 4;
    if (op == 0) {
      const std::vector<float> in = Ramp(n, next);
      const ZuUInt32 expected = std::min<ZuUInt32>(n, 7 - (ZuUInt32)model.size());
      ASSERT_EQ(expected, ring.PushFrames(in.data(), n));
      for (ZuUInt32 k = 0; k < expected; ++k) model.push_back(in[k]);
      next += (float)expected;
    } else if (op == 1) {
      std::vector<float> out(n + 1, -1.0f);
      const ZuUInt32 expected = std::min<ZuUInt32>(n, (ZuUInt32)model.size());
      ASSERT_EQ(expected, ring.PopFrames(out.data(), n));
      for (ZuUInt32 k = 0; k < expected; ++k) {
        ASSERT_EQ(model.front(), out[k]);
        model.pop_front();
      }
      ASSERT_EQ(-1.0f, out[expected]);  // nothing written past what was read
    } else if (op == 2) {
      const bool bEnd = rand() % 2 != 0;
      std::vector<float> out(n + 1, -1.0f);
      const bool ok = n > 0 && (bEnd ? !model.empty() : model.size() >= n);
      ASSERT_EQ(ok, ring.ReadFrameBlock(out.data(), n, bEnd));
      if (ok) {
        for (ZuUInt32 k = 0; k < n; ++k) ASSERT_EQ(k < model.size() ? model[k] : 0.0f, out[k]);
      }
    } else {
      const ZuUInt32 expected = std::min<ZuUInt32>(n, (ZuUInt32)model.size());
      ASSERT_EQ(expected, ring.AdvanceFrames(n));
      model.erase(model.begin(), model.begin() + expected);
    }
    ASSERT_EQ(model.size(), ring.FramesReady());
    ASSERT_LT(ring.ReadOffset(), 7u);
    ASSERT_LT(ring.WriteOffset(), 7u);
  }
  ring.Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

TEST(CircularBuffer, EdgesNullsAndFailures) {
  ZuTest::CountingPluginAlloc alloc;
  CZuCircularBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Init(&alloc, 8));
  const std::vector<float> in = Ramp(8, 1.0f);
  float out[8];
  EXPECT_EQ(0u, ring.PushFrames(nullptr, 4));
  EXPECT_EQ(0u, ring.PopFrames(out, 4));  // nothing ready
  EXPECT_FALSE(ring.ReadFrameBlock(out, 1, true));
  EXPECT_EQ(8u, ring.PushFrames(in.data(), 8));
  EXPECT_EQ(0u, ring.PushFrames(in.data(), 1));  // full
  EXPECT_EQ(0u, ring.PopFrames(nullptr, 4));
  EXPECT_FALSE(ring.ReadFrameBlock(nullptr, 4, false));
  EXPECT_FALSE(ring.ReadFrameBlock(out, 0, true));
  EXPECT_EQ(5u, ring.AdvanceFrames(5));
  // Three frames ready, a block of 8 at the end of the input: 3 frames, 5 zeros, nothing consumed.
  std::fill(out, out + 8, -1.0f);
  EXPECT_FALSE(ring.ReadFrameBlock(out, 8, false));
  ASSERT_TRUE(ring.ReadFrameBlock(out, 8, true));
  const float expected[8] = {6, 7, 8, 0, 0, 0, 0, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(expected[k], out[k]) << k;
  EXPECT_EQ(3u, ring.FramesReady());
  // The data variant works on another array with this ring's offsets.
  std::vector<float> other(8, 0.0f);
  EXPECT_EQ(2u, ring.PushFrames(in.data(), 2, other.data()));  // at the write offset, 0 after the wrap
  EXPECT_EQ(1.0f, other[0]);
  EXPECT_EQ(2.0f, other[1]);
  EXPECT_EQ(5u, ring.FramesReady());
  EXPECT_EQ(3u, ring.PopFrames(out, 3, other.data()));  // read from offset 5 of the other array
  EXPECT_EQ(0.0f, out[0]);
  ring.Reset();
  EXPECT_EQ(0u, ring.FramesReady());
  EXPECT_FALSE(ring.ReadFrameBlock(out, 1, false));

  // Allocation failure leaves an empty ring that Term handles; size 0 holds nothing.
  alloc.m_uFailAt = alloc.m_uCalls + 1;
  EXPECT_EQ(ZU_InsufficientMemory, ring.Init(&alloc, 16));
  EXPECT_EQ(0u, ring.Size());
  EXPECT_EQ(0u, ring.PushFrames(in.data(), 4));
  ring.Term(&alloc);
  alloc.m_uFailAt = 0;
  EXPECT_EQ(ZU_Success, ring.Init(&alloc, 0));
  EXPECT_EQ(0u, ring.PushFrames(in.data(), 4));
  EXPECT_FALSE(ring.ReadFrameBlock(out, 4, true));
  ring.Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

// Windows of 8 with a hop of 3 into a ring of 13, popped in uneven pieces, then the tail: the output
// is the direct overlap-add sum of the windows, each frame exactly once, and the whole last window.
TEST(OLACircularBuffer, SumsWindowsAndFlushesTheTail) {
  ZuTest::CountingPluginAlloc alloc;
  for (const ZuUInt32 hop : {1u, 3u, 4u, 8u}) {
    SCOPED_TRACE(testing::Message() << "hop " << hop);
    const ZuUInt32 W = 8, size = 13, windows = 9;
    CZuOLACircularBuffer ola;
    ASSERT_EQ(ZU_Success, ola.Init(&alloc, size, W));
    std::vector<double> model((windows - 1) * hop + W, 0.0);
    std::vector<float> got;
    const ZuUInt32 pops[] = {2, 5, 1, 7};
    ZuUInt32 w = 0, p = 0;
    while (w < windows) {
      std::vector<float> win(W);
      for (ZuUInt32 k = 0; k < W; ++k) win[k] = (float)((w + 1) * 100 + k);
      if (ola.PushOverlappedWindow(win.data(), hop)) {
        for (ZuUInt32 k = 0; k < W; ++k) model[w * hop + k] += win[k];
        ++w;
        continue;
      }
      ASSERT_LT(ola.FreeFrames(), W);  // refused only for want of space
      float out[8];
      const ZuUInt32 ready = ola.FramesReady();
      const ZuUInt32 n = ola.PopFrames(out, hop, pops[p++ % 4], false);
      ASSERT_EQ(std::min(ready, pops[(p - 1) % 4]), n);
      ASSERT_GT(n, 0u);
      got.insert(got.end(), out, out + n);
    }
    EXPECT_EQ(0u, ola.TailFramesToFlush(hop) * (ola.FramesReady() > 0 ? 1 : 0));
    float out[16];
    // Without the end of the input only ready frames come out.
    while (ZuUInt32 n = ola.PopFrames(out, hop, 5, false)) got.insert(got.end(), out, out + n);
    EXPECT_EQ(0u, ola.PopFrames(out, hop, 5, false));
    EXPECT_EQ(W - hop, ola.TailFramesToFlush(hop));
    while (ZuUInt32 n = ola.PopFrames(out, hop, 3, true)) got.insert(got.end(), out, out + n);
    EXPECT_EQ(0u, ola.FramesReady());
    EXPECT_EQ(0u, ola.TailFramesToFlush(hop));
    ASSERT_EQ(model.size(), got.size());
    for (size_t k = 0; k < model.size(); ++k) ASSERT_EQ((float)model[k], got[k]) << k;
    // Popped frames were cleared: the ring adds new windows onto silence.
    for (ZuUInt32 k = 0; k < size; ++k) ASSERT_EQ(0.0f, ola.Data()[k]) << k;
    ola.Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

TEST(OLACircularBuffer, RefusesWhatItCannotHold) {
  ZuTest::CountingPluginAlloc alloc;
  CZuOLACircularBuffer ola;
  ASSERT_EQ(ZU_Success, ola.Init(&alloc, 10, 8));
  const std::vector<float> win(8, 1.0f);
  float out[10];
  EXPECT_FALSE(ola.PushOverlappedWindow(nullptr, 4));
  EXPECT_FALSE(ola.PushOverlappedWindow(win.data(), 9));  // a hop beyond the window
  EXPECT_TRUE(ola.PushOverlappedWindow(win.data(), 4));
  EXPECT_FALSE(ola.PushOverlappedWindow(win.data(), 4));  // 6 free, a window needs 8
  EXPECT_EQ(2u, ola.PopFrames(out, 4, 2, false));
  EXPECT_TRUE(ola.PushOverlappedWindow(win.data(), 4));
  EXPECT_EQ(0u, ola.PopFrames(nullptr, 4, 2, false));
  EXPECT_EQ(0u, ola.PopFrames(out, 4, 0, true));
  EXPECT_EQ(6u, ola.FramesReady());
  ola.Term(&alloc);
  // Without memory nothing is pushed or popped.
  EXPECT_FALSE(ola.PushOverlappedWindow(win.data(), 4));
  EXPECT_EQ(0u, ola.PopFrames(out, 4, 4, true));
  EXPECT_EQ(0, alloc.m_iLive);
}

// Output frame m of the resampled stream is the input interpolated at m x factor.
double Interpolated(const std::vector<float>& in_x, double in_pos) {
  const size_t i = (size_t)floor(in_pos);
  const double f = in_pos - (double)i;
  return i + 1 < in_x.size() ? in_x[i] + (in_x[i + 1] - in_x[i]) * f : in_x[i];
}

// The input pushed in uneven blocks (each block's unconsumed rest pushed again) through a ring that is
// drained now and then, so pushes stop both at the end of the input and at a full ring.
TEST(ResamplingCircularBuffer, OutputsTheInputAtFactorSteps) {
  ZuTest::CountingPluginAlloc alloc;
  const float kFactors[] = {1.0f, 2.0f, 0.5f, 0.75f, 1.25f, 3.0f, 0.3f, 1.1f};
  for (float factor : kFactors) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    CZuResamplingCircularBuffer ring;
    ASSERT_EQ(ZU_Success, ring.Init(&alloc, 37));
    ring.Reset(0);
    std::vector<float> x(600);
    for (size_t k = 0; k < x.size(); ++k) x[k] = sinf(0.05f * (float)k) + 0.001f * (float)k;
    std::vector<float> got;
    const ZuUInt16 blocks[] = {16, 1, 5, 64, 2, 31};
    size_t pos = 0, b = 0;
    while (pos < x.size()) {
      const ZuUInt16 n = (ZuUInt16)std::min<size_t>(blocks[b++ % 6], x.size() - pos);
      const ZuUInt32 before = ring.FramesReady();
      const ZuUInt16 used = ring.PushFrames(x.data() + pos, n, factor);
      ASSERT_LE(used, n);
      ASSERT_LE(ring.FramesReady() - before, (ZuUInt32)n);  // never more frames out than in
      pos += used;
      if (used < n || b % 3 == 0) {
        float out[37];
        const ZuUInt32 got1 = ring.PopFrames(out, 37);
        got.insert(got.end(), out, out + got1);
      }
    }
    float out[37];
    const ZuUInt32 last = ring.PopFrames(out, 37);
    got.insert(got.end(), out, out + last);
    // Every position up to the last pair of samples is output, and nothing beyond the input.
    const size_t expected = (size_t)floor((double)(x.size() - 1) / factor) + 1;
    ASSERT_NEAR((double)expected, (double)got.size(), 1.0);
    // Steps of quarters add exactly; others accumulate their rounding in the position.
    const double tol = factor * 4.0f == floorf(factor * 4.0f) ? 1e-5 : 2e-4;
    for (size_t m = 0; m < got.size(); ++m) ASSERT_NEAR(Interpolated(x, (double)m * factor), got[m], tol) << m;
    ring.Term(&alloc);
  }
  EXPECT_EQ(0, alloc.m_iLive);
}

TEST(ResamplingCircularBuffer, SimpleFactorsZeroFillAndBadSteps) {
  ZuTest::CountingPluginAlloc alloc;
  CZuResamplingCircularBuffer ring;
  ASSERT_EQ(ZU_Success, ring.Init(&alloc, 16));
  const std::vector<float> x = {0, 10, 20, 30, 40, 50, 60, 70};
  float out[16];
  const struct {
    float factor;
    ZuUInt16 consumed;
    std::vector<float> expected;
    float loc;
  } cases[] = {// The last sample waits for the next block (it is the past value at position -1).
               {1.0f, 8, {0, 10, 20, 30, 40, 50, 60}, -1.0f},
               {2.0f, 8, {0, 20, 40, 60}, 0.0f},
               // Midpoints, stopping at n output frames: position 4 is the first of the rest.
               {0.5f, 5, {0, 5, 10, 15, 20, 25, 30, 35}, -1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    CZuResamplingCircularBuffer fresh;
    ASSERT_EQ(ZU_Success, fresh.Init(&alloc, 8));
    fresh.Reset(0);
    EXPECT_EQ(c.consumed, fresh.PushFrames(x.data(), 8, c.factor));
    ASSERT_EQ(c.expected.size(), fresh.PopFrames(out, 16));
    for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_EQ(c.expected[k], out[k]) << k;
    EXPECT_EQ(c.loc, fresh.InterpLocation());
    fresh.Term(&alloc);
  }
  // A zero fill makes that many silent frames ready (at most the size).
  ring.Reset(5);
  EXPECT_EQ(5u, ring.FramesReady());
  EXPECT_EQ(5u, ring.WriteOffset());
  ring.Reset(40);
  EXPECT_EQ(16u, ring.FramesReady());
  EXPECT_EQ(0u, ring.PushFrames(x.data(), 8, 1.0f));  // full
  ring.Reset(0);
  // Steps that are not positive finite numbers consume and write nothing.
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    EXPECT_EQ(0u, ring.PushFrames(x.data(), 8, bad)) << bad;
    EXPECT_EQ(0u, ring.FramesReady());
  }
  EXPECT_EQ(0u, ring.PushFrames(nullptr, 8, 1.0f));
  EXPECT_EQ(0u, ring.PushFrames(x.data(), 0, 1.0f));
  // A huge step consumes the block without a second output frame and never converts its position.
  EXPECT_EQ(8u, ring.PushFrames(x.data(), 8, 1e30f));
  EXPECT_EQ(1u, ring.FramesReady());
  EXPECT_EQ(8u, ring.PushFrames(x.data(), 8, 1e30f));
  EXPECT_EQ(1u, ring.FramesReady());
  ring.Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

}  // namespace
