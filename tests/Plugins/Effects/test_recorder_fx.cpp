// The recorder's file headers and parameters: header bytes of both file kinds, block and live-value
// reads bounded by their size, and the path rule that keeps files inside the I/O hook's folder.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuWaveHeader.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

ZuUInt32 U32At(const ZuUInt8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((ZuUInt32)p[3] << 24); }
ZuUInt32 U16At(const ZuUInt8* p) { return p[0] | (p[1] << 8); }

ZuChannelConfig Config(ZuUInt32 in_uChannels, ZuUInt32 in_uType, ZuUInt32 in_uMask) {
  ZuChannelConfig c;
  c.uNumChannels = in_uChannels;
  c.eConfigType = in_uType;
  c.uChannelMask = in_uMask;
  return c;
}

TEST(RecorderHeader, WaveStereoThenFinalSizes) {
  ZuUInt8 h[68];
  memset(h, 0xCD, sizeof h);
  const ZuUInt32 kRate = 44100;
  ASSERT_EQ(68u, ZuFileParser::BuildWaveHeader(h, ZuFileParser::Header_Wave, kRate, 2, 1, Config(2, 1, 3)));
  EXPECT_EQ(0, memcmp(h, "RIFF", 4));
  EXPECT_EQ(0xFFFFFFFFu, U32At(h + 4));
  EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
  EXPECT_EQ(40u, U32At(h + 16));
  EXPECT_EQ(0xFFFEu, U16At(h + 20));
  EXPECT_EQ(2u, U16At(h + 22));
  EXPECT_EQ(kRate, U32At(h + 24));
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
  ZuFileParser::SetWaveHeaderSizes(h, ZuFileParser::Header_Wave, 4 * kFrames + 60, 4 * kFrames);
  EXPECT_EQ(4 * kFrames + 60, U32At(h + 4));
  EXPECT_EQ(4 * kFrames, U32At(h + 64));
}

TEST(RecorderHeader, AmbisonicGuid) {
  ZuUInt8 h[68];
  ZuFileParser::BuildWaveHeader(h, ZuFileParser::Header_Wave, 48000, 2, 1, Config(4, 2, 0));
  const ZuUInt8 kAmbi[16] = {1, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0};
  EXPECT_EQ(0, memcmp(h + 44, kAmbi, 16));
  EXPECT_EQ(8u, U16At(h + 32));
}

TEST(RecorderHeader, MediaHeaderKeepsTheWholeConfiguration) {
  ZuUInt8 h[68];
  memset(h, 0xCD, sizeof h);
  const ZuChannelConfig cfg = Config(6, 1, 0x60F);
  ASSERT_EQ(52u, ZuFileParser::BuildWaveHeader(h, ZuFileParser::Header_Media, 48000, 2, 1, cfg));
  EXPECT_EQ(0, memcmp(h, "RIFF", 4));
  EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
  EXPECT_EQ(24u, U32At(h + 16));
  EXPECT_EQ(0xFFFEu, U16At(h + 20));
  EXPECT_EQ(6u, U16At(h + 22));
  EXPECT_EQ(12u * 48000, U32At(h + 28));
  EXPECT_EQ(12u, U16At(h + 32));
  EXPECT_EQ(0u, U16At(h + 36));
  EXPECT_EQ(6u | (1u << 8) | (0x60Fu << 12), U32At(h + 40));
  EXPECT_EQ(0, memcmp(h + 44, "data", 4));
  EXPECT_EQ(0xFFFFFFFFu, U32At(h + 48));
  EXPECT_EQ(0xCD, h[52]);  // nothing written past the shorter header
  ZuFileParser::SetWaveHeaderSizes(h, ZuFileParser::Header_Media, 144, 100);
  EXPECT_EQ(144u, U32At(h + 4));
  EXPECT_EQ(100u, U32At(h + 48));
}

TEST(RecorderParams, DefaultsAndBlockRoundTrip) {
  CZuRecorderFXParams p;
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
    CZuRecorderFXParams p;
    const std::vector<uint8_t> bytes = b.Bytes(cut);
    // A copy on the heap of exactly the given size: a read past it is caught by the sanitizer.
    std::vector<uint8_t> exact(bytes);
    EXPECT_EQ(ZU_InvalidParameter, p.SetParamsBlock(exact.data(), (ZuUInt32)exact.size())) << cut;
    EXPECT_EQ(0, p.NonRTPC.iFormat);
    EXPECT_STREQ("", p.NonRTPC.szFilename);
  }
  struct Case {
    size_t uLength;
    ZURESULT eResult;
  } const cases[] = {{0, ZU_Success}, {259, ZU_Success}, {260, ZU_InvalidParameter}, {300, ZU_InvalidParameter}};
  for (const Case& c : cases) {
    CZuRecorderFXParams p;
    b.path = std::string(c.uLength, 'x');
    const std::vector<uint8_t> bytes = b.Bytes();
    EXPECT_EQ(c.eResult, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size())) << c.uLength;
    EXPECT_EQ(c.eResult == ZU_Success ? b.path : std::string(), std::string(p.NonRTPC.szFilename));
  }
}

TEST(RecorderParams, LivePathIsBoundedByTheValueSize) {
  CZuRecorderFXParams p;
  std::vector<uint8_t> v(4, 0);
  const char kName[] = "out.wav";
  v.insert(v.end(), kName, kName + sizeof kName);
  ASSERT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_FILENAME, v.data(), (ZuUInt32)v.size()));
  EXPECT_STREQ("out.wav", p.NonRTPC.szFilename);
  // Without its NUL the value is refused; nothing past it is read.
  std::vector<uint8_t> noNul(v.begin(), v.end() - 1);
  noNul[4] = 'z';
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_FILENAME, noNul.data(), (ZuUInt32)noNul.size()));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_FILENAME, v.data(), 4));
  std::vector<uint8_t> longName(4 + 260, 'y');
  longName.push_back(0);
  EXPECT_EQ(ZU_InvalidParameter,
            p.SetParam(ZURECORDERPARAMID_FILENAME, longName.data(), (ZuUInt32)longName.size()));
  EXPECT_STREQ("out.wav", p.NonRTPC.szFilename);
}

TEST(RecorderParams, LiveValuesById) {
  CZuRecorderFXParams p;
  p.Init(nullptr, nullptr, 0);
  const float f = -12.0f;
  const ZuPluginParamID levels[] = {ZURECORDERPARAMID_CENTER, ZURECORDERPARAMID_REAR, ZURECORDERPARAMID_FRONT,
                                    ZURECORDERPARAMID_SURROUND, ZURECORDERPARAMID_LFE};
  for (ZuPluginParamID id : levels) EXPECT_EQ(ZU_Success, p.SetParam(id, &f, 4));
  EXPECT_EQ(f, p.RTPC.fCenter);
  EXPECT_EQ(f, p.RTPC.fRear);
  EXPECT_EQ(f, p.RTPC.fFront);
  EXPECT_EQ(f, p.RTPC.fSurround);
  EXPECT_EQ(f, p.RTPC.fLFE);
  const ZuInt16 one = 1;
  EXPECT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_FORMAT, &one, 2));
  EXPECT_EQ(1, p.NonRTPC.iFormat);
  const ZuUInt32 zero = 0;
  EXPECT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_AMBISONICORDERING, &zero, 4));
  EXPECT_EQ(0, p.NonRTPC.iAmbisonicChannelOrdering);
  EXPECT_EQ(ZU_Success, p.SetParam(ZURECORDERPARAMID_UNUSED, nullptr, 0));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(11, &f, 4));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_FORMAT, &one, 1));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(ZURECORDERPARAMID_CENTER, &f, 3));
  EXPECT_EQ(f, p.RTPC.fCenter);
}

TEST(RecorderParams, OnlyPlainRelativePathsAreSafe) {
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
  EXPECT_TRUE(CZuRecorderFXParams::IsSafePath(std::string(259, 'x').c_str()));
  EXPECT_FALSE(CZuRecorderFXParams::IsSafePath(std::string(260, 'x').c_str()));
}

}  // namespace
