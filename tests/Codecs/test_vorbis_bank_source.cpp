// Vorbis media decoded straight from memory, with and without a playback instance: libvorbis's samples
// across loops and seeks, the grain codec's endless loop whose first pass is as long as the others,
// and media the source refuses.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuSrcBankVorbis.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "Codecs/ZuVorbisTestPlanes.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisVoice.h"

using namespace ZuTest;
using fenvo_vorbis_tool::ConvertedVorbis;

namespace {

const ConvertedVorbis& Stereo(Planes** out_ref) {
  const EncodedVorbis& e = CachedVorbis(2, 48000, 1.2);
  *out_ref = const_cast<Planes*>(&e.ref);
  return e.media;
}

class VorbisBankSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
    m_pbi.m_pSource = &m_source;
    m_pbi.m_pCbx = &m_cbx;
  }
  void TearDown() override {
    m_cbx.m_PendingMarkers.Term();
    EXPECT_EQ(0u, ZuVorbis::g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Pulls until the end, a failure, or at least in_uMax frames.
  static Planes Pull(CZuSrcBankVorbis& src, ZURESULT& out_eLast, size_t in_uMax = size_t(-1)) {
    Planes planes(2);
    for (int guard = 0; guard < 100000 && planes[0].size() < in_uMax; ++guard) {
      ZuVPLState state;
      state.uMaxFrames = 1024;
      src.GetBuffer(state);
      out_eLast = state.result;
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
      const float* p = static_cast<const float*>(state.pData);
      for (size_t c = 0; c < 2; ++c)
        planes[c].insert(planes[c].end(), p + c * state.uMaxFrames, p + c * state.uMaxFrames + state.uValidFrames);
      src.ReleaseBuffer();
      if (state.result == ZU_NoMoreData) break;
    }
    return planes;
  }
  CZuSource m_source;
  CZuPBI m_pbi;
  CZuVPLSrcCbxNode m_cbx;
  long m_live = 0;
};

TEST_F(VorbisBankSource, PlaysLoopsAndSeeksLikeLibvorbis) {
  Planes* ref = nullptr;
  const ConvertedVorbis& m = Stereo(&ref);
  const std::vector<uint32_t> ends = VorbisPacketEnds(m);
  const uint32_t total = m.totalFrames;
  const uint32_t start = ends[ends.size() / 4] + 100, end = ends[3 * ends.size() / 4] - 300;
  VorbisMediaSpec spec;
  spec.uSeekEvery = 4096;
  spec.bLoop = true;
  spec.uLoopStart = start;
  spec.uLoopEnd = end;
  std::vector<uint8_t> file = MakeVorbisFem(m, spec).bytes;
  ZURESULT eLast = ZU_Success;
  {
    m_pbi.m_LoopCount = 1;
    CZuSrcBankVorbis src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(file.data(), ZuUInt32(file.size())));
    EXPECT_EQ(48000u, m_pbi.m_sMediaFormat.uSampleRate);
    ExpectSamePlanes(*ref, Pull(src, eLast));
    EXPECT_EQ(ZU_NoMoreData, eLast);
    // Seeks land on the frame asked, between and on seek points; past the end the position stays.
    for (uint32_t t : {0u, 4000u, 33333u}) {
      ASSERT_EQ(ZU_Success, src.Seek(t));
      Planes got = Pull(src, eLast, 1500);
      Planes want;
      AppendFrames(want, *ref, t, t + got[0].size());
      ExpectSamePlanes(want, got);
    }
    EXPECT_EQ(ZU_Fail, src.Seek(total));
    src.StopStream();
  }
  {
    m_pbi.m_LoopCount = 3;
    CZuSrcBankVorbis src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(file.data(), ZuUInt32(file.size())));
    Planes want;
    AppendFrames(want, *ref, 0, end + 1);
    AppendFrames(want, *ref, start, end + 1);
    AppendFrames(want, *ref, start, total);
    ExpectSamePlanes(want, Pull(src, eLast));
    EXPECT_EQ(ZU_NoMoreData, eLast);
    src.StopStream();
  }
  {
    m_pbi.m_LoopCount = 0;
    CZuSrcBankVorbis src(&m_pbi);
    ASSERT_EQ(ZU_Success, src.StartStream(file.data(), ZuUInt32(file.size())));
    Planes got = Pull(src, eLast, end + 1 + (end - start) / 2);
    ASSERT_EQ(ZU_Success, src.StopLooping());
    const Planes rest = Pull(src, eLast);
    EXPECT_EQ(ZU_NoMoreData, eLast);
    for (size_t c = 0; c < 2; ++c) got[c].insert(got[c].end(), rest[c].begin(), rest[c].end());
    Planes want;
    AppendFrames(want, *ref, 0, end + 1);
    AppendFrames(want, *ref, start, total);
    ExpectSamePlanes(want, got);
    src.StopStream();
  }
}

TEST_F(VorbisBankSource, RefusesBuffersThatAreNotTheMediumAndBadFormats) {
  Planes* ref = nullptr;
  const ConvertedVorbis& m = Stereo(&ref);
  std::vector<uint8_t> file = MakeVorbisFem(m, VorbisMediaSpec()).bytes;
  file.push_back(0);
  for (ZuUInt32 size : {ZuUInt32(file.size() - 2), ZuUInt32(file.size())}) {
    CZuSrcBankVorbis src(&m_pbi);
    EXPECT_EQ(ZU_Fail, src.StartStream(file.data(), size));
    src.StopStream();
  }
  {
    CZuSrcBankVorbis src(&m_pbi);
    EXPECT_EQ(ZU_Fail, src.StartStream(nullptr, 100));
  }
  const std::function<void(Media::Format&, VorbisFields&)> edits[] = {
      [](Media::Format& f, VorbisFields&) { f.nChannels = 3; },
      [](Media::Format& f, VorbisFields&) { f.wFormatTag = 0xFFFE; },
      [](Media::Format&, VorbisFields& v) { v.dwVorbisDataOffset += 4; },
  };
  for (const auto& edit : edits) {
    VorbisMediaSpec spec;
    spec.editFormat = edit;
    const std::vector<uint8_t> bad = MakeVorbisFem(m, spec).bytes;
    CZuSrcBankVorbis src(&m_pbi);
    EXPECT_EQ(ZU_InvalidFile, src.StartStream(const_cast<uint8_t*>(bad.data()), ZuUInt32(bad.size())));
    src.StopStream();
  }
  // Allocation failures at the start: the failure is reported and nothing stays behind.
  VorbisMediaSpec spec;
  spec.uSeekEvery = 4096;
  std::vector<uint8_t> good = MakeVorbisFem(m, spec).bytes;
  bool bDone = false;
  for (int n = 1; n < 2000 && !bDone; ++n) {
    MemHooks::FailAt(n);
    {
      CZuSrcBankVorbis src(&m_pbi);
      const ZURESULT e = src.StartStream(good.data(), ZuUInt32(good.size()));
      bDone = !MemHooks::FailureHappened();
      if (!bDone) {
        EXPECT_NE(ZU_Success, e) << n;
      }
      src.StopStream();
    }
    MemHooks::FailAt(0);
  }
  EXPECT_TRUE(bDone);
}

TEST_F(VorbisBankSource, GrainLoopsForEverWithEqualPasses) {
  Planes* ref = nullptr;
  const ConvertedVorbis& m = Stereo(&ref);
  std::vector<uint8_t> file = MakeVorbisFem(m, VorbisMediaSpec()).bytes;
  ASSERT_NE(nullptr, ZuVorbisDecoder_linkonceonly);
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  IZuGrainCodec* pGrain = CZuEffectsMgr::AllocGrainCodec(0x40001);
  ASSERT_NE(nullptr, pGrain);
  ASSERT_EQ(ZU_Success, pGrain->Init(file.data(), ZuUInt32(file.size())));
  const uint32_t total = m.totalFrames;
  auto pull = [&](size_t frames) {
    Planes got(2);
    while (got[0].size() < frames) {
      ZuAudioBuffer b;
      b.Clear();
      pGrain->GetBuffer(b);
      if (b.eState != ZU_DataReady) {
        ADD_FAILURE() << "state " << b.eState;
        break;
      }
      for (size_t c = 0; c < 2; ++c)
        got[c].insert(got[c].end(), b.GetChannel(ZuUInt32(c)), b.GetChannel(ZuUInt32(c)) + b.uValidFrames);
      pGrain->ReleaseBuffer();
    }
    for (auto& p : got) p.resize(frames);
    return got;
  };
  Planes want;
  for (int pass = 0; pass < 3; ++pass) AppendFrames(want, *ref, 0, total);
  ExpectSamePlanes(want, pull(3 * size_t(total)));
  // A seek without a seek table restarts at the first packet and drops up to the target.
  ASSERT_EQ(ZU_Success, pGrain->SeekTo(50000));
  want.clear();
  AppendFrames(want, *ref, 50000, total);
  AppendFrames(want, *ref, 0, 1000);
  ExpectSamePlanes(want, pull(total - 50000 + 1000));
  EXPECT_EQ(ZU_Fail, pGrain->SeekTo(total));
  pGrain->Term();
  CZuEffectsMgr::FreeGrainCodec(pGrain);
  CZuEffectsMgr::Term();
}

}  // namespace
