// Vorbis media decoded at load into 16-bit PCM media: the decoded size, the rewritten header with its
// 4-byte alignment pad, samples equal to the whole-file decoder's, and media that stay encoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisFileCodec.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "Codecs/ZuVorbisTestPlanes.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisVoice.h"

using namespace ZuTest;
using fenvo_vorbis_tool::ConvertedVorbis;

namespace {

// Checks after each test that no setup or memory block remains. The effects manager is not started
// here, because one test needs the time before it: tests that call Init must call Term themselves,
// ahead of the counts in TearDown.
class VorbisDecodeMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
    // Naming the symbol makes the linker keep the decoder's object file even when it comes from a
    // static library, where an object nobody refers to is left out.
    ASSERT_NE(nullptr, ZuVorbisDecoder_linkonceonly);
  }
  void TearDown() override {
    EXPECT_EQ(0u, ZuVorbis::g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // One second of stereo: 44100 frames of two 16-bit samples make the 176400 bytes expected
  // throughout these tests.
  static const ConvertedVorbis& Stereo() { return CachedVorbis(2, 44100, 1.0).media; }
  long m_live = 0;
};

struct Parsed {
  ZURESULT eResult;
  ZuFileParser::FormatInfo info;
  ZuUInt32 uDataSize = 0, uDataOffset = 0;
};
// Runs the engine's own parser over a whole file and gathers its results. Failure is left in
// eResult for the caller to check; s and e are required by the call and then dropped.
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
  // The padding is only exercised when the encoded data start off a 4-byte boundary, so the test
  // insists on that first.
  ASSERT_NE(0u, enc.uDataOffset % 4);
  ZuMediaInfo copy;
  copy.pInMemoryData = const_cast<ZuUInt8*>(file.bytes.data());
  copy.uInMemoryDataSize = ZuUInt32(file.bytes.size());
  EXPECT_EQ(0xFFFFu, copy.GetFormatTag());

  const ZuUInt32 uSize = CZuBankMgr::GetBufferSizeForDecodedMedia(enc.info.pFormat, ZuUInt32(file.bytes.size()),
                                                                  enc.uDataOffset);
  // The old data chunk header becomes the pad chunk's, followed by 1 to 3 pad bytes and a new
  // 8-byte header. An offset of 94 moves to 94 + 2 + 8 = 104, and the formula gives the same: 92 +
  // 12.
  const ZuUInt32 uAligned = enc.uDataOffset - enc.uDataOffset % 4 + 12;
  EXPECT_EQ(uAligned + 176400u, uSize);
  // Filled with 0xAB so that bytes the decoder fails to write stand out in the comparisons below.
  std::vector<uint8_t> out(uSize, 0xAB);
  ASSERT_EQ(ZU_Success, CZuBankMgr::DecodeMedia(file.bytes.data(), ZuUInt32(file.bytes.size()), out.data(), uSize));
  const Parsed dec = Parse(out);
  ASSERT_EQ(ZU_Success, dec.eResult);
  EXPECT_EQ(0xFFFE, dec.info.format.wFormatTag);
  // Two channels of two bytes each.
  EXPECT_EQ(4, dec.info.format.nBlockAlign);
  EXPECT_EQ(16, dec.info.format.wBitsPerSample);
  EXPECT_EQ(uAligned, dec.uDataOffset);
  EXPECT_EQ(176400u, dec.uDataSize);
  // The same media record is pointed at the decoded block, and its tag must now be the PCM one,
  // read from the rewritten header.
  copy.pInMemoryData = out.data();
  copy.uInMemoryDataSize = uSize;
  EXPECT_EQ(0xFFFEu, copy.GetFormatTag());
  // The pad chunk sits where "data" was.
  EXPECT_EQ(0, memcmp(out.data() + enc.uDataOffset - 8, "JUNK", 4));
  // The whole-file decoder serves as the reference: both paths must give the same 176400 bytes,
  // not merely similar samples.
  CZuVorbisFileCodec codec;
  std::vector<uint8_t> pcm(176400);
  ZuUInt32 written = 0;
  ASSERT_EQ(ZU_Success, codec.DecodeFile(pcm.data(), ZuUInt32(pcm.size()), file.bytes.data(), ZuUInt32(file.bytes.size()),
                                         written));
  EXPECT_EQ(0, memcmp(pcm.data(), out.data() + uAligned, pcm.size()));
  // A block too small is refused before anything is written.
  EXPECT_EQ(ZU_InsufficientMemory,
            CZuBankMgr::DecodeMedia(file.bytes.data(), ZuUInt32(file.bytes.size()), out.data(), uSize - 1));
  // Has to come before TearDown, which counts what the manager still holds.
  CZuEffectsMgr::Term();
}

TEST_F(VorbisDecodeMedia, SizesPast4GiBAndMediaThatStayEncoded) {
  // 8 channels of 2^32 - 1 frames: no 32-bit block holds them.
  std::vector<uint8_t> fmt(28, 0);
  // The size function takes the channel count from byte 2 of the format and the frame count from
  // bytes 24 to 27, low byte first, so a bare array is enough here.
  fmt[2] = 8;
  for (int i = 24; i < 28; ++i) fmt[size_t(i)] = 0xFF;
  // Eight channels of 2 bytes times 2^32 - 1 frames is about 64 GiB. The answer must be 0; a
  // product cut to 32 bits would look like a usable size.
  EXPECT_EQ(0u, CZuBankMgr::GetBufferSizeForDecodedMedia(fmt.data(), 100, 96));
  fmt[2] = 2;
  // 0x0000AC44 is 44100 frames.
  fmt[24] = 0x44, fmt[25] = 0xAC, fmt[26] = 0, fmt[27] = 0;
  // Offset 96 is already a multiple of 4 and gets no pad chunk, while 94 below grows to 104.
  EXPECT_EQ(96u + 176400u, CZuBankMgr::GetBufferSizeForDecodedMedia(fmt.data(), 100, 96));
  EXPECT_EQ(104u + 176400u, CZuBankMgr::GetBufferSizeForDecodedMedia(fmt.data(), 100, 94));

  // Without a registered file codec the medium stays encoded.
  const VorbisMediaFile file = MakeVorbisFem(Stereo(), VorbisMediaSpec());
  // Far more than the 176400 bytes of samples, so the status that follows does not come from a
  // tight buffer.
  std::vector<uint8_t> out(300000);
  // The same status as for a block too small. A caller has to read it as "use the medium as it is"
  // and not as a broken file.
  EXPECT_EQ(ZU_InsufficientMemory,
            CZuBankMgr::DecodeMedia(file.bytes.data(), ZuUInt32(file.bytes.size()), out.data(), ZuUInt32(out.size())));
  // From here on the codec is registered, so the next two results depend on the medium alone.
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  VorbisMediaSpec opus;
  // Only the format tag differs from the Vorbis file, which shows that the tag decides whether a
  // medium is decoded.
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

namespace {

// An offset of 0 means the chunk was not found, since a body starts at 8 at the earliest.
struct BankChunks {
  size_t didx = 0, data = 0;  // body offsets
  uint32_t didxSize = 0, dataSize = 0;
};
// Walks the chunks by their 8-byte headers, a tag and then a body size, and adds no padding
// between them. It checks that a header fits but not that the body does, so it is meant for whole
// banks.
BankChunks FindChunks(const std::vector<uint8_t>& b) {
  BankChunks c;
  for (size_t pos = 0; pos + 8 <= b.size();) {
    uint32_t size = 0;
    memcpy(&size, &b[pos + 4], 4);
    if (!memcmp(&b[pos], "DIDX", 4)) c.didx = pos + 8, c.didxSize = size;
    if (!memcmp(&b[pos], "DATA", 4)) c.data = pos + 8, c.dataSize = size;
    pos += 8 + size;
  }
  return c;
}
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // Copied with memcpy because the offset need not be aligned. The caller must make sure that four
  // bytes are there.
  memcpy(&v, &b[at], 4);
  return v;
}

TEST_F(VorbisDecodeMedia, DecodeBankDecodesVorbisAndCopiesTheRest) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  const VorbisMediaFile vorbis = MakeVorbisFem(Stereo(), VorbisMediaSpec());
  Media::PcmSpec pcmSpec;
  pcmSpec.uFrames = 333;
  const std::vector<uint8_t> pcm = Media::PcmFile(pcmSpec);
  // The first 2048 bytes of a Vorbis file carry the Vorbis tag but not all the data, so this
  // medium cannot be decoded and must come through unchanged.
  const std::vector<uint8_t> head(vorbis.bytes.begin(), vorbis.bytes.begin() + 2048);
  BankWriter w;
  BankHeaderSpec h;
  h.uBankID = 9;
  // The ids run on from 11 because the index check below computes them as 11 + i.
  w.Header(h).Media({{11, vorbis.bytes}, {12, pcm}, {13, head}});
  const std::vector<uint8_t> bank = w.Bytes();

  void* p = nullptr;
  ZuUInt32 size = 0;
  // With pool id -1 the call only reports the size, which must agree with what the second call
  // really writes.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::DecodeBank(bank.data(), ZuUInt32(bank.size()), (ZuMemPoolId)-1, p, size));
  const BankChunks in = FindChunks(bank);
  const Parsed enc = Parse(vorbis.bytes);
  const ZuUInt32 decodedVorbis = CZuBankMgr::GetBufferSizeForDecodedMedia(enc.info.pFormat, 0, enc.uDataOffset);
  // Rounds up to a multiple of 16: 16 stays 16 and 17 becomes 32.
  auto pad16 = [](size_t n) { return (n + 15) & ~size_t(15); };
  const size_t media = pad16(decodedVorbis) + pad16(pcm.size()) + pad16(head.size());
  // Only the DATA body changes size; the rest of the bank keeps its length. The last medium is
  // padded too.
  EXPECT_EQ(bank.size() - in.dataSize + media, size);

  ASSERT_EQ(ZU_Success, ZU::SoundEngine::DecodeBank(bank.data(), ZuUInt32(bank.size()), ZuMemID_Media, p, size));
  ASSERT_NE(nullptr, p);
  // Copied so that the block can be freed at once, before an ASSERT below could leave the test
  // with it still held.
  const std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
  ZU::MemoryMgr::Free(ZuMemID_Media, p);
  const BankChunks got = FindChunks(out);
  EXPECT_EQ(media, got.dataSize);
  // Three entries of 12 bytes: id, offset and size.
  ASSERT_EQ(36u, got.didxSize);
  const uint32_t sizes[3] = {decodedVorbis, uint32_t(pcm.size()), uint32_t(head.size())};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(uint32_t(11 + i), U32At(out, got.didx + 12 * size_t(i)));
    // Offsets count from the start of the DATA body and include the padding, while the sizes in
    // the next check do not.
    EXPECT_EQ(offset, U32At(out, got.didx + 12 * size_t(i) + 4));
    EXPECT_EQ(sizes[i], U32At(out, got.didx + 12 * size_t(i) + 8));
    offset += pad16(sizes[i]);
  }
  // Decoding the medium alone gives the bytes that must appear at the front of the new DATA body.
  std::vector<uint8_t> decoded(decodedVorbis);
  ASSERT_EQ(ZU_Success, CZuBankMgr::DecodeMedia(vorbis.bytes.data(), ZuUInt32(vorbis.bytes.size()), decoded.data(),
                                                decodedVorbis));
  EXPECT_EQ(0, memcmp(decoded.data(), &out[got.data], decodedVorbis));
  EXPECT_EQ(0, memcmp(pcm.data(), &out[got.data + pad16(decodedVorbis)], pcm.size()));
  EXPECT_EQ(0, memcmp(head.data(), &out[got.data + pad16(decodedVorbis) + pad16(pcm.size())], head.size()));

  // A bank cut anywhere never reads or writes out of bounds.
  for (size_t cut = 0; cut < bank.size(); cut += cut < 300 ? 1 : 1499) {
    void* q = nullptr;
    ZuUInt32 qs = 0;
    // A cut bank may still decode, and then the block belongs to the caller and has to be freed,
    // or TearDown would report it.
    if (ZU::SoundEngine::DecodeBank(bank.data(), ZuUInt32(cut), ZuMemID_Media, q, qs) == ZU_Success && q)
      ZU::MemoryMgr::Free(ZuMemID_Media, q);
  }
  // An index entry past the DATA body.
  std::vector<uint8_t> bad = bank;
  // Overwrites the first entry's offset with the length of DATA, so the medium would start exactly
  // where the body ends.
  Media::PutU32At(bad, in.didx + 4, in.dataSize);
  void* q = nullptr;
  EXPECT_EQ(ZU_InvalidFile, ZU::SoundEngine::DecodeBank(bad.data(), ZuUInt32(bad.size()), ZuMemID_Media, q, size));
  CZuEffectsMgr::Term();
}

}  // namespace

namespace {

// Needs the folder to exist, since fopen creates only the file. A failed ASSERT returns from this
// helper alone, and the caller goes on to the next seed.
void WriteSeed(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// With FENVO_VORBIS_MEDIA_SEED_DIR set, writes seeds of the Vorbis media source and DecodeBank fuzz
// targets into its src_media_vorbis and decode_bank folders: writer media behind their steering bytes.
TEST_F(VorbisDecodeMedia, FuzzSeeds) {
  const char* dir = std::getenv("FENVO_VORBIS_MEDIA_SEED_DIR");
  if (!dir) GTEST_SKIP();
  // Mono, short and of low quality, to keep the seeds small.
  VorbisEncodeParams p;
  p.channels = 1;
  p.rate = 22050;
  p.seconds = 0.3;
  p.quality = -0.1f;
  ConvertedVorbis m;
  std::string why;
  ASSERT_TRUE(MakeVorbisMedia(p, m, nullptr, why)) << why;
  const std::vector<uint32_t> ends = VorbisPacketEnds(m);
  VorbisMediaSpec looped;
  looped.uSeekEvery = 1024;
  looped.bLoop = true;
  // Ten frames past a packet's end puts the loop start off that boundary, while the loop end lies
  // on one.
  looped.uLoopStart = ends[2] + 10;
  looped.uLoopEnd = ends[ends.size() - 3];
  const std::vector<uint8_t> plain = MakeVorbisFem(m, VorbisMediaSpec()).bytes;
  const std::vector<uint8_t> loop = MakeVorbisFem(m, looped).bytes;
  // Eight control bytes for each seed, with a pointer to the media, so plain and loop must outlive
  // the table.
  const struct {
    const char* name;
    std::vector<uint8_t> control;
    const std::vector<uint8_t>* media;
  } seeds[] = {
      {"once_large_buffers", {1, 0, 0, 0, 0, 0xFF, 0x0F, 0}, &plain},
      {"loops_small_buffers_seek", {3, 0x07, 0x00, 0x10, 0, 6, 0, 2}, &loop},
      {"forever_stop_looping", {0, 0x2E, 0, 0, 0, 200, 0, 0}, &loop},
  };
  for (const auto& s : seeds) {
    std::vector<uint8_t> b = s.control;
    // The control bytes must come first, with the media directly behind them.
    b.insert(b.end(), s.media->begin(), s.media->end());
    WriteSeed(std::string(dir) + "/src_media_vorbis/" + s.name, b);
  }
  BankWriter w;
  // One Vorbis and one PCM medium, so that this single seed reaches both the decoding and the
  // copying of DecodeBank.
  w.Header(BankHeaderSpec()).Media({{1, plain}, {2, Media::PcmFile(Media::PcmSpec())}});
  WriteSeed(std::string(dir) + "/decode_bank/vorbis_and_pcm", w.Bytes());
}

}  // namespace
