// The 3D audio bed mixer on the whole engine: a top bus that outputs audio objects holds it in its
// first slot, on a device whose 3D-audio sink offers system objects. Three positioned voices and an
// unpositioned stereo one play on the bus; the effect keeps two of the voices as system objects of
// its own, the same two output objects frame after frame, and mixes the rest into its 5.1 bed, which
// the device renders as its main mix.
#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestAudioDevices.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestCrossBuild.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestScripted3DSink.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

constexpr ZuUniqueID kShareSet = 0x5C5C0061;
constexpr ZuUInt32 kBus = 900, kBedFX = 77, kPcmCodec = 0x00010001;
constexpr ZuGameObjectID kListener = 1;
constexpr ZuInt16 kLevel = 8192;  // 0.25 full scale

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Sound 10 + n plays medium 20 + n (n channels, a constant level, looping) on the bus, event 40 + n
// plays it; in_bSpatial gives it 3D positioning at the emitter.
void AddSound(std::vector<HircItemSpec>& io_items, std::vector<MediaSpec>& io_media, ZuUInt32 in_n,
              ZuUInt16 in_uChannels, bool in_bSpatial) {
  const std::vector<ZuUInt8> file = ConstantPcmFile(in_uChannels, 4800, kLevel);
  io_media.push_back({20 + in_n, file, 0});
  HircNodeBase node;
  node.overrideBus = kBus;
  if (in_bSpatial) {
    node.posBits = 0x01 | 0x02;
    node.pos3DBits = 0x01;
  }
  node.props.push_back({ZuPropID_Loop, 0});
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, 20 + in_n, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);
  io_items.push_back({ZuBank::HIRCType_Sound, 10 + in_n, sound.Bytes()});
  HircAction play;
  play.id = 30 + in_n;
  play.type = ZuActionType_Play;
  play.target = 10 + in_n;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  io_items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
  io_items.push_back({ZuBank::HIRCType_Event, 40 + in_n, AfterID(WriteEventBody(40 + in_n, {play.id}))});
}

class BedMixerRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    // 5.1 main mix, four system objects, passthrough: the device can take every voice by itself.
    ASSERT_EQ(ZU_Success, Scripted3DSink::Register({ZU::ChannelConfig::Standard(0x60F), 4, 4, true, false}));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kShareSet, Scripted3DSink::kPluginKey));
    ZuOutputSettings settings{};
    settings.audioDeviceShareset = kShareSet;
    ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(settings));
    m_engine.Step();
    ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState.load());
    ASSERT_NE(nullptr, Scripted3DSink::Current());

    // The bed mixer keeps at most two system objects and sends nothing to passthrough.
    BedMixerBlock block;
    block.uPassthroughPolicy = 2;
    block.uSystemObjectPolicy = 1;
    block.uSystemAudioObjectLimit = 2;
    HircFx fx;
    fx.id = kBedFX;
    fx.pluginID = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, 190);
    fx.params = block.Bytes();
    HircBus bus;
    bus.id = kBus;
    bus.deviceShareset = (ZuUInt32)kShareSet;
    bus.channelConfig = 0x300;  // objects, no channels
    bus.node.effects = {{0, kBedFX, 0x02}};
    std::vector<HircItemSpec> items = {{ZuBank::HIRCType_FxShareSet, kBedFX, AfterID(WriteFxBody(fx))},
                                       {ZuBank::HIRCType_Bus, kBus, AfterID(WriteBusBody(bus))}};
    std::vector<MediaSpec> media;
    AddSound(items, media, 1, 1, true);
    AddSound(items, media, 2, 1, true);
    AddSound(items, media, 3, 1, true);
    AddSound(items, media, 4, 2, false);  // music
    BankWriter bank;
    bank.Header().Media(media).Hierarchy(items);
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.Bytes().data(), (ZuUInt32)bank.Bytes().size(), id));
    ASSERT_EQ(ZU_Success, SE::RegisterGameObj(kListener));
    ASSERT_EQ(ZU_Success, SE::SetDefaultListeners(&kListener, 1));
    const ZuVector64 places[] = {{3., 0., 4.}, {-2., 0., 2.}, {0., 0., -5.}, {0., 0., 1.}};
    for (ZuGameObjectID o = 10; o < 14; ++o) {
      ASSERT_EQ(ZU_Success, SE::RegisterGameObj(o));
      ZuSoundPosition pos = {};
      pos.orientationFront.Z = 1.f;
      pos.orientationTop.Y = 1.f;
      pos.position = places[o - 10];
      ASSERT_EQ(ZU_Success, SE::SetPosition(o, pos));
    }
  }
  void TearDown() override {
    SE::StopAll();
    m_engine.Step(4);
    SE::ClearBanks();
    m_shareSets.Clear();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_TRUE(m_engine.StopHost());
  }

  Engine m_engine;
  AudioDeviceShareSets m_shareSets;
};

TEST_F(BedMixerRender, TheBusRendersItsBedAndKeepsItsObjects) {
  for (ZuUInt32 n = 1; n <= 4; ++n) ASSERT_NE(0u, SE::PostEvent(40 + n, 9 + n));
  m_engine.Step(8);
  const std::vector<Scripted3DSink::Frame> frames = Scripted3DSink::Current()->Frames();
  ASSERT_FALSE(frames.empty());
  const Scripted3DSink::Frame& last = frames.back();
  // The effect's limit, not the device's four: two positioned voices stay separate.
  ASSERT_EQ(2u, last.objects.size());
  std::set<ZuAudioObjectID> keys;
  for (const Scripted3DSink::SystemObject& o : last.objects) {
    keys.insert(o.key);
    EXPECT_EQ(0x4101u, o.uConfig) << "mono, as its voice";
    ASSERT_FALSE(o.samples.empty());
    for (float s : o.samples) ASSERT_NEAR(0.25f, s, 1e-6f) << "the voice's samples, carried as they were";
    EXPECT_GT(sqrt(o.position.X * o.position.X + o.position.Z * o.position.Z), 1.) << "its emitter's position";
  }
  // The bed: the third voice and the music, mixed into 5.1 and rendered as the device's main mix;
  // nothing reaches passthrough.
  ASSERT_GT(last.uMainFrames, 0u);
  ASSERT_EQ(6u * last.uMainFrames, last.main.size());
  double main = 0.;
  for (float s : last.main) {
    ASSERT_TRUE(std::isfinite(s));
    main += fabs(s);
  }
  EXPECT_GT(main, 0.);
  double pass = 0.;
  for (float s : last.passthrough) pass += fabs(s);
  EXPECT_EQ(0., pass);
  // Frame by frame once they started: the same two objects.
  size_t uFirst = 0;
  while (uFirst < frames.size() && frames[uFirst].objects.size() != 2) ++uFirst;
  ASSERT_LT(uFirst + 2, frames.size());
  for (size_t k = uFirst; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(2u, frames[k].objects.size());
    for (const Scripted3DSink::SystemObject& o : frames[k].objects) EXPECT_EQ(1u, keys.count(o.key));
  }
  // Every frame's bed, interleaved.
  std::vector<float> bed;
  for (const Scripted3DSink::Frame& f : frames)
    for (ZuUInt32 i = 0; i < f.uMainFrames && f.main.size() == 6u * f.uMainFrames; ++i)
      for (ZuUInt32 c = 0; c < 6; ++c) bed.push_back(f.main[c * f.uMainFrames + i]);
  ExpectSameAcrossBuilds("bed_mixer_main_mix", bed, 6, 1e-5);
}

}  // namespace
