// Whole-medium decode of Vorbis media into interleaved 16-bit PCM: the samples of libvorbis's decode
// scaled and limited, the size written, short and damaged media, and bad formats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/Codecs/Common/ZuPcm16.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisFileCodec.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "Codecs/ZuVorbisTestPlanes.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisVoice.h"

using namespace ZuTest;
using fenvo_vorbis_tool::ConvertedVorbis;

namespace {

// Each test runs on the hooked memory manager. TearDown requires the shared codebook manager to be
// empty and the live allocation count to be back at the value SetUp noted. A test's locals are
// destroyed before TearDown, so a codec declared in the body has by then given back what it holds.
class VorbisFileCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(0u, ZuVorbis::g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Hands out references into the cached encode, not copies. The const_cast only fits the pointer
  // type: the planes belong to the cache entry, so tests must read them and not write.
  static const ConvertedVorbis& Stereo(std::vector<std::vector<float>>** out_ref = nullptr) {
    const EncodedVorbis& e = CachedVorbis(2, 44100, 1.0);
    if (out_ref) *out_ref = const_cast<Planes*>(&e.ref);
    return e.media;
  }
  long m_live = 0;
};

// The expected sample, worked in double: scale by 32767, cut toward zero, limit, and only then
// narrow, since narrowing first would wrap. 0.5 gives 16383.5 and so 16383; -1 gives -32767, and
// -32768 is reached only from values below -1.
ZuInt16 Pcm(float f) {
  const double v = std::trunc(double(f) * 32767.0);
  return ZuInt16(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

TEST_F(VorbisFileCodec, DecodesTheWholeMediumAsLibvorbisDoes) {
  std::vector<std::vector<float>>* ref = nullptr;
  const ConvertedVorbis& m = Stereo(&ref);
  ASSERT_EQ(44100u, m.totalFrames);
  const VorbisMediaFile file = MakeVorbisFem(m, VorbisMediaSpec());
  CZuVorbisFileCodec codec;
  std::vector<uint8_t> out(176400, 0xAB);
  ZuUInt32 written = 0;
  ASSERT_EQ(ZU_Success, codec.DecodeFile(out.data(), ZuUInt32(out.size()), file.bytes.data(),
                                         ZuUInt32(file.bytes.size()), written));
  EXPECT_EQ(176400u, written);
  for (size_t f = 0; f < 44100; ++f)
    for (size_t c = 0; c < 2; ++c) {
      // The low byte comes first. The joined value is an int of up to 65535 and the narrowing
      // brings the sign back: bytes FF FF give 65535 and then -1.
      const ZuInt16 got = ZuInt16(out[(f * 2 + c) * 2] | out[(f * 2 + c) * 2 + 1] << 8);
      ASSERT_NEAR(Pcm((*ref)[c][f]), got, 4) << "frame " << f << " channel " << c;
    }
  // A smaller block is filled and no byte after it is touched.
  std::vector<uint8_t> small(1001 * 4 + 3, 0xAB);
  small.resize(1001 * 4);
  ASSERT_EQ(ZU_Success, codec.DecodeFile(small.data(), ZuUInt32(small.size()), file.bytes.data(),
                                         ZuUInt32(file.bytes.size()), written));
  EXPECT_EQ(1001u * 4, written);
  // One decoder produced both blocks, so equality is exact here, without the 4 steps allowed
  // against the reference: the 4004 bytes must be the first 4004 of the full decode.
  EXPECT_TRUE(std::equal(small.begin(), small.end(), out.begin()));
}

TEST_F(VorbisFileCodec, SamplesAreScaledLimitedAndTruncated) {
  EXPECT_EQ(32767, ZuFloatToPcm16(1.5f));
  EXPECT_EQ(-32768, ZuFloatToPcm16(-1.5f));
  EXPECT_EQ(32767, ZuFloatToPcm16(1.f));
  EXPECT_EQ(-32767, ZuFloatToPcm16(-1.f));
  EXPECT_EQ(16383, ZuFloatToPcm16(0.5f));
  EXPECT_EQ(-16383, ZuFloatToPcm16(-0.5f));
  // NaN fails every ordered comparison, so limiting by less and greater lets it through, and
  // converting it to an integer is undefined. It needs a result of its own.
  EXPECT_EQ(0, ZuFloatToPcm16(std::numeric_limits<float>::quiet_NaN()));
}

TEST_F(VorbisFileCodec, ShortDamagedAndBadMedia) {
  const ConvertedVorbis& m = Stereo();
  CZuVorbisFileCodec codec;
  std::vector<uint8_t> out(200000, 0xAB);
  ZuUInt32 written = 0;
  // More frames announced than the packets hold: the rest of the block is silence.
  {
    VorbisMediaSpec spec;
    // 44100 + 5000 frames at 4 bytes make 196400 bytes. The written size still counts only the
    // 176400 decoded ones; bytes 176400 to 196399 become zero and byte 196400 keeps its fill.
    spec.editFormat = [](Media::Format&, VorbisFields& v) { v.dwTotalPCMFrames += 5000; };
    const VorbisMediaFile file = MakeVorbisFem(m, spec);
    ASSERT_EQ(ZU_Success, codec.DecodeFile(out.data(), ZuUInt32(out.size()), file.bytes.data(),
                                           ZuUInt32(file.bytes.size()), written));
    EXPECT_EQ(176400u, written);
    for (size_t i = 176400; i < 196400; ++i) ASSERT_EQ(0, out[i]) << i;
    EXPECT_EQ(0xAB, out[196400]);
  }
  typedef std::function<void(Media::Format&, VorbisFields&)> Edit;
  // Contradictions in the header give ZU_InvalidFile; faults met only while packets are read give
  // ZU_Fail. The cut packet shortens the data and the end offset by the same 37 bytes, so the
  // header still agrees with the data.
  const struct {
    const char* name;
    Edit edit;
    std::function<void(std::vector<uint8_t>&)> data;
    ZURESULT eResult;
  } cases[] = {
      {"tag 0xFFFE", [](Media::Format& f, VorbisFields&) { f.wFormatTag = 0xFFFE; }, nullptr, ZU_InvalidFile},
      {"more channels than the configuration", [](Media::Format& f, VorbisFields&) { f.nChannels = 6; }, nullptr,
       ZU_InvalidFile},
      {"first packet off the setup's end", [](Media::Format&, VorbisFields& v) { v.dwVorbisDataOffset += 2; },
       nullptr, ZU_InvalidFile},
      {"seek table past the data", [](Media::Format&, VorbisFields& v) { v.dwSeekTableSize = 1u << 30; }, nullptr,
       ZU_InvalidFile},
      {"the last packet cut", [](Media::Format&, VorbisFields& v) { v.dwLoopEndPacketOffset -= 37; },
       [](std::vector<uint8_t>& d) { d.resize(d.size() - 37); }, ZU_Fail},
      {"a packet above the stated maximum", [](Media::Format&, VorbisFields& v) { v.uMaxPacketSize = 40; }, nullptr,
       ZU_Fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VorbisMediaSpec spec;
    spec.editFormat = c.edit;
    spec.editData = c.data;
    const VorbisMediaFile file = MakeVorbisFem(m, spec);
    EXPECT_EQ(c.eResult, codec.DecodeFile(out.data(), ZuUInt32(out.size()), file.bytes.data(),
                                          ZuUInt32(file.bytes.size()), written));
  }
  // A medium cut anywhere in its header or packets never reads past the cut.
  const VorbisMediaFile file = MakeVorbisFem(m, VorbisMediaSpec());
  // Steps by one byte through the first 200, then by 997 to keep the run short. Each cut gets its
  // own vector of exactly that length, so a read past it leaves the allocation.
  for (size_t cut = 0; cut < file.bytes.size(); cut += cut < 200 ? 1 : 997) {
    std::vector<uint8_t> b(file.bytes.begin(), file.bytes.begin() + long(cut));
    EXPECT_NE(ZU_Success, codec.DecodeFile(out.data(), ZuUInt32(out.size()), b.data(), ZuUInt32(b.size()), written))
        << cut;
  }
}

TEST_F(VorbisFileCodec, TheRegistryCreatesItForCodecFour) {
  // The host's reference that links the registration in.
  ASSERT_NE(nullptr, ZuVorbisDecoder_linkonceonly);
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  IZuFileCodec* p = CZuEffectsMgr::AllocFileCodec(0x40001);
  ASSERT_NE(nullptr, p);
  const VorbisMediaFile file = MakeVorbisFem(Stereo(), VorbisMediaSpec());
  std::vector<uint8_t> out(176400);
  ZuUInt32 written = 0;
  EXPECT_EQ(ZU_Success, p->DecodeFile(out.data(), ZuUInt32(out.size()), file.bytes.data(), ZuUInt32(file.bytes.size()),
                                      written));
  EXPECT_EQ(176400u, written);
  // The codec goes back under the id it was allocated with, and before Term. TearDown's live count
  // covers both the codec and what Init set up.
  CZuEffectsMgr::FreeFileCodec(0x40001, p);
  CZuEffectsMgr::Term();
}

}  // namespace
