// The native form of every mixing kernel against its scalar form, bit for bit, on random data with
// plane starts one float off alignment, for frame counts 0..67 and 1024; nothing past n is touched.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

namespace N = ZuMixKernels::Native;
namespace S = ZuMixKernels::Scalar;
using ZU::ZuBiquadCoefficients;
using ZU::ZuBiquadMemories;

// Counted in samples, so the room past the data is 32 bytes for float output and 16 for int16. A
// kernel that rounds its last step up to a full four-lane vector writes into this room, where the
// check sees it, and not past the allocation.
const ZuUInt32 kGuard = 8;
const unsigned char kSentinel = 0xA5;

// Every count from 0 to 67 gives each remainder of a 4, 8, 16 or 32 frame step, both with and
// without full steps before it. 1024 adds one long run.
std::vector<ZuUInt32> FrameCounts() {
  std::vector<ZuUInt32> v;
  for (ZuUInt32 n = 0; n <= 67; ++n) v.push_back(n);
  v.push_back(1024);
  return v;
}

// Bytes of one float plane memory: one float of misalignment, the samples, a guard of sentinels.
struct Block {
  // Raw bytes and not floats, because the same block also holds int16 output and the guard is
  // compared byte by byte.
  std::vector<unsigned char> bytes;
  // Every byte starts as the sentinel, the sample area included, so output that a kernel leaves
  // unwritten still has a known value. Five int16 samples take 4 + (5 + 8) x 2 = 30 bytes.
  explicit Block(size_t in_uSamples, size_t in_uSampleSize = sizeof(float))
      : bytes(sizeof(float) + (in_uSamples + kGuard) * in_uSampleSize, kSentinel) {}
  // Worked out from the vector on each call, so a copied Block hands out its own memory. One float
  // past the start is off 16-byte alignment whenever the storage itself has it.
  void* Data() { return bytes.data() + sizeof(float); }
  float* F() { return static_cast<float*>(Data()); }
  // Writes floats whatever sample size the block was built with, so it suits blocks of float
  // samples. It starts after the leading float and leaves the guard alone.
  void FillRandom(std::mt19937& rng, size_t in_uSamples) {
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    for (size_t i = 0; i < in_uSamples; ++i) {
      const float f = d(rng);
      // The storage is unsigned char, so each float goes in as bytes and not through a cast
      // pointer.
      memcpy(bytes.data() + sizeof(float) * (1 + i), &f, sizeof(f));
    }
  }
  // Takes bytes, not samples. For five floats the used size is 20, so the scan runs from byte 24
  // to the end at 56, which is the 32 guard bytes.
  bool GuardIntact(size_t in_uBytesUsed) const {
    for (size_t i = sizeof(float) + in_uBytesUsed; i < bytes.size(); ++i)
      if (bytes[i] != kSentinel) return false;
    // The four bytes ahead of the samples are checked too, which catches a write that starts too
    // early, such as one rounded down to an aligned address.
    return bytes[0] == kSentinel && bytes[1] == kSentinel && bytes[2] == kSentinel && bytes[3] == kSentinel;
  }
};

// The samples stay in the caller's Block, which has to outlive the use of the buffer. The count is
// narrowed to 16 bits, so it must stay below 65536; the largest passed here is 1024.
ZuAudioBuffer MakeBuffer(void* in_p, ZuChannelConfig in_cfg, ZuUInt32 in_n) {
  ZuAudioBuffer b;
  b.AttachContiguousDeinterleavedData(in_p, (ZuUInt16)in_n, (ZuUInt16)in_n, in_cfg);
  return b;
}

// Three ramps: random ends, equal ends for a constant gain, and a fade from silence to unity.
// Gains reach 2 in size while samples reach 1, so products can pass full scale, which matters to
// the int16 kernels.
std::vector<ZuRamp> Ramps(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-2.f, 2.f);
  const float g = d(rng);
  return {ZuRamp(d(rng), d(rng)), ZuRamp(g, g), ZuRamp(0.f, 1.f)};
}

// The shape shared by the gain kernels: input buffer, output buffer, and the ramp by value. It
// lets one checker drive the float and int16 kernels alike.
typedef void (*BufferKernel)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp);

// One buffer-to-buffer kernel in both forms, out of place and (float planar only) in place.
void CheckBufferKernel(const char* in_szName, BufferKernel in_native, BufferKernel in_scalar, ZuChannelConfig in_in,
                       ZuChannelConfig in_out, size_t in_uOutSampleSize, bool in_bInPlace) {
  // The seed comes from the channel counts, 2 into 6 giving 2 x 131 + 6 = 268, so a failing pair
  // fails again with the same data. One generator runs through all the counts, so reordering the
  // loops changes the samples.
  std::mt19937 rng(in_in.uNumChannels * 131 + in_out.uNumChannels);
  for (ZuUInt32 n : FrameCounts()) {
    for (const ZuRamp& ramp : Ramps(rng)) {
      // With n = 0 both are zero and the blocks are just lead and guard, so the comparison then
      // shows that nothing was written.
      const size_t inSamples = (size_t)in_in.uNumChannels * n, outSamples = (size_t)in_out.uNumChannels * n;
      Block in(inSamples);
      in.FillRandom(rng, inSamples);
      // Taken before either kernel runs. It serves to show the input was only read, and later as
      // the start of the in-place runs.
      const Block inCopy = in;
      // Both outputs start as the same sentinels, so a sample written by one form and skipped by
      // the other shows up as a difference.
      Block outN(outSamples, in_uOutSampleSize), outS(outSamples, in_uOutSampleSize);
      ZuAudioBuffer bi = MakeBuffer(in.Data(), in_in, n);
      ZuAudioBuffer bn = MakeBuffer(outN.Data(), in_out, n);
      ZuAudioBuffer bs = MakeBuffer(outS.Data(), in_out, n);
      in_native(&bi, &bn, ramp);
      in_scalar(&bi, &bs, ramp);
      // Whole blocks are compared, guards included. Once they are equal, checking the guard of the
      // native block alone covers the scalar one as well.
      ASSERT_EQ(outS.bytes, outN.bytes) << in_szName << " n=" << n << " in=" << in_in.uNumChannels;
      ASSERT_TRUE(outN.GuardIntact(outSamples * in_uOutSampleSize)) << in_szName << " n=" << n;
      ASSERT_EQ(inCopy.bytes, in.bytes) << in_szName << " n=" << n;
      // The one buffer is both input and output here, so this needs equal channel counts and
      // four-byte output samples. With int16 output the block sizes would differ and the
      // comparison with the out-of-place result could not hold.
      if (in_bInPlace) {
        Block a = inCopy, b = inCopy;
        ZuAudioBuffer ba = MakeBuffer(a.Data(), in_in, n), bb = MakeBuffer(b.Data(), in_in, n);
        in_native(&ba, &ba, ramp);
        in_scalar(&bb, &bb, ramp);
        ASSERT_EQ(b.bytes, a.bytes) << in_szName << " in place n=" << n;
        // Follows from reading each sample before its own place is overwritten. A kernel that
        // wrote ahead of its reads would give another result here than above.
        ASSERT_EQ(outN.bytes, a.bytes) << in_szName << " in place equals out of place, n=" << n;
      }
    }
  }
}

ZuChannelConfig Std(ZuUInt32 in_uMask) { return ZU::ChannelConfig::Standard(in_uMask); }
ZuChannelConfig Anon(ZuUInt32 in_uCh) { return ZU::ChannelConfig::Anonymous(in_uCh); }

// Each row names a native kernel, its scalar twin, the channel masks of input and output, and the
// bytes of one output sample. Interleaving is run out of place, since writing left and right in
// turn over planar input would overwrite samples not yet read.
TEST(MixKernelsNativeScalar, Interleavers) {
  struct Case {
    const char* name;
    BufferKernel n, s;
    ZuUInt32 inMask, outMask;
    size_t outSize;
  } cases[] = {
      {"Stereo", N::ApplyGainAndInterleaveStereo_V4F32, S::ApplyGainAndInterleaveStereo_V4F32, 0x3, 0x3, 4},
      {"StereoInt16", N::ApplyGainAndInterleaveStereoInt16_V4F32, S::ApplyGainAndInterleaveStereoInt16_V4F32, 0x3,
       0x3, 2},
      {"51", N::ApplyGainAndInterleave51_V4F32, S::ApplyGainAndInterleave51_V4F32, 0x60F, 0x60F, 4},
      {"71", N::ApplyGainAndInterleave71_V4F32, S::ApplyGainAndInterleave71_V4F32, 0x63F, 0x63F, 4},
      {"51FromStereo", N::ApplyGainAndInterleave51FromStereo_V4F32, S::ApplyGainAndInterleave51FromStereo_V4F32, 0x3,
       0x60F, 4},
      {"71FromStereo", N::ApplyGainAndInterleave71FromStereo_V4F32, S::ApplyGainAndInterleave71FromStereo_V4F32, 0x3,
       0x63F, 4},
      {"71From51", N::ApplyGainAndInterleave71From51_V4F32, S::ApplyGainAndInterleave71From51_V4F32, 0x60F, 0x63F, 4},
      // A channel count the kernel does not handle goes to the portable kernel: no overflow.
      {"71 into stereo", N::ApplyGainAndInterleave71_V4F32, S::ApplyGainAndInterleave71_V4F32, 0x63F, 0x3, 4},
  };
  // An assertion in the checker returns from the checker alone, so a failing kernel stops at its
  // first bad count and the loop goes on to the next row. In the last row a kernel writing all
  // eight channels would put 8 samples in a room of 2 + 8 at n = 1, so the guard catches it before
  // larger counts run.
  for (const Case& c : cases) CheckBufferKernel(c.name, c.n, c.s, Std(c.inMask), Std(c.outMask), c.outSize, false);
}

// One to twelve channels covers a lone plane, full groups of four and what is left beside them.
// The _V4F32 kernels and the portable ones both go through the same comparison, and the float ones
// also run in place.
TEST(MixKernelsNativeScalar, PlainGainsOneToTwelveChannels) {
  for (ZuUInt32 ch = 1; ch <= 12; ++ch) {
    CheckBufferKernel("ApplyGainN", N::ApplyGainN_V4F32, S::ApplyGainN_V4F32, Anon(ch), Anon(ch), 4, true);
    CheckBufferKernel("ApplyGainNInt16", N::ApplyGainNInt16_V4F32, S::ApplyGainNInt16_V4F32, Anon(ch), Anon(ch), 2,
                      false);
    CheckBufferKernel("ApplyGainN portable", N::ApplyGainN, S::ApplyGainN, Anon(ch), Anon(ch), 4, true);
    CheckBufferKernel("ApplyGainNInt16 portable", N::ApplyGainNInt16, S::ApplyGainNInt16, Anon(ch), Anon(ch), 2,
                      false);
  }
  // Uses a standard mask with a single bit set, unlike the anonymous configurations around it.
  CheckBufferKernel("ApplyGainMono", N::ApplyGainMono_V4F32, S::ApplyGainMono_V4F32, Std(0x4), Std(0x4), 4, true);
  // Fewer output channels than input ones, and more.
  CheckBufferKernel("ApplyGainN 6->2", N::ApplyGainN_V4F32, S::ApplyGainN_V4F32, Anon(6), Anon(2), 4, false);
  // The output has four planes more than the input. The check does not say what they should hold,
  // just that both forms leave the same bytes in them.
  CheckBufferKernel("ApplyGainN 2->6", N::ApplyGainN_V4F32, S::ApplyGainN_V4F32, Anon(2), Anon(6), 4, false);
  CheckBufferKernel("ApplyGainNInt16 6->2", N::ApplyGainNInt16_V4F32, S::ApplyGainNInt16_V4F32, Anon(6), Anon(2), 2,
                    false);
  CheckBufferKernel("ApplyGainNInt16 2->6", N::ApplyGainNInt16_V4F32, S::ApplyGainNInt16_V4F32, Anon(2), Anon(6), 2,
                    false);
}

// The 36 mask pairs have 1, 2, 6, 8, 5 and 12 bits set, so the kernels meet equal layouts, more
// outputs than inputs and fewer, in float and in int16.
TEST(MixKernelsNativeScalar, PortableInterleaversAnyPair) {
  const ZuUInt32 masks[] = {0x4, 0x3, 0x60F, 0x63F, 0x607, 0x2D63F};
  for (ZuUInt32 a : masks)
    for (ZuUInt32 b : masks) {
      CheckBufferKernel("XY", N::ApplyGainAndInterleaveXY, S::ApplyGainAndInterleaveXY, Std(a), Std(b), 4, false);
      CheckBufferKernel("XYInt16", N::ApplyGainAndInterleaveXYInt16, S::ApplyGainAndInterleaveXYInt16, Std(a), Std(b),
                        2, false);
    }
  // Thirteen is odd, so the input and output counts differ in every pair: 1 into 12, 6 into 7, 12
  // into 1.
  for (ZuUInt32 ch = 1; ch <= 12; ++ch)
    CheckBufferKernel("XY anonymous", N::ApplyGainAndInterleaveXY, S::ApplyGainAndInterleaveXY, Anon(ch),
                      Anon(13 - ch), 4, false);
}

// Planes of a mix: one block per plane so each is misaligned and guarded on its own.
struct PlaneSet {
  std::vector<Block> blocks;
  // Raw pointers into blocks, in the array form the kernels take. They hold while blocks is
  // neither resized nor replaced.
  std::vector<float*> ptrs;
  PlaneSet(ZuUInt32 in_uCount, ZuUInt32 in_n, std::mt19937& rng) {
    for (ZuUInt32 c = 0; c < in_uCount; ++c) {
      blocks.emplace_back(in_n);
      blocks.back().FillRandom(rng, in_n);
    }
    // Gathered once the last block is in place, so no pointer depends on how the vector moves its
    // elements while it grows.
    for (Block& b : blocks) ptrs.push_back(b.F());
  }
  // The default copy would keep pointers into the source's planes, and both forms would then write
  // to the same memory. The pointers are taken again from the copied blocks.
  PlaneSet(const PlaneSet& in_o) : blocks(in_o.blocks) {
    for (Block& b : blocks) ptrs.push_back(b.F());
  }
  // Compares bytes, lead and guards included, so +0 and -0 count as different. Both sets need the
  // same number of planes, which holds where one is a copy of the other.
  bool operator==(const PlaneSet& in_o) const {
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].bytes != in_o.blocks[i].bytes) return false;
    return true;
  }
  // Takes frames and converts to the bytes GuardIntact expects.
  bool GuardsIntact(ZuUInt32 in_n) const {
    for (const Block& b : blocks)
      if (!b.GuardIntact(in_n * sizeof(float))) return false;
    return true;
  }
};

// Zeros fall at indices 0, 3, 6 and so on. Previous and next gains are drawn with the same count,
// so their zeros meet on the same paths, which are then silent at both ends. With two outputs,
// index 3 is input 1 into output 1.
std::vector<float> RandomGains(std::mt19937& rng, size_t in_uCount) {
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  std::vector<float> v(in_uCount);
  for (float& f : v) f = d(rng);
  for (size_t i = 0; i < in_uCount; i += 3) v[i] = 0.f;  // some skipped or constant paths
  return v;
}

// The two numbers of a case are the start gain and the step per frame: a rising ramp, a constant,
// silence and a falling ramp below zero. Over 1024 frames the first goes from 0.7 to about 1.72.
TEST(MixKernelsNativeScalar, MixChannel) {
  std::mt19937 rng(11);
  for (ZuUInt32 n : FrameCounts()) {
    const float cases[][2] = {{0.7f, 0.001f}, {0.7f, 0.f}, {0.f, 0.f}, {-0.3f, -0.0004f}};
    for (const auto& c : cases) {
      PlaneSet src(1, n, rng), dn(1, n, rng);
      // Copied before the first call, because the kernel adds into its output and both forms need
      // the same starting samples.
      PlaneSet ds(dn);
      N::MixChannel_V4F32(src.ptrs[0], dn.ptrs[0], c[0], c[1], n);
      S::MixChannel_V4F32(src.ptrs[0], ds.ptrs[0], c[0], c[1], n);
      ASSERT_TRUE(dn == ds) << n;
      ASSERT_TRUE(dn.GuardsIntact(n)) << n;
    }
  }
}

// Runs three entry points per size, each native against scalar: separate planes, a contiguous
// buffer, and one input into some of a buffer's planes.
TEST(MixKernelsNativeScalar, MatrixMixes) {
  std::mt19937 rng(12);
  for (ZuUInt32 ch = 1; ch <= 12; ++ch) {
    // Pairs few inputs with many outputs and the reverse, from 1 into 12 to 12 into 1.
    const ZuUInt32 outs = 13 - ch;
    for (ZuUInt32 n : FrameCounts()) {
      PlaneSet in(ch, n, rng), on(outs, n, rng);
      PlaneSet os(on);
      std::vector<float> prev = RandomGains(rng, ch * outs), next = RandomGains(rng, ch * outs);
      std::vector<const float*> pv, nv;
      std::vector<ZuRamp> att;
      // Each input gets a pointer to its own row of gains, one per output. Odd inputs also carry
      // an attenuation ramp while even ones stay at unity, so both kinds meet in one call.
      for (ZuUInt32 i = 0; i < ch; ++i) {
        pv.push_back(&prev[i * outs]);
        nv.push_back(&next[i * outs]);
        att.push_back(i % 2 ? ZuRamp(0.5f, 0.9f) : ZuRamp(1.f, 1.f));
      }
      N::ProcessMix_V4F32(in.ptrs.data(), on.ptrs.data(), att.data(), pv.data(), nv.data(), n, ch, outs);
      S::ProcessMix_V4F32(in.ptrs.data(), os.ptrs.data(), att.data(), pv.data(), nv.data(), n, ch, outs);
      ASSERT_TRUE(on == os) << ch << " " << n;
      ASSERT_TRUE(on.GuardsIntact(n));

      // The same through buffers: matrix rows padded to 4.
      const ZuUInt32 stride = (outs + 3) & ~3u;
      std::vector<float> mp(ch * stride), mn(ch * stride);
      for (ZuUInt32 i = 0; i < ch; ++i)
        for (ZuUInt32 o = 0; o < outs; ++o) {
          mp[i * stride + o] = prev[i * outs + o];
          mn[i * stride + o] = next[i * outs + o];
        }
      // One block holds all planes end to end, so plane c starts c x n floats in. With n = 5
      // neighbouring planes differ in alignment, which the separate planes above do not show.
      Block bin(ch * n), bon(outs * n);
      bin.FillRandom(rng, ch * n);
      bon.FillRandom(rng, outs * n);
      Block bos = bon;
      ZuAudioBuffer bi = MakeBuffer(bin.Data(), Anon(ch), n);
      ZuAudioBuffer b1 = MakeBuffer(bon.Data(), Anon(outs), n), b2 = MakeBuffer(bos.Data(), Anon(outs), n);
      // Cleared so that the later check proves the call itself set the count; MakeBuffer would
      // otherwise have left n there already.
      b1.uValidFrames = b2.uValidFrames = 0;
      ZuRamp a(0.25f, 0.75f);
      N::MixNinNChannels_V4F32(&bi, &b1, a, mp.data(), mn.data(), 0.f, n);
      S::MixNinNChannels_V4F32(&bi, &b2, a, mp.data(), mn.data(), 0.f, n);
      ASSERT_EQ(bos.bytes, bon.bytes) << ch << " " << n;
      ASSERT_TRUE(bon.GuardIntact(outs * n * sizeof(float)));
      EXPECT_EQ(n, b1.uValidFrames);

      Block mon(outs * n);
      mon.FillRandom(rng, outs * n);
      Block mos = mon;
      ZuAudioBuffer m1 = MakeBuffer(mon.Data(), Anon(outs), n), m2 = MakeBuffer(mos.Data(), Anon(outs), n);
      // One channel fewer than the buffer has, so the kernel is told to mix into part of it. A
      // single output keeps one, as zero channels would leave nothing to mix.
      const ZuChannelConfig firstOnes = Anon(outs > 1 ? outs - 1 : 1);
      N::MixOneInNChannels_V4F32(in.ptrs[0], &m1, firstOnes, a, mp.data(), mn.data(), 0.f, n);
      S::MixOneInNChannels_V4F32(in.ptrs[0], &m2, firstOnes, a, mp.data(), mn.data(), 0.f, n);
      ASSERT_EQ(mos.bytes, mon.bytes) << ch << " " << n;
      ASSERT_TRUE(mon.GuardIntact(outs * n * sizeof(float)));
    }
  }
}

// The matrix mix, one sample at a time: input by input, output by output, the ramp's frame k at
// A + (k + 1) x D, gains below epsilon dropped.
void ReferenceMix(const float* const* in_ppIn, float* const* io_ppOut, const ZuRamp* in_pAtt,
                  const float* const* in_ppPrev, const float* const* in_ppNext, ZuUInt32 in_n, ZuUInt32 in_uIns,
                  ZuUInt32 in_uOuts) {
  // The count must not be zero, and the callers pass at least one frame. The step is formed with
  // this reciprocal and not by a division, because the two can round differently and the
  // comparison is exact.
  const float oneOverN = 1.f / (float)in_n;
  for (ZuUInt32 i = 0; i < in_uIns; ++i)
    for (ZuUInt32 o = 0; o < in_uOuts; ++o) {
      // Gain and attenuation are multiplied at each end and the line runs between the products.
      // With gains 0.2 to 1, attenuation 0.5 to 0.9 and n = 4, the start is 0.1 and the step 0.2,
      // so the frames get 0.3, 0.5, 0.7 and 0.9. The last frame lands on the target.
      const float a = in_ppPrev[i][o] * in_pAtt[i].fPrev;
      const float d = (in_ppNext[i][o] * in_pAtt[i].fNext - a) * oneOverN;
      // The test is on the step per frame, not on the whole change. A step too small to count
      // leaves the path at its start gain for the entire buffer.
      const bool ramp = fabsf(d) > ZuMixKernels::kEpsilon;
      // A path is dropped when it neither moves nor starts above epsilon. A fade up from zero has
      // a step, so it stays.
      if (!ramp && !(fabsf(a) > ZuMixKernels::kEpsilon)) continue;
      // The gain is computed afresh from the frame index and not summed step by step, so rounding
      // does not build up. The order of inputs also matters, since float sums change with their
      // order.
      for (ZuUInt32 k = 0; k < in_n; ++k)
        io_ppOut[o][k] = io_ppOut[o][k] + in_ppIn[i][k] * (ramp ? a + (float)(k + 1) * d : a);
    }
}

// A voice's mix into its outputs, mono and stereo into stereo and 5.1, through the three entry points
// of both forms, equals the reference bit for bit: ramped, constant and dropped gains, attenuation
// ramps, frame counts off the unrolled steps.
TEST(MixKernels, VoiceMixFollowsTheFormula) {
  // Arguments are the input planes, output planes, one attenuation ramp per input, a row of
  // previous and of next gains per input, then frames, inputs and outputs.
  typedef void (*ProcessMixFn)(ZuReal32**, ZuReal32**, ZuRamp*, const ZuReal32**, const ZuReal32**, ZuUInt32,
                               ZuUInt32, ZuUInt32);
  typedef void (*NinNFn)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp&, const ZuReal32*, const ZuReal32*, ZuReal32, ZuUInt32);
  typedef void (*OneInNFn)(ZuReal32*, ZuAudioBuffer*, ZuChannelConfig, ZuRamp&, const ZuReal32*, const ZuReal32*,
                           ZuReal32, ZuUInt32);
  // Keeps the three entry points of one form together, so the loop below can hold each form to the
  // reference by itself.
  struct Form {
    ProcessMixFn mix;
    NinNFn ninn;
    OneInNFn onein;
  } forms[] = {{N::ProcessMix_V4F32, N::MixNinNChannels_V4F32, N::MixOneInNChannels_V4F32},
               {S::ProcessMix_V4F32, S::MixNinNChannels_V4F32, S::MixOneInNChannels_V4F32}};
  // Inputs, then outputs.
  const ZuUInt32 layouts[][2] = {{1, 2}, {1, 6}, {2, 2}, {2, 6}};
  // The last one moves each gain by less than epsilon over the buffer: constant paths with a step.
  const ZuRamp atts[] = {ZuRamp(0.5f, 0.9f), ZuRamp(1.f, 1.f), ZuRamp(0.7f, 0.f), ZuRamp(0.8f, 0.80000007f)};
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> d(-1.2f, 1.2f);
  for (const Form& f : forms)
    for (const auto& layout : layouts)
      for (ZuUInt32 n : {4u, 8u, 12u, 16u, 20u, 28u, 64u, 68u, 512u, 1024u, 1u, 5u, 13u})
        for (const ZuRamp& att0 : atts)
          for (ZuUInt32 pattern = 0; pattern < 3; ++pattern) {  // mixed kinds, all constant, all ramps
          // Rows are padded to four gains, so 2 outputs take 4 and 6 take 8.
          const ZuUInt32 ins = layout[0], outs = layout[1], stride = (outs + 3) & ~3u;
          // Rows padded as the buffer entry points read them; per output a ramp, a constant gain or 0.
          std::vector<float> prev(ins * stride, 0.f), next(ins * stride, 0.f);
          for (ZuUInt32 i = 0; i < ins; ++i)
            for (ZuUInt32 o = 0; o < outs; ++o) {
              // Kinds 0 and 2 are ramps, 1 is constant and 3 is silent. One input into six outputs
              // at n = 8 gives 0, 1, 2, 3, 0, 1. The kind describes the matrix gains alone: under
              // an attenuation from 0.5 to 0.9 a constant gain still becomes a ramp.
              const ZuUInt32 kind = pattern == 0 ? (i + o + n) % 4 : (pattern == 1 ? 1 : 0);
              prev[i * stride + o] = kind == 3 ? 0.f : d(rng);
              next[i * stride + o] = kind == 3 ? 0.f : (kind == 1 ? prev[i * stride + o] : d(rng));
            }
          std::vector<const float*> pv, nv;
          std::vector<ZuRamp> att;
          for (ZuUInt32 i = 0; i < ins; ++i) {
            pv.push_back(&prev[i * stride]);
            nv.push_back(&next[i * stride]);
            att.push_back(att0);
          }
          const std::string where = std::to_string(ins) + "->" + std::to_string(outs) + " n " + std::to_string(n) +
                                    " att " + std::to_string(att0.fPrev) + " pattern " + std::to_string(pattern) + (f.mix == N::ProcessMix_V4F32 ? " native" : " scalar");
          // The mix adds to what the outputs hold, so they start with random samples and both
          // sides start from the same ones.
          PlaneSet in(ins, n, rng), want(outs, n, rng);
          PlaneSet got(want);
          ReferenceMix(in.ptrs.data(), want.ptrs.data(), att.data(), pv.data(), nv.data(), n, ins, outs);
          f.mix(in.ptrs.data(), got.ptrs.data(), att.data(), pv.data(), nv.data(), n, ins, outs);
          ASSERT_TRUE(got == want) << "ProcessMix " << where;
          ASSERT_TRUE(got.GuardsIntact(n)) << where;

          // The buffer entry points: contiguous planes.
          Block bin(ins * n), bout(outs * n);
          // The same input samples, now laid end to end as the buffer entry points take them.
          for (ZuUInt32 i = 0; i < ins; ++i) memcpy(bin.F() + i * n, in.ptrs[i], n * sizeof(float));
          bout.FillRandom(rng, outs * n);
          // The output as it was before any mixing, kept for the single-input check further down.
          const Block bstart = bout;
          std::vector<float*> wantPlanes;
          // The expected result grows in a plain copy of the starting output, apart from the
          // buffer the kernel writes.
          std::vector<float> wantData(bout.F(), bout.F() + outs * n);
          for (ZuUInt32 o = 0; o < outs; ++o) wantPlanes.push_back(wantData.data() + o * n);
          std::vector<const float*> inPlanes;
          for (ZuUInt32 i = 0; i < ins; ++i) inPlanes.push_back(bin.F() + i * n);
          ReferenceMix(inPlanes.data(), wantPlanes.data(), att.data(), pv.data(), nv.data(), n, ins, outs);
          ZuAudioBuffer bi = MakeBuffer(bin.Data(), Anon(ins), n), bo = MakeBuffer(bout.Data(), Anon(outs), n);
          // The entry points take the ramp by non-const reference, so they are given a copy.
          ZuRamp a = att0;
          // The 0 before the frame count has no part in the expected result: the reference takes
          // its step from n alone.
          f.ninn(&bi, &bo, a, prev.data(), next.data(), 0.f, n);
          ASSERT_EQ(0, memcmp(wantData.data(), bout.F(), wantData.size() * sizeof(float))) << "MixNinN " << where;
          ASSERT_TRUE(bout.GuardIntact(outs * n * sizeof(float))) << where;

          // This entry point takes one input plane, so it is checked for the layouts with one
          // input.
          if (ins == 1) {
            // Into the first outs - 1 planes (the LFE of 5.1 left alone).
            Block b1 = bstart;
            std::vector<float> wantOne(b1.F(), b1.F() + outs * n);
            std::vector<float*> onePlanes;
            for (ZuUInt32 o = 0; o < outs; ++o) onePlanes.push_back(wantOne.data() + o * n);
            // Six outputs mix into five planes, two into both. The comparison below still covers
            // every plane, so the sixth has to keep its starting samples.
            const ZuUInt32 used = outs == 6 ? 5 : outs;
            ReferenceMix(inPlanes.data(), onePlanes.data(), att.data(), pv.data(), nv.data(), n, 1, used);
            ZuAudioBuffer bo1 = MakeBuffer(b1.Data(), Anon(outs), n);
            f.onein(bin.F(), &bo1, Anon(used), a, prev.data(), next.data(), 0.f, n);
            ASSERT_EQ(0, memcmp(wantOne.data(), b1.F(), wantOne.size() * sizeof(float))) << "MixOneInN " << where;
          }
        }
}

// One input into outputs in pairs gives each output what mixing it alone gives, bit for bit: every
// pairing of ramped, constant and skipped paths, an odd third output, and planes shared between the
// input and an output or between two outputs (done one output after the other).
TEST(MixKernelsNativeScalar, MixPairsEqualOneOutputAtATime) {
  // Expected values come from MixChannel, one output after another, while ProcessMix gets the
  // outputs together.
  std::mt19937 rng(14);
  // Prev and next gains of an output: ramp, constant, skip.
  const float kinds[3][2] = {{0.2f, 0.9f}, {-0.6f, -0.6f}, {0.f, 0.f}};
  // The kinds of overlap: none, the input being output 0 or output 1, and outputs 0 and 1 being
  // one plane.
  enum Share { kNone, kInIsOut0, kInIsOut1, kOutsShared };
  for (ZuUInt32 n : {1u, 5u, 8u, 13u, 67u, 1024u}) {
    for (ZuUInt32 outs : {2u, 3u}) {
      for (int share = kNone; share <= kOutsShared; ++share) {
        for (ZuUInt32 combo = 0; combo < 27; ++combo) {
          // Combo is read as three base-3 digits, one kind per output. Combo 14 gives 2, 1, 1: a
          // skipped path and then two constant ones.
          const ZuUInt32 kind[3] = {combo % 3, combo / 3 % 3, combo / 9};
          // With two outputs the third digit changes nothing, so just the nine combos with it at
          // zero are run.
          if (outs == 2 && kind[2]) continue;
          float prev[3], next[3];
          // The scale sets the outputs apart even when their kinds match: a ramp goes from 0.2 to
          // 0.9 on output 0 and from 0.22 to 0.99 on output 1. Swapped gains within a pair would
          // therefore show.
          for (ZuUInt32 o = 0; o < 3; ++o) {
            prev[o] = kinds[kind[o]][0] * (1.f + 0.1f * o);
            next[o] = kinds[kind[o]][1] * (1.f + 0.1f * o);
          }
          ZuRamp att(0.8f, 0.8f);
          PlaneSet got(outs + 1, n, rng);  // the outputs, then the input
          PlaneSet want(got);
          // Fills the output pointers and returns the input pointer, applying the overlap inside
          // the given set. Running it on both sets gives them the same sharing, each in its own
          // memory.
          const auto planes = [&](PlaneSet& ps, float** out_ppOut) {
            for (ZuUInt32 o = 0; o < outs; ++o) out_ppOut[o] = ps.ptrs[o];
            if (share == kOutsShared) out_ppOut[1] = out_ppOut[0];
            // Here mixing output 0 changes what output 1 reads. With a constant gain of -0.6 x 0.8
            // = -0.48, an input sample of 1 becomes 0.52, and output 1 has to mix the 0.52.
            if (share == kInIsOut0) return out_ppOut[0];
            if (share == kInIsOut1) return out_ppOut[1];
            return ps.ptrs[outs];
          };
          float* gotOut[3] = {};
          float* gotIn = planes(got, gotOut);
          const float* pv = prev;
          const float* nv = next;
          N::ProcessMix_V4F32(&gotIn, gotOut, &att, &pv, &nv, n, 1, outs);
          float* wantOut[3] = {};
          float* wantIn = planes(want, wantOut);
          const float oneOverN = 1.f / (float)n;
          // Uses the same expressions for start and step as the reference mix, then lets each
          // output finish before the next one starts, which defines the expected result for shared
          // planes.
          for (ZuUInt32 o = 0; o < outs; ++o) {
            const float a = prev[o] * att.fPrev, d = (next[o] * att.fNext - a) * oneOverN;
            N::MixChannel_V4F32(wantIn, wantOut[o], a, d, n);
          }
          ASSERT_TRUE(got == want) << "n " << n << " outs " << outs << " share " << share << " combo " << combo;
          ASSERT_TRUE(got.GuardsIntact(n));
        }
      }
    }
  }
}

// Many inputs in one call are mixed several at a time where every gain of a pass is constant: the
// result must equal mixing the inputs one call each, bit for bit, whatever the gains and whatever
// planes are shared.
TEST(MixKernelsNativeScalar, MixManyInputsEqualsOneInputAtATime) {
  typedef void (*ProcessMixFn)(ZuReal32**, ZuReal32**, ZuRamp*, const ZuReal32**, const ZuReal32**, ZuUInt32,
                               ZuUInt32, ZuUInt32);
  const ProcessMixFn forms[] = {N::ProcessMix_V4F32, S::ProcessMix_V4F32};
  // The first case has constant gains throughout. The next two break this with a single path, a
  // ramp or a silent one, and the last scatters both kinds.
  enum Gains { kAllConstant, kOneRamp, kOneSkip, kRandom };
  enum Share { kNone, kInIsOut, kOutsShared };
  std::mt19937 rng(15);
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  for (ProcessMixFn mix : forms)
    for (ZuUInt32 n : {1u, 6u, 13u, 64u, 67u, 512u})
      for (ZuUInt32 outs : {1u, 2u, 3u, 6u})
        for (ZuUInt32 nin : {4u, 7u, 9u, 13u})
          for (int gains = kAllConstant; gains <= kRandom; ++gains)
            for (int share = kNone; share <= kOutsShared; ++share) {
              // Two outputs cannot share a plane when there is one output.
              if (share == kOutsShared && outs < 2) continue;
              std::vector<float> prev(nin * outs), next(nin * outs);
              for (size_t k = 0; k < prev.size(); ++k) prev[k] = next[k] = d(rng);
              // The changed path lies in the middle: 4 inputs into 3 outputs give index 6, which
              // is input 2 into output 0.
              if (gains == kOneRamp) next[nin * outs / 2] += 0.5f;
              // Index outs is input 1 into output 0, which exists as there are at least four
              // inputs.
              if (gains == kOneSkip) prev[outs] = next[outs] = 0.f;
              if (gains == kRandom) {
                // Every third path gets a new end gain, then every fifth from index 1 is silenced.
                // The second loop wins where they meet, so index 6 ends up silent.
                for (size_t k = 0; k < prev.size(); k += 3) next[k] = d(rng);
                for (size_t k = 1; k < prev.size(); k += 5) prev[k] = next[k] = 0.f;
              }
              std::vector<ZuRamp> att;
              // In the random case input 2 has a moving attenuation, which turns even its constant
              // gains into ramps. Elsewhere the attenuation is constant and leaves the kinds as
              // set above.
              for (ZuUInt32 i = 0; i < nin; ++i) att.push_back(i == 2 && gains == kRandom ? ZuRamp(0.3f, 1.f) : ZuRamp(0.9f, 0.9f));
              PlaneSet got(outs + nin, n, rng);  // the outputs, then the inputs
              PlaneSet want(got);
              const auto planes = [&](PlaneSet& ps, std::vector<float*>& out_ins, std::vector<float*>& out_outs) {
                out_outs.assign(ps.ptrs.begin(), ps.ptrs.begin() + outs);
                out_ins.assign(ps.ptrs.begin() + outs, ps.ptrs.end());
                if (share == kOutsShared) out_outs[1] = out_outs[0];
                // The last input reads the plane of the last output, to which the earlier inputs
                // have already added. A kernel that read all its inputs together before adding
                // would mix the old samples.
                if (share == kInIsOut) out_ins[nin - 1] = out_outs[outs - 1];
              };
              std::vector<float*> gi, go, wi, wo;
              planes(got, gi, go);
              planes(want, wi, wo);
              std::vector<const float*> pv, nv;
              for (ZuUInt32 i = 0; i < nin; ++i) {
                pv.push_back(&prev[i * outs]);
                nv.push_back(&next[i * outs]);
              }
              mix(gi.data(), go.data(), att.data(), pv.data(), nv.data(), n, nin, outs);
              // The same function serves as its own reference, called once per input in input
              // order. Since rounding depends on the order of the sums, the grouped call has to
              // add in that order too.
              for (ZuUInt32 i = 0; i < nin; ++i) mix(&wi[i], wo.data(), &att[i], &pv[i], &nv[i], n, 1, outs);
              ASSERT_TRUE(got == want) << "n " << n << " outs " << outs << " inputs " << nin << " gains " << gains
                                       << " share " << share;
              ASSERT_TRUE(got.GuardsIntact(n));
            }
}

// Stable sections: poles inside radius 0.95, random zeros.
struct Filters {
  // Stage s of channel c sits at s x channels + c.
  std::vector<ZuBiquadCoefficients> coefs;  // stage-major
  // One per channel and not per stage: the filter's history carries on when the coefficients
  // change from stage to stage.
  std::vector<ZuBiquadMemories> mems;
  std::vector<ZuBiquadCoefficients*> coefPtrs;
  std::vector<ZuBiquadMemories*> memPtrs;
  Filters(ZuUInt32 in_uStages, ZuUInt32 in_uCh, std::mt19937& rng) : coefs(in_uStages * in_uCh), mems(in_uCh) {
    std::uniform_real_distribution<float> d(-1.f, 1.f), r(0.1f, 0.95f), th(0.f, 3.1f);
    for (ZuBiquadCoefficients& c : coefs) {
      const float radius = r(rng), angle = th(rng);
      // With fA2 as the square of the radius, z squared + fA1 z + fA2 has its roots at that radius
      // and angle. Radius 0.5 at angle 0 gives -1 and 0.25, a double root at 0.5.
      c.fA1 = -2.f * radius * cosf(angle);
      c.fA2 = radius * radius;
      c.fB0 = d(rng);
      c.fB1 = d(rng);
      c.fB2 = d(rng);
    }
    // Starts with a history that is not silent, so a form that ignored or cleared it would part
    // from one that uses it.
    for (ZuBiquadMemories& m : mems) m = {d(rng), d(rng), d(rng), d(rng)};
    Point();
  }
  // Takes the pointers again, so a copy advances its own memories and not those of its source.
  Filters(const Filters& in_o) : coefs(in_o.coefs), mems(in_o.mems) { Point(); }
  // Builds the pointer lists the kernels take. Both vectors must have their final size, since
  // growing them afterwards would leave the pointers dangling.
  void Point() {
    coefPtrs.clear();
    memPtrs.clear();
    for (ZuBiquadCoefficients& c : coefs) coefPtrs.push_back(&c);
    for (ZuBiquadMemories& m : mems) memPtrs.push_back(&m);
  }
  // Bit for bit, because a small difference in the history would show up in the samples of the
  // next call.
  bool SameMemories(const Filters& in_o) const {
    return memcmp(mems.data(), in_o.mems.data(), mems.size() * sizeof(ZuBiquadMemories)) == 0;
  }
};

// The last stage takes the remainder: 67 frames in 3 stages give 22, 22 and 23. Two frames in
// three stages give 0, 0 and 2, so kernels also meet empty stages. The stage count must be at
// least 1.
std::vector<ZuUInt32> SplitStages(ZuUInt32 in_n, ZuUInt32 in_uStages) {
  std::vector<ZuUInt32> v(in_uStages, in_n / in_uStages);
  v.back() += in_n % in_uStages;
  return v;
}

TEST(MixKernelsNativeScalar, Biquads) {
  std::mt19937 rng(13);
  for (ZuUInt32 ch = 1; ch <= 12; ++ch) {
    for (ZuUInt32 n : FrameCounts()) {
      for (ZuUInt32 stages : {1u, 3u}) {
        for (bool inPlace : {false, true}) {
          std::vector<ZuUInt32> split = SplitStages(n, stages);
          PlaneSet in(ch, n, rng), on(ch, n, rng);
          PlaneSet inS(in), os(on);
          Filters f1(stages, ch, rng), f2(stages, ch, rng);
          Filters g1(f1), g2(f2);
          // In place the inputs double as outputs. The separate output planes then go unused, yet
          // they are still compared and have to stay alike.
          float** outN = inPlace ? in.ptrs.data() : on.ptrs.data();
          float** outS = inPlace ? inS.ptrs.data() : os.ptrs.data();
          N::ProcessInterpBiquadFilter_V4F32(in.ptrs.data(), outN, f1.coefPtrs.data(), f1.memPtrs.data(), split.data(),
                                             stages, ch);
          S::ProcessInterpBiquadFilter_V4F32(inS.ptrs.data(), outS, g1.coefPtrs.data(), g1.memPtrs.data(),
                                             split.data(), stages, ch);
          ASSERT_TRUE(in == inS && on == os && f1.SameMemories(g1)) << ch << " " << n << " " << stages;
          // Carries on from the state of the first call: the memories have advanced and, in place,
          // the planes are already filtered. The second set of filters is first used here, so its
          // memories are compared only after this.
          N::ProcessPairedInterpBiquadFilter_V4F32(in.ptrs.data(), outN, f1.coefPtrs.data(), f1.memPtrs.data(),
                                                   f2.coefPtrs.data(), f2.memPtrs.data(), split.data(), stages, ch);
          S::ProcessPairedInterpBiquadFilter_V4F32(inS.ptrs.data(), outS, g1.coefPtrs.data(), g1.memPtrs.data(),
                                                   g2.coefPtrs.data(), g2.memPtrs.data(), split.data(), stages, ch);
          ASSERT_TRUE(in == inS && on == os && f1.SameMemories(g1) && f2.SameMemories(g2)) << ch << " " << n;
          ASSERT_TRUE(in.GuardsIntact(n) && on.GuardsIntact(n));
        }
      }
    }
  }
}

// Every channel of a call filters as it does alone, whatever group of channels it lands in: one
// section and two, one stage and three, out of place and in place, both forms.
TEST(MixKernels, BiquadChannelsEqualOneAtATime) {
  typedef void (*InterpFn)(ZuReal32**, ZuReal32**, ZuBiquadCoefficients**, ZuBiquadMemories**, ZuUInt32*, ZuUInt32,
                           ZuUInt32);
  typedef void (*PairedFn)(ZuReal32**, ZuReal32**, ZuBiquadCoefficients**, ZuBiquadMemories**, ZuBiquadCoefficients**,
                           ZuBiquadMemories**, ZuUInt32*, ZuUInt32, ZuUInt32);
  const struct {
    InterpFn one;
    PairedFn two;
  } forms[] = {{N::ProcessInterpBiquadFilter_V4F32, N::ProcessPairedInterpBiquadFilter_V4F32},
               {S::ProcessInterpBiquadFilter_V4F32, S::ProcessPairedInterpBiquadFilter_V4F32}};
  // The expected value is the same kernel called with a single channel, so this shows that
  // grouping does not change a channel, separately for each form.
  std::mt19937 rng(16);
  for (const auto& form : forms)
    for (ZuUInt32 ch : {2u, 4u, 5u, 8u, 9u, 12u, 13u})
      for (ZuUInt32 n : {7u, 64u, 1024u})
        for (ZuUInt32 stages : {1u, 3u})
          for (ZuUInt32 sections : {1u, 2u})
            for (bool inPlace : {false, true}) {
              std::vector<ZuUInt32> split = SplitStages(n, stages);
              PlaneSet in(ch, n, rng), out(ch, n, rng);
              // Starting samples and filters are kept before the call, because every channel is
              // run again from them below.
              const PlaneSet in0(in), out0(out);
              Filters f1(stages, ch, rng), f2(stages, ch, rng);
              const Filters g1(f1), g2(f2);
              float** o = inPlace ? in.ptrs.data() : out.ptrs.data();
              if (sections == 1)
                form.one(in.ptrs.data(), o, f1.coefPtrs.data(), f1.memPtrs.data(), split.data(), stages, ch);
              else
                form.two(in.ptrs.data(), o, f1.coefPtrs.data(), f1.memPtrs.data(), f2.coefPtrs.data(),
                         f2.memPtrs.data(), split.data(), stages, ch);
              for (ZuUInt32 c = 0; c < ch; ++c) {
                PlaneSet ci(in0), co(out0);
                Filters h1(g1), h2(g2);
                std::vector<ZuBiquadCoefficients*> c1, c2;
                for (ZuUInt32 s = 0; s < stages; ++s) {
                  // Collects one channel's coefficients from each stage: channel 2 of 5 with three
                  // stages takes entries 2, 7 and 12. With one channel, stage-major order is
                  // simply one entry per stage.
                  c1.push_back(h1.coefPtrs[s * ch + c]);
                  c2.push_back(h2.coefPtrs[s * ch + c]);
                }
                float* pi = ci.ptrs[c];
                float* po = inPlace ? ci.ptrs[c] : co.ptrs[c];
                if (sections == 1)
                  form.one(&pi, &po, c1.data(), &h1.memPtrs[c], split.data(), stages, 1);
                else
                  form.two(&pi, &po, c1.data(), &h1.memPtrs[c], c2.data(), &h2.memPtrs[c], split.data(), stages, 1);
                // Where the full call left this channel, which is the input plane when it ran in
                // place.
                const float* got = inPlace ? in.ptrs[c] : out.ptrs[c];
                ASSERT_EQ(0, memcmp(po, got, n * sizeof(float)))
                    << "channel " << c << " of " << ch << ", n " << n << ", stages " << stages << ", sections "
                    << sections << (inPlace ? ", in place" : "");
                // The history has to agree as well as the samples, or the channel would drift
                // apart on the following call.
                ASSERT_EQ(0, memcmp(&h1.mems[c], &f1.mems[c], sizeof(ZuBiquadMemories))) << "channel " << c;
                if (sections == 2) {
                  ASSERT_EQ(0, memcmp(&h2.mems[c], &f2.mems[c], sizeof(ZuBiquadMemories))) << "channel " << c;
                }
              }
            }
}

// Two checks per size: two filter sections with the mix, native against scalar, and then one
// section with the mix against the filter and the mix called one after the other.
TEST(MixKernelsNativeScalar, FilterAndMix) {
  std::mt19937 rng(14);
  std::vector<ZuUInt32> counts = FrameCounts();
  counts.push_back(2500);  // spans of the scratch
  for (ZuUInt32 ch = 1; ch <= 12; ch += 1) {
    // Cycles through 2, 3 and 1 outputs as the channel count grows.
    const ZuUInt32 outs = (ch % 3) + 1;
    for (ZuUInt32 n : counts) {
      // The long run is split into 833, 833 and 834 frames, so stage changes fall inside it. The
      // shorter counts use two stages, the first of them empty at n = 1.
      const ZuUInt32 stages = n > 1024 ? 3 : 2;
      std::vector<ZuUInt32> split = SplitStages(n, stages);
      PlaneSet in(ch, n, rng), on(outs, n, rng);
      PlaneSet os(on), inCopy(in);
      Filters f1(stages, ch, rng), f2(stages, ch, rng);
      Filters g1(f1), g2(f2);
      std::vector<float> prev = RandomGains(rng, ch * outs), next = RandomGains(rng, ch * outs);
      std::vector<const float*> pv, nv;
      std::vector<ZuRamp> att(ch, ZuRamp(0.8f, 0.4f));
      for (ZuUInt32 i = 0; i < ch; ++i) {
        pv.push_back(&prev[i * outs]);
        nv.push_back(&next[i * outs]);
      }
      N::ProcessPairedInterpBiquadFilterAndMix_V4F32(in.ptrs.data(), f1.coefPtrs.data(), f1.memPtrs.data(),
                                                     f2.coefPtrs.data(), f2.memPtrs.data(), on.ptrs.data(), att.data(),
                                                     pv.data(), nv.data(), split.data(), stages, ch, outs);
      S::ProcessPairedInterpBiquadFilterAndMix_V4F32(in.ptrs.data(), g1.coefPtrs.data(), g1.memPtrs.data(),
                                                     g2.coefPtrs.data(), g2.memPtrs.data(), os.ptrs.data(), att.data(),
                                                     pv.data(), nv.data(), split.data(), stages, ch, outs);
      ASSERT_TRUE(on == os && f1.SameMemories(g1) && f2.SameMemories(g2)) << ch << " " << n;
      // The filtered signal may go to the outputs but not back into the input planes.
      ASSERT_TRUE(in == inCopy) << "inputs untouched";
      ASSERT_TRUE(on.GuardsIntact(n));

      // Fused equals filtering into a buffer and then mixing, exactly, across scratch spans.
      Filters h1(stages, ch, rng);
      Filters k1(h1);
      PlaneSet o1(outs, n, rng);
      PlaneSet o2(o1), tmp(ch, n, rng);
      // The separate mix below makes its ramp over all n frames at once. The fused call therefore
      // has to count frames from the start of the buffer: restarting the ramp at a stage or a span
      // would give other samples.
      N::ProcessInterpBiquadFilterAndMix_V4F32(in.ptrs.data(), h1.coefPtrs.data(), h1.memPtrs.data(), o1.ptrs.data(),
                                               att.data(), pv.data(), nv.data(), split.data(), stages, ch, outs);
      N::ProcessInterpBiquadFilter_V4F32(in.ptrs.data(), tmp.ptrs.data(), k1.coefPtrs.data(), k1.memPtrs.data(),
                                         split.data(), stages, ch);
      N::ProcessMix_V4F32(tmp.ptrs.data(), o2.ptrs.data(), att.data(), pv.data(), nv.data(), n, ch, outs);
      ASSERT_TRUE(o1 == o2 && h1.SameMemories(k1)) << ch << " " << n;
    }
  }
}

// The layer's additions, native against scalar.
TEST(MixKernelsNativeScalar, LayerTransposeZipSetAndInt16) {
  namespace NS = ZuSimd::Native;
  namespace SS = ZuSimd::Scalar;
  const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4] = {9, 10, 11, 12}, d[4] = {13, 14, 15, 16};
  NS::V4F32 na = NS::Load(a), nb = NS::Load(b), nc = NS::Load(c), nd = NS::Load(d);
  SS::V4F32 sa = SS::Load(a), sb = SS::Load(b), sc = SS::Load(c), sd = SS::Load(d);
  // Works in place on the four vectors, turning rows into columns: the first becomes 1, 5, 9, 13
  // and the last 4, 8, 12, 16.
  NS::Transpose4(na, nb, nc, nd);
  SS::Transpose4(sa, sb, sc, sd);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(SS::Lane(sa, l), NS::Lane(na, l));
    EXPECT_EQ(SS::Lane(sd, l), NS::Lane(nd, l));
    EXPECT_EQ(SS::Lane(SS::ZipLo(SS::Load(a), SS::Load(b)), l), NS::Lane(NS::ZipLo(NS::Load(a), NS::Load(b)), l));
    EXPECT_EQ(SS::Lane(SS::ZipHi(SS::Load(a), SS::Load(b)), l), NS::Lane(NS::ZipHi(NS::Load(a), NS::Load(b)), l));
  }
  // The first argument must land in lane 0, whatever order the platform's own instruction takes.
  for (int l = 0; l < 4; ++l) EXPECT_EQ(a[l], NS::Lane(NS::Set4(a[0], a[1], a[2], a[3]), l));
  EXPECT_EQ(5.f, SS::Lane(sa, 1));  // rows became columns
  EXPECT_EQ(2.f, SS::Lane(sb, 0));
  // The third element stands guard: each store may write two floats, and the -1 has to survive.
  float lo[3] = {0, 0, -1}, hi[3] = {0, 0, -1};
  NS::StoreLo2(lo, NS::Load(a));
  NS::StoreHi2(hi, NS::Load(a));
  EXPECT_TRUE(lo[0] == 1 && lo[1] == 2 && lo[2] == -1 && hi[0] == 3 && hi[1] == 4 && hi[2] == -1);
  // Values beyond both ends of 16 bits: 40000 has to become 32767 and -40000 has to become -32768,
  // while -32768 itself passes unchanged. The fifth element of the targets, 7, shows that four are
  // written.
  const ZuInt32 wide[4] = {40000, -40000, 123, -32768};
  ZuInt16 n16[5] = {0, 0, 0, 0, 7}, s16[5] = {0, 0, 0, 0, 7};
  NS::V4I32 ni;
  // The lanes are copied in as bytes, since the native type need not offer a member to set, unlike
  // the scalar struct below.
  memcpy(&ni, wide, sizeof(wide));
  NS::StoreSatI16(n16, ni);
  SS::StoreSatI16(s16, SS::V4I32{{wide[0], wide[1], wide[2], wide[3]}});
  EXPECT_EQ(0, memcmp(n16, s16, sizeof(n16)));
  EXPECT_EQ(32767, n16[0]);
  EXPECT_EQ(-32768, n16[1]);
  EXPECT_EQ(7, n16[4]);
  // Loading has to extend the sign: -1 must arrive as -1 and not as 65535.
  const ZuInt16 narrow[4] = {-1, 32767, -32768, 5};
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(narrow[l], NS::LaneI(NS::LoadI16(narrow), l));
    EXPECT_EQ(narrow[l], SS::LaneI(SS::LoadI16(narrow), l));
  }
  // Eight at once, from a 2-byte aligned address: in order, and split into pairs.
  alignas(16) ZuInt16 eight[9] = {0, -1, 32767, -32768, 5, -300, 1, -2, 12345};
  // One element into a 16-byte aligned array, so the address is 2 past alignment and a load that
  // demands alignment would fail.
  const ZuInt16* p = eight + 1;
  NS::V4I32 nlo, nhi, n1, n2;
  SS::V4I32 slo, shi, s1, s2;
  NS::LoadI16x8(p, nlo, nhi);
  SS::LoadI16x8(p, slo, shi);
  // Splits the eight values into even and odd places: the first vector gets -1, -32768, -300, -2
  // and the second 32767, 5, 1, 12345.
  NS::LoadI16Pairs(p, n1, n2);
  SS::LoadI16Pairs(p, s1, s2);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(p[l], NS::LaneI(nlo, l));
    EXPECT_EQ(p[4 + l], NS::LaneI(nhi, l));
    EXPECT_EQ(p[2 * l], NS::LaneI(n1, l));
    EXPECT_EQ(p[2 * l + 1], NS::LaneI(n2, l));
    EXPECT_EQ(p[l], SS::LaneI(slo, l));
    EXPECT_EQ(p[4 + l], SS::LaneI(shi, l));
    EXPECT_EQ(p[2 * l], SS::LaneI(s1, l));
    EXPECT_EQ(p[2 * l + 1], SS::LaneI(s2, l));
  }
}

// The integer lanes of both forms against 64-bit arithmetic: wrapping adds, shifts with the sign,
// 16-bit halves wrapping apart, the product with a 16-bit fraction kept in both halves at extremes,
// and words gathered from four unaligned addresses.
TEST(MixKernelsNativeScalar, LayerIntegerLanesAndGathers) {
  namespace NS = ZuSimd::Native;
  namespace SS = ZuSimd::Scalar;
  std::mt19937 rng(17);
  // Bit patterns around the edge of the 16-bit halves and around the sign bit, where carries and
  // sign handling go wrong first.
  const ZuUInt32 edges[] = {0u, 1u, 0xFFFFu, 0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFF0001u};
  for (int round = 0; round < 400; ++round) {
    ZuUInt32 a[4], b[4];
    for (int l = 0; l < 4; ++l) {
      // The first eight rounds walk the edge values in a and b in opposite directions; the
      // remaining rounds are random.
      a[l] = round < 8 ? edges[(round + l) % 8] : (ZuUInt32)rng();
      b[l] = round < 8 ? edges[(7 - round + l) % 8] : (ZuUInt32)rng();
    }
    const ZuUInt32 frac[4] = {b[0] & 0xFFFFu, b[1] & 0xFFFFu, b[2] & 0xFFFFu, b[3] & 0xFFFFu};
    const auto n4 = [](const ZuUInt32* v) { return NS::SetI4((ZuInt32)v[0], (ZuInt32)v[1], (ZuInt32)v[2], (ZuInt32)v[3]); };
    const auto s4 = [](const ZuUInt32* v) { return SS::SetI4((ZuInt32)v[0], (ZuInt32)v[1], (ZuInt32)v[2], (ZuInt32)v[3]); };
    // Puts the same 16-bit fraction in both halves of a lane, the form MulLoU16 is given: 0x1234
    // becomes 0x12341234. The largest, 0xFFFF, gives 0xFFFFFFFF, so the product fits in 32 bits.
    const ZuUInt32 pairs[4] = {frac[0] * 0x10001u, frac[1] * 0x10001u, frac[2] * 0x10001u, frac[3] * 0x10001u};
    const NS::V4I32 na = n4(a), nb = n4(b), np = n4(pairs);
    const SS::V4I32 sa = s4(a), sb = s4(b), sp = s4(pairs);
    for (int l = 0; l < 4; ++l) {
      // Unsigned arithmetic gives the wrapped results. The two right shifts part on the sign bit:
      // 0x80000000 gives 0x8000 logically and 0xFFFF8000 with the sign. Adding 1 to 0xFFFF gives
      // 0x10000 as a word but 0 by halves, as no carry crosses over.
      const ZuUInt32 want[] = {
          a[l] + b[l],
          a[l] - b[l],
          a[l] << 16,
          a[l] >> 16,
          (ZuUInt32)(ZuInt32)((ZuInt64)(ZuInt32)a[l] >> 16),
          (((a[l] >> 16) + (b[l] >> 16)) << 16) | ((a[l] + b[l]) & 0xFFFFu),
          (ZuUInt32)((ZuUInt64)a[l] * frac[l]),
      };
      // The order has to match the expected list above, since entries are compared by index and a
      // failure reports just that index.
      const ZuInt32 gotN[] = {NS::LaneI(NS::AddI(na, nb), l),       NS::LaneI(NS::SubI(na, nb), l),
                              NS::LaneI(NS::ShlI<16>(na), l),       NS::LaneI(NS::ShrI<16>(na), l),
                              NS::LaneI(NS::SarI<16>(na), l),       NS::LaneI(NS::AddI16(na, nb), l),
                              NS::LaneI(NS::MulLoU16(na, np), l)};
      const ZuInt32 gotS[] = {SS::LaneI(SS::AddI(sa, sb), l),       SS::LaneI(SS::SubI(sa, sb), l),
                              SS::LaneI(SS::ShlI<16>(sa), l),       SS::LaneI(SS::ShrI<16>(sa), l),
                              SS::LaneI(SS::SarI<16>(sa), l),       SS::LaneI(SS::AddI16(sa, sb), l),
                              SS::LaneI(SS::MulLoU16(sa, sp), l)};
      for (size_t op = 0; op < sizeof(want) / sizeof(want[0]); ++op) {
        ASSERT_EQ(want[op], (ZuUInt32)gotN[op]) << "native op " << op << " lane " << l << " a " << a[l] << " b " << b[l];
        ASSERT_EQ(want[op], (ZuUInt32)gotS[op]) << "scalar op " << op << " lane " << l << " a " << a[l] << " b " << b[l];
      }
    }
  }
  // Words at odd byte addresses, and the word after each.
  unsigned char bytes[64];
  // Since 37 is odd, the 64 bytes are all different, so a word read from a wrong offset cannot
  // match by chance.
  for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = (unsigned char)(i * 37 + 11);
  // The offsets are not in rising order, so each lane must follow its argument. The furthest pair
  // reads bytes 30 to 37, well inside the array.
  const unsigned char* at[4] = {bytes + 1, bytes + 14, bytes + 7, bytes + 30};
  const NS::V4I32 nw = NS::LoadI32At(at[0], at[1], at[2], at[3]);
  const SS::V4I32 sw = SS::LoadI32At(at[0], at[1], at[2], at[3]);
  NS::V4I32 nf, ns;
  SS::V4I32 sf, ss;
  NS::LoadI32PairsAt(at[0], at[1], at[2], at[3], nf, ns);
  SS::LoadI32PairsAt(at[0], at[1], at[2], at[3], sf, ss);
  for (int l = 0; l < 4; ++l) {
    ZuInt32 w0, w1;
    // Copied as bytes, because reading a word through a pointer at these addresses would break the
    // alignment rules of the language.
    memcpy(&w0, at[l], 4);
    memcpy(&w1, at[l] + 4, 4);
    EXPECT_EQ(w0, NS::LaneI(nw, l));
    EXPECT_EQ(w0, SS::LaneI(sw, l));
    EXPECT_EQ(w0, NS::LaneI(nf, l));
    EXPECT_EQ(w0, SS::LaneI(sf, l));
    EXPECT_EQ(w1, NS::LaneI(ns, l));
    EXPECT_EQ(w1, SS::LaneI(ss, l));
  }
}

}  // namespace
