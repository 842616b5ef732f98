// The recorder's file headers and parameters: header bytes of both file kinds, block and live-value
// reads bounded by their size, and the path rule that keeps files inside the I/O hook's folder.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderConvert.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFX.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuWaveHeader.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemoryStreams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

// Assembles a little-endian value byte by byte, so it works at any alignment and on any host byte
// order. The top byte is cast before its shift because as a plain int a value of 0x80 or more
// would reach the sign bit. Bytes 44 AC 00 00 give 44100.
ZuUInt32 U32At(const ZuUInt8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((ZuUInt32)p[3] << 24); }
ZuUInt32 U16At(const ZuUInt8* p) { return p[0] | (p[1] << 8); }

// Puts the raw numbers into the fields with no check that they agree. DownMixConfigurations relies
// on that to pair two channels with masks of other sizes.
ZuChannelConfig Config(ZuUInt32 in_uChannels, ZuUInt32 in_uType, ZuUInt32 in_uMask) {
  ZuChannelConfig c;
  c.uNumChannels = in_uChannels;
  c.eConfigType = in_uType;
  c.uChannelMask = in_uMask;
  return c;
}

TEST(RecorderHeader, WaveStereoThenFinalSizes) {
  ZuUInt8 h[68];
  // The fill pattern makes a field that the builder leaves unwritten show up as 0xCD bytes; the
  // zero expected at offset 38, for one, must really be written.
  memset(h, 0xCD, sizeof h);
  const ZuUInt32 kRate = 44100;
  ASSERT_EQ(68u, ZuFileParser::BuildWaveHeader(h, ZuFileParser::Header_Wave, kRate, 2, 1, Config(2, 1, 3)));
  EXPECT_EQ(0, memcmp(h, "RIFF", 4));
  // Both size fields hold all ones until SetWaveHeaderSizes is called, because the length is not
  // known when the header is built.
  EXPECT_EQ(0xFFFFFFFFu, U32At(h + 4));
  EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
  // The format chunk's body starts at offset 20, so its 40 bytes end at 60, where the data tag
  // must stand. Changing this size moves everything after it.
  EXPECT_EQ(40u, U32At(h + 16));
  EXPECT_EQ(0xFFFEu, U16At(h + 20));
  EXPECT_EQ(2u, U16At(h + 22));
  EXPECT_EQ(kRate, U32At(h + 24));
  // Bytes per second: 2 channels of 2 bytes make a 4-byte frame, so 44100 frames take 176400
  // bytes.
  EXPECT_EQ(4 * kRate, U32At(h + 28));
  EXPECT_EQ(4u, U16At(h + 32));
  EXPECT_EQ(16u, U16At(h + 34));
  EXPECT_EQ(22u, U16At(h + 36));
  EXPECT_EQ(0u, U16At(h + 38));
  EXPECT_EQ(3u, U32At(h + 40));
  const ZuUInt8 kPcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  EXPECT_EQ(0, memcmp(h + 44, kPcm, 16));
  EXPECT_EQ(0, memcmp(h + 60, "data", 4));
  EXPECT_EQ(0xFFFFFFFFu, U32At(h + 64));

  const ZuUInt32 kFrames = 1000;
  // The RIFF size counts everything after its own first 8 bytes, so it is the data size plus 68 -
  // 8 = 60. Here 1000 frames of 4 bytes give 4000 and 4060.
  ZuFileParser::SetWaveHeaderSizes(h, ZuFileParser::Header_Wave, 4 * kFrames + 60, 4 * kFrames);
  EXPECT_EQ(4 * kFrames + 60, U32At(h + 4));
  EXPECT_EQ(4 * kFrames, U32At(h + 64));
}

TEST(RecorderHeader, AmbisonicGuid) {
  ZuUInt8 h[68];
  // Type 2 with an empty mask selects the ambisonic identifier at offset 44 in place of the one in
  // the stereo test. Four channels of 2 bytes give the frame size of 8.
  ZuFileParser::BuildWaveHeader(h, ZuFileParser::Header_Wave, 48000, 2, 1, Config(4, 2, 0));
  const ZuUInt8 kAmbi[16] = {1, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0};
  EXPECT_EQ(0, memcmp(h + 44, kAmbi, 16));
  EXPECT_EQ(8u, U16At(h + 32));
}

TEST(RecorderHeader, MediaHeaderKeepsTheWholeConfiguration) {
  ZuUInt8 h[68];
  memset(h, 0xCD, sizeof h);
  const ZuChannelConfig cfg = Config(6, 1, 0x60F);
  // The format body is 24 bytes here, so the data tag stands at 20 + 24 = 44 and the header ends
  // at 52, 16 bytes before the other kind. Callers must use the returned length and not assume 68.
  ASSERT_EQ(52u, ZuFileParser::BuildWaveHeader(h, ZuFileParser::Header_Media, 48000, 2, 1, cfg));
  EXPECT_EQ(0, memcmp(h, "RIFF", 4));
  EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
  EXPECT_EQ(24u, U32At(h + 16));
  EXPECT_EQ(0xFFFEu, U16At(h + 20));
  EXPECT_EQ(6u, U16At(h + 22));
  EXPECT_EQ(12u * 48000, U32At(h + 28));
  EXPECT_EQ(12u, U16At(h + 32));
  EXPECT_EQ(0u, U16At(h + 36));
  // The channel count, the type and the mask share one 32-bit field: 6 in the low byte, 1 from bit
  // 8 and 0x60F from bit 12, together 0x60F106. Keeping the type is what lets a reader tell
  // layouts with equal counts apart.
  EXPECT_EQ(6u | (1u << 8) | (0x60Fu << 12), U32At(h + 40));
  EXPECT_EQ(0, memcmp(h + 44, "data", 4));
  EXPECT_EQ(0xFFFFFFFFu, U32At(h + 48));
  EXPECT_EQ(0xCD, h[52]);  // nothing written past the shorter header
  // Same rule as for the longer header with its own constant: 52 - 8 = 44, so 100 data bytes give
  // 144. The data size lies at offset 48, which is why the header kind has to be passed again.
  ZuFileParser::SetWaveHeaderSizes(h, ZuFileParser::Header_Media, 144, 100);
  EXPECT_EQ(144u, U32At(h + 4));
  EXPECT_EQ(100u, U32At(h + 48));
}

TEST(RecorderParams, DefaultsAndBlockRoundTrip) {
  CZuRecorderFXParams p;
  // A null block of size 0 is a valid call: Init then fills in the defaults checked below.
  ASSERT_EQ(ZU_Success, p.Init(nullptr, nullptr, 0));
  EXPECT_EQ(-3.0f, p.RTPC.fCenter);
  EXPECT_EQ(-96.3f, p.RTPC.fLFE);
  EXPECT_EQ(1, p.NonRTPC.iAmbisonicChannelOrdering);
  EXPECT_STREQ("", p.NonRTPC.szFilename);
  EXPECT_TRUE(p.NonRTPC.bDownmixToStereo);
  EXPECT_FALSE(p.NonRTPC.bApplyDownstreamVolume);

  ZuTest::RecorderBlock b;
  b.fFront = -6.0f;
  b.iFormat = 1;
  b.path = "takes/run-1.wav";
  // The two flags and the ordering are set to the opposite of the defaults checked above, so a
  // field that the block read skipped would keep its old value and fail.
  b.bDownmixToStereo = false;
  b.bApplyDownstreamVolume = true;
  b.iAmbisonicChannelOrdering = 0;
  const std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_EQ(-6.0f, p.RTPC.fFront);
  EXPECT_EQ(1, p.NonRTPC.iFormat);
  EXPECT_STREQ("takes/run-1.wav", p.NonRTPC.szFilename);
  EXPECT_FALSE(p.NonRTPC.bDownmixToStereo);
  EXPECT_TRUE(p.NonRTPC.bApplyDownstreamVolume);
  EXPECT_EQ(0, p.NonRTPC.iAmbisonicChannelOrdering);
}

// Every cut of the block, and paths at and past the field's length, leave the old values.
TEST(RecorderParams, ShortBlocksAndLongPathsKeepOldValues) {
  ZuTest::RecorderBlock b;
  b.path = "a.wav";
  b.iFormat = 3;
  for (size_t cut = 1; cut <= b.Bytes().size(); ++cut) {
    // A new object for each cut, without Init, so the old values expected below are those the
    // constructor leaves: format 0 and an empty path. Format 3 and "a.wav" from the block must not
    // appear even when the cut lies after them.
    CZuRecorderFXParams p;
    const std::vector<uint8_t> bytes = b.Bytes(cut);
    // A copy on the heap of exactly the given size: a read past it is caught by the sanitizer.
    std::vector<uint8_t> exact(bytes);
    EXPECT_EQ(ZU_InvalidParameter, p.SetParamsBlock(exact.data(), (ZuUInt32)exact.size())) << cut;
    EXPECT_EQ(0, p.NonRTPC.iFormat);
    EXPECT_STREQ("", p.NonRTPC.szFilename);
  }
  // The longest accepted path is 259 characters, which with its NUL makes 260. Both sides of that
  // edge are tried, and the empty path is valid too.
  struct Case {
    size_t uLength;
    ZURESULT eResult;
  } const cases[] = {{0, ZU_Success}, {259, ZU_Success}, {260, ZU_InvalidParameter}, {300, ZU_InvalidParameter}};
  for (const Case& c : cases) {
    CZuRecorderFXParams p;
    b.path = std::string(c.uLength, 'x');
    const std::vector<uint8_t> bytes = b.Bytes();
    EXPECT_EQ(c.eResult, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size())) << c.uLength;
    // A path that is too long must be refused whole. A truncated copy would name another file, so
    // the field has to stay empty.
    EXPECT_EQ(c.eResult == ZU_Success ? b.path : std::string(), std::string(p.NonRTPC.szFilename));
  }
}

TEST(RecorderParams, LivePathIsBoundedByTheValueSize) {
  CZuRecorderFXParams p;
  // A live path value starts with four bytes before the text, zero here; the string itself begins
  // at offset 4.
  std::vector<uint8_t> v(4, 0);
  const char kName[] = "out.wav";
  // sizeof counts the NUL, so the value is 4 + 8 = 12 bytes and ends exactly at the terminator.
  v.insert(v.end(), kName, kName + sizeof kName);
  ASSERT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_FILENAME, v.data(), (ZuUInt32)v.size()));
  EXPECT_STREQ("out.wav", p.NonRTPC.szFilename);
  // Without its NUL the value is refused; nothing past it is read.
  std::vector<uint8_t> noNul(v.begin(), v.end() - 1);
  // The first letter is changed so that a copy made before the missing NUL is noticed would leave
  // "zut.wav" and fail the last check.
  noNul[4] = 'z';
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_FILENAME, noNul.data(), (ZuUInt32)noNul.size()));
  // Only the four leading bytes are declared, so there is no text and no NUL within the size,
  // although the vector holds more.
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_FILENAME, v.data(), 4));
  // 260 characters and a NUL: properly terminated, yet one character over the limit that the block
  // reader also keeps.
  std::vector<uint8_t> longName(4 + 260, 'y');
  longName.push_back(0);
  EXPECT_EQ(ZU_InvalidParameter,
            p.SetParam(ZURECORDERPARAMID_FILENAME, longName.data(), (ZuUInt32)longName.size()));
  // The stored path must have survived all three refusals, since a refused value may not change
  // anything.
  EXPECT_STREQ("out.wav", p.NonRTPC.szFilename);
}

TEST(RecorderParams, LiveValuesById) {
  CZuRecorderFXParams p;
  p.Init(nullptr, nullptr, 0);
  // Differs from the defaults of -3 and -96.3 dB, so a level that is not stored would be seen.
  const float f = -12.0f;
  const ZuPluginParamID levels[] = {ZURECORDERPARAMID_CENTER, ZURECORDERPARAMID_REAR, ZURECORDERPARAMID_FRONT,
                                    ZURECORDERPARAMID_SURROUND, ZURECORDERPARAMID_LFE};
  for (ZuPluginParamID id : levels) EXPECT_EQ(ZU_Success, p.SetParam(id, &f, 4));
  EXPECT_EQ(f, p.RTPC.fCenter);
  EXPECT_EQ(f, p.RTPC.fRear);
  EXPECT_EQ(f, p.RTPC.fFront);
  EXPECT_EQ(f, p.RTPC.fSurround);
  EXPECT_EQ(f, p.RTPC.fLFE);
  // The format travels as two bytes while the ordering below travels as four. The size has to
  // match the id's own type, and one byte for the format is refused further down.
  const ZuInt16 one = 1;
  EXPECT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_FORMAT, &one, 2));
  EXPECT_EQ(1, p.NonRTPC.iFormat);
  const ZuUInt32 zero = 0;
  EXPECT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_AMBISONICORDERING, &zero, 4));
  EXPECT_EQ(0, p.NonRTPC.iAmbisonicChannelOrdering);
  // This id is accepted and ignored, even with a null value and size 0, whereas the unknown id 11
  // in the next check is an error.
  EXPECT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_UNUSED, nullptr, 0));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(11, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_FORMAT, &one, 1));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_CENTER, &f, 3));
  EXPECT_EQ(f, p.RTPC.fCenter);
}

TEST(RecorderParams, OnlyPlainRelativePathsAreSafe) {
  // The path is judged part by part between slashes. Empty parts and parts made of dots alone are
  // refused, as are a leading slash, a backslash, a colon, a space and control characters. Dots
  // inside a name pass, and so does the empty path, which means that nothing is recorded.
  struct Case {
    const char* psz;
    bool bSafe;
  } const cases[] = {
      {"", true},           {"take.wav", true},    {"a/b-c_d.1.wav", true}, {"/etc/x.wav", false},
      {"../x.wav", false},  {"a/../x.wav", false}, {"a/..", false},         {"./x.wav", false},
      {"a//b.wav", false},  {"a/", false},         {"a\\b.wav", false},     {"C:x.wav", false},
      {"a b.wav", false},   {"\x01.wav", false},   {"...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bSafe, CZuRecorderFXParams::IsSafePath(c.psz)) << c.psz;
  // The same 259-character limit as in the block and live readers, so the rule accepts no path
  // that they could not store.
  EXPECT_TRUE(CZuRecorderFXParams::IsSafePath(std::string(259, 'x').c_str()));
  EXPECT_FALSE(CZuRecorderFXParams::IsSafePath(std::string(260, 'x').c_str()));
}

// Planar buffer of in_uFrames frames, channel ch holding in_fValue(ch, n).
struct Planes {
  // The samples live in the vector and the buffer is attached to them, so the vector must not be
  // resized while the buffer is in use. Frame counts are narrowed to 16 bits.
  Planes(ZuChannelConfig in_cfg, ZuUInt32 in_uFrames) : data(in_cfg.uNumChannels * in_uFrames, 0.0f) {
    buffer.AttachContiguousDeinterleavedData(data.data(), (ZuUInt16)in_uFrames, (ZuUInt16)in_uFrames, in_cfg);
  }
  // Writes up to the buffer's capacity, not its valid frame count, with one constant for the whole
  // channel.
  void Fill(ZuUInt32 in_ch, float in_f) {
    for (ZuUInt32 n = 0; n < buffer.MaxFrames(); ++n) buffer.GetChannel(in_ch)[n] = in_f;
  }
  std::vector<float> data;
  ZuAudioBuffer buffer;
};

TEST(RecorderConvert, SurroundKeepsTheLfeAtItsMaskPosition) {
  // The engine keeps the LFE as its last channel, but a wave file orders channels by mask bit. For
  // 0x60F the LFE bit comes fourth, so slot 3 reads channel 5 and the two sides move up to slots 4
  // and 5.
  struct Case {
    ZuChannelConfig cfg;
    std::vector<int> fileOrder;  // engine channel written in each slot
  } const cases[] = {
      {Config(6, 1, 0x60F), {0, 1, 2, 5, 3, 4}},  // FL FR FC LFE SL SR
      {Config(2, 1, 0x9), {0, 1}},                // FL, LFE: the LFE after front left
      {Config(3, 1, 0xB), {0, 1, 2}},
      {Config(2, 1, 0xC), {0, 1}},                // FC, LFE
      {Config(4, 1, 0x603), {0, 1, 2, 3}},        // no LFE: channel order
  };
  for (const Case& c : cases) {
    const ZuUInt32 uCh = c.cfg.uNumChannels;
    Planes in(c.cfg, 3);
    // Each channel gets its own level, so the output value tells which channel landed in a slot:
    // channel 0 gives 327 and channel 5 gives 1966.
    for (ZuUInt32 ch = 0; ch < uCh; ++ch) in.Fill(ch, 0.01f * (ZuReal32)(ch + 1));
    // Prefilled with a value that none of the levels produces, so a slot left unwritten is caught.
    std::vector<ZuInt16> out(uCh * 3, 0x5555);
    ZuRecorderConvert::Interleave(in.buffer, 3, 1.0f, 0.0f, out.data());
    for (ZuUInt32 n = 0; n < 3; ++n)
      for (ZuUInt32 slot = 0; slot < uCh; ++slot)
        EXPECT_EQ((ZuInt16)(0.01f * (ZuReal32)(c.fileOrder[slot] + 1) * 32767.0f), out[n * uCh + slot])
            << c.cfg.uChannelMask << " slot " << slot;
  }
}

TEST(RecorderConvert, SamplesClampAndTruncateTowardZero) {
  // The product of sample and gain is clamped to -1..1, scaled by 32767 and cut toward zero. The
  // lowest result is therefore -32767, not -32768, and 0.5 gives 16383.5, stored as 16383. A
  // product that overflows to infinity clamps like any loud sample, while NaN becomes 0.
  struct Case {
    float fIn, fGain;
    ZuInt16 iOut;
  } const cases[] = {{1.5f, 1.0f, 32767}, {-1.0f, 1.0f, -32767}, {-7.0f, 1.0f, -32767}, {0.5f, 1.0f, 16383},
                     {-0.5f, 1.0f, -16383}, {0.25f, 2.0f, 16383}, {1e30f, 1e30f, 32767}, {NAN, 1.0f, 0},
                     {INFINITY, 1.0f, 32767}, {-INFINITY, 1.0f, -32767}};
  for (const Case& c : cases) {
    Planes in(Config(1, 1, 0x4), 1);
    in.Fill(0, c.fIn);
    ZuInt16 out = 0;
    ZuRecorderConvert::Interleave(in.buffer, 1, c.fGain, 0.0f, &out);
    EXPECT_EQ(c.iOut, out) << c.fIn;
  }
  // The gain ramps from g0 by its step each frame.
  Planes in(Config(1, 1, 0x4), 4);
  in.Fill(0, 0.5f);
  ZuInt16 out[4];
  // The gains are 1, 0.75, 0.5 and 0.25: the step is added after a frame, so the first frame has
  // the start gain. Frame 1 is 0.5 * 0.75 * 32767 = 12287.6, stored as 12287.
  ZuRecorderConvert::Interleave(in.buffer, 4, 1.0f, -0.25f, out);
  const ZuInt16 want[4] = {16383, 12287, 8191, 4095};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(want[n], out[n]) << n;
}

TEST(RecorderConvert, DownMixTableAndSaturation) {
  ZuRecorderRTPCParams levels = {-3.0f, 0.0f, -3.0f, -3.0f, -96.3f};
  // LevelToScale turns decibels into a factor that already includes the 16-bit scale: 0 dB gives
  // 32767 and -3 dB about 23197. Multiplying its result by 32767 again would be wrong.
  const ZuReal32 kC = ZuRecorderConvert::LevelToScale(-3.0f);
  EXPECT_EQ(32767.0f, ZuRecorderConvert::LevelToScale(0.0f));
  EXPECT_EQ(0.0f, ZuRecorderConvert::LevelToScale(-800.0f));
  EXPECT_EQ(0.0f, ZuRecorderConvert::LevelToScale(NAN));
  // The tolerance leaves room for an approximate decibel conversion; the tests below use the
  // function's own result instead of a computed constant.
  EXPECT_NEAR(32767.0f * 0.70795f, kC, 30.0f);

  // 5.1 (FL FR FC SL SR LFE) at small distinct levels: left = kC FC + kF FL + kS SL (+ a nearly silent LFE).
  Planes in(Config(6, 1, 0x60F), 2);
  const float v[6] = {0.1f, 0.2f, 0.05f, 0.01f, 0.02f, 0.5f};
  for (int ch = 0; ch < 6; ++ch) in.Fill(ch, v[ch]);
  ZuInt16 out[4];
  ZuRecorderConvert::DownMix(in.buffer, 2, levels, 1.0f, 0.0f, out);
  // Each term is cut to an integer before the sum, as in the downmix: about 1159 + 3276 + 231 for
  // the left. The LFE at -96.3 dB adds about 0.25, which is cut to 0.
  const int left = (int)(kC * v[2]) + (int)(32767.0f * v[0]) + (int)(kC * v[3]);
  const int right = (int)(kC * v[2]) + (int)(32767.0f * v[1]) + (int)(kC * v[4]);
  EXPECT_NEAR(left, out[0], 1);
  EXPECT_NEAR(right, out[1], 1);
  // The channels are constant, so the left sample of the second frame must repeat that of the
  // first.
  EXPECT_EQ(out[0], out[2]);

  // Full-scale sums beyond 16 bits saturate; a +40 dB level saturates in float first.
  in.Fill(0, 1.0f);
  in.Fill(2, 1.0f);
  in.Fill(3, 1.0f);
  in.Fill(1, -1.0f);
  in.Fill(4, -1.0f);
  // The left sum is about 23197 + 32767 + 23197 = 79161, far beyond 16 bits, and has to stop at
  // 32767 and not wrap to a negative sample.
  ZuRecorderConvert::DownMix(in.buffer, 2, levels, 1.0f, 0.0f, out);
  EXPECT_EQ(32767, out[0]);
  // +40 dB is a factor of 100, so the front terms alone leave the 16-bit range and are limited
  // before they are added. On the right this gives about 23197 - 32768 = -9571, and the surround's
  // -23197 brings it to -32768.
  levels.fFront = 40.0f;
  ZuRecorderConvert::DownMix(in.buffer, 2, levels, 1.0f, 0.0f, out);
  EXPECT_EQ(32767, out[0]);
  // Right: kC FC, then -32768 from the loud front right, then kS SR takes the sum to the floor.
  EXPECT_EQ(-32768, out[1]);
}

TEST(RecorderConvert, LfeOnlyReachesBothSidesOnce) {
  ZuRecorderRTPCParams levels = {-3.0f, 0.0f, -3.0f, -3.0f, -6.0f};
  Planes in(Config(1, 1, 0x8), 1);
  in.Fill(0, 0.5f);
  ZuInt16 out[2];
  ZuRecorderConvert::DownMix(in.buffer, 1, levels, 1.0f, 0.0f, out);
  // About 16422 * 0.5 = 8211 on either side. Adding the LFE twice, once as the LFE and once as an
  // ordinary channel, would double it.
  const ZuInt16 want = (ZuInt16)(ZuRecorderConvert::LevelToScale(-6.0f) * 0.5f);
  EXPECT_EQ(want, out[0]);
  EXPECT_EQ(want, out[1]);
}

TEST(RecorderConvert, DownMixConfigurations) {
  // The channel count passed is 2 in every case, so the answers come from type and mask alone. A
  // single centre or a single front left is turned down while the LFE alone is taken, and
  // ambisonics are turned down whatever the mask.
  struct Case {
    ZuUInt32 uType, uMask;
    bool bSupported;
  } const cases[] = {{1, 0x3, true},   {1, 0x4, false},  {1, 0xC, true},   {1, 0x60F, true}, {1, 0x63F, true},
                     {1, 0xFFF, true}, {1, 0x8, true},   {1, 0x1, false},  {1, 0x30, false}, {2, 0x0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.bSupported, ZuRecorderConvert::SupportsDownMix(Config(2, c.uType, c.uMask))) << c.uMask;
}

// The effect over a memory stream manager: what reaches the file for each layout and option, the
// downstream-gain ramp, the open and its failures, and the manager's end at termination.
class RecorderEffect : public ::testing::Test {
 protected:
  // The stream manager has to be in the context before the first buffer runs, since the file is
  // opened from there.
  void SetUp() override { m_fx.Context().Global().m_pStreamMgr = &m_streams; }
  void TearDown() override {
    // The effect goes first and the manager second, so that no recorder still holds the manager
    // when it ends. Tests that called Finish have done both already, so both calls must bear being
    // repeated. The live count of 0 then covers everything taken from the allocator.
    m_fx.Term();
    CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
    EXPECT_EQ(nullptr, CZuRecorderManager::pInstance);
    EXPECT_EQ(0, m_alloc.m_iLive);
  }
  ZURESULT Create(const ZuTest::RecorderBlock& in_block, ZuChannelConfig in_cfg, ZuUInt32 in_uRate = 48000) {
    return m_fx.Create(in_block.Bytes(), ZuTest::EffectFormat(in_uRate, in_cfg));
  }
  static ZuTest::RecorderBlock Block(const char* in_pszPath) {
    ZuTest::RecorderBlock b;
    // The other fields keep the block's defaults, among them the stereo downmix, which
    // DownmixIsChosenAtInitAndTheHeaderIsStereo relies on.
    b.path = in_pszPath;
    return b;
  }
  // Runs buffers of in_uFrames whose channel c holds x = in_fScale * ((c + 1) * 0.1 + n * 1e-4), and
  // checks that they pass unchanged.
  void Run(ZuChannelConfig in_cfg, ZuUInt32 in_uBuffers, ZuUInt16 in_uFrames, float in_fScale = 1.0f) {
    // The frame index restarts for each buffer, so every buffer carries the same signal. A failed
    // ASSERT below leaves only this function; the calling test goes on.
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) {
      ZuTest::PlanarBuffer buf(in_cfg, in_uFrames);
      for (ZuUInt32 c = 0; c < in_cfg.uNumChannels; ++c)
        for (ZuUInt32 n = 0; n < in_uFrames; ++n) buf.Channel(c)[n] = Sample(c, n, in_fScale);
      m_fx.FX()->Execute(buf.Get());
      for (ZuUInt32 c = 0; c < in_cfg.uNumChannels; ++c)
        for (ZuUInt32 n = 0; n < in_uFrames; ++n) ASSERT_EQ(Sample(c, n, in_fScale), buf.Channel(c)[n]);
    }
  }
  // Fills the buffers and also gives the expected values, so both sides round alike and can be
  // compared exactly. Channel 1 at frame 100 is 0.2 + 0.01 = 0.21.
  static float Sample(ZuUInt32 in_c, ZuUInt32 in_n, float in_fScale) {
    return in_fScale * ((float)(in_c + 1) * 0.1f + (float)in_n * 1e-4f);
  }
  // Mirrors the converter's clamp and cut toward zero; a change to either has to be made in both.
  static ZuInt16 Pcm(float in_f) { return (ZuInt16)(std::max(-1.0f, std::min(1.0f, in_f)) * 32767.0f); }
  // Terminates the effect and lets the manager finish the file.
  ZuTest::MemoryStdStream& Finish() {
    m_fx.Term();
    // The file may be read only after this call: it ends the recording and puts the final sizes
    // into the header.
    CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
    EXPECT_EQ(1u, m_streams.m_streams.size());
    // The stream object outlives its destruction by the manager, which it merely counts. The
    // reference holds until the stream list is cleared.
    return m_streams.m_streams.front();
  }
  static ZuInt16 At(const ZuTest::MemoryStdStream& in_s, ZuUInt32 in_uHeader, ZuUInt32 in_uIndex) {
    // The index counts 16-bit samples, not frames: the right channel of stereo frame n is at 2 * n
    // + 1.
    return (ZuInt16)U16At(in_s.m_file.data() + in_uHeader + 2 * in_uIndex);
  }

  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::MemoryStreamMgr m_streams;
  // Built from the allocator, so it must be declared after it: members are constructed in order
  // and destroyed in reverse. 132 is the plug-in id that the register callback is expected to
  // pass.
  ZuTest::EffectUnderTest m_fx{m_alloc, 132};
};

TEST_F(RecorderEffect, StereoWaveFileOfEveryFrameWithItsFinalHeader) {
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  ZuTest::RecorderBlock b = Block("takes/out-1.wav");
  b.bDownmixToStereo = false;
  ASSERT_EQ(ZU_Success, Create(b, stereo, 44100));
  Run(stereo, 3, 512);
  ASSERT_EQ(1u, m_streams.m_names.size());
  EXPECT_EQ("takes/out-1.wav", m_streams.m_names[0]);
  EXPECT_EQ(ZU_OpenModeWriteOvrwr, m_streams.m_lastOpen.eOpenMode);
  EXPECT_EQ(ZU_INVALID_FILE_ID, m_streams.m_lastOpen.fileID);
  EXPECT_EQ(0u, m_streams.m_lastFlags.uCompanyID);
  EXPECT_EQ(1u, m_streams.m_lastFlags.uCodecID);
  EXPECT_EQ(ZU_INVALID_FILE_ID, m_streams.m_lastFlags.uCacheID);
  // The open must not block, as it is made while the audio is being processed.
  EXPECT_FALSE(m_streams.m_bLastSyncOpen);
  const ZuTest::MemoryStdStream& s = Finish();
  // 3 buffers of 512 frames at 4 bytes are 6144 bytes, so the file has 6212 and its RIFF size is
  // 6204.
  const ZuUInt32 uData = 3 * 512 * 4;
  ASSERT_EQ(68u + uData, s.m_file.size());
  EXPECT_EQ(uData + 60, U32At(s.m_file.data() + 4));
  EXPECT_EQ(uData, U32At(s.m_file.data() + 64));
  EXPECT_EQ(2u, U16At(s.m_file.data() + 22));
  EXPECT_EQ(44100u * 4, U32At(s.m_file.data() + 28));
  EXPECT_EQ(3u, U32At(s.m_file.data() + 40));
  for (ZuUInt32 n = 0; n < 512; ++n) {
    EXPECT_EQ(Pcm(Sample(0, n, 1.0f)), At(s, 68, 2 * n)) << n;
    EXPECT_EQ(Pcm(Sample(1, n, 1.0f)), At(s, 68, 2 * n + 1)) << n;
    // Frame 1024 is the start of the third buffer, whose signal restarts; a lost, repeated or
    // shifted frame at a buffer boundary would break this match.
    EXPECT_EQ(Pcm(Sample(1, n, 1.0f)), At(s, 68, 2 * (1024 + n) + 1)) << n;
  }
  EXPECT_EQ(1, s.m_iDestroyed);
}

// Channel j of the file for each layout and option, as the input channel and gain it comes from
// (the downmix case gives the sums of its table at the default levels).
TEST_F(RecorderEffect, FileChannelsPerLayout) {
  struct Case {
    const char* name;
    ZuChannelConfig cfg;
    bool bDownmix;
    ZuInt16 iOrdering;
    std::vector<std::pair<int, float>> channels;  // input channel, gain
  };
  // In this four-channel layout the engine's order is W, Y, Z, X. The FuMa file wants W, X, Y, Z
  // with W scaled by 0.7071, hence sources 0, 3, 1, 2. Ordering 0 writes the channels untouched.
  // The downmix flag is on for two of the cases without effect, because their layouts have no
  // downmix.
  const ZuChannelConfig foa = ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0);
  const float w = 0.70710677f;
  const Case cases[] = {
      {"5.1 in file order", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), false, 1,
       {{0, 1.f}, {1, 1.f}, {2, 1.f}, {5, 1.f}, {3, 1.f}, {4, 1.f}}},
      {"FOA to FuMa", foa, true, 1, {{0, w}, {3, 1.f}, {1, 1.f}, {2, 1.f}}},
      {"FOA as it is", foa, false, 0, {{0, 1.f}, {1, 1.f}, {2, 1.f}, {3, 1.f}}},
      {"anonymous", ZU::ChannelConfig::Anonymous(3), true, 1, {{0, 1.f}, {1, 1.f}, {2, 1.f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuTest::RecorderBlock b = Block("c.wav");
    b.bDownmixToStereo = c.bDownmix;
    b.iAmbisonicChannelOrdering = c.iOrdering;
    ASSERT_EQ(ZU_Success, Create(b, c.cfg));
    Run(c.cfg, 1, 64, 0.5f);
    const ZuTest::MemoryStdStream& s = Finish();
    const ZuUInt32 k = (ZuUInt32)c.channels.size();
    ASSERT_EQ(68u + 64 * 2 * k, s.m_file.size());
    EXPECT_EQ(k, U16At(s.m_file.data() + 22));
    // Reads the fifth and sixth bytes of the identifier at offset 44, where the ambisonic one has
    // 21 07 and the other one zeros.
    EXPECT_EQ(c.cfg.eConfigType == ZU_ChannelConfigType_Ambisonic ? 0x0721u : 0u, U16At(s.m_file.data() + 48));
    for (ZuUInt32 n = 0; n < 64; ++n)
      for (ZuUInt32 j = 0; j < k; ++j)
        ASSERT_EQ(Pcm(Sample(c.channels[j].first, n, 0.5f) * c.channels[j].second), At(s, 68, n * k + j))
            << "frame " << n << " slot " << j;
    CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
    // Finish expects exactly one stream, so the list is emptied before the next case. The
    // reference s is dead from here on.
    m_streams.m_streams.clear();
    m_streams.m_names.clear();
  }
}

TEST_F(RecorderEffect, DownmixIsChosenAtInitAndTheHeaderIsStereo) {
  const ZuChannelConfig surround = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  ASSERT_EQ(ZU_Success, Create(Block("d.wav"), surround));
  // A later change of the choice waits for the next Init: the frames stay stereo.
  const bool bOff = false;
  ASSERT_EQ(ZU_Success, m_fx.Params()->SetParam(ZURECORDERPARAMID_DOWNMIXTOSTEREO, &bOff, 1));
  // The quarter scale keeps the sums well inside 16 bits; the expected values below are plain sums
  // with no saturation.
  Run(surround, 2, 32, 0.25f);
  const ZuTest::MemoryStdStream& s = Finish();
  // 2 buffers of 32 stereo frames take 256 bytes. Six channels would have taken 768, so the size
  // alone shows that the downmix stayed on.
  ASSERT_EQ(68u + 2 * 32 * 4, s.m_file.size());
  EXPECT_EQ(2u, U16At(s.m_file.data() + 22));
  EXPECT_EQ(3u, U32At(s.m_file.data() + 40));
  const float kC = ZuRecorderConvert::LevelToScale(-3.0f), kS = kC, kL = ZuRecorderConvert::LevelToScale(-96.3f);
  for (ZuUInt32 n = 0; n < 32; ++n) {
    // Each product is cut to an integer before it is added; cutting the finished sum instead could
    // differ by a few units.
    const auto term = [&](float k, ZuUInt32 ch) { return (int)(ZuInt32)(k * Sample(ch, n, 0.25f)); };
    EXPECT_EQ(term(kC, 2) + term(32767.f, 0) + term(kS, 3) + term(kL, 5), At(s, 68, 2 * n)) << n;
    EXPECT_EQ(term(kC, 2) + term(32767.f, 1) + term(kS, 4) + term(kL, 5), At(s, 68, 2 * n + 1)) << n;
  }
}

// The first buffer takes the gain as it is; later ones ramp from the previous gain to the new one.
TEST_F(RecorderEffect, DownstreamGainRampsAcrossEachBuffer) {
  const ZuChannelConfig mono = ZU::ChannelConfig::Anonymous(1);
  ZuTest::RecorderBlock b = Block("g.wav");
  b.bApplyDownstreamVolume = true;
  ASSERT_EQ(ZU_Success, Create(b, mono));
  // There is no previous gain yet, so the first buffer is written at a constant 0.5 and does not
  // ramp from some initial value.
  m_fx.Context().m_fDownstreamGain = 0.5f;
  Run(mono, 1, 100);
  m_fx.Context().m_fDownstreamGain = 1.0f;
  // The step is 0.5 / 100 = 0.005: frame 0 still has 0.5, frame 99 has 0.995, and 1.0 would be
  // reached at the next buffer's first frame. Run also shows that the gain touches only the file,
  // not the audio passing through.
  Run(mono, 1, 100);
  const ZuTest::MemoryStdStream& s = Finish();
  for (ZuUInt32 n = 0; n < 100; ++n) {
    EXPECT_EQ(Pcm(Sample(0, n, 1.0f) * 0.5f), At(s, 68, n)) << n;
    EXPECT_EQ(Pcm(Sample(0, n, 1.0f) * (0.5f + (float)n * (0.5f / 100.0f))), At(s, 68, 100 + n)) << n;
  }
}

TEST_F(RecorderEffect, PathsAndOpenFailures) {
  const ZuChannelConfig mono = ZU::ChannelConfig::Anonymous(1);
  // No path: runs and writes nothing, says nothing.
  ASSERT_EQ(ZU_Success, Create(Block(""), mono));
  Run(mono, 2, 16);
  EXPECT_TRUE(m_streams.m_names.empty());
  EXPECT_TRUE(m_fx.Context().m_messages.empty());
  // A path set later is not used: the effect was made without one.
  ASSERT_EQ(ZU_Success, m_fx.Params()->SetParam(ZURECORDERPARAMID_FILENAME, "\0\0\0\0late.wav", 13));
  Run(mono, 1, 16);
  EXPECT_TRUE(m_streams.m_names.empty());
  m_fx.Term();
  // Paths that would leave the hook's folder are refused at Init.
  for (const char* bad : {"../x.wav", "/abs.wav", "a\\b.wav", "a//b.wav"}) {
    EXPECT_EQ(ZU_InvalidParameter, Create(Block(bad), mono)) << bad;
    // Term is called after a refused Create as well, so it has to cope with an effect whose Init
    // failed.
    m_fx.Term();
  }
  // A refused open is reported once, at the error level, and never tried again.
  m_streams.m_eOpenResult = ZU_Fail;
  // Init succeeds although the open will be refused, because the file is opened on the first
  // buffer and not here.
  ASSERT_EQ(ZU_Success, Create(Block("x.wav"), mono));
  Run(mono, 3, 16);
  // The stream manager notes the name even when it refuses, so one name after three buffers means
  // one attempt.
  EXPECT_EQ(1u, m_streams.m_names.size());
  ASSERT_EQ(1u, m_fx.Context().m_messages.size());
  EXPECT_STREQ(CZuRecorderFX::kOpenFailedMessage, m_fx.Context().m_messages[0].c_str());
  EXPECT_EQ(2u, m_fx.Context().m_uLastMessageLevel);
  m_fx.Term();
  // No stream manager at all: the same.
  m_fx.Context().m_messages.clear();
  m_fx.Context().Global().m_pStreamMgr = nullptr;
  ZU::IZuStreamMgr* pSaved = ZU::IZuStreamMgr::m_pStreamMgr;
  // Both ways to a stream manager, the context's pointer and the static one, are emptied; with
  // either left set the effect might still find one.
  ZU::IZuStreamMgr::m_pStreamMgr = nullptr;
  ASSERT_EQ(ZU_Success, Create(Block("x.wav"), mono));
  Run(mono, 2, 16);
  EXPECT_EQ(1u, m_fx.Context().m_messages.size());
  // The static pointer is shared by the whole process, so it is put back for the tests that
  // follow.
  ZU::IZuStreamMgr::m_pStreamMgr = pSaved;
}

// Failing allocations over Init and the first buffer (the recording's record, its header, its
// first 128 KiB buffer): the documented result, a message when the recording could not start, no leak.
TEST_F(RecorderEffect, AllocationFailuresOverInitAndTheFirstBuffer) {
  const ZuChannelConfig foa = ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0);
  ZuTest::RecorderBlock b = Block("a.wav");
  b.bDownmixToStereo = false;
  bool bSucceeded = false;
  // Each round lets a later allocation fail. The loop ends when Create and the first buffer pass
  // without a message, which means the failing number lies beyond the last allocation made; the
  // limit of 20 stops it if that never happens.
  for (unsigned fail = 1; !bSucceeded; ++fail) {
    ASSERT_LT(fail, 20u);
    m_alloc.m_uCalls = 0;
    m_alloc.m_uFailAt = fail;
    m_fx.Context().m_messages.clear();
    const ZURESULT r = Create(b, foa);
    if (r == ZU_Success) {
      Run(foa, 1, 16);
      // Create can succeed and the recording still fail to start on the first buffer. That case
      // must leave exactly one message, while Run has checked that the audio passed unchanged.
      bSucceeded = m_fx.Context().m_messages.empty();
      EXPECT_EQ(bSucceeded ? 0u : 1u, m_fx.Context().m_messages.size()) << fail;
    } else {
      EXPECT_TRUE(r == ZU_Fail || r == ZU_InsufficientMemory) << fail << " " << r;
    }
    // Failures are switched off before the clean-up, so only Init and the first buffer are under
    // test.
    m_alloc.m_uFailAt = 0;
    m_fx.Term();
    CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
    EXPECT_EQ(nullptr, CZuRecorderManager::pInstance) << fail;
    EXPECT_EQ(0, m_alloc.m_iLive) << fail;
    // A round that failed early may have opened no stream. Those that were opened must have been
    // destroyed exactly once, not leaked or closed twice.
    for (const ZuTest::MemoryStdStream& s : m_streams.m_streams) EXPECT_EQ(1, s.m_iDestroyed) << fail;
    m_streams.m_streams.clear();
  }
}

// The engine's termination may come before the effects' Term: every file is finished then, and the
// last recorder to go takes the manager with it.
TEST_F(RecorderEffect, TerminationBeforeTheEffectsTerm) {
  const ZuChannelConfig mono = ZU::ChannelConfig::Anonymous(1);
  ASSERT_EQ(ZU_Success, Create(Block("t.wav"), mono));
  Run(mono, 2, 16);
  // The manager finishes the file here but cannot delete itself, because the effect still refers
  // to it. Deleting it now would leave Term below with a dangling pointer.
  CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
  ASSERT_EQ(1u, m_streams.m_streams.size());
  const ZuTest::MemoryStdStream& s = m_streams.m_streams.front();
  EXPECT_EQ(1, s.m_iDestroyed);
  // 2 buffers of 16 mono frames at 2 bytes are 64 data bytes, all in the file with the final size
  // in the header before the effect's Term.
  EXPECT_EQ(68u + 64u, s.m_file.size());
  EXPECT_EQ(64u, U32At(s.m_file.data() + 64));
  ASSERT_NE(nullptr, CZuRecorderManager::pInstance);  // the effect still holds it
  m_fx.Term();
  EXPECT_EQ(nullptr, CZuRecorderManager::pInstance);
}

TEST_F(RecorderEffect, InfoTimeSkipAndTheRegisterCallback) {
  const ZuChannelConfig mono = ZU::ChannelConfig::Anonymous(1);
  ASSERT_EQ(ZU_Success, Create(Block("s.wav"), mono));
  ZuPluginInfo info;
  ASSERT_EQ(ZU_Success, m_fx.Effect()->GetPluginInfo(info));
  EXPECT_EQ(ZuPluginTypeEffect, info.eType);
  EXPECT_EQ(517889u, info.uBuildVersion);
  EXPECT_TRUE(info.bIsInPlace);
  EXPECT_FALSE(info.bCanRunOnObjectConfig);
  // Skipped time reports that data is ready but records nothing, so it does not cause the file to
  // be opened.
  EXPECT_EQ(ZU_DataReady, m_fx.FX()->TimeSkip(512));
  EXPECT_TRUE(m_streams.m_names.empty());  // nothing recorded, nothing opened
  ZuTest::PlanarBuffer empty(mono, 16);
  // A buffer without valid frames must not open the file either; otherwise an effect that never
  // got audio would leave an empty recording.
  empty->uValidFrames = 0;
  m_fx.FX()->Execute(empty.Get());
  ZuTest::PlanarBuffer other(ZU::ChannelConfig::Anonymous(2), 16);
  m_fx.FX()->Execute(other.Get());  // not the header's layout
  EXPECT_TRUE(m_streams.m_names.empty());

  // Stands in for the engine's context and notes each registration as type, plug-in id and
  // locations, in that order.
  struct Registering : ZuTest::TestGlobalPluginContext {
    ZURESULT RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32, ZuUInt32 in_uPluginID, ZuGlobalCallbackFunc in_p,
                                    ZuUInt32 in_uLocations, void*) override {
      calls.push_back({(ZuUInt32)in_eType, in_uPluginID, in_uLocations});
      EXPECT_EQ(&CZuRecorderManager::BehavioralExtension, in_p);
      return ZU_Success;
    }
    std::vector<std::vector<ZuUInt32>> calls;
  } global;
  // The callback is run at three locations, but only the register one may lead to a registration,
  // hence the single call expected below.
  for (ZuGlobalCallbackLocation l : {ZuGlobalCallbackLocation_Register, ZuGlobalCallbackLocation_BeginRender,
                                     ZuGlobalCallbackLocation_Term})
    ZuRecorderFXRegisterCallback(&global, l, nullptr);
  ASSERT_EQ(1u, global.calls.size());
  EXPECT_EQ((std::vector<ZuUInt32>{3, 132, 144}), global.calls[0]);
  EXPECT_EQ(&ZuRecorderFXRegistration, ZuRecorderFX_linkonceonly);
}

}  // namespace
