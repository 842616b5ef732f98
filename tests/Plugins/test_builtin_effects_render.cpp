// The built-in effects on the whole engine, from banks written by the tests' writers: a sound whose
// custom effects are the Parametric EQ then the Delay, heard against the same chain run directly on
// the source; a bus whose Tremolo share set takes its depth from a game parameter; a stereo sound
// whose custom effects are the guitar distortion then the stereo delay, and a 5.1 bus whose share set
// is the stereo delay, each heard against the same effects run directly on the source; and an impulse
// sent to an auxiliary bus whose RiriDeve share set rings against the reverb run directly on an impulse.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900, kTremoloBus = 901;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kSoundFrames = 16 * kFrames;
const ZuUInt32 kEQ = 71, kDelay = 72, kTremolo = 73;  // effect items
const ZuUInt32 kDepthRtpc = 501;

ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_id); }
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

HircItemSpec PlayAction(ZuUInt32 in_id, ZuUInt32 in_target) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_Play;
  a.target = in_target;
  a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
}

// The one gain that best maps the model onto the output from in_uLag on, and the worst difference
// left: the output must carry the model's samples, not only its level. The difference allowed is
// in_dAbsolute plus in_dOfPeak of the fitted model's peak.
void ExpectMatchesUpToGain(const std::vector<float>& in_got, const std::vector<float>& in_want, size_t in_uLag,
                           const char* in_pszWhat, double in_dMinGain = 0.3, double in_dAbsolute = 1e-4,
                           double in_dOfPeak = 0.0) {
  ASSERT_LE(in_uLag + in_want.size(), in_got.size()) << in_pszWhat;
  double num = 0, den = 0, peak = 0;
  for (size_t i = 0; i < in_want.size(); ++i) {
    num += (double)in_got[in_uLag + i] * in_want[i];
    den += (double)in_want[i] * in_want[i];
    peak = std::max(peak, fabs((double)in_want[i]));
  }
  ASSERT_GT(den, 0.0) << in_pszWhat;
  const double g = num / den;
  EXPECT_GT(g, in_dMinGain) << in_pszWhat;
  double worst = 0;
  for (size_t i = 0; i < in_want.size(); ++i) worst = std::max(worst, fabs(in_got[in_uLag + i] - g * in_want[i]));
  EXPECT_LT(worst, in_dAbsolute + in_dOfPeak * peak * fabs(g)) << in_pszWhat << ": gain " << g << " lag " << in_uLag;
}

// The engine offline with 1024-frame buffers and one game object; the banks are the test's.
class EffectsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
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
  // The init bank: the master bus to the system device and in_bus under it (a bus or an auxiliary
  // bus, in_uBusType), whose slot 0 holds the share set in_shareSet.
  static void LoadInitBank(const HircFx& in_shareSet, ZuUInt8 in_uBusType, HircBus in_bus) {
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    in_bus.parent = kMasterBus;
    in_bus.node.effects = {{0, in_shareSet.id, 0x02}};
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_FxShareSet, in_shareSet.id, AfterID(WriteFxBody(in_shareSet))},
                             {ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                             {in_uBusType, in_bus.id, AfterID(WriteBusBody(in_bus))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));
  }
  // Bank 2: the effect items, sound 11 (in_first over media 21) and, when it has media, sound 12
  // (in_second over media 22), played by events 41 and 42; the capture starts after one frame.
  void LoadSounds(std::vector<HircItemSpec> in_items, const HircNodeBase& in_first, const std::vector<ZuUInt8>& in_firstMedia,
                  const HircNodeBase& in_second = HircNodeBase(), const std::vector<ZuUInt8>& in_secondMedia = {}) {
    const bool bSecond = !in_secondMedia.empty();
    ByteWriter firstBody, secondBody;
    firstBody.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)in_firstMedia.size(), 0));
    WriteNodeBase(firstBody, in_first);
    std::vector<MediaSpec> media = {{21, in_firstMedia, 0}};
    in_items.push_back({ZuBank::HIRCType_Sound, 11, firstBody.Bytes()});
    if (bSecond) {
      secondBody.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 22, (ZuUInt32)in_secondMedia.size(), 0));
      WriteNodeBase(secondBody, in_second);
      in_items.push_back({ZuBank::HIRCType_Sound, 12, secondBody.Bytes()});
      media.push_back({22, in_secondMedia, 0});
    }
    in_items.push_back(PlayAction(31, 11));
    if (bSecond) in_items.push_back(PlayAction(32, 12));
    in_items.push_back({ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))});
    if (bSecond) in_items.push_back({ZuBank::HIRCType_Event, 42, AfterID(WriteEventBody(42, {32}))});
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media(media);
    demo.Hierarchy(in_items);
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  // One channel of the captured stereo frames.
  std::vector<float> Captured(int in_iChannel) const {
    std::vector<float> c;
    for (size_t i = (size_t)in_iChannel; i < m_out.size(); i += 2) c.push_back(m_out[i]);
    return c;
  }

  Engine m_engine;
  std::vector<float> m_out;
};

ParametricEQBlock EQBlock() {
  ParametricEQBlock b;
  b.band[0] = {4, 6.f, 300.f, 1.f, true};
  b.band[1] = {6, -9.f, 3000.f, 2.f, true};
  b.band[2] = {1, 0.f, 60.f, 1.f, true};
  return b;
}
DelayBlock DelayFXBlock() {
  DelayBlock b;
  b.fDelayTime = 0.05f;
  b.fFeedbackPercent = 40.0f;
  b.bFeedbackEnabled = true;
  return b;
}

class BuiltInEffectsRender : public EffectsRender {
 protected:
  void SetUp() override {
    EffectsRender::SetUp();
    if (HasFatalFailure()) return;
    // Mono 16-bit noise at a quarter of full scale, and a constant of a quarter.
    ZuUInt32 x = 1;
    std::vector<ZuUInt8> noise, flat;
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
    LoadBanks();
  }

  // Sound 11 (noise, once) to the master with custom effects EQ then Delay in slots 0 and 1; sound 12
  // (the constant, looping) to bus 901, whose slot 0 holds the Tremolo share set with its depth on
  // game parameter 501 (0 -> 0 %, 100 -> 100 %). Events 41 and 42 play them.
  void LoadBanks() {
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
    HircBus tremoloBus;
    tremoloBus.id = kTremoloBus;
    LoadInitBank(tremolo, ZuBank::HIRCType_Bus, tremoloBus);
    HircNodeBase noisy;
    noisy.overrideBus = kMasterBus;
    noisy.bOverrideFx = true;
    noisy.effects = {{0, kEQ, 0x00}, {1, kDelay, 0x00}};
    HircNodeBase looping;
    looping.overrideBus = kTremoloBus;
    looping.props = {{ZuPropID_Loop, 0}};
    LoadSounds({{ZuBank::HIRCType_FxCustom, kEQ, AfterID(WriteFxBody(eq))},
                {ZuBank::HIRCType_FxCustom, kDelay, AfterID(WriteFxBody(delay))}},
               noisy, m_noise, looping, m_flat);
  }
  std::vector<float> Left() const { return Captured(0); }

  std::vector<ZuUInt8> m_noise, m_flat;
  std::vector<float> m_source;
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
  // From where the voice starts.
  size_t lag = 0;
  while (lag < got.size() && got[lag] == 0.0f) ++lag;
  ExpectMatchesUpToGain(got, want, lag, "mono");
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

const ZuUInt32 kFiveOneBus = 902;
const ZuUInt32 kDistortionFx = 74, kStereoDelayFx = 75, kStereoDelayShareSet = 76;  // effect items
const ZuUInt32 kFiveOne = (0x60Fu << 12) | (1u << 8) | 6u;

GuitarDistortionBlock DistortionBlock() {
  GuitarDistortionBlock b;
  b.pre[0] = {1, 6.f, 800.f, 1.f, true};
  b.post[1] = {4, 0.f, 5000.f, 0.7f, true};
  b.uDistortionType = 1;  // overdrive
  b.fDrive = 40.f;
  b.fTone = 60.f;
  b.fRectification = 25.f;
  b.fOutputLevelDb = -6.f;
  b.fWetDryPercent = 80.f;
  return b;
}
// Unequal delays whose wrap points are not buffer multiples, both loops and a low-pass in them.
StereoDelayBlock DelayBlock(float in_fBalance) {
  StereoDelayBlock b;
  b.side[0] = {0, 0.0217f, -6.f, -12.f};
  b.side[1] = {0, 0.05f, -4.f, -9.f};
  b.uFilterType = 4;
  b.fFilterFrequency = 3000.f;
  b.fFilterQ = 0.8f;
  b.fDryDb = -3.f;
  b.fWetDb = -2.f;
  b.fBalance = in_fBalance;
  b.bFeedback = true;
  b.bCrossFeed = true;
  return b;
}
const float kSurroundBalance = 40.f;

// The bus's own mix: the voice's connection as it is (identity on same layouts), the 5.1 bus to the
// stereo master as front left to left and surround left to right, nothing else.
void WatchFrontLeftAndSurroundLeft(ZuSpeakerVolumeMatrixCallbackInfo* in_pInfo) {
  if (!in_pInfo->pVolumes || in_pInfo->inputConfig.uNumChannels != 6 || in_pInfo->outputConfig.uNumChannels != 2)
    return;
  const ZuUInt32 uStride = ZuAudioMix::RowStride(2);
  for (ZuUInt32 r = 0; r < 6; ++r)
    for (ZuUInt32 c = 0; c < 2; ++c) in_pInfo->pVolumes[r * uStride + c] = (r == 0 && c == 0) || (r == 3 && c == 1) ? 1.f : 0.f;
}

class DistortionDelayRender : public EffectsRender {
 protected:
  void SetUp() override {
    EffectsRender::SetUp();
    if (HasFatalFailure()) return;
    // 16-bit noise at a third of full scale: stereo, and 5.1 in the file's order.
    m_stereo = Noise(2);
    m_fiveOne = Noise(6);
    LoadBanks();
  }
  void TearDown() override {
    ZU::SoundEngine::RegisterBusVolumeCallback(kFiveOneBus, nullptr, nullptr);
    EffectsRender::TearDown();
  }
  // Interleaved samples as the file holds them.
  std::vector<float> Noise(ZuUInt32 in_uChannels) {
    std::vector<float> s;
    ZuUInt32 x = 7 + in_uChannels;
    for (ZuUInt32 i = 0; i < kSoundFrames * in_uChannels; ++i) {
      x = x * 1664525u + 1013904223u;
      s.push_back((ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 3) / 32768.0f);
    }
    return s;
  }
  static std::vector<ZuUInt8> Pcm(const std::vector<float>& in_samples) {
    std::vector<ZuUInt8> b;
    for (float f : in_samples) {
      const ZuInt16 s = (ZuInt16)lrintf(f * 32768.0f);
      b.push_back((ZuUInt8)(s & 0xFF));
      b.push_back((ZuUInt8)((ZuUInt16)s >> 8));
    }
    return Media::File({Media::FmtChunk(Media::Format::Pcm16((ZuUInt16)(in_samples.size() / kSoundFrames), 48000)),
                        Media::DataChunk(b)});
  }

  // Sound 11 (stereo noise, once) to the master with custom effects distortion then delay in slots
  // 0 and 1; sound 12 (5.1 noise, once) to the 5.1 bus 902, whose slot 0 holds the delay share set.
  // Events 41 and 42 play them.
  void LoadBanks() {
    HircFx distortion, delay, shareSet;
    distortion.id = kDistortionFx;
    distortion.pluginID = Key(126);
    distortion.params = DistortionBlock().Bytes();
    delay.id = kStereoDelayFx;
    delay.pluginID = Key(135);
    delay.params = DelayBlock(0.f).Bytes();
    shareSet.id = kStereoDelayShareSet;
    shareSet.pluginID = Key(135);
    shareSet.params = DelayBlock(kSurroundBalance).Bytes();
    HircBus surround;
    surround.id = kFiveOneBus;
    surround.channelConfig = kFiveOne;
    LoadInitBank(shareSet, ZuBank::HIRCType_Bus, surround);
    HircNodeBase custom;
    custom.overrideBus = kMasterBus;
    custom.bOverrideFx = true;
    custom.effects = {{0, kDistortionFx, 0x00}, {1, kStereoDelayFx, 0x00}};
    HircNodeBase toSurround;
    toSurround.overrideBus = kFiveOneBus;
    LoadSounds({{ZuBank::HIRCType_FxCustom, kDistortionFx, AfterID(WriteFxBody(distortion))},
                {ZuBank::HIRCType_FxCustom, kStereoDelayFx, AfterID(WriteFxBody(delay))}},
               custom, Pcm(m_stereo), toSurround, Pcm(m_fiveOne));
  }
  // Plane c of the source in buffer order (the file's LFE moves last) for the frames from in_uStart.
  void FillPlanes(const std::vector<float>& in_src, ZuUInt32 in_uChannels, ZuUInt32 in_uStart, PlanarBuffer& io_buffer) {
    for (ZuUInt32 f = 0; f < in_uChannels; ++f) {
      const ZuUInt32 plane = in_uChannels == 6 ? (f < 3 ? f : (f == 3 ? 5 : f - 1)) : f;
      for (ZuUInt32 i = 0; i < kFrames; ++i)
        io_buffer.Channel(plane)[i] = in_src[(size_t)(in_uStart + i) * in_uChannels + f];
    }
  }

  std::vector<float> m_stereo, m_fiveOne;
};

size_t FirstSound(const std::vector<float>& in_a, const std::vector<float>& in_b) {
  size_t lag = 0;
  while (lag < in_a.size() && in_a[lag] == 0.0f && in_b[lag] == 0.0f) ++lag;
  return lag;
}

// The distortion is not linear: the output matches only if the chain runs on the source before the
// voice's gain, in buffers of the engine's length, the delay's loops ramping and wrapping as in the model.
TEST_F(DistortionDelayRender, SoundWithDistortionThenDelayMatchesTheChainOnItsSource) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  ASSERT_TRUE(RenderBuffers(kSoundFrames / kFrames + 6));
  std::vector<float> want[2];
  {
    CountingPluginAlloc alloc;
    EffectUnderTest distortion(alloc, 126), delay(alloc, 135);
    distortion.Context().Global().m_uMaxBufferLength = kFrames;
    delay.Context().Global().m_uMaxBufferLength = kFrames;
    const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
    ASSERT_EQ(ZU_Success, distortion.Create(DistortionBlock().Bytes(), EffectFormat(48000, stereo)));
    ASSERT_EQ(ZU_Success, delay.Create(DelayBlock(0.f).Bytes(), EffectFormat(48000, stereo)));
    for (ZuUInt32 start = 0; start < kSoundFrames; start += kFrames) {
      PlanarBuffer buffer(stereo, kFrames);
      FillPlanes(m_stereo, 2, start, buffer);
      distortion.FX()->Execute(buffer.Get());
      delay.FX()->Execute(buffer.Get());
      for (int c = 0; c < 2; ++c) want[c].insert(want[c].end(), buffer.Channel(c), buffer.Channel(c) + kFrames);
    }
  }
  const std::vector<float> left = Captured(0), right = Captured(1);
  const size_t lag = FirstSound(left, right);
  ExpectMatchesUpToGain(left, want[0], lag, "left");
  ExpectMatchesUpToGain(right, want[1], lag, "right");
  ExpectSameAcrossBuilds("distortion_then_stereo_delay", m_out, 2, 1e-5);
}

// A 5.1 bus: the front left carries the front echoes scaled by the front gain, the surround left
// its own echoes of the surround inputs scaled by the rear gain.
TEST_F(DistortionDelayRender, FiveOneBusWithTheDelayShareSetMatchesTheEffectOnItsSource) {
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterBusVolumeCallback(kFiveOneBus, &WatchFrontLeftAndSurroundLeft, nullptr));
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(42, kObject));
  ASSERT_TRUE(RenderBuffers(kSoundFrames / kFrames + 6));
  std::vector<float> want[2];
  {
    CountingPluginAlloc alloc;
    EffectUnderTest delay(alloc, 135);
    delay.Context().Global().m_uMaxBufferLength = kFrames;
    const ZuChannelConfig fiveOne = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
    ASSERT_EQ(ZU_Success, delay.Create(DelayBlock(kSurroundBalance).Bytes(), EffectFormat(48000, fiveOne)));
    for (ZuUInt32 start = 0; start < kSoundFrames; start += kFrames) {
      PlanarBuffer buffer(fiveOne, kFrames);
      FillPlanes(m_fiveOne, 6, start, buffer);
      delay.FX()->Execute(buffer.Get());
      want[0].insert(want[0].end(), buffer.Channel(0), buffer.Channel(0) + kFrames);
      want[1].insert(want[1].end(), buffer.Channel(3), buffer.Channel(3) + kFrames);
    }
  }
  const std::vector<float> frontLeft = Captured(0), surroundLeft = Captured(1);
  const size_t lag = FirstSound(frontLeft, surroundLeft);
  ExpectMatchesUpToGain(frontLeft, want[0], lag, "front left");
  ExpectMatchesUpToGain(surroundLeft, want[1], lag, "surround left");
  ExpectSameAcrossBuilds("stereo_delay_five_one_bus", m_out, 2, 1e-5);
}

const ZuUInt32 kReverbBus = 903;
const ZuUInt32 kReverbShareSet = 77;  // effect item

// Pattern 9, no dry signal on the auxiliary bus.
RiriDeveBlock ReverbBlock() {
  RiriDeveBlock b;
  b.uERPattern = 9;
  b.fDryDb = -96.3f;
  b.fERDb = -6.0f;
  b.fReverbDb = -3.0f;
  return b;
}

class ReverbRender : public EffectsRender {
 protected:
  // Sound 11, a mono 16-bit impulse at a quarter of full scale, goes to the master and through its
  // first auxiliary send to the auxiliary bus 903, whose slot 0 holds the RiriDeve share set. Event
  // 41 plays it.
  void SetUp() override {
    EffectsRender::SetUp();
    if (HasFatalFailure()) return;
    std::vector<ZuUInt8> impulse(2 * kFrames, 0);
    impulse[1] = 0x20;
    HircFx reverb;
    reverb.id = kReverbShareSet;
    reverb.pluginID = Key(118);
    reverb.params = ReverbBlock().Bytes();
    HircBus reverbBus;
    reverbBus.id = kReverbBus;
    LoadInitBank(reverb, ZuBank::HIRCType_AuxBus, reverbBus);
    HircNodeBase sent;
    sent.overrideBus = kMasterBus;
    sent.auxBits = 0x0C;
    sent.auxBus[0] = kReverbBus;
    LoadSounds({}, sent, Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(impulse)}));
  }
};

// The auxiliary bus hears the sent impulse and rings: after the direct sound, the output is the
// reverb run directly on an impulse, up to one gain (the send, the voice's panning and the bus's).
TEST_F(ReverbRender, ReverbOnAnAuxiliaryBusMatchesItsImpulseResponse) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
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
  const std::vector<float> got = Captured(0);
  size_t lag = 0;
  while (lag < got.size() && got[lag] == 0.0f) ++lag;
  ASSERT_LT(lag, got.size());
  // The wet part only, from one frame after the impulse (the direct sound); the render is shorter
  // than the model by the frames before the voice started.
  const size_t n = std::min(want.size(), got.size() - lag) - 1;
  ASSERT_GT(n, 20u * kFrames);
  const std::vector<float> wet(want.begin() + 1, want.begin() + 1 + n);
  ExpectMatchesUpToGain(got, wet, lag + 1, "wet left", 0.05, 0.0, 1e-5);
  ExpectSameAcrossBuilds("riri_deve_aux_bus", m_out, 2, 1e-5);
}

}  // namespace
