// The pieces every built-in plug-in shares: the tail rules, the live value reader, the block reader.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Common/ZuPluginTimeToFrames.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXParameterChangeHandler.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestPluginHost.h"

namespace {

// Tables of inputs and expected results are run through the helpers that plug-ins share, mostly at
// their limits: empty, short, NaN, huge and null input. The tail steps of one case pass in order
// through one handler, so each expected count builds on the step before, while the rows of the
// value, time and window tables stand alone. The readers are told a size smaller than the data
// behind it, to show that they stop at that size. The last test changes the test host's context
// and reads it back through the plug-in interface.
struct TailStep {
  ZURESULT eState;
  ZuUInt16 uValid;
  ZuUInt32 uTail;
  ZuUInt32 uRemainingAfter;
  ZURESULT eStateAfter;
};

struct TailCase {
  const char* name;
  std::vector<TailStep> steps;
};

TEST(FXTailHandler, Rules) {
  // The count that stands for no tail running; a buffer with data brings the handler back to it.
  const ZuUInt32 kNone = 0xFFFFFFFFu;
  // Buffers hold 64 frames, and the padding of the first ending buffer already counts as tail.
  // With 24 valid frames and a tail of 200, 40 are used up at once: 160 remain, then 96, then 32,
  // and the next buffer ends the tail at 0. When the tail grows from 100 to 300, the 200 extra
  // frames are added before the buffer is taken off: 100 + 200 - 64 = 236.
  const TailCase cases[] = {
      {"data passes and resets", {{ZU_DataReady, 64, 100, kNone, ZU_DataReady}}},
      {"tail runs down over empty buffers",
       {{ZU_NoMoreData, 24, 200, 200 - 40, ZU_DataReady},
        {ZU_NoMoreData, 0, 200, 200 - 40 - 64, ZU_DataReady},
        {ZU_NoMoreData, 0, 200, 200 - 40 - 128, ZU_DataReady},
        {ZU_NoMoreData, 0, 200, 0, ZU_NoMoreData},
        {ZU_NoMoreData, 0, 200, 0, ZU_NoMoreData}}},
      // A tail shorter than the padding of its first buffer ends there instead of wrapping around.
      {"short tail does not wrap", {{ZU_NoMoreData, 10, 20, 0, ZU_NoMoreData}}},
      {"tail shorter than padding on an empty start", {{ZU_NoMoreData, 0, 3, 0, ZU_NoMoreData}}},
      {"tail grows",
       {{ZU_NoMoreData, 64, 100, 100, ZU_DataReady}, {ZU_NoMoreData, 0, 300, 100 + 300 - 100 - 64, ZU_DataReady}}},
      {"growth smaller than a buffer clamps at 0",
       {{ZU_NoMoreData, 64, 10, 10, ZU_DataReady}, {ZU_NoMoreData, 0, 20, 0, ZU_NoMoreData}}},
      {"data again restarts", {{ZU_NoMoreData, 64, 100, 100, ZU_DataReady}, {ZU_DataReady, 64, 100, kNone, ZU_DataReady}}},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZuFXTailHandler tail;
    std::vector<float> samples(2 * 64, 7.0f);
    for (const TailStep& s : c.steps) {
      ZuAudioBuffer buffer;
      buffer.AttachContiguousDeinterleavedData(samples.data(), 64, s.uValid, ZU::ChannelConfig::Anonymous(2));
      buffer.eState = s.eState;
      // The buffer points at this storage, which is filled anew for each step: zeros left by the
      // step before would hide padding that was not cleared.
      for (float& f : samples) f = 7.0f;
      tail.HandleTail(&buffer, s.uTail);
      EXPECT_EQ(s.uRemainingAfter, tail.uTailFramesRemaining);
      EXPECT_EQ(s.eStateAfter, buffer.eState);
      // The samples are not checked when an empty buffer comes in and the tail ends on it. In the
      // other ending steps the buffer must be full, with the valid samples kept and the rest zero
      // in both channels.
      if (s.eState == ZU_NoMoreData && (s.uValid > 0 || s.uRemainingAfter > 0 || s.eStateAfter == ZU_DataReady)) {
        EXPECT_EQ(64, buffer.uValidFrames);
        for (int ch = 0; ch < 2; ++ch)
          for (int i = 0; i < 64; ++i) EXPECT_EQ(i < s.uValid ? 7.0f : 0.0f, samples[ch * 64 + i]);
      }
    }
  }
}

// One set of bytes with the results of both ReadBool and ReadU32. The expected b and u count only
// where their own result is ZU_Success.
struct ValueCase {
  const char* name;
  std::vector<uint8_t> bytes;
  ZURESULT eBool;
  bool b;
  ZURESULT eU32;
  ZuUInt32 u;
};

// Copies the bits unchanged, so that -0.0 and NaN reach the readers as they are.
std::vector<uint8_t> FloatBytes(float in_f) {
  std::vector<uint8_t> b(4);
  memcpy(b.data(), &in_f, 4);
  return b;
}
std::vector<uint8_t> U32Bytes(ZuUInt32 in_u) {
  std::vector<uint8_t> b(4);
  memcpy(b.data(), &in_u, 4);
  return b;
}

TEST(PluginParamValue, BooleansAndIntegersFromFloatsAndBankWidths) {
  // Integers and floats arrive in the same four bytes, and only the bits tell them apart: 3 is
  // read as an integer, while 1.0f, whose bits are 0x3F800000, is read as a float. The two readers
  // differ on purpose: 0.5 is true but truncates to 0, NaN is true but gives 0, and a single byte
  // is enough for a boolean only.
  const ValueCase cases[] = {
      {"float 1 is true", FloatBytes(1.0f), ZU_Success, true, ZU_Success, 1},
      {"float 0 is false", FloatBytes(0.0f), ZU_Success, false, ZU_Success, 0},
      {"float -0 is false", FloatBytes(-0.0f), ZU_Success, false, ZU_Success, 0},
      {"float 0.5", FloatBytes(0.5f), ZU_Success, true, ZU_Success, 0},
      {"float 7.9 truncates", FloatBytes(7.9f), ZU_Success, true, ZU_Success, 7},
      {"negative saturates at 0", FloatBytes(-3.0f), ZU_Success, true, ZU_Success, 0},
      {"NaN gives 0", FloatBytes(NAN), ZU_Success, true, ZU_Success, 0},
      {"huge saturates", FloatBytes(1e20f), ZU_Success, true, ZU_Success, 0xFFFFFFFFu},
      {"infinity saturates", FloatBytes(INFINITY), ZU_Success, true, ZU_Success, 0xFFFFFFFFu},
      {"bank integer 3", U32Bytes(3), ZU_Success, true, ZU_Success, 3},
      {"largest bank integer", U32Bytes(0x007FFFFF), ZU_Success, true, ZU_Success, 0x007FFFFF},
      {"one byte", {1}, ZU_Success, true, ZU_InvalidParameter, 0},
      {"one zero byte", {0}, ZU_Success, false, ZU_InvalidParameter, 0},
      {"three bytes, first used", {0, 1, 1}, ZU_Success, false, ZU_InvalidParameter, 0},
      {"empty", {}, ZU_InvalidParameter, false, ZU_InvalidParameter, 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    // It lies just past the size passed in. It also keeps data() from being null in the empty
    // case, so that case tests a size of zero and not a null pointer.
    bytes.push_back(0xEE);  // never read
    bool b = false;
    EXPECT_EQ(c.eBool, ZU::ZuPluginParamValue::ReadBool(bytes.data(), (ZuUInt32)c.bytes.size(), b));
    if (c.eBool == ZU_Success) {
      EXPECT_EQ(c.b, b);
    }
    ZuUInt32 u = 12345;
    EXPECT_EQ(c.eU32, ZU::ZuPluginParamValue::ReadU32(bytes.data(), (ZuUInt32)c.bytes.size(), u));
    if (c.eU32 == ZU_Success) {
      EXPECT_EQ(c.u, u);
    }
  }
  bool b;
  float f;
  ZuUInt32 u;
  EXPECT_EQ(ZU_InvalidParameter, ZU::ZuPluginParamValue::ReadBool(nullptr, 4, b));
  EXPECT_EQ(ZU_InvalidParameter, ZU::ZuPluginParamValue::ReadFloat(nullptr, 4, f));
  EXPECT_EQ(ZU_InvalidParameter, ZU::ZuPluginParamValue::ReadU32(nullptr, 4, u));
  const uint8_t three[3] = {0, 0, 0x80};
  EXPECT_EQ(ZU_InvalidParameter, ZU::ZuPluginParamValue::ReadFloat(three, 3, f));
}

TEST(PluginParamValue, DecibelsAndClamps) {
  EXPECT_FLOAT_EQ(1.0f, ZU::ZuPluginDbToLin(0.0f));
  EXPECT_NEAR(0.5f, ZU::ZuPluginDbToLin(-6.0206f), 1e-6f);
  EXPECT_NEAR(10.0f, ZU::ZuPluginDbToLin(20.0f), 1e-5f);
  // NaN fails every ordered comparison, so where it ends up depends on how the clamp is written;
  // the lower bound is the rule here.
  EXPECT_EQ(-96.3f, ZU::ZuPluginClamp(NAN, -96.3f, 24.0f));
  EXPECT_EQ(24.0f, ZU::ZuPluginClamp(INFINITY, -96.3f, 24.0f));
  EXPECT_EQ(-96.3f, ZU::ZuPluginClamp(-INFINITY, -96.3f, 24.0f));
  EXPECT_EQ(255u, ZU::ZuPluginSaturateToU32(300.0f, 255));
}

// Lengths that size buffers: nothing undefined for NaN, negatives or huge values, never past 60 s,
// and a top that does not wrap at rates no engine runs at.
TEST(PluginTimeToFrames, SaturatesWithinAMinute) {
  // 61 s at 44100 Hz stops at 60 * 44100 = 2646000. At the largest rate even 60 s exceeds 32 bits,
  // so the result is the largest integer. 1e-5 s is 0.48 of a frame and gives 0.
  struct Case {
    float fSeconds;
    ZuUInt32 uRate, uFrames;
  } cases[] = {{0.5f, 48000, 24000},         {0.0f, 48000, 0},          {-1.0f, 48000, 0},
               {NAN, 48000, 0},              {-INFINITY, 48000, 0},     {60.0f, 48000, 2880000},
               {61.0f, 44100, 2646000},      {INFINITY, 48000, 2880000}, {1e30f, 0xFFFFFFFFu, 0xFFFFFFFFu},
               {1e-5f, 48000, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.uFrames, ZU::ZuPluginSecondsToFrames(c.fSeconds, c.uRate)) << c.fSeconds;
  EXPECT_EQ(72u, ZU::ZuPluginMsToFrames(1.5f, 48000));
  EXPECT_EQ(2880000u, ZU::ZuPluginMsToFrames(1e9f, 48000));
  EXPECT_EQ(2880000u, ZU::ZuPluginFramesWithin60s(3e6f, 48000));
}

// Window sizes from a live value: a bank integer or the engine's float, each to the nearest power
// of two within 256..8192 (ties up); a NaN float gives 2048 and a short value changes nothing.
TEST(PluginParamValue, WindowSizes) {
  // 3072 is halfway between 2048 and 4096 and goes up, while 3000 is nearer to 2048. The ends
  // clamp: 0 gives 256 and 0x007FFFFF gives 8192.
  struct Case {
    ZuUInt32 uBits, uSize;
  } cases[] = {{3000, 2048}, {3072, 4096}, {0, 256}, {0x007FFFFF, 8192}};
  for (const Case& c : cases) {
    ZuUInt32 u = 0;
    EXPECT_EQ(ZU_Success, ZU::ZuPluginParamValue::ReadWindowSize(&c.uBits, 4, u));
    EXPECT_EQ(c.uSize, u) << c.uBits;
  }
  const float floats[][2] = {{1000.0f, 1024}, {1536.0f, 2048}, {-5.0f, 256}, {1e9f, 8192}, {NAN, 2048}};
  for (const float* f : floats) {
    ZuUInt32 u = 0;
    EXPECT_EQ(ZU_Success, ZU::ZuPluginParamValue::ReadWindowSize(&f[0], 4, u));
    EXPECT_EQ((ZuUInt32)f[1], u) << f[0];
  }
  ZuUInt32 u = 512;
  EXPECT_EQ(ZU_InvalidParameter, ZU::ZuPluginParamValue::ReadWindowSize(&floats[0][0], 3, u));
  EXPECT_EQ(512u, u);
}

TEST(PluginBlockReader, NeverReadsPastTheEnd) {
  const uint8_t bytes[7] = {0x00, 0x00, 0x80, 0x3F, 0x01, 0x02, 0x03};
  // The reader is given six of the seven bytes: four for the float, one for the boolean, and one
  // that is too few for ReadU32. That failed read must not consume it, since ReadU8 still returns
  // 2, and the 3 behind it must never appear.
  ZU::ZuPluginBlockReader r(bytes, 6);
  float f = 0;
  ASSERT_TRUE(r.ReadF32(f));
  EXPECT_EQ(1.0f, f);
  bool b = false;
  ASSERT_TRUE(r.ReadBool(b));
  EXPECT_TRUE(b);
  ZuUInt32 u = 99;
  EXPECT_FALSE(r.ReadU32(u));  // one byte left
  EXPECT_EQ(99u, u);
  ZuUInt8 last = 0;
  ASSERT_TRUE(r.ReadU8(last));
  EXPECT_EQ(2, last);
  EXPECT_FALSE(r.ReadU8(last));
  // A null block counts as empty whatever size is claimed for it.
  ZU::ZuPluginBlockReader none(nullptr, 100);
  EXPECT_FALSE(none.ReadU8(last));
}

TEST(FXParameterChangeHandler, BitsPerID) {
  ZU::ZuFXParameterChangeHandler<10> h;
  EXPECT_FALSE(h.HasAnyChanged());
  h.SetParamChanged(9);
  h.SetParamChanged(10);  // beyond the record: ignored
  EXPECT_TRUE(h.HasChanged(9));
  EXPECT_FALSE(h.HasChanged(8));
  EXPECT_FALSE(h.HasChanged(10));
  // With 9 cleared nothing may be left, which also shows that setting 10 left no trace behind.
  h.ResetParamChanged(9);
  EXPECT_FALSE(h.HasAnyChanged());
  h.SetAllParamChanged();
  for (ZuUInt32 i = 0; i < 10; ++i) EXPECT_TRUE(h.HasChanged(i));
}

}  // namespace

namespace {

// The test host's global context: what a test sets is what an effect reads through the interface,
// Random() repeats from a seed whatever else draws from the engine's generator, and the services are
// the engine's.
TEST(TestPluginHost, GlobalContextSettings) {
  ZuTest::TestEffectContext ctx;
  ZU::IZuGlobalPluginContext* g = ctx.GlobalContext();
  // The interface is the very object the test writes to, so settings changed below show up in g
  // without another step.
  ASSERT_EQ(&ctx.Global(), g);
  EXPECT_EQ(1024u, g->GetMaxBufferLength());
  EXPECT_EQ(48000u, g->GetSampleRate());
  ctx.Global().m_uMaxBufferLength = 256;
  ctx.Global().m_uSampleRate = 44100;
  EXPECT_EQ(256u, g->GetMaxBufferLength());
  EXPECT_EQ(256u, g->GetNumOfSamplesPerFrame());
  EXPECT_EQ(44100u, g->GetSampleRate());
  EXPECT_EQ(44100u, g->GetPipelineCoreFrequency());

  ctx.Global().SetRandomSeed(77);
  const ZuUInt32 a0 = g->Random(), a1 = g->Random();
  // ExpectedDraw moves this state on with each call, so the two expected values follow the same
  // sequence as a0 and a1.
  ZuUInt64 state = 77;
  EXPECT_EQ(ZuTest::ExpectedDraw(state), a0);
  EXPECT_EQ(ZuTest::ExpectedDraw(state), a1);
  EXPECT_NE(a0, a1);
  ctx.Global().SetRandomSeed(77);
  ZURANDOM::ZuRandom();  // the engine's own draws do not move the context's
  EXPECT_EQ(a0, g->Random());

  EXPECT_NE(nullptr, g->GetPluginService(PluginServiceType_Mixer));
  EXPECT_NE(nullptr, g->GetPluginService(PluginServiceType_HashTable));
  EXPECT_NE(nullptr, g->GetAllocator());
}

}  // namespace
