// The ADPCM source over the streamed-file base: the two decoders' rules, header checks, blocks
// stitched across stream buffers of every size, bank prefetch heads, loops re-aimed in the stream,
// prebuffering, seeks, virtual voices and stop-looping, sample-exact against the writer's expected
// decode, over a recording automatic stream.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuADPCMCodec.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileADPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZuSrcMediaTestStreams.h"
#include "support/ZuTestAdpcmWriter.h"
#include "support/ZuTestMemHooks.h"

using namespace ZuTest;

namespace {

// ---- Decoder rules --------------------------------------------------------------------------------

TEST(AdpcmDecoders, ImaCodesFollowTheStepAndIndexTables) {
  // From predictor 0 and index 0, code 7 six times: diff = 15 x step / 8, index + 8 each time.
  ZuInt32 p = 0;
  ZuUInt8 i = 0;
  // The steps used are 7, 16, 34, 73, 157 and 337, as the index climbs by 8. Truncated differences
  // 13, 30, 63, 136, 294 and 631 add up to 13, 43, 106, 242, 536 and 1167.
  const ZuInt16 expected[6] = {13, 43, 106, 242, 536, 1167};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(expected[k], CZuADPCMCodec::DecodeSample(7, p, i)) << k;
  // Predictor and index are passed by reference and carry the decoder's state from one call to the
  // next. Six codes of 7 move the index by 6 x 8 = 48.
  EXPECT_EQ(48, i);

  struct Case {
    ZuInt32 p;
    ZuUInt8 index;
    ZuUInt8 code;
    ZuInt16 out;
    ZuUInt8 nextIndex;
  };
  // Codes 0 and 8 lower the index by one, so from 0 it must be held at 0. At index 88 the step is
  // 32767 and code 7 adds 61438, which takes 32000 far past the rail before the clamp.
  const Case cases[] = {
      {500, 0, 8, 500, 0},        // sign only, step 7: 7 / 8 = 0, the predictor stays
      {500, 0, 0, 500, 0},        // likewise upwards
      {32000, 88, 7, 32767, 88},  // the upper rail, index held at 88
      {-32000, 88, 15, -32768, 88},
      {0, 3, 3, 8, 2},            // step 10: (3 x 2 + 1) x 10 / 8 = 8.75, truncated
  };
  for (const Case& c : cases) {
    ZuInt32 pp = c.p;
    ZuUInt8 ii = c.index;
    EXPECT_EQ(c.out, CZuADPCMCodec::DecodeSample(c.code, pp, ii)) << c.p << " " << (int)c.code;
    EXPECT_EQ(c.nextIndex, ii);
  }
}

TEST(AdpcmDecoders, ImaSubBlockReadsTheLowNibbleOfByte35Last) {
  ZuUInt8 block[36] = {};
  block[0] = 0x10;  // predictor 16
  block[2] = 200;   // an index past the table is held at 88
  block[35] = 0x70;  // high nibble never read: the last code is 0
  // One slot more than a sub-block's 64 samples holds a marker. The header's predictor is sample
  // 0, so 63 codes follow it, although the 32 code bytes have room for 64.
  ZuInt16 out[64 + 1];
  out[64] = 0x5555;
  CZuADPCMCodec::Decode(block, reinterpret_cast<ZuUInt8*>(out), 1, 36, 1);
  EXPECT_EQ(16, out[0]);
  ZuInt32 p = 16;
  ZuUInt8 i = 88;
  // The comparison starts from index 88, not from the 200 in the header. Code 0 there adds 32767 /
  // 8 = 4095, so out[1] is 16 + 4095 = 4111, and the index then falls step by step.
  for (int k = 1; k < 64; ++k) EXPECT_EQ(CZuADPCMCodec::DecodeSample(0, p, i), out[k]) << k;
  EXPECT_EQ(0x5555, out[64]);
}

TEST(AdpcmDecoders, SecondVariantContinuesTheLineAndHoldsItsRails) {
  // Level 0, codes 7 and 8 (differences 0): s = 2 x s2 - s1 continues 100, 150.
  const ZuUInt8 zeroDiff[1] = {0x87};
  ZuInt16 out[5] = {0, 0, 0, 0, 0x5555};
  // The two starting samples are themselves the first two outputs, so four samples use two codes,
  // low nibble first: 2 x 150 - 100 = 200, then 2 x 200 - 150 = 250.
  PtADPCM::Decode(out, zeroDiff, 4, 1, 100, 150, 0);
  EXPECT_EQ(100, out[0]);
  EXPECT_EQ(150, out[1]);
  EXPECT_EQ(200, out[2]);
  EXPECT_EQ(250, out[3]);
  EXPECT_EQ(0x5555, out[4]);

  // Level 11 at both rails; a level past the table is held at 11.
  const ZuUInt8 rails[1] = {0x0F};  // +28672, then -28672
  ZuInt16 up[4];
  PtADPCM::Decode(up, rails, 4, 1, 0, 30000, 11);
  EXPECT_EQ(32767, up[2]);  // 60000 + 28672, clamped
  // The clamped sample is what feeds the next prediction, not the raw 88672: 65534 - 30000 - 28672
  // = 6862. A decoder that kept the unclamped value would drift away from the writer here.
  EXPECT_EQ(2 * 32767 - 30000 - 28672, up[3]);
  const ZuUInt8 fall[1] = {0x00};
  ZuInt16 down[3];
  PtADPCM::Decode(down, fall, 3, 1, 0, -30000, 200);
  // The prediction is 2 x -30000 - 0 = -60000, and code 0 takes off 28672 more. The sum must be
  // formed in more than 16 bits and clamped afterwards, or it would wrap.
  EXPECT_EQ(-32768, down[2]);

  // An odd count ends on a low nibble: 5 samples read codes 0-2, and the high nibble of byte 1
  // (a code that would move the line) is not used; nothing is written past the samples asked for.
  const ZuUInt8 codes[2] = {0x87, 0xF7};
  ZuInt16 odd[6] = {0, 0, 0, 0, 0, 0x5555};
  PtADPCM::Decode(odd, codes, 5, 1, 10, 20, 0);
  const ZuInt16 expectOdd[5] = {10, 20, 30, 40, 50};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(expectOdd[k], odd[k]) << k;
  EXPECT_EQ(0x5555, odd[5]);
  // The argument counts 4-bit codes and a half-filled byte is rounded up, so 5 codes need 3 bytes.
  // A sub-block has 64 - 2 = 62 codes in 31 bytes, which with 5 header bytes makes 36.
  EXPECT_EQ(3u, PtADPCM::GetEncodedSize(5));
  EXPECT_EQ(31u, PtADPCM::GetEncodedSize(62));
}

TEST(AdpcmDecoders, DifferenceTableFollowsTheLevelRule) {
  for (ZuUInt32 L = 0; L < 12; ++L)
    for (ZuUInt32 n = 0; n < 16; ++n) {
      // The decoder's table is compared with the writer's own functions for all 12 x 16 entries.
      // An error in either one shows up here directly, and not as a small drift in some later
      // decode.
      EXPECT_EQ(Adpcm::PtDifference(L, n), PtADPCM::DifferenceTbl[L][n].iDiff) << L << " " << n;
      EXPECT_EQ(Adpcm::PtNextLevel(L, n), PtADPCM::DifferenceTbl[L][n].uNextLevel) << L << " " << n;
    }
  // The row is mirrored: code n and code 15 - n differ only in sign, and codes 7 and 8 are both 0.
  // The end value 14 times 2^11 gives the 28672 expected at level 11.
  const ZuInt16 level0[16] = {-14, -10, -7, -5, -3, -2, -1, 0, 0, 1, 2, 3, 5, 7, 10, 14};
  for (int n = 0; n < 16; ++n) EXPECT_EQ(level0[n], PtADPCM::DifferenceTbl[0][n].iDiff);
  EXPECT_EQ(-28672, PtADPCM::DifferenceTbl[11][0].iDiff);
  EXPECT_EQ(28672, PtADPCM::DifferenceTbl[11][15].iDiff);
}

TEST(AdpcmDecoders, DecodeBlocksMatchesTheWriterOnPartialBlocks) {
  const Adpcm::Encoded enc = Adpcm::Encode(Adpcm::kTagPt, Adpcm::Noise(64 * 3, 2, 3), 2);
  // One and two samples end inside the raw start samples, 63 and 65 fall on either side of a block
  // end, and 129 stops one sample into the third block.
  for (ZuUInt32 samples : {1u, 2u, 3u, 63u, 64u, 65u, 129u, 192u}) {
    std::vector<ZuInt16> out(64 * 3 * 2 + 2, 0x5555);
    // Each stereo block of 72 bytes holds one 36-byte sub-block per channel. Channel 1 therefore
    // starts 36 bytes in and is written from slot 1 with a stride of 2, while 72 leads to its next
    // sub-block.
    PtADPCM::DecodeBlocks(out.data() + 1, enc.data.data() + 36, samples, 72, 2);  // channel 1
    for (ZuUInt32 k = 0; k < samples; ++k) EXPECT_EQ(enc.decoded[k * 2 + 1], out[1 + k * 2]) << samples << " " << k;
    // The marker sits in the slot where channel 1's next sample would go. For 192 samples that is
    // slot 385, the last of the 386 allocated, hence the two extra elements.
    EXPECT_EQ(0x5555, out[1 + samples * 2]) << samples;
  }
}

TEST(AdpcmDecoders, FormatChecks) {
  struct Case {
    ZuUInt16 tag, channels, align, bits;
    bool ima, pt;
  };
  // The block align must be 36 bytes times the channel count. Zero channels with align 0 satisfies
  // that product and so needs a refusal of its own. The bit depth counts for tag 2 but not for
  // 0x8311.
  const Case cases[] = {
      {2, 1, 36, 4, true, false},    {2, 2, 72, 4, true, false},     {2, 0, 0, 4, false, false},
      {2, 1, 35, 4, false, false},   {2, 1, 36, 3, false, false},    {0x8311, 2, 72, 4, false, true},
      {0x8311, 2, 72, 0, false, true}, {0x8311, 2, 36, 4, false, false}, {1, 1, 36, 4, false, false},
  };
  for (const Case& c : cases) {
    ZuFileParser::WaveFormatEx f = {c.tag, c.channels, 32000, 0, c.align, c.bits, 0};
    EXPECT_EQ(c.ima, CZuADPCMCodec::IsValidImaAdpcmFormat(f)) << c.tag << " " << c.channels << " " << c.align;
    EXPECT_EQ(c.pt, PtADPCM::IsValidPtAdpcmFormat(f)) << c.tag << " " << c.channels << " " << c.align;
  }
}

TEST(AdpcmDecoders, WriterSineHasTheSignalToNoiseOfFourBitCoding) {
  const std::vector<int16_t> sine = Adpcm::Sine(32000, 1, 32000, 1000.0);
  const Adpcm::Encoded enc = Adpcm::Encode(Adpcm::kTagIma, sine, 1);
  double sig = 0, err = 0;
  for (size_t i = 0; i < sine.size(); ++i) {
    sig += (double)sine[i] * sine[i];
    const double d = (double)enc.decoded[i] - sine[i];
    err += d * d;
  }
  // 25 dB means that the sine carries at least about 316 times the power of the coding error. The
  // bound checks the test writer itself, since the later tests take its decode as their expected
  // output.
  EXPECT_GE(10.0 * log10(sig / err), 25.0);
  // The engine's decode of the same blocks is the writer's.
  std::vector<ZuInt16> out(enc.decoded.size());
  CZuADPCMCodec::Decode(enc.data.data(), reinterpret_cast<ZuUInt8*>(out.data()), (ZuUInt32)(enc.data.size() / 36), 36, 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), enc.decoded.begin()));
}

// ---- The source -----------------------------------------------------------------------------------

class SrcFileAdpcmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The count is taken after the manager is up and before any source exists. TearDown compares
    // against it, so an allocation that a source or its stream leaves behind fails the test that
    // made it.
    m_liveAtStart = MemHooks::LiveCount();
    m_savedFrame = ZuAudioLibSettings::g_uNumSamplesPerFrame;
    ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
    // An engine frame of 512 samples is exactly eight blocks of 64. Many expected pull sizes below
    // rest on this, and tests that need another split set the value themselves.
    ZuAudioLibSettings::g_uNumSamplesPerFrame = 512;
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_pbi.m_uRegisteredNotif = 0;
    m_pbi.m_LoopCount = 1;
    m_pbi.m_bRequiresPreBuffering = false;  // tested on its own
    m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    m_source.m_sSrcTypeInfo.dwID = 0x20001;
  }
  void TearDown() override {
    ZuAudioLibSettings::g_uNumSamplesPerFrame = m_savedFrame;
    OfflineRendering::g_bOfflineRenderingEnabled = false;
    // The pending marker list can hold an allocation of its own, so it has to be released before
    // the live count is compared and before the memory manager goes away.
    m_cbx.m_PendingMarkers.Term();
    EXPECT_EQ(m_liveAtStart, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Media in memory, read in stream buffers of in_uBufferSize bytes.
  void SetMedia(const std::vector<uint8_t>& in_bytes, ZuUInt32 in_uBufferSize) {
    m_media.assign(in_bytes.begin(), in_bytes.end());
    // The pointer is taken after assign, which may move the vector's storage. Calling SetMedia
    // again while a source still reads the earlier media would leave that source with a dangling
    // address, so tests stop it first.
    m_pbi.m_mediaRef.pDataPtr = m_media.data();
    m_pbi.m_mediaRef.uDataSize = (ZuUInt32)m_media.size();
    m_mgr.m_uBufferSize = in_uBufferSize;
    m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    m_source.m_sSrcTypeInfo.bPrefetch = false;
  }
  // The same bytes as a file by ID; in_uHead of them as the bank's prefetched head.
  void SetFile(const std::vector<uint8_t>& in_bytes, ZuUInt32 in_uBufferSize, size_t in_uHead = 0) {
    m_media.assign(in_bytes.begin(), in_bytes.end());
    m_mgr.SetFile(m_media);
    m_mgr.m_uBufferSize = in_uBufferSize;
    m_source.m_sSrcTypeInfo.Type = SrcTypeFile;
    m_source.m_sSrcTypeInfo.mediaInfo.uFileID = 77;
    // The head is a separate copy of the first bytes and is cut to the file's length. Reads from
    // the head and reads from the stream thus come from different addresses.
    m_head.assign(in_bytes.begin(), in_bytes.begin() + (ptrdiff_t)std::min(in_uHead, in_bytes.size()));
    m_source.m_sSrcTypeInfo.bPrefetch = in_uHead != 0;
    // Without a head the media pointer is null and the size is 0, so the source has to take its
    // header from the stream.
    m_pbi.m_mediaRef.pDataPtr = in_uHead ? m_head.data() : nullptr;
    m_pbi.m_mediaRef.uDataSize = (ZuUInt32)m_head.size();
  }

  struct Pulled {
    std::vector<ZuInt16> samples;  // interleaved
    ZURESULT eLast = ZU_DataNeeded;
    int nEmpty = 0;
    std::vector<ZuUInt32> sizes;  // frames per pull
  };
  // Pulls until the media ends or fails (or in_uMaxFrames came).
  Pulled Pull(CZuSrcFileADPCM& io_src, size_t in_uMaxFrames = 1u << 22, int in_nMaxEmpty = 1000) {
    Pulled out;
    const ZuUInt32 C = io_src.m_uChannels;
    size_t uFrames = 0;
    // The limit is tested between pulls and whole buffers are kept, so the result may pass it. A
    // limit of 64 with 512-frame pulls gives 512 frames, which is why some tests shrink the engine
    // frame too.
    while (uFrames < in_uMaxFrames) {
      ZuVPLState s;
      s.uMaxFrames = 512;
      io_src.GetBuffer(s);
      out.eLast = s.result;
      // ZU_NoMoreData comes together with the last valid frames, so both results are copied. The
      // copy is made before ReleaseBuffer, after which the source may reuse the memory behind
      // pData.
      if (s.result == ZU_DataReady || s.result == ZU_NoMoreData) {
        const ZuInt16* p = static_cast<const ZuInt16*>(s.pData);
        out.samples.insert(out.samples.end(), p, p + (size_t)s.uValidFrames * C);
        out.sizes.push_back(s.uValidFrames);
        uFrames += s.uValidFrames;
      } else if (s.result == ZU_NoDataReady) {
        // A stream that is not ready is retried, but only up to the limit, so a source that never
        // recovers ends the loop and shows ZU_NoDataReady in eLast instead of hanging the test.
        if (++out.nEmpty > in_nMaxEmpty) break;
      }
      io_src.ReleaseBuffer();
      // Nothing downstream takes the markers in this fixture, so they are cleared after each pull
      // and do not pile up over long media.
      m_cbx.m_PendingMarkers.Clear();
      if (s.result != ZU_DataReady && s.result != ZU_NoDataReady) break;
    }
    return out;
  }
  // Frames [in_uFrom, in_uTo) of an interleaved decode.
  static std::vector<ZuInt16> Frames(const std::vector<int16_t>& in_d, ZuUInt32 in_uFrom, ZuUInt32 in_uTo, ZuUInt32 C) {
    // Bounds are in frames and the end is exclusive, so both are multiplied by the channel count.
    // Frames 64 to 128 of a stereo decode are elements 128 to 255.
    return std::vector<ZuInt16>(in_d.begin() + (size_t)in_uFrom * C, in_d.begin() + (size_t)in_uTo * C);
  }
  static std::vector<ZuInt16> Cat(std::vector<ZuInt16> a, const std::vector<ZuInt16>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  ZURESULT StartRetrying(CZuSrcFileADPCM& io_src, int in_nMax = 100000) {
    ZURESULT r = io_src.StartStream(nullptr, 0);
    // ZU_FormatNotReady means the header is still incomplete, and the next call goes on from
    // there. With one-byte buffers this takes many calls. The cap hands back the last result if
    // the parse never finishes.
    for (int i = 0; i < in_nMax && r == ZU_FormatNotReady; ++i) r = io_src.StartStream(nullptr, 0);
    return r;
  }

  long m_liveAtStart = 0;
  ZuUInt32 m_savedFrame = 0;
  FakeStreamMgr m_mgr;
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  std::vector<ZuUInt8> m_media;
  std::vector<ZuUInt8> m_head;
};

TEST_F(SrcFileAdpcmTest, FactoryMakesTheAdpcmSourceFromMemoryAndFromFiles) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  const Adpcm::File f = Adpcm::Make(spec);
  for (ZuSrcType eType : {SrcTypeMemory, SrcTypeFile}) {
    if (eType == SrcTypeMemory)
      SetMedia(f.bytes, 4096);
    else
      SetFile(f.bytes, 4096);
    CZuVPLSrcNode* pNode = CZuVPLSrcNode::Create(eType, 0x20001, &m_pbi);
    ASSERT_NE(nullptr, pNode);
    EXPECT_TRUE(pNode->SupportMediaRelocation());
    EXPECT_EQ(ZU_Success, pNode->StartStream(nullptr, 0));
    Pulled p = Pull(*static_cast<CZuSrcFileADPCM*>(pNode));
    EXPECT_EQ(ZU_NoMoreData, p.eLast);
    EXPECT_EQ(f.encoded.decoded, p.samples);
    EXPECT_EQ(32000u, m_pbi.m_sMediaFormat.uSampleRate);
    EXPECT_EQ(16u, m_pbi.m_sMediaFormat.GetBitsPerSample());
    // The format describes the decoded output, not the file: two channels of 16 bits make 4 bytes
    // a frame, where the file's own block align is 72.
    EXPECT_EQ(4u, m_pbi.m_sMediaFormat.GetBlockAlign());
    pNode->StopStream();
    // The node lives in memory from the engine's processing pool, so it is destroyed by an
    // explicit destructor call and then freed. A plain delete would hand the block to the wrong
    // allocator.
    pNode->~CZuVPLSrcNode();
    ZU::MemoryMgr::Free(ZuMemID_Processing, pNode);
  }
  // The codec's key of a source plug-in's sound is no codec: the plug-in host, not ADPCM.
  CZuVPLSrcNode* pHost = CZuVPLSrcNode::Create(SrcTypeModelled, 0x20001, &m_pbi);
  ASSERT_NE(nullptr, pHost);
  EXPECT_FALSE(pHost->SupportMediaRelocation());
  pHost->~CZuVPLSrcNode();
  ZU::MemoryMgr::Free(ZuMemID_Processing, pHost);
  // The node's own allocation is made to fail. Create has to answer with null and leave nothing
  // behind, which the live count in TearDown confirms.
  MemHooks::FailAt(1);
  EXPECT_EQ(nullptr, CZuVPLSrcNode::Create(SrcTypeMemory, 0x20001, &m_pbi));
}

TEST_F(SrcFileAdpcmTest, FileOpenFlagsAndMissingFile) {
  Adpcm::Spec spec;
  SetFile(Adpcm::Make(spec).bytes, 4096);
  m_source.m_sSrcTypeInfo.mediaInfo.bIsLanguageSpecific = true;
  {
    CZuSrcFileADPCM src(&m_pbi);
    EXPECT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    EXPECT_EQ(77u, m_mgr.m_lastOpen.fileID);
    EXPECT_EQ(2u, m_mgr.m_lastFlags.uCodecID);
    EXPECT_EQ(ZU_COMPANYID_FENVO, m_mgr.m_lastFlags.uCompanyID);
    // The file ID doubles as the cache ID for a sound of the project. The externally supplied case
    // below expects an invalid cache ID instead, so the two kinds cannot share cached data by
    // number.
    EXPECT_EQ(77u, m_mgr.m_lastFlags.uCacheID);
    EXPECT_TRUE(m_mgr.m_lastFlags.bIsLanguageSpecific);
    EXPECT_FALSE(m_mgr.m_bLastSync);
    src.StopStream();
  }
  m_source.m_sSrcTypeInfo.bExternallySupplied = true;
  OfflineRendering::g_bOfflineRenderingEnabled = true;
  {
    CZuSrcFileADPCM src(&m_pbi);
    EXPECT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    EXPECT_EQ(ZU_COMPANYID_EXTERNAL, m_mgr.m_lastFlags.uCompanyID);
    EXPECT_EQ(ZU_INVALID_FILE_ID, m_mgr.m_lastFlags.uCacheID);
    // Offline rendering turns the same open into a synchronous one, whereas the first case
    // expected it to be asynchronous.
    EXPECT_TRUE(m_mgr.m_bLastSync);
    src.StopStream();
  }
  m_source.m_sSrcTypeInfo.mediaInfo.uFileID = ZU_INVALID_FILE_ID;
  {
    CZuSrcFileADPCM src(&m_pbi);
    EXPECT_EQ(ZU_Fail, src.StartStream(nullptr, 0));
    src.StopStream();
  }
  m_source.m_sSrcTypeInfo.Type = SrcTypeMemory;
  m_pbi.m_mediaRef.pDataPtr = nullptr;
  {
    CZuSrcFileADPCM src(&m_pbi);
    // Missing media in memory gives ZU_NoDataReady, unlike the invalid file ID above, which gives
    // ZU_Fail. Callers can tell the two apart, so the results must not be merged.
    EXPECT_EQ(ZU_NoDataReady, src.StartStream(nullptr, 0));
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, HeaderFieldsAreChecked) {
  struct Case {
    const char* name;
    Adpcm::Spec spec;
    ZURESULT result;
  };
  auto make = [](uint16_t tag, uint16_t ch) {
    Adpcm::Spec s;
    s.uTag = tag;
    s.nChannels = ch;
    return s;
  };
  std::vector<Case> cases;
  Adpcm::Spec s;
  cases.push_back({"valid IMA", make(Adpcm::kTagIma, 2), ZU_Success});
  cases.push_back({"valid second variant", make(Adpcm::kTagPt, 2), ZU_Success});
  s = make(Adpcm::kTagIma, 1);
  s.iTagWritten = 0xFFFE;
  cases.push_back({"PCM tag", s, ZU_InvalidFile});
  s = make(Adpcm::kTagIma, 1);
  s.iFormatChannels = 0;
  cases.push_back({"no channels", s, ZU_InvalidFile});
  s = make(Adpcm::kTagIma, 1);
  s.uRate = 0;
  cases.push_back({"rate 0", s, ZU_InvalidFile});
  // A mono block is 36 bytes and nothing else will do: 18 is half a block, 35 and 37 miss by one,
  // and 72 is the stereo size.
  for (int align : {0, 18, 35, 37, 72}) {
    s = make(Adpcm::kTagPt, 1);
    s.iBlockAlign = align;
    cases.push_back({"block align", s, ZU_InvalidFile});
  }
  s = make(Adpcm::kTagIma, 1);
  s.iBitsPerSample = 16;
  cases.push_back({"IMA bits 16", s, ZU_InvalidFile});
  s = make(Adpcm::kTagPt, 1);
  s.iBitsPerSample = 16;
  cases.push_back({"second variant bits are not checked", s, ZU_Success});
  s = make(Adpcm::kTagIma, 2);
  s.iChannelConfig = 0x4101;  // one channel
  cases.push_back({"configuration of another channel count", s, ZU_InvalidFile});
  s = make(Adpcm::kTagIma, 1);
  // Ten frames are padded to one block of 36 bytes. Stated sizes 0 and 35 then hold no whole block
  // and fail, while 37 holds one block and a spare byte, which is ignored.
  s.pcm = Adpcm::Noise(10, 1, 1);  // one block; data of 0 whole blocks below
  s.bStateDataSize = true;
  s.uDataSize = 0;
  cases.push_back({"data size 0", s, ZU_Fail});
  s.uDataSize = 35;
  cases.push_back({"data size 35", s, ZU_Fail});
  s.trailing = {1};
  s.uDataSize = 37;
  cases.push_back({"data size 37", s, ZU_Success});
  s = make(Adpcm::kTagIma, 1);
  s.bLoop = true;
  s.loop = {320, 127};
  cases.push_back({"loop end below loop start", s, ZU_InvalidFile});
  // Loop ends are inclusive. With ten blocks the last frame is 639, so 640 is already outside,
  // while the final case, which ends on 639, is accepted.
  s.loop = {0, 64 * 10};
  cases.push_back({"loop end past the data", s, ZU_InvalidFile});
  // Adding one to this end gives 0 in 32 bits, so a check written as end + 1 against the sample
  // count would let it pass. It has to be refused before any such sum.
  s.loop = {0, 0xFFFFFFFFu};
  cases.push_back({"loop end all ones", s, ZU_InvalidFile});
  s.loop = {64 * 10, 64 * 10 + 63};
  cases.push_back({"loop past the data", s, ZU_InvalidFile});
  s.loop = {64 * 9, 64 * 10 - 1};
  cases.push_back({"last block loop", s, ZU_Success});

  for (const Case& c : cases) {
    SetMedia(Adpcm::Make(c.spec).bytes, 4096);
    // Loop cases ask for two passes so that the loop points matter to the voice. The others play
    // once.
    m_pbi.m_LoopCount = c.spec.bLoop ? 2 : 1;
    CZuSrcFileADPCM src(&m_pbi);
    EXPECT_EQ(c.result, src.StartStream(nullptr, 0)) << c.name;
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, HeaderStepIndexAndLevelArePinnedToTheirTables) {
  for (uint16_t tag : {Adpcm::kTagIma, Adpcm::kTagPt}) {
    Adpcm::Spec spec;
    spec.uTag = tag;
    spec.nChannels = 2;
    Adpcm::File f = Adpcm::Make(spec);
    // The byte after the start values is overwritten with 255: offset 2 for IMA, after one 16-bit
    // predictor, and offset 4 for the other, after two 16-bit samples. The source must hold it at
    // 88 or 11 as the expected decode does.
    Adpcm::SetSubBlockByte(f, 2, 1, 1, tag == Adpcm::kTagIma ? 2 : 4, 0xFF);
    SetMedia(f.bytes, 4096);
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    EXPECT_EQ(f.encoded.decoded, Pull(src).samples) << tag;
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, EveryPrefixOfTheHeaderEndsInItsResult) {
  Adpcm::Spec spec;
  spec.bLoop = true;
  spec.loop = {64, 64 * 5 - 1};
  spec.cues = {{1, 10}, {2, 100}};
  spec.bAnalysis = true;
  spec.analysis.points = {{0, 1}, {64, 2}};
  const Adpcm::File f = Adpcm::Make(spec);
  for (ZuUInt32 uBuffer : {1u, 2u, 7u, 36u, 200u, 65536u}) {
    // Cutting the file at each length up to the data offset puts the end inside every chunk header
    // and body in turn. A short header must end in ZU_InvalidFile and must not leave the caller
    // retrying for ever.
    for (size_t uLen = 1; uLen <= f.uDataOffset; ++uLen) {
      SetMedia(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + uLen), uBuffer);
      CZuSrcFileADPCM src(&m_pbi);
      const ZURESULT r = StartRetrying(src);
      // The whole header with a "data" chunk whose bytes are missing parses; the voice then fails.
      if (uLen >= f.uDataOffset) {
        EXPECT_EQ(ZU_Success, r) << uLen;
        EXPECT_EQ(ZU_Fail, Pull(src).eLast);
      } else {
        EXPECT_EQ(ZU_InvalidFile, r) << uBuffer << " " << uLen;
      }
      src.StopStream();
    }
    // The whole file through the same buffers, with the stream not ready every third call.
    SetMedia(f.bytes, uBuffer);
    CZuSrcFileADPCM src(&m_pbi);
    // Gaps make StartStream return in the middle of the header, so the parser has to keep its
    // partial state between calls. The count of not-ready answers below proves that this path was
    // really taken.
    m_mgr.m_nGapEvery = 3;
    ZURESULT r = ZU_FormatNotReady;
    int nNotReady = 0;
    for (int i = 0; i < 100000 && r == ZU_FormatNotReady; ++i) {
      r = src.StartStream(nullptr, 0);
      if (r == ZU_FormatNotReady) ++nNotReady;
    }
    EXPECT_EQ(ZU_Success, r) << uBuffer;
    EXPECT_GT(nNotReady, 0);
    // The file has loop points but m_LoopCount is still 1, so a single straight pass is expected.
    const Pulled p = Pull(src);
    EXPECT_EQ(ZU_NoMoreData, p.eLast);
    EXPECT_EQ(f.encoded.decoded, p.samples) << uBuffer;
    EXPECT_EQ(2u, src.m_markers.Count());
    EXPECT_NE(nullptr, src.m_pAnalysisData);
    src.StopStream();
    // The stream manager outlives the source, so the gap setting would otherwise carry over to the
    // streams of the next buffer size.
    m_mgr.m_nGapEvery = 0;
  }
}

TEST_F(SrcFileAdpcmTest, StreamFailuresAreReported) {
  Adpcm::Spec spec;
  const Adpcm::File f = Adpcm::Make(spec);
  struct Case {
    const char* name;
    ZURESULT failAnswer;
    size_t failOffset;
    bool emptyBuffers;
    ZURESULT start;
    ZURESULT pull;
  };
  const Case cases[] = {
      {"fails at once", ZU_Fail, 0, false, ZU_Fail, ZU_Fail},
      {"fails in the data", ZU_Fail, 300, false, ZU_Success, ZU_Fail},
      {"empty buffers", ZU_Success, 0, true, ZU_Fail, ZU_Fail},
  };
  for (const Case& c : cases) {
    SetMedia(f.bytes, 100);
    CZuSrcFileADPCM src(&m_pbi);
    ZuAutoStmBufSettings settings = {0, 2048, 0};
    // The stream is created by hand so that its faults can be set before the first byte is read.
    // Start and ProcessFirstBuffer then do the steps that StartStream would run in one go.
    ASSERT_EQ(ZU_Success, src.CreateStream(settings, 0));
    FakeAutoStream* pStm = m_mgr.Last();
    pStm->m_eFailAt = c.failAnswer;
    pStm->m_uFailOffset = c.failOffset;
    pStm->m_bEmptyBuffers = c.emptyBuffers;
    pStm->Start();
    const ZURESULT r = src.ProcessFirstBuffer();
    EXPECT_EQ(c.start, r) << c.name;
    // The source may keep one stream buffer, and only while m_pNextAddress points into it. A
    // higher count means a buffer was not given back on the failure path.
    EXPECT_EQ(0, pStm->m_nHeld - (src.m_pNextAddress ? 1 : 0)) << c.name;
    if (r == ZU_Success) {
      EXPECT_EQ(c.pull, Pull(src).eLast) << c.name;
    }
    src.StopStream();
    EXPECT_TRUE(pStm->m_bDestroyed);
  }
  // A refused position: the seek fails and says so.
  SetMedia(f.bytes, 100);
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  // The first seek has a valid target, and the stream refuses it. The second is refused for its
  // position: 640 is one past the last frame of ten blocks.
  m_mgr.Last()->m_bFailSetPosition = true;
  ZuUInt32 uSeeked = 0;
  EXPECT_EQ(ZU_Fail, src.SeekStream(100, uSeeked));
  EXPECT_EQ(ZU_Fail, src.SeekStream(64 * 10, uSeeked));  // past the end
  src.StopStream();
}

TEST_F(SrcFileAdpcmTest, BlocksSplitAcrossBuffersOfEverySizeDecodeExactly) {
  for (uint16_t tag : {Adpcm::kTagIma, Adpcm::kTagPt}) {
    Adpcm::Spec spec;
    spec.uTag = tag;
    spec.nChannels = 2;
    spec.uFrames = 64 * 3;
    const Adpcm::File f = Adpcm::Make(spec);
    // Sizes from 1 to 200 cover a block of 72 bytes spread over many buffers, buffers just below
    // and just above one block, and buffers with two whole blocks and a remainder. The split point
    // moves with each buffer.
    for (ZuUInt32 uBuffer = 1; uBuffer <= 200; ++uBuffer) {
      SetMedia(f.bytes, uBuffer);
      CZuSrcFileADPCM src(&m_pbi);
      ASSERT_EQ(ZU_Success, StartRetrying(src)) << uBuffer;
      const Pulled p = Pull(src);
      EXPECT_EQ(ZU_NoMoreData, p.eLast) << uBuffer;
      ASSERT_EQ(f.encoded.decoded, p.samples) << tag << " " << uBuffer;
      EXPECT_EQ(0, m_mgr.Last()->m_nBadReleases);
      src.StopStream();
    }
  }
}

TEST_F(SrcFileAdpcmTest, ThousandByteBuffersKeepTwentyEightBytesOfTheSplitBlock) {
  Adpcm::Spec spec;
  spec.uFrames = 64 * 60;
  const Adpcm::File f = Adpcm::Make(spec);
  SetMedia(f.bytes, 1000);
  // The frame is sized to one buffer: 1000 bytes hold 27 blocks of 36, which is 972, and leave 28.
  // One pull thus uses up the whole buffer, and the remainder can be checked exactly.
  ZuAudioLibSettings::g_uNumSamplesPerFrame = 27 * 64;
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  // Buffers start at the data once the stream is aimed there.
  m_pbi.m_bSeekDirty = true;
  m_pbi.m_uSeekPosition = 0;
  ASSERT_EQ(ZU_Success, src.ChangeSourcePosition());
  ZuVPLState s;
  src.GetBuffer(s);
  EXPECT_EQ(ZU_DataReady, s.result);
  EXPECT_EQ(27u * 64, s.uValidFrames);
  EXPECT_EQ(28u, src.m_wExtraSize);
  // The 28 bytes were copied aside and the stream buffer was given back, so no address into it may
  // remain.
  EXPECT_EQ(nullptr, src.m_pNextAddress);
  EXPECT_EQ(Frames(f.encoded.decoded, 0, 27 * 64, 1),
            std::vector<ZuInt16>(static_cast<ZuInt16*>(s.pData), static_cast<ZuInt16*>(s.pData) + 27 * 64));
  src.ReleaseBuffer();
  ZuVPLState s2;
  src.GetBuffer(s2);
  EXPECT_EQ(27u * 64, s2.uValidFrames);
  // 8 bytes completed the split block; 992 - 26 x 36 = 56 left, one whole block and 20 bytes.
  EXPECT_EQ(f.uDataOffset + 1000u + 8 + 26 * 36, src.m_uCurFileOffset);
  EXPECT_EQ(Frames(f.encoded.decoded, 27 * 64, 54 * 64, 1),
            std::vector<ZuInt16>(static_cast<ZuInt16*>(s2.pData), static_cast<ZuInt16*>(s2.pData) + 27 * 64));
  src.StopStream();
}

TEST_F(SrcFileAdpcmTest, StereoFramesOf512DecodeEightBlocksPerCall) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.uFrames = 64 * 40;
  const Adpcm::File f = Adpcm::Make(spec);
  SetMedia(f.bytes, 16384);
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  const Pulled p = Pull(src);
  // The 2560 frames are five pulls of 512. The fifth carries full data together with
  // ZU_NoMoreData, so no empty sixth pull is expected.
  EXPECT_EQ(std::vector<ZuUInt32>(5, 512), p.sizes);
  EXPECT_EQ(f.encoded.decoded, p.samples);
  // A larger engine frame later does not outgrow the output buffer the voice has.
  ZuAudioLibSettings::g_uNumSamplesPerFrame = 4096;
  m_pbi.m_bSeekDirty = true;
  m_pbi.m_uSeekPosition = 0;
  ASSERT_EQ(ZU_Success, src.ChangeSourcePosition());
  const Pulled again = Pull(src);
  EXPECT_EQ(std::vector<ZuUInt32>(5, 512), again.sizes);
  EXPECT_EQ(f.encoded.decoded, again.samples);
  src.StopStream();
}

TEST_F(SrcFileAdpcmTest, BankHeadStartsAtOnceAndTheStreamContinuesAfterIt) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.uFrames = 64 * 1000;  // 72 000 bytes of data
  const Adpcm::File f = Adpcm::Make(spec);
  SetFile(f.bytes, 16384, 32768);
  {
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    FakeAutoStream* pStm = m_mgr.Last();
    // The stream is aimed at byte 32768, the first one after the head, and no buffer has been
    // asked for yet. The voice can start from memory while the stream fills behind it.
    EXPECT_TRUE(pStm->Has("SetPosition 32768"));
    EXPECT_EQ(0, pStm->m_nGetBuffer);
    EXPECT_TRUE(src.m_bHeaderFromBank);
    const Pulled p = Pull(src);
    EXPECT_EQ(f.encoded.decoded, p.samples);
    EXPECT_TRUE(pStm->Has("GetBuffer 32768 16384"));
    src.StopStream();
  }
  // A start with a seek reads no head: the stream goes to the block of the target.
  m_pbi.m_bSeekDirty = true;
  // Seek positions are at the core rate of 48000 and the media runs at 32000, so 48000 becomes
  // source frame 32000. That is block 500 exactly, 500 x 72 bytes into the data, and nothing is
  // left to skip.
  m_pbi.m_uSeekPosition = 48000;  // 32 000 source frames
  {
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    FakeAutoStream* pStm = m_mgr.Last();
    EXPECT_FALSE(pStm->Has("SetPosition 32768"));
    EXPECT_TRUE(pStm->Has("SetPosition " + std::to_string(f.uDataOffset + 500 * 72)));
    EXPECT_EQ(0u, m_pbi.m_uSeekPosition);
    EXPECT_FALSE(m_pbi.m_bSeekDirty);
    EXPECT_EQ(Frames(f.encoded.decoded, 32000, 64000, 2), Pull(src).samples);
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, UnusableBankHeadsAreIgnored) {
  Adpcm::Spec spec;
  spec.bAnalysis = true;
  spec.analysis.points = {{0, 1}};
  const Adpcm::File f = Adpcm::Make(spec);
  // Two heads stop early in the header, one misses its last byte, and one ends just where the
  // audio begins. None of them holds a sample to play, so the source reads the file from its
  // start.
  for (size_t uHead : {(size_t)5, (size_t)40, (size_t)f.uDataOffset - 1, (size_t)f.uDataOffset}) {
    SetFile(f.bytes, 100, uHead);
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, StartRetrying(src)) << uHead;
    EXPECT_FALSE(src.m_bHeaderFromBank);
    EXPECT_FALSE(m_mgr.Last()->Has("SetPosition " + std::to_string(uHead)));
    EXPECT_EQ(f.encoded.decoded, Pull(src).samples) << uHead;
    src.StopStream();
  }
  // A head that is not media.
  std::vector<uint8_t> garbage(f.bytes);
  garbage[0] = 'X';
  SetFile(f.bytes, 100, 300);
  // Another 300 bytes are assigned to a vector that already holds 300, so its storage stays put
  // and the media pointer set by SetFile remains valid. A longer head could move it.
  m_head.assign(garbage.begin(), garbage.begin() + 300);
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, StartRetrying(src));
  EXPECT_EQ(f.encoded.decoded, Pull(src).samples);
  src.StopStream();
}

// Header and "JUNK" so that the data starts at a chosen offset modulo a block.
Adpcm::Spec PlacedSpec(Adpcm::Spec in_spec, ZuUInt32 in_uWantedOffsetMod, ZuUInt32 in_uAlign) {
  // The 8 added bytes are the JUNK chunk's own tag and size, so d0 is the data offset with an
  // empty filler. The search takes even lengths only, which avoids a pad byte, so the wanted
  // offset must match d0 in parity.
  const ZuUInt32 d0 = Adpcm::Make(in_spec).uDataOffset + 8;
  ZuUInt32 j = 0;
  while ((d0 + j) % in_uAlign != in_uWantedOffsetMod % in_uAlign || (j & 1)) ++j;
  in_spec.extraChunks.push_back(Media::Chunk("JUNK", std::vector<uint8_t>(j, 0)));
  return in_spec;
}

TEST_F(SrcFileAdpcmTest, LoopEndCutsTheStreamBufferAndReaimsTheStream) {
  Adpcm::Spec spec;
  spec.uFrames = 64 * 1500;
  spec.bLoop = true;
  // Aligning the data to 40000 modulo 36 puts a block boundary exactly at byte 40000, inside the
  // third 16384-byte buffer, which spans 32768 to 49152. The loop end therefore cuts a buffer that
  // is only partly used.
  spec = PlacedSpec(spec, 40000, 36);
  const ZuUInt32 d = Adpcm::Make(spec).uDataOffset;
  const ZuUInt32 uEndBlock = (40000 - d) / 36;
  spec.loop = {64 * 10, uEndBlock * 64 - 1};
  const Adpcm::File f = Adpcm::Make(spec);
  // The loop points were filled in after the offset was measured. They change values in an
  // existing chunk but not its size, and this check guards that assumption, on which every byte
  // position below depends.
  ASSERT_EQ(d, f.uDataOffset);
  SetFile(f.bytes, 16384);
  m_pbi.m_LoopCount = 2;
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  const ZuUInt32 uLoopStartByte = d + 36 * 10;
  EXPECT_EQ(uLoopStartByte, src.m_ulLoopStart);
  EXPECT_EQ(40000u, src.m_ulLoopEnd);
  FakeAutoStream* pStm = m_mgr.Last();
  EXPECT_TRUE(pStm->Has("Loop " + std::to_string(uLoopStartByte) + " 40000"));
  const Pulled p = Pull(src);
  EXPECT_EQ(ZU_NoMoreData, p.eLast);
  // Two passes mean one jump back: the file up to the loop end, then from frame 640 straight
  // through to the end of the file.
  const std::vector<ZuInt16> expected =
      Cat(Frames(f.encoded.decoded, 0, uEndBlock * 64, 1), Frames(f.encoded.decoded, 640, 1500 * 64, 1));
  EXPECT_EQ(expected, p.samples);
  // Third buffer cut, the stream moved back, then the loop cleared for the last pass.
  std::vector<std::string> seq;
  for (const std::string& c : pStm->m_calls)
    if (c.compare(0, 9, "GetBuffer") == 0 || c.compare(0, 11, "SetPosition") == 0 || c.compare(0, 4, "Loop") == 0)
      seq.push_back(c);
  const std::vector<std::string> head = {"GetBuffer 0 16384", "Loop " + std::to_string(uLoopStartByte) + " 40000",
                                         "GetBuffer 16384 16384", "GetBuffer 32768 16384",
                                         "SetPosition " + std::to_string(uLoopStartByte),
                                         "Loop " + std::to_string(uLoopStartByte) + " 0"};
  ASSERT_GE(seq.size(), head.size());
  EXPECT_EQ(head, std::vector<std::string>(seq.begin(), seq.begin() + head.size()));
}

TEST_F(SrcFileAdpcmTest, LoopPointsOffBlocksWidenAndThreePassesAreExact) {
  for (bool bMemory : {true, false}) {
    Adpcm::Spec spec;
    spec.nChannels = 2;
    spec.uFrames = 64 * 20;
    spec.bLoop = true;
    // Frames 197 and 450 lie inside blocks 3 and 7. Decoding can start only at a block, so the
    // loop widens to frames 192 to 511.
    spec.loop = {64 * 3 + 5, 64 * 7 + 2};  // blocks 3..7
    const Adpcm::File f = Adpcm::Make(spec);
    if (bMemory)
      SetMedia(f.bytes, 300);
    else
      SetFile(f.bytes, 300);
    m_pbi.m_LoopCount = 3;
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    EXPECT_EQ(64u * 3, src.m_uPCMLoopStart);
    EXPECT_EQ(64u * 8 - 1, src.m_uPCMLoopEnd);
    const std::vector<ZuInt16> pass = Frames(f.encoded.decoded, 192, 512, 2);
    // Three passes play the 320 looped frames three times. The first is part of the opening 512
    // frames, two repeats follow, and then the tail runs from 512 to 1280.
    const std::vector<ZuInt16> expected =
        Cat(Cat(Cat(Frames(f.encoded.decoded, 0, 512, 2), pass), pass), Frames(f.encoded.decoded, 512, 1280, 2));
    EXPECT_EQ(expected, Pull(src).samples) << bMemory;
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, StopLoopingAfterTheStreamWentBack) {
  Adpcm::Spec spec;
  spec.uFrames = 64 * 20;
  spec.bLoop = true;
  spec.loop = {64 * 2, 64 * 6 - 1};
  const Adpcm::File f = Adpcm::Make(spec);
  for (bool bMemory : {false, true}) {
    if (bMemory)
      SetMedia(f.bytes, 36 * 3);
    else
      SetFile(f.bytes, 36 * 3);
    // A loop count of 0 repeats without end, so only StopLooping can bring the voice to the end of
    // the file.
    m_pbi.m_LoopCount = 0;
    // One block per pull lets the loop below stop as soon as the stream has jumped back, while
    // blocks of the first pass are still waiting to be decoded.
    ZuAudioLibSettings::g_uNumSamplesPerFrame = 64;
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    // Pull until the stream has been sent back to the loop start.
    Pulled first;
    for (int guard = 0; guard < 100 && !src.m_bNextFetchWillLoop; ++guard) {
      const Pulled p = Pull(src, 64);
      first.samples.insert(first.samples.end(), p.samples.begin(), p.samples.end());
    }
    const ZuUInt32 uPlayed = (ZuUInt32)first.samples.size();
    ASSERT_LE(uPlayed, 64u * 6);
    EXPECT_EQ(ZU_Success, src.StopLooping());
    // A loop end of 0 in the stream's heuristics tells it that there is no loop left to read ahead
    // for.
    EXPECT_EQ(0u, m_mgr.Last()->m_heuristics.uLoopEnd);
    const Pulled rest = Pull(src);
    EXPECT_EQ(ZU_NoMoreData, rest.eLast);
    std::vector<ZuInt16> expected = Frames(f.encoded.decoded, uPlayed, 64 * 6, 1);
    // A file stream already holds the loop start: that pass plays once more. Memory moves on.
    if (!bMemory) expected = Cat(expected, Frames(f.encoded.decoded, 128, 384, 1));
    expected = Cat(expected, Frames(f.encoded.decoded, 384, 64 * 20, 1));
    EXPECT_EQ(expected, rest.samples) << bMemory;
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, SeeksLandOnTheBlockAndLeaveTheRestToSkip) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.uFrames = 64 * 30;
  const Adpcm::File f = Adpcm::Make(spec);
  SetMedia(f.bytes, 500);
  // With core rate and media rate equal, seek positions are file frames and need no conversion, so
  // 100 means frame 100.
  ZuAudioLibSettings::g_pipelineCoreFrequency = 32000;
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  ZuUInt32 uSeeked = 0, uOffset = 0;
  EXPECT_EQ(ZU_Success, src.FindClosestFileOffset(100, uSeeked, uOffset));
  EXPECT_EQ(64u, uSeeked);
  EXPECT_EQ(f.uDataOffset + 72u, uOffset);
  Pull(src, 512 * 2);
  // During play.
  m_pbi.m_bSeekDirty = true;
  m_pbi.m_uSeekPosition = 100;
  ASSERT_EQ(ZU_Success, src.ChangeSourcePosition());
  // Frame 100 lies in block 1, which starts at frame 64. The stream goes to that block, and the
  // remaining 100 - 64 = 36 frames are left in the seek position for a later stage to drop.
  EXPECT_EQ(36u, m_pbi.m_uSeekPosition);
  EXPECT_FALSE(m_pbi.m_bSeekDirty);
  EXPECT_TRUE(m_mgr.Last()->Has("SetPosition " + std::to_string(uOffset)));
  EXPECT_EQ(Frames(f.encoded.decoded, 64, 64 * 30, 2), Pull(src).samples);
  // Past the end: refused.
  m_pbi.m_bSeekDirty = true;
  // Frame 1920 is one past the last of 30 blocks, so it is the lowest position that has to be
  // refused.
  m_pbi.m_uSeekPosition = 64 * 30;
  EXPECT_EQ(ZU_Fail, src.ChangeSourcePosition());
  src.StopStream();
}

TEST_F(SrcFileAdpcmTest, VirtualVoicesRestartTheStreamWhereTheyShould) {
  Adpcm::Spec spec;
  spec.uFrames = 64 * 30;
  const Adpcm::File f = Adpcm::Make(spec);
  ZuAudioLibSettings::g_pipelineCoreFrequency = 32000;
  struct Case {
    ZuVirtualQueueBehavior e;
    ZuUInt32 skip;  // frames the virtual voice advances
  };
  for (const Case& c : {Case{ZuVirtualQueueBehavior_FromBeginning, 0}, Case{ZuVirtualQueueBehavior_FromElapsedTime, 700},
                        Case{ZuVirtualQueueBehavior_Resume, 0}}) {
    SetFile(f.bytes, 100);
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    const Pulled before = Pull(src, 512);
    const ZuUInt32 uPlayed = (ZuUInt32)before.samples.size();
    src.VirtualOn(c.e);
    EXPECT_TRUE(m_mgr.Last()->Has("Stop"));
    ZuUInt32 uSkip = c.skip;
    if (uSkip) src.TimeSkip(uSkip);
    // The position is cleared so that whatever it holds afterwards was put there by VirtualOff.
    m_pbi.m_uSeekPosition = 0;
    ASSERT_EQ(ZU_Success, src.VirtualOff(c.e, false));
    const Pulled after = Pull(src);
    EXPECT_EQ(ZU_NoMoreData, after.eLast);
    ZuUInt32 uFrom = uPlayed + c.skip;
    if (c.e == ZuVirtualQueueBehavior_FromBeginning) uFrom = 0;
    // For elapsed time the target is 512 + 700 = 1212, which falls in block 18. Output restarts at
    // frame 1152 and 60 frames remain to skip. Resume continues at 512, already a block boundary.
    std::vector<ZuInt16> expected = Frames(f.encoded.decoded, uFrom / 64 * 64, 64 * 30, 1);
    EXPECT_EQ(expected, after.samples) << c.e;
    if (c.e == ZuVirtualQueueBehavior_FromElapsedTime) {
      EXPECT_EQ(uFrom % 64, m_pbi.m_uSeekPosition);
    }
    src.StopStream();
  }
}

TEST_F(SrcFileAdpcmTest, PrebufferingWaitsForTheNominalBufferingExceptOffline) {
  Adpcm::Spec spec;
  spec.uFrames = 64 * 100;
  const Adpcm::File f = Adpcm::Make(spec);
  for (bool bOffline : {false, true}) {
    OfflineRendering::g_bOfflineRenderingEnabled = bOffline;
    SetFile(f.bytes, 1000);
    m_pbi.m_bRequiresPreBuffering = true;
    CZuSrcFileADPCM src(&m_pbi);
    ZuAutoStmBufSettings settings = {0, 2048, 0};
    ASSERT_EQ(ZU_Success, src.CreateStream(settings, 0));
    FakeAutoStream* pStm = m_mgr.Last();
    // The stream reports 10 bytes buffered against a nominal 3000, so StartStream must keep
    // answering ZU_FormatNotReady until the level is raised. Offline there is no real-time
    // deadline, and the same level is accepted at once.
    pStm->m_uNominal = 3000;
    pStm->m_iBuffered = 10;
    pStm->Start();
    ZURESULT r = src.StartStream(nullptr, 0);
    if (bOffline) {
      EXPECT_EQ(ZU_Success, r);
    } else {
      EXPECT_EQ(ZU_FormatNotReady, r);
      EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0));
      pStm->m_iBuffered = 3000;
      EXPECT_EQ(ZU_Success, src.StartStream(nullptr, 0));
      // A resumed voice waits again before decoding: no data, not a failure.
      pStm->m_iBuffered = 10;
      src.VirtualOn(ZuVirtualQueueBehavior_Resume);
      ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_Resume, false));
      ZuVPLState s;
      src.GetBuffer(s);
      EXPECT_EQ(ZU_NoDataReady, s.result);
      EXPECT_TRUE(src.m_bWaitForBuffering) << "the voice chain reports no starvation while it is set";
      pStm->m_eBufferingStatus = ZU_NoMoreData;  // the end of the file is buffered
      ZuVPLState s2;
      src.GetBuffer(s2);
      EXPECT_EQ(ZU_DataReady, s2.result);
      src.ReleaseBuffer();
      EXPECT_FALSE(src.m_bWaitForBuffering);
    }
    // The s2 pull above already took the first 512 frames outside Pull, so that many are missing
    // from the count. The offline pass took none.
    EXPECT_EQ(f.encoded.decoded.size() - (bOffline ? 0 : 512), Pull(src).samples.size());
    src.StopStream();
  }
  m_pbi.m_bRequiresPreBuffering = false;
}

TEST_F(SrcFileAdpcmTest, BufferingIsReportedInMillisecondsOfTheFile) {
  CZuPositionRepository repo;
  ASSERT_EQ(ZU_Success, repo.Init());
  // The source reports through this global, which points to a local object. It must go back to
  // null after the source stops and before repo is terminated.
  g_pPositionRepository = &repo;
  const ZuPlayingID kID = 31;
  m_pbi.m_UserParams.Init(ZuCustomParamType(), kID);
  m_pbi.m_uRegisteredNotif = ZU_EnableGetSourceStreamBuffering;
  m_pbi.m_bRequiresPreBuffering = true;
  Adpcm::Spec spec;  // mono at 32 kHz: 18 bytes a millisecond
  spec.uFrames = 64 * 200;
  SetFile(Adpcm::Make(spec).bytes, 1000);
  CZuSrcFileADPCM src(&m_pbi);
  ZuAutoStmBufSettings settings = {0, 2048, 0};
  ASSERT_EQ(ZU_Success, src.CreateStream(settings, 0));
  FakeAutoStream* pStm = m_mgr.Last();
  pStm->m_uNominal = 3000;
  pStm->m_iBuffered = 900;
  pStm->Start();
  EXPECT_EQ(ZU_FormatNotReady, src.StartStream(nullptr, 0));
  ZuTimeMs ms = 0;
  ZURESULT state = ZU_Fail;
  ASSERT_EQ(ZU_Success, repo.GetBuffering(kID, ms, state));
  // The time counts the bytes still unread in the source's current buffer as well as those the
  // stream holds. At 18 bytes a millisecond the stream's 900 bytes alone are 50 ms.
  EXPECT_EQ((ZuTimeMs)((src.m_ulSizeLeft + 900) / 18), ms);
  EXPECT_EQ(ZU_Success, state);
  pStm->m_iBuffered = 3000;
  EXPECT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  ASSERT_EQ(ZU_Success, repo.GetBuffering(kID, ms, state));
  // The reported state is ZU_Success while the buffer fills and ZU_NoMoreData once it has reached
  // the nominal 3000. It is a buffering state and does not mean that the file has ended.
  EXPECT_EQ(ZU_NoMoreData, state);
  pStm->m_eBufferingStatus = ZU_Fail;
  // Going virtual makes the source report again, which is how the stream's failure reaches the
  // repository. The time then drops to 0 although bytes are still buffered.
  src.VirtualOn(ZuVirtualQueueBehavior_Resume);
  ASSERT_EQ(ZU_Success, repo.GetBuffering(kID, ms, state));
  EXPECT_EQ(ZU_Fail, state);
  EXPECT_EQ(0u, ms);
  src.StopStream();
  g_pPositionRepository = nullptr;
  repo.Term();
  m_pbi.m_uRegisteredNotif = 0;
}

TEST_F(SrcFileAdpcmTest, MediaMovedInMemoryIsReadAtItsNewPlace) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.uFrames = 64 * 40;
  const Adpcm::File f = Adpcm::Make(spec);
  SetMedia(f.bytes, 700);
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  EXPECT_TRUE(src.SupportMediaRelocation());
  std::vector<ZuInt16> got = Pull(src, 512).samples;
  std::vector<ZuUInt8> moved(m_media);
  ASSERT_EQ(ZU_Success, src.RelocateMedia(moved.data(), m_media.data()));
  // Overwriting the old copy turns a stale pointer into wrong samples. Without it, a source still
  // reading the old address would pass the comparison.
  std::fill(m_media.begin(), m_media.end(), 0xEE);  // the old place holds nothing of the media now
  m_pbi.m_mediaRef.pDataPtr = moved.data();
  got = Cat(got, Pull(src).samples);
  EXPECT_EQ(f.encoded.decoded, got);
  src.StopStream();
}

TEST_F(SrcFileAdpcmTest, SeekIntoTheSecondOfThreePassesIsExact) {
  Adpcm::Spec spec;
  spec.uFrames = 64 * 20;
  spec.bLoop = true;
  spec.loop = {64 * 4, 64 * 10 - 1};
  const Adpcm::File f = Adpcm::Make(spec);
  SetFile(f.bytes, 200);
  ZuAudioLibSettings::g_pipelineCoreFrequency = 32000;
  m_pbi.m_LoopCount = 3;
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  Pull(src, 256);
  // Absolute frame 640 + 100 lies 100 frames into the second pass: frame 356 of the file.
  m_pbi.m_bSeekDirty = true;
  m_pbi.m_uSeekPosition = 640 + 100;
  ASSERT_EQ(ZU_Success, src.ChangeSourcePosition());
  EXPECT_EQ(356u % 64, m_pbi.m_uSeekPosition);
  // The jump lands in the second pass, so two of the three passes remain, the current one
  // included. That leaves one full repeat of frames 256 to 640 before the tail.
  EXPECT_EQ(2u, src.m_uLoopCnt);
  const std::vector<ZuInt16> pass = Frames(f.encoded.decoded, 256, 640, 1);
  // Output begins at frame 320, the start of block 5, and not at 356, because the 36 frames in
  // between are left in the seek position.
  const std::vector<ZuInt16> expected =
      Cat(Cat(Frames(f.encoded.decoded, 320, 640, 1), pass), Frames(f.encoded.decoded, 640, 1280, 1));
  EXPECT_EQ(expected, Pull(src).samples);
  src.StopStream();
}

TEST_F(SrcFileAdpcmTest, TrailingPartialBlockAndAHugeDataChunkEndAtTheWholeBlocks) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.uFrames = 64 * 5;
  spec.trailing = std::vector<uint8_t>(50, 0x11);
  const Adpcm::File f = Adpcm::Make(spec);
  SetFile(f.bytes, 100);
  {
    CZuSrcFileADPCM src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
    // The 50 trailing bytes are less than one 72-byte stereo block, so they add no samples and the
    // total stays at five whole blocks.
    EXPECT_EQ(64u * 5, src.m_uTotalSamples);
    const Pulled p = Pull(src);
    EXPECT_EQ(ZU_NoMoreData, p.eLast);
    EXPECT_EQ(f.encoded.decoded, p.samples);
    src.StopStream();
  }
  // 70 MB of stereo blocks (silence past the bytes held): 32-bit products of the size would wrap.
  Adpcm::Spec big;
  big.nChannels = 2;
  big.uFrames = 64;
  big.bStateDataSize = true;
  // The chunk is 73400320 bytes, and times 64 that passes 2^32, so the sample count must divide
  // into blocks first or use 64 bits. It comes to 1019448 blocks, or 65244672 frames.
  big.uDataSize = 70u * 1024 * 1024;
  Adpcm::File bf = Adpcm::Make(big);
  std::fill(bf.bytes.begin() + bf.uDataOffset, bf.bytes.end(), 0);
  SetFile(bf.bytes, 1 << 20);
  const ZuUInt64 uBlocks = big.uDataSize / 72;
  CZuSrcFileADPCM src(&m_pbi);
  ASSERT_EQ(ZU_Success, src.StartStream(nullptr, 0));
  // The stream is told the full size although only one block of bytes exists. This has to be set
  // before the first pull, or the data would run out far too early.
  m_mgr.Last()->m_uSparseSize = (size_t)bf.uDataOffset + big.uDataSize;
  m_mgr.Last()->m_bLogBuffers = false;
  EXPECT_EQ(uBlocks * 64, src.m_uTotalSamples);
  // A pull of 1000 blocks covers 72000 bytes, which keeps the number of calls for 70 MB near a
  // thousand.
  ZuAudioLibSettings::g_uNumSamplesPerFrame = 64 * 1000;
  size_t uFrames = 0;
  ZURESULT r = ZU_DataReady;
  while (r == ZU_DataReady) {
    ZuVPLState s;
    src.GetBuffer(s);
    r = s.result;
    if (r == ZU_DataReady || r == ZU_NoMoreData) uFrames += s.uValidFrames;
    src.ReleaseBuffer();
    m_cbx.m_PendingMarkers.Clear();
  }
  EXPECT_EQ(ZU_NoMoreData, r);
  EXPECT_EQ(uBlocks * 64, uFrames);
  src.StopStream();

  // A data chunk whose blocks would count past 2^32 samples is refused.
  big.nChannels = 1;
  // In mono 0xF0000000 bytes are 111848106 blocks, or about 7.2 thousand million samples. A 32-bit
  // count cannot hold that, so the header is refused before any audio is read.
  big.uDataSize = 0xF0000000u;
  SetFile(Adpcm::Make(big).bytes, 4096);
  CZuSrcFileADPCM tooBig(&m_pbi);
  EXPECT_EQ(ZU_InvalidFile, tooBig.StartStream(nullptr, 0));
  tooBig.StopStream();
}

TEST_F(SrcFileAdpcmTest, AllocationFailuresInStartAndFirstPull) {
  Adpcm::Spec spec;
  spec.nChannels = 2;
  spec.bAnalysis = true;
  spec.analysis.points = {{0, 1}, {64, 2}};
  spec.cues = {{1, 5}, {2, 70}};
  const Adpcm::File f = Adpcm::Make(spec);
  // With 50-byte buffers both the header and the 72-byte blocks have to be stitched together,
  // which can need allocations that 4096-byte buffers do not.
  for (ZuUInt32 uBuffer : {50u, 4096u}) {
    SetFile(f.bytes, uBuffer);
    const long nFailing = SweepAllocationFailures([&]() {
      CZuSrcFileADPCM src(&m_pbi);
      const ZURESULT r = StartRetrying(src);
      bool ok = r == ZU_Success;
      if (ok) {
        ZuVPLState s;
        src.GetBuffer(s);
        src.ReleaseBuffer();
        // An allocation that fails in the first pull shows up as ZU_Fail, since the start had
        // already succeeded. One that fails during the start must be reported as
        // ZU_InsufficientMemory and must not be mistaken for a bad file.
        if (s.result == ZU_Fail) {
          ok = false;
        } else {
          EXPECT_EQ(ZU_DataReady, s.result);
          ok = ok && s.result == ZU_DataReady;
        }
      } else {
        EXPECT_EQ(ZU_InsufficientMemory, r);
      }
      // Each round has to give back everything, the pending markers included, whether it failed or
      // not. The sweep calls the lambda again and again, and a leftover would count as a leak in
      // TearDown.
      src.StopStream();
      m_cbx.m_PendingMarkers.Term();
      return ok;
    });
    EXPECT_GE(nFailing, 3) << uBuffer;
  }
}

}  // namespace
