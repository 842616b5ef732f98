// The pipeline buffer cache: which requests go through the per-channel buckets, block layout and
// alignment, collection of unused blocks, frame-size changes, failures; the buffer check and the
// channel-mapping functions.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuChannelMapping.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// The frame size SetUp configures. A request for 0 or fewer frames than this comes back at 512,
// and a block must have this size to be cached.
const ZuUInt32 kFrame = 512;

// Builds a request only: no memory is attached until GetCachedBuffer is called. The 7 valid frames
// are a deliberately nonzero start value, so a test can see that GetCachedBuffer sets the count to
// 0, on failure as well as on success.
ZuPipelineBufferBase MakeBuffer(ZuUInt32 in_uChannels, ZuUInt16 in_uMaxFrames) {
  ZuPipelineBufferBase buf;
  buf.channelConfig = ZU::ChannelConfig::Anonymous(in_uChannels);
  buf.uMaxFrames = in_uMaxFrames;
  buf.uValidFrames = 7;
  return buf;
}

// Writes every sample of every plane, so the sanitizer sees a block smaller than promised.
void FillAll(ZuPipelineBufferBase& io_buf, ZuReal32 in_fValue) {
  // With 0 channels the outer loop does not run, so the bare-header case writes nothing.
  for (ZuUInt32 c = 0; c < io_buf.NumChannels(); ++c)
    for (ZuUInt32 i = 0; i < io_buf.uMaxFrames; ++i) io_buf.GetChannel(c)[i] = in_fValue;
}

// Gives each test empty buckets and fresh allocation counters. The order matters at both ends: the
// memory manager comes up first and goes last, and the live count is read after the buckets are
// emptied but while the manager still exists.
class PipelineBufferCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Set before the buckets are initialised, because they cache only blocks of their own frame
    // size. After a later change they keep the old size until the next collection.
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrame));
    ZuPipelineBufferBase::InitFreeListBuckets();
  }
  void TearDown() override {
    ZuPipelineBufferBase::TermFreeListBuckets();
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing)) << "every block is freed at term";
    MemHooks::TermMemoryMgr();
    // The settings are static and outlive the fixture, so without this call kFrame would carry
    // over into tests that run later in the same process.
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
  }
};

struct RoutingCase {
  ZuUInt32 uChannels;
  ZuUInt16 uRequestedFrames;
  ZuUInt16 uExpectedFrames;
  bool bCached;  // returns to (and comes again from) its bucket
};

// Takes each request through get, release, get, release and term. Caching is judged twice: by the
// bucket's count after the release, and by the second get returning the same block without an
// allocation. For uncached requests the two pointers are not compared, since an allocator may hand
// out the same address again.
TEST_F(PipelineBufferCache, BucketRouting) {
  const RoutingCase cases[] = {
      {2, 0, kFrame, true},          // raised to the frame size, 2-channel bucket
      {1, kFrame, kFrame, true},     // first bucket
      {36, 100, kFrame, true},       // last bucket
      {37, 0, kFrame, false},        // past the buckets: allocated and freed directly
      {40, kFrame, kFrame, false},
      {255, 0, kFrame, false},
      {2, 2048, 2048, false},        // not the frame size
      {0, 0, kFrame, false},         // no channels: a bare header
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.uChannels << " channels, " << c.uRequestedFrames << " frames");
    ZuPipelineBufferBase buf = MakeBuffer(c.uChannels, c.uRequestedFrames);
    ASSERT_EQ(ZU_Success, buf.GetCachedBuffer());
    EXPECT_EQ(c.uExpectedFrames, buf.uMaxFrames);
    EXPECT_EQ(0, buf.uValidFrames);
    ASSERT_NE(nullptr, buf.pData);
    EXPECT_EQ(0u, (ZuUIntPtr)buf.pData % 16) << "planes start 16-byte aligned";
    FillAll(buf, 0.5f);
    // One buffer is one allocation whatever its channel count: the count is 1 for 255 channels and
    // also for none.
    EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
    void* pFirst = buf.pData;

    buf.ReleaseCachedBuffer();
    EXPECT_EQ(nullptr, buf.pData);
    EXPECT_EQ(0, buf.uMaxFrames);
    // Also asks for the count at 0, 37, 40 and 255 channels, which have no bucket and must report
    // 0.
    EXPECT_EQ(c.bCached ? 1u : 0u, ZuPipelineBufferBase::CountCachedBlocks(c.uChannels));
    EXPECT_EQ(c.bCached ? 1 : 0, MemHooks::LiveCount(ZuMemID_Processing));

    // Release set uMaxFrames to 0, so the request has to be stated again. Otherwise the 2048-frame
    // case would ask for 0 frames, be raised to 512 and go through the 2-channel bucket. The
    // channel configuration is not set again: it has to survive the release.
    buf.uMaxFrames = c.uRequestedFrames;
    const long allocsBefore = MemHooks::AllocationCount();
    ASSERT_EQ(ZU_Success, buf.GetCachedBuffer());
    if (c.bCached) {
      EXPECT_EQ(pFirst, buf.pData) << "the cached block is handed out again";
      EXPECT_EQ(allocsBefore, MemHooks::AllocationCount()) << "a steady frame does not allocate";
      EXPECT_EQ(0u, ZuPipelineBufferBase::CountCachedBlocks(c.uChannels));
    } else {
      EXPECT_EQ(allocsBefore + 1, MemHooks::AllocationCount());
    }
    buf.ReleaseCachedBuffer();
    // Empties the bucket so the next case starts with no live blocks. The buckets are not
    // initialised again, so they must stay usable after a term, and TearDown's second term must do
    // no harm.
    ZuPipelineBufferBase::TermFreeListBuckets();
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
  }
}

TEST_F(PipelineBufferCache, BlocksOfOneBucketAreStackedAndReused) {
  ZuPipelineBufferBase a = MakeBuffer(6, 0), b = MakeBuffer(6, 0), c = MakeBuffer(5, 0);
  ASSERT_EQ(ZU_Success, a.GetCachedBuffer());
  ASSERT_EQ(ZU_Success, b.GetCachedBuffer());
  ASSERT_EQ(ZU_Success, c.GetCachedBuffer());
  EXPECT_NE(a.pData, b.pData);
  // The addresses are kept here because release clears pData.
  void* pA = a.pData;
  void* pB = b.pData;
  a.ReleaseCachedBuffer();
  b.ReleaseCachedBuffer();
  c.ReleaseCachedBuffer();
  EXPECT_EQ(2u, ZuPipelineBufferBase::CountCachedBlocks(6));
  EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(5));
  // Last in, first out; a 5-channel request never takes a 6-channel block.
  ASSERT_EQ(ZU_Success, a.GetCachedBuffer());
  EXPECT_EQ(pB, a.pData);
  ASSERT_EQ(ZU_Success, b.GetCachedBuffer());
  EXPECT_EQ(pA, b.pData);
  a.ReleaseCachedBuffer();
  b.ReleaseCachedBuffer();
}

TEST_F(PipelineBufferCache, UnusedBlockIsFreedAtTheFourthCollection) {
  ZuPipelineBufferBase buf = MakeBuffer(2, 0);
  ASSERT_EQ(ZU_Success, buf.GetCachedBuffer());
  buf.ReleaseCachedBuffer();
  // Collections 1 to 3 must leave the block in its bucket; the one after the loop frees it.
  for (int i = 1; i <= 3; ++i) {
    ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
    EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(2)) << "after collection " << i;
  }
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  EXPECT_EQ(0u, ZuPipelineBufferBase::CountCachedBlocks(2));
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
}

// Blocks a and b have seen two collections when c joins them, so the next two bring them to four
// and c to two. They lie beneath c in the stack, so they must be unlinked while the head stays.
TEST_F(PipelineBufferCache, ReuseRestartsTheCountAndCollectionUnlinksFromTheMiddle) {
  ZuPipelineBufferBase a = MakeBuffer(3, 0), b = MakeBuffer(3, 0), c = MakeBuffer(3, 0);
  ASSERT_EQ(ZU_Success, a.GetCachedBuffer());
  ASSERT_EQ(ZU_Success, b.GetCachedBuffer());
  ASSERT_EQ(ZU_Success, c.GetCachedBuffer());
  a.ReleaseCachedBuffer();
  b.ReleaseCachedBuffer();
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  c.ReleaseCachedBuffer();  // the stack is now c (new), b, a (two collections old)
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(3)) << "a and b went at their fourth collection";
  // This get receives c's block, the only one left. Had its two collections still counted after
  // the release, it would go at the second of the following ones (2 + 2 = 4); instead it lasts
  // through three and goes at the fourth.
  ASSERT_EQ(ZU_Success, a.GetCachedBuffer());
  a.ReleaseCachedBuffer();  // reused: its count starts again
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(3));
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  EXPECT_EQ(0u, ZuPipelineBufferBase::CountCachedBlocks(3));
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
}

// Blocks cached at the old frame size are never handed out for the new one, and go at the next
// collection.
TEST_F(PipelineBufferCache, FrameSizeChangeNeverHandsOutAnOldBlock) {
  ZuPipelineBufferBase small = MakeBuffer(2, 0);
  ASSERT_EQ(ZU_Success, small.GetCachedBuffer());
  void* pOld = small.pData;
  small.ReleaseCachedBuffer();
  ASSERT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(2));

  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 2 * kFrame));
  ZuPipelineBufferBase big = MakeBuffer(2, 0);
  ASSERT_EQ(ZU_Success, big.GetCachedBuffer());
  // The default size follows the new setting at once, 2 * 512 = 1024, although the buckets still
  // hold 512-frame blocks.
  EXPECT_EQ(2 * kFrame, big.uMaxFrames);
  EXPECT_NE(pOld, big.pData);
  FillAll(big, 1.f);
  big.ReleaseCachedBuffer();  // not the buckets' size yet: freed
  // The one live block is the old 512-frame one.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));

  // One collection is enough here, where an unused block of the current size would last until its
  // fourth.
  ZuPipelineBufferBase::GarbageCollectFreeListBuckets();
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing)) << "the old blocks go at the next collection";
  ASSERT_EQ(ZU_Success, big.GetCachedBuffer());
  big.ReleaseCachedBuffer();
  EXPECT_EQ(1u, ZuPipelineBufferBase::CountCachedBlocks(2)) << "the new size is cached from then on";
}

TEST_F(PipelineBufferCache, FailedAllocationLeavesNoData) {
  ZuPipelineBufferBase cached = MakeBuffer(2, 0);
  ASSERT_EQ(ZU_Success, cached.GetCachedBuffer());
  cached.ReleaseCachedBuffer();

  // Both requests below must fail: 4 channels finds its bucket empty and has to allocate, and 40
  // channels always allocates directly. Only the 2-channel bucket holds a block.
  MemHooks::FailFrom(1);
  ZuPipelineBufferBase buf = MakeBuffer(4, 0);
  EXPECT_EQ(ZU_InsufficientMemory, buf.GetCachedBuffer());
  EXPECT_EQ(nullptr, buf.pData);
  EXPECT_EQ(0, buf.uValidFrames);
  buf.ReleaseCachedBuffer();  // harmless without data
  ZuPipelineBufferBase big = MakeBuffer(40, 0);
  EXPECT_EQ(ZU_InsufficientMemory, big.GetCachedBuffer());
  // A cached block needs no allocation.
  EXPECT_EQ(ZU_Success, cached.GetCachedBuffer());
  MemHooks::FailAt(0);
  cached.ReleaseCachedBuffer();
  // The remaining block is the one cached at the start; the failed requests left nothing
  // allocated.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
}

TEST_F(PipelineBufferCache, TermFreesEveryBucket) {
  std::vector<ZuPipelineBufferBase> bufs;
  // Steps through 1, 6, 11 and so on to 36, which includes the first and last buckets: 8 channel
  // counts with 3 buffers each, 24 blocks.
  for (ZuUInt32 ch = 1; ch <= 36; ch += 5)
    for (int k = 0; k < 3; ++k) bufs.push_back(MakeBuffer(ch, 0));
  // Every buffer is taken before the first is released. Releasing in between would let the next
  // get reuse the block, and fewer than 24 would be cached.
  for (auto& b : bufs) ASSERT_EQ(ZU_Success, b.GetCachedBuffer());
  for (auto& b : bufs) b.ReleaseCachedBuffer();
  EXPECT_EQ((long)bufs.size(), MemHooks::LiveCount(ZuMemID_Processing));
  ZuPipelineBufferBase::TermFreeListBuckets();
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
  for (ZuUInt32 ch = 1; ch <= 36; ++ch) EXPECT_EQ(0u, ZuPipelineBufferBase::CountCachedBlocks(ch));
}

// Two planes of 8 frames lie one after the other with 5 frames valid, so indices 5 to 7 and 13 to
// 15 must become zero and the rest keep 9. The valid count then rises to 8.
TEST(AudioBuffer, ZeroPadToMaxFrames) {
  ZuReal32 data[2 * 8];
  for (ZuReal32& v : data) v = 9.f;
  ZuAudioBuffer buf;
  buf.AttachContiguousDeinterleavedData(data, 8, 5, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  buf.ZeroPadToMaxFrames();
  EXPECT_EQ(8, buf.uValidFrames);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i < 5 ? 9.f : 0.f, data[c * 8 + i]) << c << "," << i;
}

// Each case puts one sample into three planes of 40 frames, 36 of them valid. Frame 35 is the last
// one checked, so a NaN at frame 38 must pass.
TEST(AudioBuffer, CheckValidSamples) {
  struct Case {
    const char* name;
    int iChannel;
    int iFrame;
    ZuReal32 fValue;
    ZuReal32 fLimit;
    bool bValid;
  };
  // NaN compares false with everything, so a plain "greater than the limit" test would let it
  // through; it needs its own case.
  const ZuReal32 kNaN = std::numeric_limits<ZuReal32>::quiet_NaN();
  const ZuReal32 kInf = std::numeric_limits<ZuReal32>::infinity();
  const Case cases[] = {
      {"all in range", 0, 0, 1.f, 16.f, true},
      {"above the limit in a whole block", 1, 3, 16.5f, 16.f, false},
      {"below minus the limit in the tail", 2, 35, -17.f, 16.f, false},
      {"NaN", 1, 20, kNaN, 16.f, false},
      {"infinity", 0, 34, kInf, 16.f, false},
      {"limit raised", 1, 3, 16.5f, 100.f, true},
      {"past the valid frames", 2, 38, kNaN, 16.f, true},
  };
  // The limit is a global shared with other tests. The loop uses only EXPECT, which does not
  // return early, so the restore below is reached even when a case fails.
  const ZuReal32 saved = ZuAudioLibSettings::g_fDebugOutOfRangeLimit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0.25 background is within both limits, so the single placed sample decides the result.
    std::vector<ZuReal32> data(3 * 40, 0.25f);
    data[c.iChannel * 40 + c.iFrame] = c.fValue;
    ZuAudioBuffer buf;
    buf.AttachContiguousDeinterleavedData(data.data(), 40, 36, ZU::ChannelConfig::Anonymous(3));
    ZuAudioLibSettings::g_fDebugOutOfRangeLimit = c.fLimit;
    EXPECT_EQ(c.bValid, buf.CheckValidSamples());
  }
  ZuAudioLibSettings::g_fDebugOutOfRangeLimit = saved;
  ZuAudioBuffer empty;
  EXPECT_TRUE(empty.CheckValidSamples()) << "a buffer without channels passes";
}

TEST(ChannelMapping, WaveVorbisAndPipelineOrders) {
  struct Case {
    const char* name;
    ZuChannelMappingFunc fn;
    ZuUInt32 uMask;
    ZuUInt32 uChannels;
    // Entry i is the plane expected for input channel i.
    std::vector<int> planes;
  };
  const Case cases[] = {
      {"WAVE 5.1", ZuWaveChannelMappingFunc, ZU_SPEAKER_SETUP_5POINT1, 6, {0, 1, 2, 5, 3, 4}},
      {"WAVE 7.1", ZuWaveChannelMappingFunc, ZU_SPEAKER_SETUP_7POINT1, 8, {0, 1, 2, 7, 3, 4, 5, 6}},
      {"WAVE 2.1", ZuWaveChannelMappingFunc, ZU_SPEAKER_SETUP_STEREO | ZU_SPEAKER_LOW_FREQUENCY, 3, {0, 1, 2}},
      {"WAVE 4.1", ZuWaveChannelMappingFunc, ZU_SPEAKER_SETUP_4 | ZU_SPEAKER_LOW_FREQUENCY, 5, {0, 1, 4, 2, 3}},
      {"WAVE LFE alone", ZuWaveChannelMappingFunc, ZU_SPEAKER_LOW_FREQUENCY, 1, {0}},
      {"WAVE 5.0", ZuWaveChannelMappingFunc, ZU_SPEAKER_SETUP_5, 5, {0, 1, 2, 3, 4}},
      {"Vorbis 1", ZuVorbisChannelMappingFunc, 0, 1, {0}},
      {"Vorbis 3", ZuVorbisChannelMappingFunc, 0, 3, {0, 2, 1}},
      {"Vorbis 4", ZuVorbisChannelMappingFunc, 0, 4, {0, 1, 2, 3}},
      {"Vorbis 5", ZuVorbisChannelMappingFunc, 0, 5, {0, 2, 1, 3, 4}},
      {"Vorbis 6", ZuVorbisChannelMappingFunc, 0, 6, {0, 2, 1, 3, 4, 5}},
      {"Vorbis 7", ZuVorbisChannelMappingFunc, 0, 7, {0, 2, 1, 3, 4, 5, 6}},
      {"Vorbis 8", ZuVorbisChannelMappingFunc, 0, 8, {0, 2, 1, 5, 6, 3, 4, 7}},
      {"Vorbis 9 has no table", ZuVorbisChannelMappingFunc, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"pipeline", ZuPipelineChannelMappingFunc, ZU_SPEAKER_SETUP_5POINT1, 6, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A zero mask stands for a layout without speaker positions, so the Vorbis cases are mapped by
    // channel count alone.
    const ZuChannelConfig cfg = c.uMask ? ZU::ChannelConfig::Standard(c.uMask) : ZU::ChannelConfig::Anonymous(c.uChannels);
    // Guards the table itself: the mask must give as many channels as the case lists.
    ASSERT_EQ(c.uChannels, cfg.uNumChannels);
    std::vector<int> planes;
    for (ZuUInt32 i = 0; i < c.uChannels; ++i) planes.push_back(c.fn(cfg, (ZuUInt8)i));
    EXPECT_EQ(c.planes, planes);
  }
}

}  // namespace
