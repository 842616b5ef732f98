// Sinks: the dummy's format negotiation, the interleaving base, the parameter objects and their bank
// blocks, the registration records, and the scripted sink the device tests run on.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSinkBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkDummy.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestPluginAlloc.h"
#include "support/ZuTestScriptedSink.h"

namespace {

using ZU::ChannelConfig::Deserialize;
using ZU::ChannelConfig::Serialize;

// Builds the format the tests hand to Init: 48 kHz, 32-bit float, non-interleaved. The block size
// follows the channel count, so 0x3102 (two channels) gives 8 bytes and 0x60F106 (six) gives 24.
ZuAudioFormat Proposal(ZuUInt32 in_uConfig) {
  ZuAudioFormat fmt{};
  const ZuChannelConfig cfg = Deserialize(in_uConfig);
  fmt.SetAll(48000, cfg, 32, 4 * cfg.uNumChannels, ZU_FLOAT, ZU_NONINTERLEAVED);
  return fmt;
}

// Init takes the format in and out: it reads the proposed configuration and writes its answer over
// it. Each case therefore uses a new sink, new parameters and a new proposal, and compares the
// answer and the reported 3D capability separately.
TEST(DummySink, NegotiatesFromItsParameters) {
  struct Case {
    const char* name;
    ZuUInt32 proposed;
    bool allow3D;
    ZuUInt32 answered;
    // Kept apart from the answer because the two can differ: with 3D allowed, a stereo proposal is
    // answered by 0x300 while the capability stays 0x3102.
    ZuUInt32 capability;
  };
  // 0x3502 differs from 0x3102 only in the type digit (5 instead of 1), so its row shows that the
  // type alone makes the sink fall back to stereo. Likewise 0x4001 and 0x4101 differ only in that
  // digit, and both are kept.
  const Case cases[] = {
      {"nothing proposed", 0, false, 0x3102, 0x3102},
      {"5.1 kept", 0x60F106, false, 0x60F106, 0x60F106},
      {"objects proposal ignored", 0x300, false, 0x3102, 0x3102},
      {"unknown type ignored", 0x3502, false, 0x3102, 0x3102},
      {"3D, stereo", 0x3102, true, 0x300, 0x3102},
      {"3D, nothing proposed", 0, true, 0x300, 0x3102},
      {"3D, front-centre mono kept", 0x4101, true, 0x4101, 0x4101},
      {"3D, anonymous mono with centre mask kept", 0x4001, true, 0x4001, 0x4001},
  };
  for (const Case& c : cases) {
    DummySinkParams params;
    params.m_bIs3DAudioAllowed = c.allow3D;
    CZuSinkDummy sink;
    ZuAudioFormat fmt = Proposal(c.proposed);
    ASSERT_EQ(ZU_Success, sink.Init(nullptr, nullptr, &params, fmt)) << c.name;
    EXPECT_EQ(c.answered, Serialize(fmt.channelConfig)) << c.name;
    Zu3DAudioSinkCapabilities caps{};
    EXPECT_EQ(ZU_Success, sink.Get3DAudioCapabilities(caps));
    EXPECT_EQ(c.capability, Serialize(caps.channelConfig)) << c.name;
    // Holds for the rows answered with 0x300 too: the sink offers no system objects even then.
    EXPECT_EQ(0u, caps.uMaxSystemAudioObjects);
  }
}

TEST(DummySink, WantsOneBufferAndIsNeverStarved) {
  CZuSinkDummy sink;
  ZuAudioFormat fmt = Proposal(0);
  // The parameter object is optional here; Init has to succeed with a null one.
  ASSERT_EQ(ZU_Success, sink.Init(nullptr, nullptr, nullptr, fmt));
  ZuUInt32 n = 0;
  EXPECT_EQ(ZU_Success, sink.IsDataNeeded(n));
  EXPECT_EQ(1u, n);
  EXPECT_FALSE(sink.IsStarved());
  EXPECT_EQ(ZuSinkPluginType_3DAudioSink, sink.GetSinkPluginType());
  ZuPluginInfo info;
  EXPECT_EQ(ZU_Success, sink.GetPluginInfo(info));
  EXPECT_EQ(ZuPluginTypeSink, info.eType);
  // Pinned exactly, so changing the build version the sink reports means changing this number as
  // well.
  EXPECT_EQ(517889u, info.uBuildVersion);
  EXPECT_FALSE(info.bIsInPlace);
}

// Records what the base hands it; one interleaved write buffer of 8 frames.
class RecordingSink : public CZuSinkBase {
 public:
  // Room for 8 frames of 2 channels at 4 bytes, 64 bytes; 16-bit output fills only the first 32.
  // The 0xAB fill keeps samples that were not written from passing for zeros.
  explicit RecordingSink(bool in_bInt16) : m_storage(8 * 2 * 4, 0xAB) {
    m_outputDataType = in_bInt16 ? ZU_INT : ZU_FLOAT;
    m_out.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  }
  ZURESULT IsDataNeeded(ZuUInt32& out_n) override {
    out_n = 1;
    return ZU_Success;
  }
  bool IsStarved() override { return false; }
  void ResetStarved() override {}
  // Returns the same storage on each request with the valid frame count back at 0, so a later
  // request overwrites earlier samples. The tests read m_out afterwards to see what the base wrote
  // through this reference.
  ZuAudioBuffer& NextWriteBuffer() override {
    ++m_requests;
    m_out.pData = m_storage.data();
    m_out.uMaxFrames = 8;
    m_out.uValidFrames = 0;
    return m_out;
  }
  void PassData() override { ++m_data; }
  void PassSilence() override { ++m_silences; }

  std::vector<ZuUInt8> m_storage;
  ZuAudioBuffer m_out;
  int m_requests = 0, m_data = 0, m_silences = 0;
};

class SinkBase : public ::testing::Test {
 protected:
  // Fills the mixer's function table before any audio is pushed. Both fixtures whose tests call
  // Consume do this; the plain tests in between push no audio.
  void SetUp() override { ZuMixer::InitMixerFunctTable(); }
};

// The input has room for 8 frames but 0 valid ones. Consume must not ask for a write buffer then;
// the single request comes from OnFrameEnd, which hands the buffer on as silence.
TEST_F(SinkBase, EmptyBufferWritesNothingAndTheFrameEndsInSilence) {
  RecordingSink sink(false);
  float planes[16] = {};
  ZuAudioBuffer in;
  in.AttachContiguousDeinterleavedData(planes, 8, 0, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  sink.Consume(&in, ZuRamp(1.f, 1.f));
  EXPECT_EQ(0, sink.m_requests);
  sink.OnFrameEnd();
  EXPECT_EQ(1, sink.m_requests);
  EXPECT_EQ(1, sink.m_silences);
  EXPECT_EQ(0, sink.m_data);
}

TEST_F(SinkBase, InterleavesWithTheGainRampInFloatAndInt16) {
  for (bool bInt16 : {false, true}) {
    RecordingSink sink(bInt16);
    // The unit is one sample of one channel: 2 bytes for 16-bit integers, 4 for float.
    EXPECT_EQ(bInt16 ? 2u : 4u, sink.GetDataUnitSize());
    float planes[16];
    // The input is planar: the right channel starts at index 8, the frame capacity given when the
    // planes are attached.
    for (int k = 0; k < 8; ++k) {
      planes[k] = 0.5f;       // left
      planes[8 + k] = -0.25f;  // right
    }
    ZuAudioBuffer in;
    in.AttachContiguousDeinterleavedData(planes, 8, 8, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    sink.Consume(&in, ZuRamp(0.f, 1.f));
    EXPECT_EQ(8, sink.m_out.uValidFrames);
    for (int k = 0; k < 8; ++k) {
      // The ramp from 0 to 1 is already one step up at the first frame and reaches 1 at the last.
      // At k = 3 the gain is 0.5, so left is 0.25 and right -0.125, or about 8192 and -4096 as
      // 16-bit samples; the tolerance of 1.5 leaves room for rounding.
      const float g = (k + 1) / 8.f;
      if (bInt16) {
        const ZuInt16* p = reinterpret_cast<const ZuInt16*>(sink.m_storage.data());
        EXPECT_NEAR(0.5f * g * 32767.f, p[2 * k], 1.5f) << k;
        EXPECT_NEAR(-0.25f * g * 32767.f, p[2 * k + 1], 1.5f) << k;
      } else {
        const float* p = reinterpret_cast<const float*>(sink.m_storage.data());
        EXPECT_NEAR(0.5f * g, p[2 * k], 1e-6f) << k;
        EXPECT_NEAR(-0.25f * g, p[2 * k + 1], 1e-6f) << k;
      }
    }
    sink.OnFrameEnd();
    EXPECT_EQ(1, sink.m_data);
    EXPECT_EQ(0, sink.m_silences);
    // The next frame, without data, is silence again.
    sink.OnFrameEnd();
    // The first frame end has to forget that data was consumed, otherwise this one would count as
    // data again.
    EXPECT_EQ(1, sink.m_silences);
  }
}

// Packs the 12-byte block without padding: the 3D flag at byte 0, the headphone configuration at 1
// to 4, surround at 5 to 8, the objects flag at 9 and the threshold at 10 to 11. Shifting out each
// byte gives little-endian order on any host, so 0x1234 is stored as 0x34, 0x12.
std::vector<ZuUInt8> SystemBlock(ZuUInt8 in_allow3D, ZuUInt32 in_headphone, ZuUInt32 in_surround, ZuUInt8 in_objects,
                                 ZuUInt16 in_threshold) {
  std::vector<ZuUInt8> b;
  b.push_back(in_allow3D);
  for (int i = 0; i < 4; ++i) b.push_back((ZuUInt8)(in_headphone >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back((ZuUInt8)(in_surround >> (8 * i)));
  b.push_back(in_objects);
  b.push_back((ZuUInt8)in_threshold);
  b.push_back((ZuUInt8)(in_threshold >> 8));
  return b;
}

// Each value here differs from the one in the test's block, so a field taken from a refused block
// would show.
void ExpectSystemDefaults(const SystemSinkParams& p) {
  EXPECT_FALSE(p.m_bAllow3DAudio);
  EXPECT_EQ(0x2D63F10Cu, Serialize(p.m_headphoneConfig));
  EXPECT_EQ(0x2D63F10Cu, Serialize(p.m_surroundConfig));
  EXPECT_TRUE(p.m_bEnableObjects);
  EXPECT_EQ(32u, p.m_uMinAudioObjectThreshold);
}

TEST(SinkParams, SystemBlockIsReadLittleEndianAndAShortOneKeepsTheDefaults) {
  ZuTest::PluginAlloc alloc;
  const std::vector<ZuUInt8> block = SystemBlock(1, 0x3102, 0x60F106, 0, 0x1234);
  SystemSinkParams p;
  EXPECT_EQ(ZU_Success, p.Init(&alloc, block.data(), (ZuUInt32)block.size()));
  EXPECT_TRUE(p.m_bAllow3DAudio);
  EXPECT_EQ(0x3102u, Serialize(p.m_headphoneConfig));
  EXPECT_EQ(0x60F106u, Serialize(p.m_surroundConfig));
  EXPECT_FALSE(p.m_bEnableObjects);
  EXPECT_EQ(0x1234u, p.m_uMinAudioObjectThreshold);
  // Values loaded from a block do not count as changes.
  EXPECT_EQ(0u, p.m_uDirtyFlags);

  // The lengths end after the first field, inside the second, and one byte before the end. The
  // first byte alone would switch 3D audio on, so a reader that stores fields before finding the
  // block short fails the check of the defaults.
  for (ZuUInt32 uShort : {1u, 4u, 11u}) {
    SystemSinkParams q;
    EXPECT_EQ(ZU_InvalidParameter, q.Init(&alloc, block.data(), uShort)) << uShort;
    ExpectSystemDefaults(q);
  }
  SystemSinkParams empty;
  EXPECT_EQ(ZU_Success, empty.Init(&alloc, nullptr, 0));
  ExpectSystemDefaults(empty);
  // A null block is accepted by Init with size 0, but refused here where a size is claimed.
  EXPECT_EQ(ZU_InvalidParameter, empty.SetParamsBlock(nullptr, 12));
  EXPECT_EQ(0, alloc.m_live);
}

// Bit n of the dirty flags stands for parameter n. The threshold (4) sets 0x10, then the 3D flag
// (0) adds 0x01 and the surround configuration (2) adds 0x04, which makes 0x15.
TEST(SinkParams, SystemSetParamMarksOnlyChanges) {
  SystemSinkParams p;
  // 32 is the default threshold, so setting it succeeds without marking anything.
  const ZuUInt16 same = 32, other = 8;
  EXPECT_EQ(ZU_Success, p.SetParam(4, &same, sizeof(same)));
  EXPECT_EQ(0u, p.m_uDirtyFlags);
  EXPECT_EQ(ZU_Success, p.SetParam(4, &other, sizeof(other)));
  EXPECT_EQ(0x10u, p.m_uDirtyFlags);
  EXPECT_EQ(8u, p.m_uMinAudioObjectThreshold);

  const ZuUInt8 on = 1;
  const ZuUInt32 stereo = 0x3102;
  EXPECT_EQ(ZU_Success, p.SetParam(0, &on, 1));
  EXPECT_EQ(ZU_Success, p.SetParam(2, &stereo, 4));
  EXPECT_EQ(0x15u, p.m_uDirtyFlags);
  EXPECT_EQ(ZU_Success, p.SetParam(3, &on, 1));  // already on
  EXPECT_EQ(0x15u, p.m_uDirtyFlags);

  // Parameter 4 is the last one, so 5 is unknown.
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(5, &on, 1));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(1, nullptr, 4));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(1, &on, 1));  // too short for a configuration

  ZuTest::PluginAlloc alloc;
  SystemSinkParams* pClone = static_cast<SystemSinkParams*>(p.Clone(&alloc));
  ASSERT_NE(nullptr, pClone);
  // The clone takes the values but not the marks: the source still holds 0x15 here.
  EXPECT_EQ(0u, pClone->m_uDirtyFlags);
  EXPECT_TRUE(pClone->m_bAllow3DAudio);
  EXPECT_EQ(0x3102u, Serialize(pClone->m_surroundConfig));
  // Term gives the clone's memory back to the allocator, so pClone must not be used after this.
  EXPECT_EQ(ZU_Success, pClone->Term(&alloc));
  EXPECT_EQ(0, alloc.m_live);
}

TEST(SinkParams, MetadataAndBackgroundMusicBlocks) {
  ZuTest::PluginAlloc alloc;
  ZuSystemOutputMeta meta;
  EXPECT_EQ(ZU_Success, meta.Init(&alloc, nullptr, 0));
  EXPECT_EQ(eDefault, meta.GetDeviceDestination());
  EXPECT_EQ(0xFFu, meta.m_paramChangeHandler);
  const ZuUInt8 dest[] = {3, 0, 0, 0};
  // Init left all the bits set; clearing them lets the check below show that a refused block marks
  // nothing.
  meta.m_paramChangeHandler = 0;
  EXPECT_EQ(ZU_InvalidParameter, meta.SetParamsBlock(dest, 3));
  EXPECT_EQ(eDefault, meta.GetDeviceDestination());
  EXPECT_EQ(0u, meta.m_paramChangeHandler);
  EXPECT_EQ(ZU_Success, meta.SetParamsBlock(dest, 4));
  EXPECT_EQ(eSystemAudioObject, meta.GetDeviceDestination());
  // Cleared again so that the 0x01 below can only come from parameter 0, and the refused parameter
  // 1 is seen to add no bit.
  meta.m_paramChangeHandler = 0;
  const ZuUInt32 pass = ePassthrough;
  EXPECT_EQ(ZU_InvalidParameter, meta.SetParam(1, &pass, 4));
  EXPECT_EQ(ZU_Success, meta.SetParam(0, &pass, 4));
  EXPECT_EQ(0x01u, meta.m_paramChangeHandler);
  ZuSystemOutputMeta* pClone = static_cast<ZuSystemOutputMeta*>(meta.Clone(&alloc));
  ASSERT_NE(nullptr, pClone);
  EXPECT_EQ(ePassthrough, pClone->GetDeviceDestination());
  EXPECT_EQ(0xFFu, pClone->m_paramChangeHandler);
  pClone->Term(&alloc);

  BGMSinkParams bgm;
  // Set away from the default first, so that the check after Init proves the default was written.
  bgm.m_bDVRRecordable = false;
  EXPECT_EQ(ZU_Success, bgm.Init(&alloc, nullptr, 0));
  EXPECT_TRUE(bgm.m_bDVRRecordable);
  const ZuUInt8 off = 0;
  EXPECT_EQ(ZU_InvalidParameter, bgm.SetParamsBlock(&off, 0));
  EXPECT_TRUE(bgm.m_bDVRRecordable);
  EXPECT_EQ(ZU_Success, bgm.SetParamsBlock(&off, 1));
  EXPECT_FALSE(bgm.m_bDVRRecordable);
  EXPECT_EQ(ZU_InvalidParameter, bgm.SetParam(1, &off, 1));
  EXPECT_EQ(0, alloc.m_live);

  DummySinkParams dummy;
  // The dummy takes any block and any parameter number, even with null data, and its capability
  // stays at stereo.
  EXPECT_EQ(ZU_Success, dummy.SetParamsBlock(dest, 1));
  EXPECT_EQ(ZU_Success, dummy.SetParam(7, nullptr, 0));
  EXPECT_EQ(0x3102u, Serialize(dummy.m_Capabilities.channelConfig));
}

TEST(SinkParams, CreationFunctionsUseTheAllocatorAndFailCleanly) {
  typedef IZuPluginParam* (*CreateParam)(IZuPluginMemAlloc*);
  const CreateParam params[] = {ZuCreateSystemSinkParam, ZuCreateBGMSinkParam, ZuCreateDummySinkParam,
                                CreateZuSystemOutputMeta};
  ZuTest::PluginAlloc alloc;
  // Each function must make exactly one allocation, which Term releases, and must return null when
  // the allocator fails.
  for (CreateParam create : params) {
    IZuPluginParam* p = create(&alloc);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, alloc.m_live);
    EXPECT_EQ(ZU_Success, p->Term(&alloc));
    EXPECT_EQ(0, alloc.m_live);
    alloc.m_bFail = true;
    EXPECT_EQ(nullptr, create(&alloc));
    alloc.m_bFail = false;
  }
  IZuPlugin* pSink = ZuCreateDummySink(&alloc);
  ASSERT_NE(nullptr, pSink);
  EXPECT_EQ(ZU_Success, pSink->Term(&alloc));
  EXPECT_EQ(0, alloc.m_live);
  alloc.m_bFail = true;
  EXPECT_EQ(nullptr, ZuCreateDummySink(&alloc));
}

// Finds the dummy sink by type and number, then expects the other two directly behind it. A
// registration that lands between them breaks the test even if all three are present.
TEST(SinkRegistration, DummyThenDefaultThenMetadataOnTheList) {
  const ZU::PluginRegistration* p = g_pZUPluginList;
  while (p && !(p->m_eType == ZuPluginTypeSink && p->m_ulPluginID == 181)) p = p->pNext;
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, p->m_ulCompanyID);
  EXPECT_EQ(&ZuCreateDummySink, p->m_pCreateFunc);
  EXPECT_EQ(&ZuCreateDummySinkParam, p->m_pCreateParamFunc);
  p = p->pNext;
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ZuPluginTypeSink, p->m_eType);
  EXPECT_EQ(174u, p->m_ulPluginID);
  EXPECT_EQ(&ZuCreateSystemSinkParam, p->m_pCreateParamFunc);
  p = p->pNext;
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ZuPluginTypeMetadata, p->m_eType);
  EXPECT_EQ(900u, p->m_ulPluginID);
  // The metadata entry has only parameters, so there is no plug-in to create.
  EXPECT_EQ(nullptr, p->m_pCreateFunc);
  EXPECT_EQ(&CreateZuSystemOutputMeta, p->m_pCreateParamFunc);
}

// The scripted sink: ring, clock, starvation, scripted answers.
class ScriptedSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZuMixer::InitMixerFunctTable();
    m_savedFrames = ZuAudioLibSettings::g_uNumSamplesPerFrame;
    // A buffer is 4 frames here, which the counts in the tests below rely on. The setting is
    // global, so TearDown has to put the old value back for later tests.
    ZuAudioLibSettings::g_uNumSamplesPerFrame = 4;
  }
  void TearDown() override { ZuAudioLibSettings::g_uNumSamplesPerFrame = m_savedFrames; }

  // One stereo buffer of 4 frames, every sample in_f.
  void Push(ZuTest::ScriptedSink& io_sink, float in_f) {
    float planes[8];
    for (float& s : planes) s = in_f;
    ZuAudioBuffer in;
    in.AttachContiguousDeinterleavedData(planes, 4, 4, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    // Unity gain from start to end, so the samples arrive unchanged. The planes are local to this
    // function, so the sink must have copied them before it returns.
    io_sink.Consume(&in, ZuRamp(1.f, 1.f));
    io_sink.OnFrameEnd();
  }
  ZuUInt32 m_savedFrames = 0;
};

// The ring holds 3 buffers of 4 frames: 0.25, 0.5 and silence, 12 frames in all. Step(6) finishes
// the first buffer and half of the second, freeing one. Step(10) plays the 6 frames left,
// finishing two buffers, then runs dry for 4.
TEST_F(ScriptedSinkTest, RingAsksForFreeBuffersAndKeepsEveryPlayedFrame) {
  ZuTest::ScriptedSink::Script script;
  script.uRingBuffers = 3;
  // Answers are used up one per call; once the list is empty, later calls succeed again.
  script.dataNeededResults = {ZU_Success, ZU_Fail};
  ZuTest::ScriptedSink::SetScript(script);
  ZuTest::ScriptedSink sink;
  ZuAudioFormat fmt = Proposal(0);
  ASSERT_EQ(ZU_Success, sink.Init(nullptr, nullptr, nullptr, fmt));
  EXPECT_EQ(0x3102u, Serialize(fmt.channelConfig));
  ZuUInt32 n = 0;
  EXPECT_EQ(ZU_Success, sink.IsDataNeeded(n));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(ZU_Fail, sink.IsDataNeeded(n));  // scripted loss
  Push(sink, 0.25f);
  Push(sink, 0.5f);
  sink.OnFrameEnd();  // a frame without data is silence
  Push(sink, 0.75f);  // ring full: dropped, never played
  EXPECT_EQ(ZU_Success, sink.IsDataNeeded(n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(1u, sink.Step(6));  // one and a half buffers
  EXPECT_EQ(ZU_Success, sink.IsDataNeeded(n));
  EXPECT_EQ(1u, n);
  EXPECT_FALSE(sink.IsStarved());
  EXPECT_EQ(2u, sink.Step(10));  // runs dry after 6 more frames
  EXPECT_TRUE(sink.IsStarved());
  EXPECT_EQ(1u, sink.Starvations());
  const std::vector<float> played = sink.Played();
  // 6 + 10 frames of 2 channels: the frames played while dry are kept as zeros. The last 16
  // samples are the silent buffer and the dry stretch, 8 each, with no trace of 0.75.
  ASSERT_EQ(32u, played.size());
  for (size_t i = 0; i < played.size(); ++i) {
    const float want = i < 8 ? 0.25f : i < 16 ? 0.5f : 0.f;
    EXPECT_FLOAT_EQ(want, played[i]) << i;
  }
  // The dropped push is not counted as data passed.
  EXPECT_EQ(2u, sink.DataPassed());
  EXPECT_EQ(1u, sink.SilencesPassed());
}

// The first Init returns the scripted error and leaves the proposal as it was. The second finds no
// scripted result left, succeeds and writes the scripted configuration, from which the sink takes
// its 6 channels.
TEST_F(ScriptedSinkTest, ScriptedInitResultAndAnsweredConfiguration) {
  ZuTest::ScriptedSink::Script script;
  script.initResults = {ZU_DeviceNotCompatible};
  script.uAnswerConfig = 0x60F106;
  ZuTest::ScriptedSink::SetScript(script);
  ZuTest::ScriptedSink sink;
  ZuAudioFormat fmt = Proposal(0x3102);
  EXPECT_EQ(ZU_DeviceNotCompatible, sink.Init(nullptr, nullptr, nullptr, fmt));
  EXPECT_EQ(0x3102u, Serialize(fmt.channelConfig));
  EXPECT_EQ(ZU_Success, sink.Init(nullptr, nullptr, nullptr, fmt));
  EXPECT_EQ(0x60F106u, Serialize(fmt.channelConfig));
  EXPECT_EQ(6u, sink.NumChannels());
}

}  // namespace
