// The media source streamed through the engine's automatic streams over the scriptable
// asynchronous I/O hook: waiting first transfers, out-of-order completions, failed transfers, a
// header gathered over several 4 KB buffers and a bank prefetch followed by the file.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "tests/StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestMediaWriter.h"

using namespace ZuTest;

namespace {

const ZuFileID kFileID = 4242;

// Runs a source on real automatic streams while the test decides when and how a transfer ends.
// RunIO lets the device work, m_hook holds the transfers, and StartStream or GetBuffer report that
// they are waiting until the test completes them.
class SrcMediaStreamingTest : public StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    ZuDeviceSettings settings = DefaultDeviceSettings();
    // With transfers of 4096 bytes, a header that ends between 8192 and 12288 is spread over three
    // of them.
    settings.uGranularity = 4096;
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(settings, &m_hook, m_deviceID));
    // File opens finish at once, so a source that waits is waiting for a transfer.
    m_hook.SetCompleteOpensInCall(true);
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
    m_source.m_sSrcTypeInfo.mediaInfo.uFileID = kFileID;
    m_source.m_sSrcTypeInfo.dwID = 0x10001;
  }
  void TearDown() override {
    // Transfers still held by the hook are cancelled and the device is run once more, so that it
    // has none outstanding when it is destroyed.
    m_hook.CompleteAllTransfers(ZU_Cancelled);
    RunIO();
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    m_cbx.m_PendingMarkers.Term();
    StreamMgrTest::TearDown();
  }

  // Completes every transfer in the hook's hands, the latest first.
  void CompleteBackwards(ZURESULT in_eResult = ZU_Success) {
    // The device first gets to hand its requests to the hook. The last one is then completed until
    // none is left, and the second run lets the device take in the results. Several transfers
    // therefore finish in the reverse of their order.
    RunIO(4);
    while (m_hook.NumPendingTransfers() > 0) m_hook.CompleteTransfer(m_hook.NumPendingTransfers() - 1, in_eResult);
    RunIO(4);
  }

  // Pulls to the end; the I/O completes (backwards) whenever the voice starves.
  ZURESULT PullAll(CZuSrcMedia& io_src, std::vector<ZuUInt32>& out_frames, int* out_pStarved = nullptr) {
    // The limit turns a source that makes no progress into ZU_Fail instead of an endless test.
    for (int guard = 0; guard < 100000; ++guard) {
      ZuVPLState state;
      state.uMaxFrames = 700;
      io_src.GetBuffer(state);
      if (state.result == ZU_NoDataReady) {
        if (out_pStarved) ++*out_pStarved;
        // A GetBuffer that gave nothing is still paired with a ReleaseBuffer before the next one.
        io_src.ReleaseBuffer();
        CompleteBackwards();
        continue;
      }
      // ZU_NoMoreData can come with the last frames, so it goes through the same reading as
      // ZU_DataReady and ends the loop after them.
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) return state.result;
      const ZuUInt8* p = static_cast<const ZuUInt8*>(state.pData);
      for (ZuUInt32 i = 0; i < state.uValidFrames; ++i, p += 4) {
        const ZuUInt16 v0 = (ZuUInt16)(p[0] | (p[1] << 8));
        const ZuUInt16 v1 = (ZuUInt16)(p[2] | (p[3] << 8));
        EXPECT_EQ((ZuUInt16)(v0 + 1), v1);
        // Frame f holds 2f and 2f + 1, so halving the first channel gives the frame number. In 16
        // bits this works for the first 32768 frames.
        out_frames.push_back(v0 / 2);
      }
      io_src.ReleaseBuffer();
      if (state.result == ZU_NoMoreData) return state.result;
    }
    return ZU_Fail;
  }
  // Starts the source, completing the I/O while it waits for its header.
  ZURESULT StartWaiting(CZuSrcMedia& io_src) {
    ZURESULT eStart = io_src.StartStream(nullptr, 0);
    // At most ten rounds; a source still waiting after them returns ZU_FormatNotReady to the test.
    for (int i = 0; i < 10 && eStart == ZU_FormatNotReady; ++i) {
      CompleteBackwards();
      eStart = io_src.StartStream(nullptr, 0);
    }
    return eStart;
  }
  // The file in the hook, and its first in_uBytes as the bank's prefetch of it.
  void UseFile(const std::vector<uint8_t>& in_file, size_t in_uPrefetchBytes = 0) {
    m_hook.AddFileBytes(kFileID, std::vector<ZuUInt8>(in_file.begin(), in_file.end()));
    if (!in_uPrefetchBytes) return;
    // The media reference keeps a plain pointer, so the prefetch lives in the fixture and not in
    // this function.
    m_prefetch.assign(in_file.begin(), in_file.begin() + in_uPrefetchBytes);
    m_source.m_sSrcTypeInfo.bPrefetch = true;
    m_pbi.m_mediaRef.pDataPtr = m_prefetch.data();
    m_pbi.m_mediaRef.uDataSize = (ZuUInt32)m_prefetch.size();
  }
  static std::vector<ZuUInt32> Range(ZuUInt32 in_uTo) {
    std::vector<ZuUInt32> v;
    for (ZuUInt32 f = 0; f < in_uTo; ++f) v.push_back(f);
    return v;
  }

  FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  std::vector<ZuUInt8> m_prefetch;
};

Media::PcmSpec LabelledSpec(ZuUInt32 in_uFrames, ZuUInt32 in_uLabels) {
  Media::PcmSpec spec;
  spec.uFrames = in_uFrames;
  for (ZuUInt32 i = 0; i < in_uLabels; ++i) {
    spec.cues.push_back({i + 1, i * 50});
    // A label is 290 times one letter, chosen by its index: index 2 gives 'c'. With 34 of them the
    // labels alone take 9860 bytes, which pushes the header past two transfers.
    spec.labels.push_back({i + 1, std::string(290, (char)('a' + i % 26))});
  }
  return spec;
}

TEST_F(SrcMediaStreamingTest, WaitsForTheFirstTransferThenGathersA12KBHeader) {
  const Media::PcmSpec spec = LabelledSpec(20000, 34);
  const std::vector<uint8_t> file = Media::PcmFile(spec);
  const ZuUInt32 uDataOffset = Media::DataOffset(Media::PcmChunks(spec));
  ASSERT_GT(uDataOffset, 8192u);
  ASSERT_LT(uDataOffset, 12288u);
  UseFile(file);

  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  // Nothing has been read yet. The second call, with the transfer in the hook's hands, has to
  // answer the same without harm to the header being gathered.
  EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0));
  RunIO(4);
  ASSERT_GT(m_hook.NumPendingTransfers(), 0u);
  EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0)) << "the first transfer still waits";
  ASSERT_EQ(ZU_Success, StartWaiting(src));
  // The stream stands exactly at the first data byte, so no audio was lost or repeated while the
  // header was gathered.
  EXPECT_EQ(uDataOffset, src.m_StreamState.uCurFileOffset);
  EXPECT_EQ(34u, src.m_Markers.Count());
  std::vector<ZuUInt32> frames;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, frames));
  EXPECT_EQ(Range(20000), frames);
  src.StopStream();
}

// The header and the first buffer arrive, then later transfers fail. What was already read may
// still play, so the loop accepts ready and starved results until the failure reaches the voice as
// ZU_Fail.
TEST_F(SrcMediaStreamingTest, FailedTransferEndsTheVoiceCleanly) {
  const std::vector<uint8_t> file = Media::PcmFile(LabelledSpec(30000, 0));
  UseFile(file);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, StartWaiting(src));
  ZuVPLState state;
  state.uMaxFrames = 512;
  src.GetBuffer(state);
  ASSERT_EQ(ZU_DataReady, state.result);
  src.ReleaseBuffer();
  ZURESULT eLast = ZU_DataReady;
  for (int guard = 0; guard < 1000 && (eLast == ZU_DataReady || eLast == ZU_NoDataReady); ++guard) {
    CompleteBackwards(ZU_Fail);
    ZuVPLState s;
    s.uMaxFrames = 4096;
    src.GetBuffer(s);
    eLast = s.result;
    src.ReleaseBuffer();
  }
  EXPECT_EQ(ZU_Fail, eLast);
  src.StopStream();
}

// With three labels the header fits in the 8192 prefetched bytes, so the start needs no I/O. The
// first transfer is then asked for at 8192, and the unbroken frame numbers show that the join
// neither skips nor repeats.
TEST_F(SrcMediaStreamingTest, BankPrefetchPlaysFirstThenTheFileFromWhereItEnds) {
  const std::vector<uint8_t> file = Media::PcmFile(LabelledSpec(20000, 3));
  UseFile(file, 8192);
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0)) << "the header is in the prefetch";
  EXPECT_TRUE(src.m_bHeaderFromBank);
  EXPECT_EQ((ZuUInt32)ZU::SrcMedia::Stream::PrefetchCommit_CurrentlyCommitted, src.m_StreamState.ePrefetchCommit);
  RunIO(4);
  ASSERT_GT(m_hook.NumPendingTransfers(), 0u);
  EXPECT_EQ(8192u, m_hook.GetPendingTransfer(0).pInfo->uFilePosition);
  std::vector<ZuUInt32> frames;
  int nStarved = 0;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, frames, &nStarved));
  EXPECT_EQ(Range(20000), frames);
  src.StopStream();
}

TEST_F(SrcMediaStreamingTest, HeaderLongerThanThePrefetchGoesOnInTheFile) {
  const Media::PcmSpec spec = LabelledSpec(20000, 34);
  const std::vector<uint8_t> file = Media::PcmFile(spec);
  const ZuUInt32 uDataOffset = Media::DataOffset(Media::PcmChunks(spec));
  UseFile(file, 4096);
  m_pbi.m_uRegisteredNotif = ZU_Marker;
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, StartWaiting(src));
  // The rest of the header was read from the file behind the prefetch, so it is not bank memory.
  EXPECT_FALSE(src.m_bHeaderFromBank);
  EXPECT_EQ(uDataOffset, src.m_StreamState.uCurFileOffset);
  EXPECT_STREQ(std::string(290, 'c').c_str(), src.m_Markers.Get(2)->strLabel);
  std::vector<ZuUInt32> frames;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, frames));
  EXPECT_EQ(Range(20000), frames);
  src.StopStream();
}

// After 1000 frames the position is 4000 bytes into the data, and frame 100 lies at 400, behind it
// but within the 16384 prefetched bytes. The seek makes the prefetch available again, and playing
// on from frame 100 has to cross into the file without a gap.
TEST_F(SrcMediaStreamingTest, SeekBackIntoTheCurrentPrefetchReadsItAgain) {
  const std::vector<uint8_t> file = Media::PcmFile(LabelledSpec(20000, 0));
  UseFile(file, 16384);
  m_pbi.m_LoopCount = 1;
  CZuSrcMedia src(&m_pbi, CreateSrcMediaCodecPCM);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  ZuVPLState state;
  state.uMaxFrames = 1000;
  src.GetBuffer(state);
  ASSERT_EQ(ZU_DataReady, state.result);
  src.ReleaseBuffer();
  // Outside the current buffer's rest, inside the prefetch: the prefetch is handed out again.
  ASSERT_EQ(ZU_Success, src.SeekTo(100, 1));
  EXPECT_EQ((ZuUInt32)ZU::SrcMedia::Stream::Prefetch_Available, src.m_StreamState.ePrefetch);
  std::vector<ZuUInt32> frames;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, frames));
  std::vector<ZuUInt32> expected;
  for (ZuUInt32 f = 100; f < 20000; ++f) expected.push_back(f);
  EXPECT_EQ(expected, frames);
  src.StopStream();
}

}  // namespace
