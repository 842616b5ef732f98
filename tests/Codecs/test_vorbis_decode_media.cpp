// Vorbis media decoded at load into 16-bit PCM media: the decoded size, the rewritten header with its
// 4-byte alignment pad, samples equal to the whole-file decoder's, and media that stay encoded.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisFileCodec.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "Codecs/ZuVorbisTestPlanes.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisVoice.h"

using namespace ZuTest;
using fenvo_vorbis_tool::ConvertedVorbis;

namespace {

class VorbisDecodeMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    ASSERT_NE(nullptr, ZuVorbisDecoder_linkonceonly);
  }
  void TearDown() override {
    EXPECT_EQ(0u, ZuVorbis::g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  static const ConvertedVorbis& Stereo() { return CachedVorbis(2, 44100, 1.0).media; }
  long m_live = 0;
};

struct Parsed {
  ZURESULT eResult;
  ZuFileParser::FormatInfo info;
  ZuUInt32 uDataSize = 0, uDataOffset = 0;
};
Parsed Parse(const std::vector<uint8_t>& b) {
  Parsed p;
  memset(&p.info, 0, sizeof(p.info));
  ZuUInt32 s = 0, e = 0;
  p.eResult = ZuFileParser::Parse(b.data(), ZuUInt32(b.size()), p.info, nullptr, s, e, p.uDataSize, p.uDataOffset,
                                  nullptr, nullptr, true);
  return p;
}

TEST_F(VorbisDecodeMedia, DecodesToAlignedPcmMedia) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  const VorbisMediaFile file = MakeVorbisFem(Stereo(), VorbisMediaSpec());
  const Parsed enc = Parse(file.bytes);
  ASSERT_EQ(ZU_Success, enc.eResult);
  ASSERT_NE(0u, enc.uDataOffset % 4);
  ZuMediaInfo copy;
  copy.pInMemoryData = const_cast<ZuUInt8*>(file.bytes.data());
  copy.uInMemoryDataSize = ZuUInt32(file.bytes.size());
  EXPECT_EQ(0xFFFFu, copy.GetFormatTag());

  const ZuUInt32 uSize = CZuBankMgr::GetBufferSizeForDecodedMedia(enc.info.pFormat, ZuUInt32(file.bytes.size()),
                                                                  enc.uDataOffset);
  const ZuUInt32 uAligned = enc.uDataOffset - enc.uDataOffset % 4 + 12;
  EXPECT_EQ(uAligned + 176400u, uSize);
  std::vector<uint8_t> out(uSize, 0xAB);
  ASSERT_EQ(ZU_Success, CZuBankMgr::DecodeMedia(file.bytes.data(), ZuUInt32(file.bytes.size()), out.data(), uSize));
  const Parsed dec = Parse(out);
  ASSERT_EQ(ZU_Success, dec.eResult);
  EXPECT_EQ(0xFFFE, dec.info.format.wFormatTag);
  EXPECT_EQ(4, dec.info.format.nBlockAlign);
  EXPECT_EQ(16, dec.info.format.wBitsPerSample);
  EXPECT_EQ(uAligned, dec.uDataOffset);
  EXPECT_EQ(176400u, dec.uDataSize);
  copy.pInMemoryData = out.data();
  copy.uInMemoryDataSize = uSize;
  EXPECT_EQ(0xFFFEu, copy.GetFormatTag());
  // The pad chunk sits where "data" was.
  EXPECT_EQ(0, memcmp(out.data() + enc.uDataOffset - 8, "JUNK", 4));
  CZuVorbisFileCodec codec;
  std::vector<uint8_t> pcm(176400);
  ZuUInt32 written = 0;
  ASSERT_EQ(ZU_Success, codec.DecodeFile(pcm.data(), ZuUInt32(pcm.size()), file.bytes.data(), ZuUInt32(file.bytes.size()),
                                         written));
  EXPECT_EQ(0, memcmp(pcm.data(), out.data() + uAligned, pcm.size()));
  // A block too small is refused before anything is written.
  EXPECT_EQ(ZU_InsufficientMemory,
            CZuBankMgr::DecodeMedia(file.bytes.data(), ZuUInt32(file.bytes.size()), out.data(), uSize - 1));
  CZuEffectsMgr::Term();
}

TEST_F(VorbisDecodeMedia, SizesPast4GiBAndMediaThatStayEncoded) {
  // 8 channels of 2^32 - 1 frames: no 32-bit block holds them.
  std::vector<uint8_t> fmt(28, 0);
  fmt[2] = 8;
  for (int i = 24; i < 28; ++i) fmt[size_t(i)] = 0xFF;
  EXPECT_EQ(0u, CZuBankMgr::GetBufferSizeForDecodedMedia(fmt.data(), 100, 96));
  fmt[2] = 2;
  fmt[24] = 0x44, fmt[25] = 0xAC, fmt[26] = 0, fmt[27] = 0;
  EXPECT_EQ(96u + 176400u, CZuBankMgr::GetBufferSizeForDecodedMedia(fmt.data(), 100, 96));
  EXPECT_EQ(104u + 176400u, CZuBankMgr::GetBufferSizeForDecodedMedia(fmt.data(), 100, 94));

  // Without a registered file codec the medium stays encoded.
  const VorbisMediaFile file = MakeVorbisFem(Stereo(), VorbisMediaSpec());
  std::vector<uint8_t> out(300000);
  EXPECT_EQ(ZU_InsufficientMemory,
            CZuBankMgr::DecodeMedia(file.bytes.data(), ZuUInt32(file.bytes.size()), out.data(), ZuUInt32(out.size())));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  VorbisMediaSpec opus;
  opus.editFormat = [](Media::Format& f, VorbisFields&) { f.wFormatTag = 0x3041; };
  const VorbisMediaFile o = MakeVorbisFem(Stereo(), opus);
  EXPECT_EQ(ZU_InsufficientMemory,
            CZuBankMgr::DecodeMedia(o.bytes.data(), ZuUInt32(o.bytes.size()), out.data(), ZuUInt32(out.size())));
  // A medium whose data lie past the block is not decoded.
  const std::vector<uint8_t> cut = Media::Cut(file.bytes, file.bytes.size() - 100);
  EXPECT_EQ(ZU_InvalidFile, CZuBankMgr::DecodeMedia(cut.data(), ZuUInt32(cut.size()), out.data(), ZuUInt32(out.size())));
  CZuEffectsMgr::Term();
}

}  // namespace
