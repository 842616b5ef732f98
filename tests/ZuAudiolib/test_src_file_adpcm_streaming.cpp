// The ADPCM source streamed through the engine's automatic streams over the scriptable asynchronous
// I/O hook: transfers completed out of order while the voice waits, a bank head followed by the
// file, a looping file re-aimed at its loop start, a seek and a failed transfer, sample-exact.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileADPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "support/ZuTestAdpcmWriter.h"
#include "tests/StreamManager/ZuStmTestFixture.h"

using namespace ZuTest;

namespace {

// The hook serves bytes by this id and the source opens by it, so both must use the same value.
const ZuFileID kFileID = 4343;

class SrcFileAdpcmStreamingTest : public StreamMgrTest {
 protected:
  void SetUp() override {
    StreamMgrTest::SetUp();
    ZuDeviceSettings settings = DefaultDeviceSettings();
    settings.uGranularity = 4096;
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(settings, &m_hook, m_deviceID));
    m_hook.SetCompleteOpensInCall(true);
    ZuAudioLibSettings::g_pipelineCoreFrequency = 32000;
    ZuAudioLibSettings::g_uNumSamplesPerFrame = 512;
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_pbi.m_LoopCount = 1;
    m_pbi.m_bRequiresPreBuffering = false;
    m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
    m_source.m_sSrcTypeInfo.mediaInfo.uFileID = kFileID;
    m_source.m_sSrcTypeInfo.dwID = 0x20001;
  }
  // Transfers the hook still holds are completed as cancelled and the I/O is run before the device
  // is destroyed, so that no transfer is left outstanding on it. A test may therefore end with
  // reads in flight.
  void TearDown() override {
    m_hook.CompleteAllTransfers(ZU_Cancelled);
    RunIO();
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(m_deviceID));
    m_cbx.m_PendingMarkers.Term();
    StreamMgrTest::TearDown();
  }
  // The first RunIO lets the device post its transfers, the second lets it act on the completions.
  // Taking the last index each time reverses the order: three pending transfers complete as 2, 1,
  // 0. The loop relies on each completion removing its entry from the hook's list.
  void CompleteBackwards(ZURESULT in_eResult = ZU_Success) {
    RunIO(4);
    while (m_hook.NumPendingTransfers() > 0) m_hook.CompleteTransfer(m_hook.NumPendingTransfers() - 1, in_eResult);
    RunIO(4);
  }
  // With in_uHead at 0 the whole file comes from the hook. Otherwise its first in_uHead bytes are
  // copied to m_head and offered as bank media. The media reference keeps a raw pointer, so m_head
  // must not change while a source plays, and in_uHead must not exceed the file size.
  void UseFile(const std::vector<uint8_t>& in_file, size_t in_uHead = 0) {
    m_hook.AddFileBytes(kFileID, std::vector<ZuUInt8>(in_file.begin(), in_file.end()));
    if (!in_uHead) return;
    m_head.assign(in_file.begin(), in_file.begin() + (ptrdiff_t)in_uHead);
    m_source.m_sSrcTypeInfo.bPrefetch = true;
    m_pbi.m_mediaRef.pDataPtr = m_head.data();
    m_pbi.m_mediaRef.uDataSize = (ZuUInt32)m_head.size();
  }
  // Retries only while the header is still on its way; another result is returned at once. The 20
  // rounds bound the wait, after which the caller sees ZU_FormatNotReady.
  ZURESULT StartWaiting(CZuSrcFileADPCM& io_src) {
    ZURESULT r = io_src.StartStream(nullptr, 0);
    for (int i = 0; i < 20 && r == ZU_FormatNotReady; ++i) {
      CompleteBackwards();
      r = io_src.StartStream(nullptr, 0);
    }
    return r;
  }
  // Pulls to the end; the I/O completes (backwards) whenever the voice starves.
  ZURESULT PullAll(CZuSrcFileADPCM& io_src, std::vector<ZuInt16>& out_samples, size_t in_uMaxFrames = 1u << 22) {
    // in_uMaxFrames is a threshold, not a cut: buffers are appended whole, so the result may hold
    // more frames than asked. The guard ends a voice that would starve forever.
    for (int guard = 0; guard < 100000 && out_samples.size() < in_uMaxFrames * io_src.m_uChannels; ++guard) {
      ZuVPLState s;
      io_src.GetBuffer(s);
      if (s.result == ZU_NoDataReady) {
        io_src.ReleaseBuffer();
        CompleteBackwards();
        continue;
      }
      if (s.result != ZU_DataReady && s.result != ZU_NoMoreData) return s.result;
      const ZuInt16* p = static_cast<const ZuInt16*>(s.pData);
      // The samples are copied before ReleaseBuffer, since the source owns pData and may reuse it
      // afterwards.
      out_samples.insert(out_samples.end(), p, p + (size_t)s.uValidFrames * io_src.m_uChannels);
      io_src.ReleaseBuffer();
      m_cbx.m_PendingMarkers.Clear();
      if (s.result == ZU_NoMoreData) return s.result;
    }
    return ZU_DataReady;
  }
  // Takes frames in_uFrom up to but not including in_uTo; C is the number of interleaved samples
  // per frame.
  static std::vector<ZuInt16> Frames(const std::vector<int16_t>& in_d, ZuUInt32 in_uFrom, ZuUInt32 in_uTo, ZuUInt32 C) {
    return std::vector<ZuInt16>(in_d.begin() + (size_t)in_uFrom * C, in_d.begin() + (size_t)in_uTo * C);
  }

  FakeIOHook m_hook;
  ZuDeviceID m_deviceID = ZU_INVALID_DEVICE_ID;
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  std::vector<ZuUInt8> m_head;
};

Adpcm::File StereoFile(ZuUInt32 in_uBlocks, uint16_t in_uTag = Adpcm::kTagIma) {
  Adpcm::Spec spec;
  spec.uTag = in_uTag;
  spec.nChannels = 2;
  // Blocks hold 64 frames, so 600 blocks make 38400 frames.
  spec.uFrames = 64 * in_uBlocks;
  return Adpcm::Make(spec);
}

TEST_F(SrcFileAdpcmStreamingTest, WaitsForTheFirstTransferThenPlaysTheFile) {
  const Adpcm::File f = StereoFile(600);
  UseFile(f.bytes);
  CZuSrcFileADPCM src(&m_pbi);
  EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0));
  ASSERT_EQ(ZU_Success, StartWaiting(src));
  std::vector<ZuInt16> got;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, got));
  EXPECT_EQ(f.encoded.decoded, got);
  src.StopStream();
}

TEST_F(SrcFileAdpcmStreamingTest, BankHeadPlaysFirstThenTheFileFromWhereItEnds) {
  const Adpcm::File f = StereoFile(600, Adpcm::kTagPt);
  UseFile(f.bytes, 4096);
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0)) << "the header is in the head";
  EXPECT_TRUE(src.m_bHeaderFromBank);
  RunIO(4);
  ASSERT_GT(m_hook.NumPendingTransfers(), 0u);
  // The head covers bytes 0 to 4095, so the first read from the file must start at 4096; an
  // earlier start would play bytes twice, a later one would leave a gap.
  EXPECT_EQ(4096u, m_hook.GetPendingTransfer(0).pInfo->uFilePosition);
  std::vector<ZuInt16> got;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, got));
  EXPECT_EQ(f.encoded.decoded, got);
  src.StopStream();
}

TEST_F(SrcFileAdpcmStreamingTest, LoopsAndASeekOverTheRealStream) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.uFrames = 64 * 400;
  spec.bLoop = true;
  // The loop end is inclusive: frames 6400 to 19199 repeat.
  spec.loop = {64 * 100, 64 * 300 - 1};
  const Adpcm::File f = Adpcm::Make(spec);
  UseFile(f.bytes);
  m_pbi.m_LoopCount = 2;
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, StartWaiting(src));
  std::vector<ZuInt16> got;
  EXPECT_EQ(ZU_NoMoreData, PullAll(src, got));
  // Two passes give frames 0 to 19199, then 6400 to 25599 with the tail after the loop.
  std::vector<ZuInt16> expected = Frames(f.encoded.decoded, 0, 64 * 300, 2);
  const std::vector<ZuInt16> rest = Frames(f.encoded.decoded, 64 * 100, 64 * 400, 2);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(expected, got);

  // A seek to frame 1000 of the first pass: the block of 960, 40 frames to skip.
  m_pbi.m_bSeekDirty = true;
  // 1000 is 15 blocks of 64 plus 40. Decoding can only restart at a block, so the source goes to
  // frame 960 and leaves the 40 frames in m_uSeekPosition for its caller to drop.
  m_pbi.m_uSeekPosition = 1000;
  ASSERT_EQ(ZU_Success, src.ChangeSourcePosition());
  EXPECT_EQ(40u, m_pbi.m_uSeekPosition);
  got.clear();
  EXPECT_EQ(ZU_DataReady, PullAll(src, got, 64 * 10));
  EXPECT_EQ(Frames(f.encoded.decoded, 960, 960 + (ZuUInt32)(got.size() / 2), 2), got);
  src.StopStream();
}

TEST_F(SrcFileAdpcmStreamingTest, FailedTransferEndsTheVoiceCleanly) {
  const Adpcm::File f = StereoFile(800);
  UseFile(f.bytes);
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, StartWaiting(src));
  ZURESULT eLast = ZU_DataReady;
  // Data buffered before the failure may still play, so the loop goes on through ready and starved
  // pulls until another result comes. The file must be longer than what StartWaiting buffers, or
  // the voice would end with ZU_NoMoreData.
  for (int guard = 0; guard < 1000 && (eLast == ZU_DataReady || eLast == ZU_NoDataReady); ++guard) {
    CompleteBackwards(ZU_Fail);
    ZuVPLState s;
    src.GetBuffer(s);
    eLast = s.result;
    src.ReleaseBuffer();
  }
  EXPECT_EQ(ZU_Fail, eLast);
  src.StopStream();
}

}  // namespace
