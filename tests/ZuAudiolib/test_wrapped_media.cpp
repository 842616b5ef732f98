// Wrapped-media readers: blobs that are not wrapped pass unchanged, wrappers are unwrapped to their
// "data" body, and sizes that reach past the blob (or would wrap the offset) are refused.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "support/ZuTestWrappedMedia.h"

using ZuTest::FourCC;
using ZuTest::WrappedChunk;
using ZuTest::WrappedMedia;

namespace {

// Sixteen bytes, so a hash chunk takes 8 + 16 = 24 bytes. Behind the wrapper's 8-byte header, the
// next chunk header then starts at offset 32.
const std::vector<uint8_t> kHash(16, 0x11);
// An odd length on purpose: the chunk is padded to 6 bytes, yet a reader must report 5.
const std::vector<uint8_t> kPayload = {1, 2, 3, 4, 5};

// Names the reader RunReader calls. The three share one contract but look for different tags.
enum class Reader { Media, Plugin, Midi };

// Runs a reader over an exact-size copy, so any read past the end is caught.
bool RunReader(Reader in_reader, const std::vector<uint8_t>& in_blob, size_t in_uSize, long& out_offset,
         ZuUInt32& out_size) {
  // in_uSize must not exceed in_blob.size(), since the range is taken from the blob's start
  // without a check.
  std::vector<uint8_t> copy(in_blob.begin(), in_blob.begin() + in_uSize);
  // A zero-length cut is handed over as null, so p and p0 are both null and the offset comes out
  // as 0.
  ZuUInt8* p = copy.empty() ? nullptr : copy.data();
  ZuUInt8* const p0 = p;
  ZuUInt32 uSize = (ZuUInt32)in_uSize;
  bool b = false;
  // The readers take p and uSize by reference and move them to the body, which is why the start is
  // kept in p0 for the subtraction below.
  switch (in_reader) {
    case Reader::Media: b = ZuFileParser::GetMediaData(0xABCD1234, p, uSize); break;
    case Reader::Plugin: b = ZuFileParser::GetPluginMediaData(p, uSize); break;
    case Reader::Midi: b = ZuFileParser::GetMidiMediaData(p, uSize); break;
  }
  out_offset = (long)(p - p0);
  out_size = uSize;
  return b;
}

TEST(WrappedMedia, EachReaderUnwrapsItsOwnTagAndPassesOthersUnchanged) {
  const struct {
    Reader reader;
    uint32_t tag;
  } cases[] = {{Reader::Media, 0xABCD1234}, {Reader::Plugin, FourCC("PLUG")}, {Reader::Midi, FourCC("MIDI")}};
  // Each blob goes first through the reader for its tag, then through the other two, which must
  // leave it alone.
  for (const auto& c : cases) {
    // An odd chunk between hash and data, padded by one byte.
    const std::vector<uint8_t> blob =
        WrappedMedia(c.tag, {{"hash", kHash}, {"xtra", {9, 9, 9}}, {"data", kPayload}});
    long off;
    ZuUInt32 size;
    ASSERT_TRUE(RunReader(c.reader, blob, blob.size(), off, size));
    // Wrapper header 8, hash header 8 and body 16, xtra header 8 and 3 bytes padded to 4, data
    // header 8: the body starts at 52. If the odd size were not rounded up, the walk would look
    // for the data header at 43 instead of 44.
    EXPECT_EQ((long)(8 + 8 + 16 + 8 + 4 + 8), off);
    EXPECT_EQ(5u, size);
    for (const auto& other : cases) {
      if (other.tag == c.tag) continue;
      // A foreign tag is a success, not an error: the caller gets the whole blob back and can
      // treat it as plain media.
      ASSERT_TRUE(RunReader(other.reader, blob, blob.size(), off, size)) << "not wrapped for this reader";
      EXPECT_EQ(0, off);
      EXPECT_EQ(blob.size(), size);
    }
  }
}

TEST(WrappedMedia, BlobsThatAreNotWrappedPassUnchanged) {
  // Called directly, because RunReader cannot pair a null pointer with a non-zero size.
  ZuUInt8* p = nullptr;
  ZuUInt32 uSize = 7;
  EXPECT_TRUE(ZuFileParser::GetPluginMediaData(p, uSize));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(7u, uSize);

  // Tag and first chunk id are both right here, so the length alone makes the reader treat this
  // blob as not wrapped.
  std::vector<uint8_t> sixteen = WrappedMedia(FourCC("PLUG"), {{"hash", {}}});
  sixteen.resize(16);
  long off;
  ZuUInt32 size;
  EXPECT_TRUE(RunReader(Reader::Plugin, sixteen, 16, off, size)) << "exactly 16 bytes is returned unchanged";
  EXPECT_EQ(0, off);
  EXPECT_EQ(16u, size);

  // The tag matches but the first chunk is not "hash", so the blob counts as plain data even
  // though a data chunk follows.
  const std::vector<uint8_t> noHash = WrappedMedia(FourCC("PLUG"), {{"hsah", kHash}, {"data", kPayload}});
  EXPECT_TRUE(RunReader(Reader::Plugin, noHash, noHash.size(), off, size));
  EXPECT_EQ(0, off);
  EXPECT_EQ(noHash.size(), size);
}

TEST(WrappedMedia, SizesPastTheBlobAreRefused) {
  long off;
  ZuUInt32 size;
  const uint32_t big = 1000;
  const std::vector<uint8_t> wrapperTooBig = WrappedMedia(FourCC("PLUG"), {{"hash", kHash}, {"data", kPayload}}, &big);
  EXPECT_FALSE(RunReader(Reader::Plugin, wrapperTooBig, wrapperTooBig.size(), off, size));

  // With 6 bytes left in the blob, 7 is the smallest claim that reaches past its last byte.
  WrappedChunk data{"data", kPayload, true, 7};  // 5 bytes and a pad byte are there
  const std::vector<uint8_t> dataTooBig = WrappedMedia(FourCC("PLUG"), {{"hash", kHash}, data});
  EXPECT_FALSE(RunReader(Reader::Plugin, dataTooBig, dataTooBig.size(), off, size));

  // 8 + 8 + 0xFFFFFFF0 is 0 in 32 bits: the walk would come back to the wrapper's own header.
  for (uint32_t huge : {0xFFFFFFF0u, 0xFFFFFFF7u, 0xFFFFFFFFu, 0x80000000u}) {
    // The other values reach further cases. 0xFFFFFFF7 is odd and pads to 0xFFFFFFF8, which plus
    // 16 wraps to 8, the hash header itself; 0xFFFFFFFF pads to 0 and leads to 16, inside the hash
    // body; 0x80000000 does not wrap but is negative as a signed 32-bit number.
    WrappedChunk hash{"hash", kHash, true, huge};
    const std::vector<uint8_t> wraps = WrappedMedia(FourCC("PLUG"), {hash, {"data", kPayload}});
    EXPECT_FALSE(RunReader(Reader::Plugin, wraps, wraps.size(), off, size)) << huge;
  }
  // Once tag and hash are recognised the blob is no longer passed through, so a missing body is a
  // failure.
  const std::vector<uint8_t> noData = WrappedMedia(FourCC("PLUG"), {{"hash", kHash}, {"xtra", {1, 2}}});
  EXPECT_FALSE(RunReader(Reader::Plugin, noData, noData.size(), off, size)) << "no data chunk before the end";
}

TEST(WrappedMedia, EveryCutOfAValidBlobIsHandledWithinItsBytes) {
  const std::vector<uint8_t> blob = WrappedMedia(FourCC("PLUG"), {{"hash", kHash}, {"xtra", {7}}, {"data", kPayload}});
  // Three ranges follow. Up to 16 bytes the cut is too short to count as wrapped and passes
  // unchanged, from 17 up to one byte short it is refused, and the full length yields the body.
  for (size_t n = 0; n <= blob.size(); ++n) {
    long off;
    ZuUInt32 size;
    const bool b = RunReader(Reader::Plugin, blob, n, off, size);
    if (n <= 16) {
      EXPECT_TRUE(b) << n;
      EXPECT_EQ(0, off);
    } else if (n < blob.size()) {
      EXPECT_FALSE(b) << n << ": the wrapper's size no longer fits";
    } else {
      EXPECT_TRUE(b);
      EXPECT_EQ(5u, size);
    }
  }
}

// With FENVO_FUZZ_SEED_DIR set, writes the seeds of fuzz_effect_block there: a selector byte (0 effect
// block, 1 media, 2 plug-in media, 3 MIDI media), then the bytes.
TEST(WrappedMedia, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  const std::vector<std::vector<uint8_t>> seeds = {
      {0, 0},
      {0, 2, 1, 1, 100, 0, 0, 0, 2, 3, 0, 0, 0, 0, 1},
      {0, 3, 0, 7, 1, 0, 0, 0, 3, 7, 2, 0, 0, 0, 0, 9, 3, 0, 0, 0, 1},
  };
  std::vector<std::vector<uint8_t>> all = seeds;
  const uint32_t tags[] = {0xABCD1234u, FourCC("PLUG"), FourCC("MIDI")};
  for (uint8_t mode = 1; mode <= 3; ++mode) {
    // The tag order matches the selector values: mode 1 takes tags[0], the tag the media reader is
    // given in RunReader.
    std::vector<uint8_t> blob = WrappedMedia(tags[mode - 1], {{"hash", kHash}, {"xtra", {7}}, {"data", kPayload}});
    blob.insert(blob.begin(), mode);
    all.push_back(blob);
  }
  // Writes seed_0 to seed_5, three fixed seeds and three wrapped blobs. The folder must exist
  // already, as fopen does not create it; a failed open ends the test.
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string path = std::string(dir) + "/seed_" + std::to_string(i);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(all[i].data(), 1, all[i].size(), f);
    fclose(f);
  }
}

}  // namespace
