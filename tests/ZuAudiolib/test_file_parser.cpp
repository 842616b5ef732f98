// Media header parser: the chunk walk over media laid out by the test writer (known and unknown chunks
// in any order, odd sizes and pads, bad sizes and counts, every cut), the channel configuration it
// reports without touching the media bytes, the content hash, and the markers' allocation failures.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestWrappedMedia.h"

namespace M = ZuTest::Media;
using ZuTest::MemHooks;

namespace {

// Everything a parse reports, run over an exact-size heap copy so any read past the end is caught.
struct Parsed {
  // Starts as a code the tests never expect, so a result that was not written cannot pass.
  ZURESULT eResult = ZU_NotImplemented;
  std::vector<uint8_t> bytes;  // the copy the pointers point into
  ZuFileParser::FormatInfo format = {};
  // Preset to a value no test expects, so an expected 0 proves that the parser wrote it, even when
  // it refused the medium.
  ZuUInt32 uLoopStart = 0xEEEE, uLoopEnd = 0xEEEE, uDataSize = 0xEEEE, uDataOffset = 0xEEEE;
  ZuFileParser::AnalysisDataChunk analysis = {0, nullptr};
  ZuFileParser::SeekInfo seek = {0, nullptr};
  CZuMarkers markers;

  // Turns a reported pointer into an offset in the medium, with -1 for null, so tests can compare
  // it with the layout.
  long Offset(const void* in_p) const { return in_p ? (long)((const uint8_t*)in_p - bytes.data()) : -1; }
};

// The first three flags decide whether Parse passes a real output or null for that kind of chunk.
// The last one asks for the channel configuration as stored instead of converted for playing.
struct Options {
  bool bMarkers = true;
  bool bAnalysis = true;
  bool bSeek = true;
  bool bStandardChannelFormat = false;
};

void Parse(const std::vector<uint8_t>& in_bytes, Parsed& out, Options in_opt = Options()) {
  // The copy has to live in the result, because the format, analysis and seek pointers the parser
  // reports point into it. They are valid only while this Parsed lives and its bytes are
  // unchanged.
  out.bytes = in_bytes;
  const std::vector<uint8_t> before = in_bytes;
  // An empty vector may still return a non-null data pointer, so null is passed explicitly and the
  // empty case is the same everywhere.
  out.eResult = ZuFileParser::Parse(out.bytes.empty() ? nullptr : out.bytes.data(), (ZuUInt32)out.bytes.size(),
                                    out.format, in_opt.bMarkers ? &out.markers : nullptr, out.uLoopStart,
                                    out.uLoopEnd, out.uDataSize, out.uDataOffset,
                                    in_opt.bAnalysis ? &out.analysis : nullptr, in_opt.bSeek ? &out.seek : nullptr,
                                    in_opt.bStandardChannelFormat);
  EXPECT_EQ(before, out.bytes) << "the parse wrote into the media";
}

const std::vector<uint8_t> kRamp = M::RampPcm16(10, 2);

M::Chunk Fmt() { return M::FmtChunk(M::Format::Pcm16(2)); }
M::Chunk Data() { return M::DataChunk(kRamp); }
// The non-zero fill matters: a zero byte after an odd chunk is taken as padding, so a walk that
// lands inside this body will not mistake it for a pad.
M::Chunk Junk(size_t in_uSize, uint8_t in_uFill = 0xAB) {
  return M::Chunk("junk", std::vector<uint8_t>(in_uSize, in_uFill));
}

// Wraps each test in a leak check: the number of live blocks after the test must equal the number
// before it.
class FileParser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken after the memory manager is up, so that blocks it holds for itself do not count as
    // leaks.
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    // Compared before the manager is shut down. Tests that parsed markers must have freed them by
    // now, which is why they call markers.Free().
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
};

// ---- what a parse reports

TEST_F(FileParser, MinimalMediaReportsTheFormatRecordAndWhereTheDataStarts) {
  M::Format f = M::Format::Pcm16(2, 44100);
  // An arbitrary value that must come back unchanged, which shows that the field is read from the
  // record and not derived.
  f.wSamplesPerBlock = 0x1234;
  f.extension = {1, 2, 3, 4};
  // Counts the 6 fixed bytes after the common 18-byte header plus the 4 extension bytes.
  f.cbSize = 10;
  Parsed p;
  Parse(M::File({M::FmtChunk(f), Data()}), p);
  ASSERT_EQ(ZU_Success, p.eResult);
  // The 24-byte fixed record plus the 4 extension bytes.
  EXPECT_EQ(28u, p.format.uFormatSize);
  // The format body follows the 12-byte RIFF header and its own 8-byte chunk head.
  EXPECT_EQ(20, p.Offset(p.format.pFormat));
  EXPECT_EQ(0xFFFE, p.format.format.wFormatTag);
  EXPECT_EQ(2, p.format.format.nChannels);
  EXPECT_EQ(44100u, p.format.format.nSamplesPerSec);
  EXPECT_EQ(44100u * 4, p.format.format.nAvgBytesPerSec);
  EXPECT_EQ(4, p.format.format.nBlockAlign);
  EXPECT_EQ(16, p.format.format.wBitsPerSample);
  EXPECT_EQ(10, p.format.format.cbSize);
  EXPECT_EQ(0x1234, p.format.format.wSamplesPerBlock);
  // The low byte holds the channel count, the next four bits the type and the rest the speaker
  // mask: 0x3102 is 2 channels, type 1, mask 0x3.
  EXPECT_EQ(0x3102u, p.format.format.uChannelConfig);
  EXPECT_EQ(0x3102u, p.format.uChannelConfig);
  // RIFF header, format chunk head, format body and data chunk head, 56 bytes in all; the offset
  // points at the first sample, not at the chunk.
  EXPECT_EQ(12u + 8 + 28 + 8, p.uDataOffset);
  EXPECT_EQ(kRamp.size(), p.uDataSize);
  EXPECT_EQ(0u, p.uLoopStart);
  EXPECT_EQ(0u, p.uLoopEnd);
  EXPECT_EQ(0u, p.markers.Count());
  EXPECT_EQ(nullptr, p.analysis.pData);
  EXPECT_EQ(nullptr, p.seek.pSeekTable);
}

TEST_F(FileParser, EveryKnownChunkIsReportedFromATypicalMedium) {
  M::PcmSpec spec;
  // Listed out of position order, so the expected order 3, 5, 7 can only come from sorting by
  // position.
  spec.cues = {{7, 900}, {3, 100}, {5, 500}};
  // Label 99 names no cue and must be ignored, while cue 7 gets no label and must report null with
  // size 0.
  spec.labels = {{5, "middle"}, {3, "start"}, {99, "nobody"}};
  spec.bLoop = true;
  spec.loop = {1000, 1999};
  spec.bAnalysis = true;
  spec.analysis.fLoudnessNormalizationGain = 0.5f;
  spec.analysis.fDownmixNormalizationGain = 0.25f;
  spec.analysis.fEnvelopePeak = 3.f;
  spec.analysis.points = {{0, 10}, {100, 20}, {200, 5}};
  spec.seekTable = {9, 8, 7};  // odd: padded
  spec.extraBeforeData = {Junk(5)};
  // Kept as a list and not only as bytes, so that the expected data offset can be worked out from
  // the same chunks.
  const std::vector<M::Chunk> chunks = M::PcmChunks(spec);
  Parsed p;
  Parse(M::File(chunks), p);
  ASSERT_EQ(ZU_Success, p.eResult);
  EXPECT_EQ(M::DataOffset(chunks), p.uDataOffset);
  EXPECT_EQ(1000u, p.uLoopStart);
  EXPECT_EQ(1999u, p.uLoopEnd);
  ASSERT_EQ(3u, p.markers.Count());
  const ZuUInt32 ids[] = {3, 5, 7}, positions[] = {100, 500, 900};
  const char* labels[] = {"start", "middle", nullptr};
  for (ZuUInt32 i = 0; i < 3; ++i) {
    const ZuAudioMarker* m = p.markers.Get(i);
    EXPECT_EQ(ids[i], m->dwIdentifier) << "sorted by position";
    EXPECT_EQ(positions[i], m->dwPosition);
    if (!labels[i]) {
      EXPECT_EQ(nullptr, m->strLabel);
      EXPECT_EQ(0u, m->dwLabelSize);
      continue;
    }
    ASSERT_NE(nullptr, m->strLabel);
    EXPECT_STREQ(labels[i], m->strLabel);
    // The text is the body after the identifier, its zero included, plus the terminator added.
    EXPECT_EQ(strlen(labels[i]) + 2, m->dwLabelSize);
    const char* pMedia = (const char*)p.bytes.data();
    // The label may not point into the medium, so it stays usable after the media buffer is gone.
    EXPECT_TRUE(m->strLabel < pMedia || m->strLabel >= pMedia + p.bytes.size()) << "labels are copies";
  }
  ASSERT_NE(nullptr, p.analysis.pData);
  // A 16-byte head plus 6 bytes for each envelope point, here 34.
  EXPECT_EQ(16u + 3 * 6, p.analysis.uDataSize);
  ZuFileParser::AnalysisData head;
  ASSERT_TRUE(ZuFileParser::ReadAnalysisData(p.analysis.pData, p.analysis.uDataSize, head));
  EXPECT_EQ(0.5f, head.fLoudnessNormalizationGain);
  EXPECT_EQ(0.25f, head.fDownmixNormalizationGain);
  EXPECT_EQ(3u, head.uNumEnvelopePoints);
  EXPECT_EQ(3.f, head.fEnvelopePeak);
  ZuFileParser::EnvelopePoint pt;
  // Both readers are given the size of the chunk, so an index past the last point is answered with
  // false, as index 3 is below, and not with bytes from the next chunk.
  ASSERT_TRUE(ZuFileParser::ReadEnvelopePoint(p.analysis.pData, p.analysis.uDataSize, 2, pt));
  EXPECT_EQ(200u, pt.uPosition);
  EXPECT_EQ(5, pt.uAttenuation);
  EXPECT_FALSE(ZuFileParser::ReadEnvelopePoint(p.analysis.pData, p.analysis.uDataSize, 3, pt));
  ASSERT_NE(nullptr, p.seek.pSeekTable);
  // The pad byte that follows the odd table is not part of the reported size.
  EXPECT_EQ(3u, p.seek.uSeekChunkSize);
  EXPECT_EQ(0, memcmp(p.seek.pSeekTable, spec.seekTable.data(), 3));
  p.markers.Free();
}

TEST_F(FileParser, ChunkOrderAndRepeatsFollowTheFirstOccurrenceRules) {
  struct Case {
    const char* name;
    std::vector<M::Chunk> chunks;
    ZuUInt32 uMarkers;
    bool bLabelled;
  };
  // Chunks are handled in the order they are met, in a single walk. Labels need the cue list
  // before them, and the first format record and the first cue list win even when that cue list is
  // empty.
  const std::vector<Case> cases = {
      {"labels met before the cue list are dropped",
       {Fmt(), M::AdtlList({M::LablChunk(1, "early")}), M::CueChunk({{1, 10}}), Data()}, 1, false},
      {"a label after the cue list is attached", {Fmt(), M::CueChunk({{1, 10}}), M::LablChunk(1, "late"), Data()}, 1,
       true},
      {"a cue list of 0 points marks the cues as read",
       {Fmt(), M::CueChunk({}), M::CueChunk({{1, 10}, {2, 20}}), M::LablChunk(1, "x"), Data()}, 0, false},
      {"only the first cue list counts", {Fmt(), M::CueChunk({{1, 10}}), M::CueChunk({{2, 20}, {3, 30}}), Data()}, 1,
       false},
      {"a second format record is not checked",
       {Fmt(), M::Chunk("fmt ", {1, 2, 3}), M::CueChunk({{1, 10}}), Data()}, 1, false},
      {"unknown chunks of any size are stepped over",
       {Junk(0), Fmt(), Junk(1), Junk(7), M::CueChunk({{1, 10}}), Junk(300), Data()}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p;
    Parse(M::File(c.chunks), p);
    ASSERT_EQ(ZU_Success, p.eResult);
    EXPECT_EQ(M::DataOffset(c.chunks), p.uDataOffset);
    EXPECT_EQ(c.uMarkers, p.markers.Count());
    // With no markers there is no entry 0 to look at.
    if (c.uMarkers) {
      EXPECT_EQ(c.bLabelled, p.markers.Get(0)->strLabel != nullptr);
    }
    // The second record in one of the cases has only 3 bytes and would be refused if it were read.
    EXPECT_EQ(24u, p.format.uFormatSize) << "the first format is reported";
    p.markers.Free();
  }
}

TEST_F(FileParser, OddSizesArePaddedByAZeroByteAndAnyOtherByteStartsTheNextChunk) {
  // Unpadded odd chunk: the byte after its body is the next chunk's first.
  const std::vector<M::Chunk> unpadded = {Fmt(), Junk(3).Pad(false), M::SmplChunk({{4, 9}}), Data()};
  // No pad is written here, so the byte after the body is the 's' of "smpl". As it is not zero,
  // the walk must begin the next chunk there; skipping it blindly would lose the loop points.
  Parsed a;
  Parse(M::File(unpadded), a);
  ASSERT_EQ(ZU_Success, a.eResult);
  EXPECT_EQ(M::DataOffset(unpadded), a.uDataOffset);
  EXPECT_EQ(4u, a.uLoopStart);
  EXPECT_EQ(9u, a.uLoopEnd);
  // A non-zero pad byte: taken as the first byte of a chunk, so the walk goes astray and never
  // finds "data" in the buffer.
  Parsed b;
  // The walk reads the ID "xdat", and its size field then begins with the last 'a' (0x61) followed
  // by the low bytes of the real data size. That size ends far past this small buffer, so the
  // parser asks for more bytes.
  Parse(M::File({Fmt(), Junk(3).Pad(true, 'x'), Data()}), b);
  EXPECT_EQ(ZU_AudioFileHeaderTooLarge, b.eResult);
  // A body of odd size that ends the buffer: its pad is in the next buffer.
  Parsed c;
  // Whether a pad follows cannot be known yet, so this is a request for more bytes and not an
  // error in the medium.
  Parse(M::File({Fmt(), Junk(3).Pad(false)}), c);
  EXPECT_EQ(ZU_AudioFileHeaderTooLarge, c.eResult);
}

TEST_F(FileParser, SmplLoopPoints) {
  // The loop count is at bytes 28 to 31 and the first loop record starts at 36. Start and end are
  // its third and fourth fields, so the body must reach 36 + 16 = 52 bytes: a cut at 52 is
  // accepted, at 51 refused, and at 30 the count itself is broken. The rest of the 24-byte record
  // is not needed.
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    ZURESULT eResult;
    ZuUInt32 uStart, uEnd;
  } cases[] = {
      {"no loops", M::SmplBody({}), ZU_Success, 0, 0},
      {"first of two loops", M::SmplBody({{1000, 1999}, {5, 6}}, 3), ZU_Success, 1000, 1999},
      {"count stated but no record", [] { uint32_t n = 1; return M::SmplBody({}, 0, &n); }(), ZU_InvalidFile, 0, 0},
      {"record cut at its end", M::Cut(M::SmplBody({{1, 2}}), 51), ZU_InvalidFile, 0, 0},
      {"head cut before the count", M::Cut(M::SmplBody({}), 30), ZU_InvalidFile, 0, 0},
      {"record ends the body exactly", M::Cut(M::SmplBody({{1, 2}}), 52), ZU_Success, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p;
    Parse(M::File({Fmt(), M::Chunk("smpl", c.body), Data()}), p);
    EXPECT_EQ(c.eResult, p.eResult);
    // A refused chunk must leave both loop points at 0, not at the preset value and not half
    // written.
    EXPECT_EQ(c.uStart, p.uLoopStart);
    EXPECT_EQ(c.uEnd, p.uLoopEnd);
  }
}

TEST_F(FileParser, LegacySpeakerMasksAreConvertedInTheResultNeverInTheMedia) {
  // A stored value counts as standard when its low byte equals the channel count and its type is
  // one a medium may have; otherwise it is taken as a bare speaker mask. 0x60F with 6 channels
  // fails, has six bits set, and becomes mask 0x60F, type 1, count 6: 0x60F106. The last row shows
  // that the count comes from the mask's bits, 4 for 0x4301, and not from nChannels.
  const struct {
    uint16_t nChannels;
    uint32_t uStored;
    uint32_t uToPlay;
  } cases[] = {
      {2, 0x3, 0x3102},          // legacy stereo mask
      {1, 0x4, 0x4101},          // legacy centre: type 0 but one bit set, count 4 differs from 1
      {6, 0x60F, 0x60F106},      // legacy 5.1
      {2, 0x3102, 0x3102},       // already standard
      {2, 0x0002, 0x0002},       // anonymous stereo
      {4, 0x0204, 0x0204},       // ambisonic first order
      {1, 0x4301, 0x4301104},    // type 3 is no type of a medium: taken as a mask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uStored);
    M::Format f = M::Format::Pcm16(c.nChannels);
    f.uChannelConfig = c.uStored;
    const std::vector<uint8_t> file = M::File({M::FmtChunk(f), Data()});
    // The same bytes are parsed twice, for playing and for a query, so the two reported
    // configurations can be compared with the stored one.
    Parsed play, query;
    Parse(file, play);
    Options opt;
    opt.bStandardChannelFormat = true;
    Parse(file, query, opt);
    ASSERT_EQ(ZU_Success, play.eResult);
    EXPECT_EQ(c.uToPlay, play.format.uChannelConfig);
    EXPECT_EQ(c.uStored, play.format.format.uChannelConfig) << "the record is reported as stored";
    EXPECT_EQ(c.uStored, query.format.uChannelConfig);
    // A converted configuration passes the check: converting again changes nothing.
    EXPECT_EQ(c.uToPlay, ZuFileParser::ConvertChannelConfig(c.uToPlay, (ZuUInt16)(c.uToPlay & 0xFF)));
  }
}

TEST_F(FileParser, OptionalOutputsLeftOutSkipTheirChunks) {
  // Chunks that would be refused when read are stepped over when their output is not asked for.
  ZuTest::Media::Analysis bad;
  // The chunk states 1000 envelope points but holds none, so reading it has to fail.
  bad.bStateCount = true;
  bad.uStatedCount = 1000;
  const std::vector<uint8_t> file = M::File({Fmt(), M::Chunk("cue ", {1, 2}), M::AnalysisChunk(bad),
                                             M::Chunk("seek", {1, 2, 3, 4}), M::Chunk("labl", {1}), Data()});
  Options none;
  // With these three outputs null, the broken cue, analysis and label chunks are only measured by
  // their stated sizes and stepped over.
  none.bMarkers = none.bAnalysis = none.bSeek = false;
  Parsed p;
  Parse(file, p, none);
  EXPECT_EQ(ZU_Success, p.eResult);
  // The counter-check: asking for the analysis alone makes the same file fail, which proves that
  // the first parse passed because it skipped the chunk.
  Options analysisOnly = none;
  analysisOnly.bAnalysis = true;
  Parsed q;
  Parse(file, q, analysisOnly);
  EXPECT_EQ(ZU_InvalidFile, q.eResult);
}

// ---- refused media

TEST_F(FileParser, BadMediaTable) {
  auto Riff = [](std::vector<M::Chunk> in_chunks) { return M::File(in_chunks); };
  std::vector<uint8_t> notWave = Riff({Fmt(), Data()});
  // Byte 8 is the first letter of the form type that follows the RIFF tag and size.
  notWave[8] = 'A';
  std::vector<uint8_t> notRiff = Riff({Fmt(), Data()});
  notRiff[0] = 'r';
  // At 24 bytes a cue point this count needs 0x180000000 bytes, more than 32 bits can hold, so a
  // size check done by a plain 32-bit multiplication would see a wrong product.
  uint32_t uHugeCount = 0x10000000;
  uint32_t uTwo = 2;
  M::Analysis tooManyPoints;
  tooManyPoints.points = {{0, 1}};
  tooManyPoints.bStateCount = true;
  // Two stated points need 16 + 12 = 28 bytes, while the one point present fills only 22.
  tooManyPoints.uStatedCount = 2;
  M::Analysis allPoints;
  allPoints.points = {{0, 1}, {9, 2}};
  // Where the data body starts after a minimal format chunk: byte 52. A data size of 0xFFFFFFFF -
  // 52 ends exactly at the highest 32-bit offset and is accepted; one more byte would wrap the end
  // to 0 and is refused.
  const uint32_t uDataAtFem = 12 + 8 + 24 + 8;

  // The result tells the caller what to do. ZU_InvalidFile means more bytes cannot help: wrong
  // tags, bodies too short for their contents, or a chunk end that overflows 32 bits.
  // ZU_AudioFileHeaderTooLarge means a chunk ends past this buffer and a longer one might succeed,
  // so size 0x80000000 gets this and 0xFFFFFFF8 does not. Data is the exception: its body may
  // reach past the buffer, as only its start and size are reported.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    ZURESULT eResult;
  } cases[] = {
      {"empty", {}, ZU_InvalidParameter},
      {"shorter than the RIFF header", M::Cut(Riff({Fmt(), Data()}), 11), ZU_InvalidFile},
      {"RIFF header alone", M::Cut(Riff({Fmt(), Data()}), 12), ZU_AudioFileHeaderTooLarge},
      {"not WAVE", notWave, ZU_InvalidFile},
      {"not RIFF", notRiff, ZU_InvalidFile},
      {"no chunk but data", Riff({Data()}), ZU_InvalidFile},
      {"cue before fmt", Riff({M::CueChunk({{1, 1}}), Fmt(), Data()}), ZU_InvalidFile},
      {"empty cue before fmt", Riff({M::CueChunk({}), Fmt(), Data()}), ZU_InvalidFile},
      {"fmt of 16 bytes", Riff({M::Chunk("fmt ", M::Cut(M::FormatBody(M::Format::Pcm16(2)), 16)), Data()}),
       ZU_InvalidFile},
      {"fmt of 23 bytes", Riff({M::Chunk("fmt ", M::Cut(M::FormatBody(M::Format::Pcm16(2)), 23)), Data()}),
       ZU_InvalidFile},
      {"labl of 2", Riff({Fmt(), M::CueChunk({{1, 1}}), M::Chunk("labl", {1, 0}), Data()}), ZU_InvalidFile},
      {"labl of 4 is an empty label", Riff({Fmt(), M::CueChunk({{1, 1}}), M::Chunk("labl", {1, 0, 0, 0}), Data()}),
       ZU_Success},
      {"cue count 0x10000000", Riff({Fmt(), M::Chunk("cue ", M::CueBody({{1, 1}}, &uHugeCount)), Data()}),
       ZU_InvalidFile},
      {"cue count one past its points", Riff({Fmt(), M::Chunk("cue ", M::CueBody({{1, 1}}, &uTwo)), Data()}),
       ZU_InvalidFile},
      {"cue point cut", Riff({Fmt(), M::Chunk("cue ", M::Cut(M::CueBody({{1, 1}}), 27)), Data()}), ZU_InvalidFile},
      {"cue without its count", Riff({Fmt(), M::Chunk("cue ", {0, 0}), Data()}), ZU_InvalidFile},
      {"envelope points past the body", Riff({Fmt(), M::AnalysisChunk(tooManyPoints), Data()}), ZU_InvalidFile},
      {"analysis head cut", Riff({Fmt(), M::Chunk("zud ", M::Cut(M::AnalysisBody({}), 15)), Data()}),
       ZU_InvalidFile},
      {"envelope points fill the body", Riff({Fmt(), M::AnalysisChunk(allPoints), Data()}), ZU_Success},
      {"chunk size 0xFFFFFFF8", Riff({Fmt(), Junk(8).StatedSize(0xFFFFFFF8), Data()}), ZU_InvalidFile},
      {"chunk size 2^31", Riff({Fmt(), Junk(8).StatedSize(0x80000000u), Data()}), ZU_AudioFileHeaderTooLarge},
      {"chunk one byte longer than the buffer", Riff({Fmt(), Junk(8).StatedSize(9)}), ZU_AudioFileHeaderTooLarge},
      {"list size past the buffer", Riff({Fmt(), M::AdtlList({}).StatedSize(100), Data()}),
       ZU_AudioFileHeaderTooLarge},
      {"data size 0xFFFFFFF8", Riff({Fmt(), M::DataChunk({}).StatedSize(0xFFFFFFF8)}), ZU_InvalidFile},
      {"data ending at the last 32-bit offset", Riff({Fmt(), M::DataChunk({}).StatedSize(0xFFFFFFFFu - uDataAtFem)}),
       ZU_Success},
      {"data ending one byte later", Riff({Fmt(), M::DataChunk({}).StatedSize(0xFFFFFFFFu - uDataAtFem + 1)}),
       ZU_InvalidFile},
      {"data reaching past the buffer", Riff({Fmt(), M::DataChunk({1, 2}).StatedSize(100000)}), ZU_Success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p;
    Parse(c.bytes, p);
    EXPECT_EQ(c.eResult, p.eResult);
    // Freed for refused media too: in the "labl of 2" case the cue list was already read when the
    // label was rejected.
    p.markers.Free();
  }
}

TEST_F(FileParser, EveryCutOfAValidHeaderAsksForMoreBytesAndNeverReadsPastTheCut) {
  M::PcmSpec spec;
  spec.cues = {{1, 10}, {2, 20}};
  spec.labels = {{1, "one"}, {2, "two!"}};
  spec.bLoop = true;
  spec.loop = {2, 8};
  spec.bAnalysis = true;
  spec.analysis.points = {{0, 1}, {5, 2}};
  spec.seekTable = {1, 2, 3, 4, 5};
  // One odd and one even chunk, so the cuts also fall on, before and after a pad byte.
  spec.extraBeforeData = {Junk(3), Junk(4)};
  spec.uFrames = 10;
  const std::vector<M::Chunk> chunks = M::PcmChunks(spec);
  const std::vector<uint8_t> file = M::File(chunks);
  const ZuUInt32 uDataOffset = M::DataOffset(chunks);
  Parsed whole;
  // The uncut file must parse first; otherwise the loop below would compare against a broken
  // reference.
  Parse(file, whole);
  ASSERT_EQ(ZU_Success, whole.eResult);
  // Starts at 1 because an empty buffer is a different error, covered by the table above.
  for (size_t n = 1; n <= file.size(); ++n) {
    SCOPED_TRACE(n);
    Parsed p;
    // The cut is copied into a buffer of exactly n bytes, so a read past the cut leaves the
    // allocation and memory checkers can see it.
    Parse(M::Cut(file, n), p);
    // Three zones: under 12 bytes there is not even a RIFF header, up to the data body the header
    // is incomplete, and from there on any length is enough.
    const ZURESULT eWanted = n < 12 ? ZU_InvalidFile : n < uDataOffset ? ZU_AudioFileHeaderTooLarge : ZU_Success;
    ASSERT_EQ(eWanted, p.eResult);
    if (eWanted == ZU_Success) {
      EXPECT_EQ(uDataOffset, p.uDataOffset);
      EXPECT_EQ(whole.uDataSize, p.uDataSize) << "the data size is the chunk's, not the buffer's";
      // The cue and label chunks come before the data, so once the data start is reached both
      // markers are complete.
      EXPECT_EQ(2u, p.markers.Count());
    }
    p.markers.Free();
  }
  whole.markers.Free();
}

TEST_F(FileParser, MarkerAllocationFailuresAreReturnedAndLeaveNothingBehindOnceFreed) {
  M::PcmSpec spec;
  spec.cues = {{1, 10}, {2, 20}};
  spec.labels = {{1, "one"}, {2, "two"}};
  const std::vector<uint8_t> file = M::PcmFile(spec);
  // The body runs again and again with allocations made to fail. It returns false for a run that
  // hit a failure and true once a parse got through, so it must be repeatable: it builds a fresh
  // Parsed each time and shares only the constant file.
  const long runs = ZuTest::SweepAllocationFailures([&] {
    Parsed p;
    Parse(file, p);
    const bool ok = p.eResult == ZU_Success;
    if (!ok) {
      EXPECT_EQ(ZU_InsufficientMemory, p.eResult);
    }
    // Needed after a failure as well, because the marker array may exist when a label's allocation
    // fails. Without it the fixture's block count would not return to its baseline.
    p.markers.Free();
    return ok;
  });
  EXPECT_EQ(3, runs) << "the marker array and two labels";
}

TEST_F(FileParser, AWrappedMediumUnwrapsToAMediumThatParses) {
  M::PcmSpec spec;
  spec.uFrames = 7;  // odd data: the wrapper pads it
  spec.nChannels = 1;
  const std::vector<uint8_t> media = M::PcmFile(spec);
  std::vector<uint8_t> blob = M::Wrapped(0xABCD1234, media);
  ZuUInt8* p = blob.data();
  ZuUInt32 uSize = (ZuUInt32)blob.size();
  // Pointer and size are changed in place: on success they describe the medium inside the blob,
  // without the wrapper. The blob must therefore outlive p.
  ASSERT_TRUE(ZuFileParser::GetMediaData(0xABCD1234, p, uSize));
  ASSERT_EQ(media.size(), uSize);
  Parsed parsed;
  Parse(std::vector<uint8_t>(p, p + uSize), parsed);
  EXPECT_EQ(ZU_Success, parsed.eResult);
  // Seven frames of one 16-bit channel.
  EXPECT_EQ(14u, parsed.uDataSize);
}

// ---- content hash

TEST_F(FileParser, ContentHashOfMediaAndOfWrappedBlobs) {
  const std::vector<uint8_t> hash(16, 0x5A);
  const std::vector<uint8_t> media = M::File({Junk(3), M::Chunk("hash", hash), Fmt(), Data()});
  const std::vector<uint8_t> plug = ZuTest::WrappedMedia(ZuTest::FourCC("PLUG"), {{"hash", hash}, {"data", {1}}});
  const std::vector<uint8_t> midi = ZuTest::WrappedMedia(ZuTest::FourCC("MIDI"), {{"hash", hash}, {"data", {1}}});
  // The hash must be found the same way in a RIFF medium and in both wrapped kinds, after an
  // unknown odd chunk in the first and at the front in the others.
  for (const std::vector<uint8_t>* pBlob : {&media, &plug, &midi}) {
    std::vector<uint8_t> copy = *pBlob;
    const ZuUInt8* pHash = nullptr;
    ZuUInt32 uSize = 0;
    ASSERT_EQ(ZU_Success, ZuFileParser::ReadContentHash(copy.data(), (ZuUInt32)copy.size(), pHash, &uSize));
    EXPECT_EQ(16u, uSize);
    EXPECT_EQ(0, memcmp(pHash, hash.data(), 16));
    for (size_t n = 1; n < (size_t)(pHash - copy.data()) + 16; ++n) {
      std::vector<uint8_t> cut = M::Cut(copy, n);
      const ZURESULT e = ZuFileParser::ReadContentHash(cut.data(), (ZuUInt32)cut.size(), pHash, nullptr);
      EXPECT_TRUE(e == ZU_InvalidFile || e == ZU_AudioFileHeaderTooLarge) << n;
    }
  }
  const ZuUInt8* pHash = nullptr;
  // The search ends at the data chunk, so a hash stored behind it is not found. The file itself is
  // well formed, hence ZU_Fail and not ZU_InvalidFile.
  std::vector<uint8_t> dataFirst = M::File({Fmt(), Data(), M::Chunk("hash", hash)});
  EXPECT_EQ(ZU_Fail, ZuFileParser::ReadContentHash(dataFirst.data(), (ZuUInt32)dataFirst.size(), pHash));
  // The chunks are the same as in the accepted blobs; only the leading tag is unknown, and that
  // alone is enough to refuse it.
  std::vector<uint8_t> other = ZuTest::WrappedMedia(0x1234, {{"hash", hash}, {"data", {1}}});
  EXPECT_EQ(ZU_InvalidFile, ZuFileParser::ReadContentHash(other.data(), (ZuUInt32)other.size(), pHash));
  EXPECT_EQ(ZU_InvalidParameter, ZuFileParser::ReadContentHash(nullptr, 10, pHash));
}

// Monitor messages are coarser than parse results: ZU_Fail is reported with the same code as
// ZU_InvalidFile, while the other two results keep their own.
TEST(FileParserMonitor, ParseResultsMapToTheirMonitorErrors) {
  EXPECT_EQ(ZU::Monitor::ErrorCode_AudioFileHeaderTooLarge,
            ZuFileParser::ParseResultToMonitorMessage(ZU_AudioFileHeaderTooLarge));
  EXPECT_EQ(ZU::Monitor::ErrorCode_FileFormatMismatch, ZuFileParser::ParseResultToMonitorMessage(ZU_FileFormatMismatch));
  EXPECT_EQ(ZU::Monitor::ErrorCode_InvalidAudioFileHeader, ZuFileParser::ParseResultToMonitorMessage(ZU_InvalidFile));
  EXPECT_EQ(ZU::Monitor::ErrorCode_InvalidAudioFileHeader, ZuFileParser::ParseResultToMonitorMessage(ZU_Fail));
}

// With FENVO_FUZZ_SEED_DIR set, writes the seeds of fuzz_media_parser there: a selector byte (bit 0 parse
// for playing, bit 1 no optional outputs, bit 2 content hash), then the medium.
TEST(FileParserSeeds, WriteFuzzSeeds) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  // An ordinary test run does not set the variable, and GTEST_SKIP leaves the test here without
  // counting it as a failure.
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  std::vector<std::vector<uint8_t>> media;
  M::PcmSpec mono;
  mono.nChannels = 1;
  mono.uFrames = 16;
  media.push_back(M::PcmFile(mono));
  // Carries each optional chunk kind the parser reads, plus a hash and an odd unknown chunk, so
  // that changes made to this seed reach those branches.
  M::PcmSpec rich;
  rich.uFrames = 8;
  rich.cues = {{1, 1}, {2, 5}};
  rich.labels = {{1, "a"}, {2, "bee"}};
  rich.bLoop = true;
  rich.loop = {1, 6};
  rich.bAnalysis = true;
  rich.analysis.points = {{0, 3}, {4, 9}};
  rich.seekTable = {1, 0, 2, 0};
  rich.extraBeforeData = {M::Chunk("hash", std::vector<uint8_t>(16, 7)), Junk(3)};
  media.push_back(M::PcmFile(rich));
  // A bare speaker mask, which leads the parser into the channel conversion when it parses for
  // playing.
  M::Format legacy = M::Format::Pcm16(2);
  legacy.uChannelConfig = 0x3;
  media.push_back(M::File({M::FmtChunk(legacy), M::DataChunk(M::RampPcm16(4, 2))}));
  media.push_back(
      ZuTest::WrappedMedia(ZuTest::FourCC("PLUG"), {{"hash", std::vector<uint8_t>(16, 1)}, {"data", {1, 2}}}));
  int i = 0;
  for (const std::vector<uint8_t>& m : media) {
    // The selectors stand for a query with all outputs, a parse for playing with all outputs, the
    // same without optional outputs, and the content hash.
    for (uint8_t selector : {0, 1, 3, 4}) {
      // The counter runs on across all media, so four media with four selectors give seed_0 to
      // seed_15 and none overwrites another.
      const std::string path = std::string(dir) + "/seed_" + std::to_string(i++);
      FILE* f = fopen(path.c_str(), "wb");
      // fopen does not create folders, so a missing seed folder fails the test here.
      ASSERT_NE(nullptr, f);
      fputc(selector, f);
      fwrite(m.data(), 1, m.size(), f);
      fclose(f);
    }
  }
}

}  // namespace
