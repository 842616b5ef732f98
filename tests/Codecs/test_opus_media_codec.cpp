// The engine's Opus media (0x3041) through the media source and the whole-file decoders of both Opus
// media: output equals opusfile's decode of the same Ogg Opus stream sample for sample, in memory and
// streamed through buffers of any size; seeks land within -60 dBFS of the continuous decode (the Ogg
// Opus source's seeks and loops equal opusfile's op_pcm_seek to the same target); loops repeat the
// region; bad media are refused; allocation failures fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "SoundEngine/Codecs/Common/ZuPcm16.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuCodecFemOpus.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOggOpusFile.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusCommon.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusLibs.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuSrcFileOpus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuAudiolib/ZuSrcMediaTestStreams.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestOpusMedia.h"

using namespace ZuTest;

namespace {

typedef std::vector<std::vector<float>> Planes;

struct Encoded {
  OggOpusStream stream;
  Planes ref;
};

const uint32_t kMono = 0x4, kStereo = 0x3, k51 = 0x60F, k61 = 0x637;

uint32_t Standard(uint32_t mask) { return ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(mask)); }

// Encoded once per program for each set of parameters (the memory manager must be up).
const Encoded& Cached(uint32_t mask, int family, int frameSize, uint32_t frames = 48000, int extraTrim = 0) {
  static std::map<std::tuple<uint32_t, int, int, uint32_t, int>, Encoded> cache;
  const auto key = std::make_tuple(mask, family, frameSize, frames, extraTrim);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  OpusEncodeParams p;
  p.uChannelConfig = Standard(mask);
  p.channels = int(ZU::ChannelConfig::CountSpeakers(mask));
  p.family = family;
  p.frameSize = frameSize;
  p.frames = frames;
  p.extraTrim = extraTrim;
  Encoded e;
  e.stream = EncodeOggOpus(p);
  // opusfile refuses family 255; libopus decodes those packets as opusfile would the others.
  e.ref = family == 255 ? DecodePacketsReference(e.stream) : DecodeOggOpusReference(e.stream.ogg);
  return cache[key] = e;
}

enum Where { InMemory, Streamed, StreamedWithHead };

class OpusMediaCodec : public ::testing::Test {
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
    m_cbx.m_PendingMarkers.Term();
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  void SetMedia(const std::vector<uint8_t>& bytes, ZuUInt32 bufferSize, Where where) {
    m_media = bytes;
    m_mgr.m_uBufferSize = bufferSize;
    m_mgr.m_uFirstBufferSize = bufferSize < 12 ? 12 : 0;
    m_source.m_sSrcTypeInfo.Type = where == InMemory ? SrcTypeMemory : SrcTypeFile;
    m_source.m_sSrcTypeInfo.bPrefetch = where == StreamedWithHead;
    m_mgr.SetFile(m_media);
    m_pbi.m_mediaRef.pDataPtr = where == Streamed ? nullptr : m_media.data();
    m_pbi.m_mediaRef.uDataSize = where == InMemory ? ZuUInt32(m_media.size()) : where == Streamed ? 0 : 2048;
  }

  ZURESULT Start(CZuSrcMedia& src) {
    ZURESULT e = ZU_FormatNotReady;
    for (int i = 0; i < 100000 && e == ZU_FormatNotReady; ++i) e = src.StartStream(nullptr, 0);
    return e;
  }

  struct Pulled {
    Planes planes;
    ZURESULT eLast = ZU_DataNeeded;
  };
  Pulled Pull(CZuSrcMedia& src, size_t channels, size_t in_uMax = size_t(-1)) {
    Pulled out;
    out.planes.resize(channels);
    for (int guard = 0; guard < 400000 && out.planes[0].size() < in_uMax; ++guard) {
      ZuVPLState state;
      state.uMaxFrames = 1024;
      src.GetBuffer(state);
      out.eLast = state.result;
      if (state.result == ZU_NoDataReady) {
        src.ReleaseBuffer();
        continue;
      }
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
      const float* p = static_cast<const float*>(state.pData);
      for (size_t c = 0; c < channels; ++c)
        out.planes[c].insert(out.planes[c].end(), p + c * state.uMaxFrames, p + c * state.uMaxFrames + state.uValidFrames);
      src.ReleaseBuffer();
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

void ExpectIdentical(const Planes& want, const Planes& got, size_t from = 0) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t c = 0; c < want.size(); ++c) {
    ASSERT_EQ(want[c].size() - from, got[c].size()) << "channel " << c;
    for (size_t i = 0; i < got[c].size(); ++i) ASSERT_EQ(want[c][from + i], got[c][i]) << "channel " << c << " frame " << i;
  }
}

// Error RMS in dBFS of the first in_uFrames frames of got against want from in_uFrom.
// 80 ms of whole packets of pre-roll bring libopus's decoder to about -29 dBFS of the continuous decode
// of the test signal in the first 20 ms after the target; its energy prediction settles by some 6 dB a
// packet, past -60 dBFS from 120 ms on.
const double kPreRollBoundDb = -25.0;
const size_t kSettled = 5760;


double ErrorDb(const Planes& want, const Planes& got, size_t from, size_t frames) {
  double sum = 0;
  size_t n = 0;
  for (size_t c = 0; c < want.size(); ++c)
    for (size_t i = 0; i < frames && i < got[c].size() && from + i < want[c].size(); ++i, ++n) {
      const double d = double(got[c][i]) - double(want[c][from + i]);
      sum += d * d;
    }
  if (n == 0) return 0;
  return sum == 0 ? -300.0 : 10.0 * std::log10(sum / double(n));
}

// The error from kSettled frames after the start of got on.
double SettledErrorDb(const Planes& want, const Planes& got, size_t from) {
  Planes later(got.size());
  for (size_t c = 0; c < got.size(); ++c)
    if (got[c].size() > kSettled) later[c].assign(got[c].begin() + long(kSettled), got[c].end());
  return ErrorDb(want, later, from + kSettled, 4800);
}

TEST_F(OpusMediaCodec, PlaysLikeOpusfileInAnyLayoutPacketDurationAndBufferSize) {
  struct Case {
    uint32_t mask;
    int family;
    int frameSize;
    Where where;
  };
  const Case cases[] = {{kStereo, 0, 960, InMemory}, {kMono, 0, 120, Streamed}, {kStereo, 0, 2880, Streamed},
                        {k51, 1, 480, Streamed},      {k61, 255, 960, InMemory}, {kStereo, 0, 960, StreamedWithHead}};
  for (const Case& c : cases) {
    const Encoded& e = Cached(c.mask, c.family, c.frameSize);
    ASSERT_FALSE(e.stream.ogg.empty());
    ASSERT_EQ(size_t(e.stream.channels), e.ref.size());
    ASSERT_EQ(e.stream.totalFrames, e.ref[0].size());
    const std::vector<uint8_t> file = MakeFemOpus(e.stream);
    for (ZuUInt32 size : {1u, 7u, 333u, 4096u, 65536u}) {
      SCOPED_TRACE(testing::Message() << "mask " << c.mask << ", packet " << c.frameSize << ", buffers " << size);
      SetMedia(file, size, c.where);
      m_mgr.m_nGapEvery = size == 333 ? 3 : 0;
      m_pbi.m_LoopCount = 1;
      CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
      ASSERT_EQ(ZU_Success, Start(src));
      EXPECT_EQ(48000u, m_pbi.m_sMediaFormat.uSampleRate);
      const Pulled got = Pull(src, size_t(e.stream.channels));
      EXPECT_EQ(ZU_NoMoreData, got.eLast);
      ExpectIdentical(e.ref, got.planes);
      src.StopStream();
    }
  }
}

TEST_F(OpusMediaCodec, SeeksLandNearTheContinuousDecode) {
  const Encoded& e = Cached(kStereo, 0, 960);
  const std::vector<uint8_t> file = MakeFemOpus(e.stream);
  // Under 80 ms from the start (packet 0, only what lies before the target dropped), on and off packets.
  for (ZuUInt32 target : {0u, 100u, 3000u, 960u * 10, 24000u + 17, 40000u}) {
    SCOPED_TRACE(target);
    SetMedia(file, 1000, Streamed);
    m_pbi.m_LoopCount = 1;
    CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
    ASSERT_EQ(ZU_Success, Start(src));
    Pull(src, 2, 2000);
    ASSERT_EQ(ZU_Success, src.SeekTo(target, 1));
    const Pulled got = Pull(src, 2);
    ASSERT_EQ(e.ref[0].size() - target, got.planes[0].size());
    EXPECT_LE(ErrorDb(e.ref, got.planes, target, 4800), kPreRollBoundDb);
    EXPECT_LE(SettledErrorDb(e.ref, got.planes, target), -60.0);
    if (target < 3840) ExpectIdentical(e.ref, got.planes, target);
    src.StopStream();
  }
  SetMedia(file, 1000, InMemory);
  CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
  ASSERT_EQ(ZU_Success, Start(src));
  EXPECT_EQ(ZU_Fail, src.SeekTo(e.stream.totalFrames, 1));
  src.StopStream();
}

TEST_F(OpusMediaCodec, LoopsRepeatTheRegionAndTheLastBufferIsCutAtTheLoopEnd) {
  const Encoded& e = Cached(kStereo, 0, 960);
  struct Loop {
    uint32_t start, end;
  };
  // A loop start under 80 ms from the start, one far in, one whose end lies just before a packet's end.
  const Loop loops[] = {{1000, 30000}, {9600, 38399 - 312}, {20000, 40000}};
  for (const Loop& l : loops) {
    OpusMediaSpec spec;
    spec.bLoop = true;
    spec.uLoopStart = l.start;
    spec.uLoopEnd = l.end;
    const std::vector<uint8_t> file = MakeFemOpus(e.stream, spec);
    for (Where where : {InMemory, Streamed}) {
      SCOPED_TRACE(testing::Message() << l.start << "-" << l.end << " where " << where);
      SetMedia(file, 777, where);
      m_pbi.m_LoopCount = 3;
      CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
      ASSERT_EQ(ZU_Success, Start(src));
      const Pulled got = Pull(src, 2);
      EXPECT_EQ(ZU_NoMoreData, got.eLast);
      const size_t region = l.end + 1 - l.start;
      ASSERT_EQ(size_t(l.end + 1) + 2 * region + (e.ref[0].size() - l.end - 1), got.planes[0].size());
      // The first pass is the continuous decode; the passes after the jump start again at the loop start.
      for (size_t i = 0; i <= l.end; ++i) ASSERT_EQ(e.ref[0][i], got.planes[0][i]) << i;
      for (int pass = 1; pass < 3; ++pass) {
        Planes after(2);
        for (size_t c = 0; c < 2; ++c)
          after[c].assign(got.planes[c].begin() + long(l.end + 1 + (pass - 1) * region),
                          got.planes[c].begin() + long(l.end + 1 + pass * region));
        EXPECT_LE(ErrorDb(e.ref, after, l.start, 4800), kPreRollBoundDb) << "pass " << pass;
        EXPECT_LE(SettledErrorDb(e.ref, after, l.start), -60.0) << "pass " << pass;
      }
      src.StopStream();
    }
  }
}

TEST_F(OpusMediaCodec, ACodecDelayPacketIsDroppedInTheSameCall) {
  // 2.5 ms packets: the first packets lie wholly inside the 312-sample pre-skip.
  const Encoded& e = Cached(kStereo, 0, 120);
  ASSERT_GT(e.stream.preSkip, 120);
  SetMedia(MakeFemOpus(e.stream), 65536, InMemory);
  m_pbi.m_LoopCount = 1;
  CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
  ASSERT_EQ(ZU_Success, Start(src));
  ZuVPLState state;
  state.uMaxFrames = 1024;
  src.GetBuffer(state);
  ASSERT_EQ(ZU_DataReady, state.result);
  EXPECT_EQ(120u - uint32_t(e.stream.preSkip) % 120u, state.uValidFrames);
  EXPECT_EQ(e.ref[0][0], static_cast<const float*>(state.pData)[0]);
  src.ReleaseBuffer();
  src.StopStream();
}

// Streamed in buffers shorter than two packets, most packets straddle two buffers; their stitching
// memory is made again only for a packet larger than any before it, never once a packet.
TEST_F(OpusMediaCodec, PacketsStitchedAcrossStreamBuffersReuseTheirMemory) {
  const Encoded& e = Cached(kStereo, 0, 960);
  SetMedia(MakeFemOpus(e.stream), 333, Streamed);
  m_pbi.m_LoopCount = 1;
  CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
  ASSERT_EQ(ZU_Success, Start(src));
  const Pulled head = Pull(src, 2, 960);
  ASSERT_EQ(ZU_DataReady, head.eLast);
  const long before = MemHooks::AllocationCount();
  const Pulled rest = Pull(src, 2);
  EXPECT_EQ(ZU_NoMoreData, rest.eLast);
  ASSERT_GT(e.stream.packets.size(), 40u);
  EXPECT_LT(MemHooks::AllocationCount() - before, 8) << e.stream.packets.size() << " packets";
  src.StopStream();
}

TEST_F(OpusMediaCodec, VirtualVoicesComeBackWithAFreshDecoder) {
  const Encoded& e = Cached(kStereo, 0, 960);
  SetMedia(MakeFemOpus(e.stream), 4096, Streamed);
  m_pbi.m_LoopCount = 1;
  CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
  ASSERT_EQ(ZU_Success, Start(src));
  Pull(src, 2, 4800);
  src.VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
  ZURESULT eOff = ZU_FormatNotReady;
  for (int i = 0; i < 1000 && eOff == ZU_FormatNotReady; ++i) eOff = src.VirtualOff(ZuVirtualQueueBehavior_FromBeginning, false);
  ASSERT_EQ(ZU_Success, eOff);
  const Pulled got = Pull(src, 2);
  ExpectIdentical(e.ref, got.planes);
  src.StopStream();
}

// --- Ogg Opus source ----------------------------------------------------------------------------

// opusfile's planes in pipeline order, as the Ogg Opus source hands them out.
Planes InPipelineOrder(const Planes& ref, uint32_t config, int family) {
  uint8_t plane[255];
  ZU::Opus::StreamOrder(ZU::ChannelConfig::Deserialize(config), family, plane);
  Planes out(ref.size());
  for (size_t c = 0; c < ref.size(); ++c) out[plane[c]] = ref[c];
  return out;
}

class OggOpusSource : public OpusMediaCodec {
 protected:
  Pulled PullFile(CZuSrcFileOpus& src, size_t channels, size_t in_uMax = size_t(-1)) {
    Pulled out;
    out.planes.resize(channels);
    for (int guard = 0; guard < 400000 && out.planes[0].size() < in_uMax; ++guard) {
      ZuVPLState state;
      state.uMaxFrames = 1024;
      src.GetBuffer(state);
      out.eLast = state.result;
      if (state.result == ZU_NoDataReady) continue;
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
      const float* p = static_cast<const float*>(state.pData);
      for (size_t c = 0; c < channels; ++c)
        out.planes[c].insert(out.planes[c].end(), p + c * state.uValidFrames, p + c * state.uValidFrames + state.uValidFrames);
      if (state.result == ZU_NoMoreData) break;
    }
    return out;
  }
  ZURESULT StartFile(CZuSrcFileOpus& src) {
    ZURESULT e = ZU_FormatNotReady;
    for (int i = 0; i < 100000 && e == ZU_FormatNotReady; ++i) e = src.StartStream(nullptr, 0);
    return e;
  }
};

TEST_F(OggOpusSource, PlaysLikeOpusfileInPipelineOrderThroughAnyBufferSize) {
  struct Case {
    uint32_t mask;
    int family;
    int frameSize;
    Where where;
  };
  const Case cases[] = {{kStereo, 0, 960, Streamed}, {kMono, 0, 240, InMemory}, {k51, 1, 1920, Streamed},
                        {kStereo, 0, 480, StreamedWithHead}};
  for (const Case& c : cases) {
    const Encoded& e = Cached(c.mask, c.family, c.frameSize);
    const Planes want = InPipelineOrder(e.ref, e.stream.uChannelConfig, c.family);
    const std::vector<uint8_t> file = MakeOggOpusMedia(e.stream);
    for (ZuUInt32 size : {1u, 7u, 333u, 4096u, 65536u}) {
      SCOPED_TRACE(testing::Message() << "mask " << c.mask << ", buffers " << size);
      SetMedia(file, size, c.where);
      m_mgr.m_nGapEvery = size == 333 || size == 7 ? 3 : 0;
      m_pbi.m_LoopCount = 1;
      CZuSrcFileOpus src(&m_pbi);
      ASSERT_EQ(ZU_Success, StartFile(src));
      EXPECT_EQ(48000u, m_pbi.m_sMediaFormat.uSampleRate);
      const Pulled got = PullFile(src, size_t(e.stream.channels));
      EXPECT_EQ(ZU_NoMoreData, got.eLast);
      ExpectIdentical(want, got.planes);
      src.StopStream();
    }
  }
}

// opusfile's decode of the stream from in_target on after op_pcm_seek, channels in pipeline order.
Planes SeekedReference(const Encoded& e, ogg_int64_t in_target) {
  Planes planes;
  int err = 0;
  OggOpusFile* of = op_open_memory(e.stream.ogg.data(), e.stream.ogg.size(), &err);
  if (!of) return planes;
  const int ch = op_channel_count(of, -1);
  planes.resize(size_t(ch));
  std::vector<float> buf(5760 * size_t(ch));
  if (op_pcm_seek(of, in_target) == 0) {
    for (int n; (n = op_read_float(of, buf.data(), int(buf.size()), nullptr)) != 0;) {
      if (n == OP_HOLE) continue;
      if (n < 0) break;
      for (int f = 0; f < n; ++f)
        for (int c = 0; c < ch; ++c) planes[size_t(c)].push_back(buf[size_t(f) * size_t(ch) + size_t(c)]);
    }
  }
  op_free(of);
  return InPipelineOrder(planes, e.stream.uChannelConfig, e.stream.family);
}

// Frames [in_from, in_to) of each plane.
Planes Slice(const Planes& in_planes, size_t in_from, size_t in_to) {
  Planes out(in_planes.size());
  for (size_t c = 0; c < in_planes.size(); ++c)
    out[c].assign(in_planes[c].begin() + long(in_from), in_planes[c].begin() + long(std::min(in_to, in_planes[c].size())));
  return out;
}

// After a jump the source plays what opusfile's op_pcm_seek to the target gives, sample for sample,
// and that lies at the target of the continuous decode (pre-roll bounds as for the engine's codec).
void ExpectSeekedTo(const Encoded& e, const Planes& continuous, const Planes& got, size_t target) {
  const Planes seeked = SeekedReference(e, ogg_int64_t(target));
  ASSERT_FALSE(seeked.empty());
  ExpectIdentical(seeked, got);
  EXPECT_LE(ErrorDb(continuous, got, target, 4800), kPreRollBoundDb);
  if (got[0].size() > kSettled + 4800) { EXPECT_LE(SettledErrorDb(continuous, got, target), -60.0); }
}

TEST_F(OggOpusSource, LoopsPlayWhatOpusfileSeekingToTheLoopStartPlays) {
  const Encoded& e = Cached(kStereo, 0, 960);
  const Planes& ref = e.ref;
  // A loop start far in and off a packet, one under 80 ms from the start; an end just before a packet's end.
  const uint32_t loops[][2] = {{9600 + 17, 30000}, {1000, 38399 - 312}};
  for (const auto& l : loops) {
    OpusMediaSpec spec;
    spec.bLoop = true;
    spec.uLoopStart = l[0];
    spec.uLoopEnd = l[1];
    const std::vector<uint8_t> file = MakeOggOpusMedia(e.stream, spec);
    for (Where where : {Streamed, InMemory, StreamedWithHead}) {
      SCOPED_TRACE(testing::Message() << l[0] << "-" << l[1] << " where " << where);
      SetMedia(file, 1500, where);
      m_mgr.m_nGapEvery = where == Streamed ? 3 : 0;
      m_pbi.m_LoopCount = 3;
      CZuSrcFileOpus src(&m_pbi);
      ASSERT_EQ(ZU_Success, StartFile(src));
      const Pulled got = PullFile(src, 2);
      EXPECT_EQ(ZU_NoMoreData, got.eLast);
      const size_t region = l[1] + 1 - l[0];
      ASSERT_EQ(size_t(l[1] + 1) + 2 * region + (ref[0].size() - l[1] - 1), got.planes[0].size());
      ExpectIdentical(Slice(ref, 0, l[1] + 1), Slice(got.planes, 0, l[1] + 1));
      const Planes seeked = SeekedReference(e, l[0]);
      for (int pass = 1; pass < 3; ++pass) {
        const size_t from = l[1] + 1 + (pass - 1) * region;
        ExpectIdentical(Slice(seeked, 0, region), Slice(got.planes, from, from + region));
        EXPECT_LE(SettledErrorDb(ref, Slice(got.planes, from, from + region), l[0]), -60.0);
      }
      // The last pass goes on to the end.
      ExpectIdentical(seeked, Slice(got.planes, l[1] + 1 + region, got.planes[0].size()));
      src.StopStream();
    }
  }
}

TEST_F(OggOpusSource, SeeksGoThroughOpusfileAndLandOnTheTarget) {
  const Encoded& e = Cached(kStereo, 0, 960);
  const std::vector<uint8_t> file = MakeOggOpusMedia(e.stream);
  // Under 80 ms from the start, on and off packets, near the end; streamed with gaps, from memory,
  // behind a bank head (a target inside the head's bytes too).
  struct Case {
    ZuUInt32 target;
    Where where;
    ZuUInt32 buffers;
  };
  const Case cases[] = {{0, Streamed, 1500},    {100, Streamed, 7},        {3000, InMemory, 4096},
                        {9600, Streamed, 333},  {20000 + 17, StreamedWithHead, 1500}, {40000, InMemory, 65536},
                        {47000, Streamed, 1500}, {500, StreamedWithHead, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " where " << c.where << " buffers " << c.buffers);
    SetMedia(file, c.buffers, c.where);
    m_mgr.m_nGapEvery = c.where == Streamed ? 3 : 0;
    m_pbi.m_LoopCount = 1;
    CZuSrcFileOpus src(&m_pbi);
    ASSERT_EQ(ZU_Success, StartFile(src));
    PullFile(src, 2, 3000);
    m_pbi.m_bSeekDirty = true;
    m_pbi.m_uSeekPosition = c.target;
    ASSERT_EQ(ZU_Success, src.ChangeSourcePosition());
    EXPECT_EQ(0u, m_pbi.m_uSeekPosition);
    const Pulled got = PullFile(src, 2);
    EXPECT_EQ(ZU_NoMoreData, got.eLast);
    ExpectSeekedTo(e, e.ref, got.planes, c.target);
    src.StopStream();
  }
  // Past the end: refused.
  SetMedia(file, 4096, InMemory);
  CZuSrcFileOpus src(&m_pbi);
  ASSERT_EQ(ZU_Success, StartFile(src));
  ZuUInt32 seeked = 1;
  EXPECT_EQ(ZU_NoMoreData, src.SeekStream(e.stream.totalFrames, seeked));
  src.StopStream();
}

TEST_F(OggOpusSource, VirtualVoicesAndASeekWhileVirtualComeBackAtTheirPlace) {
  const Encoded& e = Cached(k51, 1, 960);
  const Planes ref = InPipelineOrder(e.ref, e.stream.uChannelConfig, 1);
  SetMedia(MakeOggOpusMedia(e.stream), 1500, Streamed);
  m_mgr.m_nGapEvery = 3;
  m_pbi.m_LoopCount = 1;
  CZuSrcFileOpus src(&m_pbi);
  ASSERT_EQ(ZU_Success, StartFile(src));
  PullFile(src, 6, 3000);
  // From the beginning: a fresh decoder from the start, the continuous decode again.
  src.VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
  ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_FromBeginning, false));
  ExpectIdentical(ref, PullFile(src, 6).planes);
  // From the elapsed time: the decoder is made again and seeks to where the voice was.
  src.VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
  ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_FromBeginning, false));
  const Pulled first = PullFile(src, 6, 12000);
  const size_t elapsed = first.planes[0].size();
  src.VirtualOn(ZuVirtualQueueBehavior_FromElapsedTime);
  ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_FromElapsedTime, false));
  ExpectSeekedTo(e, ref, PullFile(src, 6).planes, elapsed);
  // A seek while virtual (resuming) is made when the voice plays again.
  src.VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
  ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_FromBeginning, false));
  PullFile(src, 6, 2000);
  src.VirtualOn(ZuVirtualQueueBehavior_Resume);
  ZuUInt32 seeked = 0;
  ASSERT_EQ(ZU_Success, src.SeekStream(30000, seeked));
  EXPECT_EQ(30000u, seeked);
  ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_Resume, false));
  ExpectSeekedTo(e, ref, PullFile(src, 6).planes, 30000);
  src.StopStream();
}

TEST_F(OggOpusSource, BrokenStreamsFailTheVoice) {
  const Encoded& e = Cached(kStereo, 0, 960);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>&)> edit;
  };
  const Case cases[] = {
      {"no identification header", [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>& d) { d[28] = 'X'; }},
      {"bad CRC in the header page", [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>& d) { d[22] ^= 0xFF; }},
      {"wrong tag", [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f[0] = 0x41; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpusMediaSpec spec;
    spec.edit = c.edit;
    SetMedia(MakeOggOpusMedia(e.stream, spec), 512, Streamed);
    CZuSrcFileOpus src(&m_pbi);
    const ZURESULT eStart = StartFile(src);
    if (eStart == ZU_Success) { EXPECT_EQ(ZU_Fail, PullFile(src, 2).eLast); }
    src.StopStream();
  }
  // Cut inside the audio, or a format longer than the stream: the open finds the stream shorter than
  // the format says (its last page is missing) and the voice fails before playing.
  std::vector<uint8_t> cut = MakeOggOpusMedia(e.stream);
  cut.resize(cut.size() - 3000);
  OpusMediaSpec longer;
  longer.edit = [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f[24 + 2] = 0x7F; };
  for (const std::vector<uint8_t>& media : {cut, MakeOggOpusMedia(e.stream, longer)}) {
    SetMedia(media, 512, InMemory);
    CZuSrcFileOpus src(&m_pbi);
    ASSERT_EQ(ZU_Success, StartFile(src));
    const Pulled got = PullFile(src, 2);
    EXPECT_EQ(ZU_Fail, got.eLast);
    EXPECT_EQ(0u, got.planes[0].size());
    src.StopStream();
  }
}

TEST_F(OpusMediaCodec, ASeekWhileVirtualIsHeardWhenTheVoiceComesBack) {
  const Encoded& e = Cached(kStereo, 0, 960);
  SetMedia(MakeFemOpus(e.stream), 4096, InMemory);
  m_pbi.m_LoopCount = 1;
  CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
  ASSERT_EQ(ZU_Success, Start(src));
  Pull(src, 2, 4800);
  src.VirtualOn(ZuVirtualQueueBehavior_Resume);
  ASSERT_EQ(ZU_Success, src.SeekTo(1000, 1));
  ASSERT_EQ(ZU_Success, src.VirtualOff(ZuVirtualQueueBehavior_Resume, false));
  ExpectIdentical(e.ref, Pull(src, 2).planes, 1000);
  src.StopStream();
}

// --- Bad media -----------------------------------------------------------------------------------

TEST_F(OpusMediaCodec, BadFormatsAreRefusedByTheCodecAndTheWholeFileDecoder) {
  const Encoded& e = Cached(kStereo, 0, 960);
  typedef std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>&)> Edit;
  auto put16 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
  };
  struct Case {
    const char* what;
    Edit edit;
    ZURESULT decode;
  };
  const Case cases[] = {
      {"format of 35 bytes", [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f.resize(35); },
       ZU_FileFormatMismatch},
      {"tag", [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put16(f, 0, 0x3042); },
       ZU_FileFormatMismatch},
      {"family 1 for stereo",
       [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f[OpusFem::kFamily] = 1; }, ZU_InvalidFile},
      {"version 0", [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f[OpusFem::kVersion] = 0; },
       ZU_InvalidFile},
      {"version 2", [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f[OpusFem::kVersion] = 2; },
       ZU_InvalidFile},
      {"seek table of 0", [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put32(f, OpusFem::kSeekEntries, 0); },
       ZU_InvalidFile},
      {"seek table past its chunk",
       [&](std::vector<uint8_t>& f, std::vector<uint8_t>& s, std::vector<uint8_t>&) { put32(f, OpusFem::kSeekEntries, uint32_t(s.size() / 2 + 1)); },
       ZU_InvalidFile},
      {"sizes past the data", [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>& d) { d.resize(d.size() - 1); },
       ZU_InvalidFile},
      {"channels 0", [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put16(f, OpusFem::kChannels, 0); },
       ZU_InvalidFile},
      {"channels 256", [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put16(f, OpusFem::kChannels, 256); },
       ZU_InvalidFile},
      {"44.1 kHz", [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put32(f, OpusFem::kRate, 44100); },
       ZU_InvalidFile},
      {"0 samples per packet",
       [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put16(f, OpusFem::kSamplesPerBlock, 0); }, ZU_InvalidFile},
      {"5761 samples per packet",
       [&](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { put16(f, OpusFem::kSamplesPerBlock, 5761); },
       ZU_InvalidFile},
  };
  std::vector<uint8_t> dst(e.stream.totalFrames * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpusMediaSpec spec;
    spec.edit = c.edit;
    const std::vector<uint8_t> file = MakeFemOpus(e.stream, spec);
    CZuFileCodecFemOpus codec;
    ZuUInt32 written = 1;
    EXPECT_EQ(c.decode, codec.DecodeFile(dst.data(), ZuUInt32(dst.size()), file.data(), ZuUInt32(file.size()), written));
    EXPECT_EQ(0u, written);
    SetMedia(file, 4096, InMemory);
    CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
    EXPECT_NE(ZU_Success, Start(src));
    src.StopStream();
  }
}

TEST_F(OpusMediaCodec, FamiliesFollowTheLayout) {
  struct Case {
    uint32_t mask;
    int family;
    bool ok;
  };
  const Case cases[] = {{kMono, 0, true}, {kStereo, 0, true}, {k51, 1, true}, {k61, 255, true},
                        {kMono, 1, false}, {k51, 255, false}, {k61, 1, false}, {kStereo, 255, false}};
  for (const Case& c : cases) {
    WaveFormatOpusFEM f;
    memset(&f, 0, sizeof(f));
    f.nChannels = uint16_t(ZU::ChannelConfig::CountSpeakers(c.mask));
    f.uChannelConfig = Standard(c.mask);
    f.uSeekTableSize = 1;
    f.uCodecVersion = 1;
    f.uMappingFamily = uint8_t(c.family);
    EXPECT_EQ(c.ok, ZU::Opus::ValidateFormat(&f)) << c.mask << " family " << c.family;
  }
}

TEST_F(OpusMediaCodec, CorruptAndCutPacketsFailTheVoice) {
  const Encoded& e = Cached(kStereo, 0, 960);
  OpusMediaSpec spec;
  // A packet whose table of contents asks for more frames than its bytes hold.
  spec.edit = [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>& d) {
    d[0] = 0xFF;
    d[1] = 0xFF;
  };
  SetMedia(MakeFemOpus(e.stream, spec), 4096, InMemory);
  m_pbi.m_LoopCount = 1;
  {
    CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
    ASSERT_EQ(ZU_Success, Start(src));
    EXPECT_EQ(ZU_Fail, Pull(src, 2).eLast);
    src.StopStream();
  }
  // A streamed file cut inside its data.
  std::vector<uint8_t> cut = MakeFemOpus(e.stream);
  cut.resize(cut.size() - 100);
  SetMedia(cut, 512, Streamed);
  CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
  if (Start(src) == ZU_Success) { EXPECT_NE(ZU_NoMoreData, Pull(src, 2).eLast); }
  src.StopStream();
}

// --- Whole-file decode ---------------------------------------------------------------------------

std::vector<int16_t> ToLoadOrderPcm(const Planes& ref, uint32_t config, int family, size_t frames) {
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(config);
  uint8_t slot[255];
  ZU::Opus::LoadOrder(cfg, family, slot);
  std::vector<int16_t> out(frames * ref.size());
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < ref.size(); ++c) out[f * ref.size() + slot[c]] = ZuFloatToPcm16(ref[c][f]);
  return out;
}

TEST_F(OpusMediaCodec, BothWholeFileDecodersWriteOpusfilesSamplesInTheStreamedOrder) {
  struct Case {
    uint32_t mask;
    int family;
  };
  for (const Case& c : {Case{kStereo, 0}, Case{k51, 1}, Case{k61, 255}, Case{kMono, 0}}) {
    SCOPED_TRACE(c.mask);
    const Encoded& e = Cached(c.mask, c.family, 960);
    const size_t ch = size_t(e.stream.channels);
    const std::vector<int16_t> want = ToLoadOrderPcm(e.ref, e.stream.uChannelConfig, c.family, e.stream.totalFrames);
    for (int ogg = 0; ogg < 2; ++ogg) {
      const std::vector<uint8_t> file = ogg ? MakeOggOpusMedia(e.stream) : MakeFemOpus(e.stream);
      if (ogg && c.family == 255) {
        // opusfile plays no family-255 stream: the medium is refused, not decoded in another order.
        CZuOpusFileCodec refused;
        std::vector<int16_t> got(want.size());
        ZuUInt32 written = 1;
        EXPECT_EQ(ZU_InvalidFile, refused.DecodeFile(reinterpret_cast<ZuUInt8*>(got.data()), ZuUInt32(got.size() * 2),
                                                     file.data(), ZuUInt32(file.size()), written));
        continue;
      }
      CZuFileCodecFemOpus fem;
      CZuOpusFileCodec oggCodec;
      IZuFileCodec& codec = ogg ? static_cast<IZuFileCodec&>(oggCodec) : fem;
      // Exactly the size, and a destination larger than the media: the decode stops at the end.
      for (size_t extra : {size_t(0), size_t(4096)}) {
        std::vector<int16_t> got(want.size() + extra, 0x5555);
        ZuUInt32 written = 0;
        ASSERT_EQ(ZU_Success, codec.DecodeFile(reinterpret_cast<ZuUInt8*>(got.data()), ZuUInt32(got.size() * 2), file.data(),
                                               ZuUInt32(file.size()), written));
        ASSERT_EQ(want.size() * 2, written) << "ogg " << ogg;
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << "ogg " << ogg << " sample " << i;
        if (extra) { EXPECT_EQ(0x5555, got[want.size()]); }
      }
      (void)ch;
    }
  }
}

TEST_F(OpusMediaCodec, OggMediaShorterThanItsFormatOrBrokenIsRefused) {
  const Encoded& e = Cached(kStereo, 0, 960);
  std::vector<uint8_t> dst(e.stream.totalFrames * 4 + 4096);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>&)> edit;
    ZURESULT want;
  };
  const Case cases[] = {
      {"longer than the stream",
       [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>&) { f[24 + 2] = 0x7F; }, ZU_InvalidFile},
      {"no identification header", [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>& d) { d[28] = 'X'; },
       ZU_InvalidFile},
      {"bad CRC in the header page", [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>& d) { d[22] ^= 0xFF; },
       ZU_InvalidFile},
      {"cut after the headers",
       [](std::vector<uint8_t>& f, std::vector<uint8_t>&, std::vector<uint8_t>& d) {
         d.resize(200);
         (void)f;
       },
       ZU_InvalidFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpusMediaSpec spec;
    spec.edit = c.edit;
    const std::vector<uint8_t> file = MakeOggOpusMedia(e.stream, spec);
    CZuOpusFileCodec codec;
    ZuUInt32 written = 1;
    EXPECT_EQ(c.want, codec.DecodeFile(dst.data(), ZuUInt32(dst.size()), file.data(), ZuUInt32(file.size()), written));
  }
}

TEST_F(OpusMediaCodec, AllocationFailuresAreReportedAndLeakNothing) {
  const Encoded& e = Cached(kStereo, 0, 960, 9600);
  const std::vector<uint8_t> fem = MakeFemOpus(e.stream);
  const std::vector<uint8_t> ogg = MakeOggOpusMedia(e.stream);
  std::vector<uint8_t> dst(e.stream.totalFrames * 4);
  // From the first allocation on, opusfile's open included (it uses one of its allocations unchecked).
  for (int which = 0; which < 3; ++which) {
    bool passed = false;
    long failing = 0;
    for (long fail = 1; fail < 400 && !passed; ++fail) {
      SCOPED_TRACE(testing::Message() << "which " << which << " failing allocation " << fail);
      MemHooks::FailAt(fail);
      ZuUInt32 written = 0;
      ZURESULT r;
      if (which == 0) {
        CZuFileCodecFemOpus codec;
        r = codec.DecodeFile(dst.data(), ZuUInt32(dst.size()), fem.data(), ZuUInt32(fem.size()), written);
      } else if (which == 1) {
        CZuOpusFileCodec codec;
        r = codec.DecodeFile(dst.data(), ZuUInt32(dst.size()), ogg.data(), ZuUInt32(ogg.size()), written);
      } else {
        SetMedia(fem, 4096, Streamed);
        m_pbi.m_LoopCount = 1;
        CZuSrcMedia src(&m_pbi, CreateCodecFemOpus);
        r = Start(src);
        if (r == ZU_Success) {
          const Pulled got = Pull(src, 2);
          r = got.eLast == ZU_NoMoreData && got.planes[0].size() == e.stream.totalFrames ? ZU_Success : ZU_Fail;
        }
        src.StopStream();
      }
      MemHooks::Disarm();
      passed = !MemHooks::FailureHappened();
      if (passed) { EXPECT_EQ(ZU_Success, r); }
      if (passed && which < 2) { EXPECT_EQ(e.stream.totalFrames * 4, written); }
      // The whole-file decoder of Ogg Opus says why it failed.
      if (!passed && which == 1) {
        ++failing;
        EXPECT_EQ(ZU_InsufficientMemory, r);
      }
      EXPECT_EQ(m_live, MemHooks::LiveCount());
    }
    EXPECT_TRUE(passed);
    if (which == 1) { EXPECT_GT(failing, 10); }
  }
}

TEST_F(OggOpusSource, AllocationFailuresInTheOpenSeeksAndLoopsFailTheVoiceAndLeakNothing) {
  const Encoded& e = Cached(kStereo, 0, 960, 19200);
  OpusMediaSpec spec;
  spec.bLoop = true;
  spec.uLoopStart = 3000;
  spec.uLoopEnd = 12000;
  const std::vector<uint8_t> file = MakeOggOpusMedia(e.stream, spec);
  // Start, first buffers, a seek, then two passes of the loop and the rest; gaps make the open and the
  // seek start again from the bytes they kept.
  auto run = [&](Planes& out) {
    SetMedia(file, 2000, Streamed);
    m_mgr.m_nGapEvery = 4;
    m_pbi.m_LoopCount = 2;
    CZuSrcFileOpus src(&m_pbi);
    ZURESULT r = StartFile(src);
    if (r == ZU_Success) {
      Pulled first = PullFile(src, 2, 2000);
      r = first.eLast;
      if (r == ZU_DataReady) {
        ZuUInt32 seeked = 0;
        r = src.SeekStream(6000, seeked);
        if (r == ZU_Success) r = PullFile(src, 2).eLast;
        out = first.planes;
      }
    }
    src.StopStream();
    return r;
  };
  Planes want;
  MemHooks::Reset();
  ASSERT_EQ(ZU_NoMoreData, run(want));
  long failing = 0;
  bool passed = false;
  for (long fail = 1; fail < 600 && !passed; ++fail) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << fail);
    MemHooks::FailAt(fail);
    Planes got;
    const ZURESULT r = run(got);
    MemHooks::Disarm();
    passed = !MemHooks::FailureHappened();
    if (!passed) ++failing;
    // A failure either fails the voice or leaves it playing what it would have.
    if (passed || r == ZU_NoMoreData) { EXPECT_EQ(ZU_NoMoreData, r); }
    else { EXPECT_TRUE(r == ZU_Fail || r == ZU_InsufficientMemory) << r; }
    EXPECT_EQ(m_live, MemHooks::LiveCount());
  }
  EXPECT_TRUE(passed);
  EXPECT_GT(failing, 20);
}

TEST_F(OggOpusSource, AStreamWrittenByOpusencPlaysAndDecodesLikeOpusfile) {
  const char* path = getenv("FENVO_OPUSENC_MEDIA");
  if (!path) GTEST_SKIP() << "FENVO_OPUSENC_MEDIA names no file";
  FILE* f = fopen(path, "rb");
  ASSERT_NE(nullptr, f);
  std::vector<uint8_t> seed;
  for (int ch = fgetc(f); ch != EOF; ch = fgetc(f)) seed.push_back(uint8_t(ch));
  fclose(f);
  // The seed's eight steering bytes come first; the Ogg stream is the data chunk of the medium.
  const std::vector<uint8_t> file(seed.begin() + 8, seed.end());
  size_t at = 0;
  for (size_t i = 12; i + 8 <= file.size() && !at; ++i)
    if (!memcmp(&file[i], "data", 4)) at = i + 8;
  ASSERT_NE(0u, at);
  const Planes ref = DecodeOggOpusReference(std::vector<uint8_t>(file.begin() + long(at), file.end()));
  ASSERT_EQ(2u, ref.size());
  SetMedia(file, 333, Streamed);
  m_pbi.m_LoopCount = 1;
  CZuSrcFileOpus src(&m_pbi);
  ASSERT_EQ(ZU_Success, StartFile(src));
  ExpectIdentical(ref, PullFile(src, 2).planes);
  src.StopStream();
  std::vector<int16_t> pcm(ref[0].size() * 2);
  ZuUInt32 written = 0;
  CZuOpusFileCodec codec;
  ASSERT_EQ(ZU_Success, codec.DecodeFile(reinterpret_cast<ZuUInt8*>(pcm.data()), ZuUInt32(pcm.size() * 2), file.data(),
                                         ZuUInt32(file.size()), written));
  ASSERT_EQ(pcm.size() * 2, written);
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(ZuFloatToPcm16(ref[i % 2][i / 2]), pcm[i]) << i;
}

// 5.1 decoded in Vorbis order (FL C FR SL SR LFE) and in WAVE order (FL FR C LFE SL SR) both reach the
// pipeline's FL FR C SL SR LFE; a plain de-interleave keeps the order; the conversions write the order
// streaming plays.
TEST(OpusConversions, DeinterleaveAndConvertPutEachChannelInItsPlace) {
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(Standard(k51));
  const ZuUInt32 frames = 3;
  float in[frames * 6];
  for (ZuUInt32 f = 0; f < frames; ++f)
    for (ZuUInt32 c = 0; c < 6; ++c) in[f * 6 + c] = float(c + 1) / 8.f + float(f) / 64.f;
  struct Case {
    const char* what;
    std::function<void(float*)> run;
    int planeOf[6];
  };
  const Case cases[] = {
      {"vorbis order", [&](float* out) { ZU::Opus_DeinterleaveAndRemap(in, frames, cfg, out); }, {0, 2, 1, 3, 4, 5}},
      {"wave order", [&](float* out) { ZU::Opus_DeinterleaveStd(in, frames, cfg, out); }, {0, 1, 2, 5, 3, 4}},
      {"as decoded", [&](float* out) { ZU::Opus_Deinterleave(in, frames, 6, out); }, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float out[frames * 6] = {};
    c.run(out);
    for (ZuUInt32 ch = 0; ch < 6; ++ch)
      for (ZuUInt32 f = 0; f < frames; ++f) EXPECT_EQ(in[f * 6 + ch], out[ZuUInt32(c.planeOf[ch]) * frames + f]) << ch;
  }
  // At load, family 1 goes from Vorbis order to WAVE order; another family stays in the file's order.
  const float edge[6] = {1.5f, -1.5f, 0.5f, -0.5f, 1.f / 32767.f, std::numeric_limits<float>::quiet_NaN()};
  ZuUInt8 pcm[12];
  ZU::Opus_RemapAndConvertInt16(edge, 1, cfg, 1, pcm);
  const int16_t wantVorbis[6] = {32767, 16383, -32768, 0, -16383, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wantVorbis[i], int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8)) << i;
  ZU::Opus_ConvertInt16(edge, 1, 6, pcm + 0);
  const int16_t wantPlain[6] = {32767, -32768, 16383, -16383, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wantPlain[i], int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8)) << i;
}

// Stereo goes through a vector path of eight frames a step and a tail: every length around those
// steps, swapped planes, a plane stride longer than the frames, and a skip that leaves the source
// unaligned; the samples outside what is written stay untouched.
TEST(OpusConversions, StereoDeinterleaveCoversEveryLengthAndPlacement) {
  const float kUntouched = -7.f;
  for (ZuUInt32 frames : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 960u}) {
    std::vector<float> in(2 * frames + 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i) * 0.25f + 1.f;
    for (bool swap : {false, true}) {
      const ZuUInt8 planeOf[2] = {ZuUInt8(swap ? 1 : 0), ZuUInt8(swap ? 0 : 1)};
      const ZuUInt32 stride = frames + 5;
      std::vector<float> out(2 * stride, kUntouched);
      ZU::Opus_DeinterleaveTo(in.data(), frames, 2, planeOf, out.data(), stride);
      for (ZuUInt32 c = 0; c < 2; ++c)
        for (ZuUInt32 f = 0; f < stride; ++f)
          ASSERT_EQ(f < frames ? in[2 * f + c] : kUntouched, out[planeOf[c] * stride + f])
              << frames << " frames, channel " << c << ", frame " << f << (swap ? ", swapped" : "");
    }
    // The codec's form: planes of the decoded length, filled from the skipped frame on.
    const ZuUInt32 skip = frames > 1 ? 1 : 0;
    std::vector<float> planes(2 * frames, kUntouched);
    ZuOpusDeinterleave(planes.data(), in.data(), 2, frames, skip);
    for (ZuUInt32 c = 0; c < 2; ++c)
      for (ZuUInt32 f = 0; f < frames; ++f)
        ASSERT_EQ(f + skip < frames ? in[2 * (f + skip) + c] : kUntouched, planes[c * frames + f])
            << frames << " frames, channel " << c << ", frame " << f;
  }
}
// Within the block: the first plane packs front to back over the source, the second channel of the
// first half waits aside and the rest moves back to front; dropped frames move out of the way first.
// Lengths around the vector step and the half, odd ones, the largest packet, both plane orders, drops
// of none, one, all but one and all; nothing past the two planes is written.
TEST(OpusConversions, StereoDeinterleaveWithinTheBlockKeepsEverySample) {
  const float kUntouched = -7.f;
  const ZuUInt32 kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 960, 961, 5759, 5760};
  for (ZuUInt32 frames : kLengths) {
    std::vector<float> in(2 * frames);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i) * 0.25f + 1.f;
    for (ZuUInt32 dropped : {0u, 1u, frames > 1 ? frames - 1 : 0u, frames}) {
      if (dropped > frames) continue;
      const ZuUInt32 kept = frames - dropped;
      for (bool swap : {false, true}) {
        const ZuUInt8 planeOf[2] = {ZuUInt8(swap ? 1 : 0), ZuUInt8(swap ? 0 : 1)};
        std::vector<float> block(in);
        block.resize(2 * frames + 3, kUntouched);
        ASSERT_EQ(block.data(), ZU::Opus_DeinterleaveStereoWithin(block.data(), frames, dropped, planeOf));
        for (ZuUInt32 c = 0; c < 2; ++c)
          for (ZuUInt32 f = 0; f < kept; ++f)
            ASSERT_EQ(in[2 * (dropped + f) + c], block[planeOf[c] * kept + f])
                << frames << " frames, " << dropped << " dropped, channel " << c << ", frame " << f
                << (swap ? ", swapped" : "");
        for (size_t i = 2 * frames; i < block.size(); ++i) ASSERT_EQ(kUntouched, block[i]) << frames << " frames";
      }
    }
  }
}
TEST_F(OpusMediaCodec, KeptBytesAnswerByOffsetAndStopAtTheirCap) {
  ZuOpusKeptBytes kept = {nullptr, 0, 0, 0};
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
  // The head in two contiguous reads (one segment), the tail apart from it.
  ASSERT_EQ(ZU_Success, ZU_op_keep_bytes(&kept, 0, bytes.data(), 100));
  ASSERT_EQ(ZU_Success, ZU_op_keep_bytes(&kept, 100, bytes.data() + 100, 5000));
  ASSERT_EQ(ZU_Success, ZU_op_keep_bytes(&kept, 60000, bytes.data() + 60000, 10000));
  EXPECT_EQ(15100u, kept.uKept);
  struct Case {
    ZuUInt32 offset, count, want;
  };
  const Case cases[] = {{0, 8000, 5100}, {50, 10, 10}, {5099, 4, 1}, {5100, 4, 0}, {59999, 4, 0}, {65000, 9000, 5000},
                        {70000, 4, 0}};
  std::vector<uint8_t> out(9000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(c.want, ZU_op_read_kept(&kept, c.offset, out.data(), c.count));
    EXPECT_EQ(0, memcmp(out.data(), bytes.data() + c.offset, c.want));
  }
  // More than 1 MiB is a header no medium needs.
  std::vector<uint8_t> big(ZuOpusKeptBytes::kMaxBytes);
  EXPECT_EQ(ZU_InvalidFile, ZU_op_keep_bytes(&kept, 100000, big.data(), ZuUInt32(big.size())));
  EXPECT_EQ(15100u, kept.uKept);
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, ZU_op_keep_bytes(&kept, 200000, big.data(), 60000));
  MemHooks::Disarm();
  EXPECT_EQ(5000u, ZU_op_read_kept(&kept, 65000, out.data(), 9000));
  ZU_op_forget_kept(&kept);
  EXPECT_EQ(0u, ZU_op_read_kept(&kept, 0, out.data(), 10));
}

TEST(OpusMemoryHooks, CallocClearsAndRefusesAWrappedProduct) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  unsigned char* p = static_cast<unsigned char*>(ZU_malloc(64));
  ASSERT_NE(nullptr, p);
  memset(p, 0xAB, 64);
  ZU_free(p);
  unsigned char* q = static_cast<unsigned char*>(ZU_calloc(16, 4));
  ASSERT_NE(nullptr, q);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0, q[i]);
  ZU_free(q);
  EXPECT_EQ(nullptr, ZU_calloc(size_t(-1) / 2 + 2, 2));
  ZU_free(nullptr);
  MemHooks::TermMemoryMgr();
}

}  // namespace
