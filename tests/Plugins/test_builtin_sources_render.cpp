// The sine and the tone generator as the sources of sounds in a bank, rendered offline through the
// whole engine: the captured device frames have the model's frequency, level and length.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kSineFx = 51, kToneFx = 52, kSynthFx = 53;

ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeSource, 0, in_id); }
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Upward zero crossings of the samples in [in_uFrom, in_uTo).
int Crossings(const std::vector<float>& in_x, size_t in_uFrom, size_t in_uTo) {
  int n = 0;
  for (size_t i = in_uFrom + 1; i < in_uTo; ++i) n += in_x[i - 1] < 0 && in_x[i] >= 0;
  return n;
}

class BuiltInSourcesRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    LoadBank();
    ZU::SoundEngine::RenderAudio(false);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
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

  // Sound 11: the sine, 1000 Hz at -6 dB for 0.5 s; sound 12: the tone generator's sine swept on its
  // curve from 100 to 1000 Hz over 0.5 s, played once (5 ms fades). Events 41 and 42 play them.
  void LoadBank() {
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    SineBlock sine;
    sine.fFrequency = 1000.0f;
    sine.fGainDb = -6.0f;
    sine.fDuration = 0.5f;
    ToneGenBlock tone;
    tone.fGainDb = -6.0f;
    tone.fStartFreq = 100.0f;
    tone.fStopFreq = 1000.0f;
    tone.bSweep = true;
    tone.uSweepKind = 1;
    tone.fFixDur = 0.5f;
    // Sound 13: ZevedUvu at a specified 1000 Hz, one sine at -6 dB output, oversampled; event 43.
    ZevedUvuBlock synth;
    synth.fBaseFreq = 1000.0f;
    synth.fOutputDb = -6.0f;
    synth.fNoiseDb = -96.0f;
    synth.fLevelDb[1] = -96.0f;
    HircFx sineFx, toneFx, synthFx;
    sineFx.id = kSineFx;
    sineFx.pluginID = Key(100);
    sineFx.params = sine.Bytes();
    toneFx.id = kToneFx;
    toneFx.pluginID = Key(102);
    toneFx.params = tone.Bytes();
    synthFx.id = kSynthFx;
    synthFx.pluginID = Key(148);
    synthFx.params = synth.Bytes();
    HircNodeBase node;
    node.overrideBus = kMasterBus;
    ByteWriter sineBody, toneBody, synthBody;
    sineBody.Raw(BankWriter::SourceRecord(Key(100), 0, kSineFx, 0, 0));
    WriteNodeBase(sineBody, node);
    toneBody.Raw(BankWriter::SourceRecord(Key(102), 0, kToneFx, 0, 0));
    WriteNodeBase(toneBody, node);
    synthBody.Raw(BankWriter::SourceRecord(Key(148), 0, kSynthFx, 0, 0));
    WriteNodeBase(synthBody, node);
    std::vector<HircItemSpec> items = {{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                                       {ZuBank::HIRCType_FxCustom, kSineFx, AfterID(WriteFxBody(sineFx))},
                                       {ZuBank::HIRCType_FxCustom, kToneFx, AfterID(WriteFxBody(toneFx))},
                                       {ZuBank::HIRCType_Sound, 11, sineBody.Bytes()},
                                       {ZuBank::HIRCType_Sound, 12, toneBody.Bytes()},
                                       Action(31, 11),
                                       Action(32, 12),
                                       {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))},
                                       {ZuBank::HIRCType_Event, 42, AfterID(WriteEventBody(42, {32}))},
                                       {ZuBank::HIRCType_FxCustom, kSynthFx, AfterID(WriteFxBody(synthFx))},
                                       {ZuBank::HIRCType_Sound, 13, synthBody.Bytes()},
                                       Action(33, 13),
                                       {ZuBank::HIRCType_Event, 43, AfterID(WriteEventBody(43, {33}))}};
    BankWriter b;
    b.Header().Hierarchy(items);
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(b.Bytes().data(), (ZuUInt32)b.Bytes().size(), id));
  }
  static HircItemSpec Action(ZuUInt32 in_id, ZuUInt32 in_target) {
    HircAction a;
    a.id = in_id;
    a.type = ZuActionType_Play;
    a.target = in_target;
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
  }
  std::vector<float> Channel(ZuUInt32 in_uChannel) const {
    std::vector<float> v;
    for (size_t i = in_uChannel; i < m_out.size(); i += 2) v.push_back(m_out[i]);
    return v;
  }
  // The first and one past the last frame that is not silent.
  static void Span(const std::vector<float>& in_x, size_t& out_uFirst, size_t& out_uEnd) {
    out_uFirst = in_x.size();
    out_uEnd = 0;
    for (size_t i = 0; i < in_x.size(); ++i)
      if (in_x[i] != 0.0f) {
        if (out_uFirst == in_x.size()) out_uFirst = i;
        out_uEnd = i + 1;
      }
  }

  Engine m_engine;
  std::vector<float> m_out;
};

TEST_F(BuiltInSourcesRender, SineSoundHasItsFrequencyLevelAndLength) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  ASSERT_TRUE(RenderBuffers(30));
  const std::vector<float> left = Channel(0), right = Channel(1);
  size_t first, end;
  Span(left, first, end);
  ASSERT_LT(first, end);
  // 0.5 s is 24000 frames, a multiple of four.
  EXPECT_NEAR(24000.0, (double)(end - first), 2.0);
  EXPECT_EQ(left, right);
  EXPECT_NEAR(500, Crossings(left, first, end), 1);
  float peak = 0;
  for (size_t i = first; i < end; ++i) peak = fmaxf(peak, fabsf(left[i]));
  // -6 dB on a centred mono voice: the level lies below 0.5 and above the pan law's -3 dB of it.
  EXPECT_LE(peak, 0.5012f);
  EXPECT_GE(peak, 0.5012f * 0.70f);
  ExpectSameAcrossBuilds("sine_sound", m_out, 2, 1e-5);
}

TEST_F(BuiltInSourcesRender, ToneGeneratorSweepFollowsItsCurve) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(42, kObject));
  ASSERT_TRUE(RenderBuffers(30));
  const std::vector<float> left = Channel(0);
  size_t first, end;
  Span(left, first, end);
  ASSERT_LT(first, end);
  // 24000 frames and two fades of 240.
  const double N = 24480.0;
  EXPECT_NEAR(N, (double)(end - first), 2.0);
  // The phase of the curve f(i) = 100 + 900 (i / N)^2 over windows of a tenth of the sweep.
  auto cycles = [&](double a, double b) {
    auto F = [&](double i) { return 100.0 * i + 900.0 * i * i * i / (3.0 * N * N); };
    return (F(b) - F(a)) / 48000.0;
  };
  for (int w = 0; w < 10; ++w) {
    const size_t a = first + (size_t)(w * N / 10), b = first + (size_t)((w + 1) * N / 10);
    EXPECT_NEAR(cycles((double)(a - first), (double)(b - first)), Crossings(left, a, b), 1.5) << w;
  }
  ExpectSameAcrossBuilds("tone_generator_log_sweep", m_out, 2, 1e-5);
}

// The synthesizer never ends by itself: it plays its frequency and level until the engine stops it.
TEST_F(BuiltInSourcesRender, SynthesizerPlaysItsSpecifiedFrequencyUntilStopped) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(43, kObject));
  ASSERT_TRUE(RenderBuffers(30));
  const std::vector<float> left = Channel(0), right = Channel(1);
  size_t first, end;
  Span(left, first, end);
  ASSERT_LT(first, end);
  EXPECT_EQ(left, right);
  EXPECT_EQ(left.size(), end) << "still playing at the last frame";
  // Whole seconds of 1000 Hz after the filters settle.
  const size_t a = first + 1024, b = a + 24000;
  ASSERT_LE(b, end);
  EXPECT_NEAR(500, Crossings(left, a, b), 1);
  float peak = 0;
  for (size_t i = a; i < b; ++i) peak = fmaxf(peak, fabsf(left[i]));
  // The table's peak 0.98855 at -6 dB, with the centred voice's pan law as for the sine.
  EXPECT_LE(peak, 0.98855f * 0.5012f * 1.01f);
  EXPECT_GE(peak, 0.98855f * 0.5012f * 0.70f);
  const std::vector<float> played = m_out;
  ZU::SoundEngine::StopAll();
  m_out.clear();
  ASSERT_TRUE(RenderBuffers(4));
  const std::vector<float> after = Channel(0);
  ASSERT_FALSE(after.empty());
  for (size_t i = after.size() / 2; i < after.size(); ++i) ASSERT_EQ(0.0f, after[i]) << i;
  ExpectSameAcrossBuilds("synthesizer_specified_note", played, 2, 1e-5);
}

}  // namespace
