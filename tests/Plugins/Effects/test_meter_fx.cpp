// The meter and its manager: parameters, peak and RMS levels, ballistics, the tail it keeps alive,
// and the game parameters the manager sets from groups of meters.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFX.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterManager.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

const ZuUInt32 kRate = 48000;
const ZuUInt16 kFrames = 480;  // 10 ms

// Fields follow the first three arguments of SetRTPCValueSync; the time, curve and flag arguments
// are not kept.
struct RtpcCall {
  ZuRtpcID id;
  ZuRtpcValue value;
  ZuGameObjectID object;
};

// Records what the manager sets and what the register callback installs.
class RecordingGlobal : public ZuTest::TestGlobalPluginContext {
 public:
  // Calls are appended in arrival order, so tests can check the order in which the manager walks
  // its groups as well as the values.
  void SetRTPCValueSync(ZuRtpcID in_id, ZuRtpcValue in_value, ZuGameObjectID in_object, ZuTimeMs, ZuCurveInterpolation,
                        bool) override {
    m_calls.push_back({in_id, in_value, in_object});
  }
  ZURESULT RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32, ZuUInt32 in_uPluginID, ZuGlobalCallbackFunc in_p,
                                  ZuUInt32 in_uLocations, void*) override {
    m_registered.push_back({(ZuUInt32)in_eType, in_uPluginID, in_uLocations, in_p});
    return ZU_Success;
  }
  ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_p, ZuUInt32 in_uLocations) override {
    // Unregistering passes no plugin type or ID, so both are stored as 0 and tests compare just
    // the locations and the function.
    m_unregistered.push_back({0, 0, in_uLocations, in_p});
    return ZU_Success;
  }
  // The end of a frame.
  std::vector<RtpcCall> EndFrame() {
    // Clearing first means the result holds this frame's calls alone. It is returned as a copy, so
    // a test can keep it across later frames.
    m_calls.clear();
    CZuMeterManager::BehavioralExtension(this, ZuGlobalCallbackLocation_EndRender, nullptr);
    return m_calls;
  }

  struct Registration {
    ZuUInt32 uType, uPluginID, uLocations;
    ZuGlobalCallbackFunc pFunc;
  };
  std::vector<RtpcCall> m_calls;
  std::vector<Registration> m_registered, m_unregistered;
};

// One meter effect with its parameter node, driven as a host would: created through the plugin
// registration, then Init, Reset, Run and Term. Run measures a buffer; the game parameter is set
// later, when EndFrame calls the manager. Term ends the effect, but the manager may keep its
// record of the meter until the next frame ends.
class Meter {
 public:
  Meter(ZuTest::CountingPluginAlloc& io_alloc, const ZuTest::MeterBlock& in_block,
        ZuChannelConfig in_cfg = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO))
      : m_alloc(io_alloc) {
    const ZU::PluginRegistration* r = ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, 129);
    m_pParams = static_cast<CZuMeterFXParams*>(r->m_pCreateParamFunc(&m_alloc));
    const std::vector<uint8_t> bytes = in_block.Bytes();
    // The result goes into m_res instead of being asserted here, because gtest's ASSERT macros
    // cannot be used in a constructor and one test expects Init to fail.
    m_res = m_pParams->Init(&m_alloc, bytes.data(), (ZuUInt32)bytes.size());
    m_pFX = static_cast<IZuInPlaceObjectPlugin*>(r->m_pCreateFunc(&m_alloc));
    ZuAudioFormat f = ZuTest::EffectFormat(kRate, in_cfg);
    m_ctx.Global().m_uMaxBufferLength = kFrames;
    // Each step runs only if the one before succeeded. After a failure both objects still exist,
    // and the destructor terminates them.
    if (m_res == ZU_Success) m_res = m_pFX->Init(&m_alloc, &m_ctx, m_pParams, f);
    if (m_res == ZU_Success) m_res = m_pFX->Reset();
  }
  ~Meter() { Term(); }
  // The effect goes before the parameters, since its Init was handed a pointer to them. Clearing
  // both pointers makes a second call do nothing, so a test may call Term early and still let the
  // destructor run.
  void Term() {
    if (m_pFX) m_pFX->Term(&m_alloc);
    if (m_pParams) m_pParams->Term(&m_alloc);
    m_pFX = nullptr;
    m_pParams = nullptr;
  }
  void Run(ZuAudioBuffer* io_pBuffer) {
    ZuAudioObject obj;
    Run({io_pBuffer}, {&obj});
  }
  // The two vectors are matched by index and must have the same length, because only the buffer
  // count is passed on. They are taken by value so that their storage lives until Execute returns.
  void Run(std::vector<ZuAudioBuffer*> in_buffers, std::vector<ZuAudioObject*> in_objects) {
    ZuAudioObjects o{(ZuUInt32)in_buffers.size(), in_buffers.data(), in_objects.data()};
    m_pFX->Execute(o);
  }

  // A reference to the fixture's allocator, which must outlive the meter; the counts it keeps are
  // what TearDown checks.
  ZuTest::CountingPluginAlloc& m_alloc;
  ZuTest::TestEffectContext m_ctx;
  CZuMeterFXParams* m_pParams = nullptr;
  IZuInPlaceObjectPlugin* m_pFX = nullptr;
  ZURESULT m_res = ZU_Fail;
};

// A sine of amplitude in_fAmp in every channel.
void FillSine(ZuTest::PlanarBuffer& io_buf, float in_fAmp) {
  // The step 0.1308997 is 2 pi / 48, so a period is 48 frames (1 kHz at 48 kHz). The 480 frames
  // hold ten whole periods: frame 12 reaches the full amplitude and the mean square is amplitude
  // squared / 2, which the expected levels rely on.
  for (ZuUInt32 c = 0; c < io_buf->NumChannels(); ++c)
    for (ZuUInt32 n = 0; n < io_buf->uMaxFrames; ++n) io_buf.Channel(c)[n] = in_fAmp * sinf(0.1308997f * (float)n);
  io_buf->uValidFrames = io_buf->uMaxFrames;
  io_buf->eState = ZU_DataReady;
}

void FillSilence(ZuTest::PlanarBuffer& io_buf, ZURESULT in_eState) {
  FillSine(io_buf, 0.0f);
  // Must come after FillSine, which sets the state to ZU_DataReady and the valid frames to the
  // maximum.
  io_buf->eState = in_eState;
}

// With no call recorded it returns NAN, so a following EXPECT_NEAR fails too instead of an empty
// vector being read.
float Single(const std::vector<RtpcCall>& in_calls) {
  EXPECT_EQ(1u, in_calls.size());
  return in_calls.empty() ? NAN : in_calls[0].value;
}

class MeterTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so meters local to the body are already terminated. It
  // also runs when no manager was ever created or it is already gone, so the end of a frame must
  // cope with a null pInstance.
  void TearDown() override {
    // Terminated meters go at the end of the next frame, then the manager itself.
    m_global.EndFrame();
    EXPECT_EQ(nullptr, CZuMeterManager::pInstance);
    // Counts what is still allocated: a parameter node, effect, meter record or manager left
    // behind makes this nonzero.
    EXPECT_EQ(0, m_alloc.m_iLive);
  }
  ZuTest::CountingPluginAlloc m_alloc;
  RecordingGlobal m_global;
};

TEST(MeterParams, SetParamClampsAndReadsIntegersByTheValueRule) {
  CZuMeterFXParams p;
  // A null block of size 0 is accepted here and gives the defaults checked below.
  ASSERT_EQ(ZU_Success, p.Init(nullptr, nullptr, 0));
  EXPECT_EQ(0.0f, p.RTPC.fAttack);
  EXPECT_EQ(0.1f, p.RTPC.fRelease);
  EXPECT_EQ(-48.0f, p.RTPC.fMin);
  EXPECT_EQ(6.0f, p.RTPC.fMax);
  EXPECT_EQ(ZuMeterMode_Peak, p.NonRTPC.eMode);
  EXPECT_EQ(0u, p.NonRTPC.uGameParamID);

  // The member pointer lets one loop check different fields. NaN lands on the lower bound: 0 for
  // the attack, -93.3 for the maximum.
  struct Case {
    ZuPluginParamID id;
    float in;
    float ZuMeterRTPCParams::*field;
    float want;
  } cases[] = {
      {0, 20.0f, &ZuMeterRTPCParams::fAttack, 10.0f},  {0, NAN, &ZuMeterRTPCParams::fAttack, 0.0f},
      {1, -1.0f, &ZuMeterRTPCParams::fRelease, 0.0f},  {4, -200.0f, &ZuMeterRTPCParams::fMin, -93.3f},
      {4, 3.0f, &ZuMeterRTPCParams::fMin, 0.0f},       {5, INFINITY, &ZuMeterRTPCParams::fMax, 12.0f},
      {5, NAN, &ZuMeterRTPCParams::fMax, -93.3f},      {6, 0.5f, &ZuMeterRTPCParams::fHold, 0.5f},
  };
  // The same object is used throughout without a reset; the last case leaves fHold at 0.5, which
  // the refusal checks at the end depend on.
  for (const Case& c : cases) {
    ASSERT_EQ(ZU_Success, p.SetParam(c.id, &c.in, 4)) << c.id;
    EXPECT_EQ(c.want, p.RTPC.*(c.field)) << c.id << " " << c.in;
  }

  // Mode and scope: the engine's float 1.0f and a bank's integer 1 both mean 1; larger values saturate.
  const float fOne = 1.0f, fSeven = 7.0f, fNeg = -3.0f;
  // Read as a float, 0x7FFFFF is a subnormal close to 0 and would give Peak. Expecting RMS shows
  // that it is taken as the integer 8388607 and then saturated.
  const ZuUInt32 uOne = 1, uBig = 0x7FFFFF;
  EXPECT_EQ(ZU_Success, p.SetParam(2, &fOne, 4));
  EXPECT_EQ(ZuMeterMode_RMS, p.NonRTPC.eMode);
  // Going back to Peak between the two RMS checks makes the next one prove a change, not a
  // leftover value.
  EXPECT_EQ(ZU_Success, p.SetParam(2, &fNeg, 4));
  EXPECT_EQ(ZuMeterMode_Peak, p.NonRTPC.eMode);
  EXPECT_EQ(ZU_Success, p.SetParam(2, &uBig, 4));
  EXPECT_EQ(ZuMeterMode_RMS, p.NonRTPC.eMode);
  EXPECT_EQ(ZU_Success, p.SetParam(8, &uOne, 4));
  EXPECT_EQ(ZuMeterScope_GameObject, p.NonRTPC.eScope);
  EXPECT_EQ(ZU_Success, p.SetParam(8, &fSeven, 4));
  EXPECT_EQ(ZuMeterScope_GameObject, p.NonRTPC.eScope);

  // The game parameter ID stays the raw bits.
  EXPECT_EQ(ZU_Success, p.SetParam(32767, &fOne, 4));
  // These are the IEEE bits of 1.0f; the conversion used for mode and scope would have given 1.
  EXPECT_EQ(0x3F800000u, p.NonRTPC.uGameParamID);

  // On a little-endian machine the first byte of 1.0f is 0, so a flag sent as four bytes cannot be
  // judged by its first byte. The downstream volume flag below arrives as a single byte.
  EXPECT_EQ(ZU_Success, p.SetParam(9, &fOne, 4));
  EXPECT_TRUE(p.RTPC.bInfiniteHold);
  const uint8_t bOn = 1;
  EXPECT_EQ(ZU_Success, p.SetParam(7, &bOn, 1));
  EXPECT_TRUE(p.NonRTPC.bApplyDownstreamVolume);

  // Unknown IDs and short values are refused and change nothing.
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(3, &fOne, 4));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(10, &fOne, 4));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(0, &fOne, 3));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(2, &fOne, 2));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(32767, &fOne, 3));
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(7, nullptr, 0));
  // Still the value from the last case of the loop, so the refused calls did not touch it.
  EXPECT_EQ(0.5f, p.RTPC.fHold);
  EXPECT_EQ(0x3F800000u, p.NonRTPC.uGameParamID);
}

TEST(MeterParams, BlockSaturatesEnumsKeepsOldValuesWhenShort) {
  ZuTest::MeterBlock b;
  b.fAttack = 0.25f;
  b.fMin = NAN;
  b.fMax = INFINITY;
  // Out of range for the mode, so it saturates to the last one, RMS, as the scope of 2 does to
  // GameObject.
  b.uMode = 200;
  b.uScope = 2;
  b.bInfiniteHold = 3;
  b.uGameParamID = 0xDEADBEEF;
  CZuMeterFXParams p;
  const std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(28u, bytes.size());
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_EQ(0.25f, p.RTPC.fAttack);
  EXPECT_EQ(-93.3f, p.RTPC.fMin);
  EXPECT_EQ(12.0f, p.RTPC.fMax);
  EXPECT_EQ(ZuMeterMode_RMS, p.NonRTPC.eMode);
  EXPECT_EQ(ZuMeterScope_GameObject, p.NonRTPC.eScope);
  EXPECT_TRUE(p.RTPC.bInfiniteHold);
  EXPECT_EQ(0xDEADBEEFu, p.NonRTPC.uGameParamID);

  ZuTest::MeterBlock other;
  // These blocks are shorter than the full 28 bytes. The object still holds the values loaded
  // above, so a block applied in part before its length was checked would show as a changed
  // attack.
  for (size_t cut : {1u, 4u, 24u}) {
    const std::vector<uint8_t> shortBytes = other.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p.SetParamsBlock(shortBytes.data(), (ZuUInt32)shortBytes.size())) << cut;
    EXPECT_EQ(0.25f, p.RTPC.fAttack);
    EXPECT_EQ(0xDEADBEEFu, p.NonRTPC.uGameParamID);
  }
}

TEST_F(MeterTest, RegisterCallbackInstallsTheManagerAtEndOfRenderAndTerm) {
  ZuMeterFXRegisterCallback(&m_global, ZuGlobalCallbackLocation_Register, nullptr);
  // This location must register nothing: after the three calls there are still two registrations,
  // both from the first.
  ZuMeterFXRegisterCallback(&m_global, ZuGlobalCallbackLocation_BeginRender, nullptr);
  ZuMeterFXRegisterCallback(&m_global, ZuGlobalCallbackLocation_Term, nullptr);
  ASSERT_EQ(2u, m_global.m_registered.size());
  EXPECT_EQ(3u, m_global.m_registered[0].uType);
  EXPECT_EQ(129u, m_global.m_registered[0].uPluginID);
  // 160 is 128 + 32, so it includes the termination bit 128 that the callback uses for itself.
  EXPECT_EQ(160u, m_global.m_registered[0].uLocations);
  EXPECT_EQ(&CZuMeterManager::BehavioralExtension, m_global.m_registered[0].pFunc);
  // Itself at termination, where it takes both out.
  EXPECT_EQ(128u, m_global.m_registered[1].uLocations);
  EXPECT_EQ(&ZuMeterFXRegisterCallback, m_global.m_registered[1].pFunc);
  // Both are taken out with the locations they were registered with, the manager first.
  ASSERT_EQ(2u, m_global.m_unregistered.size());
  EXPECT_EQ(160u, m_global.m_unregistered[0].uLocations);
  EXPECT_EQ(&CZuMeterManager::BehavioralExtension, m_global.m_unregistered[0].pFunc);
  EXPECT_EQ(128u, m_global.m_unregistered[1].uLocations);
  EXPECT_EQ(&ZuMeterFXRegisterCallback, m_global.m_unregistered[1].pFunc);
}

TEST_F(MeterTest, PeakAndRmsOfAFullScaleSine) {
  // Peak of 0.5 is 20 log10(0.5) = -6.02 dB. For RMS at 0.5 each channel has mean square 0.125;
  // the two sum to 0.25, and 10 log10(0.25) is again -6.02 dB.
  struct Case {
    uint8_t uMode;
    float fAmp;
    float fWant;
  } cases[] = {
      {0, 1.0f, 0.0f},   // attack 0 is instant
      {0, 10.0f, 6.0f},  // +20 dB is held at the maximum
      {0, 0.5f, -6.02f},
      {1, 1.0f, 0.0f},  // two channels of mean square 0.5 sum to 1
      {1, 0.5f, -6.02f},
  };
  for (const Case& c : cases) {
    ZuTest::MeterBlock b;
    b.uMode = c.uMode;
    b.uGameParamID = 77;
    Meter m(m_alloc, b);
    ASSERT_EQ(ZU_Success, m.m_res);
    ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kFrames);
    FillSine(buf, c.fAmp);
    // The copy shows that metering leaves the samples bit for bit as they were; other tests reuse
    // one buffer for several meters on that basis.
    const std::vector<float> before(buf.Channel(0), buf.Channel(0) + kFrames);
    m.Run(buf.Get());
    EXPECT_EQ(0, memcmp(before.data(), buf.Channel(0), sizeof(float) * kFrames));
    const std::vector<RtpcCall> calls = m_global.EndFrame();
    EXPECT_NEAR(c.fWant, Single(calls), 0.05f) << (int)c.uMode << " " << c.fAmp;
    EXPECT_EQ(77u, calls[0].id);
    EXPECT_EQ(ZU_INVALID_GAME_OBJECT, calls[0].object);
    m.Term();
    // Ending a frame after Term drops the old meter, which would otherwise still count in group 77
    // when the next case is measured.
    m_global.EndFrame();
  }
}

TEST_F(MeterTest, ReleaseFallsTenDbPerReleaseTimeAndKeepsTheTailAlive) {
  ZuTest::MeterBlock b;
  b.uGameParamID = 5;
  Meter m(m_alloc, b);
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kFrames);
  FillSine(buf, 1.0f);
  m.Run(buf.Get());
  EXPECT_NEAR(0.0f, Single(m_global.EndFrame()), 0.01f);
  // Release 0.1 s: 10 dB per 0.1 s of the valid input (100 frames a buffer), down to the minimum.
  int frames = 0;
  float last = 0.0f;
  // A buffer of 100 valid frames lowers the reading by 10 x 100 / 4800 = 0.2083 dB, although the
  // tail pads it to 480 frames. After 230 buffers it is at -47.92; the 231st would pass -48 and is
  // held there.
  for (;;) {
    FillSilence(buf, ZU_NoMoreData);
    // Has to be set again for each buffer, since FillSilence restores the full length.
    buf->uValidFrames = 100;
    buf.Channel(1)[200] = 9.0f;  // past the valid frames: must be cleared by the tail
    m.Run(buf.Get());
    const float v = Single(m_global.EndFrame());
    ++frames;
    if (v > -48.0f) {
      EXPECT_NEAR(last - 100.0f / 480.0f, v, 1e-3f) << frames;
      EXPECT_EQ(ZU_DataReady, buf->eState);
      EXPECT_EQ(kFrames, buf->uValidFrames);
      EXPECT_EQ(0.0f, buf.Channel(1)[200]);
    } else {
      EXPECT_EQ(-48.0f, v);
      break;
    }
    last = v;
    // Ends the loop if the reading never comes down to the minimum.
    ASSERT_LT(frames, 300);
  }
  EXPECT_EQ(231, frames);
  // Once at the minimum the voice may end.
  FillSilence(buf, ZU_NoMoreData);
  buf->uValidFrames = 100;
  m.Run(buf.Get());
  // With the reading at its minimum the effect leaves the state and length alone, where the tail
  // had set them to ZU_DataReady and 480.
  EXPECT_EQ(ZU_NoMoreData, buf->eState);
  EXPECT_EQ(100, buf->uValidFrames);
}

TEST_F(MeterTest, HoldKeepsTheValueInfiniteHoldNeverFalls) {
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kFrames);
  ZuTest::MeterBlock held;
  held.fHold = 0.1f;
  // With a release of 0 the fall is immediate, so the hold time alone decides when the value
  // drops.
  held.fRelease = 0.0f;
  held.uGameParamID = 1;
  ZuTest::MeterBlock infinite;
  infinite.bInfiniteHold = 1;
  infinite.uGameParamID = 2;
  Meter mh(m_alloc, held), mi(m_alloc, infinite);
  FillSine(buf, 1.0f);
  mh.Run(buf.Get());
  mi.Run(buf.Get());
  std::vector<float> heldValues;
  for (int k = 0; k < 30; ++k) {
    // The silence is full length and ZU_DataReady, so time passes for both meters without the tail
    // being involved.
    FillSilence(buf, ZU_DataReady);
    mh.Run(buf.Get());
    mi.Run(buf.Get());
    const std::vector<RtpcCall> calls = m_global.EndFrame();
    ASSERT_EQ(2u, calls.size());
    // Descending game parameter order.
    EXPECT_EQ(2u, calls[0].id);
    EXPECT_EQ(0.0f, calls[0].value) << k;
    heldValues.push_back(calls[1].value);
  }
  // Held for 0.1 s (ten buffers), then released at once to the minimum.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(0.0f, heldValues[k]) << k;
  EXPECT_EQ(-48.0f, heldValues.back());
}

// Two meters share game parameter 9 and a third has 4, to show that members of a group combine and
// separate groups do not mix.
TEST_F(MeterTest, GroupsTakeTheLoudestPeakOrThePowerSum) {
  struct Case {
    uint8_t uMode;
    float fAmpA, fAmpB;
    float fWant;
  } cases[] = {
      {0, 0.25119f, 0.50119f, -6.0f},  // -12 and -6 dB peaks: the louder
      {1, 0.50119f, 0.50119f, -3.0f},  // two -6 dB readings: their power sum
  };
  for (const Case& c : cases) {
    ZuTest::MeterBlock b;
    b.uMode = c.uMode;
    b.uGameParamID = 9;
    ZuTest::MeterBlock lone = b;
    lone.uGameParamID = 4;
    Meter a(m_alloc, b), bm(m_alloc, b), other(m_alloc, lone);
    ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO), kFrames);
    FillSine(buf, c.fAmpA);
    a.Run(buf.Get());
    FillSine(buf, c.fAmpB);
    bm.Run(buf.Get());
    FillSine(buf, 1.0f);
    other.Run(buf.Get());
    // RMS of a mono sine is 3 dB below its peak.
    const float fOffset = c.uMode ? -3.01f : 0.0f;
    // In the RMS case each mono meter of group 9 reads -6 - 3.01 = -9.01 dB. Two equal powers add
    // 3.01 dB, giving about -6.0, which is fWant + fOffset.
    std::vector<RtpcCall> calls = m_global.EndFrame();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(9u, calls[0].id);
    EXPECT_NEAR(c.fWant + fOffset, calls[0].value, 0.1f);
    EXPECT_EQ(4u, calls[1].id);
    EXPECT_NEAR(fOffset, calls[1].value, 0.1f);

    // A terminated meter gives its group its minimum once, then is freed.
    other.Term();
    // Taken after Term, so the drop checked below is what the end of the frame itself frees. The
    // frame after that has one call, from group 9, whose meters still report without a new Run.
    const int iLive = m_alloc.m_iLive;
    calls = m_global.EndFrame();
    ASSERT_EQ(2u, calls.size());
    EXPECT_NEAR(-48.0f, calls[1].value, 0.05f);
    EXPECT_LT(m_alloc.m_iLive, iLive);
    EXPECT_EQ(1u, m_global.EndFrame().size());
    a.Term();
    bm.Term();
    m_global.EndFrame();
    EXPECT_EQ(nullptr, CZuMeterManager::pInstance);
  }
}

TEST_F(MeterTest, ChangedGameParameterMovesTheMeter) {
  ZuTest::MeterBlock b;
  b.uGameParamID = 3;
  Meter m(m_alloc, b), n(m_alloc, b);
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kFrames);
  FillSine(buf, 1.0f);
  m.Run(buf.Get());
  FillSine(buf, 0.5f);
  n.Run(buf.Get());
  // Both meters share parameter 3, hence a single call.
  EXPECT_EQ(1u, m_global.EndFrame().size());
  const ZuUInt32 uNew = 40;
  ASSERT_EQ(ZU_Success, n.m_pParams->SetParam(32767, &uNew, 4));
  // The buffer still holds the 0.5 sine, because metering does not alter it.
  n.Run(buf.Get());
  FillSine(buf, 1.0f);
  m.Run(buf.Get());
  // The meter that moved now reports its own -6.02 dB under 40, first because higher IDs come
  // first; parameter 3 is left with the full-scale meter.
  const std::vector<RtpcCall> calls = m_global.EndFrame();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(40u, calls[0].id);
  EXPECT_NEAR(-6.02f, calls[0].value, 0.05f);
  EXPECT_EQ(3u, calls[1].id);
  EXPECT_NEAR(0.0f, calls[1].value, 0.05f);
  // ID 0 measures but drives nothing.
  const ZuUInt32 uNone = 0;
  n.m_pParams->SetParam(32767, &uNone, 4);
  m.m_pParams->SetParam(32767, &uNone, 4);
  n.Run(buf.Get());
  m.Run(buf.Get());
  EXPECT_TRUE(m_global.EndFrame().empty());
}

TEST_F(MeterTest, ObjectBusSkipsObjectsWithoutFramesAndWeighsByGain) {
  ZuTest::MeterBlock b;
  b.uMode = 1;
  b.uGameParamID = 8;
  b.fMin = -93.3f;
  Meter m(m_alloc, b, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0));
  ZuTest::PlanarBuffer loud(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), kFrames);
  ZuTest::PlanarBuffer empty(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO), kFrames);
  FillSine(loud, 1.0f);
  FillSine(empty, 1.0f);
  // The samples are full scale but none are valid, so a mean taken over this object's frames would
  // divide by zero; the isfinite checks guard against that.
  empty->uValidFrames = 0;
  ZuAudioObject o1, o2;
  // A constant gain of 0.5 scales power by 0.25. The stereo sine sums to mean square 1, so the
  // reading is 10 log10(0.25) = -6.02 dB.
  o1.cumulativeGain = ZuRamp(0.5f, 0.5f);
  m.Run({loud.Get(), empty.Get()}, {&o1, &o2});
  const float v = Single(m_global.EndFrame());
  EXPECT_TRUE(isfinite(v));
  EXPECT_NEAR(-6.02f, v, 0.05f);
  // Only objects without frames: nothing, the reading falls toward its minimum.
  FillSine(loud, 1.0f);
  loud->uValidFrames = 0;
  m.Run({loud.Get(), empty.Get()}, {&o1, &o2});
  const float w = Single(m_global.EndFrame());
  EXPECT_TRUE(isfinite(w));
  EXPECT_LT(w, v);
}

TEST_F(MeterTest, EngineTermBeforeTheMeters) {
  ZuTest::MeterBlock b;
  b.uGameParamID = 6;
  Meter a(m_alloc, b), c(m_alloc, b);
  // One frame must end before Term: a manager the engine has called keeps a terminated meter for
  // the next call, whereas one never called frees it at once, as the next test shows.
  CZuMeterManager::BehavioralExtension(&m_global, ZuGlobalCallbackLocation_EndRender, nullptr);
  m_global.m_calls.clear();
  a.Term();
  CZuMeterManager::BehavioralExtension(&m_global, ZuGlobalCallbackLocation_Term, nullptr);
  // The termination frame gives the terminated meter's minimum and frees it; the other one goes with
  // its own Term, and the manager with the last meter, as no frame ends any more.
  ASSERT_EQ(1u, m_global.m_calls.size());
  ASSERT_NE(nullptr, CZuMeterManager::pInstance);
  // Cleared so that the last check covers c.Term alone, which must free everything without setting
  // a game parameter.
  m_global.m_calls.clear();
  c.Term();
  EXPECT_EQ(nullptr, CZuMeterManager::pInstance);
  EXPECT_EQ(0, m_alloc.m_iLive);
  EXPECT_TRUE(m_global.m_calls.empty());
}

// A manager the engine never called would never free a terminated meter: it goes with its Term.
TEST_F(MeterTest, MetersOfAManagerTheEngineNeverCalledGoAtTerm) {
  ZuTest::MeterBlock b;
  b.uGameParamID = 6;
  Meter a(m_alloc, b), c(m_alloc, b);
  a.Term();
  // The second meter still needs the manager, so the first Term must not delete it.
  EXPECT_NE(nullptr, CZuMeterManager::pInstance);
  c.Term();
  EXPECT_EQ(nullptr, CZuMeterManager::pInstance);
  EXPECT_EQ(0, m_alloc.m_iLive);
  EXPECT_TRUE(m_global.m_calls.empty());
}

TEST_F(MeterTest, InitFailsWithoutMemoryForTheManager) {
  // The number depends on the order and count of allocations; one more before the manager would
  // make a different step fail.
  m_alloc.m_uFailAt = 3;  // the parameters, the meter, then the manager
  // The destructor later terminates an effect whose Init failed, and TearDown checks that nothing
  // stays allocated.
  Meter m(m_alloc, ZuTest::MeterBlock());
  EXPECT_EQ(ZU_Fail, m.m_res);
  EXPECT_EQ(nullptr, CZuMeterManager::pInstance);
}

}  // namespace
