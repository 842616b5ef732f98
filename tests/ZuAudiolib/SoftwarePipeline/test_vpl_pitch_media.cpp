// The pitch node behind the PCM media source: 16-bit interleaved media of the engine's rate come out
// as exact float planes across loop passes and buffer splits, and a voice that starts inside a
// buffer starts on the sample.
#include <gtest/gtest.h>

#include <vector>

#include "../ZuSrcMediaTestStreams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLPitchNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZuVPLTestSource.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestMemHooks.h"

using namespace ZuTest;

namespace {

const ZuUInt32 kFrame = 512;
const ZuUInt32 kChannels = 2;

// Runs a real media source and its PCM codec into the pitch node over a generated file in memory.
// The file, its loop and its cues are fixed in SetUp; the test varies only the stream buffer size
// and the start offset.
class PitchMediaTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    m_source.m_sSrcTypeInfo.dwID = 0x10001;
    Media::PcmSpec spec;
    spec.nChannels = kChannels;
    spec.uFrames = 1000;
    spec.bLoop = true;
    // Both loop ends are included, so a looping pass plays up to frame 799 and goes back to 200.
    spec.loop = {200, 799};
    // Cue 250 lies inside the loop and is met on each pass; cue 900 lies behind it and is met only
    // when the last pass runs on to the end.
    spec.cues = {{1, 250}, {2, 900}};
    m_pbi.m_uRegisteredNotif = ZU_Marker;
    m_media = Media::PcmFile(spec);
    // The voice gets a bare pointer into m_media, so the vector must not be changed or resized
    // after this.
    m_pbi.m_mediaRef.pDataPtr = m_media.data();
    m_pbi.m_mediaRef.uDataSize = (ZuUInt32)m_media.size();
    // Three passes in all: frames 0 to 799, 200 to 799, and 200 to 999, which makes 2200 frames.
    m_pbi.m_LoopCount = 3;
  }
  void TearDown() override {
    m_cbx.m_PendingMarkers.Term();
    PipelineTest::TearDown();
  }

  // The whole voice, buffer by buffer, as float frames of both channels. The markers each buffer
  // carries must be among the media frames it plays (in_sourceFrames: the frame of each output
  // frame, all ones for silence).
  std::vector<ZuReal32> Play(CZuSrcMedia& io_src, CZuVPLPitchNode& io_pitch, ZuUInt32 in_uBuffers,
                             const std::vector<ZuUInt32>& in_sourceFrames, std::vector<ZuUInt32>& out_markers) {
    std::vector<ZuReal32> out;
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) {
      ZuVPLState state;
      state.uMaxFrames = kFrame;
      io_pitch.GetBuffer(state);
      // The limit is far above that of the ramp tests because tiny stream buffers can take over a
      // hundred rounds to fill 512 frames.
      for (int guard = 0; guard < 100000 && state.result == ZU_DataNeeded; ++guard) {
        state.uMaxFrames = kFrame;
        io_src.GetBuffer(state);
        if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
        io_pitch.ConsumeBuffer(state);
      }
      EXPECT_TRUE(state.result == ZU_DataReady || state.result == ZU_NoMoreData) << state.result;
      // The index of this buffer's first output frame, taken before its samples are appended; the
      // marker check looks only from here on.
      const size_t uFirst = out.size() / kChannels;
      for (ZuUInt32 m = 0; m < state.uPendingMarkerLength; ++m) {
        // The state holds just a start index and a length into the voice's marker queue; the
        // markers themselves are read from there.
        const ZuUInt32 uPos = m_cbx.m_PendingMarkers.m_pHead[state.uPendingMarkerIndex + m].marker.dwPosition;
        out_markers.push_back(uPos);
        bool bPlayed = false;
        // Searches the media frames this buffer played. Silent frames carry 0xFFFFFFFF, which
        // matches neither cue.
        for (size_t f = uFirst; f < uFirst + state.uValidFrames && f < in_sourceFrames.size(); ++f)
          bPlayed = bPlayed || in_sourceFrames[f] == uPos;
        EXPECT_TRUE(bPlayed) << "marker " << uPos << " in the buffer from output frame " << uFirst;
      }
      // Turns the planes back into interleaved order to match the expected vector. This has to
      // happen before ReleaseBuffer gives the planes up.
      for (ZuUInt32 i = 0; i < state.uValidFrames; ++i)
        for (ZuUInt32 c = 0; c < kChannels; ++c) out.push_back(state.GetChannel(c)[i]);
      io_pitch.ReleaseBuffer();
      if (state.result == ZU_NoMoreData) break;
    }
    return out;
  }
  // Appends the frames from in_uFrom up to but not including in_uTo. Scaling a 16-bit sample by
  // 1/32768 is exact in float, which is why the test can compare without a tolerance.
  static void AppendFrames(std::vector<ZuReal32>& io_v, std::vector<ZuUInt32>& io_frames, ZuUInt32 in_uFrom,
                           ZuUInt32 in_uTo) {
    for (ZuUInt32 f = in_uFrom; f < in_uTo; ++f) {
      io_frames.push_back(f);
      for (ZuUInt32 c = 0; c < kChannels; ++c)
        io_v.push_back((ZuReal32)Media::RampSample(f, c, kChannels) * (1.f / 32768.f));
    }
  }

  FakeStreamMgr m_mgr;
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  std::vector<ZuUInt8> m_media;
};

TEST_F(PitchMediaTest, ThreePassesComeOutExactlyAtPitchZero) {
  // A stereo 16-bit frame takes 4 bytes. 4096 bytes hold whole frames, while 1001 and 21 bytes
  // hold 250 and 5 frames with one byte over, so frames are split between buffers.
  for (ZuUInt32 uStreamBuffer : {4096u, 1001u, 21u}) {
    SCOPED_TRACE(uStreamBuffer);
    m_mgr.m_uBufferSize = uStreamBuffer;
    for (ZuInt32 iOffset : {-512, -300}) {
      m_pbi.m_iFrameOffset = iOffset;
      CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
      ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
      ZuAudioFormat format = m_pbi.m_sMediaFormat;
      ASSERT_EQ(16u, format.uBitsPerSample);
      CZuVPLPitchNode pitch;
      ASSERT_EQ(ZU_Success, pitch.Init(&format, &m_pbi, 48000));
      pitch.Connect(&src);
      pitch.PipelineAdded(&format);
      // The silence is 512 plus the negative offset: none for -512, and 212 frames or 424 samples
      // for -300.
      std::vector<ZuReal32> expected((size_t)(kFrame + iOffset) * kChannels, 0.f);
      std::vector<ZuUInt32> frames((size_t)(kFrame + iOffset), 0xFFFFFFFFu);
      AppendFrames(expected, frames, 0, 800);
      AppendFrames(expected, frames, 200, 800);
      AppendFrames(expected, frames, 200, 1000);
      std::vector<ZuUInt32> markers;
      // At most 212 + 2200 = 2412 frames are due, which fit in 5 buffers; the limit of 20 leaves
      // room to see a voice that runs on too long.
      const std::vector<ZuReal32> got = Play(src, pitch, 20, frames, markers);
      EXPECT_EQ(expected, got) << "start offset " << iOffset;
      EXPECT_EQ((std::vector<ZuUInt32>{250, 250, 250, 900}), markers);
      // The marker queue belongs to the fixture, so it is emptied before the next round starts
      // with a new source.
      m_cbx.m_PendingMarkers.Clear();
      pitch.Term();
      src.StopStream();
    }
  }
}

}  // namespace
