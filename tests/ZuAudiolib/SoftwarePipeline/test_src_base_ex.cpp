// The source factory, the transport of a source, and the decoding-source base: loop passes of
// submitted buffers, durations, seek offsets folded into the loop, time skips of a virtual voice and
// the position reports, over a small ramp decoder.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcBaseEx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "support/ZuTestInstance.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestVoices.h"

using namespace ZuTest;

namespace {

const ZuUInt32 kRate = 48000;

// Decodes a mono float ramp (sample i = i) and, while looping, ends each buffer at the loop end.
class RampSource : public CZuSrcBaseEx {
 public:
  // The loop bounds go to the base unchanged and the end is inclusive: 200 to 799 is a loop of 600
  // frames. The loop count is not a parameter because it comes from the instance, so tests set
  // m_LoopCount before they build a source.
  RampSource(CZuPBI* in_pCtx, ZuUInt32 in_uTotal, ZuUInt32 in_uLoopStart, ZuUInt32 in_uLoopEnd)
      : CZuSrcBaseEx(in_pCtx), m_samples(in_uTotal) {
    for (ZuUInt32 i = 0; i < in_uTotal; ++i) m_samples[i] = (ZuReal32)i;
    m_uTotalSamples = in_uTotal;
    m_uPCMLoopStart = in_uLoopStart;
    m_uPCMLoopEnd = in_uLoopEnd;
  }
  ZURESULT StartStream(ZuUInt8*, ZuUInt32) override {
    ++m_nStarts;
    return m_eStartResult;
  }
  void GetBuffer(ZuVPLState& io_state) override {
    // The last pass (count 1) runs on to the end of the media. Every other count, including 0 for
    // endless looping, stops one past the inclusive loop end, at 800 in these tests, so no buffer
    // straddles the wrap.
    const ZuUInt32 uEnd = m_uLoopCnt != 1 ? m_uPCMLoopEnd + 1 : m_uTotalSamples;
    ZuUInt32 n = uEnd - m_uCurSample;
    if (n > io_state.uMaxFrames) n = io_state.uMaxFrames;
    if (m_bStarve) n = 0;
    ZuChannelConfig mono{};
    mono.uNumChannels = 1;
    mono.eConfigType = 1;
    mono.uChannelMask = 0x4;
    // The base does the bookkeeping: it fills io_state, moves m_uCurSample, and at the loop end
    // lowers the count and goes back to the loop start. The state receives a pointer into
    // m_samples, so the data can be read as long as the source lives.
    SubmitBufferAndUpdate(&m_samples[m_uCurSample], (ZuUInt16)n, kRate, mono, io_state);
  }
  ZURESULT ChangeSourcePosition() override {
    // GetSourceOffset also sets m_uLoopCnt to the passes left after the seek. The flag is cleared
    // afterwards so that the same request is not carried out twice.
    m_uCurSample = GetSourceOffset();
    m_pCtx->m_bSeekDirty = false;
    return ZU_Success;
  }

  std::vector<ZuReal32> m_samples;
  int m_nStarts = 0;
  ZURESULT m_eStartResult = ZU_Success;
  bool m_bStarve = false;
};

class SrcBaseExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_liveAtStart = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, CZuURenderer::InitContextNotifs());
    ZuTestSeamCalls::Reset();
    // This global is overwritten by the seek test and not restored there; setting it here keeps
    // the tests independent of the order they run in.
    ZuAudioLibSettings::g_pipelineCoreFrequency = kRate;
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_pbi.m_sMediaFormat.uSampleRate = kRate;
    m_pbi.m_LoopCount = 3;
  }
  void TearDown() override {
    // The pending markers are released first because the live count below would still include
    // their memory. That count in turn has to be read while the memory manager is up.
    m_cbx.m_PendingMarkers.Term();
    CZuURenderer::TermContextNotifs();
    EXPECT_EQ(m_liveAtStart, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  CZuSource m_source;
  RecordingPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  long m_liveAtStart = 0;
};

TEST_F(SrcBaseExTest, LoopPassesWrapAtTheLoopEndAndTheLastEndsTheMedia) {
  RampSource src(&m_pbi, 1000, 200, 799);
  struct Step {
    ZuUInt32 uFirst, uFrames;
    ZURESULT eResult;
    ZuUInt16 uLoopsAfter;
    ZuUInt32 uPositionAfter;
  };
  // The count starts at 3. Frames 512 to 799 reach the loop end, so the position goes back to 200
  // and the count drops to 2; frames 712 to 799 do the same and leave 1. On that last pass 712
  // runs through to 999, gives ZU_NoMoreData and leaves the position at 1000 without lowering the
  // count.
  const Step steps[] = {
      {0, 512, ZU_DataReady, 3, 512},   {512, 288, ZU_DataReady, 2, 200}, {200, 512, ZU_DataReady, 2, 712},
      {712, 88, ZU_DataReady, 1, 200},  {200, 512, ZU_DataReady, 1, 712}, {712, 288, ZU_NoMoreData, 1, 1000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.uFirst);
    // A new state for each step, since GetBuffer lowers uMaxFrames to the frames it delivered:
    // reusing one after the 288-frame step would ask for 288 instead of 512.
    ZuVPLState state;
    state.uMaxFrames = 512;
    src.GetBuffer(state);
    EXPECT_EQ(s.eResult, state.result);
    ASSERT_EQ(s.uFrames, state.uValidFrames);
    EXPECT_EQ(s.uFrames, state.uMaxFrames);
    EXPECT_EQ(s.uFirst, state.posInfo.uStartPos);
    EXPECT_EQ(1000u, state.posInfo.uFileEnd);
    EXPECT_EQ(kRate, state.posInfo.uSampleRate);
    const ZuReal32* p = static_cast<const ZuReal32*>(state.pData);
    EXPECT_EQ((ZuReal32)s.uFirst, p[0]);
    EXPECT_EQ((ZuReal32)(s.uFirst + s.uFrames - 1), p[s.uFrames - 1]);
    EXPECT_EQ(s.uLoopsAfter, src.m_uLoopCnt);
    EXPECT_EQ(s.uPositionAfter, src.m_uCurSample);
  }
}

TEST_F(SrcBaseExTest, NoFramesMeansStarvationAndLeavesThePositionAlone) {
  RampSource src(&m_pbi, 1000, 200, 799);
  src.m_bStarve = true;
  ZuVPLState state;
  state.uMaxFrames = 512;
  src.GetBuffer(state);
  EXPECT_EQ(ZU_NoDataReady, state.result);
  EXPECT_EQ(0u, state.uValidFrames);
  EXPECT_EQ(0u, src.m_uCurSample);
}

TEST_F(SrcBaseExTest, DurationsCountThePassesAtTheMediaRate) {
  struct Case {
    ZuInt16 iLoops;
    ZuReal32 fMs;
  };
  // Passes before the last count the loop and the last counts the whole media: (3 - 1) * 600 +
  // 1000 = 2200 frames, 45.83 ms at 48 kHz. A single pass is 1000 frames, 20.83 ms. Endless
  // looping has no length and reports 0.
  const Case cases[] = {
      {0, 0.f},
      {3, (600.f * 2.f + 1000.f) * 1000.f / 48000.f},
      {1, 1000.f * 1000.f / 48000.f},
  };
  for (const Case& c : cases) {
    m_pbi.m_LoopCount = c.iLoops;
    RampSource src(&m_pbi, 1000, 200, 799);
    EXPECT_FLOAT_EQ(c.fMs, src.GetDuration()) << c.iLoops;
    EXPECT_FLOAT_EQ(1000.f * 1000.f / 48000.f, src.GetDurationNoLoop());
  }
  // No rate is no duration, not a division by zero.
  m_pbi.m_sMediaFormat.uSampleRate = 0;
  RampSource src(&m_pbi, 1000, 200, 799);
  EXPECT_EQ(0.f, src.GetDuration());
}

TEST_F(SrcBaseExTest, SeekOffsetsFoldIntoTheLoop) {
  struct Case {
    const char* pszName;
    bool bRelative;
    ZuReal32 fPercent;
    ZuUInt32 uEngineSamples;
    ZuUInt32 uEngineRate;
    ZuInt16 iLoops;
    ZuUInt32 uOffset;
    ZuUInt16 uLoopsLeft;
  };
  // Beyond the loop end the offset is counted from the loop start: 1100 - 200 = 900 is one pass of
  // 600 and 300 over, so 200 + 300 = 500. At 0.99 the target is 2178; two passes of 600 come off
  // and 978 lies in the last pass. In the last case 2000000 * 48000 does not fit 32 bits; the
  // quotient is 1000, which folds to 400.
  const Case cases[] = {
      // Half of 2200 frames: 1100, one pass in, 2 left.
      {"half of the looped duration", true, 0.5f, 0, kRate, 3, 500, 2},
      {"before the loop end", true, 0.25f, 0, kRate, 3, 550, 3},
      // Past every pass: the last pass, counted from the end of the passes before it.
      {"past the passes", true, 0.99f, 0, kRate, 3, 978, 1},
      // Infinite looping: the duration without loops, and the count stays 0.
      {"infinite", true, 0.5f, 0, kRate, 0, 500, 0},
      // Engine-rate samples scaled to the media rate with a 64-bit product.
      {"engine samples", false, 0.f, 1000, 96000, 1, 500, 1},
      {"engine samples folded", false, 0.f, 2000000, 96000000, 3, 400, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_pbi.m_LoopCount = c.iLoops;
    ZuAudioLibSettings::g_pipelineCoreFrequency = c.uEngineRate;
    m_pbi.m_bSeekRelativeToDuration = c.bRelative;
    if (c.bRelative)
      m_pbi.m_fSeekPercent = c.fPercent;
    else
      m_pbi.m_uSeekPosition = c.uEngineSamples;
    RampSource src(&m_pbi, 1000, 200, 799);
    EXPECT_EQ(c.uOffset, src.GetSourceOffset());
    EXPECT_EQ(c.uLoopsLeft, src.m_uLoopCnt);
  }
}

TEST_F(SrcBaseExTest, SeekSnapsToTheClosestMarkerInsideTheLoop) {
  RampSource src(&m_pbi, 1000, 200, 799);
  ASSERT_EQ(ZU_Success, src.m_markers.Allocate(2));
  // Both markers lie before 500: 480 is 20 frames away and 100 is 400 away. Snapping moves the
  // position but leaves the count at the 2 that folding gave.
  src.m_markers.m_pMarkers[0].dwPosition = 100;
  src.m_markers.m_pMarkers[1].dwPosition = 480;
  m_pbi.m_bSeekRelativeToDuration = true;
  m_pbi.m_fSeekPercent = 0.5f;  // lands on 500, 2 passes left
  m_pbi.m_bSnapSeekToMarker = true;
  m_pbi.m_bSeekDirty = true;
  EXPECT_EQ(ZU_Success, src.Seek());
  EXPECT_EQ(480u, src.m_uCurSample);
  EXPECT_EQ(2u, src.m_uLoopCnt);
  EXPECT_FALSE(m_pbi.m_bSeekDirty);
  src.StopStream();
  EXPECT_EQ(0u, src.m_markers.Count());
}

TEST_F(SrcBaseExTest, TimeSkipKeepsTimeAndEndsAtTheLoopOrTheMedia) {
  struct Case {
    const char* pszName;
    ZuInt16 iLoops;
    ZuUInt32 uFrom, uSkip;
    ZURESULT eResult;
    ZuUInt32 uSkipped, uPosition;
    ZuUInt16 uLoopsAfter;
  };
  // A skip stops at the first boundary and reports how far it got instead of carrying on past it.
  // From 700 it gets 100 frames to 800, then stands at 200 with one pass fewer, or still 0 when
  // endless. From 200, 599 frames end on 799, the last loop frame, one short of the wrap.
  const Case cases[] = {
      {"inside the media", 1, 100, 400, ZU_DataReady, 400, 500, 1},
      {"past the end on the last pass", 1, 900, 512, ZU_NoMoreData, 100, 1000, 1},
      {"exactly to the end", 1, 488, 512, ZU_NoMoreData, 512, 1000, 1},
      {"past the loop end", 3, 700, 512, ZU_DataReady, 100, 200, 2},
      {"past the loop end looping forever", 0, 700, 512, ZU_DataReady, 100, 200, 0},
      {"inside the loop", 3, 200, 599, ZU_DataReady, 599, 799, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_pbi.m_LoopCount = c.iLoops;
    RampSource src(&m_pbi, 1000, 200, 799);
    src.m_uCurSample = c.uFrom;
    ZuUInt32 uFrames = c.uSkip;
    EXPECT_EQ(c.eResult, src.TimeSkip(uFrames));
    EXPECT_EQ(c.uSkipped, uFrames);
    EXPECT_EQ(c.uPosition, src.m_uCurSample);
    EXPECT_EQ(c.uLoopsAfter, src.m_uLoopCnt);
  }
}

// Adds a position repository and a playing ID with a callback, so that what the source reports can
// be read back. Both are published through globals that point at members of the fixture, and
// TearDown clears those globals before it terminates the members.
class SrcBaseExReports : public SrcBaseExTest {
 protected:
  void SetUp() override {
    SrcBaseExTest::SetUp();
    ASSERT_EQ(ZU_Success, m_repo.Init());
    ASSERT_EQ(ZU_Success, m_playing.Init());
    g_pPositionRepository = &m_repo;
    g_pPlayingMgr = &m_playing;
    m_pbi.m_UserParams.Init(ZuCustomParamType(), kPlayingID);
    m_pbi.m_uRegisteredNotif = ZU_EnableGetSourcePlayPosition | ZU_Marker | ZU_Duration;
    m_pbi.m_soundID = 77;
    m_source.m_sSrcTypeInfo.mediaInfo.sourceID = 88;
    ASSERT_EQ(ZU_Success, m_playing.AddPlayingID(kPlayingID, 5, &Record, this, m_pbi.m_uRegisteredNotif, 1));
    s_pSelf = this;
  }
  void TearDown() override {
    g_pPositionRepository = nullptr;
    g_pPlayingMgr = nullptr;
    m_playing.Term();
    m_repo.Term();
    SrcBaseExTest::TearDown();
  }
  static void Record(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
    if (in_eType == ZU_Marker) s_pSelf->m_markers.push_back(static_cast<ZuMarkerCallbackInfo*>(in_pInfo)->uPosition);
    if (in_eType == ZU_Duration) s_pSelf->m_duration = *static_cast<ZuDurationCallbackInfo*>(in_pInfo);
  }
  // Null if the repository has no entry for the node. The result points into the repository, so a
  // test asks again after an action that may change the entry.
  const ZuBufferPosInformation* Reported(const CZuVPLSrcNode* in_pNode) const {
    for (const CZuPositionRepository::PosEntry& e : m_repo.m_mapPosInfo)
      if (e.key.pNode == in_pNode) return &e.item.bufferPosInfo;
    return nullptr;
  }

  static const ZuPlayingID kPlayingID = 9;
  static SrcBaseExReports* s_pSelf;
  CZuPositionRepository m_repo;
  CZuPlayingMgr m_playing;
  std::vector<ZuUInt32> m_markers;
  ZuDurationCallbackInfo m_duration{};
};
SrcBaseExReports* SrcBaseExReports::s_pSelf = nullptr;

TEST_F(SrcBaseExReports, StartPlaysForThePitchedDurationAndTracksThePosition) {
  RampSource src(&m_pbi, 1000, 200, 799);
  m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
  static ZuUInt8 s_media[4];
  m_pbi.m_mediaRef.pDataPtr = s_media;
  m_pbi.m_mediaRef.uDataSize = 4;
  ASSERT_EQ(ZU_Success, src.FetchStreamedData());
  ASSERT_EQ(ZU_Success, src.FetchStreamedData());
  EXPECT_EQ(1, src.m_nStarts);  // opened once
  m_pbi.m_EffectiveParams.fPitch = -1200.f;  // an octave down: twice as long
  m_pbi.m_bAreParametersValid = true;        // as the refresh left it
  src.Start();
  const ZuReal32 fBase = 2200.f * 1000.f / 48000.f;
  ASSERT_EQ(1u, ZuTestSeamCalls::Count("CZuPBI::Play"));
  // Play is given microseconds: 45.83 ms doubled by the pitch is 91.67 ms, so about 91667.
  EXPECT_NEAR(2.f * fBase * 1000.f, (ZuReal32)ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuPBI::Play")).uArg, 1.f);
  EXPECT_FLOAT_EQ(fBase, m_duration.fDuration);
  EXPECT_FLOAT_EQ(2.f * fBase, m_duration.fEstimatedDuration);
  EXPECT_EQ(77u, m_duration.audioNodeID);
  EXPECT_EQ(88u, m_duration.mediaID);
  EXPECT_FALSE(m_duration.bStreaming);
  // The entry exists as soon as the source starts, before a buffer was pulled. Pause then sets its
  // rate to 0, and Resume sets it to the ratio it is given.
  ASSERT_EQ(1u, m_repo.m_mapPosInfo.Length());

  src.Pause();
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPBI::Pause"));
  EXPECT_EQ(0.f, m_repo.m_mapPosInfo[0].item.bufferPosInfo.fLastRate);
  src.Resume(1.5f);
  EXPECT_EQ(1.5f, m_repo.m_mapPosInfo[0].item.bufferPosInfo.fLastRate);
  src.Stop();
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPBI::Stop"));

  src.Term(CtxDestroyReasonFinished);
  EXPECT_EQ(0u, m_repo.m_mapPosInfo.Length());
  EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonFinished}), DestroyReasons({&m_pbi}));
}

TEST_F(SrcBaseExReports, AnUninitialisedSourceStartsWithoutDurationAndANaNPitchKeepsIt) {
  RampSource src(&m_pbi, 1000, 200, 799);
  src.Start();
  EXPECT_EQ(0.f, m_duration.fDuration);
  // A NaN must not spread into the estimate: it falls back to the unpitched 45.83 ms, even though
  // the parameters are marked valid.
  m_pbi.m_EffectiveParams.fPitch = NAN;
  m_pbi.m_bAreParametersValid = true;
  m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
  ASSERT_EQ(ZU_Success, src.FetchStreamedData());
  src.Start();
  EXPECT_FLOAT_EQ(2200.f * 1000.f / 48000.f, m_duration.fEstimatedDuration);
  EXPECT_TRUE(m_duration.bStreaming);
}

TEST_F(SrcBaseExReports, MediaWithoutDataDoNotStart) {
  RampSource src(&m_pbi, 1000, 200, 799);
  m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
  // A memory source without data is refused before StartStream is reached. The file source below
  // does get that far, and the status of its StartStream is passed on with the source left
  // uninitialised, so the fetch can be repeated.
  EXPECT_EQ(ZU_Fail, src.FetchStreamedData());
  EXPECT_EQ(0, src.m_nStarts);
  src.m_eStartResult = ZU_FormatNotReady;
  m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
  EXPECT_EQ(ZU_FormatNotReady, src.FetchStreamedData());
  EXPECT_FALSE(src.m_bSourceInitialized);
}

TEST_F(SrcBaseExReports, TimeSkipTellsTheMarkersItPassesAndWhereItWas) {
  RampSource src(&m_pbi, 1000, 200, 799);
  ASSERT_EQ(ZU_Success, src.m_markers.Allocate(3));
  src.m_markers.m_pMarkers[0].dwPosition = 150;
  src.m_markers.m_pMarkers[1].dwPosition = 700;
  src.m_markers.m_pMarkers[2].dwPosition = 799;
  // From 600 the skip stops at 800, so it covers 200 frames: markers 700 and 799 are passed, while
  // 150 lies behind. The position reported is where the skip began, 600, not the 200 it wrapped
  // to.
  src.m_uCurSample = 600;
  ZuUInt32 uFrames = 512;
  EXPECT_EQ(ZU_DataReady, src.TimeSkip(uFrames));
  EXPECT_EQ(200u, uFrames);
  EXPECT_EQ((std::vector<ZuUInt32>{700, 799}), m_markers);
  const ZuBufferPosInformation* pPos = Reported(&src);
  ASSERT_NE(nullptr, pPos);
  EXPECT_EQ(600u, pPos->uStartPos);
  EXPECT_EQ(1.f, pPos->fLastRate);
  EXPECT_EQ(1000u, pPos->uFileEnd);
  EXPECT_EQ(kRate, pPos->uSampleRate);

  // A seek reports the new position at rate 0.
  m_pbi.m_bSeekDirty = true;
  m_pbi.m_uSeekPosition = 100;
  EXPECT_EQ(ZU_Success, src.Seek());
  pPos = Reported(&src);
  EXPECT_EQ(100u, pPos->uStartPos);
  EXPECT_EQ(0.f, pPos->fLastRate);
  src.m_markers.Free();
}

// ---------------------------------------------------------------------------------------------------

class SrcFactoryTest : public SrcBaseExTest {
 protected:
  void SetUp() override {
    SrcBaseExTest::SetUp();
    // The effects manager has to be up before Create, which depends on the registered codecs, and
    // down again before the base fixture counts live blocks.
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  }
  void TearDown() override {
    CZuEffectsMgr::Term();
    SrcBaseExTest::TearDown();
  }
};

TEST_F(SrcFactoryTest, OnlyARegisteredCodecMakesASource) {
  struct Case {
    const char* pszName;
    ZuSrcType eType;
    ZuUInt32 uPluginID;
    bool bCreated;
  };
  const Case cases[] = {
      {"no type", SrcTypeNone, 0x10001, false},
      {"source plug-in", SrcTypeModelled, 0x10001, true},
      {"no codec", SrcTypeMemory, 0xFFFF, false},
      {"ADPCM in memory", SrcTypeMemory, 0x20001, true},
      {"ADPCM streamed", SrcTypeFile, 0x20001, true},
      {"unregistered codec", SrcTypeFile, 0x70001, false},
      {"PCM in memory", SrcTypeMemory, 0x10001, true},
      {"PCM streamed", SrcTypeFile, 0x10001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    CZuVPLSrcNode* pNode = CZuVPLSrcNode::Create(c.eType, c.uPluginID, &m_pbi);
    EXPECT_EQ(c.bCreated, pNode != nullptr);
    if (pNode) {
      EXPECT_EQ(&m_pbi, pNode->GetContext());
      // Create builds the node in memory from ZuMemID_Processing, so it is destroyed by hand and
      // the block returned to that same pool; delete would go to the wrong allocator.
      pNode->~CZuVPLSrcNode();
      ZU::MemoryMgr::Free(ZuMemID_Processing, pNode);
    }
  }
}

TEST_F(SrcFactoryTest, AFailedAllocationMakesNoSource) {
  // The lambda returns whether a node came out, which tells the sweep whether the run got through.
  // A block left over from a failed run would show in the live count of TearDown.
  const long nRuns = SweepAllocationFailures([&]() {
    CZuVPLSrcNode* pNode = CZuVPLSrcNode::Create(SrcTypeMemory, 0x10001, &m_pbi);
    if (!pNode) return false;
    pNode->~CZuVPLSrcNode();
    ZU::MemoryMgr::Free(ZuMemID_Processing, pNode);
    return true;
  });
  EXPECT_GE(nRuns, 1);
}

}  // namespace
