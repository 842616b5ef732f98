// The mixer's dispatch table, its channel-order conversion and the exact results of the kernels.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

namespace K = ZuMixKernels::Native;
using ZU::ZuBiquadCoefficients;
using ZU::ZuBiquadMemories;

// Wraps memory of the caller without owning it, so the memory must outlive the buffer. Channel c
// starts at sample c x in_n. The frame count is cut to 16 bits, so 65535 is the most it can carry.
// The tests wrap interleaved output too, where just the start, the counts and the channels matter.
ZuAudioBuffer Buffer(void* in_p, ZuChannelConfig in_cfg, ZuUInt32 in_n) {
  ZuAudioBuffer b;
  b.AttachContiguousDeinterleavedData(in_p, (ZuUInt16)in_n, (ZuUInt16)in_n, in_cfg);
  return b;
}

// The seed is fixed by the caller, so a failing comparison can be repeated with the same samples.
std::vector<float> Random(size_t in_n, unsigned in_seed) {
  std::mt19937 rng(in_seed);
  std::uniform_real_distribution<float> d(-1.f, 1.f);
  std::vector<float> v(in_n);
  for (float& f : v) f = d(rng);
  return v;
}

// Fills the dispatch table before each test, as ApplyGain and ApplyGainAndInterleave look up their
// kernel there.
class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZuMixer::InitMixerFunctTable(); }
};

// Ties a speaker mask to the preset it should select and to the order of its channels in an
// interleaved frame. The pipeline keeps the LFE in the last plane while a frame has it in slot 3,
// so for 5.1 slot 3 reads plane 5 and slots 4 and 5 read planes 3 and 4.
struct Layout {
  const char* name;
  ZuUInt32 mask;
  ZuMixer::ApplyGainSpeakerPreset preset;
  std::vector<ZuUInt32> planeOfSlot;  // the pipeline plane of each interleaved slot
};

// The table is built on the first call and shared by the tests. The 5.0 entry stands for the
// layouts without a preset: it has no LFE, so its planes are already in frame order.
const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> k = {
      {"mono", 0x4, ZuMixer::ApplyGainSpeaker_Mono, {0}},
      {"stereo", 0x3, ZuMixer::ApplyGainSpeaker_Stereo, {0, 1}},
      {"5.1", 0x60F, ZuMixer::ApplyGainSpeaker_51, {0, 1, 2, 5, 3, 4}},  // FL FR C LFE SL SR
      {"7.1", 0x63F, ZuMixer::ApplyGainSpeaker_71, {0, 1, 2, 7, 3, 4, 5, 6}},
      {"5.0", 0x607, ZuMixer::ApplyGainSpeaker_Other, {0, 1, 2, 3, 4}},
  };
  return k;
}

TEST_F(MixerTest, PresetsFromTheMaskAndACountThatMatchesIt) {
  for (const Layout& l : Layouts())
    EXPECT_EQ(l.preset, ZuMixer::GetApplyGainSpeakerPreset(ZU::ChannelConfig::Standard(l.mask))) << l.name;
  // Four channels with a stereo mask contradict each other. Choosing by the mask alone would run a
  // two-channel kernel on a four-channel buffer, so this must fall back to Other.
  EXPECT_EQ(ZuMixer::ApplyGainSpeaker_Other,
            ZuMixer::GetApplyGainSpeakerPreset(ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Standard, 0x3)));
  // Two channels are not enough to be stereo; an anonymous configuration has no speakers to go by.
  EXPECT_EQ(ZuMixer::ApplyGainSpeaker_Other, ZuMixer::GetApplyGainSpeakerPreset(ZU::ChannelConfig::Anonymous(2)));
}

TEST_F(MixerTest, TableHoldsTheDedicatedKernelsAndThePortableOnesElsewhere) {
  using namespace ZuMixer;
  // Five input presets times five output presets times two sample formats. The index is (input x 5
  // + output) x 2, plus 1 for 16-bit, with mono 0, stereo 1, 5.1 2, 7.1 3 and Other 4. Stereo into
  // 7.1 as float is (1 x 5 + 3) x 2 = 16, and 5.1 into 7.1 is (2 x 5 + 3) x 2 = 26.
  EXPECT_EQ(50u, kApplyGainFuncTableSize);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainMono_V4F32, ApplyGainFuncTable[0]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainNInt16_V4F32, ApplyGainFuncTable[1]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleaveStereo_V4F32, ApplyGainFuncTable[12]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleaveStereoInt16_V4F32, ApplyGainFuncTable[13]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleave51FromStereo_V4F32, ApplyGainFuncTable[14]);
  // A float kernel for a pair does not imply a 16-bit one: stereo into 5.1 has its own at 14,
  // while 15 is the portable kernel.
  EXPECT_EQ((ApplyGainFunc)ApplyGainAndInterleaveXYInt16, ApplyGainFuncTable[15]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleave71FromStereo_V4F32, ApplyGainFuncTable[16]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleave51_V4F32, ApplyGainFuncTable[24]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleave71From51_V4F32, ApplyGainFuncTable[26]);
  EXPECT_EQ((ApplyGainFunc)K::ApplyGainAndInterleave71_V4F32, ApplyGainFuncTable[36]);
  EXPECT_EQ((ApplyGainFunc)ApplyGainAndInterleaveXY, ApplyGainFuncTable[48]);
  int portable = 0;
  // Each entry is compared with the portable kernel of its own format, even indices float and odd
  // ones 16-bit. The nine others are the dedicated kernels checked above, so a new one must change
  // both lists.
  for (ZuUInt32 i = 0; i < kApplyGainFuncTableSize; ++i)
    portable += ApplyGainFuncTable[i] == (i % 2 ? ApplyGainAndInterleaveXYInt16 : ApplyGainAndInterleaveXY);
  EXPECT_EQ(50 - 9, portable);
}

// Every layout pair, float and 16-bit, through the table: the same samples as the portable kernel
// (exactly at a constant gain, within rounding on a ramp) in the device frame order, zeros in the
// output's extra slots, nothing written past the frames.
TEST_F(MixerTest, AllPresetPairsThroughTheTable) {
  // 37 is not a multiple of 4 or 8, so kernels that work in blocks also have to get their
  // remaining frames right.
  const ZuUInt32 n = 37;
  for (const Layout& src : Layouts()) {
    for (const Layout& dst : Layouts()) {
      for (bool toInt16 : {false, true}) {
        for (const ZuRamp& ramp : {ZuRamp(0.5f, 0.5f), ZuRamp(0.2f, 0.9f)}) {
          const ZuChannelConfig ci = ZU::ChannelConfig::Standard(src.mask), co = ZU::ChannelConfig::Standard(dst.mask);
          std::vector<float> in = Random(ci.uNumChannels * n, src.mask + dst.mask);
          const size_t outSamples = co.uNumChannels * n, size = toInt16 ? 2 : 4;
          // Eight samples more than the output needs, all bytes set to 0xA5, serve as a guard
          // behind the frames.
          std::vector<unsigned char> viaTable((outSamples + 8) * size, 0xA5), portable(viaTable);
          ZuAudioBuffer bi = Buffer(in.data(), ci, n);
          ZuAudioBuffer bt = Buffer(viaTable.data(), co, n), bp = Buffer(portable.data(), co, n);
          ZuMixer::ApplyGainAndInterleave(&bi, &bt, ramp, toInt16);
          (toInt16 ? ZuMixer::ApplyGainAndInterleaveXYInt16 : ZuMixer::ApplyGainAndInterleaveXY)(&bi, &bp, ramp);
          const std::string what = std::string(src.name) + " -> " + dst.name + (toInt16 ? " int16" : " float");
          for (size_t b = outSamples * size; b < viaTable.size(); ++b) ASSERT_EQ(0xA5, viaTable[b]) << what;
          for (ZuUInt32 i = 0; i < n; ++i) {
            // Frame i ends its step of the ramp, so the first frame is already one step in: 0.2 +
            // 0.7 / 37 = 0.2189, and the last one has 0.9.
            const float gain = ramp.fPrev + (i + 1) * ((ramp.fNext - ramp.fPrev) / n);
            for (ZuUInt32 k = 0; k < co.uNumChannels; ++k) {
              const size_t at = (size_t)i * co.uNumChannels + k;
              float t, p;
              if (toInt16) {
                ZuInt16 a, c;
                // The output is held as bytes, so samples are copied out instead of being read
                // through a cast pointer, which would break the aliasing rules.
                memcpy(&a, &viaTable[at * 2], 2);
                memcpy(&c, &portable[at * 2], 2);
                t = a;
                p = c;
              } else {
                memcpy(&t, &viaTable[at * 4], 4);
                memcpy(&p, &portable[at * 4], 4);
              }
              const float scale = toInt16 ? 32767.f : 1.f;
              const float tol = ramp.fPrev == ramp.fNext ? 0.f : (toInt16 ? 1.f : 1e-6f);
              ASSERT_NEAR(p, t, tol) << what << " frame " << i << " slot " << k;
              // The slot order is that of the input layout, so 5.1 into 5.0 still puts plane 5 in
              // slot 3. Channels are neither mixed down nor spread: mono into stereo fills slot 0
              // and leaves slot 1 at zero.
              const float expected =
                  k < ci.uNumChannels ? in[src.planeOfSlot[k] * n + i] * gain * scale : 0.f;
              // The conversion to 16 bits drops the fraction, which can cost almost a whole step,
              // and the rest of the tolerance is for float rounding.
              ASSERT_NEAR(expected, t, toInt16 ? 1.001f : 1e-6f) << what << " frame " << i << " slot " << k;
            }
          }
        }
      }
    }
  }
}

TEST_F(MixerTest, PipelineToStandardOffsets) {
  ZuUInt32 off[8];
  // Planes are 10 samples apart, so each offset is the plane number times 10. For 5.1 slot 3 gets
  // 50, the LFE in the last plane, and the surrounds follow with 30 and 40.
  ZuMixer::PipelineToStandardOffsets(10, ZU::ChannelConfig::Standard(0x60F), off);
  const ZuUInt32 k51[] = {0, 10, 20, 50, 30, 40};
  EXPECT_EQ(0, memcmp(k51, off, sizeof(k51)));
  ZuMixer::PipelineToStandardOffsets(10, ZU::ChannelConfig::Standard(0x63F), off);
  const ZuUInt32 k71[] = {0, 10, 20, 70, 30, 40, 50, 60};
  EXPECT_EQ(0, memcmp(k71, off, sizeof(k71)));
  // Without a centre the LFE moves up to slot 2, and its plane is the last of five, hence 40. The
  // slot therefore depends on the mask and cannot be fixed at 3.
  ZuMixer::PipelineToStandardOffsets(10, ZU::ChannelConfig::Standard(0x60B), off);  // no centre
  const ZuUInt32 k41[] = {0, 10, 40, 20, 30};
  EXPECT_EQ(0, memcmp(k41, off, sizeof(k41)));
  ZuMixer::PipelineToStandardOffsets(10, ZU::ChannelConfig::Anonymous(3), off);
  const ZuUInt32 kId[] = {0, 10, 20};
  EXPECT_EQ(0, memcmp(kId, off, sizeof(kId)));
}

TEST_F(MixerTest, PortableRampEndsExactlyAtTheNextGain) {
  std::vector<float> in(4, 1.f), out(4);
  ZuAudioBuffer bi = Buffer(in.data(), ZU::ChannelConfig::Standard(0x4), 4);
  ZuAudioBuffer bo = Buffer(out.data(), ZU::ChannelConfig::Standard(0x4), 4);
  ZuMixer::ApplyGainAndInterleaveXY(&bi, &bo, ZuRamp(0.f, 1.f));
  EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0.75f, 1.f}), out);
  std::vector<float> ones(7, 1.f), o7(7);
  ZuAudioBuffer b7 = Buffer(ones.data(), ZU::ChannelConfig::Anonymous(1), 7);
  ZuAudioBuffer c7 = Buffer(o7.data(), ZU::ChannelConfig::Anonymous(1), 7);
  // 0.6 / 7 has no exact binary form, so a ramp made by adding steps could miss 0.7 slightly. The
  // last frame has to equal it exactly, or the next buffer would start with a small jump.
  ZuMixer::ApplyGainN(&b7, &c7, ZuRamp(0.1f, 0.7f));
  EXPECT_EQ(0.7f, o7[6]);
}

TEST_F(MixerTest, BlockRampFromZeroToOneOverEightFrames) {
  std::vector<float> in(8, 1.f), out(8);
  ZuAudioBuffer bi = Buffer(in.data(), ZU::ChannelConfig::Anonymous(1), 8);
  ZuAudioBuffer bo = Buffer(out.data(), ZU::ChannelConfig::Anonymous(1), 8);
  // Every frame within a block needs its own gain. Steps of one eighth are exact in binary, which
  // is why the comparison can be exact as well.
  K::ApplyGainN_V4F32(&bi, &bo, ZuRamp(0.f, 1.f));
  EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.f}), out);
}

TEST_F(MixerTest, SixteenBitConversionClampsInFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float l[] = {1.5f, 0.99999f, nan, 1e30f, 0.5f};
  const float r[] = {-1.5f, -0.99999f, -1e30f, 0.f, -0.5f};
  // Left and right alternate. Values beyond full scale clamp to 32767 and -32768, and a NaN gives
  // 0. Other values are cut towards zero: 0.99999 x 32767 = 32766.67 gives 32766, and 0.5 x 32767
  // = 16383.5 gives 16383. The clamp has to come before the conversion, since converting an
  // out-of-range float to an integer is undefined.
  const ZuInt16 expected[] = {32767, -32768, 32766, -32766, 0, -32768, 32767, 0, 16383, -16383};
  std::vector<float> planes(10);
  memcpy(planes.data(), l, sizeof(l));
  memcpy(planes.data() + 5, r, sizeof(r));
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(0x3);
  ZuAudioBuffer bi = Buffer(planes.data(), stereo, 5);
  // The native, scalar and portable kernels must agree to the last bit here, odd values included,
  // so that the choice of kernel cannot be heard.
  for (ZuMixer::ApplyGainFunc f : {(ZuMixer::ApplyGainFunc)K::ApplyGainAndInterleaveStereoInt16_V4F32,
                                   (ZuMixer::ApplyGainFunc)ZuMixKernels::Scalar::ApplyGainAndInterleaveStereoInt16_V4F32,
                                   (ZuMixer::ApplyGainFunc)ZuMixer::ApplyGainAndInterleaveXYInt16}) {
    ZuInt16 out[11];
    out[10] = 7;
    ZuAudioBuffer bo = Buffer(out, stereo, 5);
    f(&bi, &bo, ZuRamp(1.f, 1.f));
    EXPECT_EQ(0, memcmp(expected, out, sizeof(expected)));
    EXPECT_EQ(7, out[10]);
  }
  // The planar form pre-scales the ramp: the same table.
  ZuInt16 planar[10];
  ZuAudioBuffer bp = Buffer(planar, stereo, 5);
  K::ApplyGainNInt16_V4F32(&bi, &bp, ZuRamp(1.f, 1.f));
  // The same ten results, now with the five left samples first and the five right ones after them.
  const ZuInt16 expectedPlanar[] = {32767, 32766, 0, 32767, 16383, -32768, -32766, -32768, 0, -16383};
  EXPECT_EQ(0, memcmp(expectedPlanar, planar, sizeof(planar)));
}

TEST_F(MixerTest, FewerOutputChannelsThanInputOnesAndMore) {
  const ZuUInt32 n = 9;
  std::vector<float> in = Random(6 * n, 3);
  ZuAudioBuffer b6 = Buffer(in.data(), ZU::ChannelConfig::Standard(0x60F), n);
  std::vector<float> two(2 * n + 4, -7.f);
  ZuAudioBuffer b2 = Buffer(two.data(), ZU::ChannelConfig::Standard(0x3), n);
  // The first two planes come through unchanged and the other four are dropped, not mixed in.
  ZuMixer::ApplyGainAndInterleave(&b6, &b2, ZuRamp(1.f, 1.f), false);
  for (ZuUInt32 i = 0; i < n; ++i) {
    EXPECT_EQ(in[i], two[2 * i]);
    EXPECT_EQ(in[n + i], two[2 * i + 1]);
  }
  EXPECT_EQ(-7.f, two[2 * n]);
  // Stereo planes into six: the last four planes become silent.
  std::vector<float> six(6 * n + 4, -7.f);
  ZuAudioBuffer s6 = Buffer(six.data(), ZU::ChannelConfig::Anonymous(6), n);
  ZuAudioBuffer s2 = Buffer(in.data(), ZU::ChannelConfig::Anonymous(2), n);
  // Here the output stays planar, and all it holds beyond the input's channels must be overwritten
  // with zeros, which the -7 filling would reveal.
  ZuMixer::ApplyGain(&s2, &s6, ZuRamp(1.f, 1.f), false);
  for (ZuUInt32 i = 0; i < 2 * n; ++i) EXPECT_EQ(in[i], six[i]);
  for (ZuUInt32 i = 2 * n; i < 6 * n; ++i) EXPECT_EQ(0.f, six[i]);
  EXPECT_EQ(-7.f, six[6 * n]);
}

TEST_F(MixerTest, EpsilonChoosesThePaths) {
  const ZuUInt32 n = 16;
  std::vector<float> src = Random(n, 4), dst = Random(n, 5);
  std::vector<float> before = dst;
  float* in[] = {src.data()};
  float* out[] = {dst.data()};
  // Gains of 1e-8 at both ends are treated as silence, so the mix is skipped and the destination
  // stays the same to the bit.
  const float tiny[] = {1e-8f}, zero[] = {0.f}, one[] = {1.f};
  const float* pv[] = {tiny};
  const float* nv[] = {tiny};
  ZuRamp att(1.f, 1.f);
  ZuMixer::ProcessMix(in, out, &att, pv, nv, n, 1, 1);
  EXPECT_EQ(before, dst) << "gains below epsilon add nothing";
  pv[0] = zero;
  nv[0] = one;
  ZuMixer::ProcessMix(in, out, &att, pv, nv, n, 1, 1);
  // With one end audible the ramp is mixed even though it starts at zero: the gain is 1/16 in the
  // first frame and 1 in the last.
  for (ZuUInt32 k = 0; k < n; ++k) EXPECT_NEAR(before[k] + src[k] * (k + 1) / 16.f, dst[k], 1e-6f);
  // A step below epsilon: the constant path, exactly dst + src.
  dst = before;
  ZuMixer::MixChannel(src.data(), dst.data(), 1.f, 1e-8f, n);
  for (ZuUInt32 k = 0; k < n; ++k) EXPECT_EQ(before[k] + src[k], dst[k]);
  // This time the gain itself is below epsilon and there is no step, so the call adds nothing and
  // the sums from the call before are still expected.
  ZuMixer::MixChannel(src.data(), dst.data(), 1e-8f, 0.f, n);
  for (ZuUInt32 k = 0; k < n; ++k) EXPECT_EQ(before[k] + src[k], dst[k]);
}

TEST_F(MixerTest, MixOneInNLeavesTheLfeAndMixNinNRaisesValidFrames) {
  const ZuUInt32 n = 12;
  std::vector<float> plane = Random(n, 6), out = Random(6 * n, 7);
  const std::vector<float> before = out;
  ZuAudioBuffer b = Buffer(out.data(), ZU::ChannelConfig::Standard(0x60F), n);
  const float vols[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ZuRamp att(1.f, 1.f);
  // The configuration without LFE has five channels. As the LFE is the last plane, leaving it out
  // just shortens the loop and the other planes keep their places.
  ZuMixer::MixOneInNChannels(plane.data(), &b, ZU::ChannelConfig::RemoveLFE(b.channelConfig), att, vols, vols,
                             1.f / n, n);
  for (ZuUInt32 c = 0; c < 5; ++c)
    for (ZuUInt32 k = 0; k < n; ++k) EXPECT_EQ(before[c * n + k] + plane[k], out[c * n + k]);
  for (ZuUInt32 k = 0; k < n; ++k) EXPECT_EQ(before[5 * n + k], out[5 * n + k]) << "LFE untouched";
  EXPECT_EQ(n, b.uValidFrames);

  std::vector<float> one = Random(n, 8);
  ZuAudioBuffer bi = Buffer(one.data(), ZU::ChannelConfig::Anonymous(1), n);
  // Matrix rows are padded, so the row for six outputs takes eight floats.
  const float row[8] = {0.5f, 0, 0, 0, 0, 0, 0, 0};  // one row of 6 outputs, padded
  // The count of valid frames becomes the larger of its old value and the frames mixed: 0 rises to
  // 8, 11 stays at 11 after mixing 8, and mixing none changes nothing.
  b.uValidFrames = 0;
  ZuMixer::MixNinNChannels(&bi, &b, att, row, row, 0.f, 8);
  EXPECT_EQ(8, b.uValidFrames);
  b.uValidFrames = 11;
  ZuMixer::MixNinNChannels(&bi, &b, att, row, row, 0.f, 8);
  EXPECT_EQ(11, b.uValidFrames);
  ZuMixer::MixNinNChannels(&bi, &b, att, row, row, 0.f, 0);
  EXPECT_EQ(11, b.uValidFrames);
}

ZuBiquadCoefficients LowPass() { return {0.2f, 0.4f, 0.2f, -0.5f, 0.3f}; }

TEST_F(MixerTest, BiquadMemoriesAreTheLastTwoInputsAndOutputs) {
  // Lengths 1 and 2 are where the new memories come partly or fully from the call's own samples; 5
  // and 8 go through whole blocks with and without a remainder.
  for (ZuUInt32 n : {1u, 2u, 5u, 8u}) {
    std::vector<float> in = Random(n, 9), out(n);
    ZuBiquadCoefficients c = LowPass();
    ZuBiquadMemories m = {0.1f, -0.2f, 0.3f, 0.4f};
    // The filter updates m in place, so the old values are kept for the single-frame case. There
    // the previous fY1 of -0.2 becomes fY2 and the previous fX1 of 0.4 becomes fX2.
    const ZuBiquadMemories m0 = m;
    ZuBiquadCoefficients* cp[] = {&c};
    ZuBiquadMemories* mp[] = {&m};
    float* ip[] = {in.data()};
    float* op[] = {out.data()};
    K::ProcessBiquadFilter_V4F32(ip, op, cp, mp, n, 1);
    EXPECT_EQ(out[n - 1], m.fY1);
    EXPECT_EQ(in[n - 1], m.fX1);
    EXPECT_EQ(n >= 2 ? out[n - 2] : m0.fY1, m.fY2);
    EXPECT_EQ(n >= 2 ? in[n - 2] : m0.fX1, m.fX2);
  }
  // Nothing to filter: the memories stay, tiny ones become exact zeros.
  ZuBiquadCoefficients c = LowPass();
  // The fields are fY2, fY1, fX2, fX1 in that order. Tiny leftovers are set to zero so that a
  // decaying filter does not go on computing with ever smaller numbers, which can be slow on many
  // processors.
  ZuBiquadMemories m = {1e-35f, 0.5f, -1e-31f, 0.25f};
  ZuBiquadCoefficients* cp[] = {&c};
  ZuBiquadMemories* mp[] = {&m};
  float x = 0;
  float* p[] = {&x};
  K::ProcessBiquadFilter_V4F32(p, p, cp, mp, 0, 1);
  EXPECT_EQ(0.f, m.fY2);
  EXPECT_EQ(0.5f, m.fY1);
  EXPECT_EQ(0.f, m.fX2);
  EXPECT_EQ(0.25f, m.fX1);
}

TEST_F(MixerTest, PairedEqualsTwoSingleCallsAndStagesEqualConsecutiveCalls) {
  const ZuUInt32 n = 512;
  std::vector<float> in = Random(2 * n, 10);
  // Channel counts below, at and above four cover full groups of channels as well as leftovers.
  for (ZuUInt32 ch : {1u, 2u, 3u, 4u, 5u}) {
    std::vector<float> src = Random(ch * n, 20 + ch), a(ch * n), b(ch * n);
    std::vector<ZuBiquadCoefficients> c1(ch, LowPass()), c2(ch, ZuBiquadCoefficients{0.9f, -1.1f, 0.4f, -0.2f, 0.1f});
    std::vector<ZuBiquadMemories> m1(ch, ZuBiquadMemories{0.1f, 0.2f, 0.3f, 0.4f}), m2(ch), n1(m1), n2(m2);
    std::vector<float*> ip, ap, bp;
    std::vector<ZuBiquadCoefficients*> c1p, c2p;
    std::vector<ZuBiquadMemories*> m1p, m2p, n1p, n2p;
    // The vectors above already have their final size, so the addresses collected here stay valid.
    for (ZuUInt32 k = 0; k < ch; ++k) {
      ip.push_back(&src[k * n]);
      ap.push_back(&a[k * n]);
      bp.push_back(&b[k * n]);
      c1p.push_back(&c1[k]);
      c2p.push_back(&c2[k]);
      m1p.push_back(&m1[k]);
      m2p.push_back(&m2[k]);
      n1p.push_back(&n1[k]);
      n2p.push_back(&n2[k]);
    }
    K::ProcessPairedBiquadFilter_V4F32(ip.data(), ap.data(), c1p.data(), m1p.data(), c2p.data(), m2p.data(), n, ch);
    K::ProcessBiquadFilter_V4F32(ip.data(), bp.data(), c1p.data(), n1p.data(), n, ch);
    // The second filter runs in place on the output of the first. The paired kernel must match
    // this chain bit for bit, with each filter keeping its own memories.
    K::ProcessBiquadFilter_V4F32(bp.data(), bp.data(), c2p.data(), n2p.data(), n, ch);
    EXPECT_EQ(b, a) << ch;
    EXPECT_EQ(0, memcmp(m1.data(), n1.data(), ch * sizeof(ZuBiquadMemories)));
    EXPECT_EQ(0, memcmp(m2.data(), n2.data(), ch * sizeof(ZuBiquadMemories)));
  }

  // Four stages of 128 frames with four coefficient rows, against four calls of 128.
  const ZuUInt32 ch = 2, stages = 4;
  std::vector<ZuBiquadCoefficients> rows(stages * ch);
  for (ZuUInt32 s = 0; s < stages; ++s)
    for (ZuUInt32 k = 0; k < ch; ++k) rows[s * ch + k] = {0.1f * (s + 1), 0.2f, 0.1f, -0.3f - 0.1f * s, 0.2f};
  std::vector<ZuBiquadMemories> ma(ch, ZuBiquadMemories{0.1f, 0.2f, 0.3f, 0.4f}), mb(ma);
  std::vector<float> oa(2 * n), ob(2 * n);
  std::vector<ZuBiquadCoefficients*> rp;
  for (ZuBiquadCoefficients& r : rows) rp.push_back(&r);
  ZuBiquadMemories* map[] = {&ma[0], &ma[1]};
  ZuBiquadMemories* mbp[] = {&mb[0], &mb[1]};
  float* ip[] = {&in[0], &in[n]};
  float* op[] = {&oa[0], &oa[n]};
  // The stage lengths add up to the 512 frames of each channel.
  ZuUInt32 split[] = {128, 128, 128, 128};
  ZuMixer::ProcessInterpBiquadFilter(ip, op, rp.data(), map, split, stages, ch);
  for (ZuUInt32 s = 0; s < stages; ++s) {
    float* is[] = {&in[s * 128], &in[n + s * 128]};
    float* os[] = {&ob[s * 128], &ob[n + s * 128]};
    // The memories are passed on from one stage to the next, so a change of coefficients does not
    // restart the filter. ProcessInterpBiquadFilter has to do the same inside its one call.
    K::ProcessBiquadFilter_V4F32(is, os, &rp[s * ch], mbp, 128, ch);
  }
  EXPECT_EQ(ob, oa);
  EXPECT_EQ(0, memcmp(ma.data(), mb.data(), ch * sizeof(ZuBiquadMemories)));
}

TEST_F(MixerTest, BufferBiquadsShareOneCoefficientSet) {
  const ZuUInt32 n = 20;
  std::vector<float> in = Random(3 * n, 30), out(3 * n), ref(3 * n);
  ZuAudioBuffer bi = Buffer(in.data(), ZU::ChannelConfig::Anonymous(3), n);
  ZuAudioBuffer bo = Buffer(out.data(), ZU::ChannelConfig::Anonymous(3), n);
  ZuBiquadCoefficients c = LowPass();
  // The coefficients are shared but each channel needs a memory of its own, or the channels would
  // leak into one another.
  ZuBiquadMemories m[3] = {}, r[3] = {};
  ZuMixer::ProcessBiquadFilter(&bi, &bo, &c, m, n);
  ZuBiquadCoefficients* cp[] = {&c, &c, &c};
  ZuBiquadMemories* rp[] = {&r[0], &r[1], &r[2]};
  float* ip[] = {&in[0], &in[n], &in[2 * n]};
  float* op[] = {&ref[0], &ref[n], &ref[2 * n]};
  K::ProcessBiquadFilter_V4F32(ip, op, cp, rp, n, 3);
  EXPECT_EQ(ref, out);
}

// The longest engine frame through the fused filter-and-mix: stack scratch of bounded size, and the
// same floats and memories as filtering the whole buffer and then mixing it.
TEST_F(MixerTest, FusedFilterAndMixOverTheLongestFrame) {
  // The largest frame count that fits in the 16-bit fields of a buffer.
  const ZuUInt32 n = 65535, ch = 2, outs = 2;
  std::vector<float> in = Random(ch * n, 40), o1 = Random(outs * n, 41), o2 = o1, tmp(ch * n);
  std::vector<ZuBiquadCoefficients> rows = {LowPass(), LowPass(), {0.5f, 0.1f, 0.2f, -0.1f, 0.05f},
                                            {0.5f, 0.1f, 0.2f, -0.1f, 0.05f}};
  ZuBiquadMemories ma[2] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}}, mb[2] = {ma[0], ma[1]};
  ZuBiquadCoefficients* rp[] = {&rows[0], &rows[1], &rows[2], &rows[3]};
  ZuBiquadMemories* map[] = {&ma[0], &ma[1]};
  ZuBiquadMemories* mbp[] = {&mb[0], &mb[1]};
  float* ip[] = {&in[0], &in[n]};
  float* tp[] = {&tmp[0], &tmp[n]};
  float* p1[] = {&o1[0], &o1[n]};
  float* p2[] = {&o2[0], &o2[n]};
  // One row per input, padded to four floats for two outputs. The second input has a gain of 0
  // into the second output at both ends, so the skipped path is covered too.
  const float prev[2][4] = {{0.2f, 0.9f}, {1.f, 0.f}}, next[2][4] = {{0.7f, 0.3f}, {0.5f, 0.f}};
  const float* pv[] = {prev[0], prev[1]};
  const float* nv[] = {next[0], next[1]};
  ZuRamp att[2] = {ZuRamp(1.f, 0.5f), ZuRamp(0.3f, 0.3f)};
  // The stages add up to 65535, and the first has an odd length, so the coefficients change in the
  // middle of a block.
  ZuUInt32 split[] = {40001, 25534};
  ZuMixer::ProcessInterpBiquadFilterAndMix(ip, rp, map, p1, att, pv, nv, split, 2, ch, outs);
  ZuMixer::ProcessInterpBiquadFilter(ip, tp, rp, mbp, split, 2, ch);
  ZuMixer::ProcessMix(tp, p2, att, pv, nv, n, ch, outs);
  // Equality with a single mix over all the frames also shows that the gain ramp runs across the
  // whole buffer and does not restart with each stage.
  EXPECT_EQ(o2, o1);
  EXPECT_EQ(0, memcmp(ma, mb, sizeof(ma)));
}

// Zero channels, zero frames and large or NaN gains touch nothing outside the buffers.
TEST_F(MixerTest, BadInputStaysInsideTheBuffers) {
  std::vector<float> in(37 * 8, 0.5f), out(37 * 8 + 4, -1.f);
  ZuAudioBuffer b0 = Buffer(in.data(), ZU::ChannelConfig::Anonymous(0), 8);
  ZuAudioBuffer o37 = Buffer(out.data(), ZU::ChannelConfig::Anonymous(37), 8);
  // An input without channels still has to fill all 37 outputs with zeros, since the caller will
  // play the buffer.
  ZuMixer::ApplyGainAndInterleave(&b0, &o37, ZuRamp(1.f, 1.f), false);
  for (ZuUInt32 i = 0; i < 37 * 8; ++i) ASSERT_EQ(0.f, out[i]);
  EXPECT_EQ(-1.f, out[37 * 8]);
  ZuAudioBuffer i37 = Buffer(in.data(), ZU::ChannelConfig::Anonymous(37), 8);
  // The samples from a NaN or huge gain are not checked; what matters is that nothing is written
  // behind the buffer.
  ZuMixer::ApplyGain(&i37, &o37, ZuRamp(std::numeric_limits<float>::quiet_NaN(), 1e38f), true);
  ZuMixer::ApplyGain(&i37, &o37, ZuRamp(0.f, 1e38f), false);
  EXPECT_EQ(-1.f, out[37 * 8]);
  ZuAudioBuffer empty = Buffer(in.data(), ZU::ChannelConfig::Anonymous(2), 0);
  ZuMixer::ApplyGainAndInterleave(&empty, &o37, ZuRamp(1.f, 1.f), true);
  ZuRamp att(1.f, 1.f);
  ZuMixer::MixNinNChannels(&empty, &o37, att, in.data(), in.data(), 0.f, 8);
  EXPECT_EQ(-1.f, out[37 * 8]);

  // The most channels a configuration can count.
  const ZuUInt32 many = 255;
  std::vector<float> big = Random(many * 5, 42), bigOut(many * 5 + 1, -1.f);
  ZuAudioBuffer bb = Buffer(big.data(), ZU::ChannelConfig::Anonymous(many), 5);
  ZuAudioBuffer bo = Buffer(bigOut.data(), ZU::ChannelConfig::Anonymous(many), 5);
  ZuMixer::ApplyGainAndInterleave(&bb, &bo, ZuRamp(1.f, 1.f), false);
  // Both indices are 1274, the last sample of the last channel: 254 x 5 + 4 in planes and 4 x 255
  // + 254 interleaved.
  EXPECT_EQ(big[254 * 5 + 4], bigOut[4 * many + 254]);
  EXPECT_EQ(-1.f, bigOut[many * 5]);
  // 255 rows of 256 floats, as each row of 255 outputs is padded by one.
  std::vector<float> matrix(many * 256, 0.01f);
  ZuMixer::MixNinNChannels(&bb, &bo, att, matrix.data(), matrix.data(), 0.f, 5);
  EXPECT_EQ(-1.f, bigOut[many * 5]);
}

}  // namespace
