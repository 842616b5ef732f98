// The built-in effects on the whole engine, from banks written by the tests' writers: a sound whose
// custom effects are the Parametric EQ then the Delay, heard against the same chain run directly on
// the source; a bus whose Tremolo share set takes its depth from a game parameter; and an impulse sent
// to an auxiliary bus whose RiriDeve share set rings against the reverb run directly on an impulse.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900, kTremoloBus = 901, kReverbBus = 902;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kSoundFrames = 16 * kFrames;
const ZuUInt32 kEQ = 71, kDelay = 72, kTremolo = 73, kReverb = 74;  // effect items
const ZuUInt32 kDepthRtpc = 501;

ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_id); }
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

ParametricEQBlock EQBlock() {
  ParametricEQBlock b;
  b.band[0] = {4, 6.f, 300.f, 1.f, true};
  b.band[1] = {6, -9.f, 3000.f, 2.f, true};
  b.band[2] = {1, 0.f, 60.f, 1.f, true};
  return b;
}
// Pattern 9, no dry signal on the auxiliary bus.
RiriDeveBlock ReverbBlock() {
  RiriDeveBlock b;
  b.uERPattern = 9;
  b.fDryDb = -96.3f;
  b.fERDb = -6.0f;
  b.fReverbDb = -3.0f;
  return b;
}
DelayBlock DelayFXBlock() {
  DelayBlock b;
  b.fDelayTime = 0.05f;
  b.fFeedbackPercent = 40.0f;
  b.bFeedbackEnabled = true;
  return b;
}

class BuiltInEffectsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    // Mono 16-bit noise at a quarter of full scale, and a constant of a quarter.
    ZuUInt32 x = 1;
    std::vector<ZuUInt8> noise, flat, impulse(2 * kFrames, 0);
    impulse[1] = 0x20;
    for (ZuUInt32 i = 0; i < kSoundFrames; ++i) {
      x = x * 1664525u + 1013904223u;
      const ZuInt16 s = (ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 4);
      m_source.push_back(s / 32768.0f);
      noise.push_back((ZuUInt8)(s & 0xFF));
      noise.push_back((ZuUInt8)((ZuUInt16)s >> 8));
      flat.push_back(0x00);
      flat.push_back(0x20);
    }
    m_noise = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(noise)});
    m_flat = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(flat)});
    m_impulse = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(impulse)});
    LoadBanks();
  }
  void TearDown() override {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  // Sound 11 (noise, once) to the master with custom effects EQ then Delay in slots 0 and 1; sound 12
  // (the constant, looping) to bus 901, whose slot 0 holds the Tremolo share set with its depth on
  // game parameter 501 (0 -> 0 %, 100 -> 100 %). Events 41 and 42 play them.
  void LoadBanks() {
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    HircBus tremoloBus;
    tremoloBus.id = kTremoloBus;
    tremoloBus.parent = kMasterBus;
    tremoloBus.node.effects = {{0, kTremolo, 0x02}};
    HircFx eq, delay, tremolo;
    eq.id = kEQ;
    eq.pluginID = Key(105);
    eq.params = EQBlock().Bytes();
    delay.id = kDelay;
    delay.pluginID = Key(106);
    delay.params = DelayFXBlock().Bytes();
    TremoloBlock t;
    t.fFrequency = 20.0f;
    t.fDepthPercent = 0.0f;
    tremolo.id = kTremolo;
    tremolo.pluginID = Key(131);
    tremolo.params = t.Bytes();
    HircRtpcCurve depth;
    depth.rtpcID = kDepthRtpc;
    depth.rtpcType = ZuGameSyncType_GameParameter;
    depth.rtpcAccum = ZuRtpcAccum_Additive;
    depth.paramID = 1;
    depth.curveID = 77;
    depth.points = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 100.f, ZuCurveInterpolation_Linear}};
    tremolo.curves = {depth};
    HircBus reverbBus;
    reverbBus.id = kReverbBus;
    reverbBus.parent = kMasterBus;
    reverbBus.node.effects = {{0, kReverb, 0x02}};
    HircFx reverb;
    reverb.id = kReverb;
    reverb.pluginID = Key(118);
    reverb.params = ReverbBlock().Bytes();
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_FxShareSet, kTremolo, AfterID(WriteFxBody(tremolo))},
                             {ZuBank::HIRCType_FxShareSet, kReverb, AfterID(WriteFxBody(reverb))},
                             {ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                             {ZuBank::HIRCType_Bus, tremoloBus.id, AfterID(WriteBusBody(tremoloBus))},
                             {ZuBank::HIRCType_AuxBus, reverbBus.id, AfterID(WriteBusBody(reverbBus))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));

    HircNodeBase noisy;
    noisy.overrideBus = kMasterBus;
    noisy.bOverrideFx = true;
    noisy.effects = {{0, kEQ, 0x00}, {1, kDelay, 0x00}};
    HircNodeBase looping;
    looping.overrideBus = kTremoloBus;
    looping.props = {{ZuPropID_Loop, 0}};
    HircNodeBase sent;
    sent.overrideBus = kMasterBus;
    sent.auxBits = 0x0C;
    sent.auxBus[0] = kReverbBus;
    ByteWriter noisyBody, loopingBody, sentBody;
    sentBody.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 23, (ZuUInt32)m_impulse.size(), 0));
    WriteNodeBase(sentBody, sent);
    noisyBody.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)m_noise.size(), 0));
    WriteNodeBase(noisyBody, noisy);
    loopingBody.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 22, (ZuUInt32)m_flat.size(), 0));
    WriteNodeBase(loopingBody, looping);
    std::vector<HircItemSpec> items = {{ZuBank::HIRCType_FxCustom, kEQ, AfterID(WriteFxBody(eq))},
                                       {ZuBank::HIRCType_FxCustom, kDelay, AfterID(WriteFxBody(delay))},
                                       {ZuBank::HIRCType_Sound, 11, noisyBody.Bytes()},
                                       {ZuBank::HIRCType_Sound, 12, loopingBody.Bytes()},
                                       {ZuBank::HIRCType_Sound, 13, sentBody.Bytes()},
                                       Action(31, 11),
                                       Action(32, 12),
                                       Action(33, 13),
                                       {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))},
                                       {ZuBank::HIRCType_Event, 42, AfterID(WriteEventBody(42, {32}))},
                                       {ZuBank::HIRCType_Event, 43, AfterID(WriteEventBody(43, {33}))}};
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media({{21, m_noise, 0}, {22, m_flat, 0}, {23, m_impulse, 0}});
    demo.Hierarchy(items);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  static HircItemSpec Action(ZuUInt32 in_id, ZuUInt32 in_target) {
    HircAction a;
    a.id = in_id;
    a.type = ZuActionType_Play;
    a.target = in_target;
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
  }
  // The left channel of the captured frames.
  std::vector<float> Left() const {
    std::vector<float> l;
    for (size_t i = 0; i < m_out.size(); i += 2) l.push_back(m_out[i]);
    return l;
  }

  Engine m_engine;
  std::vector<ZuUInt8> m_noise, m_flat, m_impulse;
  std::vector<float> m_source;
  std::vector<float> m_out;
};

// The chain run directly on the source in buffers of the engine's length gives the same samples up
// to the voice's constant gain on the way to the device.
TEST_F(BuiltInEffectsRender, SoundWithEQThenDelayMatchesTheChainOnItsSource) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  ASSERT_TRUE(RenderBuffers(kSoundFrames / kFrames + 6));
  std::vector<float> want;
  {
    CountingPluginAlloc alloc;
    EffectUnderTest eq(alloc, 105), delay(alloc, 106);
    const ZuChannelConfig mono = ZU::ChannelConfig::Anonymous(1);
    ASSERT_EQ(ZU_Success, eq.Create(EQBlock().Bytes(), EffectFormat(48000, mono)));
    ASSERT_EQ(ZU_Success, delay.Create(DelayFXBlock().Bytes(), EffectFormat(48000, mono)));
    for (ZuUInt32 start = 0; start < kSoundFrames; start += kFrames) {
      PlanarBuffer buffer(mono, kFrames);
      std::copy(m_source.begin() + start, m_source.begin() + start + kFrames, buffer.Channel(0));
      ZuAudioObject object;
      ZuAudioObject* pObject = &object;
      ZuAudioBuffer* pBuffer = buffer.Get();
      eq.ObjectFX()->Execute(ZuAudioObjects{1, &pBuffer, &pObject});
      delay.FX()->Execute(buffer.Get());
      want.insert(want.end(), buffer.Channel(0), buffer.Channel(0) + kFrames);
    }
  }
  const std::vector<float> got = Left();
  // Find where the voice starts, then the one gain that best maps the model onto the output.
  size_t lag = 0;
  while (lag < got.size() && got[lag] == 0.0f) ++lag;
  ASSERT_LT(lag + want.size(), got.size() + 1);
  double num = 0, den = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    num += (double)got[lag + i] * want[i];
    den += (double)want[i] * want[i];
  }
  const double g = num / den;
  EXPECT_GT(g, 0.3);
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, fabs(got[lag + i] - g * want[i]));
  EXPECT_LT(worst, 1e-4) << "gain " << g << " lag " << lag;
}

// Depth 0: a flat output; depth 80 %: the level swings between 0.2 and 1 of its top.
TEST_F(BuiltInEffectsRender, TremoloDepthFollowsTheGameParameter) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(42, kObject));
  ASSERT_TRUE(RenderBuffers(4));
  m_out.clear();
  ASSERT_TRUE(RenderBuffers(4));
  std::vector<float> flat = Left();
  const float top = *std::max_element(flat.begin(), flat.end());
  EXPECT_GT(top, 0.05f);
  EXPECT_NEAR(top, *std::min_element(flat.begin(), flat.end()), 1e-5f);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetRTPCValue(kDepthRtpc, 80.0f));
  ASSERT_TRUE(RenderBuffers(3));
  m_out.clear();
  ASSERT_TRUE(RenderBuffers(6));  // 128 ms: more than two cycles at 20 Hz
  const std::vector<float> swept = Left();
  const float hi = *std::max_element(swept.begin(), swept.end()), lo = *std::min_element(swept.begin(), swept.end());
  EXPECT_NEAR(top, hi, 1e-3f * top);
  EXPECT_NEAR(0.2f * top, lo, 1e-3f * top);
}

// The auxiliary bus hears the sent impulse and rings: after the direct sound, the output is the
// reverb run directly on an impulse, up to one gain (the send, the voice's panning and the bus's).
TEST_F(BuiltInEffectsRender, ReverbOnAnAuxiliaryBusMatchesItsImpulseResponse) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(43, kObject));
  const ZuUInt32 kBuffers = 40;
  ASSERT_TRUE(RenderBuffers(kBuffers));
  std::vector<float> want;
  {
    CountingPluginAlloc alloc;
    EffectUnderTest reverb(alloc, 118);
    const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
    ASSERT_EQ(ZU_Success, reverb.Create(ReverbBlock().Bytes(), EffectFormat(48000, stereo)));
    for (ZuUInt32 b = 0; b < kBuffers; ++b) {
      PlanarBuffer buffer(stereo, kFrames);
      std::fill(buffer.Channel(0), buffer.Channel(0) + kFrames, 0.0f);
      std::fill(buffer.Channel(1), buffer.Channel(1) + kFrames, 0.0f);
      if (b == 0) buffer.Channel(0)[0] = buffer.Channel(1)[0] = 1.0f;
      reverb.FX()->Execute(buffer.Get());
      want.insert(want.end(), buffer.Channel(0), buffer.Channel(0) + kFrames);
    }
  }
  const std::vector<float> got = Left();
  size_t lag = 0;
  while (lag < got.size() && got[lag] == 0.0f) ++lag;
  ASSERT_LT(lag, got.size());
  // The wet part only: from one frame after the impulse.
  const size_t n = std::min(want.size(), got.size() - lag) - 1;
  ASSERT_GT(n, 20u * kFrames);
  double num = 0, den = 0, peak = 0;
  for (size_t i = 1; i <= n; ++i) {
    num += (double)got[lag + i] * want[i];
    den += (double)want[i] * want[i];
    peak = std::max(peak, fabs((double)want[i]));
  }
  const double g = num / den;
  EXPECT_GT(g, 0.05);
  double worst = 0;
  for (size_t i = 1; i <= n; ++i) worst = std::max(worst, fabs(got[lag + i] - g * want[i]));
  EXPECT_LT(worst, 1e-5 * peak * g) << "gain " << g << " lag " << lag;
}

}  // namespace
