// The shared setups: one decode per medium key (hash, channel count, setup bytes), references, frees,
// refusals and memory failures that leave the table as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZuTestMemHooks.h"
#include "ZuTestVorbisVoice.h"

using namespace ZuVorbis;

using fenvo_vorbis_tool::ConvertedVorbis;
using ZuTest::MemHooks;
using ZuTest::VorbisEncodeParams;
using ZuTest::VorbisVoice;

namespace {

const ConvertedVorbis& Media(int channels, float quality) {
  static std::vector<std::pair<std::pair<int, float>, ConvertedVorbis>> made;
  for (auto& m : made)
    if (m.first == std::make_pair(channels, quality)) return m.second;
  VorbisEncodeParams p;
  p.channels = channels;
  p.quality = quality;
  p.seconds = 0.2;
  ConvertedVorbis media;
  std::string why;
  EXPECT_TRUE(ZuTest::MakeVorbisMedia(p, media, nullptr, why)) << why;
  made.push_back({{channels, quality}, media});
  return made.back().second;
}

class VorbisCodebookMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    Media(1, 0.4f);
    Media(1, 1.0f);
    Media(2, 0.4f);
    MemHooks::Reset();
    m_live = MemHooks::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(0u, g_VorbisCodebookMgr.Count());
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_live = 0;
};

TEST_F(VorbisCodebookMgr, EqualKeysShareOneSetupUntilTheLastRelease) {
  const ConvertedVorbis& m = Media(2, 0.4f);
  VorbisVoice a, b;
  ASSERT_TRUE(a.Acquire(m));
  const long allocations = MemHooks::AllocationCount();
  ASSERT_TRUE(b.Acquire(m));
  EXPECT_EQ(a.csi, b.csi);
  EXPECT_EQ(allocations, MemHooks::AllocationCount()) << "the second voice's packet was read";
  EXPECT_EQ(1u, g_VorbisCodebookMgr.Count());
  a.End();
  EXPECT_EQ(1u, g_VorbisCodebookMgr.Count());
  b.End();
  EXPECT_EQ(0u, g_VorbisCodebookMgr.Count());
}

TEST_F(VorbisCodebookMgr, OneHashWithTwoChannelCountsOrTwoSetupsGivesTwoSetups) {
  // A mono medium's setup is valid for two channels as well (no coupling, one-channel residues).
  ConvertedVorbis stereoOfMono = Media(1, 0.4f);
  stereoOfMono.channels = 2;
  ConvertedVorbis sameHash = Media(1, 1.0f);
  sameHash.hash = Media(1, 0.4f).hash;
  VorbisVoice a, b, c;
  ASSERT_TRUE(a.Acquire(Media(1, 0.4f)));
  ASSERT_TRUE(b.Acquire(stereoOfMono));
  ASSERT_TRUE(c.Acquire(sameHash));
  EXPECT_NE(a.csi, b.csi);
  EXPECT_NE(a.csi, c.csi);
  EXPECT_NE(b.csi, c.csi);
  EXPECT_EQ(3u, g_VorbisCodebookMgr.Count());
  // Each setup was read for its own medium.
  EXPECT_NE(a.csi->books, c.csi->books);
  b.End();
  a.End();
  EXPECT_EQ(1u, g_VorbisCodebookMgr.Count());
  c.End();
}

TEST_F(VorbisCodebookMgr, RefusedMediaLeaveNothing) {
  struct Case {
    const char* what;
    void (*change)(ConvertedVorbis&);
    ZU::Monitor::ErrorCode error;
  };
  const Case cases[] = {
      {"block sizes 128 and 2048", [](ConvertedVorbis& m) { m.blockLog2[0] = 7; }, ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
      {"block sizes 256 and 8192", [](ConvertedVorbis& m) { m.blockLog2[1] = 13; }, ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
      {"long below short", [](ConvertedVorbis& m) { m.blockLog2[0] = 11, m.blockLog2[1] = 8; },
       ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
      {"announced size 0", [](ConvertedVorbis& m) { m.decodeAllocSize = 0; }, ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
      {"announced size exact - 1", [](ConvertedVorbis& m) { --m.decodeAllocSize; }, ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
      {"coupling past one channel", [](ConvertedVorbis& m) { m.channels = 1; }, ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
      {"truncated setup", [](ConvertedVorbis& m) { m.setup.resize(m.setup.size() / 2); },
       ZU::Monitor::ErrorCode_InvalidAudioFileHeader},
  };
  for (const Case& c : cases) {
    ConvertedVorbis m = Media(2, 0.4f);
    c.change(m);
    VorbisVoice v;
    EXPECT_FALSE(v.Acquire(m)) << c.what;
    EXPECT_EQ(c.error, v.error) << c.what;
    EXPECT_EQ(0u, g_VorbisCodebookMgr.Count()) << c.what;
    v.End();
  }
  // The exact size and the sizes just below it.
  const ConvertedVorbis& m = Media(1, 0.4f);
  for (uint32_t below = 0; below <= 64; below += 4) {
    ConvertedVorbis sized = m;
    sized.decodeAllocSize -= below;
    VorbisVoice v;
    EXPECT_EQ(below == 0, v.Acquire(sized)) << below;
    v.End();
  }
}

TEST_F(VorbisCodebookMgr, AllocationFailuresGiveOutOfMemoryAndLeaveTheTable) {
  // With another setup held (buckets exist) and with an empty table (the bucket array is made too).
  for (bool holdOther : {true, false}) {
    SCOPED_TRACE(holdOther);
    VorbisVoice held;
    if (holdOther) {
      ASSERT_TRUE(held.Acquire(Media(1, 1.0f)));
    }
    const uint32_t before = g_VorbisCodebookMgr.Count();
    const long runs = ZuTest::SweepAllocationFailures([&] {
      VorbisVoice v;
      const bool ok = v.Acquire(Media(2, 0.4f));
      if (!ok) {
        EXPECT_EQ(ZU::Monitor::ErrorCode_NotEnoughMemoryToStart, v.error);
        EXPECT_EQ(before, g_VorbisCodebookMgr.Count());
      }
      v.End();
      return ok;
    });
    EXPECT_GE(runs, 5);
    held.End();
  }
}

}  // namespace
