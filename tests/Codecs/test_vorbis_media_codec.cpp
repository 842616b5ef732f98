// Vorbis media played through the media source, from memory, from a streamed file and from a file with
// a prefetched head, in stream buffers of every size: each output sample equals libvorbis's decode of
// the same Ogg stream, across loops, seeks, stop-looping and the virtual voice; bad media are refused
// and truncated media end the voice with a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuSrcMediaCodecVorbis.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZuAudiolib/ZuSrcMediaTestStreams.h"
#include "Codecs/ZuVorbisTestPlanes.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisVoice.h"

using namespace ZuTest;
using fenvo_vorbis_tool::ConvertedVorbis;

namespace {

typedef EncodedVorbis Encoded;

const Encoded& Stream(int channels, long rate) { return CachedVorbis(channels, rate, 1.2); }

// InMemory gives the source a pointer to the whole medium, Streamed gives it no bytes at all, and
// StreamedWithHead gives it a file source plus the first bytes in memory.
enum Where { InMemory, Streamed, StreamedWithHead };

// Wires a playback instance to a source, a mixer node and a fake stream manager that serves
// m_media. A test calls SetMedia, sets the loop count, builds a CZuSrcMedia on m_pbi, then uses
// Start, Pull and StopStream. The source must be gone before SetMedia is called again, because the
// playback instance points into m_media.
class VorbisMediaCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
    m_source.m_sSrcTypeInfo.dwID = 0x10001;
    m_source.m_sSrcTypeInfo.mediaInfo.uFileID = 5;
  }
  void TearDown() override {
    // The node is a fixture member and outlives TearDown, so its marker storage has to be released
    // by hand before the live count is compared.
    m_cbx.m_PendingMarkers.Term();
    EXPECT_EQ(0u, ZuVorbis::g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  void SetMedia(const std::vector<uint8_t>& bytes, ZuUInt32 bufferSize, Where where = InMemory,
                ZuUInt32 headSize = 2048) {
    m_media = bytes;
    m_mgr.m_uBufferSize = bufferSize;
    // The RIFF header fills 12 bytes, with the first chunk's id right after it. Buffers smaller
    // than that get a first buffer of 12, so the header arrives whole even when the rest comes
    // byte by byte.
    m_mgr.m_uFirstBufferSize = bufferSize < 12 ? 12 : 0;
    m_source.m_sSrcTypeInfo.Type = where == InMemory ? SrcTypeMemory : SrcTypeFile;
    m_source.m_sSrcTypeInfo.bPrefetch = where == StreamedWithHead;
    m_mgr.SetFile(m_media);
    // With a head, the pointer is the same as for memory; only the announced size differs,
    // headSize in place of the whole length. The source must take what lies beyond it from the
    // stream.
    m_pbi.m_mediaRef.pDataPtr = where == Streamed ? nullptr : m_media.data();
    m_pbi.m_mediaRef.uDataSize = where == InMemory ? ZuUInt32(m_media.size()) : where == Streamed ? 0 : headSize;
  }

  // StartStream, repeated while the format waits for data.
  ZURESULT Start(CZuSrcMedia& src) {
    // Starting from ZU_FormatNotReady makes the loop run at least once. The bound turns a source
    // that never gets its header into a failed assertion instead of a hang.
    ZURESULT e = ZU_FormatNotReady;
    for (int i = 0; i < 100000 && e == ZU_FormatNotReady; ++i) e = src.StartStream(nullptr, 0);
    return e;
  }

  struct Pulled {
    Planes planes;
    // No test expects this value, so it shows up as a failure if nothing was pulled.
    ZURESULT eLast = ZU_DataNeeded;
  };
  // Pulls until the media ends, fails, or at least in_uMax frames came.
  Pulled Pull(CZuSrcMedia& src, size_t channels, size_t in_uMax = size_t(-1)) {
    Pulled out;
    out.planes.resize(channels);
    // The frame limit is tested between buffers, so the result can exceed in_uMax by part of one
    // buffer: a limit of 3000 met by full buffers of 1024 returns 3072. The guard bounds the
    // retries of a stream that stays empty.
    for (int guard = 0; guard < 400000 && out.planes[0].size() < in_uMax; ++guard) {
      ZuVPLState state;
      state.uMaxFrames = 1024;
      src.GetBuffer(state);
      out.eLast = state.result;
      // The stream has nothing yet, which is not an end: the buffer is released and asked for
      // again.
      if (state.result == ZU_NoDataReady) {
        src.ReleaseBuffer();
        continue;
      }
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
      const float* p = static_cast<const float*>(state.pData);
      // Planes lie uMaxFrames apart, not uValidFrames. With 1024 and 300, the second channel is
      // floats 1024 to 1323, and the floats from 300 to 1023 are left out.
      for (size_t c = 0; c < channels; ++c)
        out.planes[c].insert(out.planes[c].end(), p + c * state.uMaxFrames, p + c * state.uMaxFrames + state.uValidFrames);
      src.ReleaseBuffer();
      // The buffer that reports the end may still carry the last frames, so the loop stops only
      // after they are appended and the buffer is released.
      if (state.result == ZU_NoMoreData) break;
    }
    return out;
  }

  FakeStreamMgr m_mgr;
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  std::vector<ZuUInt8> m_media;
  long m_live = 0;
};

TEST_F(VorbisMediaCodec, PlaysLikeLibvorbisFromMemoryAndStreamsInAnyBufferSize) {
  struct Case {
    int channels;
    long rate;
    Where where;
    ZuUInt32 seekEvery;
  };
  // Between them the cases cover both channel counts, both rates, all three ways of delivery, and
  // media with and without a seek table.
  const Case cases[] = {{2, 48000, InMemory, 4096}, {1, 44100, StreamedWithHead, 0}, {2, 48000, Streamed, 0}};
  // Prefixes split over buffers, bodies ending 1 to 7 bytes before a buffer's end, bodies in place.
  const ZuUInt32 sizes[] = {1, 2, 3, 7, 9, 17, 33, 64, 333, 1001, 4096, 65536};
  for (const Case& c : cases) {
    const Encoded& e = Stream(c.channels, c.rate);
    VorbisMediaSpec spec;
    spec.uSeekEvery = c.seekEvery;
    const VorbisMediaFile file = MakeVorbisFem(e.media, spec);
    for (ZuUInt32 size : sizes) {
      for (int gaps : {0, 3}) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, where " << c.where << ", buffers " << size << ", gaps " << gaps);
        SetMedia(file.bytes, size, c.where);
        m_mgr.m_nGapEvery = gaps;
        m_pbi.m_LoopCount = 1;
        CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
        ASSERT_EQ(ZU_Success, Start(src));
        // The media rate is reported as it is, though the pipeline runs at 48000. That is why a
        // 44100 Hz medium can be compared with the reference frame by frame.
        EXPECT_EQ(ZuUInt32(c.rate), m_pbi.m_sMediaFormat.uSampleRate);
        const Pulled got = Pull(src, size_t(c.channels));
        EXPECT_EQ(ZU_NoMoreData, got.eLast);
        ExpectSamePlanes(e.ref, got.planes);
        src.StopStream();
      }
    }
  }
}

TEST_F(VorbisMediaCodec, LoopsRepeatTheRegionSampleExactly) {
  const Encoded& e = Stream(2, 48000);
  // Frame positions at which packets end. A loop from ends[n / 4] to ends[3 * n / 4] - 1 therefore
  // starts with a whole packet and ends with one, the end being inclusive.
  const std::vector<uint32_t> ends = VorbisPacketEnds(e.media);
  const size_t n = ends.size();
  const uint32_t total = e.media.totalFrames;
  struct Loop {
    uint32_t start, end;  // inclusive
  };
  // On packet boundaries, and inside packets (frames dropped after the jump and before the loop end).
  const Loop loops[] = {{ends[n / 4], ends[3 * n / 4] - 1}, {ends[n / 4] + 100, ends[3 * n / 4] - 300}, {0, total - 1}};
  for (const Loop& l : loops) {
    VorbisMediaSpec spec;
    spec.uSeekEvery = 4096;
    spec.bLoop = true;
    spec.uLoopStart = l.start;
    spec.uLoopEnd = l.end;
    const VorbisMediaFile file = MakeVorbisFem(e.media, spec);
    for (ZuUInt32 size : {5u, 700u, 8192u}) {
      for (Where where : {InMemory, Streamed}) {
        SCOPED_TRACE(testing::Message() << "loop " << l.start << "-" << l.end << ", buffers " << size << ", " << where);
        // Three passes: the last one ends at the media's end.
        SetMedia(file.bytes, size, where);
        // The first pass plays from 0 to the loop end, the second from loop start to loop end, and
        // the third from loop start on past the loop end to the media's end.
        m_pbi.m_LoopCount = 3;
        {
          // The inner scope destroys this source before the next SetMedia replaces the bytes it
          // may still point to.
          CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
          ASSERT_EQ(ZU_Success, Start(src));
          const Pulled got = Pull(src, 2);
          Planes want;
          AppendFrames(want, e.ref, 0, l.end + 1);
          AppendFrames(want, e.ref, l.start, l.end + 1);
          AppendFrames(want, e.ref, l.start, total);
          EXPECT_EQ(ZU_NoMoreData, got.eLast);
          ExpectSamePlanes(want, got.planes);
          src.StopStream();
        }
        // For ever, then stop looping in the middle of the third pass: it plays on to the end.
        SetMedia(file.bytes, size, where);
        m_pbi.m_LoopCount = 0;
        {
          CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
          ASSERT_EQ(ZU_Success, Start(src));
          const uint32_t len = l.end + 1 - l.start;
          // Two passes and half of the third. For a loop from 1000 to 29999, len is 29000 and the
          // limit is 30000 + 29000 + 14500 = 73500. Pull can overshoot by less than one buffer,
          // which must stay below the other half, or the stop would come a pass too late.
          Pulled got = Pull(src, 2, l.end + 1 + len + len / 2);
          ASSERT_EQ(ZU_Success, src.StopLooping());
          const Pulled rest = Pull(src, 2);
          EXPECT_EQ(ZU_NoMoreData, rest.eLast);
          for (size_t c = 0; c < 2; ++c)
            got.planes[c].insert(got.planes[c].end(), rest.planes[c].begin(), rest.planes[c].end());
          // The same frames as with a loop count of 3, because the stop falls inside the third
          // pass and that pass then ignores the loop end.
          Planes want;
          AppendFrames(want, e.ref, 0, l.end + 1);
          AppendFrames(want, e.ref, l.start, l.end + 1);
          AppendFrames(want, e.ref, l.start, total);
          ExpectSamePlanes(want, got.planes);
          src.StopStream();
        }
      }
    }
  }
}

TEST_F(VorbisMediaCodec, SeeksStartAtTheFrameAsked) {
  const Encoded& e = Stream(2, 48000);
  for (ZuUInt32 every : {0u, 4096u}) {
    VorbisMediaSpec spec;
    spec.uSeekEvery = every;
    const VorbisMediaFile file = MakeVorbisFem(e.media, spec);
    // The first frames, the last frame and two between; the loop below adds each seek point and a
    // frame 17 past it, which needs frames dropped after the jump.
    std::vector<uint32_t> targets = {0, 1, 5000, 33333, e.media.totalFrames - 1};
    for (uint32_t f : file.seekFrames) {
      targets.push_back(f);
      targets.push_back(f + 17);
    }
    for (Where where : {InMemory, StreamedWithHead}) {
      SetMedia(file.bytes, 999, where);
      m_pbi.m_LoopCount = 1;
      CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
      ASSERT_EQ(ZU_Success, Start(src));
      // Moves off the start first, so that the seek to 0 has to go back. The one source then takes
      // all targets in turn, each seek leaving from wherever the last pull stopped.
      Pull(src, 2, 3000);
      for (uint32_t t : targets) {
        SCOPED_TRACE(testing::Message() << "seek table every " << every << ", target " << t << ", " << where);
        ASSERT_EQ(ZU_Success, src.SeekTo(t, 1));
        const Pulled got = Pull(src, 2, 2000);
        Planes want;
        // The wanted range is as long as what came, as Pull may return more than 2000 frames, or
        // fewer near the end, and is clipped to the media: from the last frame there is one frame
        // left.
        AppendFrames(want, e.ref, t, std::min<size_t>(t + got.planes[0].size(), e.media.totalFrames));
        ExpectSamePlanes(want, got.planes);
      }
      // Frames count from 0, so the total is the first position that does not exist.
      EXPECT_EQ(ZU_Fail, src.SeekTo(e.media.totalFrames, 1));
      src.StopStream();
    }
  }
}

TEST_F(VorbisMediaCodec, VirtualVoiceRestartsOrContinues) {
  const Encoded& e = Stream(2, 48000);
  VorbisMediaSpec spec;
  spec.uSeekEvery = 4096;
  const VorbisMediaFile file = MakeVorbisFem(e.media, spec);
  SetMedia(file.bytes, 1500, Streamed);
  m_pbi.m_LoopCount = 1;
  CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
  ASSERT_EQ(ZU_Success, Start(src));
  Pull(src, 2, 10000);
  // 10000 or more frames have been played by now. Coming back from the beginning must give the
  // whole medium again, not the part after them.
  src.VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
  ZURESULT eOff = ZU_FormatNotReady;
  // Leaving the virtual state can wait for streamed data just as StartStream does, so it is
  // repeated within a bound.
  for (int i = 0; i < 1000 && eOff == ZU_FormatNotReady; ++i) eOff = src.VirtualOff(ZuVirtualQueueBehavior_FromBeginning, false);
  ASSERT_EQ(ZU_Success, eOff);
  const Pulled got = Pull(src, 2);
  ExpectSamePlanes(e.ref, got.planes);
  src.StopStream();
}

TEST_F(VorbisMediaCodec, BadFormatsAndLayoutsAreRefused) {
  const Encoded& e = Stream(2, 48000);
  typedef std::function<void(Media::Format&, VorbisFields&)> Edit;
  // The case of a broken seek entry moves the table size and the data offset by the same 2 bytes.
  // Their difference is unchanged, which leaves the size of the table as the thing to refuse.
  const struct {
    const char* name;
    Edit edit;
  } cases[] = {
      {"tag 0xFFFE", [](Media::Format& f, VorbisFields&) { f.wFormatTag = 0xFFFE; }},
      {"no channels", [](Media::Format& f, VorbisFields&) { f.nChannels = 0; }},
      {"more channels than the configuration", [](Media::Format& f, VorbisFields&) { f.nChannels = 3; }},
      {"rate 0", [](Media::Format& f, VorbisFields&) { f.nSamplesPerSec = 0; }},
      {"seek table not of whole entries", [](Media::Format&, VorbisFields& v) { v.dwSeekTableSize += 2; v.dwVorbisDataOffset += 2; }},
      {"seek table past the data", [](Media::Format&, VorbisFields& v) { v.dwSeekTableSize = 0x7FFFFFFC; }},
      {"first packet off the setup's end", [](Media::Format&, VorbisFields& v) { v.dwVorbisDataOffset += 1; }},
      {"first packet before the setup's end", [](Media::Format&, VorbisFields& v) { v.dwVorbisDataOffset -= 1; }},
      {"loop starts before the packets", [](Media::Format&, VorbisFields& v) { v.dwLoopStartPacketOffset = 0; }},
      {"loop ends past the data", [](Media::Format&, VorbisFields& v) { v.dwLoopEndPacketOffset += 1; }},
      {"loop starts after it ends", [](Media::Format&, VorbisFields& v) {
         // An equal start and end is already refused: the region would hold no packet.
         v.dwLoopStartPacketOffset = v.dwLoopEndPacketOffset;
       }},
  };
  for (const auto& c : cases) {
    // Loop offsets are checked for a voice that plays once as well as for one that loops for ever.
    for (ZuInt16 loops : {1, 0}) {
      SCOPED_TRACE(testing::Message() << c.name << ", loops " << loops);
      VorbisMediaSpec spec;
      spec.uSeekEvery = 4096;
      spec.editFormat = c.edit;
      SetMedia(MakeVorbisFem(e.media, spec).bytes, 4096);
      m_pbi.m_LoopCount = loops;
      CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
      EXPECT_NE(ZU_Success, Start(src));
      src.StopStream();
    }
  }
  // Format chunks of 64 and 68 bytes.
  for (int delta : {-2, 2}) {
    VorbisMediaFile file = MakeVorbisFem(e.media, VorbisMediaSpec());
    std::vector<uint8_t> b = file.bytes;
    // "fmt " is the first chunk: its size at 16, its body at 20.
    Media::PutU32At(b, 16, uint32_t(66 + delta));
    // The bytes are taken out or put in to match the altered chunk size, so the chunk after it is
    // still found and the format size is the only thing wrong.
    if (delta < 0) {
      b.erase(b.begin() + 20 + 64, b.begin() + 20 + 66);
    } else {
      b.insert(b.begin() + 20 + 66, 2, 0);
    }
    // The RIFF size leaves out the 8 bytes of its own id and size field, so it must follow the new
    // length.
    Media::PutU32At(b, 4, uint32_t(b.size() - 8));
    SetMedia(b, 4096);
    CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
    EXPECT_NE(ZU_Success, Start(src)) << delta;
    src.StopStream();
  }
  // A seek point past the data.
  {
    VorbisMediaSpec spec;
    spec.uSeekEvery = 4096;
    // With a seek table present the data begins with it, so these bytes fall in its first entry.
    spec.editData = [](std::vector<uint8_t>& d) { d[2] = 0xFF, d[3] = 0xFF; };
    SetMedia(MakeVorbisFem(e.media, spec).bytes, 4096);
    CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
    EXPECT_NE(ZU_Success, Start(src));
    src.StopStream();
  }
}

TEST_F(VorbisMediaCodec, DamagedPacketsEndTheVoiceWithAFailure) {
  const Encoded& e = Stream(2, 48000);
  const VorbisMediaFile whole = MakeVorbisFem(e.media, VorbisMediaSpec());
  for (ZuUInt32 size : {3u, 7u, 1000u, 65536u}) {
    SCOPED_TRACE(size);
    // The file ends inside a packet, and so does the data chunk.
    {
      SetMedia(Media::Cut(whole.bytes, whole.bytes.size() - 37), size, Streamed);
      CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
      // The header is intact and the damage lies at the far end, so starting must succeed. The
      // fault may only show while pulling, and as ZU_Fail: a cut medium must not pass for one that
      // ended normally.
      ASSERT_EQ(ZU_Success, Start(src));
      EXPECT_EQ(ZU_Fail, Pull(src, 2).eLast);
      src.StopStream();
    }
    {
      VorbisMediaSpec spec;
      // The end offset shrinks with the data, so the layout check finds them in agreement and the
      // short packet is left for the decoder to meet.
      spec.editFormat = [](Media::Format&, VorbisFields& v) { v.dwLoopEndPacketOffset -= 37; };
      spec.editData = [](std::vector<uint8_t>& d) { d.resize(d.size() - 37); };
      SetMedia(MakeVorbisFem(e.media, spec).bytes, size, InMemory);
      CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
      ASSERT_EQ(ZU_Success, Start(src));
      EXPECT_EQ(ZU_Fail, Pull(src, 2).eLast);
      src.StopStream();
    }
    // A packet body larger than the stated maximum: nothing is copied past the stitch buffer.
    {
      VorbisMediaSpec spec;
      spec.editFormat = [](Media::Format&, VorbisFields& v) { v.uMaxPacketSize = 40; };
      SetMedia(MakeVorbisFem(e.media, spec).bytes, size);
      CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
      ASSERT_EQ(ZU_Success, Start(src));
      EXPECT_EQ(ZU_Fail, Pull(src, 2).eLast);
      src.StopStream();
    }
  }
}

TEST_F(VorbisMediaCodec, AllocationFailuresAreReportedAndLeakNothing) {
  const Encoded& e = Stream(2, 48000);
  VorbisMediaSpec spec;
  spec.uSeekEvery = 4096;
  const VorbisMediaFile file = MakeVorbisFem(e.media, spec);
  bool bCompleted = false;
  // Fails the first allocation, then the second, and so on until a run gets through untouched. If
  // 200 is reached without such a run, the check after the loop reports it.
  for (int n = 1; n < 200 && !bCompleted; ++n) {
    SCOPED_TRACE(n);
    SetMedia(file.bytes, 7, Streamed);
    // Armed after SetMedia, so that the count starts with the source's own work.
    MemHooks::FailAt(n);
    {
      CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
      const ZURESULT e1 = Start(src);
      Pulled got;
      if (e1 == ZU_Success) got = Pull(src, 2, 5000);
      // A successful start is not enough: the chosen allocation may fail later, while packets are
      // decoded.
      bCompleted = !MemHooks::FailureHappened() && e1 == ZU_Success;
      if (MemHooks::FailureHappened() && e1 == ZU_Success) {
        // Either the failure ended the voice, or it was survived and Pull reached its 5000 frames,
        // which leaves ZU_DataReady.
        EXPECT_TRUE(got.eLast == ZU_Fail || got.eLast == ZU_DataReady);
      }
      src.StopStream();
    }
    // Disarmed only after the scope has closed, so the source is also stopped and destroyed with
    // the failure armed.
    MemHooks::FailAt(0);
  }
  EXPECT_TRUE(bCompleted);
}

TEST_F(VorbisMediaCodec, RegistryPlaysCodecFourFromBanksAndFiles) {
  ASSERT_NE(nullptr, ZuVorbisDecoder_linkonceonly);
  EXPECT_EQ(ZuPluginTypeCodec, ZuVorbisDecoderRegistration.m_eType);
  EXPECT_EQ(4u, ZuVorbisDecoderRegistration.m_ulPluginID);
  EXPECT_EQ(&CreateVorbisSrcPlugin, ZuVorbisDecoderRegistration.m_pBankCreateFunc);
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  const Encoded& e = Stream(1, 44100);
  const VorbisMediaFile file = MakeVorbisFem(e.media, VorbisMediaSpec());
  for (Where where : {InMemory, Streamed}) {
    SetMedia(file.bytes, 4096, where);
    CZuVPLSrcNode* pNode = CZuEffectsMgr::AllocCodecSrc(&m_pbi, where == InMemory ? SrcTypeMemory : SrcTypeFile, 0x40001);
    ASSERT_NE(nullptr, pNode);
    CZuSrcMedia* pSrc = static_cast<CZuSrcMedia*>(pNode);
    ASSERT_EQ(ZU_Success, Start(*pSrc));
    ExpectSamePlanes(e.ref, Pull(*pSrc, 1).planes);
    pNode->Term(CtxDestroyReasonFinished);
    // The node lives in memory from the processing pool, so it is terminated, destroyed by an
    // explicit destructor call and freed to that pool, in this order; delete would go to the wrong
    // heap.
    pNode->~CZuVPLSrcNode();
    ZU::MemoryMgr::Free(ZuMemID_Processing, pNode);
  }
  CZuEffectsMgr::Term();
}

}  // namespace

namespace {

// 5.1 without coupling: the decoder's planes are in pipeline order, the LFE plane last.
TEST_F(VorbisMediaCodec, FivePointOneLeavesTheLfePlaneLast) {
  const Encoded& e = CachedVorbis(6, 48000, 0.6, false);
  const VorbisMediaFile file = MakeVorbisFem(e.media, VorbisMediaSpec());
  ZuChannelConfig cfg = {};
  cfg.uNumChannels = 6;
  cfg.uChannelMask = e.media.channelMask;
  // The index is taken from the channel mask, and it must be below 6 for the reordering below to
  // find the plane.
  const int lfe = ZuVorbis::ZuVorbisLFEIndex(cfg);
  ASSERT_LT(lfe, 6);
  Planes want(6);
  // Planes before the LFE stay, the LFE goes to 5 and those after it move down by one. With lfe =
  // 3, channels 0 to 5 land in 0, 1, 2, 5, 3, 4.
  for (int ch = 0; ch < 6; ++ch) want[size_t(ch < lfe ? ch : ch == lfe ? 5 : ch - 1)] = e.ref[size_t(ch)];
  for (ZuUInt32 size : {333u, 4096u}) {
    SetMedia(file.bytes, size, Streamed);
    m_pbi.m_LoopCount = 1;
    CZuSrcMedia src(&m_pbi, CreateVorbisCodec);
    ASSERT_EQ(ZU_Success, Start(src));
    EXPECT_EQ(6u, m_pbi.m_sMediaFormat.channelConfig.uNumChannels);
    const Pulled got = Pull(src, 6);
    EXPECT_EQ(ZU_NoMoreData, got.eLast);
    ExpectSamePlanes(want, got.planes);
    src.StopStream();
  }
}

}  // namespace
