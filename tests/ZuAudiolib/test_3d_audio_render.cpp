// Audio objects heard on the whole engine: a bank whose top bus outputs objects to a device on the
// scripted 3D-audio sink. The sink receives spatialised voices as system objects (a stereo one split
// into two mono objects), unspatialised ones in the passthrough mix, and what does not fit in the
// main mix, frame by frame.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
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
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestScripted3DSink.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

constexpr ZuUniqueID kShareSet = 0x5C5C0007;
constexpr ZuUInt32 kBus = 900, kPcmCodec = 0x00010001;
constexpr ZuGameObjectID kListener = 1;
constexpr ZuInt16 kLevel = 8192;  // 0.25 full scale

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Sound 10 + n plays medium 20 + n (n channels, constant level, looping) on the object bus, event
// 40 + n plays it; in_bSpatial gives it 3D positioning at the emitter.
void AddSound(std::vector<HircItemSpec>& io_items, std::vector<MediaSpec>& io_media, ZuUInt32 in_n, ZuUInt16 in_uChannels,
              bool in_bSpatial) {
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

ZuOutputSettings Settings() {
  ZuOutputSettings s{};
  s.audioDeviceShareset = kShareSet;
  return s;
}

class Render3DAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    ASSERT_EQ(ZU_Success, Scripted3DSink::Register(Caps(3)));
    ASSERT_EQ(ZU_Success, m_shareSets.Add(kShareSet, Scripted3DSink::kPluginKey));
    ASSERT_EQ(ZU_Success, g_pAudioMgr->InitSinkPlugin(Settings()));
    m_engine.Step();
    ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState.load());
    ASSERT_NE(nullptr, Scripted3DSink::Current());
    std::vector<HircItemSpec> items = {BankWriter::ObjectBus(kBus, (ZuUInt32)kShareSet)};
    std::vector<MediaSpec> media;
    AddSound(items, media, 1, 1, true);   // a voice
    AddSound(items, media, 2, 2, true);   // a stereo emitter
    AddSound(items, media, 3, 2, false);  // music
    AddSound(items, media, 4, 1, true);   // a late voice
    BankWriter bank;
    bank.Header().Media(media).Hierarchy(items);
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.Bytes().data(), (ZuUInt32)bank.Bytes().size(), id));
    ASSERT_EQ(ZU_Success, SE::RegisterGameObj(kListener));
    ASSERT_EQ(ZU_Success, SE::SetDefaultListeners(&kListener, 1));
    for (ZuGameObjectID o : {10, 11, 12, 13}) ASSERT_EQ(ZU_Success, SE::RegisterGameObj(o));
    Place(10, ZuVector64{3., 0., 4.});
    Place(11, ZuVector64{-2., 0., 2.});
    Place(12, ZuVector64{0., 0., 1.});
    Place(13, ZuVector64{0., 0., -5.});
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
  static Zu3DAudioSinkCapabilities Caps(ZuUInt32 in_uAvailable) {
    return {ZU::ChannelConfig::Standard(0x60F), 4, in_uAvailable, true, false};
  }
  static void Place(ZuGameObjectID in_o, ZuVector64 in_pos) {
    ZuSoundPosition pos = {};
    pos.orientationFront.Z = 1.f;
    pos.orientationTop.Y = 1.f;
    pos.position = in_pos;
    ASSERT_EQ(ZU_Success, SE::SetPosition(in_o, pos));
  }
  static const Scripted3DSink::SystemObject* Find(const Scripted3DSink::Frame& in_f, ZuAudioObjectID in_key) {
    for (const Scripted3DSink::SystemObject& o : in_f.objects)
      if (o.key == in_key) return &o;
    return nullptr;
  }

  Engine m_engine;
  AudioDeviceShareSets m_shareSets;
};

double Length(const ZuVector64& v) { return sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z); }

TEST_F(Render3DAudio, VoicesReachTheSinkAsSystemObjectsPassthroughAndMainMix) {
  ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  ASSERT_NE(nullptr, pDevice);
  ASSERT_TRUE(pDevice->m_bIsConfigObjectBased);
  ASSERT_NE(0u, SE::PostEvent(41, 10));
  ASSERT_NE(0u, SE::PostEvent(42, 11));
  ASSERT_NE(0u, SE::PostEvent(43, 12));
  m_engine.Step(4);
  const std::vector<Scripted3DSink::Frame> frames = Scripted3DSink::Current()->Frames();
  ASSERT_FALSE(frames.empty());
  const Scripted3DSink::Frame& f = frames.back();
  // The mono voice and the stereo emitter's two channels: three system objects.
  ASSERT_EQ(3u, f.objects.size());
  const Scripted3DSink::SystemObject* pVoice = nullptr;
  std::vector<const Scripted3DSink::SystemObject*> split;
  for (const Scripted3DSink::SystemObject& o : f.objects) {
    EXPECT_EQ(0x4101u, o.uConfig);
    ASSERT_FALSE(o.samples.empty());
    for (float s : o.samples) ASSERT_NEAR(0.25f, s, 1e-6f) << "the voice's own samples, before its gain";
    const ZuAudioObjectID base = o.key & 0x00FFFFFFFFFFFFFFull;
    if (Find(f, base | (1ull << 56)) || (o.key >> 56) == 1)
      split.push_back(&o);
    else
      pVoice = &o;
  }
  ASSERT_NE(nullptr, pVoice);
  ASSERT_EQ(2u, split.size());
  EXPECT_NEAR(3., pVoice->position.X, 1e-4);
  EXPECT_NEAR(4., pVoice->position.Z, 1e-4);
  // The stereo emitter's channels: at its distance, equal gains (its own times exactly 1/sqrt(2)).
  for (const Scripted3DSink::SystemObject* p : split) {
    EXPECT_NEAR(sqrt(8.), Length(p->position), 1e-4);
    EXPECT_EQ(split[0]->gain.fNext, p->gain.fNext);
  }
  EXPECT_NE(split[0]->position.X, split[1]->position.X) << "one object per channel direction";
  // Both emitters play at the same level: the channels carry the voice's gain times 1/sqrt(2),
  // exactly, on every build.
  EXPECT_EQ(pVoice->gain.fNext * (1.f / sqrtf(2.f)), split[0]->gain.fNext)
      << pVoice->gain.fNext << " " << split[0]->gain.fNext;
  // Frame by frame once they started: the same three objects, at the same places and gains.
  size_t uFirst = 0;
  while (uFirst < frames.size() && frames[uFirst].objects.size() != 3) ++uFirst;
  ASSERT_LT(uFirst + 1, frames.size()) << "the objects came at least two frames";
  for (size_t k = uFirst; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(3u, frames[k].objects.size());
    for (const Scripted3DSink::SystemObject& o : f.objects) {
      const Scripted3DSink::SystemObject* p = Find(frames[k], o.key);
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(o.position.X, p->position.X);
      EXPECT_EQ(o.position.Z, p->position.Z);
      EXPECT_EQ(o.gain.fNext, p->gain.fNext);
    }
  }
  // Music: unspatialised stereo in the passthrough mix, nothing in the main mix.
  ASSERT_EQ(2u * f.uPassthroughFrames, f.passthrough.size());
  ASSERT_GT(f.uPassthroughFrames, 0u);
  double pass = 0., main = 0.;
  for (float s : f.passthrough) {
    pass += fabs(s);
    ASSERT_EQ(f.passthrough[0], s) << "a constant level at a constant gain, added without a matrix";
  }
  for (float s : f.main) main += fabs(s);
  EXPECT_GT(pass, 0.);
  EXPECT_EQ(0., main);

  // The sink has no room left: the objects keep theirs, a new voice goes to the main mix.
  Scripted3DSink::SetCapabilities(Caps(0));
  ASSERT_NE(0u, SE::PostEvent(44, 13));
  m_engine.Step(3);
  const Scripted3DSink::Frame g = Scripted3DSink::Current()->Frames().back();
  EXPECT_EQ(3u, g.objects.size());
  main = 0.;
  for (float s : g.main) main += fabs(s);
  EXPECT_GT(main, 0.) << "the late voice is mixed";

  // Stopped: the slots free a frame after the voices' last one (a bus without objects pushes
  // nothing, so the sink sees no further frame).
  SE::StopAll();
  m_engine.Step(4);
  EXPECT_EQ(0u, pDevice->m_ObjectRegistry.NumSystemAudioObjects());
  EXPECT_EQ(0u, pDevice->m_ObjectRegistry.SystemEligibleRecords().Length());
}

}  // namespace
