// The pitch node between a ramp source and the chain's pull: sample-exact copies at pitch 0, the
// silence before a voice that starts inside a buffer at any playback speed, a seek finished on the
// pitch node's input, the end of the source with and without a next one, time skips, and failures.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLPitchNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZuVPLTestSource.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"

using namespace ZuTest;

namespace {

const ZuUInt32 kFrame = 512;

// Made for one or two channels: any other count would get the stereo layout with a block size that
// does not fit it.
ZuAudioFormat FloatFormat(ZuUInt32 in_uChannels, ZuUInt32 in_uRate = 48000) {
  ZuAudioFormat f;
  f.SetAll(in_uRate, in_uChannels == 1 ? ZU::ChannelConfig::Standard(0x4) : ZU::ChannelConfig::Standard(0x3), 32,
           4 * in_uChannels, ZU_FLOAT, ZU_NONINTERLEAVED);
  return f;
}

// The pitch node between a ramp source and a hand-driven pull. Tests put offset, speed, seek
// position and pitch into m_pbi before Start, and create the source and the node themselves.
class PitchNodeTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    m_pbi.m_pCbx = &m_cbx;
    m_pbi.m_sMediaFormat = FloatFormat(1);
    m_pbi.m_iFrameOffset = -(ZuInt32)kFrame;  // as the chain leaves it for a voice due at this buffer
  }
  void TearDown() override {
    m_cbx.m_PendingMarkers.Term();
    PipelineTest::TearDown();
  }

  // The node is initialised, then connected, then told that the pipeline is complete. An ASSERT
  // that fails here only leaves this helper, not the test.
  void Start(CZuVPLPitchNode& io_pitch, RampPlanesSource& io_src, ZuUInt32 in_uChannels = 1) {
    ZuAudioFormat f = FloatFormat(in_uChannels);
    ASSERT_EQ(ZU_Success, io_pitch.Init(&f, &m_pbi, 48000));
    io_pitch.Connect(&io_src);
    io_pitch.PipelineAdded(&f);
  }

  // One buffer as the chain pulls it: the pitch node first, then the source while it needs data.
  ZuVPLState Pull(CZuVPLPitchNode& io_pitch, RampPlanesSource& io_src) {
    ZuVPLState state;
    state.uMaxFrames = kFrame;
    // The node comes first because it may still hold part of an earlier source buffer. With
    // 300-frame inputs, the first output of 512 uses 212 frames of the second and keeps 88 for the
    // next.
    io_pitch.GetBuffer(state);
    for (int guard = 0; guard < 64 && state.result == ZU_DataNeeded; ++guard) {
      state.uMaxFrames = kFrame;
      io_src.GetBuffer(state);
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
      io_pitch.ConsumeBuffer(state);
    }
    return state;
  }

  static std::vector<ZuReal32> Plane(const ZuVPLState& in_state, ZuUInt32 in_uChannel) {
    const ZuReal32* p = static_cast<const ZuReal32*>(in_state.pData) + (size_t)in_uChannel * in_state.uMaxFrames;
    return std::vector<ZuReal32>(p, p + in_state.uValidFrames);
  }
  static std::vector<ZuReal32> Silence(ZuUInt32 n) { return std::vector<ZuReal32>(n, 0.f); }
  static std::vector<ZuReal32> Ramp(ZuUInt32 in_uFrom, ZuUInt32 n, ZuUInt32 in_uChannel = 0) {
    std::vector<ZuReal32> v;
    for (ZuUInt32 i = 0; i < n; ++i) v.push_back(RampPlanesSource::Value(in_uFrom + i, in_uChannel));
    return v;
  }
  // The first vector is taken by value, so it can be extended and returned without touching the
  // caller's.
  static std::vector<ZuReal32> Cat(std::vector<ZuReal32> a, const std::vector<ZuReal32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
};

// The first buffer takes 300 + 212 frames. The second takes the 88 left over, then 300, then the
// last 100, and ends with 488.
TEST_F(PitchNodeTest, AtPitchZeroTheSourceIsCopiedExactlyToItsEnd) {
  RampPlanesSource src(&m_pbi, 1000, 2);
  src.m_uChunk = 300;  // buffers that do not line up with the output
  CZuVPLPitchNode pitch;
  Start(pitch, src, 2);
  ZuVPLState a = Pull(pitch, src);
  EXPECT_EQ(ZU_DataReady, a.result);
  EXPECT_EQ(Ramp(0, 512, 0), Plane(a, 0));
  EXPECT_EQ(Ramp(0, 512, 1), Plane(a, 1));
  EXPECT_EQ(0u, a.posInfo.uStartPos);
  EXPECT_FLOAT_EQ(1.f, a.posInfo.fLastRate);
  pitch.ReleaseBuffer();
  ZuVPLState b = Pull(pitch, src);
  EXPECT_EQ(ZU_NoMoreData, b.result);
  EXPECT_EQ(Ramp(512, 488, 1), Plane(b, 1));
  EXPECT_EQ(512u, b.posInfo.uStartPos);
  // Slot 1 of the voice is empty, so at the end of the source there is nothing to switch to and
  // the voice is not asked.
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuVPLSrcCbxNode::TrySwitchToNextSrc"));
  pitch.ReleaseBuffer();
  EXPECT_EQ(0, src.m_nHeld) << "every source buffer went back";
  pitch.Term();
}

TEST_F(PitchNodeTest, AtTheEndOfTheSourceTheVoiceIsAskedToSwitchWithTheFramesLeft) {
  // The voice's switch (its own tests cover the switch itself): a next source not due in this buffer
  // has its offset lowered by the 324 frames the buffer has left after 188, and the buffer ends here.
  CZuPBI nextPbi;
  nextPbi.m_iFrameOffset = 400;
  RampPlanesSource src(&m_pbi, 700, 1);
  RampPlanesSource next(&nextPbi, 700, 1);
  m_cbx.m_pSources[1] = &next;
  CZuVPLPitchNode pitch;
  Start(pitch, src);
  // Nothing has been pulled yet, so this also covers a release without an output buffer.
  pitch.ReleaseBuffer();
  ZuVPLState a = Pull(pitch, src);
  pitch.ReleaseBuffer();
  // The second buffer is driven by hand, so that exactly one source buffer, the last 188 frames,
  // goes in and the result of that single ConsumeBuffer can be checked.
  ZuVPLState state;
  state.uMaxFrames = kFrame;
  pitch.GetBuffer(state);
  src.GetBuffer(state);
  pitch.ConsumeBuffer(state);
  EXPECT_EQ(ZU_NoMoreData, state.result);
  // 400 - 324 = 76.
  EXPECT_EQ(76, nextPbi.m_iFrameOffset);
  EXPECT_EQ(Ramp(512, 188), Plane(state, 0));
  (void)a;
  pitch.ReleaseBuffer();
  pitch.Term();
  // The voice outlives the local source, so it must not keep a pointer to it.
  m_cbx.m_pSources[1] = nullptr;
}

TEST_F(PitchNodeTest, AVoiceStartingInsideTheBufferBeginsWithItsOffsetInSilence) {
  struct Case {
    const char* pszName;
    ZuReal32 fSpeed;
    ZuUInt32 uPad;
  };
  const ZuReal32 kInf = std::numeric_limits<ZuReal32>::infinity();
  // The silence is 512 minus 300 divided by the speed: 212 at speed 1 and 512 - 150 = 362 at speed
  // 2. Speeds that cannot be used as a divisor in a sensible way, such as NaN, infinity, zero or a
  // negative value, count as 1.
  const Case cases[] = {
      {"speed 1", 1.f, 212},   {"speed 2", 2.f, 362},  {"NaN", NAN, 212},         {"infinite", kInf, 212},
      {"minus infinite", -kInf, 212}, {"zero", 0.f, 212}, {"negative", -2.f, 212},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_pbi.m_fPlaybackSpeed = c.fSpeed;
    m_pbi.m_iFrameOffset = -300;
    RampPlanesSource src(&m_pbi, 5000, 1);
    CZuVPLPitchNode pitch;
    Start(pitch, src);
    ZuVPLState a = Pull(pitch, src);
    ASSERT_EQ(ZU_DataReady, a.result);
    // The silence pushes the source back and does not replace any of it: the ramp starts at frame
    // 0 right behind it.
    EXPECT_EQ(Cat(Silence(c.uPad), Ramp(0, kFrame - c.uPad)), Plane(a, 0));
    pitch.ReleaseBuffer();
    // Only the first buffer.
    ZuVPLState b = Pull(pitch, src);
    // Continues where the first buffer stopped, for example at frame 150 for speed 2.
    EXPECT_EQ(Ramp(kFrame - c.uPad, kFrame), Plane(b, 0));
    pitch.ReleaseBuffer();
    pitch.Term();
  }
}

// Driven call by call to see each stage. The first source buffer is shorter than the seek of 700,
// so it is dropped whole and 700 - 512 = 188 remain to be skipped in the next.
TEST_F(PitchNodeTest, ASeekLeftToThePitchNodeSkipsWholeBuffersThenTheRest) {
  m_pbi.m_uSeekPosition = 700;
  m_pbi.m_bSeekDirty = false;  // the source could not seek to the sample
  RampPlanesSource src(&m_pbi, 5000, 1);
  CZuVPLPitchNode pitch;
  Start(pitch, src);
  ZuVPLState state;
  state.uMaxFrames = kFrame;
  pitch.GetBuffer(state);
  ASSERT_EQ(ZU_DataNeeded, state.result);
  src.GetBuffer(state);
  pitch.ConsumeBuffer(state);
  EXPECT_EQ(ZU_DataNeeded, state.result);
  EXPECT_EQ(188u, m_pbi.m_uSeekPosition);
  EXPECT_EQ(1, src.m_nReleased);
  EXPECT_EQ(0u, state.uValidFrames);

  src.GetBuffer(state);
  pitch.ConsumeBuffer(state);
  ASSERT_EQ(ZU_DataNeeded, state.result);  // 324 frames after the skip, not a full buffer
  EXPECT_EQ(0u, m_pbi.m_uSeekPosition);
  // The 324 frames from the second source buffer need 188 more from the third to make up a full
  // output.
  src.GetBuffer(state);
  pitch.ConsumeBuffer(state);
  ASSERT_EQ(ZU_DataReady, state.result);
  EXPECT_EQ(Ramp(700, kFrame), Plane(state, 0));
  EXPECT_EQ(700u, state.posInfo.uStartPos);
  pitch.ReleaseBuffer();
  pitch.Term();
}

// The only source buffer has 400 frames, so all of it is skipped and 300 are still to go when the
// source ends. The voice must end without frames instead of waiting for more.
TEST_F(PitchNodeTest, ASeekPastTheLastBufferEndsTheVoice) {
  m_pbi.m_uSeekPosition = 700;
  RampPlanesSource src(&m_pbi, 400, 1);
  CZuVPLPitchNode pitch;
  Start(pitch, src);
  ZuVPLState a = Pull(pitch, src);
  EXPECT_EQ(ZU_NoMoreData, a.result);
  EXPECT_EQ(0u, a.uValidFrames);
  EXPECT_EQ(300u, m_pbi.m_uSeekPosition);
  pitch.ReleaseBuffer();
  pitch.Term();
}

TEST_F(PitchNodeTest, TimeSkipCountsInputFramesAtThePitch) {
  struct Case {
    const char* pszName;
    ZuReal32 fPitch;
    ZuUInt32 uTotal;
    ZuUInt32 uAsk;
    ZURESULT eResult;
    ZuUInt32 uFrames;
    ZuUInt32 uSourcePos;
  };
  // The frames asked for are output frames. An octave up uses two input frames for each, so 512
  // take 1024. An octave down needs just 256, but the source is advanced by a whole buffer of 512.
  // When the source ends early, the count comes back as what was really skipped, 700 of 1024.
  const Case cases[] = {
      {"pitch 0", 0.f, 5000, 512, ZU_DataReady, 512, 512},
      {"an octave up", 1200.f, 5000, 512, ZU_DataReady, 512, 1024},
      {"an octave down", -1200.f, 5000, 512, ZU_DataReady, 512, 512},
      {"to the end", 0.f, 700, 1024, ZU_NoMoreData, 700, 700},
      {"nothing", 0.f, 700, 0, ZU_DataReady, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_pbi.m_EffectiveParams.fPitch = c.fPitch;
    RampPlanesSource src(&m_pbi, c.uTotal, 1);
    CZuVPLPitchNode pitch;
    Start(pitch, src);
    ZuUInt32 uFrames = c.uAsk;
    EXPECT_EQ(c.eResult, pitch.TimeSkip(uFrames));
    EXPECT_EQ(c.uFrames, uFrames);
    EXPECT_EQ(c.uSourcePos, src.m_uPos);
    // Source buffers fetched for the skip must all be handed back; none may stay with the node.
    EXPECT_EQ(0, src.m_nHeld);
    pitch.Term();
  }
}

TEST_F(PitchNodeTest, SeekAndVirtualOnGiveTheInputBackAndStopAtAnEndedSource) {
  RampPlanesSource src(&m_pbi, 5000, 1);
  src.m_uChunk = 400;
  CZuVPLPitchNode pitch;
  Start(pitch, src);
  // Takes 400 frames from the first buffer and 112 from the second, so 288 are still held.
  Pull(pitch, src);  // holds the second source buffer, partly used
  pitch.ReleaseBuffer();
  EXPECT_EQ(1, src.m_nHeld);
  EXPECT_EQ(ZU_Success, pitch.Seek());
  EXPECT_EQ(0, src.m_nHeld);
  EXPECT_EQ(1, src.m_nSeeks);
  // Makes the node hold input again, so that VirtualOn has something to give back.
  Pull(pitch, src);
  pitch.ReleaseBuffer();
  pitch.VirtualOn(ZuVirtualQueueBehavior_FromElapsedTime);
  EXPECT_EQ(0, src.m_nHeld);
  EXPECT_EQ(1, src.m_nVirtualOn);
  // Set by hand, so that Seek meets an ended source without playing 5000 frames.
  pitch.m_bLast = true;
  EXPECT_EQ(ZU_Success, pitch.Seek());
  EXPECT_EQ(1, src.m_nSeeks) << "an ended source is not asked to seek";
  pitch.Term();
}

// Follows one block of planes: kept by the node after a release, moved to the shared cache by
// ReleaseKeptBuffer, taken from there again, and given up when the frame size changes.
TEST_F(PitchNodeTest, ReleasedOutputPlanesAreKeptForTheNextBufferOfTheSameSize) {
  RampPlanesSource src(&m_pbi, 5000, 1);
  CZuVPLPitchNode pitch;
  Start(pitch, src);
  const ZuVPLState a = Pull(pitch, src);
  pitch.ReleaseBuffer();
  EXPECT_EQ(0u, ZuPipelineBufferBase::CountCachedBlocks(1)) << "kept, not cached";
  const ZuVPLState b = Pull(pitch, src);
  EXPECT_EQ(a.pData, b.pData);
  EXPECT_EQ(Ramp(512, 512), Plane(b, 0));
  pitch.ReleaseBuffer();
  pitch.ReleaseKeptBuffer();  // as for a voice that does not run
  EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(1));
  const ZuVPLState c = Pull(pitch, src);
  EXPECT_EQ(a.pData, c.pData) << "from the cache this time";
  pitch.ReleaseBuffer();

  // Another frame size: the kept planes go back and the new buffer has planes of the new size.
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 256));
  const ZuVPLState d = Pull(pitch, src);
  // Pull still asks for 512 frames; the node takes the size of its output from the settings.
  EXPECT_EQ(256u, d.uMaxFrames);
  EXPECT_EQ(ZU_DataReady, d.result);
  EXPECT_NE(a.pData, d.pData);
  // The 512-frame block the node had kept is the one now in the cache.
  EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(1));
  pitch.ReleaseBuffer();
  pitch.Term();
  // The buffer settings are shared by the whole process, so later tests need the usual size back.
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrameSize));
}

TEST_F(PitchNodeTest, FailuresOfTheOutputBufferAndOfTheFormat) {
  RampPlanesSource src(&m_pbi, 5000, 1);
  CZuVPLPitchNode pitch;
  Start(pitch, src);
  // Armed after Start, so the allocation that fails is the first one the pull makes, the output
  // buffer's.
  MemHooks::FailAt(1);
  ZuVPLState a = Pull(pitch, src);
  EXPECT_EQ(ZU_Fail, a.result);
  // Confirms that the armed failure was really met and that ZU_Fail did not come from elsewhere.
  EXPECT_TRUE(MemHooks::FailureHappened());
  MemHooks::FailAt(0);
  pitch.Term();

  CZuVPLPitchNode bad;
  ZuAudioFormat f = FloatFormat(1);
  f.uBitsPerSample = 24;
  // A sample size of 24 bits is refused at Init, and Term must cope with a node that never got
  // going.
  EXPECT_EQ(ZU_Fail, bad.Init(&f, &m_pbi, 48000));
  bad.Term();
}

}  // namespace

namespace {

// Ten channels of 4 bytes give the block size of 40. Each run either succeeds or returns ZU_Fail,
// and Term is called in both cases so that a half-made node gives back what it had.
TEST_F(PitchNodeTest, InitForManyChannelsFailsCleanlyWithoutMemory) {
  const long nRuns = SweepAllocationFailures([&]() {
    ZuAudioFormat f;
    f.SetAll(48000, ZU::ChannelConfig::Anonymous(10), 32, 40, ZU_FLOAT, ZU_NONINTERLEAVED);
    CZuVPLPitchNode pitch;
    const ZURESULT eResult = pitch.Init(&f, &m_pbi, 48000);
    EXPECT_TRUE(eResult == ZU_Success || eResult == ZU_Fail) << eResult;
    pitch.Term();
    return eResult == ZU_Success;
  });
  EXPECT_GE(nRuns, 1);
}

}  // namespace
