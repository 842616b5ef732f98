// The media streaming and position helpers and the PCM codec, against a recording automatic stream.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaHelpers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaStream.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZuSrcMediaTestStreams.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::SrcMedia;
using ZuTest::FakeAutoStream;
using ZuTest::FakeStreamMgr;
using ZuTest::MemHooks;

namespace {

// Shares one source description and 10000 bytes of data between the tests, with m_mgr keeping a
// record of what the code under test asks for. A test that depends on the buffer size sets
// m_uBufferSize before Stream::Init and takes the stream that was made from m_mgr.Last(). A stream
// that was opened has to go through Stream::Term before the test ends, or the live count in
// TearDown will not match.
class SrcMediaHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The baseline is taken after InitMemoryMgr and Reset, so blocks held by the memory manager's
    // own start are not counted as a leak of the test.
    m_liveAtStart = MemHooks::LiveCount();
    m_src = ZuSrcTypeInfo();
    m_src.mediaInfo.uFileID = 77;
    m_src.dwID = 0x10001;
    m_bytes.resize(10000);
    // The product is cut to 8 bits, so offset 20 holds 260 - 256 = 4. As 13 is odd, the 256 byte
    // values each come once before the pattern repeats.
    for (size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = (ZuUInt8)(i * 13);
  }
  void TearDown() override {
    // The balance is read while the memory manager still runs; TermMemoryMgr has to come after it.
    EXPECT_EQ(m_liveAtStart, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // For SrcTypeMemory the buffer is the whole media, for SrcTypeFile it is the prefetched start of
  // the file, or null without one. The result points at m_src instead of holding a copy, so a
  // later call with another type also changes what earlier parameters refer to.
  Stream::InitParams Params(ZuSrcType in_eType, ZuUInt16 in_uLoops, ZuUInt8* in_pBuffer, ZuUInt32 in_uSize) {
    m_src.Type = in_eType;
    Stream::InitParams p;
    p.pSrcType = &m_src;
    p.uLoopCnt = in_uLoops;
    p.priority = 50;
    p.pBuffer = in_pBuffer;
    p.uBufferSize = in_uSize;
    return p;
  }
  // A committed buffer as file offsets [from, to).
  static std::pair<ZuUInt32, ZuUInt32> Current(const Stream::State& in_s) {
    return {in_s.uCurFileOffset, in_s.uCurFileOffset + in_s.uSizeLeft};
  }

  FakeStreamMgr m_mgr;
  long m_liveAtStart = 0;
  ZuSrcTypeInfo m_src;
  std::vector<ZuUInt8> m_bytes;
};

// The prefetch covers bytes 0 to 65535 of a 200000-byte file. The first fetch hands out the
// caller's own memory and sets the stream going at 65536; the second gives the stream's first
// 16384 bytes, which begin exactly where the prefetch ended. ePrefetch and ePrefetchCommit follow
// that handover.
TEST_F(SrcMediaHelpersTest, PrefetchIsTheFirstBufferAndTheFileStartsBehindIt) {
  std::vector<ZuUInt8> file(200000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = (ZuUInt8)(i >> 3);
  m_mgr.SetFile(file);
  m_mgr.m_uBufferSize = 16384;
  Stream::State s;
  ASSERT_EQ(ZU_Success, Stream::Init(&s, Params(SrcTypeFile, 1, file.data(), 65536)));
  // Params carries no file size, so the test puts it into the state after Init. Committed buffers
  // are cut at this size, and the last one is recognised by it.
  s.uFileSize = 200000;
  FakeAutoStream* pStm = m_mgr.Last();
  ASSERT_NE(nullptr, pStm);
  // Init opens the stream but leaves it stopped; it is the first fetch that starts it.
  EXPECT_EQ(0u, pStm->Count("Start"));
  EXPECT_EQ(77u, m_mgr.m_lastOpen.fileID);
  EXPECT_EQ(77u, m_mgr.m_lastFlags.uCacheID);
  EXPECT_EQ(1u, m_mgr.m_lastFlags.uCodecID);

  ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s));
  EXPECT_EQ(file.data(), s.pNextAddress);
  EXPECT_EQ(65536u, s.uSizeLeft);
  EXPECT_EQ((ZuUInt32)Stream::PrefetchCommit_CurrentlyCommitted, s.ePrefetchCommit);
  // The order matters: the position is set before the start, so that reading begins behind the
  // 65536 prefetched bytes and not at offset 0, which would read them a second time.
  EXPECT_EQ(std::vector<std::string>({"SetPosition 65536", "Start"}), pStm->m_calls);
  EXPECT_EQ(65536u, pStm->m_uPos);

  Stream::ReleaseStreamBuffer(&s);  // the prefetch is given back without touching the stream
  EXPECT_EQ((ZuUInt32)Stream::Prefetch_Released, s.ePrefetch);
  EXPECT_EQ(0, pStm->m_nBadReleases);
  ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s));
  ASSERT_EQ(16384u, s.uSizeLeft);
  EXPECT_EQ(0, memcmp(file.data() + 65536, s.pNextAddress, 16384));
  // The file pattern repeats every 2048 bytes, and 65536 is a multiple of that, so these bytes
  // equal those at offset 0. The offset is therefore what proves that the buffer comes from behind
  // the prefetch.
  EXPECT_EQ(65536u, s.uCurFileOffset);
  EXPECT_EQ((ZuUInt32)Stream::PrefetchCommit_Past, s.ePrefetchCommit);
  Stream::ReleaseStreamBuffer(&s);
  Stream::Term(&s);
  EXPECT_TRUE(pStm->m_bDestroyed);
}

// Walks three passes over the loop [1000, 5000) with buffers of 3000 bytes. The second buffer
// would reach 6000 and is cut at 5000, after which reading resumes at 1000. On the last pass the
// loop end no longer cuts, so 4000 to 7000 comes out in one piece and the media plays on to 10000.
TEST_F(SrcMediaHelpersTest, LoopRegionCutsBuffersAndCountsPassesDown) {
  m_mgr.m_uBufferSize = 3000;
  Stream::State s;
  ASSERT_EQ(ZU_Success, Stream::Init(&s, Params(SrcTypeMemory, 3, m_bytes.data(), 10000)));
  s.uFileSize = 10000;
  s.uLoopStart = 1000;
  s.uLoopEnd = 5000;
  FakeAutoStream* pStm = m_mgr.Last();
  // The stream's heuristics carry the loop separately from the state's own bounds. The recorded
  // "Loop 1000 0" checked below shows the start kept and the end put to 0 once the last pass
  // begins.
  pStm->m_heuristics.uLoopStart = 1000;
  pStm->m_heuristics.uLoopEnd = 5000;
  const std::vector<std::pair<ZuUInt32, ZuUInt32>> expected = {
      {0, 3000}, {3000, 5000}, {1000, 4000}, {4000, 5000}, {1000, 4000}, {4000, 7000}, {7000, 10000}};
  // The count drops with the buffer that reaches the loop end, not with the first buffer of the
  // next pass: 3000 to 5000 already reports 2. It stays at 1 through the last pass.
  const std::vector<ZuUInt16> counts = {3, 2, 2, 1, 1, 1, 1};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s)) << i;
    EXPECT_EQ(expected[i], Current(s)) << i;
    EXPECT_EQ(m_bytes.data() + expected[i].first, s.pNextAddress) << i;
    EXPECT_EQ(counts[i], s.uLoopCnt) << i;
    EXPECT_EQ(i == expected.size() - 1, (bool)s.bIsLastStmBuffer) << i;
    Stream::ReleaseStreamBuffer(&s);
  }
  // Three passes need two jumps back, so the stream is moved to 1000 twice.
  EXPECT_EQ(2u, pStm->Count("SetPosition 1000"));
  EXPECT_TRUE(pStm->Has("Loop 1000 0"));  // the last pass reads through to the end
  EXPECT_EQ(0, pStm->m_nBadReleases);
  Stream::Term(&s);
}

TEST_F(SrcMediaHelpersTest, SeekInsideTheCurrentBufferNeedsNoRead) {
  m_mgr.m_uBufferSize = 4000;
  Stream::State s;
  ASSERT_EQ(ZU_Success, Stream::Init(&s, Params(SrcTypeMemory, 1, m_bytes.data(), 10000)));
  s.uFileSize = 10000;
  ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s));
  FakeAutoStream* pStm = m_mgr.Last();
  const size_t nCalls = pStm->Count("SetPosition");
  // The current buffer holds 0 to 4000, so a seek to 2500 just moves the address and leaves 4000 -
  // 2500 = 1500 bytes. ZU_PartialSuccess tells the caller that the buffer in hand is still good,
  // where ZU_Success means that the stream was moved.
  EXPECT_EQ(ZU_PartialSuccess, Stream::Seek(&s, 2500, 1));
  EXPECT_EQ(nCalls, pStm->Count("SetPosition"));
  EXPECT_EQ(m_bytes.data() + 2500, s.pNextAddress);
  EXPECT_EQ(1500u, s.uSizeLeft);
  // Outside it, or with another loop count: the stream moves.
  EXPECT_EQ(ZU_Success, Stream::Seek(&s, 6000, 1));
  EXPECT_TRUE(pStm->Has("SetPosition 6000"));
  EXPECT_EQ(6000u, s.uFileOffset);
  Stream::ReleaseStreamBuffer(&s);
  Stream::Term(&s);
}

// A loop count of 0 means looping without end. The buffer 3000 to 5000 touches the loop end, so by
// the time it is handed out the next read is already meant to come from 1000. StopLooping has to
// take that jump back while the buffer is still held, so that the next fetch gives 5000 to 8000.
TEST_F(SrcMediaHelpersTest, StopLoopingAfterTheWrapOfAMemoryStreamGoesOnPastTheLoop) {
  m_mgr.m_uBufferSize = 3000;
  Stream::State s;
  ASSERT_EQ(ZU_Success, Stream::Init(&s, Params(SrcTypeMemory, 0, m_bytes.data(), 10000)));
  s.uFileSize = 10000;
  s.uLoopStart = 1000;
  s.uLoopEnd = 5000;
  ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s));
  Stream::ReleaseStreamBuffer(&s);
  ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s));  // 3000..5000, wrapped
  EXPECT_TRUE(s.bNextFetchWillLoop);
  EXPECT_EQ(0u, s.uLoopCnt);  // infinite stays infinite
  EXPECT_EQ(ZU_Success, Stream::StopLooping(&s));
  EXPECT_FALSE(s.bNextFetchWillLoop);
  Stream::ReleaseStreamBuffer(&s);
  ASSERT_EQ(ZU_DataReady, Stream::FetchStreamBuffer(&s));
  EXPECT_EQ(std::make_pair(5000u, 8000u), Current(s));
  Stream::ReleaseStreamBuffer(&s);
  Stream::Term(&s);
}

TEST_F(SrcMediaHelpersTest, CommitNeverCutsBelowZeroAndBadOpensFail) {
  Stream::State s;
  ASSERT_EQ(ZU_Success, Stream::Init(&s, Params(SrcTypeMemory, 1, m_bytes.data(), 10000)));
  s.uFileSize = 100;
  s.uFileOffset = 400;  // a buffer that starts past the end of the data
  // The data ends at 100 and the buffer starts at 400. An unsigned 100 - 400 would wrap to
  // 4294966996 bytes left; the commit has to give 0 and still mark the buffer as the last.
  EXPECT_EQ(ZU_Success, Stream::CommitStreamBuffer(&s, m_bytes.data(), 50));
  EXPECT_EQ(0u, s.uSizeLeft);
  EXPECT_TRUE(s.bIsLastStmBuffer);
  Stream::Term(&s);

  // The three failures are told apart: memory media without data gives ZU_NoDataReady, an invalid
  // file ID gives ZU_Fail, and an error from creating the stream comes back as it is, with pStream
  // left null.
  EXPECT_EQ(ZU_NoDataReady, Stream::Init(&s, Params(SrcTypeMemory, 1, nullptr, 0)));
  m_src.mediaInfo.uFileID = ZU_INVALID_FILE_ID;
  EXPECT_EQ(ZU_Fail, Stream::Init(&s, Params(SrcTypeFile, 1, nullptr, 0)));
  m_src.mediaInfo.uFileID = 3;
  m_mgr.m_eCreateResult = ZU_InsufficientMemory;
  EXPECT_EQ(ZU_InsufficientMemory, Stream::Init(&s, Params(SrcTypeFile, 1, nullptr, 0)));
  EXPECT_EQ(nullptr, s.pStream);
}

TEST(SrcMediaPosition, ForwardDurationAndFolding) {
  // In order: sample rate, current sample, total samples, loop start, loop end and loop count. The
  // loop end is inclusive, so 200 to 799 is 600 samples.
  Position::State p = {48000, 0, 1000, 200, 799, 3};
  bool bLooped = false;
  // 0-511, 512-799, 200-711, 712-799, 200-711, 712-999.
  const ZuUInt32 parts[] = {512, 288, 512, 88, 512, 288};
  const ZURESULT results[] = {ZU_DataReady, ZU_DataReady, ZU_DataReady, ZU_DataReady, ZU_DataReady, ZU_NoMoreData};
  const ZuUInt16 loops[] = {3, 2, 2, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    // The position wraps when it reaches 800, one past the loop end: 512 + 288 = 800 goes back to
    // 200 and takes the count from 3 to 2. With the count at 1 the loop end is passed over, and
    // 712 + 288 = 1000 reaches the total, which gives ZU_NoMoreData.
    EXPECT_EQ(results[i], Position::Forward(&p, parts[i], bLooped)) << i;
    EXPECT_EQ(loops[i], p.uLoopCnt) << i;
  }
  EXPECT_EQ(1000u, p.uCurSample);
  // The comma expression puts the cursor back to 0 first; advancing by no frames then reports
  // ZU_NoDataReady.
  EXPECT_EQ(ZU_NoDataReady, (p.uCurSample = 0, Position::Forward(&p, 0, bLooped)));

  Position::State d = {48000, 0, 1000, 200, 799, 3};
  // Two passes of 600 samples come on top of one run through all 1000: 2200 samples at 48000 Hz
  // are about 45.8 ms. An infinite loop has no length and gives 0.
  EXPECT_FLOAT_EQ((600.f * 2 + 1000) * 1000.f / 48000.f, Position::Duration(&d, 3));
  EXPECT_EQ(0.f, Position::Duration(&d, 0));

  struct Case {
    ZuUInt32 uAbs, uStart, uEnd;
    ZuUInt16 uCnt;
    ZuUInt32 uFrame;
    ZuUInt16 uLeft;
  };
  // Folding takes whole loop lengths off the absolute offset. For 1100, 1100 - 200 = 900 is one
  // pass of 600 and 300 more, so the frame is 200 + 300 = 500 with 3 - 1 = 2 passes left. At most
  // the count minus one is taken off, so 5000 gives 5000 - 2 * 600 = 3800 on the last pass. The
  // infinite case has no such limit: 4800 is eight whole passes, which lands on 200.
  const Case cases[] = {
      {1100, 200, 799, 3, 500, 2},     // half of the three passes
      {10000, 0, 9999, 2, 0, 1},       // half of two passes of the whole media
      {5000, 200, 799, 3, 3800, 1},    // past the last pass
      {5000, 200, 799, 0, 200, 0},     // infinite stays infinite
      {900, 200, 799, 1, 900, 1},      // once: no folding
      {900, 799, 200, 3, 900, 3},      // no loop region
  };
  for (const Case& c : cases) {
    ZuUInt16 uLeft = 0;
    EXPECT_EQ(c.uFrame, AbsoluteToRelativeSourceOffset(c.uAbs, c.uStart, c.uEnd, c.uCnt, uLeft)) << c.uAbs;
    EXPECT_EQ(c.uLeft, uLeft) << c.uAbs;
  }
}

// Skipping is asked for in output frames and moves the position in source frames, here at 24000 /
// 48000 = 0.5. An advance stops at the end of a pass, so the result tells the caller how much of
// the request was used and how much is left to ask for again.
TEST(SrcMediaPosition, TimeSkipClampsAtThePassEndAndWraps) {
  Position::State p = {24000, 0, 1000, 200, 799, 2};
  VirtualVoice::TimeSkipState tss;
  VirtualVoice::StartTimeSkip(&tss, p, 48000);
  EXPECT_DOUBLE_EQ(0.5, tss.fConversionRatio);
  VirtualVoice::TimeSkipResult r = VirtualVoice::AdvanceTimeSkip(&tss, 1000, &p);
  EXPECT_EQ(ZU_DataReady, r.eResult);
  EXPECT_EQ(500u, r.uSrcFramesAdvanced);
  EXPECT_EQ(500u, p.uCurSample);
  r = VirtualVoice::AdvanceTimeSkip(&tss, 1000, &p);  // would reach 1000, the pass ends at 800
  // From 500 the pass has 800 - 500 = 300 source frames left, which are 600 output frames of the
  // 1000 asked for. The position then wraps to 200 and one pass is left.
  EXPECT_EQ(300u, r.uSrcFramesAdvanced);
  EXPECT_EQ(600u, r.uOutputFramesAdvanced);
  EXPECT_EQ(200u, p.uCurSample);
  EXPECT_EQ(1u, p.uLoopCnt);
  r = VirtualVoice::AdvanceTimeSkip(&tss, 4000, &p);
  EXPECT_EQ(ZU_NoMoreData, r.eResult);
  EXPECT_EQ(1000u, p.uCurSample);
  // 4000 output frames would be 2000 source frames, but from 200 just 800 remain before the end at
  // 1000.
  EXPECT_EQ(800u, r.uSrcFramesAdvanced);
  r = VirtualVoice::AdvanceTimeSkip(&tss, 0, &p);
  EXPECT_EQ(ZU_NoMoreData, r.eResult);
}

// A "zud " body: head, then 6-byte points, at whatever alignment the media gives.
std::vector<ZuUInt8> Envelope(ZuReal32 in_fPeak, const std::vector<std::pair<ZuUInt32, ZuUInt16>>& in_points) {
  std::vector<ZuUInt8> b(1, 0xAA);  // misaligns the body
  auto put32 = [&](ZuUInt32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((ZuUInt8)(v >> (8 * i)));
  };
  ZuUInt32 bits;
  // The head takes 16 bytes: two words left at 0, the number of points and the bit pattern of the
  // peak. A point then takes 6 bytes, a 32-bit position and a 16-bit attenuation, written low byte
  // first whatever the host's byte order.
  put32(0);
  put32(0);
  put32((ZuUInt32)in_points.size());
  memcpy(&bits, &in_fPeak, 4);
  put32(bits);
  for (const auto& pt : in_points) {
    put32(pt.first);
    b.push_back((ZuUInt8)pt.second);
    b.push_back((ZuUInt8)(pt.second >> 8));
  }
  return b;
}

// The result is minus the sum of peak and attenuation. Position 60 lies halfway between 10 and
// 110, so the attenuation is 5 and the result -7. The index of the last point found is kept in the
// state, so later positions search on from there, while an earlier one such as 20 starts over.
// Past the last point its value holds.
TEST(SrcMediaEnvelope, InterpolatesSearchesOnAndReadsTheFirstPointBeforeIt) {
  const std::vector<ZuUInt8> env = Envelope(2.f, {{10, 0}, {110, 10}, {210, 30}});
  const ZuUInt8* p = env.data() + 1;
  const ZuUInt32 n = (ZuUInt32)env.size() - 1;
  EnvelopeAnalyzer::State s = {0};
  EXPECT_FLOAT_EQ(-(2.f + 5.f), EnvelopeAnalyzer::GetEnvelope(&s, p, n, 60));
  EXPECT_FLOAT_EQ(-(2.f + 20.f), EnvelopeAnalyzer::GetEnvelope(&s, p, n, 160));
  EXPECT_EQ(1u, s.uLastEnvelopePtIdx);
  EXPECT_FLOAT_EQ(-(2.f + 30.f), EnvelopeAnalyzer::GetEnvelope(&s, p, n, 5000));
  EXPECT_EQ(2u, s.uLastEnvelopePtIdx);
  EXPECT_FLOAT_EQ(-(2.f + 1.f), EnvelopeAnalyzer::GetEnvelope(&s, p, n, 20));  // back from the start
  EXPECT_FLOAT_EQ(-(2.f + 0.f), EnvelopeAnalyzer::GetEnvelope(&s, p, n, 3));  // before the first point
  EXPECT_EQ(0.f, EnvelopeAnalyzer::GetEnvelope(&s, nullptr, 0, 3));
  // A count larger than the body holds reads nothing past it.
  std::vector<ZuUInt8> cut(env.begin() + 1, env.end() - 6);
  // Three points need 16 + 18 = 34 bytes and the cut body has 28, so the answer is 0 although two
  // of the points are still there.
  EXPECT_EQ(0.f, EnvelopeAnalyzer::GetEnvelope(&s, cut.data(), (ZuUInt32)cut.size(), 5000));
}

TEST_F(SrcMediaHelpersTest, SeekTableSumsPacketsAndFailsWithoutMemory) {
  const ZuUInt8 table[] = {0xFF, 100, 0, 0, 0, 1, 7, 0};  // 100, 65280? no: little-endian 0x64FF, 0, 256, 7
  ConstantFrameSeekTable t;
  // Four packets of 960 frames with 16-bit sizes. A frame's offset is the sum of the sizes of the
  // packets before its own: frame 959 is still in packet 0 and gives 0, frame 2885 is in packet 3
  // and gives 25855 + 0 + 256 = 26111. Index 4, one past the last packet, gives the total of
  // 26118.
  ASSERT_EQ(ZU_Success, t.Init(4, table + 0, 960));
  EXPECT_EQ(0x64FFu, t.GetPacketSize(0));
  EXPECT_EQ(0u, t.GetPacketDataOffset(959));
  EXPECT_EQ(0x64FFu, t.GetPacketDataOffset(960));
  EXPECT_EQ(0x64FFu + 0 + 256, t.GetPacketDataOffset(3 * 960 + 5));
  EXPECT_EQ(0x64FFu + 256 + 7, t.GetPacketDataOffsetFromIndex(4));
  t.Term();
  EXPECT_EQ(0u, t.m_uSeekTableLength);
  // The next allocation fails, and Init has to report it as ZU_InsufficientMemory.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, t.Init(4, table, 960));
  ResamplingRamp::State r;
  ResamplingRamp::Init(&r, 24000);
  EXPECT_FLOAT_EQ(24000.f / (ZuReal32)ZuAudioLibSettings::g_pipelineCoreFrequency, r.fTargetRatio);
}

// PCM codec.

struct PcmMedia {
  ZuUInt16 uChannels = 2;
  ZuUInt32 uFrames = 3000;
  ZuUInt32 uDataOffset = 44;
  std::vector<ZuUInt8> bytes;
  Header header;

  PcmMedia(ZuUInt16 in_uChannels, ZuUInt32 in_uFrames, ZuUInt32 in_uDataOffset = 44)
      : uChannels(in_uChannels), uFrames(in_uFrames), uDataOffset(in_uDataOffset) {
    bytes.assign(uDataOffset, 0xEE);
    for (ZuUInt32 f = 0; f < uFrames; ++f)
      for (ZuUInt32 c = 0; c < uChannels; ++c) {
        // A sample's value names its place: frame 1024, channel 1 holds 4097. Tests can so tell
        // from one sample which frame they were given; the values stay distinct below 16384
        // frames.
        const ZuUInt16 v = (ZuUInt16)(f * 4 + c);
        bytes.push_back((ZuUInt8)v);
        bytes.push_back((ZuUInt8)(v >> 8));
      }
    memset(&header, 0, sizeof(header));
    ZuFileParser::WaveFormatExtensible& f = header.FormatInfo.format;
    f.wFormatTag = 0xFFFE;
    f.nChannels = uChannels;
    f.nSamplesPerSec = 48000;
    f.nBlockAlign = (ZuUInt16)(uChannels * 2);
    f.wBitsPerSample = 16;
    header.FormatInfo.uFormatSize = 24;
    // Packs the channel count into the low bits, 1 from bit 8 and the channel mask from bit 12:
    // 0x3102 for stereo, 0x4101 for mono. The refusal test puts the mono value into a stereo
    // header.
    header.FormatInfo.uChannelConfig = uChannels | (1u << 8) | ((uChannels == 2 ? 3u : 4u) << 12);
    header.uDataSize = uFrames * uChannels * 2;
    header.uDataOffset = uDataOffset;
  }
};

class PcmCodecTest : public SrcMediaHelpersTest {
 protected:
  IZuSrcMediaCodec::Result Init(CZuSrcMediaCodecPCM& io_codec, const Header& in_header, CodecInfo& out_info) {
    // Zeroed first, so a second Init into the same CodecInfo cannot pass on the strength of values
    // left by the first.
    memset(&out_info, 0, sizeof(out_info));
    IZuSrcMediaCodec::InitialCodecState st = {{0.f, PitchShiftType_LinearInterpolate}, 1, nullptr};
    return io_codec.Init(in_header, out_info, st);
  }
  // A memory stream over the media in buffers of in_uBufferSize bytes, and the codec initialised.
  bool Open(PcmMedia& in_m, ZuUInt32 in_uBufferSize, Stream::State& out_s, CZuSrcMediaCodecPCM& io_codec) {
    m_mgr.m_uBufferSize = in_uBufferSize;
    const ZuUInt32 uSize = (ZuUInt32)in_m.bytes.size();
    // The stream begins at byte 0 and nothing skips to the data, so media given to Open are built
    // with a data offset of 0. The buffers point into in_m.bytes, which has to outlive the stream.
    if (Stream::Init(&out_s, Params(SrcTypeMemory, 1, in_m.bytes.data(), uSize)) != ZU_Success) return false;
    out_s.uFileSize = uSize;
    CodecInfo info;
    return Init(io_codec, in_m.header, info).eResult == ZU_Success;
  }
  // The sample of channel c in frame i of a handed-out buffer, as the pipeline reads it.
  static ZuUInt16 Sample(const IZuSrcMediaCodec::BufferInfo& in_b, ZuUInt32 in_uChannels, ZuUInt32 i, ZuUInt32 c) {
    const ZuUInt8* p = static_cast<const ZuUInt8*>(in_b.Buffer.pData) + (i * in_uChannels + c) * 2;
    return (ZuUInt16)(p[0] | (p[1] << 8));
  }
};

TEST_F(PcmCodecTest, InitReportsTheFormatAndLoopBytes) {
  PcmMedia m(2, 3000);
  m.header.uPCMLoopStart = 1000;
  // The header's loop end is inclusive while the reported one is exclusive: 44 + 1000 * 4 = 4044
  // and 44 + (1999 + 1) * 4 = 8044.
  m.header.uPCMLoopEnd = 1999;
  CZuSrcMediaCodecPCM codec;
  CodecInfo info;
  ASSERT_EQ(ZU_Success, Init(codec, m.header, info).eResult);
  EXPECT_EQ(4044u, info.heuristics.uLoopStart);
  EXPECT_EQ(8044u, info.heuristics.uLoopEnd);
  EXPECT_EQ(3000u, info.uTotalSamples);
  EXPECT_EQ(48000u, info.uSourceSampleRate);
  EXPECT_EQ(4u, info.uMinimalBufferSize);
  EXPECT_EQ(ZU_CODEC_ATTR_RELOCATE_PITCH_INPUT, info.uAttributes);
  EXPECT_FLOAT_EQ(192.f, info.heuristics.fThroughput);
  EXPECT_EQ(2u, info.format.channelConfig.uNumChannels);
  EXPECT_EQ(4u, info.format.uBlockAlign);
  EXPECT_EQ(16u, info.format.uBitsPerSample);
  // An end of 0 means no loop region, even with the start still at 1000; the bounds then cover the
  // whole data, 44 to 12044.
  m.header.uPCMLoopEnd = 0;
  ASSERT_EQ(ZU_Success, Init(codec, m.header, info).eResult);
  EXPECT_EQ(44u, info.heuristics.uLoopStart);
  EXPECT_EQ(44u + 12000u, info.heuristics.uLoopEnd);
}

TEST_F(PcmCodecTest, InitRefusesFormatsItCannotHandOutInPlace) {
  struct Case {
    const char* what;
    void (*edit)(Header&);
    ZURESULT eExpected;
  };
  // A sample format that cannot be handed out as it lies is ZU_FileFormatMismatch; a header that
  // contradicts itself or overflows is ZU_InvalidFile. The 8-bit and 24-bit cases keep the block
  // align consistent so that the sample size is what fails. A loop end of 0x40000000 gives
  // (0x40000000 + 1) * 4, which no longer fits in 32 bits.
  const Case cases[] = {
      {"plain PCM tag", [](Header& h) { h.FormatInfo.format.wFormatTag = 1; }, ZU_FileFormatMismatch},
      {"8-bit", [](Header& h) { h.FormatInfo.format.wBitsPerSample = 8; h.FormatInfo.format.nBlockAlign = 2; },
       ZU_FileFormatMismatch},
      {"24-bit", [](Header& h) { h.FormatInfo.format.wBitsPerSample = 24; h.FormatInfo.format.nBlockAlign = 6; },
       ZU_FileFormatMismatch},
      {"block align 0", [](Header& h) { h.FormatInfo.format.nBlockAlign = 0; }, ZU_InvalidFile},
      {"block align 6 for stereo", [](Header& h) { h.FormatInfo.format.nBlockAlign = 6; }, ZU_InvalidFile},
      {"block align 2 for stereo", [](Header& h) { h.FormatInfo.format.nBlockAlign = 2; }, ZU_InvalidFile},
      {"configuration of 1 channel", [](Header& h) { h.FormatInfo.uChannelConfig = 0x4101; }, ZU_InvalidFile},
      {"0 channels", [](Header& h) { h.FormatInfo.format.nChannels = 0; h.FormatInfo.uChannelConfig = 0; },
       ZU_InvalidFile},
      {"loop end past 4 GiB", [](Header& h) { h.uPCMLoopStart = 0; h.uPCMLoopEnd = 0x40000000; }, ZU_InvalidFile},
      {"loop start past 4 GiB", [](Header& h) { h.uPCMLoopStart = 0x3FFFFFFF; h.uPCMLoopEnd = 0x3FFFFFF0; },
       ZU_InvalidFile},
      {"data end past 4 GiB", [](Header& h) { h.uDataOffset = 0xFFFFFF00; }, ZU_InvalidFile},
  };
  for (const Case& c : cases) {
    PcmMedia m(2, 3000);
    c.edit(m.header);
    CZuSrcMediaCodecPCM codec;
    CodecInfo info;
    EXPECT_EQ(c.eExpected, Init(codec, m.header, info).eResult) << c.what;
  }
}

// Stream buffers of 4098 bytes hold 1024 frames of 4 bytes and 2 bytes of the next. Those 2 are
// kept in the stitch buffer, completed by the first 2 of the next stream buffer and handed out as
// a single frame; the 4096 bytes behind them follow in place.
TEST_F(PcmCodecTest, FrameSplitAcrossBuffersIsStitched) {
  PcmMedia m(2, 3000, 0);
  Stream::State s;
  CZuSrcMediaCodecPCM codec;
  ASSERT_TRUE(Open(m, 4098, s, codec));

  IZuSrcMediaCodec::BufferInfo b;
  ASSERT_EQ(ZU_DataReady, codec.GetBuffer(&s, 4096, b).eResult);
  EXPECT_EQ(1024u, b.Buffer.uValidFrames);
  EXPECT_EQ(1024u, b.uSrcFrames);
  EXPECT_EQ(2u, codec.m_uNumBytesBuffered);
  EXPECT_EQ(4u * 1023, Sample(b, 2, 1023, 0));
  codec.ReleaseBuffer(&s);
  // The 2 leftover bytes were copied, so nothing in the stream buffer is needed any more and it
  // can go back whole.
  EXPECT_EQ(1, m_mgr.Last()->m_nHeld == 0 ? 1 : 0);  // the whole stream buffer went back

  ASSERT_EQ(ZU_DataReady, codec.GetBuffer(&s, 4096, b).eResult);
  EXPECT_EQ(1u, b.Buffer.uValidFrames);
  EXPECT_EQ(codec.m_pStitchBuffer, b.Buffer.pData);
  EXPECT_EQ(4u * 1024, Sample(b, 2, 0, 0));
  EXPECT_EQ(4u * 1024 + 1, Sample(b, 2, 0, 1));
  codec.ReleaseBuffer(&s);

  ASSERT_EQ(ZU_DataReady, codec.GetBuffer(&s, 4096, b).eResult);
  EXPECT_EQ(4u * 1025, Sample(b, 2, 0, 0));
  EXPECT_EQ(1024u, b.Buffer.uValidFrames);  // the 4096 bytes behind the 2 that completed the frame
  codec.ReleaseBuffer(&s);
  codec.Term();
  EXPECT_EQ(nullptr, codec.m_pStitchBuffer);
  Stream::Term(&s);
}

TEST_F(PcmCodecTest, SmallMaxFramesLeaveTheRestInTheBuffer) {
  PcmMedia m(1, 100, 0);
  Stream::State s;
  CZuSrcMediaCodecPCM codec;
  ASSERT_TRUE(Open(m, 100, s, codec));
  IZuSrcMediaCodec::BufferInfo b;
  std::vector<ZuUInt16> sizes;
  for (ZuUInt32 f = 0; f < 100; f += b.Buffer.uValidFrames) {
    ASSERT_EQ(ZU_DataReady, codec.GetBuffer(&s, 7, b).eResult);
    // A stream buffer of 100 bytes is exactly 50 mono frames, so no frame is split and the stitch
    // buffer is not allocated.
    EXPECT_EQ(nullptr, codec.m_pStitchBuffer);
    EXPECT_EQ(4u * f, Sample(b, 1, 0, 0)) << f;
    sizes.push_back(b.Buffer.uValidFrames);
    codec.ReleaseBuffer(&s);
  }
  // Seven at a time; each 50-frame stream buffer ends with its last frame alone.
  EXPECT_EQ(std::vector<ZuUInt16>({7, 7, 7, 7, 7, 7, 7, 1, 7, 7, 7, 7, 7, 7, 7, 1}), sizes);
  // A split frame whose next buffer is too short to complete it fails.
  codec.m_pStitchBuffer = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, 4));
  codec.m_uNumBytesBuffered = 1;
  // With 1 byte kept, a frame of 4 needs 3 more, and the buffer set up below has 2.
  codec.m_uBlockAlign = 4;
  s.pNextAddress = m.bytes.data();
  s.uSizeLeft = 2;
  EXPECT_EQ(ZU_Fail, codec.GetBuffer(&s, 7, b).eResult);
  // The address was set by hand and did not come from the stream, so it is cleared before the
  // stream is ended.
  s.pNextAddress = nullptr;
  s.uSizeLeft = 0;
  codec.Term();
  Stream::Term(&s);
}

TEST_F(PcmCodecTest, StitchBufferFailureAndSeekTable) {
  PcmMedia m(2, 100, 0);
  Stream::State s;
  CZuSrcMediaCodecPCM codec;
  ASSERT_TRUE(Open(m, 201, s, codec));
  IZuSrcMediaCodec::BufferInfo b;
  // A 201-byte buffer holds 50 frames and 1 byte over, and that byte is what makes the codec
  // allocate its stitch buffer. Open has already run, so the failure falls on this allocation.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, codec.GetBuffer(&s, 1000, b).eResult);
  IZuSrcMediaCodec::SeekInfo seek;
  ASSERT_EQ(ZU_Success, codec.FindClosestFileOffset(37, seek).eResult);
  EXPECT_EQ(37u, seek.uPCMOffset);
  // PCM can seek to the exact frame: 37 * 4 = 148, with nothing left to skip.
  EXPECT_EQ(148u, seek.uFileOffset);
  EXPECT_EQ(ZU_Success, codec.Seek(&s, seek, 63, 1).eResult);
  // The seek drops the count of bytes still to release, which belonged to the buffer at the old
  // position.
  EXPECT_EQ(0u, codec.m_uSizeToRelease);
  Stream::ReleaseStreamBuffer(&s);
  Stream::Term(&s);
}

}  // namespace
