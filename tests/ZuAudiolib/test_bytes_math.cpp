/*
 * Checks the byte readers and writers, the float helpers, the processor feature object and the
 * frame timing settings against values worked out by hand or by a small reference model. The
 * growing writer runs under a fixture that starts the memory manager and counts live blocks,
 * because it owns its buffer. The plain reader and the fixed-size writer work on the caller's
 * memory and do without it. Several outputs are preset to -1 so that a refusal which leaves them
 * unwritten shows up. The random and timing tests change process-wide state, so each sets what it
 * depends on before reading it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuProcessorFeatures.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestRandom.h"

using ZuTest::MemHooks;

namespace {

// Fixture for writers that allocate. A writer declared in a test body is destroyed before TearDown
// runs, so a block still live in ZuMemID_Object at that point is a leak. The count has to be read
// before the memory manager is terminated.
class BytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Object));
    MemHooks::TermMemoryMgr();
  }
};

// ---- ReadBytesMem

TEST(ReadBytesMem, ShortReadCopiesWhatIsThereAndMovesByTheRequest) {
  const ZuUInt8 src[4] = {1, 2, 3, 4};
  ZU::ReadBytesMem r(src, 4);
  ZuUInt8 dst[10];
  // The filler value shows at dst[4] whether the reader wrote past the four bytes it had.
  memset(dst, 0xCC, sizeof(dst));
  ZuInt32 n = -1;
  EXPECT_FALSE(r.ReadBytes(dst, 10, n));
  EXPECT_EQ(4, n);
  EXPECT_EQ(0, memcmp(dst, src, 4));
  EXPECT_EQ(0xCC, dst[4]);
  // The position moves by the 10 requested, not by the 4 copied, so it can stand beyond the end of
  // the data. The next one-byte read therefore finds nothing.
  EXPECT_EQ(10, r.Count());
  EXPECT_FALSE(r.ReadBytes(dst, 1, n));
  EXPECT_EQ(0, n);
  EXPECT_TRUE(r.ReadBytes(dst, 0, n)) << "an empty request is always satisfied";

  // Every row starts from a fresh four-byte source. A request of 5 copies 4 and leaves the
  // position at 5, while a negative request is refused and moves nothing.
  struct Case {
    ZuInt32 request;
    bool ok;
    ZuInt32 read;
    ZuInt32 pos;
  } cases[] = {
      {2, true, 2, 2}, {4, true, 4, 4}, {5, false, 4, 5}, {-1, false, 0, 0}, {0x7FFFFFFF, false, 4, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    r.Attach(src, 4);
    // Eight bytes are enough even for the 0x7FFFFFFF request, because no more than the four source
    // bytes are copied.
    std::vector<ZuUInt8> out(8);
    EXPECT_EQ(c.ok, r.ReadBytes(out.data(), c.request, n)) << c.request;
    EXPECT_EQ(c.read, n) << c.request;
    EXPECT_EQ(c.pos, r.Count()) << c.request;
  }
  // The position saturates instead of wrapping.
  EXPECT_FALSE(r.ReadBytes(dst, 10, n));
  // This depends on the last row of the table having left the position at 0x7FFFFFFF, where adding
  // 10 would overflow a signed 32-bit value. Keep that row last.
  EXPECT_EQ(0x7FFFFFFF, r.Count());
  EXPECT_EQ(0, n);

  ZU::ReadBytesMem empty;
  // A reader without data refuses even an empty request, unlike the attached reader above, which
  // accepts one after its end.
  EXPECT_FALSE(empty.ReadBytes(dst, 0, n)) << "no bytes at all";
}

// ---- WriteBytesMem

TEST_F(BytesTest, WriterGrowsInStepsOf1024) {
  ZU::WriteBytesMem w;
  // The category has to be chosen before the first write, since a writer without one refuses to
  // allocate.
  w.SetMemPool(ZuMemID_Object);
  std::vector<ZuUInt8> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (ZuUInt8)i;
  ZuInt32 n = 0;
  ASSERT_TRUE(w.WriteBytes(data.data(), 1, n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(1024, w.Size());
  // 1 + 1023 bytes fill the first 1024 exactly, so the size must not change. The single byte after
  // that needs 1025 and takes the buffer to 2048.
  ASSERT_TRUE(w.WriteBytes(data.data() + 1, 1023, n));
  EXPECT_EQ(1024, w.Size());
  ASSERT_TRUE(w.WriteBytes(data.data() + 1024, 1, n));
  EXPECT_EQ(2048, w.Size());
  EXPECT_EQ(1025, w.Count());
  EXPECT_EQ(0, memcmp(w.Bytes(), data.data(), 1025));
  // Two sizes have been used but one block is live, so growth did not leave the old buffer behind.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Object));

  EXPECT_TRUE(w.Reserve(2000));
  EXPECT_EQ(2048, w.Size()) << "already large enough";
  // 2049 is rounded up to the next multiple of 1024, which is 3072.
  EXPECT_TRUE(w.Reserve(2049));
  EXPECT_EQ(3072, w.Size());
  // Unlike Reserve, Grow also shrinks: 1 rounds up to 1024. The position was 1025 and has to be
  // pulled back to 1024, or the next write would start outside the buffer.
  EXPECT_TRUE(w.Grow(1));
  EXPECT_EQ(1024, w.Size());
  EXPECT_EQ(1024, w.Count()) << "the position stays within the buffer";
  w.SetCount(5000);
  EXPECT_EQ(1024, w.Count());
  w.SetCount(10);
  EXPECT_EQ(10, w.Count());
  // Clear rewinds the position but keeps the buffer for reuse.
  w.Clear();
  EXPECT_EQ(0, w.Count());
  EXPECT_EQ(1024, w.Size());
}

TEST_F(BytesTest, WriterWithoutCategoryRefuses) {
  ZU::WriteBytesMem w;
  EXPECT_FALSE(w.HasValidMemPool());
  ZuUInt8 b = 7;
  ZuInt32 n = -1;
  EXPECT_FALSE(w.WriteBytes(&b, 1, n));
  EXPECT_EQ(0, n);
  EXPECT_FALSE(w.Reserve(10));
  EXPECT_EQ(0, MemHooks::AllocationCount()) << "nothing is allocated in category -1";
  EXPECT_EQ(nullptr, w.Bytes());
}

TEST_F(BytesTest, FailedGrowthKeepsTheOldBuffer) {
  ZU::WriteBytesMem w;
  w.SetMemPool(ZuMemID_Object);
  ZuUInt8 data[1500];
  memset(data, 0x3C, sizeof(data));
  ZuInt32 n;
  ASSERT_TRUE(w.WriteBytes(data, 1000, n));
  ZuUInt8* before = w.Bytes();
  // The writer holds 1000 of 1024 bytes, so adding 500 needs a larger buffer, and that allocation
  // is the one made to fail. The write must then be dropped whole, with pointer, size, position
  // and contents unchanged.
  MemHooks::FailAt(1);
  EXPECT_FALSE(w.WriteBytes(data, 500, n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(before, w.Bytes());
  EXPECT_EQ(1024, w.Size());
  EXPECT_EQ(1000, w.Count());
  EXPECT_EQ(0, memcmp(w.Bytes(), data, 1000));
  // A negative length and a null source are refused for their own sake. The last write shows that
  // neither they nor the failed growth left the writer unusable.
  EXPECT_FALSE(w.WriteBytes(data, -1, n));
  EXPECT_FALSE(w.WriteBytes(nullptr, 5, n));
  EXPECT_TRUE(w.WriteBytes(data, 500, n)) << "the next try succeeds";
}

TEST_F(BytesTest, DetachHandsTheBufferOverAndSetMemPoolDropsTheOld) {
  ZU::WriteBytesMem w;
  w.SetMemPool(ZuMemID_Object);
  ZuInt32 n;
  ASSERT_TRUE(w.WriteBytes("abc", 3, n));
  // Detach passes ownership to the caller, who must free the block in the category it was
  // allocated from. The writer is left empty but keeps its category, so it can allocate again
  // below.
  ZuUInt8* p = w.Detach();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, memcmp(p, "abc", 3));
  EXPECT_EQ(nullptr, w.Bytes());
  EXPECT_EQ(0, w.Size());
  EXPECT_EQ(0, w.Count());
  ZU::MemoryMgr::Free(ZuMemID_Object, p);

  ASSERT_TRUE(w.WriteBytes("abc", 3, n));
  // The old buffer has to be freed in its own category before the new one takes effect, which is
  // why the count for ZuMemID_Object must drop to zero here.
  w.SetMemPool(ZuMemID_Structure);
  EXPECT_EQ(nullptr, w.Bytes());
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Object));
  ASSERT_TRUE(w.WriteBytes("d", 1, n));
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Structure));
  // Growing to zero releases the buffer.
  EXPECT_TRUE(w.Grow(0));
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Structure));
  ASSERT_TRUE(w.WriteBytes("e", 1, n));
  // The destructor frees what is left.
}

// ---- WriteBytesBuffer

TEST(WriteBytesBuffer, RefusesWritesPastItsSizeAndWritesNothing) {
  ZuUInt8 buf[8];
  memset(buf, 0, sizeof(buf));
  ZU::WriteBytesBuffer w(buf, 8);
  ZuInt32 n = -1;
  ASSERT_TRUE(w.WriteBytes("12345", 5, n));
  EXPECT_EQ(5, n);
  // 5 + 4 = 9 exceeds the 8 bytes, and the write is refused whole. This differs from the reader,
  // which hands out what it has.
  EXPECT_FALSE(w.WriteBytes("6789", 4, n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(5, w.GetPos());
  EXPECT_EQ(0, buf[5]);
  EXPECT_TRUE(w.WriteBytes("678", 3, n)) << "an exact fit is accepted";
  EXPECT_EQ(0, memcmp(buf, "12345678", 8));
  EXPECT_FALSE(w.WriteBytes("9", 1, n));
  EXPECT_FALSE(w.WriteBytes("9", -1, n));
  // With the position at 8, adding 0x7FFFFFFF does not fit a signed 32-bit sum, so a bounds check
  // built on that sum could wrap and let the write through.
  EXPECT_FALSE(w.WriteBytes("9", 0x7FFFFFFF, n));
  w.Clear();
  EXPECT_EQ(0, w.GetPos());
  ZU::WriteBytesBuffer none;
  EXPECT_FALSE(none.WriteBytes("x", 1, n));
  // With no buffer there is no room, yet writing zero bytes still counts as success.
  EXPECT_TRUE(none.WriteBytes("x", 0, n));
}

// ---- ZuMath

bool ReferenceValid(const float* v, ZuUInt32 n, float limit) {
  // Number of items covered by whole blocks of 16: 17 items give 16, and 15 items give 0, so
  // everything is tail.
  const ZuUInt32 blocks = n / 16 * 16;
  for (ZuUInt32 i = 0; i < n; ++i) {
    // Comparisons with NaN are false, so both branches refuse it. The isfinite test matters in the
    // tail when the limit itself is infinite, because infinity <= infinity holds there, whereas
    // the strict block test already refuses it.
    const bool ok = i < blocks ? std::fabs(v[i]) < limit : (v[i] >= -limit && v[i] <= limit && std::isfinite(v[i]));
    if (!ok) return false;
  }
  return true;
}

TEST(ZuMath, IsValidFloatArrayLimitTestsBlocksStrictlyAndTheTailInclusively) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> atLimit(40, 2.0f);
  EXPECT_FALSE(ZuMath::IsValidFloatArrayLimit(atLimit.data(), 17, 2.0f)) << "the first 16 fail the strict test";
  EXPECT_FALSE(ZuMath::IsValidFloatArrayLimit(atLimit.data(), 16, 2.0f));
  EXPECT_TRUE(ZuMath::IsValidFloatArrayLimit(atLimit.data(), 15, 2.0f));
  EXPECT_TRUE(ZuMath::IsValidFloatArrayLimit(nullptr, 0, 2.0f));

  // Which rule applies depends on the index. Item 16 of 17 lies in the tail, so -2.0 passes at a
  // limit of 2.0. Item 31 of 33 lies in the second block, so the same value fails.
  struct Case {
    ZuUInt32 count;
    ZuUInt32 index;
    float value;
    bool valid;
  } cases[] = {
      {17, 16, nan, false},  {17, 16, inf, false},  {17, 16, -inf, false}, {17, 16, -2.0f, true},
      {17, 3, nan, false},   {17, 15, inf, false},  {17, 0, -inf, false},  {33, 31, -2.0f, false},
      {33, 32, 2.5f, false}, {17, 5, 1.999f, true}, {20, 18, nan, false},  {16, 9, -1e30f, false},
  };
  for (const Case& c : cases) {
    // The background value passes both rules, so the altered item alone decides the result.
    std::vector<float> v(c.count, 0.5f);
    v[c.index] = c.value;
    EXPECT_EQ(c.valid, ZuMath::IsValidFloatArrayLimit(v.data(), c.count, 2.0f)) << c.count << " " << c.index;
  }
  // An infinite limit still refuses infinities.
  std::vector<float> v(32, 1e38f);
  v[20] = inf;
  EXPECT_FALSE(ZuMath::IsValidFloatArrayLimit(v.data(), 32, inf));
  // Item 20 holds the infinity and lies just past the count of 20, so reading one item too many
  // would fail this.
  EXPECT_TRUE(ZuMath::IsValidFloatArrayLimit(v.data(), 20, inf));

  // The vector form agrees with the scalar definition on random arrays with special values.
  ZuUInt32 seed = 12345;
  const float specials[] = {nan, inf, -inf, 2.0f, -2.0f, 1.9999999f, -0.0f};
  for (int trial = 0; trial < 2000; ++trial) {
    // A fixed seed and unsigned wraparound make the sequence repeatable, so a reported trial
    // number can be reproduced.
    seed = seed * 1664525u + 1013904223u;
    const ZuUInt32 n = seed % 70;
    // The extra item keeps the vector non-empty when n is 0.
    std::vector<float> a(n + 1);
    for (ZuUInt32 i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The ordinary values lie between -1.95 and 1.95, inside the limit, so only the special
      // values, picked about once in 97 draws, can make an array invalid.
      a[i] = (seed % 97 == 0) ? specials[(seed >> 8) % 7] : ((float)(seed >> 8) / 16777216.0f - 0.5f) * 3.9f;
    }
    ASSERT_EQ(ReferenceValid(a.data(), n, 2.0f), ZuMath::IsValidFloatArrayLimit(a.data(), n, 2.0f)) << trial;
  }
}

TEST(ZuMath, RandRangeFollowsTheGenerator) {
  ZuTest::ScopedRandomState state(42);
  // With the bounds reversed the first argument comes back.
  EXPECT_EQ(5.0f, ZuMath::RandRange(5.0f, 1.0f));
  ZuUInt64 s = 77;
  // Seeding comes after the reversed call, so the model in s and the real generator start level
  // whether or not that call used a draw.
  ZuTest::SetRandomState(77);
  for (int i = 0; i < 100; ++i) {
    const ZuUInt32 r = ZuTest::ExpectedDraw(s);
    // The factor is 2^-31, so a draw of 2^30 would give 8 * 0.5 + 2 = 6. The results are compared
    // exactly, so the order of these float operations matters.
    const float expected = (10.0f - 2.0f) * 4.656612873077392578125e-10f * (float)r + 2.0f;
    const float got = ZuMath::RandRange(2.0f, 10.0f);
    ASSERT_EQ(expected, got);
    ASSERT_GE(got, 2.0f);
    ASSERT_LE(got, 10.0f);
  }
  EXPECT_EQ(3.0f, ZuMath::RandRange(3.0f, 3.0f));
}

TEST(ZuMath, VectorsAndInterpolation) {
  // A 3-4-5 triangle: the length is 5, which gives 0.6 and 0.8.
  ZuVector v = {3.0f, 0.0f, 4.0f};
  ZuMath::Normalise(v);
  EXPECT_FLOAT_EQ(0.6f, v.X);
  EXPECT_FLOAT_EQ(0.0f, v.Y);
  EXPECT_FLOAT_EQ(0.8f, v.Z);
  ZuVector zero = {0.0f, 0.0f, 0.0f};
  ZuMath::Normalise(zero);
  EXPECT_EQ(0.0f, zero.X);
  EXPECT_FALSE(std::isnan(zero.Y)) << "a zero vector is left as it is";
  ZuVector64 w = {0.0, -2.0, 0.0};
  ZuMath::Normalise(w);
  EXPECT_EQ(-1.0, w.Y);

  const ZuVector a = {1.0f, 2.0f, 3.0f}, b = {4.0f, 6.0f, 3.0f};
  EXPECT_FLOAT_EQ(5.0f, ZuMath::Distance(a, b));
  // Near 1e9 neighbouring floats are 64 apart, so a detour through float would lose the half unit.
  const ZuVector64 c = {1e9, 0.0, 0.0}, d = {1e9 + 0.5, 0.0, 0.0};
  EXPECT_DOUBLE_EQ(0.5, ZuMath::Distance(c, d)) << "double positions keep their precision";

  // The line runs from (0, 10) to (2, 20), so x = 1 gives 15. Outside the interval the nearer end
  // value is held instead of extending the line.
  struct Case {
    float x;
    float y;
  } cases[] = {{-1.0f, 10.0f}, {0.0f, 10.0f}, {1.0f, 15.0f}, {2.0f, 20.0f}, {3.0f, 20.0f}};
  for (const Case& k : cases) EXPECT_FLOAT_EQ(k.y, ZuMath::Interpolate(0.0f, 10.0f, 2.0f, 20.0f, k.x)) << k.x;
  EXPECT_EQ(7.0f, ZuMath::Interpolate(1.0f, 7.0f, 1.0f, 9.0f, 1.0f)) << "an empty interval divides by nothing";
  // The parameter is clamped to 0..1 first: -0.5 gives the start, 1.5 the end, and 0.5 gives 4 + 4
  // * 0.5 = 6.
  EXPECT_EQ(4.0f, ZuMath::NormalisedInterpolate(4.0f, 8.0f, -0.5f));
  EXPECT_EQ(6.0f, ZuMath::NormalisedInterpolate(4.0f, 8.0f, 0.5f));
  EXPECT_EQ(8.0f, ZuMath::NormalisedInterpolate(4.0f, 8.0f, 1.5f));
}

// ---- Processor features

TEST(ProcessorFeatures, OneObjectWithTheDefaultSizesAndNoSimdFlags) {
  ZU::ZuRuntimeEnvironmentMgr* p = ZU::ZuRuntimeEnvironmentMgr::Instance();
  ASSERT_EQ(p, ZU::ZuRuntimeEnvironmentMgr::Instance());
  p->Initialize();
  const ZU::IZuProcessorFeatures* f = p;
  EXPECT_EQ(4194304u, f->GetCacheSize());
  EXPECT_EQ(64u, f->GetCacheLineSize());
  EXPECT_FALSE(f->GetSIMDSupport(ZU::ZuSIMDProcessorSupport_SSE));
  EXPECT_FALSE(f->GetSIMDSupport(ZU::ZuSIMDProcessorSupport_NEON));
  p->DisableSIMDSupport(ZU::ZuSIMDProcessorSupport_SSE2);
  EXPECT_FALSE(f->GetSIMDSupport(ZU::ZuSIMDProcessorSupport_SSE2));
}

// ---- Frame timing

TEST(AudioLibSettings, DerivedValuesAndGuardedInputs) {
  namespace S = ZuAudioLibSettings;
  // The period is rate / 375 rounded up to a multiple of 8: 44100 / 375 = 117, which becomes 120.
  // Blocks are samples / period rounded up: 512 / 120 gives 5. The tick is samples * 1000 / rate
  // cut to whole milliseconds, here 11, and the wait is a quarter of that, cut to 2.
  struct Case {
    ZuUInt32 rate;
    ZuUInt32 samples;
    ZURESULT result;
    ZuUInt32 period;
    ZuUInt16 blocks;
    ZuTimeMs ms;
    ZuUInt32 wait;
  } cases[] = {
      {48000, 512, ZU_Success, 128, 4, 10, 2},
      {44100, 512, ZU_Success, 120, 5, 11, 2},
      {48000, 1024, ZU_Success, 128, 8, 21, 5},
      {48000, 1, ZU_Success, 128, 1, 1, 0},  // under 1 ms per buffer: counted as 1
      {48000, 65535, ZU_Success, 128, 512, 1365, 341},
      {375, 512, ZU_Success, 8, 64, 1365, 341},  // 375 / 375 = 1, rounded up to 8
      {374, 512, ZU_Success, 8, 64, 1368, 342},  // below 375 Hz: the shortest period
      {1, 1, ZU_Success, 8, 1, 1000, 250},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, S::SetAudioBufferSettings(c.rate, c.samples)) << c.rate << "/" << c.samples;
    EXPECT_EQ(c.rate, S::g_pipelineCoreFrequency);
    EXPECT_EQ(c.samples, S::g_uNumSamplesPerFrame);
    EXPECT_EQ(c.period, S::g_uLpfUpdatePeriod) << c.rate << "/" << c.samples;
    EXPECT_EQ(c.blocks, S::g_uNumBlockToReachTarget) << c.rate << "/" << c.samples;
    EXPECT_EQ(c.ms, S::g_msPerBufferTick) << c.rate << "/" << c.samples;
    EXPECT_EQ(c.wait, S::g_pcWaitTime) << c.rate << "/" << c.samples;
  }

  // Refused inputs leave the last accepted values in place.
  ASSERT_EQ(ZU_Success, S::SetAudioBufferSettings(48000, 512));
  // A zero rate, a zero sample count and counts above 65535 are refused. 65535 is accepted in the
  // table above, so 65536 is the first refused value.
  const ZuUInt32 refused[][2] = {{0, 512}, {48000, 0}, {0, 0}, {48000, 65536}, {48000, 0xFFFFFFFFu}};
  for (const auto& r : refused) {
    EXPECT_EQ(ZU_InvalidParameter, S::SetAudioBufferSettings(r[0], r[1])) << r[0] << "/" << r[1];
    EXPECT_EQ(48000u, S::g_pipelineCoreFrequency);
    EXPECT_EQ(512u, S::g_uNumSamplesPerFrame);
    EXPECT_EQ(128u, S::g_uLpfUpdatePeriod);
    EXPECT_EQ(4, S::g_uNumBlockToReachTarget);
    EXPECT_EQ(10, S::g_msPerBufferTick);
  }
}

}  // namespace
