// The volume automation node's multiply loops: ramps, flat gains, audio-rate buffers, the frames past
// the last group of four, and the native form against the scalar one.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLVolAutmNode.h"

namespace {

// A de-interleaved buffer of its own storage.
struct TestBuffer {
  // Holds every channel's full in_uMax frames, including those past the valid count. The state is
  // attached to this storage, so the vector must not be resized after construction.
  std::vector<ZuReal32> data;
  ZuVPLState state;
  TestBuffer(ZuUInt32 in_uChannels, ZuUInt16 in_uMax, ZuUInt16 in_uValid) : data((size_t)in_uChannels * in_uMax) {
    // The value depends on the index alone, so two buffers of equal shape start out identical and
    // one can serve as the expected copy. Odd indices drop by 0.5: index 0 gives 0.25, index 1
    // gives about -0.249.
    for (size_t i = 0; i < data.size(); ++i) data[i] = 0.25f + 0.001f * (ZuReal32)(i % 997) - 0.5f * (ZuReal32)(i & 1);
    ZuChannelConfig cfg;
    cfg.uNumChannels = in_uChannels;
    state.AttachContiguousDeinterleavedData(data.data(), in_uMax, in_uValid, cfg);
  }
  ZuReal32 At(ZuUInt32 c, ZuUInt32 s) { return state.GetChannel(c)[s]; }
};

// Gains between 0 and 1; the seed shifts the phase, so each modulator gets a different curve.
std::vector<ZuReal32> ModBuffer(ZuUInt32 in_uFrames, ZuReal32 in_fSeed) {
  std::vector<ZuReal32> b(in_uFrames);
  for (ZuUInt32 s = 0; s < in_uFrames; ++s) b[s] = 0.5f + 0.5f * sinf(in_fSeed + 0.013f * (ZuReal32)s);
  return b;
}

TEST(VolAutomation, RampFromOneToZeroOverTheValidFrames) {
  for (ZuUInt16 uMax : {(ZuUInt16)512, (ZuUInt16)1024}) {
    TestBuffer want(2, uMax, 512), got(2, uMax, 512);
    const ZuModulatorGain ramp = {1.f, 0.f};
    CZuVPLVolAutmNode::ApplyModsToVolume(got.state, nullptr, &ramp, nullptr, 0, 1);
    for (ZuUInt32 c = 0; c < 2; ++c) {
      EXPECT_EQ(want.At(c, 0), got.At(c, 0)) << "frame 0 is at the start value";
      // Exact comparison works because s / 512 has no rounding: frame 256 gives 1 - 256/512 = 0.5.
      EXPECT_EQ(want.At(c, 256) * 0.5f, got.At(c, 256));
      // The ramp divides by the frame count, so the last frame stops one step short of the end
      // value.
      EXPECT_EQ(want.At(c, 511) * (1.f / 512.f), got.At(c, 511));
      for (ZuUInt32 s = 0; s < 512; ++s)
        ASSERT_EQ(want.At(c, s) * (1.f - (ZuReal32)s / 512.f), got.At(c, s)) << c << " " << s;
      for (ZuUInt32 s = 512; s < uMax; ++s) ASSERT_EQ(want.At(c, s), got.At(c, s)) << "past the valid frames";
    }
  }
}

TEST(VolAutomation, FlatGainsAndEmptyBuffers) {
  // 61 valid frames are fifteen groups of four plus one, with three more frames that must stay
  // untouched.
  TestBuffer want(3, 64, 61), got(3, 64, 61);
  const ZuModulatorGain unity = {1.f, 1.f}, half = {0.5f, 0.5f};
  CZuVPLVolAutmNode::ApplyModsToVolume(got.state, nullptr, &unity, nullptr, 0, 1);
  EXPECT_EQ(0, memcmp(want.data.data(), got.data.data(), want.data.size() * sizeof(ZuReal32))) << "1 changes nothing";
  // Works on the same buffer, which still equals want only because the unity pass left it
  // unchanged.
  CZuVPLVolAutmNode::ApplyModsToVolume(got.state, nullptr, &half, nullptr, 0, 1);
  for (ZuUInt32 c = 0; c < 3; ++c)
    for (ZuUInt32 s = 0; s < 64; ++s) ASSERT_EQ(s < 61 ? want.At(c, s) * 0.5f : want.At(c, s), got.At(c, s));
  TestBuffer none(0, 64, 64);
  CZuVPLVolAutmNode::ApplyModsToVolume(none.state, nullptr, &half, nullptr, 0, 1);  // no channels: nothing
  // Nothing is attached to this state; the call only has to return.
  ZuVPLState empty;
  CZuVPLVolAutmNode::ApplyModsToVolume(empty, nullptr, &half, nullptr, 0, 1);
}

// The plain loops: modulator by modulator, channel by channel, every frame.
void Reference(TestBuffer& io, const std::vector<ZuModulatorXfrm>& x, const std::vector<std::vector<ZuReal32>>& b,
               const std::vector<ZuModulatorGain>& g) {
  // Audio-rate buffers run over all m frames, ramps over the n valid ones. With n at 0 the ramp
  // loop never runs, so its division by n is never reached.
  const ZuUInt32 n = io.state.uValidFrames, m = io.state.uMaxFrames;
  for (size_t k = 0; k < x.size(); ++k)
    for (ZuUInt32 c = 0; c < io.state.NumChannels(); ++c)
      for (ZuUInt32 s = 0; s < m; ++s) io.state.GetChannel(c)[s] *= b[k][s] * x[k].m_fScale + x[k].m_fOffset;
  for (const ZuModulatorGain& r : g)
    for (ZuUInt32 c = 0; c < io.state.NumChannels(); ++c)
      for (ZuUInt32 s = 0; s < n; ++s) io.state.GetChannel(c)[s] *= r.fStart + (ZuReal32)s * (r.fEnd - r.fStart) / (ZuReal32)n;
}

TEST(VolAutomation, EveryFrameIsModulatedAndTheNativeLoopsEqualTheScalarOnes) {
  struct Row {
    ZuUInt32 channels;
    ZuUInt16 max, valid;
    ZuUInt32 buffers, gains;
  };
  // 509, 510 and 511 leave one, two and three frames after the last group of four. Other rows have
  // fewer than four frames, no valid frames, or a maximum well above the valid count.
  const Row rows[] = {
      {2, 512, 509, 0, 1}, {2, 512, 510, 1, 1}, {2, 512, 511, 2, 1}, {1, 509, 509, 1, 0}, {1, 510, 510, 2, 0},
      {6, 511, 511, 1, 2}, {2, 3, 3, 1, 1},     {1, 1, 1, 1, 1},     {2, 4, 2, 1, 1},     {2, 600, 600, 3, 2},
      {2, 1024, 777, 2, 2}, {8, 257, 255, 1, 1}, {2, 512, 0, 1, 1},
  };
  for (const Row& r : rows) {
    std::vector<ZuModulatorXfrm> x;
    std::vector<std::vector<ZuReal32>> b;
    std::vector<ZuReal32*> bp;
    for (ZuUInt32 k = 0; k < r.buffers; ++k) {
      // The pairs are (0.1, 0.9), (0.3, 0.6) and (0.5, 0.3), so skipping or repeating a modulator
      // changes the result.
      x.push_back({0.2f * (ZuReal32)k + 0.1f, 0.9f - 0.3f * (ZuReal32)k});
      b.push_back(ModBuffer(r.max, (ZuReal32)k));
    }
    // These pointers refer to storage owned by b, which must stay alive and unresized through both
    // calls.
    for (auto& v : b) bp.push_back(v.data());
    std::vector<ZuModulatorGain> g;
    // The first gain falls from 0.9 to 0.3, the second rises from 0.5 to 0.8.
    for (ZuUInt32 k = 0; k < r.gains; ++k) g.push_back({0.9f - 0.4f * (ZuReal32)k, 0.3f + 0.5f * (ZuReal32)k});
    TestBuffer orig(r.channels, r.max, r.valid), ref(r.channels, r.max, r.valid), nat(r.channels, r.max, r.valid),
        sca(r.channels, r.max, r.valid);
    Reference(ref, x, b, g);
    CZuVPLVolAutmNode::ApplyModsToVolume(nat.state, x.data(), g.data(), bp.data(), r.buffers, r.gains);
    CZuVPLVolAutmNode::ApplyModsToVolume(sca.state, x.data(), g.data(), bp.data(), r.buffers, r.gains,
                                         ZuVolAutmKernels::Scalar());
    // Bit equality over the whole storage, so a change to the order of arithmetic in one form must
    // be made in the other too.
    ASSERT_EQ(0, memcmp(nat.data.data(), sca.data.data(), nat.data.size() * sizeof(ZuReal32)))
        << r.channels << " ch, " << r.max << "/" << r.valid;
    for (ZuUInt32 c = 0; c < r.channels; ++c)
      for (ZuUInt32 s = 0; s < r.max; ++s) {
        const ZuReal32 want = ref.At(c, s);
        // The reference may round in another order, so the bound scales with the original sample:
        // 0.25 allows about 2.5e-7. The small constant keeps it above zero for silent samples.
        ASSERT_NEAR(want, nat.At(c, s), 1e-6f * fabsf(orig.At(c, s)) + 1e-12f)
            << r.channels << " ch, " << r.max << "/" << r.valid << " channel " << c << " frame " << s;
        // Without buffers only ramps apply, so frames past the valid count must be exactly the
        // original; with buffers they are scaled as well.
        if (s >= r.valid && r.buffers == 0) {
          ASSERT_EQ(orig.At(c, s), nat.At(c, s));
        }
      }
  }
}

}  // namespace
