// The resampler: frame skips, modes and ramps, bypass copies, buffer splits against one long call, a
// model of the 16.16 index, 64-bit intermediates at large skips and full-scale 16-bit data, NaN
// pitches, many channels, the native kernels against the scalar ones, and every resampling kernel
// against a one-frame-at-a-time statement of its contract.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Sets the channel count and leaves the other fields as ZuChannelConfig() makes them, so the tests
// tell channels apart by plane index and not by speaker position.
ZuChannelConfig Config(ZuUInt32 in_uChannels) {
  ZuChannelConfig c = ZuChannelConfig();
  c.uNumChannels = in_uChannels;
  return c;
}

// The memset gives Init zeros in the fields that are not set here, rather than stack contents.
ZuAudioFormat Format(ZuUInt32 in_uRate, ZuUInt32 in_uChannels, ZuUInt32 in_uBits) {
  ZuAudioFormat f;
  memset(&f, 0, sizeof(f));
  f.uSampleRate = in_uRate;
  f.channelConfig = Config(in_uChannels);
  f.uBitsPerSample = in_uBits;
  return f;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals
// itself. The tests use it where a result must be exact.
ZuUInt32 Bits(float f) {
  ZuUInt32 u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// Source frames of one voice: 16-bit interleaved or float planes, and views of any part of them.
struct Source {
  bool bI16;
  ZuUInt32 uChannels;
  ZuUInt32 uFrames;
  std::vector<ZuInt16> i16;             // interleaved, plus one byte of misalignment room
  std::vector<unsigned char> i16Bytes;  // the same, 2-byte aligned only
  std::vector<float> f32;               // planes, uFrames each

  // Fills both the 16-bit and the float form whatever in_bI16 says; the flag decides which form
  // View hands out. With in_bFullScale the even frames are -32768 and the odd ones 32767 in every
  // channel, which is the largest step possible between two neighbouring frames. The generator is
  // seeded by the caller, so a failing case can be run again with the same 16-bit data.
  Source(bool in_bI16, ZuUInt32 in_uChannels, ZuUInt32 in_uFrames, ZuUInt32 in_uSeed, bool in_bFullScale = false)
      : bI16(in_bI16), uChannels(in_uChannels), uFrames(in_uFrames) {
    std::mt19937 rng(in_uSeed);
    i16.resize(static_cast<size_t>(in_uFrames) * in_uChannels);
    f32.resize(i16.size());
    for (size_t i = 0; i < i16.size(); ++i) {
      i16[i] = in_bFullScale ? static_cast<ZuInt16>((i / in_uChannels) % 2 ? 32767 : -32768)
                             : static_cast<ZuInt16>(static_cast<int>(rng() % 65536) - 32768);
      const size_t frame = i / in_uChannels, ch = i % in_uChannels;
      f32[ch * in_uFrames + frame] = std::uniform_real_distribution<float>(-1.f, 1.f)(rng);
    }
    // Start the 16-bit frames 2 bytes past a 4-byte boundary.
    i16Bytes.resize(i16.size() * 2 + 8);
    memcpy(i16Bytes.data() + 2, i16.data(), i16.size() * 2);
  }
  ZuInt32 I(ZuUInt32 frame, ZuUInt32 ch) const { return i16[static_cast<size_t>(frame) * uChannels + ch]; }
  float F(ZuUInt32 frame, ZuUInt32 ch) const { return f32[static_cast<size_t>(ch) * uFrames + frame]; }

  // A buffer of frames [in_uFirst, in_uFirst + in_uCount) in the resampler's input form.
  void View(ZuAudioBuffer& out_buf, std::vector<float>& io_planes, ZuUInt32 in_uFirst, ZuUInt32 in_uCount) const {
    // The 16-bit view points straight into i16Bytes and leaves io_planes alone, so the Source must
    // outlive the buffer. The data stays interleaved, as the 16-bit kernels read it. The alignment
    // depends on the first frame: mono frame 0 is at byte 2 and frame 1 at byte 4, while stereo
    // frames all start 2 bytes past a multiple of 4.
    if (bI16) {
      out_buf.AttachContiguousDeinterleavedData(const_cast<unsigned char*>(i16Bytes.data()) + 2 + static_cast<size_t>(in_uFirst) * uChannels * 2,
                                                static_cast<ZuUInt16>(in_uCount), static_cast<ZuUInt16>(in_uCount),
                                                Config(uChannels));
      return;
    }
    // The float view is a copy with its planes in_uCount apart. Filling the same vector again
    // overwrites or moves the planes of any buffer attached to it before, so two views in use at
    // once need a vector each. The count is narrowed to 16 bits below, which limits a view to
    // 65535 frames.
    io_planes.assign(static_cast<size_t>(in_uCount) * uChannels, 0.f);
    for (ZuUInt32 c = 0; c < uChannels; ++c)
      for (ZuUInt32 f = 0; f < in_uCount; ++f) io_planes[c * in_uCount + f] = F(in_uFirst + f, c);
    out_buf.AttachContiguousDeinterleavedData(io_planes.data(), static_cast<ZuUInt16>(in_uCount),
                                              static_cast<ZuUInt16>(in_uCount), Config(uChannels));
  }
};

// Output planes of uMaxFrames each.
struct Output {
  std::vector<float> planes;
  ZuAudioBuffer buf;
  // The samples start at -9, outside the -1 to 1 range of the source data, so a frame that a
  // kernel did not write can be told from one that it did. The buffer points into this object's
  // own vector, so a copy of an Output would still refer to the planes of the first one.
  Output(ZuUInt32 in_uChannels, ZuUInt32 in_uFrames) : planes(static_cast<size_t>(in_uChannels) * in_uFrames, -9.f) {
    buf.AttachContiguousDeinterleavedData(planes.data(), static_cast<ZuUInt16>(in_uFrames), 0, Config(in_uChannels));
  }
  float At(ZuUInt32 frame, ZuUInt32 ch) const { return planes[static_cast<size_t>(ch) * buf.uMaxFrames + frame]; }
};

// Each test starts with a fresh memory manager, a 48000 Hz and 1024-frame setup and a filled
// kernel table, which is in place before any resampler is run. A failed assertion in SetUp skips
// the test body, but TearDown still runs.
class Resampler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024));
    CZuResampler::InitDSPFunctTable();
  }
  void TearDown() override {
    // The count is read before the memory manager goes down. A test that leaves last-value storage
    // or cached pipeline blocks allocated fails here, so such tests must call Term or
    // TermFreeListBuckets first.
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
    MemHooks::TermMemoryMgr();
  }
};

// The expected skip is source rate / 48000 * 2^(cents / 1200) in 16.16, held between 1 and
// 0x7FFFFFFF. For 44100 Hz at 0 cents, 0.91875 * 65536 = 60211.2, which gives 0xEB33. 18000 cents
// is 15 octaves, so 2^15 * 2^16 = 2^31 is just past the top and is clamped. The lower limit of 1
// keeps the index moving at extreme negative pitches.
TEST_F(Resampler, FrameSkipTable) {
  struct Case {
    ZuUInt32 uRate;
    float fPitch;
    ZuUInt32 uSkip;
  } cases[] = {
      {48000, 0.f, 0x10000},         {48000, 1200.f, 0x20000},   {48000, -1200.f, 0x8000},
      {44100, 0.f, 0xEB33},          {48000, 2400.f, 0x40000},   {48000, 1e6f, 0x7FFFFFFF},
      {48000, INFINITY, 0x7FFFFFFF}, {48000, -1e6f, 1},          {48000, -INFINITY, 1},
      {48000, 18000.f, 0x7FFFFFFF},  {96000, 0.f, 0x20000},
  };
  for (const Case& c : cases) {
    CZuResampler r;
    ZuAudioFormat fmt = Format(c.uRate, 1, 16);
    ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
    EXPECT_EQ(c.uSkip, r.PitchToFrameSkip(c.fPitch)) << c.uRate << " Hz, " << c.fPitch << " cents";
    r.Term();
  }
}

TEST_F(Resampler, ModesAndNaNPitch) {
  CZuResampler r;
  ZuAudioFormat fmt = Format(48000, 2, 32);
  ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
  r.SetPitch(NAN, true);  // first call: 0 cents
  EXPECT_EQ(PitchOperatingMode_Bypass, r.GetMode());
  EXPECT_EQ(0x10000u, r.GetState().uTargetFrameSkip);
  r.SetPitch(300.f, true);
  EXPECT_EQ(PitchOperatingMode_Interpolating, r.GetMode());
  // Puts the ramp halfway by hand, without running any audio. If the NaN call below restarted the
  // ramp, the count would go back to 0, and if it jumped to the target, the current skip would no
  // longer be 0x10000.
  r.GetState().uInterpolationRampCount = 512;
  r.SetPitch(NAN, true);  // keeps 300: the ramp goes on
  EXPECT_EQ(512u, r.GetState().uInterpolationRampCount);
  EXPECT_EQ(0x10000u, r.GetState().uCurrentFrameSkip);
  // The target is the one the ramp is already heading for, so asking for no interpolation does not
  // cut the ramp short. The next call brings a new target, and there the current skip jumps to it
  // at once and the mode becomes Fixed.
  r.SetPitch(300.f, false);
  EXPECT_EQ(PitchOperatingMode_Interpolating, r.GetMode());
  r.SetPitch(-300.f, false);
  EXPECT_EQ(PitchOperatingMode_Fixed, r.GetMode());
  EXPECT_EQ(r.GetState().uTargetFrameSkip, r.GetState().uCurrentFrameSkip);
  // A NaN keeps the pitch in force here too: the current skip still belongs to -300 cents and does
  // not fall back to the 0 cents of a first call.
  r.SetPitchForTimeSkip(NAN);
  EXPECT_EQ(r.PitchToFrameSkip(-300.f), r.GetState().uCurrentFrameSkip);
}

TEST_F(Resampler, BadFormatsAndEmptyInput) {
  CZuResampler r;
  ZuAudioFormat fmt = Format(48000, 2, 24);
  EXPECT_EQ(ZU_Fail, r.Init(&fmt, 48000));
  fmt = Format(48000, 2, 16);
  EXPECT_EQ(ZU_Fail, r.Init(&fmt, 0));
  // The same object is initialised after two refusals, so a failed Init must leave it fit for
  // another try.
  ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
  r.SetPitch(0.f, false);
  ZuAudioBuffer in;
  // The input buffer was never given any frames. Execute has to report the end of the data, not
  // ask for more.
  Output out(2, 64);
  r.SetRequestedFrames(64);
  EXPECT_EQ(ZU_NoMoreData, r.Execute(&in, &out.buf));
}

// Bypass copies (16-bit scaled by 2^-15, float exactly), then a fixed skip starts on the next input frame.
TEST_F(Resampler, BypassThenFixed) {
  for (bool bI16 : {true, false}) {
    for (ZuUInt32 n : {1u, 2u, 6u}) {
      const Source src(bI16, n, 400, 7 + n);
      CZuResampler r;
      ZuAudioFormat fmt = Format(48000, n, bI16 ? 16 : 32);
      ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
      // Equal rates and 0 cents give a skip of exactly 0x10000, one input frame for each output
      // frame, and that selects Bypass.
      r.SetPitch(0.f, true);
      ASSERT_EQ(PitchOperatingMode_Bypass, r.GetMode());
      ZuAudioBuffer in;
      std::vector<float> planes;
      src.View(in, planes, 0, 400);
      Output out(n, 100);
      r.SetRequestedFrames(100);
      ASSERT_EQ(ZU_DataReady, r.Execute(&in, &out.buf));
      for (ZuUInt32 c = 0; c < n; ++c)
        for (ZuUInt32 f = 0; f < 100; ++f) {
          const float e = bI16 ? static_cast<float>(src.I(f, c)) / 32768.f : src.F(f, c);
          ASSERT_EQ(Bits(e), Bits(out.At(f, c))) << bI16 << " " << n << " " << c << " " << f;
        }
      // 100 of 400 frames are used, so the offset moves to 100 and 300 stay valid. The index is
      // 0x10000 because its whole part counts from the carried last value: 0 is that value and 1
      // is the next unread frame. The following Fixed call therefore starts exactly on frame 100.
      EXPECT_EQ(100u, r.GetState().uInFrameOffset);
      EXPECT_EQ(300u, in.uValidFrames);
      EXPECT_EQ(0x10000u, r.GetState().uFloatIndex);
      // A new output buffer starts at frame 0. The caller resets this offset after a finished
      // buffer; otherwise the kernel would go on from the old position.
      r.GetState().uOutFrameOffset = 0;
      // An octave up is a skip of 0x20000. The fraction stays 0, so each output is a plain source
      // sample (100, 102, 104 and so on) and can be compared bit for bit.
      r.SetPitch(1200.f, false);
      ASSERT_EQ(PitchOperatingMode_Fixed, r.GetMode());
      Output out2(n, 100);
      ASSERT_EQ(ZU_DataReady, r.Execute(&in, &out2.buf));
      for (ZuUInt32 c = 0; c < n; ++c)
        for (ZuUInt32 f = 0; f < 100; ++f) {
          const float e = bI16 ? static_cast<float>(src.I(100 + 2 * f, c)) / 32768.f : src.F(100 + 2 * f, c);
          ASSERT_EQ(Bits(e), Bits(out2.At(f, c))) << bI16 << " " << n << " " << c << " " << f;
        }
      r.Term();
    }
  }
}

// The 16-bit bypass kernels from any input and output offset: every start alignment of the 16-bit
// frames, counts that leave 1..15 frames after the vector blocks, mapped planes; only the frames
// asked for are written, and each is sample / 32768 exactly.
TEST_F(Resampler, BypassI16OffsetsAndTails) {
  namespace N = ZuResamplerKernels::Native;
  struct Kernel {
    ZuPitchDSPFunc f;
    ZuUInt32 uChannels;
  } kernels[] = {{N::Bypass_I16_1ChanV4F32, 1}, {N::Bypass_I16_2ChanV4F32, 2}, {N::Bypass_I16_NChanV4F32, 3}};
  for (const Kernel& k : kernels) {
    const Source src(true, k.uChannels, 80, 40 + k.uChannels);
    for (ZuUInt32 uInOff : {0u, 1u, 2u, 3u, 5u, 8u}) {
      for (ZuUInt32 uOutOff : {0u, 1u, 3u}) {
        for (ZuUInt32 uCount : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 28u, 31u, 33u}) {
          ZuAudioBuffer in;
          std::vector<float> planes;
          src.View(in, planes, 0, 80);
          // Frames from the offset on; some cases leave two behind.
          const ZuUInt32 uLeft = (uInOff % 2) * 2;
          // uValidFrames counts the frames from the input offset on, not from the start of the
          // buffer. Odd offsets leave two frames unread, even ones use up the input, so both ways
          // of ending a buffer are covered.
          in.uValidFrames = static_cast<ZuUInt16>(uCount + uLeft);
          ZuInternalPitchState st;
          memset(&st, 0, sizeof(st));
          // The memset also cleared these pointers, so they have to be set after it.
          st.iLastValue = st.iLastValueStatic;
          st.uChannelMapping = st.uChannelMappingStatic;
          for (ZuUInt32 c = 0; c < k.uChannels; ++c) {
            // The mapping is reversed: with 3 channels, source channel 0 goes to plane 2. A kernel
            // that ignored the mapping would fail for 2 and 3 channels. The 77 marks a last value
            // that must survive a call with a count of 0.
            st.uChannelMappingStatic[c] = static_cast<ZuUInt8>(k.uChannels - 1 - c);
            st.iLastValueStatic[c] = 77;
          }
          st.uInFrameOffset = uInOff;
          st.uOutFrameOffset = uOutOff;
          Output out(k.uChannels, 50);
          // The request is an end position in the output buffer, not a number of frames. With
          // output offset 3 and count 7 it is 10, and frames 3 to 9 are written.
          const ZuUInt32 uReq = uOutOff + uCount;
          ASSERT_EQ(ZU_DataReady, k.f(&in, &out.buf, uReq, &st));
          for (ZuUInt32 c = 0; c < k.uChannels; ++c) {
            const ZuUInt32 plane = k.uChannels - 1 - c;
            for (ZuUInt32 f = 0; f < 50; ++f) {
              const bool written = f >= uOutOff && f < uReq;
              const float e = written ? static_cast<float>(src.I(uInOff + f - uOutOff, c)) / 32768.f : -9.f;
              ASSERT_EQ(Bits(e), Bits(out.At(f, plane)))
                  << k.uChannels << " ch, in " << uInOff << " out " << uOutOff << " n " << uCount << " frame " << f;
            }
            // The last value kept is the last frame consumed, stored by source channel and not by
            // mapped plane.
            EXPECT_EQ(uCount ? src.I(uInOff + uCount - 1, c) : 77, st.iLastValueStatic[c]);
          }
          EXPECT_EQ(uReq, out.buf.uValidFrames);
          EXPECT_EQ(uLeft, in.uValidFrames);
          // The input offset moves on while frames remain and goes back to 0 once the buffer is
          // used up. Offset 1 with count 4 leaves two frames and ends at 5; offset 2 with count 4
          // leaves none and ends at 0.
          EXPECT_EQ(uLeft ? uInOff + uCount : 0u, st.uInFrameOffset);
        }
      }
    }
  }
}

// Global 16.16 index model: G>>16 = k means between global frames k-1 and k, frame -1 being 0.
struct IndexModel {
  // The start value lies exactly on source frame 0, as after a reset: the whole part 1 has frame 0
  // on its left, and the fraction is 0.
  ZuUInt64 uIndex = 0x10000;
  float Value(const Source& src, ZuUInt32 ch) const {
    const ZuUInt32 k = static_cast<ZuUInt32>(uIndex >> 16);
    const ZuUInt32 fr = static_cast<ZuUInt32>(uIndex & 0xFFFF);
    if (src.bI16) {
      // 64 bits are needed because (right - left) * fraction can reach 65535 * 65535, though the
      // sum fits in 32 bits. Dividing by 2^31 takes out the 2^16 of the fraction and the 2^15 of
      // the sample scale. For left 0, right 16384 and fraction 0x8000, 16384 * 32768 / 2^31 =
      // 0.25. The right frame is read even when the fraction is 0, so it must exist.
      const ZuInt64 l = k ? src.I(k - 1, ch) : 0, rr = src.I(k, ch);
      return static_cast<float>(static_cast<double>(l * 65536 + (rr - l) * fr) / 2147483648.0);
    }
    const double l = k ? src.F(k - 1, ch) : 0.0, rr = src.F(k, ch);
    return static_cast<float>(l + (rr - l) * (fr / 65536.0));
  }
};

// in_indices holds the global index of each output frame, so the caller works out the skips and
// this function checks only the interpolation. 16-bit results must match in every bit, because the
// model rounds the exact integer value once. Float results get a margin, because the model works
// in double and the kernels in float.
void ExpectModel(const Source& src, const Output& out, ZuUInt32 in_uFrames, std::vector<ZuUInt64>& in_indices) {
  for (ZuUInt32 f = 0; f < in_uFrames; ++f) {
    IndexModel m;
    m.uIndex = in_indices[f];
    for (ZuUInt32 c = 0; c < src.uChannels; ++c) {
      const float e = m.Value(src, c), g = out.At(f, c);
      if (src.bI16) {
        ASSERT_EQ(Bits(e), Bits(g)) << "frame " << f << " channel " << c;
      } else {
        const ZuUInt32 k = static_cast<ZuUInt32>(m.uIndex >> 16);
        // one ulp of right - left, which reaches twice the larger value
        const float mag = fmaxf(fabsf(k ? src.F(k - 1, c) : 0.f), fabsf(src.F(k, c)));
        ASSERT_LE(fabsf(e - g), ldexpf(mag, -22)) << "frame " << f << " channel " << c;
      }
    }
  }
}

// A ramp over 1024 frames (increment 1), then Fixed; the output follows the index model, exactly for
// 16-bit data; a change mid-ramp starts from the skip reached.
TEST_F(Resampler, RampThenFixedAndRestart) {
  for (bool bI16 : {true, false}) {
    const Source src(bI16, 2, 6000, 3);
    CZuResampler r;
    ZuAudioFormat fmt = Format(48000, 2, bI16 ? 16 : 32);
    ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
    // The first pitch is taken at once even with interpolation asked for, so the ramp starts with
    // the second call.
    r.SetPitch(0.f, true);
    r.SetPitch(1200.f, true);
    ASSERT_EQ(PitchOperatingMode_Interpolating, r.GetMode());
    ZuAudioBuffer in;
    std::vector<float> planes;
    src.View(in, planes, 0, 6000);
    Output out(2, 1500);
    // One call covers both modes: the ramp ends after 1024 frames, and the remaining 476 must go
    // on in Fixed without a gap. The whole run uses about 2500 of the 6000 source frames.
    r.SetRequestedFrames(1500);
    ASSERT_EQ(ZU_DataReady, r.Execute(&in, &out.buf));
    EXPECT_EQ(PitchOperatingMode_Fixed, r.GetMode());
    EXPECT_EQ(0x20000u, r.GetState().uCurrentFrameSkip);
    std::vector<ZuUInt64> idx;
    ZuUInt64 g = 0x10000;
    for (ZuUInt32 f = 0; f < 1500; ++f) {
      idx.push_back(g);
      // The ramp count goes up before the step is worked out, so frame 0 is followed by a step of
      // 0x10000 + 64 and not 0x10000. At f = 1023 the step is already 0x20000, so the change to
      // Fixed brings no jump.
      g += f < 1024 ? (0x10000ull * 1024 + 0x10000ull * (f + 1)) / 1024 : 0x20000;
    }
    ExpectModel(src, out, 1500, idx);

    // Restart at ramp count 512 of 0x10000 -> 0x20000.
    r.SetPitch(0.f, false);
    r.SetPitch(1200.f, true);
    r.GetState().uInterpolationRampCount = 512;
    r.SetPitch(-1200.f, true);
    // Halfway up, the skip reached is 0x10000 + 0x10000 * 512 / 1024 = 0x18000. The new ramp must
    // start there with its count at 0; starting from either end of the old ramp would be heard as
    // a jump in pitch.
    EXPECT_EQ(0x18000u, r.GetState().uCurrentFrameSkip);
    EXPECT_EQ(0x8000u, r.GetState().uTargetFrameSkip);
    EXPECT_EQ(0u, r.GetState().uInterpolationRampCount);
    r.Term();
  }
}

// A ramp increment that does not divide 1024 (core rate three times the pipeline's) still ends.
TEST_F(Resampler, RampWithUnevenIncrementEnds) {
  const Source src(false, 1, 4000, 9);
  CZuResampler r;
  ZuAudioFormat fmt = Format(16000, 1, 32);
  ASSERT_EQ(ZU_Success, r.Init(&fmt, 16000));
  // The increment is 48000 / 16000 = 3, so that a ramp takes the same time at the lower rate.
  // After 341 steps the count is 1023, and one more would pass 1024. A ramp that waited for
  // exactly 1024 would not finish, which is why the end is taken as soon as no whole step fits.
  EXPECT_EQ(3u, r.GetState().uInterpolationRampInc);
  r.SetPitch(0.f, true);
  r.SetPitch(500.f, true);
  ZuAudioBuffer in;
  std::vector<float> planes;
  src.View(in, planes, 0, 4000);
  Output out(1, 1024);
  r.SetRequestedFrames(1024);
  ASSERT_EQ(ZU_DataReady, r.Execute(&in, &out.buf));
  EXPECT_EQ(PitchOperatingMode_Fixed, r.GetMode());
  r.Term();
}

// Skips from 2^22 up and full-scale 16-bit steps: 64-bit products in the interpolation, the ramp and
// the restart, with in-range results.
TEST_F(Resampler, LargeSkipsAndFullScale) {
  // 65535 is the most a 16-bit frame count can hold. The 600 outputs at 64 to about 101 source
  // frames each use close to 49700 of them.
  const Source src(true, 1, 65535, 1, true);
  CZuResampler r;
  ZuAudioFormat fmt = Format(48000, 1, 16);
  ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
  r.SetPitch(7200.f, true);  // 2^22
  ASSERT_EQ(0x400000u, r.GetState().uCurrentFrameSkip);
  r.SetPitch(8400.f, true);  // 2^23
  ZuAudioBuffer in;
  std::vector<float> planes;
  src.View(in, planes, 0, 65535);
  Output out(1, 600);
  r.SetRequestedFrames(600);
  ASSERT_EQ(ZU_DataReady, r.Execute(&in, &out.buf));
  std::vector<ZuUInt64> idx;
  ZuUInt64 g = 0x10000;
  for (ZuUInt32 f = 0; f < 600; ++f) {
    idx.push_back(g);
    // 0x400000 * 1024 is already 2^32, so this sum would wrap in 32 bits.
    g += (0x400000ull * 1024 + 0x400000ull * (f + 1)) / 1024;
  }
  ExpectModel(src, out, 600, idx);
  EXPECT_EQ(600u, r.GetState().uInterpolationRampCount);
  r.SetPitch(7200.f, true);
  // The ramp stopped after 600 of 1024 steps, so the restart begins at 0x400000 + 0x258000 =
  // 0x658000. The unsigned product here, 600 * 2^22, still fits below 2^32.
  EXPECT_EQ(0x400000u + 600u * 0x400000u / 1024u, r.GetState().uCurrentFrameSkip);

  // Fractional positions between -32768 and 32767.
  CZuResampler r2;
  ASSERT_EQ(ZU_Success, r2.Init(&fmt, 48000));
  // A skip of a little over half a frame puts most outputs between two opposite extremes. There
  // the difference of 65535 times a fraction above 0x8000 passes 2^31, while the interpolated
  // value stays within the 16-bit range.
  r2.SetPitch(-1100.f, false);
  src.View(in, planes, 0, 1000);
  Output out2(1, 256);
  r2.SetRequestedFrames(256);
  ASSERT_EQ(ZU_DataReady, r2.Execute(&in, &out2.buf));
  idx.clear();
  g = 0x10000;
  const ZuUInt32 skip = r2.PitchToFrameSkip(-1100.f);
  for (ZuUInt32 f = 0; f < 256; ++f, g += skip) idx.push_back(g);
  ExpectModel(src, out2, 256, idx);
  r.Term();
  r2.Term();
}

// Output of random input and output buffer sizes equals one long call bit for bit, across a ramp.
TEST_F(Resampler, RandomSplitsEqualOneCall) {
  const ZuUInt32 kOut = 3000;
  for (bool bI16 : {true, false}) {
    for (ZuUInt32 n : {1u, 2u, 6u}) {
      for (float fPitch : {0.f, 350.f, -700.f}) {
        const Source src(bI16, n, 8000, 11 * n);
        ZuAudioFormat fmt = Format(44100, n, bI16 ? 16 : 32);
        CZuResampler whole;
        ASSERT_EQ(ZU_Success, whole.Init(&fmt, 48000));
        whole.SetPitch(0.f, true);
        // With a pitch of 0 this second call changes nothing, so that case runs without a ramp at
        // the constant skip of 44100 to 48000 Hz. The other two pitches start a ramp that spans
        // many of the split buffers.
        whole.SetPitch(fPitch, true);
        ZuAudioBuffer in;
        std::vector<float> planes;
        src.View(in, planes, 0, 8000);
        Output ref(n, kOut);
        whole.SetRequestedFrames(kOut);
        ASSERT_EQ(ZU_DataReady, whole.Execute(&in, &ref.buf));

        CZuResampler split;
        ASSERT_EQ(ZU_Success, split.Init(&fmt, 48000));
        split.SetPitch(0.f, true);
        split.SetPitch(fPitch, true);
        std::mt19937 rng(n * 100 + (bI16 ? 1 : 0));
        ZuUInt32 uNextIn = 0, uDone = 0;
        ZuAudioBuffer chunk;
        std::vector<float> chunkPlanes;
        while (uDone < kOut) {
          const ZuUInt32 uReq = std::min<ZuUInt32>(kOut - uDone, 1 + rng() % 300);
          // The output may have up to 7 frames more room than was asked for, so the resampler must
          // stop at the requested count and not at the capacity.
          Output out(n, uReq + rng() % 8);
          split.SetRequestedFrames(uReq);
          for (;;) {
            // A new chunk is taken only when the old one is empty. Frames left over from one
            // output buffer are read first in the next, from the input offset kept in the state.
            // One output buffer can also need several chunks, hence the loop until ZU_DataReady.
            if (chunk.uValidFrames == 0) {
              const ZuUInt32 uCount = std::min<ZuUInt32>(8000 - uNextIn, 1 + rng() % 200);
              // Without this check an exhausted source would give empty chunks and the loop would
              // not end.
              ASSERT_GT(uCount, 0u);
              src.View(chunk, chunkPlanes, uNextIn, uCount);
              uNextIn += uCount;
            }
            if (split.Execute(&chunk, &out.buf) == ZU_DataReady) break;
          }
          ASSERT_EQ(uReq, out.buf.uValidFrames);
          // The long call got its pitch once, while here it is set again after every buffer.
          // Setting an unchanged pitch must not restart the ramp, or the two outputs would part at
          // the first split.
          split.SetPitch(fPitch, true);
          split.GetState().uOutFrameOffset = 0;
          for (ZuUInt32 c = 0; c < n; ++c)
            for (ZuUInt32 f = 0; f < uReq; ++f)
              ASSERT_EQ(Bits(ref.At(uDone + f, c)), Bits(out.At(f, c)))
                  << bI16 << " ch " << n << " pitch " << fPitch << " frame " << uDone + f;
          uDone += uReq;
        }
        whole.Term();
        split.Term();
      }
    }
  }
}

// Twelve channels keep their last values in allocated storage across a switch to float; a switch to
// 16-bit turns 1.0 into 32767 and -1.0 into -32767; a failed allocation fails Init and leaks nothing.
TEST_F(Resampler, ManyChannelsAndSwitch) {
  CZuResampler r;
  ZuAudioFormat fmt = Format(48000, 12, 16);
  ASSERT_EQ(ZU_Success, r.Init(&fmt, 48000));
  EXPECT_TRUE(r.GetState().bLastValuesAllocated);
  // Twelve channels make Init allocate two blocks, which is why the loop at the end of the test
  // fails the first and then the second allocation.
  EXPECT_EQ(2, MemHooks::LiveCount(ZuMemID_Processing));
  float vals[12];
  for (int i = 0; i < 12; ++i) vals[i] = (i % 2 ? -1.f : 1.f) * (i + 1) / 16.f;
  vals[10] = -1.f;
  vals[11] = 1.f;
  ZuAudioFormat fmtF = Format(48000, 12, 32);
  r.SwitchTo(fmtF, 0.f, nullptr, 48000);
  r.SetLastValues(vals);
  r.SwitchTo(fmt, 0.f, nullptr, 48000);
  // 1.0 scaled by 32768 would not fit in 16 bits, so full scale becomes 32767. Going back divides
  // by 32768, so the value read below is 32767 / 32768 and not 1.0: a switch to 16-bit and back
  // does not restore a full-scale value.
  EXPECT_EQ(32767, r.GetState().iLastValue[11]);
  EXPECT_EQ(-32767, r.GetState().iLastValue[10]);
  r.SwitchTo(fmtF, 0.f, nullptr, 48000);
  float back[12];
  r.GetLastValues(back);
  EXPECT_FLOAT_EQ(32767.f / 32768.f, back[11]);

  // Resampling all twelve channels follows the model.
  const Source src(true, 12, 500, 5);
  r.SwitchTo(fmt, 0.f, nullptr, 44100);
  ZuAudioBuffer in;
  std::vector<float> planes;
  src.View(in, planes, 0, 500);
  // The model starts on frame 0 with silence before it. The last values, the offsets and the index
  // left by the switches above must therefore be put back by hand.
  float zeros[12] = {};
  r.SetLastValues(zeros);
  r.ResetOffsets();
  r.GetState().uFloatIndex = 0x10000;
  Output out(12, 300);
  r.SetRequestedFrames(300);
  ASSERT_EQ(ZU_DataReady, r.Execute(&in, &out.buf));
  std::vector<ZuUInt64> idx;
  for (ZuUInt64 f = 0, g = 0x10000; f < 300; ++f, g += r.PitchToFrameSkip(0.f)) idx.push_back(g);
  ExpectModel(src, out, 300, idx);
  r.Term();
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));

  for (long nth = 1; nth <= 2; ++nth) {
    MemHooks::FailAt(nth);
    CZuResampler f;
    EXPECT_EQ(ZU_Fail, f.Init(&fmt, 48000));
    // With nth = 2 the first block was already allocated, so Init has to give it back itself; no
    // Term is called here.
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
  }
  MemHooks::FailAt(0);
}

// Each native kernel against its scalar form, bit for bit, from the same state.
TEST_F(Resampler, NativeKernelsEqualScalar) {
  namespace N = ZuResamplerKernels::Native;
  namespace S = ZuResamplerKernels::Scalar;
  struct Pair {
    ZuPitchDSPFunc n, s;
    bool bI16;
    ZuUInt32 uChannels;
  } pairs[] = {
      {N::Bypass_I16_1ChanV4F32, S::Bypass_I16_1ChanV4F32, true, 1},
      {N::Bypass_I16_2ChanV4F32, S::Bypass_I16_2ChanV4F32, true, 2},
      {N::Bypass_I16_NChanV4F32, S::Bypass_I16_NChanV4F32, true, 6},
      {N::Bypass_Native_NChan, S::Bypass_Native_NChan, false, 3},
      {N::Fixed_I16_1ChanV4F32, S::Fixed_I16_1ChanV4F32, true, 1},
      {N::Fixed_I16_2ChanV4F32, S::Fixed_I16_2ChanV4F32, true, 2},
      {N::Fixed_I16_NChanV4F32, S::Fixed_I16_NChanV4F32, true, 6},
      {N::Fixed_Native_1ChanV4F32, S::Fixed_Native_1ChanV4F32, false, 1},
      {N::Fixed_Native_2ChanV4F32, S::Fixed_Native_2ChanV4F32, false, 2},
      {N::Fixed_Native_NChanV4F32, S::Fixed_Native_NChanV4F32, false, 6},
      {N::Interpolating_I16_1Chan, S::Interpolating_I16_1Chan, true, 1},
      {N::Interpolating_I16_2Chan, S::Interpolating_I16_2Chan, true, 2},
      {N::Interpolating_I16_NChan, S::Interpolating_I16_NChan, true, 6},
      {N::Interpolating_Native_1Chan, S::Interpolating_Native_1Chan, false, 1},
      {N::Interpolating_Native_2Chan, S::Interpolating_Native_2Chan, false, 2},
      {N::Interpolating_Native_NChan, S::Interpolating_Native_NChan, false, 6},
  };
  for (const Pair& p : pairs) {
    for (ZuUInt32 uReq : {1u, 3u, 7u, 64u, 257u}) {
      const Source src(p.bI16, p.uChannels, 1200, uReq);
      ZuAudioBuffer inN, inS;
      // A kernel changes the valid frame count of its input, so each form gets its own buffer and
      // its own planes.
      std::vector<float> plN, plS;
      src.View(inN, plN, 0, 1200);
      src.View(inS, plS, 0, 1200);
      ZuInternalPitchState stN, stS;
      memset(&stN, 0, sizeof(stN));
      for (ZuUInt32 c = 0; c < 8; ++c) {
        stN.uChannelMappingStatic[c] = static_cast<ZuUInt8>(p.uChannels - 1 - c % p.uChannels);
        stN.fLastValueStatic[c] = 0.25f;
      }
      // The run starts between source frames 0 and 1 with a non-zero fraction, three steps into a
      // ramp down from 0x17777 to 0x9876. The fixed kernels are called with the same state, where
      // the current skip is the one that counts.
      stN.uFloatIndex = 0x1A3C5;
      stN.uCurrentFrameSkip = 0x17777;
      stN.uTargetFrameSkip = 0x9876;
      stN.uInterpolationRampCount = 3;
      stN.uInterpolationRampInc = 1;
      // The state is copied before its pointers are set. Copied afterwards, the scalar state would
      // point into the arrays of the native one, and both kernels would carry the same last
      // values.
      stS = stN;
      stN.fLastValue = stN.fLastValueStatic;
      stN.uChannelMapping = stN.uChannelMappingStatic;
      stS.fLastValue = stS.fLastValueStatic;
      stS.uChannelMapping = stS.uChannelMappingStatic;
      Output oN(p.uChannels, 300), oS(p.uChannels, 300);
      EXPECT_EQ(p.n(&inN, &oN.buf, uReq, &stN), p.s(&inS, &oS.buf, uReq, &stS));
      // The comparison takes in the whole planes, including the part after the request, so a
      // native kernel that writes too far is caught as well.
      ASSERT_EQ(0, memcmp(oN.planes.data(), oS.planes.data(), oN.planes.size() * sizeof(float)));
      EXPECT_EQ(stN.uFloatIndex, stS.uFloatIndex);
      EXPECT_EQ(stN.uInFrameOffset, stS.uInFrameOffset);
      EXPECT_EQ(inN.uValidFrames, inS.uValidFrames);
      EXPECT_EQ(oN.buf.uValidFrames, oS.buf.uValidFrames);
      EXPECT_EQ(0, memcmp(stN.fLastValueStatic, stS.fLastValueStatic, sizeof(stN.fLastValueStatic)));
    }
  }
}

// The contract of the fixed and interpolating kernels, one output frame at a time.
ZURESULT ReferenceResample(ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut, ZuUInt32 in_uRequested,
                           ZuInternalPitchState* io_pState, bool in_bI16, bool in_bMapped, bool in_bRamp) {
  ZuInternalPitchState& st = *io_pState;
  const ZuUInt32 n = io_pIn->NumChannels();
  const ZuUInt32 uValid = io_pIn->uValidFrames;
  // The request is an end position, so the room is what lies after the output offset, or nothing
  // if the offset is already there.
  ZuUInt32 uRoom = in_uRequested > st.uOutFrameOffset ? in_uRequested - st.uOutFrameOffset : 0;
  const ZuInt64 c = st.uCurrentFrameSkip, d = static_cast<ZuInt64>(st.uTargetFrameSkip) - c;
  if (in_bRamp) {
    // Counts the whole increments left before 1024. At count 1000 with increment 3 there are 8,
    // ending at exactly 1024. From 0 there are 341, ending at 1023; the next call then finds a
    // limit of 0, writes nothing and sets the count to 1024 to mark the ramp as ended. A call can
    // thus return ZU_DataNeeded with input left over.
    const ZuUInt32 uLimit =
        st.uInterpolationRampCount < 1024 ? (1024 - st.uInterpolationRampCount) / st.uInterpolationRampInc : 0;
    uRoom = std::min(uRoom, uLimit);
    if (uLimit == 0) st.uInterpolationRampCount = 1024;
  }
  const auto sample = [&](ZuUInt32 in_uFrame, ZuUInt32 in_uCh) -> float {
    const ZuUInt32 f = st.uInFrameOffset + in_uFrame;
    if (in_bI16) {
      ZuInt16 v;
      memcpy(&v, static_cast<const unsigned char*>(io_pIn->pData) + (static_cast<size_t>(f) * n + in_uCh) * 2, 2);
      return v;
    }
    return io_pIn->GetChannel(in_uCh)[f];
  };
  ZuUInt64 uIndex = st.uFloatIndex;
  ZuUInt32 w = 0;
  // An output needs its right-hand frame even when the fraction is 0. With 4 valid frames, start
  // index 0x10000 and skip 0x10000, frames 0 to 2 are written and the index stops at 4. Frame 3
  // then comes out of the next buffer as the last value, at index 0.
  for (; w < uRoom && (uIndex >> 16) < uValid; ++w) {
    const ZuUInt32 k = static_cast<ZuUInt32>(uIndex >> 16), fr = static_cast<ZuUInt32>(uIndex & 0xFFFF);
    for (ZuUInt32 ch = 0; ch < n; ++ch) {
      float v;
      if (in_bI16) {
        const ZuInt64 l = k ? static_cast<ZuInt64>(sample(k - 1, ch)) : st.iLastValue[ch];
        const ZuInt64 r = static_cast<ZuInt64>(sample(k, ch));
        // The sum fits in 32 bits although its products may not. It is rounded once, on the way to
        // float, since the multiplication by a power of two is exact.
        v = static_cast<float>(static_cast<ZuInt32>(l * 65536 + (r - l) * fr)) * (1.f / 2147483648.f);
      } else {
        const float l = k ? sample(k - 1, ch) : st.fLastValue[ch], r = sample(k, ch);
        // The order of these operations is part of the contract: another form of the same formula
        // could round differently, and the kernels are compared bit for bit.
        v = l + (r - l) * (static_cast<float>(fr) * (1.f / 65536.f));
      }
      io_pOut->GetChannel(in_bMapped ? st.uChannelMapping[ch] : ch)[st.uOutFrameOffset + w] = v;
    }
    if (in_bRamp) {
      st.uInterpolationRampCount += st.uInterpolationRampInc;
      // The count was raised just above, so the last step of a ramp uses the target skip itself.
      // The difference is signed for ramps down, but the sum lies between the two skips and cannot
      // turn negative.
      uIndex += static_cast<ZuUInt64>((c * 1024 + d * static_cast<ZuInt64>(st.uInterpolationRampCount)) / 1024);
    } else {
      uIndex += static_cast<ZuUInt64>(c);
    }
  }
  const ZuUInt32 kEnd = static_cast<ZuUInt32>(std::min<ZuUInt64>(uIndex >> 16, 0xFFFFFFFFu));
  // A large skip can carry the index past the end of the input, yet no more than the valid frames
  // can be consumed.
  const ZuUInt32 uConsumed = std::min(kEnd, uValid);
  // If no frame was consumed, the old last values are still the left neighbours of the next output
  // and must stay.
  for (ZuUInt32 ch = 0; uConsumed && ch < n; ++ch) {
    if (in_bI16)
      st.iLastValue[ch] = static_cast<ZuInt16>(sample(uConsumed - 1, ch));
    else
      st.fLastValue[ch] = sample(uConsumed - 1, ch);
  }
  // Only the consumed frames are taken off, so a skip past the end carries on into the next
  // buffer. With 50 valid frames and an index of 70.25, the new index is 20.25 and the next output
  // lies that far into the following data.
  st.uFloatIndex = static_cast<ZuUInt32>(uIndex - static_cast<ZuUInt64>(uConsumed) * 65536);
  io_pIn->uValidFrames = static_cast<ZuUInt16>(uValid - uConsumed);
  st.uInFrameOffset = kEnd < uValid ? st.uInFrameOffset + kEnd : 0;
  const ZuUInt32 uWritten = st.uOutFrameOffset + w;
  io_pOut->uValidFrames = static_cast<ZuUInt16>(uWritten);
  // On ZU_DataReady the output offset stays as it was, and resetting it for the next buffer is
  // left to the caller. On ZU_DataNeeded it moves to the frames written, so that the same buffer
  // can be filled further.
  if (uWritten >= in_uRequested) return ZU_DataReady;
  st.uOutFrameOffset = uWritten;
  return ZU_DataNeeded;
}

// Both forms of every fixed and interpolating kernel against the reference, bit for bit, over a
// stream of calls: frame skips for ratios from 0.25 to 4 (and one far beyond), ramps up and down with
// increments 1 to 3, start indices on and off the last value, input offsets, random input and output
// splits (the last values carry across input buffers), output offsets, and 2-byte aligned 16-bit data.
TEST_F(Resampler, KernelsFollowTheReferenceAcrossSplits) {
  namespace N = ZuResamplerKernels::Native;
  namespace S = ZuResamplerKernels::Scalar;
  struct Kernel {
    // Index 0 is the native form and index 1 the scalar one, in step with the form loop and the
    // text of the failure message.
    ZuPitchDSPFunc f[2];
    bool bI16, bMapped, bRamp;
    ZuUInt32 uChannels;
  } kernels[] = {
      {{N::Fixed_I16_1ChanV4F32, S::Fixed_I16_1ChanV4F32}, true, true, false, 1},
      {{N::Fixed_I16_2ChanV4F32, S::Fixed_I16_2ChanV4F32}, true, true, false, 2},
      {{N::Fixed_I16_NChanV4F32, S::Fixed_I16_NChanV4F32}, true, true, false, 3},
      {{N::Fixed_I16_NChanV4F32, S::Fixed_I16_NChanV4F32}, true, true, false, 6},
      {{N::Fixed_Native_1ChanV4F32, S::Fixed_Native_1ChanV4F32}, false, true, false, 1},
      {{N::Fixed_Native_2ChanV4F32, S::Fixed_Native_2ChanV4F32}, false, true, false, 2},
      {{N::Fixed_Native_NChanV4F32, S::Fixed_Native_NChanV4F32}, false, false, false, 5},
      {{N::Interpolating_I16_1Chan, S::Interpolating_I16_1Chan}, true, true, true, 1},
      {{N::Interpolating_I16_2Chan, S::Interpolating_I16_2Chan}, true, true, true, 2},
      {{N::Interpolating_I16_NChan, S::Interpolating_I16_NChan}, true, true, true, 6},
      {{N::Interpolating_Native_1Chan, S::Interpolating_Native_1Chan}, false, true, true, 1},
      {{N::Interpolating_Native_2Chan, S::Interpolating_Native_2Chan}, false, true, true, 2},
      {{N::Interpolating_Native_NChan, S::Interpolating_Native_NChan}, false, true, true, 3},
  };
  // Frame skips (16.16) of the ratios, and the skip a ramp goes to from each.
  struct Skip {
    ZuUInt32 uFrom, uTo;
  } skips[] = {
      {0x4000, 0x40000},  {0x8000, 0x5A82},   {0xC000, 0x10000}, {0xEB33, 0xF000},  {0x10000, 0x10001},
      {0x10001, 0xFFFF},  {0x11F59, 0x18000}, {0x1C000, 0x4000}, {0x20000, 0x3A000}, {0x34CCC, 0x12345},
      {0x40000, 0x4000},  {0x400000, 0x8000},
  };
  const ZuUInt32 kSourceFrames = 20000;
  for (const Kernel& k : kernels) {
    const Source src(k.bI16, k.uChannels, kSourceFrames, 17 * k.uChannels + k.bI16);
    for (const Skip& skip : skips) {
      // The start points are exactly on frame 0, exactly on the last value, between the last value
      // and frame 0, and just short of frame 3.
      for (ZuUInt32 uStartIndex : {0x10000u, 0u, 0x8123u, 0x3FFFFu}) {
        for (ZuUInt32 uInOff : {0u, 1u, 3u, 6u}) {
          for (ZuUInt32 form = 0; form < 2; ++form) {
            // The form is left out of the seed, so native and scalar run through the same stream
            // of buffer sizes, offsets and ramp increments.
            std::mt19937 rng(skip.uFrom ^ uStartIndex ^ (uInOff << 20) ^ k.uChannels);
            ZuInternalPitchState st[2];  // kernel, reference
            memset(&st[0], 0, sizeof(st[0]));
            for (ZuUInt32 c = 0; c < 8; ++c) {
              st[0].uChannelMappingStatic[c] = static_cast<ZuUInt8>((c + 1) % k.uChannels);
              // fLastValue and iLastValue share storage, as the reference shows by reading
              // iLastValue though the test sets only the fLastValue pointer. These sixteen 16-bit
              // values cover the same bytes as the eight floats. For the float kernels those bytes
              // would be arbitrary numbers, so the loop below replaces them with values from -0.4
              // to 0.475. It is also why comparing the float array at the end checks both kinds.
              st[0].iLastValueStatic[2 * c] = static_cast<ZuInt16>(c * 4099 - 15000);
              st[0].iLastValueStatic[2 * c + 1] = static_cast<ZuInt16>(-32768 + c);
            }
            if (!k.bI16)
              for (ZuUInt32 c = 0; c < 8; ++c) st[0].fLastValueStatic[c] = 0.125f * c - 0.4f;
            st[0].uFloatIndex = uStartIndex;
            st[0].uCurrentFrameSkip = skip.uFrom;
            st[0].uTargetFrameSkip = k.bRamp ? skip.uTo : skip.uFrom;
            st[0].uInterpolationRampInc = 1 + rng() % 3;
            st[0].uInFrameOffset = uInOff;
            st[1] = st[0];
            for (ZuInternalPitchState& s : st) {
              s.fLastValue = s.fLastValueStatic;
              s.uChannelMapping = s.uChannelMappingStatic;
            }
            ZuAudioBuffer in[2];
            std::vector<float> planes[2];
            ZuUInt32 uNext = 0;
            for (ZuUInt32 call = 0; call < 40 && uNext < kSourceFrames; ++call) {
              if (in[0].uValidFrames == 0) {
                // Mostly short buffers, now and then long ones for the unrolled loops.
                const ZuUInt32 uCount =
                    std::min<ZuUInt32>(kSourceFrames - uNext, rng() % 4 ? 1 + rng() % 40 : 1 + rng() % 900);
                for (ZuUInt32 j = 0; j < 2; ++j) src.View(in[j], planes[j], uNext, uCount);
                uNext += uCount;
                // At least one frame must stay valid, so an offset of 6 in a buffer of 3 frames
                // becomes 2. This matters for the first buffer; later the offset is already 0,
                // because a used-up buffer resets it.
                const ZuUInt32 uSkipIn = std::min(uCount - 1, st[0].uInFrameOffset);
                for (ZuUInt32 j = 0; j < 2; ++j) {
                  in[j].uValidFrames = static_cast<ZuUInt16>(uCount - uSkipIn);
                  st[j].uInFrameOffset = uSkipIn;
                }
              }
              // A finished ramp turns round and goes back to where it came from, so one stream
              // sees ramps in both directions. One restart in four begins at count 1000, which
              // puts the end of the ramp within the next 8 to 24 outputs instead of several
              // hundred.
              if (k.bRamp && st[0].uInterpolationRampCount >= 1024) {
                const ZuUInt32 uRestart = rng() % 4 ? 0 : 1000;
                for (ZuInternalPitchState& s : st) {
                  std::swap(s.uCurrentFrameSkip, s.uTargetFrameSkip);
                  s.uInterpolationRampCount = uRestart;
                }
              }
              const ZuUInt32 uOutOff = rng() % 4 ? 0 : rng() % 5;
              const ZuUInt32 uReq = uOutOff + static_cast<ZuUInt32>(rng() % 4 ? 1 + rng() % 40 : 1 + rng() % 1000);
              // The three spare frames after the request, like those before the output offset,
              // must still hold -9 afterwards. The comparison below covers all planes in full, so
              // a write outside the requested range shows up.
              Output out0(k.uChannels, uReq + 3), out1(k.uChannels, uReq + 3);
              // Each call gets new output buffers, so the offset is set afresh even when the
              // previous call ended with ZU_DataNeeded.
              for (ZuInternalPitchState& s : st) s.uOutFrameOffset = uOutOff;
              const ZURESULT r0 = k.f[form](&in[0], &out0.buf, uReq, &st[0]);
              const ZURESULT r1 = ReferenceResample(&in[1], &out1.buf, uReq, &st[1], k.bI16, k.bMapped, k.bRamp);
              const auto where = [&] {
                return ::testing::Message() << (form ? "scalar" : "native") << " " << (k.bI16 ? "i16" : "f32") << " "
                                            << k.uChannels << " ch, ramp " << k.bRamp << ", skip " << std::hex
                                            << skip.uFrom << std::dec << ", start " << uStartIndex << ", in offset "
                                            << uInOff << ", call " << call;
              };
              ASSERT_EQ(r1, r0) << where();
              for (size_t i = 0; i < out0.planes.size(); ++i)
                ASSERT_EQ(Bits(out1.planes[i]), Bits(out0.planes[i])) << where() << ", sample " << i;
              ASSERT_EQ(out1.buf.uValidFrames, out0.buf.uValidFrames) << where();
              ASSERT_EQ(in[1].uValidFrames, in[0].uValidFrames) << where();
              ASSERT_EQ(st[1].uFloatIndex, st[0].uFloatIndex) << where();
              ASSERT_EQ(st[1].uInFrameOffset, st[0].uInFrameOffset) << where();
              ASSERT_EQ(st[1].uOutFrameOffset, st[0].uOutFrameOffset) << where();
              ASSERT_EQ(st[1].uInterpolationRampCount, st[0].uInterpolationRampCount) << where();
              ASSERT_EQ(0, memcmp(st[1].fLastValueStatic, st[0].fLastValueStatic, sizeof(st[0].fLastValueStatic)))
                  << where();
            }
          }
        }
      }
    }
  }
}

// Every 16-bit value, through the vector layer's conversions of both forms and through the mono and
// stereo pass-through kernels of both forms, gives the bits of the plain float(x) / 32768.
TEST_F(Resampler, I16ConversionsExactForEveryValue) {
  namespace NS = ZuSimd::Native;
  namespace SS = ZuSimd::Scalar;
  std::vector<ZuInt16> all(65536);
  // Entry i holds i - 32768, so the table runs through all 65536 values in order, and the position
  // of a sample gives its expected value.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<ZuInt16>(static_cast<int>(i) - 32768);
  const auto plain = [&](size_t i) { return Bits(static_cast<float>(all[i]) * (1.0f / 32768.0f)); };
  for (size_t i = 0; i < all.size(); i += 8) {
    const ZuInt16* p = &all[i];
    NS::V4F32 n[5];
    SS::V4F32 s[5];
    NS::LoadI16x8AsF32(p, n[0], n[1]);
    NS::LoadI16PairsAsF32(p, n[2], n[3]);
    n[4] = NS::LoadI16AsF32(p + 4);
    SS::LoadI16x8AsF32(p, s[0], s[1]);
    SS::LoadI16PairsAsF32(p, s[2], s[3]);
    s[4] = SS::LoadI16AsF32(p + 4);
    for (int l = 0; l < 4; ++l) {
      // The position that lane l must show for each load: the first four of eight samples, the
      // last four, the even ones, the odd ones, and the four from p + 4. For i = 0 and l = 1 these
      // are samples 1, 5, 2, 3 and 5.
      const size_t expect[5] = {i + l, i + 4 + l, i + 2 * l, i + 2 * l + 1, i + 4 + l};
      for (int v = 0; v < 5; ++v) {
        ASSERT_EQ(plain(expect[v]), Bits(NS::Lane(n[v], l))) << "value " << all[expect[v]] << " form " << v;
        ASSERT_EQ(plain(expect[v]), Bits(SS::Lane(s[v], l))) << "value " << all[expect[v]] << " form " << v;
      }
    }
  }
  namespace N = ZuResamplerKernels::Native;
  namespace S = ZuResamplerKernels::Scalar;
  // The inner index is the channel count less one, as used in the call below.
  const ZuPitchDSPFunc kernels[][2] = {{N::Bypass_I16_1ChanV4F32, N::Bypass_I16_2ChanV4F32},
                                       {S::Bypass_I16_1ChanV4F32, S::Bypass_I16_2ChanV4F32}};
  for (const auto& form : kernels) {
    for (ZuUInt32 uChannels : {1u, 2u}) {
      // Chunks of 8192 samples: a buffer's frame count is 16 bits.
      const ZuUInt32 uFrames = 8192 / uChannels;
      for (size_t first = 0; first < all.size(); first += 8192) {
        ZuAudioBuffer in;
        in.AttachContiguousDeinterleavedData(&all[first], static_cast<ZuUInt16>(uFrames), static_cast<ZuUInt16>(uFrames),
                                             Config(uChannels));
        ZuInternalPitchState st;
        memset(&st, 0, sizeof(st));
        st.iLastValue = st.iLastValueStatic;
        st.uChannelMapping = st.uChannelMappingStatic;
        // The memset left both entries at 0, which would send both stereo channels to plane 0.
        st.uChannelMappingStatic[1] = 1;
        Output out(uChannels, uFrames);
        ASSERT_EQ(ZU_DataReady, form[uChannels - 1](&in, &out.buf, uFrames, &st));
        for (ZuUInt32 f = 0; f < uFrames; ++f)
          for (ZuUInt32 c = 0; c < uChannels; ++c)
            ASSERT_EQ(plain(first + f * uChannels + c), Bits(out.At(f, c))) << uChannels << " ch, frame " << f;
      }
    }
  }
}

}  // namespace

// Interleaved 5.1 frames in file order (L R C LFE SL SR) become planes with the LFE last, and back;
// a failed cache request leaves the buffer as it was.
TEST_F(Resampler, InterleaveSwapsThroughTheCache) {
  // The cache must be set up before the first GetCachedBuffer. It is ended again before TearDown,
  // which counts the blocks still held.
  ZuPipelineBufferBase::InitFreeListBuckets();
  const ZuUInt16 kFrames = 1024;
  ZuPipelineBufferBase buf;
  buf.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  buf.uMaxFrames = kFrames;
  ASSERT_EQ(ZU_Success, buf.GetCachedBuffer());
  const ZuUInt16 kValid = 300;
  // The block is used as plain storage for interleaved frames here. Each value names its origin:
  // frame 12, channel 3 holds 123, and the largest, 2995, is exact in a float.
  float* pFrames = static_cast<float*>(buf.pData);
  for (ZuUInt32 f = 0; f < kValid; ++f)
    for (ZuUInt32 c = 0; c < 6; ++c) pFrames[f * 6 + c] = (float)(f * 10 + c);
  buf.uValidFrames = kValid;
  buf.eState = ZU_DataReady;
  // The old address is kept to show that a failed swap leaves the buffer on its block, and that a
  // successful one moves it to another.
  void* pOld = buf.pData;

  // The cache holds no free block yet: a failed request changes nothing.
  MemHooks::FailFrom(1);
  EXPECT_EQ(ZU_InsufficientMemory, CZuResampler::DeinterleaveAndSwapOutput(&buf));
  EXPECT_EQ(pOld, buf.pData);
  EXPECT_EQ(kValid, buf.uValidFrames);
  MemHooks::FailAt(0);

  ASSERT_EQ(ZU_Success, CZuResampler::DeinterleaveAndSwapOutput(&buf));
  EXPECT_NE(pOld, buf.pData);
  EXPECT_EQ(kValid, buf.uValidFrames);
  EXPECT_EQ(ZU_DataReady, buf.eState);
  // Indexed by file channel: the LFE, channel 3 in the file, is in plane 5, and the two surrounds
  // move down one to planes 3 and 4. Frame 299 is the last valid one, so the end of the copy is
  // checked too.
  const ZuUInt32 planeOfFileChannel[6] = {0, 1, 2, 5, 3, 4};
  for (ZuUInt32 c = 0; c < 6; ++c)
    for (ZuUInt32 f : {0u, 1u, 299u}) ASSERT_EQ((float)(f * 10 + c), buf.GetChannel(planeOfFileChannel[c])[f]);

  ASSERT_EQ(ZU_Success, CZuResampler::InterleaveAndSwapOutput(&buf));
  // The swap works through a second cache block, so the frame pointer has to be read from the
  // buffer again.
  pFrames = static_cast<float*>(buf.pData);
  for (ZuUInt32 f = 0; f < kValid; ++f)
    for (ZuUInt32 c = 0; c < 6; ++c) ASSERT_EQ((float)(f * 10 + c), pFrames[f * 6 + c]);

  buf.ReleaseCachedBuffer();
  ZuPipelineBufferBase::TermFreeListBuckets();
}
