// Effect actions on an actor-mixer whose slot 0 holds a gain share set, heard on the whole engine:
// each set, reset and bypass shows as the level of what the device receives from one looping voice
// of noise (share set 61 gains 0.5, share set 62 gains 0.25; a bypassed slot gives the source).
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEffectPlugin.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"

namespace {

using namespace ZuTest;

// The voice reaches the master bus straight from the mixer. Bus 901 sits beside that path, so
// whatever its slot holds never shows in the measured level.
const ZuUInt32 kMasterBus = 900;
const ZuUInt32 kMixer = 30;
const ZuGameObjectID kObject = 7;
const ZuGameObjectID kOtherObject = 8;
// Frames in one offline buffer. The source lasts 48 of them, 49152 frames or about 1.02 s at 48
// kHz, and loops after that.
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kSoundFrames = 48 * kFrames;
const ZuUInt32 kHalf = 61, kQuarter = 62;  // share sets

// The gain is counted in quarters because a template argument here is an int: Gain<2> multiplies
// by 0.5 and Gain<1> by 0.25. The two levels differ enough for one measurement to tell which share
// set ran.
template <int kQuarters>
class Gain : public EffectPluginBase<IZuInPlaceEffectPlugin> {
 public:
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam*, ZuAudioFormat&) override {
    return ZU_Success;
  }
  // Works in place and touches only uValidFrames samples of each channel, leaving the rest of the
  // buffer as it was.
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < io_pBuffer->uValidFrames; ++i) io_pBuffer->GetChannel(c)[i] *= 0.25f * kQuarters;
  }
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }
};
// Builds the ID from the same type and the same 0 that SetUp registers with, so the share sets in
// the init bank resolve to the two Gain factories. Change one side and the other must follow.
ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_id); }

// The body writers put the item's four-byte ID first, while a HircItemSpec carries the ID on its
// own, so the copy inside the body is cut off. The input must hold at least four bytes. The sound
// body in LoadBanks is built without an ID and does not pass through here.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

class EffectActionsRender : public ::testing::Test {
 protected:
  // The plug-ins are registered before any bank names them, and the noise is made before
  // LoadBanks, which writes its size and bytes into the second bank.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, 1, CreateEffectPlugin<Gain<2>>, nullptr));
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, 2, CreateEffectPlugin<Gain<1>>, nullptr));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kOtherObject));
    // Stereo 16-bit noise at a quarter of full scale.
    ZuUInt32 x = 1;
    std::vector<ZuUInt8> bytes;
    double sum = 0;
    for (ZuUInt32 i = 0; i < 2 * kSoundFrames; ++i) {
      x = x * 1664525u + 1013904223u;
      // The top 16 bits, shifted to be signed and divided by 4, stay within -8192 to 8191. The
      // first step gives x = 1015568748, whose top half is 15496, so s = (15496 - 32768) / 4 =
      // -4318, stored low byte first as 0x22, 0xEF. The fixed seed makes every run play the same
      // noise.
      const ZuInt16 s = (ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 4);
      sum += (s / 32768.0) * (s / 32768.0);
      bytes.push_back((ZuUInt8)(s & 0xFF));
      bytes.push_back((ZuUInt8)((ZuUInt16)s >> 8));
    }
    // Taken over the samples of both channels on a scale where full level is 1.0, the scale of the
    // captured floats, so that Level can divide one by the other.
    m_fSourceRms = sqrt(sum / (2 * kSoundFrames));
    m_media = Media::File({Media::FmtChunk(Media::Format::Pcm16(2, 48000)), Media::DataChunk(bytes)});
    LoadBanks();
  }
  // Capture stops first so that the closing frames add nothing to m_out. The stop then gets four
  // frames to play out before the banks go, and the block count is read only after both the engine
  // and the effects manager have terminated.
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

  // Sound 11 (looping) under actor-mixer 30, whose slot 0 holds share set 61; event 41 plays it.
  // Bus 901 under the master also holds 61 in slot 0, a second node for the reset walks.
  void LoadBanks() {
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    HircBus other;
    other.id = 901;
    other.parent = kMasterBus;
    other.node.effects = {{0, kHalf, 0x02}};
    HircFx half, quarter;
    half.id = kHalf;
    half.pluginID = Key(1);
    quarter.id = kQuarter;
    quarter.pluginID = Key(2);
    BankWriter init;
    // This bank goes in first because the mixer in the second one refers to the master bus and to
    // share set 61.
    init.Header().Hierarchy({{ZuBank::HIRCType_FxShareSet, kHalf, AfterID(WriteFxBody(half))},
                             {ZuBank::HIRCType_FxShareSet, kQuarter, AfterID(WriteFxBody(quarter))},
                             {ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                             {ZuBank::HIRCType_Bus, other.id, AfterID(WriteBusBody(other))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));

    HircNodeBase mixer;
    mixer.overrideBus = kMasterBus;
    // The mixer declares its own effect list, which is the one the actions in the test change.
    mixer.bOverrideFx = true;
    mixer.effects = {{0, kHalf, 0x02}};
    HircNodeBase sound;
    sound.parent = kMixer;
    sound.props = {{ZuPropID_Loop, 0}};
    ByteWriter soundBody;
    // Source 21 is the ID under which the media is stored in the same bank below; the two must
    // match for the sound to find its data.
    soundBody.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)m_media.size(), 0));
    WriteNodeBase(soundBody, sound);
    std::vector<HircItemSpec> items = {{ZuBank::HIRCType_ActorMixer, kMixer, AfterID(WriteActorMixerBody(kMixer, mixer, {11}))},
                                       {ZuBank::HIRCType_Sound, 11, soundBody.Bytes()},
                                       Action(31, ZuActionType_Play, 11, {4, 0, 0, 0, 0, 0, 0, 0, 0}),
                                       {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))}};
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media({{21, m_media, 0}});
    demo.Hierarchy(items);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);  // the main device
    // m_out is the cookie that the callback appends to. TearDown has to pass the same callback,
    // output and cookie to undo this.
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  static HircItemSpec Action(ZuUInt32 in_id, ZuUInt16 in_type, ZuUInt32 in_target, const std::vector<ZuUInt8>& in_params,
                             bool in_bTargetIsBus = false) {
    HircAction a;
    a.bTargetIsBus = in_bTargetIsBus;
    a.id = in_id;
    a.type = in_type;
    a.target = in_target;
    a.params = in_params;
    return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
  }
  // The action run as the engine runs an event's: loaded, posted, executed in the next frame.
  void Run(ZuUInt16 in_type, ZuUInt32 in_target, const std::vector<ZuUInt8>& in_params, ZuGameObjectID in_obj = kObject,
           bool in_bTargetIsBus = false) {
    // Each call uses fresh IDs so that its bank stands beside the earlier ones: the first makes
    // action 1000, event 2000 and bank 101, the second 1001, 2001 and 102. The bank ID is one
    // ahead because it is taken after the increment.
    const ZuUInt32 actionID = 1000 + m_uNext, eventID = 2000 + m_uNext;
    ++m_uNext;
    BankHeaderSpec h;
    h.uBankID = 100 + m_uNext;
    BankWriter b;
    b.Header(h).Hierarchy({Action(actionID, in_type, in_target, in_params, in_bTargetIsBus),
                           {ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {actionID}))}});
    ZuBankID id = 0;
    // A failed ASSERT leaves only Run, not the test that called it, so the Level check after it
    // still runs.
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(b.Bytes().data(), (ZuUInt32)b.Bytes().size(), id));
    ASSERT_NE(0u, ZU::SoundEngine::PostEvent(eventID, in_obj));
  }
  // Renders two buffers (the change settles) and returns the level of the third against the source.
  double Level() {
    EXPECT_TRUE(RenderBuffers(2));
    m_out.clear();
    EXPECT_TRUE(RenderBuffers(1));
    double sum = 0;
    for (float f : m_out) sum += (double)f * f;
    return m_out.empty() ? -1.0 : sqrt(sum / m_out.size()) / m_fSourceRms;
  }

  Engine m_engine;
  std::vector<ZuUInt8> m_media;
  // Filled by the capture callback during rendering and cleared by Level just before the buffer it
  // measures.
  std::vector<float> m_out;
  double m_fSourceRms = 0;
  ZuUInt32 m_uNext = 0;
};

// The steps form a chain: each starts from the slot and bypass state that the one before it left,
// so they cannot be reordered or removed singly.
TEST_F(EffectActionsRender, TheLevelFollowsEachSetResetAndBypass) {
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  // One buffer of noise only approximates the RMS of the whole source. The margin allows for that
  // and still keeps 0.25, 0.5 and 1.0 well apart.
  const double kTol = 0.05;
  EXPECT_NEAR(0.5, Level(), kTol) << "the share set the mixer's slot was authored with";

  // The new share set replaces the old one in slot 0, so the level becomes 0.25 and not 0.5 * 0.25
  // = 0.125.
  Run(ZuActionType_SetFX_M, kMixer, WriteSetFXParams(false, 0, kQuarter, true));
  Run(ZuActionType_SetFX_M, 901, WriteSetFXParams(false, 0, kQuarter, true), kObject, true);
  EXPECT_NEAR(0.25, Level(), kTol) << "set effect";
  // Reset every modified node but the mixer: it keeps its override.
  Run(0x3204, 0, WriteSetFXParams(false, 0, 0, false, {{kMixer, false}}));
  EXPECT_NEAR(0.25, Level(), kTol) << "reset all with the mixer excepted";
  // Without the exception the same reset reaches the mixer and brings back the authored share set
  // 61.
  Run(0x3204, 0, WriteSetFXParams(false, 0, 0, false));
  EXPECT_NEAR(0.5, Level(), kTol) << "reset all";

  // The voice plays on kObject, so a bypass kept for kOtherObject must leave it at 0.5. Only the
  // next step, for kObject, lifts it to 1.0.
  Run(0x3303, kMixer, WriteBypassFXParams(true, 0), kOtherObject);
  EXPECT_NEAR(0.5, Level(), kTol) << "bypass for another object";
  Run(0x3303, kMixer, WriteBypassFXParams(true, 0), kObject);
  EXPECT_NEAR(1.0, Level(), kTol) << "bypass for the voice's object";
  // The target is 0 because this reset finds its nodes among those modified for the object.
  Run(0x3405, 0, WriteBypassFXParams(false, 0), kObject);
  EXPECT_NEAR(0.5, Level(), kTol) << "reset the slot's bypass on the object's modified nodes";
  Run(0x3503, kMixer, WriteBypassFXParams(true, 0), kObject);
  EXPECT_NEAR(1.0, Level(), kTol) << "bypass all for the voice's object";
  // Resetting the wrong object comes first: the level has to stay at 1.0, which shows that the
  // reset below works through the object it is given.
  Run(0x3605, 0, WriteBypassFXParams(false, 0), kOtherObject);
  EXPECT_NEAR(1.0, Level(), kTol) << "reset bypass-all on another object's modified nodes";
  Run(0x3605, 0, WriteBypassFXParams(false, 0), kObject);
  EXPECT_NEAR(0.5, Level(), kTol) << "reset bypass-all on the object's modified nodes";
  // The event is still posted on kObject; it is the action type that widens the bypass to every
  // object.
  Run(0x3502, kMixer, WriteBypassFXParams(true, 0));
  EXPECT_NEAR(1.0, Level(), kTol) << "bypass all for every object";
  Run(0x3604, 0, WriteBypassFXParams(false, 0));
  EXPECT_NEAR(0.5, Level(), kTol) << "reset bypass-all of every modified node";
}

}  // namespace
