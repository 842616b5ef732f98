// The pitch effects on the whole engine, from banks written by the tests' writers: a looping 1 kHz
// sine on a bus whose share set is the Harmonizer at +1200 cents, then the Pitch shifter at -700
// cents; the device hears the transposed sine and not the source's own frequency.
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
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuTest;

// Two banks are built in memory and rendered offline, one with the buses and the effect share set,
// the other with the looping sound, its play action and its event. The fixture starts a fresh
// engine for each test; the test loads both banks with its own plug-in block, plays the event and
// measures single frequencies in the left channel. The capture callback appends to m_out as long
// as it is registered, so the settling buffers have to be cleared out before the measured ones are
// rendered.
const ZuUInt32 kMasterBus = 900, kPitchBus = 901;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kSineFrames = 48000;  // a whole number of 1 kHz periods: the loop is seamless
const ZuUInt32 kShareSet = 81;
const double kPi = 3.14159265358979323846;

ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_id); }
// Hierarchy takes the ID beside the body, so the four ID bytes the body writers put first are
// dropped here. The body must hold at least those four bytes.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// The level of a component (Hann-windowed DFT at one frequency).
double Level(const std::vector<float>& in_x, double in_fFreq) {
  // The sum is not normalised: a steady sine of amplitude A gives about A * n / 4, so levels
  // compare only between signals of equal length.
  double re = 0.0, im = 0.0;
  const size_t n = in_x.size();
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * cos(2.0 * kPi * (double)i / (double)n);
    re += w * in_x[i] * cos(2.0 * kPi * in_fFreq * (double)i / 48000.0);
    im += w * in_x[i] * sin(2.0 * kPi * in_fFreq * (double)i / 48000.0);
  }
  return sqrt(re * re + im * im);
}

// The strongest frequency between in_fLo and in_fHi on a 0.5 Hz grid, refined by a parabola.
double PeakFrequency(const std::vector<float>& in_x, double in_fLo, double in_fHi) {
  std::vector<double> mag;
  for (double f = in_fLo; f <= in_fHi; f += 0.5) mag.push_back(Level(in_x, f));
  // The search skips both ends of the grid so that k - 1 and k + 1 exist below; the range must
  // therefore give at least three points, that is, span 1 Hz.
  size_t k = 1;
  for (size_t i = 1; i + 1 < mag.size(); ++i)
    if (mag[i] > mag[k]) k = i;
  // The vertex of the parabola lies 0.5 * (a - c) / den grid steps from k. With a = 8, b = 10, c =
  // 9, den is -3 and the peak moves up by 1/6 step, about 0.08 Hz. Three values on a line give den
  // = 0 and no shift.
  const double a = mag[k - 1], b = mag[k], c = mag[k + 1], den = a - 2.0 * b + c;
  return in_fLo + ((double)k + (den != 0.0 ? 0.5 * (a - c) / den : 0.0)) * 0.5;
}

class PitchEffectsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  }
  void TearDown() override {
    // Takes the same arguments as the registration, and goes first so that the buffers rendered
    // below no longer reach m_out.
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  // The sine (sound 11, looping) plays on bus 901, whose slot 0 holds share set 81: the effect
  // in_uPluginID with its block. Event 41 plays it.
  void LoadBanks(ZuUInt32 in_uPluginID, const std::vector<uint8_t>& in_block) {
    std::vector<ZuUInt8> pcm;
    for (ZuUInt32 i = 0; i < kSineFrames; ++i) {
      const ZuInt16 s = (ZuInt16)lrint(8192.0 * sin(2.0 * kPi * 1000.0 * i / 48000.0));
      // Low byte first: 8192 (0x2000) is stored as 00 20, and -8192 (0xE000) as 00 E0.
      pcm.push_back((ZuUInt8)(s & 0xFF));
      pcm.push_back((ZuUInt8)((ZuUInt16)s >> 8));
    }
    const std::vector<uint8_t> media = Media::File({Media::FmtChunk(Media::Format::Pcm16(1, 48000)), Media::DataChunk(pcm)});
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    HircBus bus;
    bus.id = kPitchBus;
    bus.parent = kMasterBus;
    bus.node.effects = {{0, kShareSet, 0x02}};
    HircFx fx;
    fx.id = kShareSet;
    fx.pluginID = Key(in_uPluginID);
    fx.params = in_block;
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_FxShareSet, kShareSet, AfterID(WriteFxBody(fx))},
                             {ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                             {ZuBank::HIRCType_Bus, bus.id, AfterID(WriteBusBody(bus))}});
    ZuBankID id = 0;
    // The writers end with this function while the banks stay loaded until TearDown, hence the
    // copying form of the load.
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));
    HircNodeBase looping;
    looping.overrideBus = kPitchBus;
    looping.props = {{ZuPropID_Loop, 0}};
    ByteWriter body;
    // The sound's body is put together without a leading ID, so unlike the other objects it does
    // not go through AfterID. Source 21 must match the media entry of the same bank.
    body.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)media.size(), 0));
    WriteNodeBase(body, looping);
    HircAction a;
    a.id = 31;
    a.type = ZuActionType_Play;
    a.target = 11;
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media({{21, media, 0}});
    demo.Hierarchy({{ZuBank::HIRCType_Sound, 11, body.Bytes()},
                    {ZuBank::HIRCType_Action, 31, AfterID(WriteActionBody(a))},
                    {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))}});
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  // After in_uSettle buffers, the left channel of the next in_uBuffers (m_out keeps both).
  std::vector<float> Play(ZuUInt32 in_uSettle, ZuUInt32 in_uBuffers) {
    // The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
    EXPECT_TRUE(RenderBuffers(in_uSettle));
    m_out.clear();
    EXPECT_TRUE(RenderBuffers(in_uBuffers));
    std::vector<float> l;
    // Frames are interleaved stereo: 16 buffers of 1024 frames are 32768 floats, of which 16384
    // are left samples.
    for (size_t i = 0; i < m_out.size(); i += 2) l.push_back(m_out[i]);
    return l;
  }

  Engine m_engine;
  std::vector<float> m_out;
};

TEST_F(PitchEffectsRender, ABusWithTheHarmonizerAtAnOctaveUpPlaysTheOctave) {
  HarmonizerBlock b;
  b.voice[0].bEnable = true;
  b.voice[0].fPitchCents = 1200.0f;
  // -96 dB is a gain of about 0.000016, so any 1 kHz left in the output comes from the effect and
  // not from the dry path.
  b.fDryDb = -96.0f;
  b.uWindowSize = 2048;
  LoadBanks(138, b.Bytes());
  const std::vector<float> out = Play(8, 16);
  ASSERT_EQ(16u * kFrames, out.size());
  EXPECT_NEAR(2000.0, PeakFrequency(out, 1900.0, 2100.0), 2.0);
  // An absolute floor, as the other checks are relative: 0.01 per sample corresponds to a sine of
  // amplitude 0.04, against 0.25 in the source.
  EXPECT_GT(Level(out, 2000.0), 0.01 * out.size());
  EXPECT_LT(Level(out, 1000.0), 0.05 * Level(out, 2000.0));
  ExpectSameAcrossBuilds("harmonizer_octave_up_bus", m_out, 2, 1e-5);
}

TEST_F(PitchEffectsRender, ABusWithThePitchShifterPlaysTheFifthBelow) {
  PitchShifterBlock b;
  b.fPitchCents = -700.0f;
  b.fDryDb = -96.0f;
  LoadBanks(136, b.Bytes());
  const std::vector<float> out = Play(4, 16);
  ASSERT_EQ(16u * kFrames, out.size());
  // 1000 * 2^(-7/12) is about 667.4 Hz, so the search from 567.4 to 767.4 Hz cannot pick up the
  // source's 1000 Hz.
  const double expected = 1000.0 * pow(2.0, -700.0 / 1200.0);
  EXPECT_NEAR(expected, PeakFrequency(out, expected - 100.0, expected + 100.0), 2.0);
  EXPECT_LT(Level(out, 1000.0), 0.05 * Level(out, expected));
  ExpectSameAcrossBuilds("pitch_shifter_fifth_below_bus", m_out, 2, 1e-5);
}

}  // namespace
