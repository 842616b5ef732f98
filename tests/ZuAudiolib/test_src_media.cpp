// The media source with the PCM codec: sample-exact pulls of ramp media across loops, seeks,
// stop-looping and the virtual behaviours, markers on the buffers that play them, header gathering,
// and the faults of bad media, over a recording automatic stream.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuSrcMediaTestStreams.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestMemHooks.h"

using namespace ZuTest;

namespace {

// Each test is also a leak check: the live allocations counted in SetUp must be matched in
// TearDown, so sources have to be stopped before the test ends. The PBI, the voice node and the
// fake manager outlive the sources built inside a test's loops, so settings such as the loop count
// carry over until set again.
class SrcMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_liveAtStart = MemHooks::LiveCount();
    // The test media run at 48000 Hz as well, so engine frames and source frames are equal and the
    // seeks and time skips below need no conversion.
    ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_pbi.m_uRegisteredNotif = ZU_Marker;
    m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    m_source.m_sSrcTypeInfo.dwID = 0x10001;
  }
  void TearDown() override {
    // The marker queue may have grown during the pulls; it has to be freed before the live count
    // is compared, or its memory would show as a leak.
    m_cbx.m_PendingMarkers.Term();
    EXPECT_EQ(m_liveAtStart, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // The voice reads the media from memory (bank media) in stream buffers of in_uBufferSize bytes.
  void SetMedia(const std::vector<uint8_t>& in_bytes, ZuUInt32 in_uBufferSize) {
    // The bytes are copied into the fixture because the media reference holds a bare pointer. A
    // new call may move them, so no source may still be reading the previous media.
    m_media.assign(in_bytes.begin(), in_bytes.end());
    m_pbi.m_mediaRef.pDataPtr = m_media.data();
    m_pbi.m_mediaRef.uDataSize = (ZuUInt32)m_media.size();
    m_mgr.m_uBufferSize = in_uBufferSize;
  }

  // Frames pulled, named by the ramp (frame of channel 0), with the result that ended the pull.
  struct Pulled {
    std::vector<ZuUInt32> frames;
    // The initial value is one that a finished pull does not leave, which tells a pull that never
    // ran from one that ended.
    ZURESULT eLast = ZU_DataNeeded;
    int nEmpty = 0;  // pulls that gave no frame
  };

  // Pulls until the media ends, fails, or in_uMaxTotal frames came; checks every channel on the way.
  Pulled Pull(CZuSrcMedia& io_src, ZuUInt16 in_uMaxFrames, size_t in_uMaxTotal = 1u << 20) {
    // Needs a started source, since the channel count comes from the media format that StartStream
    // fills in. The total is a threshold checked between buffers, so the last buffer may go past
    // it. Frames are recovered from 16-bit samples, so a stereo ramp can name frames 0 to 32767
    // only; longer media would repeat names.
    Pulled out;
    const ZuUInt32 uChannels = m_pbi.m_sMediaFormat.channelConfig.uNumChannels;
    for (int guard = 0; guard < 200000 && out.frames.size() < in_uMaxTotal; ++guard) {
      ZuVPLState state;
      state.uMaxFrames = in_uMaxFrames;
      io_src.GetBuffer(state);
      out.eLast = state.result;
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) {
        if (state.result == ZU_NoDataReady) {
          ++out.nEmpty;
          // A starved pull is still paired with a release and then tried again; the guard bounds
          // the retries.
          io_src.ReleaseBuffer();
          continue;
        }
        break;
      }
      const ZuUInt8* p = static_cast<const ZuUInt8*>(state.pData);
      for (ZuUInt32 i = 0; i < state.uValidFrames; ++i) {
        // Samples are put together byte by byte, low byte first, so the check does not depend on
        // the alignment of pData. With two channels, frame 700 has the value 1400 in channel 0,
        // and 1400 / 2 gives the frame back.
        const ZuUInt16 v0 = (ZuUInt16)(p[0] | (p[1] << 8));
        const ZuUInt32 uFrame = v0 / uChannels;
        for (ZuUInt32 c = 1; c < uChannels; ++c) {
          const ZuUInt16 v = (ZuUInt16)(p[2 * c] | (p[2 * c + 1] << 8));
          EXPECT_EQ((ZuUInt16)Media::RampSample(uFrame, c, uChannels), v);
        }
        out.frames.push_back(uFrame);
        p += 2 * uChannels;
      }
      // The frames of this buffer are already in the list, so its first one sits at the size less
      // uValidFrames. The check comes before the release, while the state still describes the
      // current buffer.
      CheckMarkers(state, out.frames.size() - state.uValidFrames, out.frames);
      io_src.ReleaseBuffer();
      if (state.result == ZU_NoMoreData) break;
    }
    return out;
  }

  // Every marker queued with a buffer names the frame at its offset in that buffer.
  void CheckMarkers(const ZuVPLState& in_state, size_t in_uFirst, const std::vector<ZuUInt32>& in_frames) {
    for (ZuUInt32 i = 0; i < in_state.uPendingMarkerLength; ++i) {
      // The state gives a slice of the voice's queue, not the whole queue: markers from earlier
      // buffers may still lie in front of uPendingMarkerIndex.
      const ZuMarkerNotification& n = m_cbx.m_PendingMarkers.m_pHead[in_state.uPendingMarkerIndex + i];
      // The offset is bounded first because the next line uses it as an index into the pulled
      // frames.
      ASSERT_LT(n.uOffsetInBuffer, in_state.uValidFrames);
      EXPECT_EQ(n.marker.dwPosition, in_frames[in_uFirst + n.uOffsetInBuffer]);
      m_markersSeen.push_back(n.marker.dwPosition);
    }
  }

  static std::vector<ZuUInt32> Range(ZuUInt32 in_uFrom, ZuUInt32 in_uTo) {
    std::vector<ZuUInt32> v;
    for (ZuUInt32 f = in_uFrom; f < in_uTo; ++f) v.push_back(f);
    return v;
  }
  static void Append(std::vector<ZuUInt32>& io_v, const std::vector<ZuUInt32>& in_more) {
    io_v.insert(io_v.end(), in_more.begin(), in_more.end());
  }

  FakeStreamMgr m_mgr;
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  std::vector<ZuUInt8> m_media;
  std::vector<ZuUInt32> m_markersSeen;
  long m_liveAtStart = 0;
};

// Both loop points are inclusive frame numbers. Leaving in_bLoop false gives media without loop
// points.
Media::PcmSpec Spec(ZuUInt32 in_uFrames, bool in_bLoop = false, ZuUInt32 in_uStart = 0, ZuUInt32 in_uEnd = 0) {
  Media::PcmSpec spec;
  spec.nChannels = 2;
  spec.uFrames = in_uFrames;
  spec.bLoop = in_bLoop;
  spec.loop = {in_uStart, in_uEnd};
  return spec;
}

// uMaxFrames limits one pull, uBufferSize is the stream buffer in bytes. A stereo 16-bit frame
// takes 4 bytes, so a 21-byte buffer holds five frames and one byte of a sixth.
struct Sizes {
  ZuUInt16 uMaxFrames;
  ZuUInt32 uBufferSize;
};
// Odd buffer sizes split frames across stream buffers in every way.
const Sizes kSizes[] = {{1024, 4096}, {333, 4098}, {7, 1001}, {512, 21}, {1000, 65536}, {1, 4097}, {4096, 999}};

TEST_F(SrcMediaTest, OneShotAndThreePassesAreSampleExact) {
  Media::PcmSpec spec = Spec(3000, true, 1000, 1999);
  // The cues are given out of order and include both edges of the loop, 1000 and 1999, where an
  // error of one frame at the wrap would lose a marker or report it twice.
  spec.cues = {{1, 500}, {2, 1500}, {3, 2500}, {4, 1999}, {5, 1000}};
  const std::vector<uint8_t> file = Media::PcmFile(spec);
  for (const Sizes& sz : kSizes) {
    for (ZuInt16 loops : {1, 3}) {
      SCOPED_TRACE(testing::Message() << sz.uMaxFrames << " frames, " << sz.uBufferSize << " bytes, " << loops);
      SetMedia(file, sz.uBufferSize);
      m_pbi.m_LoopCount = loops;
      m_markersSeen.clear();
      // The queue belongs to the fixture, so markers left by the previous size must go before the
      // next source queues its own.
      m_cbx.m_PendingMarkers.Clear();
      CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
      ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
      const Pulled got = Pull(src, sz.uMaxFrames);
      // One pass plays 0 to 2999. Three passes play 0 to 1999, 1000 to 1999 and 1000 to 2999,
      // which is 5000 frames in all.
      std::vector<ZuUInt32> expected = Range(0, loops == 1 ? 3000 : 2000);
      // These four fall in the first pass, whatever the loop count. With three passes the markers
      // in the loop come twice more, and 2500 comes only once, in the tail after the last pass.
      std::vector<ZuUInt32> markers = {500, 1000, 1500, 1999};
      if (loops == 3) {
        Append(expected, Range(1000, 2000));
        Append(expected, Range(1000, 3000));
        for (ZuUInt32 m : {1000u, 1500u, 1999u, 1000u, 1500u, 1999u, 2500u}) markers.push_back(m);
      } else {
        markers.push_back(2500);
      }
      EXPECT_EQ(ZU_NoMoreData, got.eLast);
      EXPECT_EQ(expected, got.frames);
      EXPECT_EQ(markers, m_markersSeen);
      EXPECT_EQ(0, m_mgr.Last()->m_nBadReleases);
      src.StopStream();
    }
  }
}

TEST_F(SrcMediaTest, InfiniteLoopWithoutSmplLoopsTheWholeMedia) {
  const std::vector<uint8_t> file = Media::PcmFile(Spec(1000));
  for (const Sizes& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << sz.uMaxFrames << " frames, " << sz.uBufferSize << " bytes");
    SetMedia(file, sz.uBufferSize);
    // A loop count of 0 means endless looping. The media has no loop points, so the end falls on
    // the last frame, 999, and the duration is reported as 0 because there is none.
    m_pbi.m_LoopCount = 0;
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    EXPECT_EQ(999u, src.m_Position.uPCMLoopEnd);
    EXPECT_EQ(0.f, src.GetDuration());
    const Pulled got = Pull(src, sz.uMaxFrames, 3500);
    std::vector<ZuUInt32> expected;
    for (int i = 0; i < 4; ++i) Append(expected, Range(0, 1000));
    // The last buffer may carry the pull past 3500 frames, so the expected list is cut to the
    // number that came.
    expected.resize(got.frames.size());
    EXPECT_GE(got.frames.size(), 3500u);
    EXPECT_EQ(expected, got.frames);
    src.StopStream();
  }
}

TEST_F(SrcMediaTest, SeeksLandOnTheFramesAsked) {
  // 10 000 frames looping twice over the whole media: half the duration is frame 0 of pass two.
  SetMedia(Media::PcmFile(Spec(10000, true, 0, 9999)), 4096);
  m_pbi.m_LoopCount = 2;
  m_pbi.m_bSeekDirty = true;
  m_pbi.m_bSeekRelativeToDuration = true;
  m_pbi.m_fSeekPercent = 0.5f;
  {
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    EXPECT_EQ(0u, src.m_Position.uCurSample);
    // uLoopCnt counts the passes left, the current one included: of two passes, one is left at the
    // start of the second.
    EXPECT_EQ(1u, src.m_Position.uLoopCnt);
    // StartStream has to consume the seek request; flags left set would make the voice seek again.
    EXPECT_FALSE(m_pbi.m_bSeekDirty);
    EXPECT_FALSE(m_pbi.m_bSeekRelativeToDuration);
    const Pulled got = Pull(src, 512);
    EXPECT_EQ(Range(0, 10000), got.frames);
  }
  for (const Sizes& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << sz.uMaxFrames << " frames, " << sz.uBufferSize << " bytes");
    SetMedia(Media::PcmFile(Spec(3000, true, 1000, 1999)), sz.uBufferSize);
    m_pbi.m_LoopCount = 3;
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    Pulled got = Pull(src, sz.uMaxFrames, 100);
    // Absolute, in engine-rate samples counted through the loops: 2600 is frame 1600 of pass two.
    m_pbi.m_bSeekDirty = true;
    m_pbi.m_uSeekPosition = 2600;
    ASSERT_EQ(ZU_Success, src.Seek());
    // The first pass ends after 2000 frames, so 2600 lies 600 frames into the second: 1000 + 600 =
    // 1600. Of three passes, two are then left.
    EXPECT_EQ(1600u, src.m_Position.uCurSample);
    EXPECT_EQ(2u, src.m_Position.uLoopCnt);
    got = Pull(src, sz.uMaxFrames, 200);
    // From frame 1600 the second pass runs to 1999, then the third plays 1000 to 2999 with the
    // tail.
    std::vector<ZuUInt32> expected = Range(1600, 2000);
    Append(expected, Range(1000, 3000));
    expected.resize(got.frames.size());
    EXPECT_EQ(expected, got.frames);
    // At or past the end of the media the seek fails.
    EXPECT_EQ(ZU_Fail, src.SeekTo(3000, 1));
    src.StopStream();
  }
}

// Frame 1500 starts 6000 bytes into the data and the 100 frames pulled end at 6400, so with the
// small header both fit in the first 8192-byte buffer. The seek can move within the buffer already
// held: neither a stream move nor a new read may be counted.
TEST_F(SrcMediaTest, SeekInsideTheCurrentStreamBufferKeepsTheStream) {
  SetMedia(Media::PcmFile(Spec(3000)), 8192);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  Pull(src, 100, 100);
  FakeAutoStream* pStm = m_mgr.Last();
  const size_t nReads = pStm->Count("GetBuffer");
  const size_t nMoves = pStm->Count("SetPosition");
  ASSERT_EQ(ZU_Success, src.SeekTo(1500, 1));
  EXPECT_EQ(nMoves, pStm->Count("SetPosition"));
  const Pulled got = Pull(src, 100, 100);
  EXPECT_EQ(Range(1500, 1600), got.frames);
  EXPECT_EQ(nReads, pStm->Count("GetBuffer"));
  src.StopStream();
}

TEST_F(SrcMediaTest, StopLoopingBeforeAndAfterTheWrap) {
  const std::vector<uint8_t> file = Media::PcmFile(Spec(3000, true, 1000, 1999));
  for (const Sizes& sz : kSizes) {
    SCOPED_TRACE(testing::Message() << sz.uMaxFrames << " frames, " << sz.uBufferSize << " bytes");
    // The stops fall inside the first pass, right at the wrap, and inside the second pass. Stream
    // data read ahead may already have wrapped when looping stops, which the checks below allow
    // for.
    for (ZuUInt32 uStopAt : {1200u, 2000u, 2600u}) {
      SetMedia(file, sz.uBufferSize);
      m_pbi.m_LoopCount = 0;
      CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
      ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
      Pulled got = Pull(src, sz.uMaxFrames, uStopAt);
      const size_t uBefore = got.frames.size();
      ASSERT_EQ(ZU_Success, src.StopLooping());
      const Pulled rest = Pull(src, sz.uMaxFrames);
      EXPECT_EQ(ZU_NoMoreData, rest.eLast);
      // Whatever was played, the rest of the current pass and then the tail follow, without a gap.
      std::vector<ZuUInt32> all = got.frames;
      Append(all, rest.frames);
      ASSERT_GE(all.size(), 3000u);
      for (size_t i = 1; i < all.size(); ++i) {
        const bool bNext = all[i] == all[i - 1] + 1;
        const bool bWrap = all[i - 1] == 1999 && all[i] == 1000;
        ASSERT_TRUE(bNext || bWrap) << i << ": " << all[i - 1] << " then " << all[i];
      }
      EXPECT_EQ(2999u, all.back());
      // No more than the one pass already buffered when looping stopped.
      size_t nWraps = 0;
      // Counting starts at the first frame pulled after StopLooping and looks back one frame, so a
      // wrap exactly at the seam between the two pulls is counted too.
      for (size_t i = uBefore; i < all.size(); ++i) nWraps += all[i] == 1000 && all[i - 1] == 1999;
      EXPECT_LE(nWraps, 1u);
      src.StopStream();
    }
  }
}

TEST_F(SrcMediaTest, VirtualBehavioursContinueRestartOrResume) {
  const std::vector<uint8_t> file = Media::PcmFile(Spec(3000, true, 1000, 1999));
  struct Case {
    ZuVirtualQueueBehavior eBehavior;
  };
  // Some 1100 frames are played, then 600 engine frames (600 source frames) pass virtually.
  const Case cases[] = {{ZuVirtualQueueBehavior_FromElapsedTime}, {ZuVirtualQueueBehavior_FromBeginning},
                        {ZuVirtualQueueBehavior_Resume}};
  for (const Case& c : cases) {
    for (ZuSrcType eType : {SrcTypeMemory, SrcTypeFile}) {
      SCOPED_TRACE(testing::Message() << c.eBehavior << " " << eType);
      SetMedia(file, 1000);
      // The same bytes are offered as bank memory and as a file, so both source types must give
      // the same frames.
      m_mgr.SetFile(file);
      m_source.m_sSrcTypeInfo.Type = eType;
      m_source.m_sSrcTypeInfo.mediaInfo.uFileID = 12;
      m_pbi.m_LoopCount = 2;
      CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
      ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
      Pulled got = Pull(src, 100, 1100);
      const ZuUInt32 uPlayed = (ZuUInt32)got.frames.size();
      ASSERT_GE(uPlayed, 1100u);
      // The upper bound keeps uPlayed + 600 below 1900, still before the loop end at 1999. The
      // expected frame is then a plain sum, with no wrap to account for.
      ASSERT_LT(uPlayed, 1300u);
      src.VirtualOn(c.eBehavior);
      if (c.eBehavior == ZuVirtualQueueBehavior_FromElapsedTime) {
        ZuUInt32 uFrames = 600;
        EXPECT_EQ(ZU_DataReady, src.TimeSkip(uFrames));
        EXPECT_EQ(600u, uFrames);
        // While time passes virtually a file source gives up its stream, whereas a memory source
        // keeps it. VirtualOff must then bring the file source back at the right frame.
        EXPECT_EQ(eType == SrcTypeFile, src.m_StreamState.pStream == nullptr);
      }
      ASSERT_EQ(ZU_Success, src.VirtualOff(c.eBehavior, false));
      got = Pull(src, 100, 300);
      ASSERT_FALSE(got.frames.empty());
      // Restarting gives frame 0, resuming gives the first frame not yet played, and elapsed time
      // adds the 600 skipped frames to that.
      const ZuUInt32 uExpected = c.eBehavior == ZuVirtualQueueBehavior_FromBeginning ? 0
                                 : c.eBehavior == ZuVirtualQueueBehavior_Resume    ? uPlayed
                                                                                   : uPlayed + 600;
      EXPECT_EQ(uExpected, got.frames[0]);
      for (size_t i = 1; i < got.frames.size(); ++i) {
        const bool bNext = got.frames[i] == got.frames[i - 1] + 1;
        const bool bWrap = got.frames[i - 1] == 1999 && got.frames[i] == 1000;
        EXPECT_TRUE(bNext || bWrap) << i;
      }
      src.StopStream();
      m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    }
  }
}

TEST_F(SrcMediaTest, HeaderGatheredOverSeveralBuffers) {
  // Labels make a 12 KB header: three 4 KB stream buffers, one successful parse.
  Media::PcmSpec spec = Spec(3000);
  for (ZuUInt32 i = 0; i < 34; ++i) {
    spec.cues.push_back({i + 1, i * 50});
    spec.labels.push_back({i + 1, std::string(290, (char)('a' + i % 26))});
  }
  const std::vector<uint8_t> file = Media::PcmFile(spec);
  const ZuUInt32 uDataOffset = Media::DataOffset(Media::PcmChunks(spec));
  // These bounds prove the premise of the test: the samples start in the third 4096-byte buffer,
  // so a single parse needs all three.
  ASSERT_GT(uDataOffset, 8192u);
  ASSERT_LT(uDataOffset, 12288u);
  SetMedia(file, 4096);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  // The gathering buffer is only needed until the parse succeeds and must be gone by then.
  EXPECT_EQ(nullptr, src.m_pExtendedHeaderBuffer);
  EXPECT_EQ(3u, m_mgr.Last()->Count("GetBuffer"));
  // The sum is just uDataOffset: after the header the stream stands on the first sample, inside
  // the third buffer.
  EXPECT_EQ(8192u + (uDataOffset - 8192), src.m_StreamState.uCurFileOffset);
  EXPECT_EQ(34u, src.m_Markers.Count());
  ASSERT_NE(nullptr, src.m_Markers.Get(3));
  // Label letters follow the index, so marker 3 has 'a' + 3, which is 'd'. The labels have to
  // survive the release of the gathering buffer.
  EXPECT_STREQ(std::string(290, 'd').c_str(), src.m_Markers.Get(3)->strLabel);
  const Pulled got = Pull(src, 1024);
  EXPECT_EQ(Range(0, 3000), got.frames);
  src.StopStream();
}

TEST_F(SrcMediaTest, HeaderGatheringIsBoundedAndEndsAtTheEndOfTheStream) {
  // Junk before "data" beyond 1 MiB.
  Media::PcmSpec spec = Spec(100);
  spec.extraBeforeData.push_back(Media::Chunk("junk", std::vector<uint8_t>(CZuSrcMedia::kMaxHeaderSize, 0)));
  SetMedia(Media::PcmFile(spec), 65536);
  {
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    EXPECT_EQ(ZU_InvalidFile, src.StartStream(nullptr, 0));
    // Sixteen buffers of 65536 bytes make 1 MiB, and one more may be read to cross the limit.
    // Without the bound the source would go on through the junk.
    EXPECT_LE(m_mgr.Last()->Count("GetBuffer"), 17u);
    src.StopStream();
    EXPECT_EQ(nullptr, src.m_pExtendedHeaderBuffer);
  }
  // A header without "data": the stream ends.
  std::vector<uint8_t> noData = Media::File({Media::FmtChunk(Media::Format::Pcm16(2)),
                                            Media::Chunk("junk", std::vector<uint8_t>(9000, 1))});
  // The 9000 bytes of junk span several buffers, so gathering starts and then runs out of stream.
  // It must end in an error, not wait for more data.
  SetMedia(noData, 4096);
  {
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    EXPECT_EQ(ZU_InvalidFile, src.StartStream(nullptr, 0));
    src.StopStream();
  }
}

TEST_F(SrcMediaTest, BadMediaAndLoopsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ZuInt16 loops;
    ZURESULT eExpected;
  };
  Media::Format fmt1 = Media::Format::Pcm16(2);
  fmt1.wFormatTag = 1;
  Media::Format fmt8 = Media::Format::Pcm16(2);
  fmt8.wBitsPerSample = 8;
  // Two channels of one byte give a block align of 2, so this format is consistent in itself and
  // is refused for its sample size alone.
  fmt8.nBlockAlign = 2;
  Media::Format fmtAlign0 = Media::Format::Pcm16(2);
  fmtAlign0.nBlockAlign = 0;
  Media::Format fmtRate0 = Media::Format::Pcm16(2);
  fmtRate0.nSamplesPerSec = 0;
  Media::Format fmtCfg = Media::Format::Pcm16(2);
  fmtCfg.uChannelConfig = 0x4101;  // one channel for a stereo record
  const std::vector<uint8_t> ramp = Media::RampPcm16(100, 2);
  auto with = [&](const Media::Format& f) { return Media::File({Media::FmtChunk(f), Media::DataChunk(ramp)}); };
  // A format the codec does not take gives ZU_FileFormatMismatch, while broken values give
  // ZU_InvalidFile. Loop points are checked only when the media loops: the same bad points that
  // fail with a loop count of 0 or 2 are ignored when it plays once.
  const Case cases[] = {
      {"plain PCM tag", with(fmt1), 1, ZU_FileFormatMismatch},
      {"8-bit", with(fmt8), 1, ZU_FileFormatMismatch},
      {"block align 0", with(fmtAlign0), 1, ZU_InvalidFile},
      {"rate 0", with(fmtRate0), 1, ZU_InvalidFile},
      {"configuration of another channel count", with(fmtCfg), 1, ZU_InvalidFile},
      {"no frames", Media::File({Media::FmtChunk(Media::Format::Pcm16(2)), Media::DataChunk({})}), 1, ZU_InvalidFile},
      {"loop end before start", Media::PcmFile(Spec(100, true, 50, 20)), 0, ZU_InvalidFile},
      {"loop start past the end", Media::PcmFile(Spec(100, true, 300, 0)), 0, ZU_InvalidFile},
      {"loop end past the end", Media::PcmFile(Spec(100, true, 10, 500)), 2, ZU_InvalidFile},
      {"loop past the end played once", Media::PcmFile(Spec(100, true, 10, 500)), 1, ZU_Success},
      {"loop end before start played once", Media::PcmFile(Spec(100, true, 50, 20)), 1, ZU_Success},
      {"not a RIFF", std::vector<uint8_t>(100, 7), 1, ZU_InvalidFile},
  };
  for (const Case& c : cases) {
    SetMedia(c.bytes, 4096);
    m_pbi.m_LoopCount = c.loops;
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    EXPECT_EQ(c.eExpected, src.StartStream(nullptr, 0)) << c.what;
    if (c.eExpected == ZU_Success) {
      EXPECT_EQ(Range(0, 100), Pull(src, 64).frames) << c.what;
    }
    // StopStream is called after refused starts too, since a start that fails may already have
    // opened its stream.
    src.StopStream();
  }
}

TEST_F(SrcMediaTest, LegacySpeakerMaskIsConvertedForTheCodecWithoutTouchingTheMedia) {
  Media::Format fmt = Media::Format::Pcm16(2);
  fmt.uChannelConfig = 0x3;  // front left and right as a legacy mask
  SetMedia(Media::File({Media::FmtChunk(fmt), Media::DataChunk(Media::RampPcm16(100, 2))}), 4096);
  // Kept for the comparison below: the converted configuration must go to the codec's format and
  // not be written back into the bank memory.
  const std::vector<ZuUInt8> before = m_media;
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  EXPECT_EQ(0x3102u, ZU::ChannelConfig::Serialize(m_pbi.m_sMediaFormat.channelConfig));
  EXPECT_EQ(before, m_media);
  EXPECT_EQ(Range(0, 100), Pull(src, 64).frames);
  src.StopStream();
}

TEST_F(SrcMediaTest, StreamThatRunsDryEndsTheVoiceWithFail) {
  // "data" claims more frames than the file holds.
  Media::Chunk data = Media::DataChunk(Media::RampPcm16(1000, 2));
  // The chunk holds 1000 frames of 4 bytes, 4000 bytes, but states 8000, which is 2000 frames. The
  // source plays the 1000 that exist, then reports ZU_Fail instead of a normal end.
  data.StatedSize(8000);
  SetMedia(Media::File({Media::FmtChunk(Media::Format::Pcm16(2)), data}), 1000);
  m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
  m_source.m_sSrcTypeInfo.mediaInfo.uFileID = 5;
  m_mgr.SetFile(m_media);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  const Pulled got = Pull(src, 256);
  EXPECT_EQ(ZU_Fail, got.eLast);
  EXPECT_EQ(Range(0, 1000), got.frames);
  src.StopStream();
}

TEST_F(SrcMediaTest, FormatNotReadyWhileTheFirstReadWaitsAndCodecFailuresStick) {
  SetMedia(Media::PcmFile(Spec(500)), 4096);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  m_mgr.m_uBufferSize = 4096;
  // The stream is opened by hand so that the fake exists before StartStream makes its first read;
  // only then can m_nPendingReads be set on it.
  ASSERT_EQ(ZU_Success, ZU::SrcMedia::Stream::Init(&src.m_StreamState, ZU::SrcMedia::Stream::InitParams{
                                                             m_pbi.GetSrcTypeInfo(), 1, 50, m_media.data(),
                                                             (ZuUInt32)m_media.size()}));
  m_mgr.Last()->m_nPendingReads = 2;
  // Each attempt uses up one of the two pending reads, so the third one succeeds. The caller may
  // simply call StartStream again.
  EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0));
  EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0));
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  EXPECT_EQ(m_pbi.m_sMediaFormat.uSampleRate, 48000u);
  EXPECT_EQ(2u, m_pbi.m_sMediaFormat.channelConfig.uNumChannels);
  // Set directly, as no data here makes the codec fail. A started source with this flag must
  // report failure in both result and eState.
  src.m_bCodecFailed = true;
  ZuVPLState state;
  state.uMaxFrames = 64;
  src.GetBuffer(state);
  EXPECT_EQ(ZU_Fail, state.result);
  EXPECT_EQ(ZU_Fail, state.eState);
  src.StopStream();
}

TEST_F(SrcMediaTest, SourceSwitchAndSmallQueries) {
  SetMedia(Media::PcmFile(Spec(500)), 4096);
  CZuSrcMedia a(&m_pbi, CreateSrcMediaCodecPCM);
  CZuSrcMedia b(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, a.StartStream(nullptr, 0));
  EXPECT_EQ(ZU_InvalidParameter, a.PrepareSourceSwitch(nullptr));
  EXPECT_EQ(ZU_NotCompatible, a.PrepareSourceSwitch(&b));  // b has no codec yet
  ASSERT_EQ(ZU_Success, b.StartStream(nullptr, 0));
  EXPECT_EQ(ZU_Success, a.PrepareSourceSwitch(&b));
  // A node of another class, with the least needed to be instantiated: a media source must refuse
  // to switch to it.
  struct Other : public CZuVPLSrcNode {
    explicit Other(CZuPBI* p) : CZuVPLSrcNode(p) {}
    ZURESULT StartStream(ZuUInt8*, ZuUInt32) override { return ZU_Success; }
    void StopStream() override {}
    void GetBuffer(ZuVPLState&) override {}
    ZuReal32 GetDuration() const override { return 0.f; }
    ZURESULT StopLooping() override { return ZU_Success; }
    ZURESULT ChangeSourcePosition() override { return ZU_Success; }
  } other(&m_pbi);
  EXPECT_EQ(ZU_NotCompatible, a.PrepareSourceSwitch(&other));
  EXPECT_FALSE(a.SupportResampling());
  EXPECT_TRUE(a.MustRelocatePitchInputBufferOnMediaRelocation());
  EXPECT_EQ(SrcProcessOrder_SwVoice, a.SrcProcessOrder());
  EXPECT_FALSE(a.SrcProcessPoint());
  EXPECT_EQ(nullptr, a.GetChannelMappingFunc());
  // 500 frames at 48000 Hz last about 10.42 ms; the duration is in milliseconds.
  EXPECT_FLOAT_EQ(500.f * 1000.f / 48000.f, a.GetDuration());
  m_pbi.m_EffectiveParams.fPitch = 120.f;
  EXPECT_FLOAT_EQ(120.f, a.GetPitch());
  a.StopStream();
  b.StopStream();
}

TEST_F(SrcMediaTest, EnvelopeFollowsThePlayPosition) {
  Media::PcmSpec spec = Spec(1000);
  spec.bAnalysis = true;
  spec.analysis.fEnvelopePeak = 3.f;
  spec.analysis.points = {{100, 6}, {500, 10}};
  SetMedia(Media::PcmFile(spec), 4096);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  EXPECT_TRUE(src.m_bHeaderFromBank);
  // Before the first point its value, 6, holds. The envelope is the negated sum of the peak and
  // the point value, here -9.
  EXPECT_FLOAT_EQ(-(3.f + 6.f), src.GetAnalyzedEnvelope(0));  // before the first point
  Pull(src, 300, 300);
  // At frame 300, halfway between the points at 100 and 500, the value is 6 + 4 * 200 / 400 = 8.
  // An argument of 100 looks back to frame 200, where it is 6 + 4 * 100 / 400 = 7.
  EXPECT_FLOAT_EQ(-(3.f + 8.f), src.GetAnalyzedEnvelope(0));
  EXPECT_FLOAT_EQ(-(3.f + 7.f), src.GetAnalyzedEnvelope(100));
  src.StopStream();
}

TEST_F(SrcMediaTest, RegistryCreatesPlayingPcmSources) {
  SetMedia(Media::PcmFile(Spec(200)), 4096);
  CZuVPLSrcNode* pNode = CreateSrcMediaNodePCM(&m_pbi);
  ASSERT_NE(nullptr, pNode);
  // The node itself is the one allocation expected under this id before the stream starts.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  ASSERT_EQ(ZU_Success, pNode->StartStream(nullptr, 0));
  ZuVPLState state;
  state.uMaxFrames = 1024;
  pNode->GetBuffer(state);
  // All 200 frames fit in one pull of up to 1024, so the frames and the end of the media arrive in
  // the same buffer.
  EXPECT_EQ(ZU_NoMoreData, state.result);
  EXPECT_EQ(200u, state.uValidFrames);
  pNode->ReleaseBuffer();
  // The node was created in memory from the memory manager, so it is torn down by hand: Term
  // first, then the destructor, then Free with the same memory id. Plain delete would hand the
  // block to the wrong allocator.
  pNode->Term(CtxDestroyReasonFinished);
  pNode->~CZuVPLSrcNode();
  ZU::MemoryMgr::Free(ZuMemID_Processing, pNode);
  // With the first allocation failing, the creator must return null; TearDown then shows that
  // nothing leaked.
  MemHooks::FailAt(1);
  EXPECT_EQ(nullptr, CreateSrcMediaNodePCM(&m_pbi));
}

TEST_F(SrcMediaTest, AllocationFailuresInStartStream) {
  Media::PcmSpec spec = Spec(300);
  // The labels alone take 6000 bytes, more than one 4096-byte buffer, so the header has to be
  // gathered. This adds that allocation to those for the markers and the stream.
  for (ZuUInt32 i = 0; i < 30; ++i) {
    spec.cues.push_back({i + 1, i * 10});
    spec.labels.push_back({i + 1, std::string(200, 'x')});
  }
  spec.bAnalysis = true;
  spec.analysis.points = {{0, 1}, {100, 2}};
  SetMedia(Media::PcmFile(spec), 4096);
  m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
  m_source.m_sSrcTypeInfo.mediaInfo.uFileID = 9;
  m_mgr.SetFile(m_media);
  // The body is run repeatedly, so it builds its own source and leaves nothing allocated behind.
  // It reports success only when all 300 frames came out; a start that fails must say
  // ZU_InsufficientMemory and nothing else.
  const long nFailing = SweepAllocationFailures([&]() {
    CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
    const ZURESULT r = src.StartStream(nullptr, 0);
    bool ok = r == ZU_Success;
    if (ok) {
      ok = Pull(src, 256).frames == Range(0, 300);
    } else {
      EXPECT_EQ(ZU_InsufficientMemory, r);
    }
    src.StopStream();
    m_cbx.m_PendingMarkers.Term();  // the voice's queue, grown by the pulls
    return ok;
  });
  EXPECT_GT(nFailing, 3);
}

// A codec that hands out 64 frames per buffer whatever the stream holds, as a codec that decodes
// ahead does: its buffers may cross the loop end.
class BlockCodec : public CZuSrcMediaCodecPCM {
 public:
  // Both the stream and the frame limit are ignored, so the source alone has to keep the position,
  // the loop count and the end of the media right.
  Result GetBuffer(ZU::SrcMedia::Stream::State*, ZuUInt16, BufferInfo& io_buffer) override {
    io_buffer.Buffer.pData = m_frames;
    io_buffer.Buffer.uMaxFrames = 64;
    io_buffer.Buffer.uValidFrames = 64;
    io_buffer.uSrcFrames = 64;
    return Result(ZU_DataReady);
  }
  // Nothing was taken from the stream in GetBuffer, so there is nothing to give back; the
  // inherited release must not run.
  Result ReleaseBuffer(ZU::SrcMedia::Stream::State*) override { return Result(); }
  ZuUInt8 m_frames[64 * 4] = {};
};

// Allocates from the memory manager under the processing id and returns null when that fails, so a
// failed allocation is not constructed into.
IZuSrcMediaCodec* CreateBlockCodec(const ZU::SrcMedia::Header*) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(BlockCodec));
  return p ? ::new (p) BlockCodec() : nullptr;
}

TEST_F(SrcMediaTest, BufferAcrossTheLoopEndIsCountedInTwoPartsWithItsMarkers) {
  Media::PcmSpec spec = Spec(300, true, 100, 199);
  spec.cues = {{1, 110}, {2, 150}, {3, 190}};
  SetMedia(Media::PcmFile(spec), 4096);
  m_pbi.m_LoopCount = 2;
  CZuSrcMedia src(&m_pbi, CreateBlockCodec);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  struct Expect {
    ZuUInt32 uStart;
    std::vector<std::pair<ZuUInt32, ZuUInt32>> markers;  // position, offset in the buffer
    ZURESULT eResult;
  };
  // 0-63, 64-127, 128-191, then 192-199 + 100-155 across the wrap, 156-219, 220-283, 284-299 + past.
  const Expect expected[] = {{0, {}, ZU_DataReady},
                             {64, {{110, 46}}, ZU_DataReady},
                             {128, {{150, 22}, {190, 62}}, ZU_DataReady},
                             {192, {{110, 18}, {150, 58}}, ZU_DataReady},
                             {156, {{190, 34}}, ZU_DataReady},
                             {220, {}, ZU_DataReady},
                             {284, {}, ZU_NoMoreData}};
  // The buffer that starts at 192 has 8 frames up to 199, then 56 from 100 to 155. Marker 110 thus
  // sits at 8 + 10 = 18 and marker 150 at 8 + 50 = 58, while 190 waits for the next buffer at 190
  // - 156 = 34. The last buffer has only 16 frames of media, 284 to 299, and must report the end.
  for (const Expect& e : expected) {
    ZuVPLState state;
    state.uMaxFrames = 64;
    // Cleared before each pull, so the queue does not pile up markers of buffers already checked.
    m_cbx.m_PendingMarkers.Clear();
    src.GetBuffer(state);
    EXPECT_EQ(e.eResult, state.result) << e.uStart;
    EXPECT_EQ(e.uStart, state.posInfo.uStartPos);
    std::vector<std::pair<ZuUInt32, ZuUInt32>> got;
    for (ZuUInt32 i = 0; i < state.uPendingMarkerLength; ++i) {
      const ZuMarkerNotification& n = m_cbx.m_PendingMarkers.m_pHead[state.uPendingMarkerIndex + i];
      got.push_back({n.marker.dwPosition, n.uOffsetInBuffer});
    }
    EXPECT_EQ(e.markers, got) << e.uStart;
    src.ReleaseBuffer();
  }
  // Frames past the end of the media: the codec has lost its place.
  ZuVPLState state;
  state.uMaxFrames = 64;
  src.GetBuffer(state);
  EXPECT_EQ(ZU_Fail, state.result);
  src.StopStream();
}

}  // namespace
